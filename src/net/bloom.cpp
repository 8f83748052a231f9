/*
 * Hashes keys to bit positions with seeded MurmurHash3 and answers whether a key may have been
 * added: a hit can be false, but a key still held is found. CBloomFilter keeps one bit per
 * position, plus two flags that let lookups skip the bytes. IsRelevantAndUpdate tests a
 * transaction's id, pushed script items and spent outpoints against it, and may insert matched
 * outputs so that later spends match too. CRollingBloomFilter keeps a two-bit generation number
 * per position instead, and its insert wipes the oldest generation once the current one is full.
 */
#include "net/bloom.h"

#include "base/random.h"
#include "base/streams.h"
#include "base/version.h"
#include "script/standard.h"
#include "types/hash.h"
#include "types/transaction.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

const double LN2SQUARED = 0.4804530139182014246671025263266649717305529515945455;
const double LN2 = 0.6931471805599453094172321214581765680755001343602552;
/** The seed step between hash functions (BIP 37). */
const uint32_t SEED_MULTIPLIER = 0xFBA4C795;

unsigned int FilterHash(unsigned int nHashNum, unsigned int nTweak, const unsigned char* pKey, size_t nKeySize)
{
    // The arithmetic wraps at 32 bits. A light client sets its bits with this same formula, so a
    // change here would make loaded filters miss their keys.
    return MurmurHash3(nHashNum * SEED_MULTIPLIER + nTweak, pKey, nKeySize);
}

unsigned int FilterHash(unsigned int nHashNum, unsigned int nTweak, const std::vector<unsigned char>& vKey)
{
    return FilterHash(nHashNum, nTweak, vKey.data(), vKey.size());
}

std::vector<unsigned char> OutPointKey(const COutPoint& outpoint)
{
    CDataStream stream(STREAM_NETWORK, PROTOCOL_VERSION);
    stream << outpoint;
    return std::vector<unsigned char>(stream.begin(), stream.end());
}

/** Calls f on every non-empty item the script pushes, in order, until f
 *  returns true or a push runs past the end; whether f returned true. */
template <typename F>
bool ForEachPushedItem(const CScript& script, F f)
{
    const std::vector<unsigned char> bytes(script.begin(), script.end());
    size_t pos = 0;
    while (pos < bytes.size()) {
        const unsigned char opcode = bytes[pos++];
        uint64_t nLen = 0;
        if (opcode >= 0x01 && opcode <= 0x4b) {
            nLen = opcode;
        } else if (opcode >= 0x4c && opcode <= 0x4e) {
            const size_t nWidth = opcode == 0x4c ? 1 : opcode == 0x4d ? 2 : 4;
            if (bytes.size() - pos < nWidth) return false;
            // The length is little-endian: 0x4d 0x04 0x01 announces 0x0104 = 260 bytes.
            for (size_t i = 0; i < nWidth; i++) nLen |= uint64_t(bytes[pos + i]) << (8 * i);
            pos += nWidth;
        } else {
            // Other opcodes, 0x00 included, carry no data, so just the opcode byte is passed.
            continue;
        }
        // Comparing with the bytes left avoids computing pos + nLen, which could wrap where size_t
        // has 32 bits.
        if (bytes.size() - pos < nLen) return false;
        if (nLen > 0) {
            const std::vector<unsigned char> item(bytes.begin() + pos, bytes.begin() + pos + nLen);
            if (f(item)) return true;
        }
        pos += nLen;
    }
    return false;
}

} // namespace

CBloomFilter::CBloomFilter() : matchesAll(true), matchesNone(false), hashFuncCount(0), tweak(0), updateFlags(0) {}

namespace {

/** Bytes for nElements keys at the rate: at most 36,000 (a rate of 0 asks for
 *  that many), none for no keys or a rate of 1 or more or not a number (the
 *  formula would divide by zero or overflow its cast there). */
unsigned int FilterByteCount(unsigned int nElements, double nFPRate)
{
    // For 10 keys at 0.01 this gives about 95.9 bits, cut to 11 whole bytes; the constructor then
    // takes 88 / 10 = 8 bits per key (integer division) times LN2, so 5 functions.
    const double nBits = -1 / LN2SQUARED * nElements * std::log(nFPRate);
    // The negated test also catches NaN, which compares false with everything.
    if (!(nBits > 0)) return 0;
    return static_cast<unsigned int>(std::min(nBits, double(MAX_BLOOM_FILTER_SIZE * 8))) / 8;
}

} // namespace

// hashFuncCount reads filterBytes.size(), so filterBytes must stay declared before it in the
// class: members are initialised in declaration order.
CBloomFilter::CBloomFilter(unsigned int nElements, double nFPRate, unsigned int nTweak, unsigned char nFlagsIn)
    : filterBytes(FilterByteCount(nElements, nFPRate)),
      matchesAll(false),
      matchesNone(true),
      hashFuncCount(nElements == 0 ? 0 : std::min(static_cast<unsigned int>(filterBytes.size() * 8 / nElements * LN2), MAX_HASH_FUNCS)),
      tweak(nTweak),
      updateFlags(nFlagsIn)
{
}

