// A reader's rows as an ArrowArrayStream, for consumers that pull record batches
// themselves. Plain C++: whatever depends on the reader's holder (how the reader is
// found again on each call, which threads may pull, how an interrupt of the holder's
// environment is reported) comes from a RecordBatchSource the stream owns.
//
// Batches are taken, built and consumed as by build_record_batch over take_rows: a batch
// that fails to build leaves its rows unconsumed, and every failure is reported as an
// errno-style code with its message kept for get_last_error; nothing is thrown into the
// consumer's code.
#ifndef VORLIQ_ARROW_RECORD_BATCH_STREAM_H
#define VORLIQ_ARROW_RECORD_BATCH_STREAM_H

#include "arrow/storage.h"
#include "engine/reader.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// A failure the source reports instead of the generic one: the stream's return code and
// the message get_last_error gives.
struct StreamFailure {
    int code;
    std::string message;
};

// What the stream asks of the holder of its reader. Called on the pulling thread only,
// from get_schema and get_next.
class RecordBatchSource {
public:
    virtual ~RecordBatchSource() = default;

    // The reader to pull from, looked up again on every call; throws when there is none
    // any more (its message becomes the stream's last error).
    virtual Reader &reader() = 0;

    // Called before anything else on every call: returns true and fills `refusal` to
    // refuse the call (the reader is not touched).
    virtual bool refuses_call(StreamFailure & /* refusal */) { return false; }

    // Called inside the handler of an exception that escaped a call (rethrow it with
    // `throw;` to inspect it): returns true and fills `failure` for an exception the
    // source reports in its own way, such as its interrupt. Others are reported as EIO
    // with their message.
    virtual bool translates(StreamFailure & /* failure */) { return false; }
};

struct RecordBatchStreamOptions {
    int32_t chunk_rows = 0;                // rows per batch at most; must be positive
    bool dates = false;                    // date and datetime columns as Arrow dates and timestamps
    std::vector<std::string> tag_columns;  // one entry per selected column, empty for none
};

// A new stream over the source reader's remaining rows, owning the source. Throws
// std::invalid_argument "Chunk row limit must be positive." for a chunk_rows below 1,
// then whatever the source's reader() throws, then "Invalid SAS tag-column mapping."
// for a tag-column list that does not fit the reader's columns.
sas_arrow::StreamHandle record_batch_stream(std::unique_ptr<RecordBatchSource> source,
                                            RecordBatchStreamOptions options);

#endif
