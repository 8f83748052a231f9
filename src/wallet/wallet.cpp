#include "wallet/wallet.h"

#include "base/args.h"
#include "base/datadir.h"
#include "base/logging.h"
#include "base/streams.h"
#include "base/strformat.h"
#include "base/translation.h"
#include "base/zeroafterfree.h"
#include "validation/ui_interface.h"
#include "wallet/db.h"
#include "wallet/nodefiles.h"
#include "wallet/walletdb.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

CWallet* pwalletMain = nullptr;

namespace {

/** Copies the file to the descriptor in the kernel, or where that is not
 *  possible through a buffer wiped before it is freed; false with the
 *  reason in strError. */
bool CopyWalletBytes(const fs::path& pathSrc, int fdOut, std::string& strError)
{
    const int fdIn = ::open(pathSrc.c_str(), O_RDONLY | O_CLOEXEC);
    if (fdIn < 0) {
        strError = std::strerror(errno);
        return false;
    }
    bool fCopied = false;
    bool fInKernel = true;
    std::vector<unsigned char, zero_after_free_allocator<unsigned char>> vBuf;
    while (true) {
        ssize_t nRead;
        if (fInKernel) {
            nRead = ::copy_file_range(fdIn, nullptr, fdOut, nullptr, 1 << 20, 0);
            // Not offered between these two files: copy by hand from where it stopped.
            if (nRead < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
                fInKernel = false;
                vBuf.resize(1 << 16);
                continue;
            }
        } else {
            nRead = ::read(fdIn, vBuf.data(), vBuf.size());
            for (ssize_t nDone = 0; nRead > 0 && nDone < nRead;) {
                const ssize_t nWritten = ::write(fdOut, vBuf.data() + nDone, nRead - nDone);
                if (nWritten < 0 && errno == EINTR) continue;
                if (nWritten <= 0) {
                    nRead = -1;
                    break;
                }
                nDone += nWritten;
            }
        }
        if (nRead < 0 && errno == EINTR) continue;
        if (nRead < 0) {
            strError = std::strerror(errno);
            break;
        }
        if (nRead == 0) {
            fCopied = true;
            break;
        }
    }
    ::close(fdIn);
    return fCopied;
}

/** Removes the partial copies that backups to pathDest stopped midway left
 *  beside it. Caller holds cs_env, which every backup holds while it copies. */
void RemoveStaleBackupTemporaries(const fs::path& pathDest)
{
    const fs::path dir = pathDest.has_parent_path() ? pathDest.parent_path() : fs::path(".");
    const std::string strDest = pathDest.filename().string();
    boost::system::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (!IsReplacementTemporary(it->path().filename().string(), strDest)) continue;
        boost::system::error_code ecType;
        if (!fs::is_regular_file(fs::symlink_status(it->path(), ecType))) continue;
        boost::system::error_code ecRemove;
        fs::remove(it->path(), ecRemove);
        if (ecRemove) {
            LogPrintf("cannot remove %s: %s\n", it->path().string(), ecRemove.message());
        } else {
            LogPrintf("removed %s, left by an unfinished backup\n", it->path().string());
        }
    }
}

} // namespace

CWallet::~CWallet()
{
    delete pwalletdbEncryption;
    pwalletdbEncryption = nullptr;
}

std::string NotWrittenToWalletFileText(const std::string& strWhat)
{
    return strWhat + " could not be written to the wallet file; free some disk space and try again";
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
        std::unique_ptr<CWalletDB> pOwned;
        CWalletDB& walletdb = pwalletdbIn ? *pwalletdbIn : KeyWriteHandle(pOwned);
        if (nWalletVersion > FEATURE_ENCRYPTION) walletdb.WriteMinVersion(nWalletVersion);
    }
    return true;
}

void CWallet::LoadMinVersion(int nVersion)
{
    LOCK(cs_wallet);
    nWalletVersion = nVersion;
    if (nWalletMaxVersion < nVersion) nWalletMaxVersion = nVersion;
}

bool CWallet::SetMaxVersion(int nVersion)
{
    LOCK(cs_wallet);
    if (nWalletVersion > nVersion) return false;
    nWalletMaxVersion = nVersion;
    return true;
}

/** When the open kept the log it found aside for the wallet file, that
 *  log may hold only the records the file's own encryption wrote before its
 *  rewrite replaced the file, or a start's rewrite began from: the file's
 *  record of the unfinished rewrite names those files, and the open's
 *  warning then says so. A file that cannot be read is left to the checks
 *  that follow (logged). */
