// The wallet's RPC commands: their static table and its registration, and the
// helpers that every RPC handler needing the wallet uses (the wallet a request
// acts on, its availability, the unlocked-wallet check, account names and the
// passphrase notice of help texts). Called on RPC worker threads and the
// console's executor; the registration on the start-up thread only.
#ifndef TAVRIN_WALLET_RPCHELPERS_H
#define TAVRIN_WALLET_RPCHELPERS_H

#include "script/standard.h"

#include <univalue.h>

#include <cstddef>
#include <functional>
#include <string>

class CRPCCommand;
class CRPCTable;
class CWallet;
class JSONRPCRequest;

/** The process's wallet, whatever the request holds; null when there is none. */
CWallet* GetWalletForJSONRPCRequest(const JSONRPCRequest& request);

/** True when there is a wallet. Without one: false when fAvoidException (a
 *  help request), else throws -32601 "Method not found (disabled)". */
bool EnsureWalletIsAvailable(CWallet* pwallet, bool fAvoidException);

/** "\nRequires wallet passphrase to be set with walletpassphrase call." for an
 *  encrypted wallet, else the empty text. */
std::string HelpRequiringPassphrase(CWallet* pwallet);

/** Throws -13 when the wallet is encrypted and locked. */
void EnsureWalletIsUnlocked(CWallet* pwallet);

/** Before an import that rescans adds anything: moves the wallet's recorded
 *  best block back to the genesis block, so that a stop before the rescan
 *  has stored what it found leaves the next start to scan the chain again.
 *  Throws -4 when that cannot be written. Caller holds cs_main and the
 *  wallet lock. */
void RewindBestBlockForImport(CWallet* pwallet);

/** Runs f, which may write new keys (a key-pool top-up, a key made for an
 *  empty pool) and label them (an account's new receiving key). A key that
 *  could not be written to the wallet file is logged and fails with -4 and a
 *  plain text, a label that could not be written fails as in SetLabel;
 *  nothing was handed out then. */
void WithNewKeyWrites(const std::function<void()>& f);

/** The error of a label that could not be written to the wallet file: -4. */
UniValue LabelNotWrittenError();

/** Gives the destination its label and, unless empty, its purpose
 *  (CWallet::SetAddressBook). False, logged, when the wallet has a file and
 *  the label could not be written to it: the label then lasts only until
 *  the node stops. */
bool WriteLabel(CWallet* pwallet, const CTxDestination& dest, const std::string& strLabel,
                const std::string& strPurpose);

/** WriteLabel, failing with LabelNotWrittenError when it returns false. */
void SetLabel(CWallet* pwallet, const CTxDestination& dest, const std::string& strLabel, const std::string& strPurpose);

/** The account name of a JSON string; "*" is refused with -11. */
std::string AccountFromValue(const UniValue& value);

/** The wallet's command table in registration order, and its length. */
const CRPCCommand* WalletRPCCommands(size_t& nCount);

/** Appends every row of the wallet's table to `table`, unless "-disablewallet"
 *  is set. A name already present stays as it was. */
void RegisterWalletRPCCommands(CRPCTable& table);

#endif
