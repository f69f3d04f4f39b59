// Damaged and hostile files: real and synthetic files cut at many offsets and with bytes
// changed at many seeded positions. Whatever the damage, vq_parse_sas7bdat must return
// (any code), open and close the file once, stay within its reads, never allocate more
// than 16 MiB at once, and leave nothing for the sanitizers to report.
#include "sas7bdat.h"
#include "synthetic_support.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>

// Allocation hooks of the sanitizer runtime; absent (null) in a build without it.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void *, size_t),
                                                         void (*free_hook)(const volatile void *))
    __attribute__((weak));

namespace {

using namespace synthetic;

const uint64_t kAllocationLimit = VQ_MAX_MALLOC_SIZE;

std::atomic<bool> g_tracking{false};
std::atomic<uint64_t> g_largest_allocation{0};

void on_malloc(const volatile void *, size_t size) {
    if (!g_tracking.load(std::memory_order_relaxed)) return;
    uint64_t seen = g_largest_allocation.load(std::memory_order_relaxed);
    while (size > seen && !g_largest_allocation.compare_exchange_weak(seen, size)) {
    }
}

void on_free(const volatile void *) {}

bool allocation_hooks_installed() {
    static const bool installed = __sanitizer_install_malloc_and_free_hooks != nullptr &&
                                  __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free) != 0;
    return installed;
}

// Aborts the test binary, naming the case, when one parse runs for more than a minute.
class Watchdog {
public:
    Watchdog() : thread_([this] { watch(); }) {}
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    void start(const std::string &what) {
        std::lock_guard<std::mutex> lock(mutex_);
        what_ = what;
        started_ = std::chrono::steady_clock::now();
        busy_ = true;
    }
    void stop() {
        std::lock_guard<std::mutex> lock(mutex_);
        busy_ = false;
    }

private:
    void watch() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!done_) {
            wake_.wait_for(lock, std::chrono::seconds(1));
            if (busy_ && std::chrono::steady_clock::now() - started_ > std::chrono::seconds(60)) {
                std::fprintf(stderr, "hostile input: parse hangs on %s\n", what_.c_str());
                std::abort();
            }
        }
    }
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    bool busy_ = false;
    std::string what_;
    std::chrono::steady_clock::time_point started_;
    std::thread thread_;
};

struct NamedFile {
    std::string name;
    std::vector<uint8_t> bytes;
    Report report;  // synthetic files only
    bool is64 = false;
};

// A number field of a built file: its offset and size.
struct Field {
    uint64_t offset;
    int size;
};

// The fields the decoder trusts most: every pointer entry's offset, length, compression
// and type, the page headers, and the sizes, counts, offsets, widths and locators inside
// the describing subheaders.
std::vector<Field> structural_fields(const NamedFile &f) {
    const int w = f.is64 ? 8 : 4;
    const uint64_t s = w;
    std::vector<Field> fields;
    for (const sas7bdat_build::PageInfo &p : f.report.pages) {
        const uint64_t phs = f.is64 ? 40 : 24;
        fields.push_back({p.file_offset + phs - 8, 2});  // type
        fields.push_back({p.file_offset + phs - 6, 2});  // block count
        fields.push_back({p.file_offset + phs - 4, 2});  // pointer count
        fields.push_back({p.file_offset + (f.is64 ? 24 : 12), w});  // bitmap offset
        for (size_t e = 0; e < p.entries.size(); ++e) {
            const uint64_t at = p.file_offset + phs + e * (f.is64 ? 24 : 12);
            fields.push_back({at, w});
            fields.push_back({at + w, w});
            fields.push_back({at + 2 * w, 1});
            fields.push_back({at + 2 * w + 1, 1});
            const sas7bdat_build::EntryInfo &entry = p.entries[e];
            if (entry.compression != 0 || entry.length == 0) continue;
            const uint64_t sub = p.file_offset + entry.offset;
            const uint64_t len = entry.length;
            if (entry.what == "row size") {
                for (int k : {5, 6, 7, 9, 15}) fields.push_back({sub + k * w, w});
                for (uint64_t back : {130, 118}) {
                    for (int k = 0; k < 3; ++k) fields.push_back({sub + len - back + 2 * k, 2});
                }
            } else if (entry.what == "column size") {
                fields.push_back({sub + w, w});
            } else if (entry.what == "column text" || entry.what == "column name" ||
                       entry.what == "column attributes") {
                fields.push_back({sub + s, 2});  // remainder
                const uint64_t size = entry.what == "column text" ? 0 : entry.what == "column name" ? 8 : (f.is64 ? 16 : 12);
                for (uint64_t at2 = sub + s + 8; size && at2 + size <= sub + len - 8; at2 += size) {
                    if (entry.what == "column name") {
                        for (int k = 0; k < 3; ++k) fields.push_back({at2 + 2 * k, 2});
                    } else {
                        fields.push_back({at2, w});          // offset in the row
                        fields.push_back({at2 + w, 4});      // width
                        fields.push_back({at2 + w + 6, 1});  // type
                    }
                }
            } else if (entry.what == "column format") {
                const uint64_t base = f.is64 ? 24 : 12;
                for (int k = 0; k < 4; ++k) fields.push_back({sub + base + 2 * k, 2});
                for (int k = 0; k < 9; ++k) fields.push_back({sub + base + 16 + 2 * k, 2});
            }
        }
    }
    return fields;
}

