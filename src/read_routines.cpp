// native_next and native_read_all: taken rows as R data frames, chunk by chunk or
// for the whole file.
//
// Both build their result on R's protection stack through unwind-protected bodies
// (r_unwind.h), so that an R error while allocating unwinds the C++ frames
// (the batch, the engine's locks) normally. Rows are released with consume_rows
// only after every column of a batch was converted, so a failed conversion leaves
// them at the head of the queue.
#include "native_condition.h"
#include "engine/native_error.h"
#include "handle.h"
#include "interrupts.h"
#include "column_vector.h"
#include "fill_column.h"
#include "lazy_text_columns.h"
#include "r_unwind.h"
#include "read_progress.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace {

// The largest row count whose vectors a signed 32-bit row index can address.
constexpr uint64_t MAX_READ_ALL_ROWS = 2147483647;

// A whole-file read copies every chunk into the final vectors as soon as it is taken,
// so its chunks need only be large enough to make the per-chunk steps cheap. Chunks of
// a few MB keep the chunks alive beside the result (one being filled, one waiting, one
// being copied) a small part of it, and let R's thread copy one while the decode thread
// fills the next, where chunks of the caller's row count can be tens of MB each on a
// wide file. The size is judged by the fixed per-row costs of the selected columns.
constexpr double WHOLE_READ_CHUNK_BYTES = 2.0 * 1024 * 1024;
constexpr double WHOLE_READ_MIN_CHUNK_ROWS = 1024;

int32_t whole_read_chunk_rows(const Reader &reader, int32_t chunk_rows) {
    uint64_t row_bytes = ROW_BASE_BYTES;
    for (const ColumnSpec &spec : reader.columns) {
        row_bytes += spec.is_string ? STRING_ROW_COST : NUMERIC_ROW_COST;
    }
    double rows = WHOLE_READ_CHUNK_BYTES / static_cast<double>(row_bytes);
    rows = std::max(rows, WHOLE_READ_MIN_CHUNK_ROWS);
    return rows < chunk_rows ? static_cast<int32_t>(rows) : chunk_rows;
}

struct ListAllocation {
    R_xlen_t length;
    SEXP operator()() {
        return PROTECT(Rf_allocVector(VECSXP, length));
    }
};

// Sets element `index` of `list` to a new column vector. With `keep_numbers`, the
// element it replaces is a numeric vector whose first `length` values move over.
struct ColumnAllocation {
    SEXP list;
    R_xlen_t index;
    const ColumnSpec *spec;
    int32_t length;
    bool dates;
    bool keep_numbers;
    SEXP operator()() {
        SEXP made = make_column_vector(*spec, length, dates);
        if (keep_numbers && length > 0) {
            std::memcpy(REAL(made), REAL(VECTOR_ELT(list, index)), static_cast<size_t>(length) * sizeof(double));
        }
        SET_VECTOR_ELT(list, index, made);
        return R_NilValue;
    }
};

// An R list with one (not yet set) element per selected column, protected until
// `protect` ends.
SEXP allocate_column_list(ProtectedValues &protect, const Reader &reader) {
    ListAllocation body{static_cast<R_xlen_t>(reader.columns.size())};
    return protect.keep(body);
}

void store_column_vector(SEXP list, size_t index, const ColumnSpec &spec, int32_t length,
                         bool dates) {
    ColumnAllocation body{list, static_cast<R_xlen_t>(index), &spec, length, dates, false};
    run_unwind_protected(body);
}

void require_positive_chunk_rows(int32_t chunk_rows) {
    if (chunk_rows < 1) {
        throw NativeError(ErrorKind::argument, "Chunk row limit must be positive.");
    }
}

[[noreturn]] void fail_row_count_mismatch() {
    throw NativeError(ErrorKind::format, "SAS observation count does not match the declared row count.",
                      reason_only("row_count"));
}

// Whether native_next gathers its rows in whole-read steps, converting each while the
// decode thread fills the next, instead of one chunk of the caller's row count. Chunks
// of the caller's size are tens of MB on a wide file: each is fresh memory the decode
// thread writes once, and R's thread idles while the first one fills. Steps keep a few
// small chunks in use over and over. Only for numbers: their copy allocates nothing in
// R, so no conversion can fail after earlier steps released their rows (a failed
// conversion must leave the batch's rows to the next call). Under a byte budget, a
// batch's rows are counted against it in one gathering, so such reads keep that.
bool gathers_in_steps(const Reader &reader, int32_t chunk_rows) {
    if (reader.chunk_bytes() != 0) {
        return false;
    }
    for (const ColumnSpec &spec : reader.columns) {
        if (spec.is_string) {
            return false;
        }
    }
    return whole_read_chunk_rows(reader, chunk_rows) < chunk_rows;
}

