// Chunk sizing and layout: starting and reserving a chunk from the running row-size
// estimate, sampling the first rows for that estimate, completing a chunk, and the
// switch of a mostly non-empty string column from the sparse to the dense layout.
#include "engine/column_model.h"

#include <algorithm>
#include <cmath>

namespace {

// min(n, ceil(limit)) for a non-negative limit that may lie beyond the 64-bit range.
uint64_t min_with_ceiling(uint64_t n, double limit) {
    // The comparison happens in double because converting a double beyond the 64-bit range to an
    // integer is undefined; such a limit, infinity included, just yields n. With n = 1000, a limit
    // of 250.2 gives 251.
    const double rounded = std::ceil(limit);
    return rounded < static_cast<double>(n) ? static_cast<uint64_t>(rounded) : n;
}

// Gives trailing empty rows their end offsets by repeating the current end of the bytes: offsets
// {0, 3} padded to 4 entries become {0, 3, 3, 3}. An array that is already long enough is left
// alone.
void pad_dense_offsets(ColumnBuffer &buffer, size_t entries) {
    if (buffer.offsets.size() < entries) {
        buffer.offsets.resize(entries, buffer.bytes.size());
    }
}

}  // namespace

// Only the offsets are rebuilt; the text bytes are already in row order and stay put. With rows
// {1, 3}, offsets {0, 2, 5} and row 3, the result is {0, 0, 2, 2, 5}.
void turn_dense(ColumnBuffer &buffer, int32_t row) {
    const size_t stored = buffer.rows.size();
    const size_t entries = static_cast<size_t>(row) + 2;
    // Room for the whole chunk plus the leading 0, or up to `row` if that lies past the reserved
    // rows.
    buffer.offsets.reserve(std::max<uint64_t>(buffer.capacity_rows, static_cast<uint64_t>(row) + 1) + 1);
    buffer.offsets.resize(entries);
    // Walk the stored strings from last to first: string j's end offset (read before
    // anything at or below its slot is overwritten) becomes the end offset of its own row
    // and of the empty rows after it, up to the next stored string.
    size_t last_entry = entries - 1;
    for (size_t j = stored; j-- > 0;) {
        const uint64_t end = buffer.offsets[j + 1];
        const size_t first_entry = static_cast<size_t>(buffer.rows[j]) + 1;
        for (size_t k = first_entry; k <= last_entry; ++k) {
            buffer.offsets[k] = end;
        }
        last_entry = first_entry - 1;
    }
    for (size_t k = 0; k <= last_entry; ++k) {
        buffer.offsets[k] = 0;
    }
    buffer.rows.clear();
    buffer.sparse = false;
}

// Must be entered with the lock held and returns with it released: the request and the spare list
// are read under it, while clearing and reserving buffers run without it.
void Reader::begin_chunk(std::unique_lock<std::mutex> &lock) {
    // A row limit below one would never end a chunk; callers never ask for one.
    chunk_row_limit = std::max<int32_t>(requested_rows, 1);
    const bool sparse = sparse_strings;
    if (!spare_chunks.empty()) {
        filling = std::move(spare_chunks.back());
        spare_chunks.pop_back();
    }
    lock.unlock();

    if (!filling) {
        filling = std::make_unique<ColumnChunk>();
        filling->columns.resize(columns.size());
    } else {
        // A reused chunk keeps its column buffers, so it must already hold one per selected
        // column.
        filling->row_count = 0;
        filling->byte_total = 0;
        filling->row_end_bytes.clear();
    }
    for (size_t i = 0; i < columns.size(); ++i) {
        ColumnBuffer &buffer = filling->columns[i];
        if (columns[i].is_string) {
            buffer.bytes.clear();
            buffer.offsets.assign(1, 0);
            buffer.rows.clear();
            // Set anew for each chunk, since turn_dense may have cleared it during the buffer's
            // last use.
            buffer.sparse = sparse;
            buffer.capacity_rows = 0;
        } else {
            buffer.values.clear();
        }
    }
    // This is a row index within the chunk, so it restarts here, whereas sampled_rows runs on
    // across chunks.
    sampled_upto = 0;
    reserve_chunk();
}

