// The parser object: defaults, setters and who owns the I/O context.
#include <gtest/gtest.h>

#include <string.h>

#include "vq.h"

namespace {

// Checks a parser made by vq_parser_init by reading its fields directly: the values it starts
// with, the slot each setter writes, and who releases the I/O context. The callbacks here are
// stubs whose addresses are compared after being stored; no test runs a parse that would call
// them. Each test creates its own parser and ends it with vq_parser_free, so no state passes from
// one test to the next. Ownership shows in io_ctx_owned, which changes as the context is replaced
// or the defaults are installed again.
int on_metadata(vq_metadata *, void *) { return 0; }
int on_note(int, const char *, void *) { return 0; }
int on_variable(int, vq_variable_t *, const char *, void *) { return 0; }
int on_fweight(vq_variable_t *, void *) { return 0; }
int on_value(int64_t, vq_variable_t *, vq_value, void *) { return 0; }
int on_value_label(const char *, vq_value, const char *, void *) { return 0; }
void on_error(const char *, void *) {}
int on_progress(double, void *) { return 0; }
int open_nothing(const char *, void *) { return -1; }
int close_nothing(void *) { return 0; }
int64_t seek_nothing(int64_t, int, void *) { return -1; }
ssize_t read_nothing(void *, size_t, void *) { return -1; }
vq_error update_nothing(int32_t, vq_progress_handler, void *, void *) { return VQ_ERR_NONE; }

struct ParserDeleter {
    void operator()(vq_parser *parser) const { vq_parser_free(parser); }
};

}  // namespace

TEST(ParserObject, InitInstallsDefaults) {
    vq_parser *parser = vq_parser_init();
    // A fatal check, because every following line reads through the pointer and a null one would
    // crash the test program instead of failing this test.
    ASSERT_NE(parser, nullptr);
    EXPECT_EQ(parser->metadata_handler, nullptr);
    EXPECT_EQ(parser->note_handler, nullptr);
    EXPECT_EQ(parser->variable_handler, nullptr);
    EXPECT_EQ(parser->fweight_handler, nullptr);
    EXPECT_EQ(parser->value_handler, nullptr);
    EXPECT_EQ(parser->value_label_handler, nullptr);
    EXPECT_EQ(parser->error_handler, nullptr);
    EXPECT_EQ(parser->progress_handler, nullptr);
    EXPECT_EQ(parser->file_character_encoding, nullptr);
    ASSERT_NE(parser->handler_character_encoding, nullptr);
    EXPECT_STREQ(parser->handler_character_encoding, "UTF-8");
    EXPECT_EQ(parser->row_limit, 0);
    EXPECT_EQ(parser->row_offset, 0);

    // The I/O handlers live in a separate record behind parser->io, so that pointer must be proved
    // before its members are read.
    ASSERT_NE(parser->io, nullptr);
    EXPECT_EQ(parser->io->open_handler, &unistd_open_handler);
    EXPECT_EQ(parser->io->close_handler, &unistd_close_handler);
    EXPECT_EQ(parser->io->seek_handler, &unistd_seek_handler);
    EXPECT_EQ(parser->io->read_handler, &unistd_read_handler);
    EXPECT_EQ(parser->io->update_handler, &unistd_update_handler);
    ASSERT_NE(parser->io->io_ctx, nullptr);
    // The default context is one int32_t that holds the file descriptor. The value -1 means no
    // file is open, and unistd_close_handler accepts it as a success with nothing to close.
    EXPECT_EQ(*(int32_t *)parser->io->io_ctx, -1);
    // The flag 1 marks the context as the parser's own, so vq_parser_free must release it together
    // with the parser.
    EXPECT_EQ(parser->io->io_ctx_owned, 1);
    vq_parser_free(parser);
}

