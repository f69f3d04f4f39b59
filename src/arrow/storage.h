// Ownership of the Arrow structures this library exports.
//
// Every exported ArrowSchema, ArrowArray and ArrowArrayStream carries a storage object
// in its `private_data` that owns everything the structure points to: texts, metadata,
// buffers, child structures, a stream's state. Its release callback frees that storage
// and marks the structure released; the structure itself is freed by whoever holds it
// (the parent for a child, the owner of a top-level structure). While a
// structure is being built it is held by an owning handle, so that a failure halfway
// destroys what was built.
#ifndef VORLIQ_ARROW_STORAGE_H
#define VORLIQ_ARROW_STORAGE_H

#include "arrow/c_data_interface.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace sas_arrow {

// Calls the structure's release callback when set, then frees the structure. Accepts
// none.
void destroy(ArrowSchema *schema) noexcept;
void destroy(ArrowArray *array) noexcept;
void destroy(ArrowArrayStream *stream) noexcept;

struct Destroy {
    void operator()(ArrowSchema *schema) const noexcept { destroy(schema); }
    void operator()(ArrowArray *array) const noexcept { destroy(array); }
    void operator()(ArrowArrayStream *stream) const noexcept { destroy(stream); }
};

using SchemaHandle = std::unique_ptr<ArrowSchema, Destroy>;
using ArrayHandle = std::unique_ptr<ArrowArray, Destroy>;
using StreamHandle = std::unique_ptr<ArrowArrayStream, Destroy>;

// Owned child structures and the contiguous pointer list the C structure points at.
template <typename Structure>
class OwnedChildren {
public:
    void append(std::unique_ptr<Structure, Destroy> child) {
        pointers_.reserve(pointers_.size() + 1);
        owners_.push_back(std::move(child));
        pointers_.push_back(owners_.back().get());
    }
    Structure **data() { return pointers_.empty() ? nullptr : pointers_.data(); }
    int64_t size() const { return static_cast<int64_t>(pointers_.size()); }
    // Releases and frees every child in order.
    void clear() noexcept {
        pointers_.clear();
        for (auto &owner : owners_) {
            owner.reset();
        }
        owners_.clear();
    }
    ~OwnedChildren() { clear(); }

private:
    std::vector<std::unique_ptr<Structure, Destroy>> owners_;
    std::vector<Structure *> pointers_;
};

struct SchemaStorage {
    std::string format;
    std::string name;
    std::string metadata;  // C data interface metadata encoding; empty until set
    OwnedChildren<ArrowSchema> children;
};

struct ArrayStorage {
    std::vector<uint8_t> validity;
    std::vector<int32_t> offsets;
    std::vector<int32_t> date_values;
    std::vector<int64_t> timestamp_values;
    std::vector<double> double_values;
    std::vector<char> text;
    std::vector<const void *> buffers;
    OwnedChildren<ArrowArray> children;

    // Allocated capacity of the six value buffers, in bytes.
    uint64_t allocated_bytes() const;
};

// A new schema with its storage: copies of `format` and `name`, nullable, no children,
// no dictionary, released by release_schema.
SchemaHandle schema(const std::string &format, const std::string &name);

// Encodes the (key, value) pairs in the C data interface metadata encoding and points
// the schema's `metadata` member at them. Called once per schema.
void metadata(ArrowSchema &schema, const std::vector<std::pair<std::string, std::string>> &pairs);

// Appends `child` to the schema's children and updates `children` and `n_children`.
void append_child(ArrowSchema &parent, SchemaHandle child);

// A new array of `length` rows with its storage, released by release_array; the
// caller fills the storage's buffers and points the members at them.
ArrayHandle array(int64_t length);

void append_child(ArrowArray &parent, ArrayHandle child);

SchemaStorage &storage_of(ArrowSchema &schema);
ArrayStorage &storage_of(ArrowArray &array);

// Release callbacks: free the storage (children first) and mark the structure
// released; the structure itself stays for its holder to free.
void release_schema(ArrowSchema *schema) noexcept;
void release_array(ArrowArray *array) noexcept;

}  // namespace sas_arrow

#endif
