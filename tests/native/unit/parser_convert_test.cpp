// Trimming and character-set conversion of stored text fields.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "vq.h"

namespace {

// These tests drive the text conversion calls through one helper, run, which fills a buffer with a
// known pattern, makes the call an Entry selects and packs what came back into an Outcome. The
// tables then state the expected result, text and length for each input, first with a null
// converter, then with open ones. The length starts at a sentinel because 0 is a real answer for a
// blank cell, so a slot the call left alone can be told from one it set to 0.
const uint64_t UNTOUCHED_LENGTH = 0xDEADBEEF;

// CELL and CELL_OMIT reach the same function and differ only in the flag before the length slot:
// with 1, a blank cell gives -1 instead of empty text.
enum Entry { CONVERT, NOTRIM, CELL, CELL_OMIT };

// Owns the handle for the length of a test, so a failed ASSERT that returns early still closes it.
// The constructor does not check for a null handle; each test asserts that itself.
struct Converter {
    Converter(const char *to, const char *from) : handle(vq_converter_open(to, from)) {}
    ~Converter() { vq_converter_close(handle); }
    vq_converter handle;
};

struct Outcome {
    vq_error result;
    std::string text;   // up to the first NUL, when the result is VQ_ERR_NONE
    uint64_t length;    // the length slot after the call
    bool dst_untouched; // every byte of the destination still holds the fill pattern
};

// Callers keep dst_len at 64 or below, the real size of the buffer. The tables use at most 16,
// which leaves patterned bytes beyond the stated size.
Outcome run(Entry entry, const std::string &src, size_t dst_len, vq_converter converter) {
    char dst[64];
    memset(dst, '#', sizeof dst);
    // Only the two cell entries are given this slot, so CONVERT and NOTRIM rows expect the
    // sentinel back.
    uint64_t length = UNTOUCHED_LENGTH;
    Outcome out;
    switch (entry) {
    case CONVERT:
        out.result = vq_convert(dst, dst_len, src.data(), src.size(), converter);
        break;
    case NOTRIM:
        out.result = vq_convert_notrim(dst, dst_len, src.data(), src.size(), converter);
        break;
    case CELL:
        out.result = vq_convert_sas_cell(dst, dst_len, src.data(), src.size(), converter, 0, &length);
        break;
    case CELL_OMIT:
        out.result = vq_convert_sas_cell(dst, dst_len, src.data(), src.size(), converter, 1, &length);
        break;
    }
    out.length = length;
    out.dst_untouched = true;
    // Scans all 64 bytes, not just dst_len of them, so a write beyond the stated size also clears
    // the flag.
    for (char c : dst) {
        out.dst_untouched = out.dst_untouched && c == '#';
    }
    if (out.result == VQ_ERR_NONE) {
        // The destination is terminated within its size.
        const void *nul = memchr(dst, '\0', dst_len);
        // EXPECT rather than ASSERT, since a fatal assertion can't be used in a function that
        // returns a value. Execution goes on after a failure, so the next line needs its own null
        // check before it reads dst as a C string.
        EXPECT_NE(nul, nullptr);
        out.text = nul != nullptr ? std::string(dst) : std::string();
    }
    return out;
}

// Takes an explicit size because building a std::string from a literal alone stops at the first
// NUL, which would drop the very bytes these cases are about.
std::string bytes(const char *data, size_t size) {
    return std::string(data, size);
}

}  // namespace

