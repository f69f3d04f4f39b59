// Error messages and the size-limited allocators.
#include <gtest/gtest.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "vq.h"

// These tests pin down the error texts and the allocators that refuse a size of zero or anything
// above 16 MiB. The message table lists the codes in numeric order, so one loop checks both
// wording and numbering. The allocator tests try sizes on either side of the limit and follow who
// owns the block after each call, with accepted blocks released by plain free or by a later
// refused resize.
TEST(ParserErrorMessage, EveryCodeHasItsExactText) {
    struct Case { vq_error code; const char *text; };
    // Order matters: the first 47 rows must stay in code order, and a new code goes after
    // VQ_ERR_ROW_LIMIT and before the unknown ones. The last four rows cover the first number past
    // the end, a negative one, a distant one and the lowest 32-bit value, which must all get the
    // fallback text rather than index outside a table.
    const Case cases[] = {
        {VQ_ERR_OPEN_FILE, "Unable to open file"},
        {VQ_ERR_READ_FILE, "Unable to read from file"},
        {VQ_ERR_ALLOC, "Unable to allocate memory"},
        {VQ_ERR_ABORTED, "The parsing was aborted (callback returned non-zero value)"},
        {VQ_ERR_INVALID_FILE, "Invalid file, or file has unsupported features"},
        {VQ_ERR_COMPRESSION, "File has unsupported compression scheme"},
        {VQ_ERR_CHARSET, "File has an unsupported character set"},
        {VQ_ERR_COLUMN_COUNT, "File did not contain the expected number of columns"},
        {VQ_ERR_ROW_COUNT, "File did not contain the expected number of rows"},
        {VQ_ERR_ROW_LENGTH, "A row in the file was not the expected length"},
        {VQ_ERR_FORMAT_STRING, "A provided format string could not be understood"},
        {VQ_ERR_VALUE_TYPE, "A provided value was incompatible with the variable's declared type"},
        {VQ_ERR_WRITE_DATA, "Unable to write data"},
        {VQ_ERR_WRITER_STATE,
         "The writer object was not properly initialized (call and check return value of vq_begin_writing_XXX)"},
        {VQ_ERR_SEEK_FILE, "Unable to seek within file"},
        {VQ_ERR_CONVERT_FAILED, "Unable to convert string to the requested encoding"},
        {VQ_ERR_CONVERT_INVALID, "Unable to convert string to the requested encoding (invalid byte sequence)"},
        {VQ_ERR_CONVERT_INCOMPLETE,
         "Unable to convert string to the requested encoding (incomplete byte sequence)"},
        {VQ_ERR_CONVERT_TOO_LONG, "Unable to convert string to the requested encoding (output buffer too small)"},
        {VQ_ERR_NUMBER_RANGE,
         "A provided numeric value was outside the range of representable values in the specified file format"},
        {VQ_ERR_TAG_RANGE, "A provided tag value was outside the range of allowed values in the specified file format"},
        {VQ_ERR_STRING_TOO_LONG,
         "A provided string value was longer than the available storage size of the specified column"},
        {VQ_ERR_TAGS_UNSUPPORTED, "The file format does not supported character tags for missing values"},
        {VQ_ERR_VERSION, "This version of the file format is not supported"},
        {VQ_ERR_NAME_FIRST_CHAR, "A provided name begins with an illegal character"},
        {VQ_ERR_NAME_CHAR, "A provided name contains an illegal character"},
        {VQ_ERR_NAME_RESERVED, "A provided name is a reserved word"},
        {VQ_ERR_NAME_LENGTH, "A provided name is too long for the file format"},
        {VQ_ERR_TIMESTAMP_TEXT, "The file's timestamp string is invalid"},
        {VQ_ERR_FWEIGHT, "The provided variable can't be used as a frequency weight"},
        {VQ_ERR_MISSING_LIMIT, "The number of defined missing values exceeds the format limit"},
        {VQ_ERR_NOTE_LENGTH, "The provided note is too long for the file format"},
        {VQ_ERR_STRING_REFS_UNSUPPORTED, "This version of the file format does not support string references"},
        {VQ_ERR_STRING_REF, "The provided value was not a valid string reference"},
        {VQ_ERR_ROW_SIZE, "A row of data will not fit into the file format"},
        {VQ_ERR_NO_COLUMNS, "One or more columns must be provided"},
        {VQ_ERR_COLUMN_LIMIT, "Too many columns for this file format version"},
        {VQ_ERR_NAME_BLANK, "A provided name is blank or empty"},
        {VQ_ERR_TIMESTAMP, "The provided file timestamp is invalid"},
        {VQ_ERR_MR_SET, "A multi-response set record is invalid"},
        {VQ_ERR_RANGES_UNSUPPORTED, "The file format does not support missing value ranges for this variable type"},
        {VQ_ERR_STRING_WIDTH, "A provided string width is not valid for the file format"},
        {VQ_ERR_LABEL_LENGTH, "A provided label is too long for the file format"},
        {VQ_ERR_LABEL_DUPLICATE, "A value label set defines the same value more than once"},
        {VQ_ERR_STRING_REF_ORPHAN, "A registered string reference was never inserted into any row"},
        {VQ_ERR_NAME_DUPLICATE, "Two or more variables have the same name"},
        {VQ_ERR_ROW_LIMIT, "Too many rows for the file format"},
        {48, "Unknown error"},
        {-1, "Unknown error"},
        {1000, "Unknown error"},
        {INT32_MIN, "Unknown error"},
    };
    // Success has no message at all, so it is checked apart from the loop, which demands a
    // non-null text for each row.
    EXPECT_EQ(vq_error_message(VQ_ERR_NONE), nullptr);
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        // The numbering is part of the contract as well: code i is the i-th entry.
        if (i < 47) {
            // Row 0 must be code 1 and row 46 code 47. The bound 47 has to grow along with the
            // named rows, or added codes go unchecked for their number.
            EXPECT_EQ(cases[i].code, (vq_error)(i + 1));
        }
        const char *text = vq_error_message(cases[i].code);
        // A fatal check, so a missing text ends the test at the first such code.
        ASSERT_NE(text, nullptr) << "code " << cases[i].code;
        EXPECT_STREQ(text, cases[i].text) << "code " << cases[i].code;
    }
}

