// Accounts, the address book and destination data: accounting entries and
// moves between accounts, account balances and receiving keys, labels and
// purposes of destinations and the key/value pairs attached to them.
#include "wallet/wallet.h"

#include "base/logging.h"
#include "net/timedata.h"
#include "script/base58.h"
#include "validation/validation.h"
#include "wallet/walletdb.h"

// Keeps the wallet's books by account name: entries that shift amounts between accounts without a
// coin transaction, the resulting balances, and the names, purposes and key/value data attached to
// destinations. An account's balance is gathered from mapWallet by matching address-book names,
// and the accounting entries in the wallet file are added to it. Changes to names and purposes go
// to mapAddressBook first, then to listeners, then to the file if the wallet is file backed.
// Overloads that take a CWalletDB let several steps share one database transaction; the others
// open their own.
bool CWallet::AddAccountingEntry(const CAccountingEntry& entry, CWalletDB* pwalletdb)
{
    // The file comes first: an entry that could not be written is not added to laccentries or
    // wtxOrdered.
    if (!pwalletdb->WriteAccountingEntry_Backend(entry)) return false;

    laccentries.push_back(entry);
    // wtxOrdered must point at the kept copy, as the caller's entry may be a local that is soon
    // gone, like debit in AccountMove.
    CAccountingEntry& entryKept = laccentries.back();
    wtxOrdered.insert(std::make_pair(entryKept.nOrderPos, TxPair(nullptr, &entryKept)));
    return true;
}

bool CWallet::AddAccountingEntry(const CAccountingEntry& entry)
{
    CWalletDB walletdb(strWalletFile);
    return AddAccountingEntry(entry, &walletdb);
}

// Writes two entries in one database transaction that cancel out over all accounts: moving 5 from
// "a" to "b" stores -5 for "a" and +5 for "b", each naming the other side.
bool CWallet::AccountMove(const std::string& strFrom, const std::string& strTo, CAmount nAmount,
                          const std::string& strComment)
{
    CWalletDB walletdb(strWalletFile);
    if (!walletdb.StartTxn()) return false;

    // Read once, so both halves carry the same time.
    const int64_t nNow = GetAdjustedTime();

    CAccountingEntry debit;
    debit.nOrderPos = IncOrderPosNext(&walletdb);
    debit.strAccount = strFrom;
    debit.nCreditDebit = -nAmount;
    debit.nTime = nNow;
    debit.strOtherAccount = strTo;
    debit.strComment = strComment;
    const bool fDebitWritten = AddAccountingEntry(debit, &walletdb);

    CAccountingEntry credit;
    credit.nOrderPos = IncOrderPosNext(&walletdb);
    credit.strAccount = strTo;
    credit.nCreditDebit = nAmount;
    credit.nTime = nNow;
    credit.strOtherAccount = strFrom;
    credit.strComment = strComment;
    const bool fCreditWritten = AddAccountingEntry(credit, &walletdb);

    // Half a move must never reach the file.
    if (!fDebitWritten || !fCreditWritten) {
        LogPrintf("%s: an entry could not be written, the move is not stored\n", __func__);
        walletdb.AbortTxn();
        return false;
    }
    return walletdb.CommitTxn();
}

void CWallet::ListAccountCreditDebit(const std::string& strAccount, std::list<CAccountingEntry>& entries)
{
    CWalletDB walletdb(strWalletFile);
    walletdb.ListAccountCreditDebit(strAccount, entries);
}

// Adds receipts and subtracts sends and fees over mapWallet. nMinDepth holds back receipts only:
// with nMinDepth 1, an unconfirmed transaction that receives 10, sends 3 and pays a fee of 1
// changes the balance by -4.
CAmount CWallet::GetAccountBalance(CWalletDB& walletdb, const std::string& strAccount, int nMinDepth,
                                   const OwnershipFilter& filter)
{
    CAmount nBalance = 0;
    for (const auto& item : mapWallet) {
        const CWalletTx& wtx = item.second;
        if (!CheckFinalTx(*wtx.tx) || wtx.GetBlocksToMaturity() > 0) continue;
        const int nDepth = wtx.GetDepthInMainChain();
        // A negative depth marks a transaction in conflict with the chain, so neither its receipts
        // nor its sends count.
        if (nDepth < 0) continue;

        CAmount nReceived, nSent, nFee;
        wtx.GetAccountAmounts(strAccount, nReceived, nSent, nFee, filter);
        if (nReceived != 0 && nDepth >= nMinDepth) nBalance += nReceived;
        nBalance -= nSent + nFee;
    }
    // Moves between accounts have no transaction in mapWallet, so their sum has to come from the
    // file.
    nBalance += walletdb.GetAccountCreditDebit(strAccount);
    return nBalance;
}

