// sas7bdat-dump: decodes a SAS7BDAT file through the parser's handlers and prints its
// metadata and rows as JSON (keys as in the corpus's expected documents) or CSV.
//
//   sas7bdat-dump FILE [--encoding NAME] [--format csv|json] [--quiet]
//                      [--offset N] [--limit N]
//
// --quiet decodes every cell and discards it (throughput measurement). A failed parse
// prints the message on stderr and exits with status 1; bad arguments exit with 2.
#include "utf8_arguments.h"
#include "vq.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

// Turns a parse into text through callbacks that share one DumpContext, passed as ctx. Metadata
// and columns are stored first, since the cell handler relies on the column list. In CSV mode rows
// go to standard output while the parse runs, each held back until a cell of the next row arrives;
// in JSON mode the cells are collected per column as finished tokens and printed after the parse
// succeeds. A failed parse can therefore leave CSV rows on standard output, but no JSON.
struct Column {
    std::string name;
    std::string label;
    std::string format;
    bool numeric = false;
    uint64_t width = 0;
};

// State the handlers fill and main reads afterwards. Strings are kept as copies, because main
// prints after the parser is freed.
struct DumpContext {
    bool quiet = false;
    bool csv = false;
    std::string table_name;
    std::string file_label;
    std::string encoding;
    int64_t row_count = 0;
    std::vector<Column> columns;
    std::vector<std::vector<std::string>> data;  // JSON: per column, one token per row
    std::vector<std::string> csv_row;            // CSV: the row being assembled
    std::vector<bool> csv_filled;
    // Row held in csv_row; -1 means that no cell has arrived and the CSV header is still
    // unprinted.
    int64_t current_row = -1;
    uint64_t cells = 0;
    std::string last_message;
};

std::string json_string(const char *text) {
    std::string out = "\"";
    for (const unsigned char *p = (const unsigned char *)text; *p; p++) {
        switch (*p) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (*p < 0x20) {
                    char escaped[8];
                    snprintf(escaped, sizeof escaped, "\\u%04x", *p);
                    out += escaped;
                } else {
                    out += (char)*p;
                }
        }
    }
    return out + "\"";
}

// Quotes a field only when it holds a comma, quote or line break, doubling inner quotes: a"b
// becomes "a""b".
std::string csv_field(const char *text) {
    if (!strpbrk(text, ",\"\n\r")) return text;
    std::string out = "\"";
    for (const char *p = text; *p; p++) {
        if (*p == '"') out += '"';
        out += *p;
    }
    return out + "\"";
}

// The format name without its width and decimals: DATE9. -> DATE, $CHAR10. -> $CHAR, 8. -> "".
std::string bare_format(const std::string &format) {
    size_t end = format.size();
    if (end > 0 && format[end - 1] == '.') {
        end--;
    } else {
        // No trailing point, so the decimals go with the last point: COMMA12.2 is cut to COMMA12,
        // then the loop below strips the width and leaves COMMA. A name without a point is
        // returned whole, digits included.
        size_t dot = format.rfind('.');
        if (dot == std::string::npos) return format;
        end = dot;
    }
    while (end > 0 && format[end - 1] >= '0' && format[end - 1] <= '9') end--;
    return format.substr(0, end);
}

// JSON has one null for both kinds of missing value, while CSV tells them apart: an empty field
// for system missing, a point and the tag (such as .A) for a tagged one.
std::string number_token(vq_value value, bool json) {
    if (vq_value_is_system_missing(value)) return json ? "null" : "";
    if (vq_value_is_tagged_missing(value)) {
        if (json) return "null";
        return std::string(".") + vq_value_tag(value);
    }
    double number = vq_double_value(value);
    // JSON has no infinity literal; 1e999 is a valid number that overflows to infinity when read
    // as a double.
    if (isinf(number)) return number > 0 ? "1e999" : "-1e999";
    char text[40];
    // Seventeen significant digits are enough to read the same double back. A whole number such as
    // 5 prints as "5" and gets its ".0" below; the buffer has room for that suffix.
    snprintf(text, sizeof text, "%.17g", number);
    // Keep the token a floating-point number for JSON readers (-0 stays -0.0).
    if (!strpbrk(text, ".e")) strcat(text, ".0");
    return text;
}

// Also sizes csv_row to the column count, so it must run before any cell is stored there.
void print_csv_header(DumpContext *dump) {
    std::string line;
    for (size_t i = 0; i < dump->columns.size(); i++) {
        if (i) line += ',';
        line += csv_field(dump->columns[i].name.c_str());
    }
    puts(line.c_str());
    dump->csv_row.assign(dump->columns.size(), std::string());
}

