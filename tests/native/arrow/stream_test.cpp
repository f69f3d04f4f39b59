// The ArrowArrayStream's contract with a consumer that pulls: the schema, batches until
// the end (a released array, and it stays the end), failures as codes with their message
// in get_last_error and rows kept, the source's refusals and interrupts, releasing the
// stream at any point.
#include "arrow/record_batch_stream.h"
#include "arrow_support.h"

#include <cerrno>

namespace arrow_test {
namespace {

struct Interrupted {};

// A source over a reader shared with the test, counting how often the stream asks for
// the reader. It can refuse calls, lose its reader, and report Interrupted as EINTR.
class TestSource : public RecordBatchSource {
public:
    struct Controls {
        int reader_calls = 0;
        bool refuse = false;
        bool lost = false;
        bool source_destroyed = false;
    };

    TestSource(std::shared_ptr<Reader> reader, std::shared_ptr<Controls> controls)
        : reader_(std::move(reader)), controls_(std::move(controls)) {}
    ~TestSource() override { controls_->source_destroyed = true; }

    Reader &reader() override {
        ++controls_->reader_calls;
        if (controls_->lost) {
            throw std::runtime_error("The SAS reader is gone.");
        }
        return *reader_;
    }

    bool refuses_call(StreamFailure &refusal) override {
        if (!controls_->refuse) {
            return false;
        }
        refusal = {EPERM, "Not from here."};
        return true;
    }

