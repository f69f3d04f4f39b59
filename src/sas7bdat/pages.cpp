// Pages, subheader pointers, signatures and text locators, plus the small I/O and
// diagnostic helpers every pass over the pages uses.
#include "sas7bdat.h"

#include <stdarg.h>
#include <stdio.h>

// Supplies the steps that passes over the pages are built from: seek to a page, read it, sort it
// by its type, then decode and check its pointer entries and recognise subheaders by signature.
// They share the parse state, which holds the byte order, the page geometry and one message buffer
// that each report overwrites. Nothing is formatted without an error handler, and the returned
// codes do not depend on one. Check a pointer entry before reading the signature at its offset,
// because the signature and locator readers do no bounds checks of their own.
void sas7bdat_report(sas7bdat_parse_state *ctx, const char *format, ...) {
    if (!ctx->error_handler) return;
    va_list args;
    va_start(args, format);
    vsnprintf(ctx->message, sizeof ctx->message, format, args);
    va_end(args);
    ctx->error_handler(ctx->message, ctx->user_ctx);
}

// `*block` is replaced only on success, so after a failure the caller still holds, and must
// release, the old pointer. After a success, pointers into the old block must not be used, since
// it may have moved. Size 0 is refused rather than passed to the allocator.
vq_error sas7bdat_grow(void **block, uint64_t size) {
    if (size == 0 || size > VQ_MAX_MALLOC_SIZE) return VQ_ERR_ALLOC;
    void *grown = vq_realloc(*block, (size_t)size);
    if (!grown) return VQ_ERR_ALLOC;
    *block = grown;
    return VQ_ERR_NONE;
}

// A seek by zero from the current position moves nothing and returns where the file stands, or -1
// on failure, which callers have to test for.
int64_t sas7bdat_tell(const sas7bdat_parse_state *ctx) {
    return ctx->io->seek_handler(0, VQ_WHENCE_CURRENT, ctx->io->io_ctx);
}

// `wanted` 0 means no particular read failed; a negative `at` means the read's start is unknown.
// Both only choose the ending of the message. With a 1024-byte header and 10 pages of 4096, the
// file declares 41984 bytes; if it holds 10000, that is 2 whole pages.
void sas7bdat_report_truncation(sas7bdat_parse_state *ctx, int64_t at, uint64_t wanted) {
    if (!ctx->error_handler) return;
    const long long pages = (long long)ctx->page_count;
    const long long page_size = (long long)ctx->page_size;
    const long long header_size = (long long)ctx->header_size;
    const long long declared = header_size + pages * page_size;
    const long long holds = (long long)ctx->file_size;
    // A file that ends inside its header has no pages; without the test the difference would be
    // negative.
    const long long whole_pages = holds > header_size ? (holds - header_size) / page_size : 0;
// A macro, so that the compiler can join it to the literal endings below. Its six placeholders fix
// the order of the first six arguments in all three calls.
#define SAS_TRUNCATED "vorliq: File is truncated: it declares %lld pages of %lld bytes after a header of " \
                      "%lld bytes (%lld bytes) but holds %lld bytes (%lld whole pages)"
    if (wanted && at >= 0) {
        sas7bdat_report(ctx, SAS_TRUNCATED "; a read needed bytes %lld-%lld", pages, page_size, header_size,
                        declared, holds, whole_pages, (long long)at, (long long)(at + (int64_t)wanted - 1));
    } else if (wanted) {
        sas7bdat_report(ctx, SAS_TRUNCATED "; a read of %llu bytes found fewer", pages, page_size, header_size,
                        declared, holds, whole_pages, (unsigned long long)wanted);
    } else {
        sas7bdat_report(ctx, SAS_TRUNCATED, pages, page_size, header_size, declared, holds, whole_pages);
    }
#undef SAS_TRUNCATED
}