class HostileInput : public ::testing::Test {
protected:
    // Parses one damaged file and checks the guarantees that hold for any input.
    void check(const std::vector<uint8_t> &file, const std::string &what) {
        ParseSettings settings;
        settings.record_values = false;
        settings.max_value_calls = 2000000;
        settings.max_read_bytes = 64ull << 20;
        settings.max_reads = 200000;
        g_largest_allocation = 0;
        watchdog_.start(what);
        g_tracking = true;
        ParseRecord r = parse(file, settings);
        g_tracking = false;
        watchdog_.stop();
        ++parses_;
        EXPECT_EQ(r.opens, 1) << what;
        EXPECT_EQ(r.closes, 1) << what;
        EXPECT_LE(g_largest_allocation.load(), kAllocationLimit) << what;
        EXPECT_LE(r.bytes_read, settings.max_read_bytes) << what;
        if (r.result == VQ_ERR_NONE) {
            EXPECT_EQ(r.value_calls, static_cast<uint64_t>(r.row_count) * r.variables.size()) << what;
        }

        // Once more with the numeric cells stored and the string cells listed in bulk: the
        // same outcome, cell for cell.
        settings.numbers_in_bulk = true;
        settings.texts_in_bulk = true;
        g_largest_allocation = 0;
        watchdog_.start(what + " (numbers in bulk)");
        g_tracking = true;
        ParseRecord bulk = parse(file, settings);
        g_tracking = false;
        watchdog_.stop();
        EXPECT_EQ(bulk.result, r.result) << what;
        if (r.result == VQ_ERR_NONE) {
            EXPECT_EQ(bulk.value_calls, r.value_calls) << what;
        }
        EXPECT_EQ(bulk.closes, 1) << what;
        EXPECT_LE(g_largest_allocation.load(), kAllocationLimit) << what;

        // Once more through the page tally, which reads pointer tables and bitmaps of the
        // pages it passes over without decoding them: a row window that starts past the
        // first rows, or a page range, by turns. The same guarantees hold.
        ParseSettings windowed;
        windowed.record_values = false;
        windowed.max_value_calls = settings.max_value_calls;
        windowed.max_read_bytes = settings.max_read_bytes;
        windowed.max_reads = settings.max_reads;
        if (parses_ % 2 == 0) {
            windowed.row_offset = 37;
            windowed.row_limit = 5;
        } else {
            windowed.first_page = 1;
            windowed.end_page = 3;
        }
        g_largest_allocation = 0;
        watchdog_.start(what + " (passing over pages)");
        g_tracking = true;
        ParseRecord passed = parse(file, windowed);
        g_tracking = false;
        watchdog_.stop();
        EXPECT_EQ(passed.opens, 1) << what;
        EXPECT_EQ(passed.closes, 1) << what;
        EXPECT_LE(g_largest_allocation.load(), kAllocationLimit) << what;
        EXPECT_LE(passed.bytes_read, windowed.max_read_bytes) << what;
    }

