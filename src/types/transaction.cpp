// Transaction hashes, sizes, weight, output sum and dust threshold.
//
// Wire format (integers little-endian): nVersion; in the extended form a
// marker 0x00 and a flag 0x01; the inputs; the outputs; in the extended form
// each input's witness stack; nLockTime. The txid hashes the plain form, the
// wtxid the extended one.
#include "types/transaction.h"

#include "base/streams.h"
#include "base/strformat.h"
#include "base/utilstrencodings.h"
#include "types/hash.h"

#include <stdexcept>

std::string COutPoint::ToString() const
{
    return strprintf("COutPoint(%s, %u)", hash.ToString().substr(0, 10), n);
}

std::string CTxIn::ToString() const
{
    std::string str = "CTxIn(" + prevout.ToString();
    if (prevout.IsNull()) {
        str += strprintf(", coinbase %s", HexStr(scriptSig));
    } else {
        str += strprintf(", scriptSig=%s", HexStr(scriptSig).substr(0, 24));
    }
    if (nSequence != SEQUENCE_MAX) str += strprintf(", nSequence=%u", nSequence);
    return str + ")";
}

std::string CTxOut::ToString() const
{
    // Sign and magnitude, so that a negative value reads "-0.50000000", not "0.-50000000".
    const uint64_t nAbs = nValue < 0 ? 0 - static_cast<uint64_t>(nValue) : static_cast<uint64_t>(nValue);
    const uint64_t nCoin = static_cast<uint64_t>(PELLARDS_PER_COIN);
    return strprintf("CTxOut(nValue=%s%d.%08d, scriptPubKey=%s)", nValue < 0 ? "-" : "", nAbs / nCoin, nAbs % nCoin,
                     HexStr(scriptPubKey).substr(0, 30));
}

CAmount CTxOut::GetDustThreshold(const CFeeRate& dustRelayFee) const
{
    if (scriptPubKey.IsUnspendable()) return 0;

    // The output's own size plus the input that will spend it.
    size_t nSize = 8 + GetSizeOfCompactSize(scriptPubKey.size()) + scriptPubKey.size();
    int witnessversion = 0;
    std::vector<unsigned char> witnessprogram;
    if (scriptPubKey.IsWitnessProgram(witnessversion, witnessprogram)) {
        // 32 + 4 + 1 + 107 / 4 + 4: witness bytes weigh a quarter.
        nSize += 32 + 4 + 1 + (107 / WITNESS_WEIGHT_FACTOR) + 4;
    } else {
        nSize += 32 + 4 + 1 + 107 + 4;
    }
    // The fee may already be saturated: so is three times it.
    return SaturateAmount(static_cast<__int128>(3) * dustRelayFee.GetFee(nSize));
}

CMutableTransaction::CMutableTransaction() : nVersion(CTransaction::CURRENT_VERSION), nLockTime(0) {}

CMutableTransaction::CMutableTransaction(const CTransaction& tx)
    : nVersion(tx.nVersion), vin(tx.vin), vout(tx.vout), nLockTime(tx.nLockTime)
{
}

uint256 CMutableTransaction::GetHash() const
{
    return SerializeHash(*this, STREAM_HASH, SERIALIZE_WITHOUT_WITNESS);
}

CTransaction::CTransaction() : nVersion(CTransaction::CURRENT_VERSION), vin(), vout(), nLockTime(0), hash() {}

CTransaction::CTransaction(const CMutableTransaction& tx)
    : nVersion(tx.nVersion), vin(tx.vin), vout(tx.vout), nLockTime(tx.nLockTime), hash(ComputeHash())
{
}

CTransaction::CTransaction(CMutableTransaction&& tx)
    : nVersion(tx.nVersion), vin(std::move(tx.vin)), vout(std::move(tx.vout)), nLockTime(tx.nLockTime),
      hash(ComputeHash())
{
}

CTransaction::CTransaction(Read&& read)
    : nVersion(read.first.nVersion), vin(std::move(read.first.vin)), vout(std::move(read.first.vout)),
      nLockTime(read.first.nLockTime), hash(read.second)
{
}

uint256 CTransaction::ComputeHash() const
{
    return SerializeHash(*this, STREAM_HASH, SERIALIZE_WITHOUT_WITNESS);
}

uint256 CTransaction::GetWitnessHash() const
{
    if (!HasWitnessData()) return GetHash();
    return SerializeHash(*this, STREAM_HASH, 0);
}

CAmount CTransaction::GetValueOut() const
{
    CAmount nValueOut = 0;
    for (const CTxOut& out : vout) {
        // The value is checked before it is added, so the sum of two in-range
        // values never overflows; the outcome is that of checking after.
        if (!InMoneyRange(out.nValue)) {
            throw std::runtime_error(std::string(__func__) + ": value out of range");
        }
        nValueOut += out.nValue;
        if (!InMoneyRange(nValueOut)) {
            throw std::runtime_error(std::string(__func__) + ": value out of range");
        }
    }
    return nValueOut;
}

unsigned int CTransaction::GetTotalSize() const
{
    CSizeComputer s(STREAM_NETWORK, PROTOCOL_VERSION);
    s << *this;
    return s.size();
}

std::string CTransaction::ToString() const
{
    std::string str = strprintf("CTransaction(hash=%s, ver=%d, vin.size=%u, vout.size=%u, nLockTime=%u)\n",
                                GetHash().ToString().substr(0, 10), nVersion, vin.size(), vout.size(), nLockTime);
    for (const CTxIn& txin : vin) str += "    " + txin.ToString() + "\n";
    for (const CTxIn& txin : vin) str += "    " + txin.scriptWitness.ToString() + "\n";
    for (const CTxOut& txout : vout) str += "    " + txout.ToString() + "\n";
    return str;
}

int64_t GetTransactionWeight(const CTransaction& tx)
{
    CSizeComputer stripped(STREAM_NETWORK, PROTOCOL_VERSION | SERIALIZE_WITHOUT_WITNESS);
    stripped << tx;
    return static_cast<int64_t>(stripped.size()) * (WITNESS_WEIGHT_FACTOR - 1) + tx.GetTotalSize();
}
