// The check of a wallet file not in use and the salvage of a damaged one:
// the library's verify and salvage run apart from the environment, the
// salvage's new file that replaces the damaged one under its name, and the
// clean-up of what a salvage cut short left behind.
#include "wallet/db.h"

#include "base/datafiles.h"
#include "base/logging.h"
#include "base/strformat.h"
#include "base/translation.h"
#include "base/utilstrencodings.h"
#include "base/utiltime.h"
#include "wallet/dbfiles.h"
#include "wallet/nodefiles.h"
#include "wallet/salvagechoice.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>

namespace {

/** Whether the file is a database of another access method than a B-tree,
 *  or holds a page typed as one (hash, queue or heap): Berkeley DB 5.3
 *  mishandles such pages in a B-tree file when it checks them (for a heap
 *  page it frees a block twice, for a queue's first page it reads through a
 *  null pointer), so such a file is never handed to its verify or salvage.
 *  A wallet file, a B-tree database, holds none. The pages are read as the
 *  library walks them, also when the first page is damaged: in the byte
 *  order of its magic number (the machine's when it names no access method),
 *  and with its page size or, when that is out of range, the size the
 *  library guesses. */
bool HoldsForeignPages(const fs::path& path)
{
    // Only page headers are read, straight into this buffer: no record
    // bytes pass through a stream's buffer. Not held up by a FIFO bearing
    // the name.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    unsigned char header[26];
    const auto ReadHeader = [&](uint64_t nOffset) {
        return ::pread(fd, header, sizeof(header), static_cast<off_t>(nOffset)) == static_cast<ssize_t>(sizeof(header));
    };
    const auto Read32 = [&](size_t nPos, bool fBigEndian) {
        uint32_t n = 0;
        for (size_t i = 0; i < 4; i++) n |= uint32_t{header[nPos + (fBigEndian ? 3 - i : i)]} << (8 * i);
        return n;
    };
    static const uint32_t BTREE_MAGIC = 0x053162;
    static const std::set<uint32_t> setForeignMagics{0x061561 /* hash */, 0x042253 /* queue */, 0x074582 /* heap */};
    const auto KnownMagic = [&](uint32_t nMagic) { return nMagic == BTREE_MAGIC || setForeignMagics.count(nMagic) > 0; };
    // The page type is the 26th byte of every page's header: the hash, queue and heap types.
    static const std::set<unsigned char> setForeignTypes{2, 8, 13, 10, 11, 14, 15, 16};
    // The library's guess when the first page gives no usable page size:
    // going down from the largest size, the first whose pages 1 to 3 show a
    // type no page has (0, or 17 and above) makes the size twice that one;
    // with none, 8 KiB.
    const auto GuessPageSize = [&]() -> uint64_t {
        for (uint64_t nGuess = 65536; nGuess >= 512; nGuess >>= 1) {
            for (uint64_t i = 1; i <= 3; i++) {
                unsigned char nType = 0;
                if (::pread(fd, &nType, 1, static_cast<off_t>(i * nGuess + 25)) != 1) break;
                if (nType == 0 || nType >= 17) return nGuess << 1;
            }
        }
        return 8192;
    };
    bool fForeign = false;
    if (ReadHeader(0)) {
        const bool fBigEndian = !KnownMagic(Read32(12, false)) && KnownMagic(Read32(12, true));
        const uint32_t nMagic = Read32(12, fBigEndian);
        uint64_t nPageSize = Read32(20, fBigEndian);
        fForeign = setForeignMagics.count(nMagic) > 0;
        if (nPageSize < 512 || nPageSize > 65536 || (nPageSize & (nPageSize - 1)) != 0) nPageSize = GuessPageSize();
        for (uint64_t nPage = 0; !fForeign && ReadHeader(nPage * nPageSize); nPage++) {
            fForeign = setForeignTypes.count(header[25]) > 0;
        }
    }
    ::close(fd);
    return fForeign;
}

/** The library's verify of the file at `path`, or with DB_SALVAGE in nFlags
 *  its salvage into pstrDump, run apart from the node's environment: the
 *  handle belongs to no environment, so the library reads the file through a
 *  private one of its own that it tears down whole when the verify ends.
 *  A damaged file can make the library panic the environment that reads it
 *  (a first page whose flags claim a checksum it does not hold does) and
 *  leave one of its pages pinned; in the node's environment every later call
 *  would then fail, and its close would free none of its memory.
 *
 *  Berkeley DB 5.3 also loses a page-sized block on some damaged pages (its
 *  check of a page's item layout frees it only on its normal path). Once the
 *  verify has ended, its handle and environment are gone, so every block it
 *  allocated on this thread and still holds is such a loss: it is wiped and
 *  freed here. */
int VerifyApart(const fs::path& path, std::ostream* pstrDump, u_int32_t nFlags, FILE* fileErr)
{
    std::set<void*> setBlocks;
    int ret = 0;
    {
        struct Tracking {
            explicit Tracking(std::set<void*>* pset) { TrackLibraryBlocks(pset); }
            ~Tracking() { TrackLibraryBlocks(nullptr); }
        } tracking(&setBlocks);
        Db db(nullptr, DB_CXX_NO_EXCEPTIONS);
        if (fileErr != nullptr) db.set_errfile(fileErr);
        db.set_cachesize(0, 0x100000, 1);
        ret = db.verify(path.string().c_str(), nullptr, pstrDump, nFlags);
    }
    if (!setBlocks.empty()) {
        LogPrint("db", "VerifyApart: %u blocks the library lost checking %s freed\n", setBlocks.size(), path.string());
    }
    for (void* p : setBlocks) DBFree(p);
    return ret;
}

} // namespace

