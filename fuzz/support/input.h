// Splits one fuzz input into the values a target needs: integers, flags,
// byte strings and the rest of the input. Running short never fails: missing
// bytes read as zero and byte strings come back shorter, so every input is a
// valid sequence of choices. Not thread-safe; one per call of a target.
#ifndef TAVRIN_FUZZ_SUPPORT_INPUT_H
#define TAVRIN_FUZZ_SUPPORT_INPUT_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

class CFuzzInput
{
    const uint8_t* pData;
    size_t nLeft;

public:
    CFuzzInput(const uint8_t* data, size_t size) : pData(data), nLeft(size) {}

    bool empty() const { return nLeft == 0; }
    size_t remaining() const { return nLeft; }

    /** The next sizeof(T) bytes as a little-endian integer (zero past the end). */
    template <typename T>
    T Integral()
    {
        static_assert(std::is_integral<T>::value, "integers only");
        using U = std::make_unsigned_t<T>;
        U v = 0;
        const size_t n = std::min(sizeof(T), nLeft);
        for (size_t i = 0; i < n; ++i) v |= static_cast<U>(static_cast<U>(pData[i]) << (8 * i));
        Skip(n);
        return static_cast<T>(v);
    }

    /** An integer in [nMin, nMax], both included. */
    template <typename T>
    T IntegralInRange(T nMin, T nMax)
    {
        using U = std::make_unsigned_t<T>;
        const U nSpan = static_cast<U>(static_cast<U>(nMax) - static_cast<U>(nMin));
        U v = static_cast<U>(Integral<T>());
        if (nSpan != std::numeric_limits<U>::max()) v %= static_cast<U>(nSpan + 1);
        return static_cast<T>(static_cast<U>(static_cast<U>(nMin) + v));
    }

    bool Bool() { return Integral<uint8_t>() & 1; }

    /** Up to n bytes, fewer when the input runs out. */
    std::vector<unsigned char> Bytes(size_t n)
    {
        n = std::min(n, nLeft);
        std::vector<unsigned char> v(pData, pData + n);
        Skip(n);
        return v;
    }

    /** A byte string of a length chosen by the input: bytes up to a lone
     *  backslash, where a doubled backslash stands for one. */
    std::string String()
    {
        std::string str;
        while (nLeft > 0) {
            const char c = static_cast<char>(pData[0]);
            Skip(1);
            if (c == '\\') {
                if (nLeft == 0 || pData[0] != '\\') break;
                Skip(1);
            }
            str.push_back(c);
        }
        return str;
    }

    std::vector<unsigned char> RemainingBytes() { return Bytes(nLeft); }
    std::string RemainingString()
    {
        std::string str(reinterpret_cast<const char*>(pData), nLeft);
        Skip(nLeft);
        return str;
    }

private:
    void Skip(size_t n)
    {
        pData += n;
        nLeft -= n;
    }
};

#endif
