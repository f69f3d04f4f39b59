// Cells and rows: numbers truncated to their width, SAS missing values, blank-padded
// text, and the row sources (explicit cells, deterministic generated rows).
#include "sas7bdat_builder.h"

#include <cstring>
#include <stdexcept>

namespace sas7bdat_build {

// Lays numeric columns first and character columns after them, each group in its given order, by
// walking the list twice. Widths character 3, numeric 8, character 5, numeric 4 get the offsets
// 12, 0, 15 and 8, and a row length of 20. The offsets come back in the order of the column list,
// not of the row.
std::vector<uint32_t> column_offsets(const std::vector<Column> &columns, uint32_t *row_length) {
    std::vector<uint32_t> offsets(columns.size());
    uint64_t at = 0;
    for (int pass = 0; pass < 2; ++pass) {
        for (size_t i = 0; i < columns.size(); ++i) {
            if (columns[i].numeric != (pass == 0)) continue;
            offsets[i] = static_cast<uint32_t>(at);
            at += columns[i].width;
        }
    }
    // The sum is kept in 64 bits so that this test can see an overflow; offsets already narrowed
    // above are dropped with the exception.
    if (at > 0xFFFFFFFFu) throw std::runtime_error("row length too large");
    if (row_length) *row_length = static_cast<uint32_t>(at);
    return offsets;
}

// A narrow number keeps its sign, exponent and leading mantissa bytes and loses only the low ones.
// With width 3, 1.0 (0x3FF0000000000000) becomes 3F F0 00 in big-endian order and 00 F0 3F in
// little-endian order.
static void put_pattern(uint64_t bits, uint32_t width, bool little_endian, uint8_t *out) {
    if (width < 1 || width > 8) throw std::runtime_error("numeric width must be 1 to 8");
    for (uint32_t k = 0; k < width; ++k) {
        uint8_t b = static_cast<uint8_t>(bits >> (56 - 8 * k));  // k-th most significant byte
        out[little_endian ? width - 1 - k : k] = b;
    }
}

void encode_double(double value, uint32_t width, bool little_endian, uint8_t *out) {
    uint64_t bits;
    std::memcpy(&bits, &value, 8);
    put_pattern(bits, width, little_endian, out);
}

// The tag is stored as the complement of a small number in the third most significant byte: '.' is
// 1 and gives FE, '_' is 0 and gives FF, 'A' is 65 - 63 = 2 and gives FD, 'Z' is 27 and gives E4.
// A width of 3 or more keeps that byte.
void encode_missing(char tag, uint32_t width, bool little_endian, uint8_t *out) {
    uint8_t t;
    if (tag == 0 || tag == '.') {
        t = 1;
    } else if (tag == '_') {
        t = 0;
    } else if (tag >= 'A' && tag <= 'Z') {
        t = static_cast<uint8_t>(tag - 63);
    } else {
        throw std::runtime_error(std::string("not a SAS missing value tag: ") + tag);
    }
    uint64_t bits = 0xFFFF000000000000ull | (static_cast<uint64_t>(static_cast<uint8_t>(~t)) << 40);
    put_pattern(bits, width, little_endian, out);
}

// Cell counts are checked here once, because encode_row indexes the cells by column without a test
// of its own.
CellRows::CellRows(const std::vector<Column> &columns, bool little_endian, std::vector<std::vector<Cell>> rows)
    : ColumnRows(columns, little_endian), rows_(std::move(rows)) {
    for (size_t r = 0; r < rows_.size(); ++r) {
        if (rows_[r].size() != columns_.size()) {
            throw std::runtime_error("row " + std::to_string(r + 1) + " has " + std::to_string(rows_[r].size()) +
                                     " cells for " + std::to_string(columns_.size()) + " columns");
        }
    }
}

// The caller provides room for a full row. An index past the last row throws from at().
void CellRows::encode_row(uint64_t index, uint8_t *row) {
    const std::vector<Cell> &cells = rows_.at(index);
    for (size_t j = 0; j < columns_.size(); ++j) {
        const Column &c = columns_[j];
        const Cell &cell = cells[j];
        uint8_t *out = row + offsets_[j];
        switch (cell.kind) {
        case Cell::raw:
            // Raw bytes bypass type and byte order, so they must fill the column exactly.
            if (cell.bytes.size() != c.width) {
                throw std::runtime_error("raw cell of column " + std::to_string(j + 1) + " must have " +
                                         std::to_string(c.width) + " bytes");
            }
            std::memcpy(out, cell.bytes.data(), c.width);
            break;
        case Cell::number:
            if (!c.numeric) throw std::runtime_error("number in character column " + std::to_string(j + 1));
            encode_double(cell.value, c.width, little_endian_, out);
            break;
        case Cell::missing:
            if (c.numeric) {
                encode_missing(cell.tag, c.width, little_endian_, out);
            } else {
                std::memset(out, ' ', c.width);
            }
            break;
        case Cell::text:
            if (c.numeric) throw std::runtime_error("text in numeric column " + std::to_string(j + 1));
            // The size counts stored bytes, after encoding. Longer text is refused, not cut.
            if (cell.bytes.size() > c.width) {
                throw std::runtime_error("text of " + std::to_string(cell.bytes.size()) + " bytes in column " +
                                         std::to_string(j + 1) + " of width " + std::to_string(c.width));
            }
            // Blanks go first, so whatever the text leaves uncovered is already padded.
            std::memset(out, ' ', c.width);
            std::memcpy(out, cell.bytes.data(), cell.bytes.size());
            break;
        }
    }
}

// Each cell depends only on the row index, the column and the settings, so rows can be made in any
// order and repeated. Numeric cells are plain missing in rows 13, 110, 207 and tagged 'A' in rows
// 7, 108, 209; the first test wins where both match.
void GeneratedRows::encode_row(uint64_t i, uint8_t *row) {
    char text[64];
    for (size_t j = 0; j < columns_.size(); ++j) {
        const Column &c = columns_[j];
        uint8_t *out = row + offsets_[j];
        if (c.numeric) {
            if (i % 97 == 13) {
                encode_missing(0, c.width, little_endian_, out);
            } else if (i % 101 == 7) {
                encode_missing('A', c.width, little_endian_, out);
            } else {
                // Row 5, column 2 holds 5.25, or 7 with whole numbers.
                const double fraction = whole_numbers_ ? static_cast<double>(j) : static_cast<double>(j) / 8.0;
                encode_double(static_cast<double>(i) + fraction, c.width, little_endian_, out);
            }
        } else {
            std::memset(out, ' ', c.width);
            if (i % 10 != 3 && c.width == 1) {
                out[0] = distinct_ == 0 ? 'r' : 'v';  // the text's first byte, without formatting it
            } else if (i % 10 != 3) {
                int n = distinct_ == 0
                            ? std::snprintf(text, sizeof text, "r%lluc%zu", static_cast<unsigned long long>(i), j)
                            : std::snprintf(text, sizeof text, "v%lluc%zu",
                                            static_cast<unsigned long long>(i % distinct_), j);
                // The longest text, two 20-digit numbers and two letters, fits the buffer, so n is
                // its true length. Only the column width can cut it: "r5c2" in width 3 becomes
                // "r5c".
                size_t len = std::min<size_t>(static_cast<size_t>(n), c.width);
                std::memcpy(out, text, len);
            }
        }
    }
}

}  // namespace sas7bdat_build
