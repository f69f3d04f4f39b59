// The parse calls the parser's file handlers through these forwarding handlers, which
// note the error number of a handler that fails. A diagnostic then names the system's
// reason only when a file operation really failed, and the number is the one that
// operation left, not whatever an earlier, unrelated call left behind.
#include "sas7bdat.h"

#include <errno.h>

namespace {

sas7bdat_parse_state *state_of(void *io_ctx) { return (sas7bdat_parse_state *)io_ctx; }

void note_failure(sas7bdat_parse_state *ctx) {
    ctx->io_failed = 1;
    ctx->io_error_number = errno;
}

int watched_open(const char *path, void *io_ctx) {
    sas7bdat_parse_state *ctx = state_of(io_ctx);
    errno = 0;
    int result = ctx->parser_io->open_handler(path, ctx->parser_io->io_ctx);
    if (result == -1) note_failure(ctx);
    return result;
}

int watched_close(void *io_ctx) {
    sas7bdat_parse_state *ctx = state_of(io_ctx);
    return ctx->parser_io->close_handler(ctx->parser_io->io_ctx);
}

int64_t watched_seek(int64_t offset, int whence, void *io_ctx) {
    sas7bdat_parse_state *ctx = state_of(io_ctx);
    errno = 0;
    int64_t result = ctx->parser_io->seek_handler(offset, whence, ctx->parser_io->io_ctx);
    if (result == -1) note_failure(ctx);
    return result;
}

ssize_t watched_read(void *buffer, size_t count, void *io_ctx) {
    sas7bdat_parse_state *ctx = state_of(io_ctx);
    errno = 0;
    ssize_t result = ctx->parser_io->read_handler(buffer, count, ctx->parser_io->io_ctx);
    if (result < 0) note_failure(ctx);
    return result;
}

vq_error watched_update(int32_t file_size, vq_progress_handler progress_handler, void *user_ctx,
                        void *io_ctx) {
    sas7bdat_parse_state *ctx = state_of(io_ctx);
    return ctx->parser_io->update_handler(file_size, progress_handler, user_ctx,
                                          ctx->parser_io->io_ctx);
}

}  // namespace

void sas7bdat_watch_io(sas7bdat_parse_state *ctx, vq_io *parser_io) {
    ctx->parser_io = parser_io;
    ctx->io_watch.open_handler = watched_open;
    ctx->io_watch.close_handler = watched_close;
    ctx->io_watch.seek_handler = watched_seek;
    ctx->io_watch.read_handler = watched_read;
    ctx->io_watch.update_handler = parser_io->update_handler ? watched_update : NULL;
    ctx->io_watch.io_ctx = ctx;
    ctx->io_watch.io_ctx_owned = 0;
    ctx->io = &ctx->io_watch;
}
