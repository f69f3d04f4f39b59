// Page compression: every codec round-trips every kind of input at both ends of its
// level range, writes the format Parquet readers expect, refuses what it cannot do, and
// compresses from several threads at once.
#include "parquet/compression.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using parquet::Codec;
using parquet::CodecError;
using Bytes = std::vector<uint8_t>;

Bytes random_bytes(size_t size, uint32_t seed) {
    std::mt19937 generator(seed);
    Bytes bytes(size);
    for (uint8_t &byte : bytes) {
        byte = static_cast<uint8_t>(generator());
    }
    return bytes;
}

// Table-like rows: a few columns of small numbers and repeated labels, the kind of page a
// data set makes. Any compressor worth its level shrinks this several times over.
Bytes repetitive_bytes(size_t size) {
    static const char *const labels[] = {"alpha", "bravo", "charlie", "delta"};
    std::mt19937 generator(7);
    std::string text;
    text.reserve(size + 64);
    while (text.size() < size) {
        text += std::to_string(generator() % 1000);
        text += ',';
        text += labels[generator() % 4];
        text += ",2024-01-";
        text += std::to_string(10 + generator() % 20);
        text += '\n';
    }
    return Bytes(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(size));
}

struct Input {
    const char *name;
    Bytes bytes;
};

const std::vector<Input> &inputs() {
    static const std::vector<Input> table = [] {
        std::vector<Input> list;
        list.push_back({"empty", {}});
        list.push_back({"one byte", {0x5a}});
        list.push_back({"incompressible", random_bytes(100000, 1)});
        list.push_back({"repetitive", repetitive_bytes(200000)});
        list.push_back({"one value repeated", Bytes(70000, 0)});
        // Over 1 MB, random and repetitive stretches, past the libraries' block sizes.
        Bytes large = repetitive_bytes(1200000);
        const Bytes noise = random_bytes(300000, 2);
        large.insert(large.begin() + 500000, noise.begin(), noise.end());
        list.push_back({"1.5 MB mixed", large});
        return list;
    }();
    return table;
}

Bytes compressed(Codec codec, int level, const Bytes &bytes) {
    Bytes out;
    parquet::compress(codec, level, bytes.data(), bytes.size(), out);
    return out;
}

Bytes decompressed(Codec codec, const Bytes &bytes, size_t uncompressed_size) {
    Bytes out;
    parquet::decompress(codec, bytes.data(), bytes.size(), uncompressed_size, out);
    return out;
}

class EveryCodec : public testing::TestWithParam<Codec> {
protected:
    void SetUp() override {
        if (!parquet::codec_built_in(GetParam())) {
            GTEST_SKIP() << parquet::codec_name(GetParam()) << " is not built in";
        }
    }
};

std::string codec_test_name(const testing::TestParamInfo<Codec> &info) {
    return parquet::codec_name(info.param);
}

INSTANTIATE_TEST_SUITE_P(Codecs, EveryCodec,
                         testing::Values(Codec::UNCOMPRESSED, Codec::SNAPPY, Codec::GZIP, Codec::ZSTD),
                         codec_test_name);

TEST_P(EveryCodec, RoundTripsEveryInputAtBothEndsOfItsLevels) {
    const Codec codec = GetParam();
    const Bytes prefix = {1, 2, 3};
    for (int level : {parquet::min_level(codec), parquet::default_level(codec), parquet::max_level(codec)}) {
        for (const Input &input : inputs()) {
            SCOPED_TRACE(std::string(input.name) + " at level " + std::to_string(level));
            // Compressed bytes are appended: what the buffer held stays.
            Bytes out = prefix;
            parquet::compress(codec, level, input.bytes.data(), input.bytes.size(), out);
            ASSERT_GE(out.size(), prefix.size());
            EXPECT_TRUE(std::equal(prefix.begin(), prefix.end(), out.begin()));
            const Bytes page(out.begin() + static_cast<std::ptrdiff_t>(prefix.size()), out.end());
            if (codec != Codec::UNCOMPRESSED) {
                EXPECT_FALSE(page.empty());  // even no bytes make a valid compressed block
            }

            Bytes back = prefix;
            parquet::decompress(codec, page.data(), page.size(), input.bytes.size(), back);
            ASSERT_EQ(back.size(), prefix.size() + input.bytes.size());
            EXPECT_TRUE(std::equal(prefix.begin(), prefix.end(), back.begin()));
            EXPECT_TRUE(std::equal(input.bytes.begin(), input.bytes.end(), back.begin() + static_cast<std::ptrdiff_t>(prefix.size())));
        }
    }
}

