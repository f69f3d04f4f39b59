// Run-length row decompression: copy and fill commands selected by the high nibble of a
// control byte. Pure: no state, no I/O, no allocation; runs are written as blocks.
//
// Rows compress into many short commands (a few literal bytes of a number, a run of its
// zero bytes), so the cost per command is what counts, and most of it is the chain from
// one control byte to the position of the next. The short commands (control bytes 0x80
// and above) therefore find their length and their header size by arithmetic on the
// control byte, without a table load in that chain, and while both the input and the
// output have a block's worth of room left they are written as one fixed-size block with
// no bound check of their own. Everything else goes through one checked step.
#include "sas7bdat.h"

#include <string.h>

namespace {

// The longest short copy written as one block, and the room the block path needs: a
// block on the output side; on the input side a one-byte header and a block of literal
// bytes (which also covers the two header bytes of a 0xC_ fill).
const size_t BLOCK = 32;
const uint64_t BLOCK_INPUT = 1 + BLOCK;
const uint64_t BLOCK_OUTPUT = BLOCK;

// What one control byte means, for the checked step. Length = `length` + (second header
// byte & `length_b1`). A fill writes `fill`, or the header byte at `fill_at` when that is
// not 0.
struct rle_command {
    uint16_t length;    // base length, the low nibble's share included
    uint8_t header;     // bytes before any literal data, the control byte included
    uint8_t length_b1;  // 0xFF when the second header byte adds to the length
    uint8_t copy;       // 1 for a copy of literal bytes; 0 for a fill or a skipped byte
    uint8_t fill;
    uint8_t fill_at;
};

struct rle_table {
    rle_command command[256];
};

constexpr rle_command make_command(unsigned control) {
    const unsigned n = control & 0x0F;
    rle_command c = {0, 1, 0, 0, 0, 0};
    switch (control >> 4) {
        case 0x0: c.copy = 1; c.header = 2; c.length_b1 = 0xFF; c.length = (uint16_t)(n * 256 + 64); break;
        case 0x1: c.copy = 1; c.header = 2; c.length_b1 = 0xFF; c.length = (uint16_t)(n * 256 + 4160); break;
        case 0x2: c.copy = 1; c.length = (uint16_t)(n + 96); break;
        case 0x3: break;  // one byte skipped: no output
        case 0x4: c.header = 3; c.length_b1 = 0xFF; c.length = (uint16_t)(n * 256 + 18); c.fill_at = 2; break;
        case 0x5: c.header = 2; c.length_b1 = 0xFF; c.length = (uint16_t)(n * 256 + 17); c.fill = 0x40; break;
        case 0x6: c.header = 2; c.length_b1 = 0xFF; c.length = (uint16_t)(n * 256 + 17); c.fill = 0x20; break;
        case 0x7: c.header = 2; c.length_b1 = 0xFF; c.length = (uint16_t)(n * 256 + 17); break;
        case 0x8: c.copy = 1; c.length = (uint16_t)(n + 1); break;
        case 0x9: c.copy = 1; c.length = (uint16_t)(n + 17); break;
        case 0xA: c.copy = 1; c.length = (uint16_t)(n + 33); break;
        case 0xB: c.copy = 1; c.length = (uint16_t)(n + 49); break;
        case 0xC: c.header = 2; c.length = (uint16_t)(n + 3); c.fill_at = 1; break;
        case 0xD: c.length = (uint16_t)(n + 2); c.fill = 0x40; break;
        case 0xE: c.length = (uint16_t)(n + 2); c.fill = 0x20; break;
        default: c.length = (uint16_t)(n + 2); break;
    }
    return c;
}

constexpr rle_table make_table() {
    rle_table table = {};
    for (unsigned control = 0; control < 256; control++) table.command[control] = make_command(control);
    return table;
}

constexpr rle_table RLE_TABLE = make_table();

// The block path's arithmetic agrees with the table: a control byte from 0x80 to 0xBF
// copies (control - 0x7F) bytes after a one-byte header; 0xC_ fills n + 3 bytes with the
// byte after it; 0xD_ to 0xF_ fill n + 2 bytes; at most 18 bytes, within a block.
constexpr bool block_arithmetic_matches() {
    for (unsigned control = 0x80; control < 0x100; control++) {
        const rle_command c = RLE_TABLE.command[control];
        if (control < 0xC0) {
            if (!c.copy || c.header != 1 || c.length != control - 0x7F) return false;
        } else if (c.copy || c.length != (control & 0x0F) + (control < 0xD0 ? 3 : 2) ||
                   c.header != (control < 0xD0 ? 2 : 1) || c.length > BLOCK) {
            return false;
        }
    }
    return true;
}
static_assert(block_arithmetic_matches(), "short commands decoded by arithmetic as in the table");

constexpr uint64_t byte_pattern(unsigned byte) { return byte * 0x0101010101010101ULL; }

// Fill bytes of 0xD_, 0xE_ and 0xF_, by the control byte's high two bits of its nibble.
const uint64_t SHORT_FILL_PATTERN[3] = {byte_pattern(0x40), byte_pattern(0x20), byte_pattern(0x00)};

inline void copy16(unsigned char *out, const unsigned char *in) { memcpy(out, in, 16); }

inline void fill16(unsigned char *out, uint64_t pattern) {
    memcpy(out, &pattern, 8);
    memcpy(out + 8, &pattern, 8);
}

// Exactly n bytes copied or filled, n from 1 up: short lengths as two overlapping words
// (or halves, or single bytes), longer ones as 16-byte blocks whose last one ends at n.
inline void copy_exact(unsigned char *out, const unsigned char *in, size_t n) {
    if (n > 16) {
        if (n > 128) {
            memcpy(out, in, n);
            return;
        }
        for (size_t at = 0; at < n - 16; at += 16) copy16(out + at, in + at);
        copy16(out + n - 16, in + n - 16);
    } else if (n >= 8) {
        uint64_t head, tail;
        memcpy(&head, in, 8);
        memcpy(&tail, in + n - 8, 8);
        memcpy(out, &head, 8);
        memcpy(out + n - 8, &tail, 8);
    } else if (n >= 4) {
        uint32_t head, tail;
        memcpy(&head, in, 4);
        memcpy(&tail, in + n - 4, 4);
        memcpy(out, &head, 4);
        memcpy(out + n - 4, &tail, 4);
    } else {
        const unsigned char first = in[0], middle = in[n / 2], last = in[n - 1];
        out[0] = first;
        out[n / 2] = middle;
        out[n - 1] = last;
    }
}

inline void fill_exact(unsigned char *out, unsigned char byte, size_t n) {
    const uint64_t pattern = byte_pattern(byte);
    if (n > 16) {
        if (n > 128) {
            memset(out, byte, n);
            return;
        }
        for (size_t at = 0; at < n - 16; at += 16) fill16(out + at, pattern);
        fill16(out + n - 16, pattern);
    } else if (n >= 8) {
        memcpy(out, &pattern, 8);
        memcpy(out + n - 8, &pattern, 8);
    } else if (n >= 4) {
        memcpy(out, &pattern, 4);
        memcpy(out + n - 4, &pattern, 4);
    } else {
        out[0] = byte;
        out[n / 2] = byte;
        out[n - 1] = byte;
    }
}

// One command at `*in` (which lies before `in_end`), every byte checked before use.
// False when its header or its literal bytes run past the input, or its output past
// `out_end`.
inline bool checked_step(const unsigned char **in_at, unsigned char **out_at,
                         const unsigned char *in_end, unsigned char *out_end) {
    const unsigned char *in = *in_at;
    unsigned char *out = *out_at;
    const rle_command &c = RLE_TABLE.command[in[0]];
    if (c.header > (uint64_t)(in_end - in)) return false;
    const size_t length = c.length + (c.header >= 2 ? in[1] & c.length_b1 : 0);
    const unsigned char fill = c.fill_at ? in[c.fill_at] : c.fill;
    in += c.header;
    if (length > 0) {  // 0: the skipped byte
        if (length > (uint64_t)(out_end - out)) return false;
        if (c.copy) {
            if (length > (uint64_t)(in_end - in)) return false;
            copy_exact(out, in, length);
            in += length;
        } else {
            fill_exact(out, fill, length);
        }
        out += length;
    }
    *in_at = in;
    *out_at = out;
    return true;
}

}  // namespace

