// The describing subheaders handled one by one on crafted bytes (row size with the row
// window and compression text, column size, names, attributes, formats) and the
// announcement of metadata and variables, in both layouts and byte orders.
#include "sas7bdat.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// One combination of word size and byte order. The tests loop over the four in the array below, so
// each expectation must hold for every mix.
struct Layout {
    bool is_64bit;
    bool little;
};
// The order matters. Tests that need one layout pick it by index: 0 is 32-bit little endian, 1 is
// 32-bit big endian and 2 is 64-bit little endian.
const Layout layouts[] = {{false, true}, {false, false}, {true, true}, {true, false}};

// Writes the low size bytes of value at the given position and drops the higher ones. With size 2,
// the value 0x0102 becomes 02 01 in little endian and 01 02 in big endian. The vector must already
// be long enough, since nothing is appended.
void put(Bytes &bytes, size_t at, uint64_t value, int size, bool little) {
    for (int i = 0; i < size; i++) {
        int shift = little ? 8 * i : 8 * (size - 1 - i);
        bytes[at + (size_t)i] = (unsigned char)(value >> shift);
    }
}

// A parse state set up by hand, builders for subheader bytes, and a record of the callbacks. A
// test adds texts, installs the block, handles subheaders and then announces the columns. The
// state keeps a pointer to the fixture as callback context, so a fixture must stay where it was
// built and not be copied.
struct Fixture {
    sas7bdat_parse_state state;
    bool little;
    int word;  // 4 or 8
    // The text block under construction. Locators hold offsets into it, so text may be appended
    // but not inserted or removed.
    std::string block;
    std::vector<std::string> messages;

    // Copies taken while the callbacks run, so a test can compare them after the announcement has
    // returned.
    struct Seen {
        vq_metadata metadata;
        std::string table_name, file_label;
        std::vector<vq_variable_t> variables;
        std::vector<std::string> format_args;
    } seen;
    // Lets a test choose what the variable callback returns. When left empty, the callback answers
    // 0.
    std::function<int(int, vq_variable_t *)> variable_answer;

    static int on_metadata(vq_metadata *metadata, void *ctx) {
        Fixture *f = static_cast<Fixture *>(ctx);
        f->seen.metadata = *metadata;
        f->seen.table_name = metadata->table_name;
        f->seen.file_label = metadata->file_label;
        return 0;
    }
    // Records the variable before asking for an answer, so variables that end up skipped or that
    // abort the announcement are in the record too.
    static int on_variable(int index, vq_variable_t *variable, const char *format, void *ctx) {
        Fixture *f = static_cast<Fixture *>(ctx);
        f->seen.variables.push_back(*variable);
        f->seen.format_args.push_back(format);
        return f->variable_answer ? f->variable_answer(index, variable) : 0;
    }
    static void on_error(const char *message, void *ctx) {
        static_cast<Fixture *>(ctx)->messages.push_back(message);
    }

    explicit Fixture(Layout layout) : little(layout.little), word(layout.is_64bit ? 8 : 4) {
        // Zeroing makes all pointers null and all counts 0, so the destructor can run on a fixture
        // that never installed a block or handled a subheader.
        std::memset(&state, 0, sizeof state);
        state.is_64bit = layout.is_64bit;
        state.is_little_endian = layout.little;
        // Swapping is needed when exactly one of machine and layout is little endian. On a little
        // endian machine a little endian layout gives 1 ^ 1 = 0 and a big endian one 1 ^ 0 = 1.
        state.swap_bytes = machine_is_little_endian() ^ (layout.little ? 1 : 0);
        state.signature_size = word;
        state.page_header_size = layout.is_64bit ? 40 : 24;
        state.pointer_size = layout.is_64bit ? 24 : 12;
        state.file_size = 1 << 30;
        state.page_size = 1 << 24;  // the largest page area a header can claim
        // Together with the page size this gives an area of 2^48 bytes, so the large row counts
        // used below are not refused for lack of room. Tests of that bound set smaller values.
        state.page_count = 1 << 24;
        state.metadata_handler = on_metadata;
        state.variable_handler = on_variable;
        state.error_handler = on_error;
        // The static callbacks cast this pointer back to the fixture.
        state.user_ctx = this;
        // Comes back as the file format version in the announced metadata.
        state.release_major = 9;
        std::strcpy(state.table_name, "TABLE");
        block = std::string(2, '\0');  // a text block starts with its remainder field
    }
    // Releases what the tests and the decoder have hung on the state: the text blocks, the
    // columns, the row buffer and the converter a test may have opened.
    ~Fixture() {
        sas7bdat_free_text_blocks(&state);
        sas7bdat_free_columns(&state);
        std::free(state.row_buffer);
        if (state.converter) vq_converter_close(state.converter);
    }

