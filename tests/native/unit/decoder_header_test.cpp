// The SAS7BDAT header reader on crafted headers held in memory: layouts, byte orders,
// magic numbers, character sets, size limits, release texts, timestamps and seeks.
#include "decoder_memory_io.h"
#include "sas7bdat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cerrno>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

// The recipe make_header turns into bytes. The defaults describe a header the reader accepts, so a
// test changes just the field it is about and can put a refusal down to that change.
struct HeaderFields {
    bool is_64bit = false;
    bool padded = false;
    bool little_endian = true;
    // Separate from little_endian so that a test can store an invalid marker, such as 2, while the
    // numbers are still written in a known order.
    int byte_order_byte = -1;  // -1: from little_endian
    // Must point to at least 32 bytes that outlive the call to make_header, which copies that
    // many.
    const unsigned char *magic = sas7bdat_magic_number;
    uint8_t charset = 62;
    // At most 32 characters: make_header blanks a field of that width and copies the name over it
    // without a length check.
    std::string table_name = "TABLE";
    double created = SAS_DATETIME_EPOCH_SHIFT_SECONDS + 1000.0;
    double created_offset = 0;
    // The half second lets the tests see that fractions are dropped: the reader must report 2000.
    double modified = SAS_DATETIME_EPOCH_SHIFT_SECONDS + 2000.5;
    double modified_offset = 0;
    uint32_t header_size = 1024;
    uint32_t page_size = 4096;
    int64_t page_count = 3;
    std::string release = "9.0401M0";
    // The default ends the file right after the header, so the pages it declares are not there.
    // Reading the header alone does not mind; a full parse reports them missing.
    size_t file_size = 0;  // 0: header_size bytes
};

// Writes the low size bytes of value in the chosen order. With size 4, 1024 becomes 00 04 00 00 in
// little-endian and 00 00 04 00 in big-endian. The caller must make sure the range lies inside the
// buffer.
void put(std::vector<unsigned char> &bytes, size_t at, uint64_t value, int size, bool little) {
    for (int i = 0; i < size; i++) {
        int shift = little ? 8 * i : 8 * (size - 1 - i);
        bytes[at + (size_t)i] = (unsigned char)(value >> shift);
    }
}

// Goes through the bit pattern so that doubles follow the file's byte order in the same way as
// integers.
void put_double(std::vector<unsigned char> &bytes, size_t at, double value, bool little) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    put(bytes, at, bits, 8, little);
}

// The buffer has at least 1024 bytes while the fields are written, whatever size the header
// declares, so the fixed offsets exist even for a declared size of 0. Only the last step gives the
// file its real length.
std::vector<unsigned char> make_header(const HeaderFields &fields) {
    std::vector<unsigned char> bytes(fields.header_size > 1024 ? fields.header_size : 1024, 0);
    // Padding moves everything from the timestamps onwards by 4 bytes. The fields before them keep
    // their places.
    const size_t p = fields.padded ? 4 : 0;
    const bool little = fields.little_endian;
    std::memcpy(bytes.data(), fields.magic, 32);
    bytes[32] = fields.is_64bit ? '3' : '2';
    bytes[35] = fields.padded ? '3' : '2';
    bytes[37] = fields.byte_order_byte >= 0 ? (unsigned char)fields.byte_order_byte : (little ? 1 : 0);
    bytes[70] = fields.charset;
    // The name field is filled with blanks first, so a short name is padded with blanks and not
    // with zeros.
    std::memset(&bytes[92], ' ', 32);
    std::memcpy(&bytes[92], fields.table_name.data(), fields.table_name.size());
    // Both timestamps come first and both offsets after them, so the pairs are not adjacent.
    put_double(bytes, 164 + p, fields.created, little);
    put_double(bytes, 172 + p, fields.modified, little);
    put_double(bytes, 180 + p, fields.created_offset, little);
    put_double(bytes, 188 + p, fields.modified_offset, little);
    put(bytes, 196 + p, fields.header_size, 4, little);
    put(bytes, 200 + p, fields.page_size, 4, little);
    // The width of the page count also moves the release text. Without padding it starts at 204 +
    // 4 + 8 = 216 in the 32-bit layout and at 220 in the 64-bit one; the 8 bytes in between stay
    // zero.
    const int count_size = fields.is_64bit ? 8 : 4;
    put(bytes, 204 + p, (uint64_t)fields.page_count, count_size, little);
    std::memcpy(&bytes[204 + p + (size_t)count_size + 8], fields.release.data(), fields.release.size());
    // Cuts the file short or extends it with zeros, so page bytes beyond the header are all zero.
    bytes.resize(fields.file_size ? fields.file_size : fields.header_size);
    return bytes;
}

