// The reason an open failed, from a fresh look at the path: the checks go from the
// plainest explanation (nothing there) to the system's own text.
#include "engine/open_failure.h"

#include <cstring>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32
std::wstring wide_path(const std::string &path) {
    int length = MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, nullptr, 0);
    if (length <= 0) return std::wstring();
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, &wide[0], length);
    wide.resize(static_cast<size_t>(length - 1));
    return wide;
}

// Windows has no FIFOs or devices among the paths a user names, so a path that exists
// and is no directory counts as a regular file. The attributes are asked for rather than
// _wstat64's, which fails for a directory named with a trailing separator ("C:\\tmp\\").
const char *path_reason(const std::string &path) {
    std::wstring wide = wide_path(path);
    const DWORD attributes = wide.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return "missing";
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return "directory";
    if (_waccess(wide.c_str(), 4) != 0) return "permission";
    return nullptr;
}
#else
const char *path_reason(const std::string &path) {
    struct stat status;
    if (stat(path.c_str(), &status) != 0) return "missing";
    if (S_ISDIR(status.st_mode)) return "directory";
    if (access(path.c_str(), R_OK) != 0) return "permission";
    if (!S_ISREG(status.st_mode)) return "not_regular";
    return nullptr;
}
#endif

}  // namespace

void describe_open_failure(const std::string &path, int error_number, ErrorFacts &facts) {
    if (const char *reason = path_reason(path)) {
        facts.reason = reason;
        return;
    }
    facts.reason = "system";
    if (error_number != 0) facts.system_message = std::strerror(error_number);
}

bool path_exists(const std::string &path) {
#ifdef _WIN32
    std::wstring wide = wide_path(path);
    return !wide.empty() && GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES;
#else
    struct stat status;
    return stat(path.c_str(), &status) == 0;
#endif
}
