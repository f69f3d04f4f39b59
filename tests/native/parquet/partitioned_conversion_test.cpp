// Several conversions at once: row ranges and part names, and run_conversions over
// synthetic files, read back by the test's own Parquet reader. The parts of a file,
// converted concurrently each with its own reader, hold in order exactly the rows of
// the file's single conversion, under the same schema and key-value metadata; a stop
// (an interrupt polled on the calling thread) or a failing job leaves no output. The
// suite also runs under ThreadSanitizer.
#include "engine_support.h"
#include "parquet_file_view.h"

#include "engine/native_error.h"
#include "parquet/compression.h"
#include "parquet/partitioned_conversion.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <stdexcept>

namespace {

using namespace engine_test;
using parquet_view::Cell;
using parquet_view::ParquetFileView;

class Directory {
public:
    Directory() {
        static std::atomic<int> counter{0};
        path_ = std::filesystem::temp_directory_path() /
                ("vorliq-partitions-" + std::to_string(VORLIQ_TEST_PID) + "-" + std::to_string(counter++));
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~Directory() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    Directory(const Directory &) = delete;
    Directory &operator=(const Directory &) = delete;

    std::string file(const std::string &name) const { return (path_ / name).string(); }
    size_t entries() const {
        return static_cast<size_t>(
            std::distance(std::filesystem::directory_iterator(path_), std::filesystem::directory_iterator()));
    }

private:
    std::filesystem::path path_;
};

TEST(RowRanges, CoverTheRowsInOrderWith64BitCounts) {
    struct Case {
        int64_t rows;
        int64_t per_file;
        std::vector<std::pair<int64_t, int64_t>> want;
    };
    const int64_t big = int64_t(5) << 30;  // beyond 2^32 rows
    const std::vector<Case> cases = {
        {0, 10, {{0, 0}}},  // no rows: one empty part that still carries the schema
        {1, 10, {{0, 1}}},
        {10, 10, {{0, 10}}},
        {10, 3, {{0, 3}, {3, 3}, {6, 3}, {9, 1}}},
        {7, int64_t(3) << 31, {{0, 7}}},  // rows_per_file beyond 2^31
        {big, int64_t(2) << 30, {{0, int64_t(2) << 30}, {int64_t(2) << 30, int64_t(2) << 30},
                                 {int64_t(4) << 30, int64_t(1) << 30}}},
    };
    for (const Case &c : cases) {
        const auto ranges = parquet::row_ranges(c.rows, c.per_file);
        ASSERT_EQ(ranges.size(), c.want.size()) << c.rows << " / " << c.per_file;
        for (size_t k = 0; k < ranges.size(); ++k) {
            EXPECT_EQ(ranges[k].first, c.want[k].first) << c.rows << " / " << c.per_file << " part " << k;
            EXPECT_EQ(ranges[k].count, c.want[k].second) << c.rows << " / " << c.per_file << " part " << k;
        }
    }
    EXPECT_THROW(parquet::row_ranges(10, 0), std::invalid_argument);
    EXPECT_THROW(parquet::row_ranges(10, -1), std::invalid_argument);
}

TEST(PartFileNames, HaveOneWidthThatSortsInRowOrder) {
    EXPECT_EQ(parquet::part_file_name(0, 1), "part-00000.parquet");
    EXPECT_EQ(parquet::part_file_name(42, 100), "part-00042.parquet");
    EXPECT_EQ(parquet::part_file_name(99999, 100000), "part-99999.parquet");
    EXPECT_EQ(parquet::part_file_name(0, 100001), "part-000000.parquet");
    EXPECT_EQ(parquet::part_file_name(100000, 100001), "part-100000.parquet");
    EXPECT_EQ(parquet::part_file_name(7, 12345678), "part-00000007.parquet");
}

TEST(ThreadPlans, ShareTheThreadsAmongTheConversions) {
    struct Case {
        size_t jobs, threads, conversions, workers;
    };
    const size_t cores = 8;
    for (const Case &c : {Case{1, 1, 1, 1}, Case{1, 4, 1, 4}, Case{4, 2, 2, 1}, Case{2, 4, 2, 2}, Case{3, 4, 3, 1},
                          Case{5, 0, 1, 1}, Case{1, 1000000, 1, cores}, Case{2, 64, 2, cores}}) {
        const parquet::ThreadPlan plan = parquet::plan_threads(c.jobs, c.threads, cores);
        EXPECT_EQ(plan.conversions, c.conversions) << c.jobs << " jobs, " << c.threads << " threads";
        EXPECT_EQ(plan.workers_per_conversion, c.workers) << c.jobs << " jobs, " << c.threads << " threads";
    }
}

TEST(RowWindows, CarryRangesPast32BitsWhole) {
    const int64_t past_32_bits = (int64_t(1) << 32) + 7;
    for (const parquet::RowRange range : {parquet::RowRange{300, 200}, parquet::RowRange{past_32_bits, 3000000000}}) {
        ReaderOptions options;
        parquet::set_row_window(options, range);
        EXPECT_EQ(options.row_offset, range.first);
        EXPECT_EQ(options.row_limit, range.count);
    }
    ReaderOptions options;
    EXPECT_THROW(parquet::set_row_window(options, parquet::RowRange{-1, 10}), std::invalid_argument);
}

parquet::ConversionOptions conversion_options(size_t columns) {
    parquet::ConversionOptions options;
    options.dates = true;
    options.tag_columns.assign(columns, "");
    options.batch_rows = 500;
    options.row_group_rows = 700;  // several row groups per part, not aligned with the parts
    options.encoding.max_page_rows = 300;
    // Compressed where the build has snappy; builds without codecs (the arm64 stage's)
    // still convert.
    options.encoding.codec = parquet::codec_built_in(parquet::Codec::SNAPPY) ? parquet::Codec::SNAPPY
                                                                            : parquet::Codec::UNCOMPRESSED;
    options.created_by = "vorliq version test";
    options.workers = 1;
    return options;
}

// Every column's cells, row groups one after the other.
std::vector<std::vector<Cell>> cells_of(const ParquetFileView &file) {
    std::vector<std::vector<Cell>> columns(file.column_count());
    for (size_t g = 0; g < file.row_group_count(); ++g) {
        for (size_t c = 0; c < file.column_count(); ++c) {
            const std::vector<Cell> cells = file.read_column(g, c);
            columns[c].insert(columns[c].end(), cells.begin(), cells.end());
        }
    }
    return columns;
}

// A job for the whole file or for one range of it, the date column as a date.
parquet::ConversionJob job_for(const std::string &input, const std::string &target, const parquet::RowRange *range) {
    parquet::ConversionJob job;
    job.reader = options_for(input, 4u << 20);
    if (range != nullptr) {
        parquet::set_row_window(job.reader, *range);
    }
    job.kinds = {KIND_PLAIN, KIND_PLAIN, KIND_DATE, KIND_PLAIN};
    job.conversion = conversion_options(4);
    job.target = target;
    return job;
}

std::vector<parquet::ConversionJob> part_jobs(const std::string &input, int64_t rows, int64_t rows_per_file,
                                              const Directory &out) {
    const auto ranges = parquet::row_ranges(rows, rows_per_file);
    std::vector<parquet::ConversionJob> jobs;
    for (size_t k = 0; k < ranges.size(); ++k) {
        jobs.push_back(job_for(input, out.file(parquet::part_file_name(k, ranges.size())), &ranges[k]));
    }
    return jobs;
}

const std::function<void()> never_stop = [] {};

struct Layout {
    const char *name;
    uint64_t rows;
    nlohmann::json extra;
};

class PartitionedLayouts : public ::testing::TestWithParam<Layout> {};

TEST_P(PartitionedLayouts, PartsHoldTheRowsOfTheSingleConversionInOrder) {
    const Layout &layout = GetParam();
    nlohmann::json extra = layout.extra;
    // whole numbers: the date column holds whole days, so that it converts as DATE
    extra["generate"] = {{"rows", layout.rows}, {"whole_numbers", true}};
    SasFile sas(generated_file(layout.rows, mixed_columns(), extra));
    Directory whole_dir;

    std::vector<parquet::ConversionJob> whole_job;
    whole_job.push_back(job_for(sas.path(), whole_dir.file("whole.parquet"), nullptr));
    parquet::ConversionsOutcome whole = parquet::run_conversions(std::move(whole_job), 1, never_stop);
    ASSERT_FALSE(whole.failed);
    whole.finished[0].file->commit(false);
    ParquetFileView single(whole_dir.file("whole.parquet"));
    const int64_t rows = single.footer()[3].integer;
    const auto want = cells_of(single);

    const int64_t rows_per_file = 1100;
    const auto ranges = parquet::row_ranges(rows, rows_per_file);
    const size_t part_count = ranges.size();
    // The parts cut two ways: a reader per part, and runs of consecutive parts each
    // filled in turn by one reader (two readers, as with two threads).
    uint64_t read_by_part_readers = 0;
    for (const bool runs : {false, true}) {
        SCOPED_TRACE(runs ? "runs of parts per reader" : "a reader per part");
        Directory parts_dir;
        std::vector<parquet::ConversionJob> jobs;
        if (runs) {
            std::vector<std::string> targets;
            for (size_t k = 0; k < part_count; ++k) {
                targets.push_back(parts_dir.file(parquet::part_file_name(k, part_count)));
            }
            jobs = parquet::part_jobs(job_for(sas.path(), "", nullptr), ranges, targets, 2);
            ASSERT_EQ(jobs.size(), std::min<size_t>(2, part_count));
        } else {
            jobs = part_jobs(sas.path(), rows, rows_per_file, parts_dir);
        }
        parquet::ConversionsOutcome parts = parquet::run_conversions(std::move(jobs), 2, never_stop);
        ASSERT_FALSE(parts.failed);
        ASSERT_EQ(parts.finished.size(), part_count);
        uint64_t summed_rows = 0;
        for (parquet::FinishedConversion &part : parts.finished) {
            summed_rows += static_cast<uint64_t>(part.summary.rows);
            EXPECT_GT(part.bytes_read, 0u);
            part.file->commit(false);
        }
        EXPECT_EQ(summed_rows, static_cast<uint64_t>(rows));
        EXPECT_EQ(parts_dir.entries(), part_count) << "no temporary file is left";
        // What the readers read: with a reader per part each part's own count; with runs
        // the count of a run's last part (its reader's whole).
        uint64_t read = 0;
        for (size_t k = 0; k < part_count; ++k) {
            const bool last_of_run = k + 1 == part_count || k + 1 == (part_count + 1) / 2;
            if (!runs || last_of_run) read += parts.finished[k].bytes_read;
        }
        if (!runs) {
            read_by_part_readers = read;
        } else if (part_count > 2) {
            // A reader per part passes over every page before its part again; runs pass
            // over the pages before the second run once.
            EXPECT_LT(read, read_by_part_readers) << "bytes read by the runs' readers";
        } else {
            EXPECT_EQ(read, read_by_part_readers) << "bytes read by the runs' readers";
        }

        std::vector<std::vector<Cell>> got(want.size());
        for (size_t k = 0; k < part_count; ++k) {
            ParquetFileView part(parts_dir.file(parquet::part_file_name(k, part_count)));
            // the same schema and the same metadata in every part
            ASSERT_EQ(part.column_count(), single.column_count());
            for (size_t c = 0; c < part.column_count(); ++c) {
                EXPECT_EQ(part.schema_element(c)[4].binary, single.schema_element(c)[4].binary);
                EXPECT_EQ(part.schema_element(c)[1].integer, single.schema_element(c)[1].integer);
            }
            EXPECT_EQ(part.key_value("sas"), single.key_value("sas")) << "part " << k;
            EXPECT_EQ(part.key_value("ARROW:schema"), single.key_value("ARROW:schema")) << "part " << k;
            const int64_t part_rows = part.footer()[3].integer;
            EXPECT_EQ(part_rows, std::min<int64_t>(rows_per_file, rows - int64_t(k) * rows_per_file)) << "part " << k;
            const auto cells = cells_of(part);
            for (size_t c = 0; c < cells.size(); ++c) {
                got[c].insert(got[c].end(), cells[c].begin(), cells[c].end());
            }
        }
        for (size_t c = 0; c < want.size(); ++c) {
            ASSERT_EQ(got[c].size(), want[c].size()) << "column " << c;
            for (size_t i = 0; i < want[c].size(); ++i) {
                ASSERT_EQ(got[c][i].null, want[c][i].null) << "column " << c << " row " << i;
                ASSERT_EQ(got[c][i].bytes, want[c][i].bytes) << "column " << c << " row " << i;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, PartitionedLayouts,
    ::testing::Values(
        Layout{"plain", 4000, {{"page_size", 4096}}},
        Layout{"rle_deleted", 3500,
               {{"page_size", 4096}, {"compression", "RLE"},
                {"deleted", {{"rows", {0, 1, 1099, 1100, 2201, 3499}}, {"style", "code5"}}}}},
        Layout{"bitmap_deleted_mixed", 3300,
               {{"page_size", 8192}, {"layout", 32}, {"deleted", {{"rows", {5, 6, 1100, 3299}}, {"style", "bitmap"}}}}},
        Layout{"rdc_references", 2300,
               {{"page_size", 4096}, {"compression", "RDC"}, {"references", {{"rows", {3, 1500}}}}}},
        Layout{"fewer_rows_than_a_part", 400, {{"page_size", 4096}}},
        Layout{"no_rows", 0, {{"page_size", 4096}}}),
    [](const ::testing::TestParamInfo<Layout> &info) { return std::string(info.param.name); });

TEST(RunConversions, AStopFromThePollRemovesEveryOutput) {
    SasFile sas(generated_file(200000, mixed_columns(), {{"generate", {{"rows", 200000}, {"whole_numbers", true}}}}));
    Directory out;
    int polls = 0;
    const std::function<void()> interrupt = [&polls] {
        if (++polls > 2) {
            throw std::runtime_error("interrupted");
        }
    };
    auto jobs = part_jobs(sas.path(), 200000, 25000, out);
    try {
        parquet::run_conversions(std::move(jobs), 2, interrupt, 1);
        FAIL() << "the conversions were not stopped";
    } catch (const std::runtime_error &error) {
        EXPECT_STREQ(error.what(), "interrupted");
    }
    EXPECT_GE(polls, 3);
    EXPECT_EQ(out.entries(), 0u) << "an output survived the stop";
}

TEST(RunConversions, TheFirstFailingJobStopsTheOthersAndNothingSurvives) {
    SasFile sas(generated_file(60000, mixed_columns(), {{"generate", {{"rows", 60000}, {"whole_numbers", true}}}}));
    Directory out;
    auto jobs = part_jobs(sas.path(), 60000, 10000, out);
    // the fourth job's file does not exist: its reader fails to open
    jobs[3].reader.path = out.file("missing.sas7bdat");
    parquet::ConversionsOutcome outcome = parquet::run_conversions(std::move(jobs), 2, never_stop);
    ASSERT_TRUE(outcome.failed);
    EXPECT_EQ(outcome.failed_job, 3u);
    EXPECT_TRUE(outcome.finished.empty());
    try {
        std::rethrow_exception(outcome.failure);
    } catch (const NativeError &error) {
        EXPECT_EQ(error.kind(), ErrorKind::open) << error.what();
    }
    EXPECT_EQ(out.entries(), 0u) << "an output survived the failure";

    // a failure in the middle of a conversion (a fractional day in a DATE column), too
    SasFile fractions(generated_file(60000));
    auto lossy = part_jobs(fractions.path(), 60000, 20000, out);
    outcome = parquet::run_conversions(std::move(lossy), 2, never_stop);
    ASSERT_TRUE(outcome.failed);
    EXPECT_TRUE(outcome.finished.empty());
    EXPECT_EQ(out.entries(), 0u);
}

}  // namespace
