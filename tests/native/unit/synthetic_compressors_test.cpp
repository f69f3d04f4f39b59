// The builder's RLE and RDC compressors against the decoder's decompressors: in command
// mix mode every command kind must actually occur, and every row must come back intact.
#include "sas7bdat.h"
#include "synthetic_support.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using sas7bdat_build::rdc_compress;
using sas7bdat_build::rle_compress;

// Bytes without two equal neighbours, so they stay literal.
void append_noise(std::vector<uint8_t> &row, size_t n, std::mt19937 &rng) {
    // The range leaves out 0x00 and 0xFF, and the loop below rejects 0x20 and 0x40, so noise never
    // lengthens a NUL, blank or 0x40 run beside it. Its last byte can still equal a letter
    // appended next, in which case that run comes out one byte longer.
    std::uniform_int_distribution<int> byte(1, 254);
    for (size_t k = 0; k < n; ++k) {
        uint8_t b;
        do {
            b = static_cast<uint8_t>(byte(rng));
        } while ((!row.empty() && row.back() == b) || b == 0x20 || b == 0x40);
        row.push_back(b);
    }
}

void append_run(std::vector<uint8_t> &row, uint8_t b, size_t n) { row.insert(row.end(), n, b); }

// A row with long literal stretches and several runs of each fill byte (NUL runs left
// out on request: a text cell ends at its first NUL).
std::vector<uint8_t> rle_test_row(bool zero_runs) {
    // The fixed seed makes every call build the same row with a given standard library. How a
    // distribution maps the generator's output to values is up to the library, so no test may
    // count on particular noise bytes.
    std::mt19937 rng(7);
    std::vector<uint8_t> row;
    // By the lengths in rle_nibbles, command 1 is the only literal form that starts at 4160 bytes;
    // command 0 ends at 64 + 15 * 256 + 255 = 4159. Shortening this stretch below 4160 would leave
    // command 1 without a chance to occur.
    append_noise(row, 5000, rng);
    for (int repeat = 0; repeat < 4; ++repeat) {
        for (uint8_t b : {uint8_t(0x40), uint8_t(0x20), uint8_t(0x00), uint8_t('x')}) {
            if (b == 0 && !zero_runs) continue;
            // Each fill byte gets a long run and a short one, giving both the long and the short
            // fill commands something to encode. The noise between them keeps the two runs from
            // merging into one.
            append_run(row, b, 30);
            append_noise(row, 3, rng);
            append_run(row, b, 6);
            append_noise(row, 2, rng);
        }
    }
    append_noise(row, 120, rng);
    return row;
}

// A row of repeated phrases (copies of every length and distance) and runs.
std::vector<uint8_t> rdc_test_row() {
    std::mt19937 rng(11);
    std::vector<uint8_t> row;
    const std::string phrase = "Oslo;Bergen;Trondheim;Stavanger;Tromso;Bodo;";
    for (int repeat = 0; repeat < 30; ++repeat) {
        // The phrase is 44 bytes and the whole row comes to 3468, less than the greatest copy
        // distance of 15 + 16 * 255 + 3 = 4098, so from any point all earlier phrases remain
        // within reach of a copy.
        row.insert(row.end(), phrase.begin(), phrase.end());
        append_noise(row, 1 + repeat % 5, rng);
        // Thirty repeats take this run through every length from 4 to 17 at least twice, while the
        // blanks below grow from 40 to 69. Changing the number of noise bytes before it also
        // varies the distance back to the previous phrase.
        append_run(row, static_cast<uint8_t>('a' + repeat % 3), 4 + repeat % 14);
        append_noise(row, 2, rng);
        append_run(row, ' ', 40 + repeat);
        append_noise(row, 2, rng);
    }
    return row;
}

