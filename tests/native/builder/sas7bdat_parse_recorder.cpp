#include "sas7bdat_parse_recorder.h"

#include <array>
#include <cstring>

namespace sas7bdat_build {
namespace {

struct Session {
    const std::vector<uint8_t> *file = nullptr;
    const ParseSettings *settings = nullptr;
    ParseRecord *record = nullptr;
    int64_t position = 0;

    // Numbers in bulk: one slot per stored column, read back after every row.
    std::vector<double> slots;
    std::vector<double *> columns;
    std::vector<int> stored;  // variable indexes of the stored columns
    std::array<double, 256> missing{};
    vq_number_target target{};
};

// A stored missing value names its tag entry in its low bits.
constexpr uint64_t MISSING_BITS = 0x7FF0000000000100ULL;

std::string text_or_empty(const char *s) { return s ? std::string(s) : std::string(); }

int open_handler(const char *, void *ctx) {
    Session *s = static_cast<Session *>(ctx);
    s->record->opens++;
    s->position = 0;
    return 3;
}

int close_handler(void *ctx) {
    static_cast<Session *>(ctx)->record->closes++;
    return 0;
}

int64_t seek_handler(int64_t offset, int whence, void *ctx) {
    Session *s = static_cast<Session *>(ctx);
    int64_t size = static_cast<int64_t>(s->file->size());
    int64_t base = whence == VQ_WHENCE_START ? 0 : whence == VQ_WHENCE_CURRENT ? s->position
                                                : whence == VQ_WHENCE_END       ? size
                                                                                : -1;
    if (base < 0) return -1;
    // Guard the addition: a damaged file can ask for any offset.
    if (offset > 0 && base > INT64_MAX - offset) return -1;
    int64_t target = base + offset;
    if (target < 0 || target > size) return -1;
    s->position = target;
    return target;
}

ssize_t read_handler(void *buffer, size_t count, void *ctx) {
    Session *s = static_cast<Session *>(ctx);
    const ParseSettings &settings = *s->settings;
    ParseRecord &r = *s->record;
    if (settings.max_reads && r.reads >= settings.max_reads) return -1;
    if (settings.max_read_bytes && r.bytes_read + count > settings.max_read_bytes) return -1;
    r.reads++;
    r.reads_at[s->position]++;
    size_t left = s->file->size() - static_cast<size_t>(s->position);
    size_t n = count < left ? count : left;
    if (n) std::memcpy(buffer, s->file->data() + s->position, n);
    s->position += static_cast<int64_t>(n);
    r.bytes_read += n;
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
    return VQ_CB_CONTINUE;
}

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
    if (s->settings->numbers_in_bulk) {
        if (!skip && v->type != VQ_T_STRING) s->stored.push_back(index);
        if (static_cast<int64_t>(index) + 1 == r.var_count) {
            s->slots.assign(r.variables.size(), 0.0);
            s->columns.assign(r.variables.size(), nullptr);
            for (int stored : s->stored) s->columns[static_cast<size_t>(stored)] = &s->slots[static_cast<size_t>(stored)];
            for (size_t t = 0; t < s->missing.size(); ++t) {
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

int value_handler(int obs_index, vq_variable_t *v, vq_value value, void *ctx) {
    Session *s = static_cast<Session *>(ctx);
    ParseRecord &r = *s->record;
    r.value_calls++;
    if (!r.metadata_seen) r.value_before_metadata = true;
    if (s->settings->record_values && obs_index >= 0) {
        if (r.rows.size() <= static_cast<size_t>(obs_index)) r.rows.resize(obs_index + 1);
        std::vector<RecordedCell> &row = r.rows[obs_index];
        if (row.size() <= static_cast<size_t>(v->index)) row.resize(v->index + 1);
        RecordedCell &cell = row[v->index];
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
    if (s->settings->max_value_calls && r.value_calls >= s->settings->max_value_calls) return VQ_CB_ABORT;
    return VQ_CB_CONTINUE;
}

// Records the numeric cells the decoder stored for the row, as the value handler would
// have received them.
int row_handler(int obs_index, void *ctx) {
    Session *s = static_cast<Session *>(ctx);
    ParseRecord &r = *s->record;
    for (int index : s->stored) {
        r.value_calls++;
        if (s->settings->record_values && obs_index >= 0) {
            if (r.rows.size() <= static_cast<size_t>(obs_index)) r.rows.resize(obs_index + 1);
            std::vector<RecordedCell> &row = r.rows[obs_index];
            if (row.size() <= static_cast<size_t>(index)) row.resize(index + 1);
            RecordedCell &cell = row[index];
            cell.present = true;
            cell.numeric = true;
            const double stored = s->slots[static_cast<size_t>(index)];
            uint64_t bits;
            std::memcpy(&bits, &stored, sizeof bits);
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

bool ParseRecord::has_message_containing(const std::string &part) const {
    for (const std::string &m : messages) {
        if (m.find(part) != std::string::npos) return true;
    }
    return false;
}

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
    vq_set_io_ctx(parser, &session);
    vq_set_error_handler(parser, error_handler);
    vq_set_metadata_handler(parser, metadata_handler);
    vq_set_variable_handler(parser, variable_handler);
    if (settings.value_handler) vq_set_value_handler(parser, value_handler);
    if (settings.numbers_in_bulk) vq_set_row_handler(parser, row_handler, &session.target);
    if (settings.row_offset) vq_set_row_offset(parser, settings.row_offset);
    if (settings.row_limit) vq_set_row_limit(parser, settings.row_limit);
    if (!settings.file_encoding.empty()) vq_set_file_character_encoding(parser, settings.file_encoding.c_str());
    vq_set_handler_character_encoding(parser,
                                      settings.handler_encoding.empty() ? nullptr : settings.handler_encoding.c_str());
    record.result = vq_parse_sas7bdat(parser, "memory.sas7bdat", &session);
    vq_parser_free(parser);
    return record;
}

}  // namespace sas7bdat_build
