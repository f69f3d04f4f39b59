// libFuzzer target: vq_parse_sas7bdat over a file held in memory.
//
// The first two input bytes choose how the file is read, the rest is the file:
//   byte 0, bits 0-1  delivery: value handler / row handler with a number target and a
//                     text target /
//                     row handler without a target / no cell handler at all
//           bit 2     skip rows (count from byte 1, low nibble, times 7)
//           bit 3     row limit (from byte 1, high nibble, plus 1)
//           bit 4     skip every column whose index has its bit set in byte 1
//           bits 5-7  text conversion: the file's encoding or one named by the caller,
//                     converted to UTF-8 or handed over unconverted
// Whatever the bytes, the parse must end, open and close the file once, read at most a
// few times the file's size, allocate no block larger than VQ_MAX_MALLOC_SIZE, deliver
// complete rows in order, and leave nothing for the sanitizers.
#include "vq.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

// Weak, so the target also links where no sanitizer runtime defines this symbol; its address is
// then null and must be tested before the call. Without the hooks g_largest_allocation stays 0 and
// the size check in parse cannot fire.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void *, size_t),
                                                         void (*free_hook)(const volatile void *))
    __attribute__((weak));

namespace {

// True just around vq_parse_sas7bdat, so the setup and release of the parser do not count. What
// the callbacks allocate meanwhile, such as the vectors of Session, does count.
std::atomic<bool> g_tracking{false};
std::atomic<size_t> g_largest_allocation{0};

// Runs inside the allocator, so it must not allocate itself; it touches nothing but the two
// atomics.
void on_malloc(const volatile void *, size_t size) {
    if (!g_tracking.load(std::memory_order_relaxed)) return;
    size_t seen = g_largest_allocation.load(std::memory_order_relaxed);
    // A failed exchange reloads seen, so the loop ends once this size is stored or another thread
    // has stored one at least as large.
    while (size > seen && !g_largest_allocation.compare_exchange_weak(seen, size)) {
    }
}
void on_free(const volatile void *) {}

// Aborting is what makes libFuzzer report the input and keep it. Both numbers print as unsigned,
// so a row of -1 shows as 18446744073709551615.
[[noreturn]] void fail(const char *what, unsigned long long a, unsigned long long b) {
    std::fprintf(stderr, "decoder fuzz: %s (%llu, %llu)\n", what, a, b);
    std::abort();
}

// A row_offset or row_limit of 0 and a null file_encoding mean that parse leaves the matching
// setter uncalled. The handler encoding is passed on even when null.
struct Options {
    enum Delivery { VALUES, NUMBERS_IN_BULK, ROWS_WITHOUT_TARGET, NO_CELLS } delivery = VALUES;
    int32_t row_offset = 0;
    int32_t row_limit = 0;
    unsigned skip_mask = 0;  // bit (index % 8) set: the column is skipped
    const char *file_encoding = nullptr;
    const char *handler_encoding = "UTF-8";
};

// Every pair of bytes gives valid options. Mode 0x2D with detail 0x53 gives NUMBERS_IN_BULK (low
// bits 1), an offset of 3 * 7 = 21 rows, a limit of 5 + 1 = 6 rows, no skipped columns, and text
// choice 1, which sets the handler encoding to null.
Options options_from(uint8_t mode, uint8_t detail) {
    Options o;
    o.delivery = static_cast<Options::Delivery>(mode & 3);
    if (mode & 4) o.row_offset = (detail & 15) * 7;
    // The plus 1 keeps the limit from 0, which parse takes as no limit.
    if (mode & 8) o.row_limit = (detail >> 4) + 1;
    if (mode & 16) o.skip_mask = detail;
    // Choices 0 and 1 both leave the encoding to the file; they differ in the handler encoding set
    // below. The table needs eight entries because three bits index it.
    static const char *const file_encodings[] = {nullptr, nullptr, "WINDOWS-1252", "CP942",
                                                 "SHIFT_JISX0213", "UTF-8", "MACROMAN", "EUC-TW"};
    const int text = (mode >> 5) & 7;
    o.file_encoding = file_encodings[text];
    o.handler_encoding = text == 1 ? nullptr : "UTF-8";
    return o;
}

// State of a single parse. The same object is the context of the I/O handlers and of the data
// callbacks, and it must outlive the parser, which holds pointers to its target and texts.
struct Session {
    const uint8_t *data = nullptr;
    size_t size = 0;
    size_t position = 0;
    int opens = 0;
    int closes = 0;
    uint64_t bytes_read = 0;
    Options options;

