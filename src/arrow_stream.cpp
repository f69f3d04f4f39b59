// The ArrowArrayStream over a reader's rows.
#include "arrow_stream.h"

#include "arrow/column.h"
#include "arrow/schema.h"
#include "handle.h"
#include "r_unwind.h"

#include <cerrno>
#include <memory>
#include <stdexcept>
#include <thread>
#include <utility>

namespace {

struct StreamStorage {
    SEXP handle;  // kept alive by the R object that holds the stream
    int32_t chunk_rows;
    bool dates;
    std::vector<std::string> tag_columns;
    std::thread::id r_thread;
    std::string last_error;
};

StreamStorage &storage_of(ArrowArrayStream *stream) {
    return *static_cast<StreamStorage *>(stream->private_data);
}

// Runs `body` and turns every exception into an errno-style code with its message kept
// for get_last_error; nothing may escape into the consumer's C code.
template <typename Body>
int guarded(ArrowArrayStream *stream, Body body) noexcept {
    StreamStorage &storage = storage_of(stream);
    if (std::this_thread::get_id() != storage.r_thread) {
        storage.last_error = "A SAS reader's Arrow stream can only be read on R's main thread.";
        return EINVAL;
    }
    try {
        body(storage);
        return 0;
    } catch (const Rcpp::internal::InterruptedException &) {
        storage.last_error = "The read was interrupted; the SAS reader is closed.";
        return EINTR;
    } catch (const std::exception &error) {
        storage.last_error = error.what();
        return EIO;
    } catch (...) {
        storage.last_error = "Unknown native SAS reader error.";
        return EIO;
    }
}

template <typename Structure, typename Handle>
void move_into(Structure *out, Handle &handle) {
    *out = *handle;
    handle->release = nullptr;  // the consumer owns the members now; free the shell only
}

int stream_get_schema(ArrowArrayStream *stream, ArrowSchema *out) {
    return guarded(stream, [out](StreamStorage &storage) {
        Reader &reader = *reader_from_handle(storage.handle);
        sas_arrow::SchemaHandle schema = build_arrow_schema(reader, storage.dates, storage.tag_columns);
        move_into(out, schema);
    });
}

int stream_get_next(ArrowArrayStream *stream, ArrowArray *out) {
    return guarded(stream, [out](StreamStorage &storage) {
        Reader &reader = *reader_from_handle(storage.handle);
        check_tag_columns(reader, storage.tag_columns);
        const SliceBatch batch = reader.take_rows(storage.chunk_rows, false);
        if (batch.row_count == 0) {
            out->release = nullptr;  // end of the stream
            return;
        }
        sas_arrow::ArrayHandle array = build_record_batch(reader, batch, storage.dates, storage.tag_columns);
        reader.consume_rows(batch.row_count);
        move_into(out, array);
    });
}

const char *stream_get_last_error(ArrowArrayStream *stream) {
    const StreamStorage &storage = storage_of(stream);
    return storage.last_error.empty() ? nullptr : storage.last_error.c_str();
}

void stream_release(ArrowArrayStream *stream) {
    std::unique_ptr<StreamStorage> storage(static_cast<StreamStorage *>(stream->private_data));
    stream->release = nullptr;
    stream->private_data = nullptr;
}

// Releases the stream unless a consumer moved it out, then frees the structure.
void destroy_stream(ArrowArrayStream *stream) noexcept {
    std::unique_ptr<ArrowArrayStream> owned(stream);
    if (owned && owned->release != nullptr) {
        owned->release(owned.get());
    }
}

void finalize_stream(SEXP pointer) {
    auto *stream = static_cast<ArrowArrayStream *>(R_ExternalPtrAddr(pointer));
    R_ClearExternalPtr(pointer);
    destroy_stream(stream);
}

struct StreamPointer {
    void *address;
    SEXP operator()() {
        SEXP pointer = PROTECT(R_MakeExternalPtr(address, R_NilValue, R_NilValue));
        R_RegisterCFinalizerEx(pointer, finalize_stream, TRUE);
        return pointer;
    }
};

struct StreamDeleter {
    void operator()(ArrowArrayStream *stream) const noexcept { destroy_stream(stream); }
};

}  // namespace

// [[Rcpp::export]]
SEXP native_arrow_stream(SEXP handle, int32_t chunk_rows, bool dates, std::vector<std::string> tag_columns) {
    if (chunk_rows < 1) {
        throw std::invalid_argument("Chunk row limit must be positive.");
    }
    Reader &reader = *reader_from_handle(handle);
    check_tag_columns(reader, tag_columns);

    auto storage = std::make_unique<StreamStorage>();
    storage->handle = handle;
    storage->chunk_rows = chunk_rows;
    storage->dates = dates;
    storage->tag_columns = std::move(tag_columns);
    storage->r_thread = std::this_thread::get_id();
    std::unique_ptr<ArrowArrayStream, StreamDeleter> stream(std::make_unique<ArrowArrayStream>().release());
    stream->get_schema = stream_get_schema;
    stream->get_next = stream_get_next;
    stream->get_last_error = stream_get_last_error;
    stream->release = stream_release;
    stream->private_data = storage.release();

    ProtectedValues protect;
    StreamPointer body{stream.get()};
    SEXP pointer = protect.keep(body);
    stream.release();  // the pointer's finalizer owns it now
    return pointer;
}
