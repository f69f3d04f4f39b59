// The all-or-nothing output file: a temporary file next to the target, every write
// checked, moved into place only when complete. POSIX below, Windows behind _WIN32.
#include "output_file.h"

#include <chrono>
#include <cstring>
#include <random>
#include <system_error>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/syscall.h>
#endif
#endif

namespace parquet {

namespace {

// How often a new temporary name is drawn when one is taken.
constexpr int TEMPORARY_NAME_ATTEMPTS = 8;
// The target's name is shortened in the temporary name so that the added prefix and
// suffix keep it within the usual 255-byte limit of a file name.
constexpr size_t TEMPORARY_BASENAME_MAX = 200;
// One write call at most this many bytes (Windows takes a 32-bit count; some POSIX
// systems misbehave on counts of 2 GiB and more).
constexpr size_t WRITE_CHUNK = size_t(1) << 30;

// The target in single quotes; a NUL byte shown as \0 so that it cannot end the message.
std::string quoted(const std::string &target) {
    std::string text = "'";
    for (char c : target) {
        if (c == '\0')
            text += "\\0";
        else
            text += c;
    }
    return text + "'";
}

std::string cannot_write(const std::string &target, const std::string &reason) {
    return "Cannot write " + quoted(target) + ": " + reason + ".";
}

std::string already_exists(const std::string &target) {
    return quoted(target) + " already exists; pass overwrite = TRUE to replace it.";
}

// Where the target's name starts: after the last separator (and on Windows after a
// drive's colon).
size_t basename_start(const std::string &path) {
#ifdef _WIN32
    size_t separator = path.find_last_of("/\\");
    if (separator == std::string::npos && path.size() >= 2 && path[1] == ':') return 2;
#else
    size_t separator = path.rfind('/');
#endif
    return separator == std::string::npos ? 0 : separator + 1;
}

// `name` cut to at most `limit` bytes without splitting a UTF-8 sequence.
std::string utf8_prefix(const std::string &name, size_t limit) {
    if (name.size() <= limit) return name;
    size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
    return name.substr(0, end);
}

// 64 random bits as 16 hexadecimal digits. The name is taken exclusively, so the
// randomness only keeps writers from colliding; a clock serves where no random source is.
std::string random_hex() {
    uint64_t value = 0;
    try {
        std::random_device random;
        value = (uint64_t(random()) << 32) ^ uint64_t(random());
    } catch (const std::exception &) {
        value = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
    }
    static const char DIGITS[] = "0123456789abcdef";
    std::string hex(16, '0');
    for (int i = 15; i >= 0; --i, value >>= 4) hex[size_t(i)] = DIGITS[value & 0xF];
    return hex;
}

// ".<name>.<pid>-<random>.tmp" in the target's directory: hidden, and recognisable as
// this target's if a crash leaves it behind.
std::string temporary_name(const std::string &target, unsigned long pid) {
    size_t start = basename_start(target);
    return target.substr(0, start) + "." +
           utf8_prefix(target.substr(start), TEMPORARY_BASENAME_MAX) + "." +
           std::to_string(pid) + "-" + random_hex() + ".tmp";
}

// A path the writer cannot use whatever the file system: empty, naming a directory by
// its form, or holding a NUL byte. Returns the reason or nullptr.
const char *malformed_target(const std::string &target) {
    if (target.empty()) return "the path is empty";
    if (target.find('\0') != std::string::npos) return "the path contains a NUL byte";
    std::string name = target.substr(basename_start(target));
    if (name.empty() || name == "." || name == "..") return "not a file name";
    return nullptr;
}

const char IS_A_DIRECTORY[] = "it is a directory";

}  // namespace

#ifdef _WIN32

namespace {

// The system's text for a Windows error code, in UTF-8, without the trailing period.
std::string windows_message(DWORD code) {
    wchar_t *buffer = nullptr;
    DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t *>(&buffer), 0, nullptr);
    std::string text;
    if (length > 0 && buffer) {
        int size = WideCharToMultiByte(CP_UTF8, 0, buffer, int(length), nullptr, 0, nullptr, nullptr);
        if (size > 0) {
            text.resize(size_t(size));
            WideCharToMultiByte(CP_UTF8, 0, buffer, int(length), &text[0], size, nullptr, nullptr);
        }
    }
    if (buffer) LocalFree(buffer);
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' ||
                             text.back() == '.'))
        text.pop_back();
    if (text.empty()) text = "Windows error " + std::to_string(code);
    return text;
}

