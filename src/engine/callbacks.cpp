// The parser callbacks: file facts, column descriptions and selection, and every
// delivered cell appended to the chunk being filled. All run on the decode thread; each
// answers VQ_CB_ABORT once the reader is cancelled and turns its own exceptions into
// the reader's callback error.
#include "engine/column_model.h"
#include "engine/parser_hooks.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace {

// The cast from void* checks nothing: `ctx` must have been registered as a pointer to the Reader
// itself.
Reader &reader_of(void *ctx) {
    return *static_cast<Reader *>(ctx);
}

// Building a std::string from a null pointer is undefined, so an absent text becomes an empty one
// here.
std::string text_or_empty(const char *text) {
    return text != nullptr ? std::string(text) : std::string();
}

const char *compression_name(int code) {
    switch (code) {
    case VQ_CMP_RDC:
        return "RDC";
    case VQ_CMP_RLE:
        return "RLE";
    default:
        return "none";
    }
}

}  // namespace

int metadata_entry(vq_metadata *metadata, void *ctx) {
    return reader_of(ctx).on_metadata(metadata);
}

int variable_entry(int index, vq_variable_t *variable, const char *, void *ctx) {
    return reader_of(ctx).on_variable(index, variable);
}

// The first argument goes unused: on_value numbers rows by the filling chunk's own row_count,
// which starts again with each chunk.
int value_entry(int, vq_variable_t *variable, vq_value value, void *ctx) {
    return reader_of(ctx).on_value(variable, value);
}

void error_entry(const char *message, void *ctx) {
    reader_of(ctx).on_error(message);
}

int Reader::on_metadata(vq_metadata *metadata) {
    if (cancel_requested.load()) {
        return VQ_CB_ABORT;
    }
    try {
        rows_total = metadata->row_count;
        var_count = static_cast<int32_t>(static_cast<uint32_t>(metadata->var_count));
        file_encoding = text_or_empty(metadata->file_encoding);
        table_name = text_or_empty(metadata->table_name);
        file_label = text_or_empty(metadata->file_label);
        compression = compression_name(metadata->compression);
        // With no variables on_variable never runs, so the selection has to be finished from here.
        if (var_count != 0) {
            return VQ_CB_CONTINUE;  // the selection waits for the last variable
        }
        if (rows_total != 0) {
            throw std::runtime_error("SAS files with rows but no columns are unsupported.");
        }
        return finish_metadata();
    } catch (...) {
        record_current_exception(callback_error);
        return VQ_CB_ABORT;
    }
}

int Reader::on_variable(int index, vq_variable_t *variable) {
    if (cancel_requested.load()) {
        return VQ_CB_ABORT;
    }
    try {
        ColumnSpec spec;
        spec.name = text_or_empty(vq_variable_get_name(variable));
        spec.label = text_or_empty(vq_variable_get_label(variable));
        spec.format = text_or_empty(vq_variable_get_format(variable));
        spec.is_string = vq_variable_get_type_class(variable) == VQ_CLASS_STRING;
        spec.storage_width = vq_variable_get_storage_width(variable);
        spec.source_index = index;
        spec.kind = KIND_PLAIN;

        // Decided before the move below empties `spec`. An empty request selects every column.
        const bool selected =
            requested_columns.empty() ||
            std::find(requested_columns.begin(), requested_columns.end(), spec.name) != requested_columns.end();

        // The pointers are kept because omit_blank_strings depends on the last selected column,
        // known only after the last variable. This list and file_columns grow in step, so entry j
        // of both is the same variable.
        pending_variables.push_back(variable);
        file_columns.push_back(std::move(spec));
        // Widening before adding 1 keeps the sum from overflowing. For the last variable this call
        // blocks until R asks for rows or cancels, so the parser gets its answer only then.
        if (static_cast<int64_t>(index) + 1 == var_count && finish_metadata() == VQ_CB_ABORT) {
            return VQ_CB_ABORT;
        }
        return selected ? VQ_CB_CONTINUE : VQ_CB_SKIP_VARIABLE;
    } catch (...) {
        record_current_exception(callback_error);
        return VQ_CB_ABORT;
    }
}

