// The names the node and its wallet give to the files and folders they make at
// the top of a network's data directory. Each writer takes its name from here,
// and the wallet takes none of them for itself or for a backup
// (wallet/nodefiles.h). The cookie's and the fee estimates' names are with
// their writers (rpc/protocol.h, mempool/fees_file.h).
#ifndef TAVRIN_BASE_DATAFILES_H
#define TAVRIN_BASE_DATAFILES_H

/** The block and undo files with the block indexes. */
static const char* const BLOCKS_DIRNAME = "blocks";
/** The coins database. */
static const char* const CHAINSTATE_DIRNAME = "chainstate";
/** The chart viewer's files, written by the window. */
static const char* const CHART_VIEWER_DIRNAME = "mini";
/** The lock held by the running node. */
static const char* const LOCK_FILENAME = ".lock";
static const char* const DEBUG_LOG_NAME = "debug.log";
/** The log's tail while a shrink replaces the log by it. */
static const char* const DEBUG_LOG_TEMP_NAME = "debug.log.tmp";
static const char* const PEERS_FILENAME = "peers.dat";
static const char* const BANLIST_FILENAME = "banlist.dat";
static const char* const MEMPOOL_FILENAME = "mempool.dat";
static const char* const ONION_KEY_FILENAME = "onion_private_key";
/** Blocks the node imports at start, then renames to BOOTSTRAP_DONE_FILENAME. */
static const char* const BOOTSTRAP_FILENAME = "bootstrap.dat";
static const char* const BOOTSTRAP_DONE_FILENAME = "bootstrap.dat.old";

/** The wallet database environment's log folder and error file. */
static const char* const WALLET_LOG_DIRNAME = "database";
static const char* const WALLET_DB_ERROR_FILENAME = "db.log";
/** The working name the log folder is wiped under once no file needs it. */
static const char* const WALLET_LOG_WIPE_DIRNAME = "database.wiping";
/** The start of the names of the database library's own files: its regions
 *  ("__db.001" ...) and a file it creates before naming it ("__db.<name>"). */
static const char* const DB_LIBRARY_PREFIX = "__db.";
/** Appended to a wallet file's name for the copy a rewrite builds, and for
 *  the file a salvage builds, each renamed over the wallet when complete. */
static const char* const WALLET_REWRITE_SUFFIX = ".rewrite";
static const char* const WALLET_SALVAGE_SUFFIX = ".salvage";
/** A salvage keeps the damaged wallet file as "wallet.<time>.bak"; a log
 *  folder the library cannot recover from is moved to "database.<time>.bak". */
static const char* const SALVAGED_WALLET_PREFIX = "wallet.";
static const char* const MOVED_ASIDE_SUFFIX = ".bak";

#endif