    // Adds a text to the one text block and returns its locator bytes' values.
    sas_text_locator text(const std::string &t) {
        // The offset has to be taken before the text is appended. The first text starts at 2,
        // after the remainder field, so "amount" gets block 0, offset 2, length 6, and the next
        // text starts at 8.
        sas_text_locator locator = {0, (uint16_t)block.size(), (uint16_t)t.size()};
        block += t;
        return locator;
    }
    // Hands the block to the state (call once, after the texts).
    void install_block() {
        // The state gets its own heap copy, which the destructor passes to
        // sas7bdat_free_text_blocks. Texts added later would not be in that copy, and a second
        // call would lose the first allocation.
        state.text_blocks = (unsigned char **)std::malloc(sizeof(unsigned char *));
        state.text_block_sizes = (uint64_t *)std::malloc(sizeof(uint64_t));
        state.text_blocks[0] = (unsigned char *)std::malloc(block.size());
        std::memcpy(state.text_blocks[0], block.data(), block.size());
        state.text_block_sizes[0] = block.size();
        state.text_block_count = 1;
        state.text_block_capacity = 1;
        state.late_scan_done = 1;  // nothing more to find in a file
    }

    // A locator takes six bytes in both layouts: block, offset and length with 16 bits each. Block
    // 0, offset 2, length 6 in little endian is 00 00 02 00 06 00.
    void put_locator(Bytes &bytes, size_t at, sas_text_locator l) {
        put(bytes, at, l.block, 2, little);
        put(bytes, at + 2, l.offset, 2, little);
        put(bytes, at + 4, l.length, 2, little);
    }
    void put_signature(Bytes &bytes, uint32_t signature) {
        if (word == 4) {
            put(bytes, 0, signature, 4, little);
        } else if (signature == 0xF7F7F7F7u || signature == 0xF6F6F6F6u) {
            // In the 64-bit layout these two signatures fill the first four bytes in either byte
            // order, and the other four stay zero. Written as one 8-byte big endian number, the
            // zeros would come first.
            put(bytes, 0, signature, 4, little);
        } else {
            // The other signatures are widened with ones in the upper half, so 0xFFFFFBFE is
            // stored as 0xFFFFFFFFFFFFFBFE.
            put(bytes, 0, 0xFFFFFFFF00000000ULL | signature, 8, little);
        }
    }

