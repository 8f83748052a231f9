// Reads the input as a fee-estimates file into a fresh pool, then asks for
// every estimate, feeds a few entries and a block, and checks that a refused
// file left the built-in statistics and that an accepted one is written back
// the same way after a second read.
#include "base/clientversion.h"
#include "base/logging.h"
#include "base/streams.h"
#include "base/version.h"
#include "mempool/txmempool.h"
#include "types/transaction.h"

#include <cassert>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace fuzz_fee_estimates_file {

namespace {

/** Nothing is logged: with no log file open, every line read or fed would be
 *  held in memory until the process ends. */
struct QuietLog
{
    QuietLog()
    {
        fPrintToDebugLog = false;
        fPrintToConsole = false;
    }
};

std::string Written(const CTxMemPool& pool)
{
    FILE* file = std::tmpfile();
    assert(file);
    CAutoFile fileout(file, STREAM_DISK, CLIENT_VERSION);
    assert(pool.WriteFeeEstimates(fileout));
    std::string out;
    std::rewind(file);
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), file)) > 0) out.append(buf, n);
    return out;
}

bool Read(CTxMemPool& pool, const std::string& bytes)
{
    FILE* file = bytes.empty() ? std::fopen("/dev/null", "rb") : fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb");
    assert(file);
    CAutoFile filein(file, STREAM_DISK, CLIENT_VERSION);
    return pool.ReadFeeEstimates(filein);
}

SharedTransaction MakeTx(uint32_t nSeed, size_t nPad)
{
    CMutableTransaction mtx;
    uint256 prev;
    prev.begin()[0] = static_cast<unsigned char>(nSeed);
    prev.begin()[1] = static_cast<unsigned char>(nSeed >> 8);
    mtx.vin.emplace_back(prev, nSeed);
    CScript script;
    for (size_t i = 0; i < nPad; i++) script << OP_NOP;
    mtx.vout.emplace_back(1000, script);
    return MakeSharedTransaction(std::move(mtx));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const QuietLog quiet;
    static const std::string defaultFile = Written(CTxMemPool());
    const std::string input(reinterpret_cast<const char*>(data), size);

    CTxMemPool pool;
    const bool fRead = Read(pool, input);
    if (!fRead) assert(Written(pool) == defaultFile);

    for (int nTarget = 0; nTarget <= 1009; nTarget++) {
        int nFound = -1;
        const CFeeRate smart = pool.estimateSmartFee(nTarget, &nFound);
        const CFeeRate plain = pool.estimateFee(nTarget);
        assert(smart >= CFeeRate(0) && plain >= CFeeRate(0));
        assert(nFound >= 0);
    }

    // A few entries at the file's height, with rates from tiny to far above any bound, and their block.
    uint32_t nHeight = 0;
    if (fRead) {
        for (int i = 0; i < 4; i++) nHeight |= static_cast<uint32_t>(static_cast<unsigned char>(input[8 + i])) << (8 * i);
    }
    std::vector<SharedTransaction> block;
    const CAmount fees[] = {0, 1000, 123456789, 2500000000000000LL};
    for (uint32_t i = 0; i < 4; i++) {
        const SharedTransaction tx = MakeTx(i, 50 + 30 * i);
        pool.addUnchecked(tx->GetHash(), CTxMemPoolEntry(tx, fees[i], 0, nHeight, false, 0, LockPoints()));
        if (i != 2) block.push_back(tx);
    }
    pool.removeForBlock(block, nHeight + 1);
    pool.removeRecursive(*MakeTx(2, 110), MemPoolRemovalReason::UNSPECIFIED);
    for (int nTarget = 0; nTarget <= 30; nTarget++) pool.estimateSmartFee(nTarget, nullptr);

    // What is written reads back to the same statistics.
    const std::string written = Written(pool);
    CTxMemPool copy;
    assert(Read(copy, written));
    assert(Written(copy) == written);
    return 0;
}

} // namespace fuzz_fee_estimates_file
