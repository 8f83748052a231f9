// Reads a sequence of serialized values chosen by the input itself: each step
// reads a one-byte choice from the stream and then a value of that kind
// (CompactSize, VarInt, integers, strings, limited strings, byte vectors,
// vectors, maps, sets, pairs, prevector). A failure is only ever the stream
// failure exception; a canonical value that reads writes back to the bytes it
// was read from; and no read, finished or not, holds more storage than the
// bytes it was offered could fill plus one allocation step.
#include "base/prevector.h"
#include "base/serialize.h"
#include "base/streams.h"
#include "base/version.h"
#include "types/uint256.h"

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <ios>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace fuzz_serialize {

namespace {

template <typename T>
std::vector<char> Write(const T& obj)
{
    CDataStream ss(STREAM_NETWORK, PROTOCOL_VERSION);
    ss << obj;
    return std::vector<char>(ss.begin(), ss.end());
}

/** Storage a container of elements of nElemSize bytes may hold after a read
 *  offered nOffered bytes, where each element takes at least nMinForm bytes
 *  of the input: twice what the input could fill (growth), plus one step. */
size_t StorageBound(size_t nOffered, size_t nElemSize, size_t nMinForm)
{
    return 2 * (nOffered / nMinForm + 1) * nElemSize + MAX_VECTOR_ALLOCATE;
}

class CStepper
{
    CDataStream& ss;
    std::vector<char> vBefore; //!< the unread bytes at the start of the step

public:
    explicit CStepper(CDataStream& ssIn) : ss(ssIn) {}

    size_t Begin()
    {
        vBefore.assign(ss.begin(), ss.end());
        return vBefore.size();
    }

    /** The bytes the step consumed. */
    std::vector<char> Consumed() const { return std::vector<char>(vBefore.begin(), vBefore.begin() + (vBefore.size() - ss.size())); }

    /** Reads obj; on success, a canonical form must write back to what was read. */
    template <typename T>
    void Read(T& obj, bool fCanonical, bool (*pfnFits)(const T&, size_t))
    {
        const size_t nOffered = Begin();
        try {
            ss >> obj;
        } catch (...) {
            assert(pfnFits(obj, nOffered));
            throw;
        }
        assert(pfnFits(obj, nOffered));
        if (fCanonical) assert(Write(obj) == Consumed());
    }
};

template <typename C>
bool FitsBytes(const C& c, size_t nOffered)
{
    return c.capacity() * sizeof(typename C::value_type) <= StorageBound(nOffered, sizeof(typename C::value_type), sizeof(typename C::value_type));
}

template <typename C>
bool FitsSized(const C& c, size_t nOffered)
{
    return c.capacity() * sizeof(typename C::value_type) <= StorageBound(nOffered, sizeof(typename C::value_type), 1);
}

template <typename T>
bool FitsAny(const T&, size_t)
{
    return true;
}

template <typename T>
void ReadRoundTrip(CStepper& step, bool (*pfnFits)(const T&, size_t) = FitsAny<T>)
{
    T obj;
    step.Read(obj, true, pfnFits);
}

/** Containers that drop repeated keys: what is written reads back equal. */
template <typename T>
void ReadReread(CStepper& step)
{
    T obj;
    step.Read(obj, false, FitsAny<T>);
    CDataStream ss2(STREAM_NETWORK, PROTOCOL_VERSION);
    ss2 << obj;
    T obj2;
    ss2 >> obj2;
    assert(obj2 == obj && ss2.empty());
}

void Step(CDataStream& ss, CStepper& step, uint8_t nChoice)
{
    switch (nChoice % 16) {
    case 0: {
        step.Begin();
        const uint64_t n = ReadCompactSize(ss);
        assert(n <= MAX_SERIALIZED_SIZE);
        CDataStream out(STREAM_NETWORK, PROTOCOL_VERSION);
        WriteCompactSize(out, n);
        assert(std::vector<char>(out.begin(), out.end()) == step.Consumed());
        break;
    }
    case 1: {
        step.Begin();
        uint64_t n = 0;
        ss >> VARINT(n);
        const std::vector<char> vRead = step.Consumed();
        // Ten digits and more can carry past 64 bits; below that, one form per number.
        if (vRead.size() < 10) assert(Write(VARINT(n)) == vRead);
        assert(GetSizeOfVarInt(n) == Write(VARINT(n)).size());
        break;
    }
    case 2: {
        step.Begin();
        uint32_t n = 0;
        ss >> VARINT(n);
        const std::vector<char> vRead = step.Consumed();
        if (vRead.size() < 5) assert(Write(VARINT(n)) == vRead);
        break;
    }
    case 3:
        ReadRoundTrip<std::string>(step, FitsBytes<std::string>);
        break;
    case 4: {
        std::string str;
        const size_t nOffered = step.Begin();
        ss >> LIMITED_STRING(str, 16);
        assert(str.size() <= 16 && FitsBytes(str, nOffered));
        assert(Write(LIMITED_STRING(str, 16)) == step.Consumed());
        break;
    }
    case 5: {
        std::string str;
        const size_t nOffered = step.Begin();
        ss >> LIMITED_STRING(str, 256);
        assert(str.size() <= 256 && FitsBytes(str, nOffered));
        break;
    }
    case 6:
        ReadRoundTrip<std::vector<unsigned char>>(step, FitsBytes<std::vector<unsigned char>>);
        break;
    case 7:
        ReadRoundTrip<std::vector<uint256>>(step, FitsBytes<std::vector<uint256>>);
        break;
    case 8:
        ReadRoundTrip<std::vector<std::vector<unsigned char>>>(step, FitsSized<std::vector<std::vector<unsigned char>>>);
        break;
    case 9:
        ReadRoundTrip<std::vector<std::string>>(step, FitsSized<std::vector<std::string>>);
        break;
    case 10:
        ReadRoundTrip<prevector<28, unsigned char>>(step, FitsBytes<prevector<28, unsigned char>>);
        break;
    case 11:
        ReadRoundTrip<prevector<8, int32_t>>(step, FitsBytes<prevector<8, int32_t>>);
        break;
    case 12:
        ReadReread<std::map<std::string, int64_t>>(step);
        break;
    case 13:
        ReadReread<std::set<uint256>>(step);
        break;
    case 14:
        ReadRoundTrip<std::pair<std::vector<int16_t>, uint32_t>>(step);
        break;
    case 15: {
        step.Begin();
        int8_t a;
        uint16_t b;
        int32_t c;
        uint64_t d;
        bool e;
        ss >> a >> b >> c >> d >> e;
        break;
    }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CDataStream ss(data, data + size, STREAM_NETWORK, PROTOCOL_VERSION);
    CStepper step(ss);
    try {
        while (!ss.empty()) {
            uint8_t nChoice;
            ss >> nChoice;
            Step(ss, step, nChoice);
        }
    } catch (const std::ios_base::failure&) {
    }
    return 0;
}

} // namespace fuzz_serialize
