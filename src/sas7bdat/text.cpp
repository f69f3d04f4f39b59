// Column text blocks: the text pass over the leading pages, the one-time late scan for
// text stored after the rows, and the resolution of text locators.
#include "sas7bdat.h"
#include "cell_text.h"

#include <stdlib.h>
#include <string.h>

namespace {

vq_error add_text_block(sas7bdat_parse_state *ctx, const unsigned char *source, uint64_t size) {
    if (ctx->text_block_count + 1 > SAS_MAX_TEXT_BLOCKS) return VQ_ERR_ALLOC;
    // Text subheaders of a sound file are disjoint parts of it, so their total cannot
    // exceed the file; pointers that reuse one region many times would otherwise make
    // a small file claim unbounded memory.
    if (size > (uint64_t)ctx->file_size - ctx->text_bytes) return VQ_ERR_INVALID_FILE;
    if (ctx->text_block_count == ctx->text_block_capacity) {
        // Grow geometrically so that many blocks do not mean many reallocations.
        int capacity = ctx->text_block_capacity ? ctx->text_block_capacity * 2 : 16;
        if (capacity > SAS_MAX_TEXT_BLOCKS) capacity = SAS_MAX_TEXT_BLOCKS;
        vq_error retval = sas7bdat_grow((void **)&ctx->text_blocks,
                                        (uint64_t)capacity * sizeof *ctx->text_blocks);
        if (retval != VQ_ERR_NONE) return retval;
        retval = sas7bdat_grow((void **)&ctx->text_block_sizes,
                               (uint64_t)capacity * sizeof *ctx->text_block_sizes);
        if (retval != VQ_ERR_NONE) return retval;
        ctx->text_block_capacity = capacity;
    }
    unsigned char *block = (unsigned char *)vq_malloc((size_t)size);
    if (!block) return VQ_ERR_ALLOC;
    memcpy(block, source, (size_t)size);
    ctx->text_blocks[ctx->text_block_count] = block;
    ctx->text_block_sizes[ctx->text_block_count] = size;
    ctx->text_bytes += size;
    ctx->text_block_count++;
    return VQ_ERR_NONE;
}

vq_error collect_text_block(sas7bdat_parse_state *ctx, const unsigned char *page,
                            const sas7bdat_pointer_entry *entry) {
    uint64_t signature = (uint64_t)ctx->signature_size;
    if (entry->length < signature + 2) return VQ_ERR_INVALID_FILE;
    const unsigned char *subheader = page + entry->offset;
    if ((int64_t)sas_read2(subheader + signature, ctx->swap_bytes) !=
        sas_subheader_remainder((int64_t)entry->length, ctx->signature_size)) {
        return VQ_ERR_INVALID_FILE;
    }
    return add_text_block(ctx, subheader + signature, entry->length - signature);
}

// Reads the page header up to the page type; returns the type through `page_type`.
vq_error read_page_type(sas7bdat_parse_state *ctx, int64_t page, uint16_t *page_type) {
    vq_error retval = sas7bdat_seek_page(ctx, page);
    if (retval != VQ_ERR_NONE) return retval;
    size_t head = (size_t)(ctx->page_header_size - 6);
    if ((retval = sas7bdat_read_exact(ctx, ctx->page_buffer, head)) != VQ_ERR_NONE) return retval;
    *page_type = sas_read2(ctx->page_buffer + ctx->page_header_size - 8, ctx->swap_bytes);
    return VQ_ERR_NONE;
}

// Reads the rest of a page whose header read_page_type has read, then collects its text.
vq_error collect_page(sas7bdat_parse_state *ctx, int64_t page, int kind, int early_stop,
                      int *rows_present) {
    size_t head = (size_t)(ctx->page_header_size - 6);
    vq_error retval =
        sas7bdat_read_exact(ctx, ctx->page_buffer + head, (size_t)ctx->page_size - head);
    if (retval != VQ_ERR_NONE) return retval;
    *rows_present = kind == SAS_PAGE_MIX;
    retval = sas7bdat_collect_text(ctx, ctx->page_buffer, early_stop, rows_present);
    if (retval != VQ_ERR_NONE) sas7bdat_report_page_error(ctx, page);
    return retval;
}

// Reverses blocks [first, last) of the collected list.
void reverse_blocks(sas7bdat_parse_state *ctx, int first, int last) {
    for (int i = first, j = last - 1; i < j; i++, j--) {
        unsigned char *block = ctx->text_blocks[i];
        ctx->text_blocks[i] = ctx->text_blocks[j];
        ctx->text_blocks[j] = block;
        uint64_t size = ctx->text_block_sizes[i];
        ctx->text_block_sizes[i] = ctx->text_block_sizes[j];
        ctx->text_block_sizes[j] = size;
    }
}

// Collects the meta and mix pages from `last` down to `stop` + 1, walking back: data
// pages are passed over until a meta or mix page was met and end the walk after that;
// with `stop_at_rows`, so does a page holding rows (after its blocks are collected).
// The blocks keep the numbering of a walk in file order: each page's blocks are reversed
// as they are collected, and the whole run once more at the end. Returns through `ended`
// the page at which the walk stopped (`stop` when it ran down to it), and through
// `ended_on_rows` whether that was a page holding rows rather than a data page.
vq_error collect_backwards(sas7bdat_parse_state *ctx, int64_t last, int64_t stop, int met,
                           int stop_at_rows, int64_t *ended, int *ended_on_rows) {
    const int first_block = ctx->text_block_count;
    int64_t p = last;
    *ended_on_rows = 0;
    for (; p > stop; p--) {
        uint16_t page_type = 0;
        vq_error retval = read_page_type(ctx, p, &page_type);
        if (retval != VQ_ERR_NONE) return retval;
        sas_page_kind kind = sas7bdat_page_kind(page_type);
        if (kind == SAS_PAGE_DATA) {
            if (met) break;
            continue;
        }
        if (kind == SAS_PAGE_SKIPPED) continue;
        met = 1;
        const int page_first = ctx->text_block_count;
        int rows_present = 0;
        if ((retval = collect_page(ctx, p, kind, 1, &rows_present)) != VQ_ERR_NONE) return retval;
        reverse_blocks(ctx, page_first, ctx->text_block_count);
        if (stop_at_rows && rows_present) {
            *ended_on_rows = 1;
            break;
        }
    }
    reverse_blocks(ctx, first_block, ctx->text_block_count);
    *ended = p;
    return VQ_ERR_NONE;
}

// The pages at the end of the file. After a text pass that reached a data page, these
// are the meta and mix pages after the last data page. After a text pass that stopped
// at a page holding rows (compressed rows sit on meta pages), the walk back also ends
// at the first page holding rows, so that the row pages between are not read twice;
// they are left to the row pass (sas7bdat_row_pass_text) or to collect_unread_pages
// when the blocks found here are not enough.
vq_error collect_trailing_pages(sas7bdat_parse_state *ctx) {
    ctx->late_text_first = ctx->text_block_count;
    const int stop_at_rows = !ctx->text_pass_complete;
    int64_t ended = 0;
    int ended_on_rows = 0;
    vq_error retval = collect_backwards(ctx, ctx->page_count - 1, ctx->text_pass_page, 0,
                                        stop_at_rows, &ended, &ended_on_rows);
    if (retval != VQ_ERR_NONE || !stop_at_rows || ended <= ctx->text_pass_page + 1) return retval;
    ctx->unread_text_first = ctx->text_pass_page + 1;
    ctx->unread_text_end = ended;
    ctx->unread_before_rows = ended_on_rows;
    return VQ_ERR_NONE;
}

// The pages collect_trailing_pages left unread, read for text as a text pass in file
// order would have read them: forward up to the first data page, then, when there is
// one and the range ends at a page holding rows, back from that page to the data page
// before it (a walk from the end of the file would not have stopped there). Their blocks are
// numbered before the trailing pages' blocks, so this is refused when a locator has
// already been resolved against the numbering without them.
vq_error collect_unread_pages(sas7bdat_parse_state *ctx) {
    const int first_block = ctx->text_block_count;
    const int64_t end = ctx->unread_text_end;
    ctx->unread_text_end = ctx->unread_text_first;
    int64_t p = ctx->unread_text_first;
    vq_error retval = VQ_ERR_NONE;
    for (; p < end; p++) {
        uint16_t page_type = 0;
        if ((retval = read_page_type(ctx, p, &page_type)) != VQ_ERR_NONE) return retval;
        sas_page_kind kind = sas7bdat_page_kind(page_type);
        if (kind == SAS_PAGE_DATA) break;
        if (kind == SAS_PAGE_SKIPPED) continue;
        int rows_present = 0;
        if ((retval = collect_page(ctx, p, kind, 0, &rows_present)) != VQ_ERR_NONE) return retval;
    }
    if (p < end && ctx->unread_before_rows) {
        int64_t ended = 0;
        int ended_on_rows = 0;
        retval = collect_backwards(ctx, end - 1, p, 1, 0, &ended, &ended_on_rows);
        if (retval != VQ_ERR_NONE) return retval;
    }
    if (ctx->text_block_count == first_block) return VQ_ERR_NONE;
    if (ctx->late_text_used) return VQ_ERR_INVALID_FILE;
    // Move the new blocks in front of the trailing pages' blocks.
    reverse_blocks(ctx, ctx->late_text_first, first_block);
    reverse_blocks(ctx, first_block, ctx->text_block_count);
    reverse_blocks(ctx, ctx->late_text_first, ctx->text_block_count);
    return VQ_ERR_NONE;
}

// Text on a row page the late scan did not read (`page`, or -1 for none) changes the
// numbering the columns were named with.
vq_error unread_text_conflict(sas7bdat_parse_state *ctx, int64_t page) {
    if (page < 0 || !ctx->late_text_used) return VQ_ERR_NONE;
    sas7bdat_report(ctx,
                    "vorliq: Column text on page %lld, among the rows, was not read before the "
                    "columns were named",
                    (long long)page);
    return VQ_ERR_INVALID_FILE;
}

// Runs `scan` with a page buffer of its own, restoring the row pass's buffer and file
// position afterwards, also on failure.
vq_error with_scan_page(sas7bdat_parse_state *ctx, vq_error (*scan)(sas7bdat_parse_state *)) {
    int64_t position = sas7bdat_tell(ctx);
    if (position == -1) return VQ_ERR_SEEK_FILE;
    unsigned char *scan_page = (unsigned char *)vq_malloc((size_t)ctx->page_size);
    if (!scan_page) return VQ_ERR_ALLOC;
    unsigned char *saved_page = ctx->page_buffer;
    ctx->page_buffer = scan_page;

    vq_error retval = scan(ctx);

    ctx->page_buffer = saved_page;
    free(scan_page);
    int64_t restored = ctx->io->seek_handler(position, VQ_WHENCE_START, ctx->io->io_ctx);
    if (retval == VQ_ERR_NONE && restored == -1) retval = VQ_ERR_SEEK_FILE;
    return retval;
}

// Finds the blocks past those collected so far: first the pages at the end of the file,
// then, only if a block is still missing, the row pages in between. Each runs once. When
// the row pass has already gone past the text pass (its first rows came late), the pages
// in between are read at once: the row pass could not have checked them.
vq_error late_scan(sas7bdat_parse_state *ctx) {
    if (!ctx->late_scan_done) {
        ctx->late_scan_done = 1;
        vq_error retval = with_scan_page(ctx, collect_trailing_pages);
        if (retval == VQ_ERR_NONE && ctx->row_pass_page > ctx->text_pass_page &&
            ctx->unread_text_first < ctx->unread_text_end) {
            retval = with_scan_page(ctx, collect_unread_pages);
        }
        return retval;
    }
    if (ctx->unread_text_first < ctx->unread_text_end) {
        return with_scan_page(ctx, collect_unread_pages);
    }
    return VQ_ERR_INVALID_FILE;
}

}  // namespace

