// Funding a caller's raw transaction from the wallet (fundrawtransaction) and
// replacing an unconfirmed wallet transaction by one paying a higher fee
// (bumpfee), with the size a transaction reaches once signed.
#include "base/args.h"
#include "base/logging.h"
#include "base/strformat.h"
#include "base/utilmoneystr.h"
#include "init/init.h"
#include "mempool/policy.h"
#include "mempool/rbf.h"
#include "mempool/txmempool.h"
#include "rpc/server.h"
#include "script/base58.h"
#include "script/sign.h"
#include "script/standard.h"
#include "types/core_read.h"
#include "types/core_write.h"
#include "validation/validation.h"
#include "validation/validationstate.h"
#include "wallet/rpchandlers.h"
#include "wallet/rpchelpers.h"
#include "wallet/wallet.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace {

/** The least raise of the fee rate a bump with a computed fee makes, per 1000 bytes. */
const CAmount WALLET_INCREMENTAL_RELAY_FEE = 5000;

} // namespace

// Fills a copy, so the transaction passed in keeps its real signatures. bumpfee calls it with the
// transaction being replaced, change output still in place. The replacement spends the same inputs
// and has at most the same outputs, so the result serves there as an upper bound for its size once
// signed, and fees computed from it cover the largest signatures.
int64_t CalculateMaximumSignedTxSize(const CTransaction& tx, const CWallet* pwallet)
{
    CMutableTransaction txNew(tx);
    for (unsigned int i = 0; i < txNew.vin.size(); i++) {
        const COutPoint& prevout = txNew.vin[i].prevout;
        const auto it = pwallet->mapWallet.find(prevout.hash);
        // The wallet must know the spent output, because its script decides what kind of signature
        // has to be imitated. This is a precondition and not a check of user input: bumpfee calls
        // here only after IsAllFromMe has passed.
        assert(it != pwallet->mapWallet.end() && prevout.n < it->second.tx->vout.size());
        SignatureData sigdata;
        if (!ProduceSignature(DummySignatureCreator(pwallet), it->second.tx->vout[prevout.n].scriptPubKey, sigdata)) {
            throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Transaction contains inputs that cannot be signed");
        }
        // Overwrites the input's script and witness with the placeholder. Without this step the
        // size would count whatever signature the input already carried, or none at all.
        UpdateTransaction(txNew, i, sigdata);
    }
    return GetVirtualTransactionSize(CTransaction(txNew));
}