    // Cuts at every page boundary and a little around it, every offset in the header, and
    // seeded offsets elsewhere.
    void truncations(const NamedFile &f, uint32_t seed, int random_cuts) {
        std::set<size_t> cuts = {0, 1, 31, 32, 37, 38, 163, 164, 200, 230, 300};
        for (size_t at = 0; at < std::min<size_t>(f.bytes.size(), 1100); at += 23) cuts.insert(at);
        const uint64_t header = header_size(f.bytes), page = page_size(f.bytes);
        if (header && page) {
            for (uint64_t start = header; start < f.bytes.size(); start += page) {
                for (int64_t d : {-9, -1, 0, 1, 17, 18, 19, 33, 35, 36, 41, 200, 1500}) {
                    if (static_cast<int64_t>(start) + d > 0) cuts.insert(static_cast<size_t>(start + d));
                }
            }
        }
        std::mt19937 rng(seed);
        std::uniform_int_distribution<size_t> any(0, f.bytes.size());
        for (int k = 0; k < random_cuts; ++k) cuts.insert(any(rng));
        for (size_t at : cuts) {
            if (at >= f.bytes.size()) continue;
            std::vector<uint8_t> cut(f.bytes.begin(), f.bytes.begin() + at);
            check(cut, f.name + " cut at " + std::to_string(at));
        }
    }

    // Changes bytes at seeded positions: single bytes anywhere, single bytes in the
    // structured regions (header, page headers and pointer tables, subheaders at the page
    // ends), and 2/4/8-byte fields set to extreme values.
    void mutations(const NamedFile &f, uint32_t seed, int count) {
        std::mt19937 rng(seed);
        const uint64_t header = header_size(f.bytes), page = page_size(f.bytes);
        std::vector<std::pair<size_t, size_t>> regions = {{0, std::min<size_t>(f.bytes.size(), 320)}};
        if (header && page) {
            for (uint64_t start = header; start < f.bytes.size(); start += page) {
                size_t end = static_cast<size_t>(std::min<uint64_t>(start + page, f.bytes.size()));
                regions.push_back({static_cast<size_t>(start), std::min<size_t>(end, start + 800)});
                if (end > start + 3000) regions.push_back({end - 3000, end});
            }
        }
        const uint64_t extremes[] = {0, 1, 0x7F, 0x80, 0xFF, 0x7FFF, 0x8000, 0xFFFF, 0x7FFFFFFF, 0x80000000u,
                                     0xFFFFFFFFu, 0xFFFFFFFFFFFFFFFFull, 0x1000000, 0x10000, 3};
        std::uniform_int_distribution<int> kind(0, 9);
        std::uniform_int_distribution<int> byte(0, 255);
        for (int k = 0; k < count; ++k) {
            std::vector<uint8_t> damaged = f.bytes;
            size_t at;
            int choice = kind(rng);
            if (choice < 2) {
                at = std::uniform_int_distribution<size_t>(0, f.bytes.size() - 1)(rng);
            } else {
                const auto &region = regions[std::uniform_int_distribution<size_t>(0, regions.size() - 1)(rng)];
                at = std::uniform_int_distribution<size_t>(region.first, region.second - 1)(rng);
            }
            std::string what = f.name + " seed " + std::to_string(seed) + " mutation " + std::to_string(k);
            if (choice < 6) {
                damaged[at] = static_cast<uint8_t>(damaged[at] ^ (1 + byte(rng) % 255));
            } else {
                const int sizes[] = {2, 4, 8};
                int size = sizes[byte(rng) % 3];
                uint64_t value = extremes[byte(rng) % (sizeof extremes / sizeof extremes[0])];
                bool little = f.bytes.size() > 37 ? f.bytes[37] == 1 : true;
                for (int b = 0; b < size && at + b < damaged.size(); ++b) {
                    damaged[at + b] = static_cast<uint8_t>(value >> (8 * (little ? b : size - 1 - b)));
                }
            }
            check(damaged, what + " at " + std::to_string(at));
        }
    }