vq_error sas7bdat_collect_text(sas7bdat_parse_state *ctx, const unsigned char *page,
                               int early_stop, int *rows_present) {
    uint64_t pointer_count = sas_read2(page + ctx->page_header_size - 4, ctx->swap_bytes);
    uint64_t table_start = (uint64_t)ctx->page_header_size;
    uint64_t pointer_size = (uint64_t)ctx->pointer_size;
    uint64_t page_size = (uint64_t)ctx->page_size;
    if (table_start + pointer_count * pointer_size > page_size) return VQ_ERR_INVALID_FILE;

    for (uint64_t i = 0; i < pointer_count; i++) {
        uint64_t at = table_start + i * pointer_size;
        sas7bdat_pointer_entry entry;
        vq_error retval = sas7bdat_read_pointer(ctx, page + at, page_size - at, &entry);
        if (retval != VQ_ERR_NONE) return retval;
        if (entry.length == 0) continue;
        if (entry.compression == SAS_COMPRESSION_REFERENCE) {
            if (early_stop) *rows_present = 1;
            continue;
        }
        if (entry.compression == SAS_COMPRESSION_IGNORE) continue;
        if (sas7bdat_check_pointer(ctx, &entry, ctx->page_size, pointer_count) != VQ_ERR_NONE) {
            return VQ_ERR_INVALID_FILE;
        }
        switch (entry.compression) {
            case SAS_COMPRESSION_NONE: break;
            case SAS_COMPRESSION_ROW:
            case SAS_COMPRESSION_TRUNCATED:
            case SAS_COMPRESSION_DELETED:
            case SAS_COMPRESSION_REFERENCED_COMPRESSED:
            case SAS_COMPRESSION_UNUSED_9:
            case SAS_COMPRESSION_UNUSED_13:
                if (early_stop) *rows_present = 1;
                continue;
            default: return VQ_ERR_COMPRESSION;
        }
        int kind = sas7bdat_read_signature(ctx, page + entry.offset);
        if (early_stop && entry.type != 0 && kind == SAS_SUBHEADER_UNKNOWN) {
            *rows_present = 1;
            continue;
        }
        if (kind == SAS_SUBHEADER_COLUMN_TEXT) {
            if ((retval = collect_text_block(ctx, page, &entry)) != VQ_ERR_NONE) return retval;
        }
    }
    return VQ_ERR_NONE;
}

