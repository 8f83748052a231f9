// Drives a CBufferedFile over a file made from the input through a sequence
// of reads, position and limit changes, rewinds, releases of the rewind
// window and byte searches chosen by the input, with a ring that starts small
// and grows, and compares every step with a model that keeps the whole file
// in memory: same bytes, same positions, same results, same failures.
#include "base/streams.h"
#include "base/version.h"
#include "support/input.h"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ios>
#include <limits>
#include <string>
#include <vector>

namespace fuzz_buffered_file {

namespace {

/** The reader's positions and rules without the ring buffer: every byte of
 *  the file is at hand, so a byte read is simply the file's byte there. */
struct CModel
{
    const std::string& strFile;
    const uint64_t nBufSize;
    const uint64_t nRewind;
    uint64_t nCap; //!< the size the ring has grown to
    uint64_t nReleased = 0;
    uint64_t nSrcPos = 0;
    uint64_t nReadPos = 0;
    uint64_t nReadLimit = std::numeric_limits<uint64_t>::max();
    bool fEof = false; //!< a fill asked for more than the file had left

    CModel(const std::string& strFileIn, uint64_t nBufSizeIn, uint64_t nRewindIn, uint64_t nFirstSize)
        : strFile(strFileIn), nBufSize(nBufSizeIn), nRewind(nRewindIn), nCap(std::min(nFirstSize, nBufSizeIn)) {}

    uint64_t Floor() const { return std::max(nSrcPos > nRewind ? nSrcPos - nRewind : 0, nReleased); }

    /** False where the reader must fail at the end of the file. The ring
     *  doubles when more than half of it holds bytes it must keep; it never
     *  overwrites them. */
    bool Fill()
    {
        const uint64_t nKeep = nSrcPos - std::min(Floor(), nReadPos);
        assert(nKeep <= nCap);
        if (nCap < nBufSize && nKeep > nCap / 2) nCap = std::min(nBufSize, 2 * nCap);
        uint64_t nWant = std::min(nCap - nSrcPos % nCap, nCap - nKeep);
        nWant = std::min(nWant, nBufSize - (nSrcPos - nReadPos) - nRewind);
        const uint64_t nGot = std::min<uint64_t>(nWant, strFile.size() - nSrcPos);
        fEof |= nGot < nWant;
        nSrcPos += nGot;
        return nGot > 0;
    }

    /** The bytes a read of n yields, or false where it must fail. */
    bool Read(size_t n, std::string& strOut)
    {
        strOut.clear();
        if (nReadPos > nReadLimit || n > nReadLimit - nReadPos) return false;
        if (n > nBufSize - nRewind) return false;
        while (n > 0) {
            if (nReadPos == nSrcPos && !Fill()) return false;
            uint64_t nNow = std::min<uint64_t>(n, nCap - nReadPos % nCap);
            nNow = std::min(nNow, nSrcPos - nReadPos);
            strOut.append(strFile, nReadPos, nNow);
            nReadPos += nNow;
            n -= nNow;
        }
        return true;
    }

    bool SetReadPosition(uint64_t nPos)
    {
        nReadPos = nPos;
        if (nPos < Floor()) {
            nReadPos = Floor();
            return false;
        }
        if (nReadPos > nSrcPos) {
            nReadPos = nSrcPos;
            return false;
        }
        return true;
    }

    bool SetReadLimit(uint64_t nPos)
    {
        if (nPos < nReadPos) return false;
        nReadLimit = nPos;
        return true;
    }

    bool SkipToByte(char ch)
    {
        while (true) {
            if (nReadPos == nSrcPos && !Fill()) return false;
            if (strFile[nReadPos] == ch) return true;
            nReadPos++;
        }
    }
};

FILE* OpenMemory(std::string& strFile)
{
    if (strFile.empty()) return std::fopen("/dev/null", "rb");
    return fmemopen(strFile.data(), strFile.size(), "rb");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CFuzzInput in(data, size);
    const uint64_t nBufSize = in.IntegralInRange<uint16_t>(1, 4096);
    const uint64_t nRewind = in.IntegralInRange<uint64_t>(0, nBufSize - 1);
    const uint64_t nFirstSize = in.IntegralInRange<uint64_t>(1, nBufSize);
    std::string strFile = in.String();
    FILE* file = OpenMemory(strFile);
    assert(file);
    CBufferedFile bf(file, nBufSize, nRewind, STREAM_DISK, PROTOCOL_VERSION, nFirstSize);
    CModel model(strFile, nBufSize, nRewind, nFirstSize);

    while (!in.empty()) {
        switch (in.Integral<uint8_t>() % 9) {
        case 0:
        case 1: {
            const size_t n = in.IntegralInRange<size_t>(0, nBufSize + 1);
            std::string strExpected;
            const bool fOk = model.Read(n, strExpected);
            std::string strGot(n, '\0');
            try {
                bf.read(strGot.data(), n);
                assert(fOk);
                assert(strGot == strExpected);
            } catch (const std::ios_base::failure&) {
                assert(!fOk);
            }
            break;
        }
        case 2: {
            // Near the current position, in either direction.
            const int64_t nDelta = in.Integral<int16_t>();
            const uint64_t nPos = nDelta < 0 && static_cast<uint64_t>(-nDelta) > model.nReadPos ? 0 : model.nReadPos + nDelta;
            assert(bf.SetReadPosition(nPos) == model.SetReadPosition(nPos));
            break;
        }
        case 3: {
            // A rewind within the window behind the source position, not
            // before what was released, always succeeds.
            const uint64_t nBack = in.IntegralInRange<uint64_t>(0, nRewind);
            const uint64_t nPos = std::max(model.nSrcPos >= nBack ? model.nSrcPos - nBack : 0, model.nReleased);
            const bool fOk = model.SetReadPosition(nPos);
            assert(fOk);
            assert(bf.SetReadPosition(nPos) == fOk);
            break;
        }
        case 4: {
            const uint64_t nPos = in.Bool() ? std::numeric_limits<uint64_t>::max() : model.nReadPos + in.Integral<int16_t>();
            assert(bf.SetReadLimit(nPos) == model.SetReadLimit(nPos));
            break;
        }
        case 5:
            assert(bf.SetReadLimit() == model.SetReadLimit(std::numeric_limits<uint64_t>::max()));
            break;
        case 6: {
            const char ch = static_cast<char>(in.Integral<uint8_t>());
            const bool fOk = model.SkipToByte(ch);
            try {
                bf.SkipToByte(ch);
                assert(fOk);
            } catch (const std::ios_base::failure&) {
                assert(!fOk);
            }
            break;
        }
        case 7: {
            uint32_t n = 0;
            std::string strExpected;
            const bool fOk = model.Read(4, strExpected);
            try {
                bf >> n;
                assert(fOk);
                assert(std::string(reinterpret_cast<const char*>(&n), 4) == strExpected);
            } catch (const std::ios_base::failure&) {
                assert(!fOk);
            }
            break;
        }
        case 8:
            bf.ReleaseRewind();
            model.nReleased = model.nReadPos;
            break;
        }
        assert(bf.GetReadPosition() == model.nReadPos);
        assert(bf.AtEnd() == (model.nReadPos == model.nSrcPos && model.fEof));
    }
    return 0;
}

} // namespace fuzz_buffered_file
