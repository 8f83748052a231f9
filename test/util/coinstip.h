// A coins cache made the process-wide coins tip for as long as the object
// lives, for tests of code that reads pcoinsTip; the previous tip comes back
// afterwards. One thread at a time.
#ifndef TAVRIN_TEST_UTIL_COINSTIP_H
#define TAVRIN_TEST_UTIL_COINSTIP_H

#include "base/sync.h"
#include "storage/coins.h"
#include "validation/validation.h"

namespace test {

class ScopedCoinsTip
{
public:
    explicit ScopedCoinsTip(CCoinsViewCache& coins)
    {
        LOCK(cs_main);
        pSaved = pcoinsTip;
        pcoinsTip = &coins;
    }

    ~ScopedCoinsTip()
    {
        LOCK(cs_main);
        pcoinsTip = pSaved;
    }

    ScopedCoinsTip(const ScopedCoinsTip&) = delete;
    ScopedCoinsTip& operator=(const ScopedCoinsTip&) = delete;

private:
    CCoinsViewCache* pSaved;
};

} // namespace test

#endif