// Collects the high nibbles of the commands by walking the stream without expanding it. Each step
// must skip exactly the operands and literals of its command, or literal bytes would be taken for
// commands and the set would prove nothing. The stream has to be whole and begin with a command.
std::set<int> rle_nibbles(const std::vector<uint8_t> &c) {
    std::set<int> seen;
    size_t i = 0;
    while (i < c.size()) {
        int hi = c[i] >> 4, lo = c[i] & 0x0F;
        seen.insert(hi);
        switch (hi) {
        case 0: i += 2 + lo * 256 + c[i + 1] + 64; break;
        // Twelve bits of length follow the high nibble, low nibble first. For 5000 literals they
        // hold 5000 - 4160 = 840, stored as 0x13 0x48 (3 * 256 + 72), and the walk advances 5002
        // bytes.
        case 1: i += 2 + lo * 256 + c[i + 1] + 4160; break;
        case 2: i += 1 + lo + 96; break;
        case 3: i += 1; break;
        case 4: i += 3; break;
        case 5: case 6: case 7: case 12: i += 2; break;
        // The length is one more than the low six bits of the command: 0x9A stands for 10 + 1 + 16
        // = 27 literals, so the walk moves 28 bytes.
        case 8: case 9: case 10: case 11: i += 1 + lo + 1 + 16 * (hi - 8); break;
        default: i += 1; break;
        }
    }
    return seen;
}

// Does for RDC what rle_nibbles does for RLE. Each 16-bit control word, high byte first, describes
// up to sixteen items from its top bit down: a clear bit is one literal byte, a set bit a command
// whose kind is its high nibble.
std::set<int> rdc_nibbles(const std::vector<uint8_t> &c) {
    std::set<int> seen;
    size_t i = 0;
    while (i + 2 <= c.size()) {
        unsigned control = (static_cast<unsigned>(c[i]) << 8) | c[i + 1];
        i += 2;
        // The last control word may have more bits than there are items left, so the end of the
        // input also ends the loop; the spare bits mean nothing.
        for (int bit = 15; bit >= 0 && i < c.size(); --bit) {
            if (!((control >> bit) & 1)) {
                i += 1;
                continue;
            }
            int hi = c[i] >> 4;
            seen.insert(hi);
            // Kinds 1 and 2 carry a third byte for their length. The short run and the short
            // copies fit in two, so a wrong size here would shift every later item.
            i += (hi == 1 || hi == 2) ? 3 : 2;
        }
    }
    return seen;
}

// Copies in an RDC stream whose distance is shorter than their length (they repeat the
// last `distance` bytes, reading what they write).
int rdc_overlapping_copies(const std::vector<uint8_t> &c) {
    int overlapping = 0;
    size_t i = 0;
    while (i + 2 <= c.size()) {
        unsigned control = (static_cast<unsigned>(c[i]) << 8) | c[i + 1];
        i += 2;
        for (int bit = 15; bit >= 0 && i < c.size(); --bit) {
            if (!((control >> bit) & 1)) {
                i += 1;
                continue;
            }
            const int hi = c[i] >> 4;
            // Kinds 0 and 1 are runs and have no distance, so only 2 and above are looked at.
            if (hi >= 2 && i + 1 < c.size()) {
                // The bytes 0xF5 0x00 give distance 5 + 0 + 3 = 8 and length 15, which overlaps;
                // 0x85 0x00 gives distance 8 and length 8, which does not. No distance below 3 can
                // be expressed.
                const size_t distance = (c[i] & 0x0F) + 16u * c[i + 1] + 3;
                // A long copy is 16 to 271 bytes. If its third byte is cut off the length counts
                // as 0, which is never greater than the distance, so the copy is not counted.
                const size_t length = hi == 2 ? (i + 2 < c.size() ? c[i + 2] + 16u : 0) : static_cast<size_t>(hi);
                if (distance < length) ++overlapping;
            }
            i += (hi == 1 || hi == 2) ? 3 : 2;
        }
    }
    return overlapping;
}

// Periodic bytes: the same 8-byte double in `repeats` adjacent columns, then a short
// text pattern repeated (period 3, 5, 7 ...).
std::vector<uint8_t> periodic_row(int repeats, double value) {
    std::vector<uint8_t> row;
    uint8_t cell[8];
    sas7bdat_build::encode_double(value, 8, true, cell);
    for (int k = 0; k < repeats; ++k) row.insert(row.end(), cell, cell + 8);
    // Period 3 is the shortest distance a copy can have. The 36 bytes of "abc" can be coded as
    // three literals and one copy of 33 bytes at distance 3, the command 0x20 0x00 0x11.
    for (const std::string period : {"abc", "vwxyz", "1234567"}) {
        for (int k = 0; k < 12; ++k) row.insert(row.end(), period.begin(), period.end());
    }
    return row;
}

