// The decode thread: drives the parser over the file and hands completed chunks to R's
// thread through the single `ready` slot.
#include "engine/parser_hooks.h"

#include <new>
#include <stdexcept>

namespace {

const char *const ROW_COUNT_MISMATCH = "SAS decoded row count does not match the declared row count.";
const char *const UNKNOWN_ERROR = "Unknown native SAS reader error.";

}  // namespace

void Reader::decode_main() {
    ErrorState outcome;
    // Declared outside the try block so that the parser can be freed after both a normal end and
    // an exception.
    vq_parser *parser = nullptr;
    try {
        parser = vq_parser_init();
        if (parser == nullptr) {
            throw std::bad_alloc();
        }
        vq_set_io_ctx(parser, this);
        vq_set_open_handler(parser, counted_open);
        vq_set_close_handler(parser, counted_close);
        vq_set_seek_handler(parser, counted_seek);
        vq_set_read_handler(parser, counted_read);
        vq_set_update_handler(parser, on_update);
        vq_set_metadata_handler(parser, metadata_entry);
        vq_set_variable_handler(parser, variable_entry);
        vq_set_value_handler(parser, value_entry);
        vq_set_error_handler(parser, error_entry);
        vq_set_row_offset(parser, row_offset);
        vq_set_row_limit(parser, row_limit);
        if (!encoding_override.empty()) {
            vq_set_file_character_encoding(parser, encoding_override.c_str());
        }

        const vq_error rc = vq_parse_sas7bdat(parser, path.c_str(), this);
        // One reading of the flag serves all the checks below, so they agree even if stop() is
        // called meanwhile.
        const bool cancelled = cancel_requested.load();
        // A callback's error outranks the parser's code, which would only reflect the abort, and
        // is kept even after cancellation.
        if (callback_error.failed) {
            outcome.failed = true;
            outcome.message = callback_error.message.empty() ? UNKNOWN_ERROR : callback_error.message;
        } else if (rc != VQ_ERR_NONE && !cancelled) {
            outcome.failed = true;
            outcome.message = vq_error_message(rc);
            if (!parser_message.empty()) {
                outcome.message += ": ";
                outcome.message += parser_message;
            }
        } else if (!cancelled && static_cast<int64_t>(rows_decoded.load()) != rows_total) {
            outcome.failed = true;
            outcome.message = ROW_COUNT_MISMATCH;
        }
    } catch (...) {
        record_current_exception(outcome);
    }
    vq_parser_free(parser);
    pending_variables.clear();  // the records died with the parse
    close_leftover_file(*this);

    // The rows completed before a failure were decoded in full: they are delivered ahead
    // of the error, so only the row being built when the parse stopped is lost.
    if (!cancel_requested.load() && filling) {
        try {
            // Runs before the count is tested, so a chunk with only an unfinished row is not
            // published.
            drop_partial_row();
            if (filling->row_count > 0) {
                finish_chunk();
            }
        } catch (...) {
            if (!outcome.failed) {
                record_current_exception(outcome);
            }
            // A chunk that failed here may be half finished; dropping it keeps the block below
            // from publishing it.
            filling.reset();
        }
    }

    // The last chunk waits for the slot to empty, then the error and `finished` are set under the
    // same lock. take_rows looks at `ready` before `finished`, so it receives these rows ahead of
    // the error.
    std::unique_lock<std::mutex> lock(mutex);
    if (filling && filling->row_count > 0 && !cancel_requested.load()) {
        cond.wait(lock, [this] { return !ready || cancel_requested.load(); });
        if (!cancel_requested.load()) {
            ready = std::move(filling);
        }
    }
    // Frees a chunk that was not published, as after a cancellation during the wait.
    filling.reset();
    final_error = std::move(outcome);
    finished = true;
    lock.unlock();
    cond.notify_all();
}

// Blocks while the consumer has not yet emptied `ready`, which limits how far decoding runs ahead.
// The chunk is finished before the lock is taken, so that work does not hold up the consumer. On
// cancellation `filling` keeps the chunk and decode_main releases it.
int Reader::hand_off_chunk() {
    finish_chunk();
    std::unique_lock<std::mutex> lock(mutex);
    cond.wait(lock, [this] { return !ready || cancel_requested.load(); });
    if (cancel_requested.load()) {
        return VQ_CB_ABORT;
    }
    ready = std::move(filling);
    cond.notify_all();
    begin_chunk(lock);
    return VQ_CB_CONTINUE;
}
