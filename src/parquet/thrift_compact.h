// Writing Thrift structures in the compact protocol, the encoding of Parquet's page
// headers and file footer. Only what those need: structs, i16/i32/i64, booleans, binary
// and lists of i32, binary or structs. Plain C++, no R.
#ifndef VORLIQ_PARQUET_THRIFT_COMPACT_H
#define VORLIQ_PARQUET_THRIFT_COMPACT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace parquet {

// The compact protocol's type codes of a field or list element.
enum class ThriftType : uint8_t {
    BOOLEAN_TRUE = 1,
    BOOLEAN_FALSE = 2,
    I16 = 4,
    I32 = 5,
    I64 = 6,
    BINARY = 8,
    LIST = 9,
    STRUCT = 12
};

// Appends to a byte vector. Fields of a struct are written in increasing id order, each
// struct (the outermost included) closed with end_struct().
class CompactWriter {
public:
    explicit CompactWriter(std::vector<uint8_t> &out) : out_(out) {}

    void field_i16(int16_t id, int16_t value);
    void field_i32(int16_t id, int32_t value);
    void field_i64(int16_t id, int64_t value);
    void field_bool(int16_t id, bool value);
    void field_binary(int16_t id, const void *data, size_t size);
    void field_string(int16_t id, const std::string &text) { field_binary(id, text.data(), text.size()); }
    // A struct-valued field; its fields follow, closed by end_struct().
    void begin_struct_field(int16_t id);
    // A list-valued field of `count` elements of `element` type; the elements follow
    // (list_i32, list_binary, or begin_list_struct ... end_struct each).
    void begin_list_field(int16_t id, ThriftType element, size_t count);
    void list_i32(int32_t value) { varint(zigzag(value)); }
    void list_binary(const void *data, size_t size);
    void list_string(const std::string &text) { list_binary(text.data(), text.size()); }
    void begin_list_struct();
    // An empty struct-valued field (the empty structs of Parquet's logical-type unions).
    void empty_struct_field(int16_t id) {
        begin_struct_field(id);
        end_struct();
    }
    // Closes the innermost open struct (or the outermost one, which needs no begin).
    void end_struct();

private:
    static uint64_t zigzag(int64_t value) {
        return (static_cast<uint64_t>(value) << 1) ^ static_cast<uint64_t>(value >> 63);
    }
    void varint(uint64_t value);
    void field_header(int16_t id, ThriftType type);

    std::vector<uint8_t> &out_;
    int16_t last_id_ = 0;
    std::vector<int16_t> outer_ids_;
};

}  // namespace parquet

#endif