// The file is kept next to the result so that tests can check the final read position and the
// messages.
struct HeaderResult {
    vq_error result;
    sas_header_info info;
    MemoryFile file;
};

// Calls the header reader directly, without the driver, so the file is marked open by hand. The
// tweak runs after the bytes are laid out and before the read, which makes it the place to set up
// failing operations. The info is zeroed first, so a field the reader leaves alone reads as zero
// or null.
void read_header(const HeaderFields &fields, HeaderResult *out, std::function<void(MemoryFile &)> tweak = nullptr) {
    out->file.bytes = make_header(fields);
    out->file.open = true;
    if (tweak) tweak(out->file);
    vq_io io = out->file.io();
    std::memset(&out->info, 0, sizeof out->info);
    out->result = sas_read_header(&io, &out->info, MemoryFile::error_handler, &out->file);
}

TEST(DecoderHeader, ReadsEveryFieldInEachLayoutAndByteOrder) {
    struct Case {
        bool is_64bit, padded, little_endian;
        int64_t page_header_size, pointer_size;
    };
    // Page header and pointer sizes depend on the 32-bit or 64-bit layout alone. The rows vary
    // padding and byte order as well, which must not change them.
    const Case cases[] = {
        {false, false, true, 24, 12},
        {false, true, false, 24, 12},
        {true, true, true, 40, 24},
        {true, false, false, 40, 24},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "64-bit " << c.is_64bit << " padded " << c.padded
                                        << " little " << c.little_endian);
        HeaderFields fields;
        fields.is_64bit = c.is_64bit;
        fields.padded = c.padded;
        fields.little_endian = c.little_endian;
        fields.header_size = 8192;
        // Values above 65535 need more than two bytes, and a wrong byte order would show: 65536
        // read backwards from four bytes is 256.
        fields.page_size = 65536;
        fields.page_count = 70000;
        HeaderResult r;
        read_header(fields, &r);
        ASSERT_EQ(r.result, VQ_ERR_NONE);
        EXPECT_EQ(r.info.is_64bit, c.is_64bit ? 1 : 0);
        EXPECT_EQ(r.info.is_little_endian, c.little_endian ? 1 : 0);
        EXPECT_EQ(r.info.header_pad, c.padded ? 4 : 0);
        EXPECT_EQ(r.info.header_size, 8192);
        EXPECT_EQ(r.info.page_size, 65536);
        EXPECT_EQ(r.info.page_count, 70000);
        EXPECT_EQ(r.info.page_header_size, c.page_header_size);
        EXPECT_EQ(r.info.pointer_size, c.pointer_size);
        EXPECT_EQ(r.info.created, 1000);
        EXPECT_EQ(r.info.modified, 2000);
        // The text 9.0401M0 splits into major 9, minor 0401 read as decimal 401, and revision 0.
        EXPECT_EQ(r.info.release_major, 9);
        EXPECT_EQ(r.info.release_minor, 401);
        EXPECT_EQ(r.info.release_revision, 0);
        // Compares just the first five characters, as the file pads the name with blanks.
        EXPECT_EQ(std::string(r.info.table_name, 5), "TABLE");
        EXPECT_STREQ(r.info.charset_name, "WINDOWS-1252");
        EXPECT_EQ(r.file.position, 8192) << "positioned at page 0";
    }
}

