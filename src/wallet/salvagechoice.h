// Which of the records a salvage of a damaged wallet file reads go into its
// new file: one value for each key, the library's own through the tree
// before anything its aggressive read of every page finds.
#ifndef TAVRIN_WALLET_SALVAGECHOICE_H
#define TAVRIN_WALLET_SALVAGECHOICE_H

#include "types/uint256.h"
#include "wallet/db.h"

#include <set>

/** Chooses the records to write, list by list: first those the library
 *  reaches through the tree (the live records), then those of its
 *  aggressive read, which adds the records of pages the tree no longer
 *  reaches but can list a live key first with a placeholder value or with
 *  stale bytes left in a page's free space. A key keeps the first value
 *  chosen for it, so the tree's value wins; a value the filter refuses is
 *  never chosen and leaves its key free for a later one. The filter is asked
 *  once for each record: a record listed again (the aggressive read lists
 *  the tree's records too) is not asked about twice. Only the keys chosen
 *  (wiped when released) and a digest of each record refused are held, not
 *  the values. */
class CSalvageChoice
{
public:
    typedef bool (*Filter)(void* callbackData, CDataStream ssKey, CDataStream ssValue);

    /** With no filter (nullptr) every record is kept. */
    CSalvageChoice(void* callbackDataIn, Filter filterIn) : callbackData(callbackDataIn), filter(filterIn) {}

    /** Whether `row` is to be written: the filter keeps it and no value of
     *  its key was chosen before. Its key counts as chosen from now on. */
    bool Choose(const CDBEnv::KeyValPair& row);

private:
    void* callbackData;
    Filter filter;
    std::set<CDBEnv::RecordBytes> setChosenKeys;
    std::set<uint256> setRefused;
};

#endif // TAVRIN_WALLET_SALVAGECHOICE_H
