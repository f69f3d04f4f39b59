// A strict FlatBuffers reader for tests, written apart from the writer so that the two
// do not share a misreading of the format. Every read checks bounds and alignment
// (scalars to their size, tables and offsets to 4, vtables to 2), every table is checked
// against its vtable, every reference must point forward, and strings must end in a NUL.
// A violation throws std::runtime_error.
#ifndef VORLIQ_TESTS_PARQUET_FLATBUFFER_READER_H
#define VORLIQ_TESTS_PARQUET_FLATBUFFER_READER_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <stdexcept>
#include <string>
#include <vector>

namespace flatbuffer_test {

class Reader {
public:
    struct Table {
        size_t position;
        size_t vtable;
        uint16_t vtable_size;
        uint16_t table_size;
    };

    explicit Reader(std::string buffer) : buffer_(std::move(buffer)) {}

    Table root() const { return table_at(follow(0)); }

    // A scalar field, or `fallback` when the field is absent.
    template <typename T>
    T scalar(const Table &table, uint16_t id, T fallback) const {
        size_t offset = field_offset(table, id, sizeof(T));
        if (offset == 0) return fallback;
        return static_cast<T>(read_le(table.position + offset, sizeof(T)));
    }

    bool has(const Table &table, uint16_t id) const { return field_offset(table, id, 1) != 0; }

    std::optional<Table> table(const Table &table, uint16_t id) const {
        size_t offset = field_offset(table, id, 4);
        if (offset == 0) return std::nullopt;
        return table_at(follow(table.position + offset));
    }

    std::optional<std::string> string(const Table &table, uint16_t id) const {
        size_t offset = field_offset(table, id, 4);
        if (offset == 0) return std::nullopt;
        size_t start = follow(table.position + offset);
        size_t length = read_le(start, 4);
        require(length + 1 <= buffer_.size() - start - 4, "string runs past the buffer");
        require(buffer_[start + 4 + length] == '\0', "string without its terminating NUL");
        return buffer_.substr(start + 4, length);
    }

    // A vector of tables.
    std::optional<std::vector<Table>> tables(const Table &table, uint16_t id) const {
        size_t offset = field_offset(table, id, 4);
        if (offset == 0) return std::nullopt;
        size_t start = follow(table.position + offset);
        size_t count = read_le(start, 4);
        require(count <= (buffer_.size() - start - 4) / 4, "vector runs past the buffer");
        std::vector<Table> items;
        for (size_t i = 0; i < count; ++i) items.push_back(table_at(follow(start + 4 + 4 * i)));
        return items;
    }

    // The number of field slots a table's vtable has.
    size_t slots(const Table &table) const { return (table.vtable_size - 4) / 2; }

private:
    std::string buffer_;

    static void require(bool condition, const char *what) {
        if (!condition) throw std::runtime_error(std::string("flatbuffer: ") + what);
    }

    uint64_t read_le(size_t position, size_t size) const {
        require(position <= buffer_.size() && size <= buffer_.size() - position, "read past the buffer");
        require(position % size == 0, "misaligned scalar");
        uint64_t value = 0;
        for (size_t i = 0; i < size; ++i) {
            value |= uint64_t{static_cast<unsigned char>(buffer_[position + i])} << (8 * i);
        }
        return value;
    }

    // The target of the unsigned offset stored at `position`.
    size_t follow(size_t position) const {
        uint32_t offset = static_cast<uint32_t>(read_le(position, 4));
        require(offset > 0, "a reference to itself");
        require(offset < buffer_.size() - position, "reference past the buffer");
        return position + offset;
    }

    Table table_at(size_t position) const {
        int32_t back = static_cast<int32_t>(static_cast<uint32_t>(read_le(position, 4)));
        int64_t vtable = static_cast<int64_t>(position) - back;
        require(vtable >= 0 && static_cast<size_t>(vtable) < buffer_.size(), "vtable outside the buffer");
        Table table{position, static_cast<size_t>(vtable), 0, 0};
        table.vtable_size = static_cast<uint16_t>(read_le(table.vtable, 2));
        table.table_size = static_cast<uint16_t>(read_le(table.vtable + 2, 2));
        require(table.vtable_size >= 4 && table.vtable_size % 2 == 0, "malformed vtable size");
        require(table.vtable + table.vtable_size <= buffer_.size(), "vtable runs past the buffer");
        require(table.table_size >= 4 && position + table.table_size <= buffer_.size(), "table runs past the buffer");
        return table;
    }

    // A field's offset from its table's start, 0 when absent; the field must lie within
    // the table's declared size.
    size_t field_offset(const Table &table, uint16_t id, size_t field_size) const {
        if (id >= slots(table)) return 0;
        size_t offset = read_le(table.vtable + 4 + 2 * size_t{id}, 2);
        if (offset == 0) return 0;
        require(offset >= 4 && offset + field_size <= table.table_size, "field outside its table");
        return offset;
    }
};

}  // namespace flatbuffer_test

#endif
