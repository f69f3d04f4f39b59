// Copies one selected column of a batch of taken rows into an existing R vector.
//
// Numbers are copied in bulk and, for date and datetime columns read with R date
// classes, moved from SAS's 1960 epoch to R's 1970 epoch; NaN values (every SAS
// missing value, tagged or not) keep their exact bit pattern. Strings become R
// strings marked UTF-8 from either string layout of a chunk. The reader is polled
// for a user interrupt at least every INTERRUPT_BLOCK_ROWS rows or stored strings.
#include "fill_column.h"
#include "engine/native_error.h"
#include "charsxp_cache.h"
#include "r_unwind.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace {

// Offset to subtract from a numeric column's values, or 0 for none.
double epoch_shift(ColumnKind kind, bool dates) {
    if (!dates) {
        return 0.0;
    }
    if (kind == KIND_DATE) {
        return SAS_DATE_EPOCH_SHIFT_DAYS;
    }
    if (kind == KIND_DATETIME) {
        return SAS_DATETIME_EPOCH_SHIFT_SECONDS;
    }
    return 0.0;
}

[[noreturn]] void fail_string_too_long() {
    throw NativeError(ErrorKind::limit, "SAS string exceeds R's string length limit.", reason_only("string"));
}

// A chunk whose buffers disagree with its row count would make the copy read past
// the end of a buffer; refuse it instead.
[[noreturn]] void fail_inconsistent_chunk() {
    throw std::runtime_error("Internal error: a decoded chunk is inconsistent with its row count.");
}

// Work list of one unwind-protected string block: stored strings [first, last) of a
// buffer. Owns nothing; runs R's string constructor and may be cut short by an R
// error (see r_unwind.h).
struct StringBlock {
    SEXP target;
    const char *bytes;
    const uint64_t *offsets;
    const int32_t *rows;      // sparse: row of each stored string; dense: null
    int64_t first;            // sparse: stored-string index; dense: chunk row
    int64_t last;
    int64_t row_to_target;    // target row = chunk row + row_to_target
    CharsxpCache *cache;      // the column's strings made so far in this fill
    bool too_long;            // set instead of failing inside the body

    SEXP operator()() {
        if (rows != nullptr) {
            for (int64_t k = first; k < last; ++k) {
                uint64_t begin = offsets[k];
                uint64_t length = offsets[k + 1] - begin;
                if (length > MAX_R_STRING_BYTES) {
                    too_long = true;
                    return R_NilValue;
                }
                SET_STRING_ELT(target, static_cast<R_xlen_t>(rows[k] + row_to_target),
                               cache->get(bytes + begin, static_cast<int>(length)));
            }
            return R_NilValue;
        }
        // Dense rows: groups of EMPTY_GROUP_ROWS empty rows are skipped with one
        // comparison; empty rows keep the empty string of the new vector.
        for (int64_t group = first; group < last; group += EMPTY_GROUP_ROWS) {
            int64_t group_end = std::min(group + EMPTY_GROUP_ROWS, last);
            if (offsets[group] == offsets[group_end]) {
                continue;
            }
            for (int64_t r = group; r < group_end; ++r) {
                uint64_t begin = offsets[r];
                uint64_t length = offsets[r + 1] - begin;
                if (length == 0) {
                    continue;
                }
                if (length > MAX_R_STRING_BYTES) {
                    too_long = true;
                    return R_NilValue;
                }
                SET_STRING_ELT(target, static_cast<R_xlen_t>(r + row_to_target),
                               cache->get(bytes + begin, static_cast<int>(length)));
            }
        }
        return R_NilValue;
    }
};

// Work list of one unwind-protected block of a coded column: entries [first, last) of
// its codes. Each code's R string is made once (through the column's cache, so that it
// is shared with earlier chunks) and kept in `made`; every entry then costs a pointer
// copy. Owns nothing.
struct CodedBlock {
    SEXP target;
    const ColumnBuffer *buffer;
    SEXP *made;               // per code: its R string once made, else null
    int64_t first;            // entry index (sparse: stored string; dense: chunk row)
    int64_t last;
    int64_t row_to_target;
    CharsxpCache *cache;
    bool too_long;
    bool bad_code;

