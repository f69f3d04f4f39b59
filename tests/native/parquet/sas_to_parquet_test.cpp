// The Parquet writer end to end: synthetic SAS files through the reader engine into
// Parquet files, read back by the test's own reader (parquet_file_view.h): the footer's
// structure (offsets inside the file, row counts that add up, sizes that match the
// pages), every value, null and statistic, row groups sized apart from the read
// batches, text dictionaries that fall back to PLAIN, exact dates and timestamps, tag
// columns, and failures that leave no file.
#include "engine_support.h"
#include "parquet_file_view.h"

#include "parquet/sas_to_parquet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

namespace {

using namespace engine_test;
using parquet_view::Cell;
using parquet_view::ParquetFileView;
using parquet_view::Thrift;

// A fresh directory of the test's own, removed with the object (also what an earlier
// run with the same process id left).
class TargetDirectory {
public:
    TargetDirectory() {
        // Shared by all instances in the process, so directories alive at the same time get
        // different names, the first ending in -0 and the next in -1. It is a plain int, so
        // instances must not be constructed on several threads at once.
        static int counter = 0;
        path_ = std::filesystem::temp_directory_path() /
                ("vorliq-parquet-" + std::to_string(VORLIQ_TEST_PID) + "-" + std::to_string(counter++));
        // create_directories accepts a directory that already exists, so without this step
        // leftover files would stay and be counted by files_in.
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TargetDirectory() {
        // The error_code overload reports a failed removal instead of throwing; an exception
        // leaving a destructor would end the whole test program.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    // A copy would share the path, and the first of the two to be destroyed would delete the
    // directory under the other.
    TargetDirectory(const TargetDirectory &) = delete;
    TargetDirectory &operator=(const TargetDirectory &) = delete;

    std::string file(const std::string &name) const { return (path_ / name).string(); }
    std::string path() const { return path_.string(); }

private:
    std::filesystem::path path_;
};

// Counts every direct entry, whatever its name, so a temporary file left beside the target is
// counted as well. It does not descend into subdirectories.
size_t files_in(const std::string &directory) {
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(directory),
                                             std::filesystem::directory_iterator()));
}

// Keeps the output file alive together with its path: the directory is deleted with this object,
// so a caller must hold on to it while it opens path. The unique_ptr is what lets the struct be
// moved, as TargetDirectory itself cannot be copied.
struct Written {
    std::unique_ptr<TargetDirectory> directory = std::make_unique<TargetDirectory>();
    std::string path;
    parquet::ConversionSummary summary;
};

// Runs one complete conversion into a new directory. The reader must already be open and its
// column kinds set. Tag columns go one per reader column, so a caller that names none gets a list
// filled to that length.
Written convert(Reader &reader, parquet::ConversionOptions options) {
    if (options.tag_columns.empty()) {
        options.tag_columns.assign(reader.columns.size(), "");
    }
    // check_structure compares the footer with this same text, so the two have to change together;
    // a value set by the caller is overwritten.
    options.created_by = "vorliq version test";
    Written written;
    written.path = written.directory->file("out.parquet");
    parquet::OutputFile out(written.path);
    written.summary = parquet::write_parquet(reader, options, out);
    // Comes only after write_parquet has returned. If the write throws, this line is skipped and
    // the OutputFile is destroyed uncommitted, the path that FailuresLeaveNoFile checks.
    out.commit(false);
    return written;
}

// Structure every file must have: row groups whose rows add up, column chunks inside
// the pages area and back to back, sizes that add up, statistics that match the values.
std::vector<std::vector<Cell>> check_structure(const ParquetFileView &file, int64_t rows) {
    // The numbers in brackets are Thrift field ids of the Parquet metadata structures. In the
    // footer 3 is the row count, 6 the creator and 7 the column orders, which need one entry per
    // column.
    const Thrift &footer = file.footer();
    EXPECT_EQ(footer[3].integer, rows);
    EXPECT_EQ(footer[6].binary, "vorliq version test");
    EXPECT_EQ(footer[7].list.size(), file.column_count());
    std::vector<std::vector<Cell>> columns(file.column_count());
    int64_t counted = 0;
    // A Parquet file opens with a four-byte magic, so the first page starts at byte 4. From here
    // on next_offset is where the next chunk has to begin.
    int64_t next_offset = 4;
    for (size_t g = 0; g < file.row_group_count(); ++g) {
        const Thrift &group = file.row_group(g);
        const int64_t group_rows = group[3].integer;
        counted += group_rows;
        EXPECT_EQ(group[5].integer, next_offset) << "row group " << g;
        int64_t compressed = 0, uncompressed = 0;
        for (size_t c = 0; c < file.column_count(); ++c) {
            const Thrift &meta = file.column_metadata(g, c);
            // A chunk with a dictionary starts at its dictionary page (field 11), which precedes
            // the first data page (field 9). Taking field 9 alone would leave the dictionary's
            // bytes looking like a gap.
            const int64_t first = meta.has(11) ? meta[11].integer : meta[9].integer;
            EXPECT_EQ(first, next_offset) << "column chunks are back to back";
            EXPECT_EQ(file.row_group(g)[1].list[c][2].integer, first);
            // Field 7 is the compressed size with page headers included, so it leads exactly to
            // the next chunk: one starting at 4 with 100 bytes puts the next at 104.
            next_offset = first + meta[7].integer;
            compressed += meta[7].integer;
            uncompressed += meta[6].integer;
            std::vector<Thrift> headers;
            const std::vector<Cell> cells = file.read_column(g, c, &headers);
            // Nulls are cells too, so the count equals the group's rows and not just its present
            // values.
            EXPECT_EQ(static_cast<int64_t>(cells.size()), group_rows);
            // Page and chunk statistics against the values they describe.
            const int64_t type = meta[1].integer;
            // Recomputes null count, minimum and maximum from cells begin up to but not including
            // end, and compares them with the stored fields 3, 6 and 5. The same check serves the
            // whole chunk and each data page.
            auto check_stats = [&](const Thrift &stats, size_t begin, size_t end, const std::string &where) {
                int64_t nulls = 0;
                std::vector<std::string> present;
                for (size_t k = begin; k < end; ++k) {
                    if (cells[k].null) ++nulls; else present.push_back(cells[k].bytes);
                }
                EXPECT_EQ(stats[3].integer, nulls) << where;
                // With nothing but nulls, or no cells, there is no maximum to store. Returning
                // here also keeps the code below from dereferencing the end iterators that
                // minmax_element gives for an empty vector.
                if (present.empty()) {
                    EXPECT_FALSE(stats.has(5)) << where;
                    return;
                }
                // Numbers are decoded before comparing because their bytes are little-endian: as
                // INT32, 256 is 00 01 00 00 and would sort before 1, which is 01 00 00 00. Types
                // 5, 1 and 2 are DOUBLE, INT32 and INT64; the rest is compared as text.
                auto less = [type](const std::string &a, const std::string &b) {
                    if (type == 5) return parquet_view::as<double>(Cell{false, a}) < parquet_view::as<double>(Cell{false, b});
                    if (type == 1) return parquet_view::as<int32_t>(Cell{false, a}) < parquet_view::as<int32_t>(Cell{false, b});
                    if (type == 2) return parquet_view::as<int64_t>(Cell{false, a}) < parquet_view::as<int64_t>(Cell{false, b});
                    // Text bounds follow unsigned byte order. Where char is signed, a UTF-8 byte
                    // such as 0xC3 would be negative and sort before plain ASCII letters.
                    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
                        return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
                    });
                };
                // ASSERT leaves only this lambda, which returns void, so the remaining pages and
                // columns are still checked. check_structure itself returns a value and therefore
                // can use only EXPECT.
                ASSERT_TRUE(stats.has(5) && stats.has(6)) << where;
                const auto bounds = std::minmax_element(present.begin(), present.end(), less);
                // Doubles are compared as numbers, not as bytes: 0.0 and -0.0 are equal but differ
                // in their sign bit, so a correct bound may have other bytes than the cell found
                // here.
                if (type == 5) {
                    EXPECT_EQ(parquet_view::as<double>(Cell{false, stats[6].binary}) + 0.0,
                              parquet_view::as<double>(Cell{false, *bounds.first}) + 0.0) << where;
                    EXPECT_EQ(parquet_view::as<double>(Cell{false, stats[5].binary}) + 0.0,
                              parquet_view::as<double>(Cell{false, *bounds.second}) + 0.0) << where;
                } else {
                    EXPECT_EQ(stats[6].binary, *bounds.first) << where;
                    EXPECT_EQ(stats[5].binary, *bounds.second) << where;
                }
            };
            check_stats(meta[12], 0, cells.size(), "column chunk " + std::to_string(c));
            size_t begin = 0;
            for (const Thrift &header : headers) {
                // Only data pages (type 0) hold rows. A dictionary page holds distinct values, and
                // counting it would shift begin for every page after it.
                if (header[1].integer != 0) continue;
                const size_t count = static_cast<size_t>(header[5][1].integer);
                check_stats(header[5][5], begin, begin + count, "page of column " + std::to_string(c));
                // Page value counts include nulls, so they can be used as cell positions: pages of
                // 300 and 200 values cover cells 0 to 299 and 300 to 499.
                begin += count;
            }
            columns[c].insert(columns[c].end(), cells.begin(), cells.end());
        }
        EXPECT_EQ(group[6].integer, compressed);
        EXPECT_EQ(group[2].integer, uncompressed);
    }
    EXPECT_EQ(counted, rows);
    // With no row groups next_offset is still 4, so the footer must then follow the opening magic
    // directly.
    EXPECT_EQ(static_cast<size_t>(next_offset), file.footer_start()) << "the footer follows the last page";
    return columns;
}