// The decoder is told the row's exact length and must report having produced that many bytes. The
// 0xEE fill exposes bytes it left unwritten, where a zero fill would pass for a NUL run. The
// ASSERT leaves only this helper, so a caller that should stop has to check for failure itself.
void expect_rle_round_trip(const std::vector<uint8_t> &row, const std::vector<uint8_t> &compressed) {
    std::vector<uint8_t> out(row.size() + 1, 0xEE);
    int64_t n = sas_rle_decompress(out.data(), row.size(), compressed.data(), compressed.size());
    ASSERT_EQ(n, static_cast<int64_t>(row.size()));
    out.resize(row.size());
    EXPECT_TRUE(out == row);
}

void expect_rdc_round_trip(const std::vector<uint8_t> &row, const std::vector<uint8_t> &compressed) {
    std::vector<uint8_t> out(row.size() + 1, 0xEE);
    int64_t n = sas_rdc_decompress(out.data(), row.size(), compressed.data(), compressed.size());
    ASSERT_EQ(n, static_cast<int64_t>(row.size()));
    out.resize(row.size());
    EXPECT_TRUE(out == row);
}

TEST(BuilderCompressors, RleMixUsesEveryCommandNibble) {
    std::vector<uint8_t> row = rle_test_row(true);
    std::vector<uint8_t> mixed = rle_compress(row.data(), row.size(), true);
    std::set<int> seen = rle_nibbles(mixed);
    for (int nibble = 0; nibble < 16; ++nibble) EXPECT_TRUE(seen.count(nibble)) << "RLE command " << nibble;
    expect_rle_round_trip(row, mixed);

    std::vector<uint8_t> plain = rle_compress(row.data(), row.size(), false);
    expect_rle_round_trip(row, plain);
    // Runs make up 576 of the row's 5776 bytes. What they save has to outweigh the command bytes
    // spent on the long literal stretches.
    EXPECT_LT(plain.size(), row.size());
}

TEST(BuilderCompressors, RdcMixUsesEveryCommandKind) {
    std::vector<uint8_t> row = rdc_test_row();
    std::vector<uint8_t> mixed = rdc_compress(row.data(), row.size(), true);
    std::set<int> seen = rdc_nibbles(mixed);
    // 0 short run, 1 long run, 2 long copy, 3..15 short copies of that length.
    for (int nibble = 0; nibble < 16; ++nibble) EXPECT_TRUE(seen.count(nibble)) << "RDC command " << nibble;
    expect_rdc_round_trip(row, mixed);

    std::vector<uint8_t> plain = rdc_compress(row.data(), row.size(), false);
    expect_rdc_round_trip(row, plain);
    EXPECT_LT(plain.size(), row.size() / 2);
}

TEST(BuilderCompressors, RdcPeriodicRowsUseOverlappingCopies) {
    // With 2 repeats the second cell is a plain copy of 8 bytes at distance 8, so the overlap must
    // come from the text patterns; with 6 or 40 the doubles can supply it too.
    struct Case {
        int repeats;
        double value;
    };
    for (const Case &c : {Case{2, 1.0 / 3.0}, Case{6, -1234.5678}, Case{40, 2.0e300}}) {
        std::vector<uint8_t> row = periodic_row(c.repeats, c.value);
        for (bool mix : {false, true}) {
            SCOPED_TRACE(std::to_string(c.repeats) + " repeats, mix " + std::to_string(mix));
            std::vector<uint8_t> compressed = rdc_compress(row.data(), row.size(), mix);
            EXPECT_GT(rdc_overlapping_copies(compressed), 0);
            expect_rdc_round_trip(row, compressed);
        }
        // Without overlap a period of 8 bytes could never be copied more than 8 at a time.
        std::vector<uint8_t> plain = rdc_compress(row.data(), row.size(), false);
        EXPECT_LT(plain.size(), row.size() / 3);
    }
}