    SEXP operator()() {
        const uint32_t *codes = buffer->codes.data();
        const uint64_t *lengths = buffer->distinct_lengths.data();
        const int32_t *rows = buffer->sparse ? buffer->rows.data() : nullptr;
        const size_t distinct = buffer->distinct_offsets.size();
        for (int64_t k = first; k < last; ++k) {
            const uint32_t code = codes[k];
            if (code >= distinct) {
                bad_code = true;
                return R_NilValue;
            }
            SEXP value = made[code];
            if (value == nullptr) {
                const uint64_t length = lengths[code];
                if (length == 0) {
                    continue;  // empty rows keep the empty string of the new vector
                }
                if (length > MAX_R_STRING_BYTES) {
                    too_long = true;
                    return R_NilValue;
                }
                value = cache->get(buffer->bytes.data() + buffer->distinct_offsets[code], static_cast<int>(length));
                made[code] = value;
            }
            const int64_t row = rows != nullptr ? rows[k] : k;
            SET_STRING_ELT(target, static_cast<R_xlen_t>(row + row_to_target), value);
        }
        return R_NilValue;
    }
};

void convert_string_block(StringBlock &block) {
    run_unwind_protected(block);
    if (block.too_long) {
        fail_string_too_long();
    }
}

void fill_numeric_slice(Reader &reader, double *target, const ColumnBuffer &buffer,
                        const ChunkSlice &slice, int64_t destination, double shift) {
    if (buffer.values.size() < static_cast<size_t>(slice.end_row)) {
        fail_inconsistent_chunk();
    }
    const double *source = buffer.values.data();
    for (int64_t row = slice.begin_row; row < slice.end_row; row += INTERRUPT_BLOCK_ROWS) {
        int64_t count = std::min<int64_t>(INTERRUPT_BLOCK_ROWS, slice.end_row - row);
        reader.check_interrupt();
        double *out = target + destination + (row - slice.begin_row);
        std::memcpy(out, source + row, static_cast<size_t>(count) * sizeof(double));
        if (shift != 0.0) {
            for (int64_t i = 0; i < count; ++i) {
                if (!std::isnan(out[i])) {
                    out[i] -= shift;
                }
            }
        }
    }
}

// A coded column's slice: entries [first, last) of the buffer, which the caller has
// checked to have codes. Each distinct text must lie inside the bytes, or the chunk is
// refused.
void fill_coded_entries(Reader &reader, SEXP target, const ColumnBuffer &buffer, int64_t first, int64_t last,
                        int64_t row_to_target, CharsxpCache &cache) {
    const size_t distinct = buffer.distinct_offsets.size();
    if (buffer.distinct_lengths.size() != distinct) {
        fail_inconsistent_chunk();
    }
    for (size_t code = 0; code < distinct; ++code) {
        const uint64_t begin = buffer.distinct_offsets[code];
        if (begin > buffer.bytes.size() || buffer.distinct_lengths[code] > buffer.bytes.size() - begin) {
            fail_inconsistent_chunk();
        }
    }
    std::vector<SEXP> made(distinct, nullptr);
    for (int64_t k = first; k < last; k += INTERRUPT_BLOCK_ROWS) {
        reader.check_interrupt();
        CodedBlock block{target, &buffer, made.data(), k, std::min<int64_t>(k + INTERRUPT_BLOCK_ROWS, last),
                         row_to_target, &cache, false, false};
        run_unwind_protected(block);
        if (block.too_long) {
            fail_string_too_long();
        }
        if (block.bad_code) {
            fail_inconsistent_chunk();
        }
    }
}

void fill_sparse_slice(Reader &reader, SEXP target, const ColumnBuffer &buffer,
                       const ChunkSlice &slice, int64_t destination, CharsxpCache &cache) {
    const int32_t *rows_begin = buffer.rows.data();
    const int32_t *rows_end = rows_begin + buffer.rows.size();
    if (buffer.coded ? buffer.codes.size() != buffer.rows.size()
                     : buffer.offsets.size() != buffer.rows.size() + 1 || buffer.bytes.size() < buffer.offsets.back()) {
        fail_inconsistent_chunk();
    }
    int64_t first = std::lower_bound(rows_begin, rows_end, slice.begin_row) - rows_begin;
    int64_t last = std::lower_bound(rows_begin, rows_end, slice.end_row) - rows_begin;
    if (first == last) {
        reader.check_interrupt();
        return;
    }
    if (buffer.coded) {
        fill_coded_entries(reader, target, buffer, first, last, destination - slice.begin_row, cache);
        return;
    }
    for (int64_t k = first; k < last; k += INTERRUPT_BLOCK_ROWS) {
        reader.check_interrupt();
        StringBlock block{target,
                          buffer.bytes.data(),
                          buffer.offsets.data(),
                          rows_begin,
                          k,
                          std::min<int64_t>(k + INTERRUPT_BLOCK_ROWS, last),
                          destination - slice.begin_row,
                          &cache,
                          false};
        convert_string_block(block);
    }
}

