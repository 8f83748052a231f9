// The raw-transaction commands: fetching, building, decoding, signing and
// sending transactions in their serialized form, and proofs that
// transactions are in a block.
#include "base/strformat.h"
#include "base/streams.h"
#include "base/utilstrencodings.h"
#include "base/version.h"
#include "init/init.h"
#include "mempool/txmempool.h"
#include "net/merkleblock.h"
#include "net/net.h"
#include "net/net_processing.h"
#include "net/protocol.h"
#include "rpc/register.h"
#include "rpc/server.h"
#include "rpc/txjson.h"
#include "script/base58.h"
#include "script/interpreter.h"
#include "script/keystore.h"
#include "script/script_error.h"
#include "script/sign.h"
#include "script/standard.h"
#include "storage/blockstore.h"
#include "storage/coins.h"
#include "types/block.h"
#include "types/chainparams.h"
#include "types/core_read.h"
#include "types/core_write.h"
#include "types/transaction.h"
#include "validation/chain.h"
#include "validation/validation.h"
#include "validation/validationstate.h"
#include "wallet/rpchelpers.h"
#include "wallet/wallet.h"

#include <univalue.h>

#include <cstdint>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

/** A given previous output's index must lie below this: no transaction within
 *  the block weight has more outputs, each of at least 9 bytes. */
const int64_t MAX_PREVOUT_INDEX_BOUND = MAX_BLOCK_WEIGHT / (9 * WITNESS_WEIGHT_FACTOR);

/** Heights of coins held by pool transactions start here. */
const int COINS_HEIGHT_POOL_FLOOR = 1000000000;

// Shared by the help of getrawtransaction and decoderawtransaction, which each print the opening
// brace before it and the closing brace after it. The text ends with a comma because
// getrawtransaction appends more fields of its own.
const char* const TX_RESULT_HELP =
    "  \"txid\" : \"id\",        (string) The transaction id\n"
    "  \"hash\" : \"id\",        (string) The transaction hash (differs from txid for witness transactions)\n"
    "  \"size\" : n,             (numeric) The serialized transaction size\n"
    "  \"vsize\" : n,            (numeric) The virtual transaction size (differs from size for witness transactions)\n"
    "  \"version\" : n,          (numeric) The version\n"
    "  \"locktime\" : ttt,       (numeric) The lock time\n"
    "  \"vin\" : [               (array of json objects)\n"
    "     {\n"
    "       \"txid\": \"id\",    (string) The transaction id\n"
    "       \"vout\": n,         (numeric) The output number\n"
    "       \"scriptSig\": {     (json object) The script\n"
    "         \"asm\": \"asm\",  (string) asm\n"
    "         \"hex\": \"hex\"   (string) hex\n"
    "       },\n"
    "       \"txinwitness\": [\"hex\", ...] (array of string) hex-encoded witness data (if any)\n"
    "       \"sequence\": n      (numeric) The script sequence number\n"
    "     }\n"
    "     ,...\n"
    "  ],\n"
    "  \"vout\" : [              (array of json objects)\n"
    "     {\n"
    "       \"value\" : x.xxx,            (numeric) The value in TVN\n"
    "       \"n\" : n,                    (numeric) index\n"
    "       \"scriptPubKey\" : {          (json object)\n"
    "         \"asm\" : \"asm\",          (string) the asm\n"
    "         \"hex\" : \"hex\",          (string) the hex\n"
    "         \"reqSigs\" : n,            (numeric) The required sigs\n"
    "         \"type\" : \"pubkeyhash\",  (string) The type, eg 'pubkeyhash'\n"
    "         \"addresses\" : [           (json array of string)\n"
    "           \"address\"        (string) TAVRIN address\n"
    "           ,...\n"
    "         ]\n"
    "       }\n"
    "     }\n"
    "     ,...\n"
    "  ],\n";

// Carries its own double quotes, so it goes into an example command as a ready JSON string. It is
// a plain pointer, so one operand of any concatenation with it must be a std::string.
const char* const EXAMPLE_TXID = "\"mytxid\"";

// Finds the transaction with GetTransaction under cs_main and encodes it once. The plain reply is
// that hex string; the verbose reply is an object that holds the same hex, followed by the fields
// TxToJSON adds.
UniValue getrawtransaction(const JSONRPCRequest& request)
{
    // The code below reads params[0] without another size check, so it relies on the help call
    // leaving the function by throwing. The other handlers here rely on the same thing.
    if (request.fHelpRequested || request.params.size() < 1 || request.params.size() > 2) {
        ThrowHelpWithExamples(std::string("getrawtransaction \"txid\" ( verbose )\n"
                              "\nNOTE: By default this function only works for mempool transactions. If the -txindex option is\n"
                              "enabled, it also works for blockchain transactions.\n"
                              "DEPRECATED: for now, it also works for transactions with unspent outputs.\n"
                              "\nReturn the raw transaction data.\n"
                              "\nIf verbose is 'true', returns an Object with information about 'txid'.\n"
                              "If verbose is 'false' or omitted, returns a string that is serialized, hex-encoded data for 'txid'.\n"
                              "\nArguments:\n"
                              "1. \"txid\"      (string, required) The transaction id\n"
                              "2. verbose       (bool, optional, default=false) If false, return a string, otherwise return a json object\n"
                              "\nResult (if verbose is not set or set to false):\n"
                              "\"data\"      (string) The serialized, hex-encoded data for 'txid'\n"
                              "\nResult (if verbose is set to true):\n"
                              "{\n"
                              "  \"hex\" : \"data\",       (string) The serialized, hex-encoded data for 'txid'\n") +
                      TX_RESULT_HELP +
                      "  \"blockhash\" : \"hash\",   (string) the block hash\n"
                      "  \"confirmations\" : n,      (numeric) The confirmations\n"
                      "  \"time\" : ttt,             (numeric) The transaction time in seconds since epoch (Jan 1 1970 GMT)\n"
                      "  \"blocktime\" : ttt         (numeric) The block time in seconds since epoch (Jan 1 1970 GMT)\n"
                      "}\n",
                  "getrawtransaction", EXAMPLE_TXID + std::string(" true"));
    }

    LOCK(cs_main);
    const uint256 hash = ParseHashV(request.params[0], "parameter 1");

    bool fVerbose = false;
    if (request.params.size() > 1) {
        const UniValue& verbose = request.params[1];
        // Numbers are taken as well as booleans: 0 gives the hex string and any other integer
        // gives the object. An explicit null is neither, so it is refused, unlike an omitted
        // argument, which means false.
        if (verbose.isNum()) {
            fVerbose = verbose.get_int() != 0;
        } else if (verbose.isBool()) {
            fVerbose = verbose.get_bool();
        } else {
            throw JSONRPCError(RPC_TYPE_ERROR, "Invalid type provided. Verbose parameter must be a boolean.");
        }
    }

    SharedTransaction tx;
    uint256 hashBlock;
    // Fills both tx and hashBlock. The error text depends on fTxIndex, because without the index a
    // confirmed transaction may well exist and still not be found.
    if (!GetTransaction(hash, tx, Params().Consensus(), hashBlock, true)) {
        throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY,
                           std::string(fTxIndex ? "No such mempool or blockchain transaction"
                                                : "No such mempool transaction. Use -txindex to enable blockchain transaction queries") +
                               ". Use gettransaction for wallet transactions.");
    }

    const std::string strHex = EncodeHexTx(*tx, RPCSerializationFlags());
    if (!fVerbose) return strHex;

    UniValue result(UniValue::VOBJ);
    // __pushKV appends without looking for an existing key, so each key may be pushed only once.
    // Keys appear in the order they are pushed, which puts the hex first.
    result.__pushKV("hex", strHex);
    TxToJSON(*tx, hashBlock, result);
    return result;
}

