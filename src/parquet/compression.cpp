// Page compression through the system libraries. Every call keeps its own state (a
// zlib stream, a zstd context made by the library for the one call), so any number of
// threads may compress at once.
#include "parquet/compression.h"

#include <algorithm>
#include <climits>

#ifdef VORLIQ_HAVE_SNAPPY
#include <snappy-c.h>
#endif
#ifdef VORLIQ_HAVE_ZLIB
#define ZLIB_CONST
#include <zlib.h>
#endif
#ifdef VORLIQ_HAVE_ZSTD
#include <zstd.h>
#endif

namespace parquet {
namespace {

// Throws, so nothing after a call to it runs: a caller that has already grown its output must
// shrink it back first.
[[noreturn]] void fail(const std::string &message) {
    throw CodecError(message);
}

// A Codec can hold any integer cast to it, so membership is tested explicitly. Leaving out a
// default lets the compiler warn when an enumerator is added but not listed here.
bool known(Codec codec) {
    switch (codec) {
    case Codec::UNCOMPRESSED:
    case Codec::SNAPPY:
    case Codec::GZIP:
    case Codec::ZSTD:
        return true;
    }
    return false;
}

// Runs before the other checks because it reports the raw number; codec_name would give just
// "unknown" for such a value.
void require_known(Codec codec, const char *doing) {
    if (!known(codec)) {
        fail(std::string("cannot ") + doing + " with an unknown codec (" +
             std::to_string(static_cast<int32_t>(codec)) + ")");
    }
}

// The codecs this build has, for the message that refuses one it lacks.
std::string built_in_names() {
    std::string names;
    // The order here is the order in the message. UNCOMPRESSED is built in everywhere, so the list
    // is never empty: a build with only zlib gives "gzip, uncompressed".
    for (Codec codec : {Codec::SNAPPY, Codec::GZIP, Codec::ZSTD, Codec::UNCOMPRESSED}) {
        if (codec_built_in(codec)) {
            names += names.empty() ? "" : ", ";
            names += codec_name(codec);
        }
    }
    return names;
}

// Must come before the switches in compress and decompress: there, the case of a codec that was
// not built in is an empty branch, which would return normally without any output.
void require_built_in(Codec codec) {
    if (!codec_built_in(codec)) {
        fail(std::string("This build of vorliq has no ") + codec_name(codec) +
             " compression: its library was not built in. The compression this build has: " +
             built_in_names());
    }
}

// The range is inclusive at both ends: gzip takes 1 to 9, so 0 and 10 are both refused. Codecs
// whose minimum equals their maximum accept just 0 and get their own message.
void require_level(Codec codec, int level) {
    if (level < min_level(codec) || level > max_level(codec)) {
        if (min_level(codec) == max_level(codec)) {
            fail(std::string(codec_name(codec)) + " compression takes no level (0), not " +
                 std::to_string(level));
        }
        fail(std::string(codec_name(codec)) + " compression level " + std::to_string(level) +
             " is out of range: " + std::to_string(min_level(codec)) + " to " +
             std::to_string(max_level(codec)));
    }
}

// The libraries may look at the input pointer even for no bytes: never hand them null.
const uint8_t *non_null(const uint8_t *data, size_t size) {
    static const uint8_t nothing = 0;
    if (data == nullptr && size != 0) {
        fail("no buffer for " + std::to_string(size) + " bytes");
    }
    return data != nullptr ? data : &nothing;
}

// Decompressed bytes must be exactly what the page header announces.
void require_size(Codec codec, size_t produced, size_t expected) {
    if (produced != expected) {
        fail(std::string(codec_name(codec)) + " data decompresses to " + std::to_string(produced) +
             " bytes, not the " + std::to_string(expected) + " expected");
    }
}

#ifdef VORLIQ_HAVE_SNAPPY
void snappy_compress_into(const uint8_t *data, size_t size, std::vector<uint8_t> &out) {
    // The raw format records the length in 32 bits.
    if (size > UINT32_MAX) {
        fail("snappy cannot compress more than 4 GiB at once");
    }
    const size_t start = out.size();
    // On the way in, length is the room available, here the worst case for this size;
    // snappy_compress replaces it with the bytes it really wrote, which the last resize trims to.
    size_t length = snappy_max_compressed_length(size);
    out.resize(start + length);
    if (snappy_compress(reinterpret_cast<const char *>(data), size, reinterpret_cast<char *>(out.data() + start),
                        &length) != SNAPPY_OK) {
        // Gives the caller back the bytes it had before the call, without the half-written tail.
        out.resize(start);
        fail("snappy compression failed");
    }
    out.resize(start + length);
}

void snappy_decompress_into(const uint8_t *data, size_t size, size_t uncompressed_size,
                            std::vector<uint8_t> &out) {
    const char *input = reinterpret_cast<const char *>(data);
    size_t length = 0;
    if (snappy_uncompressed_length(input, size, &length) != SNAPPY_OK) {
        fail("snappy data without a valid length");
    }
    // The length stored in the data is checked before the buffer grows, so a damaged length cannot
    // cause a huge allocation; the caller's expected size sets the limit.
    require_size(Codec::SNAPPY, length, uncompressed_size);
    const size_t start = out.size();
    out.resize(start + length);
    if (snappy_uncompress(input, size, reinterpret_cast<char *>(out.data() + start), &length) != SNAPPY_OK) {
        out.resize(start);
        fail("snappy data is damaged");
    }
    require_size(Codec::SNAPPY, length, uncompressed_size);
}
#endif

#ifdef VORLIQ_HAVE_ZLIB
// zlib counts in unsigned int: larger buffers go through in pieces of this size.
const size_t ZLIB_PIECE = UINT_MAX;

// A zlib stream's window into `data`: the next piece of at most ZLIB_PIECE bytes.
void feed(z_stream &stream, const uint8_t *data, size_t size, size_t &fed) {
    // Refills only once zlib has used up the previous piece, since resetting next_in earlier would
    // skip unread bytes. `fed` counts bytes handed over, not bytes consumed. With a 32-bit
    // unsigned int, 5 GiB goes in as 4294967295 bytes and then 1073741825.
    if (stream.avail_in == 0 && fed < size) {
        const size_t piece = std::min(size - fed, ZLIB_PIECE);
        stream.next_in = data + fed;
        stream.avail_in = static_cast<uInt>(piece);
        fed += piece;
    }
}

// Owns zlib's compression state, so it is released also when fail() throws out of the compression
// loop. It cannot be copied, because two copies would end the same state twice.
class Deflater {
public:
    explicit Deflater(int level) {
        // windowBits 15 + 16: a gzip member (header and CRC-32 trailer), which is what
        // Parquet's GZIP codec means, not a zlib stream.
        if (deflateInit2(&stream_, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
            fail(std::string("gzip compression could not start: ") + (stream_.msg ? stream_.msg : "out of memory"));
        }
    }
    ~Deflater() { deflateEnd(&stream_); }
    Deflater(const Deflater &) = delete;
    Deflater &operator=(const Deflater &) = delete;
    z_stream &stream() { return stream_; }

private:
    // Zeroed before the constructor body runs: null allocator fields make zlib use its own default
    // allocation.
    z_stream stream_{};
};

class Inflater {
public:
    Inflater() {
        // 15 + 16 accepts the gzip wrapper alone, matching what Deflater writes; data with a zlib
        // header is reported as damaged.
        if (inflateInit2(&stream_, 15 + 16) != Z_OK) {
            fail(std::string("gzip decompression could not start: ") + (stream_.msg ? stream_.msg : "out of memory"));
        }
    }
    ~Inflater() { inflateEnd(&stream_); }
    Inflater(const Inflater &) = delete;
    Inflater &operator=(const Inflater &) = delete;
    z_stream &stream() { return stream_; }

private:
    z_stream stream_{};
};

// Appends one gzip member to `out`. Each round offers input if the last piece is used up, makes
// sure there is output room, and calls deflate, until zlib reports the end of the stream.
void gzip_compress_into(int level, const uint8_t *data, size_t size, std::vector<uint8_t> &out) {
    Deflater deflater(level);
    z_stream &stream = deflater.stream();
    const size_t start = out.size();
    // Room for all of it at once when it fits zlib's counters; more is added if needed.
    size_t written = 0;
    // Capping the size keeps both the argument and the resulting bound within zlib's counters,
    // even where uLong has 32 bits. For larger input this is just a starting size.
    out.resize(start + deflateBound(&stream, static_cast<uLong>(std::min<size_t>(size, ZLIB_PIECE / 2))));
    size_t fed = 0;
    for (;;) {
        feed(stream, data, size, fed);
        if (written == out.size() - start) {
            // Grows by half of what is written, at least 4096 bytes: 10000 written adds 5000, 6000
            // written adds 4096. deflate therefore never starts a round without room.
            out.resize(start + written + std::max<size_t>(written / 2, 4096));
        }
        const size_t room = std::min(out.size() - start - written, ZLIB_PIECE);
        // Computed afresh in each round, because the resize above may have moved the buffer.
        stream.next_out = out.data() + start + written;
        stream.avail_out = static_cast<uInt>(room);
        // Z_FINISH may be given only when the last piece has been handed over, and must then be
        // repeated until Z_STREAM_END. Since `fed` never falls, it is. Empty input finishes in the
        // first round and still yields a valid gzip member.
        const int flush = fed == size ? Z_FINISH : Z_NO_FLUSH;
        const int status = deflate(&stream, flush);
        written += room - stream.avail_out;
        if (status == Z_STREAM_END) {
            break;
        }
        // Z_BUF_ERROR only means that this call made no progress; the next round brings more room
        // or input.
        if (status != Z_OK && status != Z_BUF_ERROR) {
            out.resize(start);
            fail(std::string("gzip compression failed: ") + (stream.msg ? stream.msg : "zlib error"));
        }
    }
    out.resize(start + written);
}

void gzip_decompress_into(const uint8_t *data, size_t size, size_t uncompressed_size, std::vector<uint8_t> &out) {
    Inflater inflater;
    z_stream &stream = inflater.stream();
    const size_t start = out.size();
    // The output gets exactly the expected size and never grows, so data that expands further runs
    // out of room instead of taking more memory.
    out.resize(start + uncompressed_size);
    size_t fed = 0;
    size_t written = 0;
    uint8_t no_room = 0;  // zlib refuses a null output pointer, even for no bytes
    for (;;) {
        feed(stream, data, size, fed);
        // Room may reach 0 before the stream ends. The loop still goes on, as inflate has yet to
        // read the end marker and the trailer with its checksum.
        const size_t room = std::min(uncompressed_size - written, ZLIB_PIECE);
        stream.next_out = room != 0 ? out.data() + start + written : &no_room;
        stream.avail_out = static_cast<uInt>(room);
        const int status = inflate(&stream, Z_NO_FLUSH);
        written += room - stream.avail_out;
        if (status == Z_STREAM_END) {
            break;
        }
        // Z_BUF_ERROR: no progress possible, the input ended early or the output is full.
        if (status != Z_OK) {
            out.resize(start);
            if (status == Z_BUF_ERROR) {
                // Unused input is either still in zlib's window or not yet handed over. Say 100
                // bytes are expected and the data holds 120: once 100 are written, inflate stalls
                // with input left, so the data is too long. A stall with output room left means
                // that the input ran out.
                const bool input_left = stream.avail_in != 0 || fed != size;
                if (written != uncompressed_size) {
                    fail("gzip data ends early");
                }
                fail(input_left ? "gzip data decompresses to more bytes than expected"
                                : "gzip data ends early or decompresses to more bytes than expected");
            }
            fail(std::string("gzip data is damaged: ") + (stream.msg ? stream.msg : "zlib error"));
        }
    }
    // Exactly one gzip member is accepted, filling the whole input; a second member appended to it
    // is refused too.
    if (stream.avail_in != 0 || fed != size) {
        out.resize(start);
        fail("gzip data has bytes after its end");
    }
    // Catches a stream that ends properly but short; it cannot be too long here, as the room was
    // limited.
    require_size(Codec::GZIP, written, uncompressed_size);
}
#endif

#ifdef VORLIQ_HAVE_ZSTD
void zstd_compress_into(int level, const uint8_t *data, size_t size, std::vector<uint8_t> &out) {
    const size_t bound = ZSTD_compressBound(size);
    // Checked before the resize, because zstd returns errors as very large size_t values that
    // would otherwise be taken for a buffer size.
    if (ZSTD_isError(bound)) {
        fail(std::string("zstd cannot compress ") + std::to_string(size) + " bytes at once");
    }
    const size_t start = out.size();
    out.resize(start + bound);
    const size_t length = ZSTD_compress(out.data() + start, bound, data, size, level);
    if (ZSTD_isError(length)) {
        out.resize(start);
        fail(std::string("zstd compression failed: ") + ZSTD_getErrorName(length));
    }
    out.resize(start + length);
}

void zstd_decompress_into(const uint8_t *data, size_t size, size_t uncompressed_size, std::vector<uint8_t> &out) {
    const size_t start = out.size();
    // One spare byte, so that data which decompresses to more than expected is noticed.
    out.resize(start + uncompressed_size + 1);
    // With 100 bytes expected, 101 fit into the room and are refused below by their length, while
    // 150 do not fit and come back as a zstd error.
    const size_t length = ZSTD_decompress(out.data() + start, uncompressed_size + 1, data, size);
    if (ZSTD_isError(length)) {
        out.resize(start);
        fail(std::string("zstd data is damaged: ") + ZSTD_getErrorName(length));
    }
    out.resize(start + length);
    if (length != uncompressed_size) {
        // Shrinks first, because require_size throws for certain in this branch.
        out.resize(start);
        require_size(Codec::ZSTD, length, uncompressed_size);
    }
}
#endif

}  // namespace

// Matches the exact lower-case names of codec_name and leaves `codec` untouched when none fits. A
// codec this build lacks is still recognised; codec_built_in answers that separately.
bool codec_from_name(const std::string &name, Codec &codec) {
    for (Codec known : {Codec::UNCOMPRESSED, Codec::SNAPPY, Codec::GZIP, Codec::ZSTD}) {
        if (name == codec_name(known)) {
            codec = known;
            return true;
        }
    }
    return false;
}

// These texts are also the names codec_from_name accepts, so changing one changes the accepted
// input as well as the messages.
const char *codec_name(Codec codec) {
    switch (codec) {
    case Codec::UNCOMPRESSED:
        return "uncompressed";
    case Codec::SNAPPY:
        return "snappy";
    case Codec::GZIP:
        return "gzip";
    case Codec::ZSTD:
        return "zstd";
    }
    return "unknown";
}

// The conditions here must stay the same as those around the calls in compress and decompress; if
// this said true where the call is left out, the caller would get no output and no error.
bool codec_built_in(Codec codec) {
    switch (codec) {
    case Codec::UNCOMPRESSED:
        return true;
    case Codec::SNAPPY:
#ifdef VORLIQ_HAVE_SNAPPY
        return true;
#else
        return false;
#endif
    case Codec::GZIP:
#ifdef VORLIQ_HAVE_ZLIB
        return true;
#else
        return false;
#endif
    case Codec::ZSTD:
#ifdef VORLIQ_HAVE_ZSTD
        return true;
#else
        return false;
#endif
    }
    return false;
}

// Each default must lie within min_level and max_level of its codec, or compress would refuse it.
// Codecs without levels get 0, the one value they accept.
int default_level(Codec codec) {
    switch (codec) {
    case Codec::GZIP:
        return 6;
    case Codec::ZSTD:
        return 3;
    default:
        return 0;
    }
}

// Equal minimum and maximum is how require_level recognises a codec without levels.
int min_level(Codec codec) {
    return codec == Codec::GZIP || codec == Codec::ZSTD ? 1 : 0;
}

int max_level(Codec codec) {
    switch (codec) {
    case Codec::GZIP:
        return 9;
    case Codec::ZSTD:
        return 22;
    default:
        return 0;
    }
}

// Appends to `out` and keeps what is already there. The checks run from general to specific, since
// the level check relies on a known codec; after them, each case reached has its library.
void compress(Codec codec, int level, const uint8_t *data, size_t size, std::vector<uint8_t> &out) {
    require_known(codec, "compress");
    require_built_in(codec);
    require_level(codec, level);
    data = non_null(data, size);
    switch (codec) {
    case Codec::UNCOMPRESSED:
        out.insert(out.end(), data, data + size);
        return;
    case Codec::SNAPPY:
#ifdef VORLIQ_HAVE_SNAPPY
        snappy_compress_into(data, size, out);
#endif
        return;
    case Codec::GZIP:
#ifdef VORLIQ_HAVE_ZLIB
        gzip_compress_into(level, data, size, out);
#endif
        return;
    case Codec::ZSTD:
#ifdef VORLIQ_HAVE_ZSTD
        zstd_compress_into(level, data, size, out);
#endif
        return;
    }
}

// The caller must know the uncompressed size beforehand: it sizes the output buffer, and any other
// result is an error. The output is appended to `out`.
void decompress(Codec codec, const uint8_t *data, size_t size, size_t uncompressed_size,
                std::vector<uint8_t> &out) {
    require_known(codec, "decompress");
    require_built_in(codec);
    data = non_null(data, size);
    switch (codec) {
    case Codec::UNCOMPRESSED:
        // Stored bytes are their own result, so the two sizes must agree before anything is
        // copied.
        require_size(codec, size, uncompressed_size);
        out.insert(out.end(), data, data + size);
        return;
    case Codec::SNAPPY:
#ifdef VORLIQ_HAVE_SNAPPY
        snappy_decompress_into(data, size, uncompressed_size, out);
#endif
        return;
    case Codec::GZIP:
#ifdef VORLIQ_HAVE_ZLIB
        gzip_decompress_into(data, size, uncompressed_size, out);
#endif
        return;
    case Codec::ZSTD:
#ifdef VORLIQ_HAVE_ZSTD
        zstd_decompress_into(data, size, uncompressed_size, out);
#endif
        return;
    }
}

}  // namespace parquet
