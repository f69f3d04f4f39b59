// What a reader is opened with. Fixed at construction and read by both threads.
#ifndef VORLIQ_ENGINE_READER_OPTIONS_H
#define VORLIQ_ENGINE_READER_OPTIONS_H

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

// Asks the consumer's environment whether the user wants the read stopped. Returns
// normally when not; otherwise throws the exception that should reach the caller (the
// reader stops itself before letting it through). Called on the consumer's thread only,
// never with the reader's lock held.
using InterruptProbe = std::function<void()>;

struct ReaderOptions {
    std::string path;
    std::vector<std::string> requested_columns;  // empty: every column, file order
    std::string encoding_override;               // empty: the file's own encoding
    uint64_t chunk_bytes = 0;                    // 0: no byte limit
    // Row window handed to the decoder, which skips rows without converting them: the
    // first `row_offset` rows are left out, then at most `row_limit` rows (0: all) are
    // delivered. 64-bit: a file may hold more rows than 32 bits count.
    int64_t row_offset = 0;
    int64_t row_limit = 0;
    // Page range handed to the decoder: only the rows stored on pages [first_page,
    // end_page) are read (end_page 0: to the end), the row window applying within them.
    // Both 0: the whole file. The pages before the range cost a small read each.
    int64_t first_page = 0;
    int64_t end_page = 0;
    // The NaN every numeric missing value is built from: special missing values keep its
    // bits and carry their lower-case tag letter in bits 32 to 39.
    double missing_value = std::numeric_limits<double>::quiet_NaN();
    InterruptProbe interrupt_probe;  // none: never interrupted
    // Numeric cells written by the decoder straight into the chunk, a row at a time;
    // false hands every cell to the value callback (the two give the same chunks).
    bool numbers_in_place = true;
    // With numbers in place: the string cells of a row handed over together with it, in
    // one list, rather than one value callback each (the two give the same chunks).
    bool texts_in_bulk = true;
};

// The byte budget from a caller's double, truncated toward zero. A budget beyond the
// 64-bit range is no limit at all; a negative or NaN budget is refused with "Chunk byte
// limit must be a non-negative number.".
uint64_t chunk_bytes_from_double(double budget);

// A row count of the window from a caller's double, truncated toward zero; counts from
// 2^53 on (beyond which doubles skip whole numbers, and more rows than a file may hold)
// are 2^53. A negative or NaN count is refused with std::invalid_argument(`message`).
int64_t row_window_count(double count, const char *message);

#endif
