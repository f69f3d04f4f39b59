// The subheaders that describe the table (row size, column size, column names,
// attributes, formats and labels) and the announcement of the metadata and variables.
#include "sas7bdat.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// Decodes the subheaders describing the table into the parse state, then builds the variables from
// them and passes them to the caller's handlers. sas7bdat_handle_subheader picks the decoder by
// kind; names, attributes and formats each fill the shared ctx->columns array through a counter of
// their own, so the n-th entry of each kind lands in the same descriptor. Names, formats and
// labels are held as locators until sas7bdat_announce_once triggers the building of variables,
// which is when their text is resolved. Fields are 8 or 4 bytes wide depending on ctx->is_64bit,
// which is why most offsets come in pairs.
uint64_t read_field(const sas7bdat_parse_state *ctx, const unsigned char *data) {
    return ctx->is_64bit ? sas_read8(data, ctx->swap_bytes) : sas_read4(data, ctx->swap_bytes);
}

// Compares the two bytes after the signature with the remainder computed from the subheader's
// length, so a length that disagrees with the content is refused before any entry is read.
vq_error check_remainder(const sas7bdat_parse_state *ctx, const unsigned char *subheader,
                         uint64_t length) {
    int64_t remainder = sas_subheader_remainder((int64_t)length, ctx->signature_size);
    if ((int64_t)sas_read2(subheader + ctx->signature_size, ctx->swap_bytes) != remainder) {
        return VQ_ERR_INVALID_FILE;
    }
    return VQ_ERR_NONE;
}

// Entries of a column name or attributes subheader. A subheader shorter than its fixed
// part contributes none.
uint64_t entry_count(const sas7bdat_parse_state *ctx, uint64_t length, uint64_t entry_size) {
    uint64_t fixed = ctx->is_64bit ? 28 : 20;
    // The guard keeps the unsigned subtraction from wrapping to a huge count. A 64-bit attributes
    // subheader of 60 bytes gives (60 - 28) / 16 = 2 entries; leftover bytes short of a whole
    // entry are dropped.
    return length < fixed ? 0 : (length - fixed) / entry_size;
}

// Reads the row counts, row length, file label and compression name, then fits the caller's
// requested rows to what the file holds. The minimum length covers the fixed offsets at the front
// as well as the locators counted back from the end.
vq_error handle_row_size(sas7bdat_parse_state *ctx, const unsigned char *subheader, uint64_t length) {
    const int wide = ctx->is_64bit;
    if (length < (uint64_t)(wide ? 250 : 190)) return VQ_ERR_INVALID_FILE;
    uint32_t row_length = (uint32_t)read_field(ctx, subheader + (wide ? 40 : 20));
    uint64_t total = read_field(ctx, subheader + (wide ? 48 : 24));
    uint64_t deleted = read_field(ctx, subheader + (wide ? 56 : 28));
    uint64_t mix_rows = read_field(ctx, subheader + (wide ? 120 : 60));
    // The number of available rows is computed below as total minus deleted, which would wrap if
    // this did not hold.
    if (total < deleted) return VQ_ERR_INVALID_FILE;
    if (total > (uint64_t)SAS_MAX_ROWS) {
        sas7bdat_report(ctx, "This reader supports at most %lld physical observations.",
                        (long long)SAS_MAX_ROWS);
        return VQ_ERR_INVALID_FILE;
    }
    // Every row, deleted or not, takes at least its row length on a page or one pointer
    // entry, so the pages cannot hold more rows than this; a larger count is damage, and
    // refusing it keeps readers from sizing their buffers by it.
    const uint64_t least_row_bytes =
        row_length < (uint64_t)ctx->pointer_size ? row_length : (uint64_t)ctx->pointer_size;
    const uint64_t page_bytes = (uint64_t)ctx->page_count * (uint64_t)ctx->page_size;
    // Dividing instead of multiplying avoids overflow, and a least size of 0 skips the test. Ten
    // pages of 4096 bytes with a least size of 24 allow 40960 / 24 = 1706 rows.
    if (least_row_bytes > 0 && total > page_bytes / least_row_bytes) return VQ_ERR_INVALID_FILE;
    ctx->total_rows = total;
    ctx->deleted_rows = deleted;

    vq_error retval;
    // This locator and the compression one sit at fixed distances from the end of the subheader,
    // not from its start. A length of 0 means there is no text to resolve.
    sas_text_locator label = sas7bdat_read_locator(ctx, subheader + length - 130);
    if (label.length != 0) {
        retval = sas7bdat_resolve_text(ctx, ctx->file_label, sizeof ctx->file_label, label);
        if (retval != VQ_ERR_NONE) return retval;
    }
    sas_text_locator compression = sas7bdat_read_locator(ctx, subheader + length - 118);
    if (compression.length != 0) {
        // Eight characters plus the terminator; zero-filling lets the comparison read all eight
        // bytes even when the text is shorter.
        char text[9] = {0};
        retval = sas7bdat_resolve_text(ctx, text, sizeof text, compression);
        if (retval != VQ_ERR_NONE) return retval;
        ctx->uses_rdc = memcmp(text, "SASYZCR2", 8) == 0;
    }

    ctx->row_length = row_length;
    // A table without columns has rows of no bytes, and nothing to expand them into.
    if (row_length > 0 && (retval = sas7bdat_grow((void **)&ctx->row_buffer, row_length)) != VQ_ERR_NONE) {
        return retval;
    }
    ctx->page_row_count = mix_rows;
    ctx->row_size_seen = 1;

    // Deleted rows do not count towards the window. With 100 rows, 10 of them deleted, 80 to skip
    // and 20 wanted, 90 are available, 10 remain and rows_wanted becomes 10. A request of 0 stands
    // for all remaining rows, but once this block is done 0 means that there are none to deliver.
    uint64_t available = ctx->total_rows - ctx->deleted_rows;
    if (ctx->rows_to_skip >= available) {
        ctx->rows_to_skip = available;
        ctx->rows_wanted = 0;
    } else {
        uint64_t rest = available - ctx->rows_to_skip;
        if (ctx->rows_wanted == 0 || ctx->rows_wanted > rest) ctx->rows_wanted = rest;
    }
    if (ctx->range_first_page > 0 || ctx->range_end_page > 0) return sas7bdat_apply_page_range(ctx);
    return VQ_ERR_NONE;
}

