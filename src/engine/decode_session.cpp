// The decode thread's body: drives the parser over the file, hands completed chunks to
// the consumer and publishes the outcome.
#include "engine/decode_session.h"
#include "engine/constants.h"
#include "engine/open_failure.h"

#include <new>
#include <stdexcept>
#include <utility>

namespace {

const char *const ROW_COUNT_MISMATCH = "SAS decoded row count does not match the declared row count.";
// Stands in where a failure carries no text: a callback error recorded with an empty message, or a
// code for which the core returns no message.
const char *const UNKNOWN_ERROR = "Unknown native SAS reader error.";

// run() passes the same `this` as the I/O context and as the user context of the parse, so one
// cast serves both groups of handlers. The cast is unchecked: anything other than a DecodeSession
// pointer in either place would be undefined behaviour.
DecodeSession &session_of(void *ctx) {
    return *static_cast<DecodeSession *>(ctx);
}

int metadata_entry(vq_metadata *metadata, void *ctx) {
    return session_of(ctx).on_metadata(metadata);
}

int variable_entry(int index, vq_variable_t *variable, const char *, void *ctx) {
    return session_of(ctx).on_variable(index, variable);
}

int value_entry(int64_t, vq_variable_t *variable, vq_value value, void *ctx) {
    return session_of(ctx).on_value(variable, value);
}

// Registered only when numbers are decoded in place; on the per-cell path no row handler is set.
int row_entry(int64_t, void *ctx) {
    return session_of(ctx).on_row();
}

void error_entry(const char *message, void *ctx) {
    session_of(ctx).on_error(message);
}

int open_entry(const char *path, void *io_ctx) {
    return session_of(io_ctx).open_file(path);
}

int close_entry(void *io_ctx) {
    return session_of(io_ctx).close_file();
}

int64_t seek_entry(int64_t offset, int whence, void *io_ctx) {
    return session_of(io_ctx).seek_file(offset, whence);
}

ssize_t read_entry(void *buffer, size_t nbyte, void *io_ctx) {
    return session_of(io_ctx).read_file(buffer, nbyte);
}

// Ignores the progress arguments; its one use here is to let the parser learn of a cancellation
// between I/O calls.
vq_error update_entry(int32_t, vq_progress_handler, void *, void *io_ctx) {
    return session_of(io_ctx).update();
}

// Frees the parser (and everything a parse left in it) on every path.
struct ParserOwner {
    vq_parser *parser = nullptr;
    ~ParserOwner() { vq_parser_free(parser); }
};

}  // namespace

// The options, queue and counters are held by reference and must outlive the session. The file
// facts are reset here because classify_failure copies them whenever a parse fails, however early
// it stopped.
DecodeSession::DecodeSession(const ReaderOptions &options, HandoffQueue &queue, ReaderCounters &counters)
    : options_(options),
      queue_(queue),
      counters_(counters),
      builder_(options.missing_value, options.chunk_bytes, counters) {
    vq_file_facts_reset(&file_facts_);
}

