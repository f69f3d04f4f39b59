// The little the Parquet conversion asks of the file system besides writing: what is at
// a path, and removing a file it wrote. Paths are UTF-8 on Windows (wide-character
// calls) and used byte for byte elsewhere. Plain C++, no R.
#ifndef VORLIQ_PARQUET_FILE_SYSTEM_H
#define VORLIQ_PARQUET_FILE_SYSTEM_H

#include <string>

namespace parquet {

// "directory", "file", "none" (nothing there) or "other" (a device, a socket, ...).
// Symbolic links are followed.
std::string path_kind(const std::string &path);

// Removes the file; false when that failed (or there was none).
bool remove_file(const std::string &path);

// Removes the directory if it is empty; false when it is not, or that failed.
bool remove_empty_directory(const std::string &path);

}  // namespace parquet

#endif
