// Accessors and numeric conversions of a single cell value.
#include "vq.h"

#include <string.h>

#include <limits>

namespace {

const double QUIET_NAN = std::numeric_limits<double>::quiet_NaN();

// Truncates toward zero into 64 bits, from which the integer getters keep the low
// bits. A NaN or a value beyond the 64-bit range (where a plain cast would be
// undefined behaviour) gives 0.
int64_t truncate_to_int64(double value) {
    if (!(value > -9223372036854775808.0 && value < 9223372036854775808.0)) {
        return 0;
    }
    return (int64_t)value;
}

// The value as a 64-bit integer for the integer getters; 0 for a type that carries
// no number.
int64_t integer_of(vq_value value) {
    switch (value.type) {
    case VQ_T_INT8:
        return value.v.as_int8;
    case VQ_T_INT16:
        return value.v.as_int16;
    case VQ_T_INT32:
        return value.v.as_int32;
    case VQ_T_FLOAT:
        return truncate_to_int64(value.v.as_float);
    case VQ_T_DOUBLE:
        return truncate_to_int64(value.v.as_double);
    default:
        return 0;
    }
}

}  // namespace

vq_type_class_t vq_type_class(vq_type type) {
    if (type == VQ_T_STRING || type == VQ_T_STRING_REF) {
        return VQ_CLASS_STRING;
    }
    return VQ_CLASS_NUMERIC;
}

vq_type vq_value_type(vq_value value) {
    return value.type;
}

vq_type_class_t vq_value_type_class(vq_value value) {
    return vq_type_class(value.type);
}

char vq_value_tag(vq_value value) {
    return value.tag;
}

int vq_value_is_system_missing(vq_value value) {
    return value.is_system_missing ? 1 : 0;
}

int vq_value_is_tagged_missing(vq_value value) {
    return value.is_tagged_missing ? 1 : 0;
}

const char *vq_string_value(vq_value value) {
    return value.type == VQ_T_STRING ? value.v.as_string : NULL;
}

// Wider sources keep their low bits (two's complement wrap), done on unsigned values
// so the narrowing is defined.
int8_t vq_int8_value(vq_value value) {
    if (value.is_system_missing) {
        return 0;
    }
    int64_t wide = integer_of(value);
    return (int8_t)(uint8_t)(uint64_t)wide;
}

int16_t vq_int16_value(vq_value value) {
    if (value.is_system_missing) {
        return 0;
    }
    int64_t wide = integer_of(value);
    return (int16_t)(uint16_t)(uint64_t)wide;
}

int32_t vq_int32_value(vq_value value) {
    if (value.is_system_missing) {
        return 0;
    }
    int64_t wide = integer_of(value);
    return (int32_t)(uint32_t)(uint64_t)wide;
}

float vq_float_value(vq_value value) {
    if (value.is_system_missing || value.is_tagged_missing) {
        return std::numeric_limits<float>::quiet_NaN();
    }
    switch (value.type) {
    case VQ_T_INT8:
        return (float)value.v.as_int8;
    case VQ_T_INT16:
        return (float)value.v.as_int16;
    case VQ_T_INT32:
        return (float)value.v.as_int32;
    case VQ_T_FLOAT:
        return value.v.as_float;
    case VQ_T_DOUBLE:
        return (float)value.v.as_double;
    default: {
        // Any other type: the bits stored in the float member of the union.
        float stored;
        memcpy(&stored, &value.v, sizeof stored);
        return stored;
    }
    }
}

double vq_double_value(vq_value value) {
    if (value.is_system_missing || value.is_tagged_missing) {
        return QUIET_NAN;
    }
    switch (value.type) {
    case VQ_T_INT8:
        return value.v.as_int8;
    case VQ_T_INT16:
        return value.v.as_int16;
    case VQ_T_INT32:
        return value.v.as_int32;
    case VQ_T_FLOAT:
        return value.v.as_float;
    case VQ_T_DOUBLE:
        return value.v.as_double;
    default:
        return QUIET_NAN;
    }
}

int vq_value_is_missing(vq_value value, const vq_variable_t *variable) {
    if (value.is_system_missing || value.is_tagged_missing) {
        return 1;
    }
    if (variable == NULL) {
        return 0;
    }
    return vq_value_is_defined_missing(value, variable);
}
