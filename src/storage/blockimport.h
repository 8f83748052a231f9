// Importing raw block files: a reindex of the node's own blk files (blocks
// are indexed where they lie) and foreign files such as a bootstrap file
// (blocks are stored anew). Runs on the import thread; it takes cs_main itself
// around every index lookup and acceptance and must be called without it.
#ifndef TAVRIN_STORAGE_BLOCKIMPORT_H
#define TAVRIN_STORAGE_BLOCKIMPORT_H

#include "storage/blockstore.h"
#include "types/chainparams.h"
#include "types/uint256.h"

#include <cstdio>

/** The largest record size the import takes. */
static const unsigned int MAX_BLOCK_SERIALIZED_SIZE = 45000000;

/** A block hash the import always treats as a mini block whose parent counts
 *  as known: the null hash on every network, which no header hashes to. */
extern const uint256 IMPORT_MINI_BLOCK_HASH;

/** Feeds every block record of a file in blk format into block or mini-block
 *  acceptance and returns the number accepted. The file is closed here; a
 *  null file imports nothing.
 *  With dbp (a reindex), dbp->nFile names the blk file being read, each
 *  record is indexed where it lies (nothing is written) and dbp->nPos is left
 *  at the last record's data offset; a record whose parent is not known yet
 *  is remembered for the rest of the process and accepted right after its
 *  parent, from this file or a later one. Without dbp (a foreign file) the
 *  blocks are stored anew and such a record is dropped. Each record is decoded
 *  in the layout its parent's height gives; a record already stored in either
 *  index is skipped. totalLoaded is the caller's running count (the results
 *  of the files done before in a reindex, else 0); it only appears in the log.
 *  An interruption of the thread ends the import by its exception. */
int LoadExternalBlockFile(const CChainParams& chainparams, FILE* fileIn, CDiskBlockPos* dbp = nullptr,
                          int totalLoaded = 0);

/** Test hook: forgets every record waiting for its parent. */
void ForgetWaitingBlocksForTest();

#endif
