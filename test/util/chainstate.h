// Closing the process-wide chain databases a test, benchmark or fuzz target
// opened: the coins cache and its database, and both block-index databases.
// Each pointer is left null; the coins database is the caller's own.
#ifndef TAVRIN_TEST_UTIL_CHAINSTATE_H
#define TAVRIN_TEST_UTIL_CHAINSTATE_H

#include "storage/txdb.h"
#include "validation/validation.h"

#include <memory>

namespace test {

inline void CloseChainDatabases(std::unique_ptr<CCoinsViewDB>& pcoinsdb)
{
    delete pcoinsTip;
    pcoinsTip = nullptr;
    pcoinsdb.reset();
    delete pblocktree;
    pblocktree = nullptr;
    delete pminiblocktree;
    pminiblocktree = nullptr;
}

} // namespace test

#endif