TEST_P(EveryCodec, RefusesLevelsOutsideItsRange) {
    const Codec codec = GetParam();
    const Bytes data = repetitive_bytes(1000);
    const int outside[] = {parquet::min_level(codec) - 1, parquet::max_level(codec) + 1, -100, 1000};
    for (int level : outside) {
        SCOPED_TRACE(level);
        Bytes out = {9};
        try {
            parquet::compress(codec, level, data.data(), data.size(), out);
            ADD_FAILURE() << "level " << level << " was accepted";
        } catch (const CodecError &error) {
            EXPECT_NE(std::string(error.what()).find(parquet::codec_name(codec)), std::string::npos) << error.what();
        }
        EXPECT_EQ(out, Bytes{9});
    }
}

TEST_P(EveryCodec, RefusesDataThatIsNotWhatThePageHeaderSays) {
    const Codec codec = GetParam();
    const Bytes data = repetitive_bytes(50000);
    const Bytes page = compressed(codec, parquet::default_level(codec), data);
    EXPECT_THROW(decompressed(codec, page, data.size() - 1), CodecError);
    EXPECT_THROW(decompressed(codec, page, data.size() + 1), CodecError);
    const Bytes truncated(page.begin(), page.end() - 1);
    EXPECT_THROW(decompressed(codec, truncated, data.size()), CodecError);
}

TEST(Compression, NamesAndLevels) {
    struct Case {
        const char *name;
        Codec codec;
        int default_level, min_level, max_level;
    };
    const Case cases[] = {
        {"uncompressed", Codec::UNCOMPRESSED, 0, 0, 0},
        {"snappy", Codec::SNAPPY, 0, 0, 0},
        {"gzip", Codec::GZIP, 6, 1, 9},
        {"zstd", Codec::ZSTD, 3, 1, 22},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Codec parsed = Codec::UNCOMPRESSED;
        EXPECT_TRUE(parquet::codec_from_name(c.name, parsed));
        EXPECT_EQ(parsed, c.codec);
        EXPECT_STREQ(parquet::codec_name(c.codec), c.name);
        EXPECT_EQ(parquet::default_level(c.codec), c.default_level);
        EXPECT_EQ(parquet::min_level(c.codec), c.min_level);
        EXPECT_EQ(parquet::max_level(c.codec), c.max_level);
    }
    // The values the file footer stores.
    EXPECT_EQ(static_cast<int32_t>(Codec::SNAPPY), 1);
    EXPECT_EQ(static_cast<int32_t>(Codec::GZIP), 2);
    EXPECT_EQ(static_cast<int32_t>(Codec::ZSTD), 6);
    for (const char *name : {"", "Snappy", "ZSTD", "gzip ", "lz4", "brotli", "none", "zlib"}) {
        Codec parsed = Codec::UNCOMPRESSED;
        EXPECT_FALSE(parquet::codec_from_name(name, parsed)) << '"' << name << '"';
    }
    EXPECT_TRUE(parquet::codec_built_in(Codec::UNCOMPRESSED));
}

TEST(Compression, RefusesCodecsNotBuiltInNamingThem) {
    const Bytes data = {1, 2, 3};
    int not_built_in = 0;
    for (Codec codec : {Codec::SNAPPY, Codec::GZIP, Codec::ZSTD}) {
        if (parquet::codec_built_in(codec)) {
            continue;
        }
        ++not_built_in;
        Bytes out;
        try {
            parquet::compress(codec, parquet::default_level(codec), data.data(), data.size(), out);
            ADD_FAILURE() << parquet::codec_name(codec) << " compressed without being built in";
        } catch (const CodecError &error) {
            const std::string message = error.what();
            EXPECT_NE(message.find(std::string("no ") + parquet::codec_name(codec) + " compression"), std::string::npos)
                << message;
            EXPECT_NE(message.find("not built in"), std::string::npos) << message;
        }
        EXPECT_TRUE(out.empty());
    }
    if (not_built_in == 0) {
        GTEST_SKIP() << "every codec is built in";
    }
}

TEST(Compression, RefusesAnUnknownCodecValue) {
    const Bytes data = {1, 2, 3};
    Bytes out;
    EXPECT_THROW(parquet::compress(static_cast<Codec>(3), 0, data.data(), data.size(), out), CodecError);
    EXPECT_THROW(parquet::decompress(static_cast<Codec>(4), data.data(), data.size(), 3, out), CodecError);
    EXPECT_TRUE(out.empty());
}

TEST(Compression, RefusesAMissingBufferOfSomeBytes) {
    Bytes out;
    EXPECT_THROW(parquet::compress(Codec::UNCOMPRESSED, 0, nullptr, 10, out), CodecError);
    EXPECT_THROW(parquet::decompress(Codec::UNCOMPRESSED, nullptr, 10, 10, out), CodecError);
    EXPECT_TRUE(out.empty());
}