// A null cell is recorded as a failure but does not stop the test; the bytes are returned
// regardless, and the caller's comparison still runs.
std::string text_of(const Cell &cell) {
    EXPECT_FALSE(cell.null);
    return cell.bytes;
}

class CodecCase : public ::testing::TestWithParam<parquet::Codec> {};

TEST_P(CodecCase, EveryValueOfEveryRowGroupReadsBack) {
    if (!parquet::codec_built_in(GetParam())) {
        GTEST_SKIP() << parquet::codec_name(GetParam()) << " is not built in";
    }
    const uint64_t rows = 5000;
    SasFile sas(generated_file(rows));
    auto reader = open_reader(options_for(sas.path()));
    parquet::ConversionOptions options;
    options.dates = false;  // the generated "date" column holds fractions
    // Does not divide the row group size: the third batch covers rows 1400 to 2099, so 600 of its
    // rows belong to the first group and 100 to the second.
    options.batch_rows = 700;
    options.row_group_rows = 2000;
    options.encoding.codec = GetParam();
    options.encoding.level = parquet::default_level(GetParam());
    options.encoding.max_page_rows = 300;  // several pages per column chunk
    const Written written = convert(*reader, options);
    ParquetFileView file(written.path);

    // 5000 rows in groups of 2000 make 2000, 2000 and 1000. This is an ASSERT because the lines
    // below index all three groups.
    ASSERT_EQ(file.row_group_count(), 3u);
    EXPECT_EQ(file.row_group(0)[3].integer, 2000);
    EXPECT_EQ(file.row_group(1)[3].integer, 2000);
    EXPECT_EQ(file.row_group(2)[3].integer, 1000);
    EXPECT_EQ(written.summary.rows, 5000);
    EXPECT_EQ(written.summary.bytes, file.size());
    const auto columns = check_structure(file, rows);
    ASSERT_EQ(columns.size(), 4u);
    const std::vector<std::string> names = {"a", "s", "b", "t"};
    // Zero marks a numeric column; any other number is the text width handed to generated_text.
    const std::vector<size_t> widths = {0, 12, 0, 4};
    for (size_t c = 0; c < 4; ++c) {
        EXPECT_EQ(file.schema_element(c)[4].binary, names[c]);
        EXPECT_EQ(file.schema_element(c)[3].integer, 1) << "OPTIONAL";
        for (uint64_t i = 0; i < rows; ++i) {
            const Cell &cell = columns[c][i];
            if (widths[c] == 0) {
                const double want = generated_number(i, c);
                // The generator signals a missing value with NaN. It has to be tested first, since
                // NaN is unequal even to itself and the comparison below could not succeed.
                if (std::isnan(want)) {
                    EXPECT_TRUE(cell.null) << names[c] << " row " << i;
                } else {
                    EXPECT_EQ(parquet_view::as<double>(cell), want) << names[c] << " row " << i;
                }
            } else {
                EXPECT_EQ(text_of(cell), generated_text(i, c, widths[c])) << names[c] << " row " << i;
            }
        }
    }
    EXPECT_EQ(file.schema_element(1)[6].integer, 0) << "UTF8";
    EXPECT_TRUE(file.schema_element(1)[10].has(1)) << "STRING";
    EXPECT_NE(file.key_value("sas").find("\"columns\":[{\"name\":\"a\""), std::string::npos);
    EXPECT_FALSE(file.key_value("ARROW:schema").empty());
}

