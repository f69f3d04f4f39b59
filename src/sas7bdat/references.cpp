// Rows reached through code-3 entries: the entry names a page and an entry on it that
// holds the row. The named pages are kept in a few slots, so references that go back and
// forth between pages read each page once, and the bytes read for references are capped
// by the file's size, so no pattern of references makes a small file cost unbounded work.
#include "sas7bdat.h"

#include <stdlib.h>

namespace {

uint16_t page_type_of(const sas7bdat_parse_state *ctx, const unsigned char *page) {
    return sas_read2(page + ctx->page_header_size - 8, ctx->swap_bytes);
}

int slot_count(const sas7bdat_parse_state *ctx) {
    int64_t fitting = SAS_SIDE_PAGE_CACHE_LIMIT / ctx->page_size;
    if (fitting < 2) return 2;
    return fitting < SAS_SIDE_PAGE_SLOTS ? (int)fitting : SAS_SIDE_PAGE_SLOTS;
}

// The slot holding page `index`, or NULL.
sas7bdat_side_page *held_page(sas7bdat_parse_state *ctx, int64_t index) {
    for (int k = 0; k < slot_count(ctx); k++) {
        if (ctx->side_pages[k].bytes && ctx->side_pages[k].index == index) return &ctx->side_pages[k];
    }
    return NULL;
}

// A slot to read a page into: an unused one, else the least recently used.
vq_error free_slot(sas7bdat_parse_state *ctx, sas7bdat_side_page **slot) {
    sas7bdat_side_page *oldest = NULL;
    for (int k = 0; k < slot_count(ctx); k++) {
        sas7bdat_side_page *candidate = &ctx->side_pages[k];
        if (!candidate->bytes) {
            candidate->bytes = (unsigned char *)vq_malloc((size_t)ctx->page_size);
            if (!candidate->bytes) return VQ_ERR_ALLOC;
            candidate->index = -1;
            *slot = candidate;
            return VQ_ERR_NONE;
        }
        if (!oldest || candidate->last_use < oldest->last_use) oldest = candidate;
    }
    *slot = oldest;
    return VQ_ERR_NONE;
}

// Reads page `index` into a slot, leaving the file position where it was.
vq_error load_page(sas7bdat_parse_state *ctx, int64_t index, sas7bdat_side_page **loaded) {
    const uint64_t limit = (uint64_t)SAS_REFERENCE_READ_FACTOR * (uint64_t)ctx->file_size;
    if (ctx->reference_bytes_read + (uint64_t)ctx->page_size > limit) {
        sas7bdat_report(ctx,
                        "vorliq: Row references would read more than %d times the file's %lld bytes; "
                        "the file's references are damaged",
                        SAS_REFERENCE_READ_FACTOR, (long long)ctx->file_size);
        return VQ_ERR_INVALID_FILE;
    }
    sas7bdat_side_page *slot = NULL;
    vq_error retval = free_slot(ctx, &slot);
    if (retval != VQ_ERR_NONE) return retval;
    int64_t position = sas7bdat_tell(ctx);
    if (position == -1) return VQ_ERR_SEEK_FILE;
    if ((retval = sas7bdat_seek_page(ctx, index)) != VQ_ERR_NONE) return retval;
    // The slot's old content is about to be overwritten.
    slot->index = -1;
    ctx->reference_bytes_read += (uint64_t)ctx->page_size;
    retval = sas7bdat_read_exact(ctx, slot->bytes, (size_t)ctx->page_size);
    if (retval == VQ_ERR_NONE) slot->index = index;
    int64_t back = ctx->io->seek_handler(position, VQ_WHENCE_START, ctx->io->io_ctx);
    if (retval == VQ_ERR_NONE && back == -1) {
        sas7bdat_report(ctx, "vorliq: Failed to seek to position %lld", (long long)position);
        retval = VQ_ERR_SEEK_FILE;
    }
    *loaded = slot;
    return retval;
}

// The row that entry `entry_number` (1-based) of the held page `index` stores.
vq_error deliver_entry(sas7bdat_parse_state *ctx, const unsigned char *page, int64_t index,
                       uint64_t entry_number) {
    const uint64_t page_size = (uint64_t)ctx->page_size;
    const sas_page_kind kind = sas7bdat_page_kind(page_type_of(ctx, page));
    if (kind == SAS_PAGE_DATA || kind == SAS_PAGE_SKIPPED) {
        sas7bdat_report(ctx, "vorliq: A row reference names page %lld, which is a %s page and holds no entries",
                        (long long)index, kind == SAS_PAGE_DATA ? "data" : "skipped");
        return VQ_ERR_INVALID_FILE;
    }
    const uint64_t count = sas_read2(page + ctx->page_header_size - 4, ctx->swap_bytes);
    const uint64_t at = (uint64_t)ctx->page_header_size + (entry_number - 1) * (uint64_t)ctx->pointer_size;
    if (entry_number - 1 >= count || at + (uint64_t)ctx->pointer_size > page_size) {
        sas7bdat_report(ctx, "vorliq: A row reference names entry %llu of page %lld, which has %llu entries",
                        (unsigned long long)entry_number, (long long)index, (unsigned long long)count);
        return VQ_ERR_INVALID_FILE;
    }
    sas7bdat_pointer_entry target;
    if (sas7bdat_read_pointer(ctx, page + at, page_size - at, &target) != VQ_ERR_NONE ||
        sas7bdat_check_pointer(ctx, &target, ctx->page_size, count) != VQ_ERR_NONE) {
        sas7bdat_report(ctx, "vorliq: A row reference names entry %llu of page %lld, whose pointer lies outside the page",
                        (unsigned long long)entry_number, (long long)index);
        return VQ_ERR_INVALID_FILE;
    }
    vq_error retval = sas7bdat_announce_once(ctx, 1);
    if (retval != VQ_ERR_NONE) return retval;
    if (target.compression == SAS_COMPRESSION_ROW) {
        if (target.type == 0 ||
            sas7bdat_read_signature(ctx, page + target.offset) != SAS_SUBHEADER_UNKNOWN) {
            sas7bdat_report(ctx, "vorliq: A row reference names entry %llu of page %lld, which holds no row",
                            (unsigned long long)entry_number, (long long)index);
            return VQ_ERR_INVALID_FILE;
        }
        if (target.length != ctx->row_length) return VQ_ERR_ROW_LENGTH;
        if ((retval = sas7bdat_take_entry_row(ctx, target.length)) != VQ_ERR_NONE) return retval;
        return sas7bdat_deliver_row(page + target.offset, ctx);
    }
    if (target.compression == SAS_COMPRESSION_REFERENCED_COMPRESSED) {
        if ((retval = sas7bdat_take_entry_row(ctx, target.length)) != VQ_ERR_NONE) return retval;
        return sas7bdat_expand_row(page + target.offset, target.length, ctx);
    }
    sas7bdat_report(ctx, "vorliq: A row reference names entry %llu of page %lld, whose compression code %u holds no row",
                    (unsigned long long)entry_number, (long long)index, (unsigned)target.compression);
    return VQ_ERR_COMPRESSION;
}

}  // namespace

vq_error sas7bdat_referenced_row(sas7bdat_parse_state *ctx, const sas7bdat_pointer_entry *entry) {
    const uint64_t index = entry->offset - 1;  // page 0 wraps and is refused here
    if (index >= (uint64_t)ctx->page_count) {
        sas7bdat_report(ctx, "vorliq: A row reference names page number %llu (counting from 1), but the file has %lld pages",
                        (unsigned long long)entry->offset, (long long)ctx->page_count);
        return VQ_ERR_INVALID_FILE;
    }
    sas7bdat_side_page *slot = held_page(ctx, (int64_t)index);
    if (!slot) {
        vq_error retval = load_page(ctx, (int64_t)index, &slot);
        if (retval != VQ_ERR_NONE) return retval;
    }
    slot->last_use = ++ctx->side_page_clock;
    return deliver_entry(ctx, slot->bytes, (int64_t)index, entry->length);
}

void sas7bdat_free_side_pages(sas7bdat_parse_state *ctx) {
    for (int k = 0; k < SAS_SIDE_PAGE_SLOTS; k++) {
        free(ctx->side_pages[k].bytes);
        ctx->side_pages[k].bytes = NULL;
    }
}
