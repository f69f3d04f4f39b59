// Error codes to their fixed English messages.
#include "vq.h"

namespace {

// Indexed by code; every code keeps its number and text, also those only a writer
// would produce, because the engine shows these texts to the user.
const char *const ERROR_MESSAGES[] = {
    nullptr,
    "Unable to open file",
    "Unable to read from file",
    "Unable to allocate memory",
    "The parsing was aborted (callback returned non-zero value)",
    "Invalid file, or file has unsupported features",
    "File has unsupported compression scheme",
    "File has an unsupported character set",
    "File did not contain the expected number of columns",
    "File did not contain the expected number of rows",
    "A row in the file was not the expected length",
    "A provided format string could not be understood",
    "A provided value was incompatible with the variable's declared type",
    "Unable to write data",
    "The writer object was not properly initialized (call and check return value of vq_begin_writing_XXX)",
    "Unable to seek within file",
    "Unable to convert string to the requested encoding",
    "Unable to convert string to the requested encoding (invalid byte sequence)",
    "Unable to convert string to the requested encoding (incomplete byte sequence)",
    "Unable to convert string to the requested encoding (output buffer too small)",
    "A provided numeric value was outside the range of representable values in the specified file format",
    "A provided tag value was outside the range of allowed values in the specified file format",
    "A provided string value was longer than the available storage size of the specified column",
    "The file format does not supported character tags for missing values",
    "This version of the file format is not supported",
    "A provided name begins with an illegal character",
    "A provided name contains an illegal character",
    "A provided name is a reserved word",
    "A provided name is too long for the file format",
    "The file's timestamp string is invalid",
    "The provided variable can't be used as a frequency weight",
    "The number of defined missing values exceeds the format limit",
    "The provided note is too long for the file format",
    "This version of the file format does not support string references",
    "The provided value was not a valid string reference",
    "A row of data will not fit into the file format",
    "One or more columns must be provided",
    "Too many columns for this file format version",
    "A provided name is blank or empty",
    "The provided file timestamp is invalid",
    "A multi-response set record is invalid",
    "The file format does not support missing value ranges for this variable type",
    "A provided string width is not valid for the file format",
    "A provided label is too long for the file format",
    "A value label set defines the same value more than once",
    "A registered string reference was never inserted into any row",
    "Two or more variables have the same name",
    "Too many rows for the file format",
};

// The element count is taken from the array itself, so it follows the table as entries are added.
// The cast to int lets the bounds check below compare signed values, so a negative code stays
// negative instead of turning into a huge unsigned number.
const int ERROR_MESSAGE_COUNT = (int)(sizeof ERROR_MESSAGES / sizeof ERROR_MESSAGES[0]);
// The table has 48 entries, codes 0 to 47, so the build stops unless VQ_ERR_ROW_LIMIT is 47. A
// dropped comma is caught too, because two adjacent literals would merge and shorten the array by
// one. Two entries in swapped order are not caught, so order needs care by hand. A code added
// after VQ_ERR_ROW_LIMIT also needs this line changed.
static_assert(sizeof ERROR_MESSAGES / sizeof ERROR_MESSAGES[0] == VQ_ERR_ROW_LIMIT + 1,
              "one message per error code");

}  // namespace

// Looks the code up by direct indexing. The texts are string literals, so the result stays valid
// for the whole run and must not be freed or modified.
const char *vq_error_message(vq_error code) {
    // Codes do arrive from outside the table: vq_convert_worker returns -1 for an omitted blank
    // cell. Here 47 still finds its text, while 48 and -1 get "Unknown error".
    if (code < 0 || code >= ERROR_MESSAGE_COUNT) {
        return "Unknown error";
    }
    // Code 0 passes the check and yields the null pointer of the first entry, so a caller must
    // test for success before using the result as text.
    return ERROR_MESSAGES[code];
}