TEST(BuilderCompressors, RandomRowsRoundTripInBothModes) {
    std::mt19937 rng(2026);
    std::uniform_int_distribution<int> pick(0, 9);
    std::uniform_int_distribution<int> length(1, 300);
    for (int trial = 0; trial < 300; ++trial) {
        std::vector<uint8_t> row;
        // The first eight trials have lengths 1 to 8, the sizes at which a command barely fits.
        // Later ones reach 300 * 40 = 12000 bytes, well past the greatest RDC copy distance of
        // 4098.
        const size_t target = trial < 8 ? static_cast<size_t>(trial + 1) : static_cast<size_t>(length(rng)) * (1 + trial % 40);
        while (row.size() < target) {
            int kind = pick(rng);
            size_t n = static_cast<size_t>(length(rng));
            // Kinds 0 to 2 add noise, 3 to 5 a run, and 6 to 9 repeat earlier bytes. A repeat
            // drawn while the row is empty adds nothing and the loop draws again.
            if (kind < 3) append_noise(row, n, rng);
            else if (kind < 6) append_run(row, static_cast<uint8_t>(std::vector<int>{0, 0x20, 0x40, 'q'}[kind % 4]), n);
            else if (!row.empty()) {
                // The repeated bytes start at most 500 back: in a row of 800 bytes, n = 300 copies
                // bytes 300 to 599. They go through a separate vector because inserting a vector's
                // own range into itself is not allowed.
                size_t from = row.size() > 500 ? row.size() - 500 : 0;
                std::vector<uint8_t> copy(row.begin() + from, row.begin() + from + std::min(n, row.size() - from));
                row.insert(row.end(), copy.begin(), copy.end());
            }
        }
        row.resize(target);
        SCOPED_TRACE("trial " + std::to_string(trial) + ", " + std::to_string(row.size()) + " bytes");
        for (bool mix : {false, true}) {
            expect_rle_round_trip(row, rle_compress(row.data(), row.size(), mix));
            expect_rdc_round_trip(row, rdc_compress(row.data(), row.size(), mix));
            // A failed ASSERT in the helpers does not end this test, so it is checked here;
            // stopping at the first bad row keeps the trace on the trial that broke.
            if (::testing::Test::HasFailure()) return;
        }
    }
}

// Whole files whose compressed rows use every command, decoded by vq_parse_sas7bdat.
std::string to_hex(const std::vector<uint8_t> &bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    for (uint8_t b : bytes) {
        hex.push_back(digits[b >> 4]);
        hex.push_back(digits[b & 0x0F]);
    }
    return hex;
}

