// Min, max and null count of a page or column chunk, in the order of the column's type:
// numbers signed, texts by their unsigned bytes. Plain C++, no R.
#ifndef VORLIQ_PARQUET_PAGE_STATISTICS_H
#define VORLIQ_PARQUET_PAGE_STATISTICS_H

#include "parquet/file_metadata.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace parquet {

class PageStatistics {
public:
    explicit PageStatistics(PhysicalType type) : type_(type) {}

    void add_double(double value) {
        if (!any_ || value < double_min_) double_min_ = value;
        if (!any_ || value > double_max_) double_max_ = value;
        any_ = true;
    }
    void add_integer(int64_t value) {
        if (!any_ || value < integer_min_) integer_min_ = value;
        if (!any_ || value > integer_max_) integer_max_ = value;
        any_ = true;
    }
    void add_text(const char *text, size_t length);
    void add_nulls(int64_t count) { null_count_ += count; }

    void merge(const PageStatistics &other);
    void reset();

    // The footer's form; min and max left out when there are no values or either text
    // is longer than `max_text_bytes`.
    Statistics encode(size_t max_text_bytes) const;

private:
    PhysicalType type_;
    bool any_ = false;
    int64_t null_count_ = 0;
    double double_min_ = 0, double_max_ = 0;
    int64_t integer_min_ = 0, integer_max_ = 0;
    std::string text_min_, text_max_;
};

}  // namespace parquet

#endif