CDBEnv::VerifyStatus CDBEnv::Verify(const std::string& strFile, recoverFunc_type recoverFunc)
{
    LOCK(cs_env);
    assert(mapFileUseCount.count(strFile) == 0);

    if (HoldsForeignPages(fs::path(strHomeDir) / strFile)) {
        LogPrintf("CDBEnv::Verify: %s holds pages of another access method\n", strFile);
        if (recoverFunc == nullptr) return UNRECOVERABLE;
        return recoverFunc(strFile) ? REPAIRED : UNRECOVERABLE;
    }
    const int result = VerifyApart(fs::path(strHomeDir) / strFile, nullptr, 0, fileErr);
    if (result == 0) return VERIFY_PASSED;
    if (recoverFunc == nullptr) return UNRECOVERABLE;
    return recoverFunc(strFile) ? REPAIRED : UNRECOVERABLE;
}

bool CDBEnv::Salvage(const std::string& strFile, bool fAggressive, std::vector<KeyValPair>& vResult)
{
    LOCK(cs_env);
    assert(mapFileUseCount.count(strFile) == 0);

    u_int32_t flags = DB_SALVAGE;
    if (fAggressive) flags |= DB_AGGRESSIVE;

    if (HoldsForeignPages(fs::path(strHomeDir) / strFile)) {
        LogPrintf("CDBEnv::Salvage: %s holds pages of another access method; nothing is salvaged\n", strFile);
        return false;
    }
    std::basic_ostringstream<char, std::char_traits<char>, zero_after_free_allocator<char>> strDump;
    const int result = VerifyApart(fs::path(strHomeDir) / strFile, &strDump, flags, fileErr);
    if (result == DB_VERIFY_BAD) {
        LogPrintf("CDBEnv::Salvage: Database salvage found errors, all data may not be recoverable.\n");
        if (!fAggressive) {
            LogPrintf("CDBEnv::Salvage: Rerun with aggressive mode to ignore errors and continue.\n");
            return false;
        }
    }
    if (result != 0 && result != DB_VERIFY_BAD) {
        LogPrintf("CDBEnv::Salvage: Database salvage failed with result %d.\n", result);
        return false;
    }

    const DumpText text = strDump.str();
    const bool fComplete = ParseSalvageDump(std::string_view(text.data(), text.size()), vResult);
    return fComplete && result == 0;
}