// Runs in three stages: parse, rescue the completed rows, publish. An exception from the setup or
// the parse becomes the outcome instead of leaving the thread, so the later stages still run and
// the consumer learns how the decode ended.
void DecodeSession::run() {
    ErrorState outcome;
    try {
        ParserOwner owner;
        owner.parser = vq_parser_init();
        if (owner.parser == nullptr) {
            throw std::bad_alloc();
        }
        vq_parser *parser = owner.parser;
        vq_set_io_ctx(parser, this);
        vq_set_open_handler(parser, open_entry);
        vq_set_close_handler(parser, close_entry);
        vq_set_seek_handler(parser, seek_entry);
        vq_set_read_handler(parser, read_entry);
        vq_set_update_handler(parser, update_entry);
        vq_set_metadata_handler(parser, metadata_entry);
        vq_set_variable_handler(parser, variable_entry);
        vq_set_value_handler(parser, value_entry);
        if (options_.numbers_in_place) {
            // The parser is given the target's address, not a copy made here, so aim_number_target
            // can redirect the decoder by changing the member between rows. The text target is set
            // only inside this branch because its listed texts are picked up by on_row, which
            // needs the row handler.
            vq_set_row_handler(parser, row_entry, &number_target_);
            if (options_.texts_in_bulk) {
                vq_set_text_target(parser, &text_target_);
            }
        }
        vq_set_error_handler(parser, error_entry);
        vq_set_file_facts(parser, &file_facts_);
        vq_set_row_offset(parser, options_.row_offset);
        vq_set_row_limit(parser, options_.row_limit);
        // Two zeros mean that no range was asked for. One nonzero bound is enough to pass the pair
        // on, so 0 and 10 reaches the parser, and a refused pair ends the run before the file is
        // parsed.
        if ((options_.first_page != 0 || options_.end_page != 0) &&
            vq_set_page_range(parser, options_.first_page, options_.end_page) != VQ_ERR_NONE) {
            throw NativeError(ErrorKind::argument, "A page range must start at page 0 or later and end after its first page.");
        }
        if (!options_.encoding_override.empty()) {
            vq_set_file_character_encoding(parser, options_.encoding_override.c_str());
        }
        outcome = parse_outcome(vq_parse_sas7bdat(parser, options_.path.c_str(), this));
    } catch (...) {
        // Outcomes recorded here do not pass through classify_failure, so they hold just the kind,
        // code and facts that the exception itself brought.
        record_current_exception(outcome);
    }
    pending_variables_.clear();  // the records died with the parse
    // Does nothing when the parser already closed the file, because close_file resets fd_ to -1;
    // the close is therefore not counted twice.
    close_file();                // a file the parse left open

    // The rows completed before a failure were decoded in full: they are delivered ahead
    // of the error, so only the row being built when the parse stopped is lost.
    std::unique_ptr<ColumnChunk> last;
    if (!queue_.cancelled() && builder_.has_chunk()) {
        try {
            // Must come before the row count is tested, so that a chunk holding nothing but an
            // unfinished row is not delivered.
            builder_.drop_partial_row();
            if (builder_.filling_rows() > 0) {
                last = builder_.take_chunk();
            }
        } catch (...) {
            // A failure while rescuing rows is reported only if the parse itself succeeded;
            // otherwise the earlier error, which explains more, stays.
            if (!outcome.failed) {
                record_current_exception(outcome);
            }
            last.reset();
        }
    }
    builder_.discard_chunk();
    queue_.finish(std::move(last), std::move(outcome));
}

// Ranks the possible causes: an error recorded by a callback comes first, even after cancellation,
// because the parser's code would only show that the callback stopped it. A parser error or a
// wrong row count counts only if the reader was not cancelled; a plain cancellation is no failure.
ErrorState DecodeSession::parse_outcome(vq_error rc) const {
    ErrorState outcome;
    // Read once, so that a cancellation arriving meanwhile cannot make the branches below
    // disagree.
    const bool cancelled = queue_.cancelled();
    if (callback_error_.failed) {
        outcome = callback_error_;
        if (outcome.message.empty()) outcome.message = UNKNOWN_ERROR;
        classify_failure(outcome, rc);
    } else if (rc != VQ_ERR_NONE && !cancelled) {
        // The core's message for the code, then every diagnostic of the parse in the
        // order reported, the most specific first.
        outcome.failed = true;
        const char *core_message = vq_error_message(rc);
        outcome.message = core_message != nullptr ? core_message : UNKNOWN_ERROR;
        for (size_t i = 0; i < parser_messages_.size(); ++i) {
            // With diagnostics A and B the text becomes the core's message, ": ", A, the
            // separator, B.
            outcome.message += i == 0 ? ": " : PARSER_MESSAGE_SEPARATOR;
            outcome.message += parser_messages_[i];
        }
        outcome.code = rc;
        classify_failure(outcome, rc);
    } else if (!cancelled && counts_rows() &&
               static_cast<int64_t>(counters_.rows_decoded.load()) != rows_total_) {
        // The parser reported success but, say, 98 rows were counted where 100 were expected. With
        // no error code to go by, classify_failure falls through to its file checks and, if they
        // find nothing, to "damaged".
        outcome.failed = true;
        outcome.message = ROW_COUNT_MISMATCH;
        classify_failure(outcome, rc);
    }
    return outcome;
}

