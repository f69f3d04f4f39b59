// The all-or-nothing output file on real directories: complete files only, every write
// error reported with no file left behind, no target ever replaced without overwrite.
#include <gtest/gtest.h>

#include <errno.h>
#include <string.h>

#ifndef _WIN32
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "parquet/output_file.h"

namespace fs = std::filesystem;
using parquet::OutputFile;
using parquet::TargetError;

namespace {

// Paths are UTF-8 strings, as the writer takes them.
fs::path native(const std::string &path) { return fs::u8path(path); }

std::string read_whole(const std::string &path) {
    std::ifstream in(native(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_plain(const std::string &path, const std::string &content) {
    std::ofstream out(native(path), std::ios::binary | std::ios::trunc);
    out << content;
    ASSERT_TRUE(out.good()) << path;
}

bool exists(const std::string &path) { return fs::exists(fs::symlink_status(native(path))); }

// The names in `dir`, hidden ones included, sorted.
std::vector<std::string> entries(const std::string &dir) {
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(native(dir))) names.push_back(entry.path().filename().u8string());
    std::sort(names.begin(), names.end());
    return names;
}

// The message of the TargetError `action` throws; "(no error)" when it throws none.
std::string target_error_of(const std::function<void()> &action) {
    try {
        action();
    } catch (const TargetError &error) {
        return error.what();
    }
    return "(no error)";
}

std::string cannot_write(const std::string &target, const std::string &reason) {
    return "Cannot write '" + target + "': " + reason + ".";
}

std::string already_exists(const std::string &target) {
    return "'" + target + "' already exists; pass overwrite = TRUE to replace it.";
}

// Bytes that differ from position to position, so that a lost or repeated chunk shows.
std::string pattern(size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char &byte : bytes) byte = char(random());
    return bytes;
}

#ifndef _WIN32
// A small tmpfs mounted on a directory while the object lives (root only).
class TmpfsMount {
public:
    TmpfsMount(const std::string &dir, const char *size) : dir_(dir) {
        std::string options = std::string("size=") + size + ",mode=0755";
        if (mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) == 0)
            mounted_ = true;
        else
            why_not_ = strerror(errno);
    }
    ~TmpfsMount() {
        if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
    }
    TmpfsMount(const TmpfsMount &) = delete;
    TmpfsMount &operator=(const TmpfsMount &) = delete;

    bool mounted() const { return mounted_; }
    const std::string &why_not() const { return why_not_; }
    bool make_read_only() {
        if (mount(nullptr, dir_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0) return true;
        why_not_ = strerror(errno);
        return false;
    }

private:
    std::string dir_;
    bool mounted_ = false;
    std::string why_not_;
};
#endif

class OutputFileTest : public testing::Test {
protected:
    void SetUp() override {
        std::random_device random;
        dir_ = (fs::temp_directory_path() / ("vorliq-output-file-" + std::to_string(random()))).u8string();
        ASSERT_TRUE(fs::create_directory(dir_)) << dir_;
    }
    void TearDown() override {
        std::error_code ignored;
        fs::permissions(native(dir_), fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(native(dir_), ignored);
    }

    std::string path(const std::string &name) const { return dir_ + "/" + name; }
    // The longest file name the test directory's file system takes.
    size_t name_max() const {
#ifdef _WIN32
        return 255;
#else
        return size_t(pathconf(dir_.c_str(), _PC_NAME_MAX));
#endif
    }

    std::string dir_;
};

TEST_F(OutputFileTest, CommitsExactlyTheBytesWrittenAndLeavesNoTemporaryFile) {
    const std::string target = path("out.parquet");
    // Pieces of several sizes, an empty one among them, and one over a megabyte.
    const std::vector<std::string> pieces = {"PAR1", "", pattern(1, 1), pattern(3 << 20, 2), "PAR1"};
    std::string expected;
#ifndef _WIN32
    mode_t mask = umask(022);
#endif
    {
        OutputFile out(target);
        EXPECT_EQ(out.target(), target);
        EXPECT_EQ(out.temporary_path().rfind(dir_ + "/.out.parquet.", 0), 0u) << out.temporary_path();
        EXPECT_TRUE(exists(out.temporary_path()));
        for (const std::string &piece : pieces) {
            out.write(piece.data(), piece.size());
            expected += piece;
            EXPECT_EQ(out.position(), expected.size());
        }
        EXPECT_FALSE(exists(target));
        out.commit(false);
        EXPECT_FALSE(exists(out.temporary_path()));
    }
    EXPECT_TRUE(read_whole(target) == expected);
    EXPECT_EQ(entries(dir_), std::vector<std::string>{"out.parquet"});
#ifndef _WIN32
    umask(mask);
    // Created like any file of the user's: 0666 less the umask.
    struct stat info;
    ASSERT_EQ(stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
#endif
}

TEST_F(OutputFileTest, LeavesNothingWhenNotCommitted) {
    const std::string target = path("out.parquet");
    std::string temporary;
    // Destroyed by an exception thrown while writing.
    try {
        OutputFile out(target);
        temporary = out.temporary_path();
        out.write("abc", 3);
        throw std::runtime_error("interrupted");
    } catch (const std::runtime_error &) {
    }
    EXPECT_FALSE(exists(temporary));
    EXPECT_TRUE(entries(dir_).empty());

    // Discarded on purpose: the file is gone at once, and the writer refuses more work.
    OutputFile out(target);
    out.write("abc", 3);
    out.discard();
    EXPECT_FALSE(exists(out.temporary_path()));
    out.discard();
    EXPECT_EQ(target_error_of([&] { out.write("d", 1); }), cannot_write(target, "the file is already closed"));
    EXPECT_EQ(target_error_of([&] { out.commit(true); }), cannot_write(target, "the file is already closed"));
    EXPECT_TRUE(entries(dir_).empty());
}

// Finished files wait for their commit closed (a dataset of thousands of parts must not
// hold a descriptor each), keep their bytes, and still go when never committed.
TEST_F(OutputFileTest, AFinishedFileWaitsClosedForItsCommitOrItsRemoval) {
    const std::string bytes = pattern(70000, 3);
    {
        OutputFile kept(path("kept.parquet"));
        kept.write(bytes.data(), bytes.size());
        kept.finish();
        kept.finish();  // idempotent
        EXPECT_TRUE(exists(kept.temporary_path()));
        EXPECT_EQ(target_error_of([&] { kept.write("x", 1); }),
                  cannot_write(path("kept.parquet"), "the file is already closed"));
        kept.commit(false);
        EXPECT_EQ(target_error_of([&] { kept.commit(false); }),
                  cannot_write(path("kept.parquet"), "the file is already closed"));
    }
    EXPECT_TRUE(read_whole(path("kept.parquet")) == bytes);
    std::string temporary;
    {
        OutputFile dropped(path("dropped.parquet"));
        temporary = dropped.temporary_path();
        dropped.write(bytes.data(), bytes.size());
        dropped.finish();
    }
    EXPECT_FALSE(exists(temporary));
    EXPECT_EQ(entries(dir_), std::vector<std::string>{"kept.parquet"});
#ifdef __linux__
    // No descriptor of the finished file stays open.
    size_t open_before = 0, open_after = 0;
    for (const auto &entry : fs::directory_iterator("/proc/self/fd")) { (void)entry; ++open_before; }
    std::vector<std::unique_ptr<OutputFile>> finished;
    for (int k = 0; k < 20; ++k) {
        finished.push_back(std::make_unique<OutputFile>(path("part-" + std::to_string(k))));
        finished.back()->write("PAR1", 4);
        finished.back()->finish();
    }
    for (const auto &entry : fs::directory_iterator("/proc/self/fd")) { (void)entry; ++open_after; }
    EXPECT_EQ(open_after, open_before);
#endif
}

#ifndef _WIN32
// A device that fills up and a file size limit: the write fails with the system's reason,
// and neither target nor temporary file remains. Run in a child process, whose exit code
// reports what went wrong, so that the file size limit does not reach the test runner.
struct WriteFailureCase {
    const char *name;
    bool needs_small_tmpfs;  // a 256 KiB tmpfs (root only), like the full disk once reported as success
    rlim_t file_size_limit;  // RLIM_INFINITY for none
    const char *reason;
};

enum ChildOutcome { AS_EXPECTED = 0, NO_ERROR = 1, WRONG_MESSAGE = 2, TEMPORARY_LEFT = 3, OTHER_ERROR = 4 };

int write_until_failure(const std::string &target, rlim_t file_size_limit, const std::string &reason) {
    if (file_size_limit != RLIM_INFINITY) {
        signal(SIGXFSZ, SIG_IGN);  // the write then fails with EFBIG instead of killing
        struct rlimit limit = {file_size_limit, file_size_limit};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return OTHER_ERROR;
    }
    try {
        OutputFile out(target);
        // One write larger than the room left: the system takes part of it, and the rest
        // must fail rather than go missing.
        const std::string data = pattern(4 << 20, 3);
        try {
            out.write(data.data(), data.size());
            out.commit(false);
            return NO_ERROR;
        } catch (const TargetError &error) {
            if (error.what() != cannot_write(target, reason)) return WRONG_MESSAGE;
            // Removed by the failed write itself, not only when the writer is destroyed.
            return exists(out.temporary_path()) ? TEMPORARY_LEFT : AS_EXPECTED;
        }
    } catch (...) {
        return OTHER_ERROR;
    }
}

TEST_F(OutputFileTest, AFailedWriteReportsItAndLeavesNoFile) {
    const WriteFailureCase cases[] = {
        {"full disk", true, RLIM_INFINITY, "No space left on device"},
        {"file size limit", false, 100 << 10, "File too large"},
    };
    for (const WriteFailureCase &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = path(c.name);
        ASSERT_TRUE(fs::create_directory(dir));
        std::unique_ptr<TmpfsMount> tmpfs;
        if (c.needs_small_tmpfs) {
            tmpfs = std::make_unique<TmpfsMount>(dir, "256k");
            if (!tmpfs->mounted()) {
                std::cout << "[  SKIPPED ] " << c.name << ": mounting a small tmpfs is not permitted ("
                          << tmpfs->why_not() << ")\n";
                continue;
            }
        }
        const std::string target = dir + "/out.parquet";
        pid_t child = fork();
        ASSERT_GE(child, 0) << strerror(errno);
        if (child == 0) _exit(write_until_failure(target, c.file_size_limit, c.reason));
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), AS_EXPECTED)
            << "1: no error, 2: another message, 3: temporary file left, 4: another exception";
        EXPECT_TRUE(entries(dir).empty());
    }
}

TEST_F(OutputFileTest, RefusesADirectoryItCannotWriteTo) {
    const std::string dir = path("read-only");
    ASSERT_TRUE(fs::create_directory(dir));
    std::unique_ptr<TmpfsMount> tmpfs;
    std::string reason;
    if (geteuid() == 0) {
        // Root writes through any permission bits; a read-only mount stops it.
        tmpfs = std::make_unique<TmpfsMount>(dir, "256k");
        if (!tmpfs->mounted() || !tmpfs->make_read_only())
            GTEST_SKIP() << "running as root, and a read-only tmpfs cannot be mounted: " << tmpfs->why_not();
        reason = "Read-only file system";
    } else {
        fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
        reason = "Permission denied";
    }
    const std::string target = dir + "/out.parquet";
    EXPECT_EQ(target_error_of([&] { OutputFile out(target); }), cannot_write(target, reason));
    EXPECT_TRUE(entries(dir).empty());
}

#endif

TEST_F(OutputFileTest, ReplacesAnExistingTargetOnlyWithOverwrite) {
    struct Case {
        bool overwrite;
        const char *error;  // with the target's path after it; empty for none
        const char *content_after;
    };
    const Case cases[] = {
        {false, "already exists", "old"},
        {true, "", "new"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.overwrite ? "overwrite" : "no overwrite");
        const std::string target = path("out.parquet");
        write_plain(target, "old");
        OutputFile out(target);
        out.write("new", 3);
        std::string error = target_error_of([&] { out.commit(c.overwrite); });
        EXPECT_EQ(error, *c.error ? already_exists(target) : "(no error)");
        EXPECT_EQ(read_whole(target), c.content_after);
        EXPECT_FALSE(exists(out.temporary_path()));
        EXPECT_EQ(entries(dir_), std::vector<std::string>{"out.parquet"});
    }
}

// Without overwrite a file that appears at the target after the writer was made is never
// replaced: the other writer's, or anyone's.
TEST_F(OutputFileTest, NeverReplacesAFileThatAppearedMeanwhile) {
    struct Case {
        const char *name;
        std::function<void(const std::string &target)> appear;
    };
    const Case cases[] = {
        {"another writer commits first",
         [](const std::string &target) {
             OutputFile other(target);
             other.write("first", 5);
             other.commit(false);
         }},
        {"a file is created", [](const std::string &target) { write_plain(target, "first"); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string target = path("out.parquet");
        fs::remove(target);
        OutputFile late(target);
        late.write("second", 6);
        c.appear(target);
        EXPECT_EQ(target_error_of([&] { late.commit(false); }), already_exists(target));
        EXPECT_EQ(read_whole(target), "first");
        EXPECT_EQ(entries(dir_), std::vector<std::string>{"out.parquet"});
    }
}

#ifndef _WIN32
// Each way of moving without replacing, also the fallbacks for file systems that lack
// hard links or RENAME_NOREPLACE.
TEST_F(OutputFileTest, EveryNoReplaceMoveRefusesAnExistingTarget) {
    using parquet::detail::NoReplaceMove;
    const std::pair<NoReplaceMove, const char *> ways[] = {
        {NoReplaceMove::hard_link, "hard link"},
        {NoReplaceMove::rename_noreplace, "rename without replacing"},
        {NoReplaceMove::check_then_rename, "check, then rename"},
    };
    for (const auto &[way, name] : ways) {
        SCOPED_TRACE(name);
        const std::string from = path("from"), to = path("to");
        fs::remove(to);
        write_plain(from, "moved");
        EXPECT_EQ(parquet::detail::move_without_replacing(from.c_str(), to.c_str(), way), 0);
        EXPECT_FALSE(exists(from));
        EXPECT_EQ(read_whole(to), "moved");

        write_plain(from, "refused");
        EXPECT_EQ(parquet::detail::move_without_replacing(from.c_str(), to.c_str(), way), EEXIST);
        EXPECT_EQ(read_whole(from), "refused");
        EXPECT_EQ(read_whole(to), "moved");
        fs::remove(from);
    }
}

#endif

TEST_F(OutputFileTest, SameFileSeesThroughLinks) {
    const std::string file = path("input.sas7bdat");
    write_plain(file, "data");
    write_plain(path("copy.sas7bdat"), "data");
    fs::create_hard_link(native(file), native(path("hardlink")));
    struct Case {
        const char *other;  // in the test directory
        bool same;
    };
    std::vector<Case> cases = {
        {"input.sas7bdat", true}, {"./input.sas7bdat", true}, {"hardlink", true},
        {"copy.sas7bdat", false}, {"missing", false},
    };
#ifndef _WIN32
    // Symbolic links need a privilege on Windows.
    fs::create_symlink(native(file), native(path("symlink")));
    fs::create_symlink(native(path("missing")), native(path("dangling")));
    cases.push_back({"symlink", true});
    cases.push_back({"dangling", false});
#endif
    for (const Case &c : cases) {
        SCOPED_TRACE(c.other);
        EXPECT_EQ(parquet::same_file(file, path(c.other)), c.same);
        EXPECT_EQ(parquet::same_file(path(c.other), file), c.same);
    }
    EXPECT_FALSE(parquet::same_file(path("missing"), path("missing")));
}

TEST_F(OutputFileTest, UsesNonAsciiPathsByteForByte) {
    // UTF-8 names in the C locale the tests run in.
    const std::string dir = path("donn\xC3\xA9" "es-\xE7\x9B\xAE\xE5\xBD\x95");
    const std::string name = "t\xC3\xA1" "bla-\xC3\x9F-\xE6\x95\xB0.parquet";
    ASSERT_TRUE(fs::create_directory(native(dir)));
    const std::string target = dir + "/" + name;
    OutputFile out(target);
    out.write("PAR1", 4);
    out.commit(false);
    EXPECT_EQ(read_whole(target), "PAR1");
    EXPECT_EQ(entries(dir), std::vector<std::string>{name});
    EXPECT_TRUE(parquet::same_file(target, target));
}

TEST_F(OutputFileTest, ATargetOfTheLongestLegalNameIsWritten) {
#ifdef _WIN32
    GTEST_SKIP() << "the path would exceed MAX_PATH, which the writer does not lift with \\\\?\\";
#endif
    // The temporary name adds to the target's; it is shortened to stay a legal name.
    const std::string name(name_max(), 'n');
    OutputFile out(path(name));
    out.write("x", 1);
    out.commit(false);
    EXPECT_EQ(entries(dir_), std::vector<std::string>{name});
}

TEST_F(OutputFileTest, RefusesATargetItCannotCreate) {
    write_plain(path("plain-file"), "x");
    ASSERT_TRUE(fs::create_directory(path("a-directory")));
    struct Case {
        std::string target;
        const char *reason;
        bool system_text;  // the operating system's words, checked on POSIX only
    };
    const Case cases[] = {
        {path("no-such-directory/out.parquet"), "No such file or directory", true},
        {path(std::string(name_max() + 1, 'n')), "File name too long", true},
        {path("a-directory"), "it is a directory", false},
        {path("a-directory/"), "not a file name", false},
        {path("a-directory/.."), "not a file name", false},
        {path("plain-file/out.parquet"), "Not a directory", true},
        {"", "the path is empty", false},
        {path(std::string("nul\0byte", 8)), "the path contains a NUL byte", false},
    };
    const std::vector<std::string> before = entries(dir_);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.target);
        std::string shown = c.target;
        if (size_t nul = shown.find('\0'); nul != std::string::npos) shown.replace(nul, 1, "\\0");
        std::string error = target_error_of([&] { OutputFile out(c.target); });
#ifdef _WIN32
        if (c.system_text) {
            EXPECT_EQ(error.rfind("Cannot write '" + shown + "': ", 0), 0u) << error;
            continue;
        }
#endif
        EXPECT_EQ(error, cannot_write(shown, c.reason));
    }
    EXPECT_EQ(entries(dir_), before);
}

}  // namespace
