// Real-file conformance: every SAS file of the shared corpus decodes to the values of its
// expected document, numbers bit for bit.
#include "vq.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// One decoded value as the callbacks saw it. A cell starts undelivered, and expect_matches asserts
// the flag, so a value the decoder skips is not taken for a genuine zero or empty text.
struct Cell {
    bool delivered = false;
    // Set for numeric values only. System missing and tagged missing both count, and the tag
    // itself is not kept.
    bool missing = false;
    double number = 0;
    std::string text;
};

// The context pointer shared by the handlers during one parse. It relies on their order:
// on_metadata stores the row count, on_variable uses it to size a column, and on_value writes into
// that column.
struct Decoded {
    // Stays -1 until on_metadata runs. A variable arriving earlier would turn it into a huge
    // size_t in on_variable, and the assign would throw.
    int64_t rows = -1;
    std::string table_name;
    std::vector<vq_variable_t> variables;
    std::vector<std::vector<Cell>> cells;  // per column
    std::vector<std::string> messages;
};

int on_metadata(vq_metadata *metadata, void *ctx) {
    Decoded *decoded = static_cast<Decoded *>(ctx);
    decoded->rows = metadata->row_count;
    decoded->table_name = metadata->table_name ? metadata->table_name : "";
    return 0;
}

// Grows both vectors together so that they keep equal lengths. If index 2 came first, both would
// get three entries, and 0 and 1 would stay default until their own calls.
int on_variable(int index, vq_variable_t *variable, const char *, void *ctx) {
    Decoded *decoded = static_cast<Decoded *>(ctx);
    if (decoded->variables.size() <= static_cast<size_t>(index)) {
        decoded->variables.resize(static_cast<size_t>(index) + 1);
        decoded->cells.resize(static_cast<size_t>(index) + 1);
    }
    decoded->variables[static_cast<size_t>(index)] = *variable;
    decoded->cells[static_cast<size_t>(index)].assign(static_cast<size_t>(decoded->rows), Cell());
    return VQ_CB_CONTINUE;
}

// Both lookups use at(), so a column or row index beyond what was announced throws instead of
// writing outside the vectors.
int on_value(int64_t obs_index, vq_variable_t *variable, vq_value value, void *ctx) {
    Decoded *decoded = static_cast<Decoded *>(ctx);
    std::vector<Cell> &column = decoded->cells.at(static_cast<size_t>(variable->index));
    Cell &cell = column.at(static_cast<size_t>(obs_index));
    cell.delivered = true;
    if (vq_value_type(value) == VQ_T_STRING) {
        cell.text = vq_string_value(value);
    } else {
        cell.missing = vq_value_is_system_missing(value) || vq_value_is_tagged_missing(value);
        cell.number = vq_double_value(value);
    }
    return 0;
}

void on_error(const char *message, void *ctx) {
    static_cast<Decoded *>(ctx)->messages.push_back(message);
}

// DATE9. -> DATE, COMMA10.2 -> COMMA, $10. -> $, 8. -> "".
std::string bare_format(std::string format) {
    // Only a dot followed by digits, or by nothing, ends a format. COMMA10.2 is cut to COMMA10 and
    // then loses its trailing digits. Without such a dot the text is returned whole, including
    // digits at its end.
    size_t dot = format.rfind('.');
    if (dot != std::string::npos &&
        format.find_first_not_of("0123456789", dot + 1) == std::string::npos) {
        format.erase(dot);
        while (!format.empty() && format.back() >= '0' && format.back() <= '9') format.pop_back();
    }
    return format;
}

// Runs one parse with decoded as the context of the handlers. An empty encoding leaves the
// parser's setting alone. The parser is freed whatever the result, so callers only look at the
// returned code.
vq_error decode(const std::string &path, const std::string &encoding, Decoded *decoded) {
    vq_parser *parser = vq_parser_init();
    if (!parser) return VQ_ERR_ALLOC;
    vq_set_metadata_handler(parser, on_metadata);
    vq_set_variable_handler(parser, on_variable);
    vq_set_value_handler(parser, on_value);
    vq_set_error_handler(parser, on_error);
    if (!encoding.empty()) vq_set_file_character_encoding(parser, encoding.c_str());
    vq_error result = vq_parse_sas7bdat(parser, path.c_str(), decoded);
    vq_parser_free(parser);
    return result;
}

