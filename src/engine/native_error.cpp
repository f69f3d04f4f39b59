// Names of the error kinds.
#include "engine/native_error.h"

// Maps each error kind to a string literal, which the caller must not free. The switch has no
// default, so a compiler can warn about a kind added without a name; unlisted values fall through
// to "other".
const char *error_kind_name(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::open: return "open";
        case ErrorKind::read: return "read";
        case ErrorKind::format: return "format";
        case ErrorKind::truncated: return "truncated";
        case ErrorKind::encoding: return "encoding";
        case ErrorKind::column: return "column";
        case ErrorKind::argument: return "argument";
        case ErrorKind::closed: return "closed";
        case ErrorKind::state: return "state";
        case ErrorKind::limit: return "limit";
        case ErrorKind::value: return "value";
        case ErrorKind::target: return "target";
        case ErrorKind::other: break;
    }
    return "other";
}
