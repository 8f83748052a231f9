// What the wallet keeps of transactions, accounts and the address book:
// CMerkleTx and CWalletTx (the "tx" record's value), CAccountingEntry
// ("acentry"), CAccount ("acc") and CAddressBookData, with their stored bytes.
//
// The objects are guarded by the owning wallet's cs_wallet; depth and
// maturity also read the chain, which needs cs_main.
#ifndef TAVRIN_WALLET_WALLETTX_H
#define TAVRIN_WALLET_WALLETTX_H

#include "base/serialize.h"
#include "base/streams.h"
#include "base/utilstrencodings.h"
#include "script/ismine.h"
#include "script/pubkey.h"
#include "script/standard.h"
#include "types/amount.h"
#include "types/transaction.h"
#include "types/uint256.h"
#include "validation/validationstate.h"

#include <cstdint>
#include <list>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

class CBlockIndex;
class CConnman;
class CWallet;

typedef std::map<std::string, std::string> mapValue_t;

/** The order position a metadata map carries under "n": the leading decimal
 *  number of its value, or -1 without the key. */
int64_t ReadOrderPos(const mapValue_t& mapValue);
/** The order position an "n" value gives: its leading decimal number. */
inline int64_t ReadOrderPos(const std::string& strValue) { return atoi64(strValue); }
/** Sets "n" to the position as signed decimal text unless it is -1. */
void WriteOrderPos(int64_t nOrderPos, mapValue_t& mapValue);

/** One line of a transaction's received or sent list; the destination is
 *  CNoDestination when the script has no standard one. */
struct COutputEntry {
    CTxDestination destination;
    CAmount amount;
    int vout;
};

/** A transaction with the block that confirms it or conflicts with it. */
class CMerkleTx
{
private:
    /** The stored form of the legacy list items: the fields of a CMerkleTx. */
    template <typename Stream>
    static void SkipLegacyMerkleTx(Stream& s)
    {
        CMerkleTx txSkipped;
        txSkipped.UnserializeMerkle(s);
    }

protected:
    template <typename Stream>
    void SerializeMerkle(Stream& s) const
    {
        s << tx;
        s << hashBlock;
        // The legacy merkle branch: always empty.
        WriteCompactSize(s, 0);
        s << nIndex;
    }
    template <typename Stream>
    void UnserializeMerkle(Stream& s)
    {
        s >> tx;
        s >> hashBlock;
        // The legacy merkle branch, read item by item as the bytes arrive and dropped.
        const uint64_t nBranch = ReadCompactSize(s);
        uint256 hashDropped;
        for (uint64_t i = 0; i < nBranch; i++) s >> hashDropped;
        s >> nIndex;
    }
    template <typename Stream>
    static void SkipLegacyList(Stream& s)
    {
        const uint64_t nItems = ReadCompactSize(s);
        for (uint64_t i = 0; i < nItems; i++) SkipLegacyMerkleTx(s);
    }

public:
    static const SharedTransaction& EmptyTransaction();

    /** Marks an abandoned transaction: the value 1. */
    static const uint256 ABANDON_HASH;

    SharedTransaction tx;
    /** The block the transaction is recorded in; all zero when none. */
    uint256 hashBlock;
    /** The position in that block; -1 with a block set means conflicted with it. */
    int nIndex;

    /** The empty transaction is one immutable object every default shares. */
    CMerkleTx() : tx(EmptyTransaction()), nIndex(-1) {}
    explicit CMerkleTx(SharedTransaction arg) : tx(std::move(arg)), nIndex(-1) {}

    void SetMerkleBranch(const CBlockIndex* pindex, int posInBlock);

    /** The depth of the block in the active chain: 1 in the tip, negative
     *  when conflicted, 0 when unset or off the active chain. Caller holds
     *  cs_main; *pindexRet is set on a non-zero result. */
    int GetDepthInMainChain(const CBlockIndex*& pindexRet) const;
    int GetDepthInMainChain() const
    {
        const CBlockIndex* pindexRet;
        return GetDepthInMainChain(pindexRet);
    }
    bool IsInMainChain() const { return GetDepthInMainChain() > 0; }
    /** Blocks a coinbase still waits before it may be spent; 0 for others. */
    int GetBlocksToMaturity() const;
    /** The transaction into the node's memory pool, limit-free. */
    bool AcceptToMemoryPool(const CAmount& nAbsurdFee, CValidationState& state);

