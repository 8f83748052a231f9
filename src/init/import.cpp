// The block-import thread and the clean-up of block files before a reindex
// in prune mode.
#include "init/init.h"

#include "base/args.h"
#include "base/datadir.h"
#include "base/datafiles.h"
#include "base/logging.h"
#include "base/util.h"
#include "storage/blockimport.h"
#include "storage/blockstore.h"
#include "storage/txdb.h"
#include "types/block.h"
#include "types/chainparams.h"
#include "validation/validation.h"

#include <cassert>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>

namespace {

/** Keeps fImporting set while it lives, also when an interruption unwinds it. */
struct CImportingNow {
    CImportingNow()
    {
        // One import at a time: a second guard made while the first still lives would trip this
        // assert, and the first destructor would clear the flag for both.
        assert(fImporting == false);
        fImporting = true;
    }
    ~CImportingNow()
    {
        assert(fImporting == true);
        fImporting = false;
    }
};

/** "blk" or "rev", five decimal digits, ".dat". */
bool IsNumberedBlockFileName(const std::string& strName)
{
    // 3 + 5 + 4 characters make 12. The length test comes first because compare() throws when its
    // start position lies past the end of a shorter name. The first three characters are left to
    // the caller, which tells "blk" from "rev".
    if (strName.size() != 12 || strName.compare(8, 4, ".dat") != 0) return false;
    for (size_t i = 3; i < 8; i++) {
        // isdigit() is undefined for negative values, which a plain char can hold for non-ASCII
        // bytes.
        if (!std::isdigit(static_cast<unsigned char>(strName[i]))) return false;
    }
    return true;
}

// The block pointers passed here are null; their type alone selects the ActivateBestChain
// overload.
bool ActivateForTip(CValidationState& state, const CChainParams& chainparams, int nHeight)
{
    switch (ImportActivationFor(nHeight)) {
    case ImportActivation::Block3:
        return ActivateBestChain(state, chainparams, std::shared_ptr<const CBlock3>());
    case ImportActivation::Block2:
        return ActivateBestChain(state, chainparams, std::shared_ptr<const CBlock2>());
    case ImportActivation::NoBlock:
        break;
    }
    return ActivateBestChain(state, chainparams, true);
}

} // namespace

// Both bounds are exclusive and the higher one is tested first: 305521 gives Block3, 305520 and
// 218018 give Block2, 218017 and anything lower, negative heights included, give NoBlock.
ImportActivation ImportActivationFor(int nHeight)
{
    if (nHeight > 305520) return ImportActivation::Block3;
    if (nHeight > 218017) return ImportActivation::Block2;
    return ImportActivation::NoBlock;
}

// Must run before ThreadImport, whose reindex loop stops at the first missing number and so would
// not reach a file behind a gap.
void CleanupBlockRevFiles()
{
    std::map<std::string, fs::path> mapBlockFiles;

    // Undo files go at once; block files are kept while their numbers run
    // without a gap from 0. Names whose middle is not five digits (a stray
    // "blk+0000.dat" would sort before "blk00000.dat" and read as file 0) are
    // no block files of this node and are left alone.
    LogPrintf("Removing unusable blk?????.dat and rev?????.dat files for -reindex with -prune\n");
    const fs::path blocksdir = GetBlocksDir();
    for (fs::directory_iterator it(blocksdir); it != fs::directory_iterator(); ++it) {
        const std::string strName = it->path().filename().string();
        if (!fs::is_regular_file(*it) || !IsNumberedBlockFileName(strName)) continue;
        if (strName.compare(0, 3, "blk") == 0) {
            // The key keeps its leading zeros, so the map's text order is also the numeric order
            // that the pass below relies on.
            mapBlockFiles[strName.substr(3, 5)] = it->path();
        } else if (strName.compare(0, 3, "rev") == 0) {
            fs::remove(it->path());
        }
    }

    // The counter stands still at the first gap, so nothing after it can match: with files 0, 1, 3
    // and 4 it stays at 2, and 3 and 4 are removed. Without file 0 every block file goes.
    int nContigCounter = 0;
    for (const auto& item : mapBlockFiles) {
        if (std::atoi(item.first.c_str()) == nContigCounter) {
            nContigCounter++;
            continue;
        }
        fs::remove(item.second);
    }
}

