// The conversion of taken rows into R vectors.
#ifndef VORLIQ_R_FILL_COLUMN_H
#define VORLIQ_R_FILL_COLUMN_H

#include "rcpp_api.h"
#include "engine/reader.h"

#include <cstdint>

// Rows (or stored sparse strings) converted between two interrupt polls.
constexpr int64_t INTERRUPT_BLOCK_ROWS = 16384;

// Dense string rows tested for emptiness together with one offset comparison.
constexpr int64_t EMPTY_GROUP_ROWS = 64;

// R's limit for the bytes of one string.
constexpr uint64_t MAX_R_STRING_BYTES = 2147483647;

// Copies column `column` of the reader's selected columns, for every row of `batch`,
// into `target` (an existing vector of the column's type) from row
// `destination_offset` on. Date and datetime values move to R's 1970 epoch when `dates`
// is set. Checks the reader for an interrupt at least every INTERRUPT_BLOCK_ROWS rows.
void fill_column(Reader &reader, SEXP target, uint64_t column, bool dates, const SliceBatch &batch,
                 int32_t destination_offset);

#endif
