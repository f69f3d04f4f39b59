// Shared helpers of the engine tests: synthetic files on disk (the engine opens paths),
// readers over them, and the values the builder's "generate" rows hold.
#ifndef VORLIQ_TESTS_ENGINE_SUPPORT_H
#define VORLIQ_TESTS_ENGINE_SUPPORT_H

#include "engine/reader.h"
#include "sas7bdat_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#ifdef _WIN32
#include <process.h>
#define VORLIQ_TEST_PID _getpid()
#else
#include <unistd.h>
#define VORLIQ_TEST_PID getpid()
#endif

namespace engine_test {

using nlohmann::json;

// The NaN R uses for NA_real_; the engine builds every missing value from the one it is
// given, so the tests give it R's.
inline double r_na() {
    const uint64_t bits = 0x7FF00000000007A2ull;
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

inline uint64_t bits_of(double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// A synthetic file built from a JSON description into the temporary directory, removed
// when the object goes.
class SasFile {
public:
    explicit SasFile(const json &description) {
        static std::atomic<int> counter{0};
        path_ = (std::filesystem::temp_directory_path() /
                 ("vorliq-engine-" + std::to_string(VORLIQ_TEST_PID) + "-" + std::to_string(counter++) + ".sas7bdat"))
                    .string();
        report_ = sas7bdat_build::build_file(description.dump(), path_);
    }
    ~SasFile() {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    SasFile(const SasFile &) = delete;
    SasFile &operator=(const SasFile &) = delete;

    const std::string &path() const { return path_; }
    const sas7bdat_build::Report &report() const { return report_; }

private:
    std::string path_;
    sas7bdat_build::Report report_;
};

// Columns a, s (width 12), b, t (width 4): numbers and texts interleaved, one text column
// narrower than some of its values.
inline json mixed_columns() {
    return json::array({
        {{"name", "a"}, {"type", "numeric"}},
        {{"name", "s"}, {"type", "character"}, {"width", 12}},
        {{"name", "b"}, {"type", "numeric"}, {"format", "DATE"}, {"format_width", 9}},
        {{"name", "t"}, {"type", "character"}, {"width", 4}},
    });
}

inline json generated_file(uint64_t rows, json columns = mixed_columns(), json extra = json::object()) {
    json description = {{"columns", columns}, {"generate", {{"rows", rows}}}};
    for (auto &item : extra.items()) {
        description[item.key()] = item.value();
    }
    return description;
}

inline ReaderOptions options_for(const std::string &path, uint64_t chunk_bytes = 0,
                                 std::vector<std::string> columns = {}) {
    ReaderOptions options;
    options.path = path;
    options.requested_columns = std::move(columns);
    options.chunk_bytes = chunk_bytes;
    options.missing_value = r_na();
    return options;
}

inline std::unique_ptr<Reader> open_reader(ReaderOptions options) {
    auto reader = std::make_unique<Reader>(std::move(options));
    reader->open();
    return reader;
}

// The value of file row i, file column j of a "generate" file, as the engine stores it.
inline double generated_number(uint64_t i, size_t j) {
    if (i % 97 == 13) {
        return r_na();
    }
    if (i % 101 == 7) {
        double tagged;
        const uint64_t bits = bits_of(r_na()) | (static_cast<uint64_t>('a') << 32);
        std::memcpy(&tagged, &bits, sizeof tagged);
        return tagged;
    }
    return static_cast<double>(i) + static_cast<double>(j) / 8.0;
}

inline std::string generated_text(uint64_t i, size_t j, size_t width) {
    if (i % 10 == 3) {
        return "";
    }
    return ("r" + std::to_string(i) + "c" + std::to_string(j)).substr(0, width);
}

// The text of entry k of a string column, coded or not.
inline std::string entry_text(const ColumnBuffer &buffer, size_t k) {
    if (buffer.coded) {
        const uint32_t code = buffer.codes[k];
        return std::string(buffer.bytes.data() + buffer.distinct_offsets[code], buffer.distinct_lengths[code]);
    }
    return std::string(buffer.bytes.data() + buffer.offsets[k], buffer.offsets[k + 1] - buffer.offsets[k]);
}

// The text of chunk row `row` of a string column, in either layout.
inline std::string text_at(const ColumnBuffer &buffer, int32_t row) {
    if (buffer.sparse) {
        auto found = std::lower_bound(buffer.rows.begin(), buffer.rows.end(), row);
        if (found == buffer.rows.end() || *found != row) {
            return "";
        }
        return entry_text(buffer, static_cast<size_t>(found - buffer.rows.begin()));
    }
    return entry_text(buffer, static_cast<size_t>(row));
}

// For a coded string column: code 0 the empty text, every other code a distinct
// non-empty text that some entry has, the bytes nothing but the distinct texts (each
// stored once), every entry's code in range and a sparse column's entries never empty. Nothing to check for
// other columns.
inline void expect_codes_consistent(const ColumnBuffer &buffer) {
    if (!buffer.coded) {
        return;
    }
    const size_t distinct = buffer.distinct_offsets.size();
    ASSERT_EQ(buffer.distinct_lengths.size(), distinct);
    ASSERT_GE(distinct, 1u);
    ASSERT_EQ(buffer.distinct_lengths[EMPTY_TEXT_CODE], 0u);
    std::vector<std::string> texts;
    uint64_t stored = 0;
    for (size_t c = 0; c < distinct; ++c) {
        ASSERT_LE(buffer.distinct_offsets[c] + buffer.distinct_lengths[c], buffer.bytes.size()) << "code " << c;
        if (c != EMPTY_TEXT_CODE) {
            ASSERT_GT(buffer.distinct_lengths[c], 0u) << "code " << c;
        }
        stored += buffer.distinct_lengths[c];
        texts.emplace_back(buffer.bytes.data() + buffer.distinct_offsets[c], buffer.distinct_lengths[c]);
    }
    ASSERT_EQ(buffer.bytes.size(), stored) << "bytes beyond the distinct texts";
    std::vector<std::string> sorted = texts;
    std::sort(sorted.begin(), sorted.end());
    ASSERT_TRUE(std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end()) << "two codes share a text";
    ASSERT_EQ(buffer.offsets.size(), 1u);
    if (buffer.sparse) {
        ASSERT_EQ(buffer.codes.size(), buffer.rows.size());
    }
    std::vector<bool> used(distinct, false);
    for (size_t k = 0; k < buffer.codes.size(); ++k) {
        ASSERT_LT(buffer.codes[k], distinct) << "entry " << k;
        if (buffer.sparse) {
            ASSERT_NE(buffer.codes[k], EMPTY_TEXT_CODE) << "entry " << k;
        }
        used[buffer.codes[k]] = true;
    }
    // A code is made for an entry: one that names none is a text of a dropped row.
    for (size_t c = 1; c < distinct; ++c) {
        ASSERT_TRUE(used[c]) << "code " << c << " names no entry";
    }
}

// Checks the rows of `batch` against generated file rows first_row, first_row + 1, ...
// `file_index` maps each selected column to its file column; `widths` gives text widths.
inline void expect_generated_batch(const Reader &reader, const SliceBatch &batch, uint64_t first_row) {
    uint64_t row = first_row;
    for (const ChunkSlice &slice : batch.slices) {
        ASSERT_NE(slice.chunk, nullptr);
        for (const ColumnBuffer &buffer : slice.chunk->columns) {
            expect_codes_consistent(buffer);
        }
        for (int32_t r = slice.begin_row; r < slice.end_row; ++r, ++row) {
            for (size_t c = 0; c < reader.columns.size(); ++c) {
                const ColumnSpec &spec = reader.columns[c];
                const ColumnBuffer &buffer = slice.chunk->columns[c];
                const size_t j = static_cast<size_t>(spec.source_index);
                if (spec.is_string) {
                    ASSERT_EQ(text_at(buffer, r), generated_text(row, j, spec.storage_width))
                        << "row " << row << " column " << spec.name;
                } else {
                    ASSERT_EQ(bits_of(buffer.values[static_cast<size_t>(r)]), bits_of(generated_number(row, j)))
                        << "row " << row << " column " << spec.name;
                }
            }
        }
    }
}

// Reads the reader to its end in batches of `max_rows`, checking every row; returns the
// row counts of the batches.
inline std::vector<int32_t> drain_checked(Reader &reader, int32_t max_rows, bool sparse) {
    std::vector<int32_t> sizes;
    uint64_t delivered = 0;
    for (;;) {
        SliceBatch batch = reader.take_rows(max_rows, sparse);
        if (batch.row_count == 0) {
            return sizes;
        }
        int32_t counted = 0;
        for (const ChunkSlice &slice : batch.slices) {
            counted += slice.end_row - slice.begin_row;
        }
        EXPECT_EQ(counted, batch.row_count);
        expect_generated_batch(reader, batch, delivered);
        if (::testing::Test::HasFatalFailure()) {
            return sizes;
        }
        sizes.push_back(batch.row_count);
        delivered += static_cast<uint64_t>(batch.row_count);
        reader.consume_rows(batch.row_count);
    }
}

}  // namespace engine_test

#endif
