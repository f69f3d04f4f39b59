// Filling a chunk: cells appended per column, rows completed, chunks sized from the
// running row-size estimate, sampled, completed and given away.
#include "engine/chunk_builder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace {

uint64_t double_bits(double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

double bits_double(uint64_t bits) {
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Lower-cases A to Z only, whatever the locale.
int ascii_lower(int code) {
    return (code >= 'A' && code <= 'Z') ? code + ('a' - 'A') : code;
}

// min(n, ceil(limit)) for a non-negative limit that may lie beyond the 64-bit range.
uint64_t min_with_ceiling(uint64_t n, double limit) {
    const double rounded = std::ceil(limit);
    return rounded < static_cast<double>(n) ? static_cast<uint64_t>(rounded) : n;
}

// Pads a dense column to `rows` entries with empty texts.
void pad_dense(ColumnBuffer &buffer, size_t rows) {
    if (buffer.coded) {
        if (buffer.codes.size() < rows) {
            buffer.codes.resize(rows, EMPTY_TEXT_CODE);
        }
    } else if (buffer.offsets.size() < rows + 1) {
        buffer.offsets.resize(rows + 1, buffer.bytes.size());
    }
}

// A coded column starts a chunk with the empty text as its only code.
void reset_codes(ColumnBuffer &buffer) {
    buffer.codes.clear();
    buffer.distinct_offsets.assign(1, 0);
    buffer.distinct_lengths.assign(1, 0);
}

// Up to eight bytes of a text at `text` with `length` (1 to 8) bytes, read with
// fixed-size loads (overlapping for lengths between the sizes) that together cover every
// byte: with the length, different texts give different words.
uint64_t short_text_word(const char *text, size_t length) {
    if (length >= 4) {
        uint32_t first;
        uint32_t last;
        std::memcpy(&first, text, 4);
        std::memcpy(&last, text + length - 4, 4);
        return static_cast<uint64_t>(first) | static_cast<uint64_t>(last) << 32;
    }
    return static_cast<uint64_t>(static_cast<unsigned char>(text[0])) |
           static_cast<uint64_t>(static_cast<unsigned char>(text[length / 2])) << 8 |
           static_cast<uint64_t>(static_cast<unsigned char>(text[length - 1])) << 16;
}

// A hash of all of a text's bytes, eight at a time: texts that share their ends (codes
// with a running number inside) must not share a slot. Its low bits mix all the others.
uint64_t text_hash(const char *text, size_t length) {
    const uint64_t multiplier = 0x9E3779B97F4A7C15ULL;
    uint64_t h = static_cast<uint64_t>(length) * multiplier;
    if (length <= 8) {
        h = (h ^ (length > 0 ? short_text_word(text, length) : 0)) * multiplier;
    } else {
        size_t i = 0;
        for (; i + 8 < length; i += 8) {
            uint64_t word;
            std::memcpy(&word, text + i, sizeof word);
            h = (h ^ word) * multiplier;
            h ^= h >> 29;
        }
        uint64_t word;
        std::memcpy(&word, text + length - 8, sizeof word);  // the last eight, overlapping
        h = (h ^ word) * multiplier;
    }
    h ^= h >> 32;
    return h * 0xC2B2AE3D27D4EB4FULL ^ (h >> 29);
}

// Copies `length` bytes, from one to two words of type Word, as the first and the last
// word, which overlap when `length` lies between the sizes.
template <typename Word>
inline void copy_first_and_last_word(char *to, const char *from, size_t length) {
    Word first;
    Word last;
    std::memcpy(&first, from, sizeof first);
    std::memcpy(&last, from + length - sizeof last, sizeof last);
    std::memcpy(to, &first, sizeof first);
    std::memcpy(to + length - sizeof last, &last, sizeof last);
}

// Copies a text of `length` bytes; short ones (most cells) with fixed-size moves that
// overlap for lengths between the sizes, rather than a library call.
inline void copy_text(char *to, const char *from, size_t length) {
    if (length > 16) {
        std::memcpy(to, from, length);
    } else if (length >= 8) {
        copy_first_and_last_word<uint64_t>(to, from, length);
    } else if (length >= 4) {
        copy_first_and_last_word<uint32_t>(to, from, length);
    } else if (length > 0) {
        to[0] = from[0];
        to[length / 2] = from[length / 2];
        to[length - 1] = from[length - 1];
    }
}

// Whether two texts of `length` bytes are equal.
bool same_text(const char *a, const char *b, size_t length) {
    if (length <= 8) {
        return length == 0 || short_text_word(a, length) == short_text_word(b, length);
    }
    if (length <= 16) {
        // The first and the last eight bytes, overlapping.
        uint64_t a_first;
        uint64_t a_last;
        uint64_t b_first;
        uint64_t b_last;
        std::memcpy(&a_first, a, 8);
        std::memcpy(&a_last, a + length - 8, 8);
        std::memcpy(&b_first, b, 8);
        std::memcpy(&b_last, b + length - 8, 8);
        return ((a_first ^ b_first) | (a_last ^ b_last)) == 0;
    }
    return std::memcmp(a, b, length) == 0;
}

// The text bytes of all of a string column's entries.
uint64_t entry_text_bytes(const ColumnBuffer &buffer) {
    if (!buffer.coded) {
        return buffer.bytes.size();
    }
    uint64_t total = 0;
    const uint64_t *lengths = buffer.distinct_lengths.data();
    for (uint32_t code : buffer.codes) {
        total += lengths[code];
    }
    return total;
}

// Appends the text of chunk row `row` to a column that is not coded. Kept apart from
// the coded path, which most cells of low-cardinality files take.
void append_plain(ColumnBuffer &buffer, int32_t row, const char *text, size_t length) {
    const uint64_t begin = buffer.bytes.size();
    if (!buffer.sparse) {
        if (buffer.offsets.size() < static_cast<size_t>(row) + 1) {
            pad_dense(buffer, static_cast<size_t>(row));
        }
        copy_text(buffer.bytes.extend(length), text, length);
        buffer.offsets.push_back(begin + length);
    } else if (length > 0) {
        buffer.rows.push_back(row);
        copy_text(buffer.bytes.extend(length), text, length);
        buffer.offsets.push_back(begin + length);
        if (row >= DENSE_SWITCH_MIN_ROW && buffer.rows.size() > static_cast<size_t>((row + 1) / 2)) {
            turn_dense(buffer, row);
        }
    }
}

}  // namespace

ChunkBuilder::ChunkBuilder(double missing_value, uint64_t chunk_bytes, ReaderCounters &counters)
    : chunk_bytes_(chunk_bytes), counters_(counters) {
    // A SAS special missing value keeps the missing value's bits with its lower-case tag
    // letter in bits 32 to 39, so it stays a missing value while the tag remains readable.
    const uint64_t na_bits = double_bits(missing_value);
    missing_values_[0] = missing_value;
    missing_values_[1] = missing_value;
    for (int code = 2; code < 256; ++code) {
        const uint64_t tag = static_cast<uint64_t>(ascii_lower(code));
        missing_values_[static_cast<size_t>(code)] = bits_double(na_bits | (tag << 32));
    }
}

void ChunkBuilder::select(const std::vector<ColumnSpec> &columns, int64_t rows_total, bool numbers_in_place) {
    rows_total_ = rows_total;
    numbers_in_place_ = numbers_in_place;
    is_string_.clear();
    storage_width_.clear();
    for (const ColumnSpec &spec : columns) {
        is_string_.push_back(spec.is_string);
        storage_width_.push_back(spec.storage_width);
        base_row_bytes_ += spec.is_string ? STRING_ROW_COST : NUMERIC_ROW_COST;
    }
    string_bytes_total_.assign(columns.size(), 0);
    string_bytes_mean_.assign(columns.size(), 1.0);
    sampled_strings_.assign(columns.size(), {});
    sampled_stored_.assign(columns.size(), 0);
    new_string_share_.assign(columns.size(), 1.0);
    string_cost_by_length_.assign(columns.size(), {});
    tabulate_string_costs();
    coders_.assign(columns.size(), TextCoder{});
    for (size_t i = 0; i < columns.size(); ++i) {
        coders_[i].enabled = columns[i].is_string;
        if (coders_[i].enabled) {
            coders_[i].slots.assign(CODER_FIRST_SLOTS, 0);
        }
    }
}

void ChunkBuilder::begin_chunk(ChunkRequest request) {
    chunk_row_limit_ = request.row_limit;
    if (request.spare) {
        filling_ = std::move(request.spare);
        filling_->row_count = 0;
        filling_->byte_total = 0;
        filling_->row_end_bytes.clear();
    } else {
        filling_ = std::make_unique<ColumnChunk>();
        filling_->columns.resize(is_string_.size());
        counters_.chunks_allocated.fetch_add(1);
    }
    for (size_t i = 0; i < is_string_.size(); ++i) {
        ColumnBuffer &buffer = filling_->columns[i];
        if (is_string_[i]) {
            buffer.bytes.clear();
            buffer.offsets.assign(1, 0);
            buffer.rows.clear();
            buffer.sparse = request.sparse;
            buffer.capacity_rows = 0;
            TextCoder &coder = coders_[i];
            buffer.coded = coder.enabled;
            if (coder.enabled) {
                reset_codes(buffer);
                std::fill(coder.slots.begin(), coder.slots.end(), 0);
            } else {
                buffer.codes.clear();
                buffer.distinct_offsets.clear();
                buffer.distinct_lengths.clear();
            }
        } else {
            buffer.values.clear();
        }
    }
    sampled_upto_ = 0;
    if (numbers_in_place_) {
        number_room_ = 0;
        numbers_moved_ = true;
    }
    reserve_chunk();
    if (numbers_in_place_) {
        make_number_room(1);
    }
}

void ChunkBuilder::make_number_room(size_t rows) {
    if (rows <= number_room_) {
        return;
    }
    for (size_t i = 0; i < is_string_.size(); ++i) {
        if (!is_string_[i]) {
            filling_->columns[i].values.resize(rows);
        }
    }
    number_room_ = rows;
    numbers_moved_ = true;
}

void ChunkBuilder::append_number(size_t position, double value) {
    filling_->columns[position].values.push_back(value);
}

void ChunkBuilder::append_texts(const vq_text_cell *cells, size_t count) {
    ColumnChunk &chunk = *filling_;
    for (size_t k = 0; k < count; ++k) {
        append_text(chunk, static_cast<size_t>(cells[k].column), cells[k].text, cells[k].length);
    }
}

void ChunkBuilder::append_string(size_t position, const char *text, size_t length) {
    append_text(*filling_, position, text, length);
}

inline void ChunkBuilder::append_text(ColumnChunk &chunk, size_t position, const char *text, size_t length) {
    ColumnBuffer &buffer = chunk.columns[position];
    if (length > 0) {
        chunk.byte_total += string_value_cost(position, length);
    }
    if (!buffer.coded || !append_coded(buffer, position, chunk.row_count, text, length)) {
        append_plain(buffer, chunk.row_count, text, length);
    }
}

inline bool ChunkBuilder::append_coded(ColumnBuffer &buffer, size_t position, int32_t row, const char *text,
                                       size_t length) {
    if (!buffer.sparse) {
        if (buffer.codes.size() < static_cast<size_t>(row)) {
            pad_dense(buffer, static_cast<size_t>(row));
        }
        if (length == 0) {
            buffer.codes.push_back(EMPTY_TEXT_CODE);
            return true;
        }
    } else if (length == 0) {
        return true;
    }
    uint32_t code;
    if (!code_of(position, buffer, text, length, code)) {
        return false;
    }
    buffer.codes.push_back(code);
    if (buffer.sparse) {
        buffer.rows.push_back(row);
        if (row >= DENSE_SWITCH_MIN_ROW && buffer.rows.size() > static_cast<size_t>((row + 1) / 2)) {
            turn_dense(buffer, row);
        }
    }
    return true;
}

inline bool ChunkBuilder::code_of(size_t position, ColumnBuffer &buffer, const char *text, size_t length,
                                  uint32_t &code) {
    TextCoder &coder = coders_[position];
    const uint64_t hash = text_hash(text, length);
    const uint64_t tag = hash >> 32;
    const size_t mask = coder.slots.size() - 1;
    size_t s = static_cast<size_t>(hash) & mask;
    ++coder.lookups;
    for (uint64_t slot; (slot = coder.slots[s]) != 0; s = (s + 1) & mask) {
        if ((slot >> 32) != tag) {
            continue;
        }
        const uint32_t found = static_cast<uint32_t>(slot);
        if (buffer.distinct_lengths[found] == length &&
            same_text(buffer.bytes.data() + buffer.distinct_offsets[found], text, length)) {
            code = found;
            return true;
        }
    }
    return add_code(position, buffer, text, length, s, tag, code);
}

bool ChunkBuilder::add_code(size_t position, ColumnBuffer &buffer, const char *text, size_t length, size_t slot,
                            uint64_t tag, uint32_t &code) {
    TextCoder &coder = coders_[position];
    // Codes 1 to n name the n non-empty texts.
    const uint32_t next = static_cast<uint32_t>(buffer.distinct_offsets.size());
    ++coder.made;
    // Texts that rarely repeat, or too many distinct ones in a chunk: the codes would
    // cost more than they save, for this chunk and the rest of the read.
    if ((coder.lookups >= CODER_TRIAL_LOOKUPS && coder.made * CODER_MIN_REPEATS > coder.lookups) ||
        next > CODER_MAX_CODES) {
        stop_coding(position, buffer);
        return false;
    }
    const uint64_t begin = buffer.bytes.size();
    copy_text(buffer.bytes.extend(length), text, length);
    buffer.distinct_offsets.push_back(begin);
    buffer.distinct_lengths.push_back(length);
    coder.slots[slot] = (tag << 32) | static_cast<uint64_t>(next);
    if (static_cast<size_t>(next) * 2 > coder.slots.size()) {
        rehash_codes(coder, buffer, coder.slots.size() * 2);
    }
    code = next;
    return true;
}

void ChunkBuilder::rehash_codes(TextCoder &coder, const ColumnBuffer &buffer, size_t slot_count) {
    std::vector<uint64_t> slots(slot_count, 0);
    const size_t mask = slots.size() - 1;
    for (uint32_t code = 1; code < buffer.distinct_offsets.size(); ++code) {
        const uint64_t hash =
            text_hash(buffer.bytes.data() + buffer.distinct_offsets[code], buffer.distinct_lengths[code]);
        size_t s = static_cast<size_t>(hash) & mask;
        while (slots[s] != 0) {
            s = (s + 1) & mask;
        }
        slots[s] = ((hash >> 32) << 32) | static_cast<uint64_t>(code);
    }
    coder.slots.swap(slots);
}

double ChunkBuilder::reserved_text_width(size_t position) const {
    return sampled_rows_ != SAMPLE_ROWS
               ? static_cast<double>(std::min(storage_width_[position], UNSAMPLED_STRING_WIDTH_CAP))
               : (string_bytes_mean_[position] - 1.0) * RESERVE_HEADROOM;
}

void ChunkBuilder::stop_coding(size_t position, ColumnBuffer &buffer) {
    TextCoder &coder = coders_[position];
    coder.enabled = false;
    std::vector<uint64_t>().swap(coder.slots);

    // The entries so far, each with its own copy of its text, in buffers with room for
    // the rest of the chunk as a plain column would have reserved it.
    const size_t entries = buffer.codes.size();
    const uint64_t taken = entry_text_bytes(buffer);
    const uint64_t expected_rows = std::max<uint64_t>(buffer.capacity_rows, entries);
    const double expected_bytes = std::ceil(static_cast<double>(expected_rows) * reserved_text_width(position));
    GrowingArray<char> bytes;
    bytes.reserve(static_cast<size_t>(std::max(static_cast<double>(taken), expected_bytes)));
    GrowingArray<uint64_t> offsets;
    offsets.reserve((buffer.sparse ? entries : static_cast<size_t>(expected_rows)) + 1);
    offsets.push_back(0);
    const char *distinct = buffer.bytes.data();
    for (size_t k = 0; k < entries; ++k) {
        const uint32_t code = buffer.codes[k];
        const size_t length = static_cast<size_t>(buffer.distinct_lengths[code]);
        copy_text(bytes.extend(length), distinct + buffer.distinct_offsets[code], length);
        offsets.push_back(bytes.size());
    }
    buffer.bytes = std::move(bytes);
    buffer.offsets = std::move(offsets);
    buffer.coded = false;
    // Coding never resumes in this read: the code buffers go.
    buffer.codes = GrowingArray<uint32_t>();
    buffer.distinct_offsets = GrowingArray<uint64_t>();
    buffer.distinct_lengths = GrowingArray<uint64_t>();
}

uint64_t ChunkBuilder::rounded_string_cost(size_t i, size_t length) const {
    return static_cast<uint64_t>(
        std::llround(new_string_share_[i] * (STRING_OBJECT_COST + static_cast<double>(length))));
}

void ChunkBuilder::tabulate_string_costs() {
    for (size_t i = 0; i < is_string_.size(); ++i) {
        std::vector<uint64_t> &costs = string_cost_by_length_[i];
        costs.clear();
        if (!is_string_[i]) {
            continue;
        }
        // Converted texts can be longer than the stored width; those few are costed
        // one by one.
        const size_t lengths = static_cast<size_t>(std::min(storage_width_[i], STRING_COST_TABLE_WIDTH)) + 1;
        costs.resize(lengths);
        for (size_t length = 0; length < lengths; ++length) {
            costs[length] = rounded_string_cost(i, length);
        }
    }
}

bool ChunkBuilder::complete_row() {
    ColumnChunk &chunk = *filling_;
    // The row's cumulative size is recorded before it is counted, so that a failed append
    // never leaves a counted row without one.
    chunk.byte_total += base_row_bytes_ - ROW_BASE_BYTES;
    chunk.row_end_bytes.push_back(chunk.byte_total);
    chunk.row_count += 1;
    rows_completed_ += 1;
    counters_.rows_decoded.fetch_add(1);
    if (sampled_rows_ < SAMPLE_ROWS && chunk.row_count - sampled_upto_ == SAMPLE_ROWS - sampled_rows_) {
        sample_rows(chunk.row_count);
        reserve_chunk();
    }
    const bool full = chunk.row_count >= chunk_row_limit_ || (chunk_bytes_ != 0 && chunk.byte_total >= chunk_bytes_);
    if (numbers_in_place_ && !full) {
        // Room for the next row; past the reservation, the columns double.
        const size_t next = static_cast<size_t>(chunk.row_count) + 1;
        if (next > number_room_) {
            make_number_room(std::max(next, number_room_ * 2));
        }
    }
    return full;
}

std::unique_ptr<ColumnChunk> ChunkBuilder::take_chunk() {
    if (numbers_in_place_) {
        const size_t rows = static_cast<size_t>(filling_->row_count);
        for (size_t i = 0; i < is_string_.size(); ++i) {
            if (!is_string_[i]) {
                filling_->columns[i].values.resize(rows);
            }
        }
        number_room_ = rows;
    }
    finish_chunk();
    return std::move(filling_);
}

void ChunkBuilder::reserve_chunk() {
    ColumnChunk &chunk = *filling_;
    // Rows from the start of this chunk to the declared end of the file.
    uint64_t n = static_cast<uint64_t>(chunk.row_count) + static_cast<uint64_t>(rows_total_) - rows_completed_;
    n = std::min<uint64_t>(n, static_cast<uint64_t>(chunk_row_limit_));
    if (sampled_rows_ != SAMPLE_ROWS) {
        n = std::min<uint64_t>(n, static_cast<uint64_t>(SAMPLE_ROWS - sampled_rows_));
        if (chunk_bytes_ != 0) {
            n = min_with_ceiling(n, static_cast<double>(chunk_bytes_) /
                                        std::max(static_cast<double>(base_row_bytes_), 1.0));
        }
    } else if (chunk_bytes_ != 0) {
        n = min_with_ceiling(n, static_cast<double>(chunk_bytes_) /
                                    std::max(counters_.estimated_row_bytes.load(), 1.0) * RESERVE_HEADROOM);
    }

    chunk.row_end_bytes.reserve(n);
    for (size_t i = 0; i < is_string_.size(); ++i) {
        ColumnBuffer &buffer = chunk.columns[i];
        if (is_string_[i]) {
            buffer.capacity_rows = n;
            if (buffer.coded) {
                // A code per row; the distinct texts take what they need.
                if (!buffer.sparse) {
                    buffer.codes.reserve(n);
                }
                continue;
            }
            if (!buffer.sparse) {
                buffer.offsets.reserve(n + 1);
            }
            buffer.bytes.reserve(static_cast<size_t>(std::ceil(static_cast<double>(n) * reserved_text_width(i))));
        } else if (!numbers_in_place_) {
            buffer.values.reserve(n);
        }
    }
    if (numbers_in_place_) {
        // One row more than expected: the room for a next row, which complete_row keeps,
        // then never outgrows a chunk that ends as expected.
        make_number_room(static_cast<size_t>(std::min(n, NUMBER_ROOM_FIRST_ROWS)) + 1);
    }
}

void ChunkBuilder::sample_rows(int32_t upto) {
    const int32_t added = upto - sampled_upto_;
    if (added <= 0) {
        return;
    }
    ColumnChunk &chunk = *filling_;
    for (size_t i = 0; i < is_string_.size(); ++i) {
        if (!is_string_[i]) {
            continue;
        }
        ColumnBuffer &buffer = chunk.columns[i];
        // The sampled rows' strings are entries first to last of the buffer.
        size_t first;
        size_t last;
        if (!buffer.sparse) {
            pad_dense(buffer, static_cast<size_t>(upto));
            first = static_cast<size_t>(sampled_upto_);
            last = static_cast<size_t>(upto);
        } else {
            first = static_cast<size_t>(
                std::lower_bound(buffer.rows.begin(), buffer.rows.end(), sampled_upto_) - buffer.rows.begin());
            last = static_cast<size_t>(std::lower_bound(buffer.rows.begin(), buffer.rows.end(), upto) - buffer.rows.begin());
        }
        uint64_t sampled_bytes = 0;
        for (size_t k = first; k < last; ++k) {
            uint64_t begin;
            uint64_t length;
            if (buffer.coded) {
                const uint32_t code = buffer.codes[k];
                begin = buffer.distinct_offsets[code];
                length = buffer.distinct_lengths[code];
            } else {
                begin = buffer.offsets[k];
                length = buffer.offsets[k + 1] - begin;
            }
            if (length > 0) {
                sampled_bytes += length;
                sampled_stored_[i] += 1;
                sampled_strings_[i].emplace(buffer.bytes.data() + begin, static_cast<size_t>(length));
            }
        }
        string_bytes_total_[i] += static_cast<uint64_t>(added) + sampled_bytes;
        string_bytes_mean_[i] = static_cast<double>(string_bytes_total_[i]) / static_cast<double>(sampled_rows_ + added);
    }
    sampled_rows_ += added;
    sampled_upto_ = upto;
    if (sampled_rows_ == SAMPLE_ROWS) {
        for (size_t i = 0; i < is_string_.size(); ++i) {
            if (is_string_[i] && sampled_stored_[i] > 0) {
                new_string_share_[i] =
                    static_cast<double>(sampled_strings_[i].size()) / static_cast<double>(sampled_stored_[i]);
            }
            std::unordered_set<std::string>().swap(sampled_strings_[i]);
        }
        tabulate_string_costs();
    }
    publish_estimate();
}

void ChunkBuilder::finish_chunk() {
    ColumnChunk &chunk = *filling_;
    for (size_t i = 0; i < is_string_.size(); ++i) {
        if (is_string_[i] && !chunk.columns[i].sparse) {
            pad_dense(chunk.columns[i], static_cast<size_t>(chunk.row_count));
        }
    }
    if (sampled_rows_ < SAMPLE_ROWS) {
        sample_rows(std::min(sampled_upto_ + SAMPLE_ROWS - sampled_rows_, chunk.row_count));
        return;
    }
    if (chunk.row_count == 0) {
        return;
    }
    for (size_t i = 0; i < is_string_.size(); ++i) {
        if (is_string_[i]) {
            const double chunk_mean =
                static_cast<double>(entry_text_bytes(chunk.columns[i])) / static_cast<double>(chunk.row_count);
            string_bytes_mean_[i] = (chunk_mean + string_bytes_mean_[i] + 1.0) * 0.5;
        }
    }
    publish_estimate();
}

void ChunkBuilder::publish_estimate() {
    double estimate = static_cast<double>(base_row_bytes_ - ROW_BASE_BYTES);
    for (size_t i = 0; i < is_string_.size(); ++i) {
        if (is_string_[i]) {
            // per row: the stored strings' objects and bytes, for the new ones only
            const double stored_share = sampled_rows_ > 0
                                            ? static_cast<double>(sampled_stored_[i]) / static_cast<double>(sampled_rows_)
                                            : 1.0;
            estimate += new_string_share_[i] * (STRING_OBJECT_COST * stored_share + string_bytes_mean_[i] - 1.0);
        }
    }
    counters_.estimated_row_bytes.store(estimate);
    counters_.estimation_rows.store(static_cast<uint64_t>(sampled_rows_));
}

void ChunkBuilder::drop_coded_entries(ColumnBuffer &buffer, TextCoder &coder, int32_t rows) {
    size_t kept = static_cast<size_t>(rows);
    if (buffer.sparse) {
        kept = static_cast<size_t>(std::lower_bound(buffer.rows.begin(), buffer.rows.end(), rows) - buffer.rows.begin());
        buffer.rows.resize(kept);
    }
    if (buffer.codes.size() <= kept) {
        return;
    }
    buffer.codes.resize(kept);
    // Codes are numbered in the order first met: the texts first met in the dropped
    // entries are those above every kept entry's code.
    uint32_t highest = EMPTY_TEXT_CODE;
    for (uint32_t code : buffer.codes) {
        highest = std::max(highest, code);
    }
    const size_t distinct = static_cast<size_t>(highest) + 1;
    if (distinct < buffer.distinct_offsets.size()) {
        buffer.bytes.resize(buffer.distinct_offsets[distinct]);
        buffer.distinct_offsets.resize(distinct);
        buffer.distinct_lengths.resize(distinct);
        if (!coder.slots.empty()) {
            rehash_codes(coder, buffer, coder.slots.size());
        }
    }
}

void ChunkBuilder::drop_partial_row() {
    if (!filling_) {
        return;
    }
    ColumnChunk &chunk = *filling_;
    const size_t rows = static_cast<size_t>(chunk.row_count);
    for (size_t i = 0; i < is_string_.size(); ++i) {
        ColumnBuffer &buffer = chunk.columns[i];
        if (!is_string_[i]) {
            if (buffer.values.size() > rows) {
                buffer.values.resize(rows);
            }
        } else if (buffer.coded) {
            drop_coded_entries(buffer, coders_[i], chunk.row_count);
        } else if (buffer.sparse) {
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
    chunk.byte_total = chunk.row_end_bytes.empty() ? 0 : chunk.row_end_bytes.back();
}

void turn_dense(ColumnBuffer &buffer, int32_t row) {
    const size_t stored = buffer.rows.size();
    const size_t entries = static_cast<size_t>(row) + 1;
    const size_t expected = std::max<uint64_t>(buffer.capacity_rows, entries);
    if (buffer.coded) {
        // Code j moves to its row; the rows between stored texts get the empty text.
        GrowingArray<uint32_t> &codes = buffer.codes;
        codes.reserve(expected);
        codes.resize(entries);
        size_t next = entries;
        for (size_t j = stored; j-- > 0;) {
            const uint32_t code = codes[j];
            const size_t at = static_cast<size_t>(buffer.rows[j]);
            for (size_t k = at + 1; k < next; ++k) {
                codes[k] = EMPTY_TEXT_CODE;
            }
            codes[at] = code;
            next = at;
        }
        for (size_t k = 0; k < next; ++k) {
            codes[k] = EMPTY_TEXT_CODE;
        }
    } else {
        buffer.offsets.reserve(expected + 1);
        buffer.offsets.resize(entries + 1);
        // Walk the stored strings from last to first: string j's end offset (read before
        // anything at or below its slot is overwritten) becomes the end offset of its own
        // row and of the empty rows after it, up to the next stored string.
        size_t last_entry = entries;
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
    }
    buffer.rows.clear();
    buffer.sparse = false;
}