vq_error sas7bdat_scan_text_pages(sas7bdat_parse_state *ctx, int64_t first_page, int early_stop) {
    vq_error retval = VQ_ERR_NONE;
    int64_t p = first_page;
    for (; p < ctx->page_count; p++) {
        uint16_t page_type = 0;
        if ((retval = read_page_type(ctx, p, &page_type)) != VQ_ERR_NONE) break;
        sas_page_kind kind = sas7bdat_page_kind(page_type);
        if (kind == SAS_PAGE_DATA) {
            ctx->text_pass_complete = 1;
            break;
        }
        if (kind == SAS_PAGE_SKIPPED) continue;
        int rows_present = 0;
        if ((retval = collect_page(ctx, p, kind, early_stop, &rows_present)) != VQ_ERR_NONE) break;
        if (early_stop && rows_present) break;
    }
    if (p >= ctx->page_count) ctx->text_pass_complete = 1;
    ctx->text_pass_page = p;
    return retval;
}

vq_error sas7bdat_check_utf8_output(const sas7bdat_parse_state *ctx, const char *text) {
    if (!ctx->utf8_output) return VQ_ERR_NONE;
    return sas7bdat_valid_utf8((const unsigned char *)text, strlen(text)) ? VQ_ERR_NONE
                                                                           : VQ_ERR_CONVERT_INVALID;
}