unsigned int CBloomFilter::Hash(unsigned int nHashNum, const std::vector<unsigned char>& vKey) const
{
    // The result is a bit index, not a byte index. Callers must rule out an empty filter first, or
    // the modulo divides by zero.
    return FilterHash(nHashNum, tweak, vKey) % (filterBytes.size() * 8);
}

void CBloomFilter::insert(const std::vector<unsigned char>& vKey)
{
    if (matchesAll) return;
    if (filterBytes.empty()) return;
    for (unsigned int i = 0; i < hashFuncCount; i++) {
        const unsigned int nIndex = Hash(i, vKey);
        // Bit index 19 lands in byte 2 (19 >> 3) under mask 8 (1 << 3).
        filterBytes[nIndex >> 3] |= static_cast<unsigned char>(1 << (7 & nIndex));
    }
    matchesNone = false;
}

void CBloomFilter::insert(const uint256& hash)
{
    insert(std::vector<unsigned char>(hash.begin(), hash.end()));
}

void CBloomFilter::insert(const COutPoint& outpoint)
{
    insert(OutPointKey(outpoint));
}

bool CBloomFilter::contains(const std::vector<unsigned char>& vKey) const
{
    // matchesAll is tested before matchesNone, so a filter with both set, as UpdateEmptyFull
    // leaves one without bytes, matches everything.
    if (matchesAll) return true;
    if (matchesNone) return false;
    if (filterBytes.empty()) return false;
    for (unsigned int i = 0; i < hashFuncCount; i++) {
        const unsigned int nIndex = Hash(i, vKey);
        if (!(filterBytes[nIndex >> 3] & (1 << (7 & nIndex)))) return false;
    }
    return true;
}

bool CBloomFilter::contains(const uint256& hash) const
{
    return contains(std::vector<unsigned char>(hash.begin(), hash.end()));
}

bool CBloomFilter::contains(const COutPoint& outpoint) const
{
    return contains(OutPointKey(outpoint));
}

void CBloomFilter::clear()
{
    std::fill(filterBytes.begin(), filterBytes.end(), 0);
    matchesAll = false;
    matchesNone = true;
}

void CBloomFilter::reset(unsigned int nNewTweak)
{
    // Bits set under the old tweak mean nothing under the new one, so they are dropped with it.
    clear();
    tweak = nNewTweak;
}

bool CBloomFilter::IsWithinSizeConstraints() const
{
    return filterBytes.size() <= MAX_BLOOM_FILTER_SIZE && hashFuncCount <= MAX_HASH_FUNCS;
}

// The flags are not serialised, so a filter read from a stream needs this call before its lookups
// reflect the bytes received.
void CBloomFilter::UpdateEmptyFull()
{
    bool fFull = true;
    bool fEmpty = true;
    for (const unsigned char c : filterBytes) {
        fFull &= c == 0xff;
        fEmpty &= c == 0;
    }
    matchesAll = fFull;
    matchesNone = fEmpty;
}

bool CBloomFilter::IsRelevantAndUpdate(const CTransaction& tx)
{
    if (matchesAll) return true;
    if (matchesNone) return false;

    const uint256& hash = tx.GetHash();
    bool fFound = contains(hash);
    // The loop goes on after a match, because each matching output may need its own outpoint
    // inserted.
    for (unsigned int i = 0; i < tx.vout.size(); i++) {
        const CScript& script = tx.vout[i].scriptPubKey;
        const bool fMatched = ForEachPushedItem(script, [&](const std::vector<unsigned char>& item) { return contains(item); });
        if (!fMatched) continue;
        fFound = true;
        const int nMode = updateFlags & BLOOM_UPDATE_MASK;
        if (nMode == BLOOM_UPDATE_ALL) {
            insert(COutPoint(hash, i));
        } else if (nMode == BLOOM_UPDATE_P2PUBKEY_ONLY) {
            txnouttype type;
            std::vector<std::vector<unsigned char>> vSolutions;
            // Spending these two types puts signatures but no public key in the input, so a filter
            // holding only the key would miss the spend without the outpoint.
            if (Solver(script, type, vSolutions) && (type == TXN_PUBKEY || type == TXN_MULTISIG)) {
                insert(COutPoint(hash, i));
            }
        }
    }
    if (fFound) return true;

    for (const CTxIn& txin : tx.vin) {
        if (contains(txin.prevout)) return true;
        if (ForEachPushedItem(txin.scriptSig, [&](const std::vector<unsigned char>& item) { return contains(item); })) {
            return true;
        }
    }
    return false;
}