    bool translates(StreamFailure &failure) override {
        try {
            throw;
        } catch (const Interrupted &) {
            failure = {EINTR, "Interrupted."};
            return true;
        } catch (...) {
            return false;
        }
    }

private:
    std::shared_ptr<Reader> reader_;
    std::shared_ptr<Controls> controls_;
};

struct Stream {
    std::shared_ptr<Reader> reader;
    std::shared_ptr<TestSource::Controls> controls = std::make_shared<TestSource::Controls>();
    sas_arrow::StreamHandle stream;
};

Stream open_stream(std::shared_ptr<Reader> reader, int32_t chunk_rows, bool dates = true,
                   std::vector<std::string> tags = {}) {
    Stream out;
    out.reader = std::move(reader);
    if (tags.empty()) {
        tags = no_tags(*out.reader);
    }
    out.stream = record_batch_stream(std::make_unique<TestSource>(out.reader, out.controls),
                                     RecordBatchStreamOptions{chunk_rows, dates, std::move(tags)});
    return out;
}

std::shared_ptr<Reader> shared_reader(ReaderOptions options) {
    return std::shared_ptr<Reader>(open_classified(std::move(options)));
}

// Stands in the output structure's release before a pull, so that a pull that neither
// fills the structure nor marks the end shows.
void not_filled(ArrowArray *) {
    ADD_FAILURE() << "the release of a structure the stream never filled was called";
}

// Pulls the next batch into an owning handle; none at the end. Fails the test on an error.
sas_arrow::ArrayHandle pull(ArrowArrayStream &stream) {
    ArrowArray out{};
    out.release = not_filled;
    const int code = stream.get_next(&stream, &out);
    EXPECT_EQ(code, 0) << (stream.get_last_error(&stream) ? stream.get_last_error(&stream) : "no message");
    if (code != 0 || out.release == nullptr) {
        return nullptr;
    }
    EXPECT_NE(out.release, not_filled) << "get_next succeeded without a batch or the end";
    if (out.release == not_filled) {
        return nullptr;
    }
    sas_arrow::ArrayHandle array(new ArrowArray(out));
    return array;
}

sas_arrow::SchemaHandle pull_schema(ArrowArrayStream &stream) {
    sas_arrow::SchemaHandle schema(new ArrowSchema());
    EXPECT_EQ(stream.get_schema(&stream, schema.get()), 0);
    return schema;
}

TEST(ArrowStream, SchemaThenBatchesUntilTheEnd) {
    SasFile file(generated_file(2500));
    Stream s = open_stream(shared_reader(engine_test::options_for(file.path())), 1000, true,
                           {"a_tags", "", "", ""});
    ArrowArrayStream &stream = *s.stream;
    EXPECT_EQ(stream.get_last_error(&stream), nullptr);
    sas_arrow::SchemaHandle schema = pull_schema(stream);
    ASSERT_EQ(schema->n_children, 5);
    EXPECT_STREQ(schema->children[2]->format, "tdD");
    EXPECT_STREQ(schema->children[4]->name, "a_tags");

    std::vector<int64_t> lengths;
    uint64_t row = 0;
    while (sas_arrow::ArrayHandle batch = pull(stream)) {
        EXPECT_ARROW_VALID(*schema, *batch);
        const ArrowArray &tags = *batch->children[4];
        for (int64_t i = 0; i < batch->length; ++i) {
            const uint64_t r = row + static_cast<uint64_t>(i);
            EXPECT_EQ(arrow_checks::is_valid(tags, i), r % 101 == 7 && r % 97 != 13) << "row " << r;
            ASSERT_EQ(text_at(*batch->children[1], i), engine_test::generated_text(r, 1, 12)) << "row " << r;
        }
        lengths.push_back(batch->length);
        row += static_cast<uint64_t>(batch->length);
    }
    EXPECT_EQ(lengths, (std::vector<int64_t>{1000, 1000, 500}));
    // The end stays the end, and the schema is still there.
    EXPECT_EQ(pull(stream), nullptr);
    EXPECT_EQ(pull(stream), nullptr);
    EXPECT_EQ(pull_schema(stream)->n_children, 5);
    EXPECT_EQ(stream.get_last_error(&stream), nullptr);
    EXPECT_STREQ(s.reader->status(), "eof");

    stream.release(&stream);
    EXPECT_EQ(stream.release, nullptr);
    EXPECT_EQ(stream.private_data, nullptr);
    EXPECT_TRUE(s.controls->source_destroyed);
}

// A batch that fails to build returns EIO with its message; its rows stay for the next
// reader of the reader, here a stream without dates.
TEST(ArrowStream, AFailedBatchKeepsItsRows) {
    SasFile file(json{{"columns", json::array({{{"name", "d"}, {"format", "DATE"}, {"format_width", 9}}})},
                      {"rows", json::array({json::array({3653}), json::array({3653.5}), json::array({3654}),
                                            json::array({3655})})}});
    auto reader = shared_reader(engine_test::options_for(file.path()));
    {
        Stream s = open_stream(reader, 1);
        ArrowArrayStream &stream = *s.stream;
        sas_arrow::ArrayHandle first = pull(stream);
        ASSERT_TRUE(first);
        EXPECT_EQ(first->length, 1);
        ArrowArray out{};
        out.release = not_filled;  // untouched on failure
        EXPECT_EQ(stream.get_next(&stream, &out), EIO);
        EXPECT_STREQ(stream.get_last_error(&stream),
                     "Column 'd' contains a date that cannot be stored losslessly; use dates = FALSE.");
        EXPECT_EQ(out.release, not_filled);
        // The same rows fail again.
        EXPECT_EQ(stream.get_next(&stream, &out), EIO);
    }
    Stream rest = open_stream(reader, 10, false);
    sas_arrow::ArrayHandle batch = pull(*rest.stream);
    ASSERT_TRUE(batch);
    ASSERT_EQ(batch->length, 3);
    EXPECT_EQ(value_at<double>(*batch->children[0], 0), 3653.5);
    EXPECT_EQ(value_at<double>(*batch->children[0], 2), 3655);
    EXPECT_EQ(rest.stream->get_last_error(rest.stream.get()), nullptr);
}

TEST(ArrowStream, ArgumentsAreCheckedBeforeTheStreamExists) {
    SasFile file(generated_file(10));
    auto reader = shared_reader(engine_test::options_for(file.path()));
    auto controls = std::make_shared<TestSource::Controls>();
    try {
        record_batch_stream(std::make_unique<TestSource>(reader, controls), {0, true, no_tags(*reader)});
        ADD_FAILURE() << "chunk_rows 0 was accepted";
    } catch (const std::invalid_argument &error) {
        EXPECT_STREQ(error.what(), "Chunk row limit must be positive.");
    }
    EXPECT_EQ(controls->reader_calls, 0);  // the row limit first, before the reader is asked for
    EXPECT_TRUE(controls->source_destroyed);

    controls = std::make_shared<TestSource::Controls>();
    try {
        record_batch_stream(std::make_unique<TestSource>(reader, controls), {5, true, {"", ""}});
        ADD_FAILURE() << "a tag mapping of 2 entries for 4 columns was accepted";
    } catch (const std::invalid_argument &error) {
        EXPECT_STREQ(error.what(), "Invalid SAS tag-column mapping.");
    }

    controls = std::make_shared<TestSource::Controls>();
    controls->lost = true;
    try {
        record_batch_stream(std::make_unique<TestSource>(reader, controls), {5, true, no_tags(*reader)});
        ADD_FAILURE() << "a source without a reader was accepted";
    } catch (const std::runtime_error &error) {
        EXPECT_STREQ(error.what(), "The SAS reader is gone.");
    }
    EXPECT_EQ(reader->rows_delivered(), 0u);
}

// What the source says goes: a refused call touches nothing, a lost reader and a closed
// reader are errors of the call, with their message.
TEST(ArrowStream, RefusedCallsAndLostReaders) {
    SasFile file(generated_file(100));
    Stream s = open_stream(shared_reader(engine_test::options_for(file.path())), 40);
    ArrowArrayStream &stream = *s.stream;
    const int calls_before = s.controls->reader_calls;

    s.controls->refuse = true;
    ArrowSchema schema{};
    ArrowArray array{};
    EXPECT_EQ(stream.get_schema(&stream, &schema), EPERM);
    EXPECT_STREQ(stream.get_last_error(&stream), "Not from here.");
    EXPECT_EQ(stream.get_next(&stream, &array), EPERM);
    EXPECT_EQ(s.controls->reader_calls, calls_before);
    EXPECT_EQ(s.reader->rows_delivered(), 0u);

    s.controls->refuse = false;
    sas_arrow::ArrayHandle first = pull(stream);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->length, 40);

