// The structural rules of the Arrow C data interface, checked.
#include "c_data_checks.h"

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

namespace arrow_checks {
namespace {

using Problems = std::vector<std::string>;

// Advances the caller's pointer past the four bytes it reads, so successive calls walk the
// encoding. The copy goes through memcpy because a length that follows a key of odd size is not
// aligned for an int32_t.
int32_t read_int32(const char *&at) {
    int32_t value;
    std::memcpy(&value, at, sizeof value);
    at += sizeof value;
    return value;
}

// Reads `size` bytes, so that a sanitizer sees a buffer shorter than the array claims.
uint8_t touch(const void *buffer, int64_t size) {
    // The callers ignore the sum, so without volatile the compiler could drop the loop and no byte
    // would be read.
    const auto *bytes = static_cast<const volatile uint8_t *>(buffer);
    uint8_t sum = 0;
    for (int64_t i = 0; i < size; ++i) {
        sum = static_cast<uint8_t>(sum + bytes[i]);
    }
    return sum;
}

// Bytes per value of the fixed-width formats the export uses; 0 for others.
int64_t value_width(const std::string &format) {
    if (format == "g" || format == "tsu:UTC") {
        return 8;
    }
    if (format == "tdD") {
        return 4;
    }
    // check_schema relies on 0 to tell an unexpected format from a fixed-width one.
    return 0;
}

// Appends each problem under a dotted path such as "schema.x" and carries on, returning early only
// where later steps would read through a pointer or count just found bad.
void check_schema(const ArrowSchema &schema, const std::string &where, Problems &out) {
    if (schema.release == nullptr) {
        out.push_back(where + ": schema released");
        return;
    }
    if (schema.format == nullptr) {
        out.push_back(where + ": no format");
        return;
    }
    if (schema.name == nullptr) {
        out.push_back(where + ": no name");
    }
    if (schema.dictionary != nullptr) {
        out.push_back(where + ": unexpected dictionary");
    }
    const std::string format = schema.format;
    const bool is_struct = format == "+s";
    if (!is_struct && value_width(format) == 0 && format != "u") {
        out.push_back(where + ": unexpected format " + format);
    }
    if (schema.n_children < 0 || (schema.n_children > 0 && schema.children == nullptr)) {
        out.push_back(where + ": children do not match n_children");
        return;
    }
    if (!is_struct && schema.n_children != 0) {
        out.push_back(where + ": a " + format + " field with children");
    }
    // The count is checked here because decode_metadata treats a negative count as no pairs and
    // would not complain. It throws on negative lengths, which become a problem entry so the rest
    // of the tree is still checked.
    if (schema.metadata != nullptr) {
        const char *at = schema.metadata;
        if (read_int32(at) < 0) {
            out.push_back(where + ": negative metadata count");
        }
        try {
            decode_metadata(schema.metadata);
        } catch (const std::exception &error) {
            out.push_back(where + ": " + error.what());
        }
    }
    for (int64_t i = 0; i < schema.n_children; ++i) {
        const ArrowSchema *child = schema.children[i];
        if (child == nullptr) {
            out.push_back(where + ": null child " + std::to_string(i));
            continue;
        }
        check_schema(*child, where + "." + (child->name ? child->name : "?"), out);
    }
}

// null_count against the bitmap; a missing bitmap means no nulls.
void check_validity(const ArrowArray &array, const std::string &where, Problems &out) {
    if (array.buffers[0] == nullptr) {
        // Without a bitmap only 0 passes, so a null_count of -1, meaning not computed, is reported
        // as well.
        if (array.null_count != 0) {
            out.push_back(where + ": null_count " + std::to_string(array.null_count) + " without a validity bitmap");
        }
        return;
    }
    // Rounds the bits up to whole bytes: offset 3 and length 10 need 13 bits, so 2 bytes are read.
    touch(array.buffers[0], (array.offset + array.length + 7) / 8);
    int64_t nulls = 0;
    for (int64_t i = 0; i < array.length; ++i) {
        nulls += is_valid(array, i) ? 0 : 1;
    }
    if (nulls != array.null_count) {
        out.push_back(where + ": null_count " + std::to_string(array.null_count) + " but " + std::to_string(nulls) +
                      " unset bits");
    }
}

void check_text(const ArrowArray &array, const std::string &where, Problems &out) {
    if (array.buffers[1] == nullptr || array.buffers[2] == nullptr) {
        out.push_back(where + ": text without offsets or data buffer");
        return;
    }
    // The array's offset counts entries, so it shifts the offsets buffer. The offsets themselves
    // count from the start of the data buffer, which is not shifted.
    const auto *offsets = static_cast<const int32_t *>(array.buffers[1]) + array.offset;
    // There is one more offset than rows, the last marking the end of the final text; an array of
    // no rows still has one read.
    touch(offsets, (array.length + 1) * static_cast<int64_t>(sizeof(int32_t)));
    if (offsets[0] < 0) {
        out.push_back(where + ": negative first offset");
        return;
    }
    // Equal neighbours are an empty text. Ruling out a decrease first keeps the size of the text
    // read below from being negative.
    for (int64_t i = 0; i < array.length; ++i) {
        if (offsets[i + 1] < offsets[i]) {
            out.push_back(where + ": offsets decrease at row " + std::to_string(i));
            return;
        }
    }
    touch(static_cast<const char *>(array.buffers[2]) + offsets[0], offsets[array.length] - offsets[0]);
}

// Expects a schema that check_schema found no problem in, since it uses the format and the
// schema's children without null checks.
void check_array(const ArrowSchema &schema, const ArrowArray &array, const std::string &where, Problems &out) {
    if (array.release == nullptr) {
        out.push_back(where + ": array released");
        return;
    }
    if (array.length < 0 || array.offset < 0) {
        out.push_back(where + ": negative length or offset");
        return;
    }
    if (array.dictionary != nullptr) {
        out.push_back(where + ": unexpected dictionary");
    }
    const std::string format = schema.format;
    // A struct has only a validity buffer, text has validity, offsets and data, and the rest have
    // validity and values. The count must match before the checks below index the buffers.
    const int64_t buffers = format == "+s" ? 1 : format == "u" ? 3 : 2;
    if (array.n_buffers != buffers || array.buffers == nullptr) {
        out.push_back(where + ": " + std::to_string(array.n_buffers) + " buffers for format " + format);
        return;
    }
    // The loop below indexes both child lists with the array's count, so a mismatch has to end the
    // check here.
    if (array.n_children != schema.n_children || (array.n_children > 0 && array.children == nullptr)) {
        out.push_back(where + ": " + std::to_string(array.n_children) + " children, the schema has " +
                      std::to_string(schema.n_children));
        return;
    }
    check_validity(array, where, out);
    if (format == "u") {
        check_text(array, where, out);
    } else if (format != "+s") {
        if (array.buffers[1] == nullptr) {
            out.push_back(where + ": no values buffer");
        } else {
            // With offset 2, length 3 and format "tdD", this skips 8 bytes and reads 12.
            touch(static_cast<const char *>(array.buffers[1]) + array.offset * value_width(format),
                  array.length * value_width(format));
        }
    }
    for (int64_t i = 0; i < array.n_children; ++i) {
        const ArrowArray *child = array.children[i];
        const std::string child_where = where + "." + (schema.children[i]->name ? schema.children[i]->name : "?");
        if (child == nullptr) {
            out.push_back(child_where + ": null child");
            continue;
        }
        // A struct's offset applies to its children on top of their own, so a parent with offset 2
        // and length 5 needs children of at least 7 rows.
        if (child->length < array.offset + array.length) {
            out.push_back(child_where + ": shorter than its parent");
        }
        check_array(*schema.children[i], *child, child_where, out);
    }
}

}  // namespace

// Walks a pair count, then for each pair a key length, the key, a value length and the value.
// Nothing gives the total size, so the lengths alone decide how far it reads: the single pair "k",
// "ab" takes 4 + 4 + 1 + 4 + 2 = 15 bytes.
Metadata decode_metadata(const char *metadata) {
    Metadata pairs;
    if (metadata == nullptr) {
        return pairs;
    }
    const char *at = metadata;
    const int32_t count = read_int32(at);
    for (int32_t i = 0; i < count; ++i) {
        const int32_t key_length = read_int32(at);
        // Checked before the cast to size_t, which would turn a negative length into a huge one.
        if (key_length < 0) {
            throw std::runtime_error("negative metadata key length");
        }
        std::string key(at, static_cast<size_t>(key_length));
        at += key_length;
        const int32_t value_length = read_int32(at);
        if (value_length < 0) {
            throw std::runtime_error("negative metadata value length");
        }
        std::string value(at, static_cast<size_t>(value_length));
        at += value_length;
        pairs.emplace_back(std::move(key), std::move(value));
    }
    return pairs;
}

std::vector<std::string> schema_problems(const ArrowSchema &schema) {
    Problems out;
    check_schema(schema, "schema", out);
    return out;
}

std::vector<std::string> array_problems(const ArrowSchema &schema, const ArrowArray &array) {
    Problems out;
    check_schema(schema, "schema", out);
    // The array is walked only against a schema without problems, so a faulty schema yields its
    // own problems and none for the array.
    if (out.empty()) {
        check_array(schema, array, "array", out);
    }
    return out;
}

bool is_valid(const ArrowArray &array, int64_t i) {
    if (array.buffers[0] == nullptr) {
        return true;
    }
    // Bits are numbered from the lowest of each byte: offset 3 and row 7 give bit 10, which is bit
    // 2 of byte 1. The row is not checked against the length.
    const int64_t bit = array.offset + i;
    return ((static_cast<const uint8_t *>(array.buffers[0])[bit >> 3] >> (bit & 7)) & 1) != 0;
}

}  // namespace arrow_checks
