// Importing keys, addresses and scripts: importprivkey, importaddress,
// importpubkey, the many-at-once importmulti, and importprunedfunds with its
// companion removeprunedfunds.
#include "base/strformat.h"
#include "base/utilstrencodings.h"
#include "net/merkleblock.h"
#include "rpc/server.h"
#include "script/base58.h"
#include "script/ismine.h"
#include "script/key.h"
#include "script/standard.h"
#include "types/core_read.h"
#include "validation/validation.h"
#include "wallet/rpchandlers.h"
#include "wallet/rpchelpers.h"
#include "wallet/wallet.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

/** The time a rescan looks back before a key's creation, for blocks whose
 *  clocks ran behind. */
const int64_t TIMESTAMP_WINDOW = 7200;

// Declared ahead because ImportScript and ImportAddress call each other. The recursion is one
// level deep: ImportAddress passes false for fIsRedeemScript, and only a true value leads back to
// it.
void ImportAddress(CWallet* pwallet, const CTAVRINAddress& address, const std::string& strLabel);

/** Watches the script and labels the destination it pays to (with
 *  fIsRedeemScript: stores it as a redeem script, then does the same for its
 *  pay-to-script-hash address). Caller holds both locks. */
void ImportScript(CWallet* pwallet, const CScript& script, const std::string& strLabel, bool fIsRedeemScript)
{
    // A redeem script skips this test, but the pay-to-script-hash script made from it does not: it
    // comes back through ImportAddress with the flag off and is tested then.
    if (!fIsRedeemScript && ::IsMine(*pwallet, script, SIGVERSION_LEGACY) == SPENDABLE) {
        throw JSONRPCError(RPC_WALLET_ERROR, "The wallet already contains the private key for this address or script");
    }
    pwallet->MarkDirty();
    // A script that is already watched is no error and is not added again, so repeating an import
    // simply goes on to set the label.
    if (!pwallet->HaveWatchOnly(script) && !pwallet->AddWatchOnly(script, 0 /* nCreateTime */)) {
        throw JSONRPCError(RPC_WALLET_ERROR, "Error adding address to wallet");
    }
    // The redeem script has to be stored as well as watched, because the address holds only its
    // hash and the wallet could not recover the script from that.
    if (fIsRedeemScript) {
        if (!pwallet->AddCScript(script)) {
            throw JSONRPCError(RPC_WALLET_ERROR, "Error adding p2sh redeemScript to wallet");
        }
        ImportAddress(pwallet, CTAVRINAddress(CScriptID(script)), strLabel);
    } else {
        CTxDestination destination;
        // A script with no single destination is still watched, but there is nothing to attach the
        // label to, so strLabel is dropped without an error.
        if (ExtractDestination(script, destination)) SetLabel(pwallet, destination, strLabel, "receive");
    }
}

/** ImportScript of the address's script, which labels the address. */
void ImportAddress(CWallet* pwallet, const CTAVRINAddress& address, const std::string& strLabel)
{
    // The address must already be known to be valid, since its destination is used here without a
    // test.
    ImportScript(pwallet, GetScriptForDestination(address.Get()), strLabel, false);
}

/** The label and rescan arguments of the single imports (positions 2 and 3). */
void ReadLabelAndRescan(const JSONRPCRequest& request, std::string& strLabel, bool& fRescan)
{
    // A default applies only when the argument is absaltogether absent; a value of the wrong JSON
    // type makes get_str or get_bool throw. For example, ["key"] gives an empty label and a
    // rescan, while ["key", "savings", false] gives "savings" and no rescan.
    strLabel = request.params.size() > 1 ? request.params[1].get_str() : "";
    fRescan = request.params.size() > 2 ? request.params[2].get_bool() : true;
}

// A pruned node no longer has its old blocks, so a scan from the genesis block cannot work there.
// The import itself stays possible with rescan set to false. Callers run this before they change
// the wallet.
void ThrowIfPrunedRescan(bool fRescan)
{
    if (fRescan && fPruneMode) throw JSONRPCError(RPC_WALLET_ERROR, "Rescan is disabled in pruned mode");
}

/** The rescan of the single imports, from the genesis block; a transaction
 *  it could not store is an error, after the scan has run to its end. */
void RescanForImport(CWallet* pwallet, bool fReaccept)
{
    // The scan reports a storage failure through strError instead of throwing. It is raised last,
    // so that with fReaccept set the wallet's transactions are re-accepted even when the scan had
    // a failure.
    std::string strError;
    pwallet->ScanForImport(chainActive.Genesis(), true, strError);
    if (fReaccept) pwallet->ReacceptWalletTransactions();
    if (!strError.empty()) throw JSONRPCError(RPC_WALLET_ERROR, strError);
}

} // namespace

