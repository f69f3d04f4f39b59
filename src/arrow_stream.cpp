// The R side of the ArrowArrayStream over a reader's rows: the reader found through its R
// handle, pulls confined to R's main thread, R's interrupt reported as EINTR, and the
// external pointer that owns the stream.
#include "arrow_stream.h"
#include "native_condition.h"

#include "arrow/record_batch_stream.h"
#include "handle.h"
#include "r_unwind.h"

#include <cerrno>
#include <memory>
#include <thread>
#include <utility>

namespace {

// The reader behind the R handle, pulled on R's main thread only: pulling may wait for the
// decode thread and poll R for an interrupt.
class HandleSource : public RecordBatchSource {
public:
    explicit HandleSource(SEXP handle) : handle_(handle), r_thread_(std::this_thread::get_id()) {}

    Reader &reader() override { return *reader_from_handle(handle_); }

    bool refuses_call(StreamFailure &refusal) override {
        if (std::this_thread::get_id() == r_thread_) {
            return false;
        }
        refusal = {EINVAL, "A SAS reader's Arrow stream can only be read on R's main thread."};
        return true;
    }

    bool translates(StreamFailure &failure) override {
        try {
            throw;
        } catch (const Rcpp::internal::InterruptedException &) {
            failure = {EINTR, "The read was interrupted; the SAS reader is closed."};
            return true;
        } catch (...) {
            return false;
        }
    }

private:
    SEXP handle_;  // kept alive by the R object that holds the stream
    std::thread::id r_thread_;
};

// Releases the stream unless a consumer moved it out, then frees the structure.
void finalize_stream(SEXP pointer) {
    auto *stream = static_cast<ArrowArrayStream *>(R_ExternalPtrAddr(pointer));
    R_ClearExternalPtr(pointer);
    sas_arrow::destroy(stream);
}

struct StreamPointer {
    void *address;
    SEXP operator()() {
        SEXP pointer = PROTECT(R_MakeExternalPtr(address, R_NilValue, R_NilValue));
        R_RegisterCFinalizerEx(pointer, finalize_stream, TRUE);
        return pointer;
    }
};

}  // namespace

// [[Rcpp::export]]
SEXP native_arrow_stream(SEXP handle, int32_t chunk_rows, bool dates, std::vector<std::string> tag_columns) {
    return with_native_conditions([&]() -> SEXP {
        sas_arrow::StreamHandle stream = record_batch_stream(
            std::make_unique<HandleSource>(handle), RecordBatchStreamOptions{chunk_rows, dates, std::move(tag_columns)});
        ProtectedValues protect;
        StreamPointer body{stream.get()};
        SEXP pointer = protect.keep(body);
        stream.release();  // the pointer's finalizer owns it now
        return pointer;
    });
}
