// The built-in converter: decodes through the generated tables into UTF-8. Used when
// the platform's iconv cannot open a file's character set; plain portable code.
#include "vq_charset_fallback.h"

#include <string.h>

namespace {

// Compares two encoding names ignoring case, '-', '_' and blanks, so that "MacRoman",
// "MAC-ROMAN" and "macroman" name the same table.
int name_char(const char **cursor) {
    for (;;) {
        unsigned char c = (unsigned char)**cursor;
        if (c == '\0') return 0;
        (*cursor)++;
        if (c == '-' || c == '_' || c == ' ') continue;
        return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c;
    }
}

int same_name(const char *a, const char *b) {
    for (;;) {
        int ca = name_char(&a), cb = name_char(&b);
        if (ca != cb) return 0;
        if (ca == 0) return 1;
    }
}

// Appends the UTF-8 form of a BMP code point; 0 when it does not fit.
inline int put_utf8(unsigned code, char **out, char *end) {
    char *o = *out;
    if (code < 0x80) {
        if (o >= end) return 0;
        *o++ = (char)code;
    } else if (code < 0x800) {
        if (end - o < 2) return 0;
        *o++ = (char)(0xC0 | (code >> 6));
        *o++ = (char)(0x80 | (code & 0x3F));
    } else {
        if (end - o < 3) return 0;
        *o++ = (char)(0xE0 | (code >> 12));
        *o++ = (char)(0x80 | ((code >> 6) & 0x3F));
        *o++ = (char)(0x80 | (code & 0x3F));
    }
    *out = o;
    return 1;
}

}  // namespace

const vq_charset_table *vq_charset_table_find(const char *name) {
    if (name == NULL) return NULL;
    for (size_t i = 0; i < vq_charset_table_count; i++) {
        if (same_name(vq_charset_tables[i].name, name)) return &vq_charset_tables[i];
    }
    return NULL;
}

int vq_charset_names_utf8(const char *name) {
    return name != NULL && same_name(name, "UTF8");
}

vq_error vq_charset_table_decode(const vq_charset_table *table, char *dst, size_t dst_room,
                                 const char *src, size_t src_len, size_t *produced) {
    const unsigned char *in = (const unsigned char *)src;
    const unsigned char *in_end = in + src_len;
    char *out = dst;
    char *out_end = dst + dst_room;
    while (in < in_end) {
        unsigned code = table->single[*in];
        if (code == VQ_CHARSET_LEAD) {
            // A pair cut off at the end of the field: drop its lead byte.
            if (in + 1 == in_end) break;
            unsigned trail = in[1];
            if (trail < VQ_CHARSET_TRAIL_FIRST) return VQ_ERR_CONVERT_INVALID;
            code = table->pairs[table->pair_rows[*in]][trail - VQ_CHARSET_TRAIL_FIRST];
            in += 2;
        } else {
            in += 1;
        }
        if (code == VQ_CHARSET_UNMAPPED) return VQ_ERR_CONVERT_INVALID;
        if (!put_utf8(code, &out, out_end)) return VQ_ERR_CONVERT_TOO_LONG;
    }
    *produced = (size_t)(out - dst);
    return VQ_ERR_NONE;
}