// Parquet readers expect snappy's raw format (no framing), a gzip member (not a bare zlib
// stream) and a zstd frame.
TEST(Compression, WritesTheFormatsParquetReadersExpect) {
    const Bytes data = repetitive_bytes(300000);
    if (parquet::codec_built_in(Codec::GZIP)) {
        const Bytes gzip = compressed(Codec::GZIP, 6, data);
        ASSERT_GE(gzip.size(), 18u);
        EXPECT_EQ(gzip[0], 0x1f);
        EXPECT_EQ(gzip[1], 0x8b);
        EXPECT_EQ(gzip[2], 8);  // deflate
        // The trailer ends with the input's length modulo 2^32, little-endian.
        uint32_t length = 0;
        std::memcpy(&length, gzip.data() + gzip.size() - 4, 4);
        EXPECT_EQ(length, data.size());
    }
    if (parquet::codec_built_in(Codec::ZSTD)) {
        const Bytes zstd = compressed(Codec::ZSTD, 3, data);
        ASSERT_GE(zstd.size(), 4u);
        EXPECT_EQ(Bytes(zstd.begin(), zstd.begin() + 4), (Bytes{0x28, 0xb5, 0x2f, 0xfd}));
    }
    if (parquet::codec_built_in(Codec::SNAPPY)) {
        // The raw format opens with the uncompressed length as a varint (the framed
        // format would open with a stream identifier chunk, 0xff).
        const Bytes snappy = compressed(Codec::SNAPPY, 0, data);
        uint64_t length = 0;
        size_t pos = 0;
        for (int shift = 0; pos < snappy.size() && shift < 35; shift += 7) {
            length |= uint64_t{snappy[pos] & 0x7fu} << shift;
            if ((snappy[pos++] & 0x80) == 0) {
                break;
            }
        }
        EXPECT_EQ(length, data.size());
    }
}

// A compressor run at a useless level still round-trips; only the size shows it. On these
// rows zstd's default level and gzip's come to about 1/6; zstd at -5 comes to 1/3, and at
// its fastest levels stores the bytes as they are. (Snappy, which has no levels, finds
// next to nothing in rows this varied.)
TEST(Compression, DefaultLevelsCompressRepetitiveDataWell) {
    const Bytes data = repetitive_bytes(8 << 20);
    for (Codec codec : {Codec::ZSTD, Codec::GZIP}) {
        if (!parquet::codec_built_in(codec)) {
            continue;
        }
        SCOPED_TRACE(parquet::codec_name(codec));
        EXPECT_LT(compressed(codec, parquet::default_level(codec), data).size(), data.size() / 5);
        // More effort buys a smaller page: the level reaches the library.
        const Bytes slice(data.begin(), data.begin() + (1 << 20));
        EXPECT_LT(compressed(codec, parquet::max_level(codec) / 2 + 1, slice).size(),
                  compressed(codec, 1, slice).size());
    }
}

TEST(Compression, CompressesFromSeveralThreadsAtOnce) {
    std::vector<Codec> codecs;
    for (Codec codec : {Codec::SNAPPY, Codec::GZIP, Codec::ZSTD}) {
        if (parquet::codec_built_in(codec)) {
            codecs.push_back(codec);
        }
    }
    if (codecs.empty()) {
        GTEST_SKIP() << "no codec is built in";
    }
    const int threads = 6;
    std::vector<Bytes> inputs_by_thread;
    std::vector<std::vector<Bytes>> expected(threads);
    for (int t = 0; t < threads; ++t) {
        Bytes input = repetitive_bytes(150000 + 1000 * t);
        const Bytes noise = random_bytes(20000, 100 + t);
        input.insert(input.end(), noise.begin(), noise.end());
        for (Codec codec : codecs) {
            expected[t].push_back(compressed(codec, parquet::default_level(codec), input));
        }
        inputs_by_thread.push_back(std::move(input));
    }

    // Each thread compresses and decompresses its own input with every codec, over and
    // over; the results must match what one thread alone produced.
    std::vector<int> mismatches(threads, 0);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (int round = 0; round < 10; ++round) {
                for (size_t c = 0; c < codecs.size(); ++c) {
                    try {
                        const Codec codec = codecs[c];
                        const Bytes page = compressed(codec, parquet::default_level(codec), inputs_by_thread[t]);
                        if (page != expected[t][c] ||
                            decompressed(codec, page, inputs_by_thread[t].size()) != inputs_by_thread[t]) {
                            ++mismatches[t];
                        }
                    } catch (const CodecError &) {
                        ++mismatches[t];
                    }
                }
            }
        });
    }
    for (std::thread &worker : workers) {
        worker.join();
    }
    for (int t = 0; t < threads; ++t) {
        EXPECT_EQ(mismatches[t], 0) << "thread " << t;
    }
}

}  // namespace
