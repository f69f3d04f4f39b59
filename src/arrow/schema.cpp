// The Arrow schema of a reader, with table and column metadata under "sas." keys.
#include "arrow/schema.h"
#include "engine/exported_values.h"

#include <stdexcept>
#include <utility>

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

}  // namespace

// Text is tested first, so a string column is "u" whatever its kind or the dates flag. A KIND_DATE
// column gives "tdD" (days) with dates set and "g" (double) without. The results are string
// literals, so callers never free them.
const char *arrow_format_for(const ColumnSpec &column, bool dates) {
    if (column.is_string) {
        return "u";
    }
    if (dates && column.kind == KIND_DATE) {
        return "tdD";
    }
    if (dates && column.kind == KIND_DATETIME) {
        return "tsu:UTC";
    }
    return "g";
}

// Only the count is compared. Three columns need three entries, such as "", "b_tag", "", which is
// what makes indexing tag_columns by column number valid.
void check_tag_columns(const Reader &reader, const std::vector<std::string> &tag_columns) {
    if (tag_columns.size() != reader.columns.size()) {
        throw std::invalid_argument("Invalid SAS tag-column mapping.");
    }
}

sas_arrow::SchemaHandle build_arrow_schema(const Reader &reader, bool dates,
                                           const std::vector<std::string> &tag_columns) {
    check_tag_columns(reader, tag_columns);

    sas_arrow::SchemaHandle top = sas_arrow::schema("+s", "");
    // Clears the nullable flag that schema() sets by default; the top level is the row container,
    // not a column.
    top->flags = 0;
    sas_arrow::metadata(*top, Pairs{{"sas.table_name", reader.table_name},
                                    {"sas.label", reader.file_label},
                                    {"sas.encoding", reader.file_encoding}});

    for (size_t i = 0; i < reader.columns.size(); ++i) {
        const ColumnSpec &column = reader.columns[i];
        sas_arrow::SchemaHandle child = sas_arrow::schema(arrow_format_for(column, dates), column.name);
        sas_arrow::metadata(*child, Pairs{{"sas.label", column.label},
                                          {"sas.format", column.format},
                                          {"sas.type", sas_type_name(column)},
                                          {"sas.missing_tags", tag_columns[i]},
                                          {"sas.units", sas_units_name(column, dates)}});
        sas_arrow::append_child(*top, std::move(child));
    }
    // A second pass keeps tag columns behind all data columns, since consumers match children by
    // position. Columns A, B, C with tags "", "b_tag", "c_tag" give A, B, C, b_tag, c_tag.
    for (size_t i = 0; i < reader.columns.size(); ++i) {
        if (tag_columns[i].empty()) {
            continue;
        }
        sas_arrow::SchemaHandle tag = sas_arrow::schema("u", tag_columns[i]);
        sas_arrow::metadata(*tag, Pairs{{"sas.missing_for", reader.columns[i].name}});
        sas_arrow::append_child(*top, std::move(tag));
    }
    return top;
}
