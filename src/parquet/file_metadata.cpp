// Field ids and enumeration values are those of Parquet's parquet.thrift.
#include "parquet/file_metadata.h"
#include "parquet/thrift_compact.h"

#include <cstdint>

namespace parquet {

namespace {

constexpr int32_t PAGE_TYPE_DATA = 0;
constexpr int32_t PAGE_TYPE_DICTIONARY = 2;
constexpr int32_t REPETITION_OPTIONAL = 1;
constexpr int32_t CONVERTED_UTF8 = 0;
constexpr int32_t CONVERTED_DATE = 6;

// The caller passes the field id because the same structure sits at 12 in a column chunk and at 5
// in a data page header. The null count is written even when it is zero. The bounds appear
// together or not at all, since an empty string is itself a possible minimum for text and could
// not signal "unknown".
void write_statistics(CompactWriter &writer, int16_t id, const Statistics &statistics) {
    writer.begin_struct_field(id);
    writer.field_i64(3, statistics.null_count);
    if (statistics.has_min_max) {
        // Max comes before min because its field id is lower; the fields of each structure here go
        // out in ascending id order.
        writer.field_string(5, statistics.max_value);
        writer.field_string(6, statistics.min_value);
    }
    writer.end_struct();
}

// Writes one leaf of the schema list. It never writes a child count, which is what sets the root
// apart from the columns.
void write_schema_element(CompactWriter &writer, const ColumnDescription &column) {
    writer.begin_list_struct();
    writer.field_i32(1, static_cast<int32_t>(column.type));
    writer.field_i32(3, REPETITION_OPTIONAL);
    writer.field_string(4, column.name);
    // LogicalType is a union in the format, so the id of the one field set inside field 10 is what
    // names the type, and that field may be an empty struct. Text and dates also carry the older
    // converted type in field 6, for readers that know only that.
    switch (column.logical) {
    case LogicalType::STRING:
        writer.field_i32(6, CONVERTED_UTF8);
        writer.begin_struct_field(10);
        writer.empty_struct_field(1);  // StringType
        writer.end_struct();
        break;
    case LogicalType::DATE:
        writer.field_i32(6, CONVERTED_DATE);
        writer.begin_struct_field(10);
        writer.empty_struct_field(6);  // DateType
        writer.end_struct();
        break;
    case LogicalType::TIMESTAMP_MICROS_LOCAL:
        // No converted type: TIMESTAMP_MICROS would say the values are adjusted to UTC.
        writer.begin_struct_field(10);
        writer.begin_struct_field(8);  // TimestampType
        // Written out although it is false: the values are local wall-clock times, and a reader
        // must not shift them from UTC.
        writer.field_bool(1, false);   // isAdjustedToUTC
        writer.begin_struct_field(2);  // unit
        writer.empty_struct_field(2);  // MICROS
        // Three structures are open here, closed from the inside out: the unit, the timestamp type
        // and the union in field 10.
        writer.end_struct();
        writer.end_struct();
        writer.end_struct();
        break;
    case LogicalType::NONE:
        break;
    }
    writer.end_struct();
}

// `column` and `chunk` must describe the same schema position, because the type and path come from
// the first and everything else from the second.
void write_column_chunk(CompactWriter &writer, const ColumnDescription &column, const ColumnChunkMetadata &chunk) {
    writer.begin_list_struct();
    // A dictionary page precedes the data pages that use it, so the chunk starts there if it has
    // one. With a dictionary at 4 and data at 120 this gives 4; with -1 and 120 it gives 120.
    const int64_t first_page =
        chunk.dictionary_page_offset >= 0 ? chunk.dictionary_page_offset : chunk.data_page_offset;
    writer.field_i64(2, first_page);  // file_offset
    writer.begin_struct_field(3);     // meta_data
    writer.field_i32(1, static_cast<int32_t>(column.type));
    // The list header states the count up front, so exactly that many elements must follow.
    writer.begin_list_field(2, ThriftType::I32, chunk.encodings.size());
    for (Encoding encoding : chunk.encodings) {
        writer.list_i32(static_cast<int32_t>(encoding));
    }
    // The path from the root to the leaf has a single part because the schema is flat.
    writer.begin_list_field(3, ThriftType::BINARY, 1);
    writer.list_string(column.name);
    writer.field_i32(4, static_cast<int32_t>(chunk.codec));
    writer.field_i64(5, chunk.num_values);
    writer.field_i64(6, chunk.total_uncompressed_size);
    writer.field_i64(7, chunk.total_compressed_size);
    writer.field_i64(9, chunk.data_page_offset);
    // The field is left out for -1, as its presence tells readers that there is a dictionary page
    // to load.
    if (chunk.dictionary_page_offset >= 0) {
        writer.field_i64(11, chunk.dictionary_page_offset);
    }
    write_statistics(writer, 12, chunk.statistics);
    writer.end_struct();
    writer.end_struct();
}

}  // namespace

void encode_page_header(const DataPageHeader &header, std::vector<uint8_t> &out) {
    CompactWriter writer(out);
    writer.field_i32(1, PAGE_TYPE_DATA);
    writer.field_i32(2, header.uncompressed_size);
    writer.field_i32(3, header.compressed_size);
    writer.begin_struct_field(5);
    writer.field_i32(1, header.num_values);
    writer.field_i32(2, static_cast<int32_t>(header.encoding));
    writer.field_i32(3, static_cast<int32_t>(Encoding::RLE));  // definition levels
    // The format requires this field even though a flat schema stores no repetition levels.
    writer.field_i32(4, static_cast<int32_t>(Encoding::RLE));  // repetition levels (none)
    write_statistics(writer, 5, header.statistics);
    // The first call ends the data page header in field 5, the second the page header around it.
    writer.end_struct();
    writer.end_struct();
}

void encode_page_header(const DictionaryPageHeader &header, std::vector<uint8_t> &out) {
    CompactWriter writer(out);
    writer.field_i32(1, PAGE_TYPE_DICTIONARY);
    writer.field_i32(2, header.uncompressed_size);
    writer.field_i32(3, header.compressed_size);
    // The page type in field 1 and the structure that is filled must agree: type 2 goes with field
    // 7, type 0 with field 5.
    writer.begin_struct_field(7);
    writer.field_i32(1, header.num_values);
    writer.field_i32(2, static_cast<int32_t>(Encoding::PLAIN));
    writer.end_struct();
    writer.end_struct();
}

void encode_file_metadata(const FileMetadata &metadata, std::vector<uint8_t> &out) {
    CompactWriter writer(out);
    writer.field_i32(1, 1);  // version
    // The schema tree is stored as a flat list, parent first, so the root adds one element: three
    // columns give four elements, and a root whose child count is 3.
    writer.begin_list_field(2, ThriftType::STRUCT, metadata.columns.size() + 1);
    writer.begin_list_struct();  // the root
    writer.field_string(4, "schema");
    writer.field_i32(5, static_cast<int32_t>(metadata.columns.size()));
    writer.end_struct();
    for (const ColumnDescription &column : metadata.columns) {
        write_schema_element(writer, column);
    }
    writer.field_i64(3, metadata.num_rows);
    writer.begin_list_field(4, ThriftType::STRUCT, metadata.row_groups.size());
    for (size_t g = 0; g < metadata.row_groups.size(); ++g) {
        const RowGroupMetadata &group = metadata.row_groups[g];
        writer.begin_list_struct();
        writer.begin_list_field(1, ThriftType::STRUCT, group.columns.size());
        for (size_t c = 0; c < group.columns.size(); ++c) {
            // Chunks are matched to columns by position alone. A group with more chunks than the
            // schema has columns makes at() throw std::out_of_range.
            write_column_chunk(writer, metadata.columns.at(c), group.columns[c]);
        }
        writer.field_i64(2, group.total_byte_size);
        writer.field_i64(3, group.num_rows);
        writer.field_i64(5, group.file_offset);
        writer.field_i64(6, group.total_compressed_size);
        // Group 32767 is the last to get an ordinal; a cast of 32768 would not fit the i16.
        if (g <= static_cast<size_t>(INT16_MAX)) {  // the ordinal is an i16; later groups go without
            writer.field_i16(7, static_cast<int16_t>(g));
        }
        writer.end_struct();
    }
    if (!metadata.key_value.empty()) {
        writer.begin_list_field(5, ThriftType::STRUCT, metadata.key_value.size());
        for (const auto &pair : metadata.key_value) {
            writer.begin_list_struct();
            writer.field_string(1, pair.first);
            writer.field_string(2, pair.second);
            writer.end_struct();
        }
    }
    writer.field_string(6, metadata.created_by);
    // Every column's min and max follow its type's own order (signed numbers, unsigned
    // bytes of text), which readers need to know before they trust min_value/max_value.
    writer.begin_list_field(7, ThriftType::STRUCT, metadata.columns.size());
    // One entry per leaf in schema order; unlike in the schema list, the root is not counted.
    for (size_t c = 0; c < metadata.columns.size(); ++c) {
        writer.begin_list_struct();
        writer.empty_struct_field(1);  // TYPE_ORDER
        writer.end_struct();
    }
    writer.end_struct();
}

}  // namespace parquet
