// The reader engine: one open SAS7BDAT file, decoded on a thread of its own and handed
// to R's thread chunk by chunk.
//
// Two threads touch a Reader. The decode thread runs the parser, fills `filling` and
// hands completed chunks over through the single `ready` slot; R's main thread moves
// them into `taken`, reads them without the lock (the decode thread never touches a
// chunk again once it is in `ready`), and releases rows with consume_rows. One mutex and
// one condition variable (always notify_all) guard the hand-off; the counters read by
// the diagnostics are atomics. The decode thread never calls R.
#ifndef VORLIQ_ENGINE_READER_H
#define VORLIQ_ENGINE_READER_H

#include "engine/rcpp_api.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "parser/vq.h"

// ---- constants ---------------------------------------------------------------------

// Longest time R's thread waits on the decode thread before polling for an interrupt.
constexpr int WAIT_SLICE_MS = 50;

// Rows folded into the row-size estimate before it is trusted.
constexpr int32_t SAMPLE_ROWS = 256;

// Estimated bytes a row takes in R. Per selected column: a double, or the pointer to a
// string. Each stored string adds R's string object (its header and bytes), counted
// only for the share of values that are new: R keeps one copy of equal strings, and a
// column of repeated codes costs little more than its pointers. The share comes from
// the row-size sample; until it is complete every string counts as new. Plus a fixed
// cost per row overall.
constexpr uint64_t NUMERIC_ROW_COST = 8;
constexpr uint64_t STRING_ROW_COST = 8;
constexpr double STRING_OBJECT_COST = 48;
constexpr uint64_t ROW_BASE_BYTES = 8;

// Emptied chunks kept for reuse so that their buffers keep their capacity.
constexpr size_t MAX_SPARE_CHUNKS = 2;

// A sparse string column turns dense from this chunk row on, once more than half of
// its rows hold a stored string.
constexpr int32_t DENSE_SWITCH_MIN_ROW = 255;

// Headroom over the row-size estimate when reserving buffers, and the bytes per string
// value assumed (at most) before the estimate exists.
constexpr double RESERVE_HEADROOM = 1.25;
constexpr uint64_t UNSAMPLED_STRING_WIDTH_CAP = 64;

// SAS counts days and seconds from 1960-01-01; R from 1970-01-01.
constexpr double SAS_DATE_EPOCH_SHIFT_DAYS = 3653.0;
constexpr double SAS_DATETIME_EPOCH_SHIFT_SECONDS = 315619200.0;

// ---- error record ----------------------------------------------------------------------

struct ErrorState {
    bool failed = false;
    std::string message;

    // Raises a std::runtime_error with `message`, or with
    // "Unknown native SAS reader error." when the message is empty.
    [[noreturn]] void rethrow() const;
};

// Called inside a catch handler: marks `state` failed and, for a standard exception,
// takes over its text. Never throws.
void record_current_exception(ErrorState &state) noexcept;

// ---- column model ---------------------------------------------------------------------

enum ColumnKind : int32_t {
    KIND_PLAIN = 0,
    KIND_DATE = 1,
    KIND_DATETIME = 2,
    KIND_TIME = 3
};

struct ColumnSpec {
    std::string name;
    std::string label;
    std::string format;
    bool is_string = false;
    uint64_t storage_width = 0;
    int32_t source_index = 0;
    ColumnKind kind = KIND_PLAIN;  // set by native_open after classify; R thread only
};

// One column inside a chunk. Numeric columns use `values` (one double per row, missing
// values as NaN-boxed R NAs). String columns use `bytes` and `offsets`:
//   dense  (`sparse` false): row k spans bytes[offsets[k], offsets[k+1]);
//   sparse (`sparse` true):  only non-empty strings are stored; string j belongs to row
//                            rows[j] and spans bytes[offsets[j], offsets[j+1]); rows not
//                            listed are empty.
// `offsets` always starts with a 0 entry. A column may turn dense inside a chunk, so
// consumers test `sparse` per column per chunk.
struct ColumnBuffer {
    std::vector<char> bytes;
    std::vector<uint64_t> offsets;
    std::vector<int32_t> rows;
    bool sparse = false;
    uint64_t capacity_rows = 0;
    std::vector<double> values;
};

// Consecutive completed rows of all selected columns.
struct ColumnChunk {
    std::vector<ColumnBuffer> columns;  // in the order of Reader::columns
    int32_t row_count = 0;
    uint64_t byte_total = 0;
    std::vector<uint64_t> row_end_bytes;  // cumulative estimate after each row
};

// The rows [begin_row, end_row) of one chunk in `taken`, borrowed until consume_rows.
struct ChunkSlice {
    const ColumnChunk *chunk = nullptr;
    int32_t begin_row = 0;
    int32_t end_row = 0;
};

// The rows one consumer call converts, in row order. Valid until the next consume_rows
// or stop on the same reader.
struct SliceBatch {
    std::vector<ChunkSlice> slices;
    int32_t row_count = 0;
};

// ---- the reader -----------------------------------------------------------------------

class Reader {
public:
    // Builds the reader (no thread yet). `chunk_bytes` is truncated toward zero; a
    // negative or NaN budget is refused, one beyond the 64-bit range means no limit.
    Reader(std::string path, std::vector<std::string> requested_columns, std::string encoding,
           double chunk_bytes);
    // stop(), then releases everything.
    ~Reader();
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;

