/* The parser core: the parser object and its handler table, the records a decoder
 * hands to its handlers, error codes and messages, the size-limited allocators, text
 * conversion, the default file handlers and the byte-order helpers.
 *
 * Plain C-style C++: records and free functions, result codes, no exceptions and no R
 * headers, so that it also builds outside R. Everything here has C linkage. */
#ifndef VORLIQ_PARSER_VQ_H
#define VORLIQ_PARSER_VQ_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- error codes ------------------------------------------------------------ */

typedef enum vq_error_e {
    VQ_ERR_NONE = 0,
    VQ_ERR_OPEN_FILE,
    VQ_ERR_READ_FILE,
    VQ_ERR_ALLOC,
    VQ_ERR_ABORTED,
    VQ_ERR_INVALID_FILE,
    VQ_ERR_COMPRESSION,
    VQ_ERR_CHARSET,
    VQ_ERR_COLUMN_COUNT,
    VQ_ERR_ROW_COUNT,
    VQ_ERR_ROW_LENGTH,
    VQ_ERR_FORMAT_STRING,
    VQ_ERR_VALUE_TYPE,
    VQ_ERR_WRITE_DATA,
    VQ_ERR_WRITER_STATE,
    VQ_ERR_SEEK_FILE,
    VQ_ERR_CONVERT_FAILED,
    VQ_ERR_CONVERT_INVALID,
    VQ_ERR_CONVERT_INCOMPLETE,
    VQ_ERR_CONVERT_TOO_LONG,
    VQ_ERR_NUMBER_RANGE,
    VQ_ERR_TAG_RANGE,
    VQ_ERR_STRING_TOO_LONG,
    VQ_ERR_TAGS_UNSUPPORTED,
    VQ_ERR_VERSION,
    VQ_ERR_NAME_FIRST_CHAR,
    VQ_ERR_NAME_CHAR,
    VQ_ERR_NAME_RESERVED,
    VQ_ERR_NAME_LENGTH,
    VQ_ERR_TIMESTAMP_TEXT,
    VQ_ERR_FWEIGHT,
    VQ_ERR_MISSING_LIMIT,
    VQ_ERR_NOTE_LENGTH,
    VQ_ERR_STRING_REFS_UNSUPPORTED,
    VQ_ERR_STRING_REF,
    VQ_ERR_ROW_SIZE,
    VQ_ERR_NO_COLUMNS,
    VQ_ERR_COLUMN_LIMIT,
    VQ_ERR_NAME_BLANK,
    VQ_ERR_TIMESTAMP,
    VQ_ERR_MR_SET,
    VQ_ERR_RANGES_UNSUPPORTED,
    VQ_ERR_STRING_WIDTH,
    VQ_ERR_LABEL_LENGTH,
    VQ_ERR_LABEL_DUPLICATE,
    VQ_ERR_STRING_REF_ORPHAN,
    VQ_ERR_NAME_DUPLICATE,
    VQ_ERR_ROW_LIMIT
} vq_error_e;

typedef int vq_error;

/* Static text for a code; the null pointer for VQ_ERR_NONE, "Unknown error" outside
 * the table. Never to be freed. */
const char *vq_error_message(vq_error code);

/* ---- handler return codes and whence values ---------------------------------- */

enum {
    VQ_CB_CONTINUE = 0,
    VQ_CB_ABORT = 1,
    VQ_CB_SKIP_VARIABLE = 2
};

enum {
    VQ_WHENCE_START = 0,
    VQ_WHENCE_CURRENT = 1,
    VQ_WHENCE_END = 2
};

/* ---- values, variables, metadata ------------------------------------------- */

typedef enum vq_type_e {
    VQ_T_STRING = 0,
    VQ_T_INT8 = 1,
    VQ_T_INT16 = 2,
    VQ_T_INT32 = 3,
    VQ_T_FLOAT = 4,
    VQ_T_DOUBLE = 5,
    VQ_T_STRING_REF = 6
} vq_type_e;
typedef int32_t vq_type;

typedef enum vq_type_class_e {
    VQ_CLASS_STRING = 0,
    VQ_CLASS_NUMERIC = 1
} vq_type_class_e;
typedef int32_t vq_type_class_t;

typedef enum vq_compress_e {
    VQ_CMP_NONE = 0,
    VQ_CMP_RLE = 1,
    VQ_CMP_RDC = 2
} vq_compress_e;

