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
// values as NaN-boxed NAs). String columns use `bytes` and `offsets`:
//   dense  (`sparse` false): row k spans bytes[offsets[k], offsets[k+1]);
//   sparse (`sparse` true):  only non-empty strings are stored; string j belongs to row
//                            rows[j] and spans bytes[offsets[j], offsets[j+1]); rows not
//                            listed are empty.
// `offsets` always starts with a 0 entry. A column may turn dense inside a chunk, so
// consumers test `sparse` per column per chunk.
//
// Text codes (`coded` true): the chunk's distinct texts of the column, each numbered in
// the order first met. `codes[k]` is the code of entry k (the text between offsets[k]
// and offsets[k+1]; one code per entry, meaningless where that text is empty), and code
// c's text is the `distinct_lengths[c]` bytes at `distinct_offsets[c]` in `bytes`, equal
// byte for byte to every entry with that code. Columns whose texts rarely repeat are not
// coded; consumers that do not use the codes find the texts as without them.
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

// Consecutive completed rows of all selected columns.
struct ColumnChunk {
    std::vector<ColumnBuffer> columns;  // in the order of the selected columns
    int32_t row_count = 0;
    uint64_t byte_total = 0;
    std::vector<uint64_t> row_end_bytes;  // cumulative estimate after each row
};

#endif