void fill_dense_slice(Reader &reader, SEXP target, const ColumnBuffer &buffer,
                      const ChunkSlice &slice, int64_t destination, CharsxpCache &cache) {
    if (buffer.coded) {
        if (buffer.codes.size() < static_cast<size_t>(slice.end_row)) {
            fail_inconsistent_chunk();
        }
        fill_coded_entries(reader, target, buffer, slice.begin_row, slice.end_row, destination - slice.begin_row,
                           cache);
        return;
    }
    if (buffer.offsets.size() < static_cast<size_t>(slice.end_row) + 1 ||
        buffer.bytes.size() < buffer.offsets[slice.end_row]) {
        fail_inconsistent_chunk();
    }
    const uint64_t *offsets = buffer.offsets.data();
    if (offsets[slice.end_row] == offsets[slice.begin_row]) {
        reader.check_interrupt();
        return;
    }
    for (int64_t row = slice.begin_row; row < slice.end_row; row += INTERRUPT_BLOCK_ROWS) {
        reader.check_interrupt();
        StringBlock block{target,
                          buffer.bytes.data(),
                          offsets,
                          nullptr,
                          row,
                          std::min<int64_t>(row + INTERRUPT_BLOCK_ROWS, slice.end_row),
                          destination - slice.begin_row,
                          &cache,
                          false};
        convert_string_block(block);
    }
}

// Runs `fill(buffer, slice, destination)` for every non-empty slice of `batch`, each
// checked against its chunk and against the target's length first.
template <typename Fill>
void for_each_slice(const SliceBatch &batch, uint64_t column, int64_t destination, int64_t target_length,
                    Fill fill) {
    for (const ChunkSlice &slice : batch.slices) {
        const ColumnChunk &chunk = *slice.chunk;
        if (column >= chunk.columns.size() || slice.begin_row < 0 ||
            slice.end_row < slice.begin_row || slice.end_row > chunk.row_count) {
            fail_inconsistent_chunk();
        }
        if (destination + (slice.end_row - slice.begin_row) > target_length) {
            throw std::logic_error("Internal error: the target vector does not fit the batch.");
        }
        if (slice.end_row == slice.begin_row) {
            continue;
        }
        fill(chunk.columns[column], slice, destination);
        destination += slice.end_row - slice.begin_row;
    }
}

} // namespace

void fill_column(Reader &reader, SEXP target, uint64_t column, bool dates, const SliceBatch &batch,
                 int32_t destination_offset) {
    const std::vector<ColumnSpec> &columns = reader.columns;
    if (column >= columns.size()) {
        throw std::out_of_range("Column index outside the selected columns.");
    }
    const ColumnSpec &spec = columns[column];
    int expected = spec.is_string ? STRSXP : REALSXP;
    if (TYPEOF(target) != expected || destination_offset < 0 ||
        XLENGTH(target) - destination_offset < batch.row_count) {
        throw std::logic_error("Internal error: the target vector does not fit the batch.");
    }
    const int64_t target_length = XLENGTH(target);

    if (!spec.is_string) {
        double *numbers = REAL(target);
        const double shift = epoch_shift(spec.kind, dates);
        for_each_slice(batch, column, destination_offset, target_length,
                       [&](const ColumnBuffer &buffer, const ChunkSlice &slice, int64_t destination) {
                           fill_numeric_slice(reader, numbers, buffer, slice, destination, shift);
                       });
        return;
    }
    // Made only for text: clearing its slots costs more than copying a small slice of
    // numbers.
    CharsxpCache cache;  // lives no longer than this fill of `target`
    for_each_slice(batch, column, destination_offset, target_length,
                   [&](const ColumnBuffer &buffer, const ChunkSlice &slice, int64_t destination) {
                       if (buffer.sparse) {
                           fill_sparse_slice(reader, target, buffer, slice, destination, cache);
                       } else {
                           fill_dense_slice(reader, target, buffer, slice, destination, cache);
                       }
                   });
}