TEST(BuilderCompressors, FilesWithEveryCommandDecode) {
    using synthetic::json;
    // Pairs a compression with the row that provokes all its commands and the walker that
    // recognises them. The members are plain function pointers, so the lambda that fixes the
    // argument of rle_test_row must not capture anything.
    struct Case {
        const char *compression;
        std::vector<uint8_t> (*row)();
        std::set<int> (*nibbles)(const std::vector<uint8_t> &);
    };
    const Case cases[] = {{"RLE", [] { return rle_test_row(false); }, rle_nibbles}, {"RDC", rdc_test_row, rdc_nibbles}};
    for (const Case &c : cases) {
        for (int layout : {32, 64}) {
            SCOPED_TRACE(std::string(c.compression) + " " + std::to_string(layout));
            std::vector<uint8_t> text = c.row();
            // Rows: a number, five zeros (the NUL runs), the test bytes in a wide character
            // column; a second row with the bytes rotated so the rows differ.
            std::vector<uint8_t> rotated(text.begin() + 100, text.end());
            rotated.insert(rotated.end(), text.begin(), text.begin() + 100);
            // The RLE text cell alone is 5612 bytes, 5000 of them noise that hardly compresses, so
            // a row would not fit on a page of 4096 bytes.
            json d = {{"layout", layout},
                      {"endian", layout == 32 ? "big" : "little"},
                      {"page_size", 32768},
                      {"charset_code", 29},
                      {"compression", c.compression},
                      {"compression_mix", true},
                      {"columns", {{{"name", "n"}}, {{"name", "z1"}}, {{"name", "z2"}}, {{"name", "z3"}},
                                   {{"name", "z4"}}, {{"name", "z5"}},
                                   {{"name", "bytes"}, {"type", "character"}, {"width", text.size()}}}},
                      {"rows", {{1.5, 0, 0, 0, 0, 0, {{"raw", to_hex(text)}}},
                                {-2, 0, 0, 0, 0, 0, {{"raw", to_hex(rotated)}}}}}};
            synthetic::Report report;
            std::vector<uint8_t> file = synthetic::build(d, &report);
            std::set<int> seen;
            for (const auto &page : report.pages) {
                for (const auto &entry : page.entries) {
                    if (entry.what != "row") continue;
                    // An entry's offset counts from the start of its page, so the page's own file
                    // offset is added to reach the stored row.
                    std::vector<uint8_t> stored(file.begin() + page.file_offset + entry.offset,
                                                file.begin() + page.file_offset + entry.offset + entry.length);
                    std::set<int> row_nibbles = c.nibbles(stored);
                    seen.insert(row_nibbles.begin(), row_nibbles.end());
                }
            }
            // The set is gathered over both rows, and a nibble has only sixteen values, so a size
            // of 16 means that every command occurred somewhere in the file.
            EXPECT_EQ(seen.size(), 16u);

            synthetic::ParseSettings settings;
            settings.handler_encoding = "";  // bytes as stored
            synthetic::ParseRecord r = synthetic::parse(file, settings);
            ASSERT_EQ(r.result, VQ_ERR_NONE) << (r.messages.empty() ? "" : r.messages.back());
            EXPECT_EQ(r.compression, std::string(c.compression) == "RLE" ? VQ_CMP_RLE : VQ_CMP_RDC);
            ASSERT_EQ(r.rows.size(), 2u);
            EXPECT_EQ(r.rows[0][0].number, 1.5);
            EXPECT_EQ(r.rows[1][0].number, -2.0);
            // Cells are delivered without trailing blanks and NULs.
            auto trimmed = [](const std::vector<uint8_t> &b) {
                // None of the four cells ends in a blank or NUL: three end in noise and the
                // rotated RDC bytes end inside a phrase. The trim matters once a test row is
                // changed to end in either.
                size_t n = b.size();
                while (n && (b[n - 1] == ' ' || b[n - 1] == 0)) --n;
                return std::string(b.begin(), b.begin() + n);
            };
            EXPECT_EQ(r.rows[0][3].number, 0.0);
            EXPECT_TRUE(r.rows[0][6].text == trimmed(text));
            EXPECT_TRUE(r.rows[1][6].text == trimmed(rotated));
        }
    }
}

}  // namespace

namespace {

// A table whose rows repeat one value across adjacent columns, as RDC files written by
// SAS hold them: the stored rows use overlapping copies and decode to the same cells.
TEST(BuilderCompressors, RdcFileWithPeriodicColumnsDecodes) {
    using synthetic::json;
    const std::string pattern = "abcabcabcabcabcabcabcabcabcabcabc";
    json columns = json::array();
    for (int k = 0; k < 6; ++k) columns.push_back({{"name", "v" + std::to_string(k)}});
    columns.push_back({{"name", "text"}, {"type", "character"}, {"width", pattern.size()}});
    const double values[] = {1.0 / 3.0, -98765.4321, 0.0};
    json rows = json::array();
    // Equal neighbours repeat with the period of one cell, and the text repeats every 3 bytes. The
    // row of zeros is a plain NUL run, so overlapping copies in the number cells have to come from
    // the other two values.
    for (double v : values) rows.push_back({v, v, v, v, v, v, pattern});
    for (bool mix : {false, true}) {
        for (int layout : {32, 64}) {
            SCOPED_TRACE("layout " + std::to_string(layout) + ", mix " + std::to_string(mix));
            json d = {{"layout", layout},         {"endian", layout == 32 ? "big" : "little"},
                      {"compression", "RDC"},     {"compression_mix", mix},
                      {"columns", columns},       {"rows", rows}};
            synthetic::Report report;
            std::vector<uint8_t> file = synthetic::build(d, &report);
            int overlapping = 0;
            for (const auto &page : report.pages) {
                for (const auto &entry : page.entries) {
                    if (entry.what != "row") continue;
                    overlapping += rdc_overlapping_copies(std::vector<uint8_t>(
                        file.begin() + page.file_offset + entry.offset,
                        file.begin() + page.file_offset + entry.offset + entry.length));
                }
            }
            EXPECT_GT(overlapping, 0);
            synthetic::ParseRecord r = synthetic::parse(file);
            ASSERT_EQ(r.result, VQ_ERR_NONE) << (r.messages.empty() ? "" : r.messages.back());
            ASSERT_EQ(r.rows.size(), 3u);
            for (size_t i = 0; i < 3; ++i) {
                // The comparison is exact, and 1/3 fills the whole mantissa of a double, so a
                // single bit lost in a copy shows.
                for (size_t j = 0; j < 6; ++j) EXPECT_EQ(r.rows[i][j].number, values[i]) << i << " " << j;
                EXPECT_EQ(r.rows[i][6].text, pattern);
            }
        }
    }
}

}  // namespace

