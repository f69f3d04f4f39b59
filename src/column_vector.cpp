// Column vectors with their attributes, and the attributes that make a list of
// filled columns a data frame.
//
// The attribute order is part of what R code sees (attributes() lists them in the
// order of setting): label, format.sas, then class (and tzone) for ordinary
// columns; units, class, format.sas, label for times read as hms/difftime.
#include "column_vector.h"
#include "large_vector.h"
#include "r_unwind.h"

#include <string>

namespace {

// A character vector of length 1 holding `text`'s exact bytes marked UTF-8.
SEXP utf8_scalar(const std::string &text) {
    return Rf_ScalarString(Rf_mkCharLenCE(text.data(), static_cast<int>(text.size()), CE_UTF8));
}

// A character vector of fixed ASCII words.
SEXP ascii_words(const char *first, const char *second) {
    SEXP words = PROTECT(Rf_allocVector(STRSXP, second == nullptr ? 1 : 2));
    SET_STRING_ELT(words, 0, Rf_mkChar(first));
    if (second != nullptr) {
        SET_STRING_ELT(words, 1, Rf_mkChar(second));
    }
    UNPROTECT(1);
    return words;
}

void set_attribute(SEXP vector, const char *name, SEXP value) {
    PROTECT(value);
    Rf_setAttrib(vector, Rf_install(name), value);
    UNPROTECT(1);
}

void set_text_attribute(SEXP vector, const char *name, const std::string &text) {
    if (!text.empty()) {
        set_attribute(vector, name, utf8_scalar(text));
    }
}

// Runs finish_data_frame's R work; owns nothing, may be cut short by an R
// error (see r_unwind.h).
struct DataFrameAttributes {
    SEXP list;
    int32_t rows;
    const std::vector<ColumnSpec> *columns;
    const std::string *file_label;

    SEXP operator()() {
        R_xlen_t count = static_cast<R_xlen_t>(columns->size());
        SEXP names = PROTECT(Rf_allocVector(STRSXP, count));
        for (R_xlen_t i = 0; i < count; ++i) {
            const std::string &name = (*columns)[static_cast<size_t>(i)].name;
            SET_STRING_ELT(names, i,
                           Rf_mkCharLenCE(name.data(), static_cast<int>(name.size()), CE_UTF8));
        }
        Rf_setAttrib(list, R_NamesSymbol, names);
        UNPROTECT(1);

        set_attribute(list, "class", ascii_words("data.frame", nullptr));

        // R's compact row names 1..rows: c(NA_integer_, -rows); none for no rows.
        SEXP row_names = PROTECT(Rf_allocVector(INTSXP, rows > 0 ? 2 : 0));
        if (rows > 0) {
            INTEGER(row_names)[0] = NA_INTEGER;
            INTEGER(row_names)[1] = -rows;
        }
        Rf_setAttrib(list, R_RowNamesSymbol, row_names);
        UNPROTECT(1);

        set_text_attribute(list, "label", *file_label);
        return R_NilValue;
    }
};

} // namespace

SEXP make_column_vector(const ColumnSpec &spec, int32_t length, bool dates) {
    SEXP vector = PROTECT(allocate_result_vector(spec.is_string ? STRSXP : REALSXP, length));
    set_column_attributes(vector, spec, dates);
    UNPROTECT(1);
    return vector;
}

void set_column_attributes(SEXP vector, const ColumnSpec &spec, bool dates) {
    // Only numeric columns carry date classes; a character vector never does.
    bool classes = dates && !spec.is_string;
    if (classes && spec.kind == KIND_TIME) {
        set_attribute(vector, "units", ascii_words("secs", nullptr));
        set_attribute(vector, "class", ascii_words("hms", "difftime"));
        set_text_attribute(vector, "format.sas", spec.format);
        set_text_attribute(vector, "label", spec.label);
    } else {
        set_text_attribute(vector, "label", spec.label);
        set_text_attribute(vector, "format.sas", spec.format);
        if (classes && spec.kind == KIND_DATE) {
            set_attribute(vector, "class", ascii_words("Date", nullptr));
        } else if (classes && spec.kind == KIND_DATETIME) {
            set_attribute(vector, "class", ascii_words("POSIXct", "POSIXt"));
            set_attribute(vector, "tzone", ascii_words("UTC", nullptr));
        }
    }
}

void finish_data_frame(const Reader &reader, SEXP list, int32_t rows) {
    DataFrameAttributes body{list, rows, &reader.columns, &reader.file_label};
    run_unwind_protected(body);
}
