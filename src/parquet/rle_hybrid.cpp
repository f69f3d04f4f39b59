#include "parquet/rle_hybrid.h"

namespace parquet {

namespace {

// Runs shorter than this are cheaper bit-packed.
constexpr size_t MIN_RLE_RUN = 8;

void put_varint(uint64_t value, std::vector<uint8_t> &out) {
    while (value >= 0x80) {
        out.push_back(static_cast<uint8_t>(value | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<uint8_t>(value));
}

template <typename Value>
size_t run_length(const Value *values, size_t begin, size_t count) {
    size_t end = begin + 1;
    while (end < count && values[end] == values[begin]) {
        ++end;
    }
    return end - begin;
}

// Bit-packs values [begin, end), padded with zeros to a whole group of 8.
template <typename Value>
void pack(const Value *values, size_t begin, size_t end, int bit_width, std::vector<uint8_t> &out) {
    const size_t groups = (end - begin + 7) / 8;
    put_varint((static_cast<uint64_t>(groups) << 1) | 1, out);
    uint64_t buffer = 0;
    int buffered = 0;
    for (size_t i = begin; i < begin + groups * 8; ++i) {
        const uint64_t value = i < end ? static_cast<uint64_t>(values[i]) : 0;
        buffer |= value << buffered;
        buffered += bit_width;
        while (buffered >= 8) {
            out.push_back(static_cast<uint8_t>(buffer));
            buffer >>= 8;
            buffered -= 8;
        }
    }
    // 8 values of any width fill whole bytes, so nothing is left over.
}

template <typename Value>
void encode(const Value *values, size_t count, int bit_width, std::vector<uint8_t> &out) {
    size_t i = 0;
    while (i < count) {
        const size_t run = run_length(values, i, count);
        if (run >= MIN_RLE_RUN) {
            encode_rle_run(static_cast<uint32_t>(values[i]), run, bit_width, out);
            i += run;
            continue;
        }
        // Bit-pack whole groups of 8 until a long run starts at a group's beginning (or
        // the values end); a group may end inside a run, which is then packed too.
        size_t end = i;
        while (end < count) {
            const size_t group_end = end + 8 < count ? end + 8 : count;
            end = group_end;
            if (end < count && run_length(values, end, count) >= MIN_RLE_RUN) {
                break;
            }
        }
        pack(values, i, end, bit_width, out);
        i = end;
    }
}

}  // namespace

int bit_width_for(uint32_t max_value) {
    int width = 0;
    while (max_value != 0) {
        ++width;
        max_value >>= 1;
    }
    return width;
}

void encode_rle_run(uint32_t value, size_t count, int bit_width, std::vector<uint8_t> &out) {
    put_varint(static_cast<uint64_t>(count) << 1, out);
    for (int byte = 0; byte < (bit_width + 7) / 8; ++byte) {
        out.push_back(static_cast<uint8_t>(value >> (8 * byte)));
    }
}

void encode_rle_hybrid(const uint32_t *values, size_t count, int bit_width, std::vector<uint8_t> &out) {
    encode(values, count, bit_width, out);
}

void encode_rle_hybrid(const uint8_t *values, size_t count, int bit_width, std::vector<uint8_t> &out) {
    encode(values, count, bit_width, out);
}

}  // namespace parquet
