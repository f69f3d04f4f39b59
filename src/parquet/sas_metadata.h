// What a converted file says about its SAS origin: the Parquet columns of a reader's
// selection, the "sas" key-value document and the Arrow schema stored under
// "ARROW:schema". Plain C++, no R.
#ifndef VORLIQ_PARQUET_SAS_METADATA_H
#define VORLIQ_PARQUET_SAS_METADATA_H

#include "engine/reader.h"
#include "parquet/arrow_schema_message.h"
#include "parquet/column_writer.h"

#include <string>
#include <vector>

namespace parquet {

// The selected columns (dates and datetimes converted when `dates`), then one tag
// column per non-empty entry of `tag_columns` (one entry per selected column).
std::vector<ColumnPlan> plan_columns(const Reader &reader, bool dates, const std::vector<std::string> &tag_columns);

// The JSON document stored under "sas":
//   {"table_name": ..., "label": ..., "encoding": ..., "dates": true|false,
//    "columns": [{"name", "label", "format", "type", "units", "missing_tags"}, ...],
//    "missing_tags": {"<tag column>": "<column>", ...}}
std::string sas_metadata_json(const Reader &reader, bool dates, const std::vector<std::string> &tag_columns);

// The Arrow schema of the written columns, with the SAS metadata under "sas." keys as the
// Arrow export has it; datetimes are timestamps without a time zone, as written.
ArrowSchemaDescription arrow_schema_for(const Reader &reader, bool dates,
                                        const std::vector<std::string> &tag_columns);

// A JSON string literal of UTF-8 text.
std::string json_text(const std::string &text);

}  // namespace parquet

#endif
