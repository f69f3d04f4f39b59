// Rows per page told from a page's header, its pointer table and its deleted-row bitmap
// alone, without the bytes of its rows: a row window passes over the pages before its
// first row with a few small reads each, and a page range becomes the row window of the
// rows its pages hold.
#include "sas7bdat.h"

#include <string.h>

namespace {

// The page being tallied, laid out in the tally buffer as it sits in the file: either
// read there whole, or read piece by piece (header, pointer table, a few signatures, the
// bitmap) at the offsets the pieces have in the page.
struct PageView {
    sas7bdat_parse_state *ctx;
    int64_t page;
    int whole;

    // The page's bytes [at, at + size), which lie within the page.
    vq_error fetch(uint64_t at, uint64_t size, const unsigned char **bytes) const {
        unsigned char *into = ctx->tally_buffer + at;
        *bytes = into;
        if (whole || size == 0) return VQ_ERR_NONE;
        const int64_t position = ctx->header_size + page * ctx->page_size + (int64_t)at;
        if (ctx->io->seek_handler(position, VQ_WHENCE_START, ctx->io->io_ctx) == -1) return VQ_ERR_SEEK_FILE;
        const ssize_t got = ctx->io->read_handler(into, (size_t)size, ctx->io->io_ctx);
        return got == (ssize_t)size ? VQ_ERR_NONE : VQ_ERR_READ_FILE;
    }
};

// The rows stored one after another from `first_row`: how many are deleted, by the
// bitmap when the page type says there is one. Anything the row pass would refuse
// marks the tally irregular.
vq_error tally_page_rows(const PageView &view, uint16_t page_type, uint64_t first_row, uint64_t row_count,
                         sas7bdat_page_tally *tally) {
    sas7bdat_parse_state *ctx = view.ctx;
    const uint64_t size = (uint64_t)ctx->page_size;
    const uint64_t row_length = ctx->row_length;
    tally->announces = SAS_TALLY_PLAIN_ROWS;
    if (row_count == 0) return VQ_ERR_NONE;
    if ((row_length == 0 && ctx->column_count != 0) || first_row > size ||
        (row_length > 0 && row_count > (size - first_row) / row_length)) {
        tally->irregular = 1;
        return VQ_ERR_NONE;
    }
    uint64_t deleted = 0;
    if (page_type & SAS_PAGE_TYPE_BITMAP) {
        const uint64_t bitmap_rows = row_count < ctx->total_rows ? row_count : ctx->total_rows;
        const unsigned char *header = ctx->tally_buffer;
        const uint64_t bitmap_offset =
            ctx->is_64bit ? sas_read8(header + 24, ctx->swap_bytes) : sas_read4(header + 12, ctx->swap_bytes);
        if (bitmap_offset > size || bitmap_rows < row_count) {
            tally->irregular = 1;
            return VQ_ERR_NONE;
        }
        const uint64_t bitmap_start = first_row + bitmap_rows * row_length + bitmap_offset;
        const uint64_t bitmap_bytes = (bitmap_rows + 7) / 8;
        if (bitmap_start > size || bitmap_bytes > size - bitmap_start) {
            tally->irregular = 1;
            return VQ_ERR_NONE;
        }
        const unsigned char *bitmap = NULL;
        vq_error retval = view.fetch(bitmap_start, bitmap_bytes, &bitmap);
        if (retval != VQ_ERR_NONE) return retval;
        for (uint64_t i = 0; i < row_count; i++) {
            if (bitmap[i / 8] & (0x80 >> (i % 8))) deleted++;
        }
    }
    tally->deleted_rows += deleted;
    tally->live_rows += row_count - deleted;
    return VQ_ERR_NONE;
}

// Sorts one pointer entry as the row pass would handle it. An uncompressed entry that
// may hold a row needs its signature, one small read.
vq_error tally_entry(const PageView &view, const sas7bdat_pointer_entry &entry, uint64_t pointer_count,
                     sas7bdat_page_tally *tally) {
    sas7bdat_parse_state *ctx = view.ctx;
    if (entry.length == 0 || entry.compression == SAS_COMPRESSION_IGNORE) return VQ_ERR_NONE;
    // A referenced row counts where its code-3 entry is; its own page is not looked at.
    if (entry.compression == SAS_COMPRESSION_REFERENCE) {
        tally->live_rows++;
        if (!tally->announces) tally->announces = SAS_TALLY_ENTRY_ROWS;
        return VQ_ERR_NONE;
    }
    if (sas7bdat_check_pointer(ctx, &entry, ctx->page_size, pointer_count) != VQ_ERR_NONE) {
        tally->irregular = 1;
        return VQ_ERR_NONE;
    }
    switch (entry.compression) {
        case SAS_COMPRESSION_NONE: {
            if (entry.type == 0) {
                tally->holds_subheaders = 1;
                return VQ_ERR_NONE;
            }
            const unsigned char *signature = NULL;
            vq_error retval = view.fetch(entry.offset, (uint64_t)ctx->signature_size, &signature);
            if (retval != VQ_ERR_NONE) return retval;
            const int kind = sas7bdat_read_signature(ctx, ctx->tally_buffer + entry.offset);
            if (kind != SAS_SUBHEADER_UNKNOWN) {
                tally->holds_subheaders = 1;
                return VQ_ERR_NONE;
            }
            if (entry.length != ctx->row_length) {
                tally->irregular = 1;
                return VQ_ERR_NONE;
            }
            tally->live_rows++;
            if (!tally->announces) tally->announces = SAS_TALLY_ENTRY_ROWS;
            return VQ_ERR_NONE;
        }
        case SAS_COMPRESSION_TRUNCATED:
            tally->live_rows++;
            if (!tally->announces) tally->announces = SAS_TALLY_ENTRY_ROWS;
            return VQ_ERR_NONE;
        case SAS_COMPRESSION_DELETED: tally->deleted_rows++; return VQ_ERR_NONE;
        case SAS_COMPRESSION_ROW:
        case SAS_COMPRESSION_REFERENCED_COMPRESSED:
        case SAS_COMPRESSION_UNUSED_9:
        case SAS_COMPRESSION_UNUSED_13: return VQ_ERR_NONE;
        default: tally->irregular = 1; return VQ_ERR_NONE;
    }
}

// Tallies page `page` (see sas7bdat_page_tally). `mix_row_count` is the row count a mix
// page's rows are walked with; `rows_left` bounds it (the rows the file has not yet
// stored before this page). Not whole: stops at the first subheader, as the page is
// then decoded anyway.
vq_error tally_page(const PageView &view, uint64_t mix_row_count, uint64_t rows_left, sas7bdat_page_tally *tally) {
    sas7bdat_parse_state *ctx = view.ctx;
    memset(tally, 0, sizeof *tally);
    const uint64_t header_size = (uint64_t)ctx->page_header_size;
    const unsigned char *header = NULL;
    vq_error retval = view.fetch(0, header_size, &header);
    if (retval != VQ_ERR_NONE) return retval;
    tally->page_type = sas_read2(header + header_size - 8, ctx->swap_bytes);
    tally->block_count = sas_read2(header + header_size - 6, ctx->swap_bytes);
    const sas_page_kind kind = sas7bdat_page_kind(tally->page_type);
    if (kind == SAS_PAGE_SKIPPED) return VQ_ERR_NONE;
    if (kind == SAS_PAGE_DATA) return tally_page_rows(view, tally->page_type, header_size, tally->block_count, tally);

    const uint64_t count = sas_read2(header + header_size - 4, ctx->swap_bytes);
    const uint64_t table_end = header_size + count * (uint64_t)ctx->pointer_size;
    const uint64_t page_size = (uint64_t)ctx->page_size;
    if (table_end > page_size) {
        tally->irregular = 1;
        return VQ_ERR_NONE;
    }
    const unsigned char *table = NULL;
    if ((retval = view.fetch(header_size, table_end - header_size, &table)) != VQ_ERR_NONE) return retval;
    for (uint64_t i = 0; i < count; i++) {
        const uint64_t at = header_size + i * (uint64_t)ctx->pointer_size;
        sas7bdat_pointer_entry entry;
        if (sas7bdat_read_pointer(ctx, ctx->tally_buffer + at, page_size - at, &entry) != VQ_ERR_NONE) {
            tally->irregular = 1;
            return VQ_ERR_NONE;
        }
        if ((retval = tally_entry(view, entry, count, tally)) != VQ_ERR_NONE) return retval;
        if (tally->irregular || (tally->holds_subheaders && !view.whole)) return VQ_ERR_NONE;
    }
    if (kind != SAS_PAGE_MIX) return VQ_ERR_NONE;
    // The gap bytes that decide where a mix page's rows start follow the pointer table.
    const unsigned char *gap = NULL;
    if (table_end % 8 == 4 && table_end + 4 <= page_size &&
        (retval = view.fetch(table_end, 4, &gap)) != VQ_ERR_NONE) {
        return retval;
    }
    const uint64_t first_row = sas7bdat_mix_row_start(ctx->tally_buffer, table_end, ctx->page_size, ctx->regular_release);
    const uint64_t rows = mix_row_count < rows_left ? mix_row_count : rows_left;
    const int announced_by_entries = tally->announces;
    retval = tally_page_rows(view, tally->page_type, first_row, rows, tally);
    // Entry rows before the page's own rows announced the columns first.
    if (announced_by_entries) tally->announces = announced_by_entries;
    return retval;
}

vq_error ensure_tally_buffer(sas7bdat_parse_state *ctx) {
    if (ctx->tally_buffer) return VQ_ERR_NONE;
    ctx->tally_buffer = (unsigned char *)vq_malloc((size_t)ctx->page_size);
    return ctx->tally_buffer ? VQ_ERR_NONE : VQ_ERR_ALLOC;
}

}  // namespace

