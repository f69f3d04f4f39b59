// engine-bench FILE [ROWS] [REPEAT] [per-cell|texts-per-cell]: reads FILE through the
// reader engine (decode thread, chunk hand-off) REPEAT times, taking ROWS rows per batch
// (default 65536), and prints the rows, cells and elapsed time. A whole read without R,
// for profilers such as callgrind. "per-cell" hands every cell to the value callback
// instead of letting the decoder write numbers in place and list each row's texts;
// "texts-per-cell" keeps the numbers in place but hands the texts over one by one.
#include "engine/reader.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

int main(int argc, char **argv) {
    if (argc < 2 || argc > 5) {
        std::fprintf(stderr, "usage: engine-bench FILE [ROWS] [REPEAT] [per-cell|texts-per-cell]\n");
        return 2;
    }
    const long rows_per_batch = argc >= 3 ? std::strtol(argv[2], nullptr, 10) : 65536;
    const long repeat = argc >= 4 ? std::strtol(argv[3], nullptr, 10) : 1;
    const bool per_cell = argc >= 5 && std::strcmp(argv[4], "per-cell") == 0;
    const bool texts_per_cell = argc >= 5 && std::strcmp(argv[4], "texts-per-cell") == 0;
    if (argc >= 5 && !per_cell && !texts_per_cell) {
        std::fprintf(stderr, "engine-bench: the last argument is per-cell or texts-per-cell\n");
        return 2;
    }
    if (rows_per_batch < 1 || rows_per_batch > 0x7FFFFFFF || repeat < 1) {
        std::fprintf(stderr, "engine-bench: ROWS and REPEAT must be positive\n");
        return 2;
    }
    try {
        unsigned long long rows = 0;
        unsigned long long cells = 0;
        const auto start = std::chrono::steady_clock::now();
        for (long i = 0; i < repeat; i++) {
            ReaderOptions options;
            options.path = argv[1];
            options.numbers_in_place = !per_cell;
            options.texts_in_bulk = !texts_per_cell;
            Reader reader(options);
            reader.open();
            for (;;) {
                SliceBatch batch = reader.take_rows(static_cast<int32_t>(rows_per_batch), true);
                if (batch.row_count == 0) break;
                rows += static_cast<unsigned long long>(batch.row_count);
                cells += static_cast<unsigned long long>(batch.row_count) * reader.columns.size();
                reader.consume_rows(batch.row_count);
            }
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("file   %s (%ld run(s))\n", argv[1], repeat);
        std::printf("rows   %llu  cells %llu  %.3f s  %.1f Mcells/s\n", rows, cells, seconds,
                    static_cast<double>(cells) / seconds / 1e6);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "engine-bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
