// The page layout of a synthetic SAS7BDAT file, modelled on files written by SAS:
//
//   header | meta page(s): subheaders from the page end downwards, pointer table from the
//   start | the last of them a mix page holding the first rows (uncompressed) or further
//   compressed rows as pointer entries | data pages (uncompressed) or meta pages full of
//   compressed rows | optional side page (rows behind code-3 references), late text page,
//   skipped pages.
//
// Subheader order as SAS writes it: row size, column size, counts, column text, column
// name, column attributes, column list, one column format per column.
#include "sas7bdat_builder.h"
#include "sas7bdat_bytes.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <stdexcept>

namespace sas7bdat_build {
namespace {

// Subheader signatures as 32-bit values. write_signature widens them to eight bytes in the 64-bit
// layout, and check_unknown_signature compares plain rows against them, so a signature added here
// may also belong in that test.
const uint32_t kSigRowSize = 0xF7F7F7F7u;
const uint32_t kSigColumnSize = 0xF6F6F6F6u;
const uint32_t kSigCounts = 0xFFFFFC00u;
const uint32_t kSigFormat = 0xFFFFFBFEu;
const uint32_t kSigAttributes = 0xFFFFFFFCu;
const uint32_t kSigText = 0xFFFFFFFDu;
const uint32_t kSigList = 0xFFFFFFFEu;
const uint32_t kSigName = 0xFFFFFFFFu;

// Page types as they go into the page header. kPageHasBitmap is a flag, not a type: it is OR-ed
// into a data or mix type, and finish_entry_page tests it to decide whether to record the bitmap
// gap.
const uint16_t kPageMeta = 0x0000;
const uint16_t kPageData = 0x0100;
const uint16_t kPageMix = 0x0200;
const uint16_t kPageSkipped = 0x9000;
const uint16_t kPageHasBitmap = 0x0080;

// Where a text lies: the number of its text block, the byte offset counted from the block start
// (its 12 leading bytes included) and the length without padding. All zeros stands for an empty
// text.
struct Locator {
    uint16_t block = 0;
    uint16_t offset = 0;
    uint16_t length = 0;
};

// Sizes that depend on the layout, set once by setup_geometry before any page or subheader is
// built. EntryPage keeps a pointer to this object.
struct Geometry {
    bool is64 = true;
    ByteOrder order{true};
    uint64_t page_size = 0;
    uint64_t header_size = 0;
    // 0 or 4 bytes, inserted in the file header ahead of the fields from byte 164 on.
    int pad = 0;
    uint64_t phs = 0;  // page header size
    uint64_t psz = 0;  // pointer size
    uint64_t ss = 0;   // signature size
    uint64_t word = 0; // 4 or 8
};

// Text blocks: every text 4-byte aligned after a 12-byte block start whose first two
// bytes become the remainder field of the column text subheader.
class TextPool {
public:
    // The limit is the largest block size in bytes, with the 12 leading bytes counted. first_index
    // is the number the first block gets in locators, so a second pool can continue the numbering
    // of an earlier one.
    TextPool(uint32_t limit, uint16_t first_index) : limit_(limit), first_index_(first_index) {}

    // Appends the text to the last block, or to a new one when it does not fit, and returns its
    // locator. A 5-byte text takes 8 bytes in the block, but its locator says 5. Equal texts are
    // stored again, not shared.
    Locator add(const std::string &text) {
        if (text.empty()) return Locator{};
        size_t padded = (text.size() + 3) / 4 * 4;
        // A text that does not fit an empty block would not fit any later one either, so it is
        // refused before a block is opened for it.
        if (padded + 12 > limit_) throw std::runtime_error("text longer than a text block: " + text);
        if (blocks_.empty() || blocks_.back().size() + padded > limit_) {
            blocks_.emplace_back(12, 0);
        }
        std::vector<uint8_t> &b = blocks_.back();
        Locator at;
        at.block = static_cast<uint16_t>(first_index_ + blocks_.size() - 1);
        at.offset = static_cast<uint16_t>(b.size());
        at.length = static_cast<uint16_t>(text.size());
        b.insert(b.end(), text.begin(), text.end());
        // Zero padding keeps the block size a multiple of 4, which is what makes the next text
        // start aligned.
        b.resize(b.size() + padded - text.size(), 0);
        return at;
    }
    void ensure_block() {
        if (blocks_.empty()) blocks_.emplace_back(12, 0);
    }
    const std::vector<std::vector<uint8_t>> &blocks() const { return blocks_; }
    size_t count() const { return blocks_.size(); }

private:
    uint32_t limit_;
    uint16_t first_index_;
    std::vector<std::vector<uint8_t>> blocks_;
};

// A finished subheader waiting for its place on a page. The label ends up in the report, and run
// also looks for "row size" to find the subheader it must patch, so that label cannot be changed
// here alone.
struct Subheader {
    std::vector<uint8_t> bytes;
    uint8_t type = 0;  // pointer entry type
    std::string what;
};

// One pointer of a page's table. Offset and length locate bytes in the page, except under
// compression code 3, where they hold a page number and an entry number.
struct Entry {
    uint64_t offset = 0;
    uint64_t length = 0;
    uint8_t compression = 0;
    uint8_t type = 0;
    std::string what;
};

// One page with a pointer table, filled from both ends.
class EntryPage {
public:
    // Content grows down from the page end while the pointer table grows up from the page header.
    // The geometry is kept by address and must outlive the page.
    explicit EntryPage(const Geometry &g) : g_(&g), bytes_(g.page_size, 0), top_(g.page_size) {}

    // Room for `size` more bytes and one more pointer, keeping one pointer for the end entry.
    bool fits(uint64_t size) const { return table_end(entries_.size() + 2) + size <= top_; }

    // Places the data directly below what was added before, so pointers run forward while contents
    // run backward. On a 4096-byte page a first entry of 808 bytes gets offset 3288, and a second
    // of 24 bytes gets 3264.
    void add(const uint8_t *data, uint64_t size, uint8_t compression, uint8_t type, const std::string &what) {
        if (!fits(size)) throw std::logic_error("page overflow");
        top_ -= size;
        std::memcpy(&bytes_[top_], data, size);
        entries_.push_back(Entry{top_, size, compression, type, what});
    }
    // Takes one pointer and no content bytes: the row itself lies behind the entry named here, on
    // this page or another.
    void add_reference(uint64_t page_number, uint64_t entry_number) {
        if (!fits(0)) throw std::logic_error("page overflow");
        entries_.push_back(Entry{page_number, entry_number, 3, 1, "reference"});
    }
    bool empty() const { return entries_.empty(); }
    size_t entry_count() const { return entries_.size(); }
    // Offset just past n pointers. In the 64-bit layout three pointers end at 40 + 3 * 24 = 112.
    uint64_t table_end(size_t n) const { return g_->phs + n * g_->psz; }
    uint64_t top() const { return top_; }