// Runs once, after the last variable or straight from on_metadata when there are none. It has no
// handler of its own: what it throws is recorded by the calling callback.
int Reader::finish_metadata() {
    // Maps a file column index to its output position; -1 marks a column that was not selected.
    column_map.assign(file_columns.size(), -1);

    if (requested_columns.empty()) {
        columns = file_columns;
    } else {
        // Output follows the order of the request, not of the file: for file columns a, b and a
        // request of b, a, column_map becomes [1, 0]. If two file columns share a name, the first
        // is taken and the other keeps -1.
        for (const std::string &name : requested_columns) {
            auto found = std::find_if(file_columns.begin(), file_columns.end(),
                                      [&name](const ColumnSpec &spec) { return spec.name == name; });
            if (found == file_columns.end()) {
                throw std::runtime_error("Unknown SAS column: " + name);
            }
            // One file column feeds one output position; a second request for it could
            // never be filled.
            auto earlier = std::find_if(columns.begin(), columns.end(), [&found](const ColumnSpec &spec) {
                return spec.source_index == found->source_index;
            });
            if (earlier != columns.end()) {
                throw std::runtime_error("Duplicate SAS column: " + name);
            }
            columns.push_back(*found);
        }
    }

    for (size_t i = 0; i < columns.size(); ++i) {
        const ColumnSpec &spec = columns[i];
        column_map.at(static_cast<size_t>(spec.source_index)) = static_cast<int32_t>(i);
        // The highest file index among the selected columns, whatever their output order, because
        // on_value takes that column's cell as the end of a row.
        last_selected_index = std::max(last_selected_index, spec.source_index);
        base_row_bytes += spec.is_string ? STRING_ROW_COST : NUMERIC_ROW_COST;
    }

    // Blank cells of selected string columns need not reach the engine at all, except in
    // the last selected column, whose value completes each row.
    for (size_t j = 0; j < pending_variables.size(); ++j) {
        vq_variable_t *variable = pending_variables[j];
        const int32_t index = file_columns[j].source_index;
        const bool selected = column_map.at(static_cast<size_t>(index)) >= 0;
        variable->omit_blank_strings =
            (selected && index != last_selected_index && variable->type == VQ_T_STRING) ? 1 : 0;
    }
    pending_variables.clear();

    string_bytes_total.assign(columns.size(), 0);
    string_bytes_mean.assign(columns.size(), 1.0);
    sampled_strings.assign(columns.size(), {});
    sampled_stored.assign(columns.size(), 0);
    new_string_share.assign(columns.size(), 1.0);

    // Publish the selection, then park until R first asks for rows.
    std::unique_lock<std::mutex> lock(mutex);
    metadata_ready = true;
    cond.notify_all();
    // The wait releases the mutex while parked, and its predicate is tested first, so a start or
    // cancel that came earlier is not missed.
    cond.wait(lock, [this] { return consumer_started || cancel_requested.load(); });
    if (cancel_requested.load()) {
        return VQ_CB_ABORT;
    }
    begin_chunk(lock);
    return VQ_CB_CONTINUE;
}