CAmount CWallet::GetAccountBalance(const std::string& strAccount, int nMinDepth, const OwnershipFilter& filter)
{
    CWalletDB walletdb(strWalletFile);
    return GetAccountBalance(walletdb, strAccount, nMinDepth, filter);
}

// Sends and the fee fall to the account the transaction was sent from, receipts to the account
// whose name the address carries. One transaction can therefore debit one account and credit
// another.
void CWalletTx::GetAccountAmounts(const std::string& strAccount, CAmount& nReceived, CAmount& nSent, CAmount& nFee,
                                  const OwnershipFilter& filter) const
{
    nReceived = nSent = nFee = 0;

    CAmount nTxFee;
    std::string strSentAccount;
    std::list<COutputEntry> listReceived;
    std::list<COutputEntry> listSent;
    GetAmounts(listReceived, listSent, nTxFee, strSentAccount, filter);

    if (strAccount == strSentAccount) {
        for (const COutputEntry& entry : listSent) nSent += entry.amount;
        nFee = nTxFee;
    }

    LOCK(pwallet->cs_wallet);
    for (const COutputEntry& entry : listReceived) {
        const auto mi = pwallet->mapAddressBook.find(entry.destination);
        // An entry with a different name adds nothing, even when strAccount is empty. The fallback
        // below is just for destinations that have no entry.
        if (mi != pwallet->mapAddressBook.end()) {
            if (mi->second.name == strAccount) nReceived += entry.amount;
        } else if (strAccount.empty()) {
            // Unlabelled addresses belong to the default account.
            nReceived += entry.amount;
        }
    }
}

// The result tells whether the file was written, not whether memory changed: without a backing
// file the entry is set and the answer is still false. GetAccountPubkey therefore tests
// fFileBacked as well.
bool CWallet::SetAddressBook(const CTxDestination& address, const std::string& strName, const std::string& strPurpose)
{
    bool fUpdated = false;
    {
        LOCK(cs_wallet);
        const auto mi = mapAddressBook.find(address);
        // Must be settled before operator[] creates the entry, or new addresses would be announced
        // as updates.
        fUpdated = mi != mapAddressBook.end();
        CAddressBookData& data = mapAddressBook[address];
        data.name = strName;
        // An empty purpose means "leave it as it is", so a mere relabelling keeps the stored
        // purpose here and in the file.
        if (!strPurpose.empty()) data.purpose = strPurpose;
    }
    // Sent after the scope above ends, so this method's own lock on cs_wallet is released before
    // listeners run.
    NotifyAddressBookChanged(this, address, strName, ::IsMine(*this, address, SIGVERSION_LEGACY) != NOT_MINE,
                             strPurpose, fUpdated ? CT_UPDATED : CT_NEW);
    if (!fFileBacked) return false;

    const std::string strAddress = CTAVRINAddress(address).ToString();
    if (!strPurpose.empty() && !CWalletDB(strWalletFile).WritePurpose(strAddress, strPurpose)) return false;
    return CWalletDB(strWalletFile).WriteName(strAddress, strName);
}

