// Default file handlers: a file descriptor kept in a small context, opened read-only
// from a UTF-8 path. Instrumented callers point these handlers at a descriptor slot of
// their own.
#include "vq.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>

#include <errno.h>
#include <sys/stat.h>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

int32_t *descriptor_slot(void *io_ctx) {
    return (int32_t *)io_ctx;
}

}  // namespace

#ifdef _WIN32

// Windows takes narrow paths in the legacy code page, so the UTF-8 path goes through
// UTF-16 and the wide-path open. Invalid UTF-8 fails the conversion instead of being
// replaced, so a mangled name can never open some other file; errno then says why, as
// it does for a failed open.
static wchar_t *wide_path(const char *path) {
    int needed = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, NULL, 0);
    if (needed <= 0) {
        errno = EILSEQ;
        return NULL;
    }
    wchar_t *wide = (wchar_t *)malloc(((size_t)needed + 1) * sizeof(wchar_t));
    if (wide == NULL) {
        errno = ENOMEM;
        return NULL;
    }
    int converted = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, wide, needed);
    if (converted <= 0) {
        free(wide);
        errno = EILSEQ;
        return NULL;
    }
    wide[converted] = L'\0';
    return wide;
}

int open_with_unicode(const char *path, int oflag) {
    if (path == NULL) {
        errno = EINVAL;
        return -1;
    }
    wchar_t *wide = wide_path(path);
    if (wide == NULL) {
        return -1;
    }
    int fd = _wopen(wide, oflag, _S_IREAD | _S_IWRITE);
    // The runtime reports a directory as a denied access; say what it is, as POSIX does.
    if (fd < 0 && errno == EACCES) {
        DWORD attributes = GetFileAttributesW(wide);
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            errno = EISDIR;
        }
    }
    free(wide);
    return fd < 0 ? -1 : fd;
}

// Only disk files are read. Devices (NUL, CON, COM1...) and pipes open like files, but a
// read on them can block forever, and the thread doing it could then never be joined.
static int keep_if_disk_file(int fd) {
    HANDLE handle = (HANDLE)_get_osfhandle(fd);
    if (handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_DISK) {
        _close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

// The handle is not inherited by child processes (the twin of O_CLOEXEC), so a process
// started while a file is open cannot keep it open or locked.
int unistd_open_handler(const char *path, void *io_ctx) {
    int fd = open_with_unicode(path, _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    if (fd != -1) {
        fd = keep_if_disk_file(fd);
    }
    *descriptor_slot(io_ctx) = fd;
    return fd;
}

int unistd_close_handler(void *io_ctx) {
    int fd = *descriptor_slot(io_ctx);
    if (fd == -1) {
        return 0;
    }
    return _close(fd) == 0 ? 0 : -1;
}

int64_t unistd_seek_handler(int64_t offset, int whence, void *io_ctx) {
    if ((unsigned int)whence > VQ_WHENCE_END) {
        return -1;
    }
    int64_t position = _lseeki64(*descriptor_slot(io_ctx), offset, whence);
    return position < 0 ? -1 : position;
}

// The runtime's read takes a 32-bit count and rejects counts above INT_MAX through its
// invalid-parameter handler, which ends the process; a larger request is cut to a
// short read instead.
ssize_t unistd_read_handler(void *buf, size_t nbytes, void *io_ctx) {
    unsigned int count = nbytes > (size_t)INT_MAX ? (unsigned int)INT_MAX : (unsigned int)nbytes;
    int got = _read(*descriptor_slot(io_ctx), buf, count);
    return got < 0 ? -1 : (ssize_t)got;
}

#else

// Paths are byte strings here, so the UTF-8 path is opened as it stands.
int open_with_unicode(const char *path, int oflag) {
    if (path == NULL) {
        errno = EINVAL;
        return -1;
    }
    int fd = open(path, oflag, 0666);
    return fd < 0 ? -1 : fd;
}

// Closes fd and fails with the given error number.
static int refuse_descriptor(int fd, int error_number) {
    close(fd);
    errno = error_number;
    return -1;
}

// Only regular files are read. Opening a FIFO would block until a writer appeared, and
// the thread doing the open could then never be cancelled or joined; the open is
// therefore non-blocking, and the descriptor goes back to blocking reads once the file
// is known to be regular. Directories and devices are refused the same way.
static int keep_if_regular_file(int fd) {
    struct stat info;
    if (fstat(fd, &info) != 0) {
        return refuse_descriptor(fd, errno);
    }
    if (!S_ISREG(info.st_mode)) {
        return refuse_descriptor(fd, S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags == -1 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1) {
        return refuse_descriptor(fd, errno);
    }
    return fd;
}

int unistd_open_handler(const char *path, void *io_ctx) {
    int fd = open_with_unicode(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd != -1) {
        fd = keep_if_regular_file(fd);
    }
    *descriptor_slot(io_ctx) = fd;
    return fd;
}

int unistd_close_handler(void *io_ctx) {
    int fd = *descriptor_slot(io_ctx);
    if (fd == -1) {
        return 0;
    }
    return close(fd) == 0 ? 0 : -1;
}

int64_t unistd_seek_handler(int64_t offset, int whence, void *io_ctx) {
    if ((unsigned int)whence > VQ_WHENCE_END) {
        return -1;
    }
    static const int platform_whence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    off_t position = lseek(*descriptor_slot(io_ctx), (off_t)offset, platform_whence[whence]);
    return position < 0 ? -1 : (int64_t)position;
}

ssize_t unistd_read_handler(void *buf, size_t nbytes, void *io_ctx) {
    ssize_t got = read(*descriptor_slot(io_ctx), buf, nbytes);
    return got < 0 ? -1 : got;
}

#endif

vq_error unistd_update_handler(int32_t file_size, vq_progress_handler progress_handler,
                               void *user_ctx, void *io_ctx) {
    if (progress_handler == NULL) {
        return VQ_ERR_NONE;
    }
    int64_t position = unistd_seek_handler(0, VQ_WHENCE_CURRENT, io_ctx);
    if (position == -1) {
        return VQ_ERR_SEEK_FILE;
    }
    // An empty (or wrapped-to-zero) size reports no progress rather than dividing by 0.
    double progress = file_size != 0 ? (double)position / (double)file_size : 0.0;
    return progress_handler(progress, user_ctx) != 0 ? VQ_ERR_ABORTED : VQ_ERR_NONE;
}

vq_error unistd_io_init(vq_parser *parser) {
    vq_set_open_handler(parser, unistd_open_handler);
    vq_set_close_handler(parser, unistd_close_handler);
    vq_set_seek_handler(parser, unistd_seek_handler);
    vq_set_read_handler(parser, unistd_read_handler);
    vq_set_update_handler(parser, unistd_update_handler);

    int32_t *descriptor = (int32_t *)calloc(1, sizeof(int32_t));
    if (descriptor == NULL) {
        return VQ_ERR_ALLOC;
    }
    *descriptor = -1;
    vq_error result = vq_set_io_ctx(parser, descriptor);
    parser->io->io_ctx_owned = 1;
    return result;
}
