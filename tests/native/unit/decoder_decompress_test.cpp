// The RLE and RDC row decompressors: every command kind, the bounds of input and output,
// and malformed inputs.
#include "sas7bdat.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Turns pairs of hex digits into bytes, with blanks allowed between pairs. Digits must come in
// twos: the pointer advances by two, so a lone last digit would carry it past the terminator.
Bytes hex(const char *text) {
    Bytes out;
    for (const char *p = text; *p;) {
        if (*p == ' ') {
            p++;
            continue;
        }
        // The third element ends the string for strtoul, which would otherwise read on past the
        // pair.
        char pair[3] = {p[0], p[1], 0};
        out.push_back((unsigned char)std::strtoul(pair, nullptr, 16));
        p += 2;
    }
    return out;
}

Bytes repeat(size_t n, unsigned char value) { return Bytes(n, value); }

// n distinct-looking bytes, so that a copy from the wrong place shows.
Bytes sequence(size_t n, unsigned char start = 1) {
    // Steps of 7 give 1, 8, 15 and so on. As 7 and 256 share no factor, a value returns only after
    // 256 bytes.
    Bytes out(n);
    for (size_t i = 0; i < n; i++) out[i] = (unsigned char)(start + i * 7);
    return out;
}

// Takes the left side by value and appends to that copy, so the shared constants in the tables
// stay unchanged when they are joined.
Bytes operator+(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The length comes from the string, so the terminating zero is not part of the bytes.
Bytes text(const char *s) { return Bytes(s, s + std::string(s).size()); }

// One decompressor call: room is the size of the destination, and expected is the number of bytes
// written, or -1 for input that must be refused.
struct Case {
    const char *what;
    Bytes input;
    uint64_t room;
    int64_t expected;
    Bytes output;  // checked when expected >= 0
};

using Decompressor = int64_t (*)(unsigned char *, uint64_t, const unsigned char *, uint64_t);

void run_cases(Decompressor decompress, const std::vector<Case> &cases) {
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Exactly `room` bytes, so that ASan sees any write beyond the destination.
        unsigned char *dst = (unsigned char *)std::malloc(c.room ? c.room : 1);
        // The input also lives in a block of its exact size.
        unsigned char *src = (unsigned char *)std::malloc(c.input.empty() ? 1 : c.input.size());
        // An empty vector may return a null data pointer, which memcpy must not be given even for
        // zero bytes.
        if (!c.input.empty()) std::memcpy(src, c.input.data(), c.input.size());
        int64_t got = decompress(dst, c.room, src, c.input.size());
        EXPECT_EQ(got, c.expected);
        // The output is compared only if the count is right. With another count, the range up to
        // got could cover bytes that were not written, or end before its start.
        if (c.expected >= 0 && got == c.expected) {
            // Guards the table itself: the listed output must be as long as the listed count.
            ASSERT_EQ(c.output.size(), (size_t)c.expected);
            EXPECT_EQ(Bytes(dst, dst + got), c.output);
        }
        std::free(dst);
        std::free(src);
    }
}

// The high half of a command byte selects the command and the low half is n. Long forms add a
// second byte b1: 01 02 copies 1*256 + 2 + 64 = 322 bytes, and 4F FF 2A writes 15*256 + 255 + 18 =
// 4113 asterisks. Short forms use n alone: F5 writes 5 + 2 = 7 zeros.
TEST(DecoderRle, CommandTable) {
    const Bytes copy64 = sequence(64), copy4160 = sequence(4160), copy111 = sequence(111);
    // The later rows test the limits. F5 fits a room of 7 and is refused with 6. E0 C1 gives -1
    // although its first command is valid, so a partial count is not returned. The row with
    // several commands adds up to 3 + 2 + 0 + 4 = 9 bytes, since command 3 writes nothing.
    const std::vector<Case> cases = {
        {"empty input", {}, 16, 0, {}},
        {"0: copy 64", hex("00 00") + copy64, 100, 64, copy64},
        {"0: copy n*256+b1+64", hex("01 02") + sequence(322), 400, 322, sequence(322)},
        {"1: copy 4160", hex("10 00") + copy4160, 5000, 4160, copy4160},
        {"2: copy n+96", hex("2F") + copy111, 200, 111, copy111},
        {"3: skipped byte", hex("30"), 16, 0, {}},
        {"4: fill b2", hex("40 01 41"), 100, 19, repeat(19, 'A')},
        {"4: longest fill", hex("4F FF 2A"), 5000, 4113, repeat(4113, '*')},
        {"5: fill at signs", hex("50 02"), 100, 19, repeat(19, 0x40)},
        {"6: fill blanks", hex("60 00"), 100, 17, repeat(17, 0x20)},
        {"7: fill zeros", hex("71 00"), 300, 273, repeat(273, 0x00)},
        {"8: copy n+1", hex("82 61 62 63"), 16, 3, text("abc")},
        {"9: copy n+17", hex("9F") + sequence(32), 64, 32, sequence(32)},
        {"A: copy n+33", hex("A0") + sequence(33), 64, 33, sequence(33)},
        {"B: copy n+49", hex("BF") + sequence(64), 64, 64, sequence(64)},
        {"C: fill b1 n+3", hex("C1 2A"), 16, 4, repeat(4, '*')},
        {"D: fill at signs n+2", hex("D3"), 16, 5, repeat(5, 0x40)},
        {"E: fill blanks n+2", hex("E0"), 16, 2, repeat(2, 0x20)},
        {"F: fill zeros n+2", hex("F5"), 16, 7, repeat(7, 0x00)},
        {"commands in sequence", hex("82 61 62 63 E0 30 C1 2A"), 9, 9, text("abc  ****")},
        {"expansion exactly fills the room", hex("F5"), 7, 7, repeat(7, 0)},
        {"expansion one byte over the room", hex("F5"), 6, -1, {}},
        {"copy one byte over the room", hex("82 61 62 63"), 2, -1, {}},
        {"copy into no room at all", hex("80 61"), 0, -1, {}},
        {"copy runs past the input", hex("00 00") + sequence(63), 100, -1, {}},
        {"short copy runs past the input", hex("82 61 62"), 16, -1, {}},
        {"fill lacks its fill byte", hex("40 01"), 100, -1, {}},
        {"fill lacks b1", hex("60"), 100, -1, {}},
        {"copy lacks b1", hex("10"), 100000, -1, {}},
        {"valid then truncated", hex("E0 C1"), 16, -1, {}},
    };
    run_cases(sas_rle_decompress, cases);
}

