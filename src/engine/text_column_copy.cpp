// Copies of whole-read text columns; see text_column_copy.h.
#include "engine/text_column_copy.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

std::atomic<uint64_t> TextColumnCopy::live_bytes_{0};

namespace {

[[noreturn]] void fail_inconsistent_chunk() {
    throw std::runtime_error("Internal error: a decoded chunk is inconsistent with its row count.");
}

// Row and text numbers are 32-bit in the row map; a whole read holds at most 2^31 - 1
// rows, and every text belongs to a row, so only a shared empty text can come on top.
constexpr uint64_t MAX_TEXTS = std::numeric_limits<uint32_t>::max();

} // namespace

// The single leading 0 is the start of text 0, and it makes text_count(), the size less one, come
// out as 0 for an empty copy.
TextColumnCopy::TextColumnCopy() : offsets_{0} {}

// Takes off exactly what finish() added; for a copy never finished that is 0.
TextColumnCopy::~TextColumnCopy() { live_bytes_.fetch_sub(counted_); }

// Counts capacity rather than size, since reserved but unfilled room is held memory too.
uint64_t TextColumnCopy::byte_size() const {
    return bytes_.capacity() + offsets_.capacity() * sizeof(uint64_t) + row_text_.capacity() * sizeof(uint32_t);
}

// The amount is remembered so that the destructor subtracts the same number. As offsets_ is never
// empty, byte_size() is above 0, so a zero counted_ reliably means "not yet counted" and a second
// call adds nothing.
void TextColumnCopy::finish() {
    if (counted_ == 0) {
        counted_ = byte_size();
        live_bytes_.fetch_add(counted_);
    }
}

// Runs before the first plain slice is copied, and takes effect once; without expect_rows() it
// does nothing and the vectors grow as they need.
void TextColumnCopy::reserve_for(int64_t rows, uint64_t bytes) {
    if (reserved_ || expected_rows_ <= rows_ || rows <= 0) {
        return;
    }
    reserved_ = true;
    const double rest = static_cast<double>(expected_rows_ - rows_);
    // For 1000 expected rows and a first slice of 100 rows holding 800 bytes, the mean is 8, so
    // 1000 * 8 * 1.125 + 64 = 9064 bytes are reserved.
    const double mean = static_cast<double>(bytes) / static_cast<double>(rows);
    // A margin for texts that grow later in the file; a shortfall only costs one move.
    bytes_.reserve(bytes_.size() + static_cast<size_t>(rest * mean * 1.125) + 64);
    if (mapped_) {
        row_text_.reserve(static_cast<size_t>(expected_rows_));
    } else {
        offsets_.reserve(static_cast<size_t>(expected_rows_) + 1);
    }
}

// Text numbers follow the order of adding, and the end of one text is the start of the next, so
// bytes must go in at the end and one offset per text.
uint32_t TextColumnCopy::add_text(const char *bytes, uint64_t length) {
    if (text_count() >= MAX_TEXTS) {
        throw std::runtime_error("Too many texts in one column for a whole read.");
    }
    bytes_.insert(bytes_.end(), bytes, bytes + length);
    offsets_.push_back(bytes_.size());
    return static_cast<uint32_t>(text_count() - 1);
}

// Adds a text of length 0 on first use and returns the same number afterwards. The field is a
// signed 64-bit integer so that -1 can mean "none yet" beside every 32-bit number.
uint32_t TextColumnCopy::empty_text() {
    if (empty_text_ < 0) {
        empty_text_ = add_text(nullptr, 0);
    }
    return static_cast<uint32_t>(empty_text_);
}

void TextColumnCopy::start_row_map() {
    if (mapped_) {
        return;
    }
    mapped_ = true;
    row_text_.reserve(static_cast<size_t>(std::max(rows_, expected_rows_)));
    // Up to now row k was text k, so the rows already present are mapped to their own numbers.
    for (int64_t row = 0; row < rows_; ++row) {
        row_text_.push_back(static_cast<uint32_t>(row));
    }
}