// Builds an unsigned transaction purely from the arguments. No chain state, pool or wallet is
// consulted and no lock is taken, so an input may name an output that does not exist. The locktime
// is read before the inputs because their default sequence number depends on it.
UniValue createrawtransaction(const JSONRPCRequest& request)
{
    if (request.fHelpRequested || request.params.size() < 2 || request.params.size() > 3) {
        ThrowHelpWithExamples("createrawtransaction [{\"txid\":\"id\",\"vout\":n},...] {\"address\":amount,\"data\":\"hex\",...} ( locktime )\n"
                  "\nCreate a transaction spending the given inputs and creating new outputs.\n"
                  "Outputs can be addresses or data.\n"
                  "Returns hex-encoded raw transaction.\n"
                  "Note that the transaction's inputs are not signed, and\n"
                  "it is not stored in the wallet or transmitted to the network.\n"
                  "\nArguments:\n"
                  "1. \"inputs\"                (array, required) A json array of json objects\n"
                  "     [\n"
                  "       {\n"
                  "         \"txid\":\"id\",    (string, required) The transaction id\n"
                  "         \"vout\":n,         (numeric, required) The output number\n"
                  "         \"sequence\":n      (numeric, optional) The sequence number\n"
                  "       } \n"
                  "       ,...\n"
                  "     ]\n"
                  "2. \"outputs\"               (object, required) a json object with outputs\n"
                  "    {\n"
                  "      \"address\": x.xxx,    (numeric or string, required) The key is the TAVRIN address, the numeric value (can be string) is the TVN amount\n"
                  "      \"data\": \"hex\"      (string, required) The key is \"data\", the value is hex encoded data\n"
                  "      ,...\n"
                  "    }\n"
                  "3. locktime                  (numeric, optional, default=0) Raw locktime. Non-0 value also locktime-activates inputs\n"
                  "\nResult:\n"
                  "\"transaction\"              (string) hex string of the transaction\n",
                  "createrawtransaction",
                  "\"[{\\\"txid\\\":\\\"myid\\\",\\\"vout\\\":0}]\" \"{\\\"data\\\":\\\"00010203\\\"}\"");
    }

    // The last argument lets nulls through the type check, so that a null locktime counts as
    // omitted. The first two arguments have no default, which is why they need the separate null
    // test that follows.
    RPCTypeCheck(request.params, {UniValue::VARR, UniValue::VOBJ, UniValue::VNUM}, true);
    if (request.params[0].isNull() || request.params[1].isNull()) {
        throw JSONRPCError(RPC_INVALID_PARAMETER, "Invalid parameter, arguments 1 and 2 must be non-null");
    }
    const UniValue& inputs = request.params[0].get_array();
    const UniValue& sendTo = request.params[1].get_obj();

    CMutableTransaction rawTx;
    if (request.params.size() > 2 && !request.params[2].isNull()) {
        // Read as 64 bits so that the range test sees the number as it was sent. 4294967295 is
        // accepted, while 4294967296 is refused instead of wrapping round to 0 in the cast.
        const int64_t nLockTime = request.params[2].get_int64();
        if (nLockTime < 0 || nLockTime > std::numeric_limits<uint32_t>::max()) {
            throw JSONRPCError(RPC_INVALID_PARAMETER, "Invalid parameter, locktime out of range");
        }
        rawTx.nLockTime = static_cast<uint32_t>(nLockTime);
    }

    for (size_t idx = 0; idx < inputs.size(); idx++) {
        const UniValue& o = inputs[idx].get_obj();
        const uint256 txid = ParseHashO(o, "txid");
        const UniValue& voutValue = find_value(o, "vout");
        if (!voutValue.isNum()) throw JSONRPCError(RPC_INVALID_PARAMETER, "Invalid parameter, missing vout key");
        // The index is read as a signed 32-bit integer, so the largest one that can be given is
        // 2147483647. The sign test must come before the cast to uint32_t below, which would turn
        // -1 into 4294967295.
        const int nOutput = voutValue.get_int();
        if (nOutput < 0) throw JSONRPCError(RPC_INVALID_PARAMETER, "Invalid parameter, vout must be positive");

        // A transaction's locktime is ignored when all its inputs carry the maximum sequence
        // number. With a locktime of 500000 the default is therefore 4294967294, which keeps the
        // locktime in force; with a locktime of 0 it is 4294967295.
        uint32_t nSequence = rawTx.nLockTime ? std::numeric_limits<uint32_t>::max() - 1
                                             : std::numeric_limits<uint32_t>::max();
        const UniValue& sequenceValue = find_value(o, "sequence");
        // A number given by the caller replaces the default even when a locktime is set. Giving
        // 4294967295 for all the inputs therefore switches the locktime off again.
        if (sequenceValue.isNum()) {
            const int64_t nSequence64 = sequenceValue.get_int64();
            if (nSequence64 < 0 || nSequence64 > std::numeric_limits<uint32_t>::max()) {
                throw JSONRPCError(RPC_INVALID_PARAMETER, "Invalid parameter, sequence number is out of range");
            }
            nSequence = static_cast<uint32_t>(nSequence64);
        }
        rawTx.vin.push_back(CTxIn(COutPoint(txid, static_cast<uint32_t>(nOutput)), CScript(), nSequence));
    }

    // By position: an object may repeat a key, and each repeat is an output of its own.
    std::set<CTAVRINAddress> setAddress;
    const std::vector<std::string>& vKeys = sendTo.getKeys();
    const std::vector<UniValue>& vValues = sendTo.getValues();
    // Keys and values are parallel vectors, so the same position in each makes one pair. Outputs
    // are appended in the order the object lists them, and that order fixes their indexes in the
    // transaction.
    for (size_t i = 0; i < vKeys.size(); i++) {
        const std::string& strKey = vKeys[i];
        // The word "data" is tested before the key is parsed as an address. It may occur several
        // times, and each occurrence adds an output, whereas a repeated address is refused further
        // down.
        if (strKey == "data") {
            // Empty data is a zero-length push; any other text must be hex.
            const std::string strData = vValues[i].getValStr();
            // getValStr gives the text of a number as well as of a string, so an unquoted 1234 is
            // read as the hex digits 1234 and becomes the two bytes 12 34.
            const std::vector<unsigned char> data =
                strData.empty() ? std::vector<unsigned char>() : ParseHexV(UniValue(strData), "Data");
            // The output carries no value, and its script is OP_RETURN followed by one push. The
            // data 00010203 gives the script bytes 6a 04 00 01 02 03, and empty data gives 6a 00.
            rawTx.vout.push_back(CTxOut(0, CScript() << OP_RETURN << data));
            continue;
        }
        const CTAVRINAddress address(strKey);
        if (!address.IsValid()) throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Invalid TAVRIN address: " + strKey);
        // The set holds decoded addresses and is used only to detect repeats. The outputs
        // themselves go straight into rawTx, so the ordering of the set has no effect on the
        // transaction.
        if (!setAddress.insert(address).second) {
            throw JSONRPCError(RPC_INVALID_PARAMETER, "Invalid parameter, duplicated address: " + strKey);
        }
        const CAmount nAmount = AmountFromValue(vValues[i]);
        rawTx.vout.push_back(CTxOut(nAmount, GetScriptForDestination(address.Get())));
    }

    return EncodeHexTx(CTransaction(rawTx));
}

