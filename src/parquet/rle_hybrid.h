// Parquet's RLE/bit-packed hybrid encoding, used for definition levels (bit width 1)
// and dictionary indices: runs of at least 8 equal values become RLE runs, everything
// else groups of 8 values packed least significant bit first. Plain C++, no R.
#ifndef VORLIQ_PARQUET_RLE_HYBRID_H
#define VORLIQ_PARQUET_RLE_HYBRID_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace parquet {

// The bits an index up to `max_value` needs (0 for 0).
int bit_width_for(uint32_t max_value);

// Appends the hybrid encoding of `count` values, each below 2^bit_width (1 to 32), to
// `out`, without a length prefix.
void encode_rle_hybrid(const uint32_t *values, size_t count, int bit_width, std::vector<uint8_t> &out);
void encode_rle_hybrid(const uint8_t *values, size_t count, int bit_width, std::vector<uint8_t> &out);

// Appends one RLE run of `count` copies of `value`.
void encode_rle_run(uint32_t value, size_t count, int bit_width, std::vector<uint8_t> &out);

}  // namespace parquet

#endif
