// The SHA-256 compression functions behind CSHA256: the portable one, and on
// x86-64 processors with the SHA extensions one built on them, chosen once
// per process by CPUID. Any thread may call them.
#ifndef TAVRIN_TYPES_CRYPTO_SHA256_TRANSFORM_H
#define TAVRIN_TYPES_CRYPTO_SHA256_TRANSFORM_H

#include <cstdint>

namespace sha256 {

/** Compresses one 64-byte block into the chaining state s (the words a to h). */
typedef void (*TransformFunc)(uint32_t* s, const unsigned char* chunk);

void TransformPortable(uint32_t* s, const unsigned char* chunk);

/** The form on the SHA extensions (with SSSE3 and SSE4.1) when this
 *  processor has them, else null. */
TransformFunc TransformShaNi();

/** The function CSHA256 uses: the SHA-extension form when there is one. */
TransformFunc SelectedTransform();

} // namespace sha256

#endif