// Decodes the hex and describes the result with the same TxToJSON that serves getrawtransaction.
// The transaction is not looked up anywhere, so it need not be valid or known to the node.
UniValue decoderawtransaction(const JSONRPCRequest& request)
{
    if (request.fHelpRequested || request.params.size() != 1) {
        ThrowHelpWithExamples(std::string("decoderawtransaction \"hexstring\"\n"
                              "\nReturn a JSON object representing the serialized, hex-encoded transaction.\n"
                              "\nArguments:\n"
                              "1. \"hexstring\"      (string, required) The transaction hex string\n"
                              "\nResult:\n"
                              "{\n") +
                      TX_RESULT_HELP + "}\n",
                  "decoderawtransaction", "\"hexstring\"");
    }

    LOCK(cs_main);
    RPCTypeCheck(request.params, {UniValue::VSTR});
    CMutableTransaction mtx;
    if (!DecodeHexTx(mtx, request.params[0].get_str(), true)) {
        throw JSONRPCError(RPC_DESERIALIZATION_ERROR, "TX decode failed");
    }
    const CTransaction tx(std::move(mtx));
    // The bound is computed from the transaction before any JSON is built, because a short hex
    // string can expand into a far larger tree of values. A transaction exactly at the limit still
    // passes, since only a greater count is refused.
    if (TxJSONValueBound(tx) > MAX_RPC_REPLY_VALUES) {
        throw JSONRPCError(RPC_DESERIALIZATION_ERROR,
                           strprintf("TX decode failed: its JSON form would hold more than %u values", MAX_RPC_REPLY_VALUES));
    }
    UniValue result(UniValue::VOBJ);
    // The null hash stands for "no block", as the transaction came from the caller and not from
    // the chain or the pool.
    TxToJSON(tx, uint256(), result);
    return result;
}

// Describes a script given as hex and, unless it is already of the script-hash type, adds the
// address that would pay to its hash. The decision rests on the "type" field that
// ScriptPubKeyToJSON writes into the result, so that key and the name "scripthash" must stay as
// they are.
UniValue decodescript(const JSONRPCRequest& request)
{
    if (request.fHelpRequested || request.params.size() != 1) {
        ThrowHelpWithExamples("decodescript \"hexstring\"\n"
                  "\nDecode a hex-encoded script.\n"
                  "\nArguments:\n"
                  "1. \"hexstring\"     (string) the hex encoded script\n"
                  "\nResult:\n"
                  "{\n"
                  "  \"asm\":\"asm\",   (string) Script public key\n"
                  "  \"hex\":\"hex\",   (string) hex encoded public key\n"
                  "  \"type\":\"type\", (string) The output type\n"
                  "  \"reqSigs\": n,    (numeric) The required signatures\n"
                  "  \"addresses\": [   (json array of string)\n"
                  "     \"address\"     (string) TAVRIN address\n"
                  "     ,...\n"
                  "  ],\n"
                  "  \"p2sh\",\"address\" (string) address of P2SH script wrapping this redeem script (not returned if the script is already a P2SH).\n"
                  "}\n",
                  "decodescript", "\"hexstring\"");
    }

    RPCTypeCheck(request.params, {UniValue::VSTR});
    CScript script;
    // An empty argument skips the hex parser and leaves the script empty, so it is described like
    // any other script.
    if (!request.params[0].get_str().empty()) {
        const std::vector<unsigned char> scriptData(ParseHexV(request.params[0], "argument"));
        script = CScript(scriptData.begin(), scriptData.end());
    }
    UniValue r(UniValue::VOBJ);
    ScriptPubKeyToJSON(script, r, false);
    // This reference points into r itself. It may be read only before the next push, which can
    // move the object's values to new storage.
    const UniValue& type = find_value(r, "type");
    if (type.isStr() && type.get_str() != "scripthash") {
        // A pay-to-script-hash script is not wrapped a second time.
        r.__pushKV("p2sh", CTAVRINAddress(CScriptID(script)).ToString());
    }
    return r;
}

