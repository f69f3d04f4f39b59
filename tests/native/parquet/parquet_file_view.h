// A small, strict Parquet reader for the writer's tests: the footer decoded from the
// Thrift compact protocol into a generic tree, and every page of a column chunk walked,
// decompressed and decoded (definition levels, PLAIN and dictionary values). Independent
// of the writer's own encoders: it follows the format, not the writer's code.
#ifndef VORLIQ_TESTS_PARQUET_FILE_VIEW_H
#define VORLIQ_TESTS_PARQUET_FILE_VIEW_H

#include "parquet/compression.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace parquet_view {

// Turns a Parquet file held in memory into a tree of its footer and, on request, into the cells of
// one column chunk. Opening a view loads the file, checks the magic and the footer length, and has
// the compact protocol reader build the tree that the accessors then index by field id. Reading a
// column takes its offsets and totals from that tree, parses a page header with a fresh reader at
// each step, decompresses the body and decodes levels and values. The same hybrid decoder serves
// definition levels and dictionary indexes. Malformed input ends in an exception, not a partial
// result.
struct Thrift {
    enum Kind { NONE, BOOL, INT, BINARY, LIST, STRUCT } kind = NONE;
    bool boolean = false;
    int64_t integer = 0;
    std::string binary;
    std::vector<Thrift> list;
    std::map<int16_t, Thrift> fields;

    bool has(int16_t id) const { return kind == STRUCT && fields.count(id) > 0; }
    // Throws for an absent field, so a chain such as footer_[4].list.at(g) stops at the first
    // missing piece instead of reading a default. Call has() first for fields that may be absent.
    const Thrift &operator[](int16_t id) const {
        auto it = fields.find(id);
        if (kind != STRUCT || it == fields.end()) {
            throw std::runtime_error("missing Thrift field " + std::to_string(id));
        }
        return it->second;
    }
};

// A forward-only cursor over bytes it does not own; the buffer must outlive the reader. Reads are
// checked against end_ before p_ moves, so p_ never passes it.
class CompactReader {
public:
    CompactReader(const uint8_t *data, size_t size) : p_(data), end_(data + size), begin_(data) {}
    // The bytes read so far. The view needs this because a page header does not state its own
    // length: the page body starts where the header's struct ended.
    size_t consumed() const { return static_cast<size_t>(p_ - begin_); }

    Thrift read_struct() {
        Thrift value;
        value.kind = Thrift::STRUCT;
        // Field ids are stored as steps from the previous field of the same struct, so this is
        // local: a nested struct starts again from 0.
        int16_t last = 0;
        for (;;) {
            const uint8_t header = byte();
            if (header == 0) {
                return value;
            }
            const uint8_t type = header & 0x0F;
            const int delta = header >> 4;
            // The high four bits are the step from the last id, the low four the type. Header 0x15
            // as the first field gives delta 1 and type 5, hence id 1. A delta of 0 means the full
            // id follows as a zigzag varint.
            const int16_t id = delta != 0 ? static_cast<int16_t>(last + delta) : static_cast<int16_t>(zigzag(varint()));
            if (value.fields.count(id)) {
                throw std::runtime_error("Thrift field repeated");
            }
            value.fields[id] = read_value(type);
            last = id;
        }
    }

private:
    uint8_t byte() {
        if (p_ >= end_) {
            throw std::runtime_error("Thrift data ends early");
        }
        return *p_++;
    }
    // Seven bits per byte, lowest group first, with the top bit set while more follow: 0xAC 0x02
    // gives 44 + (2 << 7) = 300. Ten bytes are the limit.
    uint64_t varint() {
        uint64_t value = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            const uint8_t b = byte();
            value |= static_cast<uint64_t>(b & 0x7F) << shift;
            if (!(b & 0x80)) {
                return value;
            }
        }
        throw std::runtime_error("Thrift varint too long");
    }
    // Undoes the mapping that keeps small negative numbers short: 0, 1, 2, 3 become 0, -1, 1, -2.
    // For v = 3 that is 1 ^ -1 = -2.
    static int64_t zigzag(uint64_t v) { return static_cast<int64_t>(v >> 1) ^ -static_cast<int64_t>(v & 1); }

    Thrift read_value(uint8_t type) {
        Thrift value;
        switch (type) {
        case 1:
        case 2:
            value.kind = Thrift::BOOL;
            // A field's header type already carries the boolean, 1 for true and 2 for false, so no
            // further byte is consumed.
            value.boolean = type == 1;
            return value;
        case 3:
            value.kind = Thrift::INT;
            value.integer = static_cast<int8_t>(byte());
            return value;
        case 4:
        case 5:
        case 6:
            value.kind = Thrift::INT;
            value.integer = zigzag(varint());
            return value;
        case 8: {
            value.kind = Thrift::BINARY;
            const uint64_t length = varint();
            // Compared with the bytes left, not by adding to p_, so that a huge length cannot wrap
            // the pointer round.
            if (length > static_cast<uint64_t>(end_ - p_)) {
                throw std::runtime_error("Thrift binary past the end");
            }
            value.binary.assign(reinterpret_cast<const char *>(p_), length);
            p_ += length;
            return value;
        }
        case 9: {
            value.kind = Thrift::LIST;
            const uint8_t header = byte();
            // Short lists keep their count beside the element type: 0x2C is two structs. A count
            // of 15 marks a longer form whose real count follows as a varint.
            uint64_t count = header >> 4;
            if (count == 15) {
                count = varint();
            }
            const uint8_t element = header & 0x0F;
            for (uint64_t i = 0; i < count; ++i) {
                value.list.push_back(element == 12 ? read_struct() : read_value(element));
            }
            return value;
        }
        case 12:
            return read_struct();
        default:
            throw std::runtime_error("unexpected Thrift type " + std::to_string(type));
        }
    }

    const uint8_t *p_;
    const uint8_t *end_;
    const uint8_t *begin_;
};

