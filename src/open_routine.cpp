// native_open: builds a Reader, opens it (starting its decode thread and waiting,
// interruptibly, until the file's columns are known), lets R's `classify` mark date,
// datetime and time columns, and returns the handle.
#include "native_condition.h"
#include "handle.h"
#include "interrupts.h"

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace {

// Only the exact words count; "Date" or "date " leave the column plain.
ColumnKind kind_from_answer(const char *answer) {
    if (std::strcmp(answer, "date") == 0) {
        return KIND_DATE;
    }
    if (std::strcmp(answer, "datetime") == 0) {
        return KIND_DATETIME;
    }
    if (std::strcmp(answer, "time") == 0) {
        return KIND_TIME;
    }
    return KIND_PLAIN;
}

// One call of `classify` with one format name. The R work runs as a body under R's
// unwind protection, so that an R error (in `classify` or in an allocation) or an
// interrupt unwinds the C++ frames as an exception, destroying the Reader on its way,
// before R resumes it. The body only records what the answer was, without allocating
// anything on the C++ side.
struct ClassifyCall {
    SEXP function;
    const std::string *format;
    bool single_string = false;
    ColumnKind kind = KIND_PLAIN;
    const char *answer_type = nullptr;
    int answer_length = 0;
};

SEXP classify_body(void *data) {
    ClassifyCall &call = *static_cast<ClassifyCall *>(data);
    SEXP format = PROTECT(Rf_mkCharLenCE(call.format->data(), static_cast<int>(call.format->size()), CE_UTF8));
    SEXP argument = PROTECT(Rf_ScalarString(format));
    SEXP expression = PROTECT(Rf_lang2(call.function, argument));
    SEXP answer = PROTECT(Rf_eval(expression, R_GlobalEnv));
    // A character scalar element is taken as it is, a character vector of length one
    // gives its element; anything else is not a single string.
    SEXP text = R_NilValue;
    if (TYPEOF(answer) == CHARSXP) {
        text = answer;
    } else if (TYPEOF(answer) == STRSXP && Rf_xlength(answer) == 1) {
        text = STRING_ELT(answer, 0);
    }
    if (text != R_NilValue) {
        call.single_string = true;
        call.kind = kind_from_answer(CHAR(text));
    } else {
        call.answer_type = Rf_type2char(TYPEOF(answer));
        call.answer_length = Rf_length(answer);
    }
    UNPROTECT(4);
    return R_NilValue;
}

// Asks R's `classify` about every numeric column with a format, in R's global
// environment.
void classify_columns(Reader &reader, SEXP classify) {
    for (ColumnSpec &spec : reader.columns) {
        if (spec.is_string || spec.format.empty()) {
            continue;
        }
        ClassifyCall call{classify, &spec.format};
        Rcpp::unwindProtect(classify_body, &call);
        if (!call.single_string) {
            throw Rcpp::not_compatible("Expecting a single string value: [type=%s; extent=%i].", call.answer_type,
                                       call.answer_length);
        }
        spec.kind = call.kind;
    }
}

}  // namespace

// The arguments are converted last first, so that with several wrong arguments the row
// window is reported before the function, the number, the encoding, the columns and the
// path. Conversion failures are Rcpp's own errors, raised before the native work starts.
// [[Rcpp::export]]
SEXP native_open(SEXP path, SEXP columns, SEXP encoding, SEXP chunk_bytes, SEXP classify, SEXP skip,
                 SEXP n_max) {
    const double row_limit = Rcpp::as<double>(n_max);
    const double row_offset = Rcpp::as<double>(skip);
    Rcpp::Function classify_function(classify);
    const double chunk_byte_count = Rcpp::as<double>(chunk_bytes);
    std::string encoding_name = Rcpp::as<std::string>(encoding);
    std::vector<std::string> column_names = Rcpp::as<std::vector<std::string>>(columns);
    std::string path_name = Rcpp::as<std::string>(path);
    return with_native_conditions([&]() -> SEXP {
        ReaderOptions options;
        options.path = std::move(path_name);
        options.requested_columns = std::move(column_names);
        options.encoding_override = std::move(encoding_name);
        options.chunk_bytes = chunk_bytes_from_double(chunk_byte_count);
        options.row_offset = row_window_count(row_offset, "Rows to skip must be a non-negative number.");
        options.row_limit = row_window_count(row_limit, "Row limit must be a non-negative number.");
        options.missing_value = NA_REAL;  // missing values travel as R's NA
        options.interrupt_probe = r_interrupt_probe;
        auto reader = std::make_unique<Reader>(std::move(options));
        // From here on every failure destroys the reader, which stops and joins its thread.
        reader->open();
        classify_columns(*reader, classify_function);
        return make_reader_handle(std::move(reader));
    });
}
