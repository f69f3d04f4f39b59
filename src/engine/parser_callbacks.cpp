// The parser callbacks: file facts, column descriptions and selection, and every
// delivered cell appended to the chunk being filled.
#include "engine/native_error.h"
#include "engine/constants.h"
#include "engine/decode_session.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace {

// Turns the parser's callbacks into file metadata and chunks of rows for the queue. Variables are
// collected until the last one arrives; finish_metadata then settles the selection, publishes the
// metadata and begins the first chunk. After that rows are completed in one of two ways: by
// on_value at the last selected column, or by on_row when numbers are stored in place or the table
// has no columns. Full chunks leave through hand_off_chunk. Exceptions do not cross into the
// parser: the callbacks that build data record them and abort, and on_error drops them.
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

int DecodeSession::on_metadata(vq_metadata *metadata) {
    if (queue_.cancelled()) {
        return VQ_CB_ABORT;
    }
    try {
        rows_total_ = metadata->row_count;
        var_count_ = static_cast<int32_t>(static_cast<uint32_t>(metadata->var_count));
        metadata_.rows_total = metadata->row_count;
        metadata_.file_encoding = text_or_empty(metadata->file_encoding);
        metadata_.table_name = text_or_empty(metadata->table_name);
        metadata_.file_label = text_or_empty(metadata->file_label);
        metadata_.compression = compression_name(metadata->compression);
        if (var_count_ != 0) {
            return VQ_CB_CONTINUE;  // the selection waits for the last variable
        }
        // A table without columns: its rows come without cells, one row callback each.
        return finish_metadata();
    } catch (...) {
        // The abort code carries no cause, so the exception is stored first. An abort for
        // cancellation records nothing.
        record_current_exception(callback_error_);
        return VQ_CB_ABORT;
    }
}

int DecodeSession::on_variable(int index, vq_variable_t *variable) {
    if (queue_.cancelled()) {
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

        const std::vector<std::string> &requested = options_.requested_columns;
        // Worked out before `spec` is moved into file_columns_ below, after which its name can no
        // longer be relied on.
        const bool selected =
            requested.empty() || std::find(requested.begin(), requested.end(), spec.name) != requested.end();

        // The pointers are kept because omit_blank_strings depends on the last selected column,
        // known only after the last variable. They must stay valid until finish_metadata has used
        // them.
        pending_variables_.push_back(variable);
        file_columns_.push_back(std::move(spec));
        // With 5 variables, index 4 triggers this. The call can block inside the callback until
        // the consumer asks for rows, and a column error it throws is caught below.
        if (static_cast<int64_t>(index) + 1 == var_count_ && finish_metadata() == VQ_CB_ABORT) {
            return VQ_CB_ABORT;
        }
        return selected ? VQ_CB_CONTINUE : VQ_CB_SKIP_VARIABLE;
    } catch (...) {
        record_current_exception(callback_error_);
        return VQ_CB_ABORT;
    }
}

int DecodeSession::finish_metadata() {
    // Maps a file column to its output position; -1 means not selected.
    column_map_.assign(file_columns_.size(), -1);
    std::vector<ColumnSpec> &columns = metadata_.columns;
    const std::vector<std::string> &requested = options_.requested_columns;

    if (requested.empty()) {
        columns = file_columns_;
    } else {
        // Output follows the order of the request, not of the file. For file columns A, B, C and a
        // request for C, A, the output is C, A, the map becomes 1, -1, 0 and last_selected_index_
        // is 2, the file position of C.
        for (const std::string &name : requested) {
            auto found = std::find_if(file_columns_.begin(), file_columns_.end(),
                                      [&name](const ColumnSpec &spec) { return spec.name == name; });
            if (found == file_columns_.end()) {
                throw column_error("Unknown SAS column: ", "unknown", name);
            }
            // One file column feeds one output position; a second request for it could
            // never be filled.
            auto earlier = std::find_if(columns.begin(), columns.end(), [&found](const ColumnSpec &spec) {
                return spec.source_index == found->source_index;
            });
            if (earlier != columns.end()) {
                throw column_error("Duplicate SAS column: ", "duplicate", name);
            }
            columns.push_back(*found);
        }
    }

    for (size_t i = 0; i < columns.size(); ++i) {
        const ColumnSpec &spec = columns[i];
        column_map_.at(static_cast<size_t>(spec.source_index)) = static_cast<int32_t>(i);
        last_selected_index_ = std::max(last_selected_index_, spec.source_index);
    }

    // Blank cells of selected string columns need not reach the engine at all, except in
    // the last selected column when its value is what completes each row.
    const bool numbers_in_place = options_.numbers_in_place;
    for (size_t j = 0; j < pending_variables_.size(); ++j) {
        vq_variable_t *variable = pending_variables_[j];
        const int32_t index = file_columns_[j].source_index;
        const bool selected = column_map_.at(static_cast<size_t>(index)) >= 0;
        // When on_value completes rows, an omitted blank in the last selected column would mean no
        // callback and so a row never completed. With numbers in place on_row does this, and that
        // column may omit blanks too.
        const bool completes_rows = !numbers_in_place && index == last_selected_index_;
        variable->omit_blank_strings = (selected && !completes_rows && variable->type == VQ_T_STRING) ? 1 : 0;
    }
    pending_variables_.clear();

    builder_.select(columns, rows_total_, numbers_in_place);
    if (numbers_in_place) {
        // Sized before data() is taken: number_target_ keeps the raw pointer, so the vector must
        // not be resized later. The same holds for text_columns_ and text_target_.
        number_columns_.assign(file_columns_.size(), nullptr);
        for (size_t i = 0; i < columns.size(); ++i) {
            if (!columns[i].is_string) {
                numeric_selection_.emplace_back(i, columns[i].source_index);
            }
        }
        number_target_.columns = number_columns_.data();
        number_target_.column_count = number_columns_.size();
        number_target_.missing_values = builder_.missing_values();
        // Only selected string columns get an output position here. For file columns name (text),
        // age (number), city (text) and a request for city, age, entry 2 becomes 0, the other two
        // keep VQ_TEXT_PER_CELL, and numeric_selection_ holds the pair (1, 1).
        text_columns_.assign(file_columns_.size(), VQ_TEXT_PER_CELL);
        for (size_t i = 0; i < columns.size(); ++i) {
            if (columns[i].is_string) {
                text_columns_[static_cast<size_t>(columns[i].source_index)] = static_cast<int32_t>(i);
            }
        }
        text_target_.columns = text_columns_.data();
        text_target_.column_count = text_columns_.size();
    }

    // Hand the metadata over, then park until the consumer first asks for rows.
    if (!queue_.publish_metadata(std::move(metadata_))) {
        return VQ_CB_ABORT;
    }
    // Asked for only after the wait, because the row limit and the string layout come from the
    // consumer's first take_rows.
    builder_.begin_chunk(queue_.next_chunk_request());
    if (numbers_in_place) {
        aim_number_target();
    }
    return VQ_CB_CONTINUE;
}

