#include "row_counter.h"

#include <climits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "file_system.h"
#include "range_count.h"
#include "row_counter_kernel.h"
#include "temp_dir.h"

namespace scriptsvc {

// Marks compare by value in the tests.
bool operator==(const RecordMark &a, const RecordMark &b) { return a.offset == b.offset && a.records == b.records; }

std::ostream &operator<<(std::ostream &out, const RecordMark &m) {
    return out << "{" << m.offset << ", " << m.records << "}";
}

namespace {

using namespace std::string_literals;

std::vector<RowKernel> kernels() {
    std::vector<RowKernel> k = {RowKernel::Scalar, RowKernel::Portable};
    if (avx2_kernel_available()) k.push_back(RowKernel::Avx2);
    return k;
}

const char *kernel_name(RowKernel k) {
    switch (k) {
        case RowKernel::Scalar:
            return "scalar";
        case RowKernel::Portable:
            return "portable";
        case RowKernel::Avx2:
            return "avx2";
        case RowKernel::Best:
            break;
    }
    return "best";
}

struct CountCase {
    const char *what;
    std::string text;
    char delimiter;
    std::uint64_t records;
};

const CountCase kCases[] = {
    {"empty", "", ',', 0},
    {"one record without line break", "a,b", ',', 1},
    {"one record", "a,b\n", ',', 1},
    {"last record without line break counts", "a\nb", ',', 2},
    {"CRLF", "a\r\nb\r\n", ',', 2},
    {"CRLF, last without line break", "a\r\nb", ',', 2},
    {"empty lines are no records", "\n\na\n\n\nb\n\n", ',', 2},
    {"empty CRLF lines are no records", "\r\n\r\na\r\n\r\n", ',', 1},
    {"a lone CR line is empty", "a\n\r", ',', 1},
    {"\\r\\r\\n is two empty lines", "\r\r\n", ',', 0},
    {"\\r\\r\\n between records", "a\r\r\nb", ',', 2},
    {"lone CRs end records", "a\rb\rc", ',', 3},
    {"lone CR after the last record", "a\rb\r", ',', 2},
    {"empty lone-CR lines are no records", "\r\r\ra\r\r", ',', 1},
    {"LF then CR is two line ends", "a\n\rb", ',', 2},
    {"mixed line ends", "a\nb\r\nc\rd\r\r\ne\n", ',', 5},
    {"quoted lone CR", "\"a\rb\"\rc\r", ',', 2},
    {"quote after a lone CR opens", "a\r\"b\rc\"\r", ',', 2},
    {"lone CR right after a closing quote", "\"a\"\r\"b\"", ',', 2},
    {"lone CR after a literal quote", "ab\"c\rd\"\r", ',', 2},
    {"line of blanks is a record", " \n\t\n", ',', 2},
    {"line of one delimiter is a record", ",\n", ',', 1},
    {"quoted LF", "\"a\nb\",c\nd\n", ',', 2},
    {"quoted CRLF", "\"a\r\nb\"\r\nd\r\n", ',', 2},
    {"quoted empty lines", "\"\n\n\n\"\n", ',', 1},
    {"escaped quote then LF inside", "\"a\"\"\nb\"\n", ',', 1},
    {"quote after the delimiter opens", "a,\"b\nc\"\n", ',', 1},
    {"quote inside an unquoted field is literal", "ab\"c\nd\"\n", ',', 2},
    {"text after a closing quote, then a literal quote", "\"a\"b\"c\nd\n", ',', 2},
    {"unterminated quote runs to the end", "h\n\"abc\ndef\n\n", ',', 2},
    {"empty quoted field", "\"\",\"\"\n\n", ',', 1},
    {"tab delimiter opens quotes after tabs", "a\t\"b\nc\"\n", '\t', 1},
    {"quote after a tab is literal for commas", "a\t\"b\nc\"\n", ',', 2},
    {"semicolon delimiter", "a;\"b\nc\";d\n", ';', 1},
    {"CR as delimiter is a line end", "a\r\"b\nc\"\r\n", '\r', 2},
    {"LF as delimiter is a line end", "a\n\"b\nc\"\n", '\n', 2},
    {"quote as delimiter", "a\"b\nc\n", '"', 2},
    {"byte-order mark skipped before a quote", "\xEF\xBB\xBF\"a\nb\"\n", ',', 1},
    {"byte-order mark alone", "\xEF\xBB\xBF", ',', 0},
    {"byte-order mark before a lone CR", "\xEF\xBB\xBF\ra\r", ',', 1},
    {"part of a byte-order mark is data", "\xEF\xBB", ',', 1},
    {"byte-order mark later is data", "\n\xEF\xBB\xBF\n", ',', 1},
    {"NUL bytes are data", "\0\n\0"s, ',', 2},
};

TEST(RowCounter, CountsRecordsByTheRules) {
    for (RowKernel k : kernels())
        for (const CountCase &c : kCases)
            EXPECT_EQ(count_records(c.text, c.delimiter, k), c.records) << c.what << " (" << kernel_name(k) << ")";
}

// Each case behind a record of every length from 2 to 130, so that its bytes
// straddle the 64-byte chunk edges at every offset.
TEST(RowCounter, CountsTheSameAtEveryChunkOffset) {
    for (RowKernel k : kernels()) {
        for (const CountCase &c : kCases) {
            if (c.text.rfind("\xEF", 0) == 0) continue;  // a byte-order mark counts only at the very start
            for (std::size_t lead = 2; lead <= 130; ++lead) {
                const std::string text = std::string(lead - 1, 'x') + "\n" + c.text;
                ASSERT_EQ(count_records(text, c.delimiter, k), c.records + 1)
                    << c.what << " after " << lead << " bytes (" << kernel_name(k) << ")";
            }
        }
    }
}

// Feeds text in pieces of piece bytes.
std::uint64_t count_in_fixed_pieces(std::string_view text, char delimiter, RowKernel k, std::size_t piece) {
    RowCounter counter(delimiter, k);
    for (std::size_t at = 0; at < text.size(); at += piece) counter.feed(text.substr(at, piece));
    return counter.records();
}

// Files of one line-end style, records of every length from 1 to 130, and
// the whole shifted by 0 to 63 bytes: line ends fall at every offset of the
// 64-byte chunks and of the pieces fed, so a CR ends one chunk and its LF
// starts the next. Each record counts once, whatever the style.
TEST(RowCounter, LineEndsCountOnceAcrossChunkEdges) {
    struct Style {
        const char *what;
        std::vector<std::string> ends;  // used in turn, one after each record
    };
    const Style styles[] = {
        {"LF", {"\n"}},
        {"CRLF", {"\r\n"}},
        {"lone CR", {"\r"}},
        {"\\r\\r\\n", {"\r\r\n"}},
        {"mixed", {"\n", "\r\n", "\r", "\r\r\n", "\n\r", "\r\n\r\n"}},
    };
    constexpr std::size_t kRecords = 130;
    for (RowKernel k : kernels()) {
        for (const Style &style : styles) {
            for (bool quoted : {false, true}) {
                // A quoted record holds line ends as data, at every offset too.
                std::string body;
                for (std::size_t length = 1; length <= kRecords; ++length) {
                    std::string record(length, 'y');
                    if (quoted)
                        for (std::size_t i = 0; i < length; ++i) record[i] = "\r\n\ry"[i % 4];
                    body += quoted ? "\"" + record + "\"" : record;
                    body += style.ends[length % style.ends.size()];
                }
                for (std::size_t shift = 0; shift < 64; ++shift) {
                    // Empty fields before the first: a quote after them still opens.
                    const std::string text = std::string(shift, ',') + body;
                    const std::string what = std::string(style.what) + (quoted ? ", quoted" : "") + ", shifted by " +
                                             std::to_string(shift) + " (" + kernel_name(k) + ")";
                    ASSERT_EQ(count_records(text, ',', k), kRecords) << what;
                    ASSERT_EQ(count_in_fixed_pieces(text, ',', k, 64), kRecords) << what << " in pieces of 64";
                    ASSERT_EQ(count_in_fixed_pieces(text, ',', k, 65), kRecords) << what << " in pieces of 65";
                }
            }
        }
    }
}

// The chunk kernels follow every quote case within the chunk, a quote inside
// an unquoted field (a literal) included: no chunk is left to the byte
// scanner, and the state after it is the reference's.
TEST(RowCounter, ChunkKernelsFollowEveryQuoteCase) {
    const char *const cases[] = {
        "a\n\"b\n\"",      "a\r\"b\r\"",       "a\r\n\"b\r\n\"",  "a,\"b\",\"c\"", "\"a\"\"b\"",
        "\"a\r\"\r\"\"\r", "ab\"c\"",          "a\r b\"c",        "\"a\"b\"\n",    "ab\"\"c\n\"d,\"\n",
        "a,b\"c,\"d\"\n",  "\"a\"\"\"\n\",\"", "x\"\n\"y\"z\"\n",
    };
    using ChunkFn =
        std::size_t (*)(const unsigned char *, std::size_t, char, CsvState &, std::uint64_t, std::size_t &) noexcept;
    std::vector<std::pair<const char *, ChunkFn>> fns = {{"portable", kernel::scan_chunks_portable}};
    if (avx2_kernel_available()) fns.emplace_back("avx2", kernel::scan_chunks_avx2);
    for (const char *text : cases) {
        // The case at the start and at the end of the chunk, and the case
        // ending the chunk's last byte on a quote.
        for (const bool at_end : {false, true}) {
            std::string chunk = text;
            if (at_end) chunk = std::string(64 - chunk.size(), 'z') + chunk;
            chunk.resize(64, 'z');
            const auto *bytes = reinterpret_cast<const unsigned char *>(chunk.data());
            CsvState expected;
            kernel::scan_bytes(bytes, 64, ',', expected);
            for (const auto &[name, fn] : fns) {
                CsvState state;
                std::size_t mark_end = 0;
                ASSERT_EQ(fn(bytes, 1, ',', state, kernel::kNoMark, mark_end), 1u) << name << " on " << text;
                EXPECT_EQ(state.mode, expected.mode) << name << " on " << chunk;
                EXPECT_EQ(state.record, expected.record) << name << " on " << chunk;
                EXPECT_EQ(state.records, expected.records) << name << " on " << chunk;
            }
        }
    }
}

// Long runs without a quote or line end (skipped whole by the AVX2 kernel),
// ending at every offset with the delimiter or not: a quote right after
// opens a field only after the delimiter.
TEST(RowCounter, QuotesAfterLongRunsWithoutLineEnds) {
    for (RowKernel k : kernels()) {
        for (std::size_t run = 1; run <= 300; ++run) {
            for (const char last : {',', 'a'}) {
                std::string text(run, 'a');
                for (std::size_t i = 3; i < run; i += 7) text[i] = ',';
                text.back() = last;
                text += "\"x\ny\"\nz\n" + std::string(200, 'q') + "\n";  // the quote's chunk and more
                ASSERT_EQ(count_records(text, ',', k), count_records(text, ',', RowKernel::Scalar))
                    << kernel_name(k) << ", run of " << run << " ending in " << last;
            }
        }
    }
}

std::string random_csv(std::mt19937 &rng, std::size_t size, std::string_view alphabet) {
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::string s(size, ' ');
    for (char &c : s) c = alphabet[pick(rng)];
    return s;
}

// Feeds text in pieces whose sizes are drawn from [1, max_piece].
std::uint64_t count_in_pieces(std::string_view text, char delimiter, RowKernel k, std::mt19937 &rng,
                              std::size_t max_piece) {
    std::uniform_int_distribution<std::size_t> piece(1, max_piece);
    RowCounter counter(delimiter, k);
    while (!text.empty()) {
        const std::size_t n = std::min(text.size(), piece(rng));
        counter.feed(text.substr(0, n));
        text.remove_prefix(n);
    }
    return counter.records();
}

TEST(RowCounter, VectorKernelsAgreeWithTheReferenceOnRandomInput) {
    // Alphabets from quote-heavy to quote-free, so that every path is taken:
    // quoted fields, refused chunks, CRLF pairs, lone CRs, chunks without
    // quotes.
    const std::string_view alphabets[] = {
        "\"\n,a",
        "\"\"\n\r,ab \t",
        "aaaaaaaa,,\n\"",
        "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\n\r\n,\"",
        "abc,\n\r",
        // Lone CRs and CR runs, with and without quotes.
        "\r\r\n\"a,",
        "aaaaaaaaaaaaaaaaaaaa\r\",",
        "aaaaaaaaaaaaaaaaaaaa\r\r\n,b",
    };
    std::mt19937 rng(20261218);
    std::uniform_int_distribution<std::size_t> length(0, 3000);
    for (std::string_view alphabet : alphabets) {
        for (int round = 0; round < 200; ++round) {
            const std::string text = random_csv(rng, length(rng), alphabet);
            for (char delimiter : {',', '\t', '"'}) {
                const std::uint64_t expected = count_records(text, delimiter, RowKernel::Scalar);
                for (RowKernel k : kernels()) {
                    ASSERT_EQ(count_records(text, delimiter, k), expected) << kernel_name(k) << " on " << text;
                    ASSERT_EQ(count_in_pieces(text, delimiter, k, rng, 7), expected)
                        << kernel_name(k) << " in tiny pieces on " << text;
                    ASSERT_EQ(count_in_pieces(text, delimiter, k, rng, 200), expected)
                        << kernel_name(k) << " in pieces on " << text;
                }
            }
        }
    }
}

TEST(RowCounter, DataRowsLeaveOutTheHeader) {
    struct {
        std::uint64_t records;
        bool header;
        int rows;
    } const cases[] = {
        {0, true, 0},
        {1, true, 0},
        {5, true, 4},
        {0, false, 0},
        {5, false, 5},
        {std::uint64_t{INT_MAX} + 10, false, INT_MAX},
        {std::uint64_t{INT_MAX} + 1, true, INT_MAX},
    };
    for (const auto &c : cases)
        EXPECT_EQ(rows_from_records(c.records, c.header), c.rows) << c.records << " " << c.header;
}

TEST(RowCounter, CountsFilesInBlocksOfAnySize) {
    test_support::TempDir dir;
    std::mt19937 rng(7);
    const std::string text = random_csv(rng, 100000, "aaaaaaaaaa,\n\r\"");
    const std::string path = dir.write("data.csv", text);
    const std::uint64_t expected = count_records(text, ',', RowKernel::Scalar);
    // An old Mac export: lone CRs only, a header and two rows.
    const std::string mac = dir.write("mac.csv", "name,amount\rann,1\rbob,\"2\r3\"\r\r");
    for (std::size_t block : {std::size_t{1}, std::size_t{64}, std::size_t{100}, std::size_t{4096}, kDefaultBlockSize})
        for (RowKernel k : kernels()) {
            EXPECT_EQ(count_file_records(path, ',', block, k), expected) << block << " " << kernel_name(k);
            EXPECT_EQ(count_file_records(mac, ',', block, k), 3u) << block << " " << kernel_name(k);
        }
}

// The marks of text by the rule, from the reference scanner one byte at a
// time: just past each line end at which the finished-record count reaches a
// multiple of the stride.
std::vector<RecordMark> reference_marks(std::string_view text, char delimiter) {
    std::vector<RecordMark> marks;
    std::size_t at = text.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
    CsvState state;
    for (const auto *p = reinterpret_cast<const unsigned char *>(text.data()); at < text.size(); ++at) {
        const std::uint64_t before = state.records;
        kernel::scan_bytes(p + at, 1, delimiter, state);
        if (state.records != before && state.records % kMarkStride == 0) marks.push_back({at + 1, state.records});
    }
    return marks;
}

// What a mark promises, checked on its own: the scan from the start, stopped
// at the mark, is at a record start with the mark's count.
void expect_marks_hold(std::string_view text, char delimiter, const RecordIndex &index, const std::string &what) {
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    const std::size_t start = text.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
    for (const RecordMark &m : index.marks) {
        ASSERT_LE(m.offset, text.size()) << what;
        ASSERT_GT(m.offset, start) << what;
        CsvState state;
        kernel::scan_bytes(p + start, m.offset - start, delimiter, state);
        ASSERT_TRUE(text[m.offset - 1] == '\n' || text[m.offset - 1] == '\r') << what << " at " << m.offset;
        ASSERT_EQ(state.mode, CsvState::FieldStart) << what << " at " << m.offset;
        ASSERT_EQ(state.record, CsvState::Empty) << what << " at " << m.offset;
        ASSERT_EQ(state.records, m.records) << what << " at " << m.offset;
    }
}

// Text of many short records, with quoted line ends, CRLF pairs, lone CRs
// and literal quotes among them, and a byte-order mark in front when asked.
std::string indexed_text(std::mt19937 &rng, std::string_view alphabet, std::size_t size, bool bom) {
    return (bom ? "\xEF\xBB\xBF"s : ""s) + random_csv(rng, size, alphabet);
}

TEST(RecordIndex, MarksFallWhereTheRuleSaysInEveryMode) {
    const std::string_view alphabets[] = {
        "aa,\n", "ab\r\n\"", "\"\"\n\r,ab \t", "aaaa\"\n\r,", "\r\r\n\"a,",
    };
    std::mt19937 rng(4096);
    std::size_t marks_seen = 0;
    for (std::string_view alphabet : alphabets) {
        for (bool bom : {false, true}) {
            const std::string text = indexed_text(rng, alphabet, 90000, bom);
            for (char delimiter : {',', '\t', '"', '\r'}) {
                const std::vector<RecordMark> expected = reference_marks(text, delimiter);
                marks_seen += expected.size();
                for (RowKernel k : kernels()) {
                    for (std::size_t piece :
                         {std::size_t{1}, std::size_t{63}, std::size_t{64}, std::size_t{4096}, text.size()}) {
                        const std::string what = std::string(kernel_name(k)) + " in pieces of " +
                                                 std::to_string(piece) + " on alphabet " + std::string(alphabet);
                        RecordIndex index;
                        RowCounter counter(delimiter, k, &index);
                        for (std::size_t at = 0; at < text.size(); at += piece)
                            counter.feed(std::string_view(text).substr(at, piece));
                        ASSERT_EQ(index.marks, expected) << what;
                        expect_marks_hold(text, delimiter, index, what);
                    }
                }
            }
        }
    }
    EXPECT_GE(marks_seen, 50u) << "the texts must hold marks to check";
}

TEST(RecordIndex, FilesAreIndexedInTheCountingPass) {
    test_support::TempDir dir;
    std::mt19937 rng(11);
    const std::string text = indexed_text(rng, "aaa,\n\r\"", 200000, true);
    const std::string path = dir.write("data.csv", text);
    const std::vector<RecordMark> expected = reference_marks(text, ',');
    ASSERT_GE(expected.size(), 3u) << "the file must hold several marks";
    for (std::size_t block : {std::size_t{64}, std::size_t{1000}, kDefaultBlockSize})
        for (RowKernel k : kernels()) {
            RecordIndex index;
            EXPECT_EQ(count_file_records(path, ',', block, k, &index), count_records(text, ',', RowKernel::Scalar));
            EXPECT_EQ(index.marks, expected) << block << " " << kernel_name(k);
        }
    const std::optional<FileCount> counted = count_file(path, ',');
    ASSERT_TRUE(counted.has_value());
    EXPECT_EQ(counted->index.marks, expected);
    FileStamp stamp;
    ASSERT_TRUE(stamp_file(path, stamp));
    EXPECT_EQ(counted->stamp, stamp);
    EXPECT_LT(counted->index.memory_bytes(), text.size() / 100);
}

TEST(RecordIndex, NearestBeforeIsTheLastMarkAtOrBeforeTheRecord) {
    RecordIndex index;
    EXPECT_EQ(index.nearest_before(0), (RecordMark{0, 0}));
    EXPECT_EQ(index.nearest_before(100000), (RecordMark{0, 0}));
    index.marks = {{50000, 4096}, {90000, 8192}, {91000, 12288}};
    const struct {
        std::uint64_t record;
        RecordMark mark;
    } cases[] = {
        {0, {0, 0}},
        {4095, {0, 0}},
        {4096, {50000, 4096}},
        {8191, {50000, 4096}},
        {8192, {90000, 8192}},
        {12288, {91000, 12288}},
        {~std::uint64_t{0}, {91000, 12288}},
    };
    for (const auto &c : cases) EXPECT_EQ(index.nearest_before(c.record), c.mark) << c.record;
    EXPECT_GE(index.memory_bytes(), 3 * sizeof(RecordMark));
}

// The data file shapes of the benchmark, small: many records, so that
// ranges hold several marks.
struct Shape {
    const char *what;
    std::string text;
};

std::vector<Shape> shapes() {
    std::mt19937 rng(1618);
    std::vector<Shape> out;
    std::string shortl, longl, quoted, crlf, bench, literal;
    for (int i = 0; i < 20000; ++i) shortl += std::to_string(i % 97) + ",a\n";
    for (int i = 0; i < 8300; ++i) longl += std::string(40 + i % 100, 'x') + "," + std::to_string(i) + "\n";
    for (int i = 0; i < 12000; ++i) quoted += "\"a\nb\r\nc \"\"q\"\"\"," + std::to_string(i) + "\n";
    for (int i = 0; i < 12000; ++i) crlf += "id" + std::to_string(i) + ",b,\"c\r\nd\"\r\n";
    bench = "id,name,comment,amount\n";
    for (int i = 0; i < 9000; ++i)
        bench += std::to_string(i) + ",user" + std::to_string(rng() % 1000) +
                 (i % 20 == 0 ? ",\"first line\nsecond \"\"quoted\"\" line\"," : ",plain comment text,") + "7.50\n";
    for (int i = 0; i < 15000; ++i) literal += "ab\"c," + std::to_string(i) + ",d\"e\n";
    out.push_back({"short lines", shortl});
    out.push_back({"long lines", longl});
    out.push_back({"quoted with embedded line ends", quoted});
    out.push_back({"CRLF", crlf});
    out.push_back({"the bench file", "\xEF\xBB\xBF" + bench});
    out.push_back({"literal quotes", literal});
    out.push_back({"random", random_csv(rng, 150000, "aaaa\"\n\r,")});
    out.push_back(
        {"random, few quotes", random_csv(rng, 150000, "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\"\n\r\n,")});
    return out;
}

// The reference scan of a text: its records and marks.
struct Scanned {
    std::uint64_t records;
    std::vector<RecordMark> marks;
};

Scanned reference_scan(const std::string &text) {
    return Scanned{count_records(text, ',', RowKernel::Scalar), reference_marks(text, ',')};
}

// Counts path in ranges and checks the count and the index against the
// reference scan of its text.
void expect_ranges_agree(const std::string &path, const Scanned &expected, const CountOptions &options,
                         const std::string &what) {
    const std::optional<FileCount> counted = count_file(path, ',', options);
    ASSERT_TRUE(counted.has_value()) << what;
    ASSERT_EQ(counted->records, expected.records) << what;
    ASSERT_EQ(counted->index.marks, expected.marks) << what;
}

// Every shape, on 1 to 16 threads over equal parts, and over ranges of odd
// edges (anywhere, chunk edges, one byte apart), with small blocks so that
// each range is read in several: the count and the index are the one-pass
// scan's.
TEST(RangeCount, ThreadsAgreeWithTheScanOnEveryShape) {
    test_support::TempDir dir;
    std::mt19937 rng(99);
    for (const Shape &shape : shapes()) {
        const std::string path = dir.write("shape.csv", shape.text);
        const Scanned expected = reference_scan(shape.text);
        ASSERT_GE(expected.marks.size(), 2u) << shape.what;
        for (unsigned threads = 1; threads <= 16; ++threads) {
            CountOptions options;
            options.threads = threads;
            options.split_bytes = 0;
            options.block_size = 4096;
            options.kernel = kernels()[threads % kernels().size()];
            expect_ranges_agree(path, expected, options,
                                std::string(shape.what) + ", " + std::to_string(threads) + " threads");

            std::uniform_int_distribution<std::uint64_t> anywhere(0, shape.text.size() - 1);
            options.split_at.clear();
            for (unsigned i = 0; i < threads; ++i) options.split_at.push_back(anywhere(rng));
            options.split_at.push_back(64 * threads);
            options.split_at.push_back(64 * threads + 1);
            options.block_size = 1000;
            expect_ranges_agree(path, expected, options,
                                std::string(shape.what) + ", odd edges on " + std::to_string(threads) + " threads");
        }
    }
}

// Faults planted at range edges: a range that starts inside a quoted field
// (its line ends are data), one that starts with the LF of a CRLF whose CR
// ended the range before, and one that starts with the bytes of a
// byte-order mark (data there, so the quote after them is a literal). Each
// edge is checked to fall where it was planted.
TEST(RangeCount, FaultsPlantedAtRangeEdgesAreCaught) {
    test_support::TempDir dir;
    std::string records;
    for (int i = 0; i < 5000; ++i) records += "r" + std::to_string(i) + "\n";
    std::string crlf_records;
    for (int i = 0; i < 5000; ++i) crlf_records += "c" + std::to_string(i) + "\r\n";
    const std::string in_quotes = records + "\"q\n" + records + "\"\n" + records;
    const std::string split_crlf = crlf_records + crlf_records;
    const std::string bom_edge = records + "\xEF\xBB\xBF\"b\n" + records + "\"\n" + records;
    const struct {
        const char *what;
        std::string text;
        std::uint64_t planted;  // where a range is asked to start
        std::uint64_t start;    // where it must start
    } cases[] = {
        {"a range starting inside quotes", in_quotes, records.size() + 2, records.size() + 3},
        {"a CRLF split across two ranges", split_crlf, crlf_records.size() - 2, crlf_records.size() - 1},
        {"a byte-order mark at a range edge", bom_edge, records.size() - 1, records.size()},
    };
    // One range, asked for but not found: a file of a partial byte-order
    // mark and no line end is one record.
    {
        const std::string path = dir.write("partial.csv", "\xEF\xBB");
        CountOptions options;
        options.threads = 2;
        options.split_at = {1};
        const std::optional<FileCount> counted = count_file(path, ',', options);
        ASSERT_TRUE(counted.has_value());
        EXPECT_EQ(counted->records, 1u);
    }
    for (const auto &c : cases) {
        const std::string path = dir.write("planted.csv", c.text);
        const Scanned expected = reference_scan(c.text);
        ASSERT_GE(expected.marks.size(), 2u) << c.what;
        for (unsigned threads : {1u, 2u, 3u}) {
            CountOptions options;
            options.threads = threads;
            options.split_at = {c.planted};
            if (threads == 3) options.split_at.push_back(c.text.size() / 2 + 7);
            SequentialFile file;
            ASSERT_TRUE(file.open(path));
            const std::vector<std::uint64_t> starts = range_starts(file, c.text.size(), options);
            ASSERT_GE(starts.size(), 2u) << c.what;
            EXPECT_EQ(starts[1], c.start) << c.what;
            for (RowKernel k : kernels()) {
                options.kernel = k;
                expect_ranges_agree(
                    path, expected, options,
                    std::string(c.what) + " on " + std::to_string(threads) + " threads, " + kernel_name(k));
            }
        }
    }
}

// Range starts: each asked place moved on to just past the next CR or LF;
// places that land on an earlier start, or past the last line end, give no
// range.
TEST(RangeCount, RangesStartJustPastALineEnd) {
    test_support::TempDir dir;
    const std::string text = "ab\ncd\r\nef\rgh";
    const std::string path = dir.write("starts.csv", text);
    SequentialFile file;
    ASSERT_TRUE(file.open(path));
    const struct {
        std::vector<std::uint64_t> asked;
        std::vector<std::uint64_t> starts;
    } cases[] = {
        {{}, {}},   {{0}, {3}},      {{2}, {3}}, {{3}, {6}}, {{5}, {6}}, {{6}, {7}}, {{1, 2, 4, 8}, {3, 6, 10}},
        {{10}, {}}, {{11, 100}, {}},
    };
    for (const auto &c : cases) {
        CountOptions options;
        options.split_at = c.asked;
        std::vector<std::uint64_t> expected = {0};
        expected.insert(expected.end(), c.starts.begin(), c.starts.end());
        EXPECT_EQ(range_starts(file, text.size(), options), expected) << ::testing::PrintToString(c.asked);
    }
}

TEST(RowCounter, UnreadableFilesHaveNoCount) {
    test_support::TempDir dir;
    dir.write("sub/x.csv", "a\n");
    EXPECT_FALSE(count_file_records(dir.file("missing.csv"), ',').has_value());
    EXPECT_FALSE(count_file_records(dir.file("sub"), ',').has_value());
    EXPECT_EQ(count_file_records(dir.file("sub/x.csv"), ','), 1u);
}

}  // namespace
}  // namespace scriptsvc