    static uint64_t read_field(const std::vector<uint8_t> &b, size_t at) {
        if (b.size() < at + 4 || b.size() < 38) return 0;
        bool little = b[37] == 1;
        uint64_t v = 0;
        for (int k = 0; k < 4; ++k) v |= static_cast<uint64_t>(b[at + k]) << (8 * (little ? k : 3 - k));
        return v;
    }
    static uint64_t header_size(const std::vector<uint8_t> &b) {
        if (b.size() < 40) return 0;
        return read_field(b, 196 + (b[35] == '3' ? 4 : 0));
    }
    static uint64_t page_size(const std::vector<uint8_t> &b) {
        if (b.size() < 40) return 0;
        uint64_t v = read_field(b, 200 + (b[35] == '3' ? 4 : 0));
        return v >= 1024 && v <= (1u << 24) ? v : 0;
    }

    // Sets structural fields to extreme values, one field at a time.
    void field_damage(const NamedFile &f, uint32_t seed, int count) {
        std::vector<Field> fields = structural_fields(f);
        ASSERT_FALSE(fields.empty());
        std::mt19937 rng(seed);
        const uint64_t extremes[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 13, 0x7F, 0xFF, 0x100, 0x7FFF, 0x8000, 0xFFFF, 0x10000,
                                     0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu, 0xFFFFFFFFFFFFFFFFull, 0x1000000,
                                     f.report.page_size, f.report.page_size - 1, f.report.page_size + 1,
                                     f.report.row_length + 1u, f.report.row_length - 1u};
        const bool little = f.bytes[37] == 1;
        for (int k = 0; k < count; ++k) {
            const Field &field = fields[std::uniform_int_distribution<size_t>(0, fields.size() - 1)(rng)];
            uint64_t value = extremes[std::uniform_int_distribution<size_t>(0, sizeof extremes / sizeof extremes[0] - 1)(rng)];
            if (field.offset + field.size > f.bytes.size()) continue;
            std::vector<uint8_t> damaged = f.bytes;
            for (int b = 0; b < field.size; ++b) {
                damaged[field.offset + b] = static_cast<uint8_t>(value >> (8 * (little ? b : field.size - 1 - b)));
            }
            check(damaged, f.name + " field at " + std::to_string(field.offset) + " = " + std::to_string(value));
        }
    }

    static std::vector<NamedFile> synthetic_files() {
        const json columns = json::array({
            {{"name", "n8"}, {"width", 8}, {"label", "Eight"}, {"format", "DATE"}, {"format_width", 9}},
            {{"name", "s"}, {"type", "character"}, {"width", 13}},
            {{"name", "n3"}, {"width", 3}},
        });
        const json variants[] = {
            {{"layout", 32}, {"endian", "little"}},
            {{"layout", 64}, {"endian", "big"}, {"deleted", {{"rows", {1, 50, 99}}, {"style", "bitmap"}}}},
            {{"layout", 32}, {"endian", "big"}, {"compression", "RLE"}, {"compression_mix", true},
             {"deleted", {{"rows", {4, 5}}, {"style", "code5"}}}},
            {{"layout", 64}, {"endian", "little"}, {"compression", "RDC"}, {"compression_mix", true},
             {"references", {{"rows", {2, 3}}}}},
            {{"layout", 64}, {"endian", "little"}, {"late_text", true}, {"references", {{"rows", {0}}}},
             {"skipped_pages", {2}}},
            {{"layout", 32}, {"endian", "little"}, {"row_storage", "entries"}, {"text_block_limit", 48},
             {"max_entries_per_subheader", 1}},
        };
        std::vector<NamedFile> files;
        int k = 0;
        for (const json &v : variants) {
            json d = {{"page_size", 4096}, {"columns", columns}, {"generate", {{"rows", 120}}}};
            for (auto &item : v.items()) d[item.key()] = item.value();
            NamedFile f;
            f.name = "synthetic " + std::to_string(k++);
            f.bytes = build(d, &f.report);
            f.is64 = d["layout"] == 64;
            files.push_back(std::move(f));
        }
        return files;
    }

    Watchdog watchdog_;
    uint64_t parses_ = 0;
};

