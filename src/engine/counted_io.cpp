// File handlers around the core's default ones that count what the parser does with the
// file and fail fast once the reader is cancelled, so that stop() ends a parse at its
// next I/O call or page.
#include "engine/decode_session.h"

int DecodeSession::open_file(const char *path) {
    if (queue_.cancelled()) {
        return -1;
    }
    int result = unistd_open_handler(path, &fd_);
    if (result != -1) {
        counters_.file_opens.fetch_add(1);
    }
    return result;
}

// Closing is not blocked by cancellation.
int DecodeSession::close_file() {
    if (fd_ == -1) {
        return 0;
    }
    int result = unistd_close_handler(&fd_);
    fd_ = -1;
    counters_.file_closes.fetch_add(1);
    return result;
}

int64_t DecodeSession::seek_file(int64_t offset, int whence) {
    if (queue_.cancelled()) {
        return -1;
    }
    counters_.seeks.fetch_add(1);
    return unistd_seek_handler(offset, whence, &fd_);
}

// A failed read passes its -1 on, so that the decoder reports the system's reason for
// it; turned into a read of 0 bytes it would be reported as a truncated file.
ssize_t DecodeSession::read_file(void *buffer, size_t nbyte) {
    if (queue_.cancelled()) {
        return 0;
    }
    ssize_t got = unistd_read_handler(buffer, nbyte, &fd_);
    if (got > 0) {
        counters_.bytes_read.fetch_add(static_cast<uint64_t>(got));
    }
    return got;
}

vq_error DecodeSession::update() {
    return queue_.cancelled() ? VQ_ERR_ABORTED : VQ_ERR_NONE;
}