typedef enum vq_endian_e {
    VQ_ENDIAN_UNSET = 0,
    VQ_ENDIAN_LITTLE = 1,
    VQ_ENDIAN_BIG = 2
} vq_endian_e;

typedef struct vq_value {
    union {
        int8_t as_int8;
        int16_t as_int16;
        int32_t as_int32;
        float as_float;
        double as_double;
        const char *as_string;
    } v;
    vq_type type;
    char tag;
    unsigned int is_system_missing : 1;
    unsigned int is_tagged_missing : 1;
} vq_value;

typedef struct vq_variable_s {
    vq_type type;
    int32_t index;
    char name[300];
    char format[256];
    char informat[256];
    char label[1024];
    void *label_set; /* writing side only */
    int32_t offset;  /* writing side only */
    uint64_t storage_width;
    uint64_t user_width; /* writing side only */
    vq_value missing_ranges[32];
    int32_t missing_ranges_count;
    int32_t measure;
    int32_t alignment;
    int32_t display_width;
    int32_t skip;
    int32_t index_after_skipping;
    int32_t omit_blank_strings;
    uint64_t converted_length;
} vq_variable_t;

typedef struct vq_metadata {
    int64_t row_count;
    int64_t var_count;
    int64_t creation_time;
    int64_t modified_time;
    int32_t file_format_version;
    int32_t compression;
    int32_t endianness;
    const char *table_name;
    const char *file_label;
    const char *file_encoding;
    unsigned int file_format_is_64bit : 1;
    uint64_t multiple_response_sets_length;
    const void *multiple_response_sets;
} vq_metadata;

vq_type_class_t vq_type_class(vq_type type);

vq_type vq_value_type(vq_value value);
vq_type_class_t vq_value_type_class(vq_value value);
char vq_value_tag(vq_value value);
int vq_value_is_system_missing(vq_value value);
int vq_value_is_tagged_missing(vq_value value);
int vq_value_is_missing(vq_value value, const vq_variable_t *variable);
int vq_value_is_defined_missing(vq_value value, const vq_variable_t *variable);

const char *vq_string_value(vq_value value);
int8_t vq_int8_value(vq_value value);
int16_t vq_int16_value(vq_value value);
int32_t vq_int32_value(vq_value value);
float vq_float_value(vq_value value);
double vq_double_value(vq_value value);

const char *vq_variable_get_name(const vq_variable_t *variable);
const char *vq_variable_get_label(const vq_variable_t *variable);
const char *vq_variable_get_format(const vq_variable_t *variable);
const char *vq_variable_get_informat(const vq_variable_t *variable);
vq_type vq_variable_get_type(const vq_variable_t *variable);
vq_type_class_t vq_variable_get_type_class(const vq_variable_t *variable);
int vq_variable_get_index(const vq_variable_t *variable);
int vq_variable_get_index_after_skipping(const vq_variable_t *variable);
uint64_t vq_variable_get_storage_width(const vq_variable_t *variable);
int vq_variable_get_measure(const vq_variable_t *variable);
int vq_variable_get_alignment(const vq_variable_t *variable);
int vq_variable_get_display_width(const vq_variable_t *variable);
int vq_variable_get_missing_ranges_count(const vq_variable_t *variable);
vq_value vq_variable_get_missing_range_lo(const vq_variable_t *variable, int i);
vq_value vq_variable_get_missing_range_hi(const vq_variable_t *variable, int i);
vq_error vq_variable_add_missing_double_range(vq_variable_t *variable, double lo, double hi);
vq_error vq_variable_add_missing_double_value(vq_variable_t *variable, double value);
vq_error vq_variable_add_missing_string_range(vq_variable_t *variable, const char *lo, const char *hi);
vq_error vq_variable_add_missing_string_value(vq_variable_t *variable, const char *value);

int64_t vq_get_row_count(const vq_metadata *metadata);
int32_t vq_get_var_count(const vq_metadata *metadata);
int64_t vq_get_creation_time(const vq_metadata *metadata);
int64_t vq_get_modified_time(const vq_metadata *metadata);
int vq_get_file_format_version(const vq_metadata *metadata);
int vq_get_file_format_is_64bit(const vq_metadata *metadata);
int vq_get_compression(const vq_metadata *metadata);
int vq_get_endianness(const vq_metadata *metadata);
const char *vq_get_table_name(const vq_metadata *metadata);
const char *vq_get_file_label(const vq_metadata *metadata);
const char *vq_get_file_encoding(const vq_metadata *metadata);
uint64_t vq_get_multiple_response_sets_length(const vq_metadata *metadata);
const void *vq_get_multiple_response_sets(const vq_metadata *metadata);

