// convert-bench [CASE] [REPEAT]: string-cell conversion rates, iconv against the built-in
// tables on the same bytes, and ASCII cells on their fast path (no converter, as the
// decoder passes them when the charset keeps ASCII unchanged). Without CASE every case
// runs; a CASE name runs that one only (for instruction counts under callgrind, see
// convert-throughput.sh). Cells are 32-byte fixed-width fields, blank padded.
#include "vq.h"
#include "vq_charset_fallback.h"

#include "iconv_call.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const size_t CELL_WIDTH = 32;
const size_t CELLS = 4096;

struct Case {
    const char *name;
    const char *text_charset;  // the bytes of the texts are in this charset
    const char *open_as;       // name handed to the converter
    bool builtin;              // built-in table instead of iconv
    bool ascii_fast_path;      // no converter at all
    std::vector<const char *> texts;  // UTF-8
};

std::string encode(const char *charset, const std::string &utf8) {
    iconv_t cd = iconv_open(charset, "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        std::fprintf(stderr, "convert-bench: iconv does not know %s\n", charset);
        std::exit(1);
    }
    std::string out(utf8.size() * 4 + 8, '\0');
    char *in = const_cast<char *>(utf8.data());
    char *dst = &out[0];
    size_t in_left = utf8.size(), out_left = out.size();
    if (iconv_call(cd, &in, &in_left, &dst, &out_left) == static_cast<size_t>(-1)) std::exit(1);
    iconv_close(cd);
    out.resize(out.size() - out_left);
    return out;
}

// CELLS fixed-width cells cycling through the texts.
std::vector<char> make_cells(const Case &c) {
    std::vector<std::string> encoded;
    for (const char *text : c.texts) encoded.push_back(encode(c.text_charset, text));
    std::vector<char> cells(CELLS * CELL_WIDTH, ' ');
    for (size_t i = 0; i < CELLS; i++) {
        std::string bytes = encoded[i % encoded.size()];
        if (bytes.size() > CELL_WIDTH) bytes.resize(CELL_WIDTH);
        std::memcpy(&cells[i * CELL_WIDTH], bytes.data(), bytes.size());
    }
    return cells;
}

// Converts every cell `repeat` times; returns the seconds taken, or -1 on a failure.
double run(const Case &c, long repeat, uint64_t *bytes_out) {
    std::vector<char> cells = make_cells(c);
    vq_converter converter = nullptr;
    if (!c.ascii_fast_path) {
        converter = c.builtin ? vq_converter_open_builtin("UTF-8", c.open_as) : vq_converter_open("UTF-8", c.open_as);
        if (!converter) {
            std::fprintf(stderr, "convert-bench: cannot open %s\n", c.open_as);
            return -1;
        }
    }
    std::vector<char> dst(4 * CELL_WIDTH + 1);
    uint64_t total = 0;
    const auto start = std::chrono::steady_clock::now();
    for (long r = 0; r < repeat; r++) {
        for (size_t i = 0; i < CELLS; i++) {
            uint64_t length = 0;
            vq_error result = vq_convert_sas_cell(dst.data(), dst.size(), &cells[i * CELL_WIDTH], CELL_WIDTH,
                                                  converter, 0, &length);
            if (result != VQ_ERR_NONE) {
                std::fprintf(stderr, "convert-bench: %s: cell %zu: %s\n", c.name, i, vq_error_message(result));
                return -1;
            }
            total += length;
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    vq_converter_close(converter);
    *bytes_out = total;
    return seconds;
}

}  // namespace

int main(int argc, char **argv) {
    const std::vector<const char *> latin = {"Crème brûlée", "déjà vu à Paris", "Ærøskøbing", "naïve façade"};
    const std::vector<const char *> cyrillic = {"Привет мир", "Съешь же ещё", "Москва", "Україна"};
    const std::vector<const char *> japanese = {"日本語テキスト", "東京都千代田区", "カタカナ", "漢字かな"};
    const std::vector<const char *> ascii = {"setosa", "versicolor 12", "virginica, long", "r1c2 plain"};
    const Case cases[] = {
        {"latin-iconv", "WINDOWS-1252", "WINDOWS-1252", false, false, latin},
        {"latin-builtin", "WINDOWS-1252", "WINDOWS-1252", true, false, latin},
        {"cyrillic-iconv", "WINDOWS-1251", "WINDOWS-1251", false, false, cyrillic},
        {"cyrillic-builtin", "WINDOWS-1251", "WINDOWS-1251", true, false, cyrillic},
        {"japanese-iconv-cp932", "CP932", "CP932", false, false, japanese},
        {"japanese-builtin-cp942", "CP932", "CP942", true, false, japanese},
        {"ascii-iconv", "WINDOWS-1252", "WINDOWS-1252", false, false, ascii},
        {"ascii-builtin", "WINDOWS-1252", "WINDOWS-1252", true, false, ascii},
        {"ascii-fast-path", "WINDOWS-1252", "WINDOWS-1252", false, true, ascii},
    };
    const char *only = argc > 1 ? argv[1] : nullptr;
    const long repeat = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 200;
    if (repeat < 1 || (only && std::strcmp(only, "all") == 0)) only = nullptr;
    std::printf("%-24s %10s %12s %10s\n", "case", "seconds", "MB/s in", "ns/cell");
    bool found = false;
    for (const Case &c : cases) {
        if (only && std::strcmp(only, c.name) != 0) continue;
        found = true;
        uint64_t out = 0;
        double seconds = run(c, repeat, &out);
        if (seconds < 0) return 1;
        const double cells = static_cast<double>(CELLS) * static_cast<double>(repeat);
        std::printf("%-24s %10.3f %12.1f %10.1f\n", c.name, seconds, cells * CELL_WIDTH / seconds / 1e6,
                    seconds / cells * 1e9);
    }
    if (!found) {
        std::fprintf(stderr, "convert-bench: no case %s\n", only);
        return 2;
    }
    return 0;
}
