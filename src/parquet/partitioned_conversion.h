// Several conversions at once: the row ranges of one SAS file (a dataset of part files)
// and several SAS files, each job with a reader of its own, on a bounded number of
// native threads that share a stop flag. The calling thread only starts them, polls (for
// a user interrupt) and collects the outcome; it never converts. Every output is left
// finished but uncommitted, so the caller commits all of them or none. Plain C++, no R.
#ifndef VORLIQ_PARQUET_PARTITIONED_CONVERSION_H
#define VORLIQ_PARQUET_PARTITIONED_CONVERSION_H

#include "engine/column_model.h"
#include "engine/reader_options.h"
#include "parquet/output_file.h"
#include "parquet/sas_to_parquet.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace parquet {

// The rows [first, first + count) of a file. Counts are 64-bit: a range or its start may
// lie beyond 2^31 rows.
struct RowRange {
    int64_t first = 0;
    int64_t count = 0;
};

// The ranges of `rows_per_file` rows (the last one shorter) that cover `rows_total`
// rows in order; a file without rows gives one empty range, so that its dataset still
// has a part that carries the schema. Throws std::invalid_argument for a count below 1.
std::vector<RowRange> row_ranges(int64_t rows_total, int64_t rows_per_file);

// "part-00000.parquet" ...: the number zero-padded to at least five digits, and to as
// many as the largest number of `part_count` parts has, so that every name has the same
// length and the names sort in row order.
std::string part_file_name(size_t index, size_t part_count);

// One conversion: a reader opened with `reader` (the runner supplies its interrupt
// probe), its columns given `kinds` (one per selected column, in order; empty keeps them
// plain), its rows written to a new OutputFile for `target`; or, when `part_targets` is
// not empty, its rows written in turn to one new OutputFile per part target, part k
// taking the next `part_rows[k]` rows. One reader filling consecutive parts reads the
// file once: a reader per part would each pass over the pages before its part.
struct ConversionJob {
    ReaderOptions reader;
    std::vector<ColumnKind> kinds;
    ConversionOptions conversion;
    std::string target;
    std::vector<std::string> part_targets;
    std::vector<int64_t> part_rows;
};

// The jobs that convert `ranges` (consecutive, in order) of one file into `targets` (one
// per range) with at most `readers` readers: the ranges are dealt out in runs of
// consecutive ranges, as even as can be, one job (one reader over its run's rows) each.
std::vector<ConversionJob> part_jobs(const ConversionJob &base, const std::vector<RowRange> &ranges,
                                     const std::vector<std::string> &targets, size_t readers);

// Sets the row window of `options` to `range` (64-bit, like the reader's window); a
// negative range is refused with std::invalid_argument.
void set_row_window(ReaderOptions &options, const RowRange &range);

// A finished output: complete and closed, not committed.
struct FinishedConversion {
    std::unique_ptr<OutputFile> file;
    ConversionSummary summary;
    uint64_t bytes_read = 0;  // what its job's reader had read from the SAS file once it was done
};

// The outcome of run_conversions: every job finished, or the first failure and which job
// it came from (then `finished` is empty: every output of the call is removed).
struct ConversionsOutcome {
    std::vector<FinishedConversion> finished;  // in job order, a job's parts in turn
    bool failed = false;
    size_t failed_job = 0;
    std::exception_ptr failure;
};

// Runs the jobs on at most `threads` threads (at least one), in job order. The calling
// thread waits and calls `poll` every `poll_ms` milliseconds; when `poll` throws, every
// job is stopped, its output removed, and the exception let through once no thread runs.
// The first job that fails stops the others the same way and is reported in the outcome.
ConversionsOutcome run_conversions(std::vector<ConversionJob> jobs, size_t threads,
                                   const std::function<void()> &poll, int poll_ms = 50);

// The threads and encode workers of a call of `jobs` conversions given `threads`:
// min(threads, jobs) conversions at once, the `threads` encode workers shared among them
// (at least one each, and no more than the machine's `cores`: a conversion's encoders
// gain nothing beyond them).
struct ThreadPlan {
    size_t conversions = 1;
    size_t workers_per_conversion = 1;
};
ThreadPlan plan_threads(size_t jobs, size_t threads, size_t cores);

}  // namespace parquet

#endif
