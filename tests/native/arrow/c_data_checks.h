// A checker of the Arrow C data interface's structural rules, for the structures the
// export hands out: what a consumer may rely on without trusting the producer.
//
// The interface carries no buffer sizes, so the checker reads every byte a rule says a
// buffer holds (validity bits, values, offsets, the text the offsets span); under
// AddressSanitizer a buffer shorter than its array, or one already freed, fails there.
#ifndef VORLIQ_TESTS_ARROW_C_DATA_CHECKS_H
#define VORLIQ_TESTS_ARROW_C_DATA_CHECKS_H

#include "arrow/c_data_interface.h"

#include <string>
#include <utility>
#include <vector>

namespace arrow_checks {

using Metadata = std::vector<std::pair<std::string, std::string>>;

// The (key, value) pairs of a metadata encoding (none for a null pointer); throws on a
// negative length.
Metadata decode_metadata(const char *metadata);

// Problems of a schema tree: released structures, missing formats or names, child lists
// that do not match n_children, dictionaries, metadata that does not decode.
std::vector<std::string> schema_problems(const ArrowSchema &schema);

// Problems of an array against its schema, recursively: released structures, children
// counts, buffer counts per format, child lengths, null_count against the validity
// bitmap, offsets that start below 0, decrease or run past the data.
std::vector<std::string> array_problems(const ArrowSchema &schema, const ArrowArray &array);

// Whether bit `i` of a validity bitmap is set (a null bitmap: every row valid).
bool is_valid(const ArrowArray &array, int64_t i);

}  // namespace arrow_checks

#endif
