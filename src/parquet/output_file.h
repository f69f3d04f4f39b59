// A file written whole or not at all: the bytes go to a new temporary file in the
// target's directory, and only a completed file is moved to the target. Every write is
// checked; a failure throws TargetError and the temporary file is removed, also when
// the writer is destroyed by an exception or an interrupt before commit(). Plain C++, no
// R. Paths are UTF-8 on Windows (wide-character calls) and used byte for byte elsewhere.
#ifndef VORLIQ_PARQUET_OUTPUT_FILE_H
#define VORLIQ_PARQUET_OUTPUT_FILE_H

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace parquet {

// A target that cannot be written, in a message that names it.
struct TargetError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class OutputFile {
public:
    // Creates the temporary file (exclusively, a name no other writer can pick) next to
    // `target`. Throws TargetError.
    explicit OutputFile(std::string target);
    // Removes the temporary file unless committed. Never throws.
    ~OutputFile();
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    // Writes all `size` bytes or throws TargetError (a full disk, a file size limit, an
    // I/O error), removing the temporary file.
    void write(const void *data, size_t size);  // not after finish()
    // Bytes written so far.
    uint64_t position() const { return position_; }

    // Flushes the complete file to disk and closes it, keeping the temporary file for
    // commit() (so that many finished files wait without holding a descriptor each).
    // Throws TargetError, removing the temporary file. Idempotent.
    void finish();

    // Flushes the file to disk and closes it (unless finish() did), and moves it to the target. With `overwrite` an
    // existing target is replaced; without it the move never replaces a file, even one
    // that appeared after this writer was made (another writer's), and fails with
    // TargetError instead. On any failure the temporary file is removed.
    void commit(bool overwrite);

    // Closes and removes the temporary file now (idempotent; never throws).
    void discard() noexcept;

    const std::string &target() const { return target_; }
    const std::string &temporary_path() const { return temporary_; }

private:
    std::string target_;
    std::string temporary_;
    uint64_t position_ = 0;
    bool committed_ = false;
    bool finished_ = false;  // flushed and closed by finish()
    // The temporary file exists and is this writer's to remove.
    bool temporary_exists_ = false;
#ifdef _WIN32
    void *handle_ = nullptr;
#else
    int fd_ = -1;
#endif
};

// True when `a` and `b` both exist and are the same file (also through symbolic or hard
// links); false otherwise, also when either does not exist.
bool same_file(const std::string &a, const std::string &b);

#ifndef _WIN32
namespace detail {
// The ways to move a file that never replace one, in the order commit(false) tries them:
// a hard link (atomic everywhere it is supported), then rename with RENAME_NOREPLACE
// (Linux; macOS's renamex_np with RENAME_EXCL), and only where the file system supports
// neither, a check for the target followed by a rename, which a writer that creates the
// target between the two can still lose to.
enum class NoReplaceMove { hard_link, rename_noreplace, check_then_rename };
// Moves `from` to `to` unless `to` exists, starting with `first` and falling back to the
// later ways when the file system does not support one. Returns 0, or the errno value of
// the failure (EEXIST when `to` exists); `from` is left in place on failure.
int move_without_replacing(const char *from, const char *to, NoReplaceMove first);
}  // namespace detail
#endif

}  // namespace parquet

#endif
