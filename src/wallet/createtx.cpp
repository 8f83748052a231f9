// Creating transactions from the wallet's coins (change, the fee loop,
// signing), funding partly built ones, and committing a created transaction
// to the wallet, its file and the network.
#include "wallet/wallet.h"

#include "base/args.h"
#include "base/logging.h"
#include "base/random.h"
#include "base/strformat.h"
#include "base/translation.h"
#include "mempool/policy.h"
#include "mempool/txmempool.h"
#include "script/base58.h"
#include "script/sign.h"
#include "validation/validation.h"
#include "validation/validationstate.h"
#include "wallet/coincontrol.h"

#include <limits>
#include <stdexcept>

namespace {

/** A transaction of this weight or more is refused. */
const int64_t MAX_CREATED_TX_WEIGHT = 125000000;

/** Lowers a recipient's amount by its share of the fee: fee / k each, the
 *  first fee-paying recipient the remainder too. */
CAmount FeeShare(CAmount nFee, unsigned int nSubtractFeeFromAmount, bool fFirst)
{
    // Integer division drops the remainder, so one recipient must take it for the shares to add up
    // to nFee: a fee of 1000 among 3 gives 333 each and 334 for the first. The divisor must not be
    // zero; CreateTransaction calls this only for a recipient that it has counted as fee-paying.
    CAmount nShare = nFee / nSubtractFeeFromAmount;
    if (fFirst) nShare += nFee % nSubtractFeeFromAmount;
    return nShare;
}

} // namespace

// Fills each input with a placeholder signature so that the size can be measured without signing.
// The input at position nIn must spend the coin at the same position of coins, so the container
// has to be walked in the order used to build vin. On failure the inputs already handled keep
// their placeholders.
template <typename ContainerType>
bool CWallet::DummySignTx(CMutableTransaction& txNew, const ContainerType& coins) const
{
    int nIn = 0;
    for (const auto& coin : coins) {
        const CScript& scriptPubKey = coin.first->tx->vout[coin.second].scriptPubKey;
        SignatureData sigdata;
        if (!ProduceSignature(DummySignatureCreator(this), scriptPubKey, sigdata)) return false;
        UpdateTransaction(txNew, nIn, sigdata);
        nIn++;
    }
    return true;
}

// The template's body is in this source file, so another source file can link against it only for
// container types instantiated here; a new container type needs its own line.
template bool CWallet::DummySignTx<CoinSet>(CMutableTransaction& txNew, const CoinSet& coins) const;

