/* The built-in converter: decoding tables to Unicode for the character sets a
 * platform's iconv may not know, and their conversion into UTF-8. Plain portable code,
 * so every platform reads these files the same way. */
#ifndef VQ_CHARSET_FALLBACK_H
#define VQ_CHARSET_FALLBACK_H

#include <stddef.h>
#include <stdint.h>

#include "vq.h"

/* Trail bytes of a double-byte pair run from 0x40 to 0xFF. */
#define VQ_CHARSET_TRAIL_FIRST 0x40
#define VQ_CHARSET_TRAILS (256 - VQ_CHARSET_TRAIL_FIRST)
#define VQ_CHARSET_UNMAPPED 0xFFFF
#define VQ_CHARSET_LEAD 0xFFFE

typedef struct vq_charset_table {
    const char *name;             /* the name the header's charset table uses */
    const uint16_t *single;       /* code point per byte, or UNMAPPED, or LEAD */
    const uint8_t *pair_rows;     /* double-byte only: row of `pairs` per lead byte */
    const uint16_t (*pairs)[VQ_CHARSET_TRAILS];
} vq_charset_table;

extern const vq_charset_table vq_charset_tables[];
extern const size_t vq_charset_table_count;

/* The table for an encoding name (case, '-', '_' and blanks ignored), or NULL. */
const vq_charset_table *vq_charset_table_find(const char *name);

/* 1 when the name is UTF-8 (case, '-', '_' and blanks ignored). */
int vq_charset_names_utf8(const char *name);

/* A converter that uses the built-in table even where iconv knows the name (to compare
 * the two); NULL when no table serves the pair. Closed with vq_converter_close. */
vq_converter vq_converter_open_builtin(const char *to_encoding, const char *from_encoding);

/* Decodes src through the table into UTF-8 at dst, at most dst_room bytes, and reports
 * the bytes produced. A lead byte cut off at the end of src is dropped, like an
 * incomplete sequence through iconv. Returns VQ_ERR_CONVERT_INVALID for an unmapped
 * byte or pair and VQ_ERR_CONVERT_TOO_LONG when the text does not fit. */
vq_error vq_charset_table_decode(const vq_charset_table *table, char *dst, size_t dst_room,
                                 const char *src, size_t src_len, size_t *produced);

#endif
