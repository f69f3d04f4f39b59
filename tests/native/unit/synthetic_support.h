// Shared helpers of the whole-file decoder tests: descriptions of synthetic files, the
// values the builder's "generate" rows hold, and offsets inside built files.
#ifndef VORLIQ_TESTS_SYNTHETIC_SUPPORT_H
#define VORLIQ_TESTS_SYNTHETIC_SUPPORT_H

#include "sas7bdat_builder.h"
#include "sas7bdat_parse_recorder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace synthetic {

using nlohmann::json;
using sas7bdat_build::ParseRecord;
using sas7bdat_build::ParseSettings;
using sas7bdat_build::EntryInfo;
using sas7bdat_build::Report;

inline std::vector<uint8_t> build(const json &description, Report *report = nullptr) {
    return sas7bdat_build::build_bytes(description.dump(), report);
}

inline ParseRecord parse(const std::vector<uint8_t> &file, const ParseSettings &settings = ParseSettings()) {
    return sas7bdat_build::parse_bytes(file, settings);
}

// A double cut to its `width` most significant bytes, as a SAS column of that width holds it.
inline double cut_to_width(double value, int width) {
    uint64_t bits;
    std::memcpy(&bits, &value, 8);
    if (width < 8) bits &= ~0ull << (8 * (8 - width));
    double out;
    std::memcpy(&out, &bits, 8);
    return out;
}

// Checks one delivered cell against the "generate" rule (row i, column j).
inline void expect_generated_cell(const sas7bdat_build::RecordedCell &cell, uint64_t i, size_t j, bool numeric,
                                  int width) {
    ASSERT_TRUE(cell.present) << "row " << i << " column " << j;
    if (numeric) {
        ASSERT_TRUE(cell.numeric);
        if (i % 97 == 13) {
            EXPECT_TRUE(cell.system_missing) << "row " << i;
            EXPECT_TRUE(std::isnan(cell.number));
        } else if (i % 101 == 7) {
            EXPECT_EQ(cell.tag, 'A') << "row " << i;
            EXPECT_FALSE(cell.system_missing);
        } else {
            EXPECT_EQ(cell.number, cut_to_width(static_cast<double>(i) + static_cast<double>(j) / 8.0, width))
                << "row " << i << " column " << j;
        }
    } else {
        std::string text = i % 10 == 3 ? "" : ("r" + std::to_string(i) + "c" + std::to_string(j)).substr(0, width);
        EXPECT_EQ(cell.text, text) << "row " << i << " column " << j;
    }
}

// Checks that the parse delivered exactly the generated rows `first`..., skipping `deleted`.
inline void expect_generated_rows(const ParseRecord &r, const json &columns, const std::vector<uint64_t> &file_rows) {
    ASSERT_EQ(r.rows.size(), file_rows.size());
    for (size_t k = 0; k < file_rows.size(); ++k) {
        ASSERT_EQ(r.rows[k].size(), columns.size()) << "observation " << k;
        for (size_t j = 0; j < columns.size(); ++j) {
            bool numeric = columns[j].value("type", "numeric") == "numeric";
            int width = columns[j].value("width", 8);
            expect_generated_cell(r.rows[k][j], file_rows[k], j, numeric, width);
            if (::testing::Test::HasFailure()) return;
        }
    }
}

inline std::vector<uint64_t> row_range(uint64_t first, uint64_t end, const std::vector<uint64_t> &deleted = {}) {
    std::vector<uint64_t> rows;
    for (uint64_t i = first; i < end; ++i) {
        bool gone = false;
        for (uint64_t d : deleted) gone |= d == i;
        if (!gone) rows.push_back(i);
    }
    return rows;
}

// Offset in the file of page p (counting pages as the report lists them).
inline uint64_t page_offset(const Report &report, size_t p) { return report.pages.at(p).file_offset; }

// Offset in the file of pointer entry e of page p (its offset field).
inline uint64_t pointer_offset(const Report &report, size_t p, size_t e, bool is64) {
    return page_offset(report, p) + (is64 ? 40 : 24) + e * (is64 ? 24 : 12);
}

}  // namespace synthetic

#endif
