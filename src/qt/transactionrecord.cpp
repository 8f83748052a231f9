/*
 * Turns one wallet transaction into history rows and works out the status each row shows.
 * decomposeTransaction hands over to Decompose, which weighs what the transaction credits against
 * what it debits and picks one of four shapes: own outputs received, a payment to self, payments
 * to others, or a single net row. The rows leave with a default status; updateStatus fills it in
 * later from the chain, the lock time and the peers' requests, and statusUpdateNeeded tells when
 * the height has moved since. Both steps read wallet and chain state, so the caller's locks must
 * cover them.
 */
#include "qt/transactionrecord.h"

#include "base/strformat.h"
#include "net/timedata.h"
#include "script/base58.h"
#include "script/ismine.h"
#include "script/standard.h"
#include "validation/chain.h"
#include "validation/validation.h"
#include "wallet/wallet.h"

#include <cstdint>
#include <limits>
#include <stdexcept>

std::string MetadataValue(const std::map<std::string, std::string>& mapValue, const char* key)
{
    // An absent key and a key with an empty value give the same result.
    const auto it = mapValue.find(key);
    return it == mapValue.end() ? std::string() : it->second;
}

namespace {

bool HasWatchOnlyBit(OwnershipType type)
{
    // A mask test, so either watch-only bit is enough, whatever other bits are set with it.
    return (type & (WATCH_ONLY_UNSOLVABLE | WATCH_ONLY_SOLVABLE)) != 0;
}

} // namespace

bool TransactionRecord::showTransaction(const CWalletTx& wtx)
{
    // A coinbase is shown once its block is on the main chain.
    if (wtx.IsCoinBase()) return wtx.GetDepthInMainChain() > 0;
    // No depth is asked of the rest, so unconfirmed and conflicted transactions keep their rows.
    return true;
}

namespace {

QList<TransactionRecord> Decompose(const CWallet* wallet, const CWalletTx& wtx)
{
    typedef TransactionRecord R;
    // The sums include watch-only coins, to agree with the IsMine tests below, which accept any
    // ownership but NOT_MINE.
    const OwnershipFilter ALL = SPENDABLE | WATCH_ONLY_UNSOLVABLE | WATCH_ONLY_SOLVABLE;
    QList<TransactionRecord> parts;
    const int64_t nTime = wtx.GetTxTime();
    const CAmount nCredit = wtx.GetCredit(ALL);
    const CAmount nDebit = wtx.GetDebit(ALL);
    const CAmount nNet = nCredit - nDebit;
    const uint256 hash = wtx.GetHash();
    const mapValue_t mapValue = wtx.mapValue;
    const CTransaction& tx = *wtx.tx;

    // A coinbase takes this path even when its net is not positive. If none of its outputs is own,
    // the list stays empty.
    if (nNet > 0 || wtx.IsCoinBase()) {
        // Credit: one row per own output.
        for (unsigned int i = 0; i < tx.vout.size(); i++) {
            const CTxOut& txout = tx.vout[i];
            const OwnershipType mine = wallet->IsMine(txout);
            if (mine == NOT_MINE) continue;
            TransactionRecord sub(hash, nTime);
            sub.outputIndex = static_cast<int>(i);
            sub.credit = txout.nValue;
            sub.watchOnlyInvolved = HasWatchOnlyBit(mine);
            CTxDestination address;
            if (ExtractDestination(txout.scriptPubKey, address) &&
                ::IsMine(*wallet, address, SIGVERSION_LEGACY) != NOT_MINE) {
                sub.kind = R::ReceivedWith;
                sub.addressText = CTAVRINAddress(address).ToString();
            } else {
                // An own script without an own address: show who paid, when recorded.
                sub.kind = R::ReceivedFrom;
                sub.addressText = MetadataValue(mapValue, "from");
            }
            // Replaces the kind chosen above but keeps the address text, so a mined row still
            // shows where it paid.
            if (wtx.IsCoinBase()) sub.kind = R::Mined;
            parts.append(sub);
        }
        return parts;
    }

    bool fInvolvesWatchAddress = false;
    // Both minima start at SPENDABLE and fall to the lowest ownership seen, so a single foreign
    // input or output brings its side down to NOT_MINE. This relies on NOT_MINE comparing below
    // the other values.
    OwnershipType fAllFromMe = SPENDABLE;
    for (const CTxIn& txin : tx.vin) {
        const OwnershipType mine = wallet->IsMine(txin);
        if (HasWatchOnlyBit(mine)) fInvolvesWatchAddress = true;
        if (mine < fAllFromMe) fAllFromMe = mine;
    }
    OwnershipType fAllToMe = SPENDABLE;
    for (const CTxOut& txout : tx.vout) {
        const OwnershipType mine = wallet->IsMine(txout);
        if (HasWatchOnlyBit(mine)) fInvolvesWatchAddress = true;
        if (mine < fAllToMe) fAllToMe = mine;
    }

    if (fAllFromMe != NOT_MINE && fAllToMe != NOT_MINE) {
        // Payment to self: the amount moved is what did not come back as change.
        const CAmount nChange = wtx.GetChange();
        // With 10 spent, 4 of change and 9.9 credited, the row gets debit -6 and credit 5.9; their
        // sum, -0.1, is the fee.
        TransactionRecord sub(hash, nTime, R::PaymentToSelf, "", -(nDebit - nChange), nCredit - nChange);
        sub.watchOnlyInvolved = fInvolvesWatchAddress;
        parts.append(sub);
    } else if (fAllFromMe != NOT_MINE) {
        // Debit: one row per output to someone else; the first carries the fee.
        CAmount nTxFee = nDebit - tx.GetValueOut();
        for (unsigned int i = 0; i < tx.vout.size(); i++) {
            const CTxOut& txout = tx.vout[i];
            // Own outputs of a payment are its change.
            if (wallet->IsMine(txout) != NOT_MINE) continue;
            TransactionRecord sub(hash, nTime);
            sub.outputIndex = static_cast<int>(i);
            sub.watchOnlyInvolved = fInvolvesWatchAddress;
            CTxDestination address;
            if (ExtractDestination(txout.scriptPubKey, address)) {
                sub.kind = R::SentTo;
                sub.addressText = CTAVRINAddress(address).ToString();
            } else {
                sub.kind = R::SentToOther;
                sub.addressText = MetadataValue(mapValue, "to");
            }
            CAmount nValue = txout.nValue;
            // Clearing the fee after its first use keeps it from being charged twice. With 10
            // spent, 3 paid out and 6.9 of change, the fee is 0.1 and the row's debit is -3.1, the
            // same as the net.
            if (nTxFee > 0) {
                nValue += nTxFee;
                nTxFee = 0;
            }
            sub.debit = -nValue;
            parts.append(sub);
        }
    } else {
        // Inputs of others mixed in: the net amount as one row.
        TransactionRecord sub(hash, nTime, R::Other, "", nNet, 0);
        sub.watchOnlyInvolved = fInvolvesWatchAddress;
        parts.append(sub);
    }
    return parts;
}

} // namespace