TEST(ParserConvert, WithoutConverter) {
    // Eight bytes: two letters, two spaces, four NULs. Trimming leaves "AB", while notrim leaves
    // "AB  ", as the text still ends at the first NUL.
    const std::string padded = bytes("AB  \0\0\0\0", 8);
    struct Case {
        const char *what;
        Entry entry;
        std::string src;
        size_t dst_len;
        vq_error result;
        std::string text;
        uint64_t length;
    };
    // A destination of n bytes holds n - 1 bytes of text: "ab" fits in 3 and "abc" does not. The
    // size is judged after trimming, so "ab" with six blanks also fits in 3. A zero size is
    // refused even for blank input with the omit flag set, so that check outranks the -1 result.
    const Case cases[] = {
        {"trailing blanks and NULs trimmed", CONVERT, padded, 16, VQ_ERR_NONE, "AB", UNTOUCHED_LENGTH},
        {"inner space kept", CONVERT, bytes("A B \0", 5), 16, VQ_ERR_NONE, "A B", UNTOUCHED_LENGTH},
        {"leading spaces kept", CONVERT, "  A  ", 16, VQ_ERR_NONE, "  A", UNTOUCHED_LENGTH},
        {"notrim keeps spaces", NOTRIM, padded, 16, VQ_ERR_NONE, "AB  ", UNTOUCHED_LENGTH},
        {"notrim of spaces only", NOTRIM, "   ", 16, VQ_ERR_NONE, "   ", UNTOUCHED_LENGTH},
        {"all blank gives empty text", CONVERT, "        ", 16, VQ_ERR_NONE, "", UNTOUCHED_LENGTH},
        {"empty source", CONVERT, "", 1, VQ_ERR_NONE, "", UNTOUCHED_LENGTH},
        {"fits exactly with the NUL", CONVERT, "ab", 3, VQ_ERR_NONE, "ab", UNTOUCHED_LENGTH},
        {"one byte too long", CONVERT, "abc", 3, VQ_ERR_CONVERT_TOO_LONG, "", UNTOUCHED_LENGTH},
        {"trim happens before the size check", CONVERT, "ab      ", 3, VQ_ERR_NONE, "ab", UNTOUCHED_LENGTH},
        {"zero-size destination", CONVERT, "ab", 0, VQ_ERR_CONVERT_TOO_LONG, "", UNTOUCHED_LENGTH},
        {"zero-size destination, blank source", CONVERT, "    ", 0, VQ_ERR_CONVERT_TOO_LONG, "",
         UNTOUCHED_LENGTH},
        {"zero-size destination, blank cell", CELL_OMIT, "    ", 0, VQ_ERR_CONVERT_TOO_LONG, "",
         UNTOUCHED_LENGTH},
        {"cell length", CELL, "hello   ", 16, VQ_ERR_NONE, "hello", 5},
        {"blank cell delivered empty", CELL, "        ", 16, VQ_ERR_NONE, "", 0},
        {"blank cell omitted", CELL_OMIT, "        ", 16, -1, "", UNTOUCHED_LENGTH},
        {"cell of NULs omitted", CELL_OMIT, bytes("\0\0\0", 3), 16, -1, "", UNTOUCHED_LENGTH},
        {"non-blank cell with omit flag", CELL_OMIT, " x ", 16, VQ_ERR_NONE, " x", 2},
        {"inner NUL cuts the cell", CELL, bytes("A\0B   ", 6), 16, VQ_ERR_NONE, "A", 1},
        {"cell too long", CELL, "abcdef", 4, VQ_ERR_CONVERT_TOO_LONG, "", UNTOUCHED_LENGTH},
        {"bytes pass unchanged", CELL, "\xE9\xFF", 16, VQ_ERR_NONE, "\xE9\xFF", 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A null converter means the bytes are copied as they are, whatever their encoding.
        Outcome out = run(c.entry, c.src, c.dst_len, nullptr);
        EXPECT_EQ(out.result, c.result);
        EXPECT_EQ(out.length, c.length);
        if (c.result == VQ_ERR_NONE) {
            EXPECT_EQ(out.text, c.text);
        }
        // An omitted cell must leave the destination alone, and with a zero size even a terminator
        // would be out of bounds. For other failures the buffer's content is left unspecified
        // here.
        if (c.result == -1 || c.dst_len == 0) {
            EXPECT_TRUE(out.dst_untouched);
        }
    }
}

TEST(ParserConvert, WithConverter) {
    // The target encoding comes first and the source second, the same order as iconv_open.
    Converter latin1_to_utf8("UTF-8", "ISO-8859-1");
    Converter utf8_to_latin1("ISO-8859-1", "UTF-8");
    // Stops here on a null handle, because the calls accept null as "no conversion" and the table
    // would then fail in misleading ways.
    ASSERT_NE(latin1_to_utf8.handle, nullptr);
    ASSERT_NE(utf8_to_latin1.handle, nullptr);
    struct Case {
        const char *what;
        vq_converter converter;
        Entry entry;
        std::string src;
        size_t dst_len;
        vq_error result;
        std::string text;
        uint64_t length;
    };
    // Lengths count converted bytes: "caf\xE9" is 4 bytes in and 5 out. A lone \xC3 at the end
    // opens a two-byte sequence that never finishes and is dropped, while \xFF, which no UTF-8
    // text contains, is an error. That literal is split before "b" because a hex escape would
    // otherwise take the b as another digit.
    const Case cases[] = {
        {"e acute widens to two bytes", latin1_to_utf8.handle, CELL, "\xE9", 16, VQ_ERR_NONE, "\xC3\xA9", 2},
        {"trimmed before converting", latin1_to_utf8.handle, CELL, "caf\xE9    ", 16, VQ_ERR_NONE,
         "caf\xC3\xA9", 5},
        {"notrim converts the spaces", latin1_to_utf8.handle, NOTRIM, "\xE9  ", 16, VQ_ERR_NONE, "\xC3\xA9  ",
         UNTOUCHED_LENGTH},
        // Room is the destination size less one: 3 bytes of output need 4.
        {"converted text fits exactly", latin1_to_utf8.handle, CELL, "a\xE9", 4, VQ_ERR_NONE, "a\xC3\xA9", 3},
        {"converted text one byte too long", latin1_to_utf8.handle, CELL, "a\xE9", 3, VQ_ERR_CONVERT_TOO_LONG,
         "", UNTOUCHED_LENGTH},
        {"zero-size destination", latin1_to_utf8.handle, CONVERT, "a", 0, VQ_ERR_CONVERT_TOO_LONG, "",
         UNTOUCHED_LENGTH},
        {"blank cell omitted", latin1_to_utf8.handle, CELL_OMIT, "   ", 16, -1, "", UNTOUCHED_LENGTH},
        {"blank cell delivered empty", latin1_to_utf8.handle, CELL, "   ", 16, VQ_ERR_NONE, "", 0},
        {"blank text", latin1_to_utf8.handle, CONVERT, "   ", 16, VQ_ERR_NONE, "", UNTOUCHED_LENGTH},
        {"inner NUL cuts the converted cell", latin1_to_utf8.handle, CELL, bytes("\xE9\0B ", 4), 16,
         VQ_ERR_NONE, "\xC3\xA9", 2},
        {"narrows to Latin-1", utf8_to_latin1.handle, CELL, "caf\xC3\xA9", 16, VQ_ERR_NONE, "caf\xE9", 4},
        {"invalid byte", utf8_to_latin1.handle, CELL, "a\xFF" "b", 16, VQ_ERR_CONVERT_INVALID, "",
         UNTOUCHED_LENGTH},
        {"truncated tail dropped", utf8_to_latin1.handle, CELL, "ab\xC3", 16, VQ_ERR_NONE, "ab", 2},
        {"truncated tail before padding dropped", utf8_to_latin1.handle, CELL, "ab\xC3   ", 16, VQ_ERR_NONE,
         "ab", 2},
        {"only a truncated tail", utf8_to_latin1.handle, CELL, "\xC3", 16, VQ_ERR_NONE, "", 0},
        {"unrepresentable character", utf8_to_latin1.handle, CELL, "\xE2\x82\xAC", 16, VQ_ERR_CONVERT_INVALID,
         "", UNTOUCHED_LENGTH},
    };
    // The cases share two handles and run in order, so state left behind by one conversion could
    // show up in the next.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Outcome out = run(c.entry, c.src, c.dst_len, c.converter);
        EXPECT_EQ(out.result, c.result);
        EXPECT_EQ(out.length, c.length);
        if (c.result == VQ_ERR_NONE) {
            EXPECT_EQ(out.text, c.text);
        }
        if (c.result == -1 || c.dst_len == 0) {
            EXPECT_TRUE(out.dst_untouched);
        }
    }
    // The descriptor carries no broken state from the failures above.
    Outcome after = run(CELL, "ok\xC3\xA9", 16, utf8_to_latin1.handle);
    // The last table case on this handle ended in VQ_ERR_CONVERT_INVALID, so success here shows
    // that a failed call does not spoil the next one.
    EXPECT_EQ(after.result, VQ_ERR_NONE);
    EXPECT_EQ(after.text, "ok\xE9");
}

TEST(ParserConvert, ConverterOpenAndClose) {
    EXPECT_EQ(vq_converter_open("UTF-8", "NO-SUCH-ENCODING-XYZ"), nullptr);
    EXPECT_EQ(vq_converter_open("NO-SUCH-ENCODING-XYZ", "UTF-8"), nullptr);
    EXPECT_EQ(vq_converter_open(nullptr, "UTF-8"), nullptr);
    vq_converter_close(nullptr);  // harmless

    // Byte 0x80 is the euro sign in Windows-1252 but a control character in ISO-8859-1, so this
    // input tells the two apart. Three bytes for the sign plus the space and the digit give the
    // length 5.
    Converter windows("UTF-8", "WINDOWS-1252");
    ASSERT_NE(windows.handle, nullptr);
    Outcome euro = run(CELL, "\x80 5", 16, windows.handle);
    EXPECT_EQ(euro.result, VQ_ERR_NONE);
    EXPECT_EQ(euro.text, "\xE2\x82\xAC 5");
    EXPECT_EQ(euro.length, 5u);
}
