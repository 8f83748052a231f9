#include "wallet/wallet.h"

#include "base/args.h"
#include "base/datadir.h"
#include "base/logging.h"
#include "base/streams.h"
#include "base/translation.h"
#include "validation/ui_interface.h"
#include "wallet/walletdb.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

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

bool CWallet::Verify()
{
    if (GetBoolArg("-disablewallet", DEFAULT_DISABLE_WALLET)) return true;

    uiInterface.InitMessage(_("Verifying wallet..."));
    const std::string walletFile = GetArg("-wallet", DEFAULT_WALLET_DAT);

    std::string strError;
    if (!CWalletDB::VerifyEnvironment(walletFile, GetDataDir(), strError)) return InitError(strError);

    std::string strWarning;
    const bool fVerified = CWalletDB::VerifyDatabaseFile(walletFile, GetDataDir(), strWarning, strError);
    if (!strWarning.empty()) InitWarning(strWarning);
    if (!fVerified) return InitError(strError);
    return true;
}

void CWallet::Flush(bool fShutdown)
{
    bitdb.Flush(fShutdown);
}

bool CWallet::BackupWallet(const std::string& strDest)
{
    if (!fFileBacked) return false;
    while (true) {
        {
            LOCK(bitdb.cs_env);
            auto it = bitdb.mapFileUseCount.find(strWalletFile);
            if (it == bitdb.mapFileUseCount.end() || it->second == 0) {
                // Detached, the file is complete without the log files. A
                // file without an entry has not been opened since its last
                // detach: it is complete already, and detaching it again
                // would rewrite every page for nothing.
                if (it != bitdb.mapFileUseCount.end()) {
                    bitdb.CloseDb(strWalletFile);
                    bitdb.CheckpointLSN(strWalletFile);
                    bitdb.mapFileUseCount.erase(it);
                }

                const fs::path pathSrc = GetDataDir() / strWalletFile;
                fs::path pathDest(strDest);
                if (fs::is_directory(pathDest)) pathDest /= strWalletFile;

                // Copying a file over itself would empty the wallet.
                boost::system::error_code ec;
                if (fs::equivalent(pathSrc, pathDest, ec)) {
                    LogPrintf("error copying %s to %s - %s\n", strWalletFile, pathDest.string(),
                              "the destination is the wallet file itself");
                    return false;
                }

                // The backup is built beside the destination and replaces it
                // in one rename: an old backup survives a failed copy whole.
                std::string strCopyError = "the backup could not be written";
                bool fCopied = false;
                try {
                    fCopied = ReplaceFileAtomically(
                        pathDest, STREAM_DISK, CLIENT_VERSION,
                        [&](CAutoFile& fileOut) {
                            FILE* fileIn = fopen(pathSrc.string().c_str(), "rb");
                            if (fileIn == nullptr) {
                                strCopyError = std::strerror(errno);
                                return false;
                            }
                            std::vector<char> vBuf(1 << 20);
                            bool fRead = true;
                            while (true) {
                                const size_t nRead = fread(vBuf.data(), 1, vBuf.size(), fileIn);
                                if (nRead > 0) fileOut.write(vBuf.data(), nRead);
                                if (nRead < vBuf.size()) {
                                    if (ferror(fileIn)) {
                                        strCopyError = std::strerror(errno);
                                        fRead = false;
                                    }
                                    break;
                                }
                            }
                            fclose(fileIn);
                            return fRead;
                        },
                        true);
                } catch (const std::exception& e) {
                    strCopyError = e.what();
                }
                if (!fCopied) {
                    LogPrintf("error copying %s to %s - %s\n", strWalletFile, pathDest.string(), strCopyError);
                    return false;
                }
                LogPrintf("copied %s to %s\n", strWalletFile, pathDest.string());
                return true;
            }
        }
        MilliSleep(100);
    }
}
