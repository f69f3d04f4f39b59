/*
 * Drives the conversion of a reader's rows into one Parquet file. The constructor plans the
 * columns and creates a writer for each; run() then takes batches, has the pool encode them column
 * by column, and writes a row group whenever the row or byte limit is reached. The workers only
 * touch the column writers and encoded chunks, while all output goes through the calling thread in
 * file order, so the output position can serve as the source of offsets. The metadata gathers each
 * finished row group and is written last, as the footer.
 */
#include "parquet/sas_to_parquet.h"

#include "parquet/arrow_schema_message.h"
#include "parquet/file_metadata.h"
#include "parquet/sas_metadata.h"
#include "parquet/task_pool.h"

#include <algorithm>
#include <stdexcept>

namespace parquet {

namespace {

// The Parquet format has these four bytes at both the start and the end of a file.
const char MAGIC[4] = {'P', 'A', 'R', '1'};

// Every column fills a page before encoding it; together the pages being filled take at
// most this much, so that a wide file gets smaller pages (never below MIN_PAGE_BYTES).
constexpr size_t PAGES_BEING_FILLED_BYTES = 32u << 20;
// The floor takes over above 512 columns, where 32 MiB / 512 is exactly 64 KiB; 100 columns get at
// most 335544 bytes each.
constexpr size_t MIN_PAGE_BYTES = 64u << 10;

// The configured page_bytes is an upper bound that the shared budget can only lower. The test for
// zero columns avoids a division by zero.
EncodingOptions encoding_for(EncodingOptions encoding, size_t columns) {
    if (columns > 0) {
        encoding.page_bytes =
            std::min(encoding.page_bytes, std::max(MIN_PAGE_BYTES, PAGES_BEING_FILLED_BYTES / columns));
    }
    return encoding;
}

// Keeps references to the reader, options and output, which must outlive it. The counters and
// metadata build up over run(), so one object writes one file.
class FileAssembly {
public:
    FileAssembly(Reader &reader, const ConversionOptions &options, OutputFile &out, int64_t rows)
        : reader_(reader), options_(options), out_(out), rows_(rows),
          pool_(options.workers == 0 ? default_worker_count() : options.workers) {
        const std::vector<ColumnPlan> plans = plan_columns(reader, options.dates, options.tag_columns);
        writers_.reserve(plans.size());
        const EncodingOptions encoding = encoding_for(options.encoding, plans.size());
        // Descriptions and writers are added in the same loop, so index c means the same column in
        // metadata_.columns, writers_ and the chunks of each row group.
        for (const ColumnPlan &plan : plans) {
            metadata_.columns.push_back(describe(plan));
            writers_.emplace_back(plan, encoding);
        }
        metadata_.created_by = options.created_by;
        // The Arrow schema message is binary, so it is stored as base64 text.
        metadata_.key_value = {
            {"sas", sas_metadata_json(reader, options.dates, options.tag_columns)},
            {"ARROW:schema",
             base64_encode(arrow_schema_message(arrow_schema_for(reader, options.dates, options.tag_columns)))}};
    }

    ConversionSummary run() {
        out_.write(MAGIC, sizeof MAGIC);
        if (writers_.empty()) {
            // A data set without columns still has its rows: one row group says how
            // many, without reading them.
            group_rows_ = rows_ >= 0 ? rows_ : reader_.rows_total;
            if (group_rows_ > 0) {
                write_row_group();
            }
            write_footer();
            return summary();
        }
        for (;;) {
            // Cutting the batch to the room left makes a group end exactly at its row limit: with
            // 1000000 rows per group and batches of 65536, 15 full batches give 983040 rows and
            // the 16th asks for 16960.
            int64_t room = options_.row_group_rows - group_rows_;
            if (rows_ >= 0) {
                // num_rows counts written groups only, so the rows of the open group are added
                // before comparing with the requested total.
                room = std::min(room, rows_ - (metadata_.num_rows + group_rows_));
                if (room <= 0) {
                    break;
                }
            }
            // The cast cannot overflow, since the minimum is at most batch_rows, itself an
            // int32_t.
            const int32_t want = static_cast<int32_t>(std::min<int64_t>(options_.batch_rows, room));
            SliceBatch batch = reader_.take_rows(want, true);
            if (batch.row_count == 0) {
                break;
            }
            encode(batch);
            // The slices refer to the reader's chunks by pointer, so the rows are consumed only
            // after encode() has returned and no task reads them.
            reader_.consume_rows(batch.row_count);
            poll();  // also between batches that never made anyone wait
            group_rows_ += batch.row_count;
            // Size is checked after a whole batch, so a group may pass row_group_bytes by what
            // that batch added.
            if (group_rows_ >= options_.row_group_rows || group_bytes() >= options_.row_group_bytes) {
                write_row_group();
            }
        }
        if (group_rows_ > 0) {
            write_row_group();
        }
        write_footer();
        return summary();
    }

private:
    void poll() { reader_.check_interrupt(); }