// Decodes the transaction, offers it to the pool unless it is already in the pool or the chain,
// and then relays it. A transaction that is already waiting in the pool skips acceptance and is
// simply announced again, so repeating the call works as a rebroadcast. cs_main is held from the
// lookups through to the relay, so the chain state cannot change between them.
UniValue sendrawtransaction(const JSONRPCRequest& request)
{
    if (request.fHelpRequested || request.params.size() < 1 || request.params.size() > 2) {
        ThrowHelpWithExamples("sendrawtransaction \"hexstring\" ( allowhighfees )\n"
                  "\nSubmits raw transaction (serialized, hex-encoded) to local node and network.\n"
                  "\nAlso see createrawtransaction and signrawtransaction calls.\n"
                  "\nArguments:\n"
                  "1. \"hexstring\"    (string, required) The hex string of the raw transaction)\n"
                  "2. allowhighfees    (boolean, optional, default=false) Allow high fees\n"
                  "\nResult:\n"
                  "\"hex\"             (string) The transaction hash in hex\n"
                  "\nCreate a transaction\n" +
                      HelpExampleCli("createrawtransaction",
                                     "\"[{\\\"txid\\\" : \\\"mytxid\\\",\\\"vout\\\":0}]\" \"{\\\"myaddress\\\":0.01}\"") +
                      "Sign the transaction, and get back the hex\n" +
                      HelpExampleCli("signrawtransaction", "\"myhex\"") + "\nSend the transaction (signed hex)\n",
                  "sendrawtransaction", "\"signedhex\"");
    }

    LOCK(cs_main);
    RPCTypeCheck(request.params, {UniValue::VSTR, UniValue::VBOOL});

    CMutableTransaction mtx;
    if (!DecodeHexTx(mtx, request.params[0].get_str())) {
        throw JSONRPCError(RPC_DESERIALIZATION_ERROR, "TX decode failed");
    }
    const SharedTransaction tx(MakeSharedTransaction(std::move(mtx)));
    // A reference into the object that tx owns. It stays usable to the end because tx is const and
    // lives until the function returns.
    const uint256& hashTx = tx->GetHash();

    // The node's own maxTxFee is the limit passed to acceptance. When the caller allows high fees,
    // zero is passed in its place.
    CAmount nMaxRawTxFee = maxTxFee;
    if (request.params.size() > 1 && request.params[1].get_bool()) nMaxRawTxFee = 0;

    // The chain is searched through unspent outputs, so a confirmed transaction is recognised only
    // while at least one of its outputs is unspent. Once all are spent the entry is pruned, and
    // the transaction goes on to AcceptToMemoryPool like an unknown one.
    const CCoins* existingCoins = pcoinsTip->AccessCoins(hashTx);
    const bool fHaveMempool = mempool.exists(hashTx);
    // The height separates real confirmations from coins of pool transactions: an entry at height
    // 500000 counts as being in the chain, one at 1000000000 or above does not.
    const bool fHaveChain = existingCoins != nullptr && !existingCoins->IsPruned() &&
                            existingCoins->nHeight < COINS_HEIGHT_POOL_FLOOR;
    if (!fHaveMempool && !fHaveChain) {
        CValidationState state;
        bool fMissingInputs = false;
        if (!AcceptToMemoryPool(mempool, state, tx, true, &fMissingInputs, nullptr, false, nMaxRawTxFee)) {
            // The order of these tests decides what the caller sees. A definite rejection is
            // reported with its code and reason; only otherwise are missing inputs named, and
            // whatever remains yields the bare reason under the general verify error.
            if (state.IsInvalid()) {
                throw JSONRPCError(RPC_VERIFY_REJECTED,
                                   strprintf("%i: %s", state.GetRejectCode(), state.GetRejectReason()));
            }
            if (fMissingInputs) throw JSONRPCError(RPC_VERIFY_ERROR, "Missing inputs");
            throw JSONRPCError(RPC_VERIFY_ERROR, state.GetRejectReason());
        }
    } else if (fHaveChain) {
        throw JSONRPCError(RPC_VERIFY_ALREADY_IN_CHAIN, "transaction already in block chain");
    }
    // This is tested after acceptance, so a node without networking still keeps the transaction in
    // its pool although the call ends with an error.
    if (!g_connman) {
        throw JSONRPCError(RPC_CLIENT_P2P_DISABLED, "Error: Peer-to-peer functionality missing or disabled");
    }

    RelayTransaction(*tx, *g_connman);
    return hashTx.GetHex();
}

/** Reads the proof's block in the layout of its height and proves the ids. */
template <typename Block>
std::string ProofFromBlock(const CBlockIndex* pblockindex, const std::set<uint256>& setTxids)
{
    // Block is CBlock, CBlock2 or CBlock3, chosen by the caller from the height. A type used here
    // needs a vtx of shared transactions and must be accepted by ReadBlockFromDisk and by the
    // CMerkleBlock constructor.
    Block block;
    if (!ReadBlockFromDisk(block, pblockindex, Params().Consensus())) {
        throw JSONRPCError(RPC_INTERNAL_ERROR, "Can't read block from disk");
    }
    // Counts the block's transactions that were asked for and compares the count with the size of
    // the set. If three ids were requested and the block holds two of them, 2 differs from 3 and
    // no partial proof is given.
    size_t nFound = 0;
    for (const SharedTransaction& tx : block.vtx) {
        if (setTxids.count(tx->GetHash())) nFound++;
    }
    if (nFound != setTxids.size()) {
        throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "(Not all) transactions not found in specified block");
    }
    // The stream flags must match those verifytxoutproof reads with, or the proof could not be
    // parsed back.
    CDataStream ssMB(STREAM_NETWORK, PROTOCOL_VERSION | SERIALIZE_WITHOUT_WITNESS);
    ssMB << CMerkleBlock(block, setTxids);
    return HexStr(ssMB.begin(), ssMB.end());
}

