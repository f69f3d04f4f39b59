/*
 * Describes a reader's selected columns in three forms: the list of columns to write, a JSON
 * document and an Arrow schema. The column list and the schema both walk reader.columns in order
 * and then append one tag column per non-empty entry of tag_columns, so position n means the same
 * column in both. Both also choose types through source_of, which keeps the declared Arrow type in
 * step with the planned source. Each of the three first checks that tag_columns runs parallel to
 * reader.columns, because one counter indexes both.
 */
#include "parquet/sas_metadata.h"

#include "engine/exported_values.h"
#include "engine/native_error.h"

#include <cstdio>
#include <stdexcept>

namespace parquet {

namespace {

void check_tags(const Reader &reader, const std::vector<std::string> &tag_columns) {
    if (tag_columns.size() != reader.columns.size()) {
        throw NativeError(ErrorKind::value, "Invalid SAS tag-column mapping.");
    }
}

// The string test comes first, so a text column stays TEXT whatever its kind. With `dates` off,
// date and datetime columns fall through to NUMBER and are declared as FLOAT64.
ColumnSource source_of(const ColumnSpec &column, bool dates) {
    if (column.is_string) {
        return ColumnSource::TEXT;
    }
    if (dates && column.kind == KIND_DATE) {
        return ColumnSource::DATE;
    }
    if (dates && column.kind == KIND_DATETIME) {
        return ColumnSource::TIMESTAMP;
    }
    return ColumnSource::NUMBER;
}

ArrowFieldType arrow_type_of(ColumnSource source) {
    switch (source) {
    case ColumnSource::DATE:
        return ArrowFieldType::DATE32_DAY;
    case ColumnSource::TIMESTAMP:
        return ArrowFieldType::TIMESTAMP_MICROS;
    case ColumnSource::TEXT:
    case ColumnSource::TAG:
        return ArrowFieldType::UTF8;
    // NUMBER leaves the switch for the return below, which also gives the function a value on
    // every path.
    case ColumnSource::NUMBER:
        break;
    }
    return ArrowFieldType::FLOAT64;
}

}  // namespace

// For columns a and b with tag_columns {"", "b_tag"}, the result is a (source 0), b (source 1),
// b_tag (source 1, TAG).
std::vector<ColumnPlan> plan_columns(const Reader &reader, bool dates, const std::vector<std::string> &tag_columns) {
    check_tags(reader, tag_columns);
    std::vector<ColumnPlan> plans;
    for (size_t i = 0; i < reader.columns.size(); ++i) {
        plans.push_back(ColumnPlan{reader.columns[i].name, i, source_of(reader.columns[i], dates)});
    }
    // A separate loop keeps the tag columns behind all value columns. A tag plan carries the index
    // of the column it belongs to, so both are filled from the same source column.
    for (size_t i = 0; i < reader.columns.size(); ++i) {
        if (!tag_columns[i].empty()) {
            plans.push_back(ColumnPlan{tag_columns[i], i, ColumnSource::TAG});
        }
    }
    return plans;
}

std::string json_text(const std::string &text) {
    std::string out = "\"";
    for (const char ch : text) {
        // Plain char may be signed; without the cast a UTF-8 byte such as 0xC3 would be negative,
        // compare below 0x20 and be escaped.
        const unsigned char byte = static_cast<unsigned char>(ch);
        if (ch == '"' || ch == '\\') {
            out += '\\';
            out += ch;
        } else if (byte < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        } else {
            out += ch;
        }
    }
    out += '"';
    return out;
}

std::string sas_metadata_json(const Reader &reader, bool dates, const std::vector<std::string> &tag_columns) {
    check_tags(reader, tag_columns);
    std::string json = "{\"table_name\":" + json_text(reader.table_name) + ",\"label\":" + json_text(reader.file_label) +
                       ",\"encoding\":" + json_text(reader.file_encoding) +
                       ",\"dates\":" + (dates ? "true" : "false") + ",\"columns\":[";
    for (size_t i = 0; i < reader.columns.size(); ++i) {
        const ColumnSpec &column = reader.columns[i];
        json += i == 0 ? "{" : ",{";
        json += "\"name\":" + json_text(column.name) + ",\"label\":" + json_text(column.label) +
                ",\"format\":" + json_text(column.format) + ",\"type\":" + json_text(sas_type_name(column)) +
                ",\"units\":" + json_text(sas_units_name(column, dates)) +
                ",\"missing_tags\":" + json_text(tag_columns[i]) + "}";
    }
    json += "],\"missing_tags\":{";
    // The comma depends on `first`, not on i, because untagged columns are skipped: with tags {"",
    // "b_tag"} the first entry is written at i = 1 and needs no comma.
    bool first = true;
    for (size_t i = 0; i < reader.columns.size(); ++i) {
        if (tag_columns[i].empty()) {
            continue;
        }
        json += first ? "" : ",";
        // The key is the tag column and the value its data column, the reverse of the
        // "missing_tags" entry inside "columns".
        json += json_text(tag_columns[i]) + ":" + json_text(reader.columns[i].name);
        first = false;
    }
    json += "}}";
    return json;
}

ArrowSchemaDescription arrow_schema_for(const Reader &reader, bool dates,
                                        const std::vector<std::string> &tag_columns) {
    check_tags(reader, tag_columns);
    ArrowSchemaDescription schema;
    schema.metadata = {{"sas.table_name", reader.table_name},
                       {"sas.label", reader.file_label},
                       {"sas.encoding", reader.file_encoding}};
    for (size_t i = 0; i < reader.columns.size(); ++i) {
        const ColumnSpec &column = reader.columns[i];
        ArrowFieldDescription field;
        field.name = column.name;
        field.type = arrow_type_of(source_of(column, dates));
        field.metadata = {{"sas.label", column.label},
                          {"sas.format", column.format},
                          {"sas.type", sas_type_name(column)},
                          {"sas.missing_tags", tag_columns[i]},
                          {"sas.units", sas_units_name(column, dates)}};
        schema.fields.push_back(std::move(field));
    }
    // Must append in the same order as plan_columns, or the schema's fields would no longer line
    // up with the columns in the file.
    for (size_t i = 0; i < reader.columns.size(); ++i) {
        if (tag_columns[i].empty()) {
            continue;
        }
        ArrowFieldDescription tag;
        tag.name = tag_columns[i];
        tag.type = ArrowFieldType::UTF8;
        tag.metadata = {{"sas.missing_for", reader.columns[i].name}};
        schema.fields.push_back(std::move(tag));
    }
    return schema;
}

}  // namespace parquet
