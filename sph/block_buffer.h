#pragma once
// The block buffering of update for the functions that compress each block
// as soon as it is whole: top up the partial block waiting in buf, compress
// whole blocks straight from the message, keep the tail. (Skein holds the
// last whole block back for its final flag, so it does its own.)

#include <stddef.h>
#include <string.h>

// buf holds ptr bytes, fewer than a block; compress(block) is called on each
// whole block in message order and does whatever counting its function needs.
template <size_t block_size, typename Compress>
inline void sph_buffered_update(unsigned char (&buf)[block_size], size_t &ptr, const void *data,
                                size_t len, Compress compress)
{
    if (len == 0)
        return;  // data may then be null, which memcpy does not allow
    const unsigned char *p = static_cast<const unsigned char *>(data);
    if (ptr) {
        size_t take = block_size - ptr < len ? block_size - ptr : len;
        memcpy(buf + ptr, p, take);
        ptr += take;
        p += take;
        len -= take;
        if (ptr < block_size)
            return;
        compress(buf);
        ptr = 0;
    }
    for (; len >= block_size; p += block_size, len -= block_size)
        compress(p);
    memcpy(buf, p, len);
    ptr = len;
}
