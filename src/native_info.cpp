// native_info: what a reader knows about its file, how far reading has come, its
// file I/O and its status, as one named R list of 16 elements.
//
// Only the status is read under the reader's mutex. The other fields are fixed
// before the handle exists, change only on this thread, or are atomic counters of
// the decode thread, so the list is a set of separate readings, not a snapshot.
// R work runs in unwind-protected bodies (r_unwind.h).
#include "native_condition.h"
#include "handle.h"
#include "r_unwind.h"

#include <string>
#include <vector>

namespace {

constexpr int INFO_LENGTH = 16;
constexpr int COLUMN_FIELDS = 5;

SEXP utf8_char(const std::string &text) {
    return Rf_mkCharLenCE(text.data(), static_cast<int>(text.size()), CE_UTF8);
}

// The named list of the selected columns' name, type, width, format and label,
// turned into a data frame by R's own as.data.frame (base's, whatever the caller's
// search path holds; strings stay strings).
struct ColumnTable {
    const std::vector<ColumnSpec> *columns;

    SEXP operator()() {
        R_xlen_t count = static_cast<R_xlen_t>(columns->size());
        SEXP table = PROTECT(Rf_allocVector(VECSXP, COLUMN_FIELDS));
        SEXP names = Rf_allocVector(STRSXP, count);
        SET_VECTOR_ELT(table, 0, names);
        SEXP types = Rf_allocVector(STRSXP, count);
        SET_VECTOR_ELT(table, 1, types);
        SEXP widths = Rf_allocVector(REALSXP, count);
        SET_VECTOR_ELT(table, 2, widths);
        SEXP formats = Rf_allocVector(STRSXP, count);
        SET_VECTOR_ELT(table, 3, formats);
        SEXP labels = Rf_allocVector(STRSXP, count);
        SET_VECTOR_ELT(table, 4, labels);
        for (R_xlen_t i = 0; i < count; ++i) {
            const ColumnSpec &spec = (*columns)[static_cast<size_t>(i)];
            SET_STRING_ELT(names, i, utf8_char(spec.name));
            SET_STRING_ELT(types, i, Rf_mkChar(spec.is_string ? "character" : "double"));
            REAL(widths)[i] = static_cast<double>(spec.storage_width);
            SET_STRING_ELT(formats, i, utf8_char(spec.format));
            SET_STRING_ELT(labels, i, utf8_char(spec.label));
        }
        SEXP field_names = PROTECT(Rf_allocVector(STRSXP, COLUMN_FIELDS));
        const char *fields[COLUMN_FIELDS] = {"name", "type", "width", "format", "label"};
        for (int i = 0; i < COLUMN_FIELDS; ++i) {
            SET_STRING_ELT(field_names, i, Rf_mkChar(fields[i]));
        }
        Rf_setAttrib(table, R_NamesSymbol, field_names);

        SEXP no = PROTECT(Rf_ScalarLogical(FALSE));
        SEXP call = PROTECT(Rf_lang3(Rf_install("as.data.frame"), table, no));
        SET_TAG(CDDR(call), Rf_install("stringsAsFactors"));
        SEXP frame = Rf_eval(call, R_BaseEnv);
        UNPROTECT(4);
        return PROTECT(frame);
    }
};

// Plain values read before the list is built.
struct InfoValues {
    const Reader *reader;
    SEXP columns_frame;
    const char *status;
    double rows_total;
    double rows_delivered;
    double rows_decoded;
    double estimation_rows;
    double estimated_row_bytes;
    double file_opens;
    double file_closes;
    double bytes_read;
    double seeks;

    SEXP operator()() {
        static const char *const keys[INFO_LENGTH] = {
            "path", "status", "rows_total", "rows_delivered", "rows_decoded",
            "estimation_rows", "estimated_row_bytes", "compression", "encoding",
            "table_name", "label", "columns", "file_opens", "file_closes", "bytes_read",
            "seeks"};
        SEXP info = PROTECT(Rf_allocVector(VECSXP, INFO_LENGTH));
        SET_VECTOR_ELT(info, 0, Rf_ScalarString(utf8_char(reader->path())));
        SET_VECTOR_ELT(info, 1, Rf_mkString(status));
        SET_VECTOR_ELT(info, 2, Rf_ScalarReal(rows_total));
        SET_VECTOR_ELT(info, 3, Rf_ScalarReal(rows_delivered));
        SET_VECTOR_ELT(info, 4, Rf_ScalarReal(rows_decoded));
        SET_VECTOR_ELT(info, 5, Rf_ScalarReal(estimation_rows));
        SET_VECTOR_ELT(info, 6, Rf_ScalarReal(estimated_row_bytes));
        SET_VECTOR_ELT(info, 7, Rf_mkString(reader->compression.c_str()));
        SET_VECTOR_ELT(info, 8, Rf_ScalarString(utf8_char(reader->file_encoding)));
        SET_VECTOR_ELT(info, 9, Rf_ScalarString(utf8_char(reader->table_name)));
        SET_VECTOR_ELT(info, 10, Rf_ScalarString(utf8_char(reader->file_label)));
        SET_VECTOR_ELT(info, 11, columns_frame);
        SET_VECTOR_ELT(info, 12, Rf_ScalarReal(file_opens));
        SET_VECTOR_ELT(info, 13, Rf_ScalarReal(file_closes));
        SET_VECTOR_ELT(info, 14, Rf_ScalarReal(bytes_read));
        SET_VECTOR_ELT(info, 15, Rf_ScalarReal(seeks));
        SEXP names = PROTECT(Rf_allocVector(STRSXP, INFO_LENGTH));
        for (int i = 0; i < INFO_LENGTH; ++i) {
            SET_STRING_ELT(names, i, Rf_mkChar(keys[i]));
        }
        Rf_setAttrib(info, R_NamesSymbol, names);
        UNPROTECT(2);
        return info;
    }
};

} // namespace

// [[Rcpp::export]]
SEXP native_info(SEXP handle) {
    return with_native_conditions([&]() -> SEXP {
        Reader &reader = *reader_from_handle(handle);
        ProtectedValues protect;
        ColumnTable table{&reader.columns};
        SEXP columns_frame = protect.keep(table);

        InfoValues values{};
        values.reader = &reader;
        values.columns_frame = columns_frame;
        values.rows_total = static_cast<double>(reader.rows_total);
        values.rows_delivered = static_cast<double>(reader.rows_delivered());
        const ReaderCounters &counters = reader.counters();
        values.rows_decoded = static_cast<double>(counters.rows_decoded.load());
        values.estimation_rows = static_cast<double>(counters.estimation_rows.load());
        values.estimated_row_bytes = counters.estimated_row_bytes.load();
        values.file_opens = static_cast<double>(counters.file_opens.load());
        values.file_closes = static_cast<double>(counters.file_closes.load());
        values.bytes_read = static_cast<double>(counters.bytes_read.load());
        values.seeks = static_cast<double>(counters.seeks.load());
        values.status = reader.status();
        return run_unwind_protected(values);
    });
}
