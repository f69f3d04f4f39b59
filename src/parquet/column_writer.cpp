/*
 * Encodes one column's decoded values as Parquet pages and gathers them into one column chunk per
 * row group. append sends rows to a path for numbers, tags, plain texts or coded texts; each path
 * adds a definition level per row, plus a value or a dictionary index when the row is not null,
 * and then calls finish_row, which flushes a full page. Texts start out as dictionary indices and
 * change to PLAIN values when the dictionary fills up or does not pay. finish_row_group flushes
 * the last page, puts the dictionary page in front of the data pages and resets the state for the
 * next row group.
 */
#include "parquet/column_writer.h"
#include "parquet/plain_encoding.h"
#include "parquet/rle_hybrid.h"

#include "engine/exported_values.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace parquet {

namespace {

// Scratch space of page encoding, one per thread rather than one per column: a wide file
// would otherwise keep a page's worth of it for every column. A page's raw content, and
// its compressed form.
std::vector<uint8_t> &raw_page_scratch() {
    // The buffer keeps its capacity between pages. A reference to it is good only until the next
    // page is encoded on the same thread, so the content must be copied out before that.
    thread_local std::vector<uint8_t> scratch;
    return scratch;
}

// Kept apart from the raw buffer because compression reads that one while it fills this one.
std::vector<uint8_t> &compressed_scratch() {
    thread_local std::vector<uint8_t> scratch;
    return scratch;
}

PhysicalType physical_type(ColumnSource source) {
    switch (source) {
    case ColumnSource::NUMBER:
        return PhysicalType::DOUBLE;
    case ColumnSource::DATE:
        return PhysicalType::INT32;
    case ColumnSource::TIMESTAMP:
        return PhysicalType::INT64;
    case ColumnSource::TEXT:
    case ColumnSource::TAG:
        break;
    }
    return PhysicalType::BYTE_ARRAY;
}

[[noreturn]] void fail_inconsistent_chunk() {
    throw std::runtime_error("Internal error: a decoded chunk is inconsistent with its row count.");
}

bool is_text(ColumnSource source) {
    return source == ColumnSource::TEXT || source == ColumnSource::TAG;
}

// Entries of a sparse column for rows [begin_row, end_row).
std::pair<size_t, size_t> sparse_entries(const ColumnBuffer &buffer, int32_t begin_row, int32_t end_row) {
    // Binary search, so buffer.rows must be ascending. With rows {2, 5, 9} and the range [3, 9)
    // the result is {1, 2}: only the entry of row 5.
    const auto first = std::lower_bound(buffer.rows.begin(), buffer.rows.end(), begin_row);
    const auto last = std::lower_bound(first, buffer.rows.end(), end_row);
    return {static_cast<size_t>(first - buffer.rows.begin()), static_cast<size_t>(last - buffer.rows.begin())};
}

}  // namespace

ColumnDescription describe(const ColumnPlan &plan) {
    ColumnDescription description;
    description.name = plan.name;
    description.type = physical_type(plan.source);
    switch (plan.source) {
    case ColumnSource::DATE:
        description.logical = LogicalType::DATE;
        break;
    case ColumnSource::TIMESTAMP:
        description.logical = LogicalType::TIMESTAMP_MICROS_LOCAL;
        break;
    case ColumnSource::TEXT:
    case ColumnSource::TAG:
        description.logical = LogicalType::STRING;
        break;
    case ColumnSource::NUMBER:
        break;
    }
    return description;
}

// The initialisers read plan_.source, not plan.source, because the parameter has been moved from;
// plan_ must therefore stay declared ahead of the members that are built from it.
ColumnWriter::ColumnWriter(ColumnPlan plan, EncodingOptions options)
    : plan_(std::move(plan)),
      options_(options),
      type_(physical_type(plan_.source)),
      page_stats_(type_),
      chunk_stats_(type_),
      dictionary_mode_(is_text(plan_.source)) {}

// Rows are positions within `buffer`, end exclusive. Pages are independent of these calls: what
// does not fill a page stays pending, and the next call adds to it.
void ColumnWriter::append(const ColumnBuffer &buffer, int32_t begin_row, int32_t end_row) {
    if (begin_row >= end_row) {
        return;
    }
    switch (plan_.source) {
    case ColumnSource::NUMBER:
    case ColumnSource::DATE:
    case ColumnSource::TIMESTAMP:
        append_numbers(buffer, begin_row, end_row);
        break;
    case ColumnSource::TEXT:
        if (buffer.coded) {
            append_coded_texts(buffer, begin_row, end_row);
        } else {
            append_texts(buffer, begin_row, end_row);
        }
        break;
    case ColumnSource::TAG:
        append_tags(buffer, begin_row, end_row);
        break;
    }
}

