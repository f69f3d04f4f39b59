// The decoder's entry point: opens the file, reads the header, runs the text pass and
// the row pass over every page, and releases everything on every path.
#include "sas7bdat.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// The count sits 4 bytes before the end of the page header, after the type (8 before) and the row
// count (6 before): with a 24-byte header, bytes 20 and 21. It is at most 65535, and is widened so
// that offsets computed from it use 64-bit arithmetic.
uint64_t pointer_count_of(const sas7bdat_parse_state *ctx, const unsigned char *page) {
    return sas_read2(page + ctx->page_header_size - 4, ctx->swap_bytes);
}

uint16_t page_type_of(const sas7bdat_parse_state *ctx, const unsigned char *page) {
    return sas_read2(page + ctx->page_header_size - 8, ctx->swap_bytes);
}

// Sorts one pointer entry by its compression code. The order of the tests matters: empty,
// reference and ignored entries must be dealt with before the bounds check, and only entries that
// pass it have their bytes touched.
vq_error handle_entry(sas7bdat_parse_state *ctx, const unsigned char *page, uint64_t pointer_count,
                      uint64_t i) {
    const uint64_t page_size = (uint64_t)ctx->page_size;
    // handle_page has already checked that the whole pointer table fits the page, so `page_size -
    // at` cannot wrap below zero.
    const uint64_t at = (uint64_t)ctx->page_header_size + i * (uint64_t)ctx->pointer_size;
    sas7bdat_pointer_entry entry;
    if (sas7bdat_read_pointer(ctx, page + at, page_size - at, &entry) != VQ_ERR_NONE) {
        return VQ_ERR_INVALID_FILE;
    }
    if (entry.length == 0) return VQ_ERR_NONE;
    // In a reference, `offset` is a page number counting from 1 and `length` an entry number on
    // that page. Neither is a byte range here, so sas7bdat_check_pointer must not see them.
    if (entry.compression == SAS_COMPRESSION_REFERENCE) return sas7bdat_referenced_row(ctx, &entry);
    if (entry.compression == SAS_COMPRESSION_IGNORE) return VQ_ERR_NONE;
    if (sas7bdat_check_pointer(ctx, &entry, ctx->page_size, pointer_count) != VQ_ERR_NONE) {
        return VQ_ERR_INVALID_FILE;
    }
    const unsigned char *subheader = page + entry.offset;
    vq_error retval;
    switch (entry.compression) {
        case SAS_COMPRESSION_NONE: {
            int kind = sas7bdat_read_signature(ctx, subheader);
            // An uncompressed row has no signature of its own. It is recognised by a nonzero type
            // together with leading bytes that match no known subheader; with type 0 the same
            // bytes go on to sas7bdat_handle_subheader.
            if (entry.type != 0 && kind == SAS_SUBHEADER_UNKNOWN) {
                // sas7bdat_deliver_row is given no length, so the entry must hold exactly one row
                // before its bytes are handed over.
                if (entry.length != ctx->row_length) return VQ_ERR_ROW_LENGTH;
                if ((retval = sas7bdat_announce_once(ctx, 1)) != VQ_ERR_NONE) return retval;
                if ((retval = sas7bdat_take_entry_row(ctx, entry.length)) != VQ_ERR_NONE) return retval;
                return sas7bdat_deliver_row(subheader, ctx);
            }
            if (kind == SAS_SUBHEADER_COLUMN_TEXT) return sas7bdat_row_pass_text(ctx);
            // The signature and two more bytes must be present: 10 bytes in a 64-bit file, 6
            // otherwise.
            if (entry.length < (uint64_t)ctx->signature_size + 2) return VQ_ERR_INVALID_FILE;
            return sas7bdat_handle_subheader(ctx, subheader, entry.length, kind);
        }
        // The stored length is that of the compressed bytes, so it is not compared with
        // row_length; sas7bdat_expand_row receives it as the input size.
        case SAS_COMPRESSION_TRUNCATED:
            if ((retval = sas7bdat_announce_once(ctx, 1)) != VQ_ERR_NONE) return retval;
            if ((retval = sas7bdat_take_entry_row(ctx, entry.length)) != VQ_ERR_NONE) return retval;
            return sas7bdat_expand_row(subheader, entry.length, ctx);
        case SAS_COMPRESSION_DELETED:
            // Deleted entries may not outnumber deleted_rows: if that is 3, the fourth such entry
            // makes the file invalid.
            if (ctx->deleted_seen >= ctx->deleted_rows) return VQ_ERR_INVALID_FILE;
            ctx->deleted_seen++;
            return VQ_ERR_NONE;
        // Entries with the ROW and REFERENCED_COMPRESSED codes hold rows that are delivered when a
        // reference entry names them. Delivering them here as well would produce those rows twice.
        case SAS_COMPRESSION_ROW:
        case SAS_COMPRESSION_REFERENCED_COMPRESSED:
        case SAS_COMPRESSION_UNUSED_9:
        case SAS_COMPRESSION_UNUSED_13: return VQ_ERR_NONE;
        default: return VQ_ERR_COMPRESSION;
    }
}