    // ---- fields ----
    std::string path;
    std::string encoding_override;
    std::vector<std::string> requested_columns;
    uint64_t chunk_bytes = 0;  // 0: no byte limit
    // Row window handed to the decoder, which skips rows without converting them: the
    // first `row_offset` rows are left out, then at most `row_limit` rows (0: all) are
    // delivered. Set before the thread starts.
    int32_t row_offset = 0;
    int32_t row_limit = 0;
    std::vector<ColumnSpec> columns;  // selected columns, output order
    std::string file_encoding;
    std::string table_name;
    std::string file_label;
    std::string compression = "none";
    int64_t rows_total = 0;
    uint64_t rows_delivered = 0;
    std::atomic<uint64_t> file_opens{0};
    std::atomic<uint64_t> file_closes{0};
    std::atomic<uint64_t> bytes_read{0};
    std::atomic<uint64_t> seeks{0};
    std::atomic<uint64_t> rows_decoded{0};
    std::atomic<uint64_t> estimation_rows{0};
    std::atomic<double> estimated_row_bytes{0.0};
    std::atomic<bool> cancel_requested{false};
    bool closed = false;
    uint64_t arrow_allocated_bytes = 0;
    std::thread decode_thread;
    std::mutex mutex;
    std::condition_variable cond;
    bool metadata_ready = false;
    bool consumer_started = false;
    bool finished = false;
    int32_t requested_rows = 0;
    bool sparse_strings = false;
    int32_t var_count = 0;
    int32_t last_selected_index = -1;
    std::vector<vq_variable_t *> pending_variables;  // owned by the parser
    std::vector<ColumnSpec> file_columns;
    std::vector<int32_t> column_map;
    std::unique_ptr<ColumnChunk> filling;
    std::unique_ptr<ColumnChunk> ready;
    std::vector<std::unique_ptr<ColumnChunk>> spare_chunks;
    std::deque<std::unique_ptr<ColumnChunk>> taken;
    int32_t front_offset = 0;
    int32_t chunk_row_limit = 0;
    uint64_t base_row_bytes = ROW_BASE_BYTES;
    int32_t sampled_rows = 0;
    int32_t sampled_upto = 0;
    std::vector<uint64_t> string_bytes_total;
    std::vector<double> string_bytes_mean;
    // Per selected column, while sampling: the distinct stored strings and the count of
    // stored strings; then the share of stored strings that were new (1 until known).
    std::vector<std::unordered_set<std::string>> sampled_strings;
    std::vector<uint64_t> sampled_stored;
    std::vector<double> new_string_share;
    std::array<double, 256> missing_values;
    ErrorState final_error;
    ErrorState callback_error;
    std::string parser_message;
    int32_t fd = -1;

    // ---- lifecycle (R thread) ----

    // Starts the decode thread.
    void start();
    // Cancels and joins the decode thread, frees every chunk, marks the reader closed.
    // Idempotent.
    void stop();
    // "closed", "error", "eof" or "open"; takes the mutex.
    const char *status();

    // ---- consumer side (R thread) ----

    // Gathers up to `max_rows` rows (and at most about `chunk_bytes` bytes, at least one
    // row per chunk touched) without releasing them. An empty batch means end of data.
    // Waits for the decode thread in WAIT_SLICE_MS slices with interrupt checks; raises
    // the decode thread's error once every row decoded before it was delivered; raises
    // "The SAS reader is closed." on a closed reader.
    SliceBatch take_rows(int32_t max_rows, bool sparse);
    // Releases the first `n` taken rows (the row_count of the last batch) and recycles
    // emptied chunks.
    void consume_rows(int32_t n);
    // Returns when R has no pending user interrupt; otherwise stops the reader and throws
    // Rcpp::internal::InterruptedException, which the call frame turns into R's
    // interrupt. Must be called without the mutex held.
    void check_interrupt();

    // ---- data-frame output (R thread; defined with the data-frame code) ----

    void fill_column(SEXP target, uint64_t column, bool dates, const SliceBatch &batch,
                     int32_t destination_offset);
    void finish_data_frame(SEXP list, int32_t rows);

    // ---- decode thread ----

    void decode_main();

    // Parser callbacks (the parser's user context is the Reader).
    int on_metadata(vq_metadata *metadata);
    int on_variable(int index, vq_variable_t *variable);
    int on_value(vq_variable_t *variable, vq_value value);
    void on_error(const char *message);

    // Column model.
    int finish_metadata();
    // Entered with `lock` held; releases it before allocating.
    void begin_chunk(std::unique_lock<std::mutex> &lock);
    void reserve_chunk();
    void sample_rows(int32_t upto);
    void finish_chunk();
    // Stores the current row-size estimate in the atomics the diagnostics read.
    void publish_estimate();
    // Estimated R bytes of one stored string of `length` bytes in selected column `i`.
    double string_value_cost(size_t i, size_t length) const {
        return new_string_share[i] * (STRING_OBJECT_COST + static_cast<double>(length));
    }
    // Hands the full `filling` chunk to `ready` and begins the next one; returns
    // VQ_CB_ABORT when the reader was cancelled meanwhile.
    int hand_off_chunk();
    // Removes the values of a row that was begun but never completed.
    void drop_partial_row();
};

// ---- handle (R thread) --------------------------------------------------------------

// The Reader behind a handle made by native_open. Raises "Invalid SAS reader pointer."
// for anything else and "The SAS reader pointer is no longer valid (readers cannot be
// serialized)." for a restored handle.
Reader *reader_from_handle(SEXP handle);

#endif
