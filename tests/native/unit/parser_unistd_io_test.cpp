// The default file handlers on real temporary files, on POSIX and on Windows.
#include <gtest/gtest.h>

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "vq.h"

namespace fs = std::filesystem;

namespace {

const char CONTENT[] = "0123456789abcdef";
const int64_t CONTENT_SIZE = 16;

void close_descriptor(int fd) {
#ifdef _WIN32
    _close(fd);
#else
    close(fd);
#endif
}

// Opened read-only and kept out of child processes.
void expect_private_read_only(int fd) {
#ifdef _WIN32
    DWORD flags = 0;
    ASSERT_TRUE(GetHandleInformation((HANDLE)_get_osfhandle(fd), &flags));
    EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u);
    EXPECT_EQ(_write(fd, "x", 1), -1);
#else
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_ACCMODE, O_RDONLY);
#endif
}

class ParserDefaultIo : public testing::Test {
protected:
    void SetUp() override {
        std::random_device random;
        std::error_code error;
        fs::path dir;
        for (int attempt = 0;; attempt++) {
            ASSERT_LT(attempt, 100) << "no fresh temporary directory";
            dir = fs::temp_directory_path() / ("vorliq-io-" + std::to_string(random()));
            if (fs::create_directory(dir, error)) break;
        }
        dir_ = dir.u8string();
        plain_path_ = dir_ + "/plain.bin";
        // Non-ASCII name in UTF-8: e acute, u umlaut and two CJK characters.
        unicode_path_ = dir_ + "/daten_\xC3\xA9\xC3\xBC_\xE6\x97\xA5\xE6\x9C\xAC.sas7bdat";
        write_file(plain_path_);
        write_file(unicode_path_);
    }

    void TearDown() override {
        if (slot_ != -1) {
            close_descriptor(slot_);
        }
        std::error_code error;
        fs::remove_all(fs::u8path(dir_), error);
    }

    static void write_file(const std::string &utf8_path) {
        std::ofstream file(fs::u8path(utf8_path), std::ios::binary);
        ASSERT_TRUE(file.write(CONTENT, CONTENT_SIZE).good()) << utf8_path;
    }

    int64_t position() { return unistd_seek_handler(0, VQ_WHENCE_CURRENT, &slot_); }

    std::string dir_;
    std::string plain_path_;
    std::string unicode_path_;
    int32_t slot_ = -1;
};

struct ProgressLog {
    std::vector<double> seen;
    int answer = 0;
};

int record_progress(double progress, void *ctx) {
    ProgressLog *log = (ProgressLog *)ctx;
    log->seen.push_back(progress);
    return log->answer;
}

// A path the default open must refuse, and the errno it must leave (0: any but 0, so a
// message built from it never ends in "Success").
struct Refusal {
    std::string path;
    int error_number;
};

}  // namespace

TEST_F(ParserDefaultIo, OpensUtf8PathReadOnlyAndPrivate) {
    for (const std::string &path : {plain_path_, unicode_path_}) {
        SCOPED_TRACE(path);
        int fd = unistd_open_handler(path.c_str(), &slot_);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(slot_, fd);
        expect_private_read_only(fd);
        char buf[CONTENT_SIZE];
        EXPECT_EQ(unistd_read_handler(buf, sizeof buf, &slot_), CONTENT_SIZE);
        EXPECT_EQ(memcmp(buf, CONTENT, CONTENT_SIZE), 0);
        EXPECT_EQ(unistd_close_handler(&slot_), 0);
        EXPECT_EQ(slot_, fd);  // close leaves the stored descriptor as it was
        slot_ = -1;
    }
}

// Missing files, directories and anything that is not a regular disk file are refused at
// once, with -1 stored and errno saying why. Devices, FIFOs and pipes must never block the
// opening thread.
TEST_F(ParserDefaultIo, FailedOpensStoreMinusOneAndSetErrno) {
    std::vector<Refusal> refusals = {
        {"", 0},
        {dir_ + "/no-such-file", ENOENT},
        {dir_, EISDIR},
    };
#ifdef _WIN32
    refusals.push_back({plain_path_ + "/child", 0});
    refusals.push_back({"NUL", EINVAL});
    refusals.push_back({dir_ + "/\xFF\xFE-not-utf8.sas7bdat", EILSEQ});  // fails in the path conversion
    refusals.push_back({dir_ + "/cut-\xE6\x97.sas7bdat", EILSEQ});       // a character cut short
    // A pipe with a waiting server opens like a file.
    const std::string pipe_name = "\\\\.\\pipe\\vorliq-io-" + std::to_string(GetCurrentProcessId());
    HANDLE server = CreateNamedPipeA(pipe_name.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 0,
                                     0, 0, NULL);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    refusals.push_back({pipe_name, EINVAL});
#else
    refusals.push_back({plain_path_ + "/child", ENOTDIR});
    const std::string fifo = dir_ + "/fifo";  // without a writer: an open that would block
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    refusals.push_back({fifo, EINVAL});
#endif
    for (const Refusal &refusal : refusals) {
        SCOPED_TRACE(refusal.path);
        slot_ = 42;
        errno = 0;
        EXPECT_EQ(unistd_open_handler(refusal.path.c_str(), &slot_), -1);
        EXPECT_EQ(slot_, -1);
        EXPECT_NE(errno, 0);
        if (refusal.error_number != 0) {
            EXPECT_EQ(errno, refusal.error_number) << strerror(errno);
        }
    }
#ifdef _WIN32
    CloseHandle(server);
#endif
    errno = 0;
    EXPECT_EQ(open_with_unicode(nullptr, O_RDONLY), -1);
    EXPECT_EQ(errno, EINVAL);
}

