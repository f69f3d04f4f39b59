// The Arrow schema of a reader's rows: a struct whose children are the selected
// columns, then one text column per requested tag column, with the SAS metadata.
#ifndef VORLIQ_ARROW_SCHEMA_H
#define VORLIQ_ARROW_SCHEMA_H

#include "arrow/storage.h"
#include "engine/reader.h"

#include <string>
#include <vector>

// "u" for text, "tdD" for dates and "tsu:UTC" for datetimes when `dates` is set, "g"
// for every other number.
const char *arrow_format_for(const ColumnSpec &column, bool dates);

// Fails with "Invalid SAS tag-column mapping." unless there is one entry (a tag column
// name, or empty for none) per selected column.
void check_tag_columns(const Reader &reader, const std::vector<std::string> &tag_columns);

// Built from the reader's metadata only, so it exists as soon as the reader is open.
sas_arrow::SchemaHandle build_arrow_schema(const Reader &reader, bool dates,
                                           const std::vector<std::string> &tag_columns);

#endif
