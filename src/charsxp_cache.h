// A small cache of the R strings made for one column while a batch is converted.
//
// Low-cardinality text columns (codes, categories, sites) repeat a few values over
// millions of rows. R's own string constructor finds a repeated value in its global
// table too, but only after scanning the bytes three times (embedded nul, ASCII,
// hash) and probing that table; here a repeat costs one cheap hash of the ends and
// one comparison. The cache is direct-mapped, so a collision only costs a miss, and it
// turns itself off when a column's values rarely repeat, so unique texts pay almost
// nothing for it.
//
// Lifetime: every cached string has been stored into the target vector being filled,
// which stays protected while the cache lives, and nothing in that vector is
// overwritten, so no cached string can be collected. A cache must therefore not
// outlive one fill of one target vector.
#ifndef VORLIQ_R_CHARSXP_CACHE_H
#define VORLIQ_R_CHARSXP_CACHE_H

#include "rcpp_api.h"

#include <array>
#include <cstdint>
#include <cstring>

class CharsxpCache {
public:
    // The UTF-8 string of `length` bytes at `bytes`, from the cache or made (and then
    // cached). Calls R's allocator on a miss: use only inside unwind-protected bodies.
    SEXP get(const char *bytes, int length) {
        if (!enabled_) {
            return Rf_mkCharLenCE(bytes, length, CE_UTF8);
        }
        Slot &slot = slots_[slot_of(bytes, length)];
        ++lookups_;
        if (slot.value != nullptr && slot.length == length &&
            std::memcmp(slot.bytes, bytes, static_cast<size_t>(length)) == 0) {
            ++hits_;
            return slot.value;
        }
        SEXP made = Rf_mkCharLenCE(bytes, length, CE_UTF8);
        slot = Slot{made, CHAR(made), length};
        if (lookups_ == TRIAL_LOOKUPS && hits_ < TRIAL_LOOKUPS / 4) {
            enabled_ = false;  // mostly distinct values: the lookups would only cost
        }
        return made;
    }

private:
    static constexpr size_t SLOT_BITS = 9;
    static constexpr uint64_t TRIAL_LOOKUPS = 4096;

    // Mixes the length and the first and last eight bytes: cheap, and different for
    // the short codes such columns hold.
    static size_t slot_of(const char *bytes, int length) {
        uint64_t head = 0;
        uint64_t tail = 0;
        const size_t n = static_cast<size_t>(length);
        // Fixed-size loads only (overlapping for short texts): a copy of variable length
        // would go through a library call and stall the load that follows it.
        if (n >= 8) {
            std::memcpy(&head, bytes, 8);
            std::memcpy(&tail, bytes + n - 8, 8);
        } else if (n >= 4) {
            uint32_t first = 0;
            uint32_t last = 0;
            std::memcpy(&first, bytes, 4);
            std::memcpy(&last, bytes + n - 4, 4);
            head = first;
            tail = last;
        } else if (n > 0) {
            head = static_cast<uint64_t>(static_cast<unsigned char>(bytes[0])) |
                   static_cast<uint64_t>(static_cast<unsigned char>(bytes[n / 2])) << 8 |
                   static_cast<uint64_t>(static_cast<unsigned char>(bytes[n - 1])) << 16;
        }
        uint64_t h = (head ^ (static_cast<uint64_t>(n) << 56)) * 0x9E3779B97F4A7C15ULL;
        h ^= (tail + (h >> 29)) * 0xC2B2AE3D27D4EB4FULL;
        return static_cast<size_t>(h >> (64 - SLOT_BITS));
    }

    // The string's bytes and length are kept beside it so that a hit needs no call
    // into R.
    struct Slot {
        SEXP value;
        const char *bytes;
        int length;
    };

    std::array<Slot, size_t{1} << SLOT_BITS> slots_{};
    uint64_t lookups_ = 0;
    uint64_t hits_ = 0;
    bool enabled_ = true;
};

#endif