INSTANTIATE_TEST_SUITE_P(Codecs, CodecCase,
                         ::testing::Values(parquet::Codec::UNCOMPRESSED, parquet::Codec::SNAPPY, parquet::Codec::GZIP,
                                           parquet::Codec::ZSTD),
                         [](const ::testing::TestParamInfo<parquet::Codec> &info) {
                             // The codec's name becomes part of the test name, so each has to be
                             // unique and made of characters that GoogleTest accepts there.
                             return std::string(parquet::codec_name(info.param));
                         });

json date_file() {
    // SAS dates and datetimes, special and plain missing values.
    json columns = json::array({
        {{"name", "day"}, {"type", "numeric"}, {"format", "DATE"}, {"format_width", 9}},
        {{"name", "stamp"}, {"type", "numeric"}, {"format", "DATETIME"}, {"format_width", 20}},
        {{"name", "x"}, {"type", "numeric"}},
    });
    // The values sit around two epochs. Day 0 is 1960-01-01 and -1 the day before; 315619200
    // seconds is 3653 days of 86400 seconds, the distance to 1970-01-01, so the last stamp lies
    // one microsecond after the Unix epoch.
    json rows = json::array({
        json::array({0, 1994788381.321, 1.5}),
        json::array({-1, 0.000001, ".A"}),
        json::array({nullptr, -0.5, "._"}),
        json::array({22000, 315619200.000001, nullptr}),
    });
    return {{"columns", columns}, {"rows", rows}};
}

