/* The SAS7BDAT decoder's internal records and operations: the file header, the parse
 * state shared by the page, text, column and row code, the text locators, pointer
 * entries and column descriptors. Plain C-style C++ with C linkage; every operation
 * returns a vq_error unless noted. */
#ifndef VORLIQ_SAS7BDAT_H
#define VORLIQ_SAS7BDAT_H

#include "vq.h"
#include "sas_epoch.h"

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SAS_MIN_SIZE 1024
#define SAS_MAX_SIZE 16777216
#define SAS_MAX_PAGE_COUNT 16777216
#define SAS_MAX_TEXT_BLOCKS 0x200000
/* The most rows (deleted ones included) a file may declare: every count up to it is an
 * exact double, as R and other consumers hold counts. */
#define SAS_MAX_ROWS 9007199254740992LL
#define SAS_MESSAGE_SIZE 2048

/* ---- file header --------------------------------------------------------------- */

extern const unsigned char sas7bdat_magic_number[32];
extern const unsigned char sas7bdat_magic_number_alt[32];
extern const unsigned char sas7bcat_magic_number[32];

typedef struct sas_charset_entry {
    int32_t code;
    char name[32];
} sas_charset_entry;

#define SAS_CHARSET_TABLE_SIZE 75
extern const sas_charset_entry sas_charset_table[SAS_CHARSET_TABLE_SIZE];

/* The name for a character-set code, or NULL when the code is not in the table. */
const char *sas_charset_name(int code);

typedef struct sas_header_info {
    int is_little_endian;
    int is_64bit;
    int regular_release;
    int release_major;
    int release_minor;
    int release_revision;
    int header_pad;
    int64_t page_size;
    int64_t page_header_size;
    int64_t pointer_size;
    int64_t page_count;
    int64_t header_size;
    int64_t created;
    int64_t modified;
    char table_name[32];
    int charset_code;
    const char *charset_name;
    /* Set by the caller when the texts will be read in an encoding the caller names:
     * a character-set code missing from the table is then no reason to refuse the file
     * (charset_name stays NULL). Zero, as a zero-filled record has it, refuses the code. */
    int charset_named_by_caller;
} sas_header_info;

vq_error sas_read_header(vq_io *io, sas_header_info *hinfo, vq_error_handler error_handler,
                         void *user_ctx);

uint16_t sas_read2(const unsigned char *data, int swap);
uint32_t sas_read4(const unsigned char *data, int swap);
uint64_t sas_read8(const unsigned char *data, int swap);
int64_t sas_subheader_remainder(int64_t length, int64_t signature_size);

/* Seconds since 1960 (minus an offset) as seconds since 1970, clamped to 32 bits; 0 for NaN. */
int64_t sas_convert_timestamp(double seconds_1960, double offset);

/* ---- facts about a refused file ---------------------------------------------------- */

/* Judges a file from its size and its first `length` bytes (up to 512 are looked at):
 * sets file_size, refusal, compression, charset_code and the page geometry of `facts`
 * as far as the bytes show them. A plain function of its arguments. */
void sas7bdat_assess_head(const unsigned char *bytes, size_t length, int64_t file_size,
                          vq_file_facts *facts);
/* Sets the page geometry of `facts` from a header read whole, and pages_present and the
 * refusal (none or truncated pages) from the file size. */
void sas7bdat_assess_geometry(int64_t file_size, int64_t header_size, int64_t page_size,
                              int64_t page_count, vq_file_facts *facts);
/* At the end of a parse that returned `retval`: fills the caller's facts, if it asked for
 * them. A parse that failed before its header was read whole reads the file's first
 * bytes again (through the unwatched handlers) to judge them. */
void sas7bdat_record_facts(struct sas7bdat_parse_state *ctx, const sas_header_info *hinfo, vq_error retval);

/* ---- pages, pointers, signatures ---------------------------------------------- */

