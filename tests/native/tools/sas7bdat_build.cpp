// sas7bdat-build DESCRIPTION.json OUTPUT.sas7bdat [--report]
//
// Writes one synthetic SAS7BDAT file from a JSON description (see
// tests/native/builder/README.md). With --report, prints where the pages and pointer
// entries went, as JSON, on standard output. Exit status 0 on success, 1 on a bad
// description or an I/O failure (message on standard error, no output file left), 2 on
// bad arguments.
#include "sas7bdat_builder.h"
#include "utf8_arguments.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace {

nlohmann::json report_json(const sas7bdat_build::Report &report) {
    nlohmann::json pages = nlohmann::json::array();
    for (const sas7bdat_build::PageInfo &p : report.pages) {
        nlohmann::json entries = nlohmann::json::array();
        for (const sas7bdat_build::EntryInfo &e : p.entries) {
            entries.push_back({{"offset", e.offset},
                               {"length", e.length},
                               {"compression", e.compression},
                               {"type", e.type},
                               {"what", e.what}});
        }
        pages.push_back({{"file_offset", p.file_offset},
                         {"type", p.type},
                         {"rows", p.rows},
                         {"rows_offset", p.rows_offset},
                         {"entries", entries}});
    }
    return {{"row_length", report.row_length},
            {"header_size", report.header_size},
            {"page_size", report.page_size},
            {"file_size", report.file_size},
            {"mix_page_rows_field", report.mix_page_rows_field},
            {"column_offsets", report.column_offsets},
            {"text_blocks", report.text_blocks},
            {"pages", pages}};
}

}  // namespace

int main(int raw_argc, char **raw_argv) {
    Utf8Arguments arguments(raw_argc, raw_argv);
    int argc = arguments.count();
    char **argv = arguments.values();
    if (argc < 3 || argc > 4 || (argc == 4 && std::strcmp(argv[3], "--report") != 0)) {
        std::cerr << "usage: sas7bdat-build DESCRIPTION.json OUTPUT.sas7bdat [--report]\n";
        return 2;
    }
    try {
        std::ifstream in(std::filesystem::u8path(argv[1]), std::ios::binary);
        if (!in) {
            std::cerr << "sas7bdat-build: cannot read " << argv[1] << "\n";
            return 1;
        }
        std::stringstream text;
        text << in.rdbuf();
        sas7bdat_build::Report report = sas7bdat_build::build_file(text.str(), argv[2]);
        if (argc == 4) std::cout << report_json(report).dump(1) << "\n";
    } catch (const std::exception &e) {
        std::cerr << "sas7bdat-build: " << e.what() << "\n";
        std::error_code ignored;
        std::filesystem::remove(std::filesystem::u8path(argv[2]), ignored);  // no half-written file behind a failure
        return 1;
    }
    return 0;
}
