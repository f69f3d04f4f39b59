// Pieces of the decoder that need no file: signatures, pointer entries, missing-value
// tags, numeric cells of every width in both byte orders, format completion, the mix-page
// row start, and one row delivered through the value handler.
#include "sas7bdat.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Builds a zeroed state that holds just what depends on the file's word size and byte order, so
// the helpers under test run without a header being parsed. The sizes work together: with 32-bit
// values, a page header of 24 bytes and two 12-byte pointers put the end of the pointer table at
// 48, the figure used in the pointer checks.
sas7bdat_parse_state layout_state(bool is_64bit, bool little_endian) {
    sas7bdat_parse_state state;
    std::memset(&state, 0, sizeof state);
    state.is_64bit = is_64bit;
    state.is_little_endian = little_endian;
    // The XOR gives 1 only when the machine and the file disagree: a little-endian file on a
    // little-endian machine gives 1 ^ 1 = 0, and a big-endian file there gives 1 ^ 0 = 1.
    state.swap_bytes = machine_is_little_endian() ^ (little_endian ? 1 : 0);
    state.signature_size = is_64bit ? 8 : 4;
    state.page_header_size = is_64bit ? 40 : 24;
    state.pointer_size = is_64bit ? 24 : 12;
    return state;
}

// Two different values, 0xFFFFFFF8 and 0xFFFFFFFB, share kind 9, while their neighbours 0xFFFFFFF7
// and 0xFFFFFFFC must give 0 and 5. The other zero cases lie one away from a known signature, so a
// loosened comparison or mask shows up here.
TEST(DecoderSignatures, KindOfEverySignatureValue) {
    const struct {
        uint32_t value;
        int kind;
    } cases[] = {
        {0xF7F7F7F7u, 1}, {0xF6F6F6F6u, 2}, {0xFFFFFC00u, 3}, {0xFFFFFBFEu, 4}, {0xFFFFFFFCu, 5},
        {0xFFFFFFFDu, 6}, {0xFFFFFFFEu, 7}, {0xFFFFFFFFu, 8}, {0xFFFFFFF8u, 9}, {0xFFFFFFFBu, 9},
        {0xFFFFFFF7u, 0}, {0x00000000u, 0}, {0xF7F7F7F6u, 0}, {0xFFFFFC01u, 0},
    };
    for (const auto &c : cases) EXPECT_EQ(sas7bdat_signature_kind(c.value), c.kind) << std::hex << c.value;
}

// In 64-bit little-endian files the low four bytes come first and the upper four must fit them:
// F7F7F7F7 is accepted with an upper half of zeros or of FF bytes, but FFFFFFFD needs FF bytes. In
// 64-bit big-endian files F7F7F7F7 in the first four bytes decides alone, whatever follows, while
// a first half of FFFFFFFF leaves the choice to the second half.
TEST(DecoderSignatures, ReadInEachLayoutAndByteOrder) {
    const struct {
        bool is_64bit, little;
        unsigned char bytes[8];
        int kind;
    } cases[] = {
        {false, true, {0xFD, 0xFF, 0xFF, 0xFF}, 6},
        {false, false, {0xFF, 0xFF, 0xFF, 0xFD}, 6},
        {false, true, {0xF7, 0xF7, 0xF7, 0xF7}, 1},
        {false, true, {0xFF, 0xFF, 0xFF, 0xFD}, 0},
        {true, true, {0xF7, 0xF7, 0xF7, 0xF7, 0x00, 0x00, 0x00, 0x00}, 1},
        {true, true, {0xF7, 0xF7, 0xF7, 0xF7, 0xFF, 0xFF, 0xFF, 0xFF}, 1},
        {true, true, {0xF7, 0xF7, 0xF7, 0xF7, 0x01, 0x00, 0x00, 0x00}, 0},
        {true, true, {0xF6, 0xF6, 0xF6, 0xF6, 0x00, 0x00, 0x00, 0x00}, 2},
        {true, true, {0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 6},
        {true, true, {0xFD, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00}, 0},
        {true, true, {0xFC, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 5},
        {true, false, {0xF7, 0xF7, 0xF7, 0xF7, 0x12, 0x34, 0x56, 0x78}, 1},
        {true, false, {0xF6, 0xF6, 0xF6, 0xF6, 0x00, 0x00, 0x00, 0x00}, 2},
        {true, false, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFD}, 6},
        {true, false, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFB, 0xFE}, 4},
        {true, false, {0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFD}, 0},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        SCOPED_TRACE(i);
        sas7bdat_parse_state state = layout_state(cases[i].is_64bit, cases[i].little);
        EXPECT_EQ(sas7bdat_read_signature(&state, cases[i].bytes), cases[i].kind);
    }
}

