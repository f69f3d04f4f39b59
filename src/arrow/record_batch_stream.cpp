// The ArrowArrayStream over a reader's rows.
#include "arrow/record_batch_stream.h"

#include "arrow/column.h"
#include "arrow/schema.h"

#include <cerrno>
#include <stdexcept>
#include <utility>

namespace {

// Serves a reader's rows through the C callbacks of an ArrowArrayStream. The factory puts the
// source and the options into one heap state, and each callback reaches it through the stream's
// private_data. Schema and batch calls run inside a wrapper that turns exceptions into return
// codes and stores their message in that state. Results are built in owning handles and moved to
// the consumer as the last step, so a failed call leaves nothing half-owned.
struct StreamState {
    std::unique_ptr<RecordBatchSource> source;
    RecordBatchStreamOptions options;
    std::string last_error;
};

StreamState &state_of(ArrowArrayStream *stream) {
    return *static_cast<StreamState *>(stream->private_data);
}

// Runs `body` and turns every exception into an errno-style code with its message kept
// for get_last_error; nothing may escape into the consumer's C code.
template <typename Body>
int guarded(ArrowArrayStream *stream, Body body) noexcept {
    StreamState &state = state_of(stream);
    StreamFailure failure{0, std::string()};
    try {
        // A refusal comes before the reader is looked up. Its code must be nonzero, because 0
        // reads as success.
        if (state.source->refuses_call(failure)) {
            state.last_error = std::move(failure.message);
            return failure.code;
        }
        body(state);
        return 0;
    } catch (...) {
        try {
            if (state.source->translates(failure)) {
                state.last_error = std::move(failure.message);
                return failure.code;
            }
            // Rethrows the original exception, still the active one here, so the handlers below
            // can take its text.
            throw;
        } catch (const std::exception &error) {
            state.last_error = error.what();
        } catch (...) {
            state.last_error = "Unknown native SAS reader error.";
        }
        return EIO;
    }
}

// A shallow copy is enough: the members point into heap storage reached through private_data,
// which stays put when the structure moves.
template <typename Structure, typename Handle>
void move_into(Structure *out, Handle &handle) {
    *out = *handle;
    handle->release = nullptr;  // the consumer owns the members now; free the shell only
}

int stream_get_schema(ArrowArrayStream *stream, ArrowSchema *out) {
    return guarded(stream, [out](StreamState &state) {
        Reader &reader = state.source->reader();
        sas_arrow::SchemaHandle schema = build_arrow_schema(reader, state.options.dates, state.options.tag_columns);
        move_into(out, schema);
    });
}

int stream_get_next(ArrowArrayStream *stream, ArrowArray *out) {
    return guarded(stream, [out](StreamState &state) {
        Reader &reader = state.source->reader();
        check_tag_columns(reader, state.options.tag_columns);
        const SliceBatch batch = reader.take_rows(state.options.chunk_rows, false);
        if (batch.row_count == 0) {
            out->release = nullptr;  // end of the stream
            return;
        }
        sas_arrow::ArrayHandle array =
            build_record_batch(reader, batch, state.options.dates, state.options.tag_columns);
        // Consuming comes before the move, so if it throws, the handle still owns the array and
        // destroys it.
        reader.consume_rows(batch.row_count);
        move_into(out, array);
    });
}

// The returned text belongs to the state, so it lasts only until another failure is recorded or
// the stream is released.
const char *stream_get_last_error(ArrowArrayStream *stream) {
    const StreamState &state = state_of(stream);
    return state.last_error.empty() ? nullptr : state.last_error.c_str();
}

void stream_release(ArrowArrayStream *stream) {
    std::unique_ptr<StreamState> state(static_cast<StreamState *>(stream->private_data));
    stream->release = nullptr;
    stream->private_data = nullptr;
}

}  // namespace

sas_arrow::StreamHandle record_batch_stream(std::unique_ptr<RecordBatchSource> source,
                                            RecordBatchStreamOptions options) {
    if (options.chunk_rows < 1) {
        throw std::invalid_argument("Chunk row limit must be positive.");
    }
    // Checked here as well, so a bad mapping fails at creation and not at the first pull.
    check_tag_columns(source->reader(), options.tag_columns);

    auto state = std::make_unique<StreamState>();
    state->source = std::move(source);
    state->options = std::move(options);
    sas_arrow::StreamHandle stream(std::make_unique<ArrowArrayStream>().release());
    stream->get_schema = stream_get_schema;
    stream->get_next = stream_get_next;
    stream->get_last_error = stream_get_last_error;
    stream->release = stream_release;
    stream->private_data = state.release();
    return stream;
}
