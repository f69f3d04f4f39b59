/*
 * Reports what lies at a path and deletes files or empty directories, with one set of function
 * bodies for Windows and one for POSIX, chosen at compile time. On Windows each path first goes
 * through wide(). A failed system call comes back as "none" or false, not as an exception.
 */
#include "parquet/file_system.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif


namespace parquet {

#ifdef _WIN32

namespace {

std::wstring wide(const std::string &utf8) {
    if (utf8.empty()) {
        return std::wstring();
    }
    // The first call only measures. Given an explicit byte count, it leaves the terminator out of
    // the length, so a two-byte "é" yields 1.
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    if (length <= 0) {
        return std::wstring();
    }
    std::wstring out(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &out[0], length);
    return out;
}

}  // namespace

std::string path_kind(const std::string &path) {
    const DWORD attributes = GetFileAttributesW(wide(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return "none";
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        return "directory";
    }
    return (attributes & FILE_ATTRIBUTE_DEVICE) ? "other" : "file";
}

bool remove_file(const std::string &path) {
    return DeleteFileW(wide(path).c_str()) != 0;
}

bool remove_empty_directory(const std::string &path) {
    return RemoveDirectoryW(wide(path).c_str()) != 0;
}

#else

std::string path_kind(const std::string &path) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) {
        return "none";
    }
    if (S_ISDIR(info.st_mode)) {
        return "directory";
    }
    return S_ISREG(info.st_mode) ? "file" : "other";
}

bool remove_file(const std::string &path) {
    // Removes a symbolic link itself, whereas path_kind reports on what the link points to.
    return unlink(path.c_str()) == 0;
}

bool remove_empty_directory(const std::string &path) {
    return rmdir(path.c_str()) == 0;
}

#endif

}  // namespace parquet