// Runs on its own thread while AppInitMain waits for the genesis block. Blocks are read first,
// from the node's own files, then bootstrap, then -loadblock; the best chain is activated
// afterwards.
void ThreadImport(std::vector<fs::path> vImportFiles)
{
    const CChainParams& chainparams = Params();
    RenameThread("TAVRIN-loadblk");

    {
        // The enclosing braces end this guard's life before LoadMempool() runs, so fImporting is
        // already false there.
        CImportingNow imp;

        if (fReindex) {
            int nFile = 0;
            int nLoaded = 0;
            while (true) {
                CDiskBlockPos pos(nFile, 0);
                if (!fs::exists(GetBlockPosFilename(pos, "blk"))) break;
                FILE* file = OpenBlockFile(pos, true);
                if (!file) break;
                LogPrintf("Reindexing block file blk%05u.dat...\n", static_cast<unsigned int>(nFile));
                // Only this call passes a position; the bootstrap and -loadblock imports below go
                // without one.
                nLoaded += LoadExternalBlockFile(chainparams, file, &pos, nLoaded);
                nFile++;
            }
            // Cleared only after the last file, so an interruption inside the loop leaves the
            // marks that LoadChainDatabases wrote in both databases.
            pblocktree->WriteReindexing(false);
            pminiblocktree->WriteReindexing(false);
            fReindex = false;
            LogPrintf("Reindexing finished. Total Blocks Loaded: %d\n", nLoaded);
            // Comes after fReindex is reset. When there was no block file to read, the chain still
            // needs its genesis block, which start-up is waiting for.
            InitBlockIndex(chainparams);
        }

        const fs::path pathBootstrap = GetDataDir() / BOOTSTRAP_FILENAME;
        if (fs::exists(pathBootstrap)) {
            FILE* file = std::fopen(pathBootstrap.string().c_str(), "rb");
            if (file) {
                const fs::path pathBootstrapOld = GetDataDir() / BOOTSTRAP_DONE_FILENAME;
                LogPrintf("Importing bootstrap.dat...\n");
                LoadExternalBlockFile(chainparams, file);
                // Renamed only after loading, so a finished file is not imported again at the next
                // start, while an interrupted one keeps its name.
                RenameOver(pathBootstrap, pathBootstrapOld);
            } else {
                LogPrintf("Warning: Could not open bootstrap file %s\n", pathBootstrap.string());
            }
        }

        for (const fs::path& path : vImportFiles) {
            FILE* file = std::fopen(path.string().c_str(), "rb");
            if (file) {
                LogPrintf("Importing blocks file %s...\n", path.string());
                LoadExternalBlockFile(chainparams, file);
            } else {
                LogPrintf("Warning: Could not open blocks file %s\n", path.string());
            }
        }

        int nHeight;
        {
            LOCK(cs_main);
            nHeight = chainActive.Height();
        }
        LogPrintf("ActivateBestChain: nHeight %d\n", nHeight);
        CValidationState state;
        // A failure only requests shutdown; the thread still runs on to its end.
        if (!ActivateForTip(state, chainparams, nHeight)) {
            LogPrintf("Failed to connect best block");
            StartShutdown();
        }

        {
            LOCK(cs_main);
            const CBlockIndex* pindexTip = chainActive.Tip();
            if (pindexTip != nullptr) {
                LogPrintf("*** chainActive.Tip() %s\n", pindexTip->ToString());
            } else {
                LogPrintf("*** chainActive.Tip() (null)\n");
            }
        }
        LogPrintf("*** chainActive.Tip() dDiff: %d\n", 1);

        if (GetBoolArg("-stopafterblockimport", DEFAULT_STOPAFTERBLOCKIMPORT)) {
            LogPrintf("Stopping after block import\n");
            StartShutdown();
        }
    }

    LoadMempool();
    // Stays false when shutdown was requested by now, for instance by a failed activation or
    // -stopafterblockimport.
    fDumpMempoolLater = !fRequestShutdown;
}
