// Lazy text columns of a whole read; see lazy_text_columns.h.
#include "lazy_text_columns.h"
#include "column_vector.h"
#include "lazy_text_vector.h"
#include "r_unwind.h"

#include <stdexcept>

namespace {

// Sets element `index` of `list` to a lazy vector over `texts`; owns nothing, may be cut
// short by an R error (see r_unwind.h).
struct LazyColumnAllocation {
    SEXP list;
    R_xlen_t index;
    // Points at the caller's shared_ptr instead of copying it, so an R error that cuts this body
    // short skips no reference release.
    const std::shared_ptr<const TextColumnCopy> *texts;
    const ColumnSpec *spec;
    bool dates;
    SEXP operator()() {
        // Protected because setting the attributes may allocate; once in the list, the vector is
        // reachable through it.
        SEXP made = PROTECT(make_lazy_text_vector(*texts));
        set_column_attributes(made, *spec, dates);
        SET_VECTOR_ELT(list, index, made);
        UNPROTECT(1);
        return R_NilValue;
    }
};

} // namespace

// One entry per selected column, null where the column is not lazy, so a column's number is also
// its index here.
LazyTextColumns::LazyTextColumns(const Reader &reader, bool enabled, int32_t rows) : copies_(reader.columns.size()) {
    if (!enabled) {
        return;
    }
    for (size_t i = 0; i < reader.columns.size(); ++i) {
        if (reader.columns[i].is_string) {
            copies_[i] = std::make_unique<TextColumnCopy>();
            copies_[i]->expect_rows(rows);
        }
    }
}

void LazyTextColumns::append(size_t column, const SliceBatch &batch) {
    // Call only for columns that takes() accepts: at() checks the index, not whether the entry is
    // null.
    TextColumnCopy &copy = *copies_.at(column);
    for (const ChunkSlice &slice : batch.slices) {
        // With 100 decoded rows, an end_row of 100 passes and 101 throws.
        if (column >= slice.chunk->columns.size() || slice.end_row > slice.chunk->row_count) {
            throw std::runtime_error("Internal error: a decoded chunk is inconsistent with its row count.");
        }
        copy.append(slice.chunk->columns[column], slice.begin_row, slice.end_row);
    }
}

void LazyTextColumns::install(SEXP list, const Reader &reader, bool dates) {
    for (size_t i = 0; i < copies_.size(); ++i) {
        if (copies_[i] == nullptr) {
            continue;
        }
        copies_[i]->finish();
        // The move leaves a null entry, so takes() is false afterwards and a second install skips
        // the column.
        const std::shared_ptr<const TextColumnCopy> texts(std::move(copies_[i]));
        LazyColumnAllocation body{list, static_cast<R_xlen_t>(i), &texts, &reader.columns[i], dates};
        run_unwind_protected(body);
    }
}