    bool hashUnset() const { return hashBlock.IsNull() || hashBlock == ABANDON_HASH; }
    bool isAbandoned() const { return hashBlock == ABANDON_HASH; }
    void setAbandoned() { hashBlock = ABANDON_HASH; }

    const uint256& GetHash() const { return tx->GetHash(); }
    bool IsCoinBase() const { return tx->IsCoinbaseTx(); }
};

/** The cached amounts of a wallet transaction; an amount is valid only while
 *  its flag is set. Kept in memory only. */
struct CWalletTxCache {
    bool fDebitCached = false;
    bool fCreditCached = false;
    bool fImmatureCreditCached = false;
    bool fAvailableCreditCached = false;
    bool fWatchDebitCached = false;
    bool fWatchCreditCached = false;
    bool fImmatureWatchCreditCached = false;
    bool fAvailableWatchCreditCached = false;
    bool fChangeCached = false;
    CAmount nDebitCached = 0;
    CAmount nCreditCached = 0;
    CAmount nImmatureCreditCached = 0;
    CAmount nAvailableCreditCached = 0;
    CAmount nWatchDebitCached = 0;
    CAmount nWatchCreditCached = 0;
    CAmount nImmatureWatchCreditCached = 0;
    CAmount nAvailableWatchCreditCached = 0;
    CAmount nChangeCached = 0;

    void ClearFlags()
    {
        fDebitCached = fCreditCached = fImmatureCreditCached = fAvailableCreditCached = false;
        fWatchDebitCached = fWatchCreditCached = fImmatureWatchCreditCached = fAvailableWatchCreditCached = false;
        fChangeCached = false;
    }
};

/** The wallet's record of one transaction. */
class CWalletTx : public CMerkleTx
{
public:
    /** The owning wallet; not owned. */
    const CWallet* pwallet;
    /** Free-form metadata; never holds the stored pseudo-keys. */
    mapValue_t mapValue;
    std::vector<std::pair<std::string, std::string>> vOrderForm;
    unsigned int fTimeReceivedIsTxTime;
    /** When this wallet first added the transaction (network-adjusted). */
    unsigned int nTimeReceived;
    /** The display time; 0 while not computed. */
    unsigned int nTimeSmart;
    /** Created by this wallet. */
    bool fFromMe;
    std::string strFromAccount;
    /** The position in the wallet's order index; -1 while none. */
    int64_t nOrderPos;
    mutable CWalletTxCache cache;

    CWalletTx() { Init(nullptr); }
    CWalletTx(const CWallet* pwalletIn, SharedTransaction arg) : CMerkleTx(std::move(arg)) { Init(pwalletIn); }

    void Init(const CWallet* pwalletIn)
    {
        pwallet = pwalletIn;
        mapValue.clear();
        vOrderForm.clear();
        fTimeReceivedIsTxTime = 0;
        nTimeReceived = 0;
        nTimeSmart = 0;
        fFromMe = false;
        strFromAccount.clear();
        nOrderPos = -1;
        cache = CWalletTxCache();
    }

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        mapValue_t mapValueCopy = mapValue;
        mapValueCopy["fromaccount"] = strFromAccount;
        WriteOrderPos(nOrderPos, mapValueCopy);
        if (nTimeSmart) mapValueCopy["timesmart"] = std::to_string(nTimeSmart);