TEST_F(HostileInput, SyntheticFilesCutAndDamaged) {
    if (!allocation_hooks_installed()) {
        std::fprintf(stderr, "hostile input: no sanitizer allocation hooks; allocation sizes are not checked\n");
    }
    uint32_t seed = 1;
    for (const NamedFile &f : synthetic_files()) {
        // The undamaged file decodes; its page buffers show that allocations are watched.
        g_largest_allocation = 0;
        g_tracking = true;
        ParseRecord whole = parse(f.bytes);
        g_tracking = false;
        ASSERT_EQ(whole.result, VQ_ERR_NONE) << f.name;
        if (allocation_hooks_installed()) {
            EXPECT_GE(g_largest_allocation.load(), 4096u) << f.name;
        }
        truncations(f, seed, 40);
        mutations(f, seed, 500);
        field_damage(f, seed, 700);
        ++seed;
    }
    std::fprintf(stderr, "hostile input: %llu damaged synthetic files parsed\n", static_cast<unsigned long long>(parses_));
}

TEST_F(HostileInput, CorpusFilesCutAndDamaged) {
    const std::string dir = std::string(VORLIQ_SHARED_DIR) + "/corpus/files";
    if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << "corpus not found at " << dir;
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() == ".sas7bdat") names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    ASSERT_FALSE(names.empty());
    allocation_hooks_installed();
    uint32_t seed = 100;
    for (const std::string &name : names) {
        std::ifstream in(dir + "/" + name, std::ios::binary);
        NamedFile f;
        f.name = name;
        f.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        ASSERT_FALSE(f.bytes.empty()) << name;
        truncations(f, seed, 10);
        mutations(f, seed, 120);
        ++seed;
    }
    std::fprintf(stderr, "hostile input: %llu damaged corpus files parsed\n", static_cast<unsigned long long>(parses_));
}

}  // namespace

namespace {

using namespace synthetic;

// A file whose every row is reached through a code-3 entry, with the references then
// pointed round-robin at `cycle` full pages of rows: each reference names another page
// than the one before. Returns the file; `references_patched` counts the references
// pointed elsewhere.
std::vector<uint8_t> references_going_round(size_t cycle, size_t *references_patched) {
    const uint64_t rows = 3000;
    json all;
    for (uint64_t i = 0; i < rows; ++i) all.push_back(i);
    const json d = {{"layout", 64},
                    {"endian", "little"},
                    {"page_size", 16384},
                    {"row_storage", "entries"},
                    {"columns", {{{"name", "x"}}, {{"name", "s"}, {"type", "character"}, {"width", 8}}}},
                    {"generate", {{"rows", rows}}},
                    {"references", {{"rows", all}, {"same_page", true}}}};
    Report report;
    std::vector<uint8_t> file = build(d, &report);
    // Full pages of rows: every entry a referenced row or a reference, laid out alike.
    std::vector<size_t> targets;
    for (size_t p = 1; p + 1 < report.pages.size() && targets.size() < cycle; ++p) {
        if (report.pages[p].entries.size() == report.pages[1].entries.size()) targets.push_back(p);
    }
    EXPECT_EQ(targets.size(), cycle) << "the file has too few pages for the test";
    size_t turn = 0;
    *references_patched = 0;
    for (size_t p = 0; p < report.pages.size(); ++p) {
        for (size_t e = 0; e < report.pages[p].entries.size(); ++e) {
            const EntryInfo &entry = report.pages[p].entries[e];
            if (entry.what != "reference") continue;
            const size_t target = targets[turn % targets.size()];
            const auto &target_entries = report.pages[target].entries;
            if (entry.length == 0 || entry.length > target_entries.size() ||
                target_entries[entry.length - 1].what != "referenced row") {
                continue;
            }
            const uint64_t page_number = target + 1;
            const uint64_t at = pointer_offset(report, p, e, true);
            for (int b = 0; b < 8; ++b) file[at + b] = static_cast<uint8_t>(page_number >> (8 * b));
            ++turn;
        }
    }
    *references_patched = turn;
    return file;
}

// References that go back and forth between two pages read each page once: the file
// decodes with about as many bytes read as it has (each reference once re-read a whole
// page, hundreds of times the file's size).
TEST(HostileReferences, AlternatingBetweenTwoPagesReadsEachPageOnce) {
    size_t patched = 0;
    std::vector<uint8_t> file = references_going_round(2, &patched);
    ASSERT_GT(patched, 2000u);
    ParseSettings settings;
    settings.record_values = false;
    ParseRecord r = parse(file, settings);
    ASSERT_EQ(r.result, VQ_ERR_NONE) << (r.messages.empty() ? "" : r.messages.back());
    EXPECT_EQ(r.row_count, 3000);
    EXPECT_EQ(r.value_calls, 3000u * 2);
    // The row pass reads the file once; the text pass and the references a few pages more.
    EXPECT_LE(r.bytes_read, 2 * file.size()) << r.bytes_read << " bytes read from " << file.size();
}

// References that go round more pages than are kept: every one would read a page. The
// reads stop at a small multiple of the file's size and the file is refused as invalid.
TEST(HostileReferences, GoingRoundManyPagesIsCappedAndRefused) {
    size_t patched = 0;
    std::vector<uint8_t> file = references_going_round(SAS_SIDE_PAGE_SLOTS + 2, &patched);
    ASSERT_GT(patched, 2000u);
    ParseSettings settings;
    settings.record_values = false;
    ParseRecord r = parse(file, settings);
    EXPECT_EQ(r.result, VQ_ERR_INVALID_FILE);
    ASSERT_FALSE(r.messages.empty());
    EXPECT_EQ(r.messages.front(), "vorliq: Row references would read more than " +
                                      std::to_string(SAS_REFERENCE_READ_FACTOR) + " times the file's " +
                                      std::to_string(file.size()) + " bytes; the file's references are damaged");
    EXPECT_LE(r.bytes_read, (SAS_REFERENCE_READ_FACTOR + 1) * file.size() + 16384u)
        << r.bytes_read << " bytes read from " << file.size();
    EXPECT_EQ(r.closes, 1);
}

}  // namespace