    int64_t var_count = -1;
    bool metadata_seen = false;
    std::vector<bool> skipped;       // by variable index
    std::vector<int> variable_types; // by variable index
    size_t kept = 0;                 // variables not skipped
    // -1 until a row has been seen. With value delivery it is the row whose cells are still
    // arriving; row_handler sets it to the row just completed.
    int64_t current_row = -1;
    size_t cells_in_row = 0;         // value calls for current_row
    // Rows count from 0 without gaps, so this is also the index the next row must carry, even when
    // rows are skipped at the start.
    uint64_t rows_completed = 0;

    // Every delivered cell folded into one number, independent of delivery order: the
    // value callback and the number target must deliver the same cells.
    uint64_t cells_fingerprint = 0;

    std::vector<double> slots;
    // Each entry points into slots, or is null for a skipped or text column. Resizing slots after
    // these are set would leave them dangling.
    std::vector<double *> columns;
    std::array<double, 256> missing{};
    vq_number_target target{};
    size_t stored_numbers = 0;       // numeric variables kept (their cells go to the target)
    std::vector<int32_t> text_columns;
    vq_text_target texts{};
};

// The file is found through ctx, so neither the path nor the returned number matters to the other
// handlers.
int open_handler(const char *, void *ctx) {
    Session *s = static_cast<Session *>(ctx);
    s->opens++;
    s->position = 0;
    return 3;
}
int close_handler(void *ctx) {
    static_cast<Session *>(ctx)->closes++;
    return 0;
}
int64_t seek_handler(int64_t offset, int whence, void *ctx) {
    Session *s = static_cast<Session *>(ctx);
    const int64_t size = static_cast<int64_t>(s->size);
    // An unknown whence gives -1, which is refused below before any arithmetic.
    const int64_t base = whence == VQ_WHENCE_START ? 0
                         : whence == VQ_WHENCE_CURRENT ? static_cast<int64_t>(s->position)
                         : whence == VQ_WHENCE_END ? size
                                                   : -1;
    if (base < 0) return -1;
    // Guards the addition against signed overflow. A negative offset needs no guard, because base
    // is at least 0.
    if (offset > 0 && base > INT64_MAX - offset) return -1;
    const int64_t target = base + offset;
    // A target equal to size is allowed, and reads there return 0. A refused seek leaves position
    // as it was.
    if (target < 0 || target > size) return -1;
    s->position = static_cast<size_t>(target);
    return target;
}
ssize_t read_handler(void *buffer, size_t count, void *ctx) {
    Session *s = static_cast<Session *>(ctx);
    // Cannot wrap, because open, seek and read all keep position at or below size.
    const size_t left = s->size - s->position;
    const size_t n = count < left ? count : left;
    // memcpy must not be given a null pointer even for zero bytes, so an empty read skips it.
    if (n) std::memcpy(buffer, s->data + s->position, n);
    s->position += n;
    // Adds up repeated reads of the same bytes too, which is what lets parse notice a decoder that
    // keeps going over the file.
    s->bytes_read += n;
    return static_cast<ssize_t>(n);
}
// Walking the message to its end lets AddressSanitizer catch a missing terminator or freed text.
// The same is done with the strings of the metadata and the variables.
void error_handler(const char *message, void *) {
    if (message == nullptr) fail("null error message", 0, 0);
    (void)std::strlen(message);
}

int metadata_handler(vq_metadata *m, void *ctx) {
    Session *s = static_cast<Session *>(ctx);
    if (s->metadata_seen) fail("metadata announced twice", 0, 0);
    s->metadata_seen = true;
    // variable_handler needs this count to recognise the last variable.
    s->var_count = m->var_count;
    if (m->var_count < 0 || m->row_count < 0) fail("negative counts", m->var_count, m->row_count);
    for (const char *text : {m->table_name, m->file_label, m->file_encoding}) {
        if (text) (void)std::strlen(text);
    }
    return VQ_CB_CONTINUE;
}

int variable_handler(int index, vq_variable_t *v, const char *, void *ctx) {
    Session *s = static_cast<Session *>(ctx);
    if (!s->metadata_seen) fail("variable before metadata", index, 0);
    // The size of skipped is the number of variables announced so far, so indexes must come as 0,
    // 1, 2 and so on, each once.
    if (index < 0 || index != static_cast<int>(s->skipped.size()) || index >= s->var_count) {
        fail("variable index out of order", index, s->skipped.size());
    }
    for (const char *text : {v->name, v->label, v->format, v->informat}) (void)std::strlen(text);
    // The mask repeats every eight columns: with mask 0x04, columns 2, 10 and 18 are skipped.
    const bool skip = (s->options.skip_mask >> (index % 8)) & 1;
    s->skipped.push_back(skip);
    s->variable_types.push_back(v->type);
    if (!skip) s->kept++;
    const bool bulk = s->options.delivery == Options::NUMBERS_IN_BULK;
    if (bulk && !skip && v->type != VQ_T_STRING) s->stored_numbers++;
    // The targets are filled at the last variable, when the vectors have their final size. The
    // decoder is handed raw pointers into them, so they must not grow afterwards.
    if (static_cast<int64_t>(index) + 1 == s->var_count && bulk) {
        s->text_columns.assign(s->skipped.size(), VQ_TEXT_PER_CELL);
        for (size_t k = 0; k < s->skipped.size(); ++k) {
            // A listed column stores its own index, which lets row_handler check a delivered cell
            // by comparing cell.column with the entry it selects. Skipped and numeric columns keep
            // VQ_TEXT_PER_CELL.
            if (!s->skipped[k] && s->variable_types[k] == VQ_T_STRING) s->text_columns[k] = static_cast<int32_t>(k);
        }
        s->texts.columns = s->text_columns.data();
        s->texts.column_count = s->text_columns.size();
        s->slots.assign(s->skipped.size(), 0.0);
        s->columns.assign(s->skipped.size(), nullptr);
        for (size_t k = 0; k < s->skipped.size(); ++k) {
            if (!s->skipped[k] && s->variable_types[k] != VQ_T_STRING) s->columns[k] = &s->slots[k];
        }
        // Gives each missing value a number that value_handler can reproduce: tag 'A' (65) becomes
        // -65.0, and the -1.0 used there for a system missing value equals entry 1.
        for (size_t t = 0; t < s->missing.size(); ++t) s->missing[t] = -static_cast<double>(t);
        s->target.columns = s->columns.data();
        s->target.column_count = s->columns.size();
        // Each column has a single slot, so every row is written to row 0. row_handler sets this
        // back after each row.
        s->target.row = 0;
        s->target.missing_values = s->missing.data();
    }
    return skip ? VQ_CB_SKIP_VARIABLE : VQ_CB_CONTINUE;
}

// Every step can be undone, so different inputs give different results; that keeps small
// differences between cells from vanishing in the sum.
uint64_t mix(uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    x ^= x >> 33;
    return x;
}

// A wrapping sum does not depend on order, and unlike an XOR it does not cancel a cell delivered
// twice. Row and index are mixed before the content joins, so two cells that swap their contents
// change the result. Row 2, index 5 starts from 2000011.
void add_cell(Session *s, int64_t row, int index, uint64_t content) {
    s->cells_fingerprint += mix(mix(static_cast<uint64_t>(row) * 1000003u + static_cast<uint64_t>(index)) ^ content);
}

// A text as the value handler would see it: up to its first NUL.
uint64_t text_content(const char *text, size_t length) {
    // Also the result for an empty text. The callers use the same constant for null or zero-length
    // texts, so all of these count as equal.
    uint64_t content = 0x5555;
    for (size_t k = 0; k < length && text[k]; ++k) content = mix(content ^ static_cast<uint8_t>(text[k]));
    return content;
}

// Compares numbers by their exact bits, so a NaN equals itself and -0.0 differs from 0.0.
uint64_t number_bits(double number) {
    uint64_t bits;
    std::memcpy(&bits, &number, sizeof bits);
    return bits;
}

// Called for every single cell. With value delivery no callback marks the end of a row, so the
// first cell of row 1 is what closes row 0: its cells must number kept, rows_completed becomes 1,
// and the new index must equal it. In the other modes row_handler has already counted the previous
// row.
void enter_row(Session *s, int64_t obs_index) {
    if (obs_index == s->current_row) return;
    // A new row: the one before it (if any) must have been completed.
    if (obs_index != static_cast<int64_t>(s->rows_completed) && s->options.delivery != Options::VALUES) {
        fail("row delivered out of order", obs_index, s->rows_completed);
    }
    if (s->options.delivery == Options::VALUES) {
        if (s->current_row >= 0) {
            if (s->cells_in_row != s->kept) fail("incomplete row", s->current_row, s->cells_in_row);
            s->rows_completed++;
        }
        if (obs_index != static_cast<int64_t>(s->rows_completed)) {
            fail("row delivered out of order", obs_index, s->rows_completed);
        }
    }
    s->current_row = obs_index;
    s->cells_in_row = 0;
}

int value_handler(int64_t obs_index, vq_variable_t *v, vq_value value, void *ctx) {
    Session *s = static_cast<Session *>(ctx);
    if (!s->metadata_seen) fail("value before metadata", obs_index, 0);
    if (obs_index < 0) fail("negative row", obs_index, 0);
    if (v == nullptr || v->index < 0 || static_cast<size_t>(v->index) >= s->skipped.size()) {
        fail("value of an unknown variable", obs_index, v ? v->index : 0);
    }
    if (s->skipped[static_cast<size_t>(v->index)]) fail("value of a skipped variable", obs_index, v->index);
    enter_row(s, obs_index);
    s->cells_in_row++;
    if (value.type == VQ_T_STRING) {
        // A listed column's cells may still come one by one: the decoder lists texts
        // only while the conversion slots of all listed columns fit its allocation limit.
        const char *text = value.v.as_string;
        add_cell(s, obs_index, v->index, text ? text_content(text, std::strlen(text)) : 0x5555);
    } else if (s->options.delivery == Options::NUMBERS_IN_BULK && static_cast<size_t>(v->index) < s->columns.size() &&
               s->columns[static_cast<size_t>(v->index)] != nullptr) {
        fail("numeric cell handed to the value handler beside its column", obs_index, v->index);
    } else {
        // Missing values as the number target stores them (see variable_handler).
        const double number = value.is_system_missing   ? -1.0
                               : value.is_tagged_missing ? -static_cast<double>(static_cast<uint8_t>(value.tag))
                                                         : value.v.as_double;
        add_cell(s, obs_index, v->index, number_bits(number));
    }
    return VQ_CB_CONTINUE;
}

// Ends a row in every mode but VALUES. In bulk mode the cells are folded in here, since the single
// slot per column is overwritten by the next row.
int row_handler(int64_t obs_index, void *ctx) {
    Session *s = static_cast<Session *>(ctx);
    if (obs_index != static_cast<int64_t>(s->rows_completed)) {
        fail("row completed out of order", obs_index, s->rows_completed);
    }
    if (s->options.delivery == Options::NUMBERS_IN_BULK) {
        if (s->texts.cell_count && !s->texts.cells) fail("listed cells without a list", obs_index, s->texts.cell_count);
        for (size_t c = 0; c < s->texts.cell_count; ++c) {
            const vq_text_cell &cell = s->texts.cells[c];
            if (cell.column < 0 || static_cast<size_t>(cell.column) >= s->text_columns.size() ||
                s->text_columns[static_cast<size_t>(cell.column)] != cell.column) {
                fail("listed cell of a column not listed", obs_index, static_cast<unsigned long long>(cell.column));
            }
            if (cell.length && !cell.text) fail("listed cell without its text", obs_index, cell.length);
            // text_content stops at the first NUL, so a counted text gives the same number as the
            // terminated one seen by value_handler.
            add_cell(s, obs_index, cell.column, cell.length ? text_content(cell.text, cell.length) : 0x5555);
        }
        for (size_t k = 0; k < s->columns.size(); ++k) {
            if (s->columns[k] && s->variable_types[k] != VQ_T_STRING) add_cell(s, obs_index, static_cast<int>(k), number_bits(s->slots[k]));
        }
    }
    // Numbers kept in slots make no call and are subtracted; stored_numbers is 0 outside bulk
    // mode. With 5 kept columns of which 3 are numeric, a bulk row must bring 2 texts, listed or
    // one by one.
    const size_t expected = s->options.delivery == Options::NO_CELLS ? 0 : s->kept - s->stored_numbers;
    // If no cell of this row came through value_handler, current_row still names an earlier row
    // and the count is 0.
    size_t cells = s->current_row == obs_index ? s->cells_in_row : 0;
    if (s->options.delivery == Options::NUMBERS_IN_BULK) cells += s->texts.cell_count;
    if (cells != expected) fail("row completed with missing cells", obs_index, cells);
    s->rows_completed++;
    s->current_row = obs_index;
    s->cells_in_row = 0;
    if (s->options.delivery == Options::NUMBERS_IN_BULK) s->target.row = 0;
    return VQ_CB_CONTINUE;
}

struct Outcome {
    vq_error result = VQ_ERR_NONE;
    uint64_t rows = 0;
    uint64_t cells_fingerprint = 0;
    size_t kept = 0;  // the value callback sees no row without a kept variable
};

// Runs one complete parse with its own Session and parser, so two calls share no state except the
// allocation counters, which are reset here.
Outcome parse(const uint8_t *data, size_t size, const Options &options) {
    Session s;
    s.options = options;
    s.data = data;
    s.size = size;

    vq_parser *parser = vq_parser_init();
    if (!parser) fail("no parser", 0, 0);
    vq_set_open_handler(parser, open_handler);
    vq_set_close_handler(parser, close_handler);
    vq_set_seek_handler(parser, seek_handler);
    vq_set_read_handler(parser, read_handler);
    vq_set_io_ctx(parser, &s);
    vq_set_error_handler(parser, error_handler);
    vq_set_metadata_handler(parser, metadata_handler);
    vq_set_variable_handler(parser, variable_handler);
    switch (s.options.delivery) {
    case Options::VALUES:
        vq_set_value_handler(parser, value_handler);
        break;
    case Options::NUMBERS_IN_BULK:
        vq_set_value_handler(parser, value_handler);
        // The target and the text list are still empty at this point; variable_handler fills them
        // during the parse, before rows arrive.
        vq_set_row_handler(parser, row_handler, &s.target);
        vq_set_text_target(parser, &s.texts);
        break;
    case Options::ROWS_WITHOUT_TARGET:
        vq_set_value_handler(parser, value_handler);
        vq_set_row_handler(parser, row_handler, nullptr);
        break;
    case Options::NO_CELLS:
        vq_set_row_handler(parser, row_handler, nullptr);
        break;
    }
    if (s.options.row_offset) vq_set_row_offset(parser, s.options.row_offset);
    if (s.options.row_limit) vq_set_row_limit(parser, s.options.row_limit);
    if (s.options.file_encoding) vq_set_file_character_encoding(parser, s.options.file_encoding);
    vq_set_handler_character_encoding(parser, s.options.handler_encoding);

    // Reset before tracking starts, so a large block from an earlier parse is not blamed on this
    // one.
    g_largest_allocation = 0;
    g_tracking = true;
    const vq_error result = vq_parse_sas7bdat(parser, "fuzz.sas7bdat", &s);
    g_tracking = false;
    vq_parser_free(parser);

    // Checked whatever the result: a parse that fails must also have closed the file.
    if (s.opens != 1 || s.closes != 1) fail("file not opened and closed once", s.opens, s.closes);
    if (g_largest_allocation > VQ_MAX_MALLOC_SIZE) fail("allocation beyond the limit", g_largest_allocation, 0);
    // Rows, text and references each read the file a bounded number of times.
    const uint64_t read_limit = 8 * static_cast<uint64_t>(s.size) + (1u << 20);
    // The fixed 1 MiB leaves room for tiny inputs: a file of 100 bytes may be read for 800 +
    // 1048576 bytes.
    if (s.bytes_read > read_limit) fail("read far more than the file", s.bytes_read, s.size);
    if (result == VQ_ERR_NONE) {
        // No further cell arrives to close the last row, so it is checked and counted here. After
        // an error a partly delivered row is acceptable and stays uncounted.
        if (s.options.delivery == Options::VALUES && s.current_row >= 0) {
            if (s.cells_in_row != s.kept) fail("last row incomplete", s.current_row, s.cells_in_row);
            s.rows_completed++;
        }
        if (s.options.row_limit && s.rows_completed > static_cast<uint64_t>(s.options.row_limit)) {
            fail("more rows than the limit", s.rows_completed, s.options.row_limit);
        }
    }
    Outcome outcome;
    outcome.result = result;
    outcome.rows = s.rows_completed;
    outcome.cells_fingerprint = s.cells_fingerprint;
    outcome.kept = s.kept;
    return outcome;
}

}  // namespace

