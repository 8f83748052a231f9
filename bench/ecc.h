// The two elliptic-curve contexts for benchmarks that sign or verify, as
// start-up sets them, for as long as any holder lives: holders nest (an
// environment that keeps them while a case takes them again), the first
// starts them and the last stops them. Benchmark threads only.
#ifndef TAVRIN_BENCH_ECC_H
#define TAVRIN_BENCH_ECC_H

#include "script/key.h"
#include "script/pubkey.h"

namespace bench {

struct ECCContexts {
    ECCContexts()
    {
        if (Holders()++ == 0) ECC_Start();
    }
    ~ECCContexts()
    {
        if (--Holders() == 0) ECC_Stop();
    }
    ECCContexts(const ECCContexts&) = delete;
    ECCContexts& operator=(const ECCContexts&) = delete;
    ECCVerifyHandle handle;

private:
    static int& Holders()
    {
        static int nHolders = 0;
        return nHolders;
    }
};

} // namespace bench

#endif