#define SAS_PAGE_TYPE_DATA 0x0100
#define SAS_PAGE_TYPE_MIX 0x0200
#define SAS_PAGE_TYPE_KIND_MASK 0x0F00
#define SAS_PAGE_TYPE_SKIP_MASK 0x9000
#define SAS_PAGE_TYPE_BITMAP 0x0080

typedef enum sas_page_kind {
    SAS_PAGE_META = 0,
    SAS_PAGE_DATA = 1,
    SAS_PAGE_SKIPPED = 2,
    SAS_PAGE_MIX = 3
} sas_page_kind;

sas_page_kind sas7bdat_page_kind(uint16_t page_type);

enum {
    SAS_COMPRESSION_NONE = 0,
    SAS_COMPRESSION_IGNORE = 1,
    SAS_COMPRESSION_ROW = 2,
    SAS_COMPRESSION_REFERENCE = 3,
    SAS_COMPRESSION_TRUNCATED = 4,
    SAS_COMPRESSION_DELETED = 5,
    SAS_COMPRESSION_REFERENCED_COMPRESSED = 6,
    SAS_COMPRESSION_UNUSED_9 = 9,
    SAS_COMPRESSION_UNUSED_13 = 13
};

enum {
    SAS_SUBHEADER_UNKNOWN = 0,
    SAS_SUBHEADER_ROW_SIZE = 1,
    SAS_SUBHEADER_COLUMN_SIZE = 2,
    SAS_SUBHEADER_COUNTS = 3,
    SAS_SUBHEADER_COLUMN_FORMAT = 4,
    SAS_SUBHEADER_COLUMN_ATTRS = 5,
    SAS_SUBHEADER_COLUMN_TEXT = 6,
    SAS_SUBHEADER_COLUMN_LIST = 7,
    SAS_SUBHEADER_COLUMN_NAME = 8,
    SAS_SUBHEADER_IGNORED = 9
};

typedef struct sas7bdat_pointer_entry {
    uint64_t offset;
    uint64_t length;
    uint8_t compression;
    uint8_t type;
} sas7bdat_pointer_entry;

typedef struct sas_text_locator {
    uint16_t block;
    uint16_t offset;
    uint16_t length;
} sas_text_locator;

/* Pages named by code-3 (referenced row) entries are kept in a few slots, least
 * recently used first out, so that references going back and forth between a few pages
 * read each of them once. The slots together hold at most SAS_SIDE_PAGE_CACHE_LIMIT
 * bytes (at least two slots). Whatever the pattern, the pages read for references may
 * total at most SAS_REFERENCE_READ_FACTOR times the file's size: a sound file reads each
 * page it references about once, and a damaged one must not keep a reader busy for hours. */
#define SAS_SIDE_PAGE_SLOTS 4
#define SAS_SIDE_PAGE_CACHE_LIMIT (32 << 20)
#define SAS_REFERENCE_READ_FACTOR 4

typedef struct sas7bdat_side_page {
    unsigned char *bytes; /* page_size bytes, owned; NULL until the slot is first used */
    int64_t index;        /* page held, -1 for none */
    uint64_t last_use;
} sas7bdat_side_page;

typedef struct sas7bdat_column_desc {
    sas_text_locator name_ref;
    sas_text_locator format_ref;
    sas_text_locator informat_ref;
    sas_text_locator label_ref;
    int index;
    uint64_t offset;
    uint32_t width;
    vq_type type;
    int format_width;
    int format_decimals;
    int informat_width;
    int informat_decimals;
} sas7bdat_column_desc;

/* A numeric column stored in bulk: where its cells sit in a row and whose they are. */
typedef struct sas7bdat_number_cell {
    uint32_t offset;
    uint32_t width;
    uint32_t index;
} sas7bdat_number_cell;

/* A string column listed in bulk: where its cells sit in a row, its column number, its
 * index (for messages), the user's column number, and whether a blank cell is left out. */
typedef struct sas7bdat_text_column {
    uint32_t offset;
    uint32_t width;
    uint32_t column;
    uint32_t index;
    int32_t target;
    int omit_blank;
} sas7bdat_text_column;

