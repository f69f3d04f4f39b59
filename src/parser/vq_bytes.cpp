// Byte-order and sign-representation helpers for the endian-aware readers.
#include "vq.h"

#include <string.h>

int machine_is_little_endian(void) {
    const uint16_t probe = 1;
    unsigned char first;
    memcpy(&first, &probe, 1);
    return first == 1;
}

uint16_t byteswap2(uint16_t value) {
    return (uint16_t)((value >> 8) | (value << 8));
}

uint32_t byteswap4(uint32_t value) {
    return ((value & 0x000000FFu) << 24) | ((value & 0x0000FF00u) << 8) |
           ((value & 0x00FF0000u) >> 8) | ((value & 0xFF000000u) >> 24);
}

uint64_t byteswap8(uint64_t value) {
    return ((uint64_t)byteswap4((uint32_t)value) << 32) | byteswap4((uint32_t)(value >> 32));
}

// Swaps work on the bit pattern, so NaN payloads and denormals keep their exact bits.
float byteswap_float(float value) {
    uint32_t bits;
    memcpy(&bits, &value, sizeof bits);
    bits = byteswap4(bits);
    float result;
    memcpy(&result, &bits, sizeof result);
    return result;
}

double byteswap_double(double value) {
    uint64_t bits;
    memcpy(&bits, &value, sizeof bits);
    bits = byteswap8(bits);
    double result;
    memcpy(&result, &bits, sizeof result);
    return result;
}

// The complement helpers wrap within their width; unsigned arithmetic keeps the
// wrap defined.
int8_t ones_to_twos_complement1(int8_t value) {
    return value < 0 ? (int8_t)(uint8_t)((uint8_t)value + 1u) : value;
}

int16_t ones_to_twos_complement2(int16_t value) {
    return value < 0 ? (int16_t)(uint16_t)((uint16_t)value + 1u) : value;
}

int32_t ones_to_twos_complement4(int32_t value) {
    return value < 0 ? (int32_t)((uint32_t)value + 1u) : value;
}

int8_t twos_to_ones_complement1(int8_t value) {
    return value < 0 ? (int8_t)(uint8_t)((uint8_t)value - 1u) : value;
}

int16_t twos_to_ones_complement2(int16_t value) {
    return value < 0 ? (int16_t)(uint16_t)((uint16_t)value - 1u) : value;
}

int32_t twos_to_ones_complement4(int32_t value) {
    return value < 0 ? (int32_t)((uint32_t)value - 1u) : value;
}
