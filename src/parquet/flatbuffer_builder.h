// A small FlatBuffers writer: tables (each with its own vtable), strings, vectors of
// references and little-endian scalars, which is all the Arrow schema message needs.
// Plain C++, no R.
//
// The buffer is assembled from its end towards its start, children before their parents,
// as the format wants: every reference (an unsigned 32-bit offset) then points forward,
// from where it is stored to a higher address. An object is known by its distance from
// the end of the buffer, which no longer changes once it is written. Alignment is counted
// from the end too; finish() pads the front so that the buffer's size is a multiple of
// the largest alignment used, which makes both counts agree.
#ifndef VORLIQ_PARQUET_FLATBUFFER_BUILDER_H
#define VORLIQ_PARQUET_FLATBUFFER_BUILDER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace parquet {

class FlatBufferBuilder {
public:
    // A written object: a table, a string or a vector.
    struct Ref {
        uint32_t from_end = 0;
    };

    // A string: its 32-bit byte count, the bytes and a terminating NUL.
    Ref string(const std::string &text);
    // A vector of references, in the order given: its 32-bit count, then the offsets.
    Ref ref_vector(const std::vector<Ref> &items);

    // Tables: start_table(), then the fields that are present, each under its field id
    // (its position in the schema's declaration, a union taking two: the type tag, then
    // the value), then end_table(). A field not added is absent and readers take its
    // default. Tables do not nest: write a table's children before starting it.
    void start_table();
    void add_uint8(uint16_t field, uint8_t value);
    void add_bool(uint16_t field, bool value) { add_uint8(field, value ? 1 : 0); }
    void add_int16(uint16_t field, int16_t value);
    void add_int64(uint16_t field, int64_t value);
    void add_ref(uint16_t field, Ref target);
    Ref end_table();

    // The whole buffer with its root reference in front. The builder is empty afterwards.
    std::string finish(Ref root);

private:
    struct PendingField {
        uint16_t id;
        size_t size;      // 1, 2, 4 or 8 bytes
        uint64_t value;   // a scalar's bits
        bool is_ref;      // a reference to `target` instead of a scalar
        Ref target;
    };

    // The bytes written so far, last byte first: prepending is appending here.
    std::string reversed_;
    size_t max_alignment_ = 1;
    bool in_table_ = false;
    std::vector<PendingField> pending_;

    uint32_t size() const;
    // Pads with zeros so that once `next_bytes` more bytes are prepended, the first of
    // them is aligned to `alignment` (a power of two, at most 8).
    void align(size_t next_bytes, size_t alignment);
    // Prepends `value` as `size` little-endian bytes.
    void prepend_scalar(uint64_t value, size_t size);
    // Prepends a 32-bit offset from its own position to `target`.
    void prepend_ref(Ref target);
    void add_field(PendingField field);
};

}  // namespace parquet

#endif