CRollingBloomFilter::CRollingBloomFilter(unsigned int nElements, double nFPRate)
{
    const double logFpRate = std::log(nFPRate);
    // Each function halves the false-positive rate: 0.001 gives round(9.97) = 10. The result is
    // held between 1 and 50.
    nHashFuncs = std::max(1, std::min(static_cast<int>(std::round(logFpRate / std::log(0.5))), 50));
    nEntriesPerGeneration = (nElements + 1) / 2;
    const uint32_t nMaxElements = nEntriesPerGeneration * 3;
    const uint32_t nFilterBits = static_cast<uint32_t>(
        std::ceil(-1.0 * nHashFuncs * nMaxElements / std::log(1.0 - std::exp(logFpRate / nHashFuncs))));
    // Rounds up to whole groups of 64 positions, then doubles, as each position takes one bit in
    // each of two words. With 100 elements at 0.001: 50 per generation, 150 at most, 2157
    // positions, 34 pairs, 68 words.
    nWords = ((nFilterBits + 63) / 64) << 1;
    reset();
}

namespace {

/** The word pair and bit of a key under one function. */
inline void RollingPosition(uint32_t h, size_t nWords, size_t& nPair, int& nBit)
{
    // Clearing the low bit selects the even word of a pair; nWords is even, so nPair + 1 stays in
    // range. With 68 words, h = 4724 gives 73 % 68 = 5, hence pair 4, and bit 52.
    nPair = ((h >> 6) % nWords) & ~size_t(1);
    nBit = h & 63;
}

} // namespace

void CRollingBloomFilter::insert(const unsigned char* pKey, size_t nKeySize)
{
    if (data.empty()) data.assign(nWords, 0);
    if (nEntriesThisGeneration == nEntriesPerGeneration) {
        nEntriesThisGeneration = 0;
        nGeneration++;
        // Generations run 1, 2, 3, 1; 0 is left out because it marks an unset position.
        if (nGeneration == 4) nGeneration = 1;
        const uint64_t nGenerationMask1 = 0 - static_cast<uint64_t>(nGeneration & 1);
        const uint64_t nGenerationMask2 = 0 - static_cast<uint64_t>(nGeneration >> 1);
        // Clears every position last set by the generation now being reused.
        for (size_t p = 0; p < data.size(); p += 2) {
            const uint64_t p1 = data[p], p2 = data[p + 1];
            // A mask bit is 0 only where both words equal the reused number. For generation 2 (p1
            // = 0, p2 = 1) such a position is cleared, while one holding 3 (1, 1) is kept.
            const uint64_t mask = (p1 ^ nGenerationMask1) | (p2 ^ nGenerationMask2);
            data[p] = p1 & mask;
            data[p + 1] = p2 & mask;
        }
    }
    nEntriesThisGeneration++;

    for (int n = 0; n < nHashFuncs; n++) {
        size_t nPair;
        int nBit;
        RollingPosition(FilterHash(n, nTweak, pKey, nKeySize), data.size(), nPair, nBit);
        // Overwrites any older number, so inserting a key again renews it; the repeat still counts
        // towards the generation.
        data[nPair] = (data[nPair] & ~(uint64_t(1) << nBit)) | (static_cast<uint64_t>(nGeneration & 1) << nBit);
        data[nPair + 1] = (data[nPair + 1] & ~(uint64_t(1) << nBit)) | (static_cast<uint64_t>(nGeneration >> 1) << nBit);
    }
}

void CRollingBloomFilter::insert(const std::vector<unsigned char>& vKey) { insert(vKey.data(), vKey.size()); }

void CRollingBloomFilter::insert(const uint256& hash) { insert(hash.begin(), hash.size()); }

bool CRollingBloomFilter::contains(const unsigned char* pKey, size_t nKeySize) const
{
    if (data.empty()) return false;
    for (int n = 0; n < nHashFuncs; n++) {
        size_t nPair;
        int nBit;
        RollingPosition(FilterHash(n, nTweak, pKey, nKeySize), data.size(), nPair, nBit);
        // Any non-zero generation counts as set, whichever of the two words holds its bit.
        if (!(((data[nPair] | data[nPair + 1]) >> nBit) & 1)) return false;
    }
    return true;
}

bool CRollingBloomFilter::contains(const std::vector<unsigned char>& vKey) const
{
    return contains(vKey.data(), vKey.size());
}

bool CRollingBloomFilter::contains(const uint256& hash) const { return contains(hash.begin(), hash.size()); }

void CRollingBloomFilter::reset()
{
    // A new tweak moves keys to other positions, so the words must be zeroed along with it.
    nTweak = static_cast<unsigned int>(GetRand(std::numeric_limits<unsigned int>::max()));
    nEntriesThisGeneration = 0;
    nGeneration = 1;
    std::fill(data.begin(), data.end(), 0);
}
