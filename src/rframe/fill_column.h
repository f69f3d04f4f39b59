// Constants of the conversion of taken rows into R vectors (Reader::fill_column).
#ifndef VORLIQ_RFRAME_FILL_COLUMN_H
#define VORLIQ_RFRAME_FILL_COLUMN_H

#include <cstdint>

// Rows (or stored sparse strings) converted between two interrupt polls.
constexpr int64_t INTERRUPT_BLOCK_ROWS = 16384;

// Dense string rows tested for emptiness together with one offset comparison.
constexpr int64_t EMPTY_GROUP_ROWS = 64;

// R's limit for the bytes of one string.
constexpr uint64_t MAX_R_STRING_BYTES = 2147483647;

#endif