    ConversionSummary summary() const {
        ConversionSummary written;
        written.rows = metadata_.num_rows;
        written.row_groups = metadata_.row_groups.size();
        written.bytes = out_.position();
        return written;
    }

    // Each task uses only its own writer and reads the shared batch, so the writers need no lock.
    // Slices are appended in batch order, which keeps rows aligned across columns.
    void encode(const SliceBatch &batch) {
        pool_.run(
            writers_.size(),
            [&](size_t c) {
                ColumnWriter &writer = writers_[c];
                for (const ChunkSlice &slice : batch.slices) {
                    writer.append(slice.chunk->columns.at(writer.plan().source_column), slice.begin_row,
                                  slice.end_row);
                }
            },
            [this] { poll(); });
    }

    // Called between pool runs, when no task is changing a writer.
    uint64_t group_bytes() const {
        uint64_t total = 0;
        for (const ColumnWriter &writer : writers_) {
            total += writer.encoded_bytes();
        }
        return total;
    }

    // Finishes all columns in parallel, then writes them one after another, since a chunk's place
    // is known only once those before it are written.
    void write_row_group() {
        std::vector<EncodedColumnChunk> chunks(writers_.size());
        pool_.run(
            writers_.size(), [&](size_t c) { chunks[c] = writers_[c].finish_row_group(); }, [this] { poll(); });
        RowGroupMetadata group;
        group.num_rows = group_rows_;
        group.file_offset = static_cast<int64_t>(out_.position());
        for (size_t c = 0; c < chunks.size(); ++c) {
            EncodedColumnChunk &chunk = chunks[c];
            const int64_t start = static_cast<int64_t>(out_.position());
            ColumnChunkMetadata metadata = chunk.metadata;
            // The chunk's offsets count from its own first byte: one that starts at file position
            // 4 with its data page at 1000 gets 1004. A negative dictionary offset means no
            // dictionary page and stays as it is.
            metadata.data_page_offset += start;
            if (metadata.dictionary_page_offset >= 0) {
                metadata.dictionary_page_offset += start;
            }
            for (const PageBuffer &page : chunk.pages) {
                out_.write(page.data(), page.size());
            }
            group.total_byte_size += metadata.total_uncompressed_size;
            group.total_compressed_size += metadata.total_compressed_size;
            group.columns.push_back(std::move(metadata));
            // The page buffers go back to their writer only after their bytes have been written.
            writers_[c].recycle(std::move(chunk.pages));
        }
        metadata_.num_rows += group_rows_;
        metadata_.row_groups.push_back(std::move(group));
        group_rows_ = 0;
    }

    void write_footer() {
        std::vector<uint8_t> footer;
        encode_file_metadata(metadata_, footer);
        // The length is stored in four bytes, so a larger footer could not be described.
        if (footer.size() > UINT32_MAX) {
            throw std::length_error("The Parquet footer exceeds 4 GiB.");
        }
        const uint32_t length = static_cast<uint32_t>(footer.size());
        // Least significant byte first: a length of 0x12345 is stored as 45 23 01 00. The length
        // follows the footer so that a reader can find it from the end of the file.
        uint8_t length_bytes[4] = {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
                                   static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 24)};
        out_.write(footer.data(), footer.size());
        out_.write(length_bytes, sizeof length_bytes);
        out_.write(MAGIC, sizeof MAGIC);
    }

    Reader &reader_;
    const ConversionOptions &options_;
    OutputFile &out_;
    const int64_t rows_;  // negative: every row left
    TaskPool pool_;
    std::vector<ColumnWriter> writers_;
    FileMetadata metadata_;
    int64_t group_rows_ = 0;
};

}  // namespace

ConversionSummary write_parquet(Reader &reader, const ConversionOptions &options, OutputFile &out, int64_t rows) {
    // Checked before FileAssembly starts any threads. A row limit or batch size of zero would
    // leave run() asking the reader for no rows.
    if (options.batch_rows <= 0 || options.row_group_rows <= 0 || options.row_group_bytes == 0) {
        throw std::invalid_argument("Parquet batch and row-group sizes must be positive.");
    }
    FileAssembly assembly(reader, options, out, rows);
    return assembly.run();
}

}  // namespace parquet