int64_t sas_rle_decompress(unsigned char *dst, uint64_t dst_len, const unsigned char *src,
                           uint64_t src_len) {
    const unsigned char *in = src;
    unsigned char *out = dst;
    const unsigned char *const in_end = src + src_len;
    unsigned char *const out_end = dst + dst_len;
    if (src_len >= BLOCK_INPUT && dst_len >= BLOCK_OUTPUT) {
        // While a block fits on both sides, a short command needs no bound check: its
        // length is at most BLOCK, which fits the output, and its literal bytes lie
        // within the input. A whole block is written; the bytes past the command are
        // rewritten by the commands that follow, or the row is refused as too short.
        const unsigned char *const in_blocks_end = in_end - BLOCK_INPUT;
        unsigned char *const out_blocks_end = out_end - BLOCK_OUTPUT;
        while (in <= in_blocks_end && out <= out_blocks_end) {
            const unsigned control = in[0];
            if (control >= 0x80) {
                if (control < 0xC0) {
                    const size_t length = control - 0x7F;
                    if (length <= BLOCK) {
                        copy16(out, in + 1);
                        copy16(out + 16, in + 17);
                        in += 1 + length;
                        out += length;
                        continue;
                    }
                } else {
                    uint64_t pattern;
                    size_t length;
                    if (control >= 0xD0) {
                        pattern = SHORT_FILL_PATTERN[(control >> 4) - 0xD];
                        length = (control & 0x0F) + 2;
                        in += 1;
                    } else {
                        pattern = byte_pattern(in[1]);
                        length = (control & 0x0F) + 3;
                        in += 2;
                    }
                    fill16(out, pattern);
                    fill16(out + 16, pattern);
                    out += length;
                    continue;
                }
            }
            if (!checked_step(&in, &out, in_end, out_end)) return -1;
        }
    }
    // Near the end of the input or of the output.
    while (in < in_end) {
        if (!checked_step(&in, &out, in_end, out_end)) return -1;
    }
    return (int64_t)(out - dst);
}