/* How the rows are delivered once a row handler is set, worked out at the first
 * delivered row for the columns, row length and cell buffer of that moment (and again
 * should they change): the numeric cells stored in bulk, the string cells listed in
 * bulk, the other cells handed one by one to the value handler, and the stored double
 * for every tag byte of a missing value. */
typedef struct sas7bdat_row_plan {
    int ready;
    const sas7bdat_column_desc *columns; /* what the plan was made for */
    uint32_t column_count;
    uint32_t row_length;
    uint64_t cell_buffer_size;
    sas7bdat_number_cell *numbers; /* owned */
    uint32_t number_count;
    int all_wide;      /* every one of those cells has 8 bytes */
    int in_file_order; /* some selected cell cannot be decoded: rows go column by column */
    uint32_t *cells; /* owned: column numbers of the cells for the value handler */
    uint32_t cell_count;
    /* Texts in bulk: the columns, the row's listed cells, and the conversion area, one
     * slot of cell_buffer_size bytes per listed column (owned, all three). */
    sas7bdat_text_column *texts;
    uint32_t text_count;
    vq_text_cell *text_cells;
    char *conversion_area;
    double missing_by_tag_byte[256];
} sas7bdat_row_plan;

typedef struct sas7bdat_parse_state {
    vq_metadata_handler metadata_handler;
    vq_note_handler note_handler;
    vq_variable_handler variable_handler;
    vq_fweight_handler fweight_handler;
    vq_value_handler value_handler;
    vq_value_label_handler value_label_handler;
    vq_error_handler error_handler;
    vq_progress_handler progress_handler;
    vq_row_handler row_handler;
    vq_number_target *number_target;
    vq_text_target *text_target;
    sas7bdat_row_plan row_plan;

    int64_t file_size;
    int is_little_endian;
    int is_64bit;
    int regular_release;
    void *user_ctx;
    vq_io *io;              /* io_watch, which forwards to parser_io */
    vq_io *parser_io;       /* the parser's handlers */
    vq_io io_watch;
    int io_failed;          /* a file handler reported a failure */
    int io_error_number;    /* the error number it left (0 when it set none) */
    int swap_bytes;
    int columns_announced;
    int row_size_seen; /* a row size subheader has been handled */

    uint32_t row_length;
    uint32_t column_count;
    /* Row counts are 64-bit: a file may hold more rows than 32 bits count. */
    uint64_t page_row_count;
    uint64_t total_rows;
    uint64_t rows_delivered;
    uint64_t deleted_seen;
    uint64_t rows_wanted;
    uint64_t deleted_rows;
    uint64_t rows_to_skip;

    int64_t header_size;
    int64_t page_count;
    int64_t page_size;

    unsigned char *page_buffer;
    unsigned char *row_buffer;
    unsigned char *tally_buffer; /* page_size bytes, owned; NULL until a page is tallied */
    sas7bdat_side_page side_pages[SAS_SIDE_PAGE_SLOTS];
    uint64_t side_page_clock;
    uint64_t reference_bytes_read;
    uint64_t entry_row_bytes; /* stored bytes of the rows handled from pointer entries */

    int64_t page_header_size;
    int64_t signature_size;
    int64_t pointer_size;

    int text_block_count;
    int text_block_capacity;
    uint64_t text_bytes;
    uint64_t *text_block_sizes;
    unsigned char **text_blocks;
    int64_t text_pass_page;
    int text_pass_complete;
    int late_scan_done;
    /* Blocks from late_text_first on came from the late scan. The late scan reads the
     * pages at the end of the file first; pages [unread_text_first, unread_text_end)
     * between the text pass and those pages hold rows and were not read for text, on
     * the ground that rows and column text do not share pages past the first ones.
     * late_text_used is set once a locator was resolved with that numbering, which
     * text found on those pages later would contradict. */
    int late_text_first;
    int late_text_used;
    int64_t unread_text_first;
    int64_t unread_text_end;
    int unread_before_rows;         /* that range ends at a page holding rows */
    int unread_data_seen;           /* the row pass met a data page in that range */
    int64_t unread_text_after_data; /* first page with text after it there, or -1 */
    int64_t row_pass_page;          /* the page the row pass is handling */

    int name_count;
    int attribute_count;
    int format_count;
    uint64_t max_column_width;

    char *cell_buffer;
    uint64_t cell_buffer_size;

    int column_capacity;
    sas7bdat_column_desc *columns;
    vq_variable_t **variables;

    const char *file_encoding;
    const char *handler_encoding;
    vq_converter converter;
    int ascii_unchanged; /* the converter maps every ASCII byte to itself */
    int utf8_unchanged;  /* UTF-8 to UTF-8: well-formed text passes unchanged */
    int utf8_output;     /* the handler encoding is UTF-8: converted text is checked */

    int64_t created;
    int64_t modified;
    int release_major;

    char table_name[129];
    char file_label[1025];
    char message[SAS_MESSAGE_SIZE];
    unsigned int uses_rdc : 1;
    unsigned int header_read : 1; /* the header was read whole; its geometry is known */
    vq_file_facts *file_facts;    /* borrowed from the parser; NULL: not wanted */

    /* The page range asked for (pages [range_first_page, range_end_page); an end of 0
     * is the end of the file) and the row window as asked, which applies to the rows of
     * that range. */
    int64_t range_first_page;
    int64_t range_end_page;
    uint64_t row_offset_asked;
    uint64_t row_limit_asked;
} sas7bdat_parse_state;

