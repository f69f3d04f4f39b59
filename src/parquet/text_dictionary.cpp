/*
 * Gives each distinct text an index through a hash table laid over the dictionary page itself. A
 * lookup hashes the text, probes slots_ and compares candidates with the bytes in page_; a new
 * text is appended there. starts_, lengths_, hashes_ and marks_ run parallel, one entry per index,
 * and must grow together. The stored hashes let the table be rebuilt without reading the texts
 * again.
 */
#include "parquet/text_dictionary.h"

#include "parquet/plain_encoding.h"

#include <cstring>

namespace parquet {

namespace {

// Folds the high bits into the low ones, which alone choose the slot.
uint64_t mix(uint64_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    return h;
}

// A fast hash over 8-byte words; the table needs spread, not resistance to attack (a
// column made to collide costs time, never correctness).
uint64_t hash_text(const char *text, size_t length) {
    // Including the length separates texts that differ only in trailing zero bytes, which the
    // zero-padded last word would make equal.
    uint64_t h = 0x9E3779B97F4A7C15ULL ^ length;
    size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        uint64_t word;
        std::memcpy(&word, text + i, 8);
        h = (h ^ mix(word)) * 0xc4ceb9fe1a85ec53ULL;
    }
    if (i < length) {
        uint64_t word = 0;
        std::memcpy(&word, text + i, length - i);
        h = (h ^ mix(word)) * 0xc4ceb9fe1a85ec53ULL;
    }
    return mix(h);
}

// Must be a power of two, because `size - 1` serves as the bit mask; doubling keeps it one.
constexpr size_t FIRST_SLOTS = 1024;

}  // namespace

bool TextDictionary::find_or_add(const char *text, size_t length, size_t limit, uint32_t &index) {
    if (slots_.empty()) {
        slots_.assign(FIRST_SLOTS, 0);
    }
    const uint64_t hash = hash_text(text, length);
    const size_t mask = slots_.size() - 1;
    size_t slot = static_cast<size_t>(hash) & mask;
    // Ends because the table is never more than half full, so an empty slot exists.
    while (slots_[slot] != 0) {
        const uint32_t candidate = slots_[slot] - 1;
        if (hashes_[candidate] == hash && lengths_[candidate] == length &&
            (length == 0 || std::memcmp(page_.data() + starts_[candidate], text, length) == 0)) {
            index = candidate;
            return true;
        }
        slot = (slot + 1) & mask;
    }
    // Checked after the search, so known texts are still found when the page is full. With 90
    // bytes used and a limit of 100, an 8-byte text needs 102 and is refused.
    if (!starts_.empty() && page_.size() + 4 + length > limit) {
        return false;
    }
    index = static_cast<uint32_t>(starts_.size());
    const uint32_t stored_length = static_cast<uint32_t>(length);
    uint8_t prefix[4];
    std::memcpy(prefix, &stored_length, 4);  // little-endian, see plain_encoding.h
    page_.insert(page_.end(), prefix, prefix + 4);
    // Taken after the prefix is appended, so it points at the text: the first one starts at 4.
    starts_.push_back(page_.size());
    page_.insert(page_.end(), text, text + length);
    lengths_.push_back(stored_length);
    hashes_.push_back(hash);
    marks_.push_back(0);
    slots_[slot] = index + 1;
    // The 513th text doubles the first table of 1024 slots.
    if (starts_.size() * 2 > slots_.size()) {
        grow_table();
    }
    return true;
}

void TextDictionary::grow_table() {
    slots_.assign(slots_.size() * 2, 0);
    const size_t mask = slots_.size() - 1;
    // Entries are distinct already, so each only needs the next free slot, without comparison.
    for (uint32_t i = 0; i < starts_.size(); ++i) {
        size_t slot = static_cast<size_t>(hashes_[i]) & mask;
        while (slots_[slot] != 0) {
            slot = (slot + 1) & mask;
        }
        slots_[slot] = i + 1;
    }
}

void TextDictionary::clear() {
    page_.clear();
    starts_.clear();
    lengths_.clear();
    hashes_.clear();
    marks_.clear();
    // An empty table makes the next find_or_add allocate the first size again.
    slots_.clear();
}

}  // namespace parquet
