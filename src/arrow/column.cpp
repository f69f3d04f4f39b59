// Column arrays of a record batch. Every buffer is reserved to its final size before it
// is filled, text is copied slice by slice in bulk, and the array refers to nothing of
// the reader's chunks, so it outlives them.
#include "arrow/column.h"
#include "arrow/schema.h"
#include "engine/exported_values.h"
#include "engine/native_error.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

namespace {

// The one byte a text buffer without text points at, so that no buffer of a text
// array is ever none.
const char EMPTY_TEXT[1] = {0};

// Callers compare the sizes of a chunk's arrays with the rows or entries they are about to index
// and come here instead of reading past an end.
[[noreturn]] void fail_inconsistent_chunk() {
    throw std::runtime_error("Internal error: a decoded chunk is inconsistent with its row count.");
}

// Raised while build_string is still summing lengths, before any text is reserved or copied.
[[noreturn]] void fail_text_too_large() {
    throw NativeError(ErrorKind::value, "A Parquet text batch exceeds 2 GiB; reduce chunk_rows.");
}

// Bits run from the least significant upwards: row 10 sets bit 2 of byte 1 (10 >> 3 = 1, 10 & 7 =
// 2). The bitmap must already have been sized by zero_validity, as nothing is checked or grown
// here.
void mark_valid(std::vector<uint8_t> &validity, int64_t row) {
    validity[static_cast<size_t>(row >> 3)] |= static_cast<uint8_t>(1u << (row & 7));
}

// One bit per row, rounded up to whole bytes: 10 rows take (10 + 7) / 8 = 2 bytes. Every row
// starts as null, so the builders only have to mark the valid ones.
void zero_validity(sas_arrow::ArrayStorage &storage, int32_t rows) {
    storage.validity.assign((static_cast<size_t>(rows) + 7) / 8, 0);
}

// Walks the rows of a batch in blocks that never cross a multiple of
// ARROW_INTERRUPT_ROWS output rows, polling for an interrupt at the start of each block
// that begins on one. `visit(chunk, buffer, first_row, last_row, first_output_row)`.
template <typename Visit>
void for_each_block(Reader &reader, const SliceBatch &batch, size_t column, Visit visit) {
    // Counts output rows across all slices and does not restart with a slice, so visitors can use
    // it as the index into the batch's own arrays.
    int64_t k = 0;
    for (const ChunkSlice &slice : batch.slices) {
        const ColumnBuffer &buffer = slice.chunk->columns.at(column);
        int32_t row = slice.begin_row;
        while (row < slice.end_row) {
            // With two slices of 10000 rows, the second starts at k = 10000 and its first block is
            // cut to 16384 - 10000 = 6384 rows. The next block then begins at k = 16384, where the
            // poll happens.
            const int64_t into_block = k % ARROW_INTERRUPT_ROWS;
            if (into_block == 0) {
                reader.check_interrupt();
            }
            const int32_t length = static_cast<int32_t>(
                std::min<int64_t>(slice.end_row - row, ARROW_INTERRUPT_ROWS - into_block));
            visit(buffer, row, row + length, k);
            row += length;
            k += length;
        }
    }
}

// `end_row` is exclusive, so a size equal to it is enough. Checking once per block lets the row
// loops index `values` without a test of their own.
void require_values(const ColumnBuffer &buffer, int32_t end_row) {
    if (buffer.values.size() < static_cast<size_t>(end_row)) {
        fail_inconsistent_chunk();
    }
}

// Positions, in a sparse buffer's `rows`, of the first stored strings at or after the
// slice's first row and at or after its end.
std::pair<size_t, size_t> sparse_range(const ColumnBuffer &buffer, int32_t begin_row, int32_t end_row) {
    // Both binary searches need `rows` in ascending order. The second starts at the first one's
    // result, so the range cannot come out reversed.
    const auto first = std::lower_bound(buffer.rows.begin(), buffer.rows.end(), begin_row);
    const auto last = std::lower_bound(first, buffer.rows.end(), end_row);
    const size_t kb = static_cast<size_t>(first - buffer.rows.begin());
    const size_t ke = static_cast<size_t>(last - buffer.rows.begin());
    // `ke` is itself used as an index into `offsets`, which holds one entry more than there are
    // stored strings. With rows {2, 5, 9} and the slice [3, 9) the range is {1, 2}: only row 5,
    // its text running from offsets[1] to offsets[2].
    if (buffer.offsets.size() <= ke) {
        fail_inconsistent_chunk();
    }
    return {kb, ke};
}

// Text bytes of rows [begin_row, end_row) of a string buffer, as offsets into `bytes`.
std::pair<uint64_t, uint64_t> slice_bytes(const ColumnBuffer &buffer, int32_t begin_row, int32_t end_row) {
    // The offsets of a sparse buffer are indexed by stored string, not by row, so the rows are
    // translated to positions first.
    if (buffer.sparse) {
        const auto range = sparse_range(buffer, begin_row, end_row);
        return {buffer.offsets[range.first], buffer.offsets[range.second]};
    }
    // In a dense buffer row r runs from offsets[r] to offsets[r + 1], so the entry at `end_row`
    // itself must exist.
    if (buffer.offsets.size() <= static_cast<size_t>(end_row)) {
        fail_inconsistent_chunk();
    }
    return {buffer.offsets[static_cast<size_t>(begin_row)], buffer.offsets[static_cast<size_t>(end_row)]};
}

// Together the two tests give first <= second <= size, which makes both the subtraction and the
// bulk copy in build_string stay within the chunk's bytes.
void check_bytes(const ColumnBuffer &buffer, std::pair<uint64_t, uint64_t> bytes) {
    if (bytes.first > bytes.second || bytes.second > buffer.bytes.size()) {
        fail_inconsistent_chunk();
    }
}

// Entries [first, last) of a coded buffer: each code in range, each distinct text inside
// the bytes. Returns the entries' text bytes.
uint64_t coded_text_bytes(const ColumnBuffer &buffer, size_t first, size_t last) {
    const size_t distinct = buffer.distinct_offsets.size();
    if (buffer.distinct_lengths.size() != distinct || buffer.codes.size() < last) {
        fail_inconsistent_chunk();
    }
    for (size_t code = 0; code < distinct; ++code) {
        const uint64_t begin = buffer.distinct_offsets[code];
        // Written as a subtraction so that a huge length cannot wrap `begin + length` round to a
        // small number. The test on `begin` has to come first, or the subtraction itself would
        // wrap.
        if (begin > buffer.bytes.size() || buffer.distinct_lengths[code] > buffer.bytes.size() - begin) {
            fail_inconsistent_chunk();
        }
    }
    uint64_t total = 0;
    for (size_t k = first; k < last; ++k) {
        const uint32_t code = buffer.codes[k];
        if (code >= distinct) {
            fail_inconsistent_chunk();
        }
        // A distinct text counts once for each entry that uses it, because the output repeats it:
        // codes {0, 1, 0} with lengths 3 and 5 give 11 bytes, not 8.
        total += buffer.distinct_lengths[code];
    }
    return total;
}

// The entries of rows [begin_row, end_row) of a coded buffer, as entry indices.
std::pair<size_t, size_t> coded_range(const ColumnBuffer &buffer, int32_t begin_row, int32_t end_row) {
    // A dense buffer has a code for every row, so entry index and row number are the same.
    if (!buffer.sparse) {
        return {static_cast<size_t>(begin_row), static_cast<size_t>(end_row)};
    }
    // `rows` and `codes` run in parallel: codes[j] belongs to row rows[j]. Equal sizes make a
    // position found in `rows` usable in `codes`.
    if (buffer.rows.size() != buffer.codes.size()) {
        fail_inconsistent_chunk();
    }
    const auto first = std::lower_bound(buffer.rows.begin(), buffer.rows.end(), begin_row);
    const auto last = std::lower_bound(first, buffer.rows.end(), end_row);
    return {static_cast<size_t>(first - buffer.rows.begin()), static_cast<size_t>(last - buffer.rows.begin())};
}

// A coded buffer's rows [begin_row, end_row) into the batch's text: each row's text
// copied from its code's, rows without an entry empty.
void append_coded_rows(Reader &reader, const ColumnBuffer &buffer, int32_t begin_row, int32_t end_row,
                       std::pair<size_t, size_t> entries, int64_t &k, sas_arrow::ArrayStorage &storage) {
    const char *texts = buffer.bytes.data();
    // Moves on only when a stored entry is used, so it stays at the next entry due while rows
    // without one go by.
    size_t j = entries.first;
    for (int32_t r = begin_row; r < end_row; ++r, ++k) {
        if (k % ARROW_INTERRUPT_ROWS == 0) {
            reader.check_interrupt();
        }
        // With sparse rows {4, 7} and the slice [4, 8), row 4 takes codes[0], rows 5 and 6 match
        // nothing, and row 7 takes codes[1]. The codes and text ranges are not tested again here:
        // build_string has run coded_text_bytes over the same entries beforehand.
        if (!buffer.sparse || (j < entries.second && buffer.rows[j] == r)) {
            const uint32_t code = buffer.codes[buffer.sparse ? j++ : static_cast<size_t>(r)];
            const uint64_t length = buffer.distinct_lengths[code];
            if (length > 0) {
                const char *text = texts + buffer.distinct_offsets[code];
                storage.text.insert(storage.text.end(), text, text + length);
            }
        }
        // Pushed for every row, with or without text; an empty row repeats the previous offset.
        // The cast keeps the value because build_string has limited the batch's total to
        // MAX_TEXT_BATCH_BYTES.
        storage.offsets.push_back(static_cast<int32_t>(storage.text.size()));
    }
}

// Works in two passes over the slices: the first checks every chunk and sums the text, the second
// copies. The second relies on the checks of the first, so a new buffer layout needs a branch in
// both. Rows without a stored string become empty texts, not nulls.
void build_string(Reader &reader, const SliceBatch &batch, size_t column, sas_arrow::ArrayStorage &storage) {
    uint64_t total = 0;
    for (const ChunkSlice &slice : batch.slices) {
        const ColumnBuffer &buffer = slice.chunk->columns.at(column);
        if (buffer.coded) {
            const auto entries = coded_range(buffer, slice.begin_row, slice.end_row);
            total += coded_text_bytes(buffer, entries.first, entries.second);
        } else {
            const auto bytes = slice_bytes(buffer, slice.begin_row, slice.end_row);
            check_bytes(buffer, bytes);
            total += bytes.second - bytes.first;
        }
        // Tested after each slice, so an oversized batch stops early and the later casts to int32
        // offsets cannot overflow.
        if (total > static_cast<uint64_t>(MAX_TEXT_BATCH_BYTES)) {
            fail_text_too_large();
        }
    }
    // A text array of n rows has n + 1 offsets, the first of them 0; row r ends where row r + 1
    // begins.
    storage.offsets.reserve(static_cast<size_t>(batch.row_count) + 1);
    storage.offsets.push_back(0);
    storage.text.reserve(static_cast<size_t>(total));

    int64_t k = 0;
    for (const ChunkSlice &slice : batch.slices) {
        const ColumnBuffer &buffer = slice.chunk->columns.at(column);
        if (buffer.coded) {
            append_coded_rows(reader, buffer, slice.begin_row, slice.end_row,
                              coded_range(buffer, slice.begin_row, slice.end_row), k, storage);
            continue;
        }
        // The shift must be taken before the copy below makes the text longer. If the batch holds
        // 100 bytes and the slice starts at chunk offset 40, the shift is 60, and a row ending at
        // 55 in the chunk ends at 115 in the batch. It is negative when the slice starts further
        // into its chunk than the batch's text is long, hence signed arithmetic.
        const auto bytes = slice_bytes(buffer, slice.begin_row, slice.end_row);
        // Chunk offset + shift = offset in the batch's text.
        const int64_t shift = static_cast<int64_t>(storage.text.size()) - static_cast<int64_t>(bytes.first);
        // The whole slice is copied in one insert, which the row loop's polling cannot break up,
        // so an interrupt is checked for just before it.
        if (bytes.second != bytes.first) {
            reader.check_interrupt();
            storage.text.insert(storage.text.end(), buffer.bytes.data() + bytes.first,
                                buffer.bytes.data() + bytes.second);
        }
        std::pair<size_t, size_t> stored{0, 0};
        if (buffer.sparse) {
            stored = sparse_range(buffer, slice.begin_row, slice.end_row);
        }
        size_t j = stored.first;
        for (int32_t r = slice.begin_row; r < slice.end_row; ++r, ++k) {
            if (k % ARROW_INTERRUPT_ROWS == 0) {
                reader.check_interrupt();
            }
            uint64_t end;
            // After the step, `j` is the number of stored strings up to and including row r, so
            // offsets[j] is where the text so far ends. With rows {2, 5}, offsets {0, 3, 7} and
            // the slice [2, 6), the ends are 3, 3, 3, 7: rows 3 and 4 come out empty.
            if (buffer.sparse) {
                if (j < stored.second && buffer.rows[j] == r) {
                    ++j;
                }
                end = buffer.offsets[j];
            } else {
                end = buffer.offsets[static_cast<size_t>(r) + 1];
            }
            storage.offsets.push_back(static_cast<int32_t>(static_cast<int64_t>(end) + shift));
        }
    }
}

// Tag letters of a numeric column; a text column holds no SAS missing values, so every
// row of its tag array is null.
int64_t build_tag(Reader &reader, const SliceBatch &batch, size_t column, sas_arrow::ArrayStorage &storage) {
    const bool numeric = !reader.columns[column].is_string;
    storage.offsets.reserve(static_cast<size_t>(batch.row_count) + 1);
    storage.offsets.push_back(0);
    // A row adds at most one letter, so one byte per row is enough and the text never has to be
    // reallocated.
    storage.text.reserve(static_cast<size_t>(batch.row_count));
    zero_validity(storage, batch.row_count);
    int64_t null_count = 0;
    for_each_block(reader, batch, column, [&](const ColumnBuffer &buffer, int32_t first, int32_t last, int64_t k) {
        // The values are neither checked nor read for a text column, whose rows all take the null
        // branch below.
        if (numeric) {
            require_values(buffer, last);
        }
        for (int32_t r = first; r < last; ++r, ++k) {
            const char tag = numeric ? missing_tag(buffer.values[static_cast<size_t>(r)]) : 0;
            if (tag != 0) {
                storage.text.push_back(tag);
                mark_valid(storage.validity, k);
            } else {
                ++null_count;
            }
            // Null rows push an offset too, repeating the last one; without it the array would
            // have fewer than rows + 1 offsets and later rows would read the wrong letter.
            storage.offsets.push_back(static_cast<int32_t>(storage.text.size()));
        }
    });
    return null_count;
}

// Fills exactly one of the three value vectors, chosen by the Arrow format string, and leaves the
// others empty; build_arrow_column tells from that which one to publish. Returns the number of
// null rows.
int64_t build_numeric(Reader &reader, const SliceBatch &batch, size_t column, const std::string &format,
                      sas_arrow::ArrayStorage &storage) {
    const ColumnSpec &spec = reader.columns[column];
    const size_t rows = static_cast<size_t>(batch.row_count);
    zero_validity(storage, batch.row_count);
    const bool as_date = format == "tdD";
    const bool as_timestamp = format == "tsu:UTC";
    // Sized and zeroed in full up front, so rows are written by index and null rows, which the
    // loop skips, still hold a defined value.
    if (as_date) {
        storage.date_values.assign(rows, 0);
    } else if (as_timestamp) {
        storage.timestamp_values.assign(rows, 0);
    } else {
        storage.double_values.assign(rows, 0.0);
    }
    int64_t null_count = 0;
    for_each_block(reader, batch, column, [&](const ColumnBuffer &buffer, int32_t first, int32_t last, int64_t k) {
        require_values(buffer, last);
        for (int32_t r = first; r < last; ++r, ++k) {
            const double value = buffer.values[static_cast<size_t>(r)];
            // Any NaN becomes a null, so the kind of missing value is lost in this array;
            // build_tag reads the same values to keep it.
            if (std::isnan(value)) {
                ++null_count;
                continue;
            }
            mark_valid(storage.validity, k);
            const size_t out = static_cast<size_t>(k);
            if (as_date) {
                storage.date_values[out] = to_date32(value, spec.name);
            } else if (as_timestamp) {
                storage.timestamp_values[out] = to_timestamp_us(value, spec.name);
            } else {
                storage.double_values[out] = value;
            }
        }
    });
    return null_count;
}

}  // namespace

