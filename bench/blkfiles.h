// The floor of reading the chain: one sequential pass over a data
// directory's blk files that decodes each record in the layout of its height
// (genchain stores the blocks in height order, the genesis block first) and
// hashes the header and every transaction with OpenSSL's double SHA-256.
// Shared by the benchmarks whose node code reads the whole chain.
#ifndef TAVRIN_BENCH_BLKFILES_H
#define TAVRIN_BENCH_BLKFILES_H

#include "types/block.h"
#include "types/chainparams.h"
#include "types/crypto/common.h"

#include "openssl_hash.h"

#include <benchmark/benchmark.h>
#include <boost/filesystem.hpp>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace bench {

/** Walks serialised data without building objects: the least a decoder must do. */
class Walker
{
public:
    Walker(const unsigned char* p, const unsigned char* e) : pch(p), pend(e) {}

    const unsigned char* Pos() const { return pch; }

    void Skip(uint64_t n)
    {
        if (n > static_cast<uint64_t>(pend - pch)) throw std::runtime_error("record ends early");
        pch += n;
    }

    uint64_t CompactSize()
    {
        Skip(1);
        const unsigned char c = pch[-1];
        if (c < 253) return c;
        const int nBytes = c == 253 ? 2 : c == 254 ? 4 : 8;
        Skip(nBytes);
        uint64_t n = 0;
        for (int i = 0; i < nBytes; i++) n |= uint64_t{pch[i - nBytes]} << (8 * i);
        return n;
    }

    /** One transaction (with or without witness data). */
    void Transaction()
    {
        Skip(4);
        uint64_t nIn = CompactSize();
        const bool fWitness = nIn == 0;
        if (fWitness) {
            Skip(1);
            nIn = CompactSize();
        }
        for (uint64_t i = 0; i < nIn; i++) {
            Skip(36);
            Skip(CompactSize());
            Skip(4);
        }
        const uint64_t nOut = CompactSize();
        for (uint64_t i = 0; i < nOut; i++) {
            Skip(8);
            Skip(CompactSize());
        }
        if (fWitness) {
            for (uint64_t i = 0; i < nIn; i++) {
                const uint64_t nItems = CompactSize();
                for (uint64_t k = 0; k < nItems; k++) Skip(CompactSize());
            }
        }
        Skip(4);
    }

private:
    const unsigned char* pch;
    const unsigned char* const pend;
};

/** Reads a whole file. */
inline std::vector<unsigned char> ReadAll(const boost::filesystem::path& path)
{
    std::ifstream in(path.string(), std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/** The pass over the blk files of one blocks folder. */
class BlkFilesPass
{
public:
    explicit BlkFilesPass(const boost::filesystem::path& blocks)
    {
        for (boost::filesystem::directory_iterator it(blocks); it != boost::filesystem::directory_iterator(); ++it) {
            const std::string name = it->path().filename().string();
            if (name.rfind("blk", 0) == 0) vFiles.push_back(it->path());
        }
        std::sort(vFiles.begin(), vFiles.end());
    }

    /** One pass; nRecords and nBytes tell what it read. */
    void Run()
    {
        const unsigned char* magic = Params("regtest").MessageStart();
        nRecords = 0;
        nBytes = 0;
        unsigned char hash[32];
        // genchain stores the blocks in height order, the genesis block first.
        int nHeight = 0;
        for (const boost::filesystem::path& file : vFiles) {
            const std::vector<unsigned char> data = ReadAll(file);
            nBytes += static_cast<int64_t>(data.size());
            size_t pos = 0;
            while (pos + 8 <= data.size() && std::memcmp(data.data() + pos, magic, 4) == 0) {
                const uint32_t nSize = ReadLE32(data.data() + pos + 4);
                const unsigned char* begin = data.data() + pos + 8;
                Walker walker(begin, begin + std::min<size_t>(nSize, data.size() - pos - 8));
                walker.Skip(80);
                hasher.Hash(begin, 80, hash);
                const BlockLayout layout = GetBlockLayout(nHeight);
                if (layout != BlockLayout::BLOCK) walker.Skip(walker.CompactSize());
                if (layout == BlockLayout::BLOCK3) walker.Skip(walker.CompactSize());
                const uint64_t nTx = walker.CompactSize();
                for (uint64_t i = 0; i < nTx; i++) {
                    const unsigned char* txBegin = walker.Pos();
                    walker.Transaction();
                    hasher.Hash(txBegin, static_cast<size_t>(walker.Pos() - txBegin), hash);
                }
                benchmark::DoNotOptimize(hash);
                pos += 8 + nSize;
                nRecords++;
                nHeight++;
            }
        }
    }

    int64_t nRecords = 0;
    int64_t nBytes = 0;

private:
    std::vector<boost::filesystem::path> vFiles;
    OpenSSLHash256 hasher;
};

} // namespace bench

#endif // TAVRIN_BENCH_BLKFILES_H
