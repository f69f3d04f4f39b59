// RDC (Ross Data Compression) row decompression: 16-bit control words steering literal
// bytes, runs of one byte and copies of earlier output. Pure: no state, no I/O, no
// allocation; runs and copies that do not overlap their own output are written as blocks.
#include "sas7bdat.h"

#include <string.h>

int64_t sas_rdc_decompress(unsigned char *dst, uint64_t dst_len, const unsigned char *src,
                           uint64_t src_len) {
    uint64_t in = 0;
    uint64_t out = 0;
    while (src_len - in >= 2) {
        const unsigned int control = ((unsigned int)src[in] << 8) | src[in + 1];
        in += 2;
        for (unsigned int bit = 0x8000; bit != 0; bit >>= 1) {
            if (!(control & bit)) {
                if (in >= src_len) return (int64_t)out;
                if (out >= dst_len) return -1;
                dst[out++] = src[in++];
                continue;
            }
            if (src_len - in < 2) return -1;
            const unsigned int command = src[in] >> 4;
            const uint64_t n = src[in] & 0x0F;
            if ((command == 1 || command == 2) && src_len - in < 3) return -1;
            const uint64_t b1 = src[in + 1];
            if (command <= 1) {
                uint64_t length;
                unsigned char value;
                if (command == 0) {
                    length = n + 3;
                    value = src[in + 1];
                    in += 2;
                } else {
                    length = n + b1 * 16 + 19;
                    value = src[in + 2];
                    in += 3;
                }
                if (length > dst_len - out) return -1;
                memset(dst + out, value, (size_t)length);
                out += length;
                continue;
            }
            const uint64_t distance = n + b1 * 16 + 3;
            uint64_t length;
            if (command == 2) {
                length = (uint64_t)src[in + 2] + 16;
                in += 3;
            } else {
                length = command;
                in += 2;
            }
            if (out < distance || length > dst_len - out) return -1;
            unsigned char *target = dst + out;
            const unsigned char *from = target - distance;
            if (distance >= length) {
                memcpy(target, from, (size_t)length);
            } else {
                // A copy longer than its distance reads bytes it has just written: it
                // repeats the last `distance` bytes, so it must go forward byte by byte.
                for (uint64_t k = 0; k < length; k++) target[k] = from[k];
            }
            out += length;
        }
    }
    return (int64_t)out;
}
