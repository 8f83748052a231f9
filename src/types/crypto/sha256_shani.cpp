// SHA-256 compression on the x86 SHA extensions. Only this file's functions
// use the extensions' instructions (by the target attribute), and only once
// CPUID has shown them, so the rest of the program still runs on any x86-64.
#include "types/crypto/sha256_transform.h"

#if defined(__x86_64__)

#include <cpuid.h>
#include <immintrin.h>

namespace sha256_shani {

const uint32_t K[64] = {
    0x428a2f98u, 0x71374491u, 0xb5c0fbcfu, 0xe9b5dba5u, 0x3956c25bu, 0x59f111f1u, 0x923f82a4u, 0xab1c5ed5u,
    0xd807aa98u, 0x12835b01u, 0x243185beu, 0x550c7dc3u, 0x72be5d74u, 0x80deb1feu, 0x9bdc06a7u, 0xc19bf174u,
    0xe49b69c1u, 0xefbe4786u, 0x0fc19dc6u, 0x240ca1ccu, 0x2de92c6fu, 0x4a7484aau, 0x5cb0a9dcu, 0x76f988dau,
    0x983e5152u, 0xa831c66du, 0xb00327c8u, 0xbf597fc7u, 0xc6e00bf3u, 0xd5a79147u, 0x06ca6351u, 0x14292967u,
    0x27b70a85u, 0x2e1b2138u, 0x4d2c6dfcu, 0x53380d13u, 0x650a7354u, 0x766a0abbu, 0x81c2c92eu, 0x92722c85u,
    0xa2bfe8a1u, 0xa81a664bu, 0xc24b8b70u, 0xc76c51a3u, 0xd192e819u, 0xd6990624u, 0xf40e3585u, 0x106aa070u,
    0x19a4c116u, 0x1e376c08u, 0x2748774cu, 0x34b0bcb5u, 0x391c0cb3u, 0x4ed8aa4au, 0x5b9cca4fu, 0x682e6ff3u,
    0x748f82eeu, 0x78a5636fu, 0x84c87814u, 0x8cc70208u, 0x90befffau, 0xa4506cebu, 0xbef9a3f7u, 0xc67178f2u,
};

/** The SHA extensions, SSSE3 (byte shuffles) and SSE4.1 (blends), by CPUID. */
bool Available()
{
    unsigned int eax, ebx, ecx, edx;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
    const bool fSsse3 = (ecx >> 9) & 1;
    const bool fSse41 = (ecx >> 19) & 1;
    if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
    const bool fSha = (ebx >> 29) & 1;
    return fSsse3 && fSse41 && fSha;
}

/** The round instruction keeps the working variables as two vectors, lanes
 *  from the lowest: (f, e, b, a) and (h, g, d, c); it runs two rounds on
 *  the round constants plus schedule words in the low two lanes of its third
 *  operand and returns the new (f, e, b, a), while the old one becomes the
 *  new (h, g, d, c). */
__attribute__((target("sha,ssse3,sse4.1"))) void Transform(uint32_t* s, const unsigned char* chunk)
{
    // Reverses the bytes of each 32-bit lane: the block's words are big-endian.
    const __m128i BSWAP = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);

    const __m128i abcd = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    const __m128i efgh = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4));
    const __m128i badc = _mm_shuffle_epi32(abcd, 0xb1);
    const __m128i hgfe = _mm_shuffle_epi32(efgh, 0x1b);
    const __m128i feba0 = _mm_alignr_epi8(badc, hgfe, 8);
    const __m128i hgdc0 = _mm_blend_epi16(hgfe, badc, 0xf0);
    __m128i feba = feba0;
    __m128i hgdc = hgdc0;

    // The schedule in four vectors of four words; from the fifth group on,
    // each group replaces the one sixteen words before it.
    __m128i w[4];
#pragma GCC unroll 4
    for (int i = 0; i < 4; i++) {
        w[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(chunk + 16 * i)), BSWAP);
    }
    // Unrolled, the schedule stays in registers.
#pragma GCC unroll 16
    for (int i = 0; i < 16; i++) {
        if (i >= 4) {
            // W[t] = sigma1(W[t-2]) + W[t-7] + sigma0(W[t-15]) + W[t-16].
            const __m128i part = _mm_add_epi32(_mm_sha256msg1_epu32(w[i & 3], w[(i + 1) & 3]),
                                               _mm_alignr_epi8(w[(i + 3) & 3], w[(i + 2) & 3], 4));
            w[i & 3] = _mm_sha256msg2_epu32(part, w[(i + 3) & 3]);
        }
        __m128i kw = _mm_add_epi32(w[i & 3], _mm_loadu_si128(reinterpret_cast<const __m128i*>(K + 4 * i)));
        hgdc = _mm_sha256rnds2_epu32(hgdc, feba, kw);
        kw = _mm_shuffle_epi32(kw, 0x0e);
        feba = _mm_sha256rnds2_epu32(feba, hgdc, kw);
        // The two vectors swapped roles twice: feba is (f, e, b, a) again.
    }

    feba = _mm_add_epi32(feba, feba0);
    hgdc = _mm_add_epi32(hgdc, hgdc0);
    const __m128i abef = _mm_shuffle_epi32(feba, 0x1b);
    const __m128i ghcd = _mm_shuffle_epi32(hgdc, 0xb1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(s), _mm_blend_epi16(abef, ghcd, 0xf0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(s + 4), _mm_alignr_epi8(ghcd, abef, 8));
}

} // namespace sha256_shani

sha256::TransformFunc sha256::TransformShaNi()
{
    static const TransformFunc func = sha256_shani::Available() ? &sha256_shani::Transform : nullptr;
    return func;
}

#else

sha256::TransformFunc sha256::TransformShaNi()
{
    return nullptr;
}

#endif
