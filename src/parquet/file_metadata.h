// The Parquet structures this writer produces, and their Thrift encoding: page headers
// (data pages v1 and dictionary pages) and the file footer (FileMetaData). Only the
// fields the writer fills are modelled. Plain C++, no R.
#ifndef VORLIQ_PARQUET_FILE_METADATA_H
#define VORLIQ_PARQUET_FILE_METADATA_H

#include "parquet/compression.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace parquet {

enum class PhysicalType : int32_t { INT32 = 1, INT64 = 2, DOUBLE = 5, BYTE_ARRAY = 6 };

enum class Encoding : int32_t { PLAIN = 0, RLE = 3, RLE_DICTIONARY = 8 };

// What a column's values mean beyond their physical type.
enum class LogicalType { NONE, STRING, DATE, TIMESTAMP_MICROS_LOCAL };

// Min and max are the plain encoding of the values (no length prefix for text); they
// are left out when `has_min_max` is false (no values, or texts too long to keep).
struct Statistics {
    int64_t null_count = 0;
    bool has_min_max = false;
    std::string min_value;
    std::string max_value;
};

struct DataPageHeader {
    int32_t uncompressed_size = 0;
    int32_t compressed_size = 0;
    int32_t num_values = 0;  // rows, nulls included
    Encoding encoding = Encoding::PLAIN;
    Statistics statistics;
};

struct DictionaryPageHeader {
    int32_t uncompressed_size = 0;
    int32_t compressed_size = 0;
    int32_t num_values = 0;  // entries
};

void encode_page_header(const DataPageHeader &header, std::vector<uint8_t> &out);
void encode_page_header(const DictionaryPageHeader &header, std::vector<uint8_t> &out);

// A leaf column of the (flat) schema; every column is OPTIONAL.
struct ColumnDescription {
    std::string name;
    PhysicalType type = PhysicalType::DOUBLE;
    LogicalType logical = LogicalType::NONE;
};

struct ColumnChunkMetadata {
    std::vector<Encoding> encodings;
    Codec codec = Codec::UNCOMPRESSED;
    int64_t num_values = 0;
    int64_t total_uncompressed_size = 0;  // page headers included
    int64_t total_compressed_size = 0;    // page headers included
    int64_t data_page_offset = 0;
    int64_t dictionary_page_offset = -1;  // -1: none
    Statistics statistics;
};

struct RowGroupMetadata {
    std::vector<ColumnChunkMetadata> columns;  // one per schema column, in order
    int64_t num_rows = 0;
    int64_t file_offset = 0;  // of its first page
    int64_t total_byte_size = 0;  // uncompressed
    int64_t total_compressed_size = 0;
};

struct FileMetadata {
    std::vector<ColumnDescription> columns;
    int64_t num_rows = 0;
    std::vector<RowGroupMetadata> row_groups;
    std::vector<std::pair<std::string, std::string>> key_value;
    std::string created_by;
};

void encode_file_metadata(const FileMetadata &metadata, std::vector<uint8_t> &out);

}  // namespace parquet

#endif
