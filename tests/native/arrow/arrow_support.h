// Shared helpers of the Arrow export tests: readers over synthetic files with the column
// kinds a consumer would set, batches built and checked structurally, cell access, and a
// count of release callbacks.
#ifndef VORLIQ_TESTS_ARROW_SUPPORT_H
#define VORLIQ_TESTS_ARROW_SUPPORT_H

#include "arrow/column.h"
#include "arrow/schema.h"
#include "c_data_checks.h"
#include "engine_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace arrow_test {

using engine_test::json;
using engine_test::SasFile;

// Marks date, datetime and time formats as the R layer's classification does for the
// usual SAS format names.
inline void set_kinds(Reader &reader) {
    for (ColumnSpec &column : reader.columns) {
        if (column.is_string) {
            continue;
        }
        if (column.format.rfind("DATETIME", 0) == 0) {
            column.kind = KIND_DATETIME;
        } else if (column.format.rfind("DATE", 0) == 0) {
            column.kind = KIND_DATE;
        } else if (column.format.rfind("TIME", 0) == 0) {
            column.kind = KIND_TIME;
        }
    }
}

// A "generate" file of the engine tests' columns (a, s, b as a DATE, t), with whole
// numbers so that b holds whole days; column a is the row number, missing values
// included, as in engine_test::generated_number.
inline json generated_file(uint64_t rows, json extra = json::object()) {
    json description = engine_test::generated_file(rows, engine_test::mixed_columns(), extra);
    description["generate"]["whole_numbers"] = true;
    return description;
}

inline std::unique_ptr<Reader> open_classified(ReaderOptions options) {
    auto reader = engine_test::open_reader(std::move(options));
    set_kinds(*reader);
    return reader;
}

inline std::string problems_text(const std::vector<std::string> &problems) {
    std::string text;
    for (const std::string &problem : problems) {
        text += problem + "\n";
    }
    return text;
}

#define EXPECT_ARROW_VALID(schema, array)                                                          \
    do {                                                                                           \
        const auto arrow_problems = arrow_checks::array_problems((schema), (array));                \
        EXPECT_TRUE(arrow_problems.empty()) << arrow_test::problems_text(arrow_problems);          \
    } while (0)

struct Batch {
    sas_arrow::SchemaHandle schema;
    sas_arrow::ArrayHandle array;
    size_t chunks = 0;  // the reader's chunks the batch gathered rows from
    // Whether a text column of a chunk after the batch's first was plain, or coded.
    bool later_chunk_plain = false;
    bool later_chunk_coded = false;
};

// The next record batch of at most `rows` rows with its schema, its rows consumed; none
// at the end of the data.
inline std::optional<Batch> next_batch(Reader &reader, int32_t rows, bool dates,
                                       const std::vector<std::string> &tags) {
    const SliceBatch batch = reader.take_rows(rows, false);
    if (batch.row_count == 0) {
        return std::nullopt;
    }
    Batch out{build_arrow_schema(reader, dates, tags), build_record_batch(reader, batch, dates, tags),
              batch.slices.size()};
    for (size_t k = 1; k < batch.slices.size(); ++k) {
        for (size_t c = 0; c < reader.columns.size(); ++c) {
            if (reader.columns[c].is_string) {
                const bool coded = batch.slices[k].chunk->columns[c].coded;
                out.later_chunk_plain |= !coded;
                out.later_chunk_coded |= coded;
            }
        }
    }
    reader.consume_rows(batch.row_count);
    return out;
}

inline std::vector<std::string> no_tags(const Reader &reader) {
    return std::vector<std::string>(reader.columns.size());
}

inline std::string text_at(const ArrowArray &array, int64_t i) {
    const auto *offsets = static_cast<const int32_t *>(array.buffers[1]) + array.offset;
    return std::string(static_cast<const char *>(array.buffers[2]) + offsets[i],
                       static_cast<size_t>(offsets[i + 1] - offsets[i]));
}

template <typename Value>
Value value_at(const ArrowArray &array, int64_t i) {
    return static_cast<const Value *>(array.buffers[1])[array.offset + i];
}

// Counts the release callbacks of a whole array tree: each structure's callback is
// replaced by one that counts, keyed by the producer's private data (which a moved
// structure keeps), then calls the original. One counter alive at a time.
class ReleaseCounter {
public:
    explicit ReleaseCounter(ArrowArray &root) {
        active() = this;
        wrap(root);
    }
    ~ReleaseCounter() { active() = nullptr; }
    ReleaseCounter(const ReleaseCounter &) = delete;
    ReleaseCounter &operator=(const ReleaseCounter &) = delete;

    size_t structures() const { return entries_.size(); }
    int calls(const void *private_data) const { return entries_.at(private_data).calls; }
    // Structures whose callback ran other than exactly once.
    size_t not_released_once() const {
        size_t wrong = 0;
        for (const auto &entry : entries_) {
            wrong += entry.second.calls == 1 ? 0 : 1;
        }
        return wrong;
    }

private:
    struct Entry {
        void (*original)(ArrowArray *);
        int calls;
    };

    static ReleaseCounter *&active() {
        static ReleaseCounter *counter = nullptr;
        return counter;
    }

    static void counting_release(ArrowArray *array) {
        Entry &entry = active()->entries_.at(array->private_data);
        ++entry.calls;
        entry.original(array);
    }

    void wrap(ArrowArray &array) {
        entries_[array.private_data] = Entry{array.release, 0};
        array.release = counting_release;
        for (int64_t i = 0; i < array.n_children; ++i) {
            wrap(*array.children[i]);
        }
    }

    std::map<const void *, Entry> entries_;
};

}  // namespace arrow_test

#endif
