/*
 * Compresses and decompresses whole files as streams, one block at a time, so memory use does not
 * grow with the file. Each direction opens both files, loops over read, zstd step and write, and
 * ends by closing the output with a check. Failures are thrown as std::runtime_error, and an
 * output already begun stays on disk. In a build without zstd both operations throw at once, which
 * zstd_files_supported() lets a caller find out beforehand.
 */
#include "engine/zstd_file.h"

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif
#ifdef VORLIQ_HAVE_ZSTD
#include <zstd.h>
#endif

namespace {

// Ignores the result of fclose, which suits input files and unwinding; an output that was written
// in full goes through finish() instead.
struct FileCloser {
    void operator()(std::FILE *file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

[[noreturn]] void fail(const std::string &message) { throw std::runtime_error(message); }

}  // namespace

// Without zstd there is nothing to stream, so the file helpers exist only with it.
#ifdef VORLIQ_HAVE_ZSTD

namespace {

#ifdef _WIN32
std::wstring wide(const std::string &utf8) {
    // MultiByteToWideChar treats a zero length as an error, so an empty path is answered here.
    if (utf8.empty()) return std::wstring();
    // The first call only measures; the second fills a string of that size.
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    if (length <= 0) fail("the path '" + utf8 + "' is not valid UTF-8");
    std::wstring out(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &out[0], length);
    return out;
}

// Windows reads narrow fopen paths in the active code page, hence the wide call. Binary mode keeps
// line-end translation away from the data.
File open_file(const std::string &path, bool write) {
    return File(_wfopen(wide(path).c_str(), write ? L"wb" : L"rb"));
}
#else
File open_file(const std::string &path, bool write) {
    return File(std::fopen(path.c_str(), write ? "wb" : "rb"));
}
#endif

File open_or_fail(const std::string &path, bool write) {
    File file = open_file(path, write);
    if (!file) fail(std::string("cannot open '") + path + (write ? "' for writing" : "' for reading"));
    return file;
}

// Reads up to `size` bytes; fewer only at the end of the file.
size_t read_block(std::FILE *file, const std::string &path, void *data, size_t size) {
    // A short count can mean the end of the file or an error; only ferror tells them apart.
    const size_t got = std::fread(data, 1, size, file);
    if (got < size && std::ferror(file)) fail("cannot read '" + path + "'");
    return got;
}

void write_block(std::FILE *file, const std::string &path, const void *data, size_t size) {
    if (size != 0 && std::fwrite(data, 1, size, file) != size) fail("cannot write '" + path + "'");
}

// Flushes and closes, so that a failed last write (a full disk) is seen.
void finish(File file, const std::string &path) {
    // release() gives up ownership first, so the deleter cannot close the handle a second time
    // when fclose reports a failure.
    if (std::fclose(file.release()) != 0) fail("cannot write '" + path + "'");
}

}  // namespace

namespace {

struct DecompressorFree {
    void operator()(ZSTD_DStream *stream) const { ZSTD_freeDStream(stream); }
};
struct CompressorFree {
    void operator()(ZSTD_CStream *stream) const { ZSTD_freeCStream(stream); }
};

// zstd returns error codes through the same size_t that otherwise carries a hint or a remaining
// count, so each result must pass here before it is used as a number.
void check(size_t result, const std::string &what) {
    if (ZSTD_isError(result)) fail(what + ": " + ZSTD_getErrorName(result));
}

}  // namespace

bool zstd_files_supported() { return true; }

void zstd_decompress_file(const std::string &from, const std::string &to,
                          const std::function<void()> &between_blocks) {
    // The input is opened first: opening for writing empties an existing file, which must not
    // happen when there is nothing to read.
    File in = open_or_fail(from, false);
    File out = open_or_fail(to, true);
    std::unique_ptr<ZSTD_DStream, DecompressorFree> stream(ZSTD_createDStream());
    if (!stream) fail("zstd could not allocate a decompression context");
    check(ZSTD_initDStream(stream.get()), "zstd could not start decompressing");
    std::vector<char> input(ZSTD_DStreamInSize());
    std::vector<char> output(ZSTD_DStreamOutSize());
    // Non-zero while a frame is unfinished: at the end of the file that means cut-off data.
    size_t frame_open = 0;
    // Needed because an empty file would also leave frame_open at 0 and pass for complete.
    bool any_input = false;
    for (;;) {
        const size_t got = read_block(in.get(), from, input.data(), input.size());
        if (got == 0) break;
        any_input = true;
        ZSTD_inBuffer source{input.data(), got, 0};
        // One input block may expand to many output buffers, so each pass offers an empty target
        // and zstd advances source.pos by what it used.
        while (source.pos < source.size) {
            ZSTD_outBuffer target{output.data(), output.size(), 0};
            frame_open = ZSTD_decompressStream(stream.get(), &target, &source);
            check(frame_open, "the zstd data of '" + from + "' is damaged");
            write_block(out.get(), to, output.data(), target.pos);
        }
        // Runs once the block's output is written, so it may throw to abandon the work; unwinding
        // then closes both files. It is called unconditionally and must hold a callable.
        between_blocks();
    }
    if (!any_input) fail("'" + from + "' is empty");
    if (frame_open != 0) fail("the zstd data of '" + from + "' ends early (the file is cut off)");
    finish(std::move(out), to);
}

void zstd_compress_file(const std::string &from, const std::string &to, int level) {
    File in = open_or_fail(from, false);
    File out = open_or_fail(to, true);
    std::unique_ptr<ZSTD_CStream, CompressorFree> stream(ZSTD_createCStream());
    if (!stream) fail("zstd could not allocate a compression context");
    check(ZSTD_initCStream(stream.get(), level), "zstd could not start compressing");
    std::vector<char> input(ZSTD_CStreamInSize());
    std::vector<char> output(ZSTD_CStreamOutSize());
    for (;;) {
        const size_t got = read_block(in.get(), from, input.data(), input.size());
        // A file of exactly two buffers is read as full, full, 0 bytes; the empty third round
        // still runs, to end the frame. An empty file likewise gives one empty frame.
        const bool last = got < input.size();
        ZSTD_inBuffer source{input.data(), got, 0};
        const ZSTD_EndDirective mode = last ? ZSTD_e_end : ZSTD_e_continue;
        size_t remaining = 0;
        do {
            ZSTD_outBuffer target{output.data(), output.size(), 0};
            remaining = ZSTD_compressStream2(stream.get(), &target, &source, mode);
            check(remaining, "zstd compression failed");
            write_block(out.get(), to, output.data(), target.pos);
        } while (last ? remaining != 0 : source.pos < source.size);
        // Ending the frame takes as many passes as it needs until zstd reports nothing left to
        // flush. Before that, using up the input is enough, as zstd may keep data back for later
        // blocks.
        if (last) break;
    }
    finish(std::move(out), to);
}

#else

bool zstd_files_supported() { return false; }

void zstd_decompress_file(const std::string &, const std::string &, const std::function<void()> &) {
    fail("this build of vorliq has no zstd");
}

void zstd_compress_file(const std::string &, const std::string &, int) {
    fail("this build of vorliq has no zstd");
}

#endif
