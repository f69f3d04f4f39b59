// Page compression for Parquet files through the system libraries (snappy, zlib for
// gzip, zstd). Plain C++, no R. Which codecs are available is fixed when the library is
// built (VORLIQ_HAVE_SNAPPY, VORLIQ_HAVE_ZLIB, VORLIQ_HAVE_ZSTD); a codec that was not
// built in is refused with a message that says so. Every function may be called from
// several threads at once.
#ifndef VORLIQ_PARQUET_COMPRESSION_H
#define VORLIQ_PARQUET_COMPRESSION_H

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace parquet {

// The Thrift CompressionCodec values the file footer stores.
enum class Codec : int32_t { UNCOMPRESSED = 0, SNAPPY = 1, GZIP = 2, ZSTD = 6 };

// A codec that cannot be used, or a compressor that failed.
struct CodecError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// "snappy", "gzip", "zstd" or "uncompressed" (lower case) into `codec`; false for any
// other name.
bool codec_from_name(const std::string &name, Codec &codec);
const char *codec_name(Codec codec);
// Whether this build can compress with `codec` (UNCOMPRESSED always).
bool codec_built_in(Codec codec);
// The level used when the caller names none: zstd 3, gzip 6; 0 for the others.
int default_level(Codec codec);
// The levels a caller may ask for (zstd 1 to 22, gzip 1 to 9; snappy and uncompressed
// only 0, "none").
int min_level(Codec codec);
int max_level(Codec codec);

// Appends the compressed form of `size` bytes at `data` to `out`, as Parquet readers
// expect it for the codec (snappy's raw format, a gzip member, a zstd frame; the bytes
// themselves for UNCOMPRESSED). Throws CodecError when the codec is not built in, the
// level is out of range, or the library fails.
void compress(Codec codec, int level, const uint8_t *data, size_t size, std::vector<uint8_t> &out);

// The inverse, for tests: `uncompressed_size` is what the page header records.
void decompress(Codec codec, const uint8_t *data, size_t size, size_t uncompressed_size,
                std::vector<uint8_t> &out);

}  // namespace parquet

#endif