namespace {

using namespace synthetic;

void put_le(std::vector<uint8_t> &file, uint64_t at, uint64_t value, int size) {
    for (int b = 0; b < size; ++b) file[at + b] = static_cast<uint8_t>(value >> (8 * b));
}

// How the rows of a file with entries sharing bytes reach them.
struct SharedEntryCase {
    const char *name;
    bool compressed;  // one RLE row of 16,000,000 bytes; else one uncompressed row of 30,000
    bool referenced;  // code-3 references to the row's entry; else entries naming its bytes
};

// A 64-bit file of one page whose pointer table names one stored row `count` times: every
// entry points at the same bytes, or is a code-3 reference to the one entry holding them.
// The row size subheader declares `count` rows.
std::vector<uint8_t> entries_sharing_one_row(const SharedEntryCase &c, size_t *count) {
    json d = {{"layout", 64}, {"endian", "little"}, {"page_size", 65536}, {"row_storage", "entries"}};
    if (c.compressed) {
        d["compression"] = "RLE";
        d["columns"] = json::array({{{"name", "x"}}});
        d["rows"] = json::array({json::array({1.5})});
    } else {
        d["columns"] = json::array({{{"name", "s"}, {"type", "character"}, {"width", 30000}}});
        d["rows"] = json::array({json::array({"shared"})});
    }
    Report report;
    std::vector<uint8_t> file = build(d, &report);
    const sas7bdat_build::PageInfo &page = report.pages.at(0);
    const uint64_t base = page.file_offset;
    size_t first_row = page.entries.size();
    uint64_t row_size_at = 0;
    for (size_t e = 0; e < page.entries.size(); ++e) {
        if (page.entries[e].what == "row size") row_size_at = base + page.entries[e].offset;
        if (page.entries[e].what == "row" && first_row == page.entries.size()) first_row = e;
    }
    EXPECT_NE(row_size_at, 0u);
    EXPECT_LT(first_row, page.entries.size());
    if (row_size_at == 0 || first_row == page.entries.size()) return {};

    // The stored row: the builder's, or a compressed 16,000,000-byte row (x = 1.5, then
    // zeros) just below the subheaders, with the row length to match.
    uint64_t row_offset = page.entries[first_row].offset;
    uint64_t row_bytes = page.entries[first_row].length;
    if (c.compressed) {
        const uint64_t row_length = 16000000;
        std::vector<uint8_t> row(row_length, 0);
        const double x = 1.5;
        std::memcpy(row.data(), &x, sizeof x);
        const std::vector<uint8_t> packed = sas7bdat_build::rle_compress(row.data(), row.size(), false);
        uint64_t lowest_subheader = page.entries[0].offset;
        for (size_t e = 0; e < first_row; ++e) lowest_subheader = std::min(lowest_subheader, page.entries[e].offset);
        row_offset = lowest_subheader - packed.size();
        row_bytes = packed.size();
        std::copy(packed.begin(), packed.end(), file.begin() + static_cast<std::ptrdiff_t>(base + row_offset));
        put_le(file, row_size_at + 40, row_length, 8);
    }

    // As many entries as fit before the row: with references, the first holds the row
    // (code 6 compressed, code 2 not) and the others name it by page and entry number.
    const uint64_t header = 40, pointer = 24;
    const size_t total = static_cast<size_t>((row_offset - header) / pointer);
    *count = total - first_row - (c.referenced ? 1 : 0);
    for (size_t e = first_row; e < total; ++e) {
        const uint64_t at = base + header + e * pointer;
        if (c.referenced && e > first_row) {
            put_le(file, at, 1, 8);              // page number, from 1
            put_le(file, at + 8, first_row + 1, 8);  // entry number, from 1
            file[at + 16] = 3;
            file[at + 17] = 0;
        } else {
            put_le(file, at, row_offset, 8);
            put_le(file, at + 8, row_bytes, 8);
            file[at + 16] = c.referenced ? (c.compressed ? 6 : 2) : (c.compressed ? 4 : 0);
            file[at + 17] = 1;
        }
    }
    put_le(file, base + 34, total, 2);  // block count
    put_le(file, base + 36, total, 2);  // pointer count
    put_le(file, row_size_at + 48, *count, 8);
    return file;
}

// Pointer entries that name the same stored row over and over: a file of 64 KiB would
// make the decoder expand thousands of 16 MB rows (or hand over thousands of 30,000-byte
// rows), many thousand times the work its bytes can hold. The rows' stored bytes are
// counted, and the file is refused once they exceed its size.
TEST(HostileSharedEntries, EntriesNamingOneRowAgainAndAgainAreRefused) {
    const SharedEntryCase cases[] = {
        {"compressed entries", true, false},
        {"compressed row through references", true, true},
        {"uncompressed entries", false, false},
        {"uncompressed row through references", false, true},
    };
    for (const SharedEntryCase &c : cases) {
        SCOPED_TRACE(c.name);
        size_t count = 0;
        std::vector<uint8_t> file = entries_sharing_one_row(c, &count);
        ASSERT_FALSE(file.empty());
        ASSERT_GT(count, 1000u);
        ParseSettings settings;
        settings.record_values = false;
        ParseRecord r = parse(file, settings);
        EXPECT_EQ(r.result, VQ_ERR_INVALID_FILE);
        EXPECT_FALSE(r.messages.empty());
        if (!r.messages.empty()) {
            EXPECT_EQ(r.messages.front(), "vorliq: Rows stored in pointer entries would take more than the file's " +
                                              std::to_string(file.size()) + " bytes; the file's pointer entries are damaged");
        }
        EXPECT_LT(r.value_calls, 20u) << "rows handled before the file was refused";
        EXPECT_EQ(r.closes, 1);
    }
}

// The same file with each stored row named once decodes: the count refuses only bytes
// used again.
TEST(HostileSharedEntries, EachRowNamedOnceDecodes) {
    for (bool compressed : {true, false}) {
        SCOPED_TRACE(compressed ? "compressed" : "uncompressed");
        json d = {{"layout", 64}, {"endian", "little"}, {"page_size", 65536}, {"row_storage", "entries"},
                  {"columns", json::array({{{"name", "s"}, {"type", "character"}, {"width", 30000}}})},
                  {"generate", {{"rows", 40}}}};
        if (compressed) d["compression"] = "RLE";
        ParseRecord r = parse(build(d));
        ASSERT_EQ(r.result, VQ_ERR_NONE) << (r.messages.empty() ? "" : r.messages.back());
        EXPECT_EQ(r.row_count, 40);
        EXPECT_EQ(r.value_calls, 40u);
    }
}

}  // namespace
