// native_arrow_schema, native_arrow_next and native_arrow_allocated_bytes: a reader's
// rows as Arrow record batches owned by R external pointers.
//
// Rows are released with consume_rows only once the batch and its schema belong to R,
// so a batch that fails to build leaves its rows for the next call, and whatever was
// built is destroyed by its owning handle.
#include "native_condition.h"
#include "engine/native_error.h"
#include "arrow/column.h"
#include "arrow_external_pointers.h"
#include "arrow/schema.h"
#include "handle.h"
#include "interrupts.h"

#include <stdexcept>
#include <utility>

namespace {

// Unwind-protected body: the named list (array, schema). Owns nothing.
struct BatchList {
    SEXP array;
    SEXP schema;
    SEXP operator()() {
        SEXP list = PROTECT(Rf_allocVector(VECSXP, 2));
        SET_VECTOR_ELT(list, 0, array);
        SET_VECTOR_ELT(list, 1, schema);
        SEXP names = PROTECT(Rf_allocVector(STRSXP, 2));
        SET_STRING_ELT(names, 0, Rf_mkChar("array"));
        SET_STRING_ELT(names, 1, Rf_mkChar("schema"));
        Rf_setAttrib(list, R_NamesSymbol, names);
        UNPROTECT(1);
        return list;
    }
};

}  // namespace

// [[Rcpp::export]]
SEXP native_arrow_schema(SEXP handle, bool dates, std::vector<std::string> tag_columns) {
    return with_native_conditions([&]() -> SEXP {
        Reader &reader = *reader_from_handle(handle);
        sas_arrow::SchemaHandle schema = build_arrow_schema(reader, dates, tag_columns);
        ProtectedValues protect;
        return sas_arrow::to_external_pointer(protect, schema);
    });
}

// [[Rcpp::export]]
SEXP native_arrow_next(SEXP handle, int32_t chunk_rows, bool dates, std::vector<std::string> tag_columns) {
    return with_native_conditions([&]() -> SEXP {
        DeferredInterrupts deferred;  // acted on only where the reader can be closed first
        if (chunk_rows < 1) {
            throw NativeError(ErrorKind::argument, "Chunk row limit must be positive.");
        }
        Reader &reader = *reader_from_handle(handle);
        sas_arrow::SchemaHandle schema = build_arrow_schema(reader, dates, tag_columns);
        const SliceBatch batch = reader.take_rows(chunk_rows, false);
        if (batch.row_count == 0) {
            return R_NilValue;
        }

        sas_arrow::ArrayHandle array = build_record_batch(reader, batch, dates, tag_columns);

        ProtectedValues protect;
        BatchList body{R_NilValue, R_NilValue};
        body.schema = sas_arrow::to_external_pointer(protect, schema);
        body.array = sas_arrow::to_external_pointer(protect, array);
        SEXP list = protect.keep(body);
        reader.consume_rows(batch.row_count);
        return list;
    });
}

// [[Rcpp::export]]
double native_arrow_allocated_bytes(SEXP handle, bool reset) {
    return with_native_conditions([&]() -> double {
        Reader &reader = *reader_from_handle(handle);
        const uint64_t total = reader.arrow_allocated_bytes;
        if (reset) {
            reader.arrow_allocated_bytes = 0;
        }
        return static_cast<double>(total);
    });
}