        SerializeMerkle(s);
        // The legacy list of previous transactions: always empty.
        WriteCompactSize(s, 0);
        s << mapValueCopy;
        s << vOrderForm;
        s << fTimeReceivedIsTxTime;
        s << nTimeReceived;
        s << fFromMe;
        // The legacy spent flag.
        s << false;
    }

    template <typename Stream>
    void Unserialize(Stream& s)
    {
        Init(nullptr);
        UnserializeMerkle(s);
        // A transaction without inputs but with outputs comes only from the
        // extended form. It would be written back in the plain form, whose
        // empty input list a reader allowing witness takes for the extended
        // form's marker, so the record could not be read again: it is
        // refused as damaged (no valid transaction lacks inputs).
        if (!(s.GetStreamVersion() & SERIALIZE_WITHOUT_WITNESS) && tx->vin.empty() && !tx->vout.empty()) {
            ThrowSerializeFailure("Wallet transaction without inputs");
        }
        SkipLegacyList(s);
        s >> mapValue;
        s >> vOrderForm;
        s >> fTimeReceivedIsTxTime;
        s >> nTimeReceived;
        s >> fFromMe;
        char fSpent;
        s >> fSpent;

        // Each pseudo-key is taken out of the map as it is read.
        if (auto node = mapValue.extract("fromaccount")) strFromAccount = std::move(node.mapped());
        nOrderPos = -1;
        if (auto node = mapValue.extract("n")) nOrderPos = ReadOrderPos(node.mapped());
        nTimeSmart = 0;
        // The leading decimal number, taken to its low 32 bits.
        if (auto node = mapValue.extract("timesmart")) nTimeSmart = static_cast<unsigned int>(atoi64(node.mapped()));
        mapValue.erase("spent");
    }

    /** Binds the transaction to the wallet and clears its caches. */
    void BindWallet(const CWallet* pwalletIn)
    {
        pwallet = pwalletIn;
        MarkDirty();
    }
    /** Clears the cache flags; the amounts go stale. */
    void MarkDirty() { cache.ClearFlags(); }

    /** The smart time when computed, else the time received. */
    int64_t GetTxTime() const;
    /** Equal apart from the inputs' signature scripts and witnesses. */
    bool IsEquivalentTo(const CWalletTx& other) const;
    /** Takes back what a copy kept by a zap knew of the transaction: its
     *  times, its order position, that the wallet sent it, and every text
     *  (comment, order form, from-account) this record lacks. A text this
     *  record has was written after the zap (a replacement's link, say) and
     *  stays. */
    void TakeZappedMetadata(const CWalletTx& wtxKept);

    // Amounts, cached until MarkDirty. Callers hold the owning wallet's
    // cs_wallet, and cs_main where depths are read. Range errors throw
    // std::runtime_error.

    /** What the outputs pay to the wallet; 0 for an immature coinbase. */
    CAmount GetCredit(const OwnershipFilter& filter) const;
    /** What the inputs spend of the wallet's outputs. */
    CAmount GetDebit(const OwnershipFilter& filter) const;
    bool IsFromMe(const OwnershipFilter& filter) const { return GetDebit(filter) > 0; }
    /** The total of the change outputs. */
    CAmount GetChange() const;
    /** The credit of a coinbase in a block that has not matured yet. */
    CAmount GetImmatureCredit(bool fUseCache = true) const;
    CAmount GetImmatureWatchOnlyCredit(const bool& fUseCache = true) const;
    /** The credit of the outputs not spent yet. */
    CAmount GetAvailableCredit(bool fUseCache = true) const;
    CAmount GetAvailableWatchOnlyCredit(const bool& fUseCache = true) const;
    /** Whether its unspent outputs may count in the balance and be spent. */
    bool IsTrusted() const;
    /** The outputs received and sent, the fee and the from-account. An output
     *  may be in both lists; change is in neither. */
    void GetAmounts(std::list<COutputEntry>& listReceived, std::list<COutputEntry>& listSent, CAmount& nFee,
                    std::string& strSentAccount, const OwnershipFilter& filter) const;
    /** What the transaction means for one account: received by its
     *  addresses (unlabelled ones for ""), sent and fee when it is the
     *  from-account. Takes the owning wallet's cs_wallet. */
    void GetAccountAmounts(const std::string& strAccount, CAmount& nReceived, CAmount& nSent, CAmount& nFee,
                           const OwnershipFilter& filter) const;

    // Relaying.

    /** Whether the node's memory pool holds it. */
    bool InMempool() const;
    /** Into the memory pool unless there already, then announced to every
     *  fully connected peer. False for a coinbase, an abandoned, confirmed or
     *  conflicted transaction, a refusal of the pool and a missing
     *  connection manager. The owning wallet broadcasts; the caller holds
     *  cs_main and its cs_wallet. */
    bool RelayWalletTransaction(CConnman* connman);
    /** How often peers asked for it: -1 while untracked. Takes the owning
     *  wallet's cs_wallet. */
    int GetRequestCount() const;
    /** The other wallet transactions spending one of its inputs. Caller
     *  holds the owning wallet's cs_wallet. */
    std::set<uint256> GetConflicts() const;
};

