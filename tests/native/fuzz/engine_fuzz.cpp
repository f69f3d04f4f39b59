// libFuzzer target: the reader engine end to end. The input (less two option bytes) is
// written to a file, opened by a Reader and read batch by batch until the end or an
// error.
//
//   byte 0, bit 0     numbers written in place (else through the value callback); with
//                     them, byte 1 bit 6 hands texts over one by one instead of listed
//                     with their row
//           bit 1     sparse string columns
//           bits 2-3  chunk byte budget: none, 1 byte, 700 bytes, 64 KiB
//           bit 4     a second reader over a selection of the columns (every other one,
//                     last first)
//           bit 5     row window: skip (byte 1, low nibble) rows, then at most (byte 1,
//                     high nibble, plus 1)
//           bits 6-7  encoding: the file's own, WINDOWS-1252, UTF-8, CP942
//   byte 1            rows per batch (plus 1), the row window, and (bit 7) batches that
//                     hold the decode error back: an empty batch, then the error raised
//                     by the next call
// Every failure must arrive as an exception from open() or take_rows(); every batch must
// hold consistent slices of complete chunks.
#include "engine/reader.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

[[noreturn]] void fail(const char *what, unsigned long long a, unsigned long long b) {
    std::fprintf(stderr, "engine fuzz: %s (%llu, %llu)\n", what, a, b);
    std::abort();
}