    Bytes row_size(uint64_t row_length, uint64_t total, uint64_t deleted, sas_text_locator label,
                   sas_text_locator compression, size_t length = 0) {
        // Length 0 asks for the full size. Tests of the minimum length pass their own.
        if (!length) length = word == 8 ? 808 : 480;
        Bytes b(length, 0);
        put_signature(b, 0xF7F7F7F7u);
        put(b, word == 8 ? 40 : 20, row_length, word, little);
        put(b, word == 8 ? 48 : 24, total, word, little);
        put(b, word == 8 ? 56 : 28, deleted, word, little);
        // A fixed page row count of 7, which the row window test expects back. Like the other
        // numeric fields it sits at twice the 32-bit offset in the 64-bit layout.
        put(b, word == 8 ? 120 : 60, 7, word, little);
        // Both locators are placed from the end, so they move with the length: at 350 and 362 of
        // 480 bytes, or 678 and 690 of 808. At 190 or 250 bytes the label locator starts at 60 or
        // 120, on top of the page row count written just before.
        put_locator(b, length - 130, label);
        put_locator(b, length - 118, compression);
        return b;
    }
    // The count follows the signature directly and is one word wide, which makes 8 or 16 bytes in
    // all.
    Bytes column_size(uint64_t count) {
        Bytes b(word == 8 ? 16 : 8, 0);
        put_signature(b, 0xF6F6F6F6u);
        put(b, (size_t)word, count, word, little);
        return b;
    }
    struct Attr {
        uint64_t offset;
        uint32_t width;
        uint8_t type;
    };
    // Builds a header of one word plus 8 bytes, the entries, and 8 or 12 trailing zero bytes. One
    // entry makes 20 + 12 = 32 bytes in the 32-bit layout and 28 + 16 = 44 in the 64-bit one. A
    // nonzero remainder_error falsifies the stated remainder while the real length stays the same.
    Bytes attributes(const std::vector<Attr> &entries, int remainder_error = 0) {
        const size_t entry = word == 8 ? 16 : 12;
        const size_t length = (word == 8 ? 28 : 20) + entry * entries.size();
        Bytes b(length, 0);
        put_signature(b, 0xFFFFFFFCu);
        put(b, (size_t)word, (uint64_t)(sas_subheader_remainder((int64_t)length, word) + remainder_error), 2, little);
        for (size_t i = 0; i < entries.size(); i++) {
            size_t at = (size_t)word + 8 + i * entry;
            put(b, at, entries[i].offset, word, little);
            put(b, at + (word == 8 ? 8 : 4), entries[i].width, 4, little);
            // The type byte comes two bytes after the end of the 4-byte width: 4 + 4 + 2 = 10, or
            // 8 + 4 + 2 = 14.
            b[at + (word == 8 ? 14 : 10)] = entries[i].type;
        }
        return b;
    }
    // Laid out like the attributes, but with 8 bytes per entry in both layouts: six for the
    // locator and two left zero.
    Bytes names(const std::vector<sas_text_locator> &entries) {
        const size_t length = (word == 8 ? 28 : 20) + 8 * entries.size();
        Bytes b(length, 0);
        put_signature(b, 0xFFFFFFFFu);
        put(b, (size_t)word, (uint64_t)sas_subheader_remainder((int64_t)length, word), 2, little);
        for (size_t i = 0; i < entries.size(); i++) put_locator(b, (size_t)word + 8 + 8 * i, entries[i]);
        return b;
    }
    // The three locators stand back to back, six bytes apart: informat, format, label. The label's
    // ends at byte 46 of 52, or 58 of 64, which sets the shortest length that still holds them
    // all.
    Bytes format(sas_text_locator format, int width, int decimals, sas_text_locator label,
                 sas_text_locator informat = {0, 0, 0}, int informat_width = 0) {
        Bytes b(word == 8 ? 64 : 52, 0);
        put_signature(b, 0xFFFFFBFEu);
        size_t base = word == 8 ? 24 : 12;
        put(b, base, (uint64_t)width, 2, little);
        put(b, base + 2, (uint64_t)decimals, 2, little);
        put(b, base + 4, (uint64_t)informat_width, 2, little);
        put_locator(b, word == 8 ? 40 : 28, informat);
        put_locator(b, word == 8 ? 46 : 34, format);
        put_locator(b, word == 8 ? 52 : 40, label);
        return b;
    }

    // Lets the decoder find the kind from the signature bytes, so each call tests the signature
    // lookup along with the handler.
    vq_error handle(const Bytes &subheader) {
        int kind = sas7bdat_read_signature(&state, subheader.data());
        return sas7bdat_handle_subheader(&state, subheader.data(), subheader.size(), kind);
    }
};

std::string layout_name(Layout l) {
    return std::string(l.is_64bit ? "64-bit " : "32-bit ") + (l.little ? "little" : "big");
}

TEST(DecoderColumns, RowSizeSetsTheRowWindow) {
    // The window covers live rows, total minus deleted. The skip is capped at that number, and the
    // limit at what remains, with limit 0 meaning no limit. For total 10, deleted 2, offset 3 and
    // limit 6, there are 8 live rows, 3 are skipped and min(8 - 3, 6) = 5 are wanted.
    const struct {
        uint64_t total, deleted;
        uint32_t offset, limit;
        uint32_t skip, wanted;
    } cases[] = {
        {10, 2, 3, 0, 3, 5}, {10, 2, 8, 0, 8, 0}, {10, 2, 9, 0, 8, 0}, {10, 2, 0, 0, 0, 8},
        {10, 2, 0, 5, 0, 5}, {10, 2, 3, 6, 3, 5}, {10, 2, 3, 4, 3, 4}, {10, 10, 0, 0, 0, 0},
        {0, 0, 0, 3, 0, 0},
    };
    for (const Layout &layout : layouts) {
        for (const auto &c : cases) {
            SCOPED_TRACE(testing::Message() << layout_name(layout) << " total " << c.total << " deleted "
                                            << c.deleted << " offset " << c.offset << " limit " << c.limit);
            Fixture f(layout);
            f.install_block();
            // The two fields carry the caller's offset and limit into the handler and hold the
            // adjusted window afterwards, so they must be set first.
            f.state.rows_to_skip = c.offset;
            f.state.rows_wanted = c.limit;
            ASSERT_EQ(f.handle(f.row_size(40, c.total, c.deleted, {}, {})), VQ_ERR_NONE);
            EXPECT_EQ(f.state.rows_to_skip, c.skip);
            EXPECT_EQ(f.state.rows_wanted, c.wanted);
            EXPECT_EQ(f.state.total_rows, c.total);
            EXPECT_EQ(f.state.deleted_rows, c.deleted);
            EXPECT_EQ(f.state.row_length, 40u);
            EXPECT_EQ(f.state.page_row_count, 7u);
            EXPECT_NE(f.state.row_buffer, nullptr);
        }
    }
}