namespace {

// Every compressed row is expanded on its own, so rows before the row window are passed
// over unexpanded: a damaged one there does not stop the read, while the same damage to
// a row the window delivers still does.
TEST(CompressedRowWindow, RowsBeforeTheWindowAreNotExpanded) {
    using synthetic::json;
    const json columns = json::array({{{"name", "x"}}, {{"name", "s"}, {"type", "character"}, {"width", 24}}});
    const uint64_t rows = 300, damaged = 120;
    for (const char *compression : {"RLE", "RDC"}) {
        SCOPED_TRACE(compression);
        json d = {{"layout", 64},          {"page_size", 4096},  {"compression", compression},
                  {"columns", columns},    {"generate", {{"rows", rows}}}};
        synthetic::Report report;
        std::vector<uint8_t> file = synthetic::build(d, &report);
        // Every byte of the damaged row's stored form 0xFF: an RLE fill of 17 bytes per
        // byte overruns the row; an RDC copy reaches before the row's start.
        uint64_t row = 0;
        bool found = false;
        for (const auto &page : report.pages) {
            for (const auto &entry : page.entries) {
                if (entry.what != "row") continue;
                // The counter runs over row entries in page order from zero, so the entry changed
                // is row 120 as row_offset counts it, the 121st of the file.
                if (row++ != damaged) continue;
                // In a row stored plain the 0xFF bytes would merely be other cell contents, and no
                // window would fail.
                ASSERT_EQ(entry.compression, 4) << "the row should be stored compressed";
                // For RDC, 0xFFFF as control word makes all sixteen items commands, and 0xFF 0xFF
                // then asks for a copy from 15 + 16 * 255 + 3 = 4098 bytes back when nothing has
                // been written yet.
                std::fill(file.begin() + static_cast<std::ptrdiff_t>(page.file_offset + entry.offset),
                          file.begin() + static_cast<std::ptrdiff_t>(page.file_offset + entry.offset + entry.length),
                          0xFF);
                found = true;
            }
        }
        ASSERT_TRUE(found);
        // A limit of 0 means no limit. The windows sit right at the damaged row: starting at 121
        // passes over it, starting at 120 delivers it first, and a limit of 120 from the start
        // ends with row 119, just before it.
        const struct {
            int32_t offset;
            int32_t limit;
            bool fails;
        } windows[] = {
            {static_cast<int32_t>(damaged) + 1, 0, false},
            {static_cast<int32_t>(damaged) + 1, 10, false},
            {static_cast<int32_t>(damaged), 0, true},
            {0, 0, true},
            {0, static_cast<int32_t>(damaged), false},
        };
        for (const auto &w : windows) {
            SCOPED_TRACE("offset " + std::to_string(w.offset) + ", limit " + std::to_string(w.limit));
            synthetic::ParseSettings settings;
            settings.row_offset = w.offset;
            settings.row_limit = w.limit;
            synthetic::ParseRecord r = synthetic::parse(file, settings);
            if (w.fails) {
                EXPECT_EQ(r.result, VQ_ERR_ROW_LENGTH);
                continue;
            }
            ASSERT_EQ(r.result, VQ_ERR_NONE) << (r.messages.empty() ? "" : r.messages.back());
            const uint64_t first = static_cast<uint64_t>(w.offset);
            const uint64_t end = w.limit ? first + static_cast<uint64_t>(w.limit) : rows;
            // Checking the contents and not only the result shows that the passed-over row was
            // still counted: offset 121 with limit 10 must give rows 121 to 130, not rows shifted
            // by one.
            synthetic::expect_generated_rows(r, columns, synthetic::row_range(first, end));
        }
    }
}

}  // namespace