/* Formats a diagnostic into the state's message buffer and hands it to the error
 * handler, only when one is set. The format check is left to the POSIX builds: MinGW's
 * printf archetype is Microsoft's, which would flag the %lld the messages use. */
void sas7bdat_report(sas7bdat_parse_state *ctx, const char *format, ...)
#if defined(__GNUC__) && !defined(_WIN32)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

int sas7bdat_signature_kind(uint32_t signature);
int sas7bdat_read_signature(const sas7bdat_parse_state *ctx, const unsigned char *subheader);
vq_error sas7bdat_read_pointer(const sas7bdat_parse_state *ctx, const unsigned char *entry,
                               uint64_t bytes_left, sas7bdat_pointer_entry *out);
vq_error sas7bdat_check_pointer(const sas7bdat_parse_state *ctx,
                                const sas7bdat_pointer_entry *entry, int64_t page_size,
                                uint64_t pointer_count);
sas_text_locator sas7bdat_read_locator(const sas7bdat_parse_state *ctx, const unsigned char *data);

/* Resizes an owned block through vq_realloc. A size of 0 or above the allocation limit
 * is refused without touching the block; on any refusal the block stays valid and owned
 * by the caller, so it is released on the caller's one release path. */
vq_error sas7bdat_grow(void **block, uint64_t size);

/* Routes the parse's file operations through forwarding handlers that note failures. */
void sas7bdat_watch_io(sas7bdat_parse_state *ctx, vq_io *parser_io);

/* Reports that the file is shorter than its header declares, with the declared and the
 * present sizes; when `wanted` is not 0, also the `wanted` bytes from `at` that a read
 * needed. */
void sas7bdat_report_truncation(sas7bdat_parse_state *ctx, int64_t at, uint64_t wanted);

/* Position of the file, or -1. */
int64_t sas7bdat_tell(const sas7bdat_parse_state *ctx);
/* Reads exactly `size` bytes: VQ_ERR_READ_FILE on -1 or a short read; a short read is
 * reported as a truncated file. */
vq_error sas7bdat_read_exact(sas7bdat_parse_state *ctx, void *buffer, size_t size);
/* Seeks to the start of page `page`, reporting the page-position message on failure. */
vq_error sas7bdat_seek_page(sas7bdat_parse_state *ctx, int64_t page);
void sas7bdat_report_page_error(sas7bdat_parse_state *ctx, int64_t page);