// Succeeds only with the full size. A negative count is a read failure and goes unreported; a
// short one, 0 included, is reported as truncation.
vq_error sas7bdat_read_exact(sas7bdat_parse_state *ctx, void *buffer, size_t size) {
    ssize_t got = ctx->io->read_handler(buffer, size, ctx->io->io_ctx);
    if (got < 0) return VQ_ERR_READ_FILE;
    if ((size_t)got < size) {
        // The file ended early; where the read began is known from where it stopped.
        if (ctx->error_handler) {
            int64_t end = sas7bdat_tell(ctx);
            // A read that stopped at 5000 after 904 bytes began at 4096. This holds only while
            // nothing has moved the position since the read.
            sas7bdat_report_truncation(ctx, end == -1 ? -1 : end - (int64_t)got, size);
        }
        return VQ_ERR_READ_FILE;
    }
    return VQ_ERR_NONE;
}

// Pages count from 0: with a 1024-byte header and 4096-byte pages, page 3 starts at 1024 + 3*4096
// = 13312.
vq_error sas7bdat_seek_page(sas7bdat_parse_state *ctx, int64_t page) {
    int64_t position = ctx->header_size + page * ctx->page_size;
    if (ctx->io->seek_handler(position, VQ_WHENCE_START, ctx->io->io_ctx) == -1) {
        sas7bdat_report(ctx, "vorliq: Failed to seek to position %lld (= %lld + %lld*%lld)",
                        (long long)position, (long long)ctx->header_size, (long long)page,
                        (long long)ctx->page_size);
        return VQ_ERR_SEEK_FILE;
    }
    return VQ_ERR_NONE;
}

// Takes the current position as the end of the page, so call it after the whole page has been read
// and before any other seek. At position 5120 with 4096-byte pages it names bytes 1024-5119.
void sas7bdat_report_page_error(sas7bdat_parse_state *ctx, int64_t page) {
    if (!ctx->error_handler) return;
    int64_t position = sas7bdat_tell(ctx);
    sas7bdat_report(ctx, "vorliq: Error parsing page %lld, bytes %lld-%lld", (long long)page,
                    (long long)(position - ctx->page_size), (long long)(position - 1));
}

// The order of the tests matters: a page whose kind bits say data is data even if a skip bit is
// set, whereas the skip bits win over mix. What matches none of them is treated as meta.
sas_page_kind sas7bdat_page_kind(uint16_t page_type) {
    if ((page_type & SAS_PAGE_TYPE_KIND_MASK) == SAS_PAGE_TYPE_DATA) return SAS_PAGE_DATA;
    if (page_type & SAS_PAGE_TYPE_SKIP_MASK) return SAS_PAGE_SKIPPED;
    if ((page_type & SAS_PAGE_TYPE_KIND_MASK) == SAS_PAGE_TYPE_MIX) return SAS_PAGE_MIX;
    return SAS_PAGE_META;
}

// IGNORED is a recognised subheader, UNKNOWN is not one at all. The difference counts: the page
// tally takes an uncompressed entry of unknown signature and exact row length for a row.
int sas7bdat_signature_kind(uint32_t signature) {
    switch (signature) {
        case 0xF7F7F7F7u: return SAS_SUBHEADER_ROW_SIZE;
        case 0xF6F6F6F6u: return SAS_SUBHEADER_COLUMN_SIZE;
        case 0xFFFFFC00u: return SAS_SUBHEADER_COUNTS;
        case 0xFFFFFBFEu: return SAS_SUBHEADER_COLUMN_FORMAT;
        case 0xFFFFFFFCu: return SAS_SUBHEADER_COLUMN_ATTRS;
        case 0xFFFFFFFDu: return SAS_SUBHEADER_COLUMN_TEXT;
        case 0xFFFFFFFEu: return SAS_SUBHEADER_COLUMN_LIST;
        case 0xFFFFFFFFu: return SAS_SUBHEADER_COLUMN_NAME;
        case 0xFFFFFFF8u:
        case 0xFFFFFFF9u:
        case 0xFFFFFFFAu:
        case 0xFFFFFFFBu: return SAS_SUBHEADER_IGNORED;
        default: return SAS_SUBHEADER_UNKNOWN;
    }
}

