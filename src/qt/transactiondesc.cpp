/*
 * Builds the description by appending sections to one HTML string in display order: status, date,
 * source, recipient, amounts, stored notes, ids, payment requests and, in debug mode, raw details.
 * toHTML takes both locks before it reads anything, because FormatTxStatus and the ownership and
 * credit lookups run under them. The sign of the net amount and the ownership of the inputs decide
 * which amount lines appear. Labels, stored notes and order-form texts are escaped before they
 * enter the string, since Line and Block insert their value as it stands.
 */
#include "qt/transactiondesc.h"

#include "base/logging.h"
#include "net/timedata.h"
#include "qt/TAVRINunits.h"
#include "qt/guiutil.h"
#include "qt/paymentrequestplus.h"
#include "qt/paymentserver.h"
#include "qt/transactionrecord.h"
#include "script/base58.h"
#include "script/ismine.h"
#include "script/standard.h"
#include "storage/coins.h"
#include "validation/validation.h"
#include "wallet/wallet.h"

#include <cstdint>
#include <string>

namespace {

// Used for every credit and debit sum, so that watch-only coins count along with spendable ones.
const OwnershipFilter ALL_CLASSES = SPENDABLE | WATCH_ONLY_UNSOLVABLE | WATCH_ONLY_SOLVABLE;

bool IsWatchOnly(OwnershipType type)
{
    // A bit test, so either watch-only class is enough.
    return (type & (WATCH_ONLY_UNSOLVABLE | WATCH_ONLY_SOLVABLE)) != 0;
}

/** The address book's label of the destination; empty when none. */
std::string LabelOf(const CWallet* wallet, const CTxDestination& dest)
{
    // Uses find because operator[] would add an empty entry for each unknown address.
    const auto it = wallet->mapAddressBook.find(dest);
    return it == wallet->mapAddressBook.end() ? std::string() : it->second.name;
}

// The value is inserted unescaped, as some callers pass ready HTML such as a formatted amount;
// plain text from outside must be escaped first.
QString Line(const QString& label, const QString& value)
{
    return "<b>" + label + ":</b> " + value + "<br>";
}

// Puts the value on its own line below the label, for texts that may span several lines. The same
// escaping rule holds as for Line.
QString Block(const QString& label, const QString& value)
{
    return "<br><b>" + label + ":</b><br>" + value + "<br>";
}

} // namespace

// The first matching test wins: not final, conflicted, offline, unconfirmed, then confirmed. The
// order matters because a later test takes for granted that the earlier ones failed; the depth
// tests at the end, for instance, expect no negative depth.
QString TransactionDesc::FormatTxStatus(const CWalletTx& wtx)
{
    if (!CheckFinalTx(*wtx.tx, -1)) {
        // Lock times below the threshold are block heights, the others Unix times. A lock height
        // of 120 with the chain at 115 reads as 5 more blocks.
        if (wtx.tx->nLockTime < LOCKTIME_THRESHOLD) {
            return tr("Open for %n more block(s)", "", static_cast<int>(wtx.tx->nLockTime - chainActive.Height()));
        }
        return tr("Open until %1").arg(GUIUtil::dateTimeStr(static_cast<qint64>(wtx.tx->nLockTime)));
    }
    const int nDepth = wtx.GetDepthInMainChain();
    // A negative depth counts the confirmations of the conflicting transaction: -3 is shown as 3.
    if (nDepth < 0) return tr("conflicted with a transaction with %1 confirmations").arg(-nDepth);
    // Needs both a receipt older than the limit and a request count of exactly 0. It comes before
    // the depth tests, so a depth of 0 gives "0/offline" and not the memory pool text.
    if (GetAdjustedTime() - static_cast<int64_t>(wtx.nTimeReceived) > OFFLINE_AFTER_SECONDS &&
        wtx.GetRequestCount() == 0) {
        return tr("%1/offline").arg(nDepth);
    }
    if (nDepth == 0) {
        QString text = tr("0/unconfirmed, %1").arg(wtx.InMempool() ? tr("in memory pool") : tr("not in memory pool"));
        if (wtx.isAbandoned()) text += ", " + tr("abandoned");
        return text;
    }
    if (nDepth < TransactionRecord::RECOMMENDED_CONFIRMATIONS) return tr("%1/unconfirmed").arg(nDepth);
    return tr("%1 confirmations").arg(nDepth);
}