// Call this only after whole rows, when each level of 1 has its value or index, because a flush
// takes all the buffers together. An index is counted as 4 bytes, so a page_bytes of 1,000,000
// ends a dictionary page at 250,000 indices. The test comes after the row, so the last text may
// carry a page past the limit.
void ColumnWriter::finish_row() {
    if (levels_.size() >= options_.max_page_rows || values_.size() >= options_.page_bytes ||
        indices_.size() * 4 >= options_.page_bytes) {
        flush_page();
    }
}

// A null leaves only a level behind, no value and no index, so levels_ can be longer than the data
// that goes with it.
void ColumnWriter::add_null() {
    levels_.push_back(0);
    ++page_nulls_;
}

namespace {

// Appends the non-null values of `count` doubles as `Value`s converted by `convert`,
// with their definition levels; returns the nulls. Bulk: the buffers grow once.
template <typename Value, typename Convert, typename Bounds>
int64_t append_plain(const double *values, size_t count, GrowingArray<uint8_t> &levels, GrowingArray<uint8_t> &out,
                     Convert convert, Bounds bounds) {
    // Both buffers grow for the case without nulls, and the value buffer is cut back at the end.
    // Five doubles with two NaN, written as int32, reserve 20 bytes, use 12 and give back 8.
    const size_t level_start = levels.size();
    levels.resize(level_start + count);
    uint8_t *level = levels.data() + level_start;
    const size_t value_start = out.size();
    out.resize(value_start + count * sizeof(Value));
    uint8_t *next = out.data() + value_start;
    int64_t nulls = 0;
    for (size_t i = 0; i < count; ++i) {
        const double value = values[i];
        // Every NaN counts, whatever its payload, so `convert` and `bounds` never see one.
        if (std::isnan(value)) {
            level[i] = 0;
            ++nulls;
            continue;
        }
        level[i] = 1;
        const Value converted = convert(value);
        // Copied bytewise because `next` points into a byte buffer and need not be aligned for
        // Value.
        std::memcpy(next, &converted, sizeof converted);  // little-endian, see plain_encoding.h
        next += sizeof converted;
        bounds(converted);
    }
    out.resize(static_cast<size_t>(next - out.data()));
    return nulls;
}

}  // namespace

void ColumnWriter::append_numbers(const ColumnBuffer &buffer, int32_t begin_row, int32_t end_row) {
    if (buffer.values.size() < static_cast<size_t>(end_row)) {
        fail_inconsistent_chunk();
    }
    const double *values = buffer.values.data();
    const std::string &name = plan_.name;
    int32_t row = begin_row;
    while (row < end_row) {
        // Whole stretches up to the page's row limit, then the page check.
        const size_t room = options_.max_page_rows - std::min(levels_.size(), options_.max_page_rows - 1);  // >= 1
        // With a limit of 20,000 rows, 15,000 pending and 12,000 to add, the first stretch is
        // 5,000 rows, which fills and flushes the page, and the second is the other 7,000. A room
        // of at least 1 keeps the loop moving, and the sum is taken in 64 bits so that it cannot
        // overflow.
        const int32_t stop = static_cast<int32_t>(std::min<int64_t>(end_row, row + static_cast<int64_t>(room)));
        const size_t count = static_cast<size_t>(stop - row);
        switch (plan_.source) {
        case ColumnSource::DATE:
            page_nulls_ += append_plain<int32_t>(
                values + row, count, levels_, values_, [&name](double v) { return to_date32(v, name); },
                [this](int32_t v) { page_stats_.add_integer(v); });
            break;
        case ColumnSource::TIMESTAMP:
            page_nulls_ += append_plain<int64_t>(
                values + row, count, levels_, values_, [&name](double v) { return to_timestamp_us(v, name); },
                [this](int64_t v) { page_stats_.add_integer(v); });
            break;
        // Only NUMBER gets here, since append sends no text or tag column to this method.
        default:
            page_nulls_ += append_plain<double>(
                values + row, count, levels_, values_, [](double v) { return v; },
                [this](double v) { page_stats_.add_double(v); });
            break;
        }
        row = stop;
        // The byte limit is tested once per stretch, not per row, so a page of numbers can pass
        // page_bytes by up to one stretch.
        finish_row();
    }
}