// Works on the page already in page_buffer. A data page has rows straight after its header; other
// pages that are not skipped have a pointer table there, and a mix page has rows as well.
vq_error handle_page(sas7bdat_parse_state *ctx) {
    const unsigned char *page = ctx->page_buffer;
    const uint16_t page_type = page_type_of(ctx, page);
    const sas_page_kind kind = sas7bdat_page_kind(page_type);
    if (kind == SAS_PAGE_SKIPPED) return VQ_ERR_NONE;
    if (kind == SAS_PAGE_DATA) {
        // sas7bdat_page_rows takes no row count as an argument, so the page's own count is stored
        // in the state before the call.
        ctx->page_row_count = sas_read2(page + ctx->page_header_size - 6, ctx->swap_bytes);
        return sas7bdat_page_rows(ctx, page + ctx->page_header_size, page, page_type, ctx->page_size);
    }
    const uint64_t count = pointer_count_of(ctx, page);
    // With a 24-byte header, 12-byte pointers and 100 entries the table ends at 24 + 1200 = 1224.
    // A page smaller than that is refused before an entry is read.
    const uint64_t table_end = (uint64_t)ctx->page_header_size + count * (uint64_t)ctx->pointer_size;
    if (table_end > (uint64_t)ctx->page_size) return VQ_ERR_INVALID_FILE;
    for (uint64_t i = 0; i < count; i++) {
        vq_error retval = handle_entry(ctx, page, count, i);
        if (retval != VQ_ERR_NONE) return retval;
    }
    if (kind != SAS_PAGE_MIX) return VQ_ERR_NONE;
    // Rows on a mix page come after the table, and are read only once every entry has been
    // handled, so subheaders on the same page take effect first.
    uint64_t start = sas7bdat_mix_row_start(page, table_end, ctx->page_size, ctx->regular_release);
    return sas7bdat_page_rows(ctx, page + start, page, page_type, ctx->page_size);
}

// A missing update handler counts as success. Any other result than VQ_ERR_NONE ends the parse,
// which lets the handler stop it between pages.
vq_error call_update(sas7bdat_parse_state *ctx) {
    if (!ctx->io->update_handler) return VQ_ERR_NONE;
    return ctx->io->update_handler((int32_t)ctx->file_size, ctx->progress_handler, ctx->user_ctx,
                                   ctx->io->io_ctx);
}

// A last page cut short is accepted only when it holds plain rows (or nothing).
// "UTF-8" or "UTF8", in any case.
int names_utf8(const char *encoding) {
    const char *rest = encoding;
    // Setting bit 0x20 folds ASCII capitals to small letters ('U' 0x55 becomes 'u' 0x75). A
    // terminating zero becomes 0x20, which matches no letter, so a short name stops the tests
    // before they read past its end.
    if ((rest[0] | 0x20) != 'u' || (rest[1] | 0x20) != 't' || (rest[2] | 0x20) != 'f') return 0;
    rest += 3;
    if (*rest == '-') rest++;
    // The rest must be exactly "8", so a longer name such as "utf-80" is not accepted.
    return strcmp(rest, "8") == 0;
}