TEST(DecoderColumns, RowSizeCompressionTextAndFileLabel) {
    // Trailing spaces do not count, so the ten characters of "SASYZCR2  " pass while the nine of
    // "SASYZCR2X" are too long. A text other than SASYZCR2 clears an RDC flag set earlier, but an
    // empty locator leaves the flag as it was. The rdc value of the failing case is not compared.
    const struct {
        const char *text;  // nullptr: empty locator
        int previous_rdc;
        vq_error result;
        int rdc;
    } cases[] = {
        {"SASYZCR2", 0, VQ_ERR_NONE, 1},
        {"SASYZCRL", 1, VQ_ERR_NONE, 0},
        {"SASYZCR2  ", 0, VQ_ERR_NONE, 1},
        {"OTHER", 1, VQ_ERR_NONE, 0},
        {nullptr, 1, VQ_ERR_NONE, 1},
        {nullptr, 0, VQ_ERR_NONE, 0},
        {"SASYZCR2X", 0, VQ_ERR_CONVERT_TOO_LONG, 0},
    };
    for (const Layout &layout : layouts) {
        for (const auto &c : cases) {
            SCOPED_TRACE(layout_name(layout) + " " + (c.text ? c.text : "(none)"));
            Fixture f(layout);
            sas_text_locator compression = c.text ? f.text(c.text) : sas_text_locator{0, 0, 0};
            sas_text_locator label = f.text("My data set  ");
            f.install_block();
            f.state.uses_rdc = c.previous_rdc;
            EXPECT_EQ(f.handle(f.row_size(16, 5, 0, label, compression)), c.result);
            if (c.result == VQ_ERR_NONE) {
                EXPECT_EQ((int)f.state.uses_rdc, c.rdc);
                EXPECT_STREQ(f.state.file_label, "My data set");
            }
        }
    }
}

