// The SAS7BDAT file header: magic numbers, layout, byte order, character set,
// timestamps, page geometry and release.
#include "sas7bdat.h"

#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

// Reads the fixed-layout start of a SAS file into a sas_header_info: sas_read_header takes the
// fields in file order through the caller's read and seek handlers, so each read or skip must
// leave the position where the next one begins. The byte-order flag in the first block settles
// `swap`, which the multi-byte reads after it depend on. The sas_read helpers and the timestamp
// conversion turn raw bytes into values, while parse_release handles the release text. On success
// the position is left at header_size; on failure hinfo may be partly filled.
const unsigned char sas7bdat_magic_number[32] = {
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0xC2, 0xEA, 0x81, 0x60, 0xB3, 0x14, 0x11, 0xCF, 0xBD, 0x92, 0x08, 0x00,
    0x09, 0xC7, 0x31, 0x8C, 0x18, 0x1F, 0x10, 0x11};

const unsigned char sas7bdat_magic_number_alt[32] = {
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x18, 0x1F, 0x10, 0x11};

// Differs from sas7bdat_magic_number in a single byte, 0x63 in place of 0x60 at index 15, so all
// 32 bytes have to be compared to tell the two apart.
const unsigned char sas7bcat_magic_number[32] = {
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0xC2, 0xEA, 0x81, 0x63, 0xB3, 0x14, 0x11, 0xCF, 0xBD, 0x92, 0x08, 0x00,
    0x09, 0xC7, 0x31, 0x8C, 0x18, 0x1F, 0x10, 0x11};

// Copies through memcpy because `data` may sit at any alignment in a page or header buffer; the
// caller guarantees two readable bytes.
uint16_t sas_read2(const unsigned char *data, int swap) {
    uint16_t value;
    memcpy(&value, data, sizeof value);
    return swap ? byteswap2(value) : value;
}

uint32_t sas_read4(const unsigned char *data, int swap) {
    uint32_t value;
    memcpy(&value, data, sizeof value);
    return swap ? byteswap4(value) : value;
}

uint64_t sas_read8(const unsigned char *data, int swap) {
    uint64_t value;
    memcpy(&value, data, sizeof value);
    return swap ? byteswap8(value) : value;
}

// Takes two signatures and four more bytes off the length: 808 with 8-byte signatures leaves 788.
// The result is signed, so a length too short for them comes out negative instead of wrapping to a
// huge count.
int64_t sas_subheader_remainder(int64_t length, int64_t signature_size) {
    return length - 2 * signature_size - 4;
}

// Takes off the offset and the epoch shift, both in seconds, then clamps the result to the signed
// 32-bit range. The cast drops any fraction toward zero, so -1.5 becomes -1.
int64_t sas_convert_timestamp(double seconds_1960, double offset) {
    double seconds = seconds_1960 - offset - (double)SAS_DATETIME_EPOCH_SHIFT_SECONDS;
    // NaN has to be caught first: it compares false with both limits and would reach the integer
    // cast, which is undefined for it.
    if (isnan(seconds)) return 0;
    if (seconds > 2147483647.0) return 2147483647;
    if (seconds < -2147483648.0) return -2147483648LL;
    return (int64_t)seconds;
}

