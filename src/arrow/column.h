// One column of a batch of taken rows as an Arrow array that owns all its memory.
#ifndef VORLIQ_ARROW_COLUMN_H
#define VORLIQ_ARROW_COLUMN_H

#include "arrow/storage.h"
#include "engine/reader.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The int32 offsets of Arrow's text layout bound one batch's text.
constexpr int64_t MAX_TEXT_BATCH_BYTES = 2147483647;

// Output rows between two interrupt checks.
constexpr int32_t ARROW_INTERRUPT_ROWS = 16384;

// The array of selected column `column` of `batch`: text, float64, date32 or
// timestamp[us, UTC] (see arrow_format_for), or with `tag_mode` the column's tag array,
// one-letter texts naming the SAS special missing value of each row and null elsewhere.
// Adds the capacity of its buffers to the reader's arrow_allocated_bytes. Throws on a
// value that the chosen type cannot hold exactly and on text beyond 2 GiB; polls the
// reader for a user interrupt every ARROW_INTERRUPT_ROWS rows and before each text copy.
sas_arrow::ArrayHandle build_arrow_column(Reader &reader, const SliceBatch &batch, size_t column,
                                          bool dates, bool tag_mode);

// The struct array of a whole batch: the selected columns, then one tag array per
// non-empty entry of `tag_columns`.
sas_arrow::ArrayHandle build_record_batch(Reader &reader, const SliceBatch &batch, bool dates,
                                          const std::vector<std::string> &tag_columns);

#endif
