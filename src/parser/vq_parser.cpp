// The parser object: its handler table, I/O record, encodings and row window.
#include "vq.h"

#include <stdlib.h>
#include <string.h>

// Creates, configures and releases the object that carries a parse's settings. Creation makes two
// zeroed blocks, the parser and its I/O record, so a setting starts as zero or null unless the I/O
// setup or the encoding default fills it. The setters then store what they are given, those for
// file access in the I/O record and the rest in the parser itself. They use the parser without a
// null check, so the result of creation must be tested first. Only the page range setter can
// refuse its arguments.
vq_parser *vq_parser_init(void) {
    vq_parser *parser = (vq_parser *)calloc(1, sizeof(vq_parser));
    if (parser == NULL) {
        return NULL;
    }
    parser->io = (vq_io *)calloc(1, sizeof(vq_io));
    if (parser->io == NULL) {
        // Nothing but the parser block exists yet, so a plain free is enough.
        free(parser);
        return NULL;
    }
    if (unistd_io_init(parser) != VQ_ERR_NONE) {
        // The setup may have stored an owned context before it failed, so the full release is
        // used. It works on a half-built parser because zeroed fields read as "nothing owned".
        vq_parser_free(parser);
        return NULL;
    }
    parser->handler_character_encoding = "UTF-8";
    return parser;
}

// Handlers, encoding texts and a caller's own I/O context are borrowed and stay
// untouched; only what the parser allocated itself is released.
void vq_parser_free(vq_parser *parser) {
    if (parser == NULL) {
        return;
    }
    if (parser->io != NULL) {
        // The ownership flag lives inside the I/O record, so the context has to go before the
        // record does. An owned context is released with free and must therefore come from the
        // malloc family.
        if (parser->io->io_ctx_owned) {
            free(parser->io->io_ctx);
        }
        free(parser->io);
    }
    free(parser);
}

vq_error vq_set_metadata_handler(vq_parser *parser, vq_metadata_handler handler) {
    parser->metadata_handler = handler;
    return VQ_ERR_NONE;
}

vq_error vq_set_note_handler(vq_parser *parser, vq_note_handler handler) {
    parser->note_handler = handler;
    return VQ_ERR_NONE;
}

vq_error vq_set_variable_handler(vq_parser *parser, vq_variable_handler handler) {
    parser->variable_handler = handler;
    return VQ_ERR_NONE;
}

vq_error vq_set_fweight_handler(vq_parser *parser, vq_fweight_handler handler) {
    parser->fweight_handler = handler;
    return VQ_ERR_NONE;
}

vq_error vq_set_value_handler(vq_parser *parser, vq_value_handler handler) {
    parser->value_handler = handler;
    return VQ_ERR_NONE;
}

vq_error vq_set_value_label_handler(vq_parser *parser, vq_value_label_handler handler) {
    parser->value_label_handler = handler;
    return VQ_ERR_NONE;
}

vq_error vq_set_error_handler(vq_parser *parser, vq_error_handler handler) {
    parser->error_handler = handler;
    return VQ_ERR_NONE;
}

vq_error vq_set_progress_handler(vq_parser *parser, vq_progress_handler handler) {
    parser->progress_handler = handler;
    return VQ_ERR_NONE;
}

// Handler and target are replaced together, so passing a null target clears one set earlier.
vq_error vq_set_row_handler(vq_parser *parser, vq_row_handler handler, vq_number_target *target) {
    parser->row_handler = handler;
    parser->number_target = target;
    return VQ_ERR_NONE;
}

vq_error vq_set_text_target(vq_parser *parser, vq_text_target *target) {
    parser->text_target = target;
    return VQ_ERR_NONE;
}

vq_error vq_set_open_handler(vq_parser *parser, vq_open_handler handler) {
    parser->io->open_handler = handler;
    return VQ_ERR_NONE;
}

vq_error vq_set_close_handler(vq_parser *parser, vq_close_handler handler) {
    parser->io->close_handler = handler;
    return VQ_ERR_NONE;
}

vq_error vq_set_seek_handler(vq_parser *parser, vq_seek_handler handler) {
    parser->io->seek_handler = handler;
    return VQ_ERR_NONE;
}

vq_error vq_set_read_handler(vq_parser *parser, vq_read_handler handler) {
    parser->io->read_handler = handler;
    return VQ_ERR_NONE;
}

vq_error vq_set_update_handler(vq_parser *parser, vq_update_handler handler) {
    parser->io->update_handler = handler;
    return VQ_ERR_NONE;
}

// A context installed here belongs to the caller: the parser never frees it.
vq_error vq_set_io_ctx(vq_parser *parser, void *io_ctx) {
    // An owned context is released before its pointer is overwritten, as this is the only place
    // the parser keeps it.
    if (parser->io->io_ctx_owned) {
        free(parser->io->io_ctx);
    }
    parser->io->io_ctx = io_ctx;
    // With the flag cleared, neither a later call nor vq_parser_free releases the caller's
    // context.
    parser->io->io_ctx_owned = 0;
    return VQ_ERR_NONE;
}

// Only the pointer is stored, so the text must stay alive and unchanged for as long as the parser
// uses it.
vq_error vq_set_file_character_encoding(vq_parser *parser, const char *encoding) {
    parser->file_character_encoding = encoding;
    return VQ_ERR_NONE;
}

vq_error vq_set_handler_character_encoding(vq_parser *parser, const char *encoding) {
    parser->handler_character_encoding = encoding;
    return VQ_ERR_NONE;
}

vq_error vq_set_row_limit(vq_parser *parser, int64_t row_limit) {
    parser->row_limit = row_limit;
    return VQ_ERR_NONE;
}

vq_error vq_set_row_offset(vq_parser *parser, int64_t row_offset) {
    parser->row_offset = row_offset;
    return VQ_ERR_NONE;
}

vq_error vq_set_page_range(vq_parser *parser, int64_t first_page, int64_t end_page) {
    // An end of 0 is exempt from the order check, so (5, 0) and (5, 6) are accepted while (5, 5)
    // and (6, 5) are refused. The test comes before both stores, so a refused call leaves the
    // earlier range in place.
    if (first_page < 0 || end_page < 0 || (end_page != 0 && end_page <= first_page)) return VQ_ERR_INVALID_FILE;
    parser->first_page = first_page;
    parser->end_page = end_page;
    return VQ_ERR_NONE;
}

// The record stays the caller's: it is neither reset here nor freed with the parser.
vq_error vq_set_file_facts(vq_parser *parser, vq_file_facts *facts) {
    parser->file_facts = facts;
    return VQ_ERR_NONE;
}

void vq_file_facts_reset(vq_file_facts *facts) {
    // Clearing comes first, since it would wipe the markers set below. Those use -1 because 0
    // could be a real size or count.
    memset(facts, 0, sizeof *facts);
    facts->file_size = -1;
    facts->refusal = VQ_REFUSAL_NONE;
    facts->charset_code = -1;
    facts->header_size = -1;
    facts->page_size = -1;
    facts->page_count = -1;
    facts->pages_present = -1;
}
