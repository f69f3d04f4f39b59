// The errors of the native library as data: what kind of failure it is, the decoder's
// error code when it has one, and the facts a caller needs to explain it (the file, the
// column, why a file was refused), besides the library's own message text. A caller
// decides what to tell its user from the kind and the facts, never from the text.
#ifndef VORLIQ_ENGINE_NATIVE_ERROR_H
#define VORLIQ_ENGINE_NATIVE_ERROR_H

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

enum class ErrorKind {
    other,      // none of the below (an allocation failure, an internal fault)
    open,       // the file could not be opened
    read,       // reading or seeking the file failed
    format,     // the file is not a readable SAS7BDAT file or is damaged
    truncated,  // the file is shorter than it declares
    encoding,   // the texts cannot be converted
    column,     // a requested column is unknown or asked for twice
    argument,   // a caller's argument is wrong
    closed,     // the reader is closed
    state,      // the reader is in the wrong state for the request
    limit,      // the data exceed what the consumer can hold
    value,      // a value cannot be exported as asked
    target,     // an output file cannot be written
};

// The kind's name as callers see it ("open", "format", ...).
const char *error_kind_name(ErrorKind kind);

// What is known about a failure beyond its kind; empty texts and -1 mean not known.
// `reason` tells failures of one kind apart:
//   open:      "missing", "directory", "permission", "not_regular", "system", "gone"
//              (removed after it was opened)
//   format:    "empty", "compressed", "no_signature", "row_compression", "row_count",
//              "no_metadata", "damaged"
//   truncated: "header", "pages"
//   encoding:  "charset" (the file's character set is refused), "conversion"
//   column:    "unknown", "duplicate"
//   limit:     "rows", "string"
//   argument:  "invalid_handle", "serialized", or empty
struct ErrorFacts {
    std::string file;
    std::string reason;
    std::string column;
    std::string compression;     // format/compressed: "gzip", "bzip2", "xz", "zip", "zstd"
    std::string charset_name;    // encoding/charset: the character set that was refused
    std::string system_message;  // open/system: the system's text for the failure
    int64_t file_size = -1;
    int64_t charset_code = -1;
    int64_t header_size = -1;
    int64_t page_size = -1;
    int64_t pages_declared = -1;
    int64_t pages_present = -1;
};

class NativeError : public std::runtime_error {
public:
    // `code` is the decoder's error code (vq_error), -1 for none.
    NativeError(ErrorKind kind, const std::string &message, ErrorFacts facts = {}, int code = -1)
        : std::runtime_error(message), kind_(kind), code_(code), facts_(std::move(facts)) {}

    ErrorKind kind() const { return kind_; }
    int code() const { return code_; }
    const ErrorFacts &facts() const { return facts_; }

private:
    ErrorKind kind_;
    int code_;
    ErrorFacts facts_;
};

// Facts that only say which failure of its kind it is.
inline ErrorFacts reason_only(const char *reason) {
    ErrorFacts facts;
    facts.reason = reason;
    return facts;
}

// An unknown or duplicate column `name`: the message is `prefix` followed by the name.
inline NativeError column_error(const char *prefix, const char *reason, const std::string &name) {
    ErrorFacts facts;
    facts.reason = reason;
    facts.column = name;
    return NativeError(ErrorKind::column, prefix + name, std::move(facts));
}

#endif