// Reads 4 bytes in a 32-bit file and up to 8 in a 64-bit one, which the caller must have checked.
// The wide form of most signatures is the 32-bit value with an upper half of all ones:
// 0xFFFFFFFFFFFFFC00 is looked up as 0xFFFFFC00.
int sas7bdat_read_signature(const sas7bdat_parse_state *ctx, const unsigned char *subheader) {
    if (!ctx->is_64bit) return sas7bdat_signature_kind(sas_read4(subheader, ctx->swap_bytes));
    if (ctx->is_little_endian) {
        uint64_t signature = sas_read8(subheader, ctx->swap_bytes);
        uint32_t low = (uint32_t)signature;
        uint32_t high = (uint32_t)(signature >> 32);
        // These two are also known with an upper half of zero, so they are compared before the
        // test that demands all ones there.
        if (signature == 0xF7F7F7F7u) return SAS_SUBHEADER_ROW_SIZE;
        if (signature == 0xF6F6F6F6u) return SAS_SUBHEADER_COLUMN_SIZE;
        if (high != 0xFFFFFFFFu) return SAS_SUBHEADER_UNKNOWN;
        return sas7bdat_signature_kind(low);
    }
    // In big-endian files the two size signatures are recognised from the first four bytes alone;
    // for the others those four must be all ones and the next four decide.
    uint32_t first = sas_read4(subheader, ctx->swap_bytes);
    if (first == 0xF7F7F7F7u) return SAS_SUBHEADER_ROW_SIZE;
    if (first == 0xF6F6F6F6u) return SAS_SUBHEADER_COLUMN_SIZE;
    if (first != 0xFFFFFFFFu) return SAS_SUBHEADER_UNKNOWN;
    return sas7bdat_signature_kind(sas_read4(subheader + 4, ctx->swap_bytes));
}

// `bytes_left` need only cover the fields read, 18 or 10 bytes, while entries stand pointer_size
// (24 or 12) apart. On failure `out` is left unset.
vq_error sas7bdat_read_pointer(const sas7bdat_parse_state *ctx, const unsigned char *entry,
                               uint64_t bytes_left, sas7bdat_pointer_entry *out) {
    if (ctx->is_64bit) {
        if (bytes_left < 18) return VQ_ERR_INVALID_FILE;
        out->offset = sas_read8(entry, ctx->swap_bytes);
        out->length = sas_read8(entry + 8, ctx->swap_bytes);
        out->compression = entry[16];
        out->type = entry[17];
    } else {
        if (bytes_left < 10) return VQ_ERR_INVALID_FILE;
        out->offset = sas_read4(entry, ctx->swap_bytes);
        out->length = sas_read4(entry + 4, ctx->swap_bytes);
        out->compression = entry[8];
        out->type = entry[9];
    }
    return VQ_ERR_NONE;
}

vq_error sas7bdat_check_pointer(const sas7bdat_parse_state *ctx,
                                const sas7bdat_pointer_entry *entry, int64_t page_size,
                                uint64_t pointer_count) {
    uint64_t size = (uint64_t)page_size;
    // Each term is bounded by the page size before the sum is formed, so it cannot wrap.
    if (entry->offset > size || entry->length > size || entry->offset + entry->length > size) {
        return VQ_ERR_INVALID_FILE;
    }
    // Data may not overlap the page header or pointer table: with a 40-byte header and ten 24-byte
    // entries, the lowest valid offset is 280.
    if (entry->offset < (uint64_t)ctx->page_header_size + pointer_count * (uint64_t)ctx->pointer_size) {
        return VQ_ERR_INVALID_FILE;
    }
    // Entries of these two kinds must have room for a signature, so an empty uncompressed entry
    // fails here. The page tally passes over zero-length entries before it calls this.
    if (entry->compression == SAS_COMPRESSION_NONE || entry->compression == SAS_COMPRESSION_ROW) {
        uint64_t signature = (uint64_t)ctx->signature_size;
        if (entry->length < signature || entry->offset + signature > size) {
            return VQ_ERR_INVALID_FILE;
        }
    }
    return VQ_ERR_NONE;
}

// Needs six readable bytes at `data`. The values are taken as stored; whether the block exists and
// holds the range is for the caller to check.
sas_text_locator sas7bdat_read_locator(const sas7bdat_parse_state *ctx, const unsigned char *data) {
    sas_text_locator locator;
    locator.block = sas_read2(data, ctx->swap_bytes);
    locator.offset = sas_read2(data + 2, ctx->swap_bytes);
    locator.length = sas_read2(data + 4, ctx->swap_bytes);
    return locator;
}
