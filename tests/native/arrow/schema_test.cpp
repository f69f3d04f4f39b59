// The schema of a reader's rows: the struct of fields, their formats with and without
// dates, the SAS metadata of the table and of every field, and the tag fields.
#include "arrow_support.h"

namespace arrow_test {
namespace {

// Six columns, one for each case in the expected table below. The tests find fields by position,
// so reordering or adding a column means changing that table, the tag mappings and the child
// counts too. The stamp value is the visit value in seconds: 21915 days * 86400 = 1893456000.
json kinds_file() {
    return json{{"table_name", "KINDS"},
                {"file_label", "every column kind"},
                {"columns", json::array({
                                {{"name", "id"}, {"type", "numeric"}},
                                {{"name", "visit"}, {"label", "Visit day"}, {"format", "DATE"}, {"format_width", 9}},
                                {{"name", "stamp"}, {"format", "DATETIME"}, {"format_width", 20}},
                                {{"name", "clock"}, {"format", "TIME"}, {"format_width", 8}},
                                {{"name", "name"}, {"type", "character"}, {"width", 8}, {"label", "Name"}},
                                {{"name", "blank"}, {"type", "character"}, {"width", 1}},
                            })},
                {"rows", json::array({json::array({1, 21915, 1893456000, 3600, "a", nullptr})})}};
}

// Metadata is compared as an ordered list of key and value pairs, so the order here is part of
// what is checked. The tag test relies on it too, reading sas.missing_tags at index 3.
arrow_checks::Metadata field_metadata(const std::string &label, const std::string &format, const std::string &type,
                                      const std::string &tags, const std::string &units) {
    return {{"sas.label", label}, {"sas.format", format}, {"sas.type", type}, {"sas.missing_tags", tags},
            {"sas.units", units}};
}

// Only the Arrow format and the units have to follow the dates switch. The SAS format and type are
// expected to be the same either way, so each has a single member.
struct FieldCase {
    const char *name;
    const char *format_with_dates;
    const char *format_without;
    const char *sas_format;
    const char *type;
    const char *units_with_dates;
};

TEST(ArrowSchema, FieldsFormatsAndMetadata) {
    SasFile file(kinds_file());
    auto reader = open_classified(engine_test::options_for(file.path()));
    // Listed in column order, because the loop pairs entry i with child i. The clock column keeps
    // the plain double format "g" even with dates on; only its units then change, from "original"
    // to "seconds".
    const FieldCase fields[] = {
        {"id", "g", "g", "", "numeric", "original"},
        {"visit", "tdD", "g", "DATE9.", "date", "days since 1970-01-01"},
        {"stamp", "tsu:UTC", "g", "DATETIME20.", "datetime", "microseconds since 1970-01-01 UTC"},
        {"clock", "g", "g", "TIME8.", "time", "seconds"},
        {"name", "u", "u", "", "character", "original"},
        {"blank", "u", "u", "", "character", "original"},
    };
    // Both passes use the same reader, so building a schema with dates must not affect the next
    // one built without them.
    for (bool dates : {true, false}) {
        SCOPED_TRACE(dates ? "dates" : "no dates");
        sas_arrow::SchemaHandle schema = build_arrow_schema(*reader, dates, no_tags(*reader));
        const auto problems = arrow_checks::schema_problems(*schema);
        EXPECT_TRUE(problems.empty()) << problems_text(problems);
        EXPECT_STREQ(schema->format, "+s");
        EXPECT_STREQ(schema->name, "");
        EXPECT_EQ(schema->flags, 0);
        EXPECT_EQ(arrow_checks::decode_metadata(schema->metadata),
                  (arrow_checks::Metadata{{"sas.table_name", "KINDS"},
                                          {"sas.label", "every column kind"},
                                          {"sas.encoding", "UTF-8"}}));
        // Fatal on a mismatch, since the loop below indexes six children.
        ASSERT_EQ(schema->n_children, 6);
        for (int64_t i = 0; i < 6; ++i) {
            const FieldCase &want = fields[i];
            const ArrowSchema &field = *schema->children[i];
            SCOPED_TRACE(want.name);
            EXPECT_STREQ(field.name, want.name);
            EXPECT_STREQ(field.format, dates ? want.format_with_dates : want.format_without);
            EXPECT_EQ(field.flags, ARROW_FLAG_NULLABLE);
            // Only visit (1) and name (4) have a label in the file. The others must still carry
            // the sas.label key, with an empty value.
            const std::string label = i == 1 ? "Visit day" : i == 4 ? "Name" : "";
            EXPECT_EQ(arrow_checks::decode_metadata(field.metadata),
                      field_metadata(label, want.sas_format, want.type, "",
                                     dates ? want.units_with_dates : "original"));
        }
    }
}

// One tag field per non-empty entry, after the columns, in column order, naming its
// column; the column's own metadata names the tag field.
TEST(ArrowSchema, TagFieldsFollowTheColumns) {
    SasFile file(kinds_file());
    auto reader = open_classified(engine_test::options_for(file.path()));
    // One entry per column, where an empty string means no tag field. Three of the six are filled,
    // so the struct has 6 + 3 = 9 children.
    const std::vector<std::string> mapping = {"id_tags", "", "stamp_tags", "", "name_tags", ""};
    sas_arrow::SchemaHandle schema = build_arrow_schema(*reader, true, mapping);
    EXPECT_TRUE(arrow_checks::schema_problems(*schema).empty());
    ASSERT_EQ(schema->n_children, 9);
    const char *tag_names[] = {"id_tags", "stamp_tags", "name_tags"};
    const char *tagged[] = {"id", "stamp", "name"};
    for (int64_t k = 0; k < 3; ++k) {
        // Tag fields are packed without gaps for untagged columns: stamp is column 2, but its tag
        // field is child 6 + 1 = 7.
        const ArrowSchema &tag = *schema->children[6 + k];
        EXPECT_STREQ(tag.name, tag_names[k]);
        EXPECT_STREQ(tag.format, "u");
        EXPECT_EQ(tag.flags, ARROW_FLAG_NULLABLE);
        EXPECT_EQ(arrow_checks::decode_metadata(tag.metadata),
                  (arrow_checks::Metadata{{"sas.missing_for", tagged[k]}}));
    }
    // Index 3 is sas.missing_tags: the tag field's name for id, and present but empty for the
    // untagged visit.
    EXPECT_EQ(arrow_checks::decode_metadata(schema->children[0]->metadata)[3].second, "id_tags");
    EXPECT_EQ(arrow_checks::decode_metadata(schema->children[1]->metadata)[3].second, "");
}

TEST(ArrowSchema, TagMappingMustFitTheColumns) {
    SasFile file(kinds_file());
    // Selects two of the six columns, in the reverse of their file order. A mapping must match the
    // selection, not the file, so two entries are needed.
    auto reader = open_classified(engine_test::options_for(file.path(), 0, {"name", "id"}));
    // Sizes 0, 1 and 3 miss the required 2 on both sides; the empty mapping is refused too, not
    // read as "no tags".
    for (const auto &mapping : {std::vector<std::string>{}, std::vector<std::string>{"a"},
                                std::vector<std::string>{"a", "", ""}}) {
        try {
            build_arrow_schema(*reader, true, mapping);
            ADD_FAILURE() << "a mapping of " << mapping.size() << " entries for 2 columns was accepted";
        } catch (const std::invalid_argument &error) {
            EXPECT_STREQ(error.what(), "Invalid SAS tag-column mapping.");
        }
    }
    // The selection decides the fields and their order.
    sas_arrow::SchemaHandle schema = build_arrow_schema(*reader, true, {"", ""});
    // Built from the same reader after three refusals, so a rejected mapping must leave it usable.
    ASSERT_EQ(schema->n_children, 2);
    EXPECT_STREQ(schema->children[0]->name, "name");
    EXPECT_STREQ(schema->children[1]->name, "id");
}

}  // namespace
}  // namespace arrow_test