// Checks the arguments, decodes the key, sets the label, adds the key and then scans the chain for
// its past transactions. The later steps depend on this order: the label precedes the key, and the
// rewind of the best block precedes the key but follows the test for a key already held.
UniValue importprivkey(const JSONRPCRequest& request)
{
    CWallet* const pwallet = GetWalletForJSONRPCRequest(request);
    // A help request without a wallet ends here with a null result; any other call without a
    // wallet has already thrown inside the check.
    if (!EnsureWalletIsAvailable(pwallet, request.fHelpRequested)) return NullUniValue;

    // Help and a wrong number of arguments share one answer: the usage text thrown as a
    // runtime_error. After this test params[0] is known to exist.
    if (request.fHelpRequested || request.params.size() < 1 || request.params.size() > 3) {
        throw std::runtime_error(
            "importprivkey \"TAVRINprivkey\" ( \"label\" ) ( rescan )\n"
            "\nAdds a private key (as returned by dumpprivkey) to your wallet.\n"
            "\nArguments:\n"
            "1. \"TAVRINprivkey\"   (string, required) The private key (see dumpprivkey)\n"
            "2. \"label\"            (string, optional, default=\"\") An optional label\n"
            "3. rescan               (boolean, optional, default=true) Rescan the wallet for transactions\n"
            "\nNote: This call can take minutes to complete if rescan is true.\n"
            "\nResult:\n"
            "null                    (null) Nothing is returned on success.\n"
            "\nExamples:\n"
            "\nDump a private key\n" +
            HelpExampleCli("dumpprivkey", "\"myaddress\"") + "\nImport the private key with rescan\n" +
            HelpExampleCli("importprivkey", "\"mykey\"") + "\nImport using a label and without rescan\n" +
            HelpExampleCli("importprivkey", "\"mykey\" \"testing\" false") + "\nAs a JSON-RPC call\n" +
            HelpExampleRpc("importprivkey", "\"mykey\", \"testing\", false"));
    }

    // Both locks are held until the function returns, the rescan included, so the chain and the
    // wallet cannot change between adding the key and scanning for it. Each LOCK2 here takes
    // cs_main first and the wallet lock second; reversing that in one place could deadlock with
    // the others.
    LOCK2(cs_main, pwallet->cs_wallet);
    // A private key cannot be stored in an encrypted wallet while it is locked. importaddress and
    // importpubkey have no such check, as they add no private keys.
    EnsureWalletIsUnlocked(pwallet);

    const std::string& strSecret = request.params[0].get_str();
    std::string strLabel;
    bool fRescan = true;
    ReadLabelAndRescan(request, strLabel, fRescan);
    ThrowIfPrunedRescan(fRescan);

    CTAVRINSecret vchSecret;
    // Decoding and range are separate failures: a text can be well encoded and still hold a number
    // that is not a usable private key, which the IsValid test below catches.
    if (!vchSecret.SetString(strSecret)) throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Invalid private key encoding");
    const CKey key = vchSecret.GetKey();
    if (!key.IsValid()) throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Private key outside allowed range");
    const CPubKey pubkey = key.GetPubKey();
    // Confirms that the derived public key belongs to the private key before its hash is used as
    // the wallet's name for the key.
    assert(key.VerifyPubKey(pubkey));
    const CKeyID vchAddress = pubkey.GetID();

    pwallet->MarkDirty();
    // Before the key: a call repeated after a lost label finds no key yet.
    SetLabel(pwallet, vchAddress, strLabel, "receive");
    // A key already held counts as success and ends the call without a rescan, even when one was
    // asked for. Importing a known key again therefore only changes its label.
    if (pwallet->HaveKey(vchAddress)) return NullUniValue;
    // Placed after the test for a known key, so a repeated import leaves the recorded best block
    // alone, and before the key is added, so a failed write here leaves no new key behind.
    if (fRescan) RewindBestBlockForImport(pwallet);

    // A key of unknown age: later rescans must cover the whole chain.
    if (!pwallet->AddKeyWithMetadata(key, pubkey, CKeyMetadata(1))) {
        throw JSONRPCError(RPC_WALLET_ERROR, "Error adding key to wallet");
    }
    // Uses the same time as the key's metadata above; the two must agree, or the wallet's earliest
    // key time would be later than the key it has just taken in.
    pwallet->UpdateTimeFirstKey(1);
    // Passing false leaves out ReacceptWalletTransactions, which the watch-only imports do run
    // after their scan.
    if (fRescan) RescanForImport(pwallet, false);
    return NullUniValue;
}

