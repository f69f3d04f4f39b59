// Thrift compact protocol, as much of it as walking and re-encoding a footer needs.
#include "arrow/parquet_footer.h"

#include <initializer_list>
#include <stdexcept>
#include <string>

namespace parquet_join {
namespace {

// The type codes found in the low four bits of field and list headers. A boolean field has two
// codes because the code itself is its value.
enum ThriftType : int {
    T_TRUE = 1,
    T_FALSE = 2,
    T_BYTE = 3,
    T_I16 = 4,
    T_I32 = 5,
    T_I64 = 6,
    T_DOUBLE = 7,
    T_BINARY = 8,
    T_LIST = 9,
    T_SET = 10,
    T_MAP = 11,
    T_STRUCT = 12
};

// Structures nest a few levels in Parquet; far deeper nesting is a damaged footer.
const int MAX_DEPTH = 64;

[[noreturn]] void fail(const char *what) {
    throw std::runtime_error(what);
}

// A footer's bytes with checked reads.
class Bytes {
public:
    // Keeps only the pointer, so the footer must outlive this object.
    Bytes(const uint8_t *data, size_t length) : data_(data), length_(length) {}

    // `inside` is the message thrown when `pos` is past the end, so each caller can name what was
    // cut short.
    uint8_t at(size_t pos, const char *inside) const {
        if (pos >= length_) {
            fail(inside);
        }
        return data_[pos];
    }
    const uint8_t *data() const { return data_; }

    // `pos` moved on by `size` bytes, which must lie inside the footer.
    size_t advance(size_t pos, size_t size) const {
        // Compares with the bytes that remain instead of adding first, as `pos + size` could wrap
        // for a huge size.
        if (pos > length_ || size > length_ - pos) {
            fail("a Parquet footer ends inside a value");
        }
        return pos + size;
    }

    // An unsigned varint at `pos`; `pos` moves past it.
    uint64_t varint(size_t &pos) const {
        // Each byte carries seven bits, the lowest group first, and its top bit says that another
        // follows: 0xAC 0x02 gives 44 + (2 << 7) = 300.
        uint64_t value = 0;
        for (int shift = 0;; shift += 7) {
            // Ten bytes, with shifts 0 to 63, are the most a 64-bit number takes. Stopping here
            // also keeps the shift below the width of the type, beyond which it would be
            // undefined.
            if (shift > 63) {
                fail("a Parquet footer with a number of more than 64 bits");
            }
            const uint8_t byte = at(pos++, "a Parquet footer ends inside a number");
            value |= static_cast<uint64_t>(byte & 0x7F) << shift;
            if (byte < 0x80) {
                return value;
            }
        }
    }

    // Where the value of type `type` at `pos` ends. A boolean field holds its value in
    // its header; a boolean inside a list takes one byte.
    size_t skip(size_t pos, int type, bool in_field, int depth) const {
        // Lists, maps and structures call this method again for their contents, so the limit keeps
        // a damaged footer from exhausting the stack.
        if (depth > MAX_DEPTH) {
            fail("a Parquet footer nested too deeply");
        }
        switch (type) {
        case T_TRUE:
        case T_FALSE:
            return in_field ? pos : advance(pos, 1);
        case T_BYTE:
            return advance(pos, 1);
        case T_I16:
        case T_I32:
        case T_I64:
            varint(pos);
            return pos;
        case T_DOUBLE:
            return advance(pos, 8);
        case T_BINARY: {
            const uint64_t size = varint(pos);
            // Compared as 64 bits before the cast, which could cut the size down where size_t is
            // narrower. `varint` never leaves `pos` past the end, so the subtraction cannot wrap.
            if (size > length_ - pos) {
                fail("a Parquet footer ends inside a text");
            }
            return advance(pos, static_cast<size_t>(size));
        }
        case T_LIST:
        case T_SET: {
            uint64_t size = 0;
            int element = 0;
            pos = list_header(pos, size, element);
            for (uint64_t i = 0; i < size; ++i) {
                pos = skip(pos, element, false, depth + 1);
            }
            return pos;
        }
        case T_MAP: {
            const uint64_t size = varint(pos);
            // An empty map is its zero size alone; the byte of key and value types follows only
            // when there are entries.
            if (size == 0) {
                return pos;
            }
            // One byte for all entries: the key type in the upper four bits, the value type in the
            // lower four.
            const uint8_t kinds = at(pos++, "a Parquet footer ends inside a map");
            for (uint64_t i = 0; i < size; ++i) {
                pos = skip(pos, kinds >> 4, false, depth + 1);
                pos = skip(pos, kinds & 0x0F, false, depth + 1);
            }
            return pos;
        }
        case T_STRUCT:
            for (;;) {
                const uint8_t header = at(pos++, "a Parquet footer ends inside a structure");
                if (header == 0) {
                    return pos;
                }
                // The upper four bits normally hold the step from the previous field id. Zero
                // means that the id follows as a number of its own, which has to be passed over
                // before the value.
                if ((header >> 4) == 0) {
                    varint(pos);  // the field id, written out
                }
                pos = skip(pos, header & 0x0F, true, depth + 1);
            }
        default:
            throw std::runtime_error("a Parquet footer with an unknown value type " +
                                     std::to_string(type));
        }
    }

