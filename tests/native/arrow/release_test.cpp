// Release callbacks of exported structures: each structure released exactly once, children
// through their parent, moved structures left to their new owner, batches outliving the
// reader they came from.
#include "arrow_support.h"

namespace arrow_test {
namespace {

json release_file() {
    return generated_file(600);
}

Batch first_batch(Reader &reader, const std::vector<std::string> &tags) {
    std::optional<Batch> batch = next_batch(reader, 500, true, tags);
    EXPECT_TRUE(batch);
    return batch ? std::move(*batch) : Batch{};
}

TEST(ArrowRelease, TheTopReleasesEveryChildOnce) {
    SasFile file(release_file());
    auto reader = open_classified(engine_test::options_for(file.path()));
    Batch batch = first_batch(*reader, {"a_tags", "", "", ""});
    ASSERT_TRUE(batch.array);
    ASSERT_EQ(batch.array->n_children, 5);
    ArrowArray *top = batch.array.get();
    ReleaseCounter counter(*top);
    EXPECT_EQ(counter.structures(), 6u);
    batch.array.reset();  // releases, then frees the structure
    EXPECT_EQ(counter.not_released_once(), 0u);
}

// A consumer may move a child out and release the parent: the moved child keeps its
// buffers and is released once, by its new owner.
TEST(ArrowRelease, AMovedChildOutlivesItsParent) {
    SasFile file(release_file());
    auto reader = open_classified(engine_test::options_for(file.path()));
    Batch batch = first_batch(*reader, no_tags(*reader));
    ASSERT_TRUE(batch.array);
    ReleaseCounter counter(*batch.array);
    const void *text_storage = batch.array->children[1]->private_data;
    const void *top_storage = batch.array->private_data;

    ArrowArray moved = *batch.array->children[1];
    batch.array->children[1]->release = nullptr;
    batch.array.reset();
    EXPECT_EQ(counter.calls(top_storage), 1);
    EXPECT_EQ(counter.calls(text_storage), 0);

    ArrowSchema *field = batch.schema->children[1];
    EXPECT_ARROW_VALID(*field, moved);
    EXPECT_EQ(text_at(moved, 0), engine_test::generated_text(0, 1, 12));
    EXPECT_EQ(text_at(moved, 499), engine_test::generated_text(499, 1, 12));
    moved.release(&moved);
    EXPECT_EQ(moved.release, nullptr);
    EXPECT_EQ(counter.not_released_once(), 0u);
}

// Moving the whole batch leaves a released shell that is only freed.
TEST(ArrowRelease, AMovedBatchLeavesAShell) {
    SasFile file(release_file());
    auto reader = open_classified(engine_test::options_for(file.path()));
    Batch batch = first_batch(*reader, no_tags(*reader));
    ASSERT_TRUE(batch.array);
    ReleaseCounter counter(*batch.array);
    ArrowArray moved = *batch.array;
    batch.array->release = nullptr;
    ArrowSchema moved_schema = *batch.schema;
    batch.schema->release = nullptr;
    batch.array.reset();
    batch.schema.reset();
    EXPECT_EQ(counter.not_released_once(), counter.structures());  // none released yet

    EXPECT_ARROW_VALID(moved_schema, moved);
    moved.release(&moved);
    moved_schema.release(&moved_schema);
    EXPECT_EQ(moved_schema.release, nullptr);
    EXPECT_EQ(counter.not_released_once(), 0u);
}

// A batch refers to nothing of the reader's chunks: it stays whole after later batches
// and after the reader is gone.
TEST(ArrowRelease, BatchesOutliveLaterBatchesAndTheReader) {
    SasFile file(release_file());
    auto reader = open_classified(engine_test::options_for(file.path(), 500));
    Batch first = first_batch(*reader, no_tags(*reader));
    ASSERT_TRUE(first.array);
    while (next_batch(*reader, 37, true, no_tags(*reader))) {
    }
    reader.reset();
    EXPECT_ARROW_VALID(*first.schema, *first.array);
    const ArrowArray &s = *first.array->children[1];
    for (int64_t i = 0; i < s.length; ++i) {
        ASSERT_EQ(text_at(s, i), engine_test::generated_text(static_cast<uint64_t>(i), 1, 12)) << "row " << i;
    }
}

// The schema tree: children released with the top, a moved field kept by its new owner.
TEST(ArrowRelease, SchemaFieldsAndMovedFields) {
    SasFile file(release_file());
    auto reader = open_classified(engine_test::options_for(file.path()));
    sas_arrow::SchemaHandle schema = build_arrow_schema(*reader, true, {"", "", "", "t_tags"});
    ArrowSchema moved = *schema->children[4];
    schema->children[4]->release = nullptr;
    schema.reset();
    EXPECT_STREQ(moved.name, "t_tags");
    EXPECT_EQ(arrow_checks::decode_metadata(moved.metadata), (arrow_checks::Metadata{{"sas.missing_for", "t"}}));
    moved.release(&moved);
    EXPECT_EQ(moved.release, nullptr);
    EXPECT_EQ(moved.private_data, nullptr);
}

}  // namespace
}  // namespace arrow_test
