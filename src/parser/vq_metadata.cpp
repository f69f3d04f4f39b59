// Accessors of the file-level facts handed to the metadata handler.
#include "vq.h"

// The row count as the record holds it (files may hold more rows than 32 bits count).
int64_t vq_get_row_count(const vq_metadata *metadata) {
    return metadata->row_count;
}

// The variable count getter keeps the low 32 bits; callers that need the full count read
// the record's 64-bit field.
int32_t vq_get_var_count(const vq_metadata *metadata) {
    return (int32_t)(uint32_t)(uint64_t)metadata->var_count;
}

int64_t vq_get_creation_time(const vq_metadata *metadata) {
    return metadata->creation_time;
}

int64_t vq_get_modified_time(const vq_metadata *metadata) {
    return metadata->modified_time;
}

int vq_get_file_format_version(const vq_metadata *metadata) {
    return metadata->file_format_version;
}

int vq_get_file_format_is_64bit(const vq_metadata *metadata) {
    return metadata->file_format_is_64bit ? 1 : 0;
}

int vq_get_compression(const vq_metadata *metadata) {
    return metadata->compression;
}

int vq_get_endianness(const vq_metadata *metadata) {
    return metadata->endianness;
}

const char *vq_get_table_name(const vq_metadata *metadata) {
    return metadata->table_name;
}

const char *vq_get_file_label(const vq_metadata *metadata) {
    return metadata->file_label;
}

const char *vq_get_file_encoding(const vq_metadata *metadata) {
    return metadata->file_encoding;
}

uint64_t vq_get_multiple_response_sets_length(const vq_metadata *metadata) {
    return metadata->multiple_response_sets_length;
}

const void *vq_get_multiple_response_sets(const vq_metadata *metadata) {
    return metadata->multiple_response_sets;
}
