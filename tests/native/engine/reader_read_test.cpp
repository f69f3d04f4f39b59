// Reading whole files through the engine: values and row order for every batch size and
// string layout, the row and byte budgets, chunk recycling, the column selection and the
// file facts.
#include "engine_support.h"

#include <numeric>
#include <set>

namespace engine_test {
namespace {

struct ReadCase {
    const char *name;
    uint64_t rows;
    int32_t max_rows;
    bool sparse;
    const char *compression;
};

class ReaderReadTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReaderReadTest, DeliversEveryRowInOrder) {
    const ReadCase &c = GetParam();
    SasFile file(generated_file(c.rows, mixed_columns(), {{"compression", c.compression}, {"page_size", 4096}}));
    auto reader = open_reader(options_for(file.path()));
    EXPECT_EQ(reader->rows_total, static_cast<int64_t>(c.rows));

    std::vector<int32_t> sizes = drain_checked(*reader, c.max_rows, c.sparse);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    EXPECT_EQ(std::accumulate(sizes.begin(), sizes.end(), uint64_t{0}), c.rows);
    // Without a byte budget every batch but the last is full.
    for (size_t k = 0; k + 1 < sizes.size(); ++k) {
        EXPECT_EQ(sizes[k], c.max_rows) << "batch " << k;
    }
    EXPECT_STREQ(reader->status(), "eof");
    // The end of the data stays the end.
    EXPECT_EQ(reader->take_rows(c.max_rows, c.sparse).row_count, 0);
    EXPECT_EQ(reader->take_rows(c.max_rows, c.sparse).row_count, 0);
    EXPECT_EQ(reader->rows_delivered(), c.rows);
    EXPECT_EQ(reader->counters().rows_decoded.load(), c.rows);
    EXPECT_EQ(reader->counters().file_opens.load(), 1u);
    EXPECT_EQ(reader->counters().file_closes.load(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Batches, ReaderReadTest,
    ::testing::Values(ReadCase{"empty", 0, 10, true, "none"},
                      ReadCase{"one_row", 1, 10, true, "none"},
                      ReadCase{"rows_of_one", 300, 1, true, "none"},
                      ReadCase{"sparse_1000", 2500, 1000, true, "none"},
                      ReadCase{"dense_1000", 2500, 1000, false, "none"},
                      // Chunks beyond 256 rows turn mostly filled sparse columns dense.
                      ReadCase{"sparse_whole_file", 5000, 100000, true, "none"},
                      ReadCase{"dense_odd", 5000, 333, false, "none"},
                      ReadCase{"rle", 3000, 700, true, "RLE"},
                      ReadCase{"rdc", 3000, 700, false, "RDC"}),
    [](const ::testing::TestParamInfo<ReadCase> &info) { return std::string(info.param.name); });

// A table without columns has rows of no bytes, which the file need not store: the reader
// still delivers each of them (after the row window), as rows without cells, and counts
// them against the declared total.
TEST(ReaderWithoutColumns, DeliversTheDeclaredRows) {
    struct Case {
        const char *name;
        uint64_t rows;
        int32_t offset, limit;
        uint64_t expected;
    };
    const Case cases[] = {
        {"none", 0, 0, 0, 0},     {"one", 1, 0, 0, 1},           {"seven", 7, 0, 0, 7},
        {"offset", 7, 2, 0, 5},   {"limit", 7, 0, 3, 3},         {"past the end", 7, 9, 0, 0},
        {"many", 70000, 0, 0, 70000}, {"many, window", 70000, 100, 50000, 50000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SasFile file(generated_file(c.rows, json::array()));
        ReaderOptions options = options_for(file.path());
        options.row_offset = c.offset;
        options.row_limit = c.limit;
        auto reader = open_reader(options);
        EXPECT_TRUE(reader->columns.empty());
        EXPECT_EQ(reader->rows_total, static_cast<int64_t>(c.expected));
        uint64_t delivered = 0;
        for (;;) {
            SliceBatch batch = reader->take_rows(4096, true);
            if (batch.row_count == 0) {
                break;
            }
            EXPECT_LE(batch.row_count, 4096);
            delivered += static_cast<uint64_t>(batch.row_count);
            reader->consume_rows(batch.row_count);
        }
        EXPECT_EQ(delivered, c.expected);
        EXPECT_STREQ(reader->status(), "eof");
        EXPECT_EQ(reader->rows_delivered(), c.expected);
        EXPECT_EQ(reader->counters().rows_decoded.load(), c.expected);
    }
}

TEST(ReaderBudgets, RowLimitCutsBatchesAndChunks) {
    SasFile file(generated_file(2500));
    auto reader = open_reader(options_for(file.path()));
    EXPECT_EQ(drain_checked(*reader, 1000, true), (std::vector<int32_t>{1000, 1000, 500}));
}

// With a byte budget a batch ends at the row whose cumulative estimate reaches the budget
// (that row included), and every chunk it touches gives at least one row.
TEST(ReaderBudgets, ByteBudgetEndsBatchAtTheRowThatReachesIt) {
    for (uint64_t budget : {1u, 100u, 2000u, 50000u}) {
        SCOPED_TRACE("budget " + std::to_string(budget));
        SasFile file(generated_file(3000));
        auto reader = open_reader(options_for(file.path(), budget));
        uint64_t delivered = 0;
        bool short_batch = false;  // neither full nor at the budget: only the last may be
        for (;;) {
            SliceBatch batch = reader->take_rows(1000, true);
            if (batch.row_count == 0) {
                break;
            }
            EXPECT_FALSE(short_batch) << "a short batch before the end of the data";
            expect_generated_batch(*reader, batch, delivered);
            ASSERT_FALSE(::testing::Test::HasFatalFailure());
            uint64_t gathered = 0;
            for (size_t s = 0; s < batch.slices.size(); ++s) {
                const ChunkSlice &slice = batch.slices[s];
                ASSERT_GT(slice.end_row, slice.begin_row) << "an empty slice";
                const auto &ends = slice.chunk->row_end_bytes;
                const uint64_t before = slice.begin_row == 0 ? 0 : ends[static_cast<size_t>(slice.begin_row) - 1];
                // Every row but the slice's last stays below what is left of the budget.
                if (slice.end_row - slice.begin_row > 1) {
                    EXPECT_LT(ends[static_cast<size_t>(slice.end_row) - 2] - before, budget - gathered);
                }
                gathered += ends[static_cast<size_t>(slice.end_row) - 1] - before;
                if (s + 1 < batch.slices.size()) {
                    EXPECT_LT(gathered, budget) << "gathering went on past the budget";
                }
            }
            short_batch = batch.row_count < 1000 && gathered < budget;
            delivered += static_cast<uint64_t>(batch.row_count);
            reader->consume_rows(batch.row_count);
        }
        EXPECT_EQ(delivered, 3000u);
    }
}

TEST(ReaderBudgets, RequestLargerThanAChunkGathersSeveral) {
    SasFile file(generated_file(2000));
    auto reader = open_reader(options_for(file.path()));
    // The first request sizes the next chunk at 300 rows too; a larger request then takes
    // that chunk and part of what follows. The chunk after it is sized by whichever
    // request the decode thread has seen when it starts that chunk (300 or 1500 rows), a
    // race between the threads, so the batch holds two or three slices.
    SliceBatch first = reader->take_rows(300, true);
    ASSERT_EQ(first.row_count, 300);
    reader->consume_rows(first.row_count);
    SliceBatch second = reader->take_rows(1500, true);
    EXPECT_EQ(second.row_count, 1500);
    ASSERT_GE(second.slices.size(), 2u);
    ASSERT_LE(second.slices.size(), 3u);
    EXPECT_EQ(second.slices[0].end_row - second.slices[0].begin_row, 300);
    for (size_t s = 1; s + 1 < second.slices.size(); ++s) {
        EXPECT_EQ(second.slices[s].end_row - second.slices[s].begin_row, 300);  // whole 300-row chunks
    }
    expect_generated_batch(*reader, second, 300);
}

// Emptied chunks go back to the decode thread, so a long read allocates a handful of
// chunks however many it hands over.
TEST(ReaderChunks, EmptiedChunksAreRecycled) {
    SasFile file(generated_file(20000));
    auto reader = open_reader(options_for(file.path()));
    std::vector<int32_t> sizes = drain_checked(*reader, 250, true);
    EXPECT_EQ(sizes.size(), 80u);
    EXPECT_LE(reader->counters().chunks_allocated.load(), MAX_SPARE_CHUNKS + 2);
}

// A batch left unconsumed (a conversion that failed) is offered again whole.
TEST(ReaderChunks, UnconsumedRowsAreOfferedAgain) {
    SasFile file(generated_file(1000));
    auto reader = open_reader(options_for(file.path()));
    {
        SliceBatch dropped = reader->take_rows(400, true);
        ASSERT_EQ(dropped.row_count, 400);
    }
    SliceBatch again = reader->take_rows(400, true);
    ASSERT_EQ(again.row_count, 400);
    expect_generated_batch(*reader, again, 0);
    reader->consume_rows(again.row_count);
    EXPECT_EQ(reader->rows_delivered(), 400u);
}

TEST(ReaderSelection, RequestedColumnsInRequestedOrder) {
    SasFile file(generated_file(700));
    auto reader = open_reader(options_for(file.path(), 0, {"t", "a"}));
    ASSERT_EQ(reader->columns.size(), 2u);
    EXPECT_EQ(reader->columns[0].name, "t");
    EXPECT_EQ(reader->columns[0].source_index, 3);
    EXPECT_EQ(reader->columns[1].name, "a");
    std::vector<int32_t> sizes = drain_checked(*reader, 256, true);
    EXPECT_EQ(std::accumulate(sizes.begin(), sizes.end(), 0), 700);
}

TEST(ReaderSelection, FileFactsAndColumns) {
    SasFile file(generated_file(10, mixed_columns(),
                                {{"compression", "RLE"}, {"table_name", "TABLE1"}, {"file_label", "A label"}}));
    auto reader = open_reader(options_for(file.path()));
    EXPECT_EQ(reader->compression, "RLE");
    EXPECT_EQ(reader->table_name, "TABLE1");
    EXPECT_EQ(reader->file_label, "A label");
    EXPECT_EQ(reader->file_encoding, "UTF-8");
    ASSERT_EQ(reader->columns.size(), 4u);
    const char *names[] = {"a", "s", "b", "t"};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(reader->columns[i].name, names[i]);
        EXPECT_EQ(reader->columns[i].source_index, static_cast<int32_t>(i));
        EXPECT_EQ(reader->columns[i].kind, KIND_PLAIN);
    }
    EXPECT_TRUE(reader->columns[1].is_string);
    EXPECT_EQ(reader->columns[1].storage_width, 12u);
    EXPECT_EQ(reader->columns[2].format, "DATE9.");
    // Nothing is decoded before rows are first asked for.
    EXPECT_EQ(reader->counters().rows_decoded.load(), 0u);
    EXPECT_STREQ(reader->status(), "open");
}

// Special missing values keep the given missing value's bits with the lower-case tag in
// bits 32 to 39; the plain missing value is the given one unchanged.
TEST(ReaderValues, MissingValuesCarryTheirTag) {
    json rows = json::array({json::array({".A"}), json::array({"._"}), json::array({nullptr}), json::array({".Z"}),
                             json::array({1.5})});
    SasFile file(json{{"columns", json::array({{{"name", "x"}, {"type", "numeric"}}})}, {"rows", rows}});
    auto reader = open_reader(options_for(file.path()));
    SliceBatch batch = reader->take_rows(10, true);
    ASSERT_EQ(batch.row_count, 5);
    const NumberVector &values = batch.slices[0].chunk->columns[0].values;
    const uint64_t na = bits_of(r_na());
    EXPECT_EQ(bits_of(values[0]), na | (uint64_t{'a'} << 32));
    EXPECT_EQ(bits_of(values[1]), na | (uint64_t{'_'} << 32));
    EXPECT_EQ(bits_of(values[2]), na);
    EXPECT_EQ(bits_of(values[3]), na | (uint64_t{'z'} << 32));
    EXPECT_EQ(values[4], 1.5);
}

TEST(ReaderValues, RowSizeEstimateAfterTheSample) {
    SasFile file(generated_file(1000));
    auto reader = open_reader(options_for(file.path()));
    drain_checked(*reader, 1000, true);
    EXPECT_EQ(reader->counters().estimation_rows.load(), static_cast<uint64_t>(SAMPLE_ROWS));
    // Two numeric and two text columns: their fixed costs and the string objects of the
    // nine in ten rows that store a (distinct) text, plus some text bytes per row.
    const double fixed = 2.0 * NUMERIC_ROW_COST + 2.0 * STRING_ROW_COST + 2.0 * 0.9 * STRING_OBJECT_COST;
    EXPECT_GT(reader->counters().estimated_row_bytes.load(), fixed);
    EXPECT_LT(reader->counters().estimated_row_bytes.load(), fixed + 16.0);
}

}  // namespace
}  // namespace engine_test
