// An in-memory file behind the parser's I/O handlers, for decoder tests that need a few
// crafted bytes rather than a whole synthetic file. Seeks can be made to fail on demand.
#ifndef VORLIQ_TESTS_DECODER_MEMORY_IO_H
#define VORLIQ_TESTS_DECODER_MEMORY_IO_H

#include "vq.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

struct MemoryFile {
    std::vector<unsigned char> bytes;
    int64_t position = 0;
    bool open = false;
    bool fail_open = false;
    int opens = 0;
    int closes = 0;
    // A seek whose (offset, whence) equals this pair fails.
    int64_t fail_seek_offset = -1;
    int fail_seek_whence = -1;
    // Reads fail (-1) from the first one at or after this position.
    int64_t fail_read_from = -1;
    // The error number a failing open, seek or read leaves (0: it leaves errno alone).
    int fail_errno = 0;
    std::vector<std::string> messages;

    int fail() const {
        if (fail_errno) errno = fail_errno;
        return -1;
    }

    static int open_handler(const char *, void *ctx) {
        MemoryFile *file = static_cast<MemoryFile *>(ctx);
        file->opens++;
        if (file->fail_open) return file->fail();
        file->open = true;
        file->position = 0;
        return 3;
    }
    static int close_handler(void *ctx) {
        MemoryFile *file = static_cast<MemoryFile *>(ctx);
        file->closes++;
        file->open = false;
        return 0;
    }
    static int64_t seek_handler(int64_t offset, int whence, void *ctx) {
        MemoryFile *file = static_cast<MemoryFile *>(ctx);
        if (offset == file->fail_seek_offset && whence == file->fail_seek_whence) return file->fail();
        int64_t base = whence == VQ_WHENCE_START ? 0
                       : whence == VQ_WHENCE_CURRENT ? file->position
                       : whence == VQ_WHENCE_END ? (int64_t)file->bytes.size()
                                                 : -1;
        if (base < 0 || base + offset < 0 || base + offset > (int64_t)file->bytes.size()) return -1;
        file->position = base + offset;
        return file->position;
    }
    static ssize_t read_handler(void *buffer, size_t count, void *ctx) {
        MemoryFile *file = static_cast<MemoryFile *>(ctx);
        if (file->fail_read_from >= 0 && file->position >= file->fail_read_from) return file->fail();
        size_t left = file->bytes.size() - (size_t)file->position;
        size_t n = count < left ? count : left;
        if (n) std::memcpy(buffer, file->bytes.data() + file->position, n);
        file->position += (int64_t)n;
        return (ssize_t)n;
    }
    static void error_handler(const char *message, void *ctx) {
        static_cast<MemoryFile *>(ctx)->messages.push_back(message);
    }

    vq_io io() {
        vq_io io;
        std::memset(&io, 0, sizeof io);
        io.open_handler = open_handler;
        io.close_handler = close_handler;
        io.seek_handler = seek_handler;
        io.read_handler = read_handler;
        io.io_ctx = this;
        return io;
    }

    // Routes a parser's file handlers to this file.
    void install(vq_parser *parser) {
        vq_set_open_handler(parser, open_handler);
        vq_set_close_handler(parser, close_handler);
        vq_set_seek_handler(parser, seek_handler);
        vq_set_read_handler(parser, read_handler);
        vq_set_io_ctx(parser, this);
    }
};

#endif