// Does nothing before the first row. The cells are emptied but the vector keeps its size, so a
// cell not delivered in the next row prints as an empty field.
void flush_csv_row(DumpContext *dump) {
    if (dump->current_row < 0) return;
    std::string line;
    for (size_t i = 0; i < dump->csv_row.size(); i++) {
        if (i) line += ',';
        line += dump->csv_row[i];
    }
    puts(line.c_str());
    for (auto &cell : dump->csv_row) cell.clear();
}

int on_metadata(vq_metadata *metadata, void *ctx) {
    DumpContext *dump = (DumpContext *)ctx;
    dump->row_count = metadata->row_count;
    dump->table_name = metadata->table_name ? metadata->table_name : "";
    dump->file_label = metadata->file_label ? metadata->file_label : "";
    dump->encoding = metadata->file_encoding ? metadata->file_encoding : "";
    return 0;
}

// Stores the column at its own index and grows the list as needed, so the result does not depend
// on the order of the calls.
int on_variable(int index, vq_variable_t *variable, const char *, void *ctx) {
    DumpContext *dump = (DumpContext *)ctx;
    Column column;
    column.name = variable->name;
    column.label = variable->label;
    column.format = variable->format;
    column.numeric = vq_variable_get_type_class(variable) == VQ_CLASS_NUMERIC;
    column.width = variable->storage_width;
    if ((size_t)index >= dump->columns.size()) dump->columns.resize((size_t)index + 1);
    dump->columns[(size_t)index] = column;
    return VQ_CB_CONTINUE;
}

int on_value_quiet(int64_t, vq_variable_t *, vq_value, void *ctx) {
    ((DumpContext *)ctx)->cells++;
    return 0;
}

// Converts the cell to its final text at once, so the printing code adds only separators. The CSV
// branch needs the cells of a row to arrive together, because a changed obs_index ends the row.
int on_value(int64_t obs_index, vq_variable_t *variable, vq_value value, void *ctx) {
    DumpContext *dump = (DumpContext *)ctx;
    size_t column = (size_t)variable->index;
    std::string token;
    if (vq_value_type_class(value) == VQ_CLASS_STRING) {
        const char *text = vq_string_value(value);
        if (!text) text = "";
        token = dump->csv ? csv_field(text) : json_string(text);
    } else {
        token = number_token(value, !dump->csv);
    }
    if (dump->csv) {
        // The header waits for the first cell, when the columns are known; current_row is still -1
        // here, so the flush below prints nothing for the first row.
        if (dump->current_row < 0) print_csv_header(dump);
        if (obs_index != dump->current_row) {
            flush_csv_row(dump);
            dump->current_row = obs_index;
        }
        dump->csv_row[column] = token;
    } else {
        if (dump->data.size() < dump->columns.size()) dump->data.resize(dump->columns.size());
        std::vector<std::string> &values = dump->data[column];
        // Rows whose cell was not delivered stay null.
        if (values.size() < (size_t)obs_index) values.resize((size_t)obs_index, "null");
        // With obs_index 3 and one token held, two nulls were added above, so this token lands at
        // index 3.
        values.push_back(token);
    }
    return 0;
}

// Prints each message as it comes and keeps the latest, which main adds to its closing error line.
void on_error(const char *message, void *ctx) {
    DumpContext *dump = (DumpContext *)ctx;
    dump->last_message = message;
    fprintf(stderr, "%s\n", message);
}

void print_json(const DumpContext *dump) {
    std::string out = "{\"table_name\": " + json_string(dump->table_name.c_str());
    out += ", \"file_label\": " + json_string(dump->file_label.c_str());
    out += ", \"encoding\": " + json_string(dump->encoding.c_str());
    out += ", \"rows\": " + std::to_string(dump->row_count);
    out += ", \"columns\": [";
    for (size_t i = 0; i < dump->columns.size(); i++) {
        const Column &column = dump->columns[i];
        if (i) out += ", ";
        out += "{\"name\": " + json_string(column.name.c_str());
        out += ", \"type\": \"" + std::string(column.numeric ? "numeric" : "character") + "\"";
        out += ", \"width\": " + std::to_string(column.width);
        out += ", \"label\": " + json_string(column.label.c_str());
        out += ", \"format\": " + json_string(column.format.c_str());
        out += ", \"format_name\": " + json_string(bare_format(column.format).c_str()) + "}";
    }
    out += "], \"data\": {";
    for (size_t i = 0; i < dump->columns.size(); i++) {
        if (i) out += ", ";
        out += json_string(dump->columns[i].name.c_str()) + ": [";
        // data stays empty until a first cell arrives; without cells each column prints as [].
        if (i < dump->data.size()) {
            const std::vector<std::string> &values = dump->data[i];
            for (size_t r = 0; r < values.size(); r++) {
                if (r) out += ", ";
                out += values[r];
            }
            // Pads a column that ended early up to row_count: one token and three rows give two
            // more nulls. The comma is left out only when the null opens the array.
            for (int64_t r = (int64_t)values.size(); r < dump->row_count; r++) {
                out += r ? ", null" : "null";
            }
        }
        out += "]";
    }
    out += "}}\n";
    fputs(out.c_str(), stdout);
}

