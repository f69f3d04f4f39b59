// What the whole library takes for granted about the platform, checked once when it is
// built rather than assumed silently in every folder: SAS numbers are IEEE 754 doubles
// whose NaN payload carries the special missing-value tag, bytes are octets, and the
// 64-bit counts and offsets of large files are native integers.
#include <climits>
#include <cstdint>
#include <limits>

static_assert(CHAR_BIT == 8, "bytes must be 8 bits");
static_assert(sizeof(double) == 8 && std::numeric_limits<double>::is_iec559,
              "doubles must be IEEE 754 binary64");
static_assert(sizeof(std::int64_t) == 8 && sizeof(std::uint64_t) == 8,
              "64-bit integers are needed for file offsets and row counts");
