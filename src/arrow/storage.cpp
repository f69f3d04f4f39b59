// Storage objects, owning handles and release callbacks of exported Arrow structures.
#include "arrow/storage.h"

#include <cstring>
#include <limits>
#include <stdexcept>

namespace sas_arrow {

namespace {

// Frees a structure whose storage was already released (or never existed).
template <typename Structure>
void free_structure(Structure *structure) noexcept {
    std::unique_ptr<Structure> owned(structure);
}

// Appends the raw bytes in native byte order, as the metadata encoding requires.
void append_int32(std::string &out, int32_t value) {
    char bytes[sizeof value];
    std::memcpy(bytes, &value, sizeof value);
    out.append(bytes, sizeof value);
}

// Checks before narrowing: a size above 2147483647 would not fit the signed 32-bit length prefix.
int32_t encoded_length(const std::string &text) {
    if (text.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
        throw std::length_error("An Arrow metadata text exceeds 2 GiB.");
    }
    return static_cast<int32_t>(text.size());
}

}  // namespace

// Release must run before the free because it reads private_data from the structure. A null
// release means the contents were moved out or already released, so only the shell is left to
// free.
void destroy(ArrowSchema *schema) noexcept {
    if (schema == nullptr) {
        return;
    }
    if (schema->release != nullptr) {
        schema->release(schema);
    }
    free_structure(schema);
}

void destroy(ArrowArray *array) noexcept {
    if (array == nullptr) {
        return;
    }
    if (array->release != nullptr) {
        array->release(array);
    }
    free_structure(array);
}

void destroy(ArrowArrayStream *stream) noexcept {
    if (stream == nullptr) {
        return;
    }
    if (stream->release != nullptr) {
        stream->release(stream);
    }
    free_structure(stream);
}

// Counts capacity, not size, so spare room left by vector growth is included. The buffers pointer
// list and the children are not counted.
uint64_t ArrayStorage::allocated_bytes() const {
    return validity.capacity() * sizeof(uint8_t) + offsets.capacity() * sizeof(int32_t) +
           date_values.capacity() * sizeof(int32_t) + timestamp_values.capacity() * sizeof(int64_t) +
           double_values.capacity() * sizeof(double) + text.capacity() * sizeof(char);
}

// The C pointers refer to strings inside the heap-allocated storage, so they stay valid when the
// handle or the structure is moved.
SchemaHandle schema(const std::string &format, const std::string &name) {
    auto storage = std::make_unique<SchemaStorage>();
    storage->format = format;
    storage->name = name;
    SchemaHandle handle(std::make_unique<ArrowSchema>().release());
    handle->format = storage->format.c_str();
    handle->name = storage->name.c_str();
    handle->metadata = nullptr;
    handle->flags = ARROW_FLAG_NULLABLE;
    handle->n_children = 0;
    handle->children = nullptr;
    handle->dictionary = nullptr;
    handle->release = release_schema;
    handle->private_data = storage.release();
    return handle;
}

// Layout is a pair count, then a length and the bytes for each key and value, with no terminators.
// One pair "sas.label", "Age" takes 4 + 4 + 9 + 4 + 3 = 24 bytes.
void metadata(ArrowSchema &schema, const std::vector<std::pair<std::string, std::string>> &pairs) {
    SchemaStorage &storage = storage_of(schema);
    std::string encoded;
    append_int32(encoded, static_cast<int32_t>(pairs.size()));
    for (const auto &pair : pairs) {
        append_int32(encoded, encoded_length(pair.first));
        encoded += pair.first;
        append_int32(encoded, encoded_length(pair.second));
        encoded += pair.second;
    }
    storage.metadata = std::move(encoded);
    // Taken after the move, because the characters may sit at another address once the string is
    // in the storage.
    schema.metadata = storage.metadata.data();
}

void append_child(ArrowSchema &parent, SchemaHandle child) {
    SchemaStorage &storage = storage_of(parent);
    storage.children.append(std::move(child));
    // Refreshed on each append, since growing the pointer list can reallocate it.
    parent.children = storage.children.data();
    parent.n_children = storage.children.size();
}

// A null_count of 0 declares that no row is null, so a caller that adds nulls must update it along
// with the validity buffer.
ArrayHandle array(int64_t length) {
    auto storage = std::make_unique<ArrayStorage>();
    ArrayHandle handle(std::make_unique<ArrowArray>().release());
    handle->length = length;
    handle->null_count = 0;
    handle->offset = 0;
    handle->n_buffers = 0;
    handle->n_children = 0;
    handle->buffers = nullptr;
    handle->children = nullptr;
    handle->dictionary = nullptr;
    handle->release = release_array;
    handle->private_data = storage.release();
    return handle;
}

void append_child(ArrowArray &parent, ArrayHandle child) {
    ArrayStorage &storage = storage_of(parent);
    storage.children.append(std::move(child));
    parent.children = storage.children.data();
    parent.n_children = storage.children.size();
}

// Valid only for a structure made by schema() and not yet released, as release clears
// private_data.
SchemaStorage &storage_of(ArrowSchema &schema) {
    return *static_cast<SchemaStorage *>(schema.private_data);
}

ArrayStorage &storage_of(ArrowArray &array) {
    return *static_cast<ArrayStorage *>(array.private_data);
}

// The local owner frees the storage on return, after the structure is marked released. A child
// that a consumer moved out has a null release, so only its shell is freed.
void release_schema(ArrowSchema *schema) noexcept {
    std::unique_ptr<SchemaStorage> storage(static_cast<SchemaStorage *>(schema->private_data));
    schema->release = nullptr;
    schema->private_data = nullptr;
    // The storage's destructor releases and frees the children in order, then the texts.
}

// The value buffers go with the storage, so pointers taken from the array's buffers end here.
void release_array(ArrowArray *array) noexcept {
    std::unique_ptr<ArrayStorage> storage(static_cast<ArrayStorage *>(array->private_data));
    array->release = nullptr;
    array->private_data = nullptr;
}

}  // namespace sas_arrow