namespace {

struct header_reader {
    vq_io *io;
    vq_error_handler error_handler;
    void *user_ctx;
};

void header_report(const header_reader *reader, const char *format, ...)
#if defined(__GNUC__) && !defined(_WIN32)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

// Does nothing without a handler, so callers need not test for one. Text beyond 1023 characters is
// cut by vsnprintf.
void header_report(const header_reader *reader, const char *format, ...) {
    if (!reader->error_handler) return;
    char message[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof message, format, args);
    va_end(args);
    reader->error_handler(message, reader->user_ctx);
}

// A short count is treated as the end of the file, not as a reason to read again. The start of the
// read is worked out backwards: 100 bytes got of 164 wanted, stopping at position 100, is reported
// as bytes 0-163. If the position cannot be told, the error is returned without a message.
vq_error read_exact(const header_reader *reader, void *buffer, size_t size) {
    ssize_t got = reader->io->read_handler(buffer, size, reader->io->io_ctx);
    if (got < 0) return VQ_ERR_READ_FILE;
    if ((size_t)got < size) {
        int64_t end = reader->io->seek_handler(0, VQ_WHENCE_CURRENT, reader->io->io_ctx);
        if (end != -1) {
            header_report(reader, "vorliq: File is truncated: it holds %lld bytes, which end inside its "
                          "header (a read needed bytes %lld-%lld)", (long long)end, (long long)(end - got),
                          (long long)(end - got + (int64_t)size - 1));
        }
        return VQ_ERR_READ_FILE;
    }
    return VQ_ERR_NONE;
}

// Accepts any of the three magic numbers without saying which one matched. `bytes` must hold at
// least 32 bytes.
int magic_matches(const unsigned char *bytes) {
    return memcmp(bytes, sas7bdat_magic_number, 32) == 0 ||
           memcmp(bytes, sas7bdat_magic_number_alt, 32) == 0 ||
           memcmp(bytes, sas7bcat_magic_number, 32) == 0;
}

// Swaps the pattern as an integer and copies it bit for bit into the double; a cast from uint64_t
// would convert the number instead of reinterpreting its bits.
double read_double(const unsigned char *data, int swap) {
    uint64_t bits = sas_read8(data, swap);
    double value;
    memcpy(&value, &bits, sizeof value);
    return value;
}

// Parses the 8-byte release text ("9.0401M0", "V.0000A0", "9.0401TK").
vq_error parse_release(const unsigned char *release_bytes, sas_header_info *hinfo) {
    char text[9];
    // The field carries no terminator of its own, and sscanf needs one to stop within the eight
    // bytes.
    memcpy(text, release_bytes, 8);
    text[8] = '\0';
    char major = 0, letter = 0, revision = 0;
    int minor = 0;
    // "9.0401M0" gives major '9', minor 401, letter 'M' and revision '0'. All four parts must be
    // present.
    if (sscanf(text, "%c.%04d%c%c", &major, &minor, &letter, &revision) != 4) {
        return VQ_ERR_INVALID_FILE;
    }
    if (major >= '1' && major <= '9') {
        hinfo->release_major = major - '0';
    } else if (major == 'V') {
        // `major` itself stays 'V', so the letter check below and the regular_release test, which
        // look for '8' or '9', do not apply: "V.0000A0" is accepted and counts as regular.
        hinfo->release_major = 9;
    } else {
        return VQ_ERR_INVALID_FILE;
    }
    if ((major == '8' || major == '9') && letter != 'J' && letter != 'M' && letter != 'T') {
        return VQ_ERR_INVALID_FILE;
    }
    if (revision >= '0' && revision <= '9') {
        hinfo->release_revision = revision - '0';
    } else if (letter == 'T' && revision == 'K') {
        hinfo->release_revision = 0;
    } else {
        return VQ_ERR_INVALID_FILE;
    }
    hinfo->release_minor = minor;
    // Only an 8 or 9 with minor and revision both zero is not regular, such as "9.0000M0". The
    // flag later goes into finding where a mix page's rows start.
    hinfo->regular_release =
        !((major == '8' || major == '9') && minor == 0 && hinfo->release_revision == 0);
    return VQ_ERR_NONE;
}

}  // namespace

