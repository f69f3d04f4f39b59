// Joining Parquet files of one schema ("parts", each one or more row groups) into one
// file: the parts' pages are copied behind each other as they are, and the joined
// footer is the first part's footer with the row groups of every part, their file
// offsets moved to where their pages now start. Footers are Thrift structures in the
// compact protocol; they are walked field by field and copied byte for byte except for
// the offsets, the row groups' ordinals, the row count and the row group list.
//
// Plain C++: no R. Damaged footers throw std::runtime_error.
#ifndef VORLIQ_ARROW_PARQUET_FOOTER_H
#define VORLIQ_ARROW_PARQUET_FOOTER_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace parquet_join {

struct PartFooter {
    std::vector<uint8_t> schema;      // the encoded schema, to compare parts with
    int64_t num_rows = 0;
    std::vector<uint8_t> row_groups;  // the part's row groups, re-encoded back to back
    int64_t row_group_count = 0;
};

// Reads the footer of a part whose pages move by `shift` bytes in the joined file; its
// row groups are numbered from `first_ordinal`.
PartFooter read_part_footer(const uint8_t *footer, size_t length, int64_t shift,
                            int64_t first_ordinal);

// The joined file's footer: `first_footer` (the first part's) with `num_rows` rows and
// the `row_group_count` row groups encoded back to back in `row_groups`.
std::vector<uint8_t> join_footers(const uint8_t *first_footer, size_t length, int64_t num_rows,
                                  int64_t row_group_count, const uint8_t *row_groups,
                                  size_t row_groups_length);

}  // namespace parquet_join

#endif