static void TellLogKeptForEncryption(const std::string& walletFile)
{
    if (!bitdb.IsLogKeptAsideFor(walletFile)) return;
    std::vector<unsigned char> vchPlainFileUid;
    std::set<std::vector<unsigned char>> setRewrittenFileUids;
    try {
        if (CWalletDB(walletFile, "r").ReadEncryptionRewritePending(&vchPlainFileUid, &setRewrittenFileUids)) {
            bitdb.NoteKeptLogSpentByEncryption(walletFile, vchPlainFileUid, setRewrittenFileUids);
        }
    } catch (const std::exception& e) {
        LogPrintf("The wallet file %s could not be read for an unfinished encryption: %s\n", walletFile, e.what());
    }
    // The file is left detached, as the open found it.
    bitdb.Flush(false);
}

/** Ends a start that the wallet's check refused with strError: the
 *  environment the check opened is closed. A log it made is removed, so
 *  that the refused start leaves nothing behind; one it found stays, for
 *  the wallet file of the next start, which this one never opened. */
static bool RefuseWalletStart(const std::string& strError)
{
    bitdb.CloseAfterRefusedStart();
    return InitError(strError);
}

bool CWallet::Verify()
{
    if (GetBoolArg("-disablewallet", DEFAULT_DISABLE_WALLET)) return true;

    uiInterface.InitMessage(_("Verifying wallet..."));
    const std::string walletFile = GetArg("-wallet", DEFAULT_WALLET_DAT);
    // A wallet under a name the node writes itself would be overwritten,
    // moved or deleted by it: refused before anything is made.
    if (IsNodeFileName(walletFile)) {
        return InitError(strprintf(_("Wallet %s is a name the node gives its own files in data directory %s; nothing "
                                     "was made. Choose another name for -wallet."),
                                   walletFile, GetDataDir().string()));
    }
    // Nor one that a link, or a second name of a file, leads among them: the
    // node would overwrite or delete the file the wallet is kept in. The
    // wallet file's own name, a file of the user's it leads to elsewhere,
    // and the names a salvage saves an original under (which the wallet file
    // may bear, or have as a second name the start removes) are no node
    // file. A name with a folder in it, and a link that leads nowhere or
    // cannot be followed, are refused with why by the environment's check.
    const fs::path pathWallet = GetDataDir() / walletFile;
    boost::system::error_code ec;
    if (walletFile.find('/') == std::string::npos && fs::exists(pathWallet, ec) &&
        IsNodeFile(pathWallet, "", false)) {
        if (fs::is_symlink(fs::symlink_status(pathWallet, ec))) {
            return InitError(strprintf(_("Wallet %s is a link leading to %s, among the node's own files and folders; "
                                         "nothing was made. Choose a wallet file outside them for -wallet."),
                                       walletFile, QuotedPath(FileBehindLinks(pathWallet))));
        }
        return InitError(strprintf(_("Wallet %s is a second name of one of the node's own files in data directory "
                                     "%s; nothing was made. Choose a wallet file outside them for -wallet."),
                                   walletFile, GetDataDir().string()));
    }

    std::string strError;
    const bool fEnvironment = CWalletDB::VerifyEnvironment(walletFile, GetDataDir(), strError);
    if (fEnvironment) TellLogKeptForEncryption(walletFile);
    // What the open did with an old log (kept it aside, could not wipe it).
    for (const std::string& strWarning : bitdb.TakeOpenWarnings()) InitWarning(strWarning);
    if (!fEnvironment) return RefuseWalletStart(strError);
    CDB::RemoveSalvageLeftovers(walletFile, GetDataDir());

    const bool fSalvageAsked = GetBoolArg("-salvagewallet", false);
    // The salvage that saved the original file aside, if any.
    CDBEnv::SalvageOutcome salvage;
    if (fSalvageAsked) {
        // Only the keys of a damaged file are rescued; a rescan restores the rest.
        CWallet dummyWallet;
        const bool fSalvaged = CWalletDB::Recover(walletFile, &dummyWallet, CWalletDB::RecoverKeysOnlyFilter);
        {
            LOCK(bitdb.cs_env);
            salvage = bitdb.salvageLast;
        }
        if (!fSalvaged) return RefuseWalletStart(salvage.FailureText(walletFile, GetDataDir()));
    }

    std::string strWarning;
    const bool fVerified = CWalletDB::VerifyDatabaseFile(walletFile, GetDataDir(), strWarning, strError);
    // The salvage asked for saved the whole original, keys and all, as the
    // one a damaged file gets does: told as that one is.
    if (fSalvageAsked && !salvage.pathSaved.empty()) {
        strWarning = _("Warning: Wallet file salvaged, as -salvagewallet asked!") + " " +
                     salvage.SavedText(walletFile, GetDataDir()) + (strWarning.empty() ? "" : " " + strWarning);
    }
    if (salvage.pathSaved.empty()) {
        LOCK(bitdb.cs_env);
        salvage = bitdb.salvageLast;
    }
    // A salvage copies only the live records, but the file it saved aside
    // still holds the plain keys an unfinished encryption's rewrite was due
    // to remove.
    bool fRewritePending = false;
    if (fVerified && !salvage.pathSaved.empty()) {
        fRewritePending = CWalletDB(walletFile, "r").ReadEncryptionRewritePending();
        // The file is left detached, as the checks found it.
        bitdb.Flush(false);
    }
    if (fRewritePending) {
        if (!strWarning.empty()) strWarning += " ";
        // Named as it is kept, with the data folder's link to it: removing
        // the link alone would leave the plain keys where the wallet is kept.
        if (salvage.pathSavedLink.empty()) {
            strWarning += strprintf(_("Warning: The wallet's encryption had not finished: the original file saved as "
                                      "%s still holds unencrypted keys. Check the salvaged wallet, then delete that "
                                      "file."),
                                    QuotedPath(salvage.pathSaved));
        } else {
            strWarning += strprintf(_("Warning: The wallet's encryption had not finished: the original file saved as "
                                      "%s still holds unencrypted keys. Check the salvaged wallet, then delete that "
                                      "file and the link to it."),
                                    QuotedPathAndLink(salvage.pathSaved, salvage.pathSavedLink));
        }
    }
    if (!strWarning.empty()) InitWarning(strWarning);
    if (!fVerified) return RefuseWalletStart(strError);
    return true;
}