    s.controls->lost = true;
    EXPECT_EQ(stream.get_schema(&stream, &schema), EIO);
    EXPECT_STREQ(stream.get_last_error(&stream), "The SAS reader is gone.");
    EXPECT_EQ(stream.get_next(&stream, &array), EIO);

    s.controls->lost = false;
    s.reader->stop();
    EXPECT_EQ(stream.get_next(&stream, &array), EIO);
    EXPECT_STREQ(stream.get_last_error(&stream), "The SAS reader is closed.");
    // A schema needs only the metadata, which a closed reader keeps.
    sas_arrow::SchemaHandle kept = pull_schema(stream);
    EXPECT_EQ(kept->n_children, 4);
}

// The reader's interrupt probe stops the stream: the source reports its exception as
// EINTR, the reader is closed, and later pulls say so. An exception nobody knows is EIO.
TEST(ArrowStream, InterruptsStopTheStream) {
    SasFile file(generated_file(3000));
    struct Case {
        bool known;
        int code;
        const char *message;
    };
    for (const Case &c : {Case{true, EINTR, "Interrupted."}, Case{false, EIO, "Unknown native SAS reader error."}}) {
        SCOPED_TRACE(c.message);
        int probes = 0;
        bool armed = false;
        ReaderOptions options = engine_test::options_for(file.path());
        options.interrupt_probe = [&probes, &armed, known = c.known] {
            ++probes;
            if (armed) {
                if (known) {
                    throw Interrupted();
                }
                throw 7;
            }
        };
        Stream s = open_stream(shared_reader(std::move(options)), 500);
        ArrowArrayStream &stream = *s.stream;
        sas_arrow::ArrayHandle first = pull(stream);
        ASSERT_TRUE(first);
        EXPECT_EQ(first->length, 500);
        EXPECT_GT(probes, 0) << "a batch was built without asking the probe";
        armed = true;
        ArrowArray array{};
        EXPECT_EQ(stream.get_next(&stream, &array), c.code);
        EXPECT_STREQ(stream.get_last_error(&stream), c.message);
        EXPECT_EQ(array.release, nullptr);
        EXPECT_TRUE(s.reader->closed());
        EXPECT_EQ(stream.get_next(&stream, &array), EIO);
        EXPECT_STREQ(stream.get_last_error(&stream), "The SAS reader is closed.");
    }
}

// Releasing a stream mid-way frees its state and leaves the batches it handed out and
// the reader's remaining rows alone; a released stream's shell is only freed.
TEST(ArrowStream, ReleasedMidStream) {
    SasFile file(generated_file(1000));
    auto reader = shared_reader(engine_test::options_for(file.path()));
    sas_arrow::ArrayHandle held;
    sas_arrow::SchemaHandle schema;
    {
        Stream s = open_stream(reader, 300);
        schema = pull_schema(*s.stream);
        held = pull(*s.stream);
        ASSERT_TRUE(held);
        s.stream->release(s.stream.get());
        EXPECT_EQ(s.stream->release, nullptr);
        EXPECT_TRUE(s.controls->source_destroyed);
        // The handle now frees the released shell only.
    }
    EXPECT_ARROW_VALID(*schema, *held);
    EXPECT_EQ(reader->rows_delivered(), 300u);
    std::optional<Batch> next = next_batch(*reader, 1000, true, no_tags(*reader));
    ASSERT_TRUE(next);
    EXPECT_EQ(next->array->length, 700);
    EXPECT_EQ(text_at(*next->array->children[1], 0), engine_test::generated_text(300, 1, 12));
}

}  // namespace
}  // namespace arrow_test
