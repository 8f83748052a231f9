// Classifies arbitrary bytes as an output script and reads its destinations:
// nothing may crash, and whatever is solved must carry the data its form promises.
#include "script/standard.h"

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace fuzz_solver {

// Solver runs first, and its type and solutions become the yardstick for the two destination
// readers that follow: both parse the same script again and must agree with that first answer.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const CScript script(data, data + size);

    txnouttype type = TXN_NONSTANDARD;
    std::vector<std::vector<unsigned char>> vSolutions;
    if (Solver(script, type, vSolutions)) {
        assert(GetTxnOutputType(type) != nullptr);
        switch (type) {
        case TXN_PUBKEY:
            // The range spans a 33-byte compressed key to a 65-byte uncompressed one; the key's
            // header byte is not checked here.
            assert(vSolutions.size() == 1 && vSolutions[0].size() >= 33 && vSolutions[0].size() <= 65);
            break;
        case TXN_PUBKEYHASH:
        case TXN_SCRIPTHASH:
        case TXN_WITNESS_V0_KEYHASH:
            assert(vSolutions.size() == 1 && vSolutions[0].size() == 20);
            break;
        case TXN_WITNESS_V0_SCRIPTHASH:
            assert(vSolutions.size() == 1 && vSolutions[0].size() == 32);
            break;
        case TXN_MULTISIG: {
            assert(vSolutions.size() >= 3);
            // The first and last solutions hold m and n in their first byte, with the keys between
            // them: 2-of-3 gives 2, three keys, 3, so five entries, n + 2.
            const unsigned int m = vSolutions.front().at(0);
            const unsigned int n = vSolutions.back().at(0);
            assert(m >= 1 && m <= n && n <= 16 && vSolutions.size() == n + 2);
            break;
        }
        case TXN_NULLDATA:
            assert(vSolutions.empty());
            break;
        case TXN_NONSTANDARD:
            assert(false);
        }
    }

    CTxDestination dest;
    if (ExtractDestination(script, dest)) {
        assert(dest.which() != 0);
        // A witness or multisig script must not yield a single destination here, even though
        // Solver recognises it.
        assert(type == TXN_PUBKEY || type == TXN_PUBKEYHASH || type == TXN_SCRIPTHASH);
        // The script built for a destination names it again (a key becomes its hash).
        CTxDestination again;
        assert(ExtractDestination(GetScriptForDestination(dest), again) && again == dest);
    }

    txnouttype typeAll;
    std::vector<CTxDestination> vDest;
    // Starts at a value no assertion below accepts, so a success that leaves the count unset is
    // caught.
    int nRequired = -1;
    if (ExtractDestinations(script, typeAll, vDest, nRequired)) {
        assert(typeAll == type);
        assert(!vDest.empty());
        if (type == TXN_MULTISIG) {
            // Fewer destinations than n keys pass, but more do not.
            assert(vDest.size() <= vSolutions.back().at(0));
            assert(nRequired == vSolutions.front().at(0));
        } else {
            assert(vDest.size() == 1 && nRequired == 1);
        }
    }
    return 0;
}

} // namespace fuzz_solver
