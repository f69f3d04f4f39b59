// The column model shared by the decode thread, which fills chunks, and the consumers
// (data frames, Arrow batches, diagnostics), which read them once handed over.
#ifndef VORLIQ_ENGINE_COLUMN_MODEL_H
#define VORLIQ_ENGINE_COLUMN_MODEL_H

#include <cstdint>
#include <string>
#include <vector>

#include "engine/growing_array.h"
#include "engine/number_vector.h"

#include "sas7bdat/sas_epoch.h"  // the shifts that date and datetime kinds imply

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
    ColumnKind kind = KIND_PLAIN;  // set on the consumer's copy after opening
};

// What the file declares, as the decode thread publishes it once the column selection is
// known. The decode thread hands its copy over and never touches it again.
struct FileMetadata {
    std::vector<ColumnSpec> columns;  // selected columns, output order
    std::string file_encoding;
    std::string table_name;
    std::string file_label;
    std::string compression = "none";
    int64_t rows_total = 0;
};

// One column inside a chunk. Numeric columns use `values` (one double per row, missing
// values as NaN-boxed NAs). String columns hold entries: in the dense layout (`sparse`
// false) one per row, in the sparse layout (`sparse` true) one per non-empty text, entry
// j belonging to row rows[j] (ascending; rows not listed are empty). A column may turn
// dense inside a chunk, so consumers test `sparse` per column per chunk.
//
// Plain texts (`coded` false): `bytes` holds every entry's text, concatenated, and
// entry k spans bytes[offsets[k], offsets[k+1]); `offsets` starts with a 0 entry.
//
// Coded texts (`coded` true): `bytes` holds the chunk's distinct texts of the column,
// each once, and `codes[k]` names the text of entry k. Code c's text is the
// `distinct_lengths[c]` bytes at `distinct_offsets[c]` in `bytes`; code 0
// (EMPTY_TEXT_CODE) is the empty text, the others are the non-empty texts numbered in
// the order first met, no two equal. `offsets` holds only its 0 entry. Texts that repeat
// are stored once, and a cell costs its code. Columns whose texts rarely repeat are not
// coded, or stop being coded (the entries so far turn plain) inside a chunk.
constexpr uint32_t EMPTY_TEXT_CODE = 0;

struct ColumnBuffer {
    GrowingArray<char> bytes;
    GrowingArray<uint64_t> offsets;
    std::vector<int32_t> rows;
    bool sparse = false;
    bool coded = false;
    GrowingArray<uint32_t> codes;
    GrowingArray<uint64_t> distinct_offsets;
    GrowingArray<uint64_t> distinct_lengths;
    uint64_t capacity_rows = 0;
    NumberVector values;  // while filling, entries past the completed rows may be unwritten room
};

// The entries a string column holds.
inline size_t entry_count(const ColumnBuffer &buffer) {
    return buffer.coded ? buffer.codes.size() : buffer.offsets.size() - 1;
}

// Consecutive completed rows of all selected columns.
struct ColumnChunk {
    std::vector<ColumnBuffer> columns;  // in the order of the selected columns
    int32_t row_count = 0;
    uint64_t byte_total = 0;
    std::vector<uint64_t> row_end_bytes;  // cumulative estimate after each row
};

#endif
