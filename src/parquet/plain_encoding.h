// PLAIN encoding of fixed-width values: their little-endian bytes. The writer copies
// values as they lie in memory, which is PLAIN on little-endian hosts only (x86-64 and
// arm64, the platforms R runs on); a big-endian build stops here.
#ifndef VORLIQ_PARQUET_PLAIN_ENCODING_H
#define VORLIQ_PARQUET_PLAIN_ENCODING_H

#include <cstdint>
#include <cstring>
#include <vector>

#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the Parquet writer copies values in their memory order, which must be little-endian"
#endif

namespace parquet {

// Appends `value` at the end of `out`.
template <typename Value>
inline void put_plain(std::vector<uint8_t> &out, Value value) {
    const size_t at = out.size();
    out.resize(at + sizeof value);
    std::memcpy(out.data() + at, &value, sizeof value);
}

}  // namespace parquet

#endif
