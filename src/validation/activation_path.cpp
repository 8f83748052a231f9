#include "validation/activation_path.h"

#include "validation/validation.h"

#include <algorithm>
#include <cassert>

namespace {

/** Entries kept from a height asked for upwards: one walk down from the
 *  target serves the steps of this many blocks. */
const int ACTIVATION_PATH_LENGTH = 1024;

} // namespace

CBlockIndex* const* CActivationPath::Entries(CBlockIndex* pindexTarget, int nLow, int nHigh)
{
    assert(0 <= nLow && nLow <= nHigh && nHigh <= pindexTarget->nHeight);

    // The kept run serves only its own target and only while the index still
    // holds its highest entry under its hash: entries let go of are never touched.
    bool fKept = pindexFor == pindexTarget && !vPath.empty() && nLow >= nPathLow &&
                 nHigh < nPathLow + static_cast<int>(vPath.size()) && hashFor == pindexTarget->GetBlockHash();
    if (fKept) {
        const BlockMap::const_iterator it = mapBlockIndex.find(hashTop);
        fKept = it != mapBlockIndex.end() && it->second == vPath.back();
    }
    if (!fKept) {
        const int nTop = std::max(nHigh, std::min(pindexTarget->nHeight, nLow + ACTIVATION_PATH_LENGTH - 1));
        vPath.resize(static_cast<size_t>(nTop - nLow + 1));
        CBlockIndex* pindex = pindexTarget->GetAncestor(nTop);
        for (size_t i = vPath.size(); i-- > 0;) {
            vPath[i] = pindex;
            pindex = pindex->pprev;
        }
        nPathLow = nLow;
        hashTop = vPath.back()->GetBlockHash();
        pindexFor = pindexTarget;
        hashFor = pindexTarget->GetBlockHash();
    }
    return vPath.data() + (nLow - nPathLow);
}
