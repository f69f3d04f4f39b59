// Byte swaps and ones'/two's complement conversions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "vq.h"

// Checks the byte-order and complement helpers against fixed values, with the floating-point
// results compared as bit patterns.
TEST(ByteOrder, SwapsReverseBytes) {
    EXPECT_EQ(byteswap2(0x1234), 0x3412);
    EXPECT_EQ(byteswap4(0x12345678u), 0x78563412u);
    EXPECT_EQ(byteswap8(0x0102030405060708ull), 0x0807060504030201ull);
    EXPECT_EQ(machine_is_little_endian(), 1);  // every machine we build on
}

// A NaN never compares equal to itself, so memcpy exposes the bits; two swaps must restore the
// payload too. 1.0 is 0x3FF0000000000000, hence 0x000000000000F03F once reversed.
TEST(ByteOrder, FloatSwapsKeepBitPatterns) {
    const uint64_t nan_bits = 0x7FF8000000000001ull;  // NaN with a payload
    double nan_value;
    memcpy(&nan_value, &nan_bits, 8);
    double twice = byteswap_double(byteswap_double(nan_value));
    uint64_t back;
    memcpy(&back, &twice, 8);
    EXPECT_EQ(back, nan_bits);

    double swapped = byteswap_double(1.0);
    uint64_t swapped_bits;
    memcpy(&swapped_bits, &swapped, 8);
    EXPECT_EQ(swapped_bits, 0x000000000000F03Full);

    float f = byteswap_float(1.0f);
    uint32_t fbits;
    memcpy(&fbits, &f, 4);
    EXPECT_EQ(fbits, 0x0000803Fu);
}

TEST(ByteOrder, ComplementConversions) {
    struct Case { int32_t in; int32_t ones_to_twos; int32_t twos_to_ones; };
    // Non-negative values stay as they are; negative ones move up by one towards two's complement
    // and down by one towards ones' complement. The lowest value wraps on the way down: -128 gives
    // 127.
    const Case cases8[] = {{-1, 0, -2}, {-128, -127, 127}, {127, 127, 127}, {0, 0, 0}, {-127, -126, -128}};
    for (const Case &c : cases8) {
        EXPECT_EQ(ones_to_twos_complement1((int8_t)c.in), (int8_t)c.ones_to_twos) << c.in;
        EXPECT_EQ(twos_to_ones_complement1((int8_t)c.in), (int8_t)c.twos_to_ones) << c.in;
    }
    // The wider versions are checked at the same edges: all bits set gives 0, and the lowest value
    // wraps to the highest.
    EXPECT_EQ(ones_to_twos_complement2((int16_t)0xFFFF), 0);
    EXPECT_EQ(twos_to_ones_complement2((int16_t)0x8000), 0x7FFF);
    EXPECT_EQ(ones_to_twos_complement4((int32_t)0xFFFFFFFFu), 0);
    EXPECT_EQ(twos_to_ones_complement4((int32_t)0x80000000u), 0x7FFFFFFF);
    EXPECT_EQ(twos_to_ones_complement4(5), 5);
}
