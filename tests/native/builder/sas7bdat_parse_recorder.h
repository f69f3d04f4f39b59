// Runs vq_parse_sas7bdat on a file held in memory and records everything the decoder
// hands to its handlers, plus every file operation: for whole-file tests of the decoder.
//
// The file handlers count opens, closes, reads per file offset and bytes read, and can
// refuse to read more than a budget (so a damaged file can never make a test read for
// ever). The value handler can stop after a number of calls.
#ifndef VORLIQ_TESTS_SAS7BDAT_PARSE_RECORDER_H
#define VORLIQ_TESTS_SAS7BDAT_PARSE_RECORDER_H

#include "vq.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace sas7bdat_build {

struct ParseSettings {
    int64_t row_offset = 0;
    int64_t row_limit = 0;
    // 0: the file is the bytes given. Larger: the file reads as this many bytes, those
    // past the given ones zero (a long file that holds few rows, without holding it).
    uint64_t apparent_size = 0;
    bool stop_after_metadata = false;       // the metadata handler ends the parse (VQ_ERR_ABORTED)
    int64_t first_page = 0;                 // page range (vq_set_page_range) when either is set
    int64_t end_page = 0;
    std::string file_encoding;              // empty: the file's own
    std::string handler_encoding = "UTF-8"; // empty: none (texts unconverted)
    bool value_handler = true;
    bool record_values = true;              // false: count value calls only
    uint64_t max_value_calls = 0;           // 0: no limit; else abort after this many
    uint64_t max_read_bytes = 0;            // 0: no limit; else reads beyond fail with -1
    uint64_t max_reads = 0;                 // 0: no limit; else further reads fail with -1
    std::vector<int> skip_columns;          // the variable handler answers VQ_CB_SKIP_VARIABLE
    // Numeric cells stored by the decoder through a row handler and a number target
    // instead of the value handler; they are recorded (and counted as value calls) all
    // the same, so the two ways give the same record.
    bool numbers_in_bulk = false;
    // String cells listed by the decoder for a row handler through a text target instead
    // of the value handler, except those of `per_cell_texts` (variable indexes); they are
    // recorded (and counted as value calls) all the same, when the row completes.
    bool texts_in_bulk = false;
    std::vector<int> per_cell_texts;
    // Every string variable gets omit_blank_strings: its blank cells are not delivered.
    bool omit_blank_strings = false;
};

struct RecordedVariable {
    int index = 0;
    int index_after_skipping = 0;
    int type = 0;
    uint64_t storage_width = 0;
    std::string name, label, format, informat;
};

struct RecordedCell {
    bool present = false;
    bool numeric = false;
    double number = 0;
    bool system_missing = false;
    char tag = 0;  // tagged missing
    std::string text;
};

struct ParseRecord {
    vq_error result = VQ_ERR_NONE;
    std::vector<std::string> messages;
    vq_file_facts facts{};  // what the parse found out about the file

    bool metadata_seen = false;
    int metadata_calls = 0;
    int64_t row_count = 0;
    int64_t var_count = 0;
    int compression = 0;
    int endianness = 0;
    bool is_64bit = false;
    std::string table_name, file_label, file_encoding;
    std::vector<RecordedVariable> variables;

    uint64_t value_calls = 0;
    bool value_before_metadata = false;
    std::vector<std::vector<RecordedCell>> rows;  // by observation index, then variable index

    int opens = 0;
    int closes = 0;
    uint64_t reads = 0;
    uint64_t bytes_read = 0;
    uint64_t update_calls = 0;
    std::map<int64_t, int> reads_at;  // file offset of a read -> number of reads there
    std::vector<std::pair<int64_t, uint64_t>> read_spans;  // every read: file offset, bytes got

    // Bytes read from [begin, end) of the file, whatever the reads that got them.
    uint64_t bytes_read_within(int64_t begin, int64_t end) const;

    // Texts in bulk: a row listed its texts out of variable order, or for a column that
    // is not listed.
    bool texts_misplaced = false;

    bool has_message_containing(const std::string &part) const;
};

ParseRecord parse_bytes(const std::vector<uint8_t> &file, const ParseSettings &settings = ParseSettings());

}  // namespace sas7bdat_build

#endif