    // Reads a list header at `pos`; returns where its first element starts.
    size_t list_header(size_t pos, uint64_t &size, int &element) const {
        // Sizes up to 14 fit in the upper four bits; 15 says that the size follows as a varint.
        // 0x3C is a list of 3 structures, and 0xFC 0x14 one of 20.
        const uint8_t header = at(pos++, "a Parquet footer ends inside a list");
        size = header >> 4;
        element = header & 0x0F;
        if (size == 15) {
            size = varint(pos);
        }
        // Every element takes at least one byte, so a larger count cannot be true. Without this
        // test a damaged count could keep callers looping for long.
        if (size > length_) {
            fail("a Parquet footer with a list longer than the footer");
        }
        return pos;
    }

private:
    const uint8_t *data_;
    size_t length_;
};

// All positions are offsets into the footer. [header, start) is the encoded id and type, [start,
// end) the value, and each field begins where the one before it ends.
struct Field {
    int64_t id;
    int type;
    size_t header;  // where the field's header starts
    size_t start;   // where its value starts
    size_t end;     // and ends
};

// The fields of the struct at `pos`; `next` is set past its stop byte.
std::vector<Field> struct_fields(const Bytes &b, size_t pos, size_t *next = nullptr) {
    std::vector<Field> fields;
    // Field ids are coded as steps from the previous field of the same structure, so counting
    // starts again at 0 for each one. The header 0x15 after field 2 means field 3 with type 5.
    int64_t last = 0;
    for (;;) {
        const size_t header = pos;
        const uint8_t byte = b.at(pos++, "a Parquet footer ends inside a structure");
        if (byte == 0) {
            break;
        }
        const int type = byte & 0x0F;
        if ((byte >> 4) == 0) {
            const uint64_t z = b.varint(pos);
            // An id written out is absolute and zigzag-coded, so it replaces `last` instead of
            // being added to it.
            last = static_cast<int64_t>(z >> 1) ^ -static_cast<int64_t>(z & 1);
        } else {
            last += byte >> 4;
        }
        const size_t start = pos;
        pos = b.skip(pos, type, true, 1);
        // For a boolean field `start` and `end` are equal, since its value sits in the header.
        fields.push_back(Field{last, type, header, start, pos});
    }
    if (next != nullptr) {
        *next = pos;
    }
    return fields;
}

// Returns a reference into `fields`, which must therefore outlive the result. The first match
// wins.
const Field &required_field(const std::vector<Field> &fields, int64_t id) {
    for (const Field &field : fields) {
        if (field.id == id) {
            return field;
        }
    }
    throw std::runtime_error("a Parquet footer without its field " + std::to_string(id));
}

// The reverse of Bytes::varint: 300 becomes 0xAC 0x02, and 0 still takes one byte.
void put_varint(std::vector<uint8_t> &out, uint64_t value) {
    while (value >= 0x80) {
        out.push_back(static_cast<uint8_t>((value & 0x7F) | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<uint8_t>(value));
}

// Interleaves the signs so that small negative numbers stay short as varints: 0, -1, 1, -2 become
// 0, 1, 2, 3.
uint64_t zigzag(int64_t value) {
    return (static_cast<uint64_t>(value) << 1) ^ static_cast<uint64_t>(value >> 63);
}

// The low bit is the sign: 3 gives 1 ^ -1 = -2.
int64_t unzigzag(uint64_t value) {
    return static_cast<int64_t>(value >> 1) ^ -static_cast<int64_t>(value & 1);
}

// Does no checking; the positions passed in come from struct_fields or list_header, which have
// read up to them already.
void put_span(std::vector<uint8_t> &out, const Bytes &b, size_t from, size_t to) {
    out.insert(out.end(), b.data() + from, b.data() + to);
}

// The counterpart of Bytes::list_header: 3 structures give 3 * 16 + 12 = 0x3C, and 20 give 0xFC
// 0x14.
void put_list_header(std::vector<uint8_t> &out, int64_t size, int element) {
    if (size < 15) {
        out.push_back(static_cast<uint8_t>(size * 16 + element));
    } else {
        out.push_back(static_cast<uint8_t>(0xF0 + element));
        put_varint(out, static_cast<uint64_t>(size));
    }
}

// Copies the struct at `pos` to `out`, each field's value replaced where `replace(field,
// out)` writes one (and returns true), else copied; ends with the stop byte.
template <typename Replace>
void rewrite_struct(const Bytes &b, size_t pos, std::vector<uint8_t> &out, Replace replace) {
    for (const Field &field : struct_fields(b, pos)) {
        // The header is copied even when the value is replaced. That is correct only because no
        // field is dropped, added or moved, which keeps the id steps true, and because `replace`
        // must write a value of the type the header names.
        put_span(out, b, field.header, field.start);
        if (!replace(field, out)) {
            put_span(out, b, field.start, field.end);
        }
    }
    // The stop byte belongs to no field, so the copied spans do not include it.
    out.push_back(0);
}

// The new value may be longer or shorter than the old one, which is fine because compact
// structures store no byte length. Offset 4 moved by 1000 turns from 0x08 into 0xD8 0x0F (1004,
// zigzag 2008).
void put_shifted(std::vector<uint8_t> &out, const Bytes &b, const Field &field, int64_t shift) {
    if (field.type != T_I64) {
        fail("a Parquet offset that is not a 64-bit integer");
    }
    size_t pos = field.start;
    // Unsigned arithmetic: a damaged offset near the limits wraps instead of overflowing.
    const uint64_t moved = static_cast<uint64_t>(unzigzag(b.varint(pos))) + static_cast<uint64_t>(shift);
    put_varint(out, zigzag(static_cast<int64_t>(moved)));
}

bool is_one_of(int64_t id, std::initializer_list<int64_t> ids) {
    for (int64_t candidate : ids) {
        if (candidate == id) {
            return true;
        }
    }
    return false;
}

// Offsets into the file: a column chunk's own (2: the chunk, 4: its offset index, 6: its
// column index) and its metadata's (9: data pages, 10: index page, 11: dictionary page,
// 14: bloom filter).
void put_column_chunk(std::vector<uint8_t> &out, const Bytes &b, size_t pos, int64_t shift) {
    rewrite_struct(b, pos, out, [&](const Field &field, std::vector<uint8_t> &to) {
        // The metadata has field ids of its own, so it needs a nested rewrite with its own list of
        // offsets; id 9 there has nothing to do with the ids of the chunk around it.
        if (field.id == 3 && field.type == T_STRUCT) {
            rewrite_struct(b, field.start, to, [&](const Field &meta, std::vector<uint8_t> &inner) {
                if (!is_one_of(meta.id, {9, 10, 11, 14})) {
                    return false;
                }
                put_shifted(inner, b, meta, shift);
                return true;
            });
            return true;
        }
        if (is_one_of(field.id, {2, 4, 6})) {
            put_shifted(to, b, field, shift);
            return true;
        }
        return false;
    });
}

// A row group: its column chunks (1), its file offset (5) and its ordinal (7).
void put_row_group(std::vector<uint8_t> &out, const Bytes &b, size_t pos, int64_t shift,
                   int64_t ordinal) {
    rewrite_struct(b, pos, out, [&](const Field &field, std::vector<uint8_t> &to) {
        if (field.id == 1 && field.type == T_LIST) {
            uint64_t count = 0;
            int element = 0;
            size_t chunk = b.list_header(field.start, count, element);
            // The list header is copied unchanged because neither the number of chunks nor their
            // type changes.
            put_span(to, b, field.start, chunk);
            for (uint64_t k = 0; k < count; ++k) {
                put_column_chunk(to, b, chunk, shift);
                // put_column_chunk does not report where its input ended, so the chunk is skipped
                // over separately to find the next one.
                chunk = b.skip(chunk, element, false, 1);
            }
            return true;
        }
        if (field.id == 5) {
            put_shifted(to, b, field, shift);
            return true;
        }
        if (field.id == 7) {
            // Replaces an ordinal that is there; a row group without one does not gain it.
            put_varint(to, zigzag(ordinal));
            return true;
        }
        return false;
    });
}

}  // namespace

// Everything returned is copied or re-encoded, so the footer's bytes are needed only during the
// call. The footer must have the fields 2 (schema), 3 (row count) and 4 (row groups), or
// required_field throws.
PartFooter read_part_footer(const uint8_t *footer, size_t length, int64_t shift,
                            int64_t first_ordinal) {
    const Bytes b(footer, length);
    const std::vector<Field> fields = struct_fields(b, 0);
    PartFooter part;
    const Field &schema = required_field(fields, 2);
    part.schema.assign(footer + schema.start, footer + schema.end);
    size_t rows_at = required_field(fields, 3).start;
    part.num_rows = unzigzag(b.varint(rows_at));

    const Field &groups = required_field(fields, 4);
    uint64_t count = 0;
    int element = 0;
    size_t pos = b.list_header(groups.start, count, element);
    // put_row_group reads each element as a structure, so a list of anything else would be
    // misread.
    if (element != T_STRUCT) {
        fail("a Parquet footer whose row groups are not structures");
    }
    // The groups are appended without a list header, since join_footers writes a single one for
    // all parts. With `first_ordinal` 5, three groups are numbered 5, 6 and 7.
    for (uint64_t k = 0; k < count; ++k) {
        put_row_group(part.row_groups, b, pos, shift, first_ordinal + static_cast<int64_t>(k));
        pos = b.skip(pos, T_STRUCT, false, 1);
    }
    part.row_group_count = static_cast<int64_t>(count);
    return part;
}

std::vector<uint8_t> join_footers(const uint8_t *first_footer, size_t length, int64_t num_rows,
                                  int64_t row_group_count, const uint8_t *row_groups,
                                  size_t row_groups_length) {
    const Bytes b(first_footer, length);
    std::vector<uint8_t> out;
    // Only a starting capacity that saves reallocations; the vector still grows if the result is
    // longer.
    out.reserve(length + row_groups_length + 16);
    rewrite_struct(b, 0, out, [&](const Field &field, std::vector<uint8_t> &to) {
        // The row count and the row group list are replaced, while every other field, the schema
        // among them, is carried over from the first part.
        if (field.id == 3) {
            put_varint(to, zigzag(num_rows));
            return true;
        }
        if (field.id == 4) {
            // `row_group_count` must equal the number of groups in `row_groups`, as a reader finds
            // the end of the list by counting. The bytes go in untouched, so they must already
            // have their moved offsets and ordinals from read_part_footer.
            put_list_header(to, row_group_count, T_STRUCT);
            to.insert(to.end(), row_groups, row_groups + row_groups_length);
            return true;
        }
        return false;
    });
    return out;
}

}  // namespace parquet_join