// An entry needs fewer bytes than its slot in the table: two 4-byte numbers and two code bytes
// make 10 of the 12 in a 32-bit file, two 8-byte numbers and the codes make 18 of the 24 in a
// 64-bit one. One byte less must be refused before the type byte is read.
TEST(DecoderPointers, ReadAndCheckEntries) {
    // A 32-bit little-endian entry: offset 0x40, length 0x30, code 4, type 1.
    const unsigned char entry32[12] = {0x40, 0, 0, 0, 0x30, 0, 0, 0, 4, 1, 0, 0};
    sas7bdat_parse_state state32 = layout_state(false, true);
    sas7bdat_pointer_entry entry;
    EXPECT_EQ(sas7bdat_read_pointer(&state32, entry32, 9, &entry), VQ_ERR_INVALID_FILE);
    ASSERT_EQ(sas7bdat_read_pointer(&state32, entry32, 10, &entry), VQ_ERR_NONE);
    EXPECT_EQ(entry.offset, 0x40u);
    EXPECT_EQ(entry.length, 0x30u);
    EXPECT_EQ(entry.compression, 4);
    EXPECT_EQ(entry.type, 1);

    // A 64-bit big-endian entry: offset 0x0102, length 0x0304, code 0, type 0.
    const unsigned char entry64[24] = {0, 0, 0, 0, 0, 0, 1, 2, 0, 0, 0, 0, 0, 0, 3, 4, 0, 0};
    sas7bdat_parse_state state64 = layout_state(true, false);
    EXPECT_EQ(sas7bdat_read_pointer(&state64, entry64, 17, &entry), VQ_ERR_INVALID_FILE);
    ASSERT_EQ(sas7bdat_read_pointer(&state64, entry64, 18, &entry), VQ_ERR_NONE);
    EXPECT_EQ(entry.offset, 0x0102u);
    EXPECT_EQ(entry.length, 0x0304u);

    // Checks against a 4096-byte page holding 2 pointers (the table ends at 48).
    const struct {
        const char *what;
        uint64_t offset, length;
        uint8_t code;
        vq_error expected;
    } cases[] = {
        {"right after the table", 48, 100, 0, VQ_ERR_NONE},
        {"overlapping the table", 47, 100, 0, VQ_ERR_INVALID_FILE},
        {"ending at the page end", 4000, 96, 0, VQ_ERR_NONE},
        {"one byte past the page", 4000, 97, 0, VQ_ERR_INVALID_FILE},
        {"offset past the page", 4097, 0, 4, VQ_ERR_INVALID_FILE},
        {"length wrapping the sum", 100, UINT64_MAX - 50, 4, VQ_ERR_INVALID_FILE},
        {"offset wrapping the sum", UINT64_MAX - 50, 100, 4, VQ_ERR_INVALID_FILE},
        {"stored subheader shorter than its signature", 100, 3, 0, VQ_ERR_INVALID_FILE},
        {"stored row shorter than its signature", 100, 3, 2, VQ_ERR_INVALID_FILE},
        {"compressed row of one byte", 100, 1, 4, VQ_ERR_NONE},
    };
    // The wrapping cases are the reason the bounds can't be tested on a plain sum: 100 +
    // (UINT64_MAX - 50) wraps to 49, which looks well inside the page. The minimum length depends
    // on the code: 3 bytes fail for codes 0 and 2, since a 4-byte signature would not fit, but a
    // single byte passes for code 4.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        sas7bdat_pointer_entry e = {c.offset, c.length, c.code, 0};
        // The entries are checked with the 32-bit state, so its 24-byte header, 12-byte pointers
        // and 4-byte signature set the limits.
        EXPECT_EQ(sas7bdat_check_pointer(&state32, &e, 4096, 2), c.expected);
    }
    // The expected remainders take 12 bytes off for a 4-byte signature and 20 for an 8-byte one,
    // which in both cases is the signature size twice plus 4.
    EXPECT_EQ(sas_subheader_remainder(100, 4), 88);
    EXPECT_EQ(sas_subheader_remainder(100, 8), 80);
}

