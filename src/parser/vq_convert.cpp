// Text conversion: trims a fixed-width stored field, converts it from the file's
// character set into the handler encoding and writes a NUL-terminated text into the
// caller's buffer. Runs once per string cell, so it allocates nothing and trims by
// shortening the length.
#include "vq.h"
#include "vq_charset_fallback.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#ifdef _WIN32
// The Windows package links Rtools' GNU libiconv (-liconv in Makevars.win), the iconv
// CRAN's Windows builds have, whose functions carry libiconv_* names; R's own win_iconv,
// which the Windows test build links, exports the same three. Declared here rather than
// through <iconv.h> so that the constness of the input pointer, which differs between
// iconv headers, does not matter (the ABI is the same).
extern "C" {
void *libiconv_open(const char *tocode, const char *fromcode);
size_t libiconv(void *cd, char **inbuf, size_t *inbytesleft, char **outbuf, size_t *outbytesleft);
int libiconv_close(void *cd);
}

namespace {
void *platform_iconv_open(const char *to, const char *from) {
    void *cd = libiconv_open(to, from);
    return cd == (void *)-1 ? NULL : cd;
}
size_t platform_iconv(void *cd, char **in, size_t *in_left, char **out, size_t *out_left) {
    return libiconv(cd, in, in_left, out, out_left);
}
void platform_iconv_close(void *cd) {
    libiconv_close(cd);
}
}  // namespace
#else
#include <iconv.h>

namespace {
void *platform_iconv_open(const char *to, const char *from) {
    iconv_t cd = iconv_open(to, from);
    return cd == (iconv_t)-1 ? NULL : (void *)cd;
}
size_t platform_iconv(void *cd, char **in, size_t *in_left, char **out, size_t *out_left) {
    return iconv((iconv_t)cd, in, in_left, out, out_left);
}
void platform_iconv_close(void *cd) {
    iconv_close((iconv_t)cd);
}
}  // namespace
#endif

// One open converter: the platform's descriptor, or else a built-in table.
struct vq_converter_s {
    void *descriptor;
    const vq_charset_table *table;
};

vq_converter vq_converter_open(const char *to_encoding, const char *from_encoding) {
    if (to_encoding == NULL || from_encoding == NULL) {
        return NULL;
    }
    const vq_charset_table *table = NULL;
    void *descriptor = NULL;
#ifdef _WIN32
    // Windows iconvs differ in how strictly they read single-byte sets (R's win_iconv,
    // through the system code pages, turns a US-ASCII 0xC3 into "C" instead of refusing
    // it), so single-byte sets are read through the built-in tables, which refuse every
    // unmapped byte as glibc does. Not WINDOWS-1255 and WINDOWS-1258: glibc and GNU
    // libiconv compose a base letter with a following combining mark in those two, which
    // a table read byte by byte cannot do, so iconv keeps them to give the text Linux gives.
    if (vq_charset_names_utf8(to_encoding)) {
        const vq_charset_table *single = vq_charset_table_find(from_encoding);
        if (single != NULL && single->pair_rows == NULL && strcmp(single->name, "WINDOWS-1255") != 0 &&
            strcmp(single->name, "WINDOWS-1258") != 0) {
            table = single;
        }
    }
    if (table == NULL) descriptor = platform_iconv_open(to_encoding, from_encoding);
#else
    // POSIX: the platform's iconv first; the tables serve only what it does not know.
    descriptor = platform_iconv_open(to_encoding, from_encoding);
#endif
    if (descriptor == NULL && table == NULL) {
        table = vq_charset_names_utf8(to_encoding) ? vq_charset_table_find(from_encoding) : NULL;
        if (table == NULL) {
            return NULL;
        }
    }
    vq_converter converter = (vq_converter)calloc(1, sizeof(struct vq_converter_s));
    if (converter == NULL) {
        if (descriptor != NULL) platform_iconv_close(descriptor);
        return NULL;
    }
    converter->descriptor = descriptor;
    converter->table = table;
    return converter;
}

vq_converter vq_converter_open_builtin(const char *to_encoding, const char *from_encoding) {
    if (!vq_charset_names_utf8(to_encoding)) return NULL;
    const vq_charset_table *table = vq_charset_table_find(from_encoding);
    if (table == NULL) return NULL;
    vq_converter converter = (vq_converter)calloc(1, sizeof(struct vq_converter_s));
    if (converter != NULL) converter->table = table;
    return converter;
}

void vq_converter_close(vq_converter converter) {
    if (converter != NULL) {
        if (converter->descriptor != NULL) platform_iconv_close(converter->descriptor);
        free(converter);
    }
}

