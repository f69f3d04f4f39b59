// A reader's rows as an ArrowArrayStream, for consumers that pull record batches
// themselves (nanoarrow, arrow, duckdb): the stream of arrow/record_batch_stream.h over
// the reader behind an R handle.
//
// The stream refers to the reader through its R handle, which the R object holding the
// stream keeps alive. Batches are taken, built and consumed exactly as by
// native_arrow_next, so they are the same batches. Pulling a batch may wait for the
// decode thread and poll R for an interrupt, so it must happen on R's main thread; a
// call from any other thread fails with an error instead.
#ifndef VORLIQ_R_ARROW_STREAM_H
#define VORLIQ_R_ARROW_STREAM_H

#include "rcpp_api.h"

#include <cstdint>
#include <string>
#include <vector>

// An external pointer owning a new stream over the reader's remaining rows; its
// finalizer releases the stream unless a consumer moved it out.
SEXP native_arrow_stream(SEXP handle, int32_t chunk_rows, bool dates, std::vector<std::string> tag_columns);

#endif