vq_error handle_column_size(sas7bdat_parse_state *ctx, const unsigned char *subheader,
                            uint64_t length) {
    // The count must stay fixed once set, because ctx->variables is allocated with this many slots
    // and sas7bdat_free_columns walks it by the same number.
    if (ctx->column_count != 0 || ctx->columns_announced) return VQ_ERR_INVALID_FILE;
    if (length < (uint64_t)(ctx->is_64bit ? 16 : 8)) return VQ_ERR_INVALID_FILE;
    ctx->column_count = (uint32_t)read_field(ctx, subheader + (ctx->is_64bit ? 8 : 4));
    // Reserving now gives every declared column a zeroed descriptor, even one that no format
    // subheader ever describes.
    return sas7bdat_reserve_columns(ctx, ctx->column_count);
}

// Each call describes one column, the next in order, with format_count as its index.
vq_error handle_column_format(sas7bdat_parse_state *ctx, const unsigned char *subheader,
                              uint64_t length) {
    const int wide = ctx->is_64bit;
    // The last locator starts at 52 or 40 and, like its neighbours, takes 6 bytes, hence 58 and
    // 46.
    if (length < (uint64_t)(wide ? 58 : 46)) return VQ_ERR_INVALID_FILE;
    // Growing may move the array, so the descriptor's address is taken only afterwards.
    vq_error retval = sas7bdat_reserve_columns(ctx, (uint64_t)ctx->format_count + 1);
    if (retval != VQ_ERR_NONE) return retval;
    sas7bdat_column_desc *column = &ctx->columns[ctx->format_count++];
    const unsigned char *base = subheader + (wide ? 24 : 12);
    column->format_width = sas_read2(base, ctx->swap_bytes);
    column->format_decimals = sas_read2(base + 2, ctx->swap_bytes);
    column->informat_width = sas_read2(base + 4, ctx->swap_bytes);
    column->informat_decimals = sas_read2(base + 6, ctx->swap_bytes);
    column->informat_ref = sas7bdat_read_locator(ctx, subheader + (wide ? 40 : 28));
    column->format_ref = sas7bdat_read_locator(ctx, subheader + (wide ? 46 : 34));
    column->label_ref = sas7bdat_read_locator(ctx, subheader + (wide ? 52 : 40));
    return VQ_ERR_NONE;
}