TEST(DecoderColumns, RowSizeRejections) {
    for (const Layout &layout : layouts) {
        SCOPED_TRACE(layout_name(layout));
        {
            Fixture f(layout);
            f.install_block();
            EXPECT_EQ(f.handle(f.row_size(16, 2, 3, {}, {})), VQ_ERR_INVALID_FILE) << "more deleted than total";
        }
        {
            Fixture f(layout);
            f.install_block();
            EXPECT_EQ(f.handle(f.row_size(16, 2147483647ULL, 0, {}, {})), VQ_ERR_NONE);
            // Rows of 16 bytes make just under 2^35 bytes here, well inside the 2^48 byte page
            // area, so the count passes unchanged.
            EXPECT_EQ(f.state.rows_wanted, 2147483647u);
        }
        // Counts past 31 and 32 bits are kept whole (the 32-bit layout states at most 2^32 - 1).
        for (uint64_t total : {2147483648ULL, 4294967295ULL}) {
            Fixture f(layout);
            f.install_block();
            EXPECT_EQ(f.handle(f.row_size(16, total, 0, {}, {})), VQ_ERR_NONE) << total;
            EXPECT_EQ(f.state.rows_wanted, total);
            EXPECT_TRUE(f.messages.empty());
        }
        if (layout.is_64bit) {
            // A file may declare at most 2^53 rows; rows of no bytes (a table without
            // columns) leave the pages no bound on them, so the limit alone decides.
            Fixture most(layout);
            most.install_block();
            EXPECT_EQ(most.handle(most.row_size(0, 1ULL << 53, 0, {}, {})), VQ_ERR_NONE);
            EXPECT_EQ(most.state.rows_wanted, 1ULL << 53);
            Fixture f(layout);
            f.install_block();
            EXPECT_EQ(f.handle(f.row_size(0, (1ULL << 53) + 1, 0, {}, {})), VQ_ERR_INVALID_FILE);
            ASSERT_EQ(f.messages.size(), 1u);
            EXPECT_EQ(f.messages[0], "This reader supports at most 9007199254740992 physical observations.");
        }
        {
            // Two 4 KiB pages hold at most 8192 / 12 = 682 rows of 12 bytes, deleted or not,
            // and no more rows of a larger width than pointer entries fit.
            const uint32_t pointer = layout.is_64bit ? 24 : 12;
            // The bound follows the smaller of row length and pointer size. Rows of 12 bytes give
            // 682 in both layouts, while rows of 400 bytes give 682 with 12-byte pointers and 341
            // with 24-byte ones. The third case leaves 683 - 683 = 0 live rows and is still
            // refused, because the physical total is what counts.
            const struct { uint32_t row_length; uint64_t total, deleted; vq_error result; } cases[] = {
                {12, 8192 / 12, 0, VQ_ERR_NONE},
                {12, 8192 / 12 + 1, 0, VQ_ERR_INVALID_FILE},
                {12, 8192 / 12 + 1, 8192 / 12 + 1, VQ_ERR_INVALID_FILE},
                {400, 8192 / pointer, 0, VQ_ERR_NONE},
                {400, 8192 / pointer + 1, 0, VQ_ERR_INVALID_FILE},
            };
            for (const auto &c : cases) {
                SCOPED_TRACE(testing::Message() << "row length " << c.row_length << " total " << c.total);
                Fixture f(layout);
                f.state.page_size = 4096;
                f.state.page_count = 2;
                f.install_block();
                EXPECT_EQ(f.handle(f.row_size(c.row_length, c.total, c.deleted, {}, {})), c.result);
            }
        }
        {
            Fixture f(layout);
            f.install_block();
            // One byte less and the label locator, 130 bytes from the end, would start before the
            // page row count at 60 or 120.
            EXPECT_EQ(f.handle(f.row_size(16, 2, 0, {}, {}, layout.is_64bit ? 249 : 189)), VQ_ERR_INVALID_FILE)
                << "too short";
        }
        {
            Fixture f(layout);
            f.install_block();
            EXPECT_EQ(f.handle(f.row_size(16, 2, 0, {}, {}, layout.is_64bit ? 250 : 190)), VQ_ERR_NONE)
                << "shortest accepted";
        }
        {
            Fixture f(layout);
            f.install_block();
            // The rows of a table without columns have no bytes and need no row buffer.
            EXPECT_EQ(f.handle(f.row_size(0, 2, 0, {}, {})), VQ_ERR_NONE) << "row length 0";
            EXPECT_EQ(f.state.row_length, 0u);
            EXPECT_EQ(f.state.row_buffer, nullptr);
            EXPECT_EQ(f.state.rows_wanted, 2u);
        }
        {
            Fixture f(layout);
            f.install_block();
            // 16 * 1024 * 1024 + 1 bytes. Two such rows fit the page area, so it is the limit on
            // the row length that refuses them.
            EXPECT_EQ(f.handle(f.row_size(16777217, 2, 0, {}, {})), VQ_ERR_ALLOC) << "row length over 16 MiB";
        }
        {
            Fixture f(layout);
            f.install_block();
            // The installed block holds just its 2-byte remainder field, and this locator asks for
            // bytes 2 to 201.
            EXPECT_EQ(f.handle(f.row_size(16, 2, 0, sas_text_locator{0, 2, 200}, {})), VQ_ERR_INVALID_FILE)
                << "label beyond its block";
            EXPECT_EQ(f.handle(f.row_size(16, 2, 0, sas_text_locator{3, 0, 1}, {})), VQ_ERR_INVALID_FILE)
                << "label in a block that does not exist";
        }
    }
}

// Four separate fixtures are used because a column count, once accepted, changes how the next
// column size subheader is treated.
TEST(DecoderColumns, ColumnSizeOnlyOnceAndBeforeTheAnnouncement) {
    for (const Layout &layout : layouts) {
        SCOPED_TRACE(layout_name(layout));
        Fixture f(layout);
        f.install_block();
        ASSERT_EQ(f.handle(f.column_size(3)), VQ_ERR_NONE);
        EXPECT_EQ(f.state.column_count, 3u);
        // The capacity may be larger than the count, so the test asks for a lower bound.
        EXPECT_GE(f.state.column_capacity, 3);
        EXPECT_EQ(f.handle(f.column_size(3)), VQ_ERR_INVALID_FILE);

        Fixture g(layout);
        // Set by hand to stand for an announcement that has already taken place.
        g.state.columns_announced = 1;
        EXPECT_EQ(g.handle(g.column_size(3)), VQ_ERR_INVALID_FILE);

        Fixture h(layout);
        Bytes short_one = h.column_size(3);
        short_one.pop_back();
        EXPECT_EQ(h.handle(short_one), VQ_ERR_INVALID_FILE);

        Fixture z(layout);
        EXPECT_EQ(z.handle(z.column_size(0)), VQ_ERR_NONE) << "a table without columns";
        // After a count of 0 a second column size is not refused as a repeat; it gets as far as
        // the limit on descriptors. 2^28 fits a 32-bit word, so both layouts state the same count.
        EXPECT_EQ(z.handle(z.column_size(1ULL << 28)), VQ_ERR_ALLOC) << "descriptors beyond the limit";
    }
}

