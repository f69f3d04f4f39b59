// Cell values, their numeric conversions and missing tests, column and metadata
// records, and the user-defined missing ranges.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <memory>

#include "vq.h"

namespace {

// Exercises the value getters, the missing tests and the record accessors on hand-built records,
// with no file or parser involved. Small builders zero a vq_value, then set its type, the matching
// union member and sometimes a missing flag; new_variable does the same for a column record.
// Larger tests walk a table of cases and name the current row in any failure message. Two sources
// make a value missing: flags on the value itself, and low and high pairs kept in the column
// record, which the vq_variable_add_missing_* calls append up to a limit of 16.
vq_value make_value(vq_type type) {
    vq_value value;
    memset(&value, 0, sizeof value);
    value.type = type;
    return value;
}

// Each builder must write the union member that belongs to its type, since the getters go by the
// type; a mismatch would make them read unrelated bytes.
vq_value int8_value(int8_t n) { vq_value v = make_value(VQ_T_INT8); v.v.as_int8 = n; return v; }
vq_value int16_value(int16_t n) { vq_value v = make_value(VQ_T_INT16); v.v.as_int16 = n; return v; }
vq_value int32_value(int32_t n) { vq_value v = make_value(VQ_T_INT32); v.v.as_int32 = n; return v; }
vq_value float_value(float n) { vq_value v = make_value(VQ_T_FLOAT); v.v.as_float = n; return v; }
vq_value double_value(double n) { vq_value v = make_value(VQ_T_DOUBLE); v.v.as_double = n; return v; }
// Stores the pointer and not the text, so the string must outlive the value. A null pointer is
// allowed and stands for a string value with no text.
vq_value string_value(const char *s) { vq_value v = make_value(VQ_T_STRING); v.v.as_string = s; return v; }

// The flag is what makes this value missing, not the NaN: MissingTests expects an unflagged NaN
// double to count as not missing.
vq_value system_missing_double() {
    vq_value v = double_value(NAN);
    v.is_system_missing = 1;
    return v;
}

// Leaves is_system_missing at 0, because the two kinds of missing are told apart by separate
// flags. The tag has its own field and is not encoded in the NaN.
vq_value tagged_missing_double(char tag) {
    vq_value v = double_value(NAN);
    v.is_tagged_missing = 1;
    v.tag = tag;
    return v;
}

// Column records are large (about 2.6 KB), so tests keep them on the heap, zeroed as
// the decoder allocates them.
std::unique_ptr<vq_variable_t> new_variable(vq_type type) {
    std::unique_ptr<vq_variable_t> variable(new vq_variable_t);
    // Plain new leaves the fields of a C record indeterminate. Zeroing gives empty names and a
    // missing_ranges_count of 0, which the range calls rely on when they append.
    memset(variable.get(), 0, sizeof(vq_variable_t));
    variable->type = type;
    return variable;
}

}  // namespace

// Only the two string types belong to the string class. The bare numbers 7 and -1 are expected to
// be numeric, so the function has no error result for an odd type.
TEST(ParserValue, TypeClasses) {
    struct Case { vq_type type; vq_type_class_t expected; };
    const Case cases[] = {
        {VQ_T_STRING, VQ_CLASS_STRING}, {VQ_T_STRING_REF, VQ_CLASS_STRING},
        {VQ_T_INT8, VQ_CLASS_NUMERIC},  {VQ_T_INT16, VQ_CLASS_NUMERIC},
        {VQ_T_INT32, VQ_CLASS_NUMERIC}, {VQ_T_FLOAT, VQ_CLASS_NUMERIC},
        {VQ_T_DOUBLE, VQ_CLASS_NUMERIC}, {7, VQ_CLASS_NUMERIC}, {-1, VQ_CLASS_NUMERIC},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(vq_type_class(c.type), c.expected) << "type " << c.type;
        EXPECT_EQ(vq_value_type_class(make_value(c.type)), c.expected) << "type " << c.type;
        EXPECT_EQ(vq_value_type(make_value(c.type)), c.type);
    }
}