// Appends the offset, width and type of a run of columns. A table may spread them over several
// subheaders: if the first brought 100 entries, the next one starts at column 100.
vq_error handle_column_attributes(sas7bdat_parse_state *ctx, const unsigned char *subheader,
                                  uint64_t length) {
    vq_error retval = check_remainder(ctx, subheader, length);
    if (retval != VQ_ERR_NONE) return retval;
    const int wide = ctx->is_64bit;
    const uint64_t entry_size = wide ? 16 : 12;
    uint64_t count = entry_count(ctx, length, entry_size);
    uint64_t first = (uint64_t)ctx->attribute_count;
    if ((retval = sas7bdat_reserve_columns(ctx, first + count)) != VQ_ERR_NONE) return retval;
    ctx->attribute_count = (int)(first + count);
    const unsigned char *entry = subheader + ctx->signature_size + 8;
    for (uint64_t j = first; j < first + count; j++, entry += entry_size) {
        sas7bdat_column_desc *column = &ctx->columns[j];
        column->offset = read_field(ctx, entry);
        column->width = sas_read4(entry + (wide ? 8 : 4), ctx->swap_bytes);
        if (column->width > ctx->max_column_width) ctx->max_column_width = column->width;
        // Type 1 is numeric and 2 is text; any other value refuses the file.
        uint8_t type = entry[wide ? 14 : 10];
        if (type == 1) {
            column->type = VQ_T_DOUBLE;
        } else if (type == 2) {
            column->type = VQ_T_STRING;
        } else {
            return VQ_ERR_INVALID_FILE;
        }
        column->index = (int)j;
    }
    return VQ_ERR_NONE;
}

// Appends name locators the way handle_column_attributes appends its entries, but at 8 bytes per
// entry in both layouts. No text is looked up here.
vq_error handle_column_name(sas7bdat_parse_state *ctx, const unsigned char *subheader,
                            uint64_t length) {
    vq_error retval = check_remainder(ctx, subheader, length);
    if (retval != VQ_ERR_NONE) return retval;
    uint64_t count = entry_count(ctx, length, 8);
    uint64_t first = (uint64_t)ctx->name_count;
    if ((retval = sas7bdat_reserve_columns(ctx, first + count)) != VQ_ERR_NONE) return retval;
    ctx->name_count = (int)(first + count);
    const unsigned char *entry = subheader + ctx->signature_size + 8;
    for (uint64_t j = first; j < first + count; j++, entry += 8) {
        ctx->columns[j].name_ref = sas7bdat_read_locator(ctx, entry);
    }
    return VQ_ERR_NONE;
}

// Resolves one text field of a variable; a failed conversion leaves the field empty so
// that the diagnostic can print it.
vq_error resolve_field(sas7bdat_parse_state *ctx, char *field, size_t size, sas_text_locator locator) {
    vq_error retval = sas7bdat_resolve_text(ctx, field, size, locator);
    if (retval != VQ_ERR_NONE) field[0] = '\0';
    return retval;
}

// Checks the width against the type first: numbers take 3 to 8 bytes, strings at most 32767. The
// first failure ends the work, leaving the later fields untouched.
vq_error fill_variable(sas7bdat_parse_state *ctx, vq_variable_t *variable,
                       const sas7bdat_column_desc *column) {
    if (column->type == VQ_T_DOUBLE && (column->width < 3 || column->width > 8)) {
        return VQ_ERR_INVALID_FILE;
    }
    if (column->type == VQ_T_STRING && column->width > 32767) return VQ_ERR_INVALID_FILE;
    vq_error retval = resolve_field(ctx, variable->name, sizeof variable->name, column->name_ref);
    if (retval != VQ_ERR_NONE) return retval;
    retval = resolve_field(ctx, variable->format, sizeof variable->format, column->format_ref);
    if (retval != VQ_ERR_NONE) return retval;
    // Has to follow the resolving of the format name, since it appends the width and decimals to
    // that text in place.
    retval = sas7bdat_finish_format(variable->format, sizeof variable->format,
                                    column->format_width, column->format_decimals);
    if (retval != VQ_ERR_NONE) return retval;
    retval = resolve_field(ctx, variable->informat, sizeof variable->informat, column->informat_ref);
    if (retval != VQ_ERR_NONE) return retval;
    retval = sas7bdat_finish_format(variable->informat, sizeof variable->informat,
                                    column->informat_width, column->informat_decimals);
    if (retval != VQ_ERR_NONE) return retval;
    return resolve_field(ctx, variable->label, sizeof variable->label, column->label_ref);
}

}  // namespace

