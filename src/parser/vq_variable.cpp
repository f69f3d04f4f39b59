// Column record accessors and the user-defined missing ranges.
#include "vq.h"

#include <string.h>

#include <limits>

namespace {

// Pair i takes slots 2 * i (low) and 2 * i + 1 (high) of missing_ranges, so 16 pairs reach slot 31
// and the array needs at least 32 values.
const int MAX_MISSING_PAIRS = 16;

// Returns the pointer it was given, not a copy. The text must not be null, because its first byte
// is read.
const char *text_or_null(const char *text) {
    return text[0] != '\0' ? text : NULL;
}

// What a range getter answers for a pair that is not there: the plain missing double.
vq_value system_missing_double(void) {
    vq_value value;
    // Zeroing first leaves the tag and the tagged-missing flag clear, so only the system flag set
    // below marks the value.
    memset(&value, 0, sizeof value);
    value.type = VQ_T_DOUBLE;
    value.v.as_double = std::numeric_limits<double>::quiet_NaN();
    value.is_system_missing = 1;
    return value;
}

// The number of pairs that may be read, whatever a caller stored in the count.
int usable_pair_count(const vq_variable_t *variable) {
    int count = variable->missing_ranges_count;
    if (count < 0) {
        return 0;
    }
    return count < MAX_MISSING_PAIRS ? count : MAX_MISSING_PAIRS;
}

// Fails without writing when the count is negative or already 16. Otherwise a count of 3 puts the
// bounds in slots 6 and 7 and becomes 4.
vq_error append_pair(vq_variable_t *variable, vq_value lo, vq_value hi) {
    int count = variable->missing_ranges_count;
    if (count < 0 || count >= MAX_MISSING_PAIRS) {
        return VQ_ERR_MISSING_LIMIT;
    }
    variable->missing_ranges[2 * count] = lo;
    variable->missing_ranges[2 * count + 1] = hi;
    variable->missing_ranges_count = count + 1;
    return VQ_ERR_NONE;
}

vq_value double_value(double number) {
    vq_value value;
    // The missing flags must start at zero: vq_double_value turns a flagged value into NaN, and a
    // NaN bound matches nothing.
    memset(&value, 0, sizeof value);
    value.type = VQ_T_DOUBLE;
    value.v.as_double = number;
    return value;
}

// Stores the pointer only. A NULL text is accepted here and still uses up a pair, which
// string_in_ranges then skips.
vq_value string_value(const char *text) {
    vq_value value;
    memset(&value, 0, sizeof value);
    value.type = VQ_T_STRING;
    value.v.as_string = text;
    return value;
}

// Both bounds are inclusive and the order is strcmp's, not numeric: the range "10" to "20" holds
// "15" and "100" but not "9".
int string_in_ranges(const char *text, const vq_variable_t *variable) {
    const int pairs = usable_pair_count(variable);
    for (int i = 0; i < pairs; i++) {
        const vq_value lo = variable->missing_ranges[2 * i];
        const vq_value hi = variable->missing_ranges[2 * i + 1];
        // Number and string pairs share one array, so the types are tested before as_string is
        // read; in a number pair those bytes are not a pointer.
        if (lo.type != VQ_T_STRING || hi.type != VQ_T_STRING || lo.v.as_string == NULL ||
            hi.v.as_string == NULL) {
            continue;
        }
        if (strcmp(text, lo.v.as_string) >= 0 && strcmp(text, hi.v.as_string) <= 0) {
            return 1;
        }
    }
    return 0;
}

// NaN compares false, so a missing value or a missing bound never matches.
int number_in_ranges(double number, const vq_variable_t *variable) {
    const int pairs = usable_pair_count(variable);
    for (int i = 0; i < pairs; i++) {
        // A string bound converts to NaN here, so string pairs drop out without a type test.
        const double lo = vq_double_value(variable->missing_ranges[2 * i]);
        const double hi = vq_double_value(variable->missing_ranges[2 * i + 1]);
        if (number >= lo && number <= hi) {
            return 1;
        }
    }
    return 0;
}

}  // namespace