TEST(DecoderColumns, AttributesNamesAndFormatsAcrossSubheaders) {
    for (const Layout &layout : layouts) {
        SCOPED_TRACE(layout_name(layout));
        Fixture f(layout);
        sas_text_locator n0 = f.text("amount"), n1 = f.text("when    "), n2 = f.text("city");
        sas_text_locator best = f.text("BEST"), date = f.text("DATE"), dollar = f.text("$");
        sas_text_locator label = f.text("Amount paid");
        f.install_block();
        ASSERT_EQ(f.handle(f.column_size(3)), VQ_ERR_NONE);
        // Three columns are spread over the subheaders differently: attributes as 2 + 1, names as
        // 1 + 2 and formats one at a time. Each kind has its own counter that carries on where the
        // last subheader stopped, and that position ties an entry to its column.
        ASSERT_EQ(f.handle(f.attributes({{0, 8, 1}, {8, 4, 1}})), VQ_ERR_NONE);
        ASSERT_EQ(f.handle(f.attributes({{12, 20, 2}})), VQ_ERR_NONE);
        ASSERT_EQ(f.handle(f.names({n0})), VQ_ERR_NONE);
        ASSERT_EQ(f.handle(f.names({n1, n2})), VQ_ERR_NONE);
        ASSERT_EQ(f.handle(f.format(best, 12, 2, label)), VQ_ERR_NONE);
        ASSERT_EQ(f.handle(f.format(date, 9, 0, {}, date, 7)), VQ_ERR_NONE);
        ASSERT_EQ(f.handle(f.format(dollar, 20, 0, {})), VQ_ERR_NONE);
        EXPECT_EQ(f.state.attribute_count, 3);
        EXPECT_EQ(f.state.name_count, 3);
        EXPECT_EQ(f.state.format_count, 3);
        EXPECT_EQ(f.state.max_column_width, 20u);
        EXPECT_EQ(f.state.columns[2].offset, 12u);
        EXPECT_EQ(f.state.columns[2].index, 2);
        EXPECT_EQ(f.state.columns[2].type, VQ_T_STRING);

        // No row size subheader is handled here, so the announced row count is given directly.
        f.state.rows_wanted = 4;
        // With the second argument 1 the metadata reports compression: RLE while uses_rdc is 0,
        // and RDC when it is set. With 0 it reports none.
        ASSERT_EQ(sas7bdat_announce_columns(&f.state, 1), VQ_ERR_NONE);
        EXPECT_EQ(f.seen.metadata.row_count, 4);
        EXPECT_EQ(f.seen.metadata.var_count, 3);
        EXPECT_EQ(f.seen.metadata.compression, VQ_CMP_RLE);
        EXPECT_EQ(f.seen.metadata.endianness, layout.little ? VQ_ENDIAN_LITTLE : VQ_ENDIAN_BIG);
        EXPECT_EQ((int)f.seen.metadata.file_format_is_64bit, layout.is_64bit ? 1 : 0);
        EXPECT_EQ(f.seen.metadata.file_format_version, 9);
        EXPECT_EQ(f.seen.table_name, "TABLE");
        ASSERT_EQ(f.seen.variables.size(), 3u);
        // A format is put together from name, width, a dot and the decimals when they are not 0:
        // BEST, 12, 2 gives BEST12.2 and DATE, 9, 0 gives DATE9. with nothing after the dot. An
        // empty informat locator gives an empty string, and the spaces after "when" are gone.
        const struct {
            const char *name, *format, *informat, *label;
            vq_type type;
            uint64_t width;
        } expected[] = {
            {"amount", "BEST12.2", "", "Amount paid", VQ_T_DOUBLE, 8},
            {"when", "DATE9.", "DATE7.", "", VQ_T_DOUBLE, 4},
            {"city", "$20.", "", "", VQ_T_STRING, 20},
        };
        for (int i = 0; i < 3; i++) {
            SCOPED_TRACE(i);
            const vq_variable_t &v = f.seen.variables[(size_t)i];
            EXPECT_STREQ(v.name, expected[i].name);
            EXPECT_STREQ(v.format, expected[i].format);
            EXPECT_EQ(f.seen.format_args[(size_t)i], expected[i].format);
            EXPECT_STREQ(v.informat, expected[i].informat);
            EXPECT_STREQ(v.label, expected[i].label);
            EXPECT_EQ(v.type, expected[i].type);
            EXPECT_EQ(v.storage_width, expected[i].width);
            EXPECT_EQ(v.index, i);
            EXPECT_EQ(v.index_after_skipping, i);
        }
    }
}