vq_error sas7bdat_tally_page(sas7bdat_parse_state *ctx, int64_t page, int whole, uint64_t mix_row_count,
                             uint64_t rows_left, sas7bdat_page_tally *tally) {
    vq_error retval = ensure_tally_buffer(ctx);
    if (retval != VQ_ERR_NONE) return retval;
    if (whole) {
        if ((retval = sas7bdat_seek_page(ctx, page)) != VQ_ERR_NONE) return retval;
        if ((retval = sas7bdat_read_exact(ctx, ctx->tally_buffer, (size_t)ctx->page_size)) != VQ_ERR_NONE) {
            return retval;
        }
    }
    const PageView view = {ctx, page, whole};
    return tally_page(view, mix_row_count, rows_left, tally);
}

vq_error sas7bdat_pass_over_page(sas7bdat_parse_state *ctx, int64_t page, int *passed) {
    *passed = 0;
    if (ctx->rows_to_skip == 0 || !ctx->row_size_seen || !sas7bdat_delivers_rows(ctx)) return VQ_ERR_NONE;
    sas7bdat_page_tally tally;
    // A page that cannot be tallied, or not passed over, is decoded from its start (which
    // also reports what is wrong with it).
    if (sas7bdat_tally_page(ctx, page, 0, ctx->page_row_count, UINT64_MAX, &tally) != VQ_ERR_NONE ||
        tally.irregular || tally.holds_subheaders || tally.live_rows > ctx->rows_to_skip ||
        tally.deleted_rows > (uint64_t)(ctx->deleted_rows - ctx->deleted_seen)) {
        return sas7bdat_seek_page(ctx, page);
    }
    // What decoding the page would have done, without its rows: the row pass notes the
    // page (it looks at the page type in the page buffer), a data page sets the row
    // count mix pages are walked with, the first rows announce the columns.
    memcpy(ctx->page_buffer, ctx->tally_buffer, (size_t)ctx->page_header_size);
    vq_error retval = sas7bdat_row_pass_page(ctx, page);
    if (retval != VQ_ERR_NONE) return retval;
    if (sas7bdat_page_kind(tally.page_type) == SAS_PAGE_DATA) ctx->page_row_count = tally.block_count;
    if (tally.announces != 0 &&
        (retval = sas7bdat_announce_once(ctx, tally.announces == SAS_TALLY_ENTRY_ROWS)) != VQ_ERR_NONE) {
        return retval;
    }
    ctx->rows_to_skip -= tally.live_rows;
    ctx->deleted_seen += tally.deleted_rows;
    *passed = 1;
    return VQ_ERR_NONE;
}