// Tags arrive in two numberings. 2 to 27 count letters from A, so 14 gives 'A' + 12 = 'M', and 65
// to 90 are the ASCII letters themselves; 0 and 95 both mean the underscore. The cases just
// outside these ranges fall back to system missing.
TEST(DecoderCells, MissingValueTags) {
    const struct {
        int t;
        char tag;  // 0: system missing
    } cases[] = {{0, '_'}, {1, 0},    {2, 'A'},  {14, 'M'}, {27, 'Z'}, {28, 0},  {64, 0},
                 {65, 'A'}, {90, 'Z'}, {91, 0},  {94, 0},   {95, '_'}, {96, 0},  {255, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.t);
        vq_value value;
        std::memset(&value, 0, sizeof value);
        value.type = VQ_T_DOUBLE;
        sas_assign_tag(&value, (uint8_t)c.t);
        EXPECT_EQ(value.tag, c.tag);
        // The two flags exclude each other: a value with a tag is not system missing, and one
        // without a tag is.
        EXPECT_EQ(value.is_tagged_missing, c.tag ? 1u : 0u);
        EXPECT_EQ(value.is_system_missing, c.tag ? 0u : 1u);
    }
}

// Comparing bit patterns instead of doubles tells -0.0 from 0.0 and lets a NaN equal itself, which
// == would not.
uint64_t bits_of(double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// The most significant `width` bytes of `bits`, stored in the file's byte order.
std::vector<unsigned char> store(uint64_t bits, uint32_t width, bool little) {
    std::vector<unsigned char> cell;
    for (uint32_t i = 0; i < width; i++) {
        // Short cells keep the sign and exponent end of the double, so a little-endian cell starts
        // with the lowest byte that was kept. For 1.0 (0x3FF0000000000000) in 3 bytes, i = 0 picks
        // byte 2 from the top, then 1, then 0, giving 00 F0 3F.
        int byte_from_top = little ? (int)(width - 1 - i) : (int)i;  // 0 = most significant
        cell.push_back((unsigned char)(bits >> (8 * (7 - byte_from_top))));
    }
    return cell;
}

TEST(DecoderCells, NumericWidthsInBothByteOrders) {
    const double samples[] = {1.0, -2.5, 1234.5678901234567, 1e-300, -3.14159e200, 0.0, -0.0};
    for (bool little : {true, false}) {
        for (uint32_t width = 3; width <= 8; width++) {
            for (double sample : samples) {
                SCOPED_TRACE(testing::Message() << "little " << little << " width " << width << " value " << sample);
                // The bytes a short cell drops must come back as zeros, not as the original
                // digits. Width 3 shifts the mask by 40 bits and keeps the top 24, so
                // 1234.5678901234567 is expected in truncated form.
                uint64_t kept = width == 8 ? ~0ULL : ~0ULL << (8 * (8 - width));
                uint64_t expected = bits_of(sample) & kept;
                std::vector<unsigned char> cell = store(bits_of(sample), width, little);
                vq_value value = sas7bdat_numeric_value(cell.data(), width, little ? 1 : 0);
                EXPECT_EQ(value.type, VQ_T_DOUBLE);
                EXPECT_EQ(bits_of(value.v.as_double), expected);
                EXPECT_FALSE(value.is_system_missing || value.is_tagged_missing);
            }
        }
    }
    // These cells are written by hand, so a mistake in store() that happened to match one in the
    // reader can't hide.
    const unsigned char one_le[3] = {0x00, 0xF0, 0x3F}, one_be[3] = {0x3F, 0xF0, 0x00};
    EXPECT_EQ(sas7bdat_numeric_value(one_le, 3, 1).v.as_double, 1.0);
    EXPECT_EQ(sas7bdat_numeric_value(one_be, 3, 0).v.as_double, 1.0);
}

// The third byte from the top carries the tag as its bitwise complement: FD gives 2 and so 'A', E4
// gives 27 and so 'Z', FE gives 1, the system missing value, and BD gives 66, the ASCII 'B'. It is
// also the last byte kept in a 3-byte cell, so tags survive the shortest width. Infinities share
// the all-ones exponent but are ordinary numbers.
TEST(DecoderCells, MissingAndSpecialNumbers) {
    const uint64_t quiet_nan = 0x7FF8000000000000ULL;
    const struct {
        const char *what;
        uint64_t bits;
        uint32_t width;
        int missing;  // 0 no, 1 system, 2 tagged
        char tag;
    } cases[] = {
        {"plain missing", 0xFFFFFE0000000000ULL, 8, 1, 0},
        {"missing .A", 0xFFFFFD0000000000ULL, 8, 2, 'A'},
        {"missing ._", 0xFFFFFF0000000000ULL, 8, 2, '_'},
        {"missing .Z", 0xFFFFE40000000000ULL, 8, 2, 'Z'},
        {"missing .A in 3 bytes", 0xFFFFFD0000000000ULL, 3, 2, 'A'},
        {"missing in 3 bytes", 0xFFFFFE0000000000ULL, 3, 1, 0},
        {"positive NaN with tag byte B", 0x7FFFBD0000000000ULL, 8, 2, 'B'},
        {"infinity", 0x7FF0000000000000ULL, 8, 0, 0},
        {"negative infinity", 0xFFF0000000000000ULL, 8, 0, 0},
    };
    for (bool little : {true, false}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << (little ? " little" : " big"));
            std::vector<unsigned char> cell = store(c.bits, c.width, little);
            vq_value value = sas7bdat_numeric_value(cell.data(), c.width, little ? 1 : 0);
            EXPECT_EQ(value.is_system_missing, c.missing == 1 ? 1u : 0u);
            EXPECT_EQ(value.is_tagged_missing, c.missing == 2 ? 1u : 0u);
            EXPECT_EQ(value.tag, c.tag);
            // A missing value comes back as one fixed quiet NaN, whatever sign and payload the
            // cell had, so the tag is found only in the value's fields. Infinities must keep their
            // exact bits.
            EXPECT_EQ(bits_of(value.v.as_double), c.missing ? quiet_nan : c.bits);
        }
    }
    // A little-endian cell written out byte by byte: .A.
    const unsigned char cell[8] = {0, 0, 0, 0, 0, 0xFD, 0xFF, 0xFF};
    vq_value value = sas7bdat_numeric_value(cell, 8, 1);
    EXPECT_TRUE(value.is_tagged_missing);
    EXPECT_EQ(value.tag, 'A');
}