// Each row starts from the accepted defaults and applies its own change. The size and page count
// limits are tested on both sides, so moving a limit by one makes a row fail.
TEST(DecoderHeader, ValidationTable) {
    struct Case {
        const char *what;
        std::function<void(HeaderFields &)> change;
        vq_error expected;
    };
    // Rows with a refused header size set file_size to 1024, so that the size field itself can be
    // read and the answer is an invalid file rather than a failed read. For size 0 this is
    // essential, since file_size 0 would leave an empty file. The page count 2^32 has only zeros
    // in its low 32 bits, so all eight bytes must be read to refuse it. The release rows show that
    // the letter rule depends on the major number: X is refused for 9 and accepted for 7.
    const Case cases[] = {
        {"standard magic", [](HeaderFields &) {}, VQ_ERR_NONE},
        {"alternative magic", [](HeaderFields &s) { s.magic = sas7bdat_magic_number_alt; }, VQ_ERR_NONE},
        {"catalog magic", [](HeaderFields &s) { s.magic = sas7bcat_magic_number; }, VQ_ERR_NONE},
        {"foreign magic",
         [](HeaderFields &s) {
             // Static because the fields keep only a pointer, which is read after this lambda has
             // returned.
             static unsigned char other[32];
             std::memcpy(other, sas7bdat_magic_number, 32);
             other[15] = 0x61;
             s.magic = other;
         },
         VQ_ERR_INVALID_FILE},
        {"byte order 2", [](HeaderFields &s) { s.byte_order_byte = 2; }, VQ_ERR_INVALID_FILE},
        {"header size 1023", [](HeaderFields &s) { s.header_size = 1023; s.file_size = 1024; }, VQ_ERR_INVALID_FILE},
        {"header size 1024", [](HeaderFields &s) { s.header_size = 1024; }, VQ_ERR_NONE},
        {"header size 16 MiB", [](HeaderFields &s) { s.header_size = 16777216; }, VQ_ERR_NONE},
        {"header size 16 MiB + 1", [](HeaderFields &s) { s.header_size = 16777217; s.file_size = 1024; }, VQ_ERR_INVALID_FILE},
        {"header size 0", [](HeaderFields &s) { s.header_size = 0; s.file_size = 1024; }, VQ_ERR_INVALID_FILE},
        {"page size 1023", [](HeaderFields &s) { s.page_size = 1023; }, VQ_ERR_INVALID_FILE},
        {"page size 1024", [](HeaderFields &s) { s.page_size = 1024; }, VQ_ERR_NONE},
        {"page size 16 MiB", [](HeaderFields &s) { s.page_size = 16777216; }, VQ_ERR_NONE},
        {"page size 16 MiB + 1", [](HeaderFields &s) { s.page_size = 16777217; }, VQ_ERR_INVALID_FILE},
        {"page count 16 Mi", [](HeaderFields &s) { s.page_count = 16777216; }, VQ_ERR_NONE},
        {"page count 16 Mi + 1", [](HeaderFields &s) { s.page_count = 16777217; }, VQ_ERR_INVALID_FILE},
        {"64-bit page count 2^32", [](HeaderFields &s) { s.is_64bit = true; s.page_count = 1LL << 32; }, VQ_ERR_INVALID_FILE},
        {"release 9.0401X0", [](HeaderFields &s) { s.release = "9.0401X0"; }, VQ_ERR_INVALID_FILE},
        {"release 8.0202J1", [](HeaderFields &s) { s.release = "8.0202J1"; }, VQ_ERR_NONE},
        {"release 9.0401TK", [](HeaderFields &s) { s.release = "9.0401TK"; }, VQ_ERR_NONE},
        {"release 9.0401MK", [](HeaderFields &s) { s.release = "9.0401MK"; }, VQ_ERR_INVALID_FILE},
        {"release 9.0401M?", [](HeaderFields &s) { s.release = "9.0401M?"; }, VQ_ERR_INVALID_FILE},
        {"release A.0401M0", [](HeaderFields &s) { s.release = "A.0401M0"; }, VQ_ERR_INVALID_FILE},
        {"release 0.0401M0", [](HeaderFields &s) { s.release = "0.0401M0"; }, VQ_ERR_INVALID_FILE},
        {"release 7.0401X0 (no letter rule)", [](HeaderFields &s) { s.release = "7.0401X0"; }, VQ_ERR_NONE},
        {"release of blanks", [](HeaderFields &s) { s.release = "        "; }, VQ_ERR_INVALID_FILE},
        {"release 9-0401M0", [](HeaderFields &s) { s.release = "9-0401M0"; }, VQ_ERR_INVALID_FILE},
        {"file of 300 bytes", [](HeaderFields &s) { s.file_size = 300; }, VQ_ERR_READ_FILE},
        {"file of 100 bytes", [](HeaderFields &s) { s.file_size = 100; }, VQ_ERR_READ_FILE},
        {"charset 0", [](HeaderFields &s) { s.charset = 0; }, VQ_ERR_NONE},
        {"charset 74", [](HeaderFields &s) { s.charset = 74; }, VQ_ERR_CHARSET},
        {"charset 255", [](HeaderFields &s) { s.charset = 255; }, VQ_ERR_CHARSET},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        HeaderFields fields;
        c.change(fields);
        HeaderResult r;
        read_header(fields, &r);
        EXPECT_EQ(r.result, c.expected);
    }
}