// One value of a column: null, or its PLAIN bytes (a double, int32 or int64 in memory
// order, or the text).
struct Cell {
    bool null = true;
    std::string bytes;
};

template <typename T>
T as(const Cell &cell) {
    T value;
    // Only the width is compared, so the caller must choose T to match the column: an int64 cell
    // also passes as a double. The copy through memcpy avoids reading the string's bytes at a
    // misaligned address.
    if (cell.null || cell.bytes.size() != sizeof value) {
        throw std::runtime_error("cell is not a value of this type");
    }
    std::memcpy(&value, cell.bytes.data(), sizeof value);
    return value;
}

// Decodes `count` values of the RLE/bit-packed hybrid at `bit_width`.
inline std::vector<uint32_t> decode_hybrid(const uint8_t *&p, const uint8_t *end, int bit_width, size_t count) {
    std::vector<uint32_t> out;
    auto varint = [&]() {
        uint64_t v = 0;
        for (int shift = 0;; shift += 7) {
            if (p >= end || shift > 63) throw std::runtime_error("hybrid header past the end");
            const uint8_t b = *p++;
            v |= static_cast<uint64_t>(b & 0x7F) << shift;
            if (!(b & 0x80)) return v;
        }
    };
    // p is the caller's pointer and moves past the runs that were read. With a count of 0 no
    // header is read and p stays where it was.
    while (out.size() < count) {
        const uint64_t header = varint();
        if (header & 1) {
            // Bit-packed runs come in groups of eight values. At width 1, header 0x03 means 8
            // values in 1 byte; if the count is 3, the other five are padding and are dropped, yet
            // p still skips the whole byte.
            const size_t values = (header >> 1) * 8;
            const size_t bytes = values * bit_width / 8;
            if (bytes > static_cast<size_t>(end - p)) throw std::runtime_error("bit-packed run past the end");
            for (size_t i = 0; i < values; ++i) {
                uint32_t v = 0;
                for (int b = 0; b < bit_width; ++b) {
                    // Values are packed from the lowest bit up and may straddle bytes: at width 3,
                    // value 2 takes bits 6, 7 and 8, the last from the next byte.
                    const size_t bit = i * bit_width + b;
                    v |= static_cast<uint32_t>((p[bit / 8] >> (bit % 8)) & 1) << b;
                }
                if (out.size() < count) out.push_back(v);
            }
            p += bytes;
        } else {
            const size_t run = header >> 1;
            uint32_t v = 0;
            // The repeated value takes whole bytes, low byte first. At width 0 no byte is read and
            // the value is 0, as for indexes into a dictionary of one entry.
            for (int b = 0; b < (bit_width + 7) / 8; ++b) {
                if (p >= end) throw std::runtime_error("RLE value past the end");
                v |= static_cast<uint32_t>(*p++) << (8 * b);
            }
            if (run == 0) throw std::runtime_error("empty RLE run");
            for (size_t i = 0; i < run && out.size() < count; ++i) out.push_back(v);
        }
    }
    return out;
}

