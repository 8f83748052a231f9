// The two elliptic-curve contexts for benchmarks that sign or verify, for the
// lifetime of the object, as start-up sets them. One at a time per process.
#ifndef TAVRIN_BENCH_ECC_H
#define TAVRIN_BENCH_ECC_H

#include "script/key.h"
#include "script/pubkey.h"

namespace bench {

struct ECCContexts {
    ECCContexts() { ECC_Start(); }
    ~ECCContexts() { ECC_Stop(); }
    ECCContexts(const ECCContexts&) = delete;
    ECCContexts& operator=(const ECCContexts&) = delete;
    ECCVerifyHandle handle;
};

} // namespace bench

#endif