// Comparing bit patterns tells 0.0 from -0.0, which == would not, and lets a NaN match an
// identical NaN.
uint64_t bits_of(double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// A failed ASSERT here returns from this helper only, so the test goes on with the next file. The
// asserts on sizes come before the loops that index by them.
void expect_matches(const Decoded &decoded, const json &expected) {
    ASSERT_EQ(decoded.rows, expected.at("rows").get<int64_t>());
    EXPECT_EQ(decoded.table_name, expected.at("table_name").get<std::string>());
    const json &columns = expected.at("columns");
    ASSERT_EQ(decoded.variables.size(), columns.size());
    for (size_t i = 0; i < columns.size(); i++) {
        const json &column = columns[i];
        const vq_variable_t &variable = decoded.variables[i];
        const std::string name = column.at("name").get<std::string>();
        SCOPED_TRACE("column " + name);
        EXPECT_EQ(std::string(variable.name), name);
        const bool numeric = column.at("type").get<std::string>() == "numeric";
        EXPECT_EQ(variable.type, numeric ? VQ_T_DOUBLE : VQ_T_STRING);
        EXPECT_EQ(variable.storage_width, column.at("width").get<uint64_t>());
        EXPECT_EQ(std::string(variable.label), column.at("label").get<std::string>());
        EXPECT_EQ(bare_format(variable.format), column.at("format_name").get<std::string>());

        // Properties are matched by position but values are looked up by column name, so the
        // expected document needs distinct column names.
        const json &values = expected.at("data").at(name);
        const std::vector<Cell> &cells = decoded.cells[i];
        ASSERT_EQ(cells.size(), values.size());
        for (size_t row = 0; row < values.size(); row++) {
            SCOPED_TRACE("row " + std::to_string(row));
            const Cell &cell = cells[row];
            ASSERT_TRUE(cell.delivered);
            const json &value = values[row];
            // JSON null stands for a missing number. Character columns have no such branch: a null
            // there would make get throw.
            if (!numeric) {
                EXPECT_EQ(cell.text, value.get<std::string>());
            } else if (value.is_null()) {
                EXPECT_TRUE(cell.missing);
            } else {
                EXPECT_FALSE(cell.missing);
                EXPECT_EQ(bits_of(cell.number), bits_of(value.get<double>()))
                    << cell.number << " vs " << value.get<double>();
            }
        }
    }
}

TEST(DecoderCorpus, EveryFileMatchesItsExpectedDocument) {
    const fs::path corpus = fs::path(VORLIQ_SHARED_DIR) / "corpus";
    if (!fs::is_directory(corpus / "files")) {
        GTEST_SKIP() << "corpus not found at " << corpus << "; real-file conformance not run";
    }
    std::vector<fs::path> files;
    for (const auto &entry : fs::directory_iterator(corpus / "files")) {
        if (entry.path().extension() == ".sas7bdat") files.push_back(entry.path());
    }
    // Directory iteration has no defined order, and sorting keeps runs comparable.
    std::sort(files.begin(), files.end());
    // An absent corpus skips the test, but a corpus directory without matching files fails it.
    ASSERT_FALSE(files.empty());
    for (const fs::path &file : files) {
        SCOPED_TRACE(file.filename().string());
        std::ifstream stream(corpus / "expected" / (file.stem().string() + ".json"));
        ASSERT_TRUE(stream.good()) << "no expected document";
        const json expected = json::parse(stream);
        Decoded decoded;
        vq_error result = decode(file.string(), expected.value("encoding_override", ""), &decoded);
        ASSERT_EQ(result, VQ_ERR_NONE) << (decoded.messages.empty() ? "" : decoded.messages.back());
        // A successful decode must also be silent. The streamed front() is evaluated only when the
        // expectation fails, so it is not called on an empty vector.
        EXPECT_TRUE(decoded.messages.empty()) << decoded.messages.front();
        expect_matches(decoded, expected);
    }
}

}  // namespace