TEST(SasToParquet, DatesAndDatetimesKeepTheSasClockExactly) {
    SasFile sas(date_file());
    ReaderOptions reader_options = options_for(sas.path());
    auto reader = open_reader(reader_options);
    // The kinds are set by hand after opening and before convert, which passes the reader on to
    // write_parquet.
    reader->columns[0].kind = KIND_DATE;
    reader->columns[1].kind = KIND_DATETIME;
    parquet::ConversionOptions options;
    options.encoding.codec = parquet::Codec::UNCOMPRESSED;
    // Only the third column names a tag column. It is added after the three data columns, which is
    // why four are expected and the tags are read at index 3.
    options.tag_columns = {"", "", "x_sas_missing"};
    const Written written = convert(*reader, options);
    ParquetFileView file(written.path);
    const auto columns = check_structure(file, 4);
    ASSERT_EQ(columns.size(), 4u);

    EXPECT_EQ(file.schema_element(0)[1].integer, 1) << "INT32";
    EXPECT_TRUE(file.schema_element(0)[10].has(6)) << "DATE";
    const Thrift &timestamp = file.schema_element(1)[10][8];
    EXPECT_EQ(file.schema_element(1)[1].integer, 2) << "INT64";
    EXPECT_FALSE(timestamp[1].boolean) << "a SAS clock value, not adjusted to UTC";
    EXPECT_TRUE(timestamp[2].has(2)) << "MICROS";
    EXPECT_FALSE(file.schema_element(1).has(6)) << "no converted type that would say UTC";

    // SAS counts days from 1960 and Parquet from 1970, 3653 days later (ten years with three leap
    // days), so day 0 becomes -3653 and day 22000 becomes 18347.
    EXPECT_EQ(parquet_view::as<int32_t>(columns[0][0]), -3653);
    EXPECT_EQ(parquet_view::as<int32_t>(columns[0][1]), -3654);
    EXPECT_TRUE(columns[0][2].null);
    EXPECT_EQ(parquet_view::as<int32_t>(columns[0][3]), 22000 - 3653);
    // 1994788381.321 less 315619200 is 1679169181.321 seconds, here in microseconds. A double
    // cannot hold .321 exactly at this size, so cutting off instead of rounding could lose a
    // microsecond.
    EXPECT_EQ(parquet_view::as<int64_t>(columns[1][0]), 1679169181321000LL);
    EXPECT_EQ(parquet_view::as<int64_t>(columns[1][1]), -315619200LL * 1000000 + 1);
    EXPECT_EQ(parquet_view::as<int64_t>(columns[1][2]), -315619200LL * 1000000 - 500000);
    EXPECT_EQ(parquet_view::as<int64_t>(columns[1][3]), 1) << "rounded to the nearest microsecond";

    EXPECT_EQ(file.schema_element(3)[4].binary, "x_sas_missing");
    EXPECT_TRUE(columns[3][0].null);
    // The tag is stored without its dot and in lower case, .A as a and ._ as an underscore, while
    // the number itself is null in column 2.
    EXPECT_EQ(text_of(columns[3][1]), "a");
    EXPECT_EQ(text_of(columns[3][2]), "_");
    EXPECT_TRUE(columns[3][3].null) << "a plain missing value has no tag";
    EXPECT_TRUE(columns[2][1].null && columns[2][2].null && columns[2][3].null);
    EXPECT_NE(file.key_value("sas").find("\"missing_tags\":{\"x_sas_missing\":\"x\"}"), std::string::npos);
}