// UTF-8 to the wide characters of the Windows file calls; false for invalid UTF-8.
bool widen(const std::string &utf8, std::wstring &wide) {
    wide.clear();
    if (utf8.empty()) return true;
    int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), int(utf8.size()), nullptr, 0);
    if (size <= 0) return false;
    wide.resize(size_t(size));
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), int(utf8.size()), &wide[0],
                               size) == size;
}

std::wstring widen_or_throw(const std::string &path, const std::string &target) {
    std::wstring wide;
    if (!widen(path, wide)) throw TargetError(cannot_write(target, "the path is not valid UTF-8"));
    return wide;
}

}  // namespace

OutputFile::OutputFile(std::string target) : target_(std::move(target)) {
    if (const char *reason = malformed_target(target_)) throw TargetError(cannot_write(target_, reason));
    std::wstring wide_target = widen_or_throw(target_, target_);
    // Windows file systems take names of at most 255 UTF-16 units; said now, not when
    // the finished file is moved into place.
    const size_t name_start = wide_target.find_last_of(L"/\\");
    const size_t name_length = name_start == std::wstring::npos ? wide_target.size() : wide_target.size() - name_start - 1;
    if (name_length > 255) throw TargetError(cannot_write(target_, windows_message(ERROR_FILENAME_EXCED_RANGE)));
    DWORD attributes = GetFileAttributesW(wide_target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        throw TargetError(cannot_write(target_, IS_A_DIRECTORY));
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        DWORD error = GetLastError();
        if (error == ERROR_FILENAME_EXCED_RANGE || error == ERROR_INVALID_NAME)
            throw TargetError(cannot_write(target_, windows_message(error)));
    }
    for (int attempt = 0;; ++attempt) {
        std::string candidate = temporary_name(target_, GetCurrentProcessId());
        std::wstring wide = widen_or_throw(candidate, target_);
        HANDLE handle = CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            handle_ = handle;
            temporary_ = std::move(candidate);
            temporary_exists_ = true;
            return;
        }
        DWORD error = GetLastError();
        if ((error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) ||
            attempt + 1 == TEMPORARY_NAME_ATTEMPTS)
            throw TargetError(cannot_write(target_, windows_message(error)));
    }
}

void OutputFile::write(const void *data, size_t size) {
    if (!handle_) throw TargetError(cannot_write(target_, "the file is already closed"));
    const char *bytes = static_cast<const char *>(data);
    while (size > 0) {
        DWORD chunk = DWORD(size < WRITE_CHUNK ? size : WRITE_CHUNK);
        DWORD written = 0;
        bool accepted = WriteFile(handle_, bytes, chunk, &written, nullptr) != 0;
        if (!accepted || written == 0) {
            // A write that takes nothing without an error is a full disk all the same.
            DWORD error = accepted ? ERROR_DISK_FULL : GetLastError();
            discard();
            throw TargetError(cannot_write(target_, windows_message(error)));
        }
        bytes += written;
        size -= written;
        position_ += written;
    }
}

void OutputFile::finish() {
    if (finished_) return;
    if (!handle_) throw TargetError(cannot_write(target_, "the file is already closed"));
    if (!FlushFileBuffers(handle_)) {
        DWORD error = GetLastError();
        discard();
        throw TargetError(cannot_write(target_, windows_message(error)));
    }
    HANDLE handle = handle_;
    handle_ = nullptr;
    if (!CloseHandle(handle)) {
        DWORD error = GetLastError();
        discard();
        throw TargetError(cannot_write(target_, windows_message(error)));
    }
    finished_ = true;
}