// native_next when gathers_in_steps: the first step's rows, then steps until the caller's
// row count or the declared rows are gathered. The decode thread's error ends the
// gathering early; the rows before it are returned and the next call raises it.
SEXP next_in_steps(Reader &reader, int32_t chunk_rows, bool dates) {
    const int32_t step_rows = whole_read_chunk_rows(reader, chunk_rows);
    const uint64_t delivered = reader.rows_delivered();
    SliceBatch batch = reader.take_rows(step_rows, true);
    if (batch.row_count == 0) {
        return R_NilValue;
    }
    // No more rows than declared are delivered; fewer only when the decode fails.
    const uint64_t total = static_cast<uint64_t>(std::max<int64_t>(reader.rows_total, 0));
    const uint64_t declared_rest = total > delivered ? total - delivered : 0;
    const int32_t length = std::max<int32_t>(
        batch.row_count, static_cast<int32_t>(std::min<uint64_t>(declared_rest, static_cast<uint64_t>(chunk_rows))));

    ProtectedValues protect;
    SEXP list = allocate_column_list(protect, reader);
    for (size_t i = 0; i < reader.columns.size(); ++i) {
        reader.check_interrupt();
        store_column_vector(list, i, reader.columns[i], length, dates);
    }
    int32_t copied = 0;
    for (;;) {
        for (size_t i = 0; i < reader.columns.size(); ++i) {
            reader.check_interrupt();
            fill_column(reader, VECTOR_ELT(list, static_cast<R_xlen_t>(i)), i, dates, batch, copied);
        }
        reader.consume_rows(batch.row_count);
        copied += batch.row_count;
        if (copied >= length) {
            break;
        }
        batch = reader.take_rows(std::min(step_rows, length - copied), true, true);
        if (batch.row_count == 0) {
            break;
        }
    }
    for (size_t i = 0; copied < length && i < reader.columns.size(); ++i) {
        ColumnAllocation shorter{list, static_cast<R_xlen_t>(i), &reader.columns[i], copied, dates, true};
        run_unwind_protected(shorter);
    }
    finish_data_frame(reader, list, copied);
    return list;
}

} // namespace

// [[Rcpp::export]]
SEXP native_next(SEXP handle, int32_t chunk_rows, bool dates) {
    return with_native_conditions([&]() -> SEXP {
        DeferredInterrupts deferred;  // acted on only where the reader can be closed first
        require_positive_chunk_rows(chunk_rows);
        Reader &reader = *reader_from_handle(handle);
        if (gathers_in_steps(reader, chunk_rows)) {
            return next_in_steps(reader, chunk_rows, dates);
        }
        SliceBatch batch = reader.take_rows(chunk_rows, true);
        if (batch.row_count == 0) {
            return R_NilValue;
        }

        ProtectedValues protect;
        SEXP list = allocate_column_list(protect, reader);
        for (size_t i = 0; i < reader.columns.size(); ++i) {
            reader.check_interrupt();
            store_column_vector(list, i, reader.columns[i], batch.row_count, dates);
            fill_column(reader, VECTOR_ELT(list, static_cast<R_xlen_t>(i)), i, dates, batch, 0);
        }
        finish_data_frame(reader, list, batch.row_count);
        reader.consume_rows(batch.row_count);
        return list;
    });
}

// `progress`: NULL for no progress bar, or the bar's name (a character string).
// `altrep`: text columns become lazy vectors over copies of the texts (strings made on use).
// [[Rcpp::export]]
SEXP native_read_all(SEXP handle, int32_t chunk_rows, bool dates, SEXP progress, bool altrep) {
    return with_native_conditions([&]() -> SEXP {
        DeferredInterrupts deferred;  // acted on only where the reader can be closed first
        require_positive_chunk_rows(chunk_rows);
        if (!Rf_isNull(progress) && !(TYPEOF(progress) == STRSXP && XLENGTH(progress) == 1)) {
            throw NativeError(ErrorKind::argument, "The progress bar name must be NULL or a character string.");
        }
        Reader &reader = *reader_from_handle(handle);
        if (reader.closed() || reader.rows_delivered() != 0) {
            throw NativeError(ErrorKind::state, "Full-dataset reading requires a newly opened reader.");
        }
        uint64_t total = static_cast<uint64_t>(reader.rows_total);
        if (total > MAX_READ_ALL_ROWS) {
            throw NativeError(ErrorKind::limit, "SAS observation count exceeds the supported row limit.",
                              reason_only("rows"));
        }
        const int32_t total_rows = static_cast<int32_t>(total);

        // Every column is allocated once at its final length; batches are copied
        // straight into place. With `altrep`, text columns are copied instead and become
        // lazy vectors at the end.
        ProtectedValues protect;
        SEXP list = allocate_column_list(protect, reader);
        LazyTextColumns lazy(reader, altrep, total_rows);
        for (size_t i = 0; i < reader.columns.size(); ++i) {
            reader.check_interrupt();
            if (!lazy.takes(i)) {
                store_column_vector(list, i, reader.columns[i], total_rows, dates);
            }
        }

        // Made after the columns, so that the bar counts the rows only, and gone (cleared
        // from the screen if unfinished) before they are released.
        ReadProgress bar(progress, static_cast<double>(total_rows));
        const int32_t step_rows = whole_read_chunk_rows(reader, chunk_rows);
        int32_t copied = 0;
        for (;;) {
            SliceBatch batch = reader.take_rows(step_rows, true);
            if (batch.row_count == 0) {
                if (copied != total_rows) {
                    fail_row_count_mismatch();
                }
                lazy.install(list, reader, dates);
                finish_data_frame(reader, list, copied);
                bar.done();
                return list;
            }
            if (batch.row_count > total_rows - copied) {
                fail_row_count_mismatch();
            }
            for (size_t i = 0; i < reader.columns.size(); ++i) {
                reader.check_interrupt();
                if (lazy.takes(i)) {
                    lazy.append(i, batch);
                    continue;
                }
                fill_column(reader, VECTOR_ELT(list, static_cast<R_xlen_t>(i)), i, dates, batch, copied);
            }
            reader.consume_rows(batch.row_count);
            copied += batch.row_count;
            bar.set(copied);
        }
    });
}