TEST_F(ParserDefaultIo, SeekAndRead) {
    ASSERT_GE(unistd_open_handler(plain_path_.c_str(), &slot_), 0);
    struct Case { int64_t offset; int whence; int64_t expected; int64_t position_after; };
    const Case cases[] = {
        {0, VQ_WHENCE_END, CONTENT_SIZE, CONTENT_SIZE},  // the file size
        {3, VQ_WHENCE_START, 3, 3},
        {2, VQ_WHENCE_CURRENT, 5, 5},
        {0, 3, -1, 5},        // bad whence: the position stays
        {0, -1, -1, 5},       // negative whence, compared unsigned
        {0, INT32_MIN, -1, 5},
        {-1, VQ_WHENCE_START, -1, 5},  // before the start: the platform refuses
        {-4, VQ_WHENCE_END, CONTENT_SIZE - 4, CONTENT_SIZE - 4},
        {100, VQ_WHENCE_START, 100, 100},  // past the end is allowed
        {INT64_C(5) << 32, VQ_WHENCE_START, INT64_C(5) << 32, INT64_C(5) << 32},  // 64-bit offsets
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.offset << " whence " << c.whence);
        EXPECT_EQ(unistd_seek_handler(c.offset, c.whence, &slot_), c.expected);
        EXPECT_EQ(position(), c.position_after);
    }

    char buf[8];
    ASSERT_EQ(unistd_seek_handler(12, VQ_WHENCE_START, &slot_), 12);
    EXPECT_EQ(unistd_read_handler(buf, sizeof buf, &slot_), 4);  // short read at the end
    EXPECT_EQ(memcmp(buf, "cdef", 4), 0);
    EXPECT_EQ(unistd_read_handler(buf, sizeof buf, &slot_), 0);  // at end of file
    ASSERT_EQ(unistd_seek_handler(100, VQ_WHENCE_START, &slot_), 100);
    EXPECT_EQ(unistd_read_handler(buf, sizeof buf, &slot_), 0);  // past the end
    EXPECT_EQ(unistd_read_handler(buf, 0, &slot_), 0);
}

TEST_F(ParserDefaultIo, ClosedDescriptor) {
    // Close on -1 succeeds without touching any descriptor.
    EXPECT_EQ(unistd_close_handler(&slot_), 0);
    char buf[4];
    EXPECT_EQ(unistd_read_handler(buf, sizeof buf, &slot_), -1);
    EXPECT_EQ(unistd_seek_handler(0, VQ_WHENCE_START, &slot_), -1);

    // A second close of the same descriptor is the platform's failure, passed on.
    ASSERT_GE(unistd_open_handler(plain_path_.c_str(), &slot_), 0);
    EXPECT_EQ(unistd_close_handler(&slot_), 0);
    EXPECT_EQ(unistd_close_handler(&slot_), -1);
    slot_ = -1;
}

TEST_F(ParserDefaultIo, UpdateReportsProgress) {
    ProgressLog log;
    // No progress handler: nothing is asked of the file, even with none open.
    EXPECT_EQ(unistd_update_handler((int32_t)CONTENT_SIZE, nullptr, &log, &slot_), VQ_ERR_NONE);
    // A progress handler but no file: the position cannot be had.
    EXPECT_EQ(unistd_update_handler((int32_t)CONTENT_SIZE, record_progress, &log, &slot_), VQ_ERR_SEEK_FILE);
    EXPECT_TRUE(log.seen.empty());

    ASSERT_GE(unistd_open_handler(plain_path_.c_str(), &slot_), 0);
    ASSERT_EQ(unistd_seek_handler(4, VQ_WHENCE_START, &slot_), 4);
    EXPECT_EQ(unistd_update_handler((int32_t)CONTENT_SIZE, record_progress, &log, &slot_), VQ_ERR_NONE);
    log.answer = 1;
    EXPECT_EQ(unistd_update_handler((int32_t)CONTENT_SIZE, record_progress, &log, &slot_), VQ_ERR_ABORTED);
    log.answer = 0;
    EXPECT_EQ(unistd_update_handler(0, record_progress, &log, &slot_), VQ_ERR_NONE);
    ASSERT_EQ(log.seen.size(), 3u);
    EXPECT_DOUBLE_EQ(log.seen[0], 0.25);
    EXPECT_DOUBLE_EQ(log.seen[1], 0.25);
    EXPECT_EQ(log.seen[2], 0.0);  // a zero size reports no progress, not a division by zero
    EXPECT_EQ(position(), 4);     // asking for the position does not move it
}

// The handlers a new parser starts with read a file through its owned context.
TEST_F(ParserDefaultIo, ParserDefaultsReadThroughOwnedContext) {
    vq_parser *parser = vq_parser_init();
    ASSERT_NE(parser, nullptr);
    vq_io *io = parser->io;
    int fd = io->open_handler(unicode_path_.c_str(), io->io_ctx);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(*(int32_t *)io->io_ctx, fd);
    EXPECT_EQ(io->seek_handler(-6, VQ_WHENCE_END, io->io_ctx), CONTENT_SIZE - 6);
    char buf[6];
    EXPECT_EQ(io->read_handler(buf, sizeof buf, io->io_ctx), 6);
    EXPECT_EQ(memcmp(buf, "abcdef", 6), 0);
    EXPECT_EQ(io->close_handler(io->io_ctx), 0);
    vq_parser_free(parser);
}
