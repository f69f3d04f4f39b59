// Text codes of string columns: the same texts read back through their codes as through
// the bytes, in both layouts and every chunk size; repeats across chunk boundaries; texts
// that share their ends, lengths or prefixes; blanks and non-ASCII texts; columns that
// stop being coded when their texts rarely repeat, also in the middle of a chunk.
#include "engine_support.h"

#include <set>

namespace engine_test {
namespace {

constexpr uint64_t ROWS = 9000;

// 40 texts that a hash of their ends or length alone would confuse: a running number in
// the middle, prefixes of one another, one to 30 bytes, UTF-8 letters.
std::string repeated_text(uint64_t i) {
    const uint64_t k = (i * 7) % 40;
    switch (k % 4) {
    case 0:
        return "code-" + std::to_string(1000 + k) + "-end";
    case 1:
        return std::string("prefix-of-a-longer-text").substr(0, 1 + k % 23);
    case 2:
        return "caf\xC3\xA9 " + std::to_string(k) + " \xE6\x97\xA5\xE6\x9C\xAC";
    default:
        return std::string(k % 30 + 1, static_cast<char>('a' + k % 26));
    }
}

// The texts of file row i, by column.
std::string low_text(uint64_t i) { return i % 9 == 4 ? "" : repeated_text(i); }
// Blank for the first 600 rows but every 50th, then filled: a sparse column that turns
// dense inside a chunk.
std::string late_text(uint64_t i) {
    return (i < 600 && i % 50 != 0) ? "" : repeated_text(i + 3);
}
std::string unique_text(uint64_t i) { return "u" + std::to_string(i * 7919 % 100003) + "x"; }
// Repeats for 2000 rows, then never: coding stops inside whichever chunk holds the turn.
std::string turning_text(uint64_t i) { return i < 2000 ? repeated_text(i) : "t" + std::to_string(i); }

std::string expected_text(size_t column, uint64_t i) {
    switch (column) {
    case 0:
        return low_text(i);
    case 1:
        return late_text(i);
    case 2:
        return unique_text(i);
    default:
        return turning_text(i);
    }
}

json codes_file() {
    json columns = json::array();
    for (const char *name : {"low", "late", "unique", "turning"}) {
        columns.push_back({{"name", name}, {"type", "character"}, {"width", 32}});
    }
    columns.push_back({{"name", "x"}, {"type", "numeric"}});
    json rows = json::array();
    for (uint64_t i = 0; i < ROWS; ++i) {
        json row = json::array();
        for (size_t c = 0; c < 4; ++c) {
            const std::string text = expected_text(c, i);
            row.push_back(text.empty() ? json(nullptr) : json(text));
        }
        row.push_back(static_cast<double>(i));
        rows.push_back(row);
    }
    return {{"columns", columns}, {"rows", rows}, {"page_size", 8192}};
}

struct CodesCase {
    const char *name;
    int32_t max_rows;
    uint64_t chunk_bytes;
    bool sparse;
};

class ReaderTextCodesTest : public ::testing::TestWithParam<CodesCase> {};

TEST_P(ReaderTextCodesTest, CodesGiveTheStoredTexts) {
    const CodesCase &c = GetParam();
    static SasFile file(codes_file());
    auto reader = open_reader(options_for(file.path(), c.chunk_bytes));
    ASSERT_EQ(reader->columns.size(), 5u);

    uint64_t row = 0;
    std::set<const ColumnChunk *> chunks;
    // Per text column: chunks seen coded, and whether a chunk was seen uncoded.
    std::vector<int> coded(4, 0);
    std::vector<bool> stopped(4, false);
    for (;;) {
        SliceBatch batch = reader->take_rows(c.max_rows, c.sparse);
        if (batch.row_count == 0) {
            break;
        }
        for (const ChunkSlice &slice : batch.slices) {
            const bool first_look = chunks.insert(slice.chunk).second;
            for (size_t column = 0; column < 4; ++column) {
                const ColumnBuffer &buffer = slice.chunk->columns[column];
                expect_codes_consistent(buffer);
                ASSERT_FALSE(::testing::Test::HasFatalFailure()) << "column " << column << " at row " << row;
                if (first_look) {
                    // Once a column stops being coded, it stays so.
                    EXPECT_FALSE(stopped[column] && buffer.coded) << "column " << column;
                    coded[column] += buffer.coded ? 1 : 0;
                    stopped[column] = stopped[column] || !buffer.coded;
                }
            }
            for (int32_t r = slice.begin_row; r < slice.end_row; ++r, ++row) {
                for (size_t column = 0; column < 4; ++column) {
                    ASSERT_EQ(text_at(slice.chunk->columns[column], r), expected_text(column, row))
                        << "row " << row << " column " << column;
                }
            }
        }
        reader->consume_rows(batch.row_count);
        chunks.clear();  // consumed chunks may come back as spares under the same address
    }
    EXPECT_EQ(row, ROWS);
    EXPECT_GT(coded[0], 0);
    EXPECT_FALSE(stopped[0]) << "a column of 40 texts stopped being coded";
    EXPECT_FALSE(stopped[1]) << "a mostly blank column of 40 texts stopped being coded";
    EXPECT_TRUE(stopped[2]) << "a column of unique texts stayed coded";
    EXPECT_TRUE(stopped[3]) << "a column whose texts stop repeating stayed coded";
}

INSTANTIATE_TEST_SUITE_P(Chunks, ReaderTextCodesTest,
                         ::testing::Values(CodesCase{"whole_sparse", 100000, 0, true},
                                           CodesCase{"whole_dense", 100000, 0, false},
                                           CodesCase{"small_chunks_sparse", 700, 0, true},
                                           CodesCase{"small_chunks_dense", 333, 0, false},
                                           CodesCase{"byte_budget", 100000, 64 * 1024, true}),
                         [](const ::testing::TestParamInfo<CodesCase> &info) { return std::string(info.param.name); });

// A cell that cannot be converted fails its row after the row's earlier texts were
// coded, two of them texts met nowhere before: the rows before it arrive with codes that
// know nothing of the dropped row.
TEST(ReaderTextCodes, FailedRowLeavesNoCodes) {
    constexpr uint64_t DAMAGED_ROW = 5000;
    json description = codes_file();
    json &row = description["rows"][DAMAGED_ROW];
    row[0] = "met only in the failed row";
    row[1] = "and this one too";
    std::string invalid = "ff";  // 0xFF, then 31 spaces
    for (int i = 0; i < 31; ++i) {
        invalid += "20";
    }
    row[3] = {{"raw", invalid}};
    SasFile file(description);
    for (bool sparse : {true, false}) {
        SCOPED_TRACE(sparse ? "sparse" : "dense");
        auto reader = open_reader(options_for(file.path()));
        uint64_t delivered = 0;
        bool failed = false;
        while (!failed) {
            SliceBatch batch;
            try {
                batch = reader->take_rows(100000, sparse);
            } catch (const std::exception &) {
                failed = true;
                break;
            }
            ASSERT_GT(batch.row_count, 0) << "the data ended without the error";
            for (const ChunkSlice &slice : batch.slices) {
                for (size_t column = 0; column < 4; ++column) {
                    expect_codes_consistent(slice.chunk->columns[column]);
                    ASSERT_FALSE(::testing::Test::HasFatalFailure()) << "column " << column;
                }
                for (int32_t r = slice.begin_row; r < slice.end_row; ++r, ++delivered) {
                    for (size_t column = 0; column < 4; ++column) {
                        ASSERT_EQ(text_at(slice.chunk->columns[column], r), expected_text(column, delivered));
                    }
                }
            }
            reader->consume_rows(batch.row_count);
        }
        EXPECT_EQ(delivered, DAMAGED_ROW);
    }
}

}  // namespace
}  // namespace engine_test
