// Reads and writes a LevelDB directory with LevelDB's own interface, beside
// the node's wrapper, so tests see the bytes as stored.
#ifndef TAVRIN_TEST_STORAGE_LEVELDB_RAW_H
#define TAVRIN_TEST_STORAGE_LEVELDB_RAW_H

#include <gtest/gtest.h>
#include <leveldb/db.h>

#include <map>
#include <memory>
#include <string>

namespace test {

/** Every record of the closed database at path, key bytes to value bytes. */
inline std::map<std::string, std::string> ReadRawLevelDB(const std::string& path)
{
    std::map<std::string, std::string> records;
    leveldb::DB* pdb = nullptr;
    const leveldb::Status status = leveldb::DB::Open(leveldb::Options(), path, &pdb);
    EXPECT_TRUE(status.ok()) << status.ToString();
    if (!status.ok()) return records;
    std::unique_ptr<leveldb::DB> db(pdb);
    std::unique_ptr<leveldb::Iterator> it(db->NewIterator(leveldb::ReadOptions()));
    for (it->SeekToFirst(); it->Valid(); it->Next()) records[it->key().ToString()] = it->value().ToString();
    EXPECT_TRUE(it->status().ok());
    return records;
}

/** Stores raw records into the closed database at path. */
inline void WriteRawLevelDB(const std::string& path, const std::map<std::string, std::string>& records)
{
    leveldb::DB* pdb = nullptr;
    leveldb::Options options;
    options.create_if_missing = true;
    const leveldb::Status status = leveldb::DB::Open(options, path, &pdb);
    ASSERT_TRUE(status.ok()) << status.ToString();
    std::unique_ptr<leveldb::DB> db(pdb);
    for (const auto& record : records) ASSERT_TRUE(db->Put(leveldb::WriteOptions(), record.first, record.second).ok());
}

} // namespace test

#endif