// Works in three steps: collect the ids, find the one block they should share, and let
// ProofFromBlock check that it holds them all. A block named by the caller is used directly;
// otherwise it is found through unspent outputs and, failing that, through GetTransaction.
UniValue gettxoutproof(const JSONRPCRequest& request)
{
    if (request.fHelpRequested || (request.params.size() != 1 && request.params.size() != 2)) {
        ThrowHelpWithExamples("gettxoutproof [\"txid\",...] ( blockhash )\n"
                  "\nReturns a hex-encoded proof that \"txid\" was included in a block.\n"
                  "\nNOTE: By default this function only works sometimes. This is when there is an\n"
                  "unspent output in the utxo for this transaction. To make it always work,\n"
                  "you need to maintain a transaction index, using the -txindex command line option or\n"
                  "specify the block in which the transaction is included manually (by blockhash).\n"
                  "\nArguments:\n"
                  "1. \"txids\"       (string) A json array of txids to filter\n"
                  "    [\n"
                  "      \"txid\"     (string) A transaction hash\n"
                  "      ,...\n"
                  "    ]\n"
                  "2. \"blockhash\"   (string, optional) If specified, looks for txid in the block with this hash\n"
                  "\nResult:\n"
                  "\"data\"           (string) A string that is a serialized, hex-encoded data for the proof.\n",
                  "gettxoutproof", "'[\"mytxid\",...]'");
    }

    std::set<uint256> setTxids;
    // Ends up as the last id of the list. It alone is used to find the block when none is named;
    // if the other ids are in different blocks, ProofFromBlock reports them as not found.
    uint256 oneTxid;
    const UniValue& txids = request.params[0].get_array();
    for (size_t idx = 0; idx < txids.size(); idx++) {
        const std::string& strTxid = txids[idx].get_str();
        // uint256S does not reject malformed text, so the length and the digits are checked first.
        // Without this a shortened id would be turned into some other hash and searched for.
        if (strTxid.length() != 64 || !IsHex(strTxid)) {
            throw JSONRPCError(RPC_INVALID_PARAMETER, "Invalid txid " + strTxid);
        }
        const uint256 hash(uint256S(strTxid));
        // Repeats are found on the parsed value, so two spellings of one id that differ only in
        // upper and lower case count as duplicates.
        if (!setTxids.insert(hash).second) {
            throw JSONRPCError(RPC_INVALID_PARAMETER, "Invalid parameter, duplicated txid: " + strTxid);
        }
        oneTxid = hash;
    }

    // Taken only after the ids are parsed, so malformed input is refused without waiting for the
    // lock. From here on it guards the block index, the active chain and the coins.
    LOCK(cs_main);
    const CBlockIndex* pblockindex = nullptr;
    if (request.params.size() > 1) {
        // The whole block index is searched, not just the active chain. A proof can thus be made
        // for a block on a side branch, but verifytxoutproof will refuse it as long as that block
        // is outside the best chain.
        const auto it = mapBlockIndex.find(uint256S(request.params[1].get_str()));
        if (it == mapBlockIndex.end()) throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Block not found");
        pblockindex = it->second;
    } else {
        const CCoins* coins = pcoinsTip->AccessCoins(oneTxid);
        // An entry helps only if it has an unspent output and a height within the active chain.
        // The upper limit also keeps out heights that no block has, such as those given to coins
        // of pool transactions.
        if (coins != nullptr && !coins->IsPruned() && coins->nHeight > 0 && coins->nHeight <= chainActive.Height()) {
            pblockindex = chainActive[coins->nHeight];
        }
    }
    if (pblockindex == nullptr) {
        SharedTransaction tx;
        uint256 hashBlock;
        // Finding the transaction is not enough. A null block hash means it was found without a
        // block, as happens for one still in the pool, and then there is nothing to prove it
        // against.
        if (!GetTransaction(oneTxid, tx, Params().Consensus(), hashBlock, false) || hashBlock.IsNull()) {
            throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Transaction not yet in block");
        }
        const auto it = mapBlockIndex.find(hashBlock);
        // The lookup has just named this block, so its absence from the block index means the two
        // disagree. That is reported as an internal error and not as a mistake of the caller.
        if (it == mapBlockIndex.end() || it->second == nullptr) {
            throw JSONRPCError(RPC_INTERNAL_ERROR, "Transaction index corrupt");
        }
        pblockindex = it->second;
    }

    // Blocks are stored in one of three layouts depending on height, and reading one with the
    // wrong type would misinterpret its bytes. A new layout needs a case here; until it has one,
    // the throw after the switch catches it.
    switch (GetBlockLayout(pblockindex->nHeight)) {
    case BlockLayout::BLOCK: return ProofFromBlock<CBlock>(pblockindex, setTxids);
    case BlockLayout::BLOCK2: return ProofFromBlock<CBlock2>(pblockindex, setTxids);
    case BlockLayout::BLOCK3: return ProofFromBlock<CBlock3>(pblockindex, setTxids);
    }
    throw std::logic_error("gettxoutproof: unknown block layout");
}

// Two links make up the check. The ids must hash up to the merkle root in the proof's header, and
// that header must belong to a block of the active chain. Either one alone would prove nothing
// about the chain.
UniValue verifytxoutproof(const JSONRPCRequest& request)
{
    if (request.fHelpRequested || request.params.size() != 1) {
        ThrowHelpWithExamples("verifytxoutproof \"proof\"\n"
                  "\nVerifies that a proof points to a transaction in a block, returning the transaction it commits to\n"
                  "and throwing an RPC error if the block is not in our best chain\n"
                  "\nArguments:\n"
                  "1. \"proof\"    (string, required) The hex-encoded proof generated by gettxoutproof\n"
                  "\nResult:\n"
                  "[\"txid\"]      (array, strings) The txid(s) which the proof commits to, or empty array if the proof is invalid\n",
                  "verifytxoutproof", "\"proof\"");
    }

    const std::vector<unsigned char> vProof = ParseHexV(request.params[0], "proof");
    CDataStream ssMB(vProof.begin(), vProof.end(), STREAM_NETWORK, PROTOCOL_VERSION | SERIALIZE_WITHOUT_WITNESS);
    CMerkleBlock merkleBlock;
    // A truncated proof makes the stream throw here, so it ends in an error and not in the empty
    // array.
    ssMB >> merkleBlock;

    UniValue res(UniValue::VARR);
    std::vector<uint256> vMatch;
    std::vector<unsigned int> vIndex;
    // ExtractMatches recomputes the root from the partial tree and fills vMatch on the way. If the
    // root differs from the header's, the still empty array is returned and the matches are
    // dropped. This needs no chain data, so it runs before the lock is taken.
    if (merkleBlock.txTree.ExtractMatches(vMatch, vIndex) != merkleBlock.header.hashMerkleRoot) return res;

    LOCK(cs_main);
    const auto it = mapBlockIndex.find(merkleBlock.header.GetHash());
    // The header's hash covers its merkle root, so finding that hash in the index ties the ids to
    // a real block. A block that is known but has been reorganised out of the active chain is
    // refused like an unknown one.
    if (it == mapBlockIndex.end() || it->second == nullptr || !chainActive.Contains(it->second)) {
        throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Block not found in chain");
    }
    for (const uint256& hash : vMatch) res.push_back(hash.GetHex());
    return res;
}