void ColumnWriter::append_tags(const ColumnBuffer &buffer, int32_t begin_row, int32_t end_row) {
    if (buffer.values.size() < static_cast<size_t>(end_row)) {
        fail_inconsistent_chunk();
    }
    for (int32_t row = begin_row; row < end_row; ++row) {
        const char tag = missing_tag(buffer.values[static_cast<size_t>(row)]);
        // A value without a tag becomes null; a tag becomes a one-character text and takes the
        // same dictionary path as other texts.
        if (tag == 0) {
            add_null();
        } else {
            add_text(&tag, 1);
        }
        finish_row();
    }
}

void ColumnWriter::append_texts(const ColumnBuffer &buffer, int32_t begin_row, int32_t end_row) {
    const char *bytes = buffer.bytes.data();
    const size_t byte_count = buffer.bytes.size();
    auto text_of = [&](size_t entry, const char *&text, size_t &length) {
        // Entry i spans offsets[i] to offsets[i + 1], so n texts need n + 1 offsets. With {0, 3,
        // 3, 7} entry 1 is an empty text and entry 2 has four bytes.
        if (entry + 1 >= buffer.offsets.size()) {
            fail_inconsistent_chunk();
        }
        const uint64_t first = buffer.offsets[entry];
        const uint64_t last = buffer.offsets[entry + 1];
        // Checked before the subtraction below, which would wrap to a huge length if the offsets
        // ran backwards.
        if (first > last || last > byte_count) {
            fail_inconsistent_chunk();
        }
        text = bytes + first;
        length = static_cast<size_t>(last - first);
    };
    const char *text = nullptr;
    size_t length = 0;
    if (!buffer.sparse) {
        for (int32_t row = begin_row; row < end_row; ++row) {
            text_of(static_cast<size_t>(row), text, length);
            add_text(text, length);
            finish_row();
        }
        return;
    }
    const auto entries = sparse_entries(buffer, begin_row, end_row);
    size_t j = entries.first;
    // The entries are walked in step with the rows, which needs strictly ascending row numbers: a
    // repeated one would never match again and would hold up the entries behind it. A row without
    // an entry is an empty text, not a null.
    for (int32_t row = begin_row; row < end_row; ++row) {
        if (j < entries.second && buffer.rows[j] == row) {
            text_of(j++, text, length);
            add_text(text, length);
        } else {
            add_text("", 0);
        }
        finish_row();
    }
}

// Each distinct text of the chunk is looked up in the dictionary once, when first met;
// the rows then map codes to indices.
void ColumnWriter::append_coded_texts(const ColumnBuffer &buffer, int32_t begin_row, int32_t end_row) {
    const size_t distinct = buffer.distinct_offsets.size();
    if (buffer.distinct_lengths.size() != distinct || distinct == 0) {
        fail_inconsistent_chunk();
    }
    constexpr uint32_t UNMAPPED = UINT32_MAX;
    // Codes belong to this buffer and indices to the current dictionary, so the mapping is built
    // anew on each call; old indices could point at other texts or past the end.
    code_map_.assign(distinct, UNMAPPED);
    const char *bytes = buffer.bytes.data();
    auto text_of = [&](uint32_t code, const char *&text, size_t &length) {
        if (code >= distinct) {
            fail_inconsistent_chunk();
        }
        const uint64_t first = buffer.distinct_offsets[code];
        const uint64_t size = buffer.distinct_lengths[code];
        // Written as a subtraction so that first + size cannot overflow. With 100 bytes and first
        // at 90, a size of 10 passes and 11 fails.
        if (first > buffer.bytes.size() || size > buffer.bytes.size() - first) {
            fail_inconsistent_chunk();
        }
        text = bytes + first;
        length = static_cast<size_t>(size);
    };
    auto add_code = [&](uint32_t code) {
        // The order of the tests matters: leaving dictionary mode clears code_map_, even in the
        // middle of this chunk, so the mode must be known before the map is read. A code out of
        // range falls through to text_of, which rejects it.
        if (dictionary_mode_ && code < distinct && code_map_[code] != UNMAPPED) {
            const uint32_t index = code_map_[code];
            indices_.push_back(index);
            levels_.push_back(1);
            // The mark holds the serial of the last page that counted this text. Repeats cannot
            // change a page's bounds, so each text is compared once per page, and raising
            // page_serial_ makes the marks stale without visiting them.
            uint32_t &mark = dictionary_.mark(index);
            if (mark != page_serial_) {
                mark = page_serial_;
                page_stats_.add_text(dictionary_.text(index), dictionary_.length(index));
            }
            return;
        }
        const char *text;
        size_t length;
        text_of(code, text, length);
        add_text(text, length);
        // Tested again because add_text may just have given up the dictionary; indices_ and
        // code_map_ are then empty and there is no index to remember.
        if (dictionary_mode_) {
            code_map_[code] = indices_.back();
        }
    };
    std::pair<size_t, size_t> entries{static_cast<size_t>(begin_row), static_cast<size_t>(end_row)};
    if (buffer.sparse) {
        // A sparse buffer has one code per listed row, a dense one has a code for each row.
        if (buffer.rows.size() != buffer.codes.size()) {
            fail_inconsistent_chunk();
        }
        entries = sparse_entries(buffer, begin_row, end_row);
    } else if (buffer.codes.size() < static_cast<size_t>(end_row)) {
        fail_inconsistent_chunk();
    }
    size_t j = entries.first;
    for (int32_t row = begin_row; row < end_row; ++row) {
        if (!buffer.sparse) {
            add_code(buffer.codes[static_cast<size_t>(row)]);
        } else if (j < entries.second && buffer.rows[j] == row) {
            add_code(buffer.codes[j++]);
        } else {
            // Rows that are not listed go through the same mapping, so the empty text too is
            // looked up just once while the dictionary lasts.
            add_code(EMPTY_TEXT_CODE);
        }
        finish_row();
    }
}

