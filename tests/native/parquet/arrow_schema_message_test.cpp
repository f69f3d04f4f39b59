// The Arrow schema message: its encapsulation, the Message and Schema flatbuffers read
// back with an independent reader, and base64.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "flatbuffer_reader.h"
#include "parquet/arrow_schema_message.h"

using parquet::ArrowFieldDescription;
using parquet::ArrowFieldType;
using parquet::ArrowSchemaDescription;
using parquet::KeyValues;

namespace {

// What a reader learns from one Field table.
struct DecodedField {
    // Empty when the Field had no name, which also fails the test, so a missing name can't pass as
    // a written empty one.
    std::string name;
    // An absent flag reads as false, so a writer that dropped it would show up on the nullable
    // fields.
    bool nullable;
    ArrowFieldType type;
    // Pairs in the order they were written, repeated keys included.
    KeyValues metadata;
};

// The schema as read back, laid out so that expect_round_trip can compare it part by part with the
// description that was written.
struct DecodedSchema {
    std::vector<DecodedField> fields;
    KeyValues metadata;
};

// Assembles a little-endian value byte by byte, so the result doesn't depend on the byte order of
// the machine running the test. The bytes FF 00 00 00 give 255.
uint32_t uint32_at(const std::string &bytes, size_t position) {
    uint32_t value = 0;
    // A plain char may be signed; going through unsigned char keeps byte 0xFF at 255 instead of
    // -1.
    for (size_t i = 0; i < 4; ++i) value |= uint32_t{static_cast<unsigned char>(bytes[position + i])} << (8 * i);
    return value;
}

// The metadata length and padding of the encapsulation; returns the flatbuffer.
std::string unwrap(const std::string &message) {
    EXPECT_GE(message.size(), 8u);
    EXPECT_EQ(message.size() % 8, 0u);
    EXPECT_EQ(uint32_at(message, 0), 0xFFFFFFFFu) << "continuation marker";
    // The eight bytes left out are the marker and this length field itself: a message of 208 bytes
    // must say 200.
    EXPECT_EQ(uint32_at(message, 4), message.size() - 8) << "the length counts flatbuffer and padding";
    return message.substr(8);
}

// Reads the vector of KeyValue tables in slot id of the given table. An absent vector gives an
// empty list, while one that is present but empty fails, so "no metadata" has a single accepted
// encoding.
KeyValues decode_key_values(const flatbuffer_test::Reader &reader, const flatbuffer_test::Reader::Table &table,
                            uint16_t id) {
    KeyValues pairs;
    auto tables = reader.tables(table, id);
    if (!tables) return pairs;
    EXPECT_FALSE(tables->empty()) << "no metadata is written as an absent vector";
    for (const auto &pair : *tables) {
        auto key = reader.string(pair, 0);
        auto value = reader.string(pair, 1);
        EXPECT_TRUE(key && value) << "a KeyValue without its key or value";
        pairs.emplace_back(key.value_or(""), value.value_or(""));
    }
    return pairs;
}

// The field's type from the Type union; parameters other than the ones the writer uses
// fail the test.
ArrowFieldType decode_type(const flatbuffer_test::Reader &reader, const flatbuffer_test::Reader::Table &field) {
    // A union takes two slots, the tag in 2 and the value table in 3. A missing tag reads as 0,
    // which ends in the default case below.
    uint8_t tag = reader.scalar<uint8_t>(field, 2, 0);
    auto type = reader.table(field, 3);
    EXPECT_TRUE(type.has_value()) << "a union tag without its value";
    // The test has failed by now; the returned type only satisfies the signature and avoids
    // reading through an empty optional.
    if (!type) return ArrowFieldType::FLOAT64;
    switch (tag) {
        case 5:  // Utf8, a table without fields
            for (uint16_t id = 0; id < reader.slots(*type); ++id) EXPECT_FALSE(reader.has(*type, id));
            return ArrowFieldType::UTF8;
        case 3:  // FloatingPoint{precision}, default HALF
            // The last argument is the value of an absent field. Since the format's default is
            // HALF (0), a writer that left the precision out fails here.
            EXPECT_EQ(reader.scalar<int16_t>(*type, 0, 0), 2) << "DOUBLE precision";
            return ArrowFieldType::FLOAT64;
        case 8:  // Date{unit}, default MILLISECOND
            // DAY is 0 but the default is 1, so the unit has to be stored explicitly; omitted, it
            // would read as milliseconds.
            EXPECT_EQ(reader.scalar<int16_t>(*type, 0, 1), 0) << "DAY unit";
            return ArrowFieldType::DATE32_DAY;
        case 10:  // Timestamp{unit, timezone}, default SECOND
            EXPECT_EQ(reader.scalar<int16_t>(*type, 0, 0), 2) << "MICROSECOND unit";
            EXPECT_FALSE(reader.has(*type, 1)) << "a timestamp without a time zone has no timezone";
            return ArrowFieldType::TIMESTAMP_MICROS;
        default:
            ADD_FAILURE() << "unexpected Type union tag " << int(tag);
            return ArrowFieldType::FLOAT64;
    }
}

// Reads a whole message back, checking on the way the parts of Message, Schema and
// Field that are the same for every schema.
DecodedSchema decode(const std::string &message) {
    flatbuffer_test::Reader reader(unwrap(message));
    auto root = reader.root();
    EXPECT_EQ(reader.scalar<int16_t>(root, 0, 0), 4) << "MetadataVersion V5";
    EXPECT_EQ(reader.scalar<uint8_t>(root, 1, 0), 1) << "MessageHeader Schema";
    // The fallback of -1 makes an absent body length fail, where a fallback of 0 would hide it.
    EXPECT_EQ(reader.scalar<int64_t>(root, 3, -1), 0) << "body length";
    EXPECT_FALSE(reader.has(root, 4)) << "no message metadata";
    auto schema = reader.table(root, 2);
    // A throw, not an EXPECT, because everything below dereferences the schema; GoogleTest reports
    // the exception as a failure of the running test.
    if (!schema) throw std::runtime_error("message without its Schema");

    // Little-endian is also the fallback, so the writer may either store the value or leave it
    // out.
    EXPECT_EQ(reader.scalar<int16_t>(*schema, 0, 0), 0) << "little-endian";
    EXPECT_FALSE(reader.has(*schema, 3)) << "no features";
    auto fields = reader.tables(*schema, 1);
    // A schema without fields must still carry the vector, with length 0; only its absence ends up
    // here.
    if (!fields) throw std::runtime_error("Schema without its fields vector");

    DecodedSchema decoded;
    for (const auto &field : *fields) {
        DecodedField out;
        auto name = reader.string(field, 0);
        EXPECT_TRUE(name.has_value()) << "a field without a name";
        out.name = name.value_or("");
        out.nullable = reader.scalar<uint8_t>(field, 1, 0) != 0;
        out.type = decode_type(reader, field);
        EXPECT_FALSE(reader.has(field, 4)) << "not dictionary-encoded";
        auto children = reader.tables(field, 5);
        EXPECT_TRUE(children.has_value()) << "readers expect a children vector";
        if (children) {
            EXPECT_TRUE(children->empty());
        }
        out.metadata = decode_key_values(reader, field, 6);
        decoded.fields.push_back(std::move(out));
    }
    decoded.metadata = decode_key_values(reader, *schema, 2);
    return decoded;
}

// Encodes the description, decodes the bytes and compares the two, so a test only has to supply a
// schema.
void expect_round_trip(const ArrowSchemaDescription &schema) {
    DecodedSchema decoded = decode(parquet::arrow_schema_message(schema));
    // ASSERT leaves this function at once, which keeps the loop from indexing past the shorter
    // list.
    ASSERT_EQ(decoded.fields.size(), schema.fields.size());
    for (size_t i = 0; i < schema.fields.size(); ++i) {
        SCOPED_TRACE("field " + std::to_string(i));
        EXPECT_EQ(decoded.fields[i].name, schema.fields[i].name);
        EXPECT_EQ(decoded.fields[i].nullable, schema.fields[i].nullable);
        EXPECT_EQ(decoded.fields[i].type, schema.fields[i].type);
        EXPECT_EQ(decoded.fields[i].metadata, schema.fields[i].metadata);
    }
    EXPECT_EQ(decoded.metadata, schema.metadata);
}

}  // namespace

