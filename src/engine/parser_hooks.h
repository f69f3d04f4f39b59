// The functions the decode thread installs in its parser: counted file handlers around
// the core's default ones, and plain-function entries into the Reader's callbacks. The
// parser's user context and I/O context are both the Reader.
#ifndef VORLIQ_ENGINE_PARSER_HOOKS_H
#define VORLIQ_ENGINE_PARSER_HOOKS_H

#include "engine/reader.h"

int counted_open(const char *path, void *io_ctx);
int counted_close(void *io_ctx);
int64_t counted_seek(int64_t offset, int whence, void *io_ctx);
ssize_t counted_read(void *buffer, size_t nbyte, void *io_ctx);
vq_error on_update(int32_t file_size, vq_progress_handler progress_handler, void *user_ctx,
                   void *io_ctx);

// Closes the file a parse left open (same rule as counted_close).
void close_leftover_file(Reader &reader);

int metadata_entry(vq_metadata *metadata, void *ctx);
int variable_entry(int index, vq_variable_t *variable, const char *format, void *ctx);
int value_entry(int obs_index, vq_variable_t *variable, vq_value value, void *ctx);
void error_entry(const char *message, void *ctx);

// R thread only: R's user-interrupt check, run under R_ToplevelExec.
void interrupt_probe(void *unused);

#endif