/** Appends the error object of one input that could not be signed or verified. */
void TxInErrorToJSON(const CTxIn& txin, UniValue& vErrorsRet, const std::string& strMessage)
{
    UniValue entry(UniValue::VOBJ);
    entry.__pushKV("txid", txin.prevout.hash.ToString());
    // Both this index and the sequence number are unsigned 32-bit values. Widening them without a
    // sign prints the maximum sequence as 4294967295 and not as -1.
    entry.__pushKV("vout", static_cast<uint64_t>(txin.prevout.n));
    // Shows the script as it stands at the time of the call: untouched when the spent output was
    // not found, but already updated when verification failed after signing.
    entry.__pushKV("scriptSig", HexStr(txin.scriptSig.begin(), txin.scriptSig.end()));
    entry.__pushKV("sequence", static_cast<uint64_t>(txin.nSequence));
    entry.__pushKV("error", strMessage);
    vErrorsRet.push_back(entry);
}

/** The value of a signature-hash name; the table is built on first use. */
int SigHashValue(const std::string& strName)
{
    // The lookup is exact, so "all" or "ALL | ANYONECANPAY" with spaces is refused. The combined
    // names hold the base type with the ANYONECANPAY bit added.
    static const std::map<std::string, int> mapSigHashValues = {
        {"ALL", SIGHASH_ALL},
        {"ALL|ANYONECANPAY", SIGHASH_ALL | SIGHASH_ANYONECANPAY},
        {"NONE", SIGHASH_NONE},
        {"NONE|ANYONECANPAY", SIGHASH_NONE | SIGHASH_ANYONECANPAY},
        {"SINGLE", SIGHASH_SINGLE},
        {"SINGLE|ANYONECANPAY", SIGHASH_SINGLE | SIGHASH_ANYONECANPAY},
    };
    const auto it = mapSigHashValues.find(strName);
    if (it == mapSigHashValues.end()) throw JSONRPCError(RPC_INVALID_PARAMETER, "Invalid sighash param");
    return it->second;
}

/** The previous outputs given in a call, by outpoint. They are kept apart
 *  from the view, which would hold every output below a given index: a few
 *  entries with large indexes would otherwise cost gigabytes. */
typedef std::map<COutPoint, CTxOut> GivenOutputs;

/** The output `outpoint` names: a given one first, else the view's when unspent. */
const CTxOut* FindSpentOutput(const GivenOutputs& mapGiven, CCoinsViewCache& view, const COutPoint& outpoint)
{
    // The returned pointer leads into mapGiven or into the view's cache and is owned by them. Use
    // it before either container changes, or copy what is needed.
    const auto it = mapGiven.find(outpoint);
    if (it != mapGiven.end()) return &it->second;
    const CCoins* coins = view.AccessCoins(outpoint.hash);
    // IsAvailable is false both for an index past the end and for a spent output, so the access to
    // vout below stays within range.
    if (coins == nullptr || !coins->IsAvailable(outpoint.n)) return nullptr;
    return &coins->vout[outpoint.n];
}

/** Reads the given previous outputs, and with given keys enters their redeem
 *  scripts into the key store. */
void ReadPrevTxs(const UniValue& prevTxs, bool fGivenKeys, CCoinsViewCache& view, GivenOutputs& mapGiven,
                 CBasicKeyStore& tempKeystore)
{
    // Entries are handled in order and the first bad one ends the whole call with an error.
    // Nothing outlasts the failure, as the map and the key store belong to the calling command.
    for (size_t idx = 0; idx < prevTxs.size(); idx++) {
        const UniValue& p = prevTxs[idx];
        if (!p.isObject()) {
            throw JSONRPCError(RPC_DESERIALIZATION_ERROR, "expected object with {\"txid'\",\"vout\",\"scriptPubKey\"}");
        }
        const UniValue& prevOut = p.get_obj();
        RPCTypeCheckObj(prevOut, {
                                     {"txid", UniValueType(UniValue::VSTR)},
                                     {"vout", UniValueType(UniValue::VNUM)},
                                     {"scriptPubKey", UniValueType(UniValue::VSTR)},
                                 });

        const uint256 txid = ParseHashO(prevOut, "txid");
        const int nOut = find_value(prevOut, "vout").get_int();
        if (nOut < 0) throw JSONRPCError(RPC_DESERIALIZATION_ERROR, "vout must be positive");
        // No transaction within the block weight has an output at this index.
        if (nOut >= MAX_PREVOUT_INDEX_BOUND) throw JSONRPCError(RPC_DESERIALIZATION_ERROR, "vout out of range");
        const std::vector<unsigned char> pkData(ParseHexO(prevOut, "scriptPubKey"));
        const CScript scriptPubKey(pkData.begin(), pkData.end());

        const COutPoint outpoint(txid, static_cast<uint32_t>(nOut));
        // The given script must agree with what is already known, whether from the view or from an
        // earlier entry of the same array. Listing an outpoint twice with different scripts
        // therefore fails, while with equal scripts the later entry replaces the earlier one.
        const CTxOut* pknown = FindSpentOutput(mapGiven, view, outpoint);
        if (pknown && pknown->scriptPubKey != scriptPubKey) {
            throw JSONRPCError(RPC_DESERIALIZATION_ERROR, "Previous output scriptPubKey mismatch:\n" +
                                                              ScriptToAsmStr(pknown->scriptPubKey) + "\nvs:\n" +
                                                              ScriptToAsmStr(scriptPubKey));
        }
        // From here on the given entry hides the view's output for this outpoint, including its
        // amount. Without an "amount" the value recorded is zero, which matters for witness inputs
        // because their signature hash covers the amount.
        CTxOut& given = mapGiven[outpoint];
        given.scriptPubKey = scriptPubKey;
        given.nValue = 0;
        if (prevOut.exists("amount")) given.nValue = AmountFromValue(find_value(prevOut, "amount"));

        // A redeem script is demanded only when keys were given, because those keys are used with
        // the temporary store, which knows no scripts of its own. Otherwise the field is not read
        // at all. The second type check repeats the first with redeemScript added.
        if (fGivenKeys && (scriptPubKey.IsPayToScriptHash() || scriptPubKey.IsPayToWitnessScriptHash())) {
            RPCTypeCheckObj(prevOut, {
                                         {"txid", UniValueType(UniValue::VSTR)},
                                         {"vout", UniValueType(UniValue::VNUM)},
                                         {"scriptPubKey", UniValueType(UniValue::VSTR)},
                                         {"redeemScript", UniValueType(UniValue::VSTR)},
                                     });
            const std::vector<unsigned char> rsData(ParseHexV(find_value(prevOut, "redeemScript"), "redeemScript"));
            // A script over 520 bytes is refused by the store; it then stays unknown.
            tempKeystore.AddCScript(CScript(rsData.begin(), rsData.end()));
        }
    }
}

