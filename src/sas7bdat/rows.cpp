// Rows and cells: the rows of data and mix pages with their deleted-row bitmap, the
// row window, compressed rows, numeric cells with SAS missing values, string cells.
#include "sas7bdat.h"
#include "cell_text.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

void sas_assign_tag(vq_value *value, uint8_t tag) {
    char letter = 0;
    if (tag == 0) {
        letter = '_';
    } else if (tag >= 2 && tag <= 27) {
        letter = (char)(tag + 63);
    } else if ((tag >= 'A' && tag <= 'Z') || tag == '_') {
        letter = (char)tag;
    }
    if (letter) {
        value->tag = letter;
        value->is_tagged_missing = 1;
        value->is_system_missing = 0;
    } else {
        value->tag = 0;
        value->is_system_missing = 1;
        value->is_tagged_missing = 0;
    }
}

namespace {

#if defined(__BYTE_ORDER__) && defined(__ORDER_LITTLE_ENDIAN__)
inline int host_is_little_endian() { return __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__; }
#else
inline int host_is_little_endian() { return machine_is_little_endian(); }
#endif

}  // namespace

namespace {

// The stored bytes are placed where they sit in an 8-byte double of the file's byte order
// (the top bytes), the rest zeroed, and the whole read as one word: no per-byte loop.
inline uint64_t numeric_bits(const unsigned char *cell, uint32_t width, int is_little_endian) {
    uint64_t bits;
    if (width == 8) {
        memcpy(&bits, cell, sizeof bits);
    } else {
        unsigned char word[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        if (width > 8) width = 8;
        memcpy(is_little_endian ? word + (8 - width) : word, cell, width);
        memcpy(&bits, word, sizeof bits);
    }
    return host_is_little_endian() == (is_little_endian ? 1 : 0) ? bits : __builtin_bswap64(bits);
}

inline void numeric_value(const unsigned char *cell, uint32_t width, int is_little_endian,
                          vq_value *value) {
    uint64_t bits = numeric_bits(cell, width, is_little_endian);
    const uint64_t exponent = 0x7FF0000000000000ULL;
    const uint64_t fraction = 0x000FFFFFFFFFFFFFULL;
    if ((bits & exponent) == exponent && (bits & fraction) != 0) {
        const uint64_t quiet_nan = 0x7FF8000000000000ULL;
        memcpy(&value->v.as_double, &quiet_nan, sizeof quiet_nan);
        sas_assign_tag(value, (uint8_t)~(bits >> 40));
    } else {
        memcpy(&value->v.as_double, &bits, sizeof bits);
    }
}

}  // namespace

uint64_t sas7bdat_numeric_bits(const unsigned char *cell, uint32_t width, int is_little_endian) {
    return numeric_bits(cell, width, is_little_endian);
}

vq_value sas7bdat_numeric_value(const unsigned char *cell, uint32_t width, int is_little_endian) {
    vq_value value;
    memset(&value, 0, sizeof value);
    value.type = VQ_T_DOUBLE;
    numeric_value(cell, width, is_little_endian, &value);
    return value;
}

uint64_t sas7bdat_mix_row_start(const unsigned char *page, uint64_t table_end, int64_t page_size,
                                int regular_release) {
    if (table_end % 8 == 4 && table_end + 4 <= (uint64_t)page_size) {
        const unsigned char *gap = page + table_end;
        int all_zero = gap[0] == 0 && gap[1] == 0 && gap[2] == 0 && gap[3] == 0;
        int all_blank = gap[0] == 0x20 && gap[1] == 0x20 && gap[2] == 0x20 && gap[3] == 0x20;
        if (all_zero || all_blank || regular_release) return table_end + 4;
    }
    return table_end;
}

namespace {

// Converts `probe` with a fresh converter and tells whether it came out unchanged.
int converts_unchanged(const char *to_encoding, const char *from_encoding, const char *probe,
                       size_t length) {
    vq_converter converter = vq_converter_open(to_encoding, from_encoding);
    if (!converter) return 0;
    char converted[4 * 128 + 1];
    vq_error retval = vq_convert(converted, sizeof converted, probe, length, converter);
    vq_converter_close(converter);
    return retval == VQ_ERR_NONE && memcmp(converted, probe, length) == 0 && converted[length] == '\0';
}

}  // namespace

int sas7bdat_conversion_keeps_ascii(const char *to_encoding, const char *from_encoding) {
    char every_byte[127];
    for (int i = 0; i < 127; i++) every_byte[i] = (char)(i + 1);
    if (!converts_unchanged(to_encoding, from_encoding, every_byte, sizeof every_byte)) return 0;
    // Encodings that shift state with ASCII bytes (ISO-2022 escapes, HZ, UTF-7) turn at
    // least one of these into something else.
    static const char *const shifts[] = {"\x1B$B\x30\x21\x1B(B", "\x1B$A\x30\x21\x1B(B",
                                         "\x1B$)C\x0E\x30\x21\x0F", "~{\x30\x21~}", "+AGE-"};
    for (const char *shift : shifts) {
        if (!converts_unchanged(to_encoding, from_encoding, shift, strlen(shift))) return 0;
    }
    return 1;
}

int sas7bdat_conversion_keeps_utf8(const char *to_encoding, const char *from_encoding) {
    // Latin, Greek, CJK, a private-use and a noncharacter code point, U+FFFD, an emoji
    // and the last code point.
    static const char probe[] = "\xC3\xA9\xCE\xA9\xE4\xB8\xAD\xEE\x80\x80\xEF\xBF\xBE\xEF\xBF\xBD"
                                "\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF";
    return converts_unchanged(to_encoding, from_encoding, probe, sizeof probe - 1);
}

namespace {

vq_error ensure_cell_buffer(sas7bdat_parse_state *ctx) {
    uint64_t needed = 4 * ctx->max_column_width + 1;
    if (ctx->cell_buffer && ctx->cell_buffer_size >= needed) return VQ_ERR_NONE;
    char *buffer = (char *)vq_malloc((size_t)needed);
    if (!buffer) return VQ_ERR_ALLOC;
    free(ctx->cell_buffer);
    ctx->cell_buffer = buffer;
    ctx->cell_buffer_size = needed;
    return VQ_ERR_NONE;
}

// How one string cell is handed over, whoever receives it. Returns VQ_ERR_NONE with
// *unchanged set when the cell's first *length bytes pass as they stand, or with the
// text converted into `dst` (`dst_len` bytes of room, NUL-terminated, *length bytes
// before the NUL or the first inner NUL); -1 for a blank cell left out; otherwise the
// conversion error, once reported.
#if defined(__GNUC__)
__attribute__((always_inline))  // on both the per-cell and the per-row paths
#endif
inline vq_error string_cell_text(sas7bdat_parse_state *ctx, const unsigned char *cell, uint32_t width,
                                 uint32_t index, int omit_blank, char *dst, size_t dst_len, size_t *length,
                                 int *unchanged) {
    // Most cells need no conversion: one pass trims them and one tells whether their
    // bytes pass unchanged. The rest (inner NULs, bytes the converter changes or
    // refuses) take the converter's path, which trims again.
    const size_t trimmed = sas7bdat_trimmed_length(cell, width);
    if (trimmed == 0) {
        if (omit_blank) return -1;
        *length = 0;
        *unchanged = 1;
        return VQ_ERR_NONE;
    }
    vq_converter converter = ctx->converter;
    const int kind = sas7bdat_text_kind(cell, trimmed, width);
    if (!(kind & SAS7BDAT_TEXT_NUL) &&
        (!converter || (kind == 0 && ctx->ascii_unchanged) ||
         (ctx->utf8_unchanged && sas7bdat_valid_utf8(cell, trimmed)))) {
        *length = trimmed;
        *unchanged = 1;
        return VQ_ERR_NONE;
    }
    if (converter && ctx->ascii_unchanged && !(kind & SAS7BDAT_TEXT_HIGH)) converter = NULL;
    uint64_t converted = 0;
    vq_error retval = vq_convert_sas_cell(dst, dst_len, (const char *)cell, width, converter, omit_blank, &converted);
    // Some converters pass sequences UTF-8 forbids (glibc's, from UTF-8: code points
    // beyond U+10FFFF and five-byte forms); text handed on as UTF-8 must not hold them.
    if (retval == VQ_ERR_NONE && ctx->utf8_output && !sas7bdat_valid_utf8((const unsigned char *)dst, converted)) {
        retval = VQ_ERR_CONVERT_INVALID;
    }
    if (retval == VQ_ERR_NONE) {
        *length = (size_t)converted;
        *unchanged = 0;
        return VQ_ERR_NONE;
    }
    if (retval == -1) return -1;
    sas7bdat_report(ctx, "vorliq: Error converting string (row=%llu, col=%u) to specified encoding: %.*s",
                    (unsigned long long)(ctx->rows_delivered + 1), index + 1, (int)width, (const char *)cell);
    return retval;
}

vq_error deliver_string(sas7bdat_parse_state *ctx, vq_variable_t *variable,
                        const sas7bdat_column_desc *column, const unsigned char *cell,
                        vq_value *value, int *deliver) {
    size_t length = 0;
    int unchanged = 0;
    const vq_error retval = string_cell_text(ctx, cell, column->width, (uint32_t)column->index,
                                             variable->omit_blank_strings, ctx->cell_buffer,
                                             (size_t)ctx->cell_buffer_size, &length, &unchanged);
    if (retval == -1) {
        *deliver = 0;
        return VQ_ERR_NONE;
    }
    if (retval != VQ_ERR_NONE) return retval;
    if (unchanged) {
        // The value handler gets the bytes NUL-terminated, in the cell buffer.
        if (length > 0) memcpy(ctx->cell_buffer, cell, length);
        ctx->cell_buffer[length] = '\0';
    }
    variable->converted_length = length;
    value->v.as_string = ctx->cell_buffer;
    *deliver = 1;
    return VQ_ERR_NONE;
}

// Lists one string cell for the text target at `*out` (and moves past it), or nothing
// for a blank cell left out. A converted text goes to `slot`, the column's own part of
// the conversion area, with the cell buffer's room.
#if defined(__GNUC__)
__attribute__((always_inline))  // the per-row path's inner loop
#endif
inline vq_error list_text(sas7bdat_parse_state *ctx, const sas7bdat_text_column *text, const unsigned char *row,
                          char *slot, vq_text_cell **out) {
    const unsigned char *cell = row + text->offset;
    size_t length = 0;
    int unchanged = 0;
    const vq_error retval = string_cell_text(ctx, cell, text->width, text->index, text->omit_blank, slot,
                                             (size_t)ctx->row_plan.cell_buffer_size, &length, &unchanged);
    if (retval == -1) return VQ_ERR_NONE;
    if (retval != VQ_ERR_NONE) return retval;
    vq_text_cell *listed = (*out)++;
    listed->text = unchanged ? (const char *)cell : slot;
    listed->length = length;
    listed->column = text->target;
    return VQ_ERR_NONE;
}

}  // namespace

namespace {

// One cell handed to the value handler (every cell without a row handler; with one, the
// cells not stored in bulk).
#if defined(__GNUC__)
__attribute__((always_inline))  // the per-cell path's inner loop
#endif
inline vq_error deliver_cell(sas7bdat_parse_state *ctx, uint32_t i, const unsigned char *row) {
    vq_variable_t *variable = ctx->variables[i];
    const sas7bdat_column_desc *column = &ctx->columns[i];
    const uint64_t row_length = ctx->row_length;
    if (column->offset > row_length || column->offset + column->width > row_length) {
        return VQ_ERR_INVALID_FILE;
    }
    const unsigned char *cell = row + column->offset;
    vq_value value;
    if (column->type == VQ_T_STRING) {
        memset(&value, 0, sizeof value);
        value.type = VQ_T_STRING;
        int deliver = 0;
        vq_error retval = deliver_string(ctx, variable, column, cell, &value, &deliver);
        if (retval != VQ_ERR_NONE) return retval;
        if (!deliver) return VQ_ERR_NONE;
    } else {
        if (column->width < 1 || column->width > 8) return VQ_ERR_INVALID_FILE;
        memset(&value, 0, sizeof value);
        value.type = VQ_T_DOUBLE;
        numeric_value(cell, column->width, ctx->is_little_endian, &value);
    }
    if (ctx->value_handler((int64_t)ctx->rows_delivered, variable, value, ctx->user_ctx) != 0) {
        return VQ_ERR_ABORTED;
    }
    return VQ_ERR_NONE;
}

// What a missing cell is stored as in bulk, for each tag byte: the same tag the value
// handler would be given, looked up in the user's table.
void fill_missing_table(sas7bdat_row_plan *plan, const double *missing_values) {
    const uint64_t quiet_nan_bits = 0x7FF8000000000000ULL;
    double quiet_nan;
    memcpy(&quiet_nan, &quiet_nan_bits, sizeof quiet_nan);
    for (int t = 0; t < 256; t++) {
        if (!missing_values) {
            plan->missing_by_tag_byte[t] = quiet_nan;
            continue;
        }
        vq_value probe;
        memset(&probe, 0, sizeof probe);
        sas_assign_tag(&probe, (uint8_t)t);
        plan->missing_by_tag_byte[t] =
            probe.is_tagged_missing ? missing_values[(unsigned char)probe.tag] : missing_values[1];
    }
}

// Whether column i's cells go to the user's column rather than the value handler.
int stored_in_bulk(const sas7bdat_parse_state *ctx, uint32_t i) {
    const vq_number_target *target = ctx->number_target;
    const size_t index = (size_t)ctx->variables[i]->index;
    return ctx->columns[i].type != VQ_T_STRING && target && target->columns && index < target->column_count &&
           target->columns[index];
}

// The user's column number for column i's texts when they are listed in bulk, else
// VQ_TEXT_PER_CELL.
int32_t listed_in_bulk(const sas7bdat_parse_state *ctx, uint32_t i) {
    const vq_text_target *target = ctx->text_target;
    const size_t index = (size_t)ctx->variables[i]->index;
    if (ctx->columns[i].type != VQ_T_STRING || !target || !target->columns || index >= target->column_count) {
        return VQ_TEXT_PER_CELL;
    }
    return target->columns[index] >= 0 ? target->columns[index] : VQ_TEXT_PER_CELL;
}

vq_error build_row_plan(sas7bdat_parse_state *ctx) {
    sas7bdat_free_row_plan(ctx);
    sas7bdat_row_plan *plan = &ctx->row_plan;
    const uint32_t count = ctx->column_count;
    if (count > 0) {
        plan->numbers = (sas7bdat_number_cell *)vq_malloc(count * sizeof *plan->numbers);
        plan->cells = (uint32_t *)vq_malloc(count * sizeof *plan->cells);
        if (!plan->numbers || !plan->cells) return VQ_ERR_ALLOC;
    }
    const vq_number_target *target = ctx->number_target;
    const uint64_t row_length = ctx->row_length;
    const uint64_t slot_size = ctx->cell_buffer_size;
    // Texts go in bulk only while every listed column can have a slot of the cell
    // buffer's size in the conversion area within the allocation limit; beyond that
    // (thousands of wide columns) they go to the value handler one by one.
    uint32_t listed = 0;
    for (uint32_t i = 0; i < count; i++) {
        if (!ctx->variables[i]->skip && listed_in_bulk(ctx, i) != VQ_TEXT_PER_CELL) listed++;
    }
    const int texts_in_bulk = listed > 0 && slot_size > 0 && listed <= VQ_MAX_MALLOC_SIZE / slot_size;
    if (texts_in_bulk) {
        plan->texts = (sas7bdat_text_column *)vq_malloc(listed * sizeof *plan->texts);
        plan->text_cells = (vq_text_cell *)vq_malloc(listed * sizeof *plan->text_cells);
        plan->conversion_area = (char *)vq_malloc((size_t)(listed * slot_size));
        if (!plan->texts || !plan->text_cells || !plan->conversion_area) return VQ_ERR_ALLOC;
    }
    plan->in_file_order = 0;
    for (uint32_t i = 0; i < count; i++) {
        const vq_variable_t *variable = ctx->variables[i];
        if (variable->skip) continue;
        const sas7bdat_column_desc *column = &ctx->columns[i];
        if (column->offset > row_length || column->offset + column->width > row_length) {
            plan->in_file_order = 1;
        }
        const int32_t text_target = texts_in_bulk ? listed_in_bulk(ctx, i) : VQ_TEXT_PER_CELL;
        if (stored_in_bulk(ctx, i)) {
            // A cell out of its row, or of a width no double has, fails the row where
            // the value handler would meet it: such rows go column by column.
            if (column->width < 1 || column->width > 8) plan->in_file_order = 1;
            sas7bdat_number_cell *number = &plan->numbers[plan->number_count++];
            number->offset = (uint32_t)column->offset;
            number->width = column->width;
            number->index = (uint32_t)variable->index;
        } else if (text_target != VQ_TEXT_PER_CELL) {
            sas7bdat_text_column *text = &plan->texts[plan->text_count++];
            text->offset = (uint32_t)column->offset;
            text->width = column->width;
            text->column = i;
            text->index = (uint32_t)column->index;
            text->target = text_target;
            text->omit_blank = variable->omit_blank_strings;
        } else if (ctx->value_handler) {
            plan->cells[plan->cell_count++] = i;
        }
    }
    plan->all_wide = 1;
    for (uint32_t j = 0; j < plan->number_count; j++) {
        if (plan->numbers[j].width != 8) plan->all_wide = 0;
    }
    fill_missing_table(plan, target ? target->missing_values : NULL);
    plan->columns = ctx->columns;
    plan->column_count = count;
    plan->row_length = ctx->row_length;
    plan->cell_buffer_size = slot_size;
    plan->ready = 1;
    return VQ_ERR_NONE;
}

// The numeric cells of one row into the user's columns: one pass over the plan, no
// value record and no call per cell. `Swap`: the file's byte order is not the host's.
// `AllWide`: every cell has 8 bytes, none needs widening.
template <bool Swap, bool AllWide>
void store_numbers(const unsigned char *row, const sas7bdat_row_plan *plan, double *const *columns,
                   size_t slot, int is_little_endian) {
    // Shifted left by one, dropping the sign: a NaN has all exponent bits and a non-zero
    // fraction, so it lies above the infinity.
    const uint64_t infinity_shifted = 0xFFE0000000000000ULL;
    const sas7bdat_number_cell *numbers = plan->numbers;
    const uint32_t count = plan->number_count;
    for (uint32_t j = 0; j < count; j++) {
        const sas7bdat_number_cell number = numbers[j];
        const unsigned char *cell = row + number.offset;
        uint64_t bits;
        if (AllWide || number.width == 8) {
            memcpy(&bits, cell, sizeof bits);
        } else {
            unsigned char word[8] = {0, 0, 0, 0, 0, 0, 0, 0};
            memcpy(is_little_endian ? word + (8 - number.width) : word, cell, number.width);
            memcpy(&bits, word, sizeof bits);
        }
        if (Swap) bits = __builtin_bswap64(bits);
        double value;
        if ((bits << 1) > infinity_shifted) {
            value = plan->missing_by_tag_byte[(uint8_t)~(bits >> 40)];
        } else {
            memcpy(&value, &bits, sizeof value);
        }
        columns[number.index][slot] = value;
    }
}

// Hands the row's listed texts (`listed` of them, from the plan's list) to the text
// target and calls the row handler.
inline vq_error finish_row(sas7bdat_parse_state *ctx, size_t listed) {
    vq_text_target *texts = ctx->text_target;
    if (texts) {
        texts->cells = ctx->row_plan.text_cells;
        texts->cell_count = listed;
    }
    if (ctx->row_handler((int64_t)ctx->rows_delivered, ctx->user_ctx) != 0) return VQ_ERR_ABORTED;
    ctx->rows_delivered++;
    return VQ_ERR_NONE;
}

// The row column by column in file order, numbers stored one at a time: for rows whose
// plan holds a cell that cannot be decoded, so that they fail at the same cell as with
// the value handler alone.
vq_error deliver_row_in_file_order(const unsigned char *row, sas7bdat_parse_state *ctx) {
    const vq_number_target *target = ctx->number_target;
    const sas7bdat_row_plan *plan = &ctx->row_plan;
    const uint64_t row_length = ctx->row_length;
    vq_text_cell *listed = plan->text_cells;
    uint32_t next_text = 0;
    for (uint32_t i = 0; i < ctx->column_count; i++) {
        if (ctx->variables[i]->skip) continue;
        const sas7bdat_column_desc *column = &ctx->columns[i];
        if (next_text < plan->text_count && plan->texts[next_text].column == i) {
            if (column->offset > row_length || column->offset + column->width > row_length) {
                return VQ_ERR_INVALID_FILE;
            }
            const uint32_t t = next_text++;
            vq_error retval = list_text(ctx, &plan->texts[t], row,
                                        plan->conversion_area + (size_t)t * plan->cell_buffer_size, &listed);
            if (retval != VQ_ERR_NONE) return retval;
            continue;
        }
        if (!stored_in_bulk(ctx, i)) {
            if (!ctx->value_handler) continue;
            vq_error retval = deliver_cell(ctx, i, row);
            if (retval != VQ_ERR_NONE) return retval;
            continue;
        }
        if (column->offset > row_length || column->offset + column->width > row_length) {
            return VQ_ERR_INVALID_FILE;
        }
        if (column->width < 1 || column->width > 8) return VQ_ERR_INVALID_FILE;
        const uint64_t bits = numeric_bits(row + column->offset, column->width, ctx->is_little_endian);
        double value;
        if ((bits << 1) > 0xFFE0000000000000ULL) {
            value = plan->missing_by_tag_byte[(uint8_t)~(bits >> 40)];
        } else {
            memcpy(&value, &bits, sizeof value);
        }
        target->columns[ctx->variables[i]->index][target->row] = value;
    }
    return finish_row(ctx, (size_t)(listed - plan->text_cells));
}

// The row's string cells for the text target, and those for the value handler, in file
// order between them so that a row with two faulty cells fails at the first.
vq_error deliver_row_texts(const unsigned char *row, sas7bdat_parse_state *ctx, size_t *listed_count) {
    const sas7bdat_row_plan *plan = &ctx->row_plan;
    const sas7bdat_text_column *texts = plan->texts;
    const uint32_t text_count = plan->text_count;
    const uint32_t cell_count = plan->cell_count;
    const size_t slot_size = (size_t)plan->cell_buffer_size;
    vq_text_cell *listed = plan->text_cells;
    if (cell_count == 0) {
        char *slot = plan->conversion_area;
        for (uint32_t t = 0; t < text_count; t++, slot += slot_size) {
            vq_error retval = list_text(ctx, &texts[t], row, slot, &listed);
            if (retval != VQ_ERR_NONE) return retval;
        }
    } else {
        uint32_t t = 0;
        for (uint32_t c = 0; c < cell_count || t < text_count;) {
            vq_error retval;
            if (t < text_count && (c == cell_count || texts[t].column < plan->cells[c])) {
                retval = list_text(ctx, &texts[t], row, plan->conversion_area + (size_t)t * slot_size, &listed);
                t++;
            } else {
                retval = deliver_cell(ctx, plan->cells[c++], row);
            }
            if (retval != VQ_ERR_NONE) return retval;
        }
    }
    *listed_count = (size_t)(listed - plan->text_cells);
    return VQ_ERR_NONE;
}

vq_error deliver_planned_row(const unsigned char *row, sas7bdat_parse_state *ctx) {
    sas7bdat_row_plan *plan = &ctx->row_plan;
    if (!plan->ready || plan->columns != ctx->columns || plan->column_count != ctx->column_count ||
        plan->row_length != ctx->row_length || plan->cell_buffer_size != ctx->cell_buffer_size) {
        vq_error retval = build_row_plan(ctx);
        if (retval != VQ_ERR_NONE) return retval;
    }
    if (plan->in_file_order) return deliver_row_in_file_order(row, ctx);
    if (plan->number_count > 0) {
        const vq_number_target *target = ctx->number_target;
        const int is_little_endian = ctx->is_little_endian ? 1 : 0;
        double *const *columns = target->columns;
        const size_t slot = target->row;
        const bool swap = host_is_little_endian() != is_little_endian;
        if (plan->all_wide) {
            if (swap) {
                store_numbers<true, true>(row, plan, columns, slot, is_little_endian);
            } else {
                store_numbers<false, true>(row, plan, columns, slot, is_little_endian);
            }
        } else if (swap) {
            store_numbers<true, false>(row, plan, columns, slot, is_little_endian);
        } else {
            store_numbers<false, false>(row, plan, columns, slot, is_little_endian);
        }
    }
    size_t listed = 0;
    if (plan->text_count == 0) {
        for (uint32_t c = 0; c < plan->cell_count; c++) {
            vq_error retval = deliver_cell(ctx, plan->cells[c], row);
            if (retval != VQ_ERR_NONE) return retval;
        }
    } else {
        vq_error retval = deliver_row_texts(row, ctx, &listed);
        if (retval != VQ_ERR_NONE) return retval;
    }
    return finish_row(ctx, listed);
}

}  // namespace

int sas7bdat_delivers_rows(const sas7bdat_parse_state *ctx) {
    return ctx->value_handler != NULL || ctx->row_handler != NULL;
}

void sas7bdat_free_row_plan(sas7bdat_parse_state *ctx) {
    sas7bdat_row_plan *plan = &ctx->row_plan;
    free(plan->numbers);
    free(plan->cells);
    free(plan->texts);
    free(plan->text_cells);
    free(plan->conversion_area);
    plan->numbers = NULL;
    plan->cells = NULL;
    plan->texts = NULL;
    plan->text_cells = NULL;
    plan->conversion_area = NULL;
    plan->number_count = 0;
    plan->cell_count = 0;
    plan->text_count = 0;
    plan->ready = 0;
    // A target left pointing at the freed list would be read after the parse.
    if (ctx->text_target) {
        ctx->text_target->cells = NULL;
        ctx->text_target->cell_count = 0;
    }
}

vq_error sas7bdat_deliver_unstored_rows(sas7bdat_parse_state *ctx) {
    while (ctx->rows_delivered < ctx->rows_wanted) {
        if (ctx->row_handler) {
            vq_error retval = finish_row(ctx, 0);
            if (retval != VQ_ERR_NONE) return retval;
        } else {
            ctx->rows_delivered++;  // no cell to hand to a value handler
        }
    }
    return VQ_ERR_NONE;
}

vq_error sas7bdat_deliver_row(const unsigned char *row, sas7bdat_parse_state *ctx) {
    if (ctx->rows_delivered >= ctx->rows_wanted) return VQ_ERR_NONE;
    if (ctx->rows_to_skip > 0) {
        ctx->rows_to_skip--;
        return VQ_ERR_NONE;
    }
    if (!sas7bdat_delivers_rows(ctx)) {
        ctx->rows_delivered++;
        return VQ_ERR_NONE;
    }
    vq_error retval = ensure_cell_buffer(ctx);
    if (retval != VQ_ERR_NONE) return retval;
    if (ctx->row_handler) return deliver_planned_row(row, ctx);
    for (uint32_t i = 0; i < ctx->column_count; i++) {
        if (ctx->variables[i]->skip) continue;
        if ((retval = deliver_cell(ctx, i, row)) != VQ_ERR_NONE) return retval;
    }
    ctx->rows_delivered++;
    return VQ_ERR_NONE;
}

vq_error sas7bdat_take_entry_row(sas7bdat_parse_state *ctx, uint64_t stored_length) {
    if (ctx->rows_delivered >= ctx->rows_wanted) return VQ_ERR_NONE;
    const uint64_t file_size = ctx->file_size > 0 ? (uint64_t)ctx->file_size : 0;
    // Both terms are at most the file's size (an entry lies within its page), so the sum
    // cannot wrap.
    if (stored_length > file_size || ctx->entry_row_bytes > file_size - stored_length) {
        sas7bdat_report(ctx,
                        "vorliq: Rows stored in pointer entries would take more than the file's %lld bytes; "
                        "the file's pointer entries are damaged",
                        (long long)ctx->file_size);
        return VQ_ERR_INVALID_FILE;
    }
    ctx->entry_row_bytes += stored_length;
    return VQ_ERR_NONE;
}

vq_error sas7bdat_expand_row(const unsigned char *source, uint64_t length,
                             sas7bdat_parse_state *ctx) {
    if (ctx->rows_delivered >= ctx->rows_wanted) return VQ_ERR_NONE;
    // Without a row size subheader there is no row length to expand to.
    if (!ctx->row_buffer) return VQ_ERR_INVALID_FILE;
    // Each row is compressed on its own, so a row before the wanted ones is passed over
    // without expanding it.
    if (ctx->rows_to_skip > 0) {
        ctx->rows_to_skip--;
        return VQ_ERR_NONE;
    }
    int64_t produced = ctx->uses_rdc
                           ? sas_rdc_decompress(ctx->row_buffer, ctx->row_length, source, length)
                           : sas_rle_decompress(ctx->row_buffer, ctx->row_length, source, length);
    if (produced != (int64_t)ctx->row_length) {
        sas7bdat_report(ctx, "vorliq: Row #%lld decompressed to %lld bytes (expected %d bytes)",
                        (long long)ctx->rows_delivered, (long long)produced, (int)ctx->row_length);
        return VQ_ERR_ROW_LENGTH;
    }
    return sas7bdat_deliver_row(ctx->row_buffer, ctx);
}

vq_error sas7bdat_page_rows(sas7bdat_parse_state *ctx, const unsigned char *first_row,
                            const unsigned char *page, uint16_t page_type, int64_t page_size) {
    vq_error retval;
    if (!ctx->columns_announced) {
        if ((retval = sas7bdat_announce_columns(ctx, 0)) != VQ_ERR_NONE) return retval;
        ctx->columns_announced = 1;
    }
    if (!sas7bdat_delivers_rows(ctx)) return VQ_ERR_NONE;
    const uint64_t row_count = ctx->page_row_count;
    if (row_count == 0 || ctx->rows_delivered >= ctx->rows_wanted) return VQ_ERR_NONE;
    const uint64_t row_length = ctx->row_length;
    // Rows before any row size subheader have no length; only a table without columns
    // has rows of no bytes.
    if (row_length == 0 && ctx->column_count != 0) return VQ_ERR_INVALID_FILE;
    const uint64_t size = (uint64_t)page_size;
    const uint64_t start = (uint64_t)(first_row - page);
    if (start > size) return VQ_ERR_ROW_LENGTH;

    const unsigned char *bitmap = NULL;
    uint64_t bitmap_rows = 0;
    if (page_type & SAS_PAGE_TYPE_BITMAP) {
        bitmap_rows = row_count < ctx->total_rows ? row_count : ctx->total_rows;
        uint64_t bitmap_offset = ctx->is_64bit ? sas_read8(page + 24, ctx->swap_bytes)
                                               : sas_read4(page + 12, ctx->swap_bytes);
        // Every term is checked against the page size before the sum is formed.
        if (bitmap_offset > size || bitmap_rows > size) return VQ_ERR_INVALID_FILE;
        uint64_t bitmap_start = start + bitmap_rows * row_length + bitmap_offset;
        if (bitmap_start > size || (bitmap_rows + 7) / 8 > size - bitmap_start) {
            return VQ_ERR_INVALID_FILE;
        }
        bitmap = page + bitmap_start;
    }

    for (uint64_t i = 0; i < row_count; i++) {
        if (ctx->rows_delivered >= ctx->rows_wanted) break;
        uint64_t row_start = start + i * row_length;
        if (row_start > size || row_length > size - row_start) return VQ_ERR_ROW_LENGTH;
        if (bitmap) {
            if (i >= bitmap_rows) return VQ_ERR_INVALID_FILE;
            if (bitmap[i / 8] & (0x80 >> (i % 8))) {
                if (ctx->deleted_seen >= ctx->deleted_rows) return VQ_ERR_INVALID_FILE;
                ctx->deleted_seen++;
                continue;
            }
        }
        if ((retval = sas7bdat_deliver_row(page + row_start, ctx)) != VQ_ERR_NONE) return retval;
    }
    return VQ_ERR_NONE;
}