// The file must hold every page its header declares. Only a last page of rows (or a
// skipped one) may be cut short: its rows are checked when the row pass reaches them.
vq_error check_declared_size(sas7bdat_parse_state *ctx) {
    // With a 1024-byte header, 4096-byte pages and 3 pages, the last page starts at 9216 and the
    // file needs 13312 bytes. Bytes beyond that are accepted.
    int64_t last = ctx->header_size + (ctx->page_count - 1) * ctx->page_size;
    int64_t tail = ctx->file_size - last;
    if (tail >= ctx->page_size) return VQ_ERR_NONE;
    // The type field ends 6 bytes before the end of the page header, so a shorter tail cannot be
    // classified: with a 24-byte header 17 bytes are refused and 18 are enough. A negative tail,
    // where earlier pages are missing too, is also caught here.
    if (tail <= ctx->page_header_size - 7) {
        sas7bdat_report_truncation(ctx, 0, 0);
        return VQ_ERR_READ_FILE;
    }
    if (ctx->io->seek_handler(last + ctx->page_header_size - 8, VQ_WHENCE_START, ctx->io->io_ctx) == -1) {
        return VQ_ERR_SEEK_FILE;
    }
    unsigned char type_bytes[2];
    vq_error retval = sas7bdat_read_exact(ctx, type_bytes, sizeof type_bytes);
    if (retval != VQ_ERR_NONE) return retval;
    sas_page_kind kind = sas7bdat_page_kind(sas_read2(type_bytes, ctx->swap_bytes));
    if (kind != SAS_PAGE_DATA && kind != SAS_PAGE_SKIPPED) {
        sas7bdat_report_truncation(ctx, 0, 0);
        return VQ_ERR_READ_FILE;
    }
    return VQ_ERR_NONE;
}

// Returns at the first failure without cleaning up; vq_parse_sas7bdat closes the file and releases
// whatever was obtained by then.
vq_error setup(sas7bdat_parse_state *ctx, sas_header_info *hinfo, const char *path) {
    vq_io *io = ctx->io;
    if (io->open_handler(path, io->io_ctx) == -1) return VQ_ERR_OPEN_FILE;
    ctx->file_size = io->seek_handler(0, VQ_WHENCE_END, io->io_ctx);
    if (ctx->file_size == -1) {
        sas7bdat_report(ctx, "vorliq: Failed to seek to end of file");
        return VQ_ERR_SEEK_FILE;
    }
    if (io->seek_handler(0, VQ_WHENCE_START, io->io_ctx) == -1) {
        sas7bdat_report(ctx, "vorliq: Failed to seek to beginning of file");
        return VQ_ERR_SEEK_FILE;
    }
    hinfo->charset_named_by_caller = ctx->file_encoding != NULL;
    vq_error retval = sas_read_header(io, hinfo, ctx->error_handler, ctx->user_ctx);
    if (retval != VQ_ERR_NONE) return retval;
    ctx->header_read = 1;
    // Later arithmetic relies on at least one page: check_declared_size computes the last page's
    // position from page_count - 1.
    if (hinfo->page_count < 1) return VQ_ERR_INVALID_FILE;

    ctx->is_little_endian = hinfo->is_little_endian;
    ctx->is_64bit = hinfo->is_64bit;
    ctx->regular_release = hinfo->regular_release;
    ctx->page_size = hinfo->page_size;
    ctx->page_header_size = hinfo->page_header_size;
    ctx->pointer_size = hinfo->pointer_size;
    ctx->page_count = hinfo->page_count;
    ctx->header_size = hinfo->header_size;
    ctx->created = hinfo->created;
    ctx->modified = hinfo->modified;
    ctx->release_major = hinfo->release_major;
    // 1 only when the byte orders of machine and file differ. It must be set before any page field
    // is read, as sas_read2 depends on it.
    ctx->swap_bytes = machine_is_little_endian() ^ hinfo->is_little_endian;
    ctx->signature_size = hinfo->is_64bit ? 8 : 4;
    // An encoding named by the caller wins over the one in the header. If neither exists,
    // WINDOWS-1252 is assumed below.
    if (!ctx->file_encoding) ctx->file_encoding = hinfo->charset_name;

    // One buffer serves the whole row pass, so pointers into a page hold only until the next page
    // is read over it.
    ctx->page_buffer = (unsigned char *)vq_malloc((size_t)ctx->page_size);
    if (!ctx->page_buffer) return VQ_ERR_ALLOC;

    if (ctx->handler_encoding) {
        const char *source = ctx->file_encoding ? ctx->file_encoding : "WINDOWS-1252";
        // Text already in the handler encoding passes unconverted, except UTF-8: SAS
        // cuts strings at the column width, which can split a character, and the
        // converter drops such a tail and refuses invalid bytes, so only valid UTF-8
        // reaches the handlers.
        if (strcmp(source, ctx->handler_encoding) != 0 || names_utf8(ctx->handler_encoding)) {
            ctx->converter = vq_converter_open(ctx->handler_encoding, source);
            if (!ctx->converter) {
                sas7bdat_report(ctx, "vorliq: Unsupported character set: %s", source);
                if (ctx->file_facts) {
                    // The refused name is kept for the caller, cut to the size of the field if it
                    // is longer.
                    snprintf(ctx->file_facts->charset_name, sizeof ctx->file_facts->charset_name, "%s", source);
                }
                return VQ_ERR_CHARSET;
            }
            ctx->ascii_unchanged = sas7bdat_conversion_keeps_ascii(ctx->handler_encoding, source);
            ctx->utf8_unchanged = names_utf8(source) && names_utf8(ctx->handler_encoding) &&
                                  sas7bdat_conversion_keeps_utf8(ctx->handler_encoding, source);
            ctx->utf8_output = names_utf8(ctx->handler_encoding);
        }
    }
    // The table name can be converted only now, once the converter has been chosen; without one,
    // NULL is passed.
    retval = vq_convert(ctx->table_name, sizeof ctx->table_name, hinfo->table_name,
                        sizeof hinfo->table_name, ctx->converter);
    if (retval == VQ_ERR_NONE) retval = sas7bdat_check_utf8_output(ctx, ctx->table_name);
    if (retval != VQ_ERR_NONE) return retval;

    if ((retval = check_declared_size(ctx)) != VQ_ERR_NONE) return retval;
    if ((retval = sas7bdat_scan_text_pages(ctx, 0, 1)) != VQ_ERR_NONE) return retval;
    // The earlier steps moved the file position. row_pass reads its first page without seeking, so
    // it must start at the end of the header.
    if (io->seek_handler(ctx->header_size, VQ_WHENCE_START, io->io_ctx) == -1) {
        sas7bdat_report(ctx, "vorliq: Failed to seek to position %lld", (long long)ctx->header_size);
        return VQ_ERR_SEEK_FILE;
    }
    return VQ_ERR_NONE;
}

