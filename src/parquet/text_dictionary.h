// The distinct texts of a column chunk, each with its dictionary index, kept directly in
// the form of the dictionary page (PLAIN: a 4-byte little-endian length, then the bytes).
// Plain C++, no R.
#ifndef VORLIQ_PARQUET_TEXT_DICTIONARY_H
#define VORLIQ_PARQUET_TEXT_DICTIONARY_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace parquet {

class TextDictionary {
public:
    // The index of the text, added when new. False, with nothing added, when adding it
    // would take the page past `limit` bytes (a dictionary always takes its first text).
    bool find_or_add(const char *text, size_t length, size_t limit, uint32_t &index);

    size_t size() const { return starts_.size(); }
    // The dictionary page's content.
    const std::vector<uint8_t> &page() const { return page_; }
    const char *text(uint32_t index) const {
        return reinterpret_cast<const char *>(page_.data()) + starts_[index];
    }
    size_t length(uint32_t index) const { return lengths_[index]; }
    // A mark per entry for its user (the page that last used it).
    uint32_t &mark(uint32_t index) { return marks_[index]; }

    void clear();

private:
    void grow_table();

    std::vector<uint8_t> page_;
    std::vector<uint64_t> starts_;   // of each text in page_
    std::vector<uint32_t> lengths_;
    std::vector<uint64_t> hashes_;
    std::vector<uint32_t> marks_;
    std::vector<uint32_t> slots_;    // open addressing: index + 1, 0 for empty
};

}  // namespace parquet

#endif
