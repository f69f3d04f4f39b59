/*
 * Writes Thrift's compact protocol into a byte buffer. Field ids are stored relative to last_id_,
 * so entering a nested struct saves that id on a stack and end_struct restores it. Every begun
 * struct therefore needs its end_struct; the outermost one has no begin call, and its end_struct
 * finds the stack empty and writes only the stop byte.
 */
#include "parquet/thrift_compact.h"

namespace parquet {

// Seven bits per byte, lowest first, with the top bit set while more follow: 300 becomes AC 02.
void CompactWriter::varint(uint64_t value) {
    while (value >= 0x80) {
        out_.push_back(static_cast<uint8_t>(value | 0x80));
        value >>= 7;
    }
    out_.push_back(static_cast<uint8_t>(value));
}

// A short header holds the id as a delta from the previous field's (1 to 15); any other
// id follows the type byte as a zigzag varint.
void CompactWriter::field_header(int16_t id, ThriftType type) {
    const int delta = id - last_id_;
    if (delta > 0 && delta <= 15) {
        // Field 3 after field 1 has delta 2, stored in the high four bits beside the type.
        out_.push_back(static_cast<uint8_t>((delta << 4) | static_cast<uint8_t>(type)));
    } else {
        out_.push_back(static_cast<uint8_t>(type));
        varint(zigzag(id));
    }
    last_id_ = id;
}

void CompactWriter::field_i16(int16_t id, int16_t value) {
    field_header(id, ThriftType::I16);
    // Zigzag keeps small negative values short: -1 becomes 1 and 1 becomes 2.
    varint(zigzag(value));
}

void CompactWriter::field_i32(int16_t id, int32_t value) {
    field_header(id, ThriftType::I32);
    varint(zigzag(value));
}

void CompactWriter::field_i64(int16_t id, int64_t value) {
    field_header(id, ThriftType::I64);
    varint(zigzag(value));
}

void CompactWriter::field_bool(int16_t id, bool value) {
    // The value lies in the type code itself, so no byte follows the header.
    field_header(id, value ? ThriftType::BOOLEAN_TRUE : ThriftType::BOOLEAN_FALSE);
}

void CompactWriter::field_binary(int16_t id, const void *data, size_t size) {
    field_header(id, ThriftType::BINARY);
    list_binary(data, size);
}

// List elements carry no field header, so only the length and the bytes are written.
void CompactWriter::list_binary(const void *data, size_t size) {
    varint(size);
    const uint8_t *bytes = static_cast<const uint8_t *>(data);
    out_.insert(out_.end(), bytes, bytes + size);
}

void CompactWriter::begin_struct_field(int16_t id) {
    field_header(id, ThriftType::STRUCT);
    begin_list_struct();
}

void CompactWriter::begin_list_field(int16_t id, ThriftType element, size_t count) {
    field_header(id, ThriftType::LIST);
    // Counts up to 14 share a byte with the element type; 15 in the high bits announces a separate
    // varint, so a count of 15 needs it too.
    if (count < 15) {
        out_.push_back(static_cast<uint8_t>((count << 4) | static_cast<uint8_t>(element)));
    } else {
        out_.push_back(static_cast<uint8_t>(0xF0 | static_cast<uint8_t>(element)));
        varint(count);
    }
}

void CompactWriter::begin_list_struct() {
    outer_ids_.push_back(last_id_);
    // Ids start afresh in each struct, so its first field is a delta from 0.
    last_id_ = 0;
}

void CompactWriter::end_struct() {
    out_.push_back(0);  // stop
    if (!outer_ids_.empty()) {
        last_id_ = outer_ids_.back();
        outer_ids_.pop_back();
    }
}

}  // namespace parquet