// Texts that repeat four times each ("id"): a dictionary pays, then fills its few
// hundred bytes within each row group; texts that never repeat ("uid"): a dictionary
// would not pay; and few distinct texts ("kind").
std::string repeated_id(uint64_t i) { return "id" + std::to_string(i / 4 * 7919 % 100003); }
// 7919 and 100003 share no factor, so the results do not repeat for i below 100003, far more than
// the 3000 rows used. They also come out of order: 0, 7919, and for i = 13 already 2944.
std::string unique_id(uint64_t i) { return "u" + std::to_string(i * 7919 % 100003); }
// At most six distinct texts: one for every third i, and k0 to k4 for the others, such as k4 for 4
// and k0 for 5.
std::string kind_of(uint64_t i) { return i % 3 == 0 ? "" : "k" + std::to_string(i % 5); }

// The widths must hold the longest text: the remainder has at most six digits, so an id takes up
// to eight characters of its ten.
json text_file(uint64_t rows) {
    json columns = json::array({{{"name", "id"}, {"type", "character"}, {"width", 10}},
                                {{"name", "uid"}, {"type", "character"}, {"width", 10}},
                                {{"name", "kind"}, {"type", "character"}, {"width", 3}}});
    json cells = json::array();
    for (uint64_t i = 0; i < rows; ++i) {
        cells.push_back(json::array({repeated_id(i), unique_id(i), kind_of(i)}));
    }
    return {{"columns", columns}, {"rows", cells}};
}

TEST(SasToParquet, DictionaryFallsBackToPlainMidChunk) {
    const uint64_t rows = 3000;
    SasFile sas(text_file(rows));
    auto reader = open_reader(options_for(sas.path()));
    parquet::ConversionOptions options;
    options.encoding.codec = parquet::Codec::UNCOMPRESSED;
    // A group of 1000 rows has about 250 distinct ids of at least three characters, well over 400
    // bytes, so their dictionary must overflow. The six kinds need about a dozen characters and
    // fit.
    options.encoding.dictionary_bytes = 400;
    options.encoding.max_page_rows = 256;
    options.batch_rows = 128;
    options.row_group_rows = 1000;
    const Written written = convert(*reader, options);
    ParquetFileView file(written.path);
    const auto columns = check_structure(file, rows);
    for (uint64_t i = 0; i < rows; ++i) {
        EXPECT_EQ(text_of(columns[0][i]), repeated_id(i));
        EXPECT_EQ(text_of(columns[1][i]), unique_id(i));
        EXPECT_EQ(text_of(columns[2][i]), kind_of(i));
    }
    auto encodings = [&](size_t g, size_t c) {
        std::set<int64_t> found;
        for (const Thrift &e : file.column_metadata(g, c)[2].list) found.insert(e.integer);
        return found;
    };
    for (size_t g = 0; g < 3; ++g) {
        // 0 is PLAIN, 3 RLE and 8 RLE_DICTIONARY. A dictionary page is itself PLAIN, so column 2
        // shows the same set without any fallback; that is why the page headers are examined
        // below.
        EXPECT_EQ(encodings(g, 0), (std::set<int64_t>{0, 3, 8})) << "dictionary pages, then PLAIN";
        EXPECT_TRUE(file.column_metadata(g, 0).has(11)) << "each row group tries a dictionary again";
        std::vector<Thrift> headers;
        file.read_column(g, 0, &headers);
        // Starts at headers.size(), meaning none found; the loop then keeps the first data page
        // whose encoding is PLAIN, and the ASSERT fails if there was none.
        size_t plain_from = headers.size();
        for (size_t k = 0; k < headers.size(); ++k) {
            if (headers[k][1].integer == 0 && headers[k][5][2].integer == 0 && plain_from == headers.size()) {
                plain_from = k;
            }
        }
        ASSERT_LT(plain_from, headers.size());
        EXPECT_EQ(headers[0][1].integer, 2) << "the dictionary page comes first";
        // Starts at 1 to pass over the dictionary page. With plain_from at 3, pages 1 and 2 must
        // be dictionary encoded and all from 3 on PLAIN.
        for (size_t k = 1; k < headers.size(); ++k) {
            EXPECT_EQ(headers[k][5][2].integer, k < plain_from ? 8 : 0) << "no dictionary page after the fallback";
        }
        EXPECT_EQ(encodings(g, 1), (std::set<int64_t>{0, 3})) << "texts that never repeat get no dictionary";
        EXPECT_FALSE(file.column_metadata(g, 1).has(11));
        EXPECT_EQ(encodings(g, 2), (std::set<int64_t>{0, 3, 8})) << "few distinct texts stay a dictionary";
    }
}