void ColumnWriter::add_text(const char *text, size_t length) {
    levels_.push_back(1);
    if (dictionary_mode_) {
        uint32_t index;
        if (dictionary_.find_or_add(text, length, options_.dictionary_bytes, index)) {
            indices_.push_back(index);
            uint32_t &mark = dictionary_.mark(index);
            if (mark != page_serial_) {
                mark = page_serial_;
                page_stats_.add_text(text, length);
            }
            return;
        }
        // The dictionary is full: the rows so far become a dictionary page of their own,
        // and this row starts the PLAIN pages.
        levels_.resize(levels_.size() - 1);
        // The level of this row was taken back above so that the flushed page holds only rows that
        // have their index. It is added again below as the first level of the new page.
        fall_back_to_plain();
        levels_.push_back(1);
    }
    // PLAIN stores a text as a 4-byte length and its bytes, so "abc" takes 7 bytes.
    const uint32_t stored_length = static_cast<uint32_t>(length);
    values_.append(reinterpret_cast<const uint8_t *>(&stored_length), sizeof stored_length);  // little-endian
    values_.append(reinterpret_cast<const uint8_t *>(text), length);
    page_stats_.add_text(text, length);
}

// The flush must come first, because flush_page chooses the encoding by dictionary_mode_ and would
// otherwise leave the pending indices out of the page. The dictionary is not cleared here: pages
// already written with it still need its texts, and finish_row_group writes them.
void ColumnWriter::fall_back_to_plain() {
    flush_page();
    dictionary_mode_ = false;
    code_map_.clear();
}

// Before its first page, a dictionary must show that it pays: a page whose texts are
// mostly distinct would cost the dictionary and the indices besides the texts. Such a
// page's texts become PLAIN values, and the column chunk goes on without a dictionary.
void ColumnWriter::drop_dictionary_unless_it_pays() {
    // Once a page of indices is written the dictionary has to stay. Before that, distinct texts
    // are weighed against non-null rows: if the constant were 2, a page of 1,000 indices would
    // keep up to 500 texts and drop the dictionary at 501.
    if (!dictionary_mode_ || wrote_dictionary_ || indices_.empty() ||
        dictionary_.size() * DICTIONARY_MAX_DISTINCT_SHARE_INVERSE <= indices_.size()) {
        return;
    }
    // Rebuilt in row order from the indices, so levels_ and the page's statistics remain valid as
    // they are. The dictionary can be cleared only after this loop, which reads its texts.
    values_.clear();
    for (const uint32_t index : indices_) {
        const uint32_t length = static_cast<uint32_t>(dictionary_.length(index));
        values_.append(reinterpret_cast<const uint8_t *>(&length), sizeof length);  // little-endian
        values_.append(reinterpret_cast<const uint8_t *>(dictionary_.text(index)), length);
    }
    indices_.clear();
    dictionary_.clear();
    dictionary_mode_ = false;
    code_map_.clear();
}