// Accepts either an address or a hex script in the same argument and tells them apart by trying
// the address first. Both forms end in ImportScript, so watching and labelling work alike, and one
// rescan follows.
UniValue importaddress(const JSONRPCRequest& request)
{
    CWallet* const pwallet = GetWalletForJSONRPCRequest(request);
    if (!EnsureWalletIsAvailable(pwallet, request.fHelpRequested)) return NullUniValue;

    if (request.fHelpRequested || request.params.size() < 1 || request.params.size() > 4) {
        throw std::runtime_error(
            "importaddress \"script\" ( \"label\" rescan p2sh )\n"
            "\nAdds a script (in hex) or address that can be watched as if it were in your wallet but cannot be used "
            "to spend.\n"
            "\nArguments:\n"
            "1. \"script\"           (string, required) The hex-encoded script (or address)\n"
            "2. \"label\"            (string, optional, default=\"\") An optional label\n"
            "3. rescan               (boolean, optional, default=true) Rescan the wallet for transactions\n"
            "4. p2sh                 (boolean, optional, default=false) Add the P2SH version of the script as well\n"
            "\nNote: This call can take minutes to complete if rescan is true.\n"
            "If you have the full public key, you should call importpubkey instead of this.\n"
            "\nNote: If you import a non-standard raw script in hex form, outputs sending to it will be treated\n"
            "as change, and not show up in many RPCs.\n"
            "\nResult:\n"
            "null                    (null) Nothing is returned on success.\n"
            "\nExamples:\n"
            "\nImport a script with rescan\n" +
            HelpExampleCli("importaddress", "\"myscript\"") + "\nImport using a label without rescan\n" +
            HelpExampleCli("importaddress", "\"myscript\" \"testing\" false") + "\nAs a JSON-RPC call\n" +
            HelpExampleRpc("importaddress", "\"myscript\", \"testing\", false"));
    }

    std::string strLabel;
    bool fRescan = true;
    // The optional arguments are read and the pruned-mode refusal is made before the locks are
    // taken, so a bad call fails without waiting for them.
    ReadLabelAndRescan(request, strLabel, fRescan);
    ThrowIfPrunedRescan(fRescan);
    const bool fP2SH = request.params.size() > 3 ? request.params[3].get_bool() : false;

    LOCK2(cs_main, pwallet->cs_wallet);

    const std::string& strAddress = request.params[0].get_str();
    const CTAVRINAddress address(strAddress);
    if (address.IsValid()) {
        // The p2sh flag needs the script's own bytes, because the new address is made from their
        // hash. An address cannot supply them, so the combination is refused and not ignored.
        if (fP2SH) {
            throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY,
                               "Cannot use the p2sh flag with an address - use a script instead");
        }
        // The rewind is repeated in both branches instead of standing in front of them, so that a
        // text which is neither an address nor hex leaves the recorded best block untouched.
        if (fRescan) RewindBestBlockForImport(pwallet);
        ImportAddress(pwallet, address, strLabel);
    } else if (IsHex(strAddress)) {
        if (fRescan) RewindBestBlockForImport(pwallet);
        // The decoded bytes become the script as they are, with two hex digits to a byte: the 50
        // digits of a standard pay-to-pubkey-hash script give 25 bytes.
        const std::vector<unsigned char> data(ParseHex(strAddress));
        ImportScript(pwallet, CScript(data.begin(), data.end()), strLabel, fP2SH);
    } else {
        throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Invalid TAVRIN address or script");
    }

    // By now the script is in the wallet, so an error raised by the scan does not mean that the
    // import was undone.
    if (fRescan) RescanForImport(pwallet, true);
    return NullUniValue;
}

// Watches two output forms of one public key, pay-to-pubkey-hash and the bare public key, since
// coins can be sent to either and each has a different script.
UniValue importpubkey(const JSONRPCRequest& request)
{
    CWallet* const pwallet = GetWalletForJSONRPCRequest(request);
    if (!EnsureWalletIsAvailable(pwallet, request.fHelpRequested)) return NullUniValue;

    if (request.fHelpRequested || request.params.size() < 1 || request.params.size() > 4) {
        throw std::runtime_error(
            "importpubkey \"pubkey\" ( \"label\" rescan )\n"
            "\nAdds a public key (in hex) that can be watched as if it were in your wallet but cannot be used to "
            "spend.\n"
            "\nArguments:\n"
            "1. \"pubkey\"           (string, required) The hex-encoded public key\n"
            "2. \"label\"            (string, optional, default=\"\") An optional label\n"
            "3. rescan               (boolean, optional, default=true) Rescan the wallet for transactions\n"
            "\nNote: This call can take minutes to complete if rescan is true.\n"
            "\nResult:\n"
            "null                    (null) Nothing is returned on success.\n"
            "\nExamples:\n"
            "\nImport a public key with rescan\n" +
            HelpExampleCli("importpubkey", "\"mypubkey\"") + "\nImport using a label without rescan\n" +
            HelpExampleCli("importpubkey", "\"mypubkey\" \"testing\" false") + "\nAs a JSON-RPC call\n" +
            HelpExampleRpc("importpubkey", "\"mypubkey\", \"testing\", false"));
    }

    std::string strLabel;
    bool fRescan = true;
    ReadLabelAndRescan(request, strLabel, fRescan);
    ThrowIfPrunedRescan(fRescan);

    // The key is checked in full before the locks and the rewind, so a malformed one changes
    // nothing in the wallet.
    if (!IsHex(request.params[0].get_str())) {
        throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Pubkey must be a hex string");
    }
    const std::vector<unsigned char> data(ParseHex(request.params[0].get_str()));
    const CPubKey pubKey(data.begin(), data.end());
    // IsFullyValid also tests that the bytes describe a point on the curve; a text of the right
    // length and prefix can still fail here.
    if (!pubKey.IsFullyValid()) throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Pubkey is not a valid public key");

    LOCK2(cs_main, pwallet->cs_wallet);
    if (fRescan) RewindBestBlockForImport(pwallet);

    // If the wallet can already spend from this address, ImportScript throws here and the bare
    // public key script below is not reached.
    ImportAddress(pwallet, CTAVRINAddress(pubKey.GetID()), strLabel);
    // The destination of a bare public key script is the same key hash, so this call sets the same
    // label on the same address a second time.
    ImportScript(pwallet, GetScriptForRawPubKey(pubKey), strLabel, false);

    if (fRescan) RescanForImport(pwallet, true);
    return NullUniValue;
}

