// decompress-bench FILE [ROUNDS]: collects the RLE- or RDC-compressed rows of FILE as the
// decoder expands them (the decompressors are wrapped at link time), then expands all of
// them again, in memory, ROUNDS times (default 20), and prints the fastest round's time
// per row, per output byte and per command (an RDC literal byte counts as a command). The decompressor alone, without I/O or cell delivery: for
// comparing decompressor versions on a busy machine, where a short in-memory loop taken
// at its best round is steadier than a whole read.
#include "sas7bdat.h"
#include "vq.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

extern "C" int64_t __real_sas_rle_decompress(unsigned char *dst, uint64_t dst_len, const unsigned char *src,
                                             uint64_t src_len);
extern "C" int64_t __real_sas_rdc_decompress(unsigned char *dst, uint64_t dst_len, const unsigned char *src,
                                             uint64_t src_len);

namespace {

struct CompressedRow {
    size_t offset;  // into the collected bytes
    size_t length;
    uint64_t row_length;
};

std::vector<unsigned char> collected_bytes;
std::vector<CompressedRow> collected_rows;
// The decompressor the file's rows went through (a file uses one compression).
int64_t (*decompress)(unsigned char *, uint64_t, const unsigned char *, uint64_t) = nullptr;
const char *compression = "";

void collect(int64_t (*used)(unsigned char *, uint64_t, const unsigned char *, uint64_t), const char *name,
             const unsigned char *src, uint64_t src_len, uint64_t dst_len) {
    decompress = used;
    compression = name;
    collected_rows.push_back({collected_bytes.size(), (size_t)src_len, dst_len});
    collected_bytes.insert(collected_bytes.end(), src, src + src_len);
}

int ignore_cell(int64_t, vq_variable_t *, vq_value, void *) { return 0; }

// RLE: control bytes met when walking a row's commands: copies skip their literal bytes.
size_t count_rle_commands(const unsigned char *src, size_t length) {
    size_t commands = 0;
    for (size_t at = 0; at < length; commands++) {
        const unsigned control = src[at], n = control & 0x0F;
        switch (control >> 4) {
            case 0x0: at += 2 + n * 256 + (at + 1 < length ? src[at + 1] : 0) + 64; break;
            case 0x1: at += 2 + n * 256 + (at + 1 < length ? src[at + 1] : 0) + 4160; break;
            case 0x2: at += 1 + n + 96; break;
            case 0x4: at += 3; break;
            case 0x5: case 0x6: case 0x7: case 0xC: at += 2; break;
            case 0x8: at += 1 + n + 1; break;
            case 0x9: at += 1 + n + 17; break;
            case 0xA: at += 1 + n + 33; break;
            case 0xB: at += 1 + n + 49; break;
            default: at += 1; break;
        }
    }
    return commands;
}

// RDC: the items of a row's control words, literal bytes and commands alike.
size_t count_rdc_items(const unsigned char *src, size_t length) {
    size_t items = 0;
    for (size_t at = 0; at + 2 <= length;) {
        const unsigned control = (unsigned)src[at] << 8 | src[at + 1];
        at += 2;
        for (unsigned bit = 0x8000; bit != 0 && at < length; bit >>= 1, items++) {
            if (!(control & bit)) {
                at += 1;
            } else {
                const unsigned command = src[at] >> 4;
                at += command == 1 || command == 2 ? 3 : 2;
            }
        }
    }
    return items;
}

}  // namespace

extern "C" int64_t __wrap_sas_rle_decompress(unsigned char *dst, uint64_t dst_len, const unsigned char *src,
                                             uint64_t src_len) {
    collect(__real_sas_rle_decompress, "RLE", src, src_len, dst_len);
    return __real_sas_rle_decompress(dst, dst_len, src, src_len);
}

extern "C" int64_t __wrap_sas_rdc_decompress(unsigned char *dst, uint64_t dst_len, const unsigned char *src,
                                             uint64_t src_len) {
    collect(__real_sas_rdc_decompress, "RDC", src, src_len, dst_len);
    return __real_sas_rdc_decompress(dst, dst_len, src, src_len);
}

int main(int argc, char **argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: decompress-bench FILE [ROUNDS]\n");
        return 2;
    }
    const long rounds = argc == 3 ? std::strtol(argv[2], nullptr, 10) : 20;
    if (rounds < 1) {
        std::fprintf(stderr, "decompress-bench: ROUNDS must be at least 1\n");
        return 2;
    }
    vq_parser *parser = vq_parser_init();
    if (!parser) return 1;
    vq_set_value_handler(parser, ignore_cell);
    const vq_error result = vq_parse_sas7bdat(parser, argv[1], nullptr);
    vq_parser_free(parser);
    if (result != VQ_ERR_NONE) {
        std::fprintf(stderr, "decompress-bench: %s\n", vq_error_message(result));
        return 1;
    }
    if (collected_rows.empty()) {
        std::fprintf(stderr, "decompress-bench: no compressed rows in %s\n", argv[1]);
        return 1;
    }
    uint64_t widest = 0, output_bytes = 0;
    size_t commands = 0;
    for (const CompressedRow &row : collected_rows) {
        widest = std::max(widest, row.row_length);
        output_bytes += row.row_length;
        const unsigned char *src = collected_bytes.data() + row.offset;
        commands += decompress == __real_sas_rle_decompress ? count_rle_commands(src, row.length)
                                                            : count_rdc_items(src, row.length);
    }
    std::vector<unsigned char> buffer(widest);
    // Small files are expanded several times per round, so that a round lasts long
    // enough to time.
    const size_t passes = std::max<size_t>(1, 2000000 / output_bytes);
    double best = 1e30;
    uint64_t check = 0;
    for (long r = 0; r < rounds; r++) {
        const auto start = std::chrono::steady_clock::now();
        for (size_t pass = 0; pass < passes; pass++) {
            for (const CompressedRow &row : collected_rows) {
                const int64_t n = decompress(buffer.data(), row.row_length, collected_bytes.data() + row.offset,
                                             row.length);
                if (n != (int64_t)row.row_length) {
                    std::fprintf(stderr, "decompress-bench: a row expanded to %lld bytes\n", (long long)n);
                    return 1;
                }
                check += buffer[0];
            }
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        best = std::min(best, seconds / (double)passes);
    }
    const double rows = (double)collected_rows.size();
    std::printf("file      %s\n", argv[1]);
    std::printf("rows      %zu %s  (%zu compressed bytes, %llu expanded, %zu commands)\n", collected_rows.size(),
                compression, collected_bytes.size(), (unsigned long long)output_bytes, commands);
    std::printf("best of %ld rounds: %.1f ns/row  %.3f ns/byte  %.2f ns/command  (%llu)\n", rounds,
                best * 1e9 / rows, best * 1e9 / (double)output_bytes, best * 1e9 / (double)commands,
                (unsigned long long)(check % 10));
    return 0;
}