// Integer getters keep the low bits when narrowing, and drop the fraction of a floating value
// first. Strings, NaN, infinities and numbers as large as 1e300 give 0.
TEST(ParserValue, IntegerConversions) {
    struct Case { const char *what; vq_value value; int8_t as8; int16_t as16; int32_t as32; };
    vq_value missing_int = int32_value(77);
    // The system flag wins over the stored 77, so all three getters return 0 for this value.
    missing_int.is_system_missing = 1;
    vq_value tagged_int = int32_value(77);  // integer getters look only at the system flag
    tagged_int.is_tagged_missing = 1;
    // Worked rows: 0x0180 has the low byte 0x80, which is -128 as int8. -70000 is 0xFFFEEE90, so
    // its low parts are 0xEE90 and 0x90. 300.7 becomes 300, or 0x12C, whose low byte 0x2C is 44.
    // -129.5 becomes -129, which ends in 0x7F, so int8 reads 127. 2^32 + 5 gives 5 in all three,
    // so the conversion must pass through an integer wider than 32 bits before the low bits are
    // taken.
    const Case cases[] = {
        {"int8 -1", int8_value(-1), -1, -1, -1},
        {"int16 0x0180", int16_value(0x0180), -128, 0x0180, 0x0180},
        {"int16 -2", int16_value(-2), -2, -2, -2},
        {"int32 0x12345678", int32_value(0x12345678), 0x78, 0x5678, 0x12345678},
        {"int32 -70000", int32_value(-70000), (int8_t)0x90, (int16_t)0xEE90, -70000},
        {"double 2.9", double_value(2.9), 2, 2, 2},
        {"double -2.9", double_value(-2.9), -2, -2, -2},
        {"double 300.7", double_value(300.7), 44, 300, 300},
        {"float -129.5", float_value(-129.5f), 127, -129, -129},
        {"double 2^32 + 5", double_value(4294967301.0), 5, 5, 5},
        {"double NaN", double_value(NAN), 0, 0, 0},
        {"double 1e300", double_value(1e300), 0, 0, 0},
        {"double -inf", double_value(-INFINITY), 0, 0, 0},
        {"string", string_value("12"), 0, 0, 0},
        {"system missing int32", missing_int, 0, 0, 0},
        {"tagged int32", tagged_int, 77, 77, 77},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(vq_int8_value(c.value), c.as8);
        EXPECT_EQ(vq_int16_value(c.value), c.as16);
        EXPECT_EQ(vq_int32_value(c.value), c.as32);
    }
}

