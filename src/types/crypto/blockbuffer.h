// The input side shared by the block hash functions: bytes are gathered into
// whole blocks, and each whole block is handed to the compression function.
#ifndef TAVRIN_TYPES_CRYPTO_BLOCKBUFFER_H
#define TAVRIN_TYPES_CRYPTO_BLOCKBUFFER_H

#include <cstddef>
#include <cstdint>
#include <cstring>

/** Feeds len bytes at data to a hash whose partial block waits in buf and
 *  whose byte count is bytes. Whole blocks of the input are compressed straight
 *  from the caller's memory; only a partial block is copied. */
template <size_t BLOCK_SIZE, typename Compress>
inline void WriteHashBlocks(unsigned char (&buf)[BLOCK_SIZE], uint64_t& bytes, const unsigned char* data, size_t len, Compress compress)
{
    const unsigned char* end = data + len;
    size_t bufsize = bytes % BLOCK_SIZE;
    if (bufsize && bufsize + len >= BLOCK_SIZE) {
        // Fill the partial block waiting in the buffer and compress it.
        std::memcpy(buf + bufsize, data, BLOCK_SIZE - bufsize);
        bytes += BLOCK_SIZE - bufsize;
        data += BLOCK_SIZE - bufsize;
        compress(buf);
        bufsize = 0;
    }
    while (static_cast<size_t>(end - data) >= BLOCK_SIZE) {
        compress(data);
        bytes += BLOCK_SIZE;
        data += BLOCK_SIZE;
    }
    if (end > data) {
        std::memcpy(buf + bufsize, data, end - data);
        bytes += end - data;
    }
}

#endif