namespace {

/** The next line of `text` from `pos`, without its newline; false when the
 *  text holds no complete line there. */
bool NextLine(std::string_view text, size_t& pos, std::string_view& line)
{
    if (pos >= text.size()) return false;
    const size_t nEnd = text.find('\n', pos);
    if (nEnd == std::string_view::npos) return false;
    line = text.substr(pos, nEnd - pos);
    pos = nEnd + 1;
    return true;
}

/** Hex pairs of a dump line, as ParseHex reads them: white space before each
 *  byte is skipped and decoding stops at the first character that does not
 *  start a pair of hex digits. */
CDBEnv::RecordBytes DecodeHexLine(std::string_view line)
{
    CDBEnv::RecordBytes vch;
    size_t i = 0;
    while (true) {
        while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) i++;
        if (i + 1 >= line.size()) break;
        const int hi = HexDigit(line[i]);
        const int lo = HexDigit(line[i + 1]);
        if (hi < 0 || lo < 0) break;
        vch.push_back(static_cast<unsigned char>((hi << 4) | lo));
        i += 2;
    }
    return vch;
}

} // namespace

bool CDBEnv::ParseSalvageDump(std::string_view text, std::vector<KeyValPair>& vResult)
{
    size_t pos = 0;
    std::string_view line;
    while (NextLine(text, pos, line) && line != "HEADER=END") {
    }
    bool fDataEnd = false;
    while (true) {
        std::string_view keyLine;
        if (!NextLine(text, pos, keyLine)) break;
        if (keyLine == "DATA=END") {
            fDataEnd = true;
            break;
        }
        std::string_view valueLine;
        if (!NextLine(text, pos, valueLine)) break;
        if (valueLine == "DATA=END") {
            LogPrintf("CDBEnv::Salvage: WARNING: Number of keys in data does not match number of values.\n");
            break;
        }
        vResult.emplace_back(DecodeHexLine(keyLine), DecodeHexLine(valueLine));
    }
    if (!fDataEnd) {
        LogPrintf("CDBEnv::Salvage: WARNING: Unexpected end of file while reading salvage output.\n");
        return false;
    }
    return true;
}

namespace {

/** Whether the file at `path` (links followed) is a database of the
 *  library's B-tree access method, as the magic number of its first page
 *  shows in either byte order. */
bool IsBtreeDatabase(const fs::path& path)
{
    // Not held up by a FIFO bearing the name.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st;
    unsigned char head[16];
    const bool fRead = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                       ::pread(fd, head, sizeof(head), 0) == static_cast<ssize_t>(sizeof(head));
    ::close(fd);
    return fRead && IsBtreeFirstPage(head, sizeof(head));
}

/** Whether pathBak, beside the file at pathFile, is a second name of that
 *  file: another directory entry of it (so the file has two names or more),
 *  no link, and never the file's own path. The wallet's own file may bear a
 *  name like a saved original's (a user pointing the node at one). */
bool IsSecondName(const fs::path& pathFile, const fs::path& pathBak)
{
    if (pathBak.lexically_normal() == pathFile.lexically_normal()) return false;
    struct stat stFile, stBak;
    if (::stat(pathFile.c_str(), &stFile) != 0 || ::lstat(pathBak.c_str(), &stBak) != 0) return false;
    return S_ISREG(stBak.st_mode) && stBak.st_nlink >= 2 && stBak.st_dev == stFile.st_dev &&
           stBak.st_ino == stFile.st_ino;
}

/** Removes pathBak, a second name a salvage gave the file at pathFile, and
 *  pathBakLink (the data folder's link to it) when that is not empty, while
 *  pathBak is still a second name of that file: such a name is no copy
 *  worth keeping, and would hold the old plain keys once a later encryption
 *  rewrites the wallet. True once both are gone; false, with nothing
 *  removed, when pathBak is no second name of that file (the damaged bytes
 *  a salvage replaced, whose only name it is, or the wallet file itself),
 *  and false when a name could not be removed (logged). */
bool TakeBackSecondName(const fs::path& pathFile, const fs::path& pathBak, const fs::path& pathBakLink)
{
    if (!IsSecondName(pathFile, pathBak)) return false;
    bool fRemoved = true;
    const auto remove = [&fRemoved](const fs::path& path) {
        boost::system::error_code ecRemove;
        fs::remove(path, ecRemove);
        if (ecRemove) LogPrintf("Cannot remove %s: %s\n", path.string(), ecRemove.message());
        fRemoved = fRemoved && !ecRemove;
    };
    if (!pathBakLink.empty()) remove(pathBakLink);
    remove(pathBak);
    SyncDirectory(pathBak.parent_path());
    if (!pathBakLink.empty()) SyncDirectory(pathBakLink.parent_path());
    return fRemoved;
}

} // namespace