// Reads pages in sequence and seeks only after a gap. This relies on page references restoring the
// file position after loading a page from elsewhere.
vq_error row_pass(sas7bdat_parse_state *ctx) {
    vq_error retval;
    int passed_over = 0;  // the file position is no longer at the next page
    for (int64_t p = 0; p < ctx->page_count; p++) {
        // No page after a page range is read for rows.
        if (ctx->range_end_page > 0 && p >= ctx->range_end_page && ctx->row_size_seen) break;
        if ((retval = call_update(ctx)) != VQ_ERR_NONE) return retval;
        int passed = 0;
        if ((retval = sas7bdat_pass_over_page(ctx, p, &passed)) != VQ_ERR_NONE) return retval;
        if (passed) {
            passed_over = 1;
            continue;
        }
        // If pages 3 to 5 were passed over, one seek is made before page 6, and page 7 then
        // follows without another.
        if (passed_over) {
            passed_over = 0;
            if ((retval = sas7bdat_seek_page(ctx, p)) != VQ_ERR_NONE) return retval;
        }
        if ((retval = sas7bdat_read_exact(ctx, ctx->page_buffer, (size_t)ctx->page_size)) != VQ_ERR_NONE) {
            return retval;
        }
        if ((retval = sas7bdat_row_pass_page(ctx, p)) != VQ_ERR_NONE) return retval;
        if ((retval = handle_page(ctx)) != VQ_ERR_NONE) {
            // An abort is a handler's decision and not damage in the page, so it gets no page
            // error report.
            if (retval != VQ_ERR_ABORTED) sas7bdat_report_page_error(ctx, p);
            return retval;
        }
        // Zero sets no limit here. Otherwise reading stops after the page that brings the count up
        // to the wanted rows.
        if (ctx->rows_wanted != 0 && ctx->rows_delivered >= ctx->rows_wanted) break;
    }
    // Without a row size subheader the file states neither its rows nor their length;
    // decoding it as an empty table would report a damaged file as a sound one.
    if (!ctx->row_size_seen) return VQ_ERR_INVALID_FILE;
    // Covers tables for which no row entry made this call earlier; it comes before the unstored
    // rows are delivered.
    if ((retval = sas7bdat_announce_once(ctx, 0)) != VQ_ERR_NONE) return retval;
    // The rows of a table without columns hold no bytes, so the file need not store them;
    // the ones it does not store are delivered all the same, as rows without cells.
    if (ctx->column_count == 0 && ctx->attribute_count == 0 &&
        (retval = sas7bdat_deliver_unstored_rows(ctx)) != VQ_ERR_NONE) {
        return retval;
    }
    // Too many rows fail just as too few do.
    if (sas7bdat_delivers_rows(ctx) && ctx->rows_delivered != ctx->rows_wanted) {
        sas7bdat_report(ctx, "vorliq: Expected %lld rows in file, found %lld", (long long)ctx->rows_wanted,
                        (long long)ctx->rows_delivered);
        return VQ_ERR_ROW_COUNT;
    }
    return call_update(ctx);
}