// Copies the parse's facts into every failure first, then picks a kind only if none is set yet, so
// a callback's own kind and reason survive. The order of the checks decides which explanation wins
// when several apply.
void DecodeSession::classify_failure(ErrorState &outcome, vq_error rc) const {
    ErrorFacts &facts = outcome.facts;
    const vq_file_facts &found = file_facts_;
    facts.file = options_.path;
    facts.file_size = found.file_size;
    facts.charset_code = found.charset_code;
    facts.charset_name = found.charset_name;
    facts.compression = found.compression;
    facts.header_size = found.header_size;
    facts.page_size = found.page_size;
    facts.pages_declared = found.page_count;
    facts.pages_present = found.pages_present;
    if (outcome.kind != ErrorKind::other) return;
    switch (rc) {
        case VQ_ERR_OPEN_FILE:
            outcome.kind = ErrorKind::open;
            describe_open_failure(options_.path, found.open_error_number, facts);
            return;
        case VQ_ERR_CHARSET:
            outcome.kind = ErrorKind::encoding;
            facts.reason = "charset";
            return;
        case VQ_ERR_CONVERT_FAILED:
        case VQ_ERR_CONVERT_INVALID:
        case VQ_ERR_CONVERT_INCOMPLETE:
        case VQ_ERR_CONVERT_TOO_LONG:
            outcome.kind = ErrorKind::encoding;
            facts.reason = "conversion";
            return;
        default: break;
    }
    // Anything else is about the file's bytes: a file removed meanwhile, then what is
    // wrong with the file as a whole explains the failure best, then what the decoder
    // ran into.
    if (!path_exists(options_.path)) {
        outcome.kind = ErrorKind::open;
        facts.reason = "gone";
        return;
    }
    switch (found.refusal) {
        case VQ_REFUSAL_EMPTY: outcome.kind = ErrorKind::format; facts.reason = "empty"; return;
        case VQ_REFUSAL_COMPRESSED: outcome.kind = ErrorKind::format; facts.reason = "compressed"; return;
        case VQ_REFUSAL_NO_SIGNATURE: outcome.kind = ErrorKind::format; facts.reason = "no_signature"; return;
        case VQ_REFUSAL_HEADER_TRUNCATED: outcome.kind = ErrorKind::truncated; facts.reason = "header"; return;
        case VQ_REFUSAL_PAGES_TRUNCATED: outcome.kind = ErrorKind::truncated; facts.reason = "pages"; return;
        case VQ_REFUSAL_NONE: break;
    }
    // Tested after the refusals, so a read error in a file already found to lack pages is reported
    // as truncated rather than as a read failure.
    if (rc == VQ_ERR_READ_FILE || rc == VQ_ERR_SEEK_FILE) {
        outcome.kind = ErrorKind::read;
        return;
    }
    outcome.kind = ErrorKind::format;
    facts.reason = rc == VQ_ERR_COMPRESSION ? "row_compression" : "damaged";
}

// The builder has no filling chunk between take_chunk and begin_chunk, so no cell may be added in
// between. If the hand-off is refused, no new chunk is begun and the abort ends the parse.
int DecodeSession::hand_off_chunk() {
    std::unique_ptr<ColumnChunk> chunk = builder_.take_chunk();
    ChunkRequest next;
    if (!queue_.hand_off(chunk, next)) {
        return VQ_CB_ABORT;
    }
    builder_.begin_chunk(std::move(next));
    return VQ_CB_CONTINUE;
}

void DecodeSession::aim_number_target() {
    if (builder_.numbers_moved()) {
        // Each pair maps an output position to a file index: if file column 2 is selected at
        // position 0, number_columns_[2] receives the builder's column 0. The pointers are
        // refreshed only after the builder's storage moved.
        for (const auto &[position, index] : numeric_selection_) {
            number_columns_[static_cast<size_t>(index)] = builder_.number_column(position);
        }
    }
    // The count of completed rows is also the zero-based index of the next one: after 5 rows the
    // decoder writes to row 5.
    number_target_.row = static_cast<size_t>(builder_.filling_rows());
}