// Turns the JSON options into plain variables, decodes the transaction, checks the positions
// against its outputs and leaves coin selection to FundTransaction, which edits the decoded
// transaction in place. The result goes back to the caller as hex; nothing is signed or sent here.
UniValue fundrawtransaction(const JSONRPCRequest& request)
{
    CWallet* const pwallet = GetWalletForJSONRPCRequest(request);
    // A false answer ends the call with a null result before pwallet is used for anything else.
    if (!EnsureWalletIsAvailable(pwallet, request.fHelpRequested)) return NullUniValue;

    if (request.fHelpRequested || request.params.size() < 1 || request.params.size() > 2) {
        ThrowHelpWithExamples(
            "fundrawtransaction \"hexstring\" ( options )\n"
            "\nAdd inputs to a transaction until it has enough in value to meet its out value.\n"
            "This will not modify existing inputs, and will add at most one change output to the outputs.\n"
            "No existing outputs will be modified unless \"subtractFeeFromOutputs\" is specified.\n"
            "Note that inputs which were signed may need to be resigned after completion since in/outputs have "
            "been added.\n"
            "The inputs added will not be signed, use signrawtransaction for that.\n"
            "Note that all existing inputs must have their previous output transaction be in the wallet.\n"
            "\nArguments:\n"
            "1. \"hexstring\"           (string, required) The hex string of the raw transaction\n"
            "2. options                 (object, optional)\n"
            "   {\n"
            "     \"changeAddress\"          (string, optional, default pool address) The TAVRIN address to "
            "receive the change\n"
            "     \"changePosition\"         (numeric, optional, default random) The index of the change output\n"
            "     \"includeWatching\"        (boolean, optional, default false) Also select inputs which are "
            "watch only\n"
            "     \"lockUnspents\"           (boolean, optional, default false) Lock selected unspent outputs\n"
            "     \"reserveChangeKey\"       (boolean, optional, default true) Reserves the change output key "
            "from the keypool\n"
            "     \"feeRate\"                (numeric, optional, default not set: makes wallet determine the "
            "fee) Set a specific feerate (TVN per KB)\n"
            "     \"subtractFeeFromOutputs\" (array, optional) A json array of integers.\n"
            "                              The fee will be equally deducted from the amount of each specified "
            "output.\n"
            "                              The outputs are specified by their zero-based index, before any "
            "change output is added.\n"
            "                              Those recipients will receive less TVN than you enter in their "
            "corresponding amount field.\n"
            "                              If no outputs are specified here, the sender pays the fee.\n"
            "                                  [vout_index,...]\n"
            "   }\n"
            "                         for backward compatibility: passing in a true instead of an object will "
            "result in {\"includeWatching\":true}\n"
            "\nResult:\n"
            "{\n"
            "  \"hex\":       \"value\", (string)  The resulting raw transaction (hex-encoded string)\n"
            "  \"changepos\": n          (numeric) The position of the added change output, or -1\n"
            "  \"fee\":       n,         (numeric) Fee in TVN the resulting transaction pays\n"
            "}\n",
            "fundrawtransaction", "\"rawtransactionhex\"");
    }

    // Only the first parameter is checked here, because the second may be either a boolean or an
    // object. The full check follows once the boolean form is ruled out.
    RPCTypeCheck(request.params, {UniValue::VSTR});

    CTxDestination changeAddress = CNoDestination();
    // Carries a value both ways: on input -1 means the caller asked for no position, and after
    // FundTransaction it holds the index reported as changepos.
    int changePosition = -1;
    bool includeWatching = false;
    bool lockUnspents = false;
    bool reserveChangeKey = true;
    CFeeRate feeRate = CFeeRate(0);
    // Kept apart from feeRate so that a given rate of 0 can be told from no rate at all. Without
    // the flag both cases would look like CFeeRate(0).
    bool overrideEstimatedFeerate = false;
    // Stays null when the option is absent. A null value has size 0, so the loop over the
    // positions below then does nothing and the sender pays the whole fee.
    UniValue subtractFeeFromOutputs;
    std::set<int> setSubtractFeeFromOutputs;

    if (request.params.size() > 1) {
        // The older calling form: a bare true or false stands for includeWatching, and the other
        // settings keep their defaults.
        if (request.params[1].type() == UniValue::VBOOL) {
            includeWatching = request.params[1].get_bool();
        } else {
            RPCTypeCheck(request.params, {UniValue::VSTR, UniValue::VOBJ});
            const UniValue options = request.params[1];
            // feeRate is listed without a type because AmountFromValue does the conversion and
            // refuses what it cannot read as an amount. The other options must have exactly the
            // JSON type named here.
            RPCTypeCheckObj(options,
                            {
                                {"changeAddress", UniValueType(UniValue::VSTR)},
                                {"changePosition", UniValueType(UniValue::VNUM)},
                                {"includeWatching", UniValueType(UniValue::VBOOL)},
                                {"lockUnspents", UniValueType(UniValue::VBOOL)},
                                {"reserveChangeKey", UniValueType(UniValue::VBOOL)},
                                {"feeRate", UniValueType()},
                                {"subtractFeeFromOutputs", UniValueType(UniValue::VARR)},
                            },
                            true, true);

            if (options.exists("changeAddress")) {
                const CTAVRINAddress address(options["changeAddress"].get_str());
                if (!address.IsValid()) {
                    throw JSONRPCError(RPC_INVALID_PARAMETER, "changeAddress must be a valid TAVRIN address");
                }
                // If the option is missing, the destination stays CNoDestination, which leaves the
                // choice of the change address to FundTransaction.
                changeAddress = address.Get();
            }
            if (options.exists("changePosition")) changePosition = options["changePosition"].get_int();
            if (options.exists("includeWatching")) includeWatching = options["includeWatching"].get_bool();
            if (options.exists("lockUnspents")) lockUnspents = options["lockUnspents"].get_bool();
            if (options.exists("reserveChangeKey")) reserveChangeKey = options["reserveChangeKey"].get_bool();
            if (options.exists("feeRate")) {
                feeRate = CFeeRate(AmountFromValue(options["feeRate"]));
                overrideEstimatedFeerate = true;
            }
            if (options.exists("subtractFeeFromOutputs")) {
                subtractFeeFromOutputs = options["subtractFeeFromOutputs"].get_array();
            }
        }
    }

    CMutableTransaction tx;
    // The last argument lets the decoder also try the format without witness data. A transaction
    // that has no inputs yet needs this: its input count of zero is the same byte that marks the
    // witness format, so the bytes can be read in two ways.
    if (!DecodeHexTx(tx, request.params[0].get_str(), true)) {
        throw JSONRPCError(RPC_DESERIALIZATION_ERROR, "TX decode failed");
    }
    if (tx.vout.size() == 0) throw JSONRPCError(RPC_INVALID_PARAMETER, "TX must have at least one output");
    // A position equal to the number of outputs is allowed and puts the change last. With two
    // outputs, 0, 1 and 2 pass, 3 is refused, and so is -2, while -1 means no wish. The test for a
    // negative value comes before the cast, which would turn it into a huge unsigned number.
    if (changePosition != -1 && (changePosition < 0 || static_cast<unsigned int>(changePosition) > tx.vout.size())) {
        throw JSONRPCError(RPC_INVALID_PARAMETER, "changePosition out of bounds");
    }

    // Positions count the outputs as the caller sent them, before change is inserted, so they are
    // checked against the decoded transaction and before FundTransaction runs. With two outputs,
    // [0,1] passes, [0,0] fails as a duplicate and [0,2] as too large.
    for (size_t idx = 0; idx < subtractFeeFromOutputs.size(); idx++) {
        const int pos = subtractFeeFromOutputs[idx].get_int();
        // The set would silently swallow a repeated position, so repeats are looked for before
        // inserting. An index listed twice is an error and does not mean a double share of the
        // fee.
        if (setSubtractFeeFromOutputs.count(pos)) {
            throw JSONRPCError(RPC_INVALID_PARAMETER, strprintf("Invalid parameter, duplicated position: %d", pos));
        }
        if (pos < 0) {
            throw JSONRPCError(RPC_INVALID_PARAMETER, strprintf("Invalid parameter, negative position: %d", pos));
        }
        if (pos >= static_cast<int>(tx.vout.size())) {
            throw JSONRPCError(RPC_INVALID_PARAMETER, strprintf("Invalid parameter, position too large: %d", pos));
        }
        setSubtractFeeFromOutputs.insert(pos);
    }

    CAmount nFeeOut = 0;
    std::string strFailReason;
    // On success tx, nFeeOut and changePosition have all been updated and are read for the result
    // below. On failure strFailReason holds the text for the caller, and the partly handled tx is
    // dropped with the exception.
    if (!pwallet->FundTransaction(tx, nFeeOut, overrideEstimatedFeerate, feeRate, changePosition, strFailReason,
                                  includeWatching, lockUnspents, setSubtractFeeFromOutputs, reserveChangeKey,
                                  changeAddress)) {
        throw JSONRPCError(RPC_INTERNAL_ERROR, strFailReason);
    }

    UniValue result(UniValue::VOBJ);
    result.pushKV("hex", EncodeHexTx(CTransaction(tx)));
    result.pushKV("changepos", changePosition);
    result.pushKV("fee", ValueFromAmount(nFeeOut));
    return result;
}

