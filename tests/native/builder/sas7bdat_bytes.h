// Little helpers of the builder: numbers in the file's byte order, into a byte vector.
#ifndef VORLIQ_TESTS_SAS7BDAT_BYTES_H
#define VORLIQ_TESTS_SAS7BDAT_BYTES_H

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace sas7bdat_build {

class ByteOrder {
public:
    explicit ByteOrder(bool little_endian) : little_(little_endian) {}

    // Writes the low `size` bytes of value (1 to 8: a value has no more bytes to give).
    void put(uint8_t *at, uint64_t value, int size) const {
        if (size < 1 || size > 8) {
            throw std::invalid_argument("ByteOrder::put: " + std::to_string(size) + " bytes asked of a 64-bit value");
        }
        for (int k = 0; k < size; ++k) {
            uint8_t b = static_cast<uint8_t>(value >> (8 * k));
            at[little_ ? k : size - 1 - k] = b;
        }
    }
    void put16(uint8_t *at, uint64_t value) const { put(at, value, 2); }
    void put32(uint8_t *at, uint64_t value) const { put(at, value, 4); }
    void put64(uint8_t *at, uint64_t value) const { put(at, value, 8); }
    void put_double(uint8_t *at, double value) const {
        uint64_t bits;
        std::memcpy(&bits, &value, 8);
        put64(at, bits);
    }
    bool little() const { return little_; }

private:
    bool little_;
};

}  // namespace sas7bdat_build

#endif
