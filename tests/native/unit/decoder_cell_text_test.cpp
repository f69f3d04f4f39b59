// String cells that skip the converter: the word-at-a-time trim and byte scan against
// byte-by-byte references, the UTF-8 check against the converter itself, and whole cells
// delivered through a row next to what the converter alone makes of them.
#include "cell_text.h"
#include "sas7bdat.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

size_t reference_trimmed_length(const unsigned char *cell, size_t length) {
    while (length > 0 && (cell[length - 1] == '\0' || cell[length - 1] == ' ')) length--;
    return length;
}

int reference_text_kind(const unsigned char *bytes, size_t length) {
    int kind = 0;
    for (size_t i = 0; i < length; i++) {
        if (bytes[i] > 0x7F) kind |= SAS7BDAT_TEXT_HIGH;
        if (bytes[i] == 0) kind |= SAS7BDAT_TEXT_NUL;
    }
    return kind;
}

// Cells of every width up to 40 built from padding, letters, NULs, bytes with bit 5 set
// or clear and high bytes, in every position the word loops have edges at.
TEST(DecoderCellText, TrimAndKindAgreeWithByteByByteScans) {
    const unsigned char alphabet[] = {' ', '\0', 'a', 'A', '!', 0x01, 0x7F, 0x80, 0xA0, 0xFF, 0xDF};
    std::mt19937 random(20261216);
    for (size_t width = 0; width <= 40; width++) {
        for (int trial = 0; trial < 400; trial++) {
            // Mostly padding towards the end, so that every trimmed length occurs.
            std::vector<unsigned char> cell(width + 8, 'z');  // bytes past the cell are never read as text
            const size_t text = width == 0 ? 0 : random() % (width + 1);
            for (size_t i = 0; i < width; i++) {
                cell[i] = i < text ? alphabet[random() % sizeof alphabet] : (random() % 2 ? ' ' : '\0');
            }
            SCOPED_TRACE("width " + std::to_string(width) + ", trial " + std::to_string(trial));
            const size_t trimmed = sas7bdat_trimmed_length(cell.data(), width);
            ASSERT_EQ(trimmed, reference_trimmed_length(cell.data(), width));
            ASSERT_EQ(sas7bdat_text_kind(cell.data(), trimmed, width), reference_text_kind(cell.data(), trimmed));
            // Without room beyond the text, the short path reads byte by byte.
            ASSERT_EQ(sas7bdat_text_kind(cell.data(), trimmed, trimmed), reference_text_kind(cell.data(), trimmed));
        }
    }
}

// Whether the converter gives `bytes` back unchanged (false when it refuses or changes
// them).
bool converter_keeps(vq_converter converter, const std::string &bytes) {
    std::vector<char> out(4 * bytes.size() + 1);
    uint64_t length = 0;
    vq_error rc = vq_convert_sas_cell(out.data(), out.size(), bytes.data(), bytes.size(), converter, 0, &length);
    return rc == VQ_ERR_NONE && length == bytes.size() && std::memcmp(out.data(), bytes.data(), bytes.size()) == 0;
}

// Sequences that encode code points above U+10FFFF: left to the converter, whichever way
// the platform's reads them (glibc accepts some).
bool beyond_unicode(const std::string &text) {
    for (size_t i = 0; i < text.size(); i++) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        if (lead >= 0xF5 && lead <= 0xFD) return true;
        if (lead == 0xF4 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x90) return true;
    }
    return false;
}

// The check passes exactly the sequences that the platform's UTF-8 converter gives back
// unchanged (beyond U+10FFFF it may only refuse): every two-byte sequence, every
// three-byte one over the second byte's range, four-byte ones over the lead and second
// bytes, each also inside other text and cut short.
TEST(DecoderCellText, Utf8CheckPassesWhatTheConverterKeeps) {
    std::unique_ptr<vq_converter_s, void (*)(vq_converter)> converter(vq_converter_open("UTF-8", "UTF-8"),
                                                                       vq_converter_close);
    ASSERT_NE(converter, nullptr);
    const unsigned char tails[] = {0x01, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xFF};
    std::vector<std::string> sequences;
    for (int a = 0x80; a <= 0xFF; a++) {
        for (int b = 1; b <= 0xFF; b++) {
            sequences.push_back({char(a), char(b)});
            if (a >= 0xE0) {
                for (unsigned char c : tails) {
                    sequences.push_back({char(a), char(b), char(c)});
                    if (a >= 0xF0) {
                        for (unsigned char d : {0x41, 0x80, 0xBF, 0xC0}) {
                            sequences.push_back({char(a), char(b), char(c), char(d)});
                        }
                    }
                }
            }
        }
    }
    size_t passed = 0;
    for (const std::string &sequence : sequences) {
        for (const std::string &text : {sequence, "x" + sequence + "y", sequence.substr(0, sequence.size() - 1)}) {
            if (text.empty() || text.find('\0') != std::string::npos) continue;
            const auto *bytes = reinterpret_cast<const unsigned char *>(text.data());
            const bool valid = sas7bdat_valid_utf8(bytes, text.size()) != 0;
            const bool keeps = converter_keeps(converter.get(), text);
            if (valid) passed++;
            if (beyond_unicode(text)) {
                ASSERT_FALSE(valid) << "bytes " << ::testing::PrintToString(text);
            } else {
                ASSERT_EQ(valid, keeps) << "bytes " << ::testing::PrintToString(text);
            }
        }
    }
    EXPECT_GT(passed, 0u);
    EXPECT_EQ(sas7bdat_conversion_keeps_utf8("UTF-8", "UTF-8"), 1);
    EXPECT_EQ(sas7bdat_conversion_keeps_utf8("UTF-8", "ISO-8859-1"), 0);
}

