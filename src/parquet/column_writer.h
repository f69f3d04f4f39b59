// One column of the Parquet file being written: takes the rows of the engine's chunks
// as they come and keeps the column chunk of the current row group encoded (data pages
// compressed as soon as they fill), so that the chunks can be released at once.
//
// Numbers, dates and timestamps are written PLAIN. Texts are dictionary-encoded; when
// the dictionary of a column chunk outgrows its limit, the chunk's pages that follow are
// PLAIN (each row group starts with a dictionary again). A dictionary whose first page
// holds mostly distinct texts is dropped before it is written: that chunk is all PLAIN. Every column is OPTIONAL: SAS missing numbers are
// nulls, texts never are. Pages and column chunks carry min, max and null count.
//
// Each ColumnWriter is used by one thread at a time. Plain C++, no R.
#ifndef VORLIQ_PARQUET_COLUMN_WRITER_H
#define VORLIQ_PARQUET_COLUMN_WRITER_H

#include "engine/column_model.h"
#include "engine/growing_array.h"
#include "parquet/compression.h"
#include "parquet/file_metadata.h"
#include "parquet/page_statistics.h"
#include "parquet/text_dictionary.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace parquet {

// Where a Parquet column's values come from in the chunks.
enum class ColumnSource {
    NUMBER,     // a numeric column's doubles (dates and times too, when not converted)
    DATE,       // a SAS date as days since 1970-01-01
    TIMESTAMP,  // a SAS datetime as microseconds since 1970-01-01, SAS clock time
    TEXT,       // a text column
    TAG         // the letter of a numeric column's special missing values, else null
};

struct ColumnPlan {
    std::string name;
    size_t source_column = 0;  // the selected column of the chunks
    ColumnSource source = ColumnSource::NUMBER;
};

ColumnDescription describe(const ColumnPlan &plan);

// A dictionary pays when its first page's texts repeat: at most one in this many distinct.
constexpr size_t DICTIONARY_MAX_DISTINCT_SHARE_INVERSE = 2;

struct EncodingOptions {
    Codec codec = Codec::SNAPPY;
    int level = 0;
    size_t page_bytes = 1 << 20;        // values (before compression) per data page
    size_t max_page_rows = 1 << 17;     // rows per data page
    size_t dictionary_bytes = 1 << 20;  // distinct texts of a column chunk, PLAIN-encoded
    size_t max_statistics_bytes = 4096; // longer min or max texts are left out
};

// One page with its header, or several back to back.
using PageBuffer = std::vector<uint8_t>;

// A finished column chunk: its pages, each with its header, the dictionary page (if any)
// first, to be written in that order. The metadata's offsets are relative to the first
// page's first byte.
struct EncodedColumnChunk {
    std::vector<PageBuffer> pages;
    ColumnChunkMetadata metadata;
};

class ColumnWriter {
public:
    ColumnWriter(ColumnPlan plan, EncodingOptions options);

    // Appends rows [begin_row, end_row) of `buffer`, the plan's column of one chunk.
    // Throws a value error (NativeError) for a date or datetime the Parquet type cannot hold, and
    // CodecError when compression fails.
    void append(const ColumnBuffer &buffer, int32_t begin_row, int32_t end_row);

    // Bytes the current column chunk will take (pages so far, the page being filled
    // and the dictionary), for sizing row groups.
    uint64_t encoded_bytes() const;

    // Completes the current column chunk and starts the next row group's.
    EncodedColumnChunk finish_row_group();

    // Takes back the page buffers of a written column chunk, to fill again: their memory
    // stays mapped, so later row groups do not fault it in anew.
    void recycle(std::vector<PageBuffer> &&pages);

    const ColumnPlan &plan() const { return plan_; }

private:
    void append_numbers(const ColumnBuffer &buffer, int32_t begin_row, int32_t end_row);
    void append_texts(const ColumnBuffer &buffer, int32_t begin_row, int32_t end_row);
    void append_coded_texts(const ColumnBuffer &buffer, int32_t begin_row, int32_t end_row);
    void append_tags(const ColumnBuffer &buffer, int32_t begin_row, int32_t end_row);
    // One non-null text of the page being filled.
    void add_text(const char *text, size_t length);
    // One null row of the page being filled.
    void add_null();
    // After each row: flushes the page once it is full.
    void finish_row();
    // Encodes, compresses and stores the page being filled, if it has rows.
    void flush_page();
    // Turns the first page's dictionary indices into PLAIN texts when more than one in
    // DICTIONARY_MAX_DISTINCT_SHARE_INVERSE of them is distinct.
    void drop_dictionary_unless_it_pays();
    // Stops dictionary encoding for the rest of the column chunk.
    void fall_back_to_plain();
    void store_page(const std::vector<uint8_t> &raw, DataPageHeader header);
    // What a page of `raw` content holds: `raw` itself, or its compressed form (in this
    // thread's scratch space, valid until its next use). `what` names the page in errors.
    const std::vector<uint8_t> &page_body(const std::vector<uint8_t> &raw, const char *what);
    // A page buffer, empty, from the spares when there is one.
    PageBuffer take_buffer();

    const ColumnPlan plan_;
    const EncodingOptions options_;
    const PhysicalType type_;

    // The page being filled.
    // Growth leaves new bytes unwritten: every byte is written once, by the append.
    GrowingArray<uint8_t> levels_;   // definition level per row: 1 value, 0 null
    GrowingArray<uint8_t> values_;   // PLAIN-encoded non-null values
    std::vector<uint32_t> indices_;  // dictionary indices, in dictionary mode
    int64_t page_nulls_ = 0;
    PageStatistics page_stats_;

    // The column chunk of the current row group.
    std::vector<PageBuffer> pages_;
    uint64_t page_bytes_ = 0;  // of pages_
    std::vector<PageBuffer> spare_pages_;
    int64_t chunk_rows_ = 0;
    int64_t chunk_uncompressed_ = 0;
    bool wrote_plain_ = false;
    bool wrote_dictionary_ = false;
    PageStatistics chunk_stats_;

    // Texts: the dictionary of the current column chunk, while it is used.
    bool dictionary_mode_ = false;
    TextDictionary dictionary_;
    uint32_t page_serial_ = 1;
    std::vector<uint32_t> code_map_;  // a coded chunk's codes to dictionary indices
};

}  // namespace parquet

#endif