// Items come in groups of 16 behind a two-byte flag word read from its highest bit: a clear bit is
// a literal byte, a set bit a command. So 80 00 makes the first item a command, and 00 80 puts
// eight literals before one. Input may end where literals are due, but not where a set bit
// promises a command.
TEST(DecoderRdc, CommandTable) {
    // Sixteen letters use up one flag word exactly, so the two bytes after them are read as the
    // next one.
    const Bytes letters = text("ABCDEFGHIJKLMNOP");
    // Worked sizes: run 05 41 is 5 + 3 = 8 bytes, and 1F FF 20 is 15 + 255*16 + 19 = 4114. Copies
    // go back by the low half plus 16 times the next byte plus 3: FD 00 copies 15 bytes from 16
    // back, and 25 00 08 copies 8 + 16 = 24 bytes from 8 back. A distance greater than the output
    // so far is refused, as with 30 00 after two literals.
    const std::vector<Case> cases = {
        {"empty input", {}, 16, 0, {}},
        {"a single byte", hex("00"), 16, 0, {}},
        {"16 literals", hex("00 00") + letters, 16, 16, letters},
        {"literals end the data early", hex("00 00") + text("abcde"), 16, 5, text("abcde")},
        {"trailing odd byte ignored", hex("00 00") + letters + hex("7F"), 32, 16, letters},
        {"0: short run", hex("80 00 05 41"), 16, 8, repeat(8, 'A')},
        {"1: long run", hex("80 00 1F FF 20"), 5000, 4114, repeat(4114, ' ')},
        {"1: long run one byte over", hex("80 00 1F FF 20"), 4113, -1, {}},
        {"3..15: short copy", hex("00 00") + letters + hex("80 00 30 00"), 19, 19, letters + text("NOP")},
        {"15: copy of 15", hex("00 00") + letters + hex("80 00 FD 00"), 31, 31,
         letters + text("ABCDEFGHIJKLMNO")},
        {"2: long copy", hex("00 00") + letters + hex("80 00 2D 00 00"), 32, 32, letters + letters},
        {"second group after 16 items", hex("00 00") + letters + hex("00 00") + text("xy"), 18, 18,
         letters + text("xy")},
        {"copy reaches before the output", hex("20 00") + text("ab") + hex("30 00"), 16, -1, {}},
        // A copy longer than its distance repeats the last `distance` bytes.
        {"long copy overlapping itself", hex("00 00") + letters + hex("80 00 20 00 00"), 64, 32,
         letters + text("NOPNOPNOPNOPNOPN")},
        {"copy of 15 overlapping itself", hex("00 00") + letters + hex("80 00 F0 00"), 64, 31,
         letters + text("NOPNOPNOPNOPNOP")},
        {"8-byte period copied over 24 bytes", hex("00 80") + text("12345678") + hex("25 00 08"), 64,
         32, text("12345678123456781234567812345678")},
        {"overlapping copy one byte over the room", hex("00 00") + letters + hex("80 00 F0 00"), 30, -1, {}},
        {"overlapping copy reaching before the output", hex("20 00") + text("AB") + hex("F1 00"), 16,
         -1, {}},
        {"long copy from before the start", hex("80 00 2F FF 00"), 5000, -1, {}},
        {"run past the room", hex("80 00 05 41"), 7, -1, {}},
        {"literal past the room", hex("00 00") + text("abcd"), 3, -1, {}},
        {"copy past the room", hex("00 00") + letters + hex("80 00 30 00"), 18, -1, {}},
        {"command cut short", hex("80 00 05"), 16, -1, {}},
        {"three-byte command cut short", hex("80 00 1F FF"), 5000, -1, {}},
        {"set bit with the input used up", hex("C0 00 05 41"), 64, -1, {}},
    };
    run_cases(sas_rdc_decompress, cases);
}

}  // namespace