// Accepted codes must leave no message. Several codes may share one name, as 62 and 204 do, and
// code 0 is accepted without a name.
TEST(DecoderHeader, CharacterSetCodes) {
    struct Case {
        uint8_t code;
        const char *name;  // nullptr: none recorded
    };
    const Case cases[] = {{0, nullptr}, {62, "WINDOWS-1252"}, {204, "WINDOWS-1252"}, {20, "UTF-8"},
                          {136, "CP932"}, {138, "CP932"}, {125, "GB18030"}, {205, "GB18030"},
                          {118, "CP950"}, {248, "SHIFT_JISX0213"}, {29, "ISO-8859-1"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.code));
        HeaderFields fields;
        fields.charset = c.code;
        HeaderResult r;
        read_header(fields, &r);
        ASSERT_EQ(r.result, VQ_ERR_NONE);
        if (c.name) {
            EXPECT_STREQ(r.info.charset_name, c.name);
        } else {
            // Null is also the value read_header put there, so this checks that the reader
            // recorded no name.
            EXPECT_EQ(r.info.charset_name, nullptr);
        }
        EXPECT_TRUE(r.file.messages.empty());
    }
    // A refused code must give exactly one message, with the number in it.
    HeaderFields fields;
    fields.charset = 74;
    HeaderResult r;
    read_header(fields, &r);
    EXPECT_EQ(r.result, VQ_ERR_CHARSET);
    ASSERT_EQ(r.file.messages.size(), 1u);
    EXPECT_EQ(r.file.messages[0], "Unsupported character set code: 74");
}

// Compares each entry with those before it, which covers every pair once. Names under 32
// characters fit a 32-byte buffer together with their terminating zero.
TEST(DecoderHeader, CharsetTableHasDistinctCodesAndShortNames) {
    for (int i = 0; i < SAS_CHARSET_TABLE_SIZE; i++) {
        EXPECT_LT(std::strlen(sas_charset_table[i].name), 32u);
        EXPECT_GT(std::strlen(sas_charset_table[i].name), 0u);
        for (int j = 0; j < i; j++) EXPECT_NE(sas_charset_table[i].code, sas_charset_table[j].code);
    }
    // Pins both ends of the table, so a size constant that stops short would show as a different
    // last code.
    EXPECT_EQ(sas_charset_table[0].code, 20);
    EXPECT_EQ(sas_charset_table[SAS_CHARSET_TABLE_SIZE - 1].code, 248);
}

TEST(DecoderHeader, ReleaseTexts) {
    struct Case {
        const char *release;
        int major, minor, revision, regular;
    };
    // The letter V in place of the major digit is read as 9, and TK in place of a letter and digit
    // gives revision 0. The regular flag is off for 9.0000M0 and 8.0000J0, but a revision of 1 is
    // enough to turn it on, and V.0000A0 has it on although its minor and revision are zero.
    const Case cases[] = {
        {"9.0401M0", 9, 401, 0, 1}, {"9.0000M0", 9, 0, 0, 0}, {"9.0401TK", 9, 401, 0, 1},
        {"V.0000A0", 9, 0, 0, 1},   {"8.0000J0", 8, 0, 0, 0}, {"9.0000M1", 9, 0, 1, 1},
        {"9.0401M6", 9, 401, 6, 1}, {"1.0001X9", 1, 1, 9, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.release);
        HeaderFields fields;
        fields.release = c.release;
        HeaderResult r;
        read_header(fields, &r);
        ASSERT_EQ(r.result, VQ_ERR_NONE);
        EXPECT_EQ(r.info.release_major, c.major);
        EXPECT_EQ(r.info.release_minor, c.minor);
        EXPECT_EQ(r.info.release_revision, c.revision);
        EXPECT_EQ(r.info.regular_release, c.regular);
    }
}