int Reader::on_value(vq_variable_t *variable, vq_value value) {
    if (cancel_requested.load()) {
        return VQ_CB_ABORT;
    }
    try {
        const int32_t index = vq_variable_get_index(variable);
        const int32_t position = column_map.at(static_cast<size_t>(index));
        // A column can be answered with CONTINUE and still have no position, such as the second of
        // two with the same name; its cells are dropped here.
        if (position < 0) {
            return VQ_CB_CONTINUE;
        }
        ColumnChunk &chunk = *filling;
        ColumnBuffer &buffer = chunk.columns[static_cast<size_t>(position)];

        if (!columns[static_cast<size_t>(position)].is_string) {
            double number;
            if (vq_value_is_tagged_missing(value)) {
                // The tag byte is the index, so tag 'A' reads entry 65. The unsigned cast keeps
                // bytes above 127 from becoming negative indexes.
                number = missing_values[static_cast<unsigned char>(vq_value_tag(value))];
            } else if (vq_value_is_system_missing(value)) {
                number = missing_values[1];
            } else {
                number = vq_double_value(value);
            }
            // Numbers are stored without a row number, so each selected numeric column needs one
            // cell for every row; only blank strings may be omitted.
            buffer.values.push_back(number);
        } else {
            const char *text = vq_string_value(value);
            const size_t length = text != nullptr ? static_cast<size_t>(variable->converted_length) : 0;
            const int32_t row = chunk.row_count;
            if (!buffer.sparse) {
                // Row r needs r + 1 offsets before its end is added. Omitted blanks leave a gap,
                // filled with empty texts: at row 5 with 3 offsets (rows 0 and 1 stored), the
                // array grows to 6, then the push makes 7.
                if (buffer.offsets.size() < static_cast<size_t>(row) + 1) {
                    buffer.offsets.resize(static_cast<size_t>(row) + 1, buffer.bytes.size());
                }
                buffer.bytes.insert(buffer.bytes.end(), text, text + length);
                buffer.offsets.push_back(buffer.bytes.size());
            } else if (length > 0) {
                // A sparse column stores non-empty texts only: rows[k] is the row of the text
                // between offsets[k] and offsets[k + 1], so all three arrays must grow together.
                buffer.rows.push_back(row);
                buffer.bytes.insert(buffer.bytes.end(), text, text + length);
                buffer.offsets.push_back(buffer.bytes.size());
                // Once past the minimum row, the column turns dense when more than half of its
                // rows hold text: at row 99 the 51st stored text triggers it.
                if (row >= DENSE_SWITCH_MIN_ROW && buffer.rows.size() > static_cast<size_t>((row + 1) / 2)) {
                    turn_dense(buffer, row);
                }
            }
            if (length > 0) {
                chunk.byte_total += static_cast<uint64_t>(
                    std::llround(string_value_cost(static_cast<size_t>(position), length)));
            }
        }

        // Until this point row_count is the zero-based number of the row being filled, which is
        // why the string branch uses it as `row`.
        if (index == last_selected_index) {
            // The row is complete. Its cumulative size is recorded before it is counted,
            // so that a failed append never leaves a counted row without one.
            chunk.byte_total += base_row_bytes - ROW_BASE_BYTES;
            chunk.row_end_bytes.push_back(chunk.byte_total);
            chunk.row_count += 1;
            rows_decoded.fetch_add(1);
            // The sample may span chunks: if earlier chunks gave 40 rows and none of this one is
            // sampled yet, it completes when row_count reaches SAMPLE_ROWS - 40.
            if (sampled_rows < SAMPLE_ROWS && chunk.row_count - sampled_upto == SAMPLE_ROWS - sampled_rows) {
                sample_rows(chunk.row_count);
                reserve_chunk();
            }
            // Tested only after a whole row, so a chunk may pass the byte limit by part of its
            // last row: with a limit of 1000, a total of 990 continues and a 50-byte row closes it
            // at 1040. A chunk_bytes of 0 means no byte limit.
            if (chunk.row_count >= chunk_row_limit || (chunk_bytes != 0 && chunk.byte_total >= chunk_bytes)) {
                return hand_off_chunk();
            }
        }
        return VQ_CB_CONTINUE;
    } catch (...) {
        record_current_exception(callback_error);
        return VQ_CB_ABORT;
    }
}

void Reader::on_error(const char *message) {
    try {
        // Each message replaces the one before, so the last one reported remains.
        parser_message = text_or_empty(message);
    } catch (...) {
        // Losing a diagnostic text must not disturb the parse.
    }
}