// One 12-byte text column: every cell delivered through a row must give what the
// converter's own path gives for it, text and length or error, under each converter
// setting the decoder uses.
struct TextRow {
    sas7bdat_parse_state state;
    sas7bdat_column_desc column;
    vq_variable_t variable;
    vq_variable_t *slot = &variable;
    std::string text;
    bool delivered = false;

    static int on_value(int64_t, vq_variable_t *variable, vq_value value, void *ctx) {
        TextRow *row = static_cast<TextRow *>(ctx);
        row->delivered = true;
        row->text.assign(value.v.as_string, variable->converted_length);
        // The text is NUL-terminated where its length says.
        EXPECT_EQ(value.v.as_string[variable->converted_length], '\0');
        return 0;
    }

    TextRow() {
        std::memset(&state, 0, sizeof state);
        std::memset(&column, 0, sizeof column);
        std::memset(&variable, 0, sizeof variable);
        column.width = 12;
        column.type = VQ_T_STRING;
        variable.type = VQ_T_STRING;
        state.columns = &column;
        state.variables = &slot;
        state.column_count = 1;
        state.row_length = 12;
        state.max_column_width = 12;
        state.rows_wanted = 1000;
        state.value_handler = on_value;
        state.user_ctx = this;
    }
    ~TextRow() {
        std::free(state.cell_buffer);
        if (state.converter) vq_converter_close(state.converter);
    }
};

TEST(DecoderCellText, CellsDeliveredAsTheConverterMakesThem) {
    const std::string cells[] = {
        std::string(12, ' '), std::string(12, '\0'), "a" + std::string(11, ' '), std::string("ab\0\0  \0\0    ", 12),
        "abcdefghijkl", "  lead      ", "caf\xC3\xA9       ", "\xE4\xB8\xAD\xE6\x96\x87      ",
        "\xF0\x9F\x98\x80        ", "abcdefghij\xC3\xA9", "abcdefghijk\xC3",  // a character cut off at the width
        "ab\xFF         ", "\xED\xA0\x80         ", std::string("a\0b         ", 12),
        std::string("a\0\xFF         ", 12), std::string("\xC3\xA9\0x        ", 12), "caf\xE9        ",
    };
    struct Setting {
        const char *name;
        const char *to, *from;
        bool ascii_unchanged, utf8_unchanged;
    } settings[] = {
        {"no converter", nullptr, nullptr, false, false},
        {"UTF-8, both shortcuts", "UTF-8", "UTF-8", true, true},
        {"UTF-8, no shortcut", "UTF-8", "UTF-8", false, false},
        {"Latin-1 with the ASCII shortcut", "UTF-8", "ISO-8859-1", true, false},
    };
    for (const Setting &setting : settings) {
        for (int omit_blank = 0; omit_blank <= 1; omit_blank++) {
            for (const std::string &cell : cells) {
                SCOPED_TRACE(std::string(setting.name) + ", omit blank " + std::to_string(omit_blank) + ", cell " +
                             ::testing::PrintToString(cell));
                ASSERT_EQ(cell.size(), 12u);
                TextRow row;
                vq_converter reference = nullptr;
                if (setting.to) {
                    row.state.converter = vq_converter_open(setting.to, setting.from);
                    reference = vq_converter_open(setting.to, setting.from);
                    ASSERT_NE(reference, nullptr);
                }
                row.state.ascii_unchanged = setting.ascii_unchanged;
                row.state.utf8_unchanged = setting.utf8_unchanged;
                row.variable.omit_blank_strings = omit_blank;

                char expected[4 * 12 + 1];
                uint64_t expected_length = 0;
                const vq_error expected_rc = vq_convert_sas_cell(expected, sizeof expected, cell.data(), cell.size(),
                                                                 reference, omit_blank, &expected_length);
                const vq_error rc = sas7bdat_deliver_row(reinterpret_cast<const unsigned char *>(cell.data()), &row.state);
                if (expected_rc == -1) {
                    EXPECT_EQ(rc, VQ_ERR_NONE);
                    EXPECT_FALSE(row.delivered);
                } else if (expected_rc != VQ_ERR_NONE) {
                    EXPECT_EQ(rc, expected_rc);
                    EXPECT_FALSE(row.delivered);
                } else {
                    EXPECT_EQ(rc, VQ_ERR_NONE);
                    EXPECT_TRUE(row.delivered);
                    EXPECT_EQ(row.text, std::string(expected, expected_length));
                }
                if (reference) vq_converter_close(reference);
            }
        }
    }
}

}  // namespace