// Makes room for at least `count` descriptors. Pointers into ctx->columns taken before the call
// may be stale after it.
vq_error sas7bdat_reserve_columns(sas7bdat_parse_state *ctx, uint64_t count) {
    if ((uint64_t)ctx->column_capacity >= count) return VQ_ERR_NONE;
    const uint64_t most = VQ_MAX_MALLOC_SIZE / sizeof(sas7bdat_column_desc);
    if (count > most) return VQ_ERR_ALLOC;
    // Formats arrive one subheader per column: grow geometrically, within the limit.
    uint64_t capacity = (uint64_t)ctx->column_capacity * 2;
    // Doubling 100 serves a request for 101 with 200, while an empty array asked for 5 gets
    // exactly 5. The cap below cannot undercut the request, which was already checked against it.
    if (capacity < count) capacity = count;
    if (capacity > most) capacity = most;
    vq_error retval = sas7bdat_grow((void **)&ctx->columns, capacity * sizeof(sas7bdat_column_desc));
    if (retval != VQ_ERR_NONE) return retval;
    // Only the new tail is cleared, as the descriptors before it may already be filled in.
    memset(&ctx->columns[ctx->column_capacity], 0,
           (size_t)(capacity - (uint64_t)ctx->column_capacity) * sizeof(sas7bdat_column_desc));
    ctx->column_capacity = (int)capacity;
    return VQ_ERR_NONE;
}

vq_error sas7bdat_handle_subheader(sas7bdat_parse_state *ctx, const unsigned char *subheader,
                                   uint64_t length, int kind) {
    switch (kind) {
        case SAS_SUBHEADER_ROW_SIZE: return handle_row_size(ctx, subheader, length);
        case SAS_SUBHEADER_COLUMN_SIZE: return handle_column_size(ctx, subheader, length);
        case SAS_SUBHEADER_COLUMN_FORMAT: return handle_column_format(ctx, subheader, length);
        case SAS_SUBHEADER_COLUMN_ATTRS: return handle_column_attributes(ctx, subheader, length);
        case SAS_SUBHEADER_COLUMN_NAME: return handle_column_name(ctx, subheader, length);
        // These kinds are accepted but change nothing here; a kind not named in the switch refuses
        // the file.
        case SAS_SUBHEADER_COUNTS:
        case SAS_SUBHEADER_COLUMN_TEXT:
        case SAS_SUBHEADER_COLUMN_LIST:
        case SAS_SUBHEADER_IGNORED: return VQ_ERR_NONE;
        default: return VQ_ERR_INVALID_FILE;
    }
}

// Completes a format name in place: "DATE" with width 9 becomes "DATE9.", an empty name with 8 and
// 2 becomes "8.2", and "BEST" without numbers becomes "BEST.". An empty name without numbers stays
// empty. Decimals without a width are refused.
vq_error sas7bdat_finish_format(char *text, size_t text_size, int width, int decimals) {
    if (width == 0 && decimals != 0) return VQ_ERR_INVALID_FILE;
    // A name that already has its period counts as complete, so separate numbers beside it are a
    // contradiction.
    if (strchr(text, '.')) {
        return (width == 0 && decimals == 0) ? VQ_ERR_NONE : VQ_ERR_INVALID_FILE;
    }
    char suffix[32];
    if (text[0] == '\0' && width == 0) return VQ_ERR_NONE;
    if (decimals != 0) {
        snprintf(suffix, sizeof suffix, "%d.%d", width, decimals);
    } else if (width != 0) {
        snprintf(suffix, sizeof suffix, "%d.", width);
    } else {
        snprintf(suffix, sizeof suffix, ".");
    }
    size_t used = strlen(text);
    size_t added = strlen(suffix);
    // The extra 1 is for the terminator, which the copy below brings along. Text that does not fit
    // is refused, not cut.
    if (used + added + 1 > text_size) return VQ_ERR_INVALID_FILE;
    memcpy(text + used, suffix, added + 1);
    return VQ_ERR_NONE;
}