// Builds the buffers first and only then takes their addresses, since filling the vectors could
// move them. `at` rejects a column index out of range here, which the unchecked indexing in the
// builders relies on.
sas_arrow::ArrayHandle build_arrow_column(Reader &reader, const SliceBatch &batch, size_t column, bool dates,
                                          bool tag_mode) {
    const ColumnSpec &spec = reader.columns.at(column);
    sas_arrow::ArrayHandle array = sas_arrow::array(batch.row_count);
    sas_arrow::ArrayStorage &storage = sas_arrow::storage_of(*array);

    int64_t null_count = 0;
    const void *values = nullptr;
    // Tag mode is tested first because a tag array has the text layout even when its column is
    // numeric. `null_count` stays 0 for an ordinary text column, so such an array carries no
    // validity bitmap.
    if (tag_mode || spec.is_string) {
        if (tag_mode) {
            null_count = build_tag(reader, batch, column, storage);
        } else {
            build_string(reader, batch, column, storage);
        }
        const void *text = storage.text.empty() ? static_cast<const void *>(EMPTY_TEXT) : storage.text.data();
        // Arrow fixes the order for text: validity, offsets, bytes. The validity entry stays none
        // unless nulls were counted, and is filled in below.
        storage.buffers = {nullptr, storage.offsets.data(), text};
    } else {
        const std::string format = arrow_format_for(spec, dates);
        null_count = build_numeric(reader, batch, column, format, storage);
        // In a batch without rows all three vectors are empty and the last branch is taken
        // whatever the format.
        if (!storage.date_values.empty()) {
            values = storage.date_values.data();
        } else if (!storage.timestamp_values.empty()) {
            values = storage.timestamp_values.data();
        } else {
            values = storage.double_values.data();
        }
        storage.buffers = {nullptr, values};
    }
    // Arrow lets an array without nulls leave its bitmap out, so the one that was built is
    // published only when it has a cleared row.
    if (null_count > 0) {
        storage.buffers[0] = storage.validity.data();
    }
    array->null_count = null_count;
    array->n_buffers = static_cast<int64_t>(storage.buffers.size());
    array->buffers = storage.buffers.data();
    reader.arrow_allocated_bytes += storage.allocated_bytes();
    return array;
}

sas_arrow::ArrayHandle build_record_batch(Reader &reader, const SliceBatch &batch, bool dates,
                                          const std::vector<std::string> &tag_columns) {
    sas_arrow::ArrayHandle array = sas_arrow::array(batch.row_count);
    sas_arrow::ArrayStorage &storage = sas_arrow::storage_of(*array);
    // A struct array has a validity buffer as its only one. It is none because no row of the batch
    // is null as a whole; nulls live in the children.
    storage.buffers = {nullptr};
    array->n_buffers = 1;
    array->buffers = storage.buffers.data();
    for (size_t i = 0; i < reader.columns.size(); ++i) {
        sas_arrow::append_child(*array, build_arrow_column(reader, batch, i, dates, false));
    }
    // A second loop, so that the tag arrays follow all the columns instead of standing between
    // them. `tag_columns` needs an entry for every selected column, empty where no tags are
    // wanted; a shorter vector makes `at` throw.
    for (size_t i = 0; i < reader.columns.size(); ++i) {
        if (!tag_columns.at(i).empty()) {
            sas_arrow::append_child(*array, build_arrow_column(reader, batch, i, false, true));
        }
    }
    return array;
}