/* ---- handlers ----------------------------------------------------------------- */

typedef int (*vq_metadata_handler)(vq_metadata *metadata, void *ctx);
typedef int (*vq_note_handler)(int note_index, const char *note, void *ctx);
typedef int (*vq_variable_handler)(int index, vq_variable_t *variable, const char *val_labels,
                                   void *ctx);
typedef int (*vq_fweight_handler)(vq_variable_t *variable, void *ctx);
/* Row numbers (obs_index, row counts, the row window) are 64-bit: a file may hold more
 * rows than a 32-bit count reaches. */
typedef int (*vq_value_handler)(int64_t obs_index, vq_variable_t *variable, vq_value value, void *ctx);
typedef int (*vq_value_label_handler)(const char *val_labels, vq_value value, const char *label,
                                      void *ctx);
typedef void (*vq_error_handler)(const char *error_message, void *ctx);
typedef int (*vq_progress_handler)(double progress, void *ctx);

typedef int (*vq_open_handler)(const char *path, void *io_ctx);
typedef int (*vq_close_handler)(void *io_ctx);
typedef int64_t (*vq_seek_handler)(int64_t offset, int whence, void *io_ctx);
typedef ssize_t (*vq_read_handler)(void *buf, size_t nbyte, void *io_ctx);
typedef vq_error (*vq_update_handler)(int32_t file_size, vq_progress_handler progress_handler,
                                      void *user_ctx, void *io_ctx);

/* Numeric cells in bulk, for a user that keeps its values in columns of doubles: rather
 * than one value-handler call per cell, the decoder stores each numeric cell of a
 * delivered row straight into the user's column and calls the row handler once the row
 * is complete. `columns` has `column_count` entries, one per variable index: the column
 * that variable's cells go to, or NULL to hand them to the value handler as usual (which
 * entries are NULL must not change once rows are delivered). The cell of the row being
 * decoded goes to columns[index][row]. `missing_values` (256 doubles) gives what a
 * missing cell is stored as: the entry of the tag letter ('A' to 'Z', '_') for a special
 * missing value, entry 1 for the plain one; without a table every missing cell is the
 * quiet NaN. The record belongs to the user, who may move `columns` entries and `row`
 * from the row handler: both are read again for every row. */
typedef struct vq_number_target {
    double *const *columns;
    size_t column_count;
    size_t row;
    const double *missing_values;
} vq_number_target;

/* One string cell of a row handed over in bulk: `length` bytes at `text` (not
 * NUL-terminated; trailing blanks and NULs dropped, converted to the handler encoding),
 * for the user's column `column`. */
typedef struct vq_text_cell {
    const char *text;
    size_t length;
    int32_t column;
} vq_text_cell;

/* String cells in bulk, for a user that appends a row's texts in one go: with a row
 * handler set, rather than one value-handler call per string cell, the decoder lists the
 * row's string cells and calls the row handler once the row is complete. `columns` has
 * `column_count` entries, one per variable index: the user's column number for that
 * variable's texts (0 or more), or VQ_TEXT_PER_CELL to hand its cells to the value
 * handler as usual. Which variables are listed, and their omit_blank_strings flags, are
 * taken when rows start and must not change afterwards. Before each row-handler call the
 * decoder sets `cells` to the row's listed cells, in variable order, and `cell_count` to
 * their number; a blank cell of a variable with omit_blank_strings set is left out, as
 * the value handler would not see it. The texts point into the row itself, or into a
 * conversion area of the parse for texts that conversion changed: both are valid only
 * until the row handler returns, so the user copies what it keeps. The conversion area
 * holds a slot of the widest cell's converted size per listed column; when that would
 * pass VQ_MAX_MALLOC_SIZE, no column is listed and every string cell goes to the value
 * handler, so a user of the target takes texts there too. */
#define VQ_TEXT_PER_CELL (-1)
typedef struct vq_text_target {
    const int32_t *columns;
    size_t column_count;
    const vq_text_cell *cells;
    size_t cell_count;
} vq_text_target;

/* Called once per delivered row, after its numeric cells went to the number target, its
 * listed string cells to the text target and its other cells to the value handler. Any
 * non-zero result stops the parse with VQ_ERR_ABORTED. */