// Covers each of the four types, both nullabilities, non-ASCII names and labels, and a field whose
// name, key and value are all empty.
TEST(ArrowSchemaMessage, FieldsComeBackWithTypesNamesAndMetadata) {
    ArrowSchemaDescription schema;
    schema.fields = {
        {"name", ArrowFieldType::UTF8, true, {{"label", "Patient name"}, {"format", "$20."}}},
        {"weight", ArrowFieldType::FLOAT64, false, {}},
        {"visit_date", ArrowFieldType::DATE32_DAY, true, {{"format", "DATE9."}}},
        {"arrived", ArrowFieldType::TIMESTAMP_MICROS, false, {{"format", "DATETIME20."}}},
        {"Größe_über", ArrowFieldType::FLOAT64, true, {{"label", "Körpergröße (cm) — 身長"}}},
        {"", ArrowFieldType::UTF8, true, {{"", ""}}},
    };
    schema.metadata = {{"sas_dataset", "CLASS"}, {"encoding", "UTF-8"}};
    expect_round_trip(schema);
}

TEST(ArrowSchemaMessage, MetadataKeepsOrderAndAwkwardValues) {
    ArrowSchemaDescription schema;
    ArrowFieldDescription field{"x", ArrowFieldType::FLOAT64, true, {}};
    // The value with a NUL needs its explicit length of 12 (6 + 1 + 5); built from the bare
    // literal it would end at "before".
    field.metadata = {
        {"z_first", "1"},
        {"a_second", "2"},
        {"quotes", "say \"hi\" and 'bye'"},
        {"lines", "one\ntwo\r\nthree\n"},
        {"empty", ""},
        {"json", "{\"a\": [1, 2]}"},
        {"nul", std::string("before\0after", 12)},
        {"same", "first"},
        {"same", "second"},  // repeated keys stay as given
        {"long", std::string(70000, 'v')},  // longer than a 16-bit offset reaches
    };
    // The same pairs are written three times, on two fields of equal name and on the schema, and
    // each copy must come back whole.
    schema.fields = {field, field};
    schema.metadata = field.metadata;
    expect_round_trip(schema);
}

