// The default file handlers on real temporary files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "vq.h"

namespace {

const char CONTENT[] = "0123456789abcdef";
const int64_t CONTENT_SIZE = 16;

class ParserDefaultIo : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vorliq-io-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        plain_path_ = dir_ + "/plain.bin";
        // Non-ASCII name in UTF-8: e acute, u umlaut and two CJK characters.
        unicode_path_ = dir_ + "/daten_\xC3\xA9\xC3\xBC_\xE6\x97\xA5\xE6\x9C\xAC.sas7bdat";
        write_file(plain_path_);
        write_file(unicode_path_);
    }

    void TearDown() override {
        if (slot_ != -1) {
            close(slot_);
        }
        unlink(plain_path_.c_str());
        unlink(unicode_path_.c_str());
        rmdir(dir_.c_str());
    }

    static void write_file(const std::string &path) {
        FILE *file = fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(fwrite(CONTENT, 1, CONTENT_SIZE, file), (size_t)CONTENT_SIZE);
        fclose(file);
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

}  // namespace

TEST_F(ParserDefaultIo, OpensUtf8PathReadOnlyAndCloseOnExec) {
    for (const std::string &path : {plain_path_, unicode_path_}) {
        SCOPED_TRACE(path);
        int fd = unistd_open_handler(path.c_str(), &slot_);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(slot_, fd);
        EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
        EXPECT_EQ(fcntl(fd, F_GETFL) & O_ACCMODE, O_RDONLY);
        char buf[CONTENT_SIZE];
        EXPECT_EQ(unistd_read_handler(buf, sizeof buf, &slot_), CONTENT_SIZE);
        EXPECT_EQ(memcmp(buf, CONTENT, CONTENT_SIZE), 0);
        EXPECT_EQ(unistd_close_handler(&slot_), 0);
        EXPECT_EQ(slot_, fd);  // close leaves the stored descriptor as it was
        slot_ = -1;
    }
}

TEST_F(ParserDefaultIo, FailedOpensStoreMinusOne) {
    const std::string missing = dir_ + "/no-such-file";
    const std::string directory_as_file = plain_path_ + "/child";
    // A FIFO without a writer must be refused at once, not block the opening thread.
    const std::string fifo = dir_ + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const char *path : {"", missing.c_str(), directory_as_file.c_str(), dir_.c_str(), fifo.c_str()}) {
        SCOPED_TRACE(path);
        slot_ = 42;
        EXPECT_EQ(unistd_open_handler(path, &slot_), -1);
        EXPECT_EQ(slot_, -1);
    }
    unlink(fifo.c_str());
    EXPECT_EQ(open_with_unicode(nullptr, O_RDONLY), -1);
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
