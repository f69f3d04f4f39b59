// Whole zstd-compressed files into plain files and back, block by block: a file of any
// size is streamed through two small buffers and never held in memory. Plain C++, no R.
// The readers take a user's .zst input this way; R itself has no zstd connection. zstd
// is built in only when the library links it (VORLIQ_HAVE_ZSTD); without it every call
// throws. Paths are UTF-8 on Windows (wide-character calls) and used byte for byte
// elsewhere.
#ifndef VORLIQ_ENGINE_ZSTD_FILE_H
#define VORLIQ_ENGINE_ZSTD_FILE_H

#include <functional>
#include <string>

// Whether this build can decompress (and compress) zstd files.
bool zstd_files_supported();

// Decompresses every zstd frame of `from` into `to` (created or truncated).
// `between_blocks` runs after each block, so that the caller may stop a long run by
// throwing. Throws std::runtime_error with a message for a file that cannot be read or
// written, damaged or cut-off data, and in a build without zstd.
void zstd_decompress_file(const std::string &from, const std::string &to,
                          const std::function<void()> &between_blocks);

// The reverse, at compression level `level`; for making test inputs.
void zstd_compress_file(const std::string &from, const std::string &to, int level);

#endif