// The result is the stamp minus its offset minus the epoch shift: shift + 60 with an offset of 60
// gives 0.
TEST(DecoderHeader, TimestampsMoveToTheUnixEpochAndClamp) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double stamp, offset;
        int64_t expected;
    };
    // NaN must become 0, and huge values stop at the limits of a signed 32-bit number. Fractions
    // are cut towards zero: -1.5 gives -1, where rounding down would give -2, and 1.9 gives 1.
    const Case cases[] = {
        {SAS_DATETIME_EPOCH_SHIFT_SECONDS + 60.0, 60.0, 0},
        {nan, 0, 0},
        {1e300, 0, 2147483647},
        {-1e300, 0, -2147483648LL},
        {SAS_DATETIME_EPOCH_SHIFT_SECONDS - 1.5, 0, -1},
        {SAS_DATETIME_EPOCH_SHIFT_SECONDS + 1.9, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stamp);
        HeaderFields fields;
        fields.created = c.stamp;
        fields.created_offset = c.offset;
        // Both timestamps get the same input, so a mistake made in only one of them shows.
        fields.modified = c.stamp;
        fields.modified_offset = c.offset;
        // Big-endian here also sends the NaN and the extreme values through the byte-order
        // conversion.
        fields.little_endian = false;
        HeaderResult r;
        read_header(fields, &r);
        ASSERT_EQ(r.result, VQ_ERR_NONE);
        EXPECT_EQ(r.info.created, c.expected);
        EXPECT_EQ(r.info.modified, c.expected);
    }
}