void CWallet::Flush(bool fShutdown)
{
    bitdb.Flush(fShutdown);
}

bool CWallet::BackupWallet(const std::string& strDest)
{
    std::string strReason;
    return IsBackupMade(BackupWalletWithResult(strDest, strReason));
}

bool CWallet::IsBackupMade(BackupResult result)
{
    return result == BackupResult::COPIED || result == BackupResult::COPIED_ENCRYPTION_FINISHED;
}

bool CWallet::IsEncryptionFinishedByBackup(BackupResult result)
{
    return result == BackupResult::COPIED_ENCRYPTION_FINISHED ||
           result == BackupResult::ENCRYPTION_FINISHED_NOT_COPIED;
}

std::string CWallet::BackupEncryptionNote(BackupResult result, const std::string& strReason)
{
    switch (result) {
    case BackupResult::ENCRYPTION_UNFINISHED:
        // A log that must stay for another file is no full disk, and is named.
        if (const std::string strLog = bitdb.WhyTheLogStays(); !strLog.empty()) {
            return strprintf(_("No backup was made: the wallet's encryption is unfinished, as old unencrypted keys "
                               "may remain in the wallet's log until it is wiped, and %s. Make that file available "
                               "and writable, then call encryptwallet again with the same passphrase, or restart the "
                               "node, to finish the encryption; a backup then finishes it too."),
                             strLog);
        }
        return _("No backup was made: the wallet's encryption is unfinished, its file could not be rewritten (is the "
                 "disk full?) and may still hold old unencrypted keys. Free some disk space, then call encryptwallet "
                 "again with the same passphrase, or restart the node, to finish the encryption; a backup with room "
                 "finishes it too.");
    case BackupResult::ENCRYPTION_FINISHED_NOT_COPIED:
        return strprintf(_("No backup was made. %s But the wallet's encryption is now finished: its file was "
                           "rewritten and holds no old unencrypted keys."),
                         strReason.empty() ? _("The copy could not be written.") : strReason);
    case BackupResult::COPIED_ENCRYPTION_FINISHED:
        return _("The wallet's encryption is now finished: its file was rewritten before the copy, and neither holds "
                 "old unencrypted keys.");
    case BackupResult::COPIED:
    case BackupResult::FAILED:
        break;
    }
    return "";
}