std::string CDBEnv::SalvageOutcome::FailureText(const std::string& strFile, const fs::path& dataDir) const
{
    const std::string strText = strError.empty() ? strprintf(_("%s corrupt, salvage failed"), strFile) : strError;
    // The records the salvage could read are the wallet file now, and the
    // original, keys and all, is kept aside: both are told, as a salvage
    // that found no damage tells them.
    if (fReplaced) {
        return strText + ". " +
               strprintf(_("The salvage met damage it could not read past; what it could read replaced %s, which "
                           "the next start opens."),
                         strFile) +
               " " + SavedText(strFile, dataDir);
    }
    if (!fSecondNameStays) return strText;
    return strText + (strText.back() == '.' ? " " : ". ") +
           strprintf(_("The salvage could not remove the second name %s it gave the wallet file; that name is no "
                       "copy of the wallet."),
                     QuotedPathAndLink(pathSaved, pathSavedLink));
}

std::string CDBEnv::SalvageOutcome::SavedText(const std::string& strFile, const fs::path& dataDir) const
{
    // The name the original is saved under is told, as several may be
    // there: in the data folder, its file name; for a wallet kept elsewhere
    // through a link, which has its damaged bytes saved beside it, the real
    // path and the data folder's link to it. That name is one of the node's
    // own, which -wallet refuses: it opens as a copy under a name of the
    // user's.
    boost::system::error_code ec;
    const bool fInDataDir = pathSaved.empty() || fs::equivalent(pathSaved.parent_path(), dataDir, ec);
    if (fInDataDir) {
        return strprintf(_("Original %s saved as %s in %s; if"
                           " your balance or transactions are incorrect you should"
                           " restore from a backup. To open the original, copy it into the data folder"
                           " under a new name ending in .dat and start with -wallet=<new name>."),
                         strFile, pathSaved.filename().string(), QuotedPath(dataDir));
    }
    return strprintf(_("Original %s saved as %s; if your balance or transactions are incorrect you should restore "
                       "from a backup. To open the original, copy it into the data folder under a new name ending "
                       "in .dat and start with -wallet=<new name>."),
                     strFile, QuotedPathAndLink(pathSaved, pathSavedLink));
}

bool CDB::VerifyDatabaseFile(const std::string& walletFile, const fs::path& dataDir, std::string& warningStr,
                             std::string& errorStr, CDBEnv::recoverFunc_type recoverFunc)
{
    const fs::path pathWallet = dataDir / walletFile;
    errorStr = WhyTheWalletFileIsUnusable(pathWallet);
    if (!errorStr.empty()) return false;
    if (!fs::exists(pathWallet)) return true;

    {
        LOCK(bitdb.cs_env);
        bitdb.salvageLast = CDBEnv::SalvageOutcome();
    }
    const CDBEnv::VerifyStatus status = bitdb.Verify(walletFile, recoverFunc);
    CDBEnv::SalvageOutcome salvage;
    {
        LOCK(bitdb.cs_env);
        salvage = bitdb.salvageLast;
    }
    if (status == CDBEnv::REPAIRED) {
        warningStr = _("Warning: Wallet file corrupt, data salvaged!") + " " + salvage.SavedText(walletFile, dataDir);
    }
    if (status == CDBEnv::UNRECOVERABLE) {
        errorStr = salvage.FailureText(walletFile, dataDir);
        return false;
    }
    return true;
}

