/*
 * Runs the decoder over a file image in memory and records what it delivers, so that tests can
 * compare it with what was built. parse_bytes ties the image, the settings and the record together
 * in one Session and passes it as context to the handlers. Open, seek and read serve the image as
 * if it were a file, while the metadata, variable, value and row handlers fill the record.
 * Metadata must arrive before the variables, because the last variable is recognised by the
 * variable count, and that is when the bulk targets are set up. Cells then arrive one by one, or
 * through those targets once per row, and end up in the same table.
 */
#include "sas7bdat_parse_recorder.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace sas7bdat_build {
namespace {

// Lives on the stack of parse_bytes for one parse. The targets point into its vectors, which
// therefore must not grow after the last variable.
struct Session {
    const std::vector<uint8_t> *file = nullptr;
    const ParseSettings *settings = nullptr;
    ParseRecord *record = nullptr;
    // Stays between 0 and the apparent size; read_handler relies on that.
    int64_t position = 0;

    // Numbers in bulk: one slot per stored column, read back after every row.
    std::vector<double> slots;
    // Indexed by variable; null for text and skipped columns.
    std::vector<double *> columns;
    std::vector<int> stored;  // variable indexes of the stored columns
    std::array<double, 256> missing{};
    vq_number_target target{};

    // Texts in bulk: per variable index the column number the decoder is given for it
    // (not the index itself, so that a mix-up shows), or VQ_TEXT_PER_CELL.
    std::vector<int32_t> text_columns;
    vq_text_target text_target{};
};

// The column number a listed variable's texts carry, and back.
int32_t text_column_of(int index) { return 3 * index + 2; }
// Undoes text_column_of and gives -1 for a number it cannot have produced: 14 gives 4, while 15
// gives -1.
int index_of_text_column(int32_t column) { return column >= 2 && (column - 2) % 3 == 0 ? (column - 2) / 3 : -1; }

// A stored missing value names its tag entry in its low bits.
constexpr uint64_t MISSING_BITS = 0x7FF0000000000100ULL;

std::string text_or_empty(const char *s) { return s ? std::string(s) : std::string(); }

int open_handler(const char *, void *ctx) {
    Session *s = static_cast<Session *>(ctx);
    s->record->opens++;
    s->position = 0;
    // An arbitrary descriptor that is not negative; no real file is opened.
    return 3;
}

int close_handler(void *ctx) {
    static_cast<Session *>(ctx)->record->closes++;
    return 0;
}

// The size the file reads as.
int64_t apparent_size(const Session *s) {
    // A setting larger than the image adds a tail that reads as zeros, without the memory for it;
    // a smaller one changes nothing.
    return static_cast<int64_t>(std::max<uint64_t>(s->file->size(), s->settings->apparent_size));
}

// Returns the new position, or -1 and leaves the position as it was. The exact end is a valid
// target, and a read there returns 0 bytes.
int64_t seek_handler(int64_t offset, int whence, void *ctx) {
    Session *s = static_cast<Session *>(ctx);
    int64_t size = apparent_size(s);
    int64_t base = whence == VQ_WHENCE_START ? 0 : whence == VQ_WHENCE_CURRENT ? s->position
                                                : whence == VQ_WHENCE_END       ? size
                                                                                : -1;
    // An unknown whence gave -1 above.
    if (base < 0) return -1;
    // Guard the addition: a damaged file can ask for any offset.
    if (offset > 0 && base > INT64_MAX - offset) return -1;
    int64_t target = base + offset;
    if (target < 0 || target > size) return -1;
    s->position = target;
    return target;
}

// Serves the image first and zeros after it. With 100 bytes held, an apparent size of 120,
// position 90 and a count of 50, it returns 30 bytes: 10 from the image and 20 zeros. A limit of 0
// in the settings means no limit; a read beyond a limit fails and is not recorded.
ssize_t read_handler(void *buffer, size_t count, void *ctx) {
    Session *s = static_cast<Session *>(ctx);
    const ParseSettings &settings = *s->settings;
    ParseRecord &r = *s->record;
    if (settings.max_reads && r.reads >= settings.max_reads) return -1;
    // Tests the bytes asked for, not those that would be delivered, so a request near the end can
    // fail although less is left to read.
    if (settings.max_read_bytes && r.bytes_read + count > settings.max_read_bytes) return -1;
    r.reads++;
    r.reads_at[s->position]++;
    const size_t held = s->file->size();
    const size_t at = static_cast<size_t>(s->position);
    // Cannot wrap, since the position never passes the apparent size.
    size_t left = static_cast<size_t>(apparent_size(s)) - at;
    size_t n = count < left ? count : left;
    size_t from_file = at < held ? std::min(n, held - at) : 0;
    if (from_file) std::memcpy(buffer, s->file->data() + at, from_file);
    if (n > from_file) std::memset(static_cast<uint8_t *>(buffer) + from_file, 0, n - from_file);
    s->position += static_cast<int64_t>(n);
    r.bytes_read += n;
    // The position has already moved on, so the start of the span is found by going back n bytes.
    r.read_spans.emplace_back(s->position - static_cast<int64_t>(n), static_cast<uint64_t>(n));
    return static_cast<ssize_t>(n);
}

vq_error update_handler(int32_t, vq_progress_handler, void *, void *io_ctx) {
    static_cast<Session *>(io_ctx)->record->update_calls++;
    return VQ_ERR_NONE;
}

void error_handler(const char *message, void *ctx) {
    static_cast<Session *>(ctx)->record->messages.push_back(text_or_empty(message));
}

int metadata_handler(vq_metadata *m, void *ctx) {
    ParseRecord &r = *static_cast<Session *>(ctx)->record;
    // value_handler uses this to notice a value that comes too early.
    r.metadata_seen = true;
    r.metadata_calls++;
    r.row_count = m->row_count;
    r.var_count = m->var_count;
    r.compression = m->compression;
    r.endianness = m->endianness;
    r.is_64bit = m->file_format_is_64bit;
    r.table_name = text_or_empty(m->table_name);
    r.file_label = text_or_empty(m->file_label);
    r.file_encoding = text_or_empty(m->file_encoding);
    return static_cast<Session *>(ctx)->settings->stop_after_metadata ? VQ_CB_ABORT : VQ_CB_CONTINUE;
}

// Records the variable, then decides how its cells will arrive: skipped, one by one, or in bulk.
// The targets take their pointers at the last variable only, because growing a vector before that
// could move its storage.
int variable_handler(int index, vq_variable_t *v, const char *, void *ctx) {
    Session *s = static_cast<Session *>(ctx);
    ParseRecord &r = *s->record;
    RecordedVariable rv;
    rv.index = index;
    rv.index_after_skipping = v->index_after_skipping;
    rv.type = v->type;
    rv.storage_width = v->storage_width;
    rv.name = v->name;
    rv.label = v->label;
    rv.format = v->format;
    rv.informat = v->informat;
    r.variables.push_back(rv);
    bool skip = false;
    for (int skipped : s->settings->skip_columns) {
        if (skipped == index) skip = true;
    }
    if (s->settings->omit_blank_strings && v->type == VQ_T_STRING) v->omit_blank_strings = 1;
    if (s->settings->texts_in_bulk) {
        const std::vector<int> &per_cell = s->settings->per_cell_texts;
        const bool listed = !skip && v->type == VQ_T_STRING &&
                            std::find(per_cell.begin(), per_cell.end(), index) == per_cell.end();
        // An entry is added for skipped and numeric variables too, so that the position in the
        // vector matches the variable index.
        s->text_columns.push_back(listed ? text_column_of(index) : VQ_TEXT_PER_CELL);
        if (static_cast<int64_t>(index) + 1 == r.var_count) {
            s->text_target.columns = s->text_columns.data();
            s->text_target.column_count = s->text_columns.size();
        }
    }
    if (s->settings->numbers_in_bulk) {
        if (!skip && v->type != VQ_T_STRING) s->stored.push_back(index);
        if (static_cast<int64_t>(index) + 1 == r.var_count) {
            // Sized by all variables, not just the stored ones, so a slot is found by variable
            // index.
            s->slots.assign(r.variables.size(), 0.0);
            s->columns.assign(r.variables.size(), nullptr);
            for (int stored : s->stored) s->columns[static_cast<size_t>(stored)] = &s->slots[static_cast<size_t>(stored)];
            for (size_t t = 0; t < s->missing.size(); ++t) {
                // Entry 65 becomes 0x7FF0000000000141. The bit 0x100 keeps entry 0 a NaN; without
                // it the pattern would be infinity.
                const uint64_t bits = MISSING_BITS | t;
                std::memcpy(&s->missing[t], &bits, sizeof bits);
            }
            s->target.columns = s->columns.data();
            s->target.column_count = s->columns.size();
            s->target.row = 0;
            s->target.missing_values = s->missing.data();
        }
    }
    return skip ? VQ_CB_SKIP_VARIABLE : VQ_CB_CONTINUE;
}

// The recorded cell of row `obs_index` (not negative), column `index`, the row and its
// cells grown to hold it.
RecordedCell &recorded_cell(ParseRecord &r, int64_t obs_index, int index) {
    // Rows and cells passed over while growing stay in their default state. The returned reference
    // holds only until the table grows again, so it is used at once.
    if (r.rows.size() <= static_cast<size_t>(obs_index)) r.rows.resize(static_cast<size_t>(obs_index) + 1);
    std::vector<RecordedCell> &row = r.rows[static_cast<size_t>(obs_index)];
    if (row.size() <= static_cast<size_t>(index)) row.resize(static_cast<size_t>(index) + 1);
    return row[static_cast<size_t>(index)];
}

int value_handler(int64_t obs_index, vq_variable_t *v, vq_value value, void *ctx) {
    Session *s = static_cast<Session *>(ctx);
    ParseRecord &r = *s->record;
    r.value_calls++;
    if (!r.metadata_seen) r.value_before_metadata = true;
    // Calls are counted above even when values are not recorded; a negative row number cannot
    // index the table.
    if (s->settings->record_values && obs_index >= 0) {
        RecordedCell &cell = recorded_cell(r, obs_index, v->index);
        cell.present = true;
        if (value.type == VQ_T_STRING) {
            cell.text = text_or_empty(value.v.as_string);
        } else {
            cell.numeric = true;
            cell.number = value.v.as_double;
            cell.system_missing = value.is_system_missing;
            cell.tag = value.is_tagged_missing ? value.tag : 0;
        }
    }
    // The call that reaches the limit is still recorded: with a limit of 3, the third cell is kept
    // and then the parse is stopped.
    if (s->settings->max_value_calls && r.value_calls >= s->settings->max_value_calls) return VQ_CB_ABORT;
    return VQ_CB_CONTINUE;
}

// Records the numeric cells the decoder stored for the row, as the value handler would
// have received them.
int row_handler(int64_t obs_index, void *ctx) {
    Session *s = static_cast<Session *>(ctx);
    ParseRecord &r = *s->record;
    if (s->settings->texts_in_bulk) {
        // The listed texts are copied now: they live only as long as this call.
        int previous = -1;
        for (size_t k = 0; k < s->text_target.cell_count; ++k) {
            const vq_text_cell &listed = s->text_target.cells[k];
            const int index = index_of_text_column(listed.column);
            // Texts must come in rising column order, each under a number handed out for it.
            // Columns 2, 8, 5 mean the indexes 0, 2, 1, so the third is flagged and left out. A
            // number that maps to -1 fails the first comparison, which keeps it from being used as
            // an index.
            if (index <= previous || static_cast<size_t>(index) >= s->text_columns.size() ||
                s->text_columns[static_cast<size_t>(index)] != listed.column) {
                r.texts_misplaced = true;
                continue;
            }
            previous = index;
            r.value_calls++;
            if (s->settings->record_values && obs_index >= 0) {
                RecordedCell &cell = recorded_cell(r, obs_index, index);
                cell.present = true;
                // Copied by length, so the text needs no terminator and may hold zero bytes.
                cell.text.assign(listed.text, listed.length);
            }
            if (s->settings->max_value_calls && r.value_calls >= s->settings->max_value_calls) return VQ_CB_ABORT;
        }
    }
    // Every stored column counts as one value call, so totals and limits work as they do for
    // single cells.
    for (int index : s->stored) {
        r.value_calls++;
        if (s->settings->record_values && obs_index >= 0) {
            RecordedCell &cell = recorded_cell(r, obs_index, index);
            cell.present = true;
            cell.numeric = true;
            const double stored = s->slots[static_cast<size_t>(index)];
            uint64_t bits;
            std::memcpy(&bits, &stored, sizeof bits);
            // Clearing the low byte leaves the common pattern of the missing entries. Low byte 1
            // is the system missing value, recorded with tag 0; 0x41 is recorded as tag 'A'.
            // Comparing bits is needed because a NaN never equals anything as a double.
            if ((bits & ~0xFFULL) == MISSING_BITS) {
                const uint64_t quiet_nan = 0x7FF8000000000000ULL;
                std::memcpy(&cell.number, &quiet_nan, sizeof quiet_nan);
                cell.system_missing = (bits & 0xFF) == 1;
                cell.tag = (bits & 0xFF) == 1 ? 0 : static_cast<char>(bits & 0xFF);
            } else {
                cell.number = stored;
            }
        }
        if (s->settings->max_value_calls && r.value_calls >= s->settings->max_value_calls) return VQ_CB_ABORT;
    }
    return VQ_CB_CONTINUE;
}

}  // namespace

