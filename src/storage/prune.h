// Pruning of block files: choosing the blk/rev pairs that may go (to keep
// under the target, or up to a height), forgetting them in the block and
// mini-block indexes and the file table, and deleting the files. The choice
// and the deletion run inside the chain-state flush, which writes the indexes
// that stop naming those files before they disappear.
// The selectors take cs_main and then cs_LastBlockFile themselves (both
// recursive); PruneOneBlockFile expects both held.
#ifndef TAVRIN_STORAGE_PRUNE_H
#define TAVRIN_STORAGE_PRUNE_H

#include <cstdint>
#include <set>

/** The last blocks, up to and including the tip, that are never pruned. */
static const unsigned int PRUNE_KEEP_DEPTH = 288;
/** The 16 MiB blk chunk and the 1 MiB rev chunk, added to the usage before it
 *  is compared with the target. */
static const uint64_t PRUNE_BUFFER_BYTES = 17825792;

/** Chooses files, lowest number first, until usage plus the buffer falls
 *  below nPruneTarget; only while the tip lies above pruneAfterHeight. Logs
 *  a "prune" category line whenever it got that far. */
void FindFilesToPrune(std::set<int>& setFilesToPrune, uint64_t nPruneAfterHeight);

/** Chooses every non-empty file whose highest block is at most the smaller
 *  of the height and tip height - 288. Requires fPruneMode and a positive height. */
void FindFilesToPruneManual(std::set<int>& setFilesToPrune, int nManualPruneHeight);

/** Forgets one file pair: its full and mini index entries lose their data
 *  and undo bits and positions and become dirty, its unlinked pairs go, and
 *  its statistics become zero and dirty. */
void PruneOneBlockFile(int fileNumber);

/** Deletes the blk and then the rev file of each number, in ascending order;
 *  a missing file is no error, any other failure throws fs::filesystem_error. */
void UnlinkPrunedFiles(const std::set<int>& setFilesToPrune);

/** Asks the next flush to consider pruning and runs it in mode NONE. */
void PruneAndFlush();

/** Prunes up to the height through a flush in mode NONE. */
void PruneBlockFilesManual(int nManualPruneHeight);

#endif
