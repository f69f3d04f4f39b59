// The Arrow schema of a Parquet file as Arrow-based readers look for it under the
// key-value metadata key "ARROW:schema": an encapsulated Arrow IPC message holding a
// Schema (the flatbuffer of Arrow's Schema.fbs/Message.fbs), base64-encoded. Readers use
// it to restore field metadata (SAS labels and formats) and exact types. Plain C++, no R.
#ifndef VORLIQ_PARQUET_ARROW_SCHEMA_MESSAGE_H
#define VORLIQ_PARQUET_ARROW_SCHEMA_MESSAGE_H

#include <string>
#include <utility>
#include <vector>

namespace parquet {

using KeyValues = std::vector<std::pair<std::string, std::string>>;

// The field types a converted SAS file has: text, doubles, dates (days) and timestamps
// in microseconds without a time zone (SAS datetimes carry none).
enum class ArrowFieldType { UTF8, FLOAT64, DATE32_DAY, TIMESTAMP_MICROS };

struct ArrowFieldDescription {
    std::string name;  // UTF-8
    ArrowFieldType type = ArrowFieldType::FLOAT64;
    bool nullable = true;
    KeyValues metadata;  // in order; empty: none
};

struct ArrowSchemaDescription {
    std::vector<ArrowFieldDescription> fields;
    KeyValues metadata;  // the schema's own; empty: none
};

// The encapsulated IPC message: the continuation marker 0xFFFFFFFF, the little-endian
// int32 length of what follows, then the flatbuffer of a Message (metadata version V5,
// header a Schema, little-endian, body length 0), padded with zeros to a multiple of 8
// bytes. The length counts the flatbuffer and its padding.
std::string arrow_schema_message(const ArrowSchemaDescription &schema);

// Standard base64 (RFC 4648 alphabet, '=' padding, no line breaks).
std::string base64_encode(const std::string &bytes);

}  // namespace parquet

#endif