/* ---- text blocks ----------------------------------------------------------------- */

vq_error sas7bdat_collect_text(sas7bdat_parse_state *ctx, const unsigned char *page,
                               int early_stop, int *rows_present);
vq_error sas7bdat_scan_text_pages(sas7bdat_parse_state *ctx, int64_t first_page, int early_stop);
vq_error sas7bdat_resolve_text(sas7bdat_parse_state *ctx, char *dst, size_t dst_len,
                               sas_text_locator locator);
/* VQ_ERR_CONVERT_INVALID when converted text going to a UTF-8 handler encoding is not
 * well-formed UTF-8 (some converters pass code points beyond U+10FFFF), else none. */
vq_error sas7bdat_check_utf8_output(const sas7bdat_parse_state *ctx, const char *text);
/* Row pass: `page` (in the page buffer) is about to be handled, and a column text
 * subheader met on it. Together they refuse a file in which the rows pages that the
 * late scan did not read hold column text that would have changed the numbering the
 * columns were already named with. */
vq_error sas7bdat_row_pass_page(sas7bdat_parse_state *ctx, int64_t page);
vq_error sas7bdat_row_pass_text(sas7bdat_parse_state *ctx);
void sas7bdat_free_text_blocks(sas7bdat_parse_state *ctx);

/* ---- column subheaders and announcement -------------------------------------------- */

vq_error sas7bdat_reserve_columns(sas7bdat_parse_state *ctx, uint64_t count);
vq_error sas7bdat_handle_subheader(sas7bdat_parse_state *ctx, const unsigned char *subheader,
                                   uint64_t length, int kind);
vq_error sas7bdat_finish_format(char *text, size_t text_size, int width, int decimals);
vq_error sas7bdat_announce_columns(sas7bdat_parse_state *ctx, int compressed);
/* Announces the columns unless that has been done. */
vq_error sas7bdat_announce_once(sas7bdat_parse_state *ctx, int compressed);
void sas7bdat_free_columns(sas7bdat_parse_state *ctx);

/* 1 when converting from `from_encoding` to `to_encoding` leaves every text made of
 * ASCII bytes unchanged (tested once on a separate converter, so that shift states of
 * encodings like ISO-2022 rule it out); string cells of only ASCII bytes then need no
 * conversion. */
int sas7bdat_conversion_keeps_ascii(const char *to_encoding, const char *from_encoding);
/* 1 when the converter reads and writes UTF-8 and gives back unchanged a probe of two-,
 * three- and four-byte characters; complete, well-formed UTF-8 cells then need no
 * conversion. */
int sas7bdat_conversion_keeps_utf8(const char *to_encoding, const char *from_encoding);

/* ---- referenced rows ------------------------------------------------------------------ */

/* Delivers the row that a code-3 entry names (its offset a 1-based page number, its
 * length a 1-based entry number on that page). */
vq_error sas7bdat_referenced_row(sas7bdat_parse_state *ctx, const sas7bdat_pointer_entry *entry);
void sas7bdat_free_side_pages(sas7bdat_parse_state *ctx);

/* ---- rows --------------------------------------------------------------------------- */

vq_error sas7bdat_page_rows(sas7bdat_parse_state *ctx, const unsigned char *first_row,
                            const unsigned char *page, uint16_t page_type, int64_t page_size);
vq_error sas7bdat_deliver_row(const unsigned char *row, sas7bdat_parse_state *ctx);
/* The rows of a table without columns that its pages do not store (they hold no bytes,
 * so the row size subheader's count is all there is of them): each is delivered as a
 * row without cells, up to the rows wanted. */
vq_error sas7bdat_deliver_unstored_rows(sas7bdat_parse_state *ctx);
/* Whether the parse hands rows to the user at all (a value or a row handler). */
int sas7bdat_delivers_rows(const sas7bdat_parse_state *ctx);
void sas7bdat_free_row_plan(sas7bdat_parse_state *ctx);
vq_error sas7bdat_expand_row(const unsigned char *source, uint64_t length,
                             sas7bdat_parse_state *ctx);
