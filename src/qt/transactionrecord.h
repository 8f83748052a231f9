// One row of the transaction history: what a wallet transaction means for the
// wallet, split into received outputs, payments to others, a payment to
// oneself or one undivided row, with a status cached per chain height.
// GUI thread; decomposing and refreshing need cs_main and the wallet lock.
#ifndef TAVRIN_QT_TRANSACTIONRECORD_H
#define TAVRIN_QT_TRANSACTIONRECORD_H

#include "types/amount.h"
#include "types/uint256.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <map>
#include <string>

class CWallet;
class CWalletTx;

/** The cached status of one history row. */
/** Received this long ago without a peer asking for it, a transaction counts as not broadcast. */
static const int64_t OFFLINE_AFTER_SECONDS = 120;

/** The value of a wallet transaction's metadata key, empty when absent. */
std::string MetadataValue(const std::map<std::string, std::string>& mapValue, const char* key);

class TransactionRecordStatus
{
public:
    enum Code {
        /** Enough confirmations, or a mature mined output. */
        Confirmed,
        /** Not final; its lock time is a date. */
        OpenUntilDate,
        /** Not final; its lock time is a block height. */
        OpenUntilBlock,
        /** Received over 120 seconds ago and asked for by no peer. */
        Offline,
        Unconfirmed,
        /** 1 to RECOMMENDED_CONFIRMATIONS - 1 confirmations. */
        Confirming,
        /** Conflicts with a transaction of the active chain. */
        Conflicted,
        Abandoned,
        /** Mined output in the active chain, not mature yet. */
        Immature,
        /** Mined, not mature, and its block asked for by no peer. */
        UnseenByPeers,
        /** Mined output whose block is not in the active chain. */
        MinedNotAccepted,
    };

    /** The row's amount counts toward the balance. */
    bool countedInBalance = false;
    /** Ordering text: height, coinbase flag, time received, output index. */
    std::string sortKey;
    /** Blocks until a mined output may be spent. */
    int blocksToMaturity = 0;
    Code code = Offline;
    /** Confirmations; negative when conflicted. */
    int64_t depth = 0;
    /** Blocks until the lock height, or the lock time as a date. */
    int64_t openFor = 0;
    /** Height of the active chain when last computed; -1 before. */
    int heightAtUpdate = -1;
};

class TransactionRecord
{
public:
    /** The numbers are part of the interface: filters select kinds by 1 << kind. */
    enum Kind {
        Other,
        Mined,
        SentTo,
        SentToOther,
        ReceivedWith,
        ReceivedFrom,
        PaymentToSelf,
    };

    /** Confirmations after which a transaction counts as settled. */
    static const int RECOMMENDED_CONFIRMATIONS = 6;

    TransactionRecord(const uint256& hashIn, int64_t timeIn) : txHash(hashIn), txTime(timeIn) {}
    TransactionRecord(const uint256& hashIn, int64_t timeIn, Kind kindIn, const std::string& addressIn,
                      const CAmount& debitIn, const CAmount& creditIn)
        : txHash(hashIn), txTime(timeIn), kind(kindIn), addressText(addressIn), debit(debitIn), credit(creditIn)
    {
    }

    /** Whether the wallet transaction has rows in the history at all. */
    static bool showTransaction(const CWalletTx& wtx);
    /** The rows of one wallet transaction, each with the default status.
     *  Caller holds cs_main and the wallet lock. */
    static QList<TransactionRecord> decomposeTransaction(const CWallet* wallet, const CWalletTx& wtx);

    uint256 txHash;
    int64_t txTime = 0;
    Kind kind = Other;
    std::string addressText;
    /** Leaving the wallet: zero or negative. */
    CAmount debit = 0;
    /** Entering the wallet: zero or positive. */
    CAmount credit = 0;
    /** The output the row stands for; 0 for whole-transaction rows. */
    int outputIndex = 0;
    TransactionRecordStatus status;
    bool watchOnlyInvolved = false;

    QString getTxID() const;
    int getOutputIndex() const { return outputIndex; }

    /** Recomputes the status. Caller holds cs_main and the wallet lock. */
    void updateStatus(const CWalletTx& wtx);
    /** The active chain's height moved since the last computation. */
    bool statusUpdateNeeded() const;
};

#endif // TAVRIN_QT_TRANSACTIONRECORD_H
