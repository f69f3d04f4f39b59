// JSON descriptions of synthetic files (format in README.md) and the sinks.
#include "sas7bdat_builder.h"
#include "sas7bdat.h"

#include "iconv_call.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace sas7bdat_build {

using nlohmann::json;

// ---- sinks -------------------------------------------------------------------------------

void MemorySink::write(const uint8_t *data, size_t size) { bytes.insert(bytes.end(), data, data + size); }

// A patch may reach past the end; the gap is filled with zeros. With 10 bytes held, 4 bytes at
// offset 12 make the size 16 and leave bytes 10 and 11 zero.
void MemorySink::patch(uint64_t offset, const uint8_t *data, size_t size) {
    if (offset + size > bytes.size()) bytes.resize(offset + size, 0);
    std::memcpy(&bytes[offset], data, size);
}

// A size above the current one extends the bytes with zeros.
void MemorySink::truncate(uint64_t size) { bytes.resize(size); }

// Paths are UTF-8 on every platform; u8path keeps them so where the narrow file APIs
// would take the legacy code page (Windows).
FileSink::FileSink(const std::string &path) : path_(path) {
    // Opening with trunc creates the file or empties an existing one. Both directions stay open
    // for as long as the sink writes and patches.
    file_.open(std::filesystem::u8path(path), std::ios::in | std::ios::out | std::ios::binary | std::ios::trunc);
    if (!file_) throw std::runtime_error("cannot create " + path + ": " + std::strerror(errno));
}

// The stream closes itself here but cannot report a failure, so a caller who needs to know calls
// close() first.
FileSink::~FileSink() = default;

// Appends at the stream's position, which must therefore be the end of the file; patch and
// truncate both put it back there.
void FileSink::write(const uint8_t *data, size_t size) {
    file_.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
    if (!file_) throw std::runtime_error("cannot write " + path_);
    written_ += size;
}

void FileSink::patch(uint64_t offset, const uint8_t *data, size_t size) {
    file_.seekp(static_cast<std::streamoff>(offset));
    file_.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
    // Only a patch that runs past the end makes the file longer.
    if (offset + size > written_) written_ = offset + size;
    // Without this seek the next write would overwrite what follows the patch.
    file_.seekp(0, std::ios::end);
    if (!file_) throw std::runtime_error("cannot write " + path_);
}

// The stream is closed first, so that its buffered bytes reach the file before the size changes.
// It is reopened without trunc, which would empty the file, and moved to the end for further
// writes.
void FileSink::truncate(uint64_t size) {
    file_.close();
    std::error_code error;
    std::filesystem::resize_file(std::filesystem::u8path(path_), size, error);
    if (error) throw std::runtime_error("cannot truncate " + path_ + ": " + error.message());
    written_ = size;
    file_.open(std::filesystem::u8path(path_), std::ios::in | std::ios::out | std::ios::binary);
    file_.seekp(0, std::ios::end);
    if (!file_) throw std::runtime_error("cannot reopen " + path_);
}

// Closing flushes the last buffered bytes, so a full disk may show up only at this point.
void FileSink::close() {
    file_.close();
    if (file_.fail()) throw std::runtime_error("cannot close " + path_);
}

// ---- character sets -------------------------------------------------------------------------

// The encoder uses the decoder's table, so a file built for a code is read back with
// the same encoding name.
std::string charset_name(int code) {
    const char *name = sas_charset_name(code);
    // A code without a name gives an empty string, which TextEncoder takes as a request for no
    // conversion.
    return name ? name : "";
}

namespace {

// Turns the UTF-8 texts of a description into the bytes stored in the file.
class TextEncoder {
public:
    // Chooses one of four ways of encoding: raw bytes, UTF-8 passed through, conversion by iconv,
    // or ASCII only. For the first two cd_ keeps its initial value and name_ stays empty.
    TextEncoder(const std::string &encoding, bool raw) : raw_(raw) {
        if (raw_ || encoding.empty() || encoding == "UTF-8") return;
        name_ = encoding;
        // iconv_open takes the target set first and the source second.
        cd_ = iconv_open(encoding.c_str(), "UTF-8");
        // A character set this iconv lacks (the decoder has its own table for it): every
        // such set keeps ASCII as it is, so ASCII texts can still be written.
        ascii_only_ = cd_ == reinterpret_cast<iconv_t>(-1);
    }
    // The value -1 marks a descriptor that was never opened or failed to open, and must not be
    // closed.
    ~TextEncoder() {
        if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
    }
    // A copy would close the same descriptor a second time.
    TextEncoder(const TextEncoder &) = delete;
    TextEncoder &operator=(const TextEncoder &) = delete;

