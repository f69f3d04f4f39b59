// Text collection on one page held in memory: which entries give text blocks, which mark
// the page as holding rows, and which make the page invalid.
#include "sas7bdat.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// One pointer-table entry in the terms the tests need. Page::entries lays it out as 12 bytes:
// offset at 0, length at 4, compression at 8 and type at 9, with the last two bytes left zero.
struct Entry {
    uint32_t offset, length;
    uint8_t compression, type;
};

// A 32-bit little-endian page of 1024 bytes with the given pointer entries; `fill`
// writes the subheaders.
struct Page {
    std::vector<unsigned char> bytes = std::vector<unsigned char>(1024, 0);
    sas7bdat_parse_state state;

    Page() {
        // The zeroed state starts with no text blocks, so the destructor can free it even when a
        // test collected nothing.
        std::memset(&state, 0, sizeof state);
        state.is_little_endian = 1;
        // The page bytes are always written little-endian, so only a big-endian machine has to
        // swap them.
        state.swap_bytes = machine_is_little_endian() ? 0 : 1;
        state.signature_size = 4;
        state.page_header_size = 24;
        state.pointer_size = 12;
        state.page_size = 1024;
        // One MiB leaves ample room for the collected text; the repeated-region test lowers this
        // to reach the limit.
        state.file_size = 1 << 20;
    }
    ~Page() { sas7bdat_free_text_blocks(&state); }

    // Writes the low `size` bytes of `value`, lowest first; higher bits are dropped.
    void put(size_t at, uint32_t value, int size) {
        for (int i = 0; i < size; i++) bytes[at + (size_t)i] = (unsigned char)(value >> (8 * i));
    }
    // A nonzero `count_override` goes into the header instead of the list's size, so a page can
    // claim more entries than it has.
    void entries(const std::vector<Entry> &list, uint32_t count_override = 0) {
        put(20, count_override ? count_override : (uint32_t)list.size(), 2);
        for (size_t i = 0; i < list.size(); i++) {
            // The 24 and 12 must match page_header_size and pointer_size set in the constructor.
            size_t at = 24 + 12 * i;
            put(at, list[i].offset, 4);
            put(at + 4, list[i].length, 4);
            bytes[at + 8] = list[i].compression;
            bytes[at + 9] = list[i].type;
        }
    }
    // A column text subheader at `offset` holding `text` after its remainder field.
    void text_subheader(uint32_t offset, const std::string &text, int remainder_error = 0) {
        // Signature, two-byte remainder field and text: "second" gives 4 + 2 + 6 = 12, the length
        // its table entry must name.
        uint32_t length = 4 + 2 + (uint32_t)text.size();
        put(offset, 0xFFFFFFFDu, 4);
        // A nonzero `remainder_error` makes the stored remainder disagree with the subheader's
        // length.
        put(offset + 4, (uint32_t)(sas_subheader_remainder(length, 4) + remainder_error), 2);
        std::memcpy(&bytes[offset + 6], text.data(), text.size());
    }
    // Clears `rows` first, so callers may pass an uninitialised variable.
    vq_error collect(int early_stop, int *rows) {
        *rows = 0;
        return sas7bdat_collect_text(&state, bytes.data(), early_stop, rows);
    }
};

TEST(DecoderText, CollectsColumnTextBlocksInTableOrder) {
    Page page;
    page.text_subheader(600, "  first block");  // 19 bytes with signature and remainder
    page.text_subheader(800, "second");
    // The empty entry and the ignored one (compression 1) lie between the two texts and must not
    // take up a block index.
    page.entries({{600, 19, 0, 0}, {0, 0, 0, 0}, {900, 30, 1, 0}, {800, 12, 0, 0}});
    int rows = 0;
    ASSERT_EQ(page.collect(1, &rows), VQ_ERR_NONE);
    EXPECT_EQ(rows, 0);
    ASSERT_EQ(page.state.text_block_count, 2);
    // A block leaves out the 4-byte signature but keeps the remainder field: 19 - 4 = 15. The text
    // therefore starts at byte 2.
    EXPECT_EQ(page.state.text_block_sizes[0], 15u);
    EXPECT_EQ(std::string((const char *)page.state.text_blocks[0] + 2, 13), "  first block");
    EXPECT_EQ(std::string((const char *)page.state.text_blocks[1] + 2, 6), "second");

    char out[32];
    // Locator offsets count from the block's start: 2 bytes of remainder plus 2 leading spaces
    // give 4.
    EXPECT_EQ(sas7bdat_resolve_text(&page.state, out, sizeof out, sas_text_locator{0, 4, 11}), VQ_ERR_NONE);
    EXPECT_STREQ(out, "first block");
    EXPECT_EQ(sas7bdat_resolve_text(&page.state, out, sizeof out, sas_text_locator{1, 2, 6}), VQ_ERR_NONE);
    EXPECT_STREQ(out, "second");
    // Six characters and the terminator do not fit in 4 bytes.
    EXPECT_EQ(sas7bdat_resolve_text(&page.state, out, 4, sas_text_locator{1, 2, 6}), VQ_ERR_CONVERT_TOO_LONG);
    // Block 1 has 12 - 4 = 8 bytes, and 2 + 7 = 9 runs past its end.
    EXPECT_EQ(sas7bdat_resolve_text(&page.state, out, sizeof out, sas_text_locator{1, 2, 7}), VQ_ERR_INVALID_FILE);
    EXPECT_EQ(sas7bdat_resolve_text(&page.state, out, sizeof out, sas_text_locator{9999, 0, 0}), VQ_ERR_NONE)
        << "an empty text never looks at its block";
    EXPECT_STREQ(out, "");
}

