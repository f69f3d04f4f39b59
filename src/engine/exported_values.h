// How the numbers of a chunk become the values consumers export: SAS dates as days and
// datetimes as microseconds since 1970-01-01, and the letter of a special missing value.
// Shared by the Arrow export and the Parquet writer, so both hold the same values.
#ifndef VORLIQ_ENGINE_EXPORTED_VALUES_H
#define VORLIQ_ENGINE_EXPORTED_VALUES_H

#include "engine/column_model.h"
#include "engine/native_error.h"
#include "sas7bdat/sas_epoch.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

// The letter of a SAS special missing value ('a' to 'z' or '_'), or 0 for a plain
// missing value or a number. Missing values carry their tag in bits 32 to 39.
inline char missing_tag(double value) {
    if (!std::isnan(value)) {
        return 0;
    }
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const char tag = static_cast<char>((bits >> 32) & 0xFF);
    return ((tag >= 'a' && tag <= 'z') || tag == '_') ? tag : 0;
}

// A value of column `name` that cannot be exported as asked; `rest` follows the quoted
// column name in the message.
[[noreturn]] inline void throw_value_error(const std::string &name, const char *rest) {
    ErrorFacts facts;
    facts.column = name;
    throw NativeError(ErrorKind::value, "Column '" + name + rest, std::move(facts));
}

// Days since 1970-01-01 of a SAS date of column `name`; throws a value error (NativeError)
// for a value that is not a whole number of days within the int32 range.
inline int32_t to_date32(double value, const std::string &name) {
    const double days = value - SAS_DATE_EPOCH_SHIFT_DAYS;
    if (!std::isfinite(days) || days != std::trunc(days) || days < -2147483648.0 || days > 2147483647.0) {
        throw_value_error(name, "' contains a date that cannot be stored losslessly; use dates = FALSE.");
    }
    return static_cast<int32_t>(days);
}

// Microseconds since 1970-01-01 of a SAS datetime of column `name`, rounded to the
// nearest (halves away from zero); throws a value error outside the int64 range.
inline int64_t to_timestamp_us(double value, const std::string &name) {
    // Extended precision keeps the microseconds of SAS datetimes exact before rounding.
    const long double micros =
        std::round((static_cast<long double>(value) - static_cast<long double>(SAS_DATETIME_EPOCH_SHIFT_SECONDS)) *
                   1000000.0L);
    if (!std::isfinite(micros) || micros < -9223372036854775808.0L || micros >= 9223372036854775808.0L) {
        throw_value_error(name, "' contains an out-of-range timestamp; use dates = FALSE.");
    }
    return static_cast<int64_t>(micros);
}

// The SAS type a column's metadata names: "character", "date", "datetime", "time" or
// "numeric".
inline const char *sas_type_name(const ColumnSpec &column) {
    if (column.is_string) {
        return "character";
    }
    switch (column.kind) {
    case KIND_DATE:
        return "date";
    case KIND_DATETIME:
        return "datetime";
    case KIND_TIME:
        return "time";
    case KIND_PLAIN:
        break;
    }
    return "numeric";
}

// What the exported values count, so that a consumer can tell shifted from SAS values.
inline const char *sas_units_name(const ColumnSpec &column, bool dates) {
    if (!dates || column.is_string) {
        return "original";
    }
    switch (column.kind) {
    case KIND_DATE:
        return "days since 1970-01-01";
    case KIND_DATETIME:
        return "microseconds since 1970-01-01 UTC";
    case KIND_TIME:
        return "seconds";
    case KIND_PLAIN:
        break;
    }
    return "original";
}

#endif