typedef int (*vq_row_handler)(int64_t obs_index, void *ctx);

typedef struct vq_io {
    vq_open_handler open_handler;
    vq_close_handler close_handler;
    vq_seek_handler seek_handler;
    vq_read_handler read_handler;
    vq_update_handler update_handler;
    void *io_ctx;
    int32_t io_ctx_owned;
} vq_io;

/* Why the decoder would refuse a file, judged from its size and first bytes alone (the
 * first that applies): it is empty, it starts with a compressor's magic number, it lacks
 * the SAS7BDAT signature, it ends before its header states the page count, or it holds
 * fewer whole pages than the header declares. */
typedef enum vq_refusal_e {
    VQ_REFUSAL_NONE = 0,
    VQ_REFUSAL_EMPTY,
    VQ_REFUSAL_COMPRESSED,
    VQ_REFUSAL_NO_SIGNATURE,
    VQ_REFUSAL_HEADER_TRUNCATED,
    VQ_REFUSAL_PAGES_TRUNCATED
} vq_refusal;

/* Facts about the file a parse found, for explaining a failure. Filled by the decoder
 * when the caller asked for them (vq_set_file_facts); -1 means not known. */
typedef struct vq_file_facts {
    int64_t file_size;
    vq_refusal refusal;
    char compression[8];   /* with VQ_REFUSAL_COMPRESSED: "gzip", "bzip2", "xz", "zip", "zstd" */
    int32_t charset_code;  /* the header's character-set code */
    char charset_name[64]; /* the character set a conversion could not be opened for, or "" */
    int64_t header_size;
    int64_t page_size;
    int64_t page_count;    /* declared */
    int64_t pages_present; /* whole pages after the header */
    int open_error_number; /* errno of a failed open, 0 when none was left */
} vq_file_facts;

/* Resets `facts` to "nothing known". */
void vq_file_facts_reset(vq_file_facts *facts);

typedef struct vq_parser {
    vq_metadata_handler metadata_handler;
    vq_note_handler note_handler;
    vq_variable_handler variable_handler;
    vq_fweight_handler fweight_handler;
    vq_value_handler value_handler;
    vq_value_label_handler value_label_handler;
    vq_error_handler error_handler;
    vq_progress_handler progress_handler;
    vq_io *io;
    const char *file_character_encoding;
    const char *handler_character_encoding;
    int64_t row_limit;
    int64_t row_offset;
    vq_row_handler row_handler;
    vq_number_target *number_target; /* borrowed */
    vq_text_target *text_target;     /* borrowed */
    vq_file_facts *file_facts;       /* borrowed; NULL: not wanted */
    int64_t first_page;              /* page range, see vq_set_page_range */
    int64_t end_page;
} vq_parser;

vq_parser *vq_parser_init(void);
void vq_parser_free(vq_parser *parser);

vq_error vq_set_metadata_handler(vq_parser *parser, vq_metadata_handler handler);
vq_error vq_set_note_handler(vq_parser *parser, vq_note_handler handler);
vq_error vq_set_variable_handler(vq_parser *parser, vq_variable_handler handler);
vq_error vq_set_fweight_handler(vq_parser *parser, vq_fweight_handler handler);
vq_error vq_set_value_handler(vq_parser *parser, vq_value_handler handler);
vq_error vq_set_value_label_handler(vq_parser *parser, vq_value_label_handler handler);
vq_error vq_set_error_handler(vq_parser *parser, vq_error_handler handler);
vq_error vq_set_progress_handler(vq_parser *parser, vq_progress_handler handler);
/* Per-row delivery, with the numeric cells stored in bulk into `target` (which may be
 * NULL: every cell then goes to the value handler, and the row handler still marks the
 * end of each row). The target is borrowed and must outlive the parse. */
vq_error vq_set_row_handler(vq_parser *parser, vq_row_handler handler, vq_number_target *target);
/* The string cells listed in bulk for the row handler (NULL: every string cell goes to
 * the value handler). Used only with a row handler; borrowed, it must outlive the parse. */
vq_error vq_set_text_target(vq_parser *parser, vq_text_target *target);

vq_error vq_set_open_handler(vq_parser *parser, vq_open_handler handler);
vq_error vq_set_close_handler(vq_parser *parser, vq_close_handler handler);
vq_error vq_set_seek_handler(vq_parser *parser, vq_seek_handler handler);
vq_error vq_set_read_handler(vq_parser *parser, vq_read_handler handler);
vq_error vq_set_update_handler(vq_parser *parser, vq_update_handler handler);
vq_error vq_set_io_ctx(vq_parser *parser, void *io_ctx);

