#include "parquet/arrow_schema_message.h"

#include <cstdint>
#include <optional>
#include <stdexcept>

#include "parquet/flatbuffer_builder.h"

namespace parquet {
namespace {

// Field ids of the tables of Arrow's Message.fbs and Schema.fbs: a field's position in
// its table's declaration, where a union takes two ids (its type tag, then its value).
namespace message_field {
const uint16_t VERSION = 0, HEADER_TYPE = 1, HEADER = 2, BODY_LENGTH = 3;
}
namespace schema_field {
const uint16_t ENDIANNESS = 0, FIELDS = 1, CUSTOM_METADATA = 2;
}
namespace field_field {
const uint16_t NAME = 0, NULLABLE = 1, TYPE_TYPE = 2, TYPE = 3, CHILDREN = 5, CUSTOM_METADATA = 6;
}
namespace key_value_field {
const uint16_t KEY = 0, VALUE = 1;
}

// Enumeration values of the same files.
const int16_t METADATA_VERSION_V5 = 4;
const uint8_t MESSAGE_HEADER_SCHEMA = 1;
const int16_t ENDIANNESS_LITTLE = 0;
const uint8_t TYPE_FLOATING_POINT = 3, TYPE_UTF8 = 5, TYPE_DATE = 8, TYPE_TIMESTAMP = 10;
const int16_t PRECISION_DOUBLE = 2;
const int16_t DATE_UNIT_DAY = 0;
const int16_t TIME_UNIT_MICROSECOND = 2;

// The continuation marker in front of an encapsulated message's length.
const uint32_t CONTINUATION = 0xFFFFFFFF;

using Ref = FlatBufferBuilder::Ref;

// A [KeyValue] vector, or none for no pairs.
std::optional<Ref> key_values(FlatBufferBuilder &builder, const KeyValues &pairs) {
    if (pairs.empty()) return std::nullopt;
    std::vector<Ref> tables;
    tables.reserve(pairs.size());
    for (const auto &[key, value] : pairs) {
        Ref key_ref = builder.string(key);
        Ref value_ref = builder.string(value);
        builder.start_table();
        builder.add_ref(key_value_field::KEY, key_ref);
        builder.add_ref(key_value_field::VALUE, value_ref);
        tables.push_back(builder.end_table());
    }
    return builder.ref_vector(tables);
}

// The table of a field's type, and its tag in the Type union. The Date unit is written
// even though it is 0, because its default is MILLISECOND. A timestamp without a time
// zone has no timezone field.
Ref type_table(FlatBufferBuilder &builder, ArrowFieldType type, uint8_t &tag) {
    builder.start_table();
    switch (type) {
        case ArrowFieldType::UTF8:
            tag = TYPE_UTF8;
            break;
        case ArrowFieldType::FLOAT64:
            tag = TYPE_FLOATING_POINT;
            builder.add_int16(0, PRECISION_DOUBLE);  // precision
            break;
        case ArrowFieldType::DATE32_DAY:
            tag = TYPE_DATE;
            builder.add_int16(0, DATE_UNIT_DAY);  // unit
            break;
        case ArrowFieldType::TIMESTAMP_MICROS:
            tag = TYPE_TIMESTAMP;
            builder.add_int16(0, TIME_UNIT_MICROSECOND);  // unit
            break;
        default:
            throw std::invalid_argument("Arrow schema: unknown field type");
    }
    return builder.end_table();
}

Ref field_table(FlatBufferBuilder &builder, const ArrowFieldDescription &field, Ref no_children) {
    Ref name = builder.string(field.name);
    uint8_t type_tag = 0;
    Ref type = type_table(builder, field.type, type_tag);
    std::optional<Ref> metadata = key_values(builder, field.metadata);

    builder.start_table();
    builder.add_ref(field_field::NAME, name);
    builder.add_bool(field_field::NULLABLE, field.nullable);
    builder.add_uint8(field_field::TYPE_TYPE, type_tag);
    builder.add_ref(field_field::TYPE, type);
    // Readers expect the vector of children even for types that have none.
    builder.add_ref(field_field::CHILDREN, no_children);
    if (metadata) builder.add_ref(field_field::CUSTOM_METADATA, *metadata);
    return builder.end_table();
}

std::string schema_flatbuffer(const ArrowSchemaDescription &schema) {
    FlatBufferBuilder builder;
    Ref no_children = builder.ref_vector({});  // shared by every field
    std::vector<Ref> fields;
    fields.reserve(schema.fields.size());
    for (const ArrowFieldDescription &field : schema.fields) {
        fields.push_back(field_table(builder, field, no_children));
    }
    Ref field_vector = builder.ref_vector(fields);
    std::optional<Ref> metadata = key_values(builder, schema.metadata);

    builder.start_table();
    builder.add_int16(schema_field::ENDIANNESS, ENDIANNESS_LITTLE);
    builder.add_ref(schema_field::FIELDS, field_vector);
    if (metadata) builder.add_ref(schema_field::CUSTOM_METADATA, *metadata);
    Ref schema_table = builder.end_table();

    builder.start_table();
    builder.add_int16(message_field::VERSION, METADATA_VERSION_V5);
    builder.add_uint8(message_field::HEADER_TYPE, MESSAGE_HEADER_SCHEMA);
    builder.add_ref(message_field::HEADER, schema_table);
    builder.add_int64(message_field::BODY_LENGTH, 0);  // a schema has no body
    return builder.finish(builder.end_table());
}

void append_uint32_le(std::string &out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

}  // namespace

std::string arrow_schema_message(const ArrowSchemaDescription &schema) {
    std::string flatbuffer = schema_flatbuffer(schema);
    // The message ends on a multiple of 8 bytes; its 8-byte prefix keeps that true for
    // the flatbuffer's padded length.
    size_t padded = (flatbuffer.size() + 7) / 8 * 8;
    if (padded > 0x7FFFFFFF) throw std::length_error("Arrow schema: the message exceeds 2 GiB");

    std::string message;
    message.reserve(8 + padded);
    append_uint32_le(message, CONTINUATION);
    append_uint32_le(message, static_cast<uint32_t>(padded));
    message += flatbuffer;
    message.append(padded - flatbuffer.size(), '\0');
    return message;
}

std::string base64_encode(const std::string &bytes) {
    static const char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        uint32_t group = (uint32_t{static_cast<unsigned char>(bytes[i])} << 16) |
                         (uint32_t{static_cast<unsigned char>(bytes[i + 1])} << 8) |
                         uint32_t{static_cast<unsigned char>(bytes[i + 2])};
        for (int shift = 18; shift >= 0; shift -= 6) out.push_back(ALPHABET[(group >> shift) & 0x3F]);
    }
    size_t rest = bytes.size() - i;  // 0, 1 or 2 bytes left, written as 2 or 3 characters and '='
    if (rest > 0) {
        uint32_t group = uint32_t{static_cast<unsigned char>(bytes[i])} << 16;
        if (rest == 2) group |= uint32_t{static_cast<unsigned char>(bytes[i + 1])} << 8;
        out.push_back(ALPHABET[(group >> 18) & 0x3F]);
        out.push_back(ALPHABET[(group >> 12) & 0x3F]);
        out.push_back(rest == 2 ? ALPHABET[(group >> 6) & 0x3F] : '=');
        out.push_back('=');
    }
    return out;
}

}  // namespace parquet
