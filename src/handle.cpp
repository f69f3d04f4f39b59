// Reader handles: creation, lookup, finalization and native_close.
#include "native_condition.h"
#include "engine/native_error.h"
#include "handle.h"

namespace {

SEXP reader_tag() {
    static SEXP tag = Rf_install("vorliq_reader");
    return tag;
}

}  // namespace

SEXP make_reader_handle(std::unique_ptr<Reader> reader) {
    Reader *address = reader.get();
    // Allocation failures inside R unwind as C++ exceptions here, so the Reader is still
    // owned (and stopped) if the handle cannot be made.
    Rcpp::RObject handle = Rcpp::unwindProtect([address]() -> SEXP {
        SEXP pointer = PROTECT(R_MakeExternalPtr(address, reader_tag(), R_NilValue));
        R_RegisterCFinalizerEx(pointer, finalize_reader, FALSE);
        UNPROTECT(1);
        return pointer;
    });
    reader.release();  // owned by the handle from here on
    return handle;
}

Reader *reader_from_handle(SEXP handle) {
    if (TYPEOF(handle) == EXTPTRSXP && R_ExternalPtrTag(handle) == reader_tag()) {
        void *address = R_ExternalPtrAddr(handle);
        if (address == nullptr) {
            throw NativeError(ErrorKind::argument,
                              "The SAS reader pointer is no longer valid (readers cannot be serialized).",
                              reason_only("serialized"));
        }
        return static_cast<Reader *>(address);
    }
    throw NativeError(ErrorKind::argument, "Invalid SAS reader pointer.", reason_only("invalid_handle"));
}

void finalize_reader(SEXP handle) {
    if (TYPEOF(handle) != EXTPTRSXP) {
        return;
    }
    void *address = R_ExternalPtrAddr(handle);
    if (address == nullptr) {
        return;
    }
    R_ClearExternalPtr(handle);
    std::unique_ptr<Reader> owned(static_cast<Reader *>(address));
    owned.reset();  // stops and joins the decode thread
}

// [[Rcpp::export]]
void native_close(SEXP handle) {
    with_native_conditions([&]() {
        reader_from_handle(handle)->stop();
    });
}