bool CWallet::DelAddressBook(const CTxDestination& address)
{
    const std::string strAddress = CTAVRINAddress(address).ToString();
    {
        LOCK(cs_wallet);
        if (fFileBacked) {
            const auto mi = mapAddressBook.find(address);
            if (mi != mapAddressBook.end()) {
                // The keys to erase are known from the entry in memory, so this has to run before
                // mapAddressBook.erase below. A failed erase is logged and the others still go
                // ahead.
                for (const auto& item : mi->second.destdata) {
                    if (!CWalletDB(strWalletFile).EraseDestData(strAddress, item.first)) {
                        LogPrintf("%s: could not erase the destination data \"%s\" of %s\n", __func__, item.first,
                                  strAddress);
                    }
                }
            }
        }
        mapAddressBook.erase(address);
    }
    NotifyAddressBookChanged(this, address, "", ::IsMine(*this, address, SIGVERSION_LEGACY) != NOT_MINE, "",
                             CT_DELETED);
    if (!fFileBacked) return false;

    if (!CWalletDB(strWalletFile).ErasePurpose(strAddress)) {
        LogPrintf("%s: could not erase the purpose of %s\n", __func__, strAddress);
    }
    // The erase of the name alone decides the result; a purpose that stays behind is just logged.
    return CWalletDB(strWalletFile).EraseName(strAddress);
}

// Matches names exactly. An empty strAccount finds entries with an empty name, but not own
// addresses without an entry, which GetAccountAmounts does count to "".
std::set<CTxDestination> CWallet::GetAccountAddresses(const std::string& strAccount) const
{
    LOCK(cs_wallet);
    std::set<CTxDestination> result;
    for (const auto& item : mapAddressBook) {
        if (item.second.name == strAccount) result.insert(item.first);
    }
    return result;
}

// Hands out the account's current key, or a fresh one from the pool if forced, if the current key
// is not valid, or if a wallet transaction already pays it. Returns false when the pool yields no
// key.
bool CWallet::GetAccountPubkey(CPubKey& pubKey, const std::string& strAccount, bool fForceNew)
{
    CWalletDB walletdb(strWalletFile);
    CAccount account;
    walletdb.ReadAccount(strAccount, account);

    if (!fForceNew) {
        if (!account.vchPubKey.IsValid()) {
            fForceNew = true;
        } else {
            // A key that has received coins is not handed out again.
            const CScript scriptPubKey = GetScriptForDestination(account.vchPubKey.GetID());
            for (auto it = mapWallet.begin(); it != mapWallet.end(); ++it) {
                for (const CTxOut& txout : it->second.tx->vout) {
                    if (txout.scriptPubKey == scriptPubKey) {
                        fForceNew = true;
                        break;
                    }
                }
                // The break above leaves just the loop over outputs; this one ends the walk over
                // mapWallet.
                if (fForceNew) break;
            }
        }
    }

    if (fForceNew) {
        if (!GetKeyFromPool(account.vchPubKey)) return false;
        // A key whose account the file does not know would count to "".
        if (!SetAddressBook(account.vchPubKey.GetID(), strAccount, "receive") && fFileBacked) {
            throw CLabelWriteError("GetAccountPubkey: the label of the account's new key could not be written");
        }
        // A failure here is only logged: the key is already labelled, and receipts are matched to
        // accounts by that label.
        if (!walletdb.WriteAccount(strAccount, account)) {
            LogPrintf("%s: could not write the account \"%s\"\n", __func__, strAccount);
        }
    }
    pubKey = account.vchPubKey;
    return true;
}

bool CWallet::AddDestData(const CTxDestination& dest, const std::string& key, const std::string& value)
{
    if (boost::get<CNoDestination>(&dest)) return false;
    mapAddressBook[dest].destdata.insert(std::make_pair(key, value));
    if (!fFileBacked) return true;
    return CWalletDB(strWalletFile).WriteDestData(CTAVRINAddress(dest).ToString(), key, value);
}

bool CWallet::EraseDestData(const CTxDestination& dest, const std::string& key)
{
    // A key that was not there gives false, and the file is left alone.
    if (!mapAddressBook[dest].destdata.erase(key)) return false;
    if (!fFileBacked) return true;
    return CWalletDB(strWalletFile).EraseDestData(CTAVRINAddress(dest).ToString(), key);
}

// Looks in memory only. value may be null when the caller just wants to know whether the key
// exists.
bool CWallet::GetDestData(const CTxDestination& dest, const std::string& key, std::string* value) const
{
    const auto mi = mapAddressBook.find(dest);
    if (mi == mapAddressBook.end()) return false;
    const auto j = mi->second.destdata.find(key);
    if (j == mi->second.destdata.end()) return false;
    if (value) *value = j->second;
    return true;
}
