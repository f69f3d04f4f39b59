// A SAS file, through its reader, into one Parquet file: the decode thread fills chunks
// while worker threads encode and compress the previous batch's columns; the calling
// thread (R's) takes the batches, waits for the workers, checks for interrupts and writes
// finished row groups and the footer. Plain C++, no R.
#ifndef VORLIQ_PARQUET_SAS_TO_PARQUET_H
#define VORLIQ_PARQUET_SAS_TO_PARQUET_H

#include "engine/reader.h"
#include "parquet/column_writer.h"
#include "parquet/output_file.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace parquet {

struct ConversionOptions {
    bool dates = true;
    std::vector<std::string> tag_columns;  // one per selected column, empty for none
    EncodingOptions encoding;
    int32_t batch_rows = 65536;               // rows taken from the reader at a time
    int64_t row_group_rows = 1000000;         // a row group ends at this many rows
    uint64_t row_group_bytes = 128ull << 20;  // or once its columns are this large encoded
    std::string created_by;
    size_t workers = 0;  // 0: one per core
};

// What was written.
struct ConversionSummary {
    int64_t rows = 0;
    size_t row_groups = 0;
    uint64_t bytes = 0;
};

// Writes the rows of `reader` into `out` as a complete Parquet file, without committing
// it: every row left (`rows` negative), or the next `rows` rows (fewer when the reader
// ends first), so that one reader can fill several files in turn. Throws what the
// reader, the encoders or the file throw; the reader's interrupt probe is polled while
// the workers run.
ConversionSummary write_parquet(Reader &reader, const ConversionOptions &options, OutputFile &out,
                                int64_t rows = -1);

}  // namespace parquet

#endif