    // Appends the end entry SAS puts after the last pointer.
    void close_table(bool compressed) {
        // The end entry counts itself, hence the + 1. In a compressed file it spans the free bytes
        // between the table and the lowest content; otherwise it is an empty entry at the lowest
        // content. No further entry may be added afterwards, as it would follow the end entry.
        uint64_t end = table_end(entries_.size() + 1);
        if (compressed) {
            entries_.push_back(Entry{end, top_ - end, 1, 1, "end"});
        } else {
            entries_.push_back(Entry{top_, 0, 1, 0, "end"});
        }
    }

    // Writes the whole table in one go, so it has to run after close_table or the end entry would
    // be missing. Each pointer is two words, the compression code and the type; the remaining 6
    // bytes (2 in the 32-bit layout) stay zero.
    void write_table() {
        for (size_t i = 0; i < entries_.size(); ++i) {
            uint8_t *p = &bytes_[g_->phs + i * g_->psz];
            const Entry &e = entries_[i];
            g_->order.put(p, e.offset, static_cast<int>(g_->word));
            g_->order.put(p + g_->word, e.length, static_cast<int>(g_->word));
            p[2 * g_->word] = e.compression;
            p[2 * g_->word + 1] = e.type;
        }
    }

    // Writable, because run puts the rows of a mix page straight into the space between table and
    // content.
    std::vector<uint8_t> &bytes() { return bytes_; }
    const std::vector<Entry> &entries() const { return entries_; }

private:
    const Geometry *g_;
    std::vector<uint8_t> bytes_;
    uint64_t top_;
    std::vector<Entry> entries_;
};

// Writes one file and is good for a single run: the page counter, the queued subheaders and the
// report build up and are not reset. Options, columns, rows and sink are held by reference and
// must outlive it.
class FileWriter {
public:
    FileWriter(const Options &o, const std::vector<Column> &columns, RowSource &rows, Sink &sink)
        : o_(o), columns_(columns), rows_(rows), sink_(sink) {}

    Report run();

private:
    // ---- setup
    void setup_geometry();
    void write_signature(uint8_t *at, uint32_t value) const;
    std::vector<uint8_t> new_subheader(uint32_t signature, uint64_t length) const;
    void put_locator(uint8_t *at, Locator l) const;
    void put_remainder(std::vector<uint8_t> &s) const;
    void build_subheaders();

    // ---- pages
    uint64_t next_free_index(uint64_t from) const;
    void emit_page(std::vector<uint8_t> &bytes, PageInfo info);
    void emit_skipped_page(uint64_t index);
    void finish_entry_page(EntryPage &page, uint16_t type, uint32_t rows, uint64_t rows_offset, uint64_t bitmap_gap);
    void write_page_header(std::vector<uint8_t> &bytes, uint16_t type, uint32_t blocks, uint32_t pointers,
                           uint64_t bitmap_offset);
    uint32_t rows_fitting(uint64_t space) const;
    void write_rows(uint8_t *at, uint64_t first, uint32_t count);
    void write_bitmap(uint8_t *at, uint64_t first, uint32_t count) const;
    std::vector<uint8_t> stored_row(uint64_t index);
    void check_unknown_signature(const std::vector<uint8_t> &row, uint64_t index) const;
    void emit_side_page();
    void emit_late_text_page();
    void write_header(uint64_t page_count);