// Takes a transaction without scanning, on the strength of a Merkle proof. Three links are checked
// in turn: the proof leads to the root in the block header, the header belongs to a block of the
// active chain, and the transaction is among those proven. The wallet must already know the
// address or script, or the last step refuses the transaction.
UniValue importprunedfunds(const JSONRPCRequest& request)
{
    CWallet* const pwallet = GetWalletForJSONRPCRequest(request);
    if (!EnsureWalletIsAvailable(pwallet, request.fHelpRequested)) return NullUniValue;

    if (request.fHelpRequested || request.params.size() != 2) {
        throw std::runtime_error(
            "importprunedfunds\n"
            "\nImports funds without rescan. Corresponding address or script must previously be included in wallet. "
            "Aimed towards pruned wallets. The end-user is responsible to import additional transactions that "
            "subsequently spend the imported outputs or rescan after the point in the blockchain the transaction is "
            "included.\n"
            "\nArguments:\n"
            "1. \"rawtransaction\" (string, required) A raw transaction in hex funding an already-existing address in "
            "wallet\n"
            "2. \"txoutproof\"     (string, required) The hex output from gettxoutproof that contains the "
            "transaction\n"
            "\nResult:\n"
            "null                 (null) Nothing is returned on success.\n");
    }

    CMutableTransaction tx;
    if (!DecodeHexTx(tx, request.params[0].get_str())) {
        throw JSONRPCError(RPC_DESERIALIZATION_ERROR, "TX decode failed");
    }
    // The hash has to be taken before the next line, which moves the contents out of tx and leaves
    // it unusable for hashing.
    const uint256 hashTx = tx.GetHash();
    CWalletTx wtx(pwallet, MakeSharedTransaction(std::move(tx)));

    const std::vector<unsigned char> vProof = ParseHexV(request.params[1], "proof");
    // The stream flags have to match the way the proof was written; a proof that ends too early
    // makes the extraction below throw.
    CDataStream ssMB(vProof.begin(), vProof.end(), STREAM_NETWORK, PROTOCOL_VERSION | SERIALIZE_WITHOUT_WITNESS);
    CMerkleBlock merkleBlock;
    ssMB >> merkleBlock;

    std::vector<uint256> vMatch;
    std::vector<unsigned int> vIndex;
    // ExtractMatches recomputes the Merkle root from the proof and fills both vectors as it goes.
    // Equality with the header's root shows only that proof and header fit together; whether the
    // header is part of the chain is settled next.
    if (merkleBlock.txTree.ExtractMatches(vMatch, vIndex) != merkleBlock.header.hashMerkleRoot) {
        throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Something wrong with merkleblock");
    }

    unsigned int txnIndex = 0;
    {
        // The inner block lets go of cs_main before both locks are taken together further down.
        LOCK(cs_main);
        const auto it = mapBlockIndex.find(merkleBlock.header.GetHash());
        // mapBlockIndex also holds blocks from side branches, so finding the header is not enough
        // and the active chain is asked as well. The end test must come first, because it->second
        // is read only for a found entry.
        if (it == mapBlockIndex.end() || !chainActive.Contains(it->second)) {
            throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Block not found in chain");
        }
        const auto found = std::find(vMatch.begin(), vMatch.end(), hashTx);
        if (found == vMatch.end()) {
            throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Transaction given doesn't exist in proof");
        }
        // vMatch and vIndex run in parallel. With vMatch = {a, b}, vIndex = {3, 7} and hashTx
        // equal to b, the offset is 1 and the transaction's position in the block is 7.
        txnIndex = vIndex[found - vMatch.begin()];
    }

    // Position and block hash are set by hand, since no block is read here that could supply them.
    // They place the wallet's copy in the proven block.
    wtx.nIndex = static_cast<int>(txnIndex);
    wtx.hashBlock = merkleBlock.header.GetHash();

    LOCK2(cs_main, pwallet->cs_wallet);
    // Nothing is stored unless the wallet recognises the transaction as its own, which is why the
    // address or script has to be imported beforehand.
    if (pwallet->IsMine(*wtx.tx)) {
        if (!pwallet->AddToWallet(wtx, false)) {
            throw JSONRPCError(RPC_WALLET_ERROR, strprintf("Transaction %s could not be written to the wallet file",
                                                           hashTx.ToString()));
        }
        return NullUniValue;
    }
    throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "No addresses in wallet correspond to included transaction");
}

// Deletes one transaction by its id. The wallet method works on lists, so the id goes in as a list
// of one, and the list that comes back shows whether anything was found.
UniValue removeprunedfunds(const JSONRPCRequest& request)
{
    CWallet* const pwallet = GetWalletForJSONRPCRequest(request);
    if (!EnsureWalletIsAvailable(pwallet, request.fHelpRequested)) return NullUniValue;

    if (request.fHelpRequested || request.params.size() != 1) {
        const std::string strExampleTxid = "\"a8d0c0184dde994a09ec054286f1ce581bebf46446a512166eae7628734ea0a5\"";
        throw std::runtime_error(
            "removeprunedfunds \"txid\"\n"
            "\nDeletes the specified transaction from the wallet. Meant for use with pruned wallets and as a "
            "companion to importprunedfunds. This will effect wallet balances.\n"
            "\nArguments:\n"
            "1. \"txid\"           (string, required) The hex-encoded id of the transaction you are deleting\n"
            "\nResult:\n"
            "null               (null) Nothing is returned on success.\n"
            "\nExamples:\n" +
            HelpExampleCli("removeprunedfunds", strExampleTxid) + "\nAs a JSON-RPC call\n" +
            HelpExampleRpc("removeprunedfunds", strExampleTxid));
    }

    LOCK2(cs_main, pwallet->cs_wallet);

    uint256 hash;
    // SetHex gives no verdict on its input; an id that matches nothing in the wallet is reported
    // by the test on vHashOut below.
    hash.SetHex(request.params[0].get_str());
    std::vector<uint256> vHash(1, hash);
    std::vector<uint256> vHashOut;
    // Two outcomes are kept apart: a result other than LOAD_OK means the deletion itself failed,
    // while LOAD_OK with an empty vHashOut means there was no such transaction.
    if (pwallet->ZapSelectTx(vHash, vHashOut) != WalletLoadResult::LOAD_OK) {
        throw JSONRPCError(RPC_INTERNAL_ERROR, "Could not properly delete the transaction.");
    }
    if (vHashOut.empty()) throw JSONRPCError(RPC_INTERNAL_ERROR, "Transaction does not exist in wallet.");
    return NullUniValue;
}

