/*
 * Keeps running bounds and a null count for one column type and turns them into the footer's form.
 * Values arrive singly through the add methods or as another object's bounds through merge().
 * While any_ is false the stored bounds mean nothing, so the first value replaces them whatever
 * they hold. encode() only reads this state, and reset() empties it for the next set of values.
 */
#include "parquet/page_statistics.h"

#include "parquet/plain_encoding.h"

#include <cstring>

namespace parquet {

namespace {

// Bytewise unsigned comparison, shorter first on a common prefix.
int compare_text(const char *a, size_t a_length, const std::string &b) {
    const size_t common = a_length < b.size() ? a_length : b.size();
    // memcmp compares bytes as unsigned, so 0x80 sorts after 'z' (0x7A) even where char is signed.
    const int order = common == 0 ? 0 : std::memcmp(a, b.data(), common);
    if (order != 0) {
        return order;
    }
    return a_length < b.size() ? -1 : (a_length > b.size() ? 1 : 0);
}

template <typename Value>
std::string plain_bytes(Value value) {
    std::string bytes(sizeof value, '\0');
    std::memcpy(&bytes[0], &value, sizeof value);  // little-endian, see plain_encoding.h
    return bytes;
}

}  // namespace

void PageStatistics::add_text(const char *text, size_t length) {
    if (!any_ || compare_text(text, length, text_min_) < 0) {
        text_min_.assign(text, length);
    }
    if (!any_ || compare_text(text, length, text_max_) > 0) {
        text_max_.assign(text, length);
    }
    any_ = true;
}

void PageStatistics::merge(const PageStatistics &other) {
    null_count_ += other.null_count_;
    if (!other.any_) {
        return;
    }
    // The other side's bounds are added like ordinary values: 3..9 merged with 5..12 gives 3..12.
    // The switch follows this object's type_, so both sides must share one type.
    switch (type_) {
    case PhysicalType::DOUBLE:
        add_double(other.double_min_);
        add_double(other.double_max_);
        break;
    case PhysicalType::INT32:
    case PhysicalType::INT64:
        add_integer(other.integer_min_);
        add_integer(other.integer_max_);
        break;
    case PhysicalType::BYTE_ARRAY:
        add_text(other.text_min_.data(), other.text_min_.size());
        add_text(other.text_max_.data(), other.text_max_.size());
        break;
    }
}

void PageStatistics::reset() {
    // The numeric bounds keep their old values; with any_ false the next add overwrites them.
    any_ = false;
    null_count_ = 0;
    text_min_.clear();
    text_max_.clear();
}

Statistics PageStatistics::encode(size_t max_text_bytes) const {
    Statistics statistics;
    statistics.null_count = null_count_;
    if (!any_) {
        return statistics;
    }
    switch (type_) {
    case PhysicalType::DOUBLE: {
        // Readers compare a zero with either sign: the bounds must hold -0.0 and +0.0.
        const double low = double_min_ == 0.0 ? -0.0 : double_min_;
        const double high = double_max_ == 0.0 ? 0.0 : double_max_;
        statistics.min_value = plain_bytes(low);
        statistics.max_value = plain_bytes(high);
        break;
    }
    case PhysicalType::INT32:
        // Integers are gathered as 64-bit but written here as four bytes, so the values added must
        // fit an int32_t.
        statistics.min_value = plain_bytes(static_cast<int32_t>(integer_min_));
        statistics.max_value = plain_bytes(static_cast<int32_t>(integer_max_));
        break;
    case PhysicalType::INT64:
        statistics.min_value = plain_bytes(integer_min_);
        statistics.max_value = plain_bytes(integer_max_);
        break;
    case PhysicalType::BYTE_ARRAY:
        // One long text drops both bounds, and nothing is truncated; the null count set above
        // still goes out.
        if (text_min_.size() > max_text_bytes || text_max_.size() > max_text_bytes) {
            return statistics;
        }
        statistics.min_value = text_min_;
        statistics.max_value = text_max_;
        break;
    }
    statistics.has_min_max = true;
    return statistics;
}

}  // namespace parquet