// One file per fuzzing process, rewritten for every input.
const std::string &input_path() {
    static const std::string path = [] {
        const char *dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : (getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp");
        return std::string(dir) + "/vorliq-engine-fuzz-" + std::to_string(getpid()) + ".sas7bdat";
    }();
    return path;
}

void write_input(const uint8_t *data, size_t size) {
    FILE *out = std::fopen(input_path().c_str(), "wb");
    if (!out) fail("cannot write the input file", 0, 0);
    if (size && std::fwrite(data, 1, size, out) != size) fail("short write of the input file", size, 0);
    std::fclose(out);
}

void check_buffer(const ColumnSpec &spec, const ColumnBuffer &buffer, int32_t chunk_rows) {
    const size_t rows = static_cast<size_t>(chunk_rows);
    if (!spec.is_string) {
        if (buffer.values.size() < rows) fail("numeric column shorter than its chunk", buffer.values.size(), rows);
        return;
    }
    if (buffer.offsets.empty() || buffer.offsets[0] != 0) fail("string offsets do not start at 0", 0, 0);
    const size_t entries = entry_count(buffer);
    if (buffer.sparse) {
        if (buffer.rows.size() != entries) fail("sparse rows and entries disagree", buffer.rows.size(), entries);
        for (size_t j = 0; j < entries; ++j) {
            if (buffer.rows[j] < 0 || static_cast<size_t>(buffer.rows[j]) >= rows ||
                (j > 0 && buffer.rows[j] <= buffer.rows[j - 1])) {
                fail("sparse row out of order or range", j, static_cast<unsigned long long>(buffer.rows[j]));
            }
        }
    } else if (entries != rows) {
        fail("dense string column of the wrong length", entries, rows);
    }
    if (!buffer.coded) {
        for (size_t k = 0; k < entries; ++k) {
            if (buffer.offsets[k + 1] < buffer.offsets[k]) fail("string offsets decrease", k, 0);
        }
        if (buffer.offsets[entries] > buffer.bytes.size()) fail("string beyond its bytes", buffer.offsets[entries], buffer.bytes.size());
        return;
    }
    // Coded: only the 0 offset; code 0 the empty text; the bytes nothing but the distinct
    // texts, no two equal; every entry's code in range, a sparse entry never empty.
    if (buffer.offsets.size() != 1) fail("a coded column with offsets", buffer.offsets.size(), 0);
    const size_t distinct = buffer.distinct_offsets.size();
    if (buffer.distinct_lengths.size() != distinct || distinct == 0) fail("text code tables disagree", distinct, 0);
    if (buffer.distinct_lengths[0] != 0) fail("code 0 is not the empty text", buffer.distinct_lengths[0], 0);
    uint64_t stored = 0;
    std::set<std::string> texts;
    for (size_t c = 0; c < distinct; ++c) {
        if (buffer.distinct_offsets[c] + buffer.distinct_lengths[c] > buffer.bytes.size()) {
            fail("coded text beyond its bytes", c, 0);
        }
        if (c > 0 && buffer.distinct_lengths[c] == 0) fail("an empty text with a code of its own", c, 0);
        stored += buffer.distinct_lengths[c];
        if (!texts.emplace(buffer.bytes.data() + buffer.distinct_offsets[c], buffer.distinct_lengths[c]).second) {
            fail("two codes share a text", c, 0);
        }
    }
    if (stored != buffer.bytes.size()) fail("bytes beyond the distinct texts", stored, buffer.bytes.size());
    for (size_t k = 0; k < entries; ++k) {
        const uint32_t code = buffer.codes[k];
        if (code >= distinct) fail("text code out of range", k, code);
        if (buffer.sparse && code == 0) fail("an empty sparse entry", k, 0);
    }
}

// Reads the whole file through one reader; returns the column names it saw.
std::vector<std::string> read_through(ReaderOptions options, int32_t max_rows, bool sparse, bool hold_error) {
    std::vector<std::string> names;
    Reader reader(std::move(options));
    try {
        reader.open();
        for (const ColumnSpec &spec : reader.columns) names.push_back(spec.name);
        uint64_t delivered = 0;
        for (;;) {
            SliceBatch batch = reader.take_rows(max_rows, sparse, hold_error);
            if (batch.row_count == 0) {
                // An error held back is raised by the next call that does not hold it.
                if (hold_error && reader.take_rows(max_rows, sparse).row_count != 0) {
                    fail("rows after the end", 0, 0);
                }
                break;
            }
            if (batch.row_count > max_rows) fail("batch larger than asked", batch.row_count, max_rows);
            int32_t counted = 0;
            for (const ChunkSlice &slice : batch.slices) {
                if (!slice.chunk) fail("slice without a chunk", 0, 0);
                if (slice.begin_row < 0 || slice.end_row <= slice.begin_row || slice.end_row > slice.chunk->row_count) {
                    fail("slice outside its chunk", static_cast<unsigned long long>(slice.begin_row),
                         static_cast<unsigned long long>(slice.end_row));
                }
                if (slice.chunk->columns.size() != reader.columns.size()) {
                    fail("chunk with another column count", slice.chunk->columns.size(), reader.columns.size());
                }
                for (size_t c = 0; c < reader.columns.size(); ++c) {
                    check_buffer(reader.columns[c], slice.chunk->columns[c], slice.chunk->row_count);
                }
                counted += slice.end_row - slice.begin_row;
            }
            if (counted != batch.row_count) fail("slices do not add up to the batch", counted, batch.row_count);
            delivered += static_cast<uint64_t>(batch.row_count);
            reader.consume_rows(batch.row_count);
        }
        if (delivered != reader.rows_delivered()) fail("rows delivered miscounted", delivered, reader.rows_delivered());
    } catch (const std::exception &error) {
        if (std::string(error.what()).empty()) fail("failure without a message", 0, 0);
    }
    reader.stop();
    return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    const uint8_t mode = data[0], detail = data[1];
    write_input(data + 2, size - 2);

    ReaderOptions options;
    options.path = input_path();
    options.numbers_in_place = mode & 1;
    options.texts_in_bulk = !(detail & 64);
    const uint64_t budgets[] = {0, 1, 700, 65536};
    options.chunk_bytes = budgets[(mode >> 2) & 3];
    if (mode & 32) {
        options.row_offset = detail & 15;
        options.row_limit = (detail >> 4) + 1;
    }
    static const char *const encodings[] = {"", "WINDOWS-1252", "UTF-8", "CP942"};
    options.encoding_override = encodings[(mode >> 6) & 3];
    const int32_t max_rows = 1 + detail % 64;
    const bool sparse = mode & 2;
    const bool hold_error = detail & 128;

    std::vector<std::string> names = read_through(options, max_rows, sparse, hold_error);
    if ((mode & 16) && !names.empty()) {
        for (size_t k = names.size(); k-- > 0;) {
            if (k % 2 == 0) options.requested_columns.push_back(names[k]);
        }
        read_through(options, max_rows, sparse, hold_error);
    }
    return 0;
}