vq_error sas7bdat_resolve_text(sas7bdat_parse_state *ctx, char *dst, size_t dst_len,
                               sas_text_locator locator) {
    // An empty text needs no block, so its block number is never looked at.
    if (locator.length == 0) {
        if (dst_len == 0) return VQ_ERR_CONVERT_TOO_LONG;
        dst[0] = '\0';
        return VQ_ERR_NONE;
    }
    while (locator.block >= ctx->text_block_count) {
        vq_error retval = late_scan(ctx);
        if (retval != VQ_ERR_NONE) return retval;
    }
    if (ctx->late_scan_done && locator.block >= ctx->late_text_first) ctx->late_text_used = 1;
    if (ctx->text_block_sizes[locator.block] < (uint64_t)locator.offset + locator.length) {
        return VQ_ERR_INVALID_FILE;
    }
    vq_error retval = vq_convert(dst, dst_len, (const char *)ctx->text_blocks[locator.block] + locator.offset,
                                 locator.length, ctx->converter);
    if (retval == VQ_ERR_NONE) retval = sas7bdat_check_utf8_output(ctx, dst);
    return retval;
}

void sas7bdat_free_text_blocks(sas7bdat_parse_state *ctx) {
    if (ctx->text_blocks) {
        for (int i = 0; i < ctx->text_block_count; i++) free(ctx->text_blocks[i]);
    }
    free(ctx->text_blocks);
    free(ctx->text_block_sizes);
    ctx->text_blocks = NULL;
    ctx->text_block_sizes = NULL;
    ctx->text_block_count = 0;
    ctx->text_block_capacity = 0;
}

vq_error sas7bdat_row_pass_page(sas7bdat_parse_state *ctx, int64_t page) {
    ctx->row_pass_page = page;
    if (page < ctx->unread_text_first) return VQ_ERR_NONE;
    if (page >= ctx->unread_text_end) {
        // Text after the last data page of the range counts when the range ends at a page
        // holding rows, whose walk back would have gone on to that data page.
        if (!ctx->unread_before_rows) return VQ_ERR_NONE;
        return unread_text_conflict(ctx, ctx->unread_text_after_data);
    }
    uint16_t page_type = sas_read2(ctx->page_buffer + ctx->page_header_size - 8, ctx->swap_bytes);
    if (sas7bdat_page_kind(page_type) == SAS_PAGE_DATA) {
        ctx->unread_data_seen = 1;
        ctx->unread_text_after_data = 0;
    }
    return VQ_ERR_NONE;
}

vq_error sas7bdat_row_pass_text(sas7bdat_parse_state *ctx) {
    int64_t page = ctx->row_pass_page;
    if (page < ctx->unread_text_first || page >= ctx->unread_text_end) return VQ_ERR_NONE;
    // Text before the first data page would have been numbered first; text after a data
    // page counts only when no other data page follows before the end of the range.
    if (!ctx->unread_data_seen) return unread_text_conflict(ctx, page);
    if (ctx->unread_text_after_data < 0) ctx->unread_text_after_data = page;
    return VQ_ERR_NONE;
}