void OutputFile::commit(bool overwrite) {
    if (!temporary_exists_) throw TargetError(cannot_write(target_, "the file is already closed"));
    finish();
    std::wstring from = widen_or_throw(temporary_, target_);
    std::wstring to = widen_or_throw(target_, target_);
    // Without MOVEFILE_REPLACE_EXISTING the move itself refuses an existing target, so a
    // file another writer put there in the meantime is never replaced.
    DWORD flags = MOVEFILE_WRITE_THROUGH | (overwrite ? MOVEFILE_REPLACE_EXISTING : 0);
    if (!MoveFileExW(from.c_str(), to.c_str(), flags)) {
        DWORD error = GetLastError();
        discard();
        if (!overwrite && (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS))
            throw TargetError(already_exists(target_));
        throw TargetError(cannot_write(target_, windows_message(error)));
    }
    temporary_exists_ = false;
    committed_ = true;
}

void OutputFile::discard() noexcept {
    if (handle_) {
        CloseHandle(handle_);
        handle_ = nullptr;
    }
    if (temporary_exists_) {
        std::wstring wide;
        if (widen(temporary_, wide)) DeleteFileW(wide.c_str());
        temporary_exists_ = false;
    }
}

namespace {

// The volume and index that identify an existing file or directory.
bool file_identity(const std::string &path, BY_HANDLE_FILE_INFORMATION &info) {
    std::wstring wide;
    if (path.empty() || !widen(path, wide)) return false;
    HANDLE handle = CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    bool known = GetFileInformationByHandle(handle, &info) != 0;
    CloseHandle(handle);
    return known;
}

}  // namespace

bool same_file(const std::string &a, const std::string &b) {
    BY_HANDLE_FILE_INFORMATION first, second;
    if (!file_identity(a, first) || !file_identity(b, second)) return false;
    return first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
           first.nFileIndexHigh == second.nFileIndexHigh && first.nFileIndexLow == second.nFileIndexLow;
}

#else  // POSIX

namespace {

// The system's text for an errno value (thread-safe, unlike strerror).
std::string errno_message(int error) { return std::system_category().message(error); }

// The file system offers no hard links (vfat, some FUSE and network file systems).
bool link_unsupported(int error) {
    return error == EPERM || error == ENOTSUP || error == EOPNOTSUPP || error == ENOSYS ||
           error == EXDEV || error == EMLINK;
}

// rename with RENAME_NOREPLACE (or macOS's RENAME_EXCL): 0, an errno value, or ENOSYS
// where neither the system nor its C library knows the call.
int rename_noreplace(const char *from, const char *to) {
#if defined(__linux__) && defined(SYS_renameat2)
    // Through syscall() so that C libraries older than glibc 2.28 (no renameat2
    // wrapper) build it too; 1 is RENAME_NOREPLACE in the kernel's interface.
    if (syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, 1u) == 0) return 0;
    return errno;
#elif defined(__APPLE__) && defined(RENAME_EXCL)
    if (renamex_np(from, to, RENAME_EXCL) == 0) return 0;
    return errno;
#else
    (void)from;
    (void)to;
    return ENOSYS;
#endif
}

// The system's rename cannot take the flag: an old kernel, or a file system that does
// not implement it.
bool rename_noreplace_unsupported(int error) {
    return error == ENOSYS || error == EINVAL || error == ENOTSUP || error == EOPNOTSUPP;
}

// Makes the directory entry of a moved file durable. Best effort: a directory that
// cannot be opened or synchronised does not undo a completed move.
void sync_directory_of(const std::string &path) {
    size_t start = basename_start(path);
    std::string directory = start == 0 ? std::string(".") : path.substr(0, start);
    int fd = open(directory.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    (void)fsync(fd);
    close(fd);
}

}  // namespace

namespace detail {

int move_without_replacing(const char *from, const char *to, NoReplaceMove first) {
    if (first == NoReplaceMove::hard_link) {
        if (link(from, to) == 0) {
            // The target is complete; a second name left behind for the temporary file
            // would be a stray file, not a wrong target.
            unlink(from);
            return 0;
        }
        int error = errno;
        if (!link_unsupported(error)) return error;
        first = NoReplaceMove::rename_noreplace;
    }
    if (first == NoReplaceMove::rename_noreplace) {
        int error = rename_noreplace(from, to);
        if (!rename_noreplace_unsupported(error)) return error;
    }
    // Last resort, for file systems with neither hard links nor RENAME_NOREPLACE: a file
    // created between the check and the rename is replaced.
    struct stat existing;
    if (lstat(to, &existing) == 0) return EEXIST;
    if (errno != ENOENT) return errno;
    return rename(from, to) == 0 ? 0 : errno;
}

}  // namespace detail