void Reader::reserve_chunk() {
    ColumnChunk &chunk = *filling;
    // Rows from the start of this chunk to the declared end of the file.
    uint64_t n = static_cast<uint64_t>(chunk.row_count) + static_cast<uint64_t>(rows_total) - rows_decoded.load();
    n = std::min<uint64_t>(n, static_cast<uint64_t>(chunk_row_limit));
    // Until the sample is complete, room is reserved only for the rows it still needs: after 100
    // sampled rows, at most 156.
    const bool sampling = sampled_rows != SAMPLE_ROWS;
    if (sampling) {
        n = std::min<uint64_t>(n, static_cast<uint64_t>(SAMPLE_ROWS - sampled_rows));
        if (chunk_bytes != 0) {
            n = min_with_ceiling(n, static_cast<double>(chunk_bytes) /
                                        std::max(static_cast<double>(base_row_bytes), 1.0));
        }
    } else if (chunk_bytes != 0) {
        // A budget of 1,000,000 bytes at 100 bytes per row gives 10,000 rows, 12,500 with
        // headroom. The row limit applied above still caps it.
        n = min_with_ceiling(n, static_cast<double>(chunk_bytes) / std::max(estimated_row_bytes.load(), 1.0) *
                                    RESERVE_HEADROOM);
    }

    chunk.row_end_bytes.reserve(n);
    for (size_t i = 0; i < columns.size(); ++i) {
        ColumnBuffer &buffer = chunk.columns[i];
        if (columns[i].is_string) {
            // Set for sparse columns too, which reserve no offsets here: turn_dense sizes its
            // offsets from it.
            buffer.capacity_rows = n;
            if (!buffer.sparse) {
                buffer.offsets.reserve(n + 1);
            }
            // The mean carries one extra byte per row, taken off here: a mean of 9 reserves 8 *
            // 1.25 = 10 bytes per row.
            const double width = sampling ? static_cast<double>(std::min(columns[i].storage_width, UNSAMPLED_STRING_WIDTH_CAP))
                                          : (string_bytes_mean[i] - 1.0) * RESERVE_HEADROOM;
            buffer.bytes.reserve(static_cast<size_t>(std::ceil(static_cast<double>(n) * width)));
        } else {
            buffer.values.reserve(n);
        }
    }
}

// Folds chunk rows sampled_upto to upto - 1 into the sample. `upto` must not carry sampled_rows
// past SAMPLE_ROWS, because completion is tested by equality.
void Reader::sample_rows(int32_t upto) {
    const int32_t added = upto - sampled_upto;
    if (added <= 0) {
        return;
    }
    ColumnChunk &chunk = *filling;
    for (size_t i = 0; i < columns.size(); ++i) {
        if (!columns[i].is_string) {
            continue;
        }
        ColumnBuffer &buffer = chunk.columns[i];
        uint64_t sampled_bytes;
        // The sampled rows' strings are entries first to last of the buffer.
        size_t first;
        size_t last;
        if (!buffer.sparse) {
            pad_dense_offsets(buffer, static_cast<size_t>(upto) + 1);
            first = static_cast<size_t>(sampled_upto);
            last = static_cast<size_t>(upto);
        } else {
            // Rows are ascending, so two binary searches find the entries. For rows {1, 4, 7},
            // sampling from 2 up to 7 picks only entry 1, row 4.
            first = static_cast<size_t>(
                std::lower_bound(buffer.rows.begin(), buffer.rows.end(), sampled_upto) - buffer.rows.begin());
            last = static_cast<size_t>(std::lower_bound(buffer.rows.begin(), buffer.rows.end(), upto) - buffer.rows.begin());
        }
        sampled_bytes = buffer.offsets[last] - buffer.offsets[first];
        for (size_t k = first; k < last; ++k) {
            const uint64_t begin = buffer.offsets[k];
            const uint64_t end = buffer.offsets[k + 1];
            if (end > begin) {
                sampled_stored[i] += 1;
                sampled_strings[i].emplace(buffer.bytes.data() + begin,
                                           static_cast<size_t>(end - begin));
            }
        }
        // Each row adds one byte beyond its text, so 4 first rows with 20 text bytes give a mean
        // of 6. sampled_rows grows only after the loop, hence the added term in the divisor.
        string_bytes_total[i] += static_cast<uint64_t>(added) + sampled_bytes;
        string_bytes_mean[i] = static_cast<double>(string_bytes_total[i]) / static_cast<double>(sampled_rows + added);
    }
    sampled_rows += added;
    sampled_upto = upto;
    if (sampled_rows == SAMPLE_ROWS) {
        for (size_t i = 0; i < columns.size(); ++i) {
            if (columns[i].is_string && sampled_stored[i] > 0) {
                // 50 distinct texts among 200 stored ones give a share of 0.25. A column without
                // stored strings keeps its earlier share.
                new_string_share[i] =
                    static_cast<double>(sampled_strings[i].size()) / static_cast<double>(sampled_stored[i]);
            }
            // Swapping with an empty set releases the memory, which clear() need not do.
            std::unordered_set<std::string>().swap(sampled_strings[i]);
        }
    }
    publish_estimate();
}