TEST(ArrowSchemaMessage, NoFieldsIsAnEmptyFieldsVector) {
    // Neither fields nor metadata: the fields vector must be present and empty, the metadata
    // vector absent.
    expect_round_trip(ArrowSchemaDescription{});
    ArrowSchemaDescription with_metadata;
    with_metadata.metadata = {{"rows", "0"}};
    expect_round_trip(with_metadata);
}

TEST(ArrowSchemaMessage, ManyFields) {
    const ArrowFieldType types[] = {ArrowFieldType::UTF8, ArrowFieldType::FLOAT64, ArrowFieldType::DATE32_DAY,
                                    ArrowFieldType::TIMESTAMP_MICROS};
    ArrowSchemaDescription schema;
    // The type cycles every 4 fields and nullability every 3, so all 8 combinations occur within
    // the first 12.
    for (int i = 0; i < 500; ++i) {
        ArrowFieldDescription field{"column_" + std::to_string(i), types[i % 4], i % 3 != 0, {}};
        // Names and metadata of every length modulo 8 exercise the padding after strings.
        field.name += std::string(i % 8, 'x');
        // Odd fields carry no metadata, so tables with and without that slot alternate. The label
        // is empty whenever i is a multiple of 22.
        if (i % 2 == 0) field.metadata = {{"label", std::string(i % 11, 'L')}, {"format", "F" + std::to_string(i)}};
        schema.fields.push_back(field);
    }
    expect_round_trip(schema);
}

TEST(ArrowSchemaMessage, EncapsulationLengthIsPaddedToEightBytes) {
    // Name lengths that shift the flatbuffer's size through every remainder modulo 8.
    for (size_t length = 0; length < 16; ++length) {
        SCOPED_TRACE("name length " + std::to_string(length));
        ArrowSchemaDescription schema;
        schema.fields = {{std::string(length, 'n'), ArrowFieldType::DATE32_DAY, true, {}}};
        std::string message = parquet::arrow_schema_message(schema);
        // Called for its checks on marker, length and padding; the flatbuffer it returns isn't
        // needed here.
        unwrap(message);
        EXPECT_EQ(decode(message).fields.at(0).name, std::string(length, 'n'));
    }
}

// Two separate calls must agree byte for byte, so nothing that varies between calls may reach the
// output.
TEST(ArrowSchemaMessage, SameSchemaSameBytes) {
    ArrowSchemaDescription schema;
    schema.fields = {{"a", ArrowFieldType::UTF8, true, {{"k", "v"}}}};
    EXPECT_EQ(parquet::arrow_schema_message(schema), parquet::arrow_schema_message(schema));
}

TEST(Base64, EncodesRfc4648VectorsAndTheWholeAlphabet) {
    // The two bytes FB FF show the padding and the last two characters of the alphabet: their 16
    // bits split into 62, 63 and, filled up with two zero bits, 60, giving "+/8" and one "=".
    // Inputs that hold NUL bytes pass their length, since a literal alone would be cut at the
    // first one.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\xfb\xff", 2), "+/8="},
        // Bytes whose encoding is the alphabet in order, each character once.
        {std::string("\x00\x10\x83\x10\x51\x87\x20\x92\x8b\x30\xd3\x8f\x41\x14\x93\x51"
                     "\x55\x97\x61\x96\x9b\x71\xd7\x9f\x82\x18\xa3\x92\x59\xa7\xa2\x9a"
                     "\xab\xb2\xdb\xaf\xc3\x1c\xb3\xd3\x5d\xb7\xe3\x9e\xbb\xf3\xdf\xbf",
                     48),
         "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"},
        {std::string("\0\0\0", 3), "AAAA"},           // NUL bytes are data
        {std::string("\xff\xff\xff\xff", 4), "/////w=="},
    };
    for (const auto &[bytes, expected] : cases) {
        EXPECT_EQ(parquet::base64_encode(bytes), expected) << "input of " << bytes.size() << " bytes";
    }
}