// Builds the transaction in passes that start from a fee of zero: outputs, coin selection, change,
// a size measured with placeholder signatures, then the fee for that size. Nothing is stored or
// sent here; CommitTransaction does that with the same wtxNew and reservekey. On entry
// nChangePosInOut is the wanted change position or -1 for a random one, on return the position
// used or -1 for no change. After a false return the output arguments may already have been
// altered.
bool CWallet::CreateTransaction(const std::vector<CRecipient>& vecSend, CWalletTx& wtxNew, CReserveKey& reservekey,
                                CAmount& nFeeRet, int& nChangePosInOut, std::string& strFailReason,
                                const CCoinControl* coinControl, bool sign)
{
    CAmount nValue = 0;
    const int nChangePosRequest = nChangePosInOut;
    unsigned int nSubtractFeeFromAmount = 0;
    // The test for a negative amount must stay first in the condition: subtracting a negative
    // amount from the maximum would itself overflow.
    for (const CRecipient& recipient : vecSend) {
        // Checked after each addition, so that the sum never leaves the range.
        if (recipient.nPayAmount < 0 || nValue > std::numeric_limits<CAmount>::max() - recipient.nPayAmount) {
            strFailReason = _("Transaction amounts must not be negative");
            return false;
        }
        nValue += recipient.nPayAmount;
        if (recipient.fFeeFromAmount) nSubtractFeeFromAmount++;
    }
    if (vecSend.empty()) {
        strFailReason = _("Transaction must have at least one recipient");
        return false;
    }

    wtxNew.fTimeReceivedIsTxTime = true;
    wtxNew.BindWallet(this);
    CMutableTransaction txNew;
    txNew.nLockTime = 0;

    {
        // Both locks are held from listing the coins to signing, so that every pass chooses from
        // the same list. cs_main is named before cs_wallet, as in the other methods that take
        // both; reversing the order in one place could deadlock.
        LOCK2(cs_main, cs_wallet);
        std::vector<COutput> vAvailableCoins;
        AvailableCoins(vAvailableCoins, true, coinControl);

        CoinSet setCoins;
        nFeeRet = 0;
        // Until the fee paid covers the fee the transaction's size needs.
        while (true) {
            // An earlier pass may have put a random position or -1 here, so the caller's request
            // is restored before change is placed again.
            nChangePosInOut = nChangePosRequest;
            txNew.vin.clear();
            txNew.vout.clear();
            wtxNew.fFromMe = true;
            bool fFirst = true;

            CAmount nValueToSelect = nValue;
            // When recipients pay the fee it comes out of their outputs, so the inputs need to
            // cover only the plain sum. Otherwise they must cover the sum plus the fee reached so
            // far: 50000 to send and a fee of 400 select for 50400.
            if (nSubtractFeeFromAmount == 0) nValueToSelect += nFeeRet;

            for (const CRecipient& recipient : vecSend) {
                CTxOut txout(recipient.nPayAmount, recipient.scriptDest);
                if (recipient.fFeeFromAmount) {
                    txout.nValue -= FeeShare(nFeeRet, nSubtractFeeFromAmount, fFirst);
                    fFirst = false;
                }
                if (txout.IsDust(dustRelayFee)) {
                    // On the first pass nFeeRet is zero, so an output that is dust then was too
                    // small as requested. Later the deducted share can be the cause: an amount of
                    // 500 less a share of 700 is -200 and gets the first message.
                    if (recipient.fFeeFromAmount && nFeeRet > 0) {
                        if (txout.nValue < 0) {
                            strFailReason = _("The transaction amount is too small to pay the fee");
                        } else {
                            strFailReason = _("The transaction amount is too small to send after the fee has been deducted");
                        }
                    } else {
                        strFailReason = _("Transaction amount too small");
                    }
                    return false;
                }
                txNew.vout.push_back(txout);
            }

            setCoins.clear();
            CAmount nValueIn = 0;
            if (!SelectCoins(vAvailableCoins, nValueToSelect, setCoins, nValueIn, coinControl)) {
                strFailReason = _("Insufficient funds");
                return false;
            }

            CAmount nChange = nValueIn - nValueToSelect;
            if (nChange > 0) {
                CScript scriptChange;
                // The pointer form of boost::get yields null when the variant holds another type,
                // so this branch is taken for a change address set by the caller. No key is then
                // taken from the pool.
                if (coinControl && !boost::get<CNoDestination>(&coinControl->changeDest)) {
                    scriptChange = GetScriptForDestination(coinControl->changeDest);
                } else {
                    CPubKey vchPubKey;
                    bool fReserved;
                    try {
                        fReserved = reservekey.GetReservedKey(vchPubKey);
                    } catch (const std::runtime_error& e) {
                        // The pool's top-up could not write its keys, or a
                        // pooled key is unreadable.
                        strFailReason = strprintf("%s: %s", _("The change key could not be taken from the key pool"), e.what());
                        return false;
                    }
                    if (!fReserved) {
                        strFailReason = _("Keypool ran out, please call keypoolrefill first");
                        return false;
                    }
                    scriptChange = GetScriptForDestination(vchPubKey.GetID());
                }
                CTxOut newTxOut(nChange, scriptChange);

                // With fee-paying recipients, the first of them lifts dust
                // change to the threshold.
                if (nSubtractFeeFromAmount > 0 && newTxOut.IsDust(dustRelayFee)) {
                    // The total of the outputs must stay the same, or the fee would shift. If the
                    // threshold is 546 and the change 100, change rises by 446 and the first
                    // fee-paying recipient loses 446, which may make that output dust in turn.
                    const CAmount nDust = newTxOut.GetDustThreshold(dustRelayFee) - newTxOut.nValue;
                    newTxOut.nValue += nDust;
                    // Output i still belongs to recipient i because the change has not been
                    // inserted yet; this adjustment has to come before the insertion.
                    for (unsigned int i = 0; i < vecSend.size(); i++) {
                        if (vecSend[i].fFeeFromAmount) {
                            txNew.vout[i].nValue -= nDust;
                            if (txNew.vout[i].IsDust(dustRelayFee)) {
                                strFailReason =
                                    _("The transaction amount is too small to send after the fee has been deducted");
                                return false;
                            }
                            break;
                        }
                    }
                }

                if (newTxOut.IsDust(dustRelayFee)) {
                    // Dust change goes to the fee.
                    nChangePosInOut = -1;
                    // The inputs exceed the target by nChange and no output takes it, so it counts
                    // as fee paid: 10000 selected for a target of 9900 adds 100. This may already
                    // cover the fee needed below.
                    nFeeRet += nChange;
                    reservekey.ReturnKey();
                } else {
                    // The range is one more than the number of outputs, so that change can also go
                    // last: two recipients leave three places. A negative request other than -1
                    // becomes a huge number in the unsigned cast and is refused as out of range.
                    if (nChangePosInOut == -1) {
                        nChangePosInOut = GetRandInt(static_cast<int>(txNew.vout.size()) + 1);
                    } else if (static_cast<unsigned int>(nChangePosInOut) > txNew.vout.size()) {
                        strFailReason = _("Change index out of range");
                        return false;
                    }
                    txNew.vout.insert(txNew.vout.begin() + nChangePosInOut, newTxOut);
                }
            } else {
                reservekey.ReturnKey();
                nChangePosInOut = -1;
            }

            // Both values are below the final sequence number, which keeps nLockTime in force.
            // Maximum minus 2 also signals replaceability under BIP 125; maximum minus 1 is the
            // highest value that does not.
            const uint32_t nSequence = fWalletRbf ? std::numeric_limits<uint32_t>::max() - 2
                                                  : std::numeric_limits<uint32_t>::max() - 1;
            // Inputs are added in the iteration order of setCoins. DummySignTx and the signing
            // loop count nIn along the same set, so sorting or shuffling vin here would pair
            // signatures with the wrong coins.
            for (const CInputCoin& coin : setCoins) {
                txNew.vin.push_back(CTxIn(coin.first->GetHash(), coin.second, CScript(), nSequence));
            }

            // The size with placeholder signatures.
            if (!DummySignTx(txNew, setCoins)) {
                strFailReason = _("Signing transaction failed");
                return false;
            }
            const unsigned int nBytes = static_cast<unsigned int>(GetVirtualTransactionSize(CTransaction(txNew)));
            // The placeholders served only for measuring. They are removed so that an unsigned
            // result carries empty input scripts and real signing starts from blank inputs.
            for (CTxIn& vin : txNew.vin) {
                vin.scriptSig = CScript();
                vin.scriptWitness.SetNull();
            }

            const unsigned int nConfirmTarget = coinControl && coinControl->nConfTarget > 0
                                                    ? static_cast<unsigned int>(coinControl->nConfTarget)
                                                    : nTxConfirmTarget;
            // The later settings override the earlier ones: a positive target from coinControl
            // replaces the wallet's, nMinTotalFee can only raise a nonzero estimate, and a fixed
            // rate replaces both results. The relay minimum below applies to the fixed rate as
            // well.
            CAmount nFeeNeeded = GetMinimumFee(nBytes, nConfirmTarget, mempool);
            if (coinControl && nFeeNeeded > 0 && coinControl->nMinTotalFee > nFeeNeeded) {
                nFeeNeeded = coinControl->nMinTotalFee;
            }
            if (coinControl && coinControl->fFixedFeeRate) nFeeNeeded = coinControl->fixedFeeRate.GetFee(nBytes);

            if (nFeeNeeded < minRelayTxFee.GetFee(nBytes)) {
                strFailReason = _("Transaction too large for fee policy");
                return false;
            }

            if (nFeeRet >= nFeeNeeded) {
                // The excess of an earlier pass's fee goes back into change.
                if (nFeeRet > nFeeNeeded && nChangePosInOut != -1 && nSubtractFeeFromAmount == 0) {
                    // Happens when a later pass needs less than the fee it started with. With 1000
                    // set aside and 900 needed, 100 returns to change and nFeeRet becomes 900, so
                    // it still equals inputs minus outputs.
                    const CAmount extraFeePaid = nFeeRet - nFeeNeeded;
                    txNew.vout[nChangePosInOut].nValue += extraFeePaid;
                    nFeeRet -= extraFeePaid;
                }
                break;
            } else if (nChangePosInOut != -1 && nSubtractFeeFromAmount == 0) {
                // The change pays the missing fee when enough of it is left.
                const CAmount additionalFeeNeeded = nFeeNeeded - nFeeRet;
                CTxOut& change = txNew.vout[nChangePosInOut];
                // Moving value from change to fee alters neither the inputs nor the number of
                // outputs, so the measured size still holds and no new pass is needed. If 300 is
                // missing, change must have at least MIN_FINAL_CHANGE + 300; with less, another
                // pass selects coins for the higher fee.
                if (change.nValue >= MIN_FINAL_CHANGE + additionalFeeNeeded) {
                    change.nValue -= additionalFeeNeeded;
                    nFeeRet += additionalFeeNeeded;
                    break;
                }
            }

            // This point is reached only with nFeeRet below nFeeNeeded, so the fee rises with each
            // new pass. The loop therefore ends in a covered fee or in one of the failures above,
            // such as insufficient funds.
            nFeeRet = nFeeNeeded;
        }

        if (sign) {
            // Signatures are written to txNew but computed over this copy. That works for all
            // inputs because a SIGHASH_ALL signature does not commit to the scripts or witnesses
            // of the other inputs. The amount is passed along because witness signatures commit to
            // it.
            const CTransaction txNewConst(txNew);
            int nIn = 0;
            for (const CInputCoin& coin : setCoins) {
                const CTxOut& prevout = coin.first->tx->vout[coin.second];
                SignatureData sigdata;
                if (!ProduceSignature(TransactionSignatureCreator(this, &txNewConst, nIn, prevout.nValue, SIGHASH_ALL),
                                      prevout.scriptPubKey, sigdata)) {
                    strFailReason = _("Signing transaction failed");
                    return false;
                }
                UpdateTransaction(txNew, nIn, sigdata);
                nIn++;
            }
        }

        // txNew is moved from and must not be used after this. The weight is checked on the final
        // form, which includes the real signatures only if sign was set.
        wtxNew.tx = MakeSharedTransaction(std::move(txNew));
        if (GetTransactionWeight(*wtxNew.tx) >= MAX_CREATED_TX_WEIGHT) {
            strFailReason = _("Transaction too large");
            return false;
        }
    }

    if (GetBoolArg("-walletrejectlongchains", DEFAULT_WALLET_REJECT_LONG_CHAINS)) {
        const LockPoints lp;
        // A temporary entry, with zeros and empty lock points beside the transaction, that serves
        // only to ask the pool about its ancestors; it is not added to the pool. The two size
        // options are in thousands, so 101 means a limit of 101000. On failure wtxNew already
        // holds the built transaction.
        const CTxMemPoolEntry entry(wtxNew.tx, 0, 0, 0, false, 0, lp);
        CTxMemPool::EntrySet setAncestors;
        const uint64_t nLimitAncestors = static_cast<uint64_t>(GetArg("-limitancestorcount", DEFAULT_ANCESTOR_LIMIT));
        const uint64_t nLimitAncestorSize =
            static_cast<uint64_t>(GetArg("-limitancestorsize", DEFAULT_ANCESTOR_SIZE_LIMIT)) * 1000;
        const uint64_t nLimitDescendants =
            static_cast<uint64_t>(GetArg("-limitdescendantcount", DEFAULT_DESCENDANT_LIMIT));
        const uint64_t nLimitDescendantSize =
            static_cast<uint64_t>(GetArg("-limitdescendantsize", DEFAULT_DESCENDANT_SIZE_LIMIT)) * 1000;
        std::string errString;
        if (!mempool.CalculateMemPoolAncestors(entry, setAncestors, nLimitAncestors, nLimitAncestorSize,
                                               nLimitDescendants, nLimitDescendantSize, errString)) {
            strFailReason = _("Transaction has too long of a mempool chain");
            return false;
        }
    }
    return true;
}