TEST(DecoderColumns, SubheaderRejections) {
    for (const Layout &layout : layouts) {
        SCOPED_TRACE(layout_name(layout));
        Fixture f(layout);
        EXPECT_EQ(f.handle(f.attributes({{0, 8, 3}})), VQ_ERR_INVALID_FILE) << "type byte 3";
        EXPECT_EQ(f.handle(f.attributes({{0, 8, 1}}, 1)), VQ_ERR_INVALID_FILE) << "remainder off by one";
        Bytes names = f.names({{0, 2, 1}});
        // Flips a bit in the first remainder byte. That changes the value by 1 in little endian
        // and by 256 in big endian, and either way it no longer matches the length.
        names[(size_t)f.word] ^= 1;
        EXPECT_EQ(f.handle(names), VQ_ERR_INVALID_FILE) << "name remainder";
        Bytes format = f.format({}, 0, 0, {});
        // One byte short of the end of the label locator, at 58 or 46.
        format.resize(layout.is_64bit ? 57 : 45);
        EXPECT_EQ(f.handle(format), VQ_ERR_INVALID_FILE) << "short format subheader";
        Bytes unknown(16, 0x11);
        // Bypasses the signature lookup, so the kind passed in decides and not the bytes.
        EXPECT_EQ(sas7bdat_handle_subheader(&f.state, unknown.data(), unknown.size(), SAS_SUBHEADER_UNKNOWN),
                  VQ_ERR_INVALID_FILE);
        // These kinds are accepted without a look at their content: the same 16 filler bytes that
        // fail as unknown pass here.
        for (int kind : {SAS_SUBHEADER_COUNTS, SAS_SUBHEADER_COLUMN_TEXT, SAS_SUBHEADER_COLUMN_LIST,
                         SAS_SUBHEADER_IGNORED}) {
            EXPECT_EQ(sas7bdat_handle_subheader(&f.state, unknown.data(), unknown.size(), kind), VQ_ERR_NONE);
        }
    }
}

TEST(DecoderColumns, AnnouncementChecksWidthsAndHonoursSkips) {
    // Numbers may be 3 to 8 bytes wide and texts at most 32767. The attribute handler takes all
    // six widths, and the check comes with the announcement.
    const struct {
        const char *what;
        uint8_t type;
        uint32_t width;
        vq_error result;
    } widths[] = {
        {"numeric 2", 1, 2, VQ_ERR_INVALID_FILE},  {"numeric 3", 1, 3, VQ_ERR_NONE},
        {"numeric 8", 1, 8, VQ_ERR_NONE},          {"numeric 9", 1, 9, VQ_ERR_INVALID_FILE},
        {"text 32767", 2, 32767, VQ_ERR_NONE},     {"text 32768", 2, 32768, VQ_ERR_INVALID_FILE},
    };
    for (const auto &c : widths) {
        SCOPED_TRACE(c.what);
        Fixture f(layouts[0]);
        sas_text_locator name = f.text("v");
        f.install_block();
        ASSERT_EQ(f.handle(f.column_size(1)), VQ_ERR_NONE);
        ASSERT_EQ(f.handle(f.attributes({{0, c.width, c.type}})), VQ_ERR_NONE);
        ASSERT_EQ(f.handle(f.names({name})), VQ_ERR_NONE);
        EXPECT_EQ(sas7bdat_announce_columns(&f.state, 0), c.result);
    }

    Fixture f(layouts[2]);
    f.install_block();
    ASSERT_EQ(f.handle(f.column_size(3)), VQ_ERR_NONE);
    ASSERT_EQ(f.handle(f.attributes({{0, 8, 1}, {8, 8, 1}, {16, 8, 1}})), VQ_ERR_NONE);
    // Skips the first variable and answers 7 for the others. The announcement goes on after a 7,
    // so a nonzero answer without a special meaning does not stop it.
    f.variable_answer = [](int index, vq_variable_t *) { return index == 0 ? VQ_CB_SKIP_VARIABLE : 7; };
    ASSERT_EQ(sas7bdat_announce_columns(&f.state, 0), VQ_ERR_NONE);
    EXPECT_EQ(f.seen.metadata.compression, VQ_CMP_NONE);
    ASSERT_EQ(f.seen.variables.size(), 3u);
    EXPECT_EQ(f.state.variables[0]->skip, 1);
    // The index after skipping counts kept variables: with variable 0 skipped, 1 becomes 0 and 2
    // becomes 1.
    EXPECT_EQ(f.state.variables[1]->index_after_skipping, 0);
    EXPECT_EQ(f.state.variables[2]->index_after_skipping, 1);

    Fixture a(layouts[2]);
    a.install_block();
    ASSERT_EQ(a.handle(a.column_size(2)), VQ_ERR_NONE);
    ASSERT_EQ(a.handle(a.attributes({{0, 8, 1}, {8, 8, 1}})), VQ_ERR_NONE);
    // The abort comes at the last variable and still fails the whole announcement.
    a.variable_answer = [](int index, vq_variable_t *) { return index == 1 ? VQ_CB_ABORT : 0; };
    EXPECT_EQ(sas7bdat_announce_columns(&a.state, 0), VQ_ERR_ABORTED);

    Fixture m(layouts[2]);
    // Unlike the variable callback, a metadata callback that answers 1 ends the announcement.
    m.state.metadata_handler = [](vq_metadata *, void *) { return 1; };
    EXPECT_EQ(sas7bdat_announce_columns(&m.state, 0), VQ_ERR_ABORTED);

    Fixture r(layouts[2]);
    r.state.uses_rdc = 1;
    ASSERT_EQ(sas7bdat_announce_columns(&r.state, 1), VQ_ERR_NONE);
    EXPECT_EQ(r.seen.metadata.compression, VQ_CMP_RDC);
    EXPECT_EQ(r.seen.metadata.var_count, 0);
}