// The name is completed in place. Decimals need a width, and a name that already ends in a period
// takes neither. The long name tests the buffer's end: 248 characters plus "9." fit in 256 bytes,
// but "65535.65535" adds 11 and makes 259.
TEST(DecoderFormats, CompletionWithWidthAndDecimals) {
    const std::string long_name(248, 'X');
    const struct {
        std::string name;
        int width, decimals;
        vq_error result;
        std::string expected;
    } cases[] = {
        {"DATE", 9, 0, VQ_ERR_NONE, "DATE9."},
        {"COMMA", 10, 2, VQ_ERR_NONE, "COMMA10.2"},
        {"BEST", 0, 0, VQ_ERR_NONE, "BEST."},
        {"BEST", 12, 0, VQ_ERR_NONE, "BEST12."},
        {"$", 10, 0, VQ_ERR_NONE, "$10."},
        {"", 8, 0, VQ_ERR_NONE, "8."},
        {"", 8, 2, VQ_ERR_NONE, "8.2"},
        {"", 0, 0, VQ_ERR_NONE, ""},
        {"DATE9.", 0, 0, VQ_ERR_NONE, "DATE9."},
        {"DATE9.", 9, 0, VQ_ERR_INVALID_FILE, ""},
        {"DATE9.", 0, 2, VQ_ERR_INVALID_FILE, ""},
        {"F", 0, 2, VQ_ERR_INVALID_FILE, ""},
        {"", 0, 2, VQ_ERR_INVALID_FILE, ""},
        {long_name, 9, 0, VQ_ERR_NONE, long_name + "9."},
        {long_name, 65535, 65535, VQ_ERR_INVALID_FILE, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name + " " + std::to_string(c.width) + " " + std::to_string(c.decimals));
        char buffer[256];
        std::snprintf(buffer, sizeof buffer, "%s", c.name.c_str());
        EXPECT_EQ(sas7bdat_finish_format(buffer, sizeof buffer, c.width, c.decimals), c.result);
        // After an error the buffer's contents are left unchecked, so callers can't rely on them.
        if (c.result == VQ_ERR_NONE) {
            EXPECT_EQ(std::string(buffer), c.expected);
        }
    }
}