    // Returns the bytes to store, or throws when a character has no place in the target set;
    // nothing is replaced or dropped silently.
    std::string encode(const std::string &utf8) const {
        if (raw_) return code_points_as_bytes(utf8);
        // This test must come before the one for pass-through: cd_ is -1 in both cases, and the
        // other order would store non-ASCII text as unconverted UTF-8.
        if (ascii_only_) {
            for (char c : utf8) {
                if (static_cast<unsigned char>(c) >= 0x80) {
                    throw std::runtime_error("iconv does not know " + name_ + ": cannot encode \"" + utf8 +
                                             "\" (only ASCII texts, or raw cells)");
                }
            }
            return utf8;
        }
        // No descriptor and no failure to open one means that the UTF-8 bytes are stored as they
        // are.
        if (cd_ == reinterpret_cast<iconv_t>(-1)) return utf8;
        // Resets the conversion state, since the descriptor is shared by all texts and an earlier
        // one may have failed halfway.
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        // Four output bytes for each input byte, plus 16 for shift sequences: a text of 3 bytes
        // gets a buffer of 28. Should a set need more, iconv reports an error and the text is
        // refused.
        std::string out(utf8.size() * 4 + 16, '\0');
        char *in = const_cast<char *>(utf8.data());
        size_t in_left = utf8.size();
        char *dst = &out[0];
        size_t out_left = out.size();
        // The first call converts the text. The second, without input, writes the bytes that lead
        // a stateful set back to its initial state; stateless sets add nothing.
        if (iconv_call(cd_, &in, &in_left, &dst, &out_left) == static_cast<size_t>(-1) ||
            iconv(cd_, nullptr, nullptr, &dst, &out_left) == static_cast<size_t>(-1)) {
            throw std::runtime_error("cannot encode \"" + utf8 + "\" in " + name_);
        }
        // Cuts the buffer down to the bytes actually written.
        out.resize(out.size() - out_left);
        return out;
    }

private:
    // Stores each code point from 0 to 255 as the one byte of that value, whatever the declared
    // character set. The UTF-8 pair C3 A9 gives (3 << 6) | 0x29 = 0xE9. This lets a description
    // place bytes that are not valid in the file's encoding.
    static std::string code_points_as_bytes(const std::string &utf8) {
        std::string out;
        for (size_t i = 0; i < utf8.size();) {
            unsigned char c = static_cast<unsigned char>(utf8[i]);
            uint32_t cp;
            size_t n;
            if (c < 0x80) {
                cp = c;
                n = 1;
            } else if ((c & 0xE0) == 0xC0 && i + 1 < utf8.size()) {
                cp = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu);
                n = 2;
            } else {
                // Leads of three or more bytes, stray continuation bytes and a lead byte at the
                // very end of the text all arrive here.
                throw std::runtime_error("raw_strings: code points above 255 cannot be written as one byte");
            }
            // Two-byte sequences reach up to 0x7FF, so the lead alone does not settle it: C4 80 is
            // 256 and is refused.
            if (cp > 255) throw std::runtime_error("raw_strings: code point above 255");
            out.push_back(static_cast<char>(cp));
            i += n;
        }
        return out;
    }

    bool raw_;
    bool ascii_only_ = false;
    iconv_t cd_ = reinterpret_cast<iconv_t>(-1);
    // Kept for the error messages; set only when iconv was asked for the encoding.
    std::string name_;
};

