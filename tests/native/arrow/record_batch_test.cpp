// Record batches of every column kind: exact numbers, dates, timestamps and times,
// nulls in the validity bitmap, texts (plain and coded), tag columns, offsets that
// continue across the chunks a batch gathers, and a value a date cannot hold.
#include "arrow_support.h"
#include "engine/native_error.h"

#include <cmath>

namespace arrow_test {
namespace {

// SAS counts days and seconds from 1960-01-01.
constexpr double DAYS_1960_TO_1970 = 3653;
constexpr double SECONDS_1960_TO_1970 = 3653.0 * 86400.0;

json one_column_file(json column, json cells) {
    json rows = json::array();
    for (const json &cell : cells) {
        rows.push_back(json::array({cell}));
    }
    return json{{"columns", json::array({column})}, {"rows", rows}};
}

// The single batch of a one-column file, checked structurally; the column's array.
struct OneColumn {
    std::unique_ptr<Reader> reader;
    Batch batch;
    const ArrowArray &column() const { return *batch.array->children[0]; }
};

OneColumn read_one_column(const SasFile &file, bool dates, std::vector<std::string> tags = {""}) {
    OneColumn out{open_classified(engine_test::options_for(file.path())), {}};
    std::optional<Batch> batch = next_batch(*out.reader, 1000, dates, tags);
    EXPECT_TRUE(batch.has_value());
    if (batch) {
        EXPECT_ARROW_VALID(*batch->schema, *batch->array);
        out.batch = std::move(*batch);
    }
    return out;
}

TEST(ArrowBatch, NumbersAreExactAndMissingValuesAreNulls) {
    const double tiny = std::ldexp(1.0, -1074);
    json cells = json::array({0.1, -0.0, 1e308, tiny, nullptr, ".A", "Inf", "-Inf", 42, "._"});
    SasFile file(one_column_file({{"name", "x"}}, cells));
    OneColumn read = read_one_column(file, true);
    ASSERT_TRUE(read.batch.array);
    const ArrowArray &x = read.column();
    ASSERT_EQ(x.length, 10);
    EXPECT_EQ(read.batch.array->length, 10);
    EXPECT_EQ(x.null_count, 3);
    const bool valid[] = {true, true, true, true, false, false, true, true, true, false};
    const double values[] = {0.1, -0.0, 1e308, tiny, 0, 0, HUGE_VAL, -HUGE_VAL, 42, 0};
    for (int64_t i = 0; i < 10; ++i) {
        EXPECT_EQ(arrow_checks::is_valid(x, i), valid[i]) << "row " << i;
        if (valid[i]) {
            EXPECT_EQ(engine_test::bits_of(value_at<double>(x, i)), engine_test::bits_of(values[i])) << "row " << i;
        }
    }
}

TEST(ArrowBatch, WithoutNullsThereIsNoBitmap) {
    SasFile file(one_column_file({{"name", "x"}}, json::array({1, 2, 3})));
    OneColumn read = read_one_column(file, true);
    ASSERT_TRUE(read.batch.array);
    EXPECT_EQ(read.column().null_count, 0);
    EXPECT_EQ(read.column().buffers[0], nullptr);
}

// Dates are whole days since 1970, datetimes microseconds since 1970 rounded to the
// nearest, times stay seconds; without dates all three stay SAS numbers.
TEST(ArrowBatch, DatesTimestampsAndTimesAreExact) {
    json columns = json::array({{{"name", "d"}, {"format", "DATE"}, {"format_width", 9}},
                                {{"name", "t"}, {"format", "DATETIME"}, {"format_width", 20}},
                                {{"name", "c"}, {"format", "TIME"}, {"format_width", 8}}});
    const double stamps[] = {SECONDS_1960_TO_1970 + 0.000001, 0.25, -2e-6, 1893456000.123456,
                             SECONDS_1960_TO_1970 + 253402300799.5};
    const int64_t micros[] = {1, -315619199750000, -315619200000002, 1577836800123456, 253402300799500000};
    const double days[] = {DAYS_1960_TO_1970, 0, -138061, 21915, 2936547};
    const int32_t days_1970[] = {0, -3653, -141714, 18262, 2932894};
    json rows = json::array();
    for (int i = 0; i < 5; ++i) {
        rows.push_back(json::array({days[i], stamps[i], 3600.5 * i}));
    }
    rows.push_back(json::array({nullptr, ".B", nullptr}));
    SasFile file(json{{"columns", columns}, {"rows", rows}});
    for (bool dates : {true, false}) {
        SCOPED_TRACE(dates ? "dates" : "no dates");
        auto reader = open_classified(engine_test::options_for(file.path()));
        std::optional<Batch> batch = next_batch(*reader, 100, dates, no_tags(*reader));
        ASSERT_TRUE(batch);
        EXPECT_ARROW_VALID(*batch->schema, *batch->array);
        const ArrowArray &d = *batch->array->children[0];
        const ArrowArray &t = *batch->array->children[1];
        const ArrowArray &c = *batch->array->children[2];
        for (const ArrowArray *column : {&d, &t, &c}) {
            EXPECT_EQ(column->length, 6);
            EXPECT_EQ(column->null_count, 1);
            EXPECT_FALSE(arrow_checks::is_valid(*column, 5));
        }
        for (int64_t i = 0; i < 5; ++i) {
            if (dates) {
                EXPECT_EQ(value_at<int32_t>(d, i), days_1970[i]) << "row " << i;
                EXPECT_EQ(value_at<int64_t>(t, i), micros[i]) << "row " << i;
            } else {
                EXPECT_EQ(value_at<double>(d, i), days[i]) << "row " << i;
                EXPECT_EQ(value_at<double>(t, i), stamps[i]) << "row " << i;
            }
            EXPECT_EQ(value_at<double>(c, i), 3600.5 * static_cast<double>(i)) << "row " << i;
        }
    }
}

// A date that is not a whole day fails the batch with the column's name and leaves its
// rows for a read without dates.
TEST(ArrowBatch, ADateArrowCannotHoldFailsTheBatch) {
    SasFile file(one_column_file({{"name", "d"}, {"format", "DATE"}, {"format_width", 9}},
                                 json::array({3653, 3653.5, 3654})));
    auto reader = open_classified(engine_test::options_for(file.path()));
    {
        const SliceBatch batch = reader->take_rows(10, false);
        try {
            build_record_batch(*reader, batch, true, {""});
            ADD_FAILURE() << "the half day was exported as a date";
        } catch (const NativeError &error) {
            EXPECT_STREQ(error.what(), "Column 'd' contains a date that cannot be stored losslessly; use dates = FALSE.");
            EXPECT_EQ(error.kind(), ErrorKind::value);
            EXPECT_EQ(error.facts().column, "d");
        }
    }
    std::optional<Batch> again = next_batch(*reader, 10, false, {""});
    ASSERT_TRUE(again);
    ASSERT_EQ(again->array->length, 3);
    EXPECT_EQ(value_at<double>(*again->array->children[0], 1), 3653.5);
}

// Tag arrays hold the letter of each special missing value and null elsewhere; a text
// column's tag array is all null.
TEST(ArrowBatch, TagArraysNameTheSpecialMissingValues) {
    json columns = json::array({{{"name", "x"}}, {{"name", "s"}, {"type", "character"}, {"width", 4}}});
    json rows = json::array({json::array({".A", "a"}), json::array({1, nullptr}), json::array({nullptr, "b"}),
                             json::array({"._", "c"}), json::array({".Z", "d"})});
    SasFile file(json{{"columns", columns}, {"rows", rows}});
    auto reader = open_classified(engine_test::options_for(file.path()));
    std::optional<Batch> batch = next_batch(*reader, 10, true, {"x_tags", "s_tags"});
    ASSERT_TRUE(batch);
    EXPECT_ARROW_VALID(*batch->schema, *batch->array);
    ASSERT_EQ(batch->array->n_children, 4);
    const ArrowArray &x_tags = *batch->array->children[2];
    const ArrowArray &s_tags = *batch->array->children[3];
    const char *letters[] = {"a", nullptr, nullptr, "_", "z"};
    EXPECT_EQ(x_tags.null_count, 2);
    for (int64_t i = 0; i < 5; ++i) {
        ASSERT_EQ(arrow_checks::is_valid(x_tags, i), letters[i] != nullptr) << "row " << i;
        EXPECT_EQ(text_at(x_tags, i), letters[i] ? letters[i] : "") << "row " << i;
    }
    EXPECT_EQ(s_tags.null_count, 5);
    // The numeric column itself has all three missing values as nulls.
    EXPECT_EQ(batch->array->children[0]->null_count, 4);
}

// Request sizes for reading a file: `rows` alone, or alternating with a few rows, so
// that each large batch gathers the rest of a small request's chunk and the chunks after
// it (the reader sizes chunks by the requests it sees). Texts stay coded while they
// repeat, and distinct texts turn plain after the reader's first few thousand.
int32_t request_size(int32_t rows, bool alternate, size_t k) {
    return alternate && k % 2 == 0 ? 3 : rows;
}

struct TextCase {
    const char *name;
    uint64_t rows;
    int32_t batch_rows;
    bool alternate;
    int distinct;  // 0: every text distinct
    bool plain;    // some batch gathers plain text from a later chunk (else coded text)
};

class ArrowTextTest : public ::testing::TestWithParam<TextCase> {};

// Batches gather several chunks; their offsets start at 0, run on across the chunks and
// end at the text's size, and every row reads back. Texts are never null: a blank cell
// is the empty text.
TEST_P(ArrowTextTest, OffsetsRunOnAcrossChunks) {
    const TextCase &c = GetParam();
    json generate = {{"rows", c.rows}, {"whole_numbers", true}};
    if (c.distinct > 0) {
        generate["distinct"] = c.distinct;
    }
    json description = {{"columns", engine_test::mixed_columns()}, {"generate", generate}, {"page_size", 4096}};
    SasFile file(description);
    auto reader = open_classified(engine_test::options_for(file.path()));
    uint64_t row = 0;
    size_t most_chunks = 0;
    bool later_plain = false;
    bool later_coded = false;
    for (size_t k = 0;; ++k) {
        std::optional<Batch> batch = next_batch(*reader, request_size(c.batch_rows, c.alternate, k), true,
                                                no_tags(*reader));
        if (!batch) {
            break;
        }
        EXPECT_ARROW_VALID(*batch->schema, *batch->array);
        most_chunks = std::max(most_chunks, batch->chunks);
        later_plain |= batch->later_chunk_plain;
        later_coded |= batch->later_chunk_coded;
        for (size_t column : {size_t{1}, size_t{3}}) {
            const ArrowArray &text = *batch->array->children[column];
            const auto *offsets = static_cast<const int32_t *>(text.buffers[1]);
            EXPECT_EQ(offsets[0], 0);
            EXPECT_EQ(text.null_count, 0);
            EXPECT_EQ(text.buffers[0], nullptr);
            const size_t width = column == 1 ? 12 : 4;
            for (int64_t i = 0; i < text.length; ++i) {
                const uint64_t r = row + static_cast<uint64_t>(i);
                std::string want = engine_test::generated_text(r, column, width);
                if (c.distinct > 0 && !want.empty()) {
                    want = ("v" + std::to_string(r % static_cast<uint64_t>(c.distinct)) + "c" + std::to_string(column))
                               .substr(0, width);
                }
                ASSERT_EQ(text_at(text, i), want) << "row " << r << " column " << column;
            }
        }
        row += static_cast<uint64_t>(batch->array->length);
    }
    EXPECT_EQ(row, c.rows);
    if (c.alternate) {
        EXPECT_GE(most_chunks, 2u) << "no batch gathered more than one chunk";
        EXPECT_TRUE(c.plain ? later_plain : later_coded) << "no batch gathered such text from a later chunk";
    }
}

INSTANTIATE_TEST_SUITE_P(Chunks, ArrowTextTest,
                         ::testing::Values(TextCase{"plain_across_chunks", 9000, 1000, true, 0, true},
                                           TextCase{"plain_one_chunk", 9000, 9000, false, 0, true},
                                           TextCase{"coded_across_chunks", 3000, 1000, true, 5, false},
                                           TextCase{"coded_whole_file", 5000, 5000, false, 3, false},
                                           TextCase{"rows_of_one", 40, 1, false, 0, false}),
                         [](const ::testing::TestParamInfo<TextCase> &info) { return std::string(info.param.name); });

// Numbers across chunks land at their batch row, nulls included.
TEST(ArrowBatch, NumbersAcrossChunksKeepTheirRows) {
    SasFile file(generated_file(2000));
    auto reader = open_classified(engine_test::options_for(file.path()));
    uint64_t row = 0;
    size_t most_chunks = 0;
    for (size_t k = 0;; ++k) {
        std::optional<Batch> batch = next_batch(*reader, request_size(700, true, k), false, no_tags(*reader));
        if (!batch) {
            break;
        }
        EXPECT_ARROW_VALID(*batch->schema, *batch->array);
        most_chunks = std::max(most_chunks, batch->chunks);
        const ArrowArray &a = *batch->array->children[0];
        for (int64_t i = 0; i < a.length; ++i) {
            const double want = engine_test::generated_number(row + static_cast<uint64_t>(i), 0);
            ASSERT_EQ(arrow_checks::is_valid(a, i), !std::isnan(want)) << "row " << row + i;
            if (!std::isnan(want)) {
                ASSERT_EQ(value_at<double>(a, i), want) << "row " << row + i;
            }
        }
        row += static_cast<uint64_t>(a.length);
    }
    EXPECT_EQ(row, 2000u);
    EXPECT_GE(most_chunks, 2u) << "no batch gathered more than one chunk";
}

}  // namespace
}  // namespace arrow_test
