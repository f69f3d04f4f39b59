// Why a file could not be opened, in terms a caller can word: it is missing, a directory,
// not readable, not a regular file, or the system refused it for a reason of its own.
#ifndef VORLIQ_ENGINE_OPEN_FAILURE_H
#define VORLIQ_ENGINE_OPEN_FAILURE_H

#include "engine/native_error.h"

#include <string>

// Sets facts.reason (see ErrorFacts) and, for "system", facts.system_message from
// `error_number` (the errno the failed open left; 0 for none leaves it empty). Looks at
// the path as it is now.
void describe_open_failure(const std::string &path, int error_number, ErrorFacts &facts);

// Whether anything is at `path` now.
bool path_exists(const std::string &path);

#endif
