#include "wallet/wallet.h"

#include "wallet/walletdb.h"

CWallet* pwalletMain = nullptr;

CWallet::~CWallet()
{
    delete pwalletdbEncryption;
    pwalletdbEncryption = nullptr;
}

bool CWallet::SupportsFeature(WalletFeature wf) const
{
    LOCK(cs_wallet);
    return nWalletMaxVersion >= wf;
}

int CWallet::GetVersion() const
{
    LOCK(cs_wallet);
    return nWalletVersion;
}

bool CWallet::SetMinVersion(WalletFeature nVersion, CWalletDB* pwalletdbIn, bool fExplicit)
{
    LOCK(cs_wallet);
    if (nWalletVersion >= nVersion) return true;

    // An explicit upgrade beyond the maximum goes to the latest version.
    if (fExplicit && nVersion > nWalletMaxVersion) nVersion = FEATURE_LATEST;

    nWalletVersion = nVersion;
    if (nVersion > nWalletMaxVersion) nWalletMaxVersion = nVersion;

    if (fFileBacked) {
        CWalletDB* pwalletdb = pwalletdbIn ? pwalletdbIn : new CWalletDB(strWalletFile);
        if (nWalletVersion > FEATURE_ENCRYPTION) pwalletdb->WriteMinVersion(nWalletVersion);
        if (!pwalletdbIn) delete pwalletdb;
    }
    return true;
}

bool CWallet::SetMaxVersion(int nVersion)
{
    LOCK(cs_wallet);
    if (nWalletVersion > nVersion) return false;
    nWalletMaxVersion = nVersion;
    return true;
}
