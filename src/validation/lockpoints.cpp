// The test whether lock points that the memory pool computed earlier still
// hold on the active chain.
#include "validation/validation.h"

#include "mempool/txmempool.h"
#include "validation/chain.h"

#include <cassert>

bool TestLockPointValidity(const LockPoints* lp)
{
    assert(lp);
    // A reorganisation that took away the highest input block changes the locks.
    if (lp->pMaxInputBlock && !chainActive.Contains(lp->pMaxInputBlock)) return false;
    return true;
}