vq_error sas7bdat_apply_page_range(sas7bdat_parse_state *ctx) {
    const int64_t position = sas7bdat_tell(ctx);
    if (position == -1) return VQ_ERR_SEEK_FILE;
    const int64_t end = ctx->range_end_page > 0 && ctx->range_end_page < ctx->page_count ? ctx->range_end_page
                                                                                         : ctx->page_count;
    uint64_t rows_before = 0;
    uint64_t rows_in = 0;
    uint64_t stored = 0;                       // rows of the pages tallied, deleted or not
    uint64_t mix_row_count = ctx->page_row_count;  // follows the data pages, as in the row pass
    vq_error retval = VQ_ERR_NONE;
    for (int64_t p = 0; p < end && retval == VQ_ERR_NONE; p++) {
        const uint64_t rows_left = stored < ctx->total_rows ? ctx->total_rows - stored : 0;
        sas7bdat_page_tally tally;
        retval = sas7bdat_tally_page(ctx, p, 0, mix_row_count, rows_left, &tally);
        if (retval == VQ_ERR_NONE && tally.holds_subheaders && !tally.irregular) {
            retval = sas7bdat_tally_page(ctx, p, 1, mix_row_count, rows_left, &tally);
        }
        if (retval != VQ_ERR_NONE) break;
        if (tally.irregular) {
            sas7bdat_report(ctx, "vorliq: The rows of page %lld cannot be counted for the page range",
                            (long long)p);
            retval = VQ_ERR_INVALID_FILE;
            break;
        }
        if (sas7bdat_page_kind(tally.page_type) == SAS_PAGE_DATA) mix_row_count = tally.block_count;
        stored += tally.live_rows + tally.deleted_rows;
        if (p < ctx->range_first_page) {
            rows_before += tally.live_rows;
        } else {
            rows_in += tally.live_rows;
        }
    }
    const int64_t back = ctx->io->seek_handler(position, VQ_WHENCE_START, ctx->io->io_ctx);
    if (retval != VQ_ERR_NONE) return retval;
    if (back == -1) return VQ_ERR_SEEK_FILE;
    // The row window applies to the rows of the range.
    const uint64_t offset = ctx->row_offset_asked < rows_in ? ctx->row_offset_asked : rows_in;
    uint64_t wanted = rows_in - offset;
    if (ctx->row_limit_asked > 0 && ctx->row_limit_asked < wanted) wanted = ctx->row_limit_asked;
    ctx->rows_to_skip = rows_before + offset;
    ctx->rows_wanted = wanted;
    return VQ_ERR_NONE;
}