// Does nothing without pending rows, so it can be called at any time. The order inside matters:
// the dictionary decision comes before the encoding is chosen, and the statistics are encoded and
// merged before they are reset.
void ColumnWriter::flush_page() {
    const size_t rows = levels_.size();
    if (rows == 0) {
        return;
    }
    drop_dictionary_unless_it_pays();
    std::vector<uint8_t> &raw_page = raw_page_scratch();
    raw_page.clear();
    // Definition levels: a 4-byte length, then the hybrid encoding at bit width 1.
    raw_page.resize(4);
    // A page with no nulls, or with nothing else, has one level repeated throughout, so a single
    // run covers it without scanning the levels.
    if (page_nulls_ == 0 || page_nulls_ == static_cast<int64_t>(rows)) {
        encode_rle_run(page_nulls_ == 0 ? 1 : 0, rows, 1, raw_page);
    } else {
        encode_rle_hybrid(levels_.data(), rows, 1, raw_page);
    }
    // The length is known only now, so it is written over the 4 bytes reserved at the front, which
    // it does not count.
    const uint32_t level_bytes = static_cast<uint32_t>(raw_page.size() - 4);
    std::memcpy(raw_page.data(), &level_bytes, 4);

    DataPageHeader header;
    // Counts rows, nulls included, not the values stored.
    header.num_values = static_cast<int32_t>(rows);
    // A text page of nulls alone has no indices and is written as PLAIN with no values, so it does
    // not call for a dictionary page by itself.
    if (dictionary_mode_ && !indices_.empty()) {
        header.encoding = Encoding::RLE_DICTIONARY;
        // The width follows the whole dictionary so far, not just this page's texts: five texts
        // have a largest index of 4 and take 3 bits. It is stored in one byte ahead of the
        // indices.
        const uint32_t largest = dictionary_.size() == 0 ? 0 : static_cast<uint32_t>(dictionary_.size() - 1);
        // Bit width 0 is legal for a one-text dictionary, but not every reader takes it.
        const int width = std::max(1, bit_width_for(largest));
        raw_page.push_back(static_cast<uint8_t>(width));
        encode_rle_hybrid(indices_.data(), indices_.size(), width, raw_page);
        wrote_dictionary_ = true;
    } else {
        header.encoding = Encoding::PLAIN;
        raw_page.insert(raw_page.end(), values_.begin(), values_.end());
        wrote_plain_ = true;
    }
    page_stats_.add_nulls(page_nulls_);
    header.statistics = page_stats_.encode(options_.max_statistics_bytes);
    store_page(raw_page, header);

    chunk_stats_.merge(page_stats_);
    chunk_rows_ += static_cast<int64_t>(rows);
    levels_.clear();
    values_.clear();
    indices_.clear();
    page_nulls_ = 0;
    page_stats_.reset();
    ++page_serial_;
}

// Returns either `raw` itself or this thread's compression buffer. The caller owns neither and
// must copy the bytes before the next page is compressed.
const std::vector<uint8_t> &ColumnWriter::page_body(const std::vector<uint8_t> &raw, const char *what) {
    // Page headers hold sizes as int32.
    if (raw.size() > static_cast<size_t>(INT32_MAX)) {
        throw std::length_error(std::string(what) + " of column '" + plan_.name + "' exceeds 2 GiB.");
    }
    if (options_.codec == Codec::UNCOMPRESSED) {
        return raw;
    }
    std::vector<uint8_t> &compressed = compressed_scratch();
    compressed.clear();
    compress(options_.codec, options_.level, raw.data(), raw.size(), compressed);
    return compressed;
}

void ColumnWriter::store_page(const std::vector<uint8_t> &raw, DataPageHeader header) {
    const std::vector<uint8_t> *body = &page_body(raw, "A Parquet page");
    header.uncompressed_size = static_cast<int32_t>(raw.size());
    header.compressed_size = static_cast<int32_t>(body->size());
    PageBuffer page = take_buffer();
    encode_page_header(header, page);
    // The header's two sizes leave out the header itself, while the chunk totals include it. A
    // 30-byte header with 1,000 raw bytes compressed to 400 adds 1,030 to chunk_uncompressed_ and
    // 430 to page_bytes_.
    const size_t header_size = page.size();
    page.insert(page.end(), body->begin(), body->end());
    chunk_uncompressed_ += static_cast<int64_t>(header_size + raw.size());
    page_bytes_ += page.size();
    pages_.push_back(std::move(page));
}