QList<TransactionRecord> TransactionRecord::decomposeTransaction(const CWallet* wallet, const CWalletTx& wtx)
{
    // An amount out of range must not end the GUI inside a model call: the
    // transaction then has no rows, and the log says why.
    try {
        return Decompose(wallet, wtx);
    } catch (const std::runtime_error& e) {
        qWarning("TransactionRecord::decomposeTransaction: %s: %s", wtx.GetHash().ToString().c_str(), e.what());
        return QList<TransactionRecord>();
    }
}

void TransactionRecord::updateStatus(const CWalletTx& wtx)
{
    // Stays null when hashBlock names no known block; the sort key then takes the largest int as
    // height. The key's fields are padded with zeros so that text order is number order: height
    // 1234, no coinbase, time 1500000000 and output 2 give "0000001234-0-1500000000-002".
    const CBlockIndex* pindex = nullptr;
    const auto mi = mapBlockIndex.find(wtx.hashBlock);
    if (mi != mapBlockIndex.end()) pindex = mi->second;

    // Rows of transactions in no known block sort after all others.
    status.sortKey = strprintf("%010d-%01d-%010u-%03d", pindex ? pindex->nHeight : std::numeric_limits<int>::max(),
                               wtx.IsCoinBase() ? 1 : 0, wtx.nTimeReceived, outputIndex);
    status.countedInBalance = wtx.IsTrusted() && wtx.GetBlocksToMaturity() == 0;
    status.depth = wtx.GetDepthInMainChain();
    // Stored so that statusUpdateNeeded stays false until the height changes.
    status.heightAtUpdate = chainActive.Height();

    const bool fUnseenTooLong =
        GetAdjustedTime() - static_cast<int64_t>(wtx.nTimeReceived) > OFFLINE_AFTER_SECONDS && wtx.GetRequestCount() == 0;

    // Finality is tested before kind and depth, so a transaction that is not final shows as open
    // whatever the other two say.
    if (!CheckFinalTx(*wtx.tx)) {
        if (wtx.tx->nLockTime < LOCKTIME_THRESHOLD) {
            status.code = TransactionRecordStatus::OpenUntilBlock;
            // A lock height of 500 with the chain at 497 leaves 3 blocks.
            status.openFor = static_cast<int64_t>(wtx.tx->nLockTime) - chainActive.Height();
        } else {
            status.code = TransactionRecordStatus::OpenUntilDate;
            status.openFor = wtx.tx->nLockTime;
        }
    } else if (kind == Mined) {
        if (wtx.GetBlocksToMaturity() > 0) {
            status.code = TransactionRecordStatus::Immature;
            if (status.depth > 0) {
                status.blocksToMaturity = wtx.GetBlocksToMaturity();
                // The block was probably refused or lost when no peer ever asked for it.
                if (fUnseenTooLong) status.code = TransactionRecordStatus::UnseenByPeers;
            } else {
                status.code = TransactionRecordStatus::MinedNotAccepted;
            }
        } else {
            status.code = TransactionRecordStatus::Confirmed;
        }
    } else {
        // The order decides: a conflict outranks Offline, and Offline outranks the confirmation
        // counts.
        if (status.depth < 0) {
            status.code = TransactionRecordStatus::Conflicted;
        } else if (fUnseenTooLong) {
            status.code = TransactionRecordStatus::Offline;
        } else if (status.depth == 0) {
            status.code = wtx.isAbandoned() ? TransactionRecordStatus::Abandoned : TransactionRecordStatus::Unconfirmed;
        } else if (status.depth < RECOMMENDED_CONFIRMATIONS) {
            status.code = TransactionRecordStatus::Confirming;
        } else {
            status.code = TransactionRecordStatus::Confirmed;
        }
    }
}

bool TransactionRecord::statusUpdateNeeded() const
{
    return status.heightAtUpdate != chainActive.Height();
}

QString TransactionRecord::getTxID() const
{
    return QString::fromStdString(txHash.ToString());
}