// Also works on a state that is only partly set up: calloc left the unused pointers NULL, which
// free accepts, and the converter is tested. The state itself goes last because the other calls
// read it.
void release(sas7bdat_parse_state *ctx) {
    sas7bdat_free_text_blocks(ctx);
    sas7bdat_free_columns(ctx);
    free(ctx->cell_buffer);
    sas7bdat_free_row_plan(ctx);
    free(ctx->page_buffer);
    free(ctx->tally_buffer);
    sas7bdat_free_side_pages(ctx);
    free(ctx->row_buffer);
    if (ctx->converter) vq_converter_close(ctx->converter);
    free(ctx);
}

}  // namespace

extern "C" vq_error vq_parse_sas7bdat(vq_parser *parser, const char *path, void *user_ctx) {
    sas7bdat_parse_state *ctx = (sas7bdat_parse_state *)calloc(1, sizeof(sas7bdat_parse_state));
    sas_header_info *hinfo = (sas_header_info *)calloc(1, sizeof(sas_header_info));
    // The file handler is closed even here, through the parser because ctx may be NULL. Whichever
    // allocation succeeded is freed.
    if (!ctx || !hinfo) {
        parser->io->close_handler(parser->io->io_ctx);
        free(ctx);
        free(hinfo);
        return VQ_ERR_ALLOC;
    }
    ctx->metadata_handler = parser->metadata_handler;
    ctx->note_handler = parser->note_handler;
    ctx->variable_handler = parser->variable_handler;
    ctx->fweight_handler = parser->fweight_handler;
    ctx->value_handler = parser->value_handler;
    ctx->value_label_handler = parser->value_label_handler;
    ctx->error_handler = parser->error_handler;
    ctx->progress_handler = parser->progress_handler;
    ctx->row_handler = parser->row_handler;
    ctx->number_target = parser->number_target;
    ctx->text_target = parser->text_target;
    // Provides ctx->io, which setup and everything after it use, so it must come before them.
    sas7bdat_watch_io(ctx, parser->io);
    ctx->user_ctx = user_ctx;
    ctx->file_encoding = parser->file_character_encoding;
    ctx->handler_encoding = parser->handler_character_encoding;
    // Only positive values are taken over. A cast of -1 would become an enormous unsigned count;
    // zero and negative values leave the field at 0.
    if (parser->row_limit > 0) ctx->rows_wanted = (uint64_t)parser->row_limit;
    if (parser->row_offset > 0) ctx->rows_to_skip = (uint64_t)parser->row_offset;
    if (parser->row_offset > 0) ctx->row_offset_asked = (uint64_t)parser->row_offset;
    if (parser->row_limit > 0) ctx->row_limit_asked = (uint64_t)parser->row_limit;
    ctx->range_first_page = parser->first_page;
    ctx->range_end_page = parser->end_page;
    ctx->unread_text_after_data = -1;
    ctx->file_facts = parser->file_facts;
    if (ctx->file_facts) vq_file_facts_reset(ctx->file_facts);

    vq_error retval = setup(ctx, hinfo, path);
    if (retval == VQ_ERR_NONE) retval = row_pass(ctx);
    // Runs after success and failure alike, while both the state and the header information still
    // exist.
    sas7bdat_record_facts(ctx, hinfo, retval);

    ctx->io->close_handler(ctx->io->io_ctx);
    // The system's reason is added only when a file operation failed and left one; a
    // short read or a damaged structure has already said what went wrong.
    if ((retval == VQ_ERR_OPEN_FILE || retval == VQ_ERR_READ_FILE || retval == VQ_ERR_SEEK_FILE) &&
        ctx->io_failed && ctx->io_error_number != 0) {
        // Uses the error number saved in the state, since closing the file may have changed errno
        // by now.
        sas7bdat_report(ctx, "vorliq: %s (retval = %d): %s (errno = %d)", vq_error_message(retval),
                        retval, strerror(ctx->io_error_number), ctx->io_error_number);
    }
    // Frees ctx too, so nothing may read the state after this; the result is held in a local
    // variable.
    release(ctx);
    free(hinfo);
    return retval;
}