// An empty part matches as soon as there is one message.
bool ParseRecord::has_message_containing(const std::string &part) const {
    for (const std::string &m : messages) {
        if (m.find(part) != std::string::npos) return true;
    }
    return false;
}

// Counts the overlap of each read with the half-open range from begin to end. A read of 50 bytes
// at 100 adds 10 to the range 120 to 130. Bytes read twice count twice.
uint64_t ParseRecord::bytes_read_within(int64_t begin, int64_t end) const {
    uint64_t total = 0;
    for (const auto &span : read_spans) {
        const int64_t from = std::max(begin, span.first);
        const int64_t to = std::min(end, span.first + static_cast<int64_t>(span.second));
        if (to > from) total += static_cast<uint64_t>(to - from);
    }
    return total;
}

// The file and settings are used by reference and must outlive the call. Failures are told through
// record.result, not by an exception from here.
ParseRecord parse_bytes(const std::vector<uint8_t> &file, const ParseSettings &settings) {
    ParseRecord record;
    Session session;
    session.file = &file;
    session.settings = &settings;
    session.record = &record;

    vq_parser *parser = vq_parser_init();
    if (!parser) {
        record.result = VQ_ERR_ALLOC;
        return record;
    }
    vq_set_open_handler(parser, open_handler);
    vq_set_close_handler(parser, close_handler);
    vq_set_seek_handler(parser, seek_handler);
    vq_set_read_handler(parser, read_handler);
    vq_set_update_handler(parser, update_handler);
    // The I/O handlers get the session through this call; the others get it as the last argument
    // of the parse call.
    vq_set_io_ctx(parser, &session);
    vq_set_error_handler(parser, error_handler);
    vq_set_file_facts(parser, &record.facts);
    vq_set_metadata_handler(parser, metadata_handler);
    vq_set_variable_handler(parser, variable_handler);
    if (settings.value_handler) vq_set_value_handler(parser, value_handler);
    if (settings.numbers_in_bulk || settings.texts_in_bulk) {
        // Texts alone need the row handler too, but no number target, hence the null pointer.
        vq_set_row_handler(parser, row_handler, settings.numbers_in_bulk ? &session.target : nullptr);
    }
    if (settings.texts_in_bulk) vq_set_text_target(parser, &session.text_target);
    if (settings.row_offset) vq_set_row_offset(parser, settings.row_offset);
    if (settings.row_limit) vq_set_row_limit(parser, settings.row_limit);
    // With both pages 0 no range is set. A refused range ends here with a result, after freeing
    // the parser.
    if ((settings.first_page || settings.end_page) &&
        vq_set_page_range(parser, settings.first_page, settings.end_page) != VQ_ERR_NONE) {
        record.result = VQ_ERR_INVALID_FILE;
        vq_parser_free(parser);
        return record;
    }
    if (!settings.file_encoding.empty()) vq_set_file_character_encoding(parser, settings.file_encoding.c_str());
    vq_set_handler_character_encoding(parser,
                                      settings.handler_encoding.empty() ? nullptr : settings.handler_encoding.c_str());
    // The path is only a name, since open_handler ignores it.
    record.result = vq_parse_sas7bdat(parser, "memory.sas7bdat", &session);
    vq_parser_free(parser);
    return record;
}

}  // namespace sas7bdat_build