// Calls every setter before reading any slot back, so a setter that overwrites another one's slot
// is caught as well as one that stores nothing.
TEST(ParserObject, SettersStoreIntoTheirSlots) {
    vq_parser *parser = vq_parser_init();
    ASSERT_NE(parser, nullptr);
    EXPECT_EQ(vq_set_metadata_handler(parser, on_metadata), VQ_ERR_NONE);
    EXPECT_EQ(vq_set_note_handler(parser, on_note), VQ_ERR_NONE);
    EXPECT_EQ(vq_set_variable_handler(parser, on_variable), VQ_ERR_NONE);
    EXPECT_EQ(vq_set_fweight_handler(parser, on_fweight), VQ_ERR_NONE);
    EXPECT_EQ(vq_set_value_handler(parser, on_value), VQ_ERR_NONE);
    EXPECT_EQ(vq_set_value_label_handler(parser, on_value_label), VQ_ERR_NONE);
    EXPECT_EQ(vq_set_error_handler(parser, on_error), VQ_ERR_NONE);
    EXPECT_EQ(vq_set_progress_handler(parser, on_progress), VQ_ERR_NONE);
    // The five I/O setters write into parser->io rather than the parser itself, replacing the
    // unistd_* defaults one at a time.
    EXPECT_EQ(vq_set_open_handler(parser, open_nothing), VQ_ERR_NONE);
    EXPECT_EQ(vq_set_close_handler(parser, close_nothing), VQ_ERR_NONE);
    EXPECT_EQ(vq_set_seek_handler(parser, seek_nothing), VQ_ERR_NONE);
    EXPECT_EQ(vq_set_read_handler(parser, read_nothing), VQ_ERR_NONE);
    EXPECT_EQ(vq_set_update_handler(parser, update_nothing), VQ_ERR_NONE);
    EXPECT_EQ(vq_set_file_character_encoding(parser, "WINDOWS-1252"), VQ_ERR_NONE);
    EXPECT_EQ(vq_set_handler_character_encoding(parser, "UTF-16LE"), VQ_ERR_NONE);
    EXPECT_EQ(vq_set_row_limit(parser, 10), VQ_ERR_NONE);
    // A negative offset is accepted and stored as given: the setter neither clamps it nor reports
    // an error.
    EXPECT_EQ(vq_set_row_offset(parser, -3), VQ_ERR_NONE);

    EXPECT_EQ(parser->metadata_handler, &on_metadata);
    EXPECT_EQ(parser->note_handler, &on_note);
    EXPECT_EQ(parser->variable_handler, &on_variable);
    EXPECT_EQ(parser->fweight_handler, &on_fweight);
    EXPECT_EQ(parser->value_handler, &on_value);
    EXPECT_EQ(parser->value_label_handler, &on_value_label);
    EXPECT_EQ(parser->error_handler, &on_error);
    EXPECT_EQ(parser->progress_handler, &on_progress);
    EXPECT_EQ(parser->io->open_handler, &open_nothing);
    EXPECT_EQ(parser->io->close_handler, &close_nothing);
    EXPECT_EQ(parser->io->seek_handler, &seek_nothing);
    EXPECT_EQ(parser->io->read_handler, &read_nothing);
    EXPECT_EQ(parser->io->update_handler, &update_nothing);
    // The text is compared rather than the address, so the check holds whether the parser keeps
    // the pointer or a copy.
    EXPECT_STREQ(parser->file_character_encoding, "WINDOWS-1252");
    EXPECT_STREQ(parser->handler_character_encoding, "UTF-16LE");
    EXPECT_EQ(parser->row_limit, 10);
    EXPECT_EQ(parser->row_offset, -3);
    // Setting I/O handlers leaves the owned default context in place.
    EXPECT_EQ(parser->io->io_ctx_owned, 1);
    vq_parser_free(parser);
}

// A caller's context lives on the stack here: if the parser ever freed it, the
// address sanitizer would report a bad free; if the default context were not freed,
// the leak checker would report it.
TEST(ParserObject, CallerContextIsNeverFreed) {
    int32_t first_slot = -1;
    int32_t second_slot = -1;

    vq_parser *parser = vq_parser_init();
    ASSERT_NE(parser, nullptr);
    EXPECT_EQ(vq_set_io_ctx(parser, &first_slot), VQ_ERR_NONE);  // frees the default
    EXPECT_EQ(parser->io->io_ctx, &first_slot);
    EXPECT_EQ(parser->io->io_ctx_owned, 0);
    EXPECT_EQ(vq_set_io_ctx(parser, &second_slot), VQ_ERR_NONE);  // frees nothing
    EXPECT_EQ(parser->io->io_ctx, &second_slot);
    EXPECT_EQ(parser->io->io_ctx_owned, 0);
    vq_parser_free(parser);
    // Both slots still hold -1, so neither replacing the context nor freeing the parser wrote into
    // the caller's memory.
    EXPECT_EQ(first_slot, -1);
    EXPECT_EQ(second_slot, -1);

    // Reinstalling the defaults makes the context owned again; it is then freed.
    parser = vq_parser_init();
    ASSERT_NE(parser, nullptr);
    // Puts an unowned context in place first, so unistd_io_init has to supply a new slot and set
    // the flag back to 1 without freeing first_slot.
    vq_set_io_ctx(parser, &first_slot);
    EXPECT_EQ(unistd_io_init(parser), VQ_ERR_NONE);
    EXPECT_NE(parser->io->io_ctx, &first_slot);
    EXPECT_EQ(parser->io->io_ctx_owned, 1);
    EXPECT_EQ(*(int32_t *)parser->io->io_ctx, -1);
    vq_parser_free(parser);
}

// Covers the two incomplete inputs vq_parser_free must accept: a null parser, and a parser whose
// io pointer is null.
TEST(ParserObject, FreeToleratesNoneAndMissingIo) {
    vq_parser_free(nullptr);

    vq_parser *parser = vq_parser_init();
    ASSERT_NE(parser, nullptr);
    // A parser whose I/O record was detached by its user: free releases only the parser.
    vq_io *io = parser->io;
    parser->io = nullptr;
    vq_parser_free(parser);
    // The context goes first because its address is read out of io; after free(io) it could no
    // longer be reached.
    free(io->io_ctx);
    free(io);
}