int usage() {
    fprintf(stderr,
            "usage: sas7bdat-dump FILE [--encoding NAME] [--format csv|json] [--quiet] "
            "[--offset N] [--limit N]\n");
    return 2;
}

// Accepts a whole decimal number from 0 to 2147483647. An empty text needs its own test, since
// strtol stops at its terminator as if all had been read; "12x" fails because end points at the x.
bool parse_count(const char *text, int32_t *out) {
    char *end = NULL;
    long value = strtol(text, &end, 10);
    if (!*text || *end || value < 0 || value > 2147483647L) return false;
    *out = (int32_t)value;
    return true;
}

}  // namespace

int main(int raw_argc, char **raw_argv) {
    // Must live until the parse is over: path and encoding point into its strings.
    Utf8Arguments arguments(raw_argc, raw_argv);
    int argc = arguments.count();
    char **argv = arguments.values();
    const char *path = NULL;
    const char *encoding = NULL;
    int32_t offset = 0, limit = 0;
    DumpContext dump;
    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        // An option given last without its value matches no branch that needs one and ends in the
        // usage message.
        bool has_value = i + 1 < argc;
        if (strcmp(arg, "--quiet") == 0) {
            dump.quiet = true;
        } else if (strcmp(arg, "--encoding") == 0 && has_value) {
            encoding = argv[++i];
        } else if (strcmp(arg, "--format") == 0 && has_value) {
            const char *format = argv[++i];
            if (strcmp(format, "csv") == 0) {
                dump.csv = true;
            } else if (strcmp(format, "json") != 0) {
                return usage();
            }
        } else if (strcmp(arg, "--offset") == 0 && has_value) {
            if (!parse_count(argv[++i], &offset)) return usage();
        } else if (strcmp(arg, "--limit") == 0 && has_value) {
            if (!parse_count(argv[++i], &limit)) return usage();
        } else if (arg[0] == '-' || path) {
            return usage();
        } else {
            path = arg;
        }
    }
    if (!path) return usage();

    vq_parser *parser = vq_parser_init();
    if (!parser) {
        fprintf(stderr, "sas7bdat-dump: cannot create a parser\n");
        return 1;
    }
    vq_set_metadata_handler(parser, on_metadata);
    vq_set_variable_handler(parser, on_variable);
    // Chosen after all options are read, so --quiet wins over --format wherever it stands.
    vq_set_value_handler(parser, dump.quiet ? on_value_quiet : on_value);
    vq_set_error_handler(parser, on_error);
    if (encoding) vq_set_file_character_encoding(parser, encoding);
    vq_set_row_offset(parser, offset);
    vq_set_row_limit(parser, limit);

    vq_error result = vq_parse_sas7bdat(parser, path, &dump);
    // Freed before the result is looked at, so every return below is covered.
    vq_parser_free(parser);
    if (result != VQ_ERR_NONE) {
        fprintf(stderr, "sas7bdat-dump: %s%s%s\n", vq_error_message(result),
                dump.last_message.empty() ? "" : ": ", dump.last_message.c_str());
        return 1;
    }
    if (dump.quiet) {
        // Goes to standard error, leaving standard output empty in quiet mode. The casts match the
        // format specifiers whatever types the platform uses for 64-bit integers.
        fprintf(stderr, "%lld rows, %zu columns, %llu cells\n", (long long)dump.row_count,
                dump.columns.size(), (unsigned long long)dump.cells);
        return 0;
    }
    if (dump.csv) {
        // Without any cell the header has not been printed yet; otherwise the last row is still
        // pending, as no later row came to push it out.
        if (dump.current_row < 0) {
            print_csv_header(&dump);
        } else {
            flush_csv_row(&dump);
        }
        return 0;
    }
    print_json(&dump);
    return 0;
}
