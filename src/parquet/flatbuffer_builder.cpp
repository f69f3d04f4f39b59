#include "parquet/flatbuffer_builder.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace parquet {
namespace {

// Offsets are 32-bit, and readers refuse buffers of 2 GiB and more.
const size_t MAX_BUFFER_SIZE = 0x7FFFFFFF;

void check_room(size_t current, size_t more) {
    if (more > MAX_BUFFER_SIZE - current) {
        throw std::length_error("flatbuffer: the buffer would exceed 2 GiB");
    }
}

}  // namespace

uint32_t FlatBufferBuilder::size() const {
    return static_cast<uint32_t>(reversed_.size());
}

void FlatBufferBuilder::align(size_t next_bytes, size_t alignment) {
    max_alignment_ = std::max(max_alignment_, alignment);
    size_t padding = (alignment - (reversed_.size() + next_bytes) % alignment) % alignment;
    check_room(reversed_.size(), padding + next_bytes);
    reversed_.append(padding, '\0');
}

void FlatBufferBuilder::prepend_scalar(uint64_t value, size_t size) {
    check_room(reversed_.size(), size);
    // Most significant byte first, since the reversed buffer reads back to front.
    for (size_t i = size; i-- > 0;) {
        reversed_.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
}

void FlatBufferBuilder::prepend_ref(Ref target) {
    if (target.from_end == 0 || target.from_end > size()) {
        throw std::logic_error("flatbuffer: a reference to an object not written yet");
    }
    // Once written, the offset starts at distance size() + 4 from the end; the target
    // lies closer to the end, so at a higher address.
    uint32_t here = size() + 4;
    prepend_scalar(here - target.from_end, 4);
}

FlatBufferBuilder::Ref FlatBufferBuilder::string(const std::string &text) {
    if (in_table_) throw std::logic_error("flatbuffer: a string written inside a table");
    check_room(reversed_.size(), text.size());
    align(4 + text.size() + 1, 4);
    reversed_.push_back('\0');
    reversed_.append(text.rbegin(), text.rend());
    prepend_scalar(text.size(), 4);
    return Ref{size()};
}

FlatBufferBuilder::Ref FlatBufferBuilder::ref_vector(const std::vector<Ref> &items) {
    if (in_table_) throw std::logic_error("flatbuffer: a vector written inside a table");
    check_room(reversed_.size(), 4 * items.size());
    align(4 + 4 * items.size(), 4);
    for (size_t i = items.size(); i-- > 0;) prepend_ref(items[i]);
    prepend_scalar(items.size(), 4);
    return Ref{size()};
}

void FlatBufferBuilder::start_table() {
    if (in_table_) throw std::logic_error("flatbuffer: tables do not nest");
    in_table_ = true;
    pending_.clear();
}

void FlatBufferBuilder::add_field(PendingField field) {
    if (!in_table_) throw std::logic_error("flatbuffer: a field outside a table");
    for (const PendingField &other : pending_) {
        if (other.id == field.id) throw std::logic_error("flatbuffer: a field added twice");
    }
    pending_.push_back(field);
}

void FlatBufferBuilder::add_uint8(uint16_t field, uint8_t value) {
    add_field({field, 1, value, false, {}});
}

void FlatBufferBuilder::add_int16(uint16_t field, int16_t value) {
    add_field({field, 2, static_cast<uint16_t>(value), false, {}});
}

void FlatBufferBuilder::add_int64(uint16_t field, int64_t value) {
    add_field({field, 8, static_cast<uint64_t>(value), false, {}});
}

void FlatBufferBuilder::add_ref(uint16_t field, Ref target) {
    add_field({field, 4, 0, true, target});
}

FlatBufferBuilder::Ref FlatBufferBuilder::end_table() {
    if (!in_table_) throw std::logic_error("flatbuffer: end_table without start_table");
    in_table_ = false;

    // The widest fields go last (they are prepended first), so that little padding is
    // needed between the fields.
    std::stable_sort(pending_.begin(), pending_.end(),
                     [](const PendingField &a, const PendingField &b) { return a.size > b.size; });
    uint32_t table_end = size();
    std::vector<std::pair<uint16_t, uint32_t>> field_positions;  // id, distance from end
    for (const PendingField &field : pending_) {
        align(field.size, field.size);
        if (field.is_ref) {
            prepend_ref(field.target);
        } else {
            prepend_scalar(field.value, field.size);
        }
        field_positions.emplace_back(field.id, size());
    }

    // The vtable: its own size, the table's size, then per field id the field's offset
    // from the table's start (0: absent). It is written just in front of the table.
    uint16_t slots = 0;
    for (const PendingField &field : pending_) slots = std::max<uint16_t>(slots, field.id + 1);
    size_t vtable_size = 4 + 2 * size_t{slots};

    // The table starts with the signed distance back to its vtable.
    align(4, 4);
    uint32_t table_start = size() + 4;
    size_t table_size = table_start - table_end;
    if (table_size > 0xFFFF || vtable_size > 0xFFFF) {
        throw std::length_error("flatbuffer: a table too large for its vtable");
    }
    prepend_scalar(vtable_size, 4);
    Ref table{size()};

    std::vector<uint16_t> offsets(slots, 0);
    for (const auto &[id, position] : field_positions) offsets[id] = static_cast<uint16_t>(table.from_end - position);
    for (size_t i = offsets.size(); i-- > 0;) prepend_scalar(offsets[i], 2);
    prepend_scalar(table_size, 2);
    prepend_scalar(vtable_size, 2);
    pending_.clear();
    return table;
}

std::string FlatBufferBuilder::finish(Ref root) {
    if (in_table_) throw std::logic_error("flatbuffer: finish inside a table");
    align(4, max_alignment_);
    prepend_ref(root);
    std::string bytes(reversed_.rbegin(), reversed_.rend());
    reversed_.clear();
    max_alignment_ = 1;
    return bytes;
}

}  // namespace parquet