vq_error sas_read_header(vq_io *io, sas_header_info *hinfo, vq_error_handler error_handler,
                         void *user_ctx) {
    header_reader reader = {io, error_handler, user_ctx};
    unsigned char head[164];
    vq_error retval = read_exact(&reader, head, sizeof head);
    if (retval != VQ_ERR_NONE) return retval;

    if (!magic_matches(head)) return VQ_ERR_INVALID_FILE;

    // The flags are compared with the character '3', not the number 3. Padding and 64-bit layout
    // come from separate bytes, so neither may be inferred from the other.
    hinfo->header_pad = head[35] == '3' ? 4 : 0;
    hinfo->is_64bit = head[32] == '3';

    if (head[37] == 0x00) {
        hinfo->is_little_endian = 0;
    } else if (head[37] == 0x01) {
        hinfo->is_little_endian = 1;
    } else {
        return VQ_ERR_INVALID_FILE;
    }
    // Equal byte orders cancel out: a little-endian file on a little-endian machine gives 1 ^ 1 =
    // 0, no swap.
    int swap = machine_is_little_endian() ^ hinfo->is_little_endian;

    int charset_code = head[70];
    hinfo->charset_code = charset_code;
    hinfo->charset_name = sas_charset_name(charset_code);
    // An unlisted code is fatal unless it is 0 or the caller has named the character set, in which
    // case charset_name stays null and reading goes on.
    if (!hinfo->charset_name && charset_code != 0 && !hinfo->charset_named_by_caller) {
        header_report(&reader, "Unsupported character set code: %d", charset_code);
        return VQ_ERR_CHARSET;
    }

    // Copies raw bytes and adds no terminator. The array may not outgrow the 72 bytes that follow
    // index 92 in `head`.
    memcpy(hinfo->table_name, &head[92], sizeof hinfo->table_name);

    if (io->seek_handler(hinfo->header_pad, VQ_WHENCE_CURRENT, io->io_ctx) == -1) {
        return VQ_ERR_SEEK_FILE;
    }

    unsigned char times[32];
    if ((retval = read_exact(&reader, times, sizeof times)) != VQ_ERR_NONE) return retval;
    // Each time is paired with the offset 16 bytes after it: created uses 0 and 16, modified 8 and
    // 24.
    hinfo->created = sas_convert_timestamp(read_double(&times[0], swap), read_double(&times[16], swap));
    hinfo->modified = sas_convert_timestamp(read_double(&times[8], swap), read_double(&times[24], swap));

    unsigned char sizes[8];
    if ((retval = read_exact(&reader, sizes, sizeof sizes)) != VQ_ERR_NONE) return retval;
    uint32_t header_size = sas_read4(&sizes[0], swap);
    uint32_t page_size = sas_read4(&sizes[4], swap);
    // One unsigned comparison checks both limits: a size below SAS_MIN_SIZE wraps round to a huge
    // number and fails just as one above SAS_MAX_SIZE does.
    if (header_size - SAS_MIN_SIZE > (uint32_t)(SAS_MAX_SIZE - SAS_MIN_SIZE) ||
        page_size - SAS_MIN_SIZE > (uint32_t)(SAS_MAX_SIZE - SAS_MIN_SIZE)) {
        return VQ_ERR_INVALID_FILE;
    }
    hinfo->header_size = header_size;
    hinfo->page_size = page_size;

    // The page count is 8 bytes wide here and 4 in the other branch, which shifts everything after
    // it. The page header and pointer sizes set here are what pointer tables are later walked
    // with.
    if (hinfo->is_64bit) {
        hinfo->page_header_size = 40;
        hinfo->pointer_size = 24;
        unsigned char count[8];
        if ((retval = read_exact(&reader, count, sizeof count)) != VQ_ERR_NONE) return retval;
        hinfo->page_count = (int64_t)sas_read8(count, swap);
    } else {
        hinfo->page_header_size = 24;
        hinfo->pointer_size = 12;
        unsigned char count[4];
        if ((retval = read_exact(&reader, count, sizeof count)) != VQ_ERR_NONE) return retval;
        hinfo->page_count = sas_read4(count, swap);
    }
    if (hinfo->page_count > SAS_MAX_PAGE_COUNT) return VQ_ERR_INVALID_FILE;

    // After this skip the release block starts at byte 216 in a 32-bit file without padding, and
    // at 224 in a 64-bit file with 4 bytes of it.
    if (io->seek_handler(8, VQ_WHENCE_CURRENT, io->io_ctx) == -1) {
        header_report(&reader, "vorliq: Failed to seek forward by %d", 8);
        return VQ_ERR_SEEK_FILE;
    }

    // Only the first 8 bytes are parsed, yet a file that ends anywhere within these 120 is
    // refused.
    unsigned char release[120];
    if ((retval = read_exact(&reader, release, sizeof release)) != VQ_ERR_NONE) return retval;
    if ((retval = parse_release(release, hinfo)) != VQ_ERR_NONE) return retval;

    // An absolute seek, so the bytes left unread in the header do not matter; page 0 begins here.
    if (io->seek_handler(hinfo->header_size, VQ_WHENCE_START, io->io_ctx) == -1) {
        header_report(&reader, "vorliq: Failed to seek to position %lld",
                      (long long)hinfo->header_size);
        return VQ_ERR_SEEK_FILE;
    }
    return VQ_ERR_NONE;
}
