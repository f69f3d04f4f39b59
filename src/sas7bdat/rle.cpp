// Run-length row decompression: copy and fill commands selected by the high nibble of a
// control byte. Pure: no state, no I/O, no allocation; runs are written as blocks.
//
// Rows compress into many short commands (a few literal bytes of a number, a run of its
// zero bytes), so the cost per command is what counts. Each control byte is looked up in
// a table that gives everything the command needs; while both the input and the output
// have a block's worth of room left, a short command is one block write that blends the
// literal bytes with the fill byte, without a branch on the kind of command.
#include "sas7bdat.h"

#include <string.h>

namespace {

// Bytes written by one block write, and the input a command may need for it: a block of
// literal bytes after a one-byte header (which also covers the longest header, 3 bytes).
const uint64_t BLOCK = 16;
const uint64_t BLOCK_INPUT = 1 + BLOCK;

// What one control byte means. Length = `length` + (second header byte & `length_b1`).
// A fill writes the byte of `pattern` (repeated eight times there) or, when `fill_at` is
// not 0, the header byte at that position.
struct rle_command {
    uint64_t pattern;
    uint16_t length;    // base length, the low nibble's share included
    // `length`, plus a bias that keeps a command out of the block path when its fill byte
    // comes from its header (rare): a block then needs nothing but the table's pattern.
    uint16_t block_length;
    uint8_t header;     // bytes before any literal data, the control byte included
    uint8_t length_b1;  // 0xFF when the second header byte adds to the length
    uint8_t copy;       // 1 for a copy of literal bytes; 0 for a fill or a skipped byte
    uint8_t fill_at;
};

struct rle_table {
    rle_command command[256];
};

constexpr uint64_t byte_pattern(unsigned byte) { return byte * 0x0101010101010101ULL; }

constexpr rle_command make_command(unsigned control) {
    const unsigned n = control & 0x0F;
    rle_command c = {0, 0, 0, 1, 0, 0, 0};
    switch (control >> 4) {
        case 0x0: c.copy = 1; c.header = 2; c.length_b1 = 0xFF; c.length = (uint16_t)(n * 256 + 64); break;
        case 0x1: c.copy = 1; c.header = 2; c.length_b1 = 0xFF; c.length = (uint16_t)(n * 256 + 4160); break;
        case 0x2: c.copy = 1; c.length = (uint16_t)(n + 96); break;
        case 0x3: break;  // one byte skipped: no output
        case 0x4: c.header = 3; c.length_b1 = 0xFF; c.length = (uint16_t)(n * 256 + 18); c.fill_at = 2; break;
        case 0x5: c.header = 2; c.length_b1 = 0xFF; c.length = (uint16_t)(n * 256 + 17); c.pattern = byte_pattern(0x40); break;
        case 0x6: c.header = 2; c.length_b1 = 0xFF; c.length = (uint16_t)(n * 256 + 17); c.pattern = byte_pattern(0x20); break;
        case 0x7: c.header = 2; c.length_b1 = 0xFF; c.length = (uint16_t)(n * 256 + 17); break;
        case 0x8: c.copy = 1; c.length = (uint16_t)(n + 1); break;
        case 0x9: c.copy = 1; c.length = (uint16_t)(n + 17); break;
        case 0xA: c.copy = 1; c.length = (uint16_t)(n + 33); break;
        case 0xB: c.copy = 1; c.length = (uint16_t)(n + 49); break;
        case 0xC: c.header = 2; c.length = (uint16_t)(n + 3); c.fill_at = 1; break;
        case 0xD: c.length = (uint16_t)(n + 2); c.pattern = byte_pattern(0x40); break;
        case 0xE: c.length = (uint16_t)(n + 2); c.pattern = byte_pattern(0x20); break;
        default: c.length = (uint16_t)(n + 2); break;
    }
    c.block_length = (uint16_t)(c.fill_at ? c.length + 0x4000 : c.length);
    return c;
}

constexpr rle_table make_table() {
    rle_table table = {};
    for (unsigned control = 0; control < 256; control++) table.command[control] = make_command(control);
    return table;
}

constexpr rle_table RLE_TABLE = make_table();

// Every copy short enough for a block has a one-byte header.
static_assert(BLOCK < 64 && RLE_TABLE.command[0x8F].header == 1 && RLE_TABLE.command[0x9F].header == 1 &&
                  RLE_TABLE.command[0xAF].header == 1 && RLE_TABLE.command[0xBF].header == 1,
              "block copies take their bytes right after the control byte");

// Up to 16 bytes copied or filled exactly, without a library call: two overlapping
// words (or halves, or single bytes) cover any length from 1 to 16.
inline void copy_short(unsigned char *out, const unsigned char *in, size_t n) {
    if (n >= 8) {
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

inline void fill_short(unsigned char *out, unsigned char byte, size_t n) {
    const uint64_t pattern = byte_pattern(byte);
    if (n >= 8) {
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

inline unsigned char fill_byte(const rle_command &c, const unsigned char *header) {
    return c.fill_at ? header[c.fill_at] : (unsigned char)c.pattern;
}

}  // namespace

int64_t sas_rle_decompress(unsigned char *dst, uint64_t dst_len, const unsigned char *src,
                           uint64_t src_len) {
    const unsigned char *in = src;
    unsigned char *out = dst;
    const unsigned char *const in_end = src + src_len;
    unsigned char *const out_end = dst + dst_len;
    if (src_len >= BLOCK_INPUT && dst_len >= BLOCK) {
        // While a block fits on both sides, the header bytes are read whatever the
        // command, and a short command needs no other bound check: its length is at most
        // BLOCK, which fits the output and lies within the input.
        const unsigned char *const in_blocks_end = in_end - BLOCK_INPUT;
        unsigned char *const out_blocks_end = out_end - BLOCK;
        while (in <= in_blocks_end && out <= out_blocks_end) {
            const rle_command &c = RLE_TABLE.command[in[0]];
            const uint64_t b1 = in[1];
            const uint64_t block_length = c.block_length + (b1 & c.length_b1);
            if (block_length <= BLOCK) {
                // A whole block is written; the bytes past the command are rewritten by
                // the commands that follow, or the row is refused as too short.
                if (c.copy) {
                    memcpy(out, in + 1, BLOCK);
                    in += 1 + block_length;
                } else {
                    memcpy(out, &c.pattern, sizeof c.pattern);
                    memcpy(out + 8, &c.pattern, sizeof c.pattern);
                    in += c.header;
                }
                out += block_length;
                continue;
            }
            // A long run, or a fill byte from the header: written as it stands, checked
            // like any command near the ends.
            const uint64_t length = c.length + (b1 & c.length_b1);
            const unsigned char fill = fill_byte(c, in);
            in += c.header;
            if (length > (uint64_t)(out_end - out)) return -1;
            if (c.copy) {
                if (length > (uint64_t)(in_end - in)) return -1;
                memcpy(out, in, (size_t)length);
                in += length;
            } else {
                memset(out, fill, (size_t)length);
            }
            out += length;
        }
    }
    // Near the end of the input or of the output: every byte checked before use.
    while (in < in_end) {
        const rle_command &c = RLE_TABLE.command[in[0]];
        if (c.header > (uint64_t)(in_end - in)) return -1;
        const uint64_t length = c.length + (c.header >= 2 ? in[1] & c.length_b1 : 0);
        const unsigned char fill = fill_byte(c, in);
        in += c.header;
        if (length == 0) continue;  // the skipped byte
        if (length > (uint64_t)(out_end - out)) return -1;
        if (c.copy) {
            if (length > (uint64_t)(in_end - in)) return -1;
            if (length <= 16) {
                copy_short(out, in, (size_t)length);
            } else {
                memcpy(out, in, (size_t)length);
            }
            in += length;
        } else if (length <= 16) {
            fill_short(out, fill, (size_t)length);
        } else {
            memset(out, fill, (size_t)length);
        }
        out += length;
    }
    return (int64_t)(out - dst);
}