// Entry point called by libFuzzer for each input. A broken rule ends the process through fail; a
// file the decoder rejects is a normal outcome.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // A static local, so the hooks are installed once per process and not again for each input.
    static const bool hooks = __sanitizer_install_malloc_and_free_hooks != nullptr &&
                              __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free) != 0;
    (void)hooks;
    // Both option bytes are required. An input of exactly two bytes is still parsed, as an empty
    // file.
    if (size < 2) return 0;
    const Options options = options_from(data[0], data[1]);
    const Outcome first = parse(data + 2, size - 2, options);
    // Cells through the value callback, then the same file with the numbers in bulk:
    // the same outcome, cell for cell.
    if (options.delivery == Options::VALUES) {
        Options bulk = options;
        bulk.delivery = Options::NUMBERS_IN_BULK;
        const Outcome second = parse(data + 2, size - 2, bulk);
        // Error codes must agree even for damaged files, unlike the cells compared below.
        if (second.result != first.result) fail("numbers in bulk end otherwise", first.result, second.result);
        // Cells are compared only after success: value delivery folds them in as they arrive and
        // bulk delivery folds numbers at the end of the row, so a parse that breaks off inside a
        // row may leave different sums. With every column skipped the first run sees no rows,
        // while row_handler still counts them, hence the test of kept.
        if (first.result == VQ_ERR_NONE && ((first.kept > 0 && second.rows != first.rows) ||
                                            second.cells_fingerprint != first.cells_fingerprint)) {
            fail("numbers in bulk deliver other cells", first.rows, second.rows);
        }
    }
    return 0;
}