namespace {

/** The creation time a request of importmulti gives: a number, or "now". */
int64_t GetImportTimestamp(const UniValue& data, int64_t now)
{
    // importmulti asks for the same request's time more than once, so `now` is passed in and not
    // read here; a request with "now" then gets the same answer each time. Zero and negative
    // numbers pass, and importmulti raises them to 1 before the import.
    if (data.exists("timestamp")) {
        const UniValue& timestamp = data["timestamp"];
        if (timestamp.isNum()) return timestamp.get_int64();
        if (timestamp.isStr() && timestamp.get_str() == "now") return now;
        throw JSONRPCError(RPC_TYPE_ERROR, strprintf("Expected number or \"now\" timestamp value for key. got type %s",
                                                     uvTypeName(timestamp.type())));
    }
    throw JSONRPCError(RPC_TYPE_ERROR, "Missing required timestamp field for key");
}

/** Throws unless the script is free to watch, then watches it with the time. */
void WatchScript(CWallet* pwallet, const CScript& script, int64_t timestamp)
{
    // Tested before anything is written, so a script the wallet can already spend is not also
    // recorded as watch-only.
    if (::IsMine(*pwallet, script, SIGVERSION_LEGACY) == SPENDABLE) {
        throw JSONRPCError(RPC_WALLET_ERROR, "The wallet already contains the private key for this address or script");
    }
    pwallet->MarkDirty();
    // A script that is already watched counts as success, and since AddWatchOnly is then skipped,
    // the new timestamp is not recorded for it.
    if (!pwallet->HaveWatchOnly(script) && !pwallet->AddWatchOnly(script, timestamp)) {
        throw JSONRPCError(RPC_WALLET_ERROR, "Error adding address to wallet");
    }
}

/** The key of a "keys" entry, checked. */
CKey DecodeImportKey(const std::string& strSecret)
{
    // Errors thrown here fail only the request that holds the key, because ProcessImport catches
    // them for that entry.
    CTAVRINSecret vchSecret;
    if (!vchSecret.SetString(strSecret)) throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Invalid private key encoding");
    CKey key = vchSecret.GetKey();
    if (!key.IsValid()) throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Private key outside allowed range");
    return key;
}

/** Throws -5 "Consistency check failed" unless the key is the output's. */
void CheckKeyMatchesOutput(const CPubKey& pubKey, bool fIsScript, const CTAVRINAddress& address, const CScript& script)
{
    const CTAVRINAddress pubKeyAddress(pubKey.GetID());
    // For an address the key's hash must equal the destination. A pay-to-script-hash address holds
    // a script hash, a different type, so no key matches it on this path.
    if (!fIsScript && !(pubKeyAddress.Get() == address.Get())) {
        throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Consistency check failed");
    }
    CTxDestination destination;
    // A script is compared through the destination it pays to, so a bare public key script and a
    // pay-to-pubkey-hash script of the same key both pass. A script without a single destination
    // is not compared.
    if (fIsScript && ExtractDestination(script, destination) && !(destination == pubKeyAddress.Get())) {
        throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Consistency check failed");
    }
}

/** Adds the key with the time unless the wallet holds it; false when it did. */
bool AddImportKey(CWallet* pwallet, const CKey& key, const std::string& strLabel, int64_t timestamp)
{
    const CPubKey pubKey = key.GetPubKey();
    assert(key.VerifyPubKey(pubKey));
    const CKeyID vchAddress = pubKey.GetID();
    pwallet->MarkDirty();
    // The label comes before the key, as in importprivkey, so a request repeated after a failed
    // label write still finds the key missing. It also means that a key already held takes the new
    // label although the function returns false.
    SetLabel(pwallet, vchAddress, strLabel, "receive");
    if (pwallet->HaveKey(vchAddress)) return false;
    if (!pwallet->AddKeyWithMetadata(key, pubKey, CKeyMetadata(timestamp))) {
        throw JSONRPCError(RPC_WALLET_ERROR, "Error adding key to wallet");
    }
    // Lets the wallet's earliest key time follow the imported key, so that later scans reach back
    // far enough for it.
    pwallet->UpdateTimeFirstKey(timestamp);
    return true;
}

// Handles one request along one of three paths: a pay-to-script-hash output with its redeem
// script, an output with a single public or private key, or a bare script or address to watch.
// Format and flag checks come first. A failure leaves as a thrown error, which ProcessImport turns
// into a result entry; what was written before the throw is not taken back.
UniValue ProcessImportBody(CWallet* const pwallet, const UniValue& data, const int64_t timestamp)
{
    const UniValue& scriptPubKey = data["scriptPubKey"];
    // The JSON type selects the form: a string is the script in hex, an object must carry an
    // "address" member. A missing field is neither and is refused.
    const bool fIsScript = scriptPubKey.isStr();
    if (!fIsScript && !(scriptPubKey.isObject() && scriptPubKey.exists("address"))) {
        throw JSONRPCError(RPC_INVALID_PARAMETER, "Invalid scriptPubKey");
    }

    const std::string strRedeemScript = data.exists("redeemscript") ? data["redeemscript"].get_str() : "";
    // The conditional yields a temporary array, and binding it to a const reference keeps it alive
    // to the end of the function. With the field absent the array is empty, so the size tests
    // below need no special case.
    const UniValue& pubKeys = data.exists("pubkeys") ? data["pubkeys"].get_array() : UniValue(UniValue::VARR);
    const UniValue& keys = data.exists("keys") ? data["keys"].get_array() : UniValue(UniValue::VARR);
    const bool fInternal = data.exists("internal") ? data["internal"].get_bool() : false;
    const bool fWatchOnly = data.exists("watchonly") ? data["watchonly"].get_bool() : false;
    // An internal request gets an empty label here whatever it holds; the combination of the two
    // is refused further down.
    const std::string strLabel = data.exists("label") && !fInternal ? data["label"].get_str() : "";

    CScript script;
    CTAVRINAddress address;
    if (fIsScript) {
        const std::string& strScript = scriptPubKey.get_str();
        if (!IsHex(strScript)) throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Invalid scriptPubKey");
        const std::vector<unsigned char> vData(ParseHex(strScript));
        script = CScript(vData.begin(), vData.end());
    } else {
        address = CTAVRINAddress(scriptPubKey["address"].get_str());
        if (!address.IsValid()) throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Invalid address");
        // Both forms are brought to one script, so the later steps work alike; address stays unset
        // for the hex form and is used only behind !fIsScript or the matching test.
        script = GetScriptForDestination(address.Get());
    }

    if (fWatchOnly && keys.size()) {
        throw JSONRPCError(RPC_INVALID_PARAMETER, "Incompatibility found between watchonly and keys");
    }
    // Looks at the request itself and not at strLabel: for internal = true with a label "x",
    // strLabel is already empty and would hide the conflict.
    if (fInternal && data.exists("label")) {
        throw JSONRPCError(RPC_INVALID_PARAMETER, "Incompatibility found between internal and label");
    }
    if (!fInternal && fIsScript) throw JSONRPCError(RPC_INVALID_PARAMETER, "Internal must be set for hex scriptPubKey");

    UniValue result(UniValue::VOBJ);
    // An empty redeemscript text counts as none given, and the request then goes on to the
    // single-key paths below.
    if (!strRedeemScript.empty()) {
        if (!IsHex(strRedeemScript)) throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Invalid redeem script");
        // A redeem script has meaning only for a pay-to-script-hash output, so other output forms
        // are refused before the wallet is touched.
        if (!script.IsPayToScriptHash()) {
            throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Invalid P2SH address / script");
        }
        const std::vector<unsigned char> vData(ParseHex(strRedeemScript));
        const CScript redeemScript(vData.begin(), vData.end());

        pwallet->MarkDirty();
        // Adds the redeem script directly and not through WatchScript, whose spendable test would
        // refuse it if the wallet could already spend that script in its bare form.
        if (!pwallet->HaveWatchOnly(redeemScript) && !pwallet->AddWatchOnly(redeemScript, timestamp)) {
            throw JSONRPCError(RPC_WALLET_ERROR, "Error adding address to wallet");
        }
        if (!pwallet->AddCScript(redeemScript)) {
            throw JSONRPCError(RPC_WALLET_ERROR, "Error adding p2sh redeemScript to wallet");
        }
        // Has to come before the keys are added: once the wallet holds both the redeem script and
        // enough keys, the output can count as spendable and WatchScript would throw.
        WatchScript(pwallet, GetScriptForDestination(CScriptID(redeemScript)), timestamp);
        if (!fIsScript) SetLabel(pwallet, address.Get(), strLabel, "receive");

        for (size_t i = 0; i < keys.size(); i++) {
            // A key already held fails the request here, unlike in importprivkey. If the second of
            // three keys is known, the first stays added and the third is not reached.
            if (!AddImportKey(pwallet, DecodeImportKey(keys[i].get_str()), strLabel, timestamp)) {
                throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Already have this key");
            }
        }
        result.pushKV("success", true);
        return result;
    }

    // Without a redeem script the output belongs to one key at most, so longer lists are refused
    // before the first entry is read.
    if (keys.size() > 1 || pubKeys.size() > 1) {
        throw JSONRPCError(RPC_INVALID_PARAMETER, "More than private key given for one address");
    }
    // The public key is used only when no private key is given. With one of each, the private
    // key's branch runs and the public key is not looked at.
    if (pubKeys.size() && keys.size() == 0) {
        const std::string& strPubKey = pubKeys[0].get_str();
        if (!IsHex(strPubKey)) throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Pubkey must be a hex string");
        const std::vector<unsigned char> vData(ParseHex(strPubKey));
        const CPubKey pubKey(vData.begin(), vData.end());
        if (!pubKey.IsFullyValid()) throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Pubkey is not a valid public key");
        CheckKeyMatchesOutput(pubKey, fIsScript, address, script);

        const CTAVRINAddress pubKeyAddress(pubKey.GetID());
        // As in importpubkey, both the key-hash form and the bare form are watched, here with the
        // request's timestamp.
        WatchScript(pwallet, GetScriptForDestination(pubKeyAddress.Get()), timestamp);
        SetLabel(pwallet, pubKeyAddress.Get(), strLabel, "receive");
        WatchScript(pwallet, GetScriptForRawPubKey(pubKey), timestamp);
    } else if (keys.size()) {
        const CKey key = DecodeImportKey(keys[0].get_str());
        CheckKeyMatchesOutput(key.GetPubKey(), fIsScript, address, script);
        if (!AddImportKey(pwallet, key, strLabel, timestamp)) {
            // This entry has success false but no "error" member. After a partly failed scan,
            // importmulti tests for "error" and so treats it like an entry without a failure of
            // its own.
            result.pushKV("success", false);
            return result;
        }
    } else {
        // With no keys at all the script is watched exactly as given, so a non-standard script is
        // accepted too; only the address form has a destination to label.
        WatchScript(pwallet, script, timestamp);
        if (!fIsScript) SetLabel(pwallet, address.Get(), strLabel, "receive");
    }
    result.pushKV("success", true);
    return result;
}

/** One request of importmulti as its result entry; never throws. */
UniValue ProcessImport(CWallet* const pwallet, const UniValue& data, const int64_t timestamp)
{
    try {
        // One bad request must not end the batch, so its failure becomes data at this point.
        return ProcessImportBody(pwallet, data, timestamp);
    } catch (const UniValue& e) {
        UniValue result(UniValue::VOBJ);
        result.pushKV("success", false);
        result.pushKV("error", e);
        return result;
    } catch (...) {
        UniValue result(UniValue::VOBJ);
        result.pushKV("success", false);
        result.pushKV("error", JSONRPCError(RPC_MISC_ERROR, "Missing required fields"));
        return result;
    }
}

} // namespace

