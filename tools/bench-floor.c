/* The least work R itself needs for a data frame like one of tools/bench-shapes.R's
 * results, with no file decoding at all: its numeric vectors allocated and filled by
 * bulk copies, its character vectors filled cell by cell with SET_STRING_ELT, and one R
 * string (CHARSXP) made with mkCharLenCE per distinct text. Any reader that returns R
 * vectors does at least this on R's thread; added to readBin of the file it is the
 * floor the shapes' whole reads are compared with.
 *
 * Built by tools/bench-shapes.R with R CMD SHLIB and loaded into the fresh process of
 * each measurement. The texts are those the project's builder writes for its generated
 * rows: "r<row>c<column>" (a different text in every cell) or "v<row % distinct>c<column>",
 * cut to the column's width, and blank in every tenth row. */
#include <R.h>
#include <Rinternals.h>

#include <stdio.h>
#include <string.h>

/* The texts of `string_columns` columns of `width` bytes, column after column, each
 * cell in a slot of `width` bytes, with their lengths (0: blank). Made before the timed
 * part, as a reader would find them in its file. */
SEXP floor_texts(SEXP rows_, SEXP numeric_columns_, SEXP string_columns_, SEXP width_, SEXP distinct_) {
    const R_xlen_t rows = (R_xlen_t)asReal(rows_);
    const int numeric_columns = asInteger(numeric_columns_);
    const int string_columns = asInteger(string_columns_);
    const int width = asInteger(width_);
    const int distinct = asInteger(distinct_);
    if (rows < 0 || numeric_columns < 0 || string_columns < 0 || width < 1 || width > 64 || distinct < 0) {
        error("floor_texts: bad shape");
    }
    SEXP out = PROTECT(allocVector(VECSXP, 2));
    SEXP texts = allocVector(RAWSXP, rows * string_columns * width);
    SET_VECTOR_ELT(out, 0, texts);
    SEXP lengths = allocVector(INTSXP, rows * string_columns);
    SET_VECTOR_ELT(out, 1, lengths);
    unsigned char *text = RAW(texts);
    int *length = INTEGER(lengths);
    char cell[80];
    for (int j = 0; j < string_columns; j++) {
        /* The builder numbers columns in file order, numeric columns first. */
        const int column = numeric_columns + j;
        for (R_xlen_t i = 0; i < rows; i++) {
            const R_xlen_t k = (R_xlen_t)j * rows + i;
            int n = 0;
            if (i % 10 != 3) {
                n = distinct == 0 ? snprintf(cell, sizeof cell, "r%lluc%d", (unsigned long long)i, column)
                                  : snprintf(cell, sizeof cell, "v%lluc%d", (unsigned long long)(i % distinct), column);
                if (n > width) n = width;
            }
            memcpy(text + k * width, cell, (size_t)n);
            length[k] = n;
        }
    }
    UNPROTECT(1);
    return out;
}

/* The result's vectors: numeric columns copied from `file` (its bytes stand in for the
 * values; only the copying counts), character columns from `texts` (floor_texts), with
 * one CHARSXP per distinct text: per cell when every text differs, else per column from
 * a table of the `distinct` texts, made on first use. */
SEXP floor_frame(SEXP file, SEXP texts_, SEXP rows_, SEXP numeric_columns_, SEXP width_, SEXP distinct_) {
    const R_xlen_t rows = (R_xlen_t)asReal(rows_);
    const int numeric_columns = asInteger(numeric_columns_);
    const int width = asInteger(width_);
    const int distinct = asInteger(distinct_);
    const unsigned char *text = RAW(VECTOR_ELT(texts_, 0));
    const int *length = INTEGER(VECTOR_ELT(texts_, 1));
    const int string_columns = rows == 0 ? 0 : (int)(XLENGTH(VECTOR_ELT(texts_, 1)) / rows);
    const unsigned char *bytes = RAW(file);
    const R_xlen_t file_bytes = XLENGTH(file);

    SEXP out = PROTECT(allocVector(VECSXP, numeric_columns + string_columns));
    R_xlen_t at = 0;
    for (int j = 0; j < numeric_columns; j++) {
        SEXP column = allocVector(REALSXP, rows);
        SET_VECTOR_ELT(out, j, column);
        unsigned char *to = (unsigned char *)REAL(column);
        R_xlen_t left = rows * (R_xlen_t)sizeof(double);
        while (left > 0) {
            R_xlen_t n = file_bytes - at;
            if (n > left) n = left;
            memcpy(to, bytes + at, (size_t)n);
            to += n;
            left -= n;
            at = (at + n) % file_bytes;
        }
    }
    SEXP table = PROTECT(allocVector(STRSXP, distinct > 0 ? distinct : 1));
    for (int j = 0; j < string_columns; j++) {
        SEXP column = allocVector(STRSXP, rows);
        SET_VECTOR_ELT(out, numeric_columns + j, column);
        for (R_xlen_t d = 0; d < XLENGTH(table); d++) SET_STRING_ELT(table, d, NA_STRING);
        for (R_xlen_t i = 0; i < rows; i++) {
            const R_xlen_t k = (R_xlen_t)j * rows + i;
            SEXP value;
            if (length[k] == 0) {
                value = R_BlankString;
            } else if (distinct == 0) {
                value = mkCharLenCE((const char *)text + k * width, length[k], CE_UTF8);
            } else {
                value = STRING_ELT(table, i % distinct);
                if (value == NA_STRING) {
                    value = mkCharLenCE((const char *)text + k * width, length[k], CE_UTF8);
                    SET_STRING_ELT(table, i % distinct, value);
                }
            }
            SET_STRING_ELT(column, i, value);
        }
    }
    UNPROTECT(2);
    return out;
}