QString TransactionDesc::toHTML(CWallet* wallet, CWalletTx& wtx, TransactionRecord* rec, int unit)
{
    QString strHTML;

    // Held until the return, so that all sections describe the same state of chain and wallet.
    LOCK2(cs_main, wallet->cs_wallet);
    strHTML.reserve(4000);
    strHTML += "<html><font face='verdana, arial, helvetica, sans-serif'>";

    const CTransaction& tx = *wtx.tx;
    const int64_t nTime = wtx.GetTxTime();
    const CAmount nCredit = wtx.GetCredit(ALL_CLASSES);
    const CAmount nDebit = wtx.GetDebit(ALL_CLASSES);
    // Negative when the wallet paid more than it got: a credit of 39 and a debit of 100 give -61.
    const CAmount nNet = nCredit - nDebit;
    auto amount = [unit](const CAmount& value, bool fPlus = false) {
        return TAVRINUnits::formatHtmlWithUnit(unit, value, fPlus, TAVRINUnits::SeparatorStandard);
    };

    strHTML += "<b>" + tr("Status") + ":</b> " + FormatTxStatus(wtx);
    const int nRequests = wtx.GetRequestCount();
    // A negative count adds no broadcast text at all.
    if (nRequests == 0) {
        strHTML += tr(", has not been successfully broadcast yet");
    } else if (nRequests > 0) {
        strHTML += tr(", broadcast through %n node(s)", "", nRequests);
    }
    strHTML += "<br>";

    // A time of 0 leaves the date empty instead of showing 1970.
    strHTML += Line(tr("Date"), nTime ? GUIUtil::dateTimeStr(nTime) : QString());

    // Where the money came from.
    const std::string strFrom = MetadataValue(wtx.mapValue, "from");
    // At most one source is written. A stored "from" text takes precedence over the address book,
    // and a net amount of 0 or less without such a text adds nothing here.
    if (wtx.IsCoinBase()) {
        strHTML += Line(tr("Source"), tr("Generated"));
    } else if (!strFrom.empty()) {
        strHTML += Line(tr("From"), GUIUtil::HtmlEscape(strFrom));
    } else if (nNet > 0) {
        // Received on an address of the address book.
        const CTAVRINAddress address(rec->addressText);
        if (address.IsValid()) {
            const CTxDestination dest = address.Get();
            // An address without an entry in the address book adds no lines. An entry may still
            // have an empty label, hence the second test below.
            if (wallet->mapAddressBook.count(dest)) {
                strHTML += Line(tr("From"), tr("unknown"));
                strHTML += "<b>" + tr("To") + ":</b> " + GUIUtil::HtmlEscape(rec->addressText);
                const QString owned = ::IsMine(*wallet, dest, SIGVERSION_LEGACY) == SPENDABLE ? tr("own address")
                                                                                                : tr("watch-only");
                const std::string strLabel = LabelOf(wallet, dest);
                if (!strLabel.empty()) {
                    strHTML += " (" + owned + ", " + tr("label") + ": " + GUIUtil::HtmlEscape(strLabel) + ")";
                } else {
                    strHTML += " (" + owned + ")";
                }
                strHTML += "<br>";
            }
        }
    }

    // Whom the sender meant to pay.
    const std::string strTo = MetadataValue(wtx.mapValue, "to");
    // A stored recipient also switches off the "To" line of each output further down, which would
    // name the recipient again.
    if (!strTo.empty()) {
        strHTML += "<b>" + tr("To") + ":</b> ";
        const std::string strLabel = LabelOf(wallet, CTAVRINAddress(strTo).Get());
        if (!strLabel.empty()) strHTML += GUIUtil::HtmlEscape(strLabel) + " ";
        strHTML += GUIUtil::HtmlEscape(strTo) + "<br>";
    }

    // Amounts.
    if (wtx.IsCoinBase() && nCredit == 0) {
        // The transaction's credit is 0 here, so the coming reward is added up output by output.
        // It is shown with the blocks left to maturity only while the block is in the main chain.
        CAmount nUnmatured = 0;
        for (const CTxOut& txout : tx.vout) nUnmatured += wallet->GetCredit(txout, ALL_CLASSES);
        strHTML += "<b>" + tr("Credit") + ":</b> ";
        if (wtx.IsInMainChain()) {
            strHTML += amount(nUnmatured) + " (" +
                       tr("matures in %n more block(s)", "", wtx.GetBlocksToMaturity()) + ")";
        } else {
            strHTML += "(" + tr("not accepted") + ")";
        }
        strHTML += "<br>";
    } else if (nNet > 0) {
        strHTML += Line(tr("Credit"), amount(nNet));
    } else {
        // Keeps the lowest ownership value among the inputs, and below among the outputs. This
        // relies on NOT_MINE being the lowest value: a single foreign input then makes the whole
        // result NOT_MINE and leads to the mixed branch.
        OwnershipType fAllFromMe = SPENDABLE;
        for (const CTxIn& txin : tx.vin) {
            const OwnershipType mine = wallet->IsMine(txin);
            if (mine < fAllFromMe) fAllFromMe = mine;
        }
        OwnershipType fAllToMe = SPENDABLE;
        for (const CTxOut& txout : tx.vout) {
            const OwnershipType mine = wallet->IsMine(txout);
            if (mine < fAllToMe) fAllToMe = mine;
        }

        if (fAllFromMe != NOT_MINE) {
            if (IsWatchOnly(fAllFromMe)) strHTML += Line(tr("From"), tr("watch-only"));

            for (const CTxOut& txout : tx.vout) {
                const OwnershipType toSelf = wallet->IsMine(txout);
                // Own change of an own payment.
                if (toSelf == SPENDABLE && fAllFromMe == SPENDABLE) continue;

                CTxDestination dest;
                if (strTo.empty() && ExtractDestination(txout.scriptPubKey, dest)) {
                    strHTML += "<b>" + tr("To") + ":</b> ";
                    const std::string strLabel = LabelOf(wallet, dest);
                    if (!strLabel.empty()) strHTML += GUIUtil::HtmlEscape(strLabel) + " ";
                    strHTML += GUIUtil::HtmlEscape(CTAVRINAddress(dest).ToString());
                    // Reached only when the inputs are not all spendable, as the test at the top
                    // of the loop skips the other case.
                    if (toSelf == SPENDABLE) {
                        strHTML += " (own address)";
                    } else if (IsWatchOnly(toSelf)) {
                        strHTML += " (watch-only)";
                    }
                    strHTML += "<br>";
                }
                strHTML += Line(tr("Debit"), amount(-txout.nValue));
                if (toSelf != NOT_MINE) strHTML += Line(tr("Credit"), amount(txout.nValue));
            }

            if (fAllToMe != NOT_MINE) {
                // Payment to self.
                const CAmount nValue = nCredit - wtx.GetChange();
                strHTML += Line(tr("Total debit"), amount(-nValue));
                strHTML += Line(tr("Total credit"), amount(nValue));
            }

            // Valid only in this branch: with every input owned, nDebit is the full input sum, and
            // what the outputs do not use is the fee.
            const CAmount nTxFee = nDebit - tx.GetValueOut();
            if (nTxFee > 0) strHTML += Line(tr("Transaction fee"), amount(-nTxFee));
        } else {
            // Mixed debit: the wallet's own inputs and outputs one by one.
            for (const CTxIn& txin : tx.vin) {
                // With foreign inputs the wallet does not know the full input sum from nDebit, so
                // no fee is given.
                if (wallet->IsMine(txin) != NOT_MINE) {
                    strHTML += Line(tr("Debit"), amount(-wallet->GetDebit(txin, ALL_CLASSES)));
                }
            }
            for (const CTxOut& txout : tx.vout) {
                if (wallet->IsMine(txout) != NOT_MINE) {
                    strHTML += Line(tr("Credit"), amount(wallet->GetCredit(txout, ALL_CLASSES)));
                }
            }
        }
    }

    // The only amount that asks for a plus sign, since it can go either way.
    strHTML += Line(tr("Net amount"), amount(nNet, true));

    const std::string strMessage = MetadataValue(wtx.mapValue, "message");
    if (!strMessage.empty()) strHTML += Block(tr("Message"), GUIUtil::HtmlEscape(strMessage, true));
    const std::string strComment = MetadataValue(wtx.mapValue, "comment");
    if (!strComment.empty()) strHTML += Block(tr("Comment"), GUIUtil::HtmlEscape(strComment, true));

    strHTML += Line(tr("Transaction ID"), rec->getTxID());
    strHTML += "<b>" + tr("Transaction total size") + ":</b> " + QString::number(tx.GetTotalSize()) + " bytes<br>";
    strHTML += Line(tr("Output index"), QString::number(rec->getOutputIndex()));

    // Messages and merchants of the payment requests this transaction paid.
    for (const std::pair<std::string, std::string>& r : wtx.vOrderForm) {
        // The form is walked twice so that all messages come before the merchants.
        if (r.first == "Message") strHTML += Block(tr("Message"), GUIUtil::HtmlEscape(r.second, true));
    }
    for (const std::pair<std::string, std::string>& r : wtx.vOrderForm) {
        if (r.first != "PaymentRequest") continue;
        PaymentRequestPlus req;
        QString merchant;
        // fromRawData wraps the bytes of r.second without copying them, so the string must outlive
        // the array. If parsing or the merchant lookup fails, the entry is left out.
        if (req.parse(QByteArray::fromRawData(r.second.data(), static_cast<int>(r.second.size()))) &&
            req.getMerchant(PaymentServer::getCertStore(), merchant)) {
            strHTML += Line(tr("Merchant"), GUIUtil::HtmlEscape(merchant));
        }
    }

    if (wtx.IsCoinBase()) {
        const quint32 nMaturity = 100 + 1;
        strHTML += "<br>" +
                   tr("Generated coins must mature %1 blocks before they can be spent. When you generated this block, "
                      "it was broadcast to the network to be added to the block chain. If it fails to get into the "
                      "chain, its state will change to \"not accepted\" and it won't be spendable. This may "
                      "occasionally happen if another node generates a block within a few seconds of yours.")
                       .arg(QString::number(nMaturity)) +
                   "<br>";
    }

    if (fDebug) {
        strHTML += "<hr><br>" + tr("Debug information") + "<br><br>";
        for (const CTxIn& txin : tx.vin) {
            // Lists own inputs and outputs whichever amount branch ran above.
            if (wallet->IsMine(txin) != NOT_MINE) {
                strHTML += Line(tr("Debit"), amount(-wallet->GetDebit(txin, ALL_CLASSES)));
            }
        }
        for (const CTxOut& txout : tx.vout) {
            if (wallet->IsMine(txout) != NOT_MINE) {
                strHTML += Line(tr("Credit"), amount(wallet->GetCredit(txout, ALL_CLASSES)));
            }
        }

        strHTML += "<br><b>" + tr("Transaction") + ":</b><br>";
        strHTML += GUIUtil::HtmlEscape(tx.ToString(), true);

        strHTML += "<br><b>" + tr("Inputs") + ":</b>";
        strHTML += "<ul>";
        for (const CTxIn& txin : tx.vin) {
            CCoins prev;
            // Inputs whose previous transaction is not found in the coin set are left out of the
            // list.
            if (!pcoinsTip || !pcoinsTip->GetCoins(txin.prevout.hash, prev)) continue;
            // Must precede the indexing below, because the stored output list can be shorter than
            // the index asks for.
            if (txin.prevout.n >= prev.vout.size()) continue;
            const CTxOut& vout = prev.vout[txin.prevout.n];
            strHTML += "<li>";
            CTxDestination dest;
            if (ExtractDestination(vout.scriptPubKey, dest)) {
                const std::string strLabel = LabelOf(wallet, dest);
                if (!strLabel.empty()) strHTML += GUIUtil::HtmlEscape(strLabel) + " ";
                strHTML += QString::fromStdString(CTAVRINAddress(dest).ToString());
            }
            const OwnershipType mine = wallet->IsMine(vout);
            strHTML += " " + tr("Amount") + "=" + amount(vout.nValue);
            // Both flags are separate bit tests on the same value, so a foreign output shows false
            // twice.
            strHTML += " IsMine=" + ((mine & SPENDABLE) ? tr("true") : tr("false"));
            strHTML += " IsWatchOnly=" + (IsWatchOnly(mine) ? tr("true") : tr("false")) + "</li>";
        }
        strHTML += "</ul>";
    }

    strHTML += "</font></html>";
    return strHTML;
}