const char *vq_variable_get_name(const vq_variable_t *variable) {
    return text_or_null(variable->name);
}

const char *vq_variable_get_label(const vq_variable_t *variable) {
    return text_or_null(variable->label);
}

const char *vq_variable_get_format(const vq_variable_t *variable) {
    return text_or_null(variable->format);
}

const char *vq_variable_get_informat(const vq_variable_t *variable) {
    return text_or_null(variable->informat);
}

vq_type vq_variable_get_type(const vq_variable_t *variable) {
    return variable->type;
}

vq_type_class_t vq_variable_get_type_class(const vq_variable_t *variable) {
    return vq_type_class(variable->type);
}

int vq_variable_get_index(const vq_variable_t *variable) {
    return variable->index;
}

int vq_variable_get_index_after_skipping(const vq_variable_t *variable) {
    return variable->index_after_skipping;
}

uint64_t vq_variable_get_storage_width(const vq_variable_t *variable) {
    return variable->storage_width;
}

int vq_variable_get_measure(const vq_variable_t *variable) {
    return variable->measure;
}

int vq_variable_get_alignment(const vq_variable_t *variable) {
    return variable->alignment;
}

int vq_variable_get_display_width(const vq_variable_t *variable) {
    return variable->display_width;
}

// Gives the stored count as it is, while the range getters answer for at most 16 pairs.
int vq_variable_get_missing_ranges_count(const vq_variable_t *variable) {
    return variable->missing_ranges_count;
}

vq_value vq_variable_get_missing_range_lo(const vq_variable_t *variable, int i) {
    if (i < 0 || i >= usable_pair_count(variable)) {
        return system_missing_double();
    }
    return variable->missing_ranges[2 * i];
}

vq_value vq_variable_get_missing_range_hi(const vq_variable_t *variable, int i) {
    if (i < 0 || i >= usable_pair_count(variable)) {
        return system_missing_double();
    }
    return variable->missing_ranges[2 * i + 1];
}

vq_error vq_variable_add_missing_double_range(vq_variable_t *variable, double lo, double hi) {
    return append_pair(variable, double_value(lo), double_value(hi));
}

vq_error vq_variable_add_missing_double_value(vq_variable_t *variable, double value) {
    // A single value is a range with equal bounds, so 99 is stored as 99 to 99 and matches only
    // 99.
    return append_pair(variable, double_value(value), double_value(value));
}

// The texts are borrowed: the caller keeps them alive as long as the variable.
vq_error vq_variable_add_missing_string_range(vq_variable_t *variable, const char *lo, const char *hi) {
    return append_pair(variable, string_value(lo), string_value(hi));
}

vq_error vq_variable_add_missing_string_value(vq_variable_t *variable, const char *value) {
    return append_pair(variable, string_value(value), string_value(value));
}

// Checks the user-defined ranges only, and returns 0 when the value and the variable differ in
// class, such as a string value against a numeric column.
int vq_value_is_defined_missing(vq_value value, const vq_variable_t *variable) {
    if (variable == NULL) {
        return 0;
    }
    if (vq_type_class(value.type) == VQ_CLASS_STRING) {
        if (vq_type_class(variable->type) == VQ_CLASS_NUMERIC) {
            return 0;
        }
        // VQ_T_STRING_REF also belongs to the string class but is not read as text here, so it
        // counts as not missing.
        if (value.type != VQ_T_STRING || value.v.as_string == NULL) {
            return 0;
        }
        return string_in_ranges(value.v.as_string, variable);
    }
    if (vq_type_class(variable->type) != VQ_CLASS_NUMERIC) {
        return 0;
    }
    // A system or tagged missing value becomes NaN and gives 0 here; vq_value_is_missing tests
    // those flags before calling this.
    return number_in_ranges(vq_double_value(value), variable);
}