/** One internal move of an amount for one account. */
class CAccountingEntry
{
public:
    /** Stored in the record's key only. */
    std::string strAccount;
    CAmount nCreditDebit;
    int64_t nTime;
    std::string strOtherAccount;
    std::string strComment;
    mapValue_t mapValue;
    /** The position in the wallet's order index; -1 while none. */
    int64_t nOrderPos;
    /** The number the record is stored under; in the key only. */
    uint64_t nEntryNo;
    /** Bytes that followed the metadata in the stored comment, kept as read. */
    std::vector<char> vchExtra;

    CAccountingEntry() { SetNull(); }

    void SetNull()
    {
        nCreditDebit = 0;
        nTime = 0;
        strAccount.clear();
        strOtherAccount.clear();
        strComment.clear();
        mapValue.clear();
        nOrderPos = -1;
        nEntryNo = 0;
        vchExtra.clear();
    }

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        if (!(s.GetStreamType() & STREAM_HASH)) s << s.GetStreamVersion();
        s << nCreditDebit;
        s << nTime;
        std::string strOther = strOtherAccount;
        s << LIMITED_STRING(strOther, 65536);

        // The metadata and the extra bytes travel behind a 0x00 in the comment.
        // The comment ends at its own first 0x00: what follows it could not
        // be told apart from the metadata on reading.
        std::string strCommentCopy = strComment.substr(0, strComment.find('\0'));
        mapValue_t mapValueCopy = mapValue;
        WriteOrderPos(nOrderPos, mapValueCopy);
        if (!mapValueCopy.empty() || !vchExtra.empty()) {
            CDataStream ss(s.GetStreamType(), s.GetStreamVersion());
            ss << mapValueCopy;
            strCommentCopy.push_back('\0');
            strCommentCopy.append(ss.begin(), ss.end());
            strCommentCopy.append(vchExtra.begin(), vchExtra.end());
        }
        s << LIMITED_STRING(strCommentCopy, 65536);
    }

    template <typename Stream>
    void Unserialize(Stream& s)
    {
        int nVersion = 0;
        if (!(s.GetStreamType() & STREAM_HASH)) s >> nVersion;
        s >> nCreditDebit;
        s >> nTime;
        s >> LIMITED_STRING(strOtherAccount, 65536);
        s >> LIMITED_STRING(strComment, 65536);

        mapValue.clear();
        vchExtra.clear();
        const size_t nSepPos = strComment.find('\0');
        if (nSepPos != std::string::npos) {
            CDataStream ss(strComment.begin() + nSepPos + 1, strComment.end(), s.GetStreamType(), s.GetStreamVersion());
            ss >> mapValue;
            vchExtra.assign(ss.begin(), ss.end());
            strComment.erase(nSepPos);
        }
        nOrderPos = ReadOrderPos(mapValue);
        mapValue.erase("n");
    }
};

/** An account's current receiving key; invalid until set. */
class CAccount
{
public:
    CPubKey vchPubKey;

    CAccount() { SetNull(); }
    void SetNull() { vchPubKey = CPubKey(); }

    ADD_SERIALIZE_METHODS;
    template <typename Stream, typename Operation>
    inline void SerializationOp(Stream& s, Operation ser_action)
    {
        int nVersion = s.GetStreamVersion();
        if (!(s.GetStreamType() & STREAM_HASH)) READWRITE(nVersion);
        READWRITE(vchPubKey);
    }
};

/** The address book's entry for one destination. */
class CAddressBookData
{
public:
    std::string name;
    std::string purpose;
    typedef std::map<std::string, std::string> StringMap;
    StringMap destdata;

    CAddressBookData() : purpose("unknown") {}
};

#endif // TAVRIN_WALLET_WALLETTX_H