class ParquetFileView {
public:
    explicit ParquetFileView(const std::string &path) {
        std::ifstream in(path, std::ios::binary);
        bytes_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        const size_t n = bytes_.size();
        // Twelve bytes are the two magics and the footer length. A file that cannot be opened
        // reads as empty and fails here too.
        if (n < 12 || std::memcmp(bytes_.data(), "PAR1", 4) != 0 || std::memcmp(bytes_.data() + n - 4, "PAR1", 4) != 0) {
            throw std::runtime_error("no Parquet magic at both ends");
        }
        uint32_t length;
        std::memcpy(&length, bytes_.data() + n - 8, 4);
        // Keeps the subtraction below from wrapping and the footer from overlapping the leading
        // magic. With n = 100 and a length of 20, the footer starts at 72.
        if (length > n - 12) {
            throw std::runtime_error("footer longer than the file");
        }
        footer_start_ = n - 8 - length;
        CompactReader reader(bytes_.data() + footer_start_, length);
        footer_ = reader.read_struct();
        if (reader.consumed() != length) {
            throw std::runtime_error("footer length does not match its content");
        }
    }

    const Thrift &footer() const { return footer_; }
    size_t size() const { return bytes_.size(); }
    size_t footer_start() const { return footer_start_; }
    // Leaf columns: schema elements after the root.
    size_t column_count() const { return footer_[2].list.size() - 1; }
    // Entry 0 of the schema is the root, so column 0 is entry 1.
    const Thrift &schema_element(size_t column) const { return footer_[2].list.at(column + 1); }
    const Thrift &row_group(size_t g) const { return footer_[4].list.at(g); }
    size_t row_group_count() const { return footer_[4].list.size(); }
    const Thrift &column_metadata(size_t g, size_t c) const { return row_group(g)[1].list.at(c)[3]; }

    // The first matching key wins. An absent list, an absent key and a key without a value all
    // give an empty string, so the caller cannot tell them apart.
    std::string key_value(const std::string &key) const {
        if (!footer_.has(5)) return std::string();
        for (const Thrift &pair : footer_[5].list) {
            if (pair[1].binary == key) return pair.has(2) ? pair[2].binary : std::string();
        }
        return std::string();
    }