// Rows start at the next multiple of 8 after the pointer table, 36 becoming 40, if the four bytes
// between are zeros or blanks or if the release is regular. Otherwise they start right at the
// table's end. When fewer than four bytes are left in the page, the table's end stands as it is.
TEST(DecoderRows, MixPageRowStart) {
    const struct {
        const char *what;
        uint64_t table_end;
        unsigned char gap;
        int regular_release;
        int64_t page_size;
        uint64_t expected;
    } cases[] = {
        {"zero gap", 36, 0x00, 0, 4096, 40},
        {"blank gap", 36, 0x20, 0, 4096, 40},
        {"other gap, early release", 36, 0x41, 0, 4096, 36},
        {"other gap, regular release", 36, 0x41, 1, 4096, 40},
        {"table end on 8 bytes", 48, 0x00, 1, 4096, 48},
        {"no room for the gap", 4092 + 2, 0x00, 1, 4096, 4094},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The 0x55 filler is neither zero nor blank, so looking at bytes other than the gap would
        // change the result of the early-release cases.
        std::vector<unsigned char> page((size_t)c.page_size, 0x55);
        // At a table end of 4094 the four gap bytes would run to 4098, past the 4096-byte page, so
        // no gap is written.
        if (c.table_end + 4 <= (uint64_t)c.page_size) std::memset(&page[c.table_end], c.gap, 4);
        EXPECT_EQ(sas7bdat_mix_row_start(page.data(), c.table_end, c.page_size, c.regular_release), c.expected);
    }
}

// One row delivered straight from memory: the row window, string trimming, blank cells,
// skipped columns, and the message of a cell that does not convert.
struct RowFixture {
    // The state points into the arrays below and back at the fixture through user_ctx, so a
    // fixture must stay where it was built; a copy would still refer to the original.
    sas7bdat_parse_state state;
    sas7bdat_column_desc columns[3];
    vq_variable_t variables[3];
    vq_variable_t *variable_slots[3];
    std::vector<std::string> seen;
    std::vector<std::string> messages;

    // Each cell becomes one string, "row:column=value", so a single comparison covers order,
    // skipped cells and contents. Text is read up to its NUL and followed by converted_length,
    // which shows whether the two agree: 'c d'/3. Numbers get the six decimals of std::to_string.
    static int on_value(int64_t obs, vq_variable_t *variable, vq_value value, void *ctx) {
        RowFixture *f = static_cast<RowFixture *>(ctx);
        std::string cell = std::to_string(obs) + ":" + std::to_string(variable->index) + "=";
        if (value.type == VQ_T_STRING) {
            cell += std::string("'") + value.v.as_string + "'/" + std::to_string(variable->converted_length);
        } else {
            cell += std::to_string(value.v.as_double);
        }
        f->seen.push_back(cell);
        return 0;
    }
    static void on_error(const char *message, void *ctx) {
        static_cast<RowFixture *>(ctx)->messages.push_back(message);
    }

    RowFixture() {
        // layout_state() zeroes the state, so the cell buffer and converter start out null and the
        // destructor can tell whether a test has used them.
        state = layout_state(false, true);
        std::memset(columns, 0, sizeof columns);
        std::memset(variables, 0, sizeof variables);
        // Column 0: number at 0 (8 bytes); column 1: text at 8 (6 bytes); column 2: number at 14 (3 bytes).
        columns[0] = {{}, {}, {}, {}, 0, 0, 8, VQ_T_DOUBLE, 0, 0, 0, 0};
        columns[1] = {{}, {}, {}, {}, 1, 8, 6, VQ_T_STRING, 0, 0, 0, 0};
        columns[2] = {{}, {}, {}, {}, 2, 14, 3, VQ_T_DOUBLE, 0, 0, 0, 0};
        for (int i = 0; i < 3; i++) {
            variables[i].index = i;
            variables[i].type = columns[i].type;
            variable_slots[i] = &variables[i];
        }
        state.columns = columns;
        state.variables = variable_slots;
        state.column_count = 3;
        // 8 + 6 + 3 bytes: the columns fill the row without gaps, so moving the last one by a
        // single byte takes it outside.
        state.row_length = 17;
        state.max_column_width = 8;
        state.rows_wanted = 100;
        state.value_handler = on_value;
        state.error_handler = on_error;
        state.user_ctx = this;
    }
    // The fixture owns the converter a test opens and the cell buffer the decoder leaves in the
    // state. It does not own row_buffer.
    ~RowFixture() {
        std::free(state.cell_buffer);
        if (state.converter) vq_converter_close(state.converter);
    }

