// The text columns of a whole read that become lazy character vectors: their texts are
// copied out of each batch (instead of made into R strings) and turned into vectors
// once the read is complete.
#ifndef VORLIQ_R_LAZY_TEXT_COLUMNS_H
#define VORLIQ_R_LAZY_TEXT_COLUMNS_H

#include "rcpp_api.h"
#include "engine/reader.h"
#include "engine/text_column_copy.h"

#include <memory>
#include <vector>

class LazyTextColumns {
public:
    // Every text column of `reader` when `enabled`, else none; `rows` is the number of
    // rows the read expects.
    LazyTextColumns(const Reader &reader, bool enabled, int32_t rows);

    // Whether selected column `column` is lazy (then it gets no vector before install).
    bool takes(size_t column) const { return column < copies_.size() && copies_[column] != nullptr; }
    // Copies the batch's rows of lazy column `column`.
    void append(size_t column, const SliceBatch &batch);
    // Sets each lazy column's element of `list` to its vector, with the column's
    // attributes, and lets go of the copies (the vectors own them from here on).
    void install(SEXP list, const Reader &reader, bool dates);

private:
    std::vector<std::unique_ptr<TextColumnCopy>> copies_;
};

#endif
