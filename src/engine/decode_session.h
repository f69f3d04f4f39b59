// The decode thread's work: one parse of the file through the parser core, with the
// engine's callbacks (file facts, column selection, cells into the chunk builder) and
// counted file handlers. Everything in a DecodeSession belongs to the decode thread; it
// reaches the consumer only through the hand-off queue and the atomic counters.
#ifndef VORLIQ_ENGINE_DECODE_SESSION_H
#define VORLIQ_ENGINE_DECODE_SESSION_H

#include "engine/chunk_builder.h"
#include "engine/column_model.h"
#include "engine/counters.h"
#include "engine/error_state.h"
#include "engine/handoff_queue.h"
#include "engine/reader_options.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "parser/vq.h"

class DecodeSession {
public:
    DecodeSession(const ReaderOptions &options, HandoffQueue &queue, ReaderCounters &counters);
    DecodeSession(const DecodeSession &) = delete;
    DecodeSession &operator=(const DecodeSession &) = delete;

    // The thread's body: parses the file, hands the chunks over and publishes the outcome.
    void run();

    // Parser callbacks (the parser's user context is the session). Each answers
    // VQ_CB_ABORT once the reader is cancelled and records its own exceptions.
    int on_metadata(vq_metadata *metadata);
    int on_variable(int index, vq_variable_t *variable);
    int on_value(vq_variable_t *variable, vq_value value);
    // With numbers in place: the row's numeric cells are in the chunk, its listed texts
    // in the text target, its other cells went to on_value; completes the row.
    int on_row();
    void on_error(const char *message);

    // Counted file handlers (the parser's I/O context is the session): they count what
    // the parser does with the file and fail fast once the reader is cancelled.
    int open_file(const char *path);
    int close_file();
    int64_t seek_file(int64_t offset, int whence);
    ssize_t read_file(void *buffer, size_t nbyte);
    vq_error update();

private:
    // The outcome of a parse that returned `rc`.
    ErrorState parse_outcome(vq_error rc) const;
    // Whether every row the parse delivers is counted. Rows complete on the row callback,
    // which the per-cell path (numbers not in place) does without: there, a row completes
    // with its last selected cell, so the rows of a table without columns go uncounted.
    bool counts_rows() const { return options_.numbers_in_place || var_count_ != 0; }
    // Gives a failed outcome the file and the parse's facts, and, unless a callback
    // already said what kind of failure it is, the kind the code and the facts show.
    void classify_failure(ErrorState &outcome, vq_error rc) const;
    int finish_metadata();
    int hand_off_chunk();
    // Points the number target at the filling chunk's numeric columns and its next row.
    void aim_number_target();

    const ReaderOptions &options_;
    HandoffQueue &queue_;
    ReaderCounters &counters_;
    ChunkBuilder builder_;

    FileMetadata metadata_;  // collected here, handed over whole by finish_metadata
    int64_t rows_total_ = 0;
    int32_t var_count_ = 0;
    std::vector<ColumnSpec> file_columns_;
    std::vector<vq_variable_t *> pending_variables_;  // owned by the parser
    std::vector<int32_t> column_map_;                 // file index -> position, or -1
    int32_t last_selected_index_ = -1;

    // Numbers in place: per file index, the filling chunk's column for that file column
    // (null when not a selected numeric column), and the selected numeric columns as
    // (position, file index).
    vq_number_target number_target_{};
    std::vector<double *> number_columns_;
    std::vector<std::pair<size_t, int32_t>> numeric_selection_;

    // Texts in bulk: per file index, the position of a selected string column (or
    // VQ_TEXT_PER_CELL); the decoder lists each row's texts in the target.
    vq_text_target text_target_{};
    std::vector<int32_t> text_columns_;

    ErrorState callback_error_;
    vq_file_facts file_facts_{};  // filled by the parse, for explaining a failure
    std::vector<std::string> parser_messages_;
    int32_t fd_ = -1;
};

#endif