vq_error vq_set_file_character_encoding(vq_parser *parser, const char *encoding);
vq_error vq_set_handler_character_encoding(vq_parser *parser, const char *encoding);
vq_error vq_set_row_limit(vq_parser *parser, int64_t row_limit);
vq_error vq_set_row_offset(vq_parser *parser, int64_t row_offset);
/* Only the rows stored on pages [first_page, end_page) are delivered (an end_page of 0
 * or past the last page: to the end of the file), in the file's order; the row window
 * (offset, limit) then applies to those rows, and the metadata's row count is theirs.
 * The header and the pages describing the table are read as always; of the pages before
 * the range only the headers, pointer tables and deleted-row bitmaps are read, and no
 * page after the range is read for rows. A row reached through a code-3 entry belongs to
 * the page of that entry. A negative page, or an end_page not after first_page (other
 * than 0), is refused with VQ_ERR_INVALID_FILE and leaves the setting unchanged. */
vq_error vq_set_page_range(vq_parser *parser, int64_t first_page, int64_t end_page);
/* The record a parse fills with what it found out about the file (see vq_file_facts). */
vq_error vq_set_file_facts(vq_parser *parser, vq_file_facts *facts);

/* ---- size-limited allocation ------------------------------------------------- */

/* The largest block handed out for a size that may come from a file. */
#define VQ_MAX_MALLOC_SIZE 0x1000000

void *vq_malloc(size_t size);
void *vq_calloc(size_t count, size_t size);
void *vq_realloc(void *block, size_t size);

/* ---- text conversion ------------------------------------------------------------ */

/* An open character-set converter, or NULL for none: an iconv descriptor, or the
 * built-in table of a character set the platform's iconv does not know. */
typedef struct vq_converter_s *vq_converter;

/* Opens a converter; returns NULL when neither the platform nor the built-in tables
 * (which convert into UTF-8 only) know the pair of names. */
vq_converter vq_converter_open(const char *to_encoding, const char *from_encoding);
void vq_converter_close(vq_converter converter);

vq_error vq_convert(char *dst, size_t dst_len, const char *src, size_t src_len, vq_converter converter);
vq_error vq_convert_notrim(char *dst, size_t dst_len, const char *src, size_t src_len,
                           vq_converter converter);
/* Returns -1 (and writes nothing) for a blank cell when omit_blank is set. */
vq_error vq_convert_sas_cell(char *dst, size_t dst_len, const char *src, size_t src_len,
                             vq_converter converter, int omit_blank, uint64_t *converted_length);
vq_error vq_convert_worker(char *dst, size_t dst_len, const char *src, size_t src_len,
                           vq_converter converter, int trim_spaces, int omit_blank,
                           uint64_t *converted_length);

/* ---- default file handlers -------------------------------------------------------- */

int unistd_open_handler(const char *path, void *io_ctx);
int unistd_close_handler(void *io_ctx);
int64_t unistd_seek_handler(int64_t offset, int whence, void *io_ctx);
ssize_t unistd_read_handler(void *buf, size_t nbytes, void *io_ctx);
vq_error unistd_update_handler(int32_t file_size, vq_progress_handler progress_handler,
                               void *user_ctx, void *io_ctx);
vq_error unistd_io_init(vq_parser *parser);
int open_with_unicode(const char *path, int oflag);

/* ---- byte order and sign representation ------------------------------------------- */

int machine_is_little_endian(void);
uint16_t byteswap2(uint16_t value);
uint32_t byteswap4(uint32_t value);
uint64_t byteswap8(uint64_t value);
float byteswap_float(float value);
double byteswap_double(double value);
int8_t ones_to_twos_complement1(int8_t value);
int16_t ones_to_twos_complement2(int16_t value);
int32_t ones_to_twos_complement4(int32_t value);
int8_t twos_to_ones_complement1(int8_t value);
int16_t twos_to_ones_complement2(int16_t value);
int32_t twos_to_ones_complement4(int32_t value);

/* ---- the SAS7BDAT decoder's one entry point ----------------------------------------- */

vq_error vq_parse_sas7bdat(vq_parser *parser, const char *path, void *user_ctx);

#ifdef __cplusplus
}
#endif

#endif