bool CDB::Recover(const std::string& filename, void* callbackData,
                  bool (*callback)(void* callbackData, CDataStream ssKey, CDataStream ssValue))
{
    LOCK(bitdb.cs_env);
    CDBEnv::SalvageOutcome& outcome = bitdb.salvageLast;
    outcome = CDBEnv::SalvageOutcome();
    const fs::path pathHome(bitdb.strHomeDir);
    const std::string newFilename = strprintf("%s%d%s", SALVAGED_WALLET_PREFIX, GetTime(), MOVED_ASIDE_SUFFIX);

    // The salvage is built outside the environment beside the file where it
    // is kept, under a name of its own, and replaces the damaged file by one
    // rename once it is complete on disk; it is for its owner only.
    fs::path pathFile, pathSalvage;
    if (!ReplacementPaths(pathHome / filename, WALLET_SALVAGE_SUFFIX, pathFile, pathSalvage)) {
        LogPrintf("Failed to rename %s to %s\n", filename, newFilename);
        outcome.strError = WhyTheWalletFileIsUnusable(pathHome / filename);
        return false;
    }

    // Why a salvage that could not go ahead did not: the disk holding
    // pathDir (nError), or the step strStep that failed (with nError, when
    // known).
    const auto notSalvaged = [&](const fs::path& pathDir, int nError, const std::string& strStep) {
        if (IsDiskError(nError)) {
            outcome.strError = DiskErrorText(pathDir, nError, _("the wallet file could not be salvaged"));
        } else {
            const std::string strWhy = nError != 0 ? strprintf("%s (%s)", strStep, std::strerror(nError)) : strStep;
            outcome.strError = strprintf(_("The wallet file %s could not be salvaged: %s. Nothing was moved or "
                                           "deleted."),
                                         QuotedPath(pathFile), strWhy);
        }
        return false;
    };

    // The damaged bytes get their second name without losing the first: a
    // stop at any moment leaves the wallet's name on them. For a wallet
    // kept elsewhere through a link, that name is beside the file, and the
    // data folder gets a link to it as it has one to the wallet.
    boost::system::error_code ec;
    const fs::path pathBak = pathFile.parent_path() / newFilename;
    const fs::path pathBakLink = pathHome / newFilename;
    fs::create_hard_link(pathFile, pathBak, ec);
    if (ec) {
        LogPrintf("Failed to rename %s to %s\n", filename, newFilename);
        return notSalvaged(pathBak.parent_path(), ec.value(),
                           strprintf(_("it cannot be saved as %s"), QuotedPath(pathBak)));
    }
    const bool fLinked = !fs::exists(pathBakLink);
    if (fLinked) fs::create_symlink(pathBak, pathBakLink, ec);
    if (ec) {
        LogPrintf("Failed to rename %s to %s\n", filename, newFilename);
        boost::system::error_code ecRemove;
        fs::remove(pathBak, ecRemove);
        return notSalvaged(pathHome, ec.value(),
                           strprintf(_("the link %s to its saved copy cannot be made"), QuotedPath(pathBakLink)));
    }
    SyncDirectory(pathBak.parent_path());
    if (fLinked) SyncDirectory(pathHome);
    LogPrintf("Renamed %s to %s\n", filename, newFilename);
    outcome.pathSaved = pathBak;
    if (fLinked) outcome.pathSavedLink = pathBakLink;

    // A salvage that fails, for whatever reason, takes back the names it
    // added while the damaged bytes still have the wallet's: a second name
    // of the wallet file is no copy worth keeping, and would hold the old
    // plain keys once a later encryption rewrites the wallet. A salvage
    // that replaced the wallet file and still failed (the library found
    // damage) keeps the saved name: it is the damaged file's only one.
    const auto takeBackNames = [&] {
        if (!TakeBackSecondName(pathFile, pathBak, fLinked ? pathBakLink : fs::path())) {
            // A name that could not be removed is told, as it is left.
            outcome.fSecondNameStays = IsSecondName(pathFile, pathBak);
            boost::system::error_code ecLink;
            if (!fs::is_symlink(fs::symlink_status(pathBakLink, ecLink))) outcome.pathSavedLink.clear();
            return;
        }
        LogPrintf("Removed %s again: the salvage failed\n", newFilename);
        outcome.pathSaved.clear();
        outcome.pathSavedLink.clear();
    };

    // The records the library reaches through the tree are written first,
    // then those only its aggressive read of every page finds (see
    // CSalvageChoice). The lists are read one after the other, each released
    // (wiped) once written. The tree's read lists nothing when it meets
    // damage (the library's complaint is logged): the aggressive read alone
    // then decides, as its result alone tells whether the library found
    // damage.
    std::vector<CDBEnv::KeyValPair> vTreeData;
    bitdb.Salvage(newFilename, false, vTreeData);
    LogPrintf("Salvage found %u records through the tree\n", vTreeData.size());
    std::vector<CDBEnv::KeyValPair> salvagedData;
    bool fSuccess = false;
    bool fReadAll = false;
    const auto readAll = [&] {
        fReadAll = true;
        fSuccess = bitdb.Salvage(newFilename, true, salvagedData);
        LogPrintf("Salvage(aggressive) found %u records\n", salvagedData.size());
    };
    if (vTreeData.empty()) {
        readAll();
        if (salvagedData.empty()) {
            LogPrintf("Salvage(aggressive) found no records in %s.\n", newFilename);
            takeBackNames();
            return false;
        }
    }

    // A salvage that cannot be written leaves the file as it was: its second
    // name is taken back, a leftover of this or an earlier try removed.
    int nError = 0;
    std::string strStep;
    const auto failed = [&](int nStepError, const std::string& strFailedStep) {
        if (!strStep.empty()) return;
        nError = nStepError;
        strStep = strFailedStep;
    };
    RemoveReplacement(pathSalvage);
    ClearThreadDiskError();
    bool fWritten = true;
    {
        Db dbNew(nullptr, DB_CXX_NO_EXCEPTIONS);
        if (bitdb.GetErrorFile() != nullptr) dbNew.set_errfile(bitdb.GetErrorFile());
        int ret = dbNew.open(nullptr, pathSalvage.string().c_str(), "main", DB_BTREE, DB_CREATE | DB_EXCL,
                             S_IRUSR | S_IWUSR);
        if (ret > 0) {
            LogPrintf("Cannot create database file %s\n", filename);
            failed(ret, strprintf(_("%s cannot be created"), QuotedPath(pathSalvage)));
            fWritten = false;
        }
        CSalvageChoice choice(callbackData, callback);
        const auto write = [&](const std::vector<CDBEnv::KeyValPair>& vData) {
            for (const CDBEnv::KeyValPair& row : vData) {
                if (!fWritten) return;
                if (!choice.Choose(row)) continue;
                Dbt datKey(const_cast<unsigned char*>(row.first.data()), row.first.size());
                Dbt datValue(const_cast<unsigned char*>(row.second.data()), row.second.size());
                // A failed write leaves the salvage incomplete.
                const int ret2 = dbNew.put(nullptr, &datKey, &datValue, DB_NOOVERWRITE);
                if (ret2 > 0) {
                    failed(ret2, strprintf(_("%s cannot be written"), QuotedPath(pathSalvage)));
                    fWritten = false;
                }
            }
        };
        write(vTreeData);
        std::vector<CDBEnv::KeyValPair>().swap(vTreeData);
        if (fWritten && !fReadAll) readAll();
        write(salvagedData);
        const int retClose = dbNew.close(0);
        if (retClose != 0 && fWritten) {
            failed(retClose > 0 ? retClose : 0, strprintf(_("%s cannot be written"), QuotedPath(pathSalvage)));
            fWritten = false;
        }
    }
    if (fWritten) {
        FILE* file = fopen(pathSalvage.string().c_str(), "rb");
        fWritten = file != nullptr && FileCommit(file);
        if (!fWritten) failed(errno, strprintf(_("%s cannot be written"), QuotedPath(pathSalvage)));
        if (file != nullptr) fclose(file);
    }
    if (fWritten) {
        // The environment holds no page of the new file: it has an id of its own.
        bitdb.CloseDb(filename);
        bitdb.mapHandles.erase(filename);
        // Only the rename's own failure leaves the damaged file in place.
        // Once it is done, a failed sync of the folder (logged) makes it no
        // less done: after a crash either name state keeps every byte, the
        // original under its saved name.
        fWritten = std::rename(pathSalvage.c_str(), pathFile.c_str()) == 0;
        outcome.fReplaced = fWritten;
        if (!fWritten) failed(errno, strprintf(_("%s cannot be renamed over it"), QuotedPath(pathSalvage)));
        if (fWritten && !SyncDirectory(pathFile.parent_path())) {
            LogPrintf("The salvage of %s replaced it, but the rename may not survive a crash\n", filename);
        }
    }
    // The disk's own error, when a call of the library met one, tells best.
    const int nDiskError = TakeThreadDiskError();
    if (nDiskError != 0) nError = nDiskError;
    if (!fWritten) {
        LogPrintf("Cannot write the salvage of %s: %s (error %d); the damaged file keeps its name\n", filename, strStep,
                  nError);
        RemoveReplacement(pathSalvage);
        takeBackNames();
        return notSalvaged(pathFile.parent_path(), nError, strStep);
    }
    return fSuccess;
}

