// Failures of a read: a decode error in the middle of a chunk (the rows completed before
// it are delivered first, then the error, again and again), the parser's diagnostics in
// the error, and failures while opening.
#include "engine_support.h"
#include "sas7bdat_parse_recorder.h"

#include <functional>
#include <stdexcept>
#include <vector>

namespace engine_test {
namespace {

// Makes reads and opens fail on purpose and checks what the caller gets: the rows delivered before
// the failure, the error's text, and its kind, code and facts. Two helpers turn a thrown exception
// into a value, one into its text and the other into a NativeError, so that a test can go on using
// the reader after the throw. The inputs are generated files, a generated file with one damaged
// row, and small files written from raw bytes. Several tests also stop the reader after the
// failure and compare the counts of file opens and closes.
std::string error_of(const std::function<void()> &call) {
    try {
        call();
    } catch (const std::exception &error) {
        return error.what();
    }
    return "";
}

// An RLE file whose row DAMAGED_ROW holds a copy command longer than the row: the parse
// fails there, in the middle of a chunk for most chunk sizes.
constexpr uint64_t DAMAGED_ROW = 3001;

// Builds the undamaged file first, only to learn from its report where the row lies, then returns
// the same description with a patch at that place. The caller builds the damaged file from it.
json damaged_file() {
    json description = generated_file(5000, mixed_columns(), {{"compression", "RLE"}, {"page_size", 4096}});
    SasFile whole(description);
    uint64_t row = 0;
    for (const auto &page : whole.report().pages) {
        for (const auto &entry : page.entries) {
            if (entry.what != "row") {
                continue;
            }
            // The count is compared before it is raised, so it is zero-based: rows 0 to 3000, 3001
            // in all, come before the damaged one.
            if (row++ == DAMAGED_ROW) {
                // Command 0 copies 64 + the next byte's value bytes: 319 here.
                description["patches"] = json::array({{{"offset", page.file_offset + entry.offset}, {"hex", "00FF"}}});
                return description;
            }
        }
    }
    // A fatal assertion cannot be used here because the function returns a value, so the failure
    // is recorded and the unpatched description goes back.
    ADD_FAILURE() << "the file has no row " << DAMAGED_ROW;
    return description;
}

TEST(ReaderFailure, RowsBeforeADecodeErrorComeFirstThenTheError) {
    const json description = damaged_file();
    SasFile file(description);
    // The same parse through the core alone gives the messages the error must carry.
    const sas7bdat_build::ParseRecord record =
        sas7bdat_build::parse_bytes(sas7bdat_build::build_bytes(description.dump()));
    ASSERT_NE(record.result, VQ_ERR_NONE);
    // The damaged row's zero-based index is also the number of complete rows before it, so the two
    // can be compared directly.
    ASSERT_EQ(record.rows.size(), DAMAGED_ROW) << "the damage is not where the test put it";
    ASSERT_FALSE(record.messages.empty());
    // The expected text is the result's message, then ": " and the first parser message, then the
    // others with the separator between them: messages A and B give the result's message, ": A",
    // the separator and "B".
    std::string expected = vq_error_message(record.result);
    for (size_t i = 0; i < record.messages.size(); ++i) {
        expected += (i == 0 ? ": " : PARSER_MESSAGE_SEPARATOR) + record.messages[i];
    }

    // Held back, the error ends the rows with an empty batch and comes with the next
    // call that does not hold it.
    for (bool hold_error : {false, true}) for (int32_t max_rows : {7, 256, 1000, 100000}) {
        // 3001 is a multiple of none of the four sizes, so the rows before the failure cannot all
        // come in full batches.
        SCOPED_TRACE("max_rows " + std::to_string(max_rows) + (hold_error ? ", error held" : ""));
        auto reader = open_reader(options_for(file.path()));
        uint64_t delivered = 0;
        std::string message;
        for (;;) {
            SliceBatch batch;
            message = error_of([&] { batch = reader->take_rows(max_rows, max_rows % 2 == 0, hold_error); });
            // There are two ways out: the error was thrown, or it is held and an empty batch marks
            // the end of the rows. An empty batch without holding goes on to the assertion below
            // and fails there.
            if (!message.empty() || (hold_error && batch.row_count == 0)) {
                break;
            }
            ASSERT_GT(batch.row_count, 0) << "the data ended without the error";
            expect_generated_batch(*reader, batch, delivered);
            // A fatal failure inside the helper returns only from the helper, so it has to be
            // looked for here to end the test.
            ASSERT_FALSE(::testing::Test::HasFatalFailure());
            // The count is raised after the check because the check takes it as the file row at
            // which this batch begins.
            delivered += static_cast<uint64_t>(batch.row_count);
            reader->consume_rows(batch.row_count);
        }
        // Every row completed before the failure, and only those.
        EXPECT_EQ(delivered, DAMAGED_ROW);
        // The row that failed halfway is not counted as decoded.
        EXPECT_EQ(reader->counters().rows_decoded.load(), DAMAGED_ROW);
        if (hold_error) {
            EXPECT_EQ(message, "");
            // Holding the error does not use it up: a second holding call gives an empty batch
            // again, and the first call that does not hold it throws.
            EXPECT_EQ(reader->take_rows(max_rows, true, true).row_count, 0);
            message = error_of([&] { reader->take_rows(max_rows, true); });
        }
        EXPECT_EQ(message, expected);
        EXPECT_STREQ(reader->status(), "error");
        // The error stays.
        EXPECT_EQ(error_of([&] { reader->take_rows(max_rows, true); }), expected);
        EXPECT_STREQ(reader->status(), "error");
        // The file has been closed by now, although the reader has not been stopped.
        EXPECT_EQ(reader->counters().file_opens.load(), reader->counters().file_closes.load());
    }
}

TEST(ReaderFailure, OpeningFailures) {
    SasFile file(generated_file(10));
    struct Case {
        const char *name;
        std::string path;
        std::vector<std::string> columns;
        // Only the start is compared, so a case can leave out the part of the message that varies,
        // such as what follows "Unable to open file: ".
        std::string message_start;
    };
    const Case cases[] = {
        {"unknown column", file.path(), {"a", "nope"}, "Unknown SAS column: nope"},
        {"duplicate column", file.path(), {"a", "s", "a"}, "Duplicate SAS column: a"},
        {"missing file", file.path() + ".absent", {}, "Unable to open file: "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The reader is built outside the checked call so that it outlives the failed open and can
        // still be stopped and asked for its status.
        Reader reader(options_for(c.path, 0, c.columns));
        const std::string message = error_of([&] { reader.open(); });
        EXPECT_EQ(message.substr(0, c.message_start.size()), c.message_start) << message;
        reader.stop();
        EXPECT_STREQ(reader.status(), "closed");
        EXPECT_EQ(reader.counters().file_opens.load(), reader.counters().file_closes.load());
    }
}

TEST(ReaderFailure, ChunkByteBudgetFromADouble) {
    EXPECT_EQ(chunk_bytes_from_double(0.0), 0u);
    // The fraction is cut off, not rounded.
    EXPECT_EQ(chunk_bytes_from_double(1000.9), 1000u);
    // 1e30 is far above the largest 64-bit value, about 1.8e19, and converting such a double
    // directly is undefined in C++, so the result has to be clamped.
    EXPECT_EQ(chunk_bytes_from_double(1e30), UINT64_MAX);
    EXPECT_EQ(error_of([] { chunk_bytes_from_double(-1.0); }), "Chunk byte limit must be a non-negative number.");
    // NaN compares false with every number, so a test for values below zero alone would let it
    // through.
    EXPECT_EQ(error_of([] { chunk_bytes_from_double(std::nan("")); }),
              "Chunk byte limit must be a non-negative number.");
}

}  // namespace
}  // namespace engine_test

namespace engine_test {
namespace {

// Returns a copy of the error so that its kind, code and facts can be checked after the throw. The
// NativeError handler stands first because the general one would also catch it.
NativeError native_error_of(const std::function<void()> &call) {
    try {
        call();
    } catch (const NativeError &error) {
        return error;
    } catch (const std::exception &error) {
        ADD_FAILURE() << "not a NativeError: " << error.what();
    }
    // When nothing suitable was thrown, the kind is `other`, which no caller expects, so the
    // caller's own check of the kind fails too.
    return NativeError(ErrorKind::other, "no error");
}

// Writes `bytes` to a file of its own, removed when the object goes.
class BytesFile {
public:
    explicit BytesFile(const std::vector<uint8_t> &bytes) {
        // The counter keeps files of one process apart, and the process id in the name keeps apart
        // those of test processes running side by side.
        static std::atomic<int> counter{0};
        path_ = (std::filesystem::temp_directory_path() /
                 ("vorliq-facts-" + std::to_string(VORLIQ_TEST_PID) + "-" + std::to_string(counter++) + ".sas7bdat"))
                    .string();
        FILE *out = std::fopen(path_.c_str(), "wb");
        EXPECT_NE(out, nullptr);
        if (out != nullptr) {
            if (!bytes.empty()) {
                EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), out), bytes.size());
            }
            // Buffered bytes may be written only on closing, so a failed write can show up here
            // first.
            EXPECT_EQ(std::fclose(out), 0);
        }
    }
    ~BytesFile() {
        // With an error code, remove reports failure without throwing, which would end the program
        // if it happened in a destructor.
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

TEST(ReaderFailure, OpeningFailuresCarryTheirKindAndFacts) {
    SasFile file(generated_file(3000, mixed_columns(), {{"page_size", 4096}}));
    // These bytes come from the same description as the file above, so the header and page sizes
    // in its report also fit the cuts made below.
    const std::vector<uint8_t> whole = sas7bdat_build::build_bytes(
        generated_file(3000, mixed_columns(), {{"page_size", 4096}}).dump());
    const int64_t header = static_cast<int64_t>(file.report().header_size);
    const int64_t page = static_cast<int64_t>(file.report().page_size);
    const int64_t pages = static_cast<int64_t>(file.report().pages.size());
    BytesFile empty({});
    BytesFile gzip({0x1f, 0x8b, 0x08, 0x00, 0x00});
    BytesFile text({'i', 'd', ',', 'n', 'a', 'm', 'e', '\n'});
    BytesFile header_cut(std::vector<uint8_t>(whole.begin(), whole.begin() + 120));
    // Keeps the header, one whole page and half of the next: with 4096-byte pages, 6144 bytes
    // after the header. Only the whole page counts as present.
    BytesFile pages_cut(std::vector<uint8_t>(whole.begin(), whole.begin() + header + page + page / 2));
    const std::string directory = std::filesystem::temp_directory_path().string();

    struct Case {
        const char *name;
        std::string path;
        std::vector<std::string> columns;
        ErrorKind kind;
        std::string reason;
        int code;
        std::string column;
    };
    const Case cases[] = {
        {"missing file", file.path() + ".absent", {}, ErrorKind::open, "missing", VQ_ERR_OPEN_FILE, ""},
        {"directory", directory, {}, ErrorKind::open, "directory", VQ_ERR_OPEN_FILE, ""},
        {"empty", empty.path(), {}, ErrorKind::format, "empty", VQ_ERR_READ_FILE, ""},
        {"gzip", gzip.path(), {}, ErrorKind::format, "compressed", VQ_ERR_READ_FILE, ""},
        {"text", text.path(), {}, ErrorKind::format, "no_signature", VQ_ERR_READ_FILE, ""},
        {"cut in the header", header_cut.path(), {}, ErrorKind::truncated, "header", VQ_ERR_READ_FILE, ""},
        {"cut in the pages", pages_cut.path(), {}, ErrorKind::truncated, "pages", VQ_ERR_READ_FILE, ""},
        {"unknown column", file.path(), {"a", "nope"}, ErrorKind::column, "unknown", -1, "nope"},
        {"duplicate column", file.path(), {"a", "s", "a"}, ErrorKind::column, "duplicate", -1, "a"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Reader reader(options_for(c.path, 0, c.columns));
        const NativeError error = native_error_of([&] { reader.open(); });
        EXPECT_EQ(error.kind(), c.kind) << error.what();
        EXPECT_EQ(error.facts().reason, c.reason) << error.what();
        EXPECT_EQ(error.facts().file, c.path);
        EXPECT_EQ(error.facts().column, c.column);
        // Column failures are told apart by their reason and column name; the -1 in their rows of
        // the table is not compared.
        if (c.kind != ErrorKind::column) {
            EXPECT_EQ(error.code(), c.code) << error.what();
        }
        if (c.reason == "compressed") {
            EXPECT_EQ(error.facts().compression, "gzip");
        }
        if (c.reason == "header") {
            // The size of the file as cut above, not the size of the header it should hold.
            EXPECT_EQ(error.facts().file_size, 120);
        }
        if (c.reason == "pages") {
            EXPECT_EQ(error.facts().pages_declared, pages);
            EXPECT_EQ(error.facts().pages_present, 1);
            EXPECT_EQ(error.facts().page_size, page);
        }
        reader.stop();
    }
}

TEST(ReaderFailure, ACharacterSetTheReaderCannotConvertIsAnEncodingFailure) {
    SasFile file(generated_file(10, mixed_columns(), {{"charset_code", 250}}));
    Reader reader(options_for(file.path()));
    const NativeError error = native_error_of([&] { reader.open(); });
    EXPECT_EQ(error.kind(), ErrorKind::encoding);
    EXPECT_EQ(error.facts().reason, "charset");
    EXPECT_EQ(error.code(), VQ_ERR_CHARSET);
    // The error carries the code that was put into the file's description, so a caller can name
    // the character set that was refused.
    EXPECT_EQ(error.facts().charset_code, 250);
}

TEST(ReaderFailure, AClosedReaderSaysSo) {
    SasFile file(generated_file(10));
    auto reader = open_reader(options_for(file.path()));
    reader->stop();
    // The open succeeded, so the error comes from the stop alone.
    const NativeError error = native_error_of([&] { reader->take_rows(5, false); });
    EXPECT_EQ(error.kind(), ErrorKind::closed);
    EXPECT_STREQ(error_kind_name(error.kind()), "closed");
}

}  // namespace
}  // namespace engine_test
