// One text column of a whole read, copied out of the engine's chunks so that it can
// outlive them.
//
// Chunks are recycled buffers: once their rows are consumed the decode thread refills
// them, so a column that hands its texts out lazily cannot point into them. It copies
// the bytes instead (a memcpy per slice, far cheaper than making R strings) and is
// immutable once finished; every reader of it may share it across threads.
//
// Texts are numbered: text k spans bytes[offsets[k], offsets[k+1]). While every slice
// appended is plain and dense, row k is text k and no row map is kept. The first sparse
// or coded slice starts the row map (one text number per row): rows a sparse slice
// leaves out, and the empty code of a coded slice, name one shared empty text, and each
// coded slice adds each distinct text it uses once.
#ifndef VORLIQ_ENGINE_TEXT_COLUMN_COPY_H
#define VORLIQ_ENGINE_TEXT_COLUMN_COPY_H

#include "engine/column_model.h"

#include <atomic>
#include <cstdint>
#include <vector>

class TextColumnCopy {
public:
    TextColumnCopy();
    ~TextColumnCopy();
    TextColumnCopy(const TextColumnCopy &) = delete;
    TextColumnCopy &operator=(const TextColumnCopy &) = delete;

    // Sizes the copy for `rows` rows in all, so that appends do not move what came
    // before: the offsets at once, the bytes once the first rows show their mean length.
    void expect_rows(int64_t rows) { expected_rows_ = rows; }
    // Appends rows [begin_row, end_row) of one chunk's column. Throws when the buffer
    // disagrees with those rows, leaving the rows appended before as they were.
    void append(const ColumnBuffer &buffer, int32_t begin_row, int32_t end_row);
    // Ends the appends; the copy counts towards live_bytes() from here until destroyed.
    void finish();

    int64_t rows() const { return rows_; }
    uint64_t text_count() const { return offsets_.size() - 1; }
    // The number of row `row`'s text (row < rows()).
    uint64_t text_of_row(int64_t row) const noexcept {
        return !mapped_ ? static_cast<uint64_t>(row) : row_text_[static_cast<size_t>(row)];
    }
    const char *text_bytes(uint64_t text) const noexcept { return bytes_.data() + offsets_[text]; }
    uint64_t text_length(uint64_t text) const noexcept { return offsets_[text + 1] - offsets_[text]; }
    // Whether rows are mapped to texts (texts may repeat) rather than row k being text k.
    bool row_mapped() const { return mapped_; }
    // The heap memory this copy holds.
    uint64_t byte_size() const;

    // Bytes held by every finished copy not yet destroyed, in this process.
    static uint64_t live_bytes() { return live_bytes_.load(); }

private:
    void start_row_map();
    uint32_t empty_text();
    uint32_t add_text(const char *bytes, uint64_t length);
    // Reserves room for the expected rows, judged by `rows` rows of `bytes` bytes.
    void reserve_for(int64_t rows, uint64_t bytes);
    // The row map's entries [base, base + end_row - begin_row) from a sparse or coded
    // buffer: a sparse buffer's places exist already, set to `empty`; a dense buffer's
    // are appended.
    void append_mapped(const ColumnBuffer &buffer, int32_t begin_row, int32_t end_row, size_t base, uint32_t empty);

    std::vector<char> bytes_;
    std::vector<uint64_t> offsets_;
    std::vector<uint32_t> row_text_;  // empty: row k is text k
    int64_t rows_ = 0;
    int64_t expected_rows_ = 0;
    bool mapped_ = false;             // whether row_text_ is in use
    bool reserved_ = false;           // whether reserve_for sized the copy
    int64_t empty_text_ = -1;         // the shared empty text's number, once needed
    uint64_t counted_ = 0;            // what finish() added to live_bytes_

    static std::atomic<uint64_t> live_bytes_;
};

#endif
