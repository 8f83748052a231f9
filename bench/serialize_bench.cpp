// Serializing and reading back 100,000 mixed records through CDataStream,
// against a plain memcpy of the same bytes into a preallocated buffer.
#include "base/serialize.h"
#include "base/streams.h"
#include "base/version.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Measures serializing, deserializing and sizing one fixed set of records, with memcpy of the same
// bytes as the baseline. Records() builds the set once and RecordBytes() serializes it once; the
// benchmarks share both, so their byte rates rest on the same total. The blob type stands for a
// fixed 32-byte field inside the record and goes through the stream raw, without a length prefix.
struct CBenchBlob
{
    unsigned char data[32];

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        s.write(reinterpret_cast<const char*>(data), sizeof(data));
    }
    template <typename Stream>
    void Unserialize(Stream& s)
    {
        s.read(reinterpret_cast<char*>(data), sizeof(data));
    }
};

// Mixes fixed-width integers, a variable-length count, a string and a raw blob, so a pass covers
// several encoding paths.
struct CBenchRecord
{
    int32_t nVersion = 0;
    uint32_t nTime = 0;
    uint64_t nCount = 0;
    std::string strLabel;
    CBenchBlob hash = {};
    int64_t nValue = 0;

    ADD_SERIALIZE_METHODS

    template <typename Stream, typename Operation>
    void SerializationOp(Stream& s, Operation ser_action)
    {
        // One list serves both writing and reading, so its order is the byte layout. A record
        // takes 89 bytes plus the 1, 3 or 5 of nCount.
        READWRITE(nVersion, nTime, COMPACTSIZE(nCount), strLabel, hash, nValue);
    }
};

const std::vector<CBenchRecord>& Records()
{
    static const std::vector<CBenchRecord> vRecords = [] {
        std::vector<CBenchRecord> v(100000);
        for (size_t i = 0; i < v.size(); i++) {
            CBenchRecord& r = v[i];
            r.nVersion = static_cast<int32_t>(i);
            r.nTime = static_cast<uint32_t>(1500000000 + i);
            // The product is taken in size_t, 64 bits wide on common platforms, before the
            // remainder. Index 0 gives 0 (one byte), index 1 gives 35761 (three) and index 2 gives
            // 71522 (five).
            r.nCount = (i * 2654435761u) % 100000; // 1, 3 and 5 byte forms
            r.strLabel = std::string(40, static_cast<char>('a' + i % 26));
            for (size_t j = 0; j < sizeof(r.hash.data); j++) r.hash.data[j] = static_cast<unsigned char>(i + j);
            // Widened before multiplying, since the values reach 9,999,900,000,000 and would
            // overflow 32 bits.
            r.nValue = static_cast<int64_t>(i) * 100000000;
        }
        return v;
    }();
    return vRecords;
}

// Serialized with the same stream type and version that DeserializeOurs reads with; the two must
// stay in step.
const std::vector<char>& RecordBytes()
{
    static const std::vector<char> vch = [] {
        CDataStream ss(STREAM_DISK, PROTOCOL_VERSION);
        ss << Records();
        return std::vector<char>(ss.begin(), ss.end());
    }();
    return vch;
}

/** Into one stream emptied between runs (its storage kept), as the baseline
 *  writes into one preallocated buffer. */
void SerializeOurs(benchmark::State& state)
{
    const auto& vRecords = Records();
    // Static, so the storage also survives when the library calls this function again with another
    // iteration count.
    static CDataStream ss(STREAM_DISK, PROTOCOL_VERSION);
    for (auto _ : state) {
        ss.clear();
        ss << vRecords;
        benchmark::DoNotOptimize(ss.data());
    }
    // The first call to RecordBytes() may serialize the whole set, so it is kept out of the timed
    // loop.
    state.SetBytesProcessed(state.iterations() * RecordBytes().size());
}
BENCHMARK(SerializeOurs)->Name("SerializeRecords/ours")->Unit(benchmark::kMicrosecond);

/** Into a fresh stream each run: growth, release and wipe included. */
void SerializeFreshOurs(benchmark::State& state)
{
    const auto& vRecords = Records();
    for (auto _ : state) {
        CDataStream ss(STREAM_DISK, PROTOCOL_VERSION);
        ss << vRecords;
        benchmark::DoNotOptimize(ss.data());
    }
    state.SetBytesProcessed(state.iterations() * RecordBytes().size());
}
BENCHMARK(SerializeFreshOurs)->Name("SerializeRecordsFresh/ours")->Unit(benchmark::kMicrosecond);

void CopyBytes(benchmark::State& state)
{
    const auto& vch = RecordBytes();
    // The vector fills itself with zeros here, so its memory has already been written once before
    // timing starts.
    std::vector<char> vchOut(vch.size());
    for (auto _ : state) {
        std::memcpy(vchOut.data(), vch.data(), vch.size());
        benchmark::DoNotOptimize(vchOut.data());
        // Makes the compiler treat the copied bytes as read, so it cannot drop repeated copies.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * vch.size());
}
BENCHMARK(CopyBytes)->Name("SerializeRecords/memcpy")->Unit(benchmark::kMicrosecond);

/** A fresh buffer each run, then memcpy: the floor of the fresh-stream case. */
void CopyBytesFresh(benchmark::State& state)
{
    const auto& vch = RecordBytes();
    for (auto _ : state) {
        // Plain new char[] leaves the buffer uninitialized, so no zero fill is added to the copy.
        std::unique_ptr<char[]> pOut(new char[vch.size()]);
        std::memcpy(pOut.get(), vch.data(), vch.size());
        benchmark::DoNotOptimize(pOut.get());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * vch.size());
}
BENCHMARK(CopyBytesFresh)->Name("SerializeRecordsFresh/memcpy")->Unit(benchmark::kMicrosecond);
// The same copy is registered again under this name to give the deserializing result its own
// baseline.
BENCHMARK(CopyBytes)->Name("DeserializeRecords/memcpy")->Unit(benchmark::kMicrosecond);

void DeserializeOurs(benchmark::State& state)
{
    const auto& vch = RecordBytes();
    std::vector<CBenchRecord> vRecords;
    for (auto _ : state) {
        state.PauseTiming();
        // Reading consumes the stream, so each iteration needs a new one. Copying the bytes in is
        // not timed, but the stream's destruction at the end of the body is.
        CDataStream ss(vch.begin(), vch.end(), STREAM_DISK, PROTOCOL_VERSION);
        state.ResumeTiming();
        ss >> vRecords;
        benchmark::DoNotOptimize(vRecords.data());
    }
    state.SetBytesProcessed(state.iterations() * vch.size());
}
BENCHMARK(DeserializeOurs)->Name("DeserializeRecords/ours")->Unit(benchmark::kMicrosecond);

/** Counting the size of the same records, which builds no bytes. */
void SizeOurs(benchmark::State& state)
{
    const auto& vRecords = Records();
    for (auto _ : state) benchmark::DoNotOptimize(GetSerializeSize(vRecords, STREAM_DISK, PROTOCOL_VERSION));
    // Uses the full serialized size although nothing is written, which keeps the rate comparable
    // with memcpy.
    state.SetBytesProcessed(state.iterations() * RecordBytes().size());
}
BENCHMARK(SizeOurs)->Name("SerializeSize/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(CopyBytes)->Name("SerializeSize/memcpy")->Unit(benchmark::kMicrosecond);

} // namespace