// Each case puts a single entry on a fresh page and collects in both modes. The last two break the
// bounds: 1000 + 40 passes 1024, and offset 30 lies inside a table that ends at 24 + 12 = 36.
TEST(DecoderText, EntriesThatMarkRowsOrFailThePage) {
    const struct {
        const char *what;
        Entry entry;
        vq_error result;
        int rows_early;  // rows-present flag in early-stop mode
    } cases[] = {
        {"compressed row", {600, 40, 4, 1}, VQ_ERR_NONE, 1},
        {"deleted row", {600, 40, 5, 1}, VQ_ERR_NONE, 1},
        {"row behind a reference", {600, 40, 2, 1}, VQ_ERR_NONE, 1},
        {"compressed row behind a reference", {600, 40, 6, 1}, VQ_ERR_NONE, 1},
        {"code 9", {600, 40, 9, 0}, VQ_ERR_NONE, 1},
        {"code 13", {600, 40, 13, 0}, VQ_ERR_NONE, 1},
        {"reference, never checked", {5, 99999, 3, 0}, VQ_ERR_NONE, 1},
        {"ignored entry, never checked", {5, 99999, 1, 0}, VQ_ERR_NONE, 0},
        {"row stored as is", {600, 40, 0, 1}, VQ_ERR_NONE, 1},
        {"unknown subheader without type", {600, 40, 0, 0}, VQ_ERR_NONE, 0},
        {"compression code 7", {600, 40, 7, 0}, VQ_ERR_COMPRESSION, 0},
        {"entry past the page", {1000, 40, 4, 1}, VQ_ERR_INVALID_FILE, 0},
        {"entry over the pointer table", {30, 40, 0, 0}, VQ_ERR_INVALID_FILE, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        for (int early : {1, 0}) {
            Page page;
            std::memset(&page.bytes[600], 0x11, 40);  // an unknown signature
            page.entries({c.entry});
            int rows = 0;
            EXPECT_EQ(page.collect(early, &rows), c.result);
            // Without early stop the flag stays 0 even for entries that hold rows, while the
            // result is the same in both modes.
            EXPECT_EQ(rows, early ? c.rows_early : 0);
            EXPECT_EQ(page.state.text_block_count, 0);
        }
    }
}

TEST(DecoderText, MalformedTextSubheadersAndTables) {
    {
        Page page;
        page.text_subheader(600, "abc", 1);
        // The length 9 is right for "abc" (4 + 2 + 3), so the remainder is the only fault.
        page.entries({{600, 9, 0, 0}});
        int rows;
        EXPECT_EQ(page.collect(1, &rows), VQ_ERR_INVALID_FILE) << "remainder off by one";
    }
    {
        Page page;
        page.text_subheader(600, "abc");
        // Five bytes cover the signature and just one of the remainder's two bytes.
        page.entries({{600, 5, 0, 0}});
        int rows;
        EXPECT_EQ(page.collect(1, &rows), VQ_ERR_INVALID_FILE) << "too short for its remainder field";
    }
    {
        Page page;
        // 84 is the smallest count that fails: 83 entries would end at 1020, still inside the
        // page.
        page.entries({}, 84);  // 24 + 84 * 12 > 1024
        int rows;
        EXPECT_EQ(page.collect(1, &rows), VQ_ERR_INVALID_FILE) << "pointer table past the page";
    }
    {
        // Many entries naming the same text region claim more memory than the file holds.
        Page page;
        page.state.file_size = 3000;
        std::string text(400, 'x');
        page.text_subheader(600, text);
        // Each entry yields a block of 406 - 4 = 402 bytes. Seven make 2814, within the 3000 of
        // the file, and the eighth would bring 3216.
        std::vector<Entry> same(8, Entry{600, 406, 0, 0});
        page.entries(same);
        int rows;
        EXPECT_EQ(page.collect(1, &rows), VQ_ERR_INVALID_FILE);
        // Even on failure, the running total must not have passed the file size.
        EXPECT_LE(page.state.text_bytes, 3000u);
    }
}

}  // namespace