int DecodeSession::on_value(vq_variable_t *variable, vq_value value) {
    if (queue_.cancelled()) {
        return VQ_CB_ABORT;
    }
    try {
        const int32_t index = vq_variable_get_index(variable);
        const int32_t position = column_map_.at(static_cast<size_t>(index));
        // Reached, for example, when two file columns share a requested name: on_variable keeps
        // both, but only the first is mapped.
        if (position < 0) {
            return VQ_CB_CONTINUE;
        }
        const size_t column = static_cast<size_t>(position);
        if (!builder_.is_string(column)) {
            double number;
            if (vq_value_is_tagged_missing(value)) {
                number = builder_.missing_value(static_cast<unsigned char>(vq_value_tag(value)));
            } else if (vq_value_is_system_missing(value)) {
                number = builder_.missing_value(1);
            } else {
                number = vq_double_value(value);
            }
            if (options_.numbers_in_place) {
                // The decoder stores numeric cells itself; one reaching this callback
                // still goes to its row's slot, for which there is always room.
                builder_.number_column(column)[builder_.filling_rows()] = number;
            } else {
                builder_.append_number(column, number);
            }
        } else {
            const char *text = vq_string_value(value);
            // The length is taken from the variable rather than measured, and a null text counts
            // as length 0.
            const size_t length = text != nullptr ? static_cast<size_t>(variable->converted_length) : 0;
            builder_.append_string(column, text, length);
        }

        // The order of the tests matters: complete_row must run once per row, so it is reached
        // only at the last selected column. With file columns 1 and 4 selected, the cell of column
        // 4 ends the row.
        if (!options_.numbers_in_place && index == last_selected_index_ && builder_.complete_row()) {
            return hand_off_chunk();
        }
        return VQ_CB_CONTINUE;
    } catch (...) {
        record_current_exception(callback_error_);
        return VQ_CB_ABORT;
    }
}

int DecodeSession::on_row() {
    if (queue_.cancelled()) {
        return VQ_CB_ABORT;
    }
    try {
        // Texts are appended before complete_row so that they belong to the row being finished.
        if (text_target_.cell_count > 0) {
            builder_.append_texts(text_target_.cells, text_target_.cell_count);
        }
        if (builder_.complete_row() && hand_off_chunk() == VQ_CB_ABORT) {
            return VQ_CB_ABORT;
        }
        // Comes after a possible hand-off, so that it works with the chunk now being filled.
        aim_number_target();
        return VQ_CB_CONTINUE;
    } catch (...) {
        record_current_exception(callback_error_);
        return VQ_CB_ABORT;
    }
}

void DecodeSession::on_error(const char *message) {
    // Once the limit is reached the earliest messages are kept and later ones dropped.
    if (message == nullptr || parser_messages_.size() >= MAX_PARSER_MESSAGES) {
        return;
    }
    try {
        parser_messages_.emplace_back(message);
    } catch (...) {
        // Losing a diagnostic text must not disturb the parse.
    }
}
