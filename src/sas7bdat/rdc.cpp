// RDC (Ross Data Compression) row decompression: 16-bit control words steering literal
// bytes, runs of one byte and copies of earlier output. Pure: no state, no I/O, no
// allocation.
//
// A control word's bit per item says literal byte (0) or command (1). Rows hold long
// stretches of literal bytes between short runs and copies, so the cost per item is what
// counts. While the input and the output have a block's worth of room left, a stretch of
// literal bytes is found by counting the control word's leading zero bits and moved as
// one block, and short runs and short copies are written in whole words with no bound
// check of their own. Everything else goes through one
// checked step per item.
#include "sas7bdat.h"

#include <string.h>

namespace {

const uint64_t BLOCK = 16;
// Room the block path needs: on the input side a command's three header bytes after a
// block of literals; on the output side two blocks (a short run writes up to 18 bytes).
const uint64_t BLOCK_INPUT = BLOCK + 3;
const uint64_t BLOCK_OUTPUT = 2 * BLOCK;

inline void copy16(unsigned char *out, const unsigned char *in) { memcpy(out, in, 16); }
inline void copy8(unsigned char *out, const unsigned char *in) { memcpy(out, in, 8); }

inline void fill32(unsigned char *out, unsigned char byte) {
    const uint64_t pattern = byte * 0x0101010101010101ULL;
    for (int at = 0; at < 32; at += 8) memcpy(out + at, &pattern, 8);
}

// The items between the two leading-zero counts of an item mask: literal bytes before
// the next command, at most `items`.
inline unsigned leading_literals(uint32_t items_mask, unsigned items) {
    if (items_mask == 0) return items;
    const unsigned zeros = (unsigned)__builtin_clz(items_mask);
    return zeros < items ? zeros : items;
}

// A copy of `length` bytes from `distance` bytes back, `distance` at least 1 and within
// the output written so far. A copy longer than its distance reads bytes it has just
// written: it repeats the last `distance` bytes, so it goes forward byte by byte.
inline void copy_back(unsigned char *target, uint64_t distance, uint64_t length) {
    const unsigned char *from = target - distance;
    if (distance >= length) {
        memcpy(target, from, (size_t)length);
    } else {
        for (uint64_t k = 0; k < length; k++) target[k] = from[k];
    }
}

enum step_result { STEP_NEXT, STEP_END, STEP_BAD };

// One item, every byte checked before use: a literal byte when `command` is false.
// STEP_END when a literal byte is due past the end of the input (the row ends there).
inline step_result checked_step(bool command, const unsigned char *src, uint64_t src_len, uint64_t *in_at,
                                unsigned char *dst, uint64_t dst_len, uint64_t *out_at) {
    uint64_t in = *in_at;
    uint64_t out = *out_at;
    if (!command) {
        if (in >= src_len) return STEP_END;
        if (out >= dst_len) return STEP_BAD;
        dst[out++] = src[in++];
        *in_at = in;
        *out_at = out;
        return STEP_NEXT;
    }
    if (src_len - in < 2) return STEP_BAD;
    const unsigned int kind = src[in] >> 4;
    const uint64_t n = src[in] & 0x0F;
    if ((kind == 1 || kind == 2) && src_len - in < 3) return STEP_BAD;
    const uint64_t b1 = src[in + 1];
    if (kind <= 1) {
        uint64_t length;
        unsigned char value;
        if (kind == 0) {
            length = n + 3;
            value = src[in + 1];
            in += 2;
        } else {
            length = n + b1 * 16 + 19;
            value = src[in + 2];
            in += 3;
        }
        if (length > dst_len - out) return STEP_BAD;
        memset(dst + out, value, (size_t)length);
        out += length;
    } else {
        const uint64_t distance = n + b1 * 16 + 3;
        uint64_t length;
        if (kind == 2) {
            length = (uint64_t)src[in + 2] + 16;
            in += 3;
        } else {
            length = kind;
            in += 2;
        }
        if (out < distance || length > dst_len - out) return STEP_BAD;
        copy_back(dst + out, distance, length);
        out += length;
    }
    *in_at = in;
    *out_at = out;
    return STEP_NEXT;
}

}  // namespace

int64_t sas_rdc_decompress(unsigned char *dst, uint64_t dst_len, const unsigned char *src,
                           uint64_t src_len) {
    uint64_t in = 0;
    uint64_t out = 0;
    while (src_len - in >= 2) {
        // The word's items from the top bit down; `mask` keeps the ones not yet done at
        // its top.
        uint32_t mask = ((uint32_t)src[in] << 24) | ((uint32_t)src[in + 1] << 16);
        in += 2;
        unsigned items = 16;
        while (items > 0) {
            if (src_len - in >= BLOCK_INPUT && dst_len - out >= BLOCK_OUTPUT) {
                const unsigned literals = leading_literals(mask, items);
                if (literals > 0) {
                    // At most 16, within the block on both sides; the bytes past them
                    // are rewritten by the items that follow.
                    copy16(dst + out, src + in);
                    in += literals;
                    out += literals;
                    items -= literals;
                    mask <<= literals;
                    continue;
                }
                const unsigned int kind = src[in] >> 4;
                const uint64_t n = src[in] & 0x0F;
                if (kind == 0) {
                    // A short run: n + 3 bytes, at most 18, within two blocks.
                    fill32(dst + out, src[in + 1]);
                    out += n + 3;
                    in += 2;
                    mask <<= 1;
                    items -= 1;
                    continue;
                }
                if (kind >= 3) {
                    // A short copy of `kind` bytes, at most 15, within the output's room.
                    // Moved in 8-byte steps, each reading only bytes written before it,
                    // when it reaches back 8 bytes or more: a copy overlapping itself
                    // then repeats its source as it should.
                    const uint64_t distance = n + (uint64_t)src[in + 1] * 16 + 3;
                    if (out < distance) return -1;
                    unsigned char *target = dst + out;
                    const unsigned char *from = target - distance;
                    if (distance >= 8) {
                        copy8(target, from);
                        copy8(target + 8, from + 8);
                    } else {
                        for (unsigned k = 0; k < kind; k++) target[k] = from[k];
                    }
                    out += kind;
                    in += 2;
                    mask <<= 1;
                    items -= 1;
                    continue;
                }
            }
            const step_result step = checked_step((mask & 0x80000000u) != 0, src, src_len, &in, dst, dst_len, &out);
            if (step == STEP_END) return (int64_t)out;
            if (step == STEP_BAD) return -1;
            mask <<= 1;
            items -= 1;
        }
    }
    return (int64_t)out;
}