// Works in phases: check all timestamps, rewind the best block once, import the requests one by
// one, then run a single scan that starts early enough for the oldest of them. The scan comes
// last, so its failure has to be written back into results that already say success.
UniValue importmulti(const JSONRPCRequest& mainRequest)
{
    CWallet* const pwallet = GetWalletForJSONRPCRequest(mainRequest);
    if (!EnsureWalletIsAvailable(pwallet, mainRequest.fHelpRequested)) return NullUniValue;

    if (mainRequest.fHelpRequested || mainRequest.params.size() < 1 || mainRequest.params.size() > 2) {
        throw std::runtime_error(
            "importmulti \"requests\" ( \"options\" )\n"
            "\nImport addresses/scripts (with private or public keys, redeem script (P2SH)), rescanning all "
            "addresses in one-shot-only (rescan can be disabled via options).\n"
            "\nArguments:\n"
            "1. requests     (array, required) Data to be imported\n"
            "  [     (array of json objects)\n"
            "    {\n"
            "      \"scriptPubKey\": \"<script>\" | { \"address\":\"<address>\" }, (string / json, required) Type of "
            "scriptPubKey (string for script, json for address)\n"
            "      \"timestamp\": timestamp | \"now\"                        , (integer / string, required) Creation "
            "time of the key in seconds since the epoch,\n"
            "                                                              or the string \"now\" for the time of the "
            "chain's tip. Keys are rescanned from two hours before it.\n"
            "      \"redeemscript\": \"<script>\"                            , (string, optional) Allowed only if the "
            "scriptPubKey is a P2SH address or a P2SH scriptPubKey\n"
            "      \"pubkeys\": [\"<pubKey>\", ... ]                         , (array, optional) Array of strings "
            "giving pubkeys that must occur in the output or redeemscript\n"
            "      \"keys\": [\"<key>\", ... ]                               , (array, optional) Array of strings "
            "giving private keys whose corresponding public keys must occur in the output or redeemscript\n"
            "      \"internal\": <true>                                    , (boolean, optional, default: false) "
            "Stating whether matching outputs should be treated as not incoming payments\n"
            "      \"watchonly\": <true>                                   , (boolean, optional, default: false) "
            "Stating whether matching outputs should be considered watched even when they're not spendable, only "
            "allowed if keys are empty\n"
            "      \"label\": <label>                                      , (string, optional, default: '') Label "
            "to assign to the address (aka account name, for now), only allowed with internal=false\n"
            "    }\n"
            "  ,...\n"
            "  ]\n"
            "2. options                 (json, optional)\n"
            "  {\n"
            "     \"rescan\": <false>,         (boolean, optional, default: true) Stating if should rescan the "
            "blockchain after all imports\n"
            "  }\n"
            "\nResult:\n"
            "[                  (array of json objects) One result object per request, in the order given\n"
            "  { \"success\": true|false, \"error\": {...} }   (the error object only when success is false)\n"
            "  ,...\n"
            "]\n"
            "\nExamples:\n" +
            HelpExampleCli("importmulti",
                           "'[{ \"scriptPubKey\": { \"address\": \"<my address>\" }, \"timestamp\":1455191478 }, "
                           "{ \"scriptPubKey\": { \"address\": \"<my 2nd address>\" }, \"label\": \"example 2\", "
                           "\"timestamp\": 1455191480 }]'") +
            HelpExampleCli("importmulti",
                           "'[{ \"scriptPubKey\": { \"address\": \"<my address>\" }, \"timestamp\":1455191478 }]' "
                           "'{ \"rescan\": false}'") +
            "\nResponse is an array with the same size as the input that has the execution result :\n"
            "  [{ \"success\": true } , { \"success\": false, \"error\": { \"code\": -1, \"message\": \"Internal "
            "Server Error\"} }, ... ]\n");
    }

    // Fixes the outer types, an array and an optional object; the fields inside each request are
    // checked when that request is processed.
    RPCTypeCheck(mainRequest.params, {UniValue::VARR, UniValue::VOBJ});
    const UniValue& requests = mainRequest.params[0];

    bool fRescan = true;
    if (mainRequest.params.size() > 1) {
        const UniValue& options = mainRequest.params[1];
        if (options.exists("rescan")) fRescan = options["rescan"].get_bool();
    }

    // Held to the end of the call, so the tip read below, the starting block and the scan all
    // refer to the same chain.
    LOCK2(cs_main, pwallet->cs_wallet);
    // Asked for once for the whole batch, even if it turns out to hold only scripts to watch.
    EnsureWalletIsUnlocked(pwallet);

    // "now" stands for the median time of the last blocks up to the tip, not the computer's clock.
    // Without a tip it is 0.
    const int64_t now = chainActive.Tip() ? chainActive.Tip()->GetMedianTimePast() : 0;

    // Every timestamp is checked before anything is imported.
    for (const UniValue& data : requests.getValues()) GetImportTimestamp(data, now);

    int64_t nLowestTimestamp = 0;
    if (fRescan && chainActive.Tip()) {
        // The search for the lowest time starts at the tip's time, so a request dated in the
        // future cannot push the scan's start beyond the tip. Without a tip there is nothing to
        // scan and the rescan is turned off.
        nLowestTimestamp = chainActive.Tip()->GetBlockTime();
    } else {
        fRescan = false;
    }

    // Done once and before the first request, so an interrupted batch is covered from its first
    // key on.
    if (fRescan) RewindBestBlockForImport(pwallet);

    bool fRunScan = false;
    UniValue response(UniValue::VARR);
    for (const UniValue& data : requests.getValues()) {
        // Times below 1 are raised to 1, so 0 and -50 both become 1, the value that makes the scan
        // below start at the genesis block.
        const int64_t timestamp = std::max(GetImportTimestamp(data, now), static_cast<int64_t>(1));
        const UniValue result = ProcessImport(pwallet, data, timestamp);
        response.push_back(result);
        if (!fRescan) continue;
        // One success is enough to make the scan worthwhile; if every request failed, no scan
        // runs.
        if (result["success"].get_bool()) fRunScan = true;
        // Failed requests lower the time too. With a success at 1500000000 and a failure at
        // 1400000000, the scan starts from the earlier one.
        nLowestTimestamp = std::min(nLowestTimestamp, timestamp);
    }

    CBlockIndex* pindex = nullptr;
    if (fRescan && fRunScan && requests.size()) {
        // For a lowest time of 1455191478 the search asks for 1455191478 - 7200 = 1455184278. A
        // lowest time of 5000 would give -2200, which is raised to 0, and a time of 1 goes
        // straight to the genesis block.
        pindex = nLowestTimestamp > 1
                     ? chainActive.FindEarliestAtLeast(std::max<int64_t>(nLowestTimestamp - TIMESTAMP_WINDOW, 0))
                     : chainActive.Genesis();
    }
    // Nothing to look for: the record goes back to where it was.
    if (fRescan && !pindex) pwallet->SetBestChain(chainActive.GetLocator());
    if (pindex) {
        // Two kinds of trouble come back separately: the text reports transactions that could not
        // be stored, the returned block shows which part of the chain was read.
        std::string strScanError;
        const CBlockIndex* scannedRange = pwallet->ScanForImport(pindex, true, strScanError);
        // Runs before the results are examined, so transactions that the scan did store are
        // re-accepted even if requests are then marked as failed.
        pwallet->ReacceptWalletTransactions();
        if (!strScanError.empty()) {
            // What the scan found is not all stored: no request that
            // needed it succeeded.
            UniValue rebuilt(UniValue::VARR);
            // getValues gives read-only access, so a new array is built and swapped in. Order and
            // length must stay the same, because the client matches results to requests by
            // position.
            for (const UniValue& result : response.getValues()) {
                // A request that failed on its own account keeps its first error, which says more
                // than the scan's.
                if (!result["success"].get_bool()) {
                    rebuilt.push_back(result);
                    continue;
                }
                UniValue failed(UniValue::VOBJ);
                failed.pushKV("success", false);
                failed.pushKV("error", JSONRPCError(RPC_WALLET_ERROR, strScanError));
                rebuilt.push_back(failed);
            }
            response = rebuilt;
        } else if (!scannedRange || scannedRange->nHeight > pindex->nHeight) {
            // A block could not be read: requests older than the last run
            // of blocks that was read count as failed. When no block was
            // read at all, every request without an error fails, under the
            // tip's time.
            const int64_t nScanFailTime =
                scannedRange ? scannedRange->GetBlockTimeMax() : chainActive.Tip()->GetBlockTimeMax();
            UniValue rebuilt(UniValue::VARR);
            const std::vector<UniValue>& results = response.getValues();
            // Index i fits both arrays because the import loop pushed exactly one result for each
            // request, in order.
            for (size_t i = 0; i < requests.size(); i++) {
                const UniValue& request = requests.getValues().at(i);
                // Say the fail time is 1500000000. A request dated 1500010000 gives 1500002800
                // after the window is taken off and keeps its result; one dated 1500005000 gives
                // 1499997800 and fails. A null scannedRange stops the second test, so only entries
                // with an error are kept then.
                if (results.at(i).exists("error") ||
                    (scannedRange && GetImportTimestamp(request, now) - TIMESTAMP_WINDOW >= nScanFailTime)) {
                    rebuilt.push_back(results.at(i));
                    continue;
                }
                UniValue result(UniValue::VOBJ);
                result.pushKV("success", false);
                result.pushKV("error", JSONRPCError(RPC_MISC_ERROR,
                                                    strprintf("Failed to rescan before time %d, transactions "
                                                              "may be missing.",
                                                              nScanFailTime)));
                rebuilt.push_back(result);
            }
            response = rebuilt;
        }
    }
    // The call itself succeeds even when every entry failed, so a client has to look at each
    // "success" value.
    return response;
}
