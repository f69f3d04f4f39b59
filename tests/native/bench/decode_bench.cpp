// decode-bench FILE [REPEAT]: decodes FILE REPEAT times in one process (every cell handed
// to a value handler that only counts it) and prints the decode rate in MB/s of file.
// For files too small for `sas7bdat-dump --quiet` to time apart from process start-up.
#include "vq.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace {

int count_cell(int64_t, vq_variable_t *, vq_value, void *ctx) {
    ++*static_cast<unsigned long long *>(ctx);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: decode-bench FILE [REPEAT]\n");
        return 2;
    }
    const char *path = argv[1];
    const long repeat = argc == 3 ? std::strtol(argv[2], nullptr, 10) : 1;
    if (repeat < 1) {
        std::fprintf(stderr, "decode-bench: REPEAT must be at least 1\n");
        return 2;
    }
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file) {
        std::fprintf(stderr, "decode-bench: cannot open %s\n", path);
        return 1;
    }
    const double megabytes = static_cast<double>(file.tellg()) / 1e6;

    unsigned long long cells = 0;
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < repeat; i++) {
        vq_parser *parser = vq_parser_init();
        if (!parser) return 1;
        vq_set_value_handler(parser, count_cell);
        vq_error result = vq_parse_sas7bdat(parser, path, &cells);
        vq_parser_free(parser);
        if (result != VQ_ERR_NONE) {
            std::fprintf(stderr, "decode-bench: %s\n", vq_error_message(result));
            return 1;
        }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("file        %s (%.3f MB, %ld run(s))\n", path, megabytes, repeat);
    std::printf("decode      %.3f s  %10.1f MB/s  %.1f Mcells/s\n", seconds,
                megabytes * static_cast<double>(repeat) / seconds,
                static_cast<double>(cells) / seconds / 1e6);
    return 0;
}