    // Every page of column chunk (g, c): walked from its first page to the end of the
    // chunk, each header's sizes checked against the chunk's; the cells decoded. Also
    // returns the page headers.
    std::vector<Cell> read_column(size_t g, size_t c, std::vector<Thrift> *headers = nullptr) const {
        const Thrift &meta = column_metadata(g, c);
        const int64_t type = meta[1].integer;
        const auto codec = static_cast<parquet::Codec>(meta[4].integer);
        // A dictionary page comes before the data pages, so its offset, when present, is where the
        // chunk begins.
        int64_t offset = meta.has(11) ? meta[11].integer : meta[9].integer;
        const int64_t end = offset + meta[7].integer;
        if (offset < 4 || end > static_cast<int64_t>(footer_start_)) {
            throw std::runtime_error("column chunk outside the file's pages");
        }
        std::vector<std::string> dictionary;
        std::vector<Cell> cells;
        int64_t uncompressed_total = 0;
        while (offset < end) {
            // The reader sees only the rest of this chunk, so a damaged header cannot run on into
            // the next chunk or the footer.
            CompactReader reader(bytes_.data() + offset, static_cast<size_t>(end - offset));
            Thrift header = reader.read_struct();
            const size_t header_size = reader.consumed();
            const int64_t compressed = header[3].integer;
            const int64_t uncompressed = header[2].integer;
            const uint8_t *body = bytes_.data() + offset + header_size;
            if (offset + static_cast<int64_t>(header_size) + compressed > end) {
                throw std::runtime_error("page past the end of its column chunk");
            }
            std::vector<uint8_t> raw;
            parquet::decompress(codec, body, static_cast<size_t>(compressed), static_cast<size_t>(uncompressed), raw);
            if (raw.size() != static_cast<size_t>(uncompressed)) {
                throw std::runtime_error("page decompressed to a size other than its header's");
            }
            // The chunk's uncompressed total includes the page headers: a 20-byte header with a
            // 100-byte body adds 120.
            uncompressed_total += static_cast<int64_t>(header_size) + uncompressed;
            const uint8_t *p = raw.data();
            const uint8_t *stop = raw.data() + raw.size();
            if (header[1].integer == 2) {  // dictionary page
                if (!dictionary.empty() || !cells.empty()) throw std::runtime_error("dictionary page not first");
                for (int64_t i = 0; i < header[7][1].integer; ++i) {
                    dictionary.push_back(read_plain(p, stop, type));
                }
                if (p != stop) throw std::runtime_error("dictionary page has bytes left over");
            } else if (header[1].integer == 0) {
                const Thrift &data = header[5];
                // Counts nulls as well as values; the levels below tell which are which.
                const size_t count = static_cast<size_t>(data[1].integer);
                uint32_t level_bytes;
                if (stop - p < 4) throw std::runtime_error("no level length");
                std::memcpy(&level_bytes, p, 4);
                p += 4;
                const uint8_t *levels_end = p + level_bytes;
                if (levels_end > stop) throw std::runtime_error("levels past the page");
                // Width 1 fits a flat optional column, where level 1 is a value and 0 a null.
                // Nested or repeated columns would need more levels than this reads.
                const std::vector<uint32_t> levels = decode_hybrid(p, levels_end, 1, count);
                // The stated length decides where the values begin, since the decoder stops once
                // it has enough levels.
                p = levels_end;
                size_t present = 0;
                // Nulls take no room among the values: levels 1, 0, 1, 1, 0 describe five cells
                // but only three stored values.
                for (uint32_t level : levels) present += level;
                std::vector<std::string> values;
                if (data[2].integer == 8) {
                    if (p >= stop) throw std::runtime_error("no bit width");
                    const int width = *p++;
                    for (uint32_t index : decode_hybrid(p, stop, width, present)) {
                        // at() makes an index beyond the dictionary throw, which also covers a
                        // data page with no dictionary before it.
                        values.push_back(dictionary.at(index));
                    }
                } else if (data[2].integer == 0) {
                    for (size_t i = 0; i < present; ++i) values.push_back(read_plain(p, stop, type));
                    if (p != stop) throw std::runtime_error("data page has bytes left over");
                } else {
                    throw std::runtime_error("unexpected encoding");
                }
                size_t k = 0;
                for (uint32_t level : levels) {
                    Cell cell;
                    cell.null = level == 0;
                    // k advances only on non-null cells: levels 1, 0, 1 with values a, b give a,
                    // null, b.
                    if (!cell.null) cell.bytes = values[k++];
                    cells.push_back(cell);
                }
            } else {
                throw std::runtime_error("unexpected page type");
            }
            // Appended once the page has decoded; the caller's vector is not cleared first.
            if (headers) headers->push_back(header);
            offset += static_cast<int64_t>(header_size) + compressed;
        }
        if (offset != end) throw std::runtime_error("pages do not fill their column chunk exactly");
        if (uncompressed_total != meta[6].integer) throw std::runtime_error("total_uncompressed_size is off");
        if (static_cast<int64_t>(cells.size()) != meta[5].integer) throw std::runtime_error("num_values is off");
        return cells;
    }

private:
    // Moves p past the value it returns. Text has a four-byte length that is left out of the
    // result: length 3 followed by "abc" moves p by 7 and returns "abc".
    static std::string read_plain(const uint8_t *&p, const uint8_t *end, int64_t type) {
        size_t size = type == 1 ? 4 : (type == 2 || type == 5) ? 8 : 0;
        if (type == 6) {
            uint32_t length;
            if (end - p < 4) throw std::runtime_error("text length past the end");
            std::memcpy(&length, p, 4);
            p += 4;
            size = length;
        }
        if (size > static_cast<size_t>(end - p)) throw std::runtime_error("value past the end");
        std::string out(reinterpret_cast<const char *>(p), size);
        p += size;
        return out;
    }

    std::vector<uint8_t> bytes_;
    // Also the upper limit for column chunks, which must end before the footer.
    size_t footer_start_ = 0;
    Thrift footer_;
};

}  // namespace parquet_view

#endif