/* Counts the `stored_length` bytes of a row about to be handled from a pointer entry
 * (directly or through a code-3 reference, compressed or not). The rows of a sound file
 * each have bytes of their own, so together they hold at most the file's bytes. Entries
 * that name the same bytes again and again would let a small file cost unbounded work
 * (one compressed row of a few kilobytes expands to up to 16 MiB, and each such entry
 * takes only a pointer's bytes), so going past the file's size refuses the file as
 * damaged. Nothing is counted once the row window is full. */
vq_error sas7bdat_take_entry_row(sas7bdat_parse_state *ctx, uint64_t stored_length);
void sas_assign_tag(vq_value *value, uint8_t tag);
/* Decodes a stored numeric cell of 1 to 8 bytes; the pattern is assembled arithmetically,
 * so the host byte order does not matter. */
uint64_t sas7bdat_numeric_bits(const unsigned char *cell, uint32_t width, int is_little_endian);
vq_value sas7bdat_numeric_value(const unsigned char *cell, uint32_t width, int is_little_endian);
/* Start of the rows on a mix page whose pointer table ends at `table_end`. */
uint64_t sas7bdat_mix_row_start(const unsigned char *page, uint64_t table_end, int64_t page_size,
                                int regular_release);

/* ---- rows per page, from page headers ------------------------------------------------ */

enum { SAS_TALLY_PLAIN_ROWS = 1, SAS_TALLY_ENTRY_ROWS = 2 };

/* What a page holds for the row pass, told without reading its rows. */
typedef struct sas7bdat_page_tally {
    uint16_t page_type;
    uint16_t block_count;  /* a data page's rows, deleted ones included */
    uint64_t live_rows;    /* rows it stores that are not deleted, code-3 references included */
    uint64_t deleted_rows; /* rows it stores that are deleted (bitmap or code 5) */
    int holds_subheaders;  /* the page describes the table too: it must be decoded */
    int irregular;         /* something the row pass would refuse: it must be decoded */
    int announces;         /* 0, or how its first rows announce the columns (SAS_TALLY_*) */
} sas7bdat_page_tally;

/* Tallies page `page`. Not `whole`: reads its header, pointer table, the signatures of
 * uncompressed entries that may be rows and its deleted-row bitmap, each where it sits,
 * and stops at the first subheader. `whole`: reads the page whole and tallies it all.
 * A mix page's rows are walked with `mix_row_count`, at most `rows_left`. Uses the
 * tally buffer; the file position is left anywhere. */
vq_error sas7bdat_tally_page(sas7bdat_parse_state *ctx, int64_t page, int whole, uint64_t mix_row_count,
                             uint64_t rows_left, sas7bdat_page_tally *tally);
/* Row pass, rows still to skip: passes over page `page` without reading its rows when
 * all of them are to be skipped and it holds no subheader (*passed = 1), doing the rest
 * of what decoding it would have done; the file position is then anywhere. Otherwise
 * *passed = 0, the page is to be decoded and the file position is at its start. */
vq_error sas7bdat_pass_over_page(sas7bdat_parse_state *ctx, int64_t page, int *passed);
/* With the row size known: turns the page range into the row window of the rows its
 * pages hold (the window asked for applies within them), tallying the pages up to the
 * range's end; the file position is kept. */
vq_error sas7bdat_apply_page_range(sas7bdat_parse_state *ctx);

/* ---- decompression ---------------------------------------------------------------- */

int64_t sas_rle_decompress(unsigned char *dst, uint64_t dst_len, const unsigned char *src,
                           uint64_t src_len);
int64_t sas_rdc_decompress(unsigned char *dst, uint64_t dst_len, const unsigned char *src,
                           uint64_t src_len);

#ifdef __cplusplus
}
#endif

#endif
