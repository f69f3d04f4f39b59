// What the decoder reports about a file it refuses (or reads): empty, compressed, without
// the SAS7BDAT signature, cut inside its header, holding fewer pages than it declares,
// and the header's character-set code and geometry, for every layout and byte order.
#include "synthetic_support.h"

#include <string>
#include <vector>

namespace {

using namespace synthetic;

// Describes a file for build. The two columns take 8 + 6 = 14 bytes a row, so 2000 rows hold 28000
// bytes of values, more than six pages of 4096 bytes. The cutting test needs several pages; keep
// that in mind when changing the row count or page size.
json small_file(int layout, const char *endian, int charset_code = 20) {
    return {{"layout", layout},
            {"endian", endian},
            {"page_size", 4096},
            {"charset_code", charset_code},
            {"columns", json::array({{{"name", "x"}, {"width", 8}}, {{"name", "s"}, {"type", "character"}, {"width", 6}}})},
            {"generate", {{"rows", 2000}}}};
}

// Keeps the first size bytes. The size must not exceed the file's length, because the end iterator
// is computed without a check.
std::vector<uint8_t> cut(const std::vector<uint8_t> &file, size_t size) {
    return std::vector<uint8_t>(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(size));
}

// Puts the given values first and fills the rest with 0x41. padded_to must be at least the number
// of values, as the loop writes by index into a vector of that length.
std::vector<uint8_t> bytes_of(std::initializer_list<int> values, size_t padded_to) {
    std::vector<uint8_t> bytes(padded_to, 0x41);
    size_t i = 0;
    for (int value : values) bytes[i++] = static_cast<uint8_t>(value);
    return bytes;
}

// Covers input turned away before any header field is read. The file size is still reported, while
// page count and character-set code keep their -1.
TEST(FileFacts, FilesThatAreNoSasFileAtAll) {
    struct Case {
        const char *name;
        std::vector<uint8_t> file;
        vq_refusal refusal;
        std::string compression;
    };
    const std::string text = "not a SAS file";
    // Two bytes are enough to recognise gzip, but three of the six xz bytes are not, so that input
    // counts as having no signature.
    const Case cases[] = {
        {"empty", {}, VQ_REFUSAL_EMPTY, ""},
        {"gzip", bytes_of({0x1f, 0x8b, 0x08}, 600), VQ_REFUSAL_COMPRESSED, "gzip"},
        {"bzip2", bytes_of({'B', 'Z', 'h', '9'}, 600), VQ_REFUSAL_COMPRESSED, "bzip2"},
        {"xz", bytes_of({0xfd, 0x37, 0x7a, 0x58, 0x5a, 0x00}, 600), VQ_REFUSAL_COMPRESSED, "xz"},
        {"zip", bytes_of({'P', 'K', 0x03, 0x04}, 600), VQ_REFUSAL_COMPRESSED, "zip"},
        {"zstd", bytes_of({0x28, 0xb5, 0x2f, 0xfd}, 600), VQ_REFUSAL_COMPRESSED, "zstd"},
        {"gzip, two bytes", bytes_of({0x1f, 0x8b}, 2), VQ_REFUSAL_COMPRESSED, "gzip"},
        {"text", std::vector<uint8_t>(text.begin(), text.end()), VQ_REFUSAL_NO_SIGNATURE, ""},
        {"xz magic cut short", bytes_of({0xfd, 0x37, 0x7a}, 3), VQ_REFUSAL_NO_SIGNATURE, ""},
        {"a kilobyte of zeros", std::vector<uint8_t>(1024, 0), VQ_REFUSAL_NO_SIGNATURE, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ParseRecord r = parse(c.file);
        EXPECT_NE(r.result, VQ_ERR_NONE);
        EXPECT_EQ(r.facts.refusal, c.refusal);
        EXPECT_EQ(r.facts.file_size, static_cast<int64_t>(c.file.size()));
        EXPECT_EQ(std::string(r.facts.compression), c.compression);
        EXPECT_EQ(r.facts.page_count, -1);
        EXPECT_EQ(r.facts.charset_code, -1);
    }
}

// Builds one good file per layout and byte order, then parses prefixes of it. The further the
// prefix reaches, the more facts must be filled in.
TEST(FileFacts, FilesCutInsideTheirHeaderOrPages) {
    for (int layout : {32, 64}) {
        for (const char *endian : {"little", "big"}) {
            SCOPED_TRACE(std::to_string(layout) + " " + endian);
            Report report;
            // The expected geometry comes from the builder's report, not from the decoder being
            // tested.
            const std::vector<uint8_t> file = build(small_file(layout, endian), &report);
            const int64_t pages = static_cast<int64_t>(report.pages.size());
            const int64_t header = static_cast<int64_t>(report.header_size);
            const int64_t page = static_cast<int64_t>(report.page_size);
            // With only two pages, the cut in the last page and the cut after the first would both
            // leave one whole page and test the same count.
            ASSERT_GT(pages, 2);
            struct Case {
                const char *name;
                int64_t size;
                vq_refusal refusal;
                int64_t charset_code;
                int64_t pages_present;  // -1: the page count is not reached
            };
            // A cut at 50 comes before the code and a cut at 150 after it, but both end before the
            // page count. A file 100 bytes short of its header still holds the count, so it is
            // refused for its pages, with none present. Half a page does not count: with 7 pages,
            // the cut in the last one leaves 6.
            const Case cases[] = {
                {"before the character set", 50, VQ_REFUSAL_HEADER_TRUNCATED, -1, -1},
                {"before the page count", 150, VQ_REFUSAL_HEADER_TRUNCATED, 20, -1},
                {"header only", header, VQ_REFUSAL_PAGES_TRUNCATED, 20, 0},
                {"less than the header", header - 100, VQ_REFUSAL_PAGES_TRUNCATED, 20, 0},
                {"half the last page", header + (pages - 1) * page + page / 2, VQ_REFUSAL_PAGES_TRUNCATED, 20,
                 pages - 1},
                {"one page", header + page, VQ_REFUSAL_PAGES_TRUNCATED, 20, 1},
            };
            for (const Case &c : cases) {
                SCOPED_TRACE(c.name);
                const ParseRecord r = parse(cut(file, static_cast<size_t>(c.size)));
                EXPECT_NE(r.result, VQ_ERR_NONE);
                EXPECT_EQ(r.facts.refusal, c.refusal);
                EXPECT_EQ(r.facts.file_size, c.size);
                EXPECT_EQ(r.facts.charset_code, c.charset_code);
                EXPECT_EQ(r.facts.pages_present, c.pages_present);
                // Geometry is compared only where the header was read as far as the page count.
                if (c.pages_present >= 0) {
                    EXPECT_EQ(r.facts.page_count, pages);
                    EXPECT_EQ(r.facts.page_size, page);
                    EXPECT_EQ(r.facts.header_size, header);
                }
            }

            // The whole file: nothing to refuse, the geometry as written.
            const ParseRecord whole = parse(file);
            ASSERT_EQ(whole.result, VQ_ERR_NONE);
            EXPECT_EQ(whole.facts.refusal, VQ_REFUSAL_NONE);
            EXPECT_EQ(whole.facts.file_size, static_cast<int64_t>(file.size()));
            EXPECT_EQ(whole.facts.page_count, pages);
            EXPECT_EQ(whole.facts.pages_present, pages);
            EXPECT_EQ(whole.facts.charset_code, 20);
        }
    }
}

// A character-set failure shows in the result code, while the refusal fact stays at none. The
// facts say which set was meant: by code if the header's code has no name, by name if a named
// encoding cannot be converted.
TEST(FileFacts, CharacterSetRefusals) {
    // A code the decoder has no name for: refused in the header, the code reported.
    const ParseRecord unknown = parse(build(small_file(64, "little", 250)));
    EXPECT_EQ(unknown.result, VQ_ERR_CHARSET);
    EXPECT_EQ(unknown.facts.charset_code, 250);
    EXPECT_EQ(unknown.facts.refusal, VQ_REFUSAL_NONE);
    EXPECT_EQ(std::string(unknown.facts.charset_name), "");

    // A named encoding no converter knows: the name is the character set refused.
    ParseSettings settings;
    // The setting replaces the encoding used for conversion, but the code reported below is still
    // the 20 stored in the header.
    settings.file_encoding = "NO-SUCH-ENCODING";
    const ParseRecord named = parse(build(small_file(32, "big")), settings);
    EXPECT_EQ(named.result, VQ_ERR_CHARSET);
    EXPECT_EQ(std::string(named.facts.charset_name), "NO-SUCH-ENCODING");
    EXPECT_EQ(named.facts.charset_code, 20);
}

}  // namespace
