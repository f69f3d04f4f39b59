// Shared by the tests that hold a row decompressor against a plain reference decoder:
// running both on the same input and room, and rounds of pseudo-random streams.
#ifndef VORLIQ_TESTS_DECOMPRESS_REFERENCE_H
#define VORLIQ_TESTS_DECOMPRESS_REFERENCE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace decompress_reference {

using Bytes = std::vector<unsigned char>;
using Decompressor = int64_t (*)(unsigned char *, uint64_t, const unsigned char *, uint64_t);
// Appends the expansion of `src` to `out`: its length, or -1 where the decompressor must
// refuse the row.
using Reference = int64_t (*)(const Bytes &src, uint64_t room, Bytes *out);

// Runs the decompressor on exact-size copies of the input and of the room, so that ASan
// sees any access outside them, and compares with the reference. Returns the
// reference's result, so that callers can check it too.
inline int64_t expect_same(Decompressor decompress, Reference reference, const Bytes &src, uint64_t room) {
    Bytes expected;
    const int64_t want = reference(src, room, &expected);
    unsigned char *dst = (unsigned char *)std::malloc(room ? room : 1);
    unsigned char *input = (unsigned char *)std::malloc(src.empty() ? 1 : src.size());
    if (!src.empty()) std::memcpy(input, src.data(), src.size());
    const int64_t got = decompress(dst, room, input, src.size());
    EXPECT_EQ(got, want) << "room " << room << ", input of " << src.size() << " bytes";
    if (got == want && want >= 0) {
        EXPECT_EQ(Bytes(dst, dst + got), expected) << "room " << room;
    }
    std::free(dst);
    std::free(input);
    return want;
}

// 2500 rounds from `seed`: a stream from `make_stream` (every eighth round plain noise),
// expanded into rooms exact, one short, larger and smaller, cut short anywhere, and with
// one byte more. Both outcomes, expanded and refused, must occur often.
template <class MakeStream>
void expect_random_streams_agree(Decompressor decompress, Reference reference, uint64_t seed,
                                 MakeStream make_stream) {
    std::mt19937_64 random(seed);
    int valid = 0, refused = 0;
    auto count = [&](const Bytes &stream, uint64_t room) {
        (expect_same(decompress, reference, stream, room) >= 0 ? valid : refused)++;
    };
    for (int round = 0; round < 2500; round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        Bytes stream;
        if (round % 8 == 7) {
            stream.resize(random() % 200);
            for (unsigned char &b : stream) b = (unsigned char)random();
        } else {
            stream = make_stream(random);
        }
        Bytes full;
        const int64_t length = reference(stream, UINT64_MAX, &full);
        const uint64_t exact = length > 0 ? (uint64_t)length : 0;
        const uint64_t rooms[] = {exact, exact ? exact - 1 : 0, exact + 1 + random() % 64,
                                  exact ? random() % exact : 0};
        for (uint64_t room : rooms) count(stream, room);
        if (!stream.empty()) count(Bytes(stream.begin(), stream.begin() + (long)(random() % stream.size())), exact);
        Bytes longer = stream;
        longer.push_back((unsigned char)random());
        count(longer, exact + 64);
        if (::testing::Test::HasFailure()) break;
    }
    EXPECT_GT(valid, 2500);
    EXPECT_GT(refused, 2500);
}

}  // namespace decompress_reference

#endif
