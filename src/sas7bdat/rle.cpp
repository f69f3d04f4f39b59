// Run-length row decompression: copy and fill commands selected by the high nibble of a
// control byte. Pure: no state, no I/O, no allocation; runs are written as blocks.
#include "sas7bdat.h"

#include <string.h>

namespace {

enum rle_action { RLE_COPY, RLE_FILL, RLE_SKIP };

// Runs up to this long are written as one fixed-size block.
const size_t SHORT_RUN = 16;

// Bytes in the header of each command (control byte included), by high nibble.
const uint8_t rle_header_size[16] = {2, 2, 1, 1, 3, 2, 2, 2, 1, 1, 1, 1, 2, 1, 1, 1};

}  // namespace

int64_t sas_rle_decompress(unsigned char *dst, uint64_t dst_len, const unsigned char *src,
                           uint64_t src_len) {
    uint64_t in = 0;
    uint64_t out = 0;
    while (in < src_len) {
        const unsigned char control = src[in];
        const unsigned int command = control >> 4;
        const uint64_t n = control & 0x0F;
        const uint64_t header = rle_header_size[command];
        if (header > src_len - in) return -1;
        const uint64_t b1 = header >= 2 ? src[in + 1] : 0;
        rle_action action = RLE_COPY;
        uint64_t length = 0;
        unsigned char fill = 0;
        switch (command) {
            case 0x0: length = n * 256 + b1 + 64; break;
            case 0x1: length = n * 256 + b1 + 4160; break;
            case 0x2: length = n + 96; break;
            case 0x3: action = RLE_SKIP; break;
            case 0x4: action = RLE_FILL; length = n * 256 + b1 + 18; fill = src[in + 2]; break;
            case 0x5: action = RLE_FILL; length = n * 256 + b1 + 17; fill = 0x40; break;
            case 0x6: action = RLE_FILL; length = n * 256 + b1 + 17; fill = 0x20; break;
            case 0x7: action = RLE_FILL; length = n * 256 + b1 + 17; fill = 0x00; break;
            case 0x8: length = n + 1; break;
            case 0x9: length = n + 17; break;
            case 0xA: length = n + 33; break;
            case 0xB: length = n + 49; break;
            case 0xC: action = RLE_FILL; length = n + 3; fill = (unsigned char)b1; break;
            case 0xD: action = RLE_FILL; length = n + 2; fill = 0x40; break;
            case 0xE: action = RLE_FILL; length = n + 2; fill = 0x20; break;
            default: action = RLE_FILL; length = n + 2; fill = 0x00; break;
        }
        in += header;
        if (action == RLE_SKIP) continue;
        if (length > dst_len - out) return -1;
        // Most commands are short: with room for it, a fixed block of SHORT_RUN bytes is
        // written in one go (the bytes past the run are rewritten by the next commands,
        // or the row is refused as too short anyway).
        const int whole_block = length <= SHORT_RUN && dst_len - out >= SHORT_RUN;
        if (action == RLE_FILL) {
            if (whole_block) {
                memset(dst + out, fill, SHORT_RUN);
            } else {
                memset(dst + out, fill, (size_t)length);
            }
        } else {
            if (length > src_len - in) return -1;
            if (whole_block && src_len - in >= SHORT_RUN) {
                memcpy(dst + out, src + in, SHORT_RUN);
            } else {
                memcpy(dst + out, src + in, (size_t)length);
            }
            in += length;
        }
        out += length;
    }
    return (int64_t)out;
}