// Plain dense slices are copied as one block while there is no row map; other slices, and any
// slice once the map exists, go through append_mapped(). rows_ moves only at the end, so a slice
// that is refused is not counted.
void TextColumnCopy::append(const ColumnBuffer &buffer, int32_t begin_row, int32_t end_row) {
    if (begin_row < 0 || end_row < begin_row) {
        fail_inconsistent_chunk();
    }
    const int64_t count = end_row - begin_row;
    if (count == 0) {
        return;
    }
    if (!buffer.coded && !buffer.sparse && !mapped_) {
        // Plain dense rows onto an unmapped copy: row k stays text k.
        if (buffer.offsets.size() < static_cast<size_t>(end_row) + 1 ||
            buffer.bytes.size() < buffer.offsets[static_cast<size_t>(end_row)] ||
            buffer.offsets[static_cast<size_t>(begin_row)] > buffer.offsets[static_cast<size_t>(end_row)]) {
            fail_inconsistent_chunk();
        }
        const uint64_t first = buffer.offsets[static_cast<size_t>(begin_row)];
        const uint64_t last = buffer.offsets[static_cast<size_t>(end_row)];
        reserve_for(count, last - first);
        // Moves offsets from the chunk's numbering to this copy's. With 10 bytes held and a slice
        // starting at 100, the shift is -90 modulo 2^64, and a chunk offset of 105 becomes 15.
        const uint64_t shift = bytes_.size() - first;  // unsigned wrap-around cancels out
        bytes_.insert(bytes_.end(), buffer.bytes.data() + first, buffer.bytes.data() + last);
        const size_t offsets_before = offsets_.size();
        for (int64_t r = begin_row + 1; r <= end_row; ++r) {
            const uint64_t offset = buffer.offsets[static_cast<size_t>(r)];
            // A decreasing offset would make text_length() wrap around. Both vectors are then cut
            // back to their sizes before this slice; first + shift is the old size of bytes_.
            if (offset < buffer.offsets[static_cast<size_t>(r - 1)]) {
                offsets_.resize(offsets_before);
                bytes_.resize(first + shift);
                fail_inconsistent_chunk();
            }
            offsets_.push_back(offset + shift);
        }
        rows_ += count;
        return;
    }

    // From here texts and rows no longer correspond one to one, so the map has to exist before
    // rows_ grows again. It is never dropped, even if later slices are plain and dense.
    start_row_map();
    const uint32_t empty = empty_text();
    // Where this slice's rows begin in the map, and the size to return to on failure.
    const size_t base = row_text_.size();
    if (buffer.sparse) {
        row_text_.resize(base + static_cast<size_t>(count), empty);  // rows not listed stay empty
    }
    try {
        append_mapped(buffer, begin_row, end_row, base, empty);
    } catch (...) {
        row_text_.resize(base);  // the rows before stay as they were; texts added are unused
        throw;
    }
    rows_ += count;
}

void TextColumnCopy::append_mapped(const ColumnBuffer &buffer, int32_t begin_row, int32_t end_row, size_t base,
                                   uint32_t empty) {
    // The entries of the slice: for sparse columns those whose row lies in it.
    size_t first_entry = static_cast<size_t>(begin_row);
    size_t last_entry = static_cast<size_t>(end_row);
    const size_t entries = entry_count(buffer);
    if (buffer.sparse) {
        if (buffer.rows.size() != entries) {
            fail_inconsistent_chunk();
        }
        // The binary search relies on rows being in ascending order. For listed rows 2, 5, 9 and
        // the slice [3, 9), it gives entries [1, 2): only row 5, which lands at base + 2.
        first_entry = static_cast<size_t>(std::lower_bound(buffer.rows.begin(), buffer.rows.end(), begin_row) -
                                          buffer.rows.begin());
        last_entry = static_cast<size_t>(std::lower_bound(buffer.rows.begin(), buffer.rows.end(), end_row) -
                                         buffer.rows.begin());
    } else if (entries < last_entry) {
        fail_inconsistent_chunk();
    }
    // Sparse entries fill their rows' places; dense ones, one per row in order, are
    // appended.
    auto put = [&](size_t entry, uint32_t text) {
        if (buffer.sparse) {
            row_text_[base + static_cast<size_t>(buffer.rows[entry] - begin_row)] = text;
        } else {
            row_text_.push_back(text);
        }
    };

    if (buffer.coded) {
        const size_t distinct = buffer.distinct_offsets.size();
        if (buffer.distinct_lengths.size() != distinct) {
            fail_inconsistent_chunk();
        }
        // Kept for this call only, so another slice of the same chunk adds its texts anew.
        std::vector<int64_t> number(distinct, -1);  // per code: its text number once added
        // Only codes used within the slice are copied; distinct texts that no row here refers to
        // cost nothing.
        for (size_t k = first_entry; k < last_entry; ++k) {
            const uint32_t code = buffer.codes[k];
            if (code >= distinct) {
                fail_inconsistent_chunk();
            }
            if (number[code] < 0) {
                const uint64_t begin = buffer.distinct_offsets[code];
                const uint64_t length = buffer.distinct_lengths[code];
                // Compares by subtraction because begin + length could overflow and slip past the
                // check.
                if (begin > buffer.bytes.size() || length > buffer.bytes.size() - begin) {
                    fail_inconsistent_chunk();
                }
                number[code] = length == 0 ? empty : add_text(buffer.bytes.data() + begin, length);
            }
            put(k, static_cast<uint32_t>(number[code]));
        }
    } else {
        // Offsets are indexed by entry, not by row, and the last entry's end needs one offset more
        // than there are entries.
        if (buffer.offsets.size() < last_entry + 1 || buffer.bytes.size() < buffer.offsets[last_entry]) {
            fail_inconsistent_chunk();
        }
        for (size_t k = first_entry; k < last_entry; ++k) {
            const uint64_t begin = buffer.offsets[k];
            const uint64_t end = buffer.offsets[k + 1];
            if (end < begin) {
                fail_inconsistent_chunk();
            }
            put(k, end == begin ? empty : add_text(buffer.bytes.data() + begin, end - begin));
        }
    }
}