OutputFile::OutputFile(std::string target) : target_(std::move(target)) {
    if (const char *reason = malformed_target(target_)) throw TargetError(cannot_write(target_, reason));
    // Errors the target's own name causes (too long, a directory, a path through a file)
    // are reported now rather than after all the data is written.
    struct stat existing;
    if (stat(target_.c_str(), &existing) == 0) {
        if (S_ISDIR(existing.st_mode)) throw TargetError(cannot_write(target_, IS_A_DIRECTORY));
    } else if (errno != ENOENT) {
        throw TargetError(cannot_write(target_, errno_message(errno)));
    }
    for (int attempt = 0;; ++attempt) {
        std::string candidate = temporary_name(target_, static_cast<unsigned long>(getpid()));
        // 0666: the permissions come from the umask, as for any file the user creates.
        int fd = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            fd_ = fd;
            temporary_ = std::move(candidate);
            temporary_exists_ = true;
            return;
        }
        int error = errno;
        if (error == EINTR) continue;
        if (error != EEXIST || attempt + 1 == TEMPORARY_NAME_ATTEMPTS)
            throw TargetError(cannot_write(target_, errno_message(error)));
    }
}

void OutputFile::write(const void *data, size_t size) {
    if (fd_ < 0) throw TargetError(cannot_write(target_, "the file is already closed"));
    const char *bytes = static_cast<const char *>(data);
    while (size > 0) {
        ssize_t written = ::write(fd_, bytes, size < WRITE_CHUNK ? size : WRITE_CHUNK);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            // A write that takes nothing without an error is a full device all the same.
            int error = written == 0 ? ENOSPC : errno;
            discard();
            throw TargetError(cannot_write(target_, errno_message(error)));
        }
        bytes += written;
        size -= size_t(written);
        position_ += uint64_t(written);
    }
}

void OutputFile::finish() {
    if (finished_) return;
    if (fd_ < 0) throw TargetError(cannot_write(target_, "the file is already closed"));
    int synced;
    do synced = fsync(fd_);
    while (synced != 0 && errno == EINTR);
    // EINVAL: a file system without synchronisation; the data is written all the same.
    if (synced != 0 && errno != EINVAL) {
        int error = errno;
        discard();
        throw TargetError(cannot_write(target_, errno_message(error)));
    }
    int fd = fd_;
    fd_ = -1;
    // Network file systems report some write errors only here. EINTR leaves the
    // descriptor closed on Linux and the data is already synchronised.
    if (close(fd) != 0 && errno != EINTR) {
        int error = errno;
        discard();
        throw TargetError(cannot_write(target_, errno_message(error)));
    }
    finished_ = true;
}

void OutputFile::commit(bool overwrite) {
    if (!temporary_exists_) throw TargetError(cannot_write(target_, "the file is already closed"));
    finish();
    int error = overwrite ? (rename(temporary_.c_str(), target_.c_str()) == 0 ? 0 : errno)
                          : detail::move_without_replacing(temporary_.c_str(), target_.c_str(),
                                                           detail::NoReplaceMove::hard_link);
    if (error != 0) {
        discard();
        if (error == EEXIST && !overwrite) throw TargetError(already_exists(target_));
        throw TargetError(cannot_write(target_, errno_message(error)));
    }
    temporary_exists_ = false;
    committed_ = true;
    sync_directory_of(target_);
}

void OutputFile::discard() noexcept {
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
    if (temporary_exists_) {
        unlink(temporary_.c_str());
        temporary_exists_ = false;
    }
}

bool same_file(const std::string &a, const std::string &b) {
    struct stat first, second;
    if (stat(a.c_str(), &first) != 0 || stat(b.c_str(), &second) != 0) return false;
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

#endif

OutputFile::~OutputFile() { discard(); }

}  // namespace parquet