PageBuffer ColumnWriter::take_buffer() {
    if (spare_pages_.empty()) {
        return PageBuffer();
    }
    PageBuffer buffer = std::move(spare_pages_.back());
    spare_pages_.pop_back();
    // Clearing drops the old page's bytes but keeps the allocation, which is the point of reusing
    // it.
    buffer.clear();
    return buffer;
}

// Takes back page buffers whose bytes are no longer needed; take_buffer hands them out again and
// overwrites them.
void ColumnWriter::recycle(std::vector<PageBuffer> &&pages) {
    for (PageBuffer &page : pages) {
        spare_pages_.push_back(std::move(page));
    }
    pages.clear();
}

// An estimate that flushes nothing: pending values count uncompressed, an index as one byte and a
// level as one bit. 8,000 pending rows with an index each add 9,000 bytes.
uint64_t ColumnWriter::encoded_bytes() const {
    return page_bytes_ + values_.size() + indices_.size() + levels_.size() / 8 +
           (dictionary_mode_ ? dictionary_.page().size() : 0);
}

EncodedColumnChunk ColumnWriter::finish_row_group() {
    // Comes first because this last page can still add to the dictionary's use, the statistics and
    // the totals read below.
    flush_page();
    EncodedColumnChunk chunk;
    ColumnChunkMetadata &metadata = chunk.metadata;
    metadata.codec = options_.codec;
    metadata.num_values = chunk_rows_;
    metadata.statistics = chunk_stats_.encode(options_.max_statistics_bytes);
    int64_t uncompressed = chunk_uncompressed_;
    // The dictionary is complete only now, yet its page must precede the data pages that refer to
    // it, so it goes into chunk.pages first.
    if (wrote_dictionary_) {
        const std::vector<uint8_t> &entries = dictionary_.page();
        const std::vector<uint8_t> *body = &page_body(entries, "The dictionary");
        DictionaryPageHeader header;
        header.uncompressed_size = static_cast<int32_t>(entries.size());
        header.compressed_size = static_cast<int32_t>(body->size());
        header.num_values = static_cast<int32_t>(dictionary_.size());
        PageBuffer page = take_buffer();
        encode_page_header(header, page);
        // At this point `page` holds only the header, so this adds the header and the uncompressed
        // entries; the body follows on the next line.
        uncompressed += static_cast<int64_t>(page.size() + entries.size());
        page.insert(page.end(), body->begin(), body->end());
        // Offsets count from the start of the column chunk. After a dictionary page of 500 bytes
        // the data begins at 500, and with 2,000 bytes of data pages the compressed total below is
        // 2,500.
        metadata.dictionary_page_offset = 0;
        metadata.data_page_offset = static_cast<int64_t>(page.size());
        chunk.pages.push_back(std::move(page));
    }
    metadata.total_uncompressed_size = uncompressed;
    metadata.total_compressed_size = metadata.data_page_offset + static_cast<int64_t>(page_bytes_);
    // PLAIN also names the dictionary page's encoding; RLE is the definition levels'.
    if (wrote_dictionary_ || wrote_plain_ || chunk_rows_ == 0) {
        metadata.encodings.push_back(Encoding::PLAIN);
    }
    metadata.encodings.push_back(Encoding::RLE);
    if (wrote_dictionary_) {
        metadata.encodings.push_back(Encoding::RLE_DICTIONARY);
    }
    for (PageBuffer &page : pages_) {
        chunk.pages.push_back(std::move(page));
    }

    // The next row group's column chunk, which tries a dictionary again: texts may
    // repeat more further on (a sorted file, say), and a dictionary that fills costs
    // no more than its limit.
    pages_.clear();
    page_bytes_ = 0;
    chunk_rows_ = 0;
    chunk_uncompressed_ = 0;
    wrote_plain_ = false;
    wrote_dictionary_ = false;
    chunk_stats_.reset();
    // The dictionary page has been copied into the chunk by now, so its texts can go.
    dictionary_.clear();
    dictionary_mode_ = is_text(plan_.source);
    return chunk;
}

}  // namespace parquet