TEST(SasToParquet, NoRowsGiveAFileWithoutRowGroups) {
    SasFile sas({{"columns", mixed_columns()}, {"rows", json::array()}});
    auto reader = open_reader(options_for(sas.path()));
    const Written written = convert(*reader, parquet::ConversionOptions{});
    ParquetFileView file(written.path);
    check_structure(file, 0);
    EXPECT_EQ(file.row_group_count(), 0u);
    EXPECT_EQ(file.column_count(), 4u);
}

TEST(SasToParquet, RowGroupsEndAtTheirByteSizeToo) {
    SasFile sas(generated_file(4000));
    auto reader = open_reader(options_for(sas.path()));
    parquet::ConversionOptions options;
    options.dates = false;
    options.encoding.codec = parquet::Codec::UNCOMPRESSED;
    options.batch_rows = 500;
    options.row_group_bytes = 10000;  // reached by every batch
    const Written written = convert(*reader, options);
    ParquetFileView file(written.path);
    check_structure(file, 4000);
    // 4000 rows in batches of 500 are eight batches, each closing a row group of its own.
    EXPECT_EQ(file.row_group_count(), 8u);
}

// Failures inside the conversion: a value the type cannot hold, raised on a worker, and
// an interrupt polled on the calling thread. Neither leaves a file.
TEST(SasToParquet, FailuresLeaveNoFile) {
    struct Case {
        const char *name;
        bool interrupt;
    };
    for (const Case &c : {Case{"lossy date", false}, Case{"interrupt", true}}) {
        // The interrupt needs a long conversion, 200 batches of 1000 rows, to be polled often
        // enough; for the lossy date a single row of 1.5 days is enough.
        SasFile sas(c.interrupt ? generated_file(200000)
                                : json{{"columns", json::array({{{"name", "day"}, {"type", "numeric"}}})},
                                       {"rows", json::array({json::array({1.5})})}});
        ReaderOptions reader_options = options_for(sas.path());
        int polls = 0;
        if (c.interrupt) {
            // The first three polls pass and the fourth throws. The probe refers to polls, which
            // is declared before the reader and so outlives it.
            reader_options.interrupt_probe = [&polls] {
                if (++polls > 3) throw std::runtime_error("interrupted");
            };
        }
        auto reader = open_reader(reader_options);
        if (!c.interrupt) reader->columns[0].kind = KIND_DATE;
        TargetDirectory directory_of_target;
        const std::string target = directory_of_target.file("failed.parquet");
        const std::string directory = directory_of_target.path();
        parquet::ConversionOptions options;
        options.dates = !c.interrupt;
        options.batch_rows = 1000;
        options.tag_columns.assign(reader->columns.size(), "");
        try {
            // Declared inside the try block, so it is destroyed uncommitted before a handler runs,
            // and the directory is counted only after its cleanup.
            parquet::OutputFile out(target);
            parquet::write_parquet(*reader, options, out);
            ADD_FAILURE() << c.name << ": no failure";
        } catch (const NativeError &error) {
            EXPECT_FALSE(c.interrupt) << error.what();
            EXPECT_EQ(error.kind(), ErrorKind::value);
            EXPECT_EQ(error.facts().column, "day") << error.what();
            EXPECT_NE(std::string(error.what()).find("cannot be stored losslessly"), std::string::npos);
        } catch (const std::runtime_error &error) {
            // The probe's exception has to arrive with its own type and text, not turned into a
            // NativeError.
            EXPECT_TRUE(c.interrupt) << error.what();
            EXPECT_STREQ(error.what(), "interrupted");
        }
        EXPECT_EQ(files_in(directory), 0u) << c.name;
    }
}

}  // namespace