    const Options &o_;
    const std::vector<Column> &columns_;
    RowSource &rows_;
    Sink &sink_;
    Geometry g_;
    Report report_;
    // Byte offset of each column within a row, filled by column_offsets together with the row
    // length.
    std::vector<uint32_t> offsets_;
    uint32_t row_length_ = 0;
    bool compressed_ = false;
    // Set when every row gets a pointer entry of its own; otherwise rows lie packed on the mix
    // page and the data pages. It excludes bitmap_mode_.
    bool entries_mode_ = false;
    bool bitmap_mode_ = false;
    std::vector<Subheader> subheaders_;
    // Text blocks with the column names, empty unless the names go on a late page.
    std::vector<std::vector<uint8_t>> late_blocks_;
    uint64_t row_size_field_offset_ = 0;  // mix-page row count, within the row size subheader
    // Absolute position of the row size subheader. Together with the field offset above it tells
    // run where to patch the mix-page row count.
    uint64_t row_size_subheader_file_offset_ = 0;
    uint64_t page_index_ = 0;  // index of the next page to write
    // Index the side page is expected to get, from which the default page number in the references
    // is derived.
    uint64_t side_page_index_ = 0;
    // Referenced rows in ascending order without duplicates; their position here decides their
    // entry on the side page.
    std::vector<uint64_t> references_;
    std::map<uint64_t, uint64_t> reference_entry_;  // row -> 1-based entry on the side page
    // Scratch space for one row, overwritten by each stored_row call.
    std::vector<uint8_t> row_buffer_;
    // Advanced for every page header. The fixed start makes the numbers the same from one build to
    // the next.
    uint32_t page_sequence_ = 0x3FEED0A2u;
};

// Turns the options into sizes. A header size of 0 and a negative header pad ask for the layout's
// default: 8192 and 4 for 64-bit, 1024 and 0 for 32-bit.
void FileWriter::setup_geometry() {
    if (o_.layout != 32 && o_.layout != 64) throw std::runtime_error("layout must be 32 or 64");
    g_.is64 = o_.layout == 64;
    g_.order = ByteOrder(o_.little_endian);
    g_.page_size = o_.page_size;
    g_.header_size = o_.header_size ? o_.header_size : (g_.is64 ? 8192 : 1024);
    g_.pad = o_.header_pad >= 0 ? o_.header_pad : (g_.is64 ? 4 : 0);
    if (g_.pad != 0 && g_.pad != 4) throw std::runtime_error("header_pad must be 0 or 4");
    g_.phs = g_.is64 ? 40 : 24;
    g_.psz = g_.is64 ? 24 : 12;
    g_.ss = g_.is64 ? 8 : 4;
    g_.word = g_.is64 ? 8 : 4;
    // Keeps the unsigned subtractions in build_subheaders from wrapping: at the minimum, 1024 - 40
    // - 64 - 8 still leaves 912 bytes for a text block.
    if (g_.page_size < 1024) throw std::runtime_error("page_size below 1024");
    // write_header stores at fixed offsets without further checks; its last field ends at byte
    // 286, well inside the minimum.
    if (g_.header_size < 1024) throw std::runtime_error("header_size below 1024");
}

// Writes 4 bytes in the 32-bit layout and 8 in the 64-bit one, where most values are
// sign-extended: 0xFFFFFFFC becomes FC followed by seven FF in little-endian order, and seven FF
// followed by FC in big-endian order.
void FileWriter::write_signature(uint8_t *at, uint32_t value) const {
    if (!g_.is64) {
        g_.order.put32(at, value);
        return;
    }
    // The two size signatures are not sign-extended. Their value comes first in either byte order,
    // and an option picks zeros or ones for the other half.
    if (value == kSigRowSize || value == kSigColumnSize) {
        std::memcpy(at, &value, 4);  // all four bytes equal
        std::memset(at + 4, o_.size_signatures_ones ? 0xFF : 0x00, 4);
    } else if (g_.order.little()) {
        g_.order.put32(at, value);
        std::memset(at + 4, 0xFF, 4);
    } else {
        std::memset(at, 0xFF, 4);
        g_.order.put32(at + 4, value);
    }
}

// The length includes the signature and must have room for it. The rest is zero, so fields a
// caller does not set read as 0.
std::vector<uint8_t> FileWriter::new_subheader(uint32_t signature, uint64_t length) const {
    std::vector<uint8_t> s(length, 0);
    write_signature(s.data(), signature);
    return s;
}

// Takes 6 bytes: three 16-bit numbers in file byte order.
void FileWriter::put_locator(uint8_t *at, Locator l) const {
    g_.order.put16(at, l.block);
    g_.order.put16(at + 2, l.offset);
    g_.order.put16(at + 4, l.length);
}

// Stores, right after the signature, the subheader's length less two signatures and 4 bytes. Names
// for 3 columns in the 64-bit layout make 28 + 24 = 52 bytes, so the field says 52 - 16 - 4 = 32.
// The subheader must already have its final size.
void FileWriter::put_remainder(std::vector<uint8_t> &s) const {
    uint64_t remainder = s.size() - 2 * g_.ss - 4;
    if (remainder > 0xFFFF) throw std::runtime_error("subheader too long for its remainder field");
    g_.order.put16(&s[g_.ss], remainder);
}

// Pools all texts first, because the subheaders store their locators, and then queues the
// subheaders in file order. Geometry, column offsets, row length and the compression flag must be
// set before. Placing them on pages is left to run.
void FileWriter::build_subheaders() {
    const uint64_t s = g_.ss;
    const uint64_t w = g_.word;
    const size_t n = columns_.size();
    // Pointer type of the row size, column size, counts and format subheaders, which follows the
    // compression. The text, name, attribute and list subheaders get type 1 either way.
    const uint8_t meta_type = compressed_ ? 1 : 0;

    // Texts: the first block starts with the compression text, blanks and the creator.
    TextPool early(std::min<uint32_t>(o_.text_block_limit, static_cast<uint32_t>(g_.page_size - g_.phs - 64 - s)), 0);
    early.ensure_block();
    std::string compression_text = o_.compression_text;
    // A text given in the options wins, even over the one matching the compression. With neither,
    // the text stays empty and its locator is all zeros.
    if (compression_text.empty() && compressed_) {
        compression_text = o_.compression == Compression::rdc ? "SASYZCR2" : "SASYZCRL";
    }
    // The order of these calls fixes the offsets. With an 8-byte compression text and a large
    // enough block, it lies at 12, the blanks at 20 and 28, the creator at 36 and the file label
    // at 44; without one, the others move down by 8.
    Locator compression_at = early.add(compression_text);
    Locator blanks_at = early.add(std::string(8, ' '));
    Locator blanks2_at = early.add(std::string(8, ' '));
    Locator creator_at = early.add("DATASTEP");
    Locator label_at = early.add(o_.file_label);

    std::vector<Locator> name_at(n), label_col_at(n), format_at(n), informat_at(n);
    for (size_t i = 0; i < n; ++i) {
        if (!o_.late_text) name_at[i] = early.add(columns_[i].name);
        format_at[i] = early.add(columns_[i].format);
        informat_at[i] = early.add(columns_[i].informat);
        label_col_at[i] = early.add(columns_[i].label);
    }
    // The late pool is made after the last early text, when the number of early blocks is final.
    // If those are blocks 0 and 1, the late names start in block 2.
    if (o_.late_text) {
        TextPool late(std::min<uint32_t>(o_.text_block_limit, static_cast<uint32_t>(g_.page_size - g_.phs - 64 - s)),
                      static_cast<uint16_t>(early.count()));
        for (size_t i = 0; i < n; ++i) name_at[i] = late.add(columns_[i].name);
        late_blocks_ = late.blocks();
    }
    // Overrides replace the locators after the texts are stored and before any subheader copies
    // them, so the text bytes stay where they are. The column, counted from 0, is checked; block,
    // offset and length are taken as given.
    for (const LocatorOverride &lo : o_.locator_overrides) {
        if (lo.column < 0 || static_cast<size_t>(lo.column) >= n) throw std::runtime_error("locator override column");
        Locator l{lo.block, lo.offset, lo.length};
        if (lo.field == "name") name_at[lo.column] = l;
        else if (lo.field == "label") label_col_at[lo.column] = l;
        else if (lo.field == "format") format_at[lo.column] = l;
        else if (lo.field == "informat") informat_at[lo.column] = l;
        else throw std::runtime_error("locator override field: " + lo.field);
    }
    report_.text_blocks = early.count() + late_blocks_.size();

    // Row size.
    {
        // A stated row count changes what the subheader says, not how many rows are stored. A
        // negative option means the real count.
        const uint64_t declared = o_.declared_rows >= 0 ? static_cast<uint64_t>(o_.declared_rows) : rows_.row_count();
        // The count field has 4 bytes here, so a larger number would lose its upper half.
        if (!g_.is64 && declared > 0xFFFFFFFFull) {
            throw std::runtime_error("the 32-bit layout states at most 4294967295 rows");
        }
        const uint64_t len = g_.is64 ? 808 : 480;
        std::vector<uint8_t> r = new_subheader(kSigRowSize, len);
        g_.order.put(&r[w], g_.is64 ? 0xF0 : 0xCD, static_cast<int>(w));
        g_.order.put(&r[2 * w], g_.is64 ? 0x6E : 0x0E, static_cast<int>(w));
        g_.order.put(&r[4 * w], 0x00223011, 4);
        // Most fields in this part sit at multiples of the word size: the row length is at byte 40
        // in the 64-bit layout and at byte 20 in the 32-bit one.
        g_.order.put(&r[5 * w], row_length_, static_cast<int>(w));
        g_.order.put(&r[6 * w], declared, static_cast<int>(w));
        g_.order.put(&r[7 * w], o_.deleted_rows.size(), static_cast<int>(w));
        g_.order.put(&r[9 * w], n, static_cast<int>(w));
        g_.order.put(&r[13 * w], g_.page_size, static_cast<int>(w));
        row_size_field_offset_ = 15 * w;  // mix-page row count, patched once known
        std::memset(&r[16 * w], 0xFF, 2 * w);
        // The locators are placed from the end of the subheader, since its length differs by
        // layout: this one is at byte 672 of 808, or 344 of 480. The six of them follow each other
        // without gaps.
        put_locator(&r[len - 136], Locator{0, 8, 4});
        put_locator(&r[len - 130], label_at);
        put_locator(&r[len - 124], blanks2_at);
        put_locator(&r[len - 118], compression_at);
        put_locator(&r[len - 112], blanks_at);
        put_locator(&r[len - 106], creator_at);
        // The same count as in the seventh word above; the two must agree, also when the count is
        // overridden.
        g_.order.put(&r[len - 32], declared, static_cast<int>(w));
        subheaders_.push_back(Subheader{r, meta_type, "row size"});
    }
    // Column size.
    {
        std::vector<uint8_t> c = new_subheader(kSigColumnSize, 3 * w);
        g_.order.put(&c[w], n, static_cast<int>(w));
        subheaders_.push_back(Subheader{c, meta_type, "column size"});
    }
    // Counts (not read by decoders; kept for the look of the file).
    {
        const uint64_t len = g_.is64 ? 600 : 304;
        std::vector<uint8_t> c = new_subheader(kSigCounts, len);
        g_.order.put(&c[w], len - 2 * s - 4 + (g_.is64 ? 0x440 : 0), static_cast<int>(w));
        g_.order.put(&c[2 * w], 4, static_cast<int>(w));
        g_.order.put(&c[3 * w], 7, static_cast<int>(w));
        const uint32_t kinds[] = {kSigAttributes, kSigText, kSigName, kSigList, 0xFFFFFFFBu, 0xFFFFFFFAu, 0xFFFFFFF9u};
        // Seven signatures, 5 words apart, starting at word 15: bytes 120 to 360 in the 64-bit
        // layout and 60 to 180 in the 32-bit one. The check in the loop keeps a longer list inside
        // the subheader.
        uint64_t at = 15 * w;
        for (uint32_t k : kinds) {
            if (at + 5 * w > len) break;
            write_signature(&c[at], k);
            at += 5 * w;
        }
        subheaders_.push_back(Subheader{c, meta_type, "counts"});
    }
    // Column text.
    for (const std::vector<uint8_t> &block : early.blocks()) {
        std::vector<uint8_t> t = new_subheader(kSigText, s + block.size());
        std::memcpy(&t[s], block.data(), block.size());
        // Must follow the copy: the field lies in the block's first two bytes, and copying the
        // block later would put zeros over it.
        put_remainder(t);
        subheaders_.push_back(Subheader{t, 1, "column text"});
    }
    // Column names and attributes, split so that each subheader fits a page and its
    // remainder field.
    const uint64_t fixed = g_.is64 ? 28 : 20;
    // What a subheader may take on an otherwise empty page. Three pointers are set aside, one more
    // than EntryPage::fits asks for there, so a subheader of this size is accepted.
    const uint64_t room = g_.page_size - g_.phs - 3 * g_.psz;
    // The number of columns one subheader can describe, limited by the page, the 16-bit remainder
    // field and the option. With 4096-byte pages in the 64-bit layout, room is 3984, giving 3956 /
    // 8 = 494 names or 3956 / 16 = 247 attributes.
    auto entries_per_subheader = [&](uint64_t entry_size) {
        uint64_t by_page = room > fixed ? (room - fixed) / entry_size : 0;
        uint64_t by_field = (0xFFFF + 2 * s + 4 - fixed) / entry_size;
        uint64_t cap = std::min<uint64_t>({by_page, by_field, o_.max_entries_per_subheader});
        // A cap of 0 would also keep the loops below from advancing.
        if (cap == 0) throw std::runtime_error("page too small for column subheaders");
        return cap;
    };
    {
        const uint64_t cap = entries_per_subheader(8);
        // Full subheaders first, the last one with what remains; 500 columns at a cap of 494 give
        // 494 and 6. Without columns none is written.
        for (size_t first = 0; first < n; first += cap) {
            size_t count = std::min<size_t>(cap, n - first);
            std::vector<uint8_t> c = new_subheader(kSigName, fixed + 8 * count);
            // Entries start 8 bytes after the signature and are 8 bytes apart; the locator fills 6
            // of them and the other 2 stay zero.
            for (size_t k = 0; k < count; ++k) put_locator(&c[s + 8 + 8 * k], name_at[first + k]);
            put_remainder(c);
            subheaders_.push_back(Subheader{c, 1, "column name"});
        }
    }
    {
        const uint64_t entry = g_.is64 ? 16 : 12;
        const uint64_t cap = entries_per_subheader(entry);
        for (size_t first = 0; first < n; first += cap) {
            size_t count = std::min<size_t>(cap, n - first);
            std::vector<uint8_t> c = new_subheader(kSigAttributes, fixed + entry * count);
            for (size_t k = 0; k < count; ++k) {
                const Column &col = columns_[first + k];
                uint8_t *e = &c[s + 8 + entry * k];
                // An entry holds the column's offset in the row (one word), its width (4 bytes)
                // and a few single bytes, of which the one at w + 6 tells numeric (1) from
                // character (2).
                g_.order.put(e, offsets_[first + k], static_cast<int>(w));
                g_.order.put32(e + w, col.width);
                e[w + 4] = 0x00;
                e[w + 5] = 0x04;
                e[w + 6] = col.numeric ? 1 : 2;
            }
            put_remainder(c);
            subheaders_.push_back(Subheader{c, 1, "column attributes"});
        }
    }
    // Column list (not read by decoders), when it is small enough.
    const uint64_t list_length = (s + 8 + w + 16 + 2 * n + 8 + 3) / 4 * 4;
    // With room for 16000 bytes in the 64-bit layout, the list is written for up to 7976 columns.
    // That limit also keeps the column numbers below within 16 bits, signed.
    if (list_length <= std::min<uint64_t>(room, 16000)) {
        const uint64_t len = list_length;
        std::vector<uint8_t> c = new_subheader(kSigList, len);
        put_remainder(c);
        g_.order.put(&c[s + 8], len - s - 8, static_cast<int>(w));
        uint8_t *p = &c[s + 8 + w];
        g_.order.put16(p, n);
        g_.order.put16(p + 2, n + 31);
        g_.order.put16(p + 4, 1);
        g_.order.put16(p + 6, n);
        for (size_t k = 0; k < n; ++k) {
            // Columns are numbered from 1, and the sign carries the type: the third column is 3
            // when numeric and -3 when character.
            int16_t v = static_cast<int16_t>(columns_[k].numeric ? (k + 1) : -static_cast<int64_t>(k + 1));
            g_.order.put16(p + 16 + 2 * k, static_cast<uint16_t>(v));
        }
        subheaders_.push_back(Subheader{c, 1, "column list"});
    }
    // Column format and label, one per column.
    for (size_t i = 0; i < n; ++i) {
        // No column number is stored, so the order of these subheaders is what ties each one to
        // its column.
        std::vector<uint8_t> f = new_subheader(kSigFormat, g_.is64 ? 64 : 52);
        const uint64_t base = g_.is64 ? 24 : 12;
        g_.order.put16(&f[base], columns_[i].format_width);
        g_.order.put16(&f[base + 2], columns_[i].format_decimals);
        g_.order.put16(&f[base + 4], columns_[i].informat_width);
        g_.order.put16(&f[base + 6], columns_[i].informat_decimals);
        // The informat comes before the format here, unlike in the widths above. In the 64-bit
        // layout the three locators are at bytes 40, 46 and 52.
        put_locator(&f[base + 16], informat_at[i]);
        put_locator(&f[base + 22], format_at[i]);
        put_locator(&f[base + 28], label_col_at[i]);
        subheaders_.push_back(Subheader{f, meta_type, "column format"});
    }
}

// The index the next ordinary page would get: with pages 1 and 2 to be skipped, asking from 1
// gives 3. It must agree with the loop in emit_page, because file offsets and page references are
// computed with it before the page is written.
uint64_t FileWriter::next_free_index(uint64_t from) const {
    while (o_.skipped_pages.count(from)) ++from;
    return from;
}

// Adds a page of the skipped type without content at the current position; emit_page decides the
// index.
void FileWriter::emit_skipped_page(uint64_t index) {
    std::vector<uint8_t> bytes(g_.page_size, 0);
    write_page_header(bytes, kPageSkipped, 0, 0, 0);
    PageInfo info;
    info.type = kPageSkipped;
    (void)index;
    emit_page(bytes, info);
}

// Writes a finished page at the end of the sink, after putting a skipped page at each listed index
// that comes first. Because it writes in sequence, page i starts at header size + i * page size,
// which the later patch of the row size subheader relies on.
void FileWriter::emit_page(std::vector<uint8_t> &bytes, PageInfo info) {
    while (o_.skipped_pages.count(page_index_)) {
        std::vector<uint8_t> skipped(g_.page_size, 0);
        write_page_header(skipped, kPageSkipped, 0, 0, 0);
        PageInfo s;
        s.type = kPageSkipped;
        s.file_offset = sink_.size();
        sink_.write(skipped.data(), skipped.size());
        report_.pages.push_back(s);
        ++page_index_;
    }
    info.file_offset = sink_.size();
    sink_.write(bytes.data(), bytes.size());
    report_.pages.push_back(std::move(info));
    ++page_index_;
}

void FileWriter::write_page_header(std::vector<uint8_t> &bytes, uint16_t type, uint32_t blocks, uint32_t pointers,
                                   uint64_t bitmap_offset) {
    g_.order.put32(&bytes[0], page_sequence_);
    // Unsigned arithmetic, so the product wraps at 32 bits by definition.
    page_sequence_ = page_sequence_ * 1103515245u + 12345u;
    // One word in size. It holds the gap between rows and bitmap on pages with a bitmap; data
    // pages without one pass their free byte count instead.
    if (g_.is64) {
        g_.order.put64(&bytes[24], bitmap_offset);
    } else {
        g_.order.put32(&bytes[12], bitmap_offset);
    }
    // Type, block count and pointer count sit in the last 8 bytes of the page header, at 32, 34
    // and 36 in the 64-bit layout and 16, 18 and 20 in the 32-bit one.
    g_.order.put16(&bytes[g_.phs - 8], type);
    g_.order.put16(&bytes[g_.phs - 6], blocks);
    g_.order.put16(&bytes[g_.phs - 4], pointers);
}

// Rows that fit in `space` bytes, with room for the deleted-row bitmap when one is used.
uint32_t FileWriter::rows_fitting(uint64_t space) const {
    // Guards the division for tables without columns, whose rows have no bytes.
    if (row_length_ == 0) return 0;
    uint64_t r = space / row_length_;
    // The bitmap needs one bit per row, rounded up to bytes. For 4056 bytes and 8-byte rows, 507
    // rows fit alone, but the loop goes down to 499: 3992 + 63 = 4055 bytes with no gap.
    if (bitmap_mode_) {
        while (r > 0 && r * row_length_ + o_.bitmap_gap + (r + 7) / 8 > space) --r;
    }
    // The page header counts rows in 16 bits.
    return static_cast<uint32_t>(std::min<uint64_t>(r, 0xFFFF));
}

// Rows are packed without gaps, and the caller must have made sure with rows_fitting that they
// fit.
void FileWriter::write_rows(uint8_t *at, uint64_t first, uint32_t count) {
    for (uint32_t k = 0; k < count; ++k) rows_.encode_row(first + k, at + static_cast<uint64_t>(k) * row_length_);
}

// Bits are counted from the page's first row, highest bit first: the eleventh row (k = 10) is bit
// 0x20 of the second byte. Bits are only ever set, so the area must be zero beforehand.
void FileWriter::write_bitmap(uint8_t *at, uint64_t first, uint32_t count) const {
    for (uint32_t k = 0; k < count; ++k) {
        if (o_.deleted_rows.count(first + k)) at[k / 8] |= static_cast<uint8_t>(0x80 >> (k % 8));
    }
}

// A row as it goes into a pointer entry: compressed, or as is.
std::vector<uint8_t> FileWriter::stored_row(uint64_t index) {
    rows_.encode_row(index, row_buffer_.data());
    if (o_.compression == Compression::rle) return rle_compress(row_buffer_.data(), row_length_, o_.compression_mix);
    if (o_.compression == Compression::rdc) return rdc_compress(row_buffer_.data(), row_length_, o_.compression_mix);
    // Compressed rows have returned by now; only a row stored as is has to be told from a
    // subheader by its first bytes.
    check_unknown_signature(row_buffer_, index);
    return row_buffer_;
}

// A row stored as is in a pointer entry is told from a subheader by its unknown signature.
void FileWriter::check_unknown_signature(const std::vector<uint8_t> &row, uint64_t index) const {
    // Too short to hold a signature.
    if (row.size() < g_.ss) return;
    uint32_t first = 0;
    // Assembles the first four bytes in the file's byte order, so the comparison works on the same
    // values write_signature puts out.
    for (int k = 0; k < 4; ++k) {
        first |= static_cast<uint32_t>(row[g_.order.little() ? k : 3 - k]) << (8 * k);
    }
    bool known = first == kSigRowSize || first == kSigColumnSize || first == kSigCounts || first == kSigFormat ||
                 (first >= 0xFFFFFFF8u);
    if (g_.is64) {
        uint32_t second = 0;
        for (int k = 0; k < 4; ++k) {
            second |= static_cast<uint32_t>(row[4 + (g_.order.little() ? k : 3 - k)]) << (8 * k);
        }
        if (g_.order.little()) {
            // Mirrors the two forms of write_signature: size signatures count with zeros or ones
            // in the second half, the others need ones.
            known = (first == kSigRowSize || first == kSigColumnSize) ? second == 0 || second == 0xFFFFFFFFu
                                                                       : (second == 0xFFFFFFFFu && known);
        } else {
            // In big-endian order the sign extension comes first, so four leading FF bytes are
            // enough for a match, whatever follows them.
            known = first == kSigRowSize || first == kSigColumnSize || first == 0xFFFFFFFFu;
        }
    }
    if (known) {
        throw std::runtime_error("row " + std::to_string(index + 1) +
                                 " would read as a subheader signature when stored in a pointer entry");
    }
}

// Completes a page in the order its parts depend on: the end entry, then the table, then the
// header that counts both, then the write. The caller has to start a new EntryPage afterwards.
void FileWriter::finish_entry_page(EntryPage &page, uint16_t type, uint32_t rows, uint64_t rows_offset,
                                   uint64_t bitmap_gap) {
    page.close_table(compressed_);
    page.write_table();
    // The end entry is counted too: 10 subheaders and 30 rows give 11 + 30 = 41 blocks and 11
    // pointers.
    uint32_t blocks = static_cast<uint32_t>(page.entry_count()) + rows;
    bool bitmap = (type & kPageHasBitmap) != 0;
    write_page_header(page.bytes(), type, blocks, static_cast<uint32_t>(page.entry_count()), bitmap ? bitmap_gap : 0);
    PageInfo info;
    info.type = type;
    info.rows = rows;
    info.rows_offset = rows_offset;
    for (const Entry &e : page.entries()) info.entries.push_back(EntryInfo{e.offset, e.length, e.compression, e.type, e.what});
    emit_page(page.bytes(), std::move(info));
}

// Stores the referenced rows in the order of references_, so that the row at position k becomes
// entry k + 1, as reference_entry_ promises. They must share one page, since all references name
// the same page number.
void FileWriter::emit_side_page() {
    EntryPage page(g_);
    for (uint64_t row : references_) {
        std::vector<uint8_t> data = stored_row(row);
        if (!page.fits(data.size())) throw std::runtime_error("referenced rows do not fit on one page");
        // Code 6 marks a compressed referenced row and 2 a plain one.
        page.add(data.data(), data.size(), compressed_ ? 6 : 2, 1, "referenced row");
    }
    finish_entry_page(page, kPageMeta, 0, 0, 0);
}

// Wraps the late blocks as column text subheaders, in the order of their block numbers, on a
// single page behind all rows.
void FileWriter::emit_late_text_page() {
    EntryPage page(g_);
    for (const std::vector<uint8_t> &block : late_blocks_) {
        std::vector<uint8_t> t = new_subheader(kSigText, g_.ss + block.size());
        std::memcpy(&t[g_.ss], block.data(), block.size());
        put_remainder(t);
        if (!page.fits(t.size())) throw std::runtime_error("late text does not fit on one page");
        page.add(t.data(), t.size(), 0, 1, "column text");
    }
    finish_entry_page(page, kPageMeta, 0, 0, 0);
}

// Builds the file header and patches it over the placeholder at the start of the sink. It runs at
// the end because the page count is known only then.
void FileWriter::write_header(uint64_t page_count) {
    std::vector<uint8_t> h(g_.header_size, 0);
    const uint8_t magic_standard[32] = {0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
                                        0,    0xC2, 0xEA, 0x81, 0x60, 0xB3, 0x14, 0x11, 0xCF, 0xBD, 0x92,
                                        0x08, 0x00, 0x09, 0xC7, 0x31, 0x8C, 0x18, 0x1F, 0x10, 0x11};
    std::memcpy(&h[0], magic_standard, 32);
    // Clears bytes 12 to 27 and leaves the last four of the magic number as they are.
    if (o_.magic == Magic::alternative) std::memset(&h[12], 0, 16);
    if (o_.magic == Magic::catalog) h[15] = 0x63;
    const bool le = g_.order.little();
    h[32] = g_.is64 ? 0x33 : 0x22;
    h[33] = 0x22;
    h[34] = 0x00;
    // Follows the pad rather than the layout, because the header_pad option can set the two apart.
    h[35] = g_.pad ? 0x33 : 0x32;
    h[36] = g_.is64 ? 0x33 : 0x22;
    h[37] = le ? 0x01 : 0x00;
    h[38] = 0x02;
    h[39] = (g_.is64 || !le) ? 0x31 : 0x32;
    h[40] = 0x01;
    h[50] = 0x03;
    h[51] = 0x01;
    std::memcpy(&h[52], &magic_standard[28], 4);
    // A copy of bytes 32 to 39, so it must come after all of them are set.
    std::memcpy(&h[56], &h[32], 8);
    const uint8_t mid[6] = {0x01, 0x33, 0x01, 0x23, 0x33, 0x00};
    std::memcpy(&h[64], mid, 6);
    h[70] = o_.charset_code;
    h[73] = 0x20;
    h[74] = 0x03;
    h[75] = 0x01;
    std::memcpy(&h[84], "SAS FILE", 8);
    if (o_.table_name.size() > 32) throw std::runtime_error("table_name longer than 32 bytes");
    std::memset(&h[92], ' ', 64);
    std::memcpy(&h[92], o_.table_name.data(), o_.table_name.size());
    std::memcpy(&h[156], "DATA    ", 8);
    // Shifts every field from here on.
    const uint64_t p = g_.pad;
    const double created = 1.8e9;  // seconds since 1960: 2017
    g_.order.put_double(&h[164 + p], created);
    g_.order.put_double(&h[172 + p], created + 60);
    g_.order.put32(&h[196 + p], g_.header_size);
    g_.order.put32(&h[200 + p], g_.page_size);
    // Changes the stated count alone, not the pages. A negative delta works through unsigned
    // wrap-around: 10 pages and -3 give 7.
    uint64_t count = page_count + static_cast<int64_t>(o_.header_page_count_delta);
    g_.order.put(&h[204 + p], count, static_cast<int>(g_.word));
    // Behind the page count, whose size depends on the layout: byte 224 with 64 bits and a pad of
    // 4, byte 216 with 32 bits and no pad.
    const uint64_t release_at = 204 + p + g_.word + 8;
    if (o_.release.size() > 8) throw std::runtime_error("release longer than 8 bytes");
    std::memcpy(&h[release_at], o_.release.data(), o_.release.size());
    std::memcpy(&h[release_at + 8], g_.is64 ? "Linux" : "X64_7PRO", g_.is64 ? 5 : 8);
    std::memcpy(&h[release_at + 24], g_.is64 ? "2.6.32-504.12.2." : "", g_.is64 ? 16 : 0);
    std::memcpy(&h[release_at + 56], g_.is64 ? "x86_64" : "", g_.is64 ? 6 : 0);
    sink_.patch(0, h.data(), h.size());
}

// Checks the options, queues the subheaders, reserves the header, writes the pages in order and
// finally patches what was not known earlier. Option conflicts found in the first part throw
// before anything is written; a row or subheader that does not fit throws later and leaves a
// partial file in the sink.
Report FileWriter::run() {
    setup_geometry();
    offsets_ = column_offsets(columns_, &row_length_);
    compressed_ = o_.compression != Compression::none;
    // Pointer entries are needed for compressed rows, on request, and for code-5 deletions, which
    // are marked in the pointer.
    bool want_entries = compressed_ || o_.row_storage == RowStorage::entries ||
                        (o_.deleted_style == DeletedStyle::code5 && !o_.deleted_rows.empty());
    if (o_.row_storage == RowStorage::pages && want_entries && compressed_) {
        throw std::runtime_error("compressed rows are stored in pointer entries");
    }
    // An explicit wish for pages wins here, so code-5 deletions combined with it end in the error
    // below.
    entries_mode_ = o_.row_storage == RowStorage::pages ? false : want_entries;
    bitmap_mode_ = !o_.deleted_rows.empty() && o_.deleted_style == DeletedStyle::bitmap;
    if (bitmap_mode_ && entries_mode_) throw std::runtime_error("a deleted-row bitmap needs rows on data or mix pages");
    if (o_.deleted_style == DeletedStyle::code5 && !o_.deleted_rows.empty() && !entries_mode_) {
        throw std::runtime_error("code-5 deleted rows need rows stored in pointer entries");
    }
    // A table without columns (SAS writes one) has rows of no bytes: the row size
    // subheader counts them and no page or entry stores them.
    const uint64_t total = columns_.empty() ? 0 : rows_.row_count();
    if (columns_.empty() && (!o_.deleted_rows.empty() || !o_.reference_rows.empty())) {
        throw std::runtime_error("a table without columns has no rows to delete or reference");
    }
    // Row numbers count from 0: with 10 rows, 9 is the last one accepted.
    for (uint64_t d : o_.deleted_rows) {
        if (d >= total) throw std::runtime_error("deleted row beyond the last row");
    }
    if (o_.reference_same_page && !entries_mode_) {
        throw std::runtime_error("references on their own page need rows stored in pointer entries");
    }
    references_ = o_.reference_rows;
    // Sorting puts duplicates side by side for the check below and gives the side page its order.
    std::sort(references_.begin(), references_.end());
    for (size_t k = 0; k < references_.size(); ++k) {
        if (references_[k] >= total) throw std::runtime_error("referenced row beyond the last row");
        if (o_.deleted_rows.count(references_[k])) throw std::runtime_error("a referenced row cannot be deleted");
        if (k > 0 && references_[k] == references_[k - 1]) throw std::runtime_error("row referenced twice");
        // On data pages a row's number follows from its position, and the references sit in the
        // pointer table ahead of the packed rows. They can therefore stand only for rows 0, 1, 2
        // and so on.
        if (!entries_mode_ && references_[k] != k) {
            throw std::runtime_error("with rows on data pages, referenced rows must be the first rows");
        }
        // Entries are counted from 1.
        reference_entry_[references_[k]] = k + 1;
    }
    row_buffer_.assign(row_length_, 0);
    report_.row_length = row_length_;
    report_.column_offsets = offsets_;
    report_.header_size = g_.header_size;
    report_.page_size = g_.page_size;

    build_subheaders();

    // Reserves the header's space, so that page 0 starts at the right offset.
    std::vector<uint8_t> placeholder(g_.header_size, 0);
    sink_.write(placeholder.data(), placeholder.size());

    // Subheaders.
    EntryPage page(g_);
    uint64_t row_size_page_offset = 0;
    for (const Subheader &s : subheaders_) {
        if (!page.fits(s.bytes.size())) {
            // A new page would be no larger, so moving on would not help.
            if (page.empty()) throw std::runtime_error("a subheader does not fit on a page: " + s.what);
            finish_entry_page(page, kPageMeta, 0, 0, 0);
            page = EntryPage(g_);
        }
        page.add(s.bytes.data(), s.bytes.size(), 0, s.type, s.what);
        if (s.what == "row size") {
            row_size_page_offset = page.top();
            // The page is not written yet, so its place is computed. With an 8192-byte header,
            // 4096-byte pages and the subheader first on page 0, it is 8192 + 3288 = 11480.
            // next_free_index allows for skipped pages that emit_page will put in front.
            row_size_subheader_file_offset_ = g_.header_size + next_free_index(page_index_) * g_.page_size + page.top();
        }
    }
    (void)row_size_page_offset;
    // The last subheader page is still open at this point, so it will take the next free index.
    const uint64_t subheader_page_index = next_free_index(page_index_);
    side_page_index_ = next_free_index(subheader_page_index + 1);
    // References count pages from 1: a side page at index 1 is page 2. The option can name another
    // page instead.
    const uint64_t reference_page = o_.reference_page >= 0 ? static_cast<uint64_t>(o_.reference_page)
                                                           : side_page_index_ + 1;
    const bool same_page = o_.reference_same_page;
    bool side_page_pending = !references_.empty() && !same_page;
    uint32_t mix_field = 0;

    if (entries_mode_) {
        for (uint64_t i = 0; i < total; ++i) {
            auto ref = reference_entry_.find(i);
            std::vector<uint8_t> data;
            // A row that goes to the side page is not encoded here. Its data stays empty and it
            // needs no more than a pointer.
            if (ref == reference_entry_.end() || same_page) data = stored_row(i);
            // A row referenced on its own page needs room for two pointers.
            const uint64_t room = same_page && ref != reference_entry_.end() ? data.size() + g_.psz : data.size();
            if (!page.fits(room)) {
                finish_entry_page(page, kPageMeta, 0, 0, 0);
                page = EntryPage(g_);
                // The side page goes out right after the first page finished here, which is the
                // last one with subheaders. That is the position side_page_index_ assumed, so it
                // must not be delayed.
                if (side_page_pending) {
                    emit_side_page();
                    side_page_pending = false;
                }
                // Checked again on the empty page, as a row is not split across pages.
                if (!page.fits(room)) throw std::runtime_error("a row does not fit on a page");
            }
            if (ref != reference_entry_.end() && same_page) {
                page.add(data.data(), data.size(), compressed_ ? 6 : 2, 1, "referenced row");
                // The number of the page being filled, counted from 1, unless the option names
                // another.
                const uint64_t here = o_.reference_page >= 0 ? static_cast<uint64_t>(o_.reference_page)
                                                             : next_free_index(page_index_) + 1;
                // The row was added just before, so the entry count is its own number from 1, with
                // subheaders on the same page counted as well. A nonzero shift makes the reference
                // point to a different entry.
                page.add_reference(here, page.entry_count() + o_.reference_entry_shift);
            } else if (ref != reference_entry_.end()) {
                page.add_reference(reference_page, ref->second + o_.reference_entry_shift);
            } else if (o_.deleted_rows.count(i)) {
                // Code 5 is used for compressed and plain rows alike.
                page.add(data.data(), data.size(), 5, 1, "deleted row");
            } else {
                page.add(data.data(), data.size(), compressed_ ? 4 : 0, 1, "row");
            }
        }
        finish_entry_page(page, kPageMeta, 0, 0, 0);
        // When all rows fit on the last subheader page, no page was finished inside the loop and
        // the side page is still due.
        if (side_page_pending) emit_side_page();
    } else {
        uint64_t next_row = 0;
        for (uint64_t row : references_) {
            page.add_reference(reference_page, reference_entry_[row] + o_.reference_entry_shift);
            // Packed rows start after the referenced ones, which occupy the first row numbers.
            next_row = row + 1;
        }
        // The last subheader page takes the first rows when there is room: a mix page.
        const uint64_t e = page.table_end(page.entry_count() + 1);
        uint64_t start = e;
        // With 12-byte pointers the table can end 4 bytes off a multiple of 8. Three pointers end
        // at 24 + 36 = 60, and the gap moves the rows to 64.
        const bool gap = !g_.is64 && e % 8 == 4 && !o_.mix_gap_none;
        if (gap) start += 4;
        // The gap can push the start past the content, and the unsigned difference would then wrap
        // to a huge space.
        uint32_t capacity = page.top() > start ? rows_fitting(page.top() - start) : 0;
        uint64_t remaining = total - next_row;
        uint32_t on_mix = static_cast<uint32_t>(std::min<uint64_t>(capacity, remaining));
        // The option can lower the number of rows but not raise it above the capacity; 0 prevents
        // a mix page.
        if (o_.mix_rows >= 0) on_mix = static_cast<uint32_t>(std::min<uint64_t>(on_mix, o_.mix_rows));
        if (on_mix > 0) {
            uint8_t *base = page.bytes().data();
            if (gap) {
                if (o_.mix_gap.size() != 4) throw std::runtime_error("mix_gap must be 4 bytes");
                std::memcpy(base + e, o_.mix_gap.data(), 4);
            }
            write_rows(base + start, next_row, on_mix);
            // SAS records the mix page's capacity when every row fits on it.
            mix_field = (on_mix == total && o_.mix_rows < 0) ? capacity : on_mix;
            uint16_t type = kPageMix;
            bool has_deleted = false;
            for (uint32_t k = 0; k < on_mix; ++k) has_deleted |= o_.deleted_rows.count(next_row + k) > 0;
            if (has_deleted) {
                type |= kPageHasBitmap;
                // The bitmap follows the rows actually present, not the recorded capacity. With 30
                // rows in all and room for 50, the field says 50, but the bitmap starts after row
                // 30.
                uint32_t m = static_cast<uint32_t>(std::min<uint64_t>(mix_field, total));
                write_bitmap(base + start + static_cast<uint64_t>(m) * row_length_ + o_.bitmap_gap, next_row, on_mix);
            }
            finish_entry_page(page, type, on_mix, start, o_.bitmap_gap);
            next_row += on_mix;
        } else {
            // No row fits or none is left, so the page stays a plain meta page.
            finish_entry_page(page, kPageMeta, 0, 0, 0);
        }
        if (side_page_pending) {
            emit_side_page();
            side_page_pending = false;
        }
        // Data pages.
        const uint32_t per_page = rows_fitting(g_.page_size - g_.phs);
        // A capacity of 0 matters only while rows remain; without this check the loop below would
        // not end.
        if (next_row < total && per_page == 0) throw std::runtime_error("a row does not fit on a data page");
        std::vector<uint8_t> bytes(g_.page_size);
        while (next_row < total) {
            uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(per_page, total - next_row));
            // The buffer is reused. Old rows would show behind a shorter last page, and
            // write_bitmap needs zeros to set its bits in.
            std::fill(bytes.begin(), bytes.end(), 0);
            write_rows(&bytes[g_.phs], next_row, count);
            uint16_t type = kPageData;
            bool has_deleted = false;
            if (bitmap_mode_) {
                // The first deleted row at or after the page's first one decides whether the page
                // needs a bitmap.
                auto it = o_.deleted_rows.lower_bound(next_row);
                has_deleted = it != o_.deleted_rows.end() && *it < next_row + count;
            }
            if (has_deleted) {
                type |= kPageHasBitmap;
                write_bitmap(&bytes[g_.phs + static_cast<uint64_t>(count) * row_length_ + o_.bitmap_gap], next_row, count);
            }
            // Without a bitmap the field states the free bytes: 30 rows of 100 bytes on a
            // 4096-byte page with a 40-byte header leave 1056.
            write_page_header(bytes, type, count, 0, has_deleted ? o_.bitmap_gap : g_.page_size - g_.phs - count * row_length_);
            PageInfo info;
            info.type = type;
            info.rows = count;
            info.rows_offset = g_.phs;
            emit_page(bytes, std::move(info));
            next_row += count;
        }
    }
    if (!late_blocks_.empty()) emit_late_text_page();
    if (o_.trailing_skipped_page) emit_skipped_page(page_index_);
    if (o_.padding_pages > 0) {
        // Padding pages come from enlarging the sink, not from emit_page. They count in the header
        // but do not appear in the report's page list.
        sink_.truncate(sink_.size() + o_.padding_pages * g_.page_size);
        page_index_ += o_.padding_pages;
    }

    report_.mix_page_rows_field = mix_field;
    // Fills the field build_subheaders left at zero; it stays 0 when there is no mix page.
    uint8_t field[8];
    g_.order.put(field, mix_field, static_cast<int>(g_.word));
    sink_.patch(row_size_subheader_file_offset_ + row_size_field_offset_, field, g_.word);
    write_header(page_index_);
    // Applied after the header is in place, so a patch can change any byte of the file. They run
    // in order, and where two overlap the later one wins.
    for (const Patch &p : o_.patches) sink_.patch(p.offset, p.bytes.data(), p.bytes.size());
    // Cutting comes last so that no patch falls beyond the new end. A limit at or above the
    // current size has no effect.
    if (o_.truncate_to >= 0 && static_cast<uint64_t>(o_.truncate_to) < sink_.size()) sink_.truncate(o_.truncate_to);
    report_.file_size = sink_.size();
    return report_;
}

}  // namespace

// Runs a fresh writer for each file, so builds share no state. Options that contradict each other
// or do not fit are reported as exceptions.
Report build(const Options &options, const std::vector<Column> &columns, RowSource &rows, Sink &sink) {
    FileWriter writer(options, columns, rows, sink);
    return writer.run();
}

}  // namespace sas7bdat_build