void CDB::RemoveSalvageLeftovers(const std::string& walletFile, const fs::path& dataDir)
{
    fs::path pathFile, pathSalvage;
    if (!ReplacementPaths(dataDir / walletFile, WALLET_SALVAGE_SUFFIX, pathFile, pathSalvage)) return;
    // The salvage holds every key record in the clear: its bytes go too,
    // unless it is a link or one of several names, whose bytes are not its
    // own. It is a database from its creation on: anything else bearing the
    // name (a file of the user's beside a wallet kept elsewhere) stays.
    for (const fs::path& path : ReplacementNames(pathSalvage)) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !IsBtreeDatabase(path)) continue;
        if (S_ISREG(st.st_mode) && st.st_nlink == 1) {
            OverwriteAndRemove(path);
        } else {
            boost::system::error_code ec;
            fs::remove(path, ec);
            if (ec) LogPrintf("Cannot remove %s: %s\n", path.string(), ec.message());
        }
        // Gone even where its bytes could not be overwritten first (logged).
        if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) {
            LogPrintf("Removed %s, left by an unfinished salvage\n", path.string());
        }
    }

    const fs::path pathKeptDir = pathFile.parent_path();
    std::vector<fs::path> vBak;
    boost::system::error_code ec;
    for (fs::directory_iterator it(pathKeptDir, ec), end; !ec && it != end; it.increment(ec)) {
        if (IsMovedAsideName(it->path().filename().string(), SALVAGED_WALLET_PREFIX)) vBak.push_back(it->path());
    }
    if (ec) LogPrintf("Cannot list %s: %s\n", pathKeptDir.string(), ec.message());
    for (const fs::path& pathBak : vBak) {
        // For a wallet kept elsewhere, the data folder's link to the second name.
        const fs::path pathLink = dataDir / pathBak.filename();
        boost::system::error_code ecLink;
        const bool fLinked = fs::is_symlink(fs::symlink_status(pathLink, ecLink)) &&
                             fs::read_symlink(pathLink, ecLink) == pathBak && !ecLink;
        if (TakeBackSecondName(pathFile, pathBak, fLinked ? pathLink : fs::path())) {
            LogPrintf("Removed %s, a second name of %s left by an unfinished salvage\n", pathBak.string(),
                      pathFile.string());
        }
    }
}

