// What a parse found out about its file, so that a refusal can be explained in plain
// words: an empty file, a compressed one, one without the SAS7BDAT signature, one cut
// inside its header or holding fewer pages than it declares. The judgement looks only at
// the file's size and first bytes, so it also names what is wrong with files the decoder
// stopped reading early.
#include "sas7bdat.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

namespace {

const size_t HEAD_BYTES = 512;

struct compressor_magic {
    const char *name;
    unsigned char bytes[6];
    size_t length;
};

const compressor_magic COMPRESSOR_MAGIC[] = {
    {"gzip", {0x1f, 0x8b}, 2},
    {"bzip2", {'B', 'Z', 'h'}, 3},
    {"xz", {0xfd, 0x37, 0x7a, 0x58, 0x5a, 0x00}, 6},
    {"zip", {'P', 'K', 0x03, 0x04}, 4},
    {"zstd", {0x28, 0xb5, 0x2f, 0xfd}, 4},
};

// The SAS7BDAT signature as every variant of the magic number has it: twelve zero bytes,
// and the same last four bytes.
int has_signature(const unsigned char *bytes, size_t length) {
    static const unsigned char zeros[12] = {0};
    static const unsigned char tail[4] = {0x18, 0x1F, 0x10, 0x11};
    return length >= 32 && memcmp(bytes, zeros, sizeof zeros) == 0 && memcmp(bytes + 28, tail, sizeof tail) == 0;
}

uint64_t read_unsigned(const unsigned char *bytes, size_t n, int little_endian) {
    uint64_t value = 0;
    for (size_t i = 0; i < n; i++) {
        const unsigned char byte = little_endian ? bytes[n - 1 - i] : bytes[i];
        value = (value << 8) | byte;
    }
    return value;
}

// Reads up to `size` bytes from the start of the file through the parser's own handlers
// (not the watched ones: this look must not change what the parse reports about its own
// file operations). Returns the bytes read.
size_t read_head(const sas7bdat_parse_state *ctx, unsigned char *buffer, size_t size) {
    vq_io *io = ctx->parser_io;
    if (io->seek_handler(0, VQ_WHENCE_START, io->io_ctx) == -1) return 0;
    size_t got = 0;
    while (got < size) {
        ssize_t n = io->read_handler(buffer + got, size - got, io->io_ctx);
        if (n <= 0) break;
        got += (size_t)n;
    }
    return got;
}

}  // namespace

void sas7bdat_assess_geometry(int64_t file_size, int64_t header_size, int64_t page_size,
                              int64_t page_count, vq_file_facts *facts) {
    facts->file_size = file_size;
    facts->header_size = header_size;
    facts->page_size = page_size;
    facts->page_count = page_count;
    facts->refusal = VQ_REFUSAL_NONE;
    if (page_size <= 0 || file_size < 0) return;
    const double whole = floor(((double)file_size - (double)header_size) / (double)page_size);
    facts->pages_present = whole > 0 ? (int64_t)whole : 0;
    if (facts->pages_present < page_count) facts->refusal = VQ_REFUSAL_PAGES_TRUNCATED;
}

void sas7bdat_assess_head(const unsigned char *bytes, size_t length, int64_t file_size,
                          vq_file_facts *facts) {
    facts->file_size = file_size;
    if (file_size == 0) {
        facts->refusal = VQ_REFUSAL_EMPTY;
        return;
    }
    if (length > HEAD_BYTES) length = HEAD_BYTES;
    for (const compressor_magic &magic : COMPRESSOR_MAGIC) {
        if (length >= magic.length && memcmp(bytes, magic.bytes, magic.length) == 0) {
            facts->refusal = VQ_REFUSAL_COMPRESSED;
            snprintf(facts->compression, sizeof facts->compression, "%s", magic.name);
            return;
        }
    }
    if (!has_signature(bytes, length)) {
        facts->refusal = VQ_REFUSAL_NO_SIGNATURE;
        return;
    }
    facts->refusal = VQ_REFUSAL_HEADER_TRUNCATED;
    if (length < 71) return;
    facts->charset_code = bytes[70];
    const size_t pad = bytes[35] == '3' ? 4 : 0;
    const size_t count_bytes = bytes[32] == '3' ? 8 : 4;
    const int little_endian = bytes[37] == 0x01;
    if (length < 204 + pad + count_bytes) return;
    const uint64_t count = read_unsigned(bytes + 204 + pad, count_bytes, little_endian);
    sas7bdat_assess_geometry(file_size, (int64_t)read_unsigned(bytes + 196 + pad, 4, little_endian),
                             (int64_t)read_unsigned(bytes + 200 + pad, 4, little_endian),
                             count > (uint64_t)INT64_MAX ? INT64_MAX : (int64_t)count, facts);
}

void sas7bdat_record_facts(sas7bdat_parse_state *ctx, const sas_header_info *hinfo, vq_error retval) {
    vq_file_facts *facts = ctx->file_facts;
    if (!facts) return;
    if (retval == VQ_ERR_OPEN_FILE) {
        facts->open_error_number = ctx->io_error_number;
        return;
    }
    if (ctx->header_read) {
        facts->charset_code = hinfo->charset_code;
        sas7bdat_assess_geometry(ctx->file_size, hinfo->header_size, hinfo->page_size, hinfo->page_count, facts);
        return;
    }
    if (retval == VQ_ERR_NONE || ctx->file_size < 0) return;
    unsigned char head[HEAD_BYTES];
    const size_t wanted = ctx->file_size < (int64_t)HEAD_BYTES ? (size_t)ctx->file_size : HEAD_BYTES;
    sas7bdat_assess_head(head, read_head(ctx, head, wanted), ctx->file_size, facts);
}
