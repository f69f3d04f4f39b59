// The scans a string cell goes through before it is handed over: trimming the padding,
// telling plain ASCII, inner NULs and bytes above 0x7F apart in one pass, and checking
// UTF-8. Word-at-a-time where it pays; every load stays inside the cell.
#ifndef VORLIQ_SAS7BDAT_CELL_TEXT_H
#define VORLIQ_SAS7BDAT_CELL_TEXT_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

// The length of a cell once its trailing NUL and space bytes are dropped.
inline size_t sas7bdat_trimmed_length(const unsigned char *cell, size_t length) {
    // Eight bytes at a time from the end: a word of only 0x00 and 0x20 bytes has no bit
    // set outside bit 5 of each byte.
    while (length >= 8) {
        uint64_t word;
        memcpy(&word, cell + length - 8, sizeof word);
        const uint64_t kept = word & ~0x2020202020202020ULL;
        if (kept == 0) {
            length -= 8;
            continue;
        }
#if defined(__GNUC__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        // The top bit of each byte that is not padding; the highest one is the last such
        // byte in memory.
        const uint64_t low7 = 0x7F7F7F7F7F7F7F7FULL;
        const uint64_t marks = (((kept & low7) + low7) | kept) & ~low7;
        return length - 8 + (size_t)(63 - __builtin_clzll(marks)) / 8 + 1;
#else
        break;
#endif
    }
    while (length > 0 && (cell[length - 1] == '\0' || cell[length - 1] == ' ')) length--;
    return length;
}

enum {
    SAS7BDAT_TEXT_HIGH = 1,  // a byte above 0x7F
    SAS7BDAT_TEXT_NUL = 2    // a NUL byte
};

// Which of SAS7BDAT_TEXT_HIGH and SAS7BDAT_TEXT_NUL the `length` bytes hold (0: plain
// ASCII without NUL). `room` (at least `length`) bytes may be read.
inline int sas7bdat_text_kind(const unsigned char *bytes, size_t length, size_t room) {
    const uint64_t ones = 0x0101010101010101ULL;
    const uint64_t highs = 0x8080808080808080ULL;
    uint64_t high = 0;
    uint64_t zero = 0;
    size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        uint64_t word;
        memcpy(&word, bytes + i, sizeof word);
        high |= word;
        // Non-zero exactly when some byte of the word is 0.
        zero |= (word - ones) & ~word & highs;
    }
    if (i < length) {
        uint64_t word;
        if (length >= 8) {
            // The last eight bytes, overlapping the ones already seen.
            memcpy(&word, bytes + length - 8, sizeof word);
        } else if (room >= 8) {
            // Eight bytes read, the ones past the text replaced by 0x01 (neither high nor NUL).
            memcpy(&word, bytes, sizeof word);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
            const uint64_t kept = ~0ULL >> (8 * (8 - length));
#else
            const uint64_t kept = ~0ULL << (8 * (8 - length));
#endif
            word = (word & kept) | (ones & ~kept);
        } else {
            word = ones;
            for (; i < length; i++) {
                high |= bytes[i];
                if (bytes[i] == 0) zero = highs;
            }
        }
        high |= word;
        zero |= (word - ones) & ~word & highs;
    }
    return ((high & highs) != 0 ? SAS7BDAT_TEXT_HIGH : 0) | (zero != 0 ? SAS7BDAT_TEXT_NUL : 0);
}

// 1 when the bytes are complete, well-formed UTF-8: shortest forms only, no UTF-16
// surrogate halves, nothing above U+10FFFF, no sequence cut off at the end.
inline int sas7bdat_valid_utf8(const unsigned char *bytes, size_t length) {
    size_t i = 0;
    while (i < length) {
        const unsigned char lead = bytes[i];
        if (lead < 0x80) {
            i++;
            continue;
        }
        size_t size;
        unsigned char low = 0x80;   // the range the second byte must lie in
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            size = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            size = 3;
            if (lead == 0xE0) low = 0xA0;        // shorter forms
            else if (lead == 0xED) high = 0x9F;  // surrogate halves
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            size = 4;
            if (lead == 0xF0) low = 0x90;        // shorter forms
            else if (lead == 0xF4) high = 0x8F;  // beyond U+10FFFF
        } else {
            return 0;
        }
        if (length - i < size) return 0;
        if (bytes[i + 1] < low || bytes[i + 1] > high) return 0;
        for (size_t k = 2; k < size; k++) {
            if ((bytes[i + k] & 0xC0) != 0x80) return 0;
        }
        i += size;
    }
    return 1;
}

#endif
