// Tuning constants of the reader engine.
#ifndef VORLIQ_ENGINE_CONSTANTS_H
#define VORLIQ_ENGINE_CONSTANTS_H

#include <cstddef>
#include <cstdint>

// Longest time the consumer waits on the decode thread before polling for an interrupt.
constexpr int WAIT_SLICE_MS = 50;

// Rows folded into the row-size estimate before it is trusted.
constexpr int32_t SAMPLE_ROWS = 256;

// Estimated bytes a row takes in R. Per selected column: a double, or the pointer to a
// string. Each stored string adds R's string object (its header and bytes), counted
// only for the share of values that are new: R keeps one copy of equal strings, and a
// column of repeated codes costs little more than its pointers. The share comes from
// the row-size sample; until it is complete every string counts as new. Plus a fixed
// cost per row overall.
constexpr uint64_t NUMERIC_ROW_COST = 8;
constexpr uint64_t STRING_ROW_COST = 8;
constexpr double STRING_OBJECT_COST = 48;
constexpr uint64_t ROW_BASE_BYTES = 8;
// String lengths up to which the cost of a stored string is looked up, not computed.
constexpr uint64_t STRING_COST_TABLE_WIDTH = 1024;

// Emptied chunks kept for reuse so that their buffers keep their capacity.
constexpr size_t MAX_SPARE_CHUNKS = 2;

// A sparse string column turns dense from this chunk row on, once more than half of
// its rows hold a stored string.
constexpr int32_t DENSE_SWITCH_MIN_ROW = 255;

// Headroom over the row-size estimate when reserving buffers, and the bytes per string
// value assumed (at most) before the estimate exists.
constexpr double RESERVE_HEADROOM = 1.25;
constexpr uint64_t UNSAMPLED_STRING_WIDTH_CAP = 64;

// Rows of room the numeric columns of a chunk get from its reservation when the decoder
// writes numbers in place (the room is written, not just reserved); past that they
// double as rows arrive. Bounds the memory that a declared row count alone can make the
// reader touch.
constexpr uint64_t NUMBER_ROOM_FIRST_ROWS = 65536;

// Text codes of a string column: the first slots of its table; the texts coded after
// which coding stops for the rest of the read when more than one in CODER_MIN_REPEATS
// of them was new; the most distinct texts in one chunk (more also stop it).
constexpr size_t CODER_FIRST_SLOTS = 64;
constexpr uint64_t CODER_TRIAL_LOOKUPS = 4096;
constexpr uint64_t CODER_MIN_REPEATS = 4;
constexpr uint32_t CODER_MAX_CODES = 1u << 16;

// Diagnostics kept from one parse. A parse reports a few; the cap only bounds what a
// damaged file could make a decoder report.
constexpr size_t MAX_PARSER_MESSAGES = 32;

// Separates the parser's diagnostics in a reader's error message.
constexpr const char *PARSER_MESSAGE_SEPARATOR = "; ";

#endif