// Calls the metadata handler first, then creates each variable and offers it to the variable
// handler, which may keep it, skip it or abort.
vq_error sas7bdat_announce_columns(sas7bdat_parse_state *ctx, int compressed) {
    if (ctx->metadata_handler) {
        // Lives on the stack, so a handler must not keep its address after returning.
        vq_metadata metadata;
        memset(&metadata, 0, sizeof metadata);
        // The count after skipping and limiting, not the number of rows stored in the file.
        metadata.row_count = (int64_t)ctx->rows_wanted;
        metadata.var_count = ctx->column_count;
        metadata.creation_time = ctx->created;
        metadata.modified_time = ctx->modified;
        metadata.file_format_version = ctx->release_major;
        // The RDC flag matters only when the caller reports compression; compressed data without
        // that flag is announced as RLE.
        metadata.compression = !compressed ? VQ_CMP_NONE : ctx->uses_rdc ? VQ_CMP_RDC : VQ_CMP_RLE;
        metadata.endianness = ctx->is_little_endian ? VQ_ENDIAN_LITTLE : VQ_ENDIAN_BIG;
        metadata.table_name = ctx->table_name;
        metadata.file_label = ctx->file_label;
        metadata.file_encoding = ctx->file_encoding;
        metadata.file_format_is_64bit = ctx->is_64bit ? 1 : 0;
        if (ctx->metadata_handler(&metadata, ctx->user_ctx) != 0) return VQ_ERR_ABORTED;
    }
    if (ctx->column_count == 0) return VQ_ERR_NONE;
    // A column without an attributes entry has no place in the row; its cells would be
    // invented, so such a file is refused (this also ties the number of variables built
    // here to descriptors the file actually holds).
    if ((uint64_t)ctx->attribute_count < ctx->column_count) return VQ_ERR_INVALID_FILE;
    // Every column takes at least a 12-byte attributes entry and an 8-byte name entry
    // of the file; a count beyond that comes from entries read more than once.
    if ((uint64_t)ctx->column_count * 20 > (uint64_t)ctx->file_size) return VQ_ERR_INVALID_FILE;
    // Stored in the parse state at once, so sas7bdat_free_columns can release a partly built list.
    // It passes every slot to free, so slots not yet filled must be null.
    ctx->variables = (vq_variable_t **)vq_calloc(ctx->column_count, sizeof(vq_variable_t *));
    if (!ctx->variables) return VQ_ERR_ALLOC;

    int kept = 0;
    for (uint32_t i = 0; i < ctx->column_count; i++) {
        const sas7bdat_column_desc *column = &ctx->columns[i];
        vq_variable_t *variable = (vq_variable_t *)vq_calloc(1, sizeof(vq_variable_t));
        if (!variable) return VQ_ERR_ALLOC;
        variable->index = (int32_t)i;
        // Counts only the variables kept so far. If the second of three is skipped, the indexes
        // are 0, 1, 1: the skipped one shares its number with the next.
        variable->index_after_skipping = kept;
        variable->type = column->type;
        variable->storage_width = column->width;
        vq_error retval = fill_variable(ctx, variable, column);
        if (retval != VQ_ERR_NONE) {
            if (retval == VQ_ERR_CONVERT_INVALID) {
                sas7bdat_report(ctx,
                                "vorliq: Error converting variable #%d info to specified "
                                "encoding: %s %s (%s)",
                                (int)i, variable->name, variable->format, variable->label);
            }
            // The variable is not in ctx->variables yet, so it has to be freed here, and only
            // after the report has printed its fields.
            free(variable);
            return retval;
        }
        // From here on the parse state owns the variable, so the abort below need not free it.
        ctx->variables[i] = variable;
        int answer = VQ_CB_CONTINUE;
        if (ctx->variable_handler) {
            answer = ctx->variable_handler((int)i, variable, variable->format, ctx->user_ctx);
        }
        if (answer == VQ_CB_ABORT) return VQ_ERR_ABORTED;
        if (answer == VQ_CB_SKIP_VARIABLE) {
            variable->skip = 1;
        } else {
            kept++;
        }
    }
    return VQ_ERR_NONE;
}

// Must run while column_count still has the value the variables were allocated with. Clearing the
// pointers makes a second call harmless.
void sas7bdat_free_columns(sas7bdat_parse_state *ctx) {
    if (ctx->variables) {
        for (uint32_t i = 0; i < ctx->column_count; i++) free(ctx->variables[i]);
    }
    free(ctx->variables);
    free(ctx->columns);
    ctx->variables = NULL;
    ctx->columns = NULL;
    ctx->column_capacity = 0;
}

// Lets callers ask repeatedly while the handlers hear of the columns once. The flag is set only
// after success, and from then on handle_column_size refuses further column counts.
vq_error sas7bdat_announce_once(sas7bdat_parse_state *ctx, int compressed) {
    if (ctx->columns_announced) return VQ_ERR_NONE;
    vq_error retval = sas7bdat_announce_columns(ctx, compressed);
    if (retval != VQ_ERR_NONE) return retval;
    ctx->columns_announced = 1;
    return VQ_ERR_NONE;
}
