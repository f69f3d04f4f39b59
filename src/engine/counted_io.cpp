// File handlers that count what the parser does with the file and fail fast once the
// reader is cancelled, so that stop() ends a parse at its next I/O call or page.
#include "engine/parser_hooks.h"

namespace {

Reader &reader_of(void *io_ctx) {
    return *static_cast<Reader *>(io_ctx);
}

bool cancelled(const Reader &reader) {
    return reader.cancel_requested.load();
}

}  // namespace

int counted_open(const char *path, void *io_ctx) {
    Reader &reader = reader_of(io_ctx);
    if (cancelled(reader)) {
        return -1;
    }
    int result = unistd_open_handler(path, &reader.fd);
    if (result != -1) {
        reader.file_opens.fetch_add(1);
    }
    return result;
}

int counted_close(void *io_ctx) {
    Reader &reader = reader_of(io_ctx);
    if (reader.fd == -1) {
        return 0;
    }
    int result = unistd_close_handler(&reader.fd);
    reader.fd = -1;
    reader.file_closes.fetch_add(1);
    return result;
}

int64_t counted_seek(int64_t offset, int whence, void *io_ctx) {
    Reader &reader = reader_of(io_ctx);
    if (cancelled(reader)) {
        return -1;
    }
    reader.seeks.fetch_add(1);
    return unistd_seek_handler(offset, whence, &reader.fd);
}

ssize_t counted_read(void *buffer, size_t nbyte, void *io_ctx) {
    Reader &reader = reader_of(io_ctx);
    if (cancelled(reader)) {
        return 0;
    }
    ssize_t got = unistd_read_handler(buffer, nbyte, &reader.fd);
    if (got <= 0) {
        return 0;
    }
    reader.bytes_read.fetch_add(static_cast<uint64_t>(got));
    return got;
}

vq_error on_update(int32_t, vq_progress_handler, void *, void *io_ctx) {
    return cancelled(reader_of(io_ctx)) ? VQ_ERR_ABORTED : VQ_ERR_NONE;
}

void close_leftover_file(Reader &reader) {
    counted_close(&reader);
}

void interrupt_probe(void *) {
    R_CheckUserInterrupt();
}