// Treats the outputs of tx as recipients and its inputs as chosen coins, has CreateTransaction
// plan an unsigned transaction, and copies the added inputs, the change and the lowered amounts
// back. Until the plan has succeeded and any requested key has been kept, tx is not touched.
bool CWallet::FundTransaction(CMutableTransaction& tx, CAmount& nFeeRet, bool overrideEstimatedFeeRate,
                              const CFeeRate& specificFeeRate, int& nChangePosInOut, std::string& strFailReason,
                              bool includeWatching, bool lockUnspents, const std::set<int>& setSubtractFeeFromOutputs,
                              bool keepReserveKey, const CTxDestination& destChange)
{
    std::vector<CRecipient> vecSend;
    // setSubtractFeeFromOutputs refers to positions in tx as passed in, before change is inserted.
    // An index beyond the last output matches nothing and is ignored.
    for (size_t idx = 0; idx < tx.vout.size(); idx++) {
        const CTxOut& txOut = tx.vout[idx];
        const CRecipient recipient = {txOut.scriptPubKey, txOut.nValue,
                                      setSubtractFeeFromOutputs.count(static_cast<int>(idx)) == 1};
        vecSend.push_back(recipient);
    }

    CCoinControl coinControl;
    coinControl.changeDest = destChange;
    coinControl.fAllowUnselected = true;
    coinControl.fUseWatchOnly = includeWatching;
    // specificFeeRate has an effect only when overrideEstimatedFeeRate is true; CreateTransaction
    // then uses it in place of the estimate.
    coinControl.fFixedFeeRate = overrideEstimatedFeeRate;
    coinControl.fixedFeeRate = specificFeeRate;
    for (const CTxIn& txin : tx.vin) coinControl.Choose(txin.prevout);

    CReserveKey reservekey(this);
    CWalletTx wtx;
    if (!CreateTransaction(vecSend, wtx, reservekey, nFeeRet, nChangePosInOut, strFailReason, &coinControl, false)) {
        return false;
    }
    // Kept before the transaction changes, so that a failure leaves it as it was.
    if (keepReserveKey && !reservekey.KeepKey()) {
        strFailReason = _("The change key could not be kept in the wallet file");
        return false;
    }

    // Inserting change first makes both output lists line up, which the copy by index below relies
    // on. With outputs A and B and change at 1, both become A, change, B.
    if (nChangePosInOut != -1) tx.vout.insert(tx.vout.begin() + nChangePosInOut, wtx.tx->vout[nChangePosInOut]);

    // The fee-paying outputs come back lowered by their share.
    for (unsigned int idx = 0; idx < tx.vout.size(); idx++) tx.vout[idx].nValue = wtx.tx->vout[idx].nValue;

    // Inputs that tx already had stay in place with their own scripts and sequence numbers; only
    // newly selected ones are appended. Their order in tx can therefore differ from that in wtx.
    // Locking likewise covers only the added coins, not those the caller supplied.
    for (const CTxIn& txin : wtx.tx->vin) {
        if (!coinControl.IsChosen(txin.prevout)) {
            tx.vin.push_back(txin);
            if (lockUnspents) {
                LOCK2(cs_main, cs_wallet);
                LockCoin(txin.prevout);
            }
        }
    }

    return true;
}
