// Builds the R condition for a native failure and raises it (see native_condition.h).
#include "native_condition.h"

#include <cstdint>
#include <stdexcept>

namespace {

// The order is a contract: native_condition_object fills its list by position, so name j labels
// the j-th value stored there. A field added, removed or moved here needs the same change in that
// sequence, since FIELD_COUNT sizes both the list and its names.
const char *const FIELD_NAMES[] = {
    "message",      "call",           "kind",      "code",         "reason",      "file",
    "column",       "compression",    "charset_name", "system_message", "file_size", "charset_code",
    "header_size",  "page_size",      "pages_declared", "pages_present",
};
const int FIELD_COUNT = static_cast<int>(sizeof FIELD_NAMES / sizeof FIELD_NAMES[0]);

SEXP utf8(const std::string &text) {
    return Rf_mkCharLenCE(text.data(), static_cast<int>(text.size()), CE_UTF8);
}

// An empty string stands for a fact that is not known, so it reaches R as NA rather than as "".
SEXP text_or_na(const std::string &text) {
    return Rf_ScalarString(text.empty() ? NA_STRING : utf8(text));
}

// Negative means not known, while 0 is a real count and stays 0. The result is a double because
// R's integers end at 2^31 - 1; a double is exact up to 2^53.
SEXP count_or_na(int64_t value) {
    return Rf_ScalarReal(value < 0 ? NA_REAL : static_cast<double>(value));
}

struct RaiseBody {
    const NativeFailure *failure;
};

// Building the condition allocates, so it happens in here too: an R error in an allocation then
// unwinds under the same protection as the jump of stop().
SEXP raise_body(void *data) {
    const NativeFailure &failure = *static_cast<RaiseBody *>(data)->failure;
    SEXP condition = PROTECT(native_condition_object(failure));
    SEXP call = PROTECT(Rf_lang2(Rf_install("stop"), condition));
    Rf_eval(call, R_BaseEnv);
    UNPROTECT(2);
    return R_NilValue;
}

}  // namespace

SEXP native_condition_object(const NativeFailure &failure) {
    const ErrorFacts &facts = failure.facts;
    SEXP condition = PROTECT(Rf_allocVector(VECSXP, FIELD_COUNT));
    int i = 0;
    SET_VECTOR_ELT(condition, i++, Rf_ScalarString(utf8(failure.message)));
    SET_VECTOR_ELT(condition, i++, R_NilValue);
    SET_VECTOR_ELT(condition, i++, Rf_mkString(error_kind_name(failure.kind)));
    SET_VECTOR_ELT(condition, i++, Rf_ScalarInteger(failure.code < 0 ? NA_INTEGER : failure.code));
    SET_VECTOR_ELT(condition, i++, text_or_na(facts.reason));
    SET_VECTOR_ELT(condition, i++, text_or_na(facts.file));
    SET_VECTOR_ELT(condition, i++, text_or_na(facts.column));
    SET_VECTOR_ELT(condition, i++, text_or_na(facts.compression));
    SET_VECTOR_ELT(condition, i++, text_or_na(facts.charset_name));
    SET_VECTOR_ELT(condition, i++, text_or_na(facts.system_message));
    SET_VECTOR_ELT(condition, i++, count_or_na(facts.file_size));
    SET_VECTOR_ELT(condition, i++, count_or_na(facts.charset_code));
    SET_VECTOR_ELT(condition, i++, count_or_na(facts.header_size));
    SET_VECTOR_ELT(condition, i++, count_or_na(facts.page_size));
    SET_VECTOR_ELT(condition, i++, count_or_na(facts.pages_declared));
    SET_VECTOR_ELT(condition, i++, count_or_na(facts.pages_present));
    SEXP names = PROTECT(Rf_allocVector(STRSXP, FIELD_COUNT));
    for (int j = 0; j < FIELD_COUNT; ++j) {
        SET_STRING_ELT(names, j, Rf_mkChar(FIELD_NAMES[j]));
    }
    Rf_setAttrib(condition, R_NamesSymbol, names);
    // R matches handlers against this vector, so tryCatch can name the specific class or plain
    // "error"; stop() needs "condition" to signal the object as it is.
    SEXP classes = PROTECT(Rf_allocVector(STRSXP, 3));
    SET_STRING_ELT(classes, 0, Rf_mkChar("vorliq_native_error"));
    SET_STRING_ELT(classes, 1, Rf_mkChar("error"));
    SET_STRING_ELT(classes, 2, Rf_mkChar("condition"));
    Rf_setAttrib(condition, R_ClassSymbol, classes);
    // The object goes back unprotected; raise_body protects it before its next allocation.
    UNPROTECT(3);
    return condition;
}

void raise_native_condition(const NativeFailure &failure) {
    RaiseBody body{&failure};
    Rcpp::unwindProtect(raise_body, &body);
    // stop() does not return; should it ever, the failure still must not pass as success.
    throw std::logic_error(failure.message);
}