    // Lays out the 17 bytes as a little-endian file would. The third number keeps only its top
    // three bytes, so pass values that need no more, such as 2.0 or 0.5, or the delivered number
    // will differ.
    static std::vector<unsigned char> row(double first, const char *text6, double third) {
        std::vector<unsigned char> bytes(17, 0);
        uint64_t bits;
        std::memcpy(&bits, &first, 8);
        for (int i = 0; i < 8; i++) bytes[(size_t)i] = (unsigned char)(bits >> (8 * i));
        // Six bytes are copied whatever they hold, so the literal must supply all of them; a NUL
        // does not end the text early.
        std::memcpy(&bytes[8], text6, 6);
        std::memcpy(&bits, &third, 8);
        // The shifts are 40, 48 and 56, the three highest bytes of the double with the lowest
        // first.
        for (int i = 0; i < 3; i++) bytes[14 + (size_t)i] = (unsigned char)(bits >> (8 * (5 + i)));
        return bytes;
    }
};

// Of the four calls, the first uses up the row to skip, the next two fill the window and the last
// delivers nothing yet still succeeds. Delivered rows are numbered from 0 after the skipped one,
// so b is row 0. Its blank text and skipped third column leave one cell, but it still counts as a
// delivered row.
TEST(DecoderRows, DeliverRowCellsAndWindow) {
    RowFixture f;
    f.state.rows_to_skip = 1;
    f.state.rows_wanted = 2;
    std::vector<unsigned char> a = RowFixture::row(1.5, "ab    ", 2.0);
    std::vector<unsigned char> b = RowFixture::row(-4.0, "      ", 0.5);
    std::vector<unsigned char> c = RowFixture::row(3.0, "c d\0\0\0", 4.0);
    EXPECT_EQ(sas7bdat_deliver_row(a.data(), &f.state), VQ_ERR_NONE);  // skipped by the offset
    EXPECT_TRUE(f.seen.empty());
    f.variables[2].skip = 1;
    f.variables[1].omit_blank_strings = 1;
    EXPECT_EQ(sas7bdat_deliver_row(b.data(), &f.state), VQ_ERR_NONE);
    f.variables[1].omit_blank_strings = 0;
    f.variables[2].skip = 0;
    EXPECT_EQ(sas7bdat_deliver_row(c.data(), &f.state), VQ_ERR_NONE);
    EXPECT_EQ(sas7bdat_deliver_row(a.data(), &f.state), VQ_ERR_NONE);  // the window is full
    const std::vector<std::string> expected = {
        "0:0=-4.000000", "1:0=3.000000", "1:1='c d'/3", "1:2=4.000000"};
    EXPECT_EQ(f.seen, expected);
    EXPECT_EQ(f.state.rows_delivered, 2u);
    EXPECT_EQ(f.state.rows_to_skip, 0u);
}

// Each column must end within row_length, not just start there: offset 15 lies inside the row, but
// its three bytes end at 18.
TEST(DecoderRows, CellOutsideTheRowIsAnInvalidFile) {
    RowFixture f;
    f.columns[2].offset = 15;  // 15 + 3 > 17
    std::vector<unsigned char> a = RowFixture::row(1.0, "abcdef", 2.0);
    EXPECT_EQ(sas7bdat_deliver_row(a.data(), &f.state), VQ_ERR_INVALID_FILE);
}

// The message counts rows and columns from 1, so the second row delivered and the column with
// index 1 appear as row=2, col=2. It quotes the raw cell at its full width, with the trailing
// blanks and the byte that failed.
TEST(DecoderRows, StringThatDoesNotConvertNamesRowAndColumn) {
    RowFixture f;
    f.state.converter = vq_converter_open("UTF-8", "UTF-8");
    ASSERT_NE(f.state.converter, nullptr);
    std::vector<unsigned char> good = RowFixture::row(1.0, "fine  ", 2.0);
    // The literal is split because a hex escape takes as many hex digits as follow, and the b
    // would become part of it.
    std::vector<unsigned char> bad = RowFixture::row(1.0, "a\xFF" "b   ", 2.0);
    EXPECT_EQ(sas7bdat_deliver_row(good.data(), &f.state), VQ_ERR_NONE);
    EXPECT_EQ(sas7bdat_deliver_row(bad.data(), &f.state), VQ_ERR_CONVERT_INVALID);
    ASSERT_EQ(f.messages.size(), 1u);
    EXPECT_EQ(f.messages[0],
              std::string("vorliq: Error converting string (row=2, col=2) to specified encoding: a\xFF" "b   "));
}