TEST(ParserAllocator, MallocAndCallocLimits) {
    // 0x1000000 is 16,777,216 bytes, or 16 MiB, and the limit itself is still allowed.
    const size_t limit = 0x1000000;
    struct Case { size_t count; size_t size; bool allocates; };
    // The limit applies to the product: 4096 x 4096 is exactly 16,777,216 and passes, while 4097 x
    // 4096 is 16,781,312 and is refused. In the last row the true product is one more than
    // SIZE_MAX, so a plain multiplication would wrap to 0 and hide how large the request is.
    const Case cases[] = {
        {1, 0, false},
        {1, 1, true},
        {1, limit, true},
        {1, limit + 1, false},
        {4096, 4096, true},          // exactly 16 MiB
        {4097, 4096, false},         // one row more
        {0, 16, false},
        {limit, 1, true},
        {limit + 1, 1, false},
        {limit, limit, false},       // product far above the limit, factors at it
        {SIZE_MAX, 2, false},        // would overflow if multiplied naively
        {2, SIZE_MAX / 2 + 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " x " << c.size);
        void *zeroed = vq_calloc(c.count, c.size);
        // A refusal shows only as a null pointer; there is no error code to check beside it.
        EXPECT_EQ(zeroed != nullptr, c.allocates);
        if (zeroed != nullptr) {
            const unsigned char *bytes = (const unsigned char *)zeroed;
            // The product can't wrap for a row that is meant to allocate, and it is at least 1
            // there, so total - 1 is a valid index.
            const size_t total = c.count * c.size;
            EXPECT_EQ(bytes[0], 0);
            // The first and last bytes stand for the whole block; touching the last one also shows
            // that the full size was really provided.
            EXPECT_EQ(bytes[total - 1], 0);
            free(zeroed);
        }
        // Rows with a count of 1 double as cases for vq_malloc, which takes only a size: 0, 1, the
        // limit and one byte above it.
        if (c.count == 1) {
            void *block = vq_malloc(c.size);
            EXPECT_EQ(block != nullptr, c.allocates);
            if (block != nullptr) {
                memset(block, 0xAB, c.size);  // the whole block is usable
                free(block);
            }
        }
    }
}

// Follows one pointer through growth and refusal. There is no call to free because each block is
// handed back to vq_realloc, and the last resize of each is one that must release it.
TEST(ParserAllocator, ReallocGrowsOrReleases) {
    const size_t limit = 0x1000000;
    // Growing to exactly the limit keeps the content.
    char *block = (char *)vq_realloc(nullptr, 4);
    // A null old block makes the call a plain allocation. The check is fatal because the next line
    // writes through the pointer.
    ASSERT_NE(block, nullptr);
    memcpy(block, "abcd", 4);
    // The old pointer is dead after this call, since the block may have moved, so the result
    // replaces it at once.
    block = (char *)vq_realloc(block, limit);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(memcmp(block, "abcd", 4), 0);
    // Writes the last byte of the grown block, index 16,777,215, to show that the new size is
    // usable to its end.
    block[limit - 1] = 'z';

    // A refused size frees the old block (the leak checker sees it otherwise) and
    // returns none, so assigning the result over the only pointer is safe.
    block = (char *)vq_realloc(block, limit + 1);
    EXPECT_EQ(block, nullptr);

    block = (char *)vq_realloc(nullptr, 8);
    ASSERT_NE(block, nullptr);
    // A size of 0 counts as a refusal, not as a request for an empty block, so the caller gets
    // null and must not free the old pointer again.
    block = (char *)vq_realloc(block, 0);
    EXPECT_EQ(block, nullptr);

    // With no old block there is nothing to release, and both refused sizes simply give null.
    EXPECT_EQ(vq_realloc(nullptr, 0), nullptr);
    EXPECT_EQ(vq_realloc(nullptr, limit + 1), nullptr);
}