std::string KeysMayRemainInSalvageOriginals(const fs::path& pathHome)
{
    std::vector<fs::path> vSaved;
    boost::system::error_code ec;
    for (fs::directory_iterator it(pathHome, ec), end; !ec && it != end; it.increment(ec)) {
        if (IsMovedAsideName(it->path().filename().string(), SALVAGED_WALLET_PREFIX)) vSaved.push_back(it->path());
    }
    if (ec) LogPrintf("Cannot list %s: %s\n", pathHome.string(), ec.message());
    std::sort(vSaved.begin(), vSaved.end());
    std::string strSaved;
    for (const fs::path& path : vSaved) {
        // One kept beside a wallet elsewhere is named where it is, with the link.
        boost::system::error_code ecLink;
        const bool fLink = fs::is_symlink(fs::symlink_status(path, ecLink));
        const fs::path pathKept = fLink ? fs::canonical(path, ecLink) : path;
        const std::string strNamed =
            ecLink ? QuotedPath(path) : QuotedPathAndLink(pathKept, fLink ? path : fs::path());
        strSaved += (strSaved.empty() ? "" : ", ") + strNamed;
    }
    if (strSaved.empty()) return "";
    return strprintf(_("Unencrypted keys remain in %s, the original wallet files that salvages saved: each is a "
                       "whole copy of a wallet from before its salvage. Delete each once you no longer need it."),
                     strSaved);
}

std::string KeysMayRemainAside(const fs::path& pathHome)
{
    const std::string strLogs = KeysMayRemainInLogsAside(pathHome);
    const std::string strSaved = KeysMayRemainInSalvageOriginals(pathHome);
    return strLogs + (strLogs.empty() || strSaved.empty() ? "" : " ") + strSaved;
}