// Merges, signs and verifies in one pass. The hex may hold several copies of a transaction, each
// signed by a different party; the first is the base and the signatures of all are combined into
// it. Previous outputs come from the caller, the chain or the pool, and keys from the caller or
// the wallet. An input that fails is listed in the errors without stopping the others, so a partly
// signed transaction is a normal result.
UniValue signrawtransaction(const JSONRPCRequest& request)
{
    CWallet* const pwallet = GetWalletForJSONRPCRequest(request);

    if (request.fHelpRequested || request.params.size() < 1 || request.params.size() > 4) {
        ThrowHelpWithExamples("signrawtransaction \"hexstring\" ( [{\"txid\":\"id\",\"vout\":n,\"scriptPubKey\":\"hex\",\"redeemScript\":\"hex\"},...] [\"privatekey1\",...] sighashtype )\n"
                  "\nSign inputs for raw transaction (serialized, hex-encoded).\n"
                  "The second optional argument (may be null) is an array of previous transaction outputs that\n"
                  "this transaction depends on but may not yet be in the block chain.\n"
                  "The third optional argument (may be null) is an array of base58-encoded private\n"
                  "keys that, if given, will be the only keys used to sign the transaction.\n" +
                      HelpRequiringPassphrase(pwallet) +
                      "\n"
                      "\nArguments:\n"
                      "1. \"hexstring\"     (string, required) The transaction hex string\n"
                      "2. \"prevtxs\"       (string, optional) An json array of previous dependent transaction outputs\n"
                      "     [               (json array of json objects, or 'null' if none provided)\n"
                      "       {\n"
                      "         \"txid\":\"id\",             (string, required) The transaction id\n"
                      "         \"vout\":n,                  (numeric, required) The output number\n"
                      "         \"scriptPubKey\": \"hex\",   (string, required) script key\n"
                      "         \"redeemScript\": \"hex\",   (string, required for P2SH or P2WSH) redeem script\n"
                      "         \"amount\": value            (numeric, required) The amount spent\n"
                      "       }\n"
                      "       ,...\n"
                      "    ]\n"
                      "3. \"privkeys\"     (string, optional) A json array of base58-encoded private keys for signing\n"
                      "    [                  (json array of strings, or 'null' if none provided)\n"
                      "      \"privatekey\"   (string) private key in base58-encoding\n"
                      "      ,...\n"
                      "    ]\n"
                      "4. \"sighashtype\"     (string, optional, default=ALL) The signature hash type. Must be one of\n"
                      "       \"ALL\"\n"
                      "       \"NONE\"\n"
                      "       \"SINGLE\"\n"
                      "       \"ALL|ANYONECANPAY\"\n"
                      "       \"NONE|ANYONECANPAY\"\n"
                      "       \"SINGLE|ANYONECANPAY\"\n"
                      "\nResult:\n"
                      "{\n"
                      "  \"hex\" : \"value\",           (string) The hex-encoded raw transaction with signature(s)\n"
                      "  \"complete\" : true|false,   (boolean) If the transaction has a complete set of signatures\n"
                      "  \"errors\" : [                 (json array of objects) Script verification errors (if there are any)\n"
                      "    {\n"
                      "      \"txid\" : \"hash\",           (string) The hash of the referenced, previous transaction\n"
                      "      \"vout\" : n,                (numeric) The index of the output to spent and used as input\n"
                      "      \"scriptSig\" : \"hex\",       (string) The hex-encoded signature script\n"
                      "      \"sequence\" : n,            (numeric) Script sequence number\n"
                      "      \"error\" : \"text\"           (string) Verification or signing error related to the input\n"
                      "    }\n"
                      "    ,...\n"
                      "  ]\n"
                      "}\n",
                  "signrawtransaction", "\"myhex\"");
    }

    LOCK(cs_main);
    // Starts out owning nothing, so the function also runs without a wallet. When there is one,
    // its lock is taken after cs_main, and both are released on return or throw.
    std::unique_lock<CCriticalSection> lockWallet;
    if (pwallet) lockWallet = std::unique_lock<CCriticalSection>(pwallet->cs_wallet);
    RPCTypeCheck(request.params, {UniValue::VSTR, UniValue::VARR, UniValue::VARR, UniValue::VSTR}, true);

    const std::vector<unsigned char> txData(ParseHexV(request.params[0], "argument 1"));
    CDataStream ssData(txData.begin(), txData.end(), STREAM_NETWORK, PROTOCOL_VERSION);
    std::vector<CMutableTransaction> txVariants;
    // Transactions simply follow one another in the bytes, and reading goes on until none are
    // left. Stray bytes after the last one are taken for the start of another transaction and end
    // in the decode error.
    while (!ssData.empty()) {
        try {
            CMutableTransaction tx;
            ssData >> tx;
            txVariants.push_back(std::move(tx));
        } catch (const std::exception&) {
            throw JSONRPCError(RPC_DESERIALIZATION_ERROR, "TX decode failed");
        }
    }
    // The hex held at least one byte, so the loop read a transaction or threw.
    assert(!txVariants.empty());
    CMutableTransaction mergedTx(txVariants[0]);

    // The outputs the inputs spend, from the chain state and the pool; the
    // view is then cut off from them.
    CCoinsView viewDummy;
    CCoinsViewCache view(&viewDummy);
    {
        // The pool is locked only while its coins are copied. viewMempool lives just inside this
        // block, so the view must be pointed back at the dummy before the block ends, or it would
        // keep a dangling backend.
        LOCK(mempool.cs);
        CCoinsViewMemPool viewMempool(pcoinsTip, mempool);
        view.SetBackend(&viewMempool);
        // The result is ignored on purpose: the call is made for its side effect of caching the
        // coins in the view, where FindSpentOutput later finds them without a backend.
        for (const CTxIn& txin : mergedTx.vin) view.AccessCoins(txin.prevout.hash);
        view.SetBackend(&viewDummy);
    }

    bool fGivenKeys = false;
    CBasicKeyStore tempKeystore;
    // An empty array still counts as giving keys: fGivenKeys becomes true, the temporary store
    // stays empty, and the wallet is neither used nor required to be unlocked. Only null or an
    // omitted argument falls back to the wallet.
    if (request.params.size() > 2 && !request.params[2].isNull()) {
        fGivenKeys = true;
        const UniValue& keys = request.params[2].get_array();
        for (size_t idx = 0; idx < keys.size(); idx++) {
            CTAVRINSecret vchSecret;
            if (!vchSecret.SetString(keys[idx].get_str())) {
                throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Invalid private key");
            }
            const CKey key = vchSecret.GetKey();
            if (!key.IsValid()) throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Private key outside allowed range");
            tempKeystore.AddKey(key);
        }
    } else if (pwallet) {
        EnsureWalletIsUnlocked(pwallet);
    }

    GivenOutputs mapGiven;
    // Must run after the view is filled, since given scripts are compared with the known ones, and
    // after fGivenKeys is settled, since that decides whether redeem scripts are read.
    if (request.params.size() > 1 && !request.params[1].isNull()) {
        ReadPrevTxs(request.params[1].get_array(), fGivenKeys, view, mapGiven, tempKeystore);
    }

    // Given keys exclude the wallet's entirely. With neither keys nor a wallet the empty temporary
    // store is used; nothing new can be signed then, but signatures already present are still
    // merged and verified.
    const CKeyStore& keystore = (fGivenKeys || !pwallet) ? static_cast<const CKeyStore&>(tempKeystore)
                                                         : static_cast<const CKeyStore&>(*pwallet);

    int nHashType = SIGHASH_ALL;
    if (request.params.size() > 3 && !request.params[3].isNull()) {
        nHashType = SigHashValue(request.params[3].get_str());
    }
    // Clears the ANYONECANPAY bit before comparing, so both forms of SINGLE match: 0x83 without
    // 0x80 is 3, the value of SIGHASH_SINGLE.
    const bool fHashSingle = (nHashType & ~SIGHASH_ANYONECANPAY) == SIGHASH_SINGLE;

    UniValue vErrors(UniValue::VARR);
    // A copy taken before any signing and used for every check below. It need not follow the
    // changes to mergedTx, because a signature hash covers neither the signature scripts of the
    // inputs nor their witnesses.
    const CTransaction txConst(mergedTx);
    // Each input is handled on its own, and a failure only adds an entry to vErrors. All failures
    // of a transaction are thus reported in a single call.
    for (unsigned int i = 0; i < mergedTx.vin.size(); i++) {
        CTxIn& txin = mergedTx.vin[i];
        const CTxOut* pspent = FindSpentOutput(mapGiven, view, txin.prevout);
        if (pspent == nullptr) {
            TxInErrorToJSON(txin, vErrors, "Input not found or already spent");
            continue;
        }
        const CScript prevPubKey = pspent->scriptPubKey;
        const CAmount amount = pspent->nValue;

        SignatureData sigdata;
        // SIGHASH_SINGLE signs only inputs that have an output of their own.
        if (!fHashSingle || i < mergedTx.vout.size()) {
            // The return value is not used, since an incomplete signature, such as one of two
            // needed for a multisig, is still worth merging. Whether the input is complete is left
            // to VerifyScript below. With SINGLE and two outputs, inputs 0 and 1 are signed here
            // and input 2 is skipped.
            ProduceSignature(MutableTransactionSignatureCreator(&keystore, &mergedTx, i, amount, nHashType),
                             prevPubKey, sigdata);
        }
        // Variants are matched by input position, and one with fewer inputs is passed over. For a
        // 2-of-3 multisig where one copy holds the first signature and another the second, sigdata
        // gathers both in turn. The first variant is included, which is how signatures already in
        // the base transaction survive the update below.
        for (const CMutableTransaction& txv : txVariants) {
            if (txv.vin.size() > i) {
                sigdata = CombineSignatures(prevPubKey, TransactionSignatureChecker(&txConst, i, amount), sigdata,
                                            DataFromTransaction(txv, i));
            }
        }
        // Writes the combined script and witness into input i. txin refers to that same input, so
        // the check that follows sees the new data.
        UpdateTransaction(mergedTx, i, sigdata);

        ScriptError serror = SCRIPT_ERROR_NONE;
        // The final word on the input, whatever signing and merging reported. It applies the
        // standard policy flags, so a script that breaks one of those is listed as an error.
        if (!VerifyScript(txin.scriptSig, prevPubKey, &txin.scriptWitness, STANDARD_VERIFY_FLAGS,
                          TransactionSignatureChecker(&txConst, i, amount), &serror)) {
            TxInErrorToJSON(txin, vErrors, ScriptErrorString(serror));
        }
    }

    UniValue result(UniValue::VOBJ);
    result.__pushKV("hex", EncodeHexTx(CTransaction(mergedTx)));
    // Complete means that every input was found and passed verification. The hex is returned
    // either way, so the next signer can continue from it.
    result.__pushKV("complete", vErrors.empty());
    if (!vErrors.empty()) result.__pushKV("errors", vErrors);
    return result;
}

