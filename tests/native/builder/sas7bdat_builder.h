// Synthetic SAS7BDAT files for the tests: a description of a table (columns, rows and
// layout choices) in, the bytes of a file out, laid out the way SAS lays out its own
// files. Test code only; never part of the package library.
//
// The builder streams: pages are written one at a time to a sink, and rows are asked
// from a RowSource by index, so a file of any size can be generated without holding it.
// Errors in a description throw std::runtime_error.
#ifndef VORLIQ_TESTS_SAS7BDAT_BUILDER_H
#define VORLIQ_TESTS_SAS7BDAT_BUILDER_H

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace sas7bdat_build {

enum class Compression { none, rle, rdc };
enum class DeletedStyle { bitmap, code5 };
enum class RowStorage { automatic, pages, entries };
enum class Magic { standard, alternative, catalog };

struct Column {
    std::string name;      // bytes as stored in the file (already in the file's charset)
    std::string label;
    std::string format;
    std::string informat;
    bool numeric = true;
    uint32_t width = 8;
    uint16_t format_width = 0;
    uint16_t format_decimals = 0;
    uint16_t informat_width = 0;
    uint16_t informat_decimals = 0;
};

// A text locator written instead of the one the builder would compute (damaged files).
struct LocatorOverride {
    int column = 0;
    std::string field;  // "name", "label", "format" or "informat"
    uint16_t block = 0;
    uint16_t offset = 0;
    uint16_t length = 0;
};

// Bytes written over the finished file at an absolute offset (damaged files).
struct Patch {
    uint64_t offset = 0;
    std::vector<uint8_t> bytes;
};

struct Options {
    int layout = 64;                   // 32 or 64
    bool little_endian = true;
    uint32_t page_size = 65536;
    uint32_t header_size = 0;          // 0: 1024 (32-bit) or 8192 (64-bit)
    int header_pad = -1;               // -1: 4 for 64-bit, 0 for 32-bit
    uint8_t charset_code = 20;
    std::string table_name = "SAMPLE"; // stored bytes
    std::string file_label;            // stored bytes
    std::string release = "9.0401M6";
    Magic magic = Magic::standard;
    Compression compression = Compression::none;
    bool compression_mix = false;      // compressors rotate through every command kind
    std::string compression_text;      // overrides "SASYZCRL"/"SASYZCR2" (empty: default)

    std::set<uint64_t> deleted_rows;   // 0-based row indices (of all stored rows)
    DeletedStyle deleted_style = DeletedStyle::bitmap;
    uint32_t bitmap_gap = 0;           // page-header bitmap offset: bytes between rows and bitmap

    RowStorage row_storage = RowStorage::automatic;
    int64_t mix_rows = -1;             // rows on the mix page: -1 as many as fit, 0 no mix page
    std::vector<uint8_t> mix_gap = {0, 0, 0, 0};  // 32-bit mix pages whose pointer table ends at 4 mod 8
    bool mix_gap_none = false;         // rows start right after the pointer table

    std::vector<uint64_t> reference_rows;  // rows stored on a side page behind code-3 entries
    int64_t reference_page = -1;       // 1-based page number written in code-3 entries (-1: side page)
    int64_t reference_entry_shift = 0; // added to every code-3 entry number
    bool reference_same_page = false;  // rows stored as entries: each referenced row sits on the
                                       // page of its code-3 entry, just before it

    std::set<uint64_t> skipped_pages;  // page indices that hold a skipped page (type 0x9000)
    bool trailing_skipped_page = false;
    bool late_text = false;            // column names in a text block on a meta page after the rows
    uint32_t text_block_limit = 32000; // largest text block
    uint32_t max_entries_per_subheader = 4096;  // column name / attribute entries per subheader

    std::vector<LocatorOverride> locator_overrides;
    std::vector<Patch> patches;
    int64_t truncate_to = -1;
    int32_t header_page_count_delta = 0;  // added to the page count written in the header
    // The row count the row size subheader states (-1: the rows written). The 64-bit
    // layout has 8-byte count fields; the 32-bit layout's are 4 bytes, so it states at
    // most 4294967295 rows.
    int64_t declared_rows = -1;
    // Zero-filled pages appended after the written ones and counted in the header's page
    // count: a long file that holds few rows (a file on disk gets them as a sparse
    // extension).
    uint64_t padding_pages = 0;
    bool size_signatures_ones = false; // 64-bit row/column size signatures end FF FF FF FF, not 00s
};

// Rows by index (any order); encode_row writes row_length bytes.
class RowSource {
public:
    virtual ~RowSource() = default;
    virtual uint64_t row_count() const = 0;
    virtual void encode_row(uint64_t index, uint8_t *row) = 0;
};

// Where the builder put things, for tests that damage or inspect particular bytes.
struct EntryInfo {
    uint64_t offset = 0;
    uint64_t length = 0;
    uint8_t compression = 0;
    uint8_t type = 0;
    std::string what;  // "row size", "column text", ..., "row", "deleted row", "reference", "end"
};

struct PageInfo {
    uint64_t file_offset = 0;
    uint16_t type = 0;
    uint32_t rows = 0;          // rows stored on a data or mix page
    uint64_t rows_offset = 0;   // offset of the first such row within the page
    std::vector<EntryInfo> entries;
};

struct Report {
    uint32_t row_length = 0;
    uint64_t header_size = 0;
    uint64_t page_size = 0;
    uint64_t file_size = 0;
    uint32_t mix_page_rows_field = 0;
    std::vector<uint32_t> column_offsets;
    std::vector<PageInfo> pages;
    size_t text_blocks = 0;
};

// Destination of the file.
class Sink {
public:
    virtual ~Sink() = default;
    virtual void write(const uint8_t *data, size_t size) = 0;
    virtual void patch(uint64_t offset, const uint8_t *data, size_t size) = 0;
    virtual void truncate(uint64_t size) = 0;
    virtual uint64_t size() const = 0;
};

class MemorySink : public Sink {
public:
    std::vector<uint8_t> bytes;
    void write(const uint8_t *data, size_t size) override;
    void patch(uint64_t offset, const uint8_t *data, size_t size) override;
    void truncate(uint64_t size) override;
    uint64_t size() const override { return bytes.size(); }
};

class FileSink : public Sink {
public:
    explicit FileSink(const std::string &path);
    ~FileSink() override;
    void write(const uint8_t *data, size_t size) override;
    void patch(uint64_t offset, const uint8_t *data, size_t size) override;
    void truncate(uint64_t size) override;
    uint64_t size() const override { return written_; }
    void close();

private:
    std::fstream file_;
    std::string path_;
    uint64_t written_ = 0;
};

// Row offsets of the columns: numeric columns first, then character columns, each group
// in column order (as SAS stores them).
std::vector<uint32_t> column_offsets(const std::vector<Column> &columns, uint32_t *row_length);

// Writes one whole file.
Report build(const Options &options, const std::vector<Column> &columns, RowSource &rows, Sink &sink);

// ---- cells -------------------------------------------------------------------------

// A numeric cell: the most significant `width` bytes of the double, in file byte order.
void encode_double(double value, uint32_t width, bool little_endian, uint8_t *out);
// A missing numeric cell: tag 0 for the plain missing value, 'A'..'Z' or '_' otherwise.
void encode_missing(char tag, uint32_t width, bool little_endian, uint8_t *out);

// ---- rows given cell by cell ----------------------------------------------------------

struct Cell {
    enum Kind { number, missing, text, raw } kind = missing;
    double value = 0;
    char tag = 0;        // missing: 0 plain, 'A'..'Z', '_'
    std::string bytes;   // text: stored bytes (blank padded to the width); raw: the cell bytes
};

// Rows laid out by column: what every row source that encodes cells shares.
class ColumnRows : public RowSource {
protected:
    ColumnRows(const std::vector<Column> &columns, bool little_endian)
        : columns_(columns), offsets_(column_offsets(columns, nullptr)), little_endian_(little_endian) {}

    std::vector<Column> columns_;
    std::vector<uint32_t> offsets_;
    bool little_endian_ = true;
};

class CellRows : public ColumnRows {
public:
    CellRows(const std::vector<Column> &columns, bool little_endian, std::vector<std::vector<Cell>> rows);
    uint64_t row_count() const override { return rows_.size(); }
    void encode_row(uint64_t index, uint8_t *row) override;

private:
    std::vector<std::vector<Cell>> rows_;
};

// The deterministic rows of "generate" (see README.md).
class GeneratedRows : public ColumnRows {
public:
    // `distinct` 0: every character cell of a row is its own text; K > 0: the texts
    // repeat every K rows (a low-cardinality column). `whole_numbers`: numbers are
    // i + j instead of i + j/8 (whole days and seconds for date and datetime columns).
    GeneratedRows(const std::vector<Column> &columns, bool little_endian, uint64_t count,
                  uint64_t distinct = 0, bool whole_numbers = false)
        : ColumnRows(columns, little_endian), count_(count), distinct_(distinct), whole_numbers_(whole_numbers) {}
    uint64_t row_count() const override { return count_; }
    void encode_row(uint64_t index, uint8_t *row) override;

private:
    uint64_t count_ = 0;
    uint64_t distinct_ = 0;
    bool whole_numbers_ = false;
};

// ---- compressors -----------------------------------------------------------------------

// Compress one row. With `mix` set, the encoders rotate through every command the format
// offers wherever the data allows it (RLE: all sixteen command nibbles; RDC: short and
// long runs, short copies of every length nibble and long copies).
std::vector<uint8_t> rle_compress(const uint8_t *row, size_t size, bool mix);
std::vector<uint8_t> rdc_compress(const uint8_t *row, size_t size, bool mix);

// ---- descriptions in JSON (the format of README.md) -------------------------------------

struct Description {
    Options options;
    std::vector<Column> columns;
    std::unique_ptr<RowSource> rows;
};

Description parse_description(const std::string &json_text);
Report build_file(const std::string &json_text, const std::string &path);
std::vector<uint8_t> build_bytes(const std::string &json_text, Report *report = nullptr);

// The iconv name of a SAS character-set code, or "" when the code is not known.
std::string charset_name(int code);

}  // namespace sas7bdat_build

#endif
