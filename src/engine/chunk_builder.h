// The decode thread's chunk under construction: appending cells, completing rows,
// sizing and reserving chunks from a running row-size estimate, and the sparse to dense
// switch of string columns. Decode thread only; nothing here is shared until a
// completed chunk is given away with take_chunk.
#ifndef VORLIQ_ENGINE_CHUNK_BUILDER_H
#define VORLIQ_ENGINE_CHUNK_BUILDER_H

#include "engine/column_model.h"
#include "engine/constants.h"
#include "engine/counters.h"
#include "engine/handoff_queue.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "parser/vq.h"

class ChunkBuilder {
public:
    // `missing_value`: the NaN numeric missing values are built from. `chunk_bytes`: the
    // byte budget per chunk (0: none). The row-size estimate is published to `counters`.
    ChunkBuilder(double missing_value, uint64_t chunk_bytes, ReaderCounters &counters);
    ChunkBuilder(const ChunkBuilder &) = delete;
    ChunkBuilder &operator=(const ChunkBuilder &) = delete;

    // Fixes the selected columns and the declared row count. Once, before begin_chunk.
    // `numbers_in_place`: numeric values are not appended but written by the decoder
    // straight into number_column(position)[filling_rows()]; the builder keeps room for
    // the row being built and trims the columns to the completed rows when the chunk is
    // given away.
    void select(const std::vector<ColumnSpec> &columns, int64_t rows_total, bool numbers_in_place = false);
    // Starts a chunk with the request's row limit and layout, reusing its spare chunk.
    void begin_chunk(ChunkRequest request);

    size_t column_count() const { return is_string_.size(); }
    bool is_string(size_t position) const { return is_string_[position]; }
    // The stored value for a SAS missing value tagged `tag` (0 or 1: plain missing).
    double missing_value(unsigned char tag) const { return missing_values_[tag]; }
    // The 256 stored missing values, by tag.
    const double *missing_values() const { return missing_values_.data(); }
    // Numbers in place: the numeric column at `position` of the filling chunk, with room
    // for the row being built; valid until numbers_moved() says otherwise.
    double *number_column(size_t position) { return filling_->columns[position].values.data(); }
    // Numbers in place: true once, after the filling chunk's numeric columns moved (a new
    // chunk, or more room), until the next call.
    bool numbers_moved() {
        const bool moved = numbers_moved_;
        numbers_moved_ = false;
        return moved;
    }
    void append_number(size_t position, double value);
    // `length` bytes at `text` (null only when `length` is 0).
    void append_string(size_t position, const char *text, size_t length);
    // The texts of the row being built, each for the selected column its `column` names.
    void append_texts(const vq_text_cell *cells, size_t count);
    // Completes the row being built. True when the chunk is now full.
    bool complete_row();

    bool has_chunk() const { return filling_ != nullptr; }
    int32_t filling_rows() const { return filling_ ? filling_->row_count : 0; }
    // Removes the values of a row that was begun but never completed.
    void drop_partial_row();
    // Completes the chunk (pads dense offsets, updates the estimate) and gives it away.
    std::unique_ptr<ColumnChunk> take_chunk();
    // Frees the chunk being filled.
    void discard_chunk() { filling_.reset(); }

private:
    void reserve_chunk();
    void sample_rows(int32_t upto);
    void finish_chunk();
    void publish_estimate();
    // Numbers in place: room in every numeric column for at least `rows` rows.
    void make_number_room(size_t rows);
    // Estimated R bytes of one stored string of `length` bytes in selected column `i`,
    // rounded to whole bytes.
    uint64_t string_value_cost(size_t i, size_t length) const {
        const std::vector<uint64_t> &costs = string_cost_by_length_[i];
        return length < costs.size() ? costs[length] : rounded_string_cost(i, length);
    }
    uint64_t rounded_string_cost(size_t i, size_t length) const;
    // Fills string_cost_by_length_ from new_string_share_.
    void tabulate_string_costs();

    // Per selected string column: the table from the filling chunk's non-empty distinct
    // texts to their codes, open addressing, each slot the top half of the text's hash
    // over the code (0: empty, as no non-empty text has code 0); and the counts that turn
    // coding off for the rest of the read.
    struct TextCoder {
        bool enabled = false;
        uint64_t lookups = 0;  // coded texts, over the read
        uint64_t made = 0;     // codes made, over the read
        std::vector<uint64_t> slots;
    };
    // The step append_string and append_texts share.
    inline void append_text(ColumnChunk &chunk, size_t position, const char *text, size_t length);
    // Stores the text of chunk row `row` of a coded column as its code. False when
    // coding stopped instead: the column is plain now and the text is not stored yet.
    inline bool append_coded(ColumnBuffer &buffer, size_t position, int32_t row, const char *text, size_t length);
    // The code of a non-empty text, made if the text is new. False when coding stopped.
    inline bool code_of(size_t position, ColumnBuffer &buffer, const char *text, size_t length, uint32_t &code);
    // A text without a code yet: stores it and gives it the next code, or stops coding
    // the column. `slot` is the empty slot the lookup ended at, `tag` the top half of the
    // text's hash.
    bool add_code(size_t position, ColumnBuffer &buffer, const char *text, size_t length, size_t slot, uint64_t tag,
                  uint32_t &code);
    // Fills the column's table anew, with `slot_count` slots, from its distinct texts.
    static void rehash_codes(TextCoder &coder, const ColumnBuffer &buffer, size_t slot_count);
    // Turns the column plain for the rest of the read: its entries so far get their
    // texts' bytes and offsets, with room for the rest of the chunk.
    void stop_coding(size_t position, ColumnBuffer &buffer);
    // Drops the entries of a coded column from chunk row `rows` on, and the distinct
    // texts only they had.
    static void drop_coded_entries(ColumnBuffer &buffer, TextCoder &coder, int32_t rows);
    // Bytes per text to reserve for a plain column.
    double reserved_text_width(size_t position) const;

    const uint64_t chunk_bytes_;
    ReaderCounters &counters_;
    std::array<double, 256> missing_values_;

    // The selection.
    bool numbers_in_place_ = false;
    size_t number_room_ = 0;  // rows every numeric column of the filling chunk holds
    bool numbers_moved_ = false;
    std::vector<bool> is_string_;
    std::vector<uint64_t> storage_width_;
    uint64_t base_row_bytes_ = ROW_BASE_BYTES;
    int64_t rows_total_ = 0;
    uint64_t rows_completed_ = 0;

    // The chunk being filled.
    std::unique_ptr<ColumnChunk> filling_;
    int32_t chunk_row_limit_ = 1;

    // The row-size sample.
    int32_t sampled_rows_ = 0;
    int32_t sampled_upto_ = 0;
    std::vector<uint64_t> string_bytes_total_;
    std::vector<double> string_bytes_mean_;
    // Per selected column, while sampling: the distinct stored strings and the count of
    // stored strings; then the share of stored strings that were new (1 until known).
    std::vector<std::unordered_set<std::string>> sampled_strings_;
    std::vector<uint64_t> sampled_stored_;
    std::vector<double> new_string_share_;
    // Per selected string column, string_value_cost by length up to the stored width
    // (or STRING_COST_TABLE_WIDTH), so that a cell costs a lookup.
    std::vector<std::vector<uint64_t>> string_cost_by_length_;

    std::vector<TextCoder> coders_;
};

// Rewrites a sparse string column, whose last stored string belongs to `row`, into the
// dense layout in place: `offsets` gets row + 2 entries and `rows` is emptied.
void turn_dense(ColumnBuffer &buffer, int32_t row);

#endif