// Builds a replacement that spends the same inputs as the original, so only one of the two can
// confirm. It first checks that the original may be replaced, then settles the new fee, takes the
// increase out of the change output, signs, commits, and links both transactions. Up to the commit
// it edits a copy, so an error thrown before that leaves the original's inputs and outputs as they
// were.
UniValue bumpfee(const JSONRPCRequest& request)
{
    CWallet* const pwallet = GetWalletForJSONRPCRequest(request);
    if (!EnsureWalletIsAvailable(pwallet, request.fHelpRequested)) return NullUniValue;

    if (request.fHelpRequested || request.params.size() < 1 || request.params.size() > 2) {
        ThrowHelpWithExamples(
            "bumpfee \"txid\" ( options )\n"
            "\nBumps the fee of an opt-in-RBF transaction T, replacing it with a new transaction B.\n"
            "An opt-in RBF transaction with the given txid must be in the wallet.\n"
            "The command will pay the additional fee by decreasing (or perhaps removing) its change output.\n"
            "If the change output is not big enough to cover the increased fee, the command will currently fail\n"
            "instead of adding new inputs to compensate. (A future implementation could improve this.)\n"
            "The command will fail if the wallet or mempool contains a transaction that spends one of T's "
            "outputs.\n"
            "By default, the new fee will be calculated automatically using estimatefee.\n"
            "The user can specify a confirmation target for estimatefee.\n"
            "Alternatively, the user can specify totalFee, or use RPC settxfee to set a higher fee rate.\n"
            "At a minimum, the new fee rate must be high enough to pay an additional new relay fee "
            "(incrementalfee\n"
            "returned by getnetworkinfo) to enter the node's mempool." +
                HelpRequiringPassphrase(pwallet) +
                "\n"
                "\nArguments:\n"
                "1. txid                  (string, required) The txid to be bumped\n"
                "2. options               (object, optional)\n"
                "   {\n"
                "     \"confTarget\"        (numeric, optional) Confirmation target (in blocks)\n"
                "     \"totalFee\"          (numeric, optional) Total fee (NOT feerate) to pay, in pellards.\n"
                "                         In rare cases, the actual fee paid might be slightly higher than the "
                "specified\n"
                "                         totalFee if the tx change output has to be removed because it is too "
                "close to\n"
                "                         the dust threshold.\n"
                "     \"replaceable\"       (boolean, optional, default true) Whether the new transaction should "
                "still be\n"
                "                         marked bip-125 replaceable.\n"
                "   }\n"
                "\nResult:\n"
                "{\n"
                "  \"txid\":    \"value\",   (string)  The id of the new transaction\n"
                "  \"origfee\":  n,         (numeric) Fee of the replaced transaction\n"
                "  \"fee\":      n,         (numeric) Fee of the new transaction\n"
                "  \"errors\":  [ str... ] (json array of strings) Errors encountered during processing (may be "
                "empty)\n"
                "}\n",
            "bumpfee", "<txid>");
    }

    RPCTypeCheck(request.params, {UniValue::VSTR, UniValue::VOBJ});
    uint256 hash;
    hash.SetHex(request.params[0].get_str());

    // Both locks are held until the function returns. The reference wtx points into mapWallet, and
    // the checks on depth and descendants have to stay true until the replacement is committed.
    // cs_main is taken before cs_wallet; keep that order to avoid deadlocks.
    LOCK2(cs_main, pwallet->cs_wallet);
    EnsureWalletIsUnlocked(pwallet);
    const auto itWallet = pwallet->mapWallet.find(hash);
    if (itWallet == pwallet->mapWallet.end()) {
        throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Invalid or non-wallet transaction id");
    }
    CWalletTx& wtx = itWallet->second;

    // A child spends an output of the original by its txid, which the replacement does not share,
    // so replacing the parent would make the child invalid. The wallet is asked first; the mempool
    // check below also finds children the wallet does not know.
    if (pwallet->HasWalletSpend(hash)) throw JSONRPCError(RPC_MISC_ERROR, "Transaction has descendants in the wallet");
    {
        LOCK(mempool.cs);
        const auto it = mempool.mapTx.find(hash);
        // The count includes the transaction itself, so 1 means no descendants and 2 means one
        // child. An original that is not in the mempool passes this test.
        if (it != mempool.mapTx.end() && it->GetCountWithDescendants() > 1) {
            throw JSONRPCError(RPC_MISC_ERROR, "Transaction has descendants in the mempool");
        }
    }
    // Depth 0 means unconfirmed. A positive depth means it is in a block and can no longer be
    // replaced; a negative one means a mined transaction already spent one of its inputs.
    if (wtx.GetDepthInMainChain() != 0) {
        throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY,
                           "Transaction has been mined, or is conflicted with a mined transaction");
    }
    // Under BIP 125 at least one input must have a sequence number below 0xfffffffe. Nodes that
    // follow this rule would refuse a replacement of a transaction without that signal.
    if (!SignalsOptInRBF(*wtx.tx)) {
        throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Transaction is not BIP 125 replaceable");
    }
    // One original gets one replacement; a further raise has to name the replacement's txid. The
    // check also ensures that the mapValue copied into the new transaction below carries no
    // replaced_by_txid entry.
    if (wtx.mapValue.count("replaced_by_txid")) {
        throw JSONRPCError(RPC_INVALID_REQUEST,
                           strprintf("Cannot bump transaction %s which was already bumped by transaction %s",
                                     hash.ToString(), wtx.mapValue.at("replaced_by_txid")));
    }
    // The old fee is computed further down as the wallet's own debit minus the outputs. An input
    // from elsewhere would be missing from that debit and make the fee wrong, and the wallet could
    // not sign it again either.
    if (!pwallet->IsAllFromMe(*wtx.tx, OwnershipFilter(SPENDABLE))) {
        throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Transaction contains inputs that don't belong to this wallet");
    }

    // Finds the one output that will pay for the raise. With two candidates it would be unclear
    // which to reduce, and with none the money would have to come from a recipient, so both cases
    // are errors.
    int nOutput = -1;
    for (size_t i = 0; i < wtx.tx->vout.size(); ++i) {
        if (pwallet->IsChange(wtx.tx->vout[i])) {
            if (nOutput != -1) throw JSONRPCError(RPC_MISC_ERROR, "Transaction has multiple change outputs");
            nOutput = static_cast<int>(i);
        }
    }
    if (nOutput == -1) throw JSONRPCError(RPC_MISC_ERROR, "Transaction does not have a change output");

    // Two sizes are kept on purpose. The old fee rate uses the size the original really has, while
    // the new fee uses the largest size the replacement can reach, so slightly longer signatures
    // cannot push its rate below the target.
    const int64_t txSize = GetVirtualTransactionSize(*wtx.tx);
    const int64_t maxNewTxSize = CalculateMaximumSignedTxSize(*wtx.tx, pwallet);

    bool replaceable = true;
    int newConfirmTarget = static_cast<int>(nTxConfirmTarget);
    // Remembers that the caller named a target, even if it equals the default, because that
    // changes which GetMinimumFee call is made below.
    bool fConfTargetGiven = false;
    CAmount totalFee = 0;
    if (request.params.size() > 1) {
        const UniValue options = request.params[1];
        RPCTypeCheckObj(options,
                        {
                            {"confTarget", UniValueType(UniValue::VNUM)},
                            {"totalFee", UniValueType(UniValue::VNUM)},
                            {"replaceable", UniValueType(UniValue::VBOOL)},
                        },
                        true, true);
        if (options.exists("confTarget") && options.exists("totalFee")) {
            throw JSONRPCError(RPC_INVALID_PARAMETER,
                               "confTarget and totalFee options should not both be set. Please provide either a "
                               "confirmation target for fee estimation or an explicit total fee for the "
                               "transaction.");
        } else if (options.exists("confTarget")) {
            newConfirmTarget = options["confTarget"].get_int();
            if (newConfirmTarget <= 0) {
                throw JSONRPCError(RPC_INVALID_PARAMETER, "Invalid confTarget (cannot be <= 0)");
            }
            fConfTargetGiven = true;
        } else if (options.exists("totalFee")) {
            // Read as a plain integer in the smallest unit, unlike feeRate in fundrawtransaction,
            // which goes through AmountFromValue. The wallet's required fee is tested here; the
            // comparison with the old fee comes later.
            totalFee = options["totalFee"].get_int64();
            const CAmount requiredFee = CWallet::GetRequiredFee(static_cast<unsigned int>(maxNewTxSize));
            if (totalFee < requiredFee) {
                throw JSONRPCError(RPC_INVALID_PARAMETER,
                                   strprintf("Insufficient totalFee (cannot be less than required fee %s)",
                                             FormatMoney(requiredFee)));
            }
        }
        if (options.exists("replaceable")) replaceable = options["replaceable"].get_bool();
    }

    // Inputs minus outputs is the fee. With a debit of 100000 and outputs of 90000 the old fee is
    // 10000; at a size of 200 that is a rate of 50000 per 1000 bytes.
    const CAmount nOldFee = wtx.GetDebit(OwnershipFilter(SPENDABLE)) - wtx.tx->GetValueOut();
    const CFeeRate nOldFeeRate(nOldFee, static_cast<size_t>(txSize));
    CAmount nNewFee = 0;
    CFeeRate nNewFeeRate;
    if (totalFee > 0) {
        // The least total is the old rate applied to the new maximum size plus the relay increment
        // for that size. For an old rate of 50000, a size of 202 and an increment of 1000 per 1000
        // bytes this gives 10100 + 202 = 10302.
        const CAmount nOldPart = nOldFeeRate.GetFee(static_cast<size_t>(maxNewTxSize));
        const CAmount nIncrementPart = incrementalRelayFee.GetFee(static_cast<size_t>(maxNewTxSize));
        const CAmount minTotalFee = nOldPart + nIncrementPart;
        if (totalFee < minTotalFee) {
            throw JSONRPCError(RPC_INVALID_PARAMETER,
                               strprintf("Insufficient totalFee, must be at least %s (oldFee %s + incrementalFee %s)",
                                         FormatMoney(minTotalFee), FormatMoney(nOldPart),
                                         FormatMoney(nIncrementPart)));
        }
        nNewFee = totalFee;
        nNewFeeRate = CFeeRate(totalFee, static_cast<size_t>(maxNewTxSize));
    } else {
        const unsigned int nSize = static_cast<unsigned int>(maxNewTxSize);
        // With confTarget given, a zero preset fee is passed so that the estimate for that target
        // decides. Without it, the shorter call lets a rate set through settxfee take effect.
        nNewFee = fConfTargetGiven ? CWallet::GetMinimumFee(nSize, newConfirmTarget, mempool, 0)
                                   : CWallet::GetMinimumFee(nSize, newConfirmTarget, mempool);
        nNewFeeRate = CFeeRate(nNewFee, static_cast<size_t>(maxNewTxSize));
        const CAmount nIncrement = std::max(WALLET_INCREMENTAL_RELAY_FEE, incrementalRelayFee.GetFeePerKB());
        // The 1 makes up for the old rate having been rounded down. With an old rate of 50000 and
        // an increment of 5000 the floor is 55001, so a computed rate of 20000 is lifted to 55001,
        // and the fee for a size of 202 becomes 11110.
        if (nNewFeeRate.GetFeePerKB() < nOldFeeRate.GetFeePerKB() + 1 + nIncrement) {
            nNewFeeRate = CFeeRate(nOldFeeRate.GetFeePerKB() + 1 + nIncrement);
            nNewFee = nNewFeeRate.GetFee(static_cast<size_t>(maxNewTxSize));
        }
    }

    // Applies to both ways of choosing the fee, so an explicit totalFee cannot exceed the limit
    // either.
    if (nNewFee > maxTxFee) {
        throw JSONRPCError(RPC_MISC_ERROR,
                           strprintf("Specified or calculated fee %s is too high (cannot be higher than maxTxFee %s)",
                                     FormatMoney(nNewFee), FormatMoney(maxTxFee)));
    }

    // The option counts megabytes and GetMinFee wants bytes, so a setting of 300 becomes
    // 300000000. The minimum depends on how full the pool is, and a replacement below it would not
    // be let in.
    const CFeeRate minMempoolFeeRate =
        mempool.GetMinFee(static_cast<size_t>(GetArg("-maxmempool", DEFAULT_MAX_MEMPOOL_SIZE)) * 1000000);
    if (nNewFeeRate.GetFeePerKB() < minMempoolFeeRate.GetFeePerKB()) {
        throw JSONRPCError(
            RPC_MISC_ERROR,
            strprintf("New fee rate (%s) is less than the minimum fee rate (%s) to get into the mempool. totalFee "
                      "value should to be at least %s or settxfee value should be at least %s to add transaction.",
                      FormatMoney(nNewFeeRate.GetFeePerKB()), FormatMoney(minMempoolFeeRate.GetFeePerKB()),
                      FormatMoney(minMempoolFeeRate.GetFee(static_cast<size_t>(maxNewTxSize))),
                      FormatMoney(minMempoolFeeRate.GetFeePerKB())));
    }

    // The old fee is already missing from the outputs, so only the difference has to come out of
    // the change. An old fee of 10000 and a new one of 11110 take 1110 from it.
    const CAmount nDelta = nNewFee - nOldFee;
    // An explicit total at the least allowed may not raise the fee at all:
    // with no incremental relay fee, or when the old rate rounded down.
    if (nDelta <= 0) {
        throw JSONRPCError(RPC_INVALID_PARAMETER,
                           strprintf("Insufficient totalFee (cannot be less than or equal to the old fee %s)",
                                     FormatMoney(nOldFee)));
    }

    CMutableTransaction tx(*wtx.tx);
    CTxOut* poutput = &(tx.vout[nOutput]);
    // Change exactly equal to the difference passes, drops to 0 and is then removed as dust.
    // Without this check a smaller amount would become negative.
    if (poutput->nValue < nDelta) throw JSONRPCError(RPC_MISC_ERROR, "Change output is too small to bump the fee");
    poutput->nValue -= nDelta;
    // Change too small to be worth spending goes to the fee. If 390 is left and the threshold is
    // 546, a fee of 11110 becomes 11500. The value is added before the erase, because poutput no
    // longer points to the change output afterwards.
    if (poutput->nValue <= poutput->GetDustThreshold(dustRelayFee)) {
        LogPrint("rpc", "Bumping fee and discarding dust output\n");
        nNewFee += poutput->nValue;
        tx.vout.erase(tx.vout.begin() + nOutput);
    }

    // 0xfffffffe is the lowest sequence number that does not signal replacement, and unlike
    // 0xffffffff it keeps the transaction's lock time in force. When replaceable stays true the
    // copied sequence numbers are kept, and with them the original's signal.
    if (!replaceable) {
        for (CTxIn& input : tx.vin) {
            if (input.nSequence < 0xfffffffe) input.nSequence = 0xfffffffe;
        }
    }

    // Taken only after outputs and sequence numbers are final, since SIGHASH_ALL signatures cover
    // them and any later change would invalidate them. Signing reads this fixed copy while the
    // results are written into tx.
    const CTransaction txNewConst(tx);
    for (unsigned int nIn = 0; nIn < txNewConst.vin.size(); nIn++) {
        const COutPoint& prevout = txNewConst.vin[nIn].prevout;
        const CTxOut& spent = pwallet->mapWallet.at(prevout.hash).tx->vout.at(prevout.n);
        SignatureData sigdata;
        // The amount of the spent output is passed along because signatures for witness inputs
        // commit to it. at() throws on an unknown transaction or index, where operator[] on the
        // map would add an empty entry.
        if (!ProduceSignature(TransactionSignatureCreator(pwallet, &txNewConst, nIn, spent.nValue, SIGHASH_ALL),
                              spent.scriptPubKey, sigdata)) {
            throw JSONRPCError(RPC_WALLET_ERROR, "Can't sign transaction.");
        }
        // Replaces the input data copied from the original, whose signatures no longer match the
        // changed outputs.
        UpdateTransaction(tx, nIn, sigdata);
    }

    // tx is moved from here and must not be used again. The descriptive data that follows is taken
    // over from the original, so the replacement keeps its notes and account, and replaces_txid
    // points back to it.
    CWalletTx wtxBumped(pwallet, MakeSharedTransaction(std::move(tx)));
    wtxBumped.mapValue = wtx.mapValue;
    wtxBumped.mapValue["replaces_txid"] = hash.ToString();
    wtxBumped.vOrderForm = wtx.vOrderForm;
    wtxBumped.strFromAccount = wtx.strFromAccount;
    wtxBumped.fTimeReceivedIsTxTime = true;
    wtxBumped.fFromMe = true;
    CValidationState state;
    // CommitTransaction expects a reserved key, but the replacement reuses the original's change
    // output, so no key is drawn from the pool and this one stays empty.
    CReserveKey noChangeKey(pwallet);
    if (!pwallet->CommitTransaction(wtxBumped, noChangeKey, g_connman.get(), state)) {
        throw JSONRPCError(RPC_WALLET_ERROR,
                           strprintf("Error: The transaction was rejected! Reason given: %s", state.GetRejectReason()));
    }

    UniValue vErrors(UniValue::VARR);
    // The commit can succeed although the state is marked invalid. Throwing would then hide the
    // new txid from the caller, so the reason is returned in the errors array.
    if (state.IsInvalid()) {
        vErrors.push_back(strprintf("Error: The transaction was rejected: %s", FormatStateMessage(state)));
    }
    const uint256 txid = wtxBumped.GetHash();
    // Runs after the commit, because only then is there a stored replacement to refer to. A
    // failure is reported and not thrown, as the new transaction already exists and cannot be
    // taken back here.
    if (!pwallet->MarkReplaced(wtx.GetHash(), txid)) {
        vErrors.push_back("Error: Created new bumpfee transaction but could not mark the original transaction as "
                          "replaced.");
    }

    UniValue result(UniValue::VOBJ);
    result.pushKV("txid", txid.GetHex());
    result.pushKV("origfee", ValueFromAmount(nOldFee));
    // Shows the fee really paid, including any change given up as dust, so it can be higher than
    // the totalFee asked for.
    result.pushKV("fee", ValueFromAmount(nNewFee));
    result.pushKV("errors", vErrors);
    return result;
}