void Reader::finish_chunk() {
    ColumnChunk &chunk = *filling;
    for (size_t i = 0; i < columns.size(); ++i) {
        if (columns[i].is_string && !chunk.columns[i].sparse) {
            pad_dense_offsets(chunk.columns[i], static_cast<size_t>(chunk.row_count) + 1);
        }
    }
    if (sampled_rows < SAMPLE_ROWS) {
        // Samples no further than the sample needs: with 200 rows sampled before a 500-row chunk,
        // upto is 56.
        sample_rows(std::min(sampled_upto + SAMPLE_ROWS - sampled_rows, chunk.row_count));
        return;
    }
    if (chunk.row_count == 0) {
        return;
    }
    for (size_t i = 0; i < columns.size(); ++i) {
        if (columns[i].is_string) {
            const double chunk_mean =
                static_cast<double>(chunk.columns[i].bytes.size()) / static_cast<double>(chunk.row_count);
            // Averages the old mean with this chunk's, plus the extra byte per row: 11 and 9 give
            // 10.5. Older chunks thus lose half their weight each time.
            string_bytes_mean[i] = (chunk_mean + string_bytes_mean[i] + 1.0) * 0.5;
        }
    }
    publish_estimate();
}

// The fixed row cost is taken out, so the estimate covers columns only. A string column with new
// share 0.25, stored share 0.5 and mean 9 adds 0.25 * (24 + 8) = 8 bytes.
void Reader::publish_estimate() {
    double estimate = static_cast<double>(base_row_bytes - ROW_BASE_BYTES);
    for (size_t i = 0; i < columns.size(); ++i) {
        if (columns[i].is_string) {
            // per row: the stored strings' objects and bytes, for the new ones only
            const double stored_share =
                sampled_rows > 0 ? static_cast<double>(sampled_stored[i]) / static_cast<double>(sampled_rows) : 1.0;
            estimate += new_string_share[i] * (STRING_OBJECT_COST * stored_share + string_bytes_mean[i] - 1.0);
        }
    }
    estimated_row_bytes.store(estimate);
    estimation_rows.store(static_cast<uint64_t>(sampled_rows));
}

void Reader::drop_partial_row() {
    ColumnChunk &chunk = *filling;
    const size_t rows = static_cast<size_t>(chunk.row_count);
    for (size_t i = 0; i < columns.size(); ++i) {
        ColumnBuffer &buffer = chunk.columns[i];
        if (!columns[i].is_string) {
            if (buffer.values.size() > rows) {
                buffer.values.resize(rows);
            }
        } else if (buffer.sparse) {
            // The unfinished row has index row_count, so its entry is the first one cut. With
            // row_count 5 and rows {0, 3, 5}, two entries and three offsets remain.
            const size_t kept = static_cast<size_t>(
                std::lower_bound(buffer.rows.begin(), buffer.rows.end(), chunk.row_count) - buffer.rows.begin());
            buffer.rows.resize(kept);
            buffer.offsets.resize(kept + 1);
            buffer.bytes.resize(buffer.offsets[kept]);
        } else if (buffer.offsets.size() > rows + 1) {
            buffer.offsets.resize(rows + 1);
            buffer.bytes.resize(buffer.offsets[rows]);
        }
    }
    // Falls back to the running total after the last completed row.
    chunk.byte_total = chunk.row_end_bytes.empty() ? 0 : chunk.row_end_bytes.back();
}