// Makes one seek of the header reader fail at a time. All three give the same error code, but the
// skip over the padding fails without a message, while the other two name the distance or
// position.
TEST(DecoderHeader, FailedSeeksAreReported) {
    struct Case {
        const char *what;
        int64_t offset;
        int whence;
        const char *message;  // nullptr: none
    };
    // Offset and origin together pick out the seek that fails. The 1024 of the last row is the
    // default header size, where page 0 begins.
    const Case cases[] = {
        {"padding", 4, VQ_WHENCE_CURRENT, nullptr},
        {"skipped bytes", 8, VQ_WHENCE_CURRENT, "vorliq: Failed to seek forward by 8"},
        {"page 0", 1024, VQ_WHENCE_START, "vorliq: Failed to seek to position 1024"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        HeaderFields fields;
        // The skip of 4 bytes belongs to a padded header, so the first row depends on this.
        fields.padded = true;
        HeaderResult r;
        read_header(fields, &r, [&](MemoryFile &file) {
            file.fail_seek_offset = c.offset;
            file.fail_seek_whence = c.whence;
        });
        EXPECT_EQ(r.result, VQ_ERR_SEEK_FILE);
        if (c.message) {
            ASSERT_EQ(r.file.messages.size(), 1u);
            EXPECT_EQ(r.file.messages[0], c.message);
        } else {
            EXPECT_TRUE(r.file.messages.empty());
        }
    }
}

// A null handler must be accepted: the message is dropped and the error code stays the same. The
// character-set refusal is used because it does send a message when a handler is set.
TEST(DecoderHeader, NoMessageWithoutAnErrorHandler) {
    HeaderFields fields;
    fields.charset = 74;
    MemoryFile file;
    file.bytes = make_header(fields);
    vq_io io = file.io();
    sas_header_info info;
    std::memset(&info, 0, sizeof info);
    EXPECT_EQ(sas_read_header(&io, &info, nullptr, &file), VQ_ERR_CHARSET);
}

// The driver around the header: the file is closed exactly once on every path. A file
// operation that fails adds the closing message with the system's reason, and only then;
// a file shorter than it declares says so with the sizes.
TEST(DecoderHeader, ParseClosesOnceAndExplainsFileFailures) {
    // One run of the whole parser over a file in memory. The change may alter the header fields,
    // the behaviour of the file, or both.
    struct Case {
        const char *what;
        std::function<void(HeaderFields &, MemoryFile &)> change;
        vq_error expected;
        std::string first_message;  // "": no message at all
        bool closing_message;
    };
    // The reason is built with strerror because its wording and number differ between systems.
    const std::string io_error = std::string("vorliq: Unable to read from file (retval = 2): ") + std::strerror(EIO) +
                                 " (errno = " + std::to_string(EIO) + ")";
    // The sizes in the messages can be recomputed: 3 pages of 4096 bytes after 1024 bytes make
    // 13312. A file of 200 bytes ends in the middle of the read of bytes 196 to 203, which hold
    // the header size and the page size.
    const Case cases[] = {
        {"open fails with a reason", [](HeaderFields &, MemoryFile &f) { f.fail_open = true; f.fail_errno = ENOENT; },
         VQ_ERR_OPEN_FILE,
         std::string("vorliq: Unable to open file (retval = 1): ") + std::strerror(ENOENT) + " (errno = " +
             std::to_string(ENOENT) + ")",
         true},
        // An error number left by some earlier call is not this failure's reason.
        {"open fails without a reason", [](HeaderFields &, MemoryFile &f) { f.fail_open = true; }, VQ_ERR_OPEN_FILE,
         "", false},
        {"read fails", [](HeaderFields &, MemoryFile &f) { f.fail_read_from = 0; f.fail_errno = EIO; },
         VQ_ERR_READ_FILE, io_error, true},
        {"short header", [](HeaderFields &s, MemoryFile &) { s.file_size = 200; }, VQ_ERR_READ_FILE,
         "vorliq: File is truncated: it holds 200 bytes, which end inside its header (a read needed bytes 196-203)",
         false},
        {"bad magic",
         [](HeaderFields &s, MemoryFile &) {
             // Static for the same reason as the foreign magic above: only the pointer is stored,
             // and make_header reads it later.
             static const unsigned char zeros[32] = {0};
             s.magic = zeros;
         },
         VQ_ERR_INVALID_FILE, "", false},
        {"no pages", [](HeaderFields &s, MemoryFile &) { s.page_count = 0; }, VQ_ERR_INVALID_FILE, "", false},
        {"pages missing", [](HeaderFields &, MemoryFile &) {}, VQ_ERR_READ_FILE,
         "vorliq: File is truncated: it declares 3 pages of 4096 bytes after a header of 1024 bytes (13312 bytes) "
         "but holds 1024 bytes (0 whole pages)",
         false},
        {"one empty meta page: no row size subheader",
         [](HeaderFields &s, MemoryFile &) {
             // The file is as long as it declares, so the parse gets past the length check and
             // fails on the zero-filled page instead, without a message.
             s.page_count = 1;
             s.file_size = 1024 + 4096;
         },
         VQ_ERR_INVALID_FILE, "", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        HeaderFields fields;
        // A new file for each row, so the close count and the messages start from nothing.
        MemoryFile file;
        // The change must come before make_header, which turns the altered fields into bytes.
        c.change(fields, file);
        file.bytes = make_header(fields);
        vq_parser *parser = vq_parser_init();
        ASSERT_NE(parser, nullptr);
        file.install(parser);
        vq_set_error_handler(parser, MemoryFile::error_handler);
        // Plants a leftover error number. In the row whose open fails without a reason, a decoder
        // that trusted errno would report it, and the check for no messages would fail.
        errno = EACCES;
        EXPECT_EQ(vq_parse_sas7bdat(parser, "memory", &file), c.expected);
        vq_parser_free(parser);
        // Holds for the rows whose open fails too, so a file implementation must expect a close
        // after a failed open.
        EXPECT_EQ(file.closes, 1);
        if (c.first_message.empty()) {
            EXPECT_TRUE(file.messages.empty()) << (file.messages.empty() ? "" : file.messages.front());
        } else {
            // Stops before front() is called on an empty list.
            ASSERT_FALSE(file.messages.empty());
            EXPECT_EQ(file.messages.front(), c.first_message);
        }
        // Counts the messages that carry an error number, the mark of the closing message. The
        // comparison adds 1 for a match and 0 otherwise.
        int closing = 0;
        for (const std::string &m : file.messages) closing += m.find("(errno = ") != std::string::npos;
        EXPECT_EQ(closing, c.closing_message ? 1 : 0);
        // The closing message must come last, after any more specific one.
        if (c.closing_message) {
            EXPECT_NE(file.messages.back().find("(errno = "), std::string::npos);
        }
    }
}

}  // namespace