// clang-format off
const CRPCCommand vRawTransactionCommands[] = {
    //  category          name                    handler                fSafeModeAllowed  vParamNames
    {"rawtransactions", "getrawtransaction",    &getrawtransaction,    true,  {"txid", "verbose"}},
    {"rawtransactions", "createrawtransaction", &createrawtransaction, true,  {"transactions", "outputs", "locktime"}},
    {"rawtransactions", "decoderawtransaction", &decoderawtransaction, true,  {"hexstring"}},
    {"rawtransactions", "decodescript",         &decodescript,         true,  {"hexstring"}},
    {"rawtransactions", "sendrawtransaction",   &sendrawtransaction,   false, {"hexstring", "allowhighfees"}},
    {"rawtransactions", "signrawtransaction",   &signrawtransaction,   false, {"hexstring", "prevtxs", "privkeys", "sighashtype"}},
    {"blockchain",      "gettxoutproof",        &gettxoutproof,        true,  {"txids", "blockhash"}},
    {"blockchain",      "verifytxoutproof",     &verifytxoutproof,     true,  {"proof"}},
};
// clang-format on

} // namespace

// Enters each command of the table above under its name, which makes the handlers reachable by
// callers.
void RegisterRawTransactionRPCCommands(CRPCTable& table)
{
    // The loop variable must remain a reference. The table receives the address of the array
    // element, which lives as long as the program; with a copy it would get the address of a local
    // that is gone after each round.
    for (const CRPCCommand& command : vRawTransactionCommands) table.appendCommand(command.name, &command);
}