// White space may stand anywhere between digits, so "FF 0A" and "FF0A" both give two bytes. Empty
// text gives no bytes.
std::vector<uint8_t> parse_hex(const std::string &hex) {
    std::vector<uint8_t> out;
    std::string digits;
    for (char c : hex) {
        if (!std::isspace(static_cast<unsigned char>(c))) digits.push_back(c);
    }
    // Checked after white space is removed, so that substr below finds a full pair each time.
    if (digits.size() % 2) throw std::runtime_error("hex text with an odd number of digits: " + hex);
    for (size_t i = 0; i < digits.size(); i += 2) {
        out.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// A key that is absent and a key set to null both give the fallback. A value of an incompatible
// type throws from the JSON library.
template <typename T>
T get_or(const json &j, const char *key, T fallback) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return fallback;
    return it->get<T>();
}

std::string lower(std::string s) {
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF.
    for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Turns one JSON value into a cell. An object with "raw" is accepted for either column type and is
// looked at first; otherwise the column type decides which JSON types are allowed. Widths are not
// checked here but in CellRows::encode_row, when the row is written.
Cell parse_cell(const json &v, const Column &column, const TextEncoder &encoder, size_t row, size_t col) {
    Cell cell;
    // A function rather than a string, so the text is only put together for an error. Rows and
    // columns count from 1 in it.
    auto where = [&]() { return " (row " + std::to_string(row + 1) + ", column " + std::to_string(col + 1) + ")"; };
    if (v.is_object()) {
        if (!v.contains("raw")) throw std::runtime_error("cell object without \"raw\"" + where());
        cell.kind = Cell::raw;
        std::vector<uint8_t> bytes = parse_hex(v["raw"].get<std::string>());
        cell.bytes.assign(bytes.begin(), bytes.end());
        return cell;
    }
    if (column.numeric) {
        if (v.is_null()) {
            cell.kind = Cell::missing;
            cell.tag = 0;
        } else if (v.is_number()) {
            cell.kind = Cell::number;
            cell.value = v.get<double>();
        } else if (v.is_string()) {
            std::string s = v.get<std::string>();
            if (s == ".") {
                cell.kind = Cell::missing;
            } else if (s.size() == 2 && s[0] == '.' && ((s[1] >= 'A' && s[1] <= 'Z') || s[1] == '_')) {
                cell.kind = Cell::missing;
                // For ".B" the tag is 'B'.
                cell.tag = s[1];
            } else if (s == "Inf" || s == "-Inf") {
                cell.kind = Cell::number;
                cell.value = s == "Inf" ? HUGE_VAL : -HUGE_VAL;
            } else {
                throw std::runtime_error("numeric cell \"" + s + "\" is not a missing value" + where());
            }
        } else {
            throw std::runtime_error("bad numeric cell" + where());
        }
        return cell;
    }
    if (v.is_null()) {
        // encode_row writes blanks for a missing character cell.
        cell.kind = Cell::missing;
    } else if (v.is_string()) {
        cell.kind = Cell::text;
        // Encoding happens now, so the later width check counts bytes in the file's character set,
        // not characters or UTF-8 bytes.
        cell.bytes = encoder.encode(v.get<std::string>());
    } else {
        throw std::runtime_error("character cell must be a string" + where());
    }
    return cell;
}

}  // namespace

// Reads the description in order of dependence: byte order and encoder first, then columns, whose
// texts need the encoder, then rows, which need the finished columns. Keys left out take the
// defaults given here, and keys it does not ask for are ignored. Words such as "big" or "RLE" are
// compared in lower case, so their case does not matter.
Description parse_description(const std::string &json_text) {
    json d = json::parse(json_text);
    Description out;
    Options &o = out.options;
    o.layout = get_or<int>(d, "layout", 64);
    std::string endian = lower(get_or<std::string>(d, "endian", "little"));
    if (endian != "little" && endian != "big") throw std::runtime_error("endian must be little or big");
    o.little_endian = endian == "little";
    o.page_size = get_or<uint32_t>(d, "page_size", 65536);
    o.header_size = get_or<uint32_t>(d, "header_size", 0);
    o.header_pad = get_or<int>(d, "header_pad", -1);
    // Read as int so that 256 or -1 is reported; as a uint8_t it could wrap to a valid code.
    int charset = get_or<int>(d, "charset_code", 20);
    if (charset < 0 || charset > 255) throw std::runtime_error("charset_code must be 0 to 255");
    o.charset_code = static_cast<uint8_t>(charset);

    std::string encoding = get_or<std::string>(d, "string_encoding", "");
    // An explicit string_encoding changes only how texts are converted, not the stored code, so a
    // description can make the two disagree. Code 0 is not looked up; its texts are written as
    // WINDOWS-1252.
    if (encoding.empty()) encoding = charset == 0 ? "WINDOWS-1252" : charset_name(charset);
    // Used for names, labels, formats and text cells alike, so options, columns and cells hold
    // bytes ready for the file.
    TextEncoder encoder(encoding, get_or<bool>(d, "raw_strings", false));

    o.table_name = encoder.encode(get_or<std::string>(d, "table_name", "SAMPLE"));
    o.file_label = encoder.encode(get_or<std::string>(d, "file_label", ""));
    // Taken over without the encoder, like compression_text below.
    o.release = get_or<std::string>(d, "release", "9.0401M6");
    std::string magic = lower(get_or<std::string>(d, "magic", "standard"));
    if (magic == "standard") o.magic = Magic::standard;
    else if (magic == "alt" || magic == "alternative") o.magic = Magic::alternative;
    else if (magic == "catalog") o.magic = Magic::catalog;
    else throw std::runtime_error("magic must be standard, alt or catalog");

    std::string compression = lower(get_or<std::string>(d, "compression", "none"));
    if (compression == "none" || compression.empty()) o.compression = Compression::none;
    else if (compression == "rle") o.compression = Compression::rle;
    else if (compression == "rdc") o.compression = Compression::rdc;
    else throw std::runtime_error("compression must be none, RLE or RDC");
    o.compression_mix = get_or<bool>(d, "compression_mix", false);
    o.compression_text = get_or<std::string>(d, "compression_text", "");

    if (!d.contains("columns") || !d["columns"].is_array()) throw std::runtime_error("description without columns");
    for (const json &c : d["columns"]) {
        Column col;
        // at() makes the name the one required key of a column.
        col.name = encoder.encode(c.at("name").get<std::string>());
        std::string type = lower(get_or<std::string>(c, "type", "numeric"));
        if (type == "numeric" || type == "number") col.numeric = true;
        else if (type == "character" || type == "string" || type == "char") col.numeric = false;
        else throw std::runtime_error("column type must be numeric or character");
        // The default of 8 applies to character columns too.
        col.width = get_or<uint32_t>(c, "width", 8);
        col.label = encoder.encode(get_or<std::string>(c, "label", ""));
        col.format = encoder.encode(get_or<std::string>(c, "format", ""));
        col.informat = encoder.encode(get_or<std::string>(c, "informat", ""));
        col.format_width = get_or<uint16_t>(c, "format_width", 0);
        col.format_decimals = get_or<uint16_t>(c, "format_decimals", 0);
        col.informat_width = get_or<uint16_t>(c, "informat_width", 0);
        col.informat_decimals = get_or<uint16_t>(c, "informat_decimals", 0);
        out.columns.push_back(col);
    }

    // "generate" wins over "rows" when both are given. Only the count and settings are kept, and
    // cells are computed as rows are encoded, so a huge table needs no memory for cells.
    if (d.contains("generate") && !d["generate"].is_null()) {
        uint64_t count = d["generate"].at("rows").get<uint64_t>();
        // With 0 the row's own number goes into each text; with 4, rows 1, 5 and 9 share the text
        // of 1 in a given column.
        uint64_t distinct = d["generate"].value("distinct", uint64_t{0});
        bool whole_numbers = d["generate"].value("whole_numbers", false);
        out.rows = std::make_unique<GeneratedRows>(out.columns, o.little_endian, count, distinct, whole_numbers);
    } else {
        std::vector<std::vector<Cell>> rows;
        if (d.contains("rows")) {
            size_t r = 0;
            for (const json &row : d["rows"]) {
                // Must come before the loop below, which uses the cell's position to index the
                // columns.
                if (!row.is_array() || row.size() != out.columns.size()) {
                    throw std::runtime_error("row " + std::to_string(r + 1) + " must be an array of " +
                                             std::to_string(out.columns.size()) + " cells");
                }
                std::vector<Cell> cells;
                for (size_t j = 0; j < row.size(); ++j) cells.push_back(parse_cell(row[j], out.columns[j], encoder, r, j));
                rows.push_back(std::move(cells));
                ++r;
            }
        }
        // Without a "rows" key this is a table with columns and no rows.
        out.rows = std::make_unique<CellRows>(out.columns, o.little_endian, std::move(rows));
    }

    if (d.contains("deleted") && !d["deleted"].is_null()) {
        const json &del = d["deleted"];
        for (const json &r : del.at("rows")) o.deleted_rows.insert(r.get<uint64_t>());
        std::string style = lower(get_or<std::string>(del, "style", "bitmap"));
        if (style == "bitmap") o.deleted_style = DeletedStyle::bitmap;
        else if (style == "code5") o.deleted_style = DeletedStyle::code5;
        else throw std::runtime_error("deleted style must be bitmap or code5");
        o.bitmap_gap = get_or<uint32_t>(del, "bitmap_gap", 0);
    }
    std::string storage = lower(get_or<std::string>(d, "row_storage", "auto"));
    if (storage == "auto") o.row_storage = RowStorage::automatic;
    else if (storage == "pages") o.row_storage = RowStorage::pages;
    else if (storage == "entries") o.row_storage = RowStorage::entries;
    else throw std::runtime_error("row_storage must be auto, pages or entries");
    o.mix_rows = get_or<int64_t>(d, "mix_rows", -1);
    if (d.contains("mix_gap")) {
        // The word "none" sets a flag and anything else is read as hex; the two cannot be
        // confused, since "none" is not hex.
        std::string gap = d["mix_gap"].get<std::string>();
        if (lower(gap) == "none") o.mix_gap_none = true;
        else o.mix_gap = parse_hex(gap);
    }
    if (d.contains("references") && !d["references"].is_null()) {
        const json &ref = d["references"];
        // Kept in the listed order, duplicates included.
        for (const json &r : ref.at("rows")) o.reference_rows.push_back(r.get<uint64_t>());
        o.reference_page = get_or<int64_t>(ref, "page", -1);
        o.reference_entry_shift = get_or<int64_t>(ref, "entry_shift", 0);
        o.reference_same_page = get_or<bool>(ref, "same_page", false);
    }
    if (d.contains("skipped_pages")) {
        for (const json &p : d["skipped_pages"]) o.skipped_pages.insert(p.get<uint64_t>());
    }
    o.trailing_skipped_page = get_or<bool>(d, "trailing_skipped_page", false);
    o.late_text = get_or<bool>(d, "late_text", false);
    o.text_block_limit = get_or<uint32_t>(d, "text_block_limit", 32000);
    o.max_entries_per_subheader = get_or<uint32_t>(d, "max_entries_per_subheader", 4096);
    if (d.contains("locator_overrides")) {
        for (const json &l : d["locator_overrides"]) {
            LocatorOverride lo;
            // Column and field are required; block, offset and length each fall back to 0.
            lo.column = l.at("column").get<int>();
            lo.field = l.at("field").get<std::string>();
            lo.block = get_or<uint16_t>(l, "block", 0);
            lo.offset = get_or<uint16_t>(l, "offset", 0);
            lo.length = get_or<uint16_t>(l, "length", 0);
            o.locator_overrides.push_back(lo);
        }
    }
    if (d.contains("patches")) {
        for (const json &p : d["patches"]) {
            Patch patch;
            patch.offset = p.at("offset").get<uint64_t>();
            patch.bytes = parse_hex(p.at("hex").get<std::string>());
            // Kept in the order of the description.
            o.patches.push_back(patch);
        }
    }
    o.truncate_to = get_or<int64_t>(d, "truncate_to", -1);
    o.header_page_count_delta = get_or<int32_t>(d, "header_page_count_delta", 0);
    o.declared_rows = get_or<int64_t>(d, "declared_rows", -1);
    o.padding_pages = get_or<uint64_t>(d, "padding_pages", 0);
    o.size_signatures_ones = get_or<bool>(d, "size_signatures_ones", false);
    return out;
}

// The description is parsed before the sink is created, so a faulty one throws without emptying a
// file already at that path. close() is called explicitly because the destructor would hide a
// failed last write.
Report build_file(const std::string &json_text, const std::string &path) {
    Description d = parse_description(json_text);
    FileSink sink(path);
    Report report = build(d.options, d.columns, *d.rows, sink);
    sink.close();
    return report;
}

std::vector<uint8_t> build_bytes(const std::string &json_text, Report *report) {
    Description d = parse_description(json_text);
    MemorySink sink;
    Report r = build(d.options, d.columns, *d.rows, sink);
    // The report is optional; a null pointer skips it.
    if (report) *report = r;
    // A member of a local object is not moved by a plain return, so the move avoids copying the
    // whole file.
    return std::move(sink.bytes);
}

}  // namespace sas7bdat_build