CWallet::BackupResult CWallet::BackupWalletWithResult(const std::string& strDest, std::string& strReason)
{
    strReason.clear();
    if (!fFileBacked) {
        strReason = _("The wallet is not kept in a file.");
        return BackupResult::FAILED;
    }
    // Held throughout, so that no encryption begins between the check of
    // its rewrite and the copy.
    LOCK(cs_wallet);
    fs::path pathDest(strDest);
    boost::system::error_code ec;
    if (fs::is_directory(pathDest, ec)) pathDest /= strWalletFile;
    // A path that cannot be looked at (a link loop, a name too long) is no
    // destination, nor is a link to a missing file, nor anything but a file:
    // a FIFO's or a device's readers would get nothing while the copy landed
    // on disk.
    const std::string strNotAFile = WhyNotAFileDestination(pathDest);
    if (!strNotAFile.empty()) {
        LogPrintf("error copying %s to %s - %s\n", strWalletFile, pathDest.string(), strNotAFile);
        strReason = strprintf(_("The destination %s cannot be written as a file: %s."), QuotedPath(pathDest),
                              strNotAFile);
        return BackupResult::FAILED;
    }
    // Not over the wallet file itself, which the copy would empty, nor among
    // the node's other files, which the node overwrites or deletes.
    if (IsNodeFile(pathDest, strWalletFile)) {
        LogPrintf("error copying %s to %s - %s\n", strWalletFile, pathDest.string(),
                  "the destination is the wallet file or another of the node's own files");
        // Any name of it: the path, a link or a second hard link.
        boost::system::error_code ecSame;
        if (fs::equivalent(pathDest, GetDataDir() / strWalletFile, ecSame)) {
            strReason = strprintf(_("The destination %s is the wallet file itself."), QuotedPath(pathDest));
        } else {
            strReason = strprintf(_("The destination %s lies among the node's own files and folders, which the "
                                    "node overwrites or deletes."),
                                  QuotedPath(pathDest));
        }
        return BackupResult::FAILED;
    }
    // An encryption whose rewrite failed left plain keys in the file beside
    // the encrypted ones: a copy is made only of the rewritten file.
    const bool fEncryptionPending = fEncryptionRewritePending;
    if (fEncryptionPending && !RewriteAfterEncryption()) {
        LogPrintf("error copying %s to %s - %s\n", strWalletFile, pathDest.string(),
                  "the wallet's encryption is not finished: the file could not be rewritten and may still hold "
                  "unencrypted keys");
        return BackupResult::ENCRYPTION_UNFINISHED;
    }
    const bool fCopied = CopyDetachedFile(pathDest, strReason);
    if (fEncryptionPending) {
        return fCopied ? BackupResult::COPIED_ENCRYPTION_FINISHED : BackupResult::ENCRYPTION_FINISHED_NOT_COPIED;
    }
    return fCopied ? BackupResult::COPIED : BackupResult::FAILED;
}

bool CWallet::CopyDetachedFile(const fs::path& pathDest, std::string& strReason)
{
    // The copy lands where a link at the destination leads, and the
    // temporaries of earlier backups are beside it.
    const fs::path pathFile = FileBehindLinks(pathDest);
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
                    if (bitdb.CloseDb(strWalletFile)) bitdb.CheckpointLSN(strWalletFile);
                    bitdb.mapFileUseCount.erase(it);
                }
                // Without the log, a file not written out whole (now or
                // earlier since the environment opened) is no backup.
                if (bitdb.IsLogNeeded()) {
                    LogPrintf("error copying %s - the file could not be written out\n", strWalletFile);
                    strReason = _("The wallet file could not be written out whole (is the disk full?).");
                    return false;
                }

                const fs::path pathSrc = GetDataDir() / strWalletFile;

                RemoveStaleBackupTemporaries(pathFile);

                // The backup is built beside the file it replaces and replaces
                // it in one rename: an old backup survives a failed copy whole.
                std::string strCopyError;
                bool fCopied = false;
                fs::path pathTemp;
                try {
                    fCopied = ReplaceFileAtomically(
                        pathDest, STREAM_DISK, CLIENT_VERSION,
                        [&](CAutoFile& fileOut) {
                            // No stdio buffer (freed unwiped) ever holds the bytes.
                            if (setvbuf(fileOut.GetFile(), nullptr, _IONBF, 0) != 0) return false;
                            if (!CopyWalletBytes(pathSrc, fileno(fileOut.GetFile()), strCopyError)) return false;
                            // The backup gets an identity of its own before it
                            // takes its name: restored over the wallet file after
                            // a crash, it is no file the log's records are for,
                            // and opened beside the wallet, no second name of it.
                            return bitdb.ResetFileIdentity(pathTemp, strCopyError);
                        },
                        true, true, &strCopyError, &pathTemp);
                } catch (const std::exception& e) {
                    strCopyError = e.what();
                }
                if (!fCopied) {
                    if (strCopyError.empty()) {
                        LogPrintf("error copying %s to %s\n", strWalletFile, pathDest.string());
                        strReason = strprintf(_("The copy to %s could not be written."), QuotedPath(pathDest));
                    } else {
                        LogPrintf("error copying %s to %s - %s\n", strWalletFile, pathDest.string(), strCopyError);
                        strReason = strprintf(_("The copy to %s could not be written: %s."), QuotedPath(pathDest),
                                              strCopyError);
                    }
                    return false;
                }
                if (pathFile == pathDest) {
                    LogPrintf("copied %s to %s\n", strWalletFile, pathDest.string());
                } else {
                    LogPrintf("copied %s to %s, where the link %s leads\n", strWalletFile, pathFile.string(),
                              pathDest.string());
                }
                return true;
            }
        }
        MilliSleep(100);
    }
}