namespace {

vq_error map_platform_error(int error) {
    switch (error) {
    case E2BIG:
        return VQ_ERR_CONVERT_TOO_LONG;
    case EILSEQ:
        return VQ_ERR_CONVERT_INVALID;
    default:
        return VQ_ERR_CONVERT_FAILED;
    }
}

// Converts one whole text through the platform descriptor: the bytes, then the flush
// call, whose output (a character some converters hold back in case a combining mark
// follows) belongs to this text. The descriptor is back in its initial state
// afterwards, also after a failure, so no text depends on the one converted before it.
vq_error convert_with_descriptor(void *descriptor, char *dst, size_t dst_room, const char *src,
                                 size_t src_len, size_t *produced) {
    char *out = dst;
    size_t out_left = dst_room;
    char *in = const_cast<char *>(src);
    size_t in_left = src_len;
    vq_error result = VQ_ERR_NONE;
    // EINVAL: a sequence cut off at the end of the field; keep what was converted and
    // drop the incomplete tail.
    if (platform_iconv(descriptor, &in, &in_left, &out, &out_left) == (size_t)-1 && errno != EINVAL) {
        result = map_platform_error(errno);
    }
    if (result == VQ_ERR_NONE && platform_iconv(descriptor, NULL, NULL, &out, &out_left) == (size_t)-1) {
        result = map_platform_error(errno);
    }
    if (result != VQ_ERR_NONE) {
        platform_iconv(descriptor, NULL, NULL, NULL, NULL);
        return result;
    }
    *produced = (size_t)(out - dst);
    return VQ_ERR_NONE;
}

// Converts src into dst (room for dst_len - 1 bytes plus the NUL) and reports the
// number of bytes produced.
vq_error convert_with(vq_converter converter, char *dst, size_t dst_len, const char *src,
                      size_t src_len, size_t *produced) {
    *produced = 0;
    // With no input bytes there is nothing to convert: every conversion leaves the
    // converter in its initial state, so there is nothing to flush either.
    if (src_len > 0) {
        vq_error result =
            converter->table != NULL
                ? vq_charset_table_decode(converter->table, dst, dst_len - 1, src, src_len, produced)
                : convert_with_descriptor(converter->descriptor, dst, dst_len - 1, src, src_len, produced);
        if (result != VQ_ERR_NONE) {
            return result;
        }
    }
    dst[*produced] = '\0';
    return VQ_ERR_NONE;
}

}  // namespace

vq_error vq_convert_worker(char *dst, size_t dst_len, const char *src, size_t src_len,
                           vq_converter converter, int trim_spaces, int omit_blank,
                           uint64_t *converted_length) {
    while (src_len > 0 && (src[src_len - 1] == '\0' || (trim_spaces && src[src_len - 1] == ' '))) {
        src_len--;
    }
    if (dst_len == 0) {
        return VQ_ERR_CONVERT_TOO_LONG;
    }
    if (src_len == 0 && converted_length != NULL) {
        if (omit_blank) {
            return -1;
        }
        dst[0] = '\0';
        *converted_length = 0;
        return VQ_ERR_NONE;
    }

    size_t produced = 0;
    if (converter != NULL) {
        vq_error result = convert_with(converter, dst, dst_len, src, src_len, &produced);
        if (result != VQ_ERR_NONE) {
            return result;
        }
    } else {
        if (src_len + 1 > dst_len) {
            return VQ_ERR_CONVERT_TOO_LONG;
        }
        if (src_len > 0) {
            memcpy(dst, src, src_len);
        }
        dst[src_len] = '\0';
        produced = src_len;
    }

    if (converted_length != NULL) {
        // A cell with an inner NUL is delivered only up to it.
        const void *nul = memchr(dst, '\0', produced);
        *converted_length = nul != NULL ? (uint64_t)((const char *)nul - dst) : (uint64_t)produced;
    }
    return VQ_ERR_NONE;
}

vq_error vq_convert(char *dst, size_t dst_len, const char *src, size_t src_len, vq_converter converter) {
    return vq_convert_worker(dst, dst_len, src, src_len, converter, 1, 0, NULL);
}

vq_error vq_convert_notrim(char *dst, size_t dst_len, const char *src, size_t src_len,
                           vq_converter converter) {
    return vq_convert_worker(dst, dst_len, src, src_len, converter, 0, 0, NULL);
}

vq_error vq_convert_sas_cell(char *dst, size_t dst_len, const char *src, size_t src_len,
                             vq_converter converter, int omit_blank, uint64_t *converted_length) {
    return vq_convert_worker(dst, dst_len, src, src_len, converter, 1, omit_blank, converted_length);
}