// Three columns are declared and two described. Missing names are tolerated, as the skip test
// above shows, but missing attributes are not.
TEST(DecoderColumns, AnnouncementRefusesColumnsWithoutAttributes) {
    Fixture f(layouts[0]);
    f.install_block();
    ASSERT_EQ(f.handle(f.column_size(3)), VQ_ERR_NONE);
    ASSERT_EQ(f.handle(f.attributes({{0, 8, 1}, {8, 8, 1}})), VQ_ERR_NONE);
    EXPECT_EQ(sas7bdat_announce_columns(&f.state, 0), VQ_ERR_INVALID_FILE);
}

TEST(DecoderColumns, BadFormatWidthsAndTextsThatDoNotConvert) {
    {
        Fixture f(layouts[1]);
        // The text already ends in a width and a dot, and the subheader states width 9 as well.
        // The format handler accepts it; the announcement refuses it without sending a message.
        sas_text_locator dotted = f.text("DATE9.");
        f.install_block();
        ASSERT_EQ(f.handle(f.column_size(1)), VQ_ERR_NONE);
        ASSERT_EQ(f.handle(f.attributes({{0, 8, 1}})), VQ_ERR_NONE);
        ASSERT_EQ(f.handle(f.format(dotted, 9, 0, {})), VQ_ERR_NONE);
        EXPECT_EQ(sas7bdat_announce_columns(&f.state, 0), VQ_ERR_INVALID_FILE);
        EXPECT_TRUE(f.messages.empty());
    }
    {
        Fixture f(layouts[1]);
        // Converting UTF-8 to itself still checks the bytes, and 0xFF cannot occur in valid UTF-8,
        // so the label fails while name and format pass.
        f.state.converter = vq_converter_open("UTF-8", "UTF-8");
        ASSERT_NE(f.state.converter, nullptr);
        sas_text_locator name = f.text("price"), best = f.text("BEST"), label = f.text("bad \xFF label");
        f.install_block();
        ASSERT_EQ(f.handle(f.column_size(1)), VQ_ERR_NONE);
        ASSERT_EQ(f.handle(f.attributes({{0, 8, 1}})), VQ_ERR_NONE);
        ASSERT_EQ(f.handle(f.names({name})), VQ_ERR_NONE);
        ASSERT_EQ(f.handle(f.format(best, 10, 0, label)), VQ_ERR_NONE);
        EXPECT_EQ(sas7bdat_announce_columns(&f.state, 0), VQ_ERR_CONVERT_INVALID);
        ASSERT_EQ(f.messages.size(), 1u);
        // The message names the column by index and shows the texts converted so far. The
        // parentheses are empty because the label is the one that failed.
        EXPECT_EQ(f.messages[0], "vorliq: Error converting variable #0 info to specified encoding: price BEST10. ()");
        // A variable that fails to convert leaves no entry in the state.
        EXPECT_EQ(f.state.variables[0], nullptr);
    }
}

}  // namespace