TEST(ParserValue, FloatingConversions) {
    struct Case { const char *what; vq_value value; double as_double; float as_float; };
    // 16777217 is 2^24 + 1, one bit more than a float can hold, so it rounds to 16777216. 0.1f
    // widened to double keeps the float's rounding error and differs from 0.1. 1e-300 lies below
    // the smallest float and becomes 0. For a string reference the two getters differ: the double
    // one gives NaN, the float one 0.
    const Case cases[] = {
        {"int8", int8_value(-7), -7.0, -7.0f},
        {"int16", int16_value(-300), -300.0, -300.0f},
        {"int32", int32_value(16777217), 16777217.0, 16777216.0f},  // float rounds
        {"float", float_value(0.1f), (double)0.1f, 0.1f},
        {"double", double_value(0.1), 0.1, 0.1f},
        {"double tiny", double_value(1e-300), 1e-300, 0.0f},
        {"system missing", system_missing_double(), NAN, NAN},
        {"tagged missing", tagged_missing_double('a'), NAN, NAN},
        {"string ref", make_value(VQ_T_STRING_REF), NAN, 0.0f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        double d = vq_double_value(c.value);
        float f = vq_float_value(c.value);
        // NaN compares unequal even to itself, so EXPECT_EQ could not check it; a NaN in the table
        // means that isnan must hold for the result.
        if (isnan(c.as_double)) {
            EXPECT_TRUE(isnan(d));
        } else {
            // Exact equality is intended: each expected number is the precise result of the
            // conversion, so no tolerance is needed.
            EXPECT_EQ(d, c.as_double);
        }
        if (isnan(c.as_float)) {
            EXPECT_TRUE(isnan(f));
        } else {
            EXPECT_EQ(f, c.as_float);
        }
    }
    // A flagged missing value is NaN even when the stored double says otherwise.
    vq_value flagged = double_value(5.0);
    flagged.is_tagged_missing = 1;
    EXPECT_TRUE(isnan(vq_double_value(flagged)));
    EXPECT_TRUE(isnan(vq_float_value(flagged)));
}

TEST(ParserValue, FlagsTagAndStrings) {
    vq_value tagged = tagged_missing_double('z');
    EXPECT_EQ(vq_value_tag(tagged), 'z');
    EXPECT_EQ(vq_value_is_tagged_missing(tagged), 1);
    EXPECT_EQ(vq_value_is_system_missing(tagged), 0);
    vq_value plain_missing = system_missing_double();
    EXPECT_EQ(vq_value_is_system_missing(plain_missing), 1);
    EXPECT_EQ(vq_value_is_tagged_missing(plain_missing), 0);
    // A system missing value carries no tag, and the getter reports that as 0.
    EXPECT_EQ(vq_value_tag(plain_missing), 0);

    const char *text = "abc";
    // EXPECT_EQ on char pointers compares addresses, so this proves that the getter hands back the
    // stored pointer itself and no copy.
    EXPECT_EQ(vq_string_value(string_value(text)), text);
    EXPECT_EQ(vq_string_value(string_value(nullptr)), nullptr);
    EXPECT_EQ(vq_string_value(double_value(1.0)), nullptr);
    vq_value ref = make_value(VQ_T_STRING_REF);
    // The union member is filled on purpose: the null result then shows that the type decides, not
    // whether a pointer is present.
    ref.v.as_string = text;
    EXPECT_EQ(vq_string_value(ref), nullptr);
}

// Compares two questions for each value. vq_value_is_missing is true for either flag or for a
// match in the column's pairs, while vq_value_is_defined_missing looks only at the pairs and so
// stays 0 when there is no variable.
TEST(ParserValue, MissingTests) {
    auto numeric = new_variable(VQ_T_DOUBLE);
    ASSERT_EQ(vq_variable_add_missing_double_range(numeric.get(), 1.0, 3.0), VQ_ERR_NONE);
    ASSERT_EQ(vq_variable_add_missing_double_value(numeric.get(), -9.0), VQ_ERR_NONE);
    auto text = new_variable(VQ_T_STRING);
    ASSERT_EQ(vq_variable_add_missing_string_range(text.get(), "a", "c"), VQ_ERR_NONE);
    // "NA" starts with 0x4E, below the 0x61 of "a", so the range a to c cannot match it and only
    // this entry can.
    ASSERT_EQ(vq_variable_add_missing_string_value(text.get(), "NA"), VQ_ERR_NONE);
    auto numeric_with_string_pair = new_variable(VQ_T_DOUBLE);
    // The pair would cover "b", but the column is numeric. The expected 0 shows that value and
    // column must be of the same class before pairs are compared.
    vq_variable_add_missing_string_range(numeric_with_string_pair.get(), "a", "c");
    auto text_with_double_pair = new_variable(VQ_T_STRING);
    vq_variable_add_missing_double_range(text_with_double_pair.get(), 0.0, 10.0);

    struct Case { const char *what; vq_value value; const vq_variable_t *variable; int missing; int defined; };
    // Both ends of a range count as inside. An int8 of 2 matches the double range 1 to 3 because
    // numeric values are compared as numbers. "ca" extends the high end "c" and so sorts after it,
    // outside. An unflagged NaN fails every ordered comparison and matches no range.
    const Case cases[] = {
        {"plain double, no variable", double_value(2.0), nullptr, 0, 0},
        {"system missing, no variable", system_missing_double(), nullptr, 1, 0},
        {"tagged missing, no variable", tagged_missing_double('b'), nullptr, 1, 0},
        {"low end", double_value(1.0), numeric.get(), 1, 1},
        {"high end", double_value(3.0), numeric.get(), 1, 1},
        {"above range", double_value(3.5), numeric.get(), 0, 0},
        {"single value pair", double_value(-9.0), numeric.get(), 1, 1},
        {"int8 inside range", int8_value(2), numeric.get(), 1, 1},
        {"system missing never in a range", system_missing_double(), numeric.get(), 1, 0},
        {"NaN double never in a range", double_value(NAN), numeric.get(), 0, 0},
        {"string inside", string_value("b"), text.get(), 1, 1},
        {"string at low end", string_value("a"), text.get(), 1, 1},
        {"string past high end", string_value("d"), text.get(), 0, 0},
        {"prefix of high end", string_value("c"), text.get(), 1, 1},
        {"longer than high end", string_value("ca"), text.get(), 0, 0},
        {"string single value", string_value("NA"), text.get(), 1, 1},
        {"string with no text", string_value(nullptr), text.get(), 0, 0},
        {"string value, numeric variable", string_value("b"), numeric_with_string_pair.get(), 0, 0},
        {"double value, string variable", double_value(5.0), text_with_double_pair.get(), 0, 0},
        {"string ref value", make_value(VQ_T_STRING_REF), text.get(), 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(vq_value_is_missing(c.value, c.variable), c.missing);
        EXPECT_EQ(vq_value_is_defined_missing(c.value, c.variable), c.defined);
    }
}

TEST(ParserValue, StringRangesCompareBytesUnsigned) {
    auto text = new_variable(VQ_T_STRING);
    // A pair with a missing end is skipped, not matched.
    vq_variable_add_missing_string_range(text.get(), nullptr, "zzz");
    vq_variable_add_missing_string_range(text.get(), "\xC3\xA0", "\xC3\xBF");  // à .. ÿ
    // "b" sorts below "zzz", so reading the null low end as "no lower limit" would match it. The
    // expected 0 shows that the whole pair is passed over.
    EXPECT_EQ(vq_value_is_defined_missing(string_value("b"), text.get()), 0);
    // The value shares its first byte 0xC3 with both ends, so the second byte decides: 0xA0 <=
    // 0xA9 <= 0xBF.
    EXPECT_EQ(vq_value_is_defined_missing(string_value("\xC3\xA9"), text.get()), 1);  // é
    EXPECT_EQ(vq_value_is_defined_missing(string_value("z"), text.get()), 0);
}

TEST(ParserValue, MissingRangeLimitAndGetters) {
    auto variable = new_variable(VQ_T_DOUBLE);
    // Pair i covers 10 * i to 10 * i + 5, with gaps between pairs. The last one, i = 15, covers
    // 150 to 155.
    for (int i = 0; i < 16; i++) {
        ASSERT_EQ(vq_variable_add_missing_double_range(variable.get(), i * 10.0, i * 10.0 + 5.0), VQ_ERR_NONE);
    }
    // Copied before the refused additions, so the later comparison shows that a failed call did
    // not overwrite the last slot.
    const vq_value before_lo = vq_variable_get_missing_range_lo(variable.get(), 15);
    EXPECT_EQ(vq_variable_add_missing_double_range(variable.get(), 500.0, 600.0), VQ_ERR_MISSING_LIMIT);
    EXPECT_EQ(vq_variable_add_missing_double_value(variable.get(), 500.0), VQ_ERR_MISSING_LIMIT);
    // String pairs share the same 16 slots as numeric ones, so a full column refuses them with the
    // same error.
    EXPECT_EQ(vq_variable_add_missing_string_range(variable.get(), "a", "b"), VQ_ERR_MISSING_LIMIT);
    EXPECT_EQ(vq_variable_add_missing_string_value(variable.get(), "a"), VQ_ERR_MISSING_LIMIT);
    EXPECT_EQ(vq_variable_get_missing_ranges_count(variable.get()), 16);
    EXPECT_EQ(vq_double_value(vq_variable_get_missing_range_lo(variable.get(), 15)), vq_double_value(before_lo));
    // 550 lies inside the refused pair 500 to 600, so a match here would mean that the pair had
    // been stored after all.
    EXPECT_EQ(vq_value_is_defined_missing(double_value(550.0), variable.get()), 0);
    EXPECT_EQ(vq_value_is_defined_missing(double_value(152.0), variable.get()), 1);  // the 16th pair counts

    for (int i = 0; i < 16; i++) {
        vq_value lo = vq_variable_get_missing_range_lo(variable.get(), i);
        vq_value hi = vq_variable_get_missing_range_hi(variable.get(), i);
        EXPECT_EQ(lo.type, VQ_T_DOUBLE);
        EXPECT_EQ(lo.is_system_missing, 0u);
        EXPECT_EQ(vq_double_value(lo), i * 10.0);
        EXPECT_EQ(vq_double_value(hi), i * 10.0 + 5.0);
    }

    auto few = new_variable(VQ_T_STRING);
    // "lo" sorts after "hi", so this range is reversed. The ends come back just as given: they are
    // neither checked nor swapped.
    vq_variable_add_missing_string_range(few.get(), "lo", "hi");
    EXPECT_STREQ(vq_string_value(vq_variable_get_missing_range_lo(few.get(), 0)), "lo");
    EXPECT_STREQ(vq_string_value(vq_variable_get_missing_range_hi(few.get(), 0)), "hi");

    // Out of range: the plain missing double, whatever the index.
    struct Case { const vq_variable_t *variable; int index; };
    // Index 1 of the second column is within the 16 slots but past its one stored pair, so the
    // getters must stop at the count and not only at the size of the array.
    const Case outside[] = {{variable.get(), 16}, {variable.get(), -1}, {variable.get(), 1000},
                            {few.get(), 1}, {few.get(), -5}};
    for (const Case &c : outside) {
        SCOPED_TRACE(c.index);
        for (vq_value got : {vq_variable_get_missing_range_lo(c.variable, c.index),
                             vq_variable_get_missing_range_hi(c.variable, c.index)}) {
            // The type is double even for the string column, so a caller must test for missing
            // before assuming that an end has the column's type.
            EXPECT_EQ(got.type, VQ_T_DOUBLE);
            EXPECT_EQ(got.is_system_missing, 1u);
            EXPECT_EQ(got.is_tagged_missing, 0u);
            EXPECT_EQ(got.tag, 0);
            // Reads the union directly, because vq_double_value returns NaN for the flag alone and
            // would hide a wrong stored number.
            EXPECT_TRUE(isnan(got.v.as_double));
        }
    }
}

// A count beyond the 16 slots (a record filled by hand) is never read past the array.
TEST(ParserValue, CorruptRangeCountStaysInBounds) {
    auto variable = new_variable(VQ_T_DOUBLE);
    // Only the count is changed; the 16 slots remain zeroed and none of them covers 1.0, so the
    // missing test below must give 0.
    variable->missing_ranges_count = 1000;
    EXPECT_EQ(vq_value_is_defined_missing(double_value(1.0), variable.get()), 0);
    // Index 20 is below the claimed count of 1000 but beyond the array, so comparing it with the
    // count alone would read outside the record.
    EXPECT_EQ(vq_variable_get_missing_range_lo(variable.get(), 20).is_system_missing, 1u);
    EXPECT_EQ(vq_variable_add_missing_double_value(variable.get(), 1.0), VQ_ERR_MISSING_LIMIT);
    // A negative count is refused just like a full one; used as the next slot number, -2 would
    // write in front of the array.
    variable->missing_ranges_count = -2;
    EXPECT_EQ(vq_variable_add_missing_double_value(variable.get(), 1.0), VQ_ERR_MISSING_LIMIT);
    EXPECT_EQ(vq_value_is_defined_missing(double_value(1.0), variable.get()), 0);
}

TEST(ParserValue, VariableAccessors) {
    auto variable = new_variable(VQ_T_STRING);
    // An empty text field is reported as null and not as "", so callers must check for null before
    // using the string.
    EXPECT_EQ(vq_variable_get_name(variable.get()), nullptr);
    EXPECT_EQ(vq_variable_get_label(variable.get()), nullptr);
    EXPECT_EQ(vq_variable_get_format(variable.get()), nullptr);
    EXPECT_EQ(vq_variable_get_informat(variable.get()), nullptr);

    // The texts are copied into arrays inside the record, so each must fit its field with the
    // terminating zero.
    strcpy(variable->name, "AGE");
    strcpy(variable->label, "Age in years");
    strcpy(variable->format, "BEST");
    strcpy(variable->informat, "F");
    variable->index = 4;
    variable->index_after_skipping = 2;
    // 2^32 has only zeros in its low 32 bits, so a getter that narrowed the width would return 0
    // here.
    variable->storage_width = 0x100000000ull;
    variable->measure = 1;
    variable->alignment = 2;
    variable->display_width = 12;
    // Compares addresses: the getter points into the record itself, so the name is valid only as
    // long as the record is.
    EXPECT_EQ(vq_variable_get_name(variable.get()), variable->name);
    EXPECT_STREQ(vq_variable_get_label(variable.get()), "Age in years");
    EXPECT_STREQ(vq_variable_get_format(variable.get()), "BEST");
    EXPECT_STREQ(vq_variable_get_informat(variable.get()), "F");
    EXPECT_EQ(vq_variable_get_type(variable.get()), VQ_T_STRING);
    EXPECT_EQ(vq_variable_get_type_class(variable.get()), VQ_CLASS_STRING);
    EXPECT_EQ(vq_variable_get_index(variable.get()), 4);
    EXPECT_EQ(vq_variable_get_index_after_skipping(variable.get()), 2);
    EXPECT_EQ(vq_variable_get_storage_width(variable.get()), 0x100000000ull);
    EXPECT_EQ(vq_variable_get_measure(variable.get()), 1);
    EXPECT_EQ(vq_variable_get_alignment(variable.get()), 2);
    EXPECT_EQ(vq_variable_get_display_width(variable.get()), 12);
    EXPECT_EQ(vq_variable_get_missing_ranges_count(variable.get()), 0);
}

TEST(ParserValue, MetadataAccessors) {
    vq_metadata metadata;
    memset(&metadata, 0, sizeof metadata);
    metadata.row_count = 0x100000005ll;  // past 32 bits: the row count getter keeps it whole
    // The variable count, unlike the row count, is narrowed to 32 bits by its getter: 0xFFFFFFFF
    // has all of them set and comes back as -1.
    metadata.var_count = 0xFFFFFFFFll;
    // Times are signed, and a negative one must come back unchanged.
    metadata.creation_time = -315619200ll;
    metadata.modified_time = 1700000000ll;
    metadata.file_format_version = 9;
    metadata.compression = VQ_CMP_RDC;
    metadata.endianness = VQ_ENDIAN_BIG;
    metadata.table_name = "CLASS";
    metadata.file_label = "Student data";
    metadata.file_encoding = "WINDOWS-1252";
    metadata.file_format_is_64bit = 1;
    EXPECT_EQ(vq_get_row_count(&metadata), 0x100000005ll);
    EXPECT_EQ(vq_get_var_count(&metadata), -1);
    EXPECT_EQ(vq_get_creation_time(&metadata), -315619200ll);
    EXPECT_EQ(vq_get_modified_time(&metadata), 1700000000ll);
    EXPECT_EQ(vq_get_file_format_version(&metadata), 9);
    EXPECT_EQ(vq_get_compression(&metadata), VQ_CMP_RDC);
    EXPECT_EQ(vq_get_endianness(&metadata), VQ_ENDIAN_BIG);
    // The text getters return the record's own pointers, checked here by address, so the record's
    // strings must outlive their use.
    EXPECT_EQ(vq_get_table_name(&metadata), metadata.table_name);
    EXPECT_EQ(vq_get_file_label(&metadata), metadata.file_label);
    EXPECT_EQ(vq_get_file_encoding(&metadata), metadata.file_encoding);
    EXPECT_EQ(vq_get_file_format_is_64bit(&metadata), 1);
    // These fields were never set, so a zeroed record reads as an empty list: length 0 and a null
    // pointer.
    EXPECT_EQ(vq_get_multiple_response_sets_length(&metadata), 0u);
    EXPECT_EQ(vq_get_multiple_response_sets(&metadata), nullptr);
}
