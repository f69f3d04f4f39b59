// Joining Parquet part footers: a real footer (written by nanoparquet: 4 columns, one
// with a dictionary page, 20 rows in one row group) read, moved and re-encoded.
#include "arrow/parquet_footer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes fixture_footer() {
    const std::filesystem::path path =
        std::filesystem::path(__FILE__).parent_path().parent_path() / "fixtures" / "parquet_part_footer.bin";
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

parquet_join::PartFooter read(const Bytes &footer, int64_t shift, int64_t first_ordinal = 0) {
    return parquet_join::read_part_footer(footer.data(), footer.size(), shift, first_ordinal);
}

Bytes join(const Bytes &first, int64_t rows, int64_t count, const Bytes &groups) {
    return parquet_join::join_footers(first.data(), first.size(), rows, count, groups.data(), groups.size());
}

// The footer with its row groups moved by `shift` and numbered from `ordinal`.
Bytes moved(const Bytes &footer, int64_t shift, int64_t ordinal = 0) {
    const parquet_join::PartFooter part = read(footer, shift, ordinal);
    return join(footer, part.num_rows, part.row_group_count, part.row_groups);
}

TEST(ParquetFooter, ReadsRowsAndRowGroupsAndRejoinsToTheSameBytes) {
    const Bytes footer = fixture_footer();
    ASSERT_EQ(footer.size(), 661u);
    const parquet_join::PartFooter part = read(footer, 0);
    EXPECT_EQ(part.num_rows, 20);
    EXPECT_EQ(part.row_group_count, 1);
    EXPECT_FALSE(part.schema.empty());
    EXPECT_EQ(moved(footer, 0), footer);
}

TEST(ParquetFooter, MovingOffsetsAndOrdinalsChangesThemAndMovingBackRestoresTheBytes) {
    const Bytes footer = fixture_footer();
    // Shifts that change the offsets' varint widths (1, 2 and 5 bytes) and an ordinal.
    for (int64_t shift : {int64_t{60}, int64_t{20000}, int64_t{1} << 33}) {
        const Bytes there = moved(footer, shift, 7);
        EXPECT_NE(there, footer) << shift;
        EXPECT_EQ(read(there, 0).schema, read(footer, 0).schema) << shift;
        EXPECT_EQ(moved(there, -shift, 0), footer) << shift;
    }
}

TEST(ParquetFooter, JoinsTheRowGroupsOfSeveralParts) {
    const Bytes footer = fixture_footer();
    Bytes groups;
    int64_t rows = 0;
    // 16 parts: more row groups than the short form of a list header counts.
    for (int k = 0; k < 16; ++k) {
        const parquet_join::PartFooter part = read(footer, 1000 * k, k);
        groups.insert(groups.end(), part.row_groups.begin(), part.row_groups.end());
        rows += part.num_rows;
    }
    const Bytes joined = join(footer, rows, 16, groups);
    const parquet_join::PartFooter all = read(joined, 0);
    EXPECT_EQ(all.num_rows, 320);
    EXPECT_EQ(all.row_group_count, 16);
    EXPECT_EQ(all.row_groups, groups);
}

TEST(ParquetFooter, EveryShorterFooterIsRefused) {
    const Bytes footer = fixture_footer();
    for (size_t length = 0; length < footer.size(); ++length) {
        const Bytes cut(footer.begin(), footer.begin() + static_cast<long>(length));
        EXPECT_THROW(read(cut, 0), std::runtime_error) << length;
    }
}

TEST(ParquetFooter, ChangedBytesAreReadOrRefusedNeverReadOutOfBounds) {
    // Run under AddressSanitizer and UndefinedBehaviorSanitizer: any read past the footer
    // or overflow fails the suite.
    const Bytes footer = fixture_footer();
    std::mt19937 random(20261216);
    int refused = 0;
    for (int trial = 0; trial < 3000; ++trial) {
        Bytes damaged = footer;
        for (int k = 0; k < 3; ++k) {
            damaged[random() % damaged.size()] = static_cast<uint8_t>(random());
        }
        try {
            const parquet_join::PartFooter part = read(damaged, 12345, 3);
            (void)join(damaged, part.num_rows, part.row_group_count, part.row_groups);
        } catch (const std::runtime_error &) {
            ++refused;
        }
    }
    EXPECT_GT(refused, 0);
}

}  // namespace