// A single control byte expands to a run of zeros, its low four bits plus 2: 0xFE gives 14 + 2 =
// 16 and 0xFF gives 17. The length is checked before delivery, so the short row leaves the count
// at 0, which is the number in the message, and only the full row raises it to 1.
TEST(DecoderRows, CompressedRowOfTheWrongLength) {
    RowFixture f;
    unsigned char row_buffer[17];
    f.state.row_buffer = row_buffer;
    const unsigned char short_row[] = {0xFE};  // 16 zero bytes, one short
    EXPECT_EQ(sas7bdat_expand_row(short_row, sizeof short_row, &f.state), VQ_ERR_ROW_LENGTH);
    ASSERT_EQ(f.messages.size(), 1u);
    EXPECT_EQ(f.messages[0], "vorliq: Row #0 decompressed to 16 bytes (expected 17 bytes)");
    const unsigned char full_row[] = {0xFF};  // 17 zero bytes
    EXPECT_EQ(sas7bdat_expand_row(full_row, sizeof full_row, &f.state), VQ_ERR_NONE);
    EXPECT_EQ(f.state.rows_delivered, 1u);
    // The buffer is a local array that goes away before the fixture does, so the state must not
    // keep pointing at it.
    f.state.row_buffer = nullptr;
}

}  // namespace

namespace {

// The shortcut is allowed only if a cell made of ASCII bytes comes out byte for byte the same. In
// the ISO-2022 family, UTF-7 and HZ, ASCII bytes can start a shift sequence, and UTF-16 uses two
// bytes for each such character. BIG-5 qualifies although its second bytes can fall in the ASCII
// range, because they follow a high byte. An unknown encoding gives 0, not an error.
TEST(DecoderRows, AsciiShortcutOnlyForConversionsThatKeepAscii) {
    const struct {
        const char *to, *from;
        int keeps;
    } cases[] = {
        {"UTF-8", "WINDOWS-1252", 1}, {"UTF-8", "ISO-8859-1", 1}, {"UTF-8", "BIG-5", 1},
        {"UTF-8", "ISO-2022-JP", 0},  {"UTF-8", "ISO-2022-KR", 0}, {"UTF-8", "ISO-2022-CN", 0},
        {"UTF-8", "ISO-2022-CN-EXT", 0}, {"UTF-8", "UTF-7", 0},   {"UTF-8", "HZ", 0},
        {"UTF-8", "UTF-16LE", 0},     {"UTF-16LE", "UTF-8", 0},
        {"UTF-8", "NO-SUCH-ENCODING", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
        EXPECT_EQ(sas7bdat_conversion_keeps_ascii(c.to, c.from), c.keeps);
    }
}

// With the shortcut on, ASCII cells skip the converter and others still go through it.
TEST(DecoderRows, AsciiCellsSkipTheConverterOthersDoNot) {
    RowFixture f;
    f.state.converter = vq_converter_open("UTF-8", "ISO-8859-1");
    ASSERT_NE(f.state.converter, nullptr);
    f.state.ascii_unchanged = 1;
    std::vector<unsigned char> plain = RowFixture::row(1.0, "plain ", 2.0);
    std::vector<unsigned char> accented = RowFixture::row(1.0, "caf\xE9  ", 2.0);
    EXPECT_EQ(sas7bdat_deliver_row(plain.data(), &f.state), VQ_ERR_NONE);
    EXPECT_EQ(sas7bdat_deliver_row(accented.data(), &f.state), VQ_ERR_NONE);
    // Two rows of three cells each, so the text cells are entries 1 and 4.
    ASSERT_EQ(f.seen.size(), 6u);
    EXPECT_EQ(f.seen[1], "0:1='plain'/5");
    // The length counts bytes after conversion: the four Latin-1 characters become five bytes, as
    // the accented one takes two in UTF-8.
    EXPECT_EQ(f.seen[4], "1:1='caf\xC3\xA9'/5");
}

}  // namespace
