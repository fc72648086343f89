/*
 * Checks the record parser and the row reader in three ways: by a table of hand-written cases, by
 * comparison with a reference parse of random and systematic texts, and by reading files written
 * to a temporary folder. The reference takes its records from the scalar kernel and its record
 * starts from the counter's own byte scan, which ties parser and counter to one grammar. Parsers
 * are fed text whole or in pieces and then, where the last record must count, finished. The file
 * tests go through a fixture that keeps the counts and the buffer from one read to the next.
 */
#include "record_reader.h"

#include <algorithm>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "file_system.h"
#include "row_counter.h"
#include "row_counter_kernel.h"
#include "temp_dir.h"

namespace scriptsvc {
namespace {

using namespace std::string_literals;

// RowKernel::Avx2 is listed only where the machine has it: the counter falls back to the portable
// kernel otherwise, and the loops over this list would count with the same code twice.
std::vector<RowKernel> kernels() {
    std::vector<RowKernel> k = {RowKernel::Scalar, RowKernel::Portable};
    if (avx2_kernel_available()) k.push_back(RowKernel::Avx2);
    return k;
}

// Text for failure messages: {{"a", "b"}, {"c"}} shows as [a|b][c]. A bar or bracket inside a
// field looks the same as the separators, so the tests compare the records themselves.
std::string shown(const std::vector<Record> &records) {
    std::string s;
    for (const Record &r : records) {
        s += "[";
        for (std::size_t i = 0; i < r.size(); ++i) s += (i ? "|" : "") + r[i];
        s += "]";
    }
    return s;
}

struct ParseCase {
    const char *what;
    std::string text;
    char delimiter;
    std::vector<Record> records;
};

// In "a\r\r\nb" the first CR ends the record a, while the second CR and the LF each find an empty
// record and add nothing, so two records are expected. The NUL case needs the s suffix: a plain
// literal would be cut at its first NUL, leaving an empty text.
const ParseCase kCases[] = {
    {"empty", "", ',', {}},
    {"fields", "a,b\nc,d", ',', {{"a", "b"}, {"c", "d"}}},
    {"CRLF and lone CR", "a\r\nb\rc\n", ',', {{"a"}, {"b"}, {"c"}}},
    {"\\r\\r\\n is two line ends", "a\r\r\nb", ',', {{"a"}, {"b"}}},
    {"empty lines are no records", "\n\na\n\r\n\rb\n\n", ',', {{"a"}, {"b"}}},
    {"a line of blanks is a record", " \n", ',', {{" "}}},
    {"empty fields", ",\na,\n,b", ',', {{"", ""}, {"a", ""}, {"", "b"}}},
    {"quotes removed", "\"a\",\"b,c\"\n", ',', {{"a", "b,c"}}},
    {"\"\" is one quote", "\"say \"\"hi\"\"\"\n", ',', {{"say \"hi\""}}},
    {"empty quoted field", "\"\",\"\"\n", ',', {{"", ""}}},
    {"line ends inside quotes are data", "\"a\r\nb\rc\nd\",e\n", ',', {{"a\r\nb\rc\nd", "e"}}},
    {"bytes after a closing quote are data", "\"ab\"cd,e\n", ',', {{"abcd", "e"}}},
    {"a quote after the closing quote is data", "\"ab\"c\"d\n", ',', {{"abc\"d"}}},
    {"a quote inside an unquoted field is data", "ab\"c,d\"\n", ',', {{"ab\"c", "d\""}}},
    {"blank before a quote makes it data", "a, \"b\"\n", ',', {{"a", " \"b\""}}},
    {"unterminated quote runs to the end", "h\n\"abc\ndef\n\n", ',', {{"h"}, {"abc\ndef\n\n"}}},
    {"lone opening quote at the end", "a,\"", ',', {{"a", ""}}},
    {"tab delimiter", "a\tb,c\n", '\t', {{"a", "b,c"}}},
    {"CR as delimiter is a line end", "a\rb\r\n", '\r', {{"a"}, {"b"}}},
    {"quote as delimiter: a quote at a field start opens", "a\"b\n\"c\"\"d\"\n", '"', {{"a", "b"}, {"c\"d"}}},
    {"byte-order mark skipped", "\xEF\xBB\xBFh\nv\n", ',', {{"h"}, {"v"}}},
    {"byte-order mark before a quote", "\xEF\xBB\xBF\"a\nb\"\n", ',', {{"a\nb"}}},
    {"part of a byte-order mark is data", "\xEF\xBBx", ',', {{"\xEF\xBBx"}}},
    {"byte-order mark later is data", "a\n\xEF\xBB\xBF\n", ',', {{"a"}, {"\xEF\xBB\xBF"}}},
    {"NUL bytes are data when kept", "\0\n,\0"s, ',', {{"\0"s}, {"", "\0"s}}},
};

TEST(RecordReader, ParsesRecordsByTheCountersRules) {
    for (RowKernel k : kernels())
        for (const ParseCase &c : kCases) {
            const std::vector<Record> got = parse_records(c.text, c.delimiter, k);
            EXPECT_EQ(got, c.records) << c.what << ": " << shown(got);
            // The same text goes through RowCounter as well, so a grammar rule changed in the
            // parser or the counter alone shows here.
            EXPECT_EQ(got.size(), count_records(c.text, c.delimiter, k)) << c.what;
        }
}

// Draws each byte evenly from the places of the alphabet, so a letter written more often comes
// more often: in "aaaaaaaa,,\n\"" 8 draws in 12 give an a. The alphabet must not be empty, or
// size() - 1 wraps around.
std::string random_csv(std::mt19937 &rng, std::size_t size, std::string_view alphabet) {
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::string s(size, ' ');
    for (char &c : s) c = alphabet[pick(rng)];
    return s;
}

// Quote-heavy to quote-free alphabets, CR/LF mixes and sometimes a
// byte-order mark, long enough that the chunk kernels skip runs of chunks.
std::string random_file(std::mt19937 &rng) {
    const std::string_view alphabets[] = {
        "\"\n,a",
        "\"\"\n\r,ab \t",
        "aaaaaaaa,,\n\"",
        "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\n\r\n,\"",
        "abc,\n\r",
        "\r\r\n\"a,",
        "aaaaaaaaaaaaaaaaaaaa\r\",",
    };
    std::uniform_int_distribution<std::size_t> which(0, std::size(alphabets) - 1);
    std::uniform_int_distribution<std::size_t> length(0, 12000);
    std::string text = random_csv(rng, length(rng), alphabets[which(rng)]);
    if (rng() % 4 == 0) text = "\xEF\xBB\xBF" + text;
    return text;
}

// The records of text as the reference parse gives them, with where each
// starts a place to parse from: the byte after the line end that finished
// the record before.
struct Reference {
    std::vector<Record> records;
    std::vector<RecordMark> starts;  // starts[i]: records finished = i
};

// Steps the counter's state one byte at a time and notes a start whenever the record count grows.
// For "a\r\nb\n" the starts are {0, 0}, {2, 1} and {5, 2}: the CR at 1 finishes the first record,
// and the LF at 2 finds an empty one and adds no start. A start may thus point at the LF of a
// CRLF.
Reference reference(const std::string &text, char delimiter) {
    Reference r;
    r.records = parse_records(text, delimiter, RowKernel::Scalar);
    // The scan begins after a byte-order mark, whose bytes would otherwise count as content and
    // make a record of an empty first line.
    const std::size_t bom = text.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
    // Record 0 starts at offset 0 even in a text with a byte-order mark, because the parser skips
    // the mark itself.
    r.starts.push_back(RecordMark{0, 0});
    CsvState s;
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    for (std::size_t i = bom; i < text.size(); ++i) {
        const std::uint64_t before = s.records;
        kernel::scan_bytes(p + i, 1, delimiter, s);
        if (s.records != before) r.starts.push_back(RecordMark{i + 1, s.records});
    }
    return r;
}

// Feeds text from start in pieces whose sizes are drawn from [1, max_piece].
std::vector<Record> parse_range(std::string_view text, char delimiter, RecordMark start, std::uint64_t first,
                                std::uint64_t want, RowKernel k, std::mt19937 &rng, std::size_t max_piece) {
    RecordParser parser(delimiter, start, first, want, kRecordsByteLimit, k);
    // start.offset is a place in the whole text, and the first byte the parser is fed must be the
    // one at that place.
    text.remove_prefix(start.offset);
    std::uniform_int_distribution<std::size_t> piece(1, max_piece);
    while (!text.empty() && parser.stop() == RecordParser::Running) {
        const std::size_t n = std::min(text.size(), piece(rng));
        parser.feed(text.substr(0, n));
        text.remove_prefix(n);
    }
    // A last record without a line end is complete only once the parser is told that the input is
    // over.
    parser.finish();
    return std::move(parser.records());
}

// Read from the start, every record counts once and the count agrees; read
// from any record start, with any kernel and in pieces of any size, a range
// is the same records as in the whole.
TEST(RecordReader, AgreesWithTheCounterOnRandomFiles) {
    std::mt19937 rng(20261219);
    for (int round = 0; round < 150; ++round) {
        const std::string text = random_file(rng);
        for (char delimiter : {',', '\t', '"'}) {
            const Reference ref = reference(text, delimiter);
            const std::size_t total = ref.records.size();
            for (RowKernel k : kernels()) {
                ASSERT_EQ(count_records(text, delimiter, k), total) << text;
                ASSERT_EQ(parse_records(text, delimiter, k), ref.records) << text;
                for (int pick = 0; pick < 6 && total > 0; ++pick) {
                    const std::uint64_t first = rng() % total;
                    const std::uint64_t want = 1 + rng() % 12;
                    // starts[from] exists for every value drawn: there is one start for record 0
                    // and one after each finished record, and from is at most first, which is
                    // below total. That holds even when the last record has no line end and so no
                    // start after it.
                    const std::uint64_t from = rng() % (first + 1);  // a start at or before the first record
                    // want may reach past the last record, where the parser gives fewer, so the
                    // expected range is cut at total too.
                    const auto end =
                        ref.records.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(total, first + want));
                    const std::vector<Record> expected(ref.records.begin() + static_cast<std::ptrdiff_t>(first), end);
                    // Pieces of at most 7 bytes split CRLFs, doubled quotes and byte-order marks,
                    // and none holds a full 64-byte chunk; pieces of up to 5000 bytes can hold
                    // many.
                    const std::size_t max_piece = pick % 2 ? 7 : 5000;
                    ASSERT_EQ(parse_range(text, delimiter, ref.starts[from], first, want, k, rng, max_piece), expected)
                        << "records " << first << "+" << want << " from record start " << from << " on " << text;
                }
            }
        }
    }
}

// Records of every length from 1 to 130 with every line-end style, so that
// the record sought starts at every offset of the 64-byte chunks the
// kernels skip over.
TEST(RecordReader, FindsRecordsAtEveryChunkOffset) {
    for (const char *end : {"\n", "\r\n", "\r", "\r\r\n"}) {
        std::string text;
        std::vector<Record> expected;
        for (std::size_t length = 1; length <= 130; ++length) {
            std::string field(length, 'y');
            // The last byte is the length's last digit, so length 12 gives eleven y and a 2, which
            // makes a wrong or shortened record easy to tell in a failure message.
            field.back() = static_cast<char>('0' + length % 10);
            const bool quoted = length % 3 == 0;
            // Each third record is quoted and holds the line end as data before the closing quote:
            // length 3 with CRLF is written "yy3\r\n" and must read as yy3 with its CRLF kept. A
            // search that took line ends inside quotes for record ends would miscount from there
            // on.
            text += quoted ? "\"" + field + end + "\"" : field;
            text += end;
            expected.push_back({quoted ? field + end : field});
        }
        for (RowKernel k : kernels())
            for (std::uint64_t first = 0; first < expected.size(); ++first) {
                RecordParser parser(',', RecordMark{}, first, 1, kRecordsByteLimit, k);
                parser.feed(text);
                parser.finish();
                ASSERT_EQ(parser.records(), std::vector<Record>{expected[first]}) << "record " << first;
            }
    }
}

TEST(RecordReader, RefusesNulBytesAndTooManyBytes) {
    // A NUL in a record kept stops the parse; one in a record passed over
    // does not matter.
    RecordParser nul(',', RecordMark{}, 1, 2);
    // Record 0 holds a NUL but is passed over, record 1 is kept as b, and record 2 stops the
    // parse. The index reported is 2, counted from the start of the text and not from the first
    // record kept.
    EXPECT_EQ(nul.feed("\0\nb\na\0c\n"s), RecordParser::HoldsNul);
    EXPECT_EQ(nul.nul_record(), 2u);
    RecordParser passed(',', RecordMark{}, 1, 1);
    passed.feed("\0\nb\n"s);
    EXPECT_EQ(passed.finish(), RecordParser::Done);
    EXPECT_EQ(passed.records(), std::vector<Record>{{"b"}});

    // A field that never ends (an unterminated quote) stops at the limit.
    RecordParser huge(',', RecordMark{}, 0, 1, 1000);
    EXPECT_EQ(huge.feed("\"" + std::string(5000, 'x')), RecordParser::TooLarge);
    // Many empty fields count too.
    RecordParser fields(',', RecordMark{}, 0, 1, 1000);
    // The 200 delimiters end 200 empty fields, and at 16 bytes or more of overhead each they pass
    // 1000 with no text at all. No line end is fed, so the limit must take effect before the
    // record is finished.
    EXPECT_EQ(fields.feed(std::string(200, ',')), RecordParser::TooLarge);
    RecordParser fits(',', RecordMark{}, 0, 1, 1000);
    // With a 32-byte std::string and a 24-byte vector the charge is 900 + 48 + 40 = 988, just
    // inside the limit. Raising either overhead can make this case fail.
    fits.feed(std::string(900, 'x'));
    EXPECT_EQ(fits.finish(), RecordParser::Done);
}

// Each test gets a fresh fixture, so counts_ begins without the files of other tests, and
// files_counted() tells only of the files read in the same test.
class ReadRows : public ::testing::Test {
protected:
    ReadRows() : counts_(0) {}
    // Gives the path in the absolute, native form that read_rows requires. Writing the same name
    // again replaces the file, which the test of a changed file relies on.
    std::string write(const std::string &name, const std::string &text) {
        return absolute_path(native_path(dir_.write(name, text)));
    }
    test_support::TempDir dir_;
    RecordCounts counts_;
    ReadBlock block_;
};

TEST_F(ReadRows, GivesTheHeaderAndTheRowsAsked) {
    // The text joins the hard cases in one file: a byte-order mark, a CRLF inside quotes, an empty
    // line between rows and a last row without a line end. It holds four records, the header and
    // three rows.
    const std::string path = write("d.csv", "\xEF\xBB\xBFid,name\r\n1,\"ann\r\nlee\"\r\n\r\n2,bob\r\n3,carl");
    RowsRead read = read_rows(counts_, block_, path, ',', true, 2, 5);
    EXPECT_EQ(read.problem, RowsRead::None);
    EXPECT_EQ(read.file_rows, 3u);
    EXPECT_EQ(read.header, (Record{"id", "name"}));
    EXPECT_EQ(read.rows, (std::vector<Record>{{"2", "bob"}, {"3", "carl"}})) << "fewer rows when the file ends first";

    // Without a header, row 1 is record 0, so the same file now has four rows and the row numbers
    // move by one.
    read = read_rows(counts_, block_, path, ',', false, 1, 2);
    EXPECT_TRUE(read.header.empty());
    EXPECT_EQ(read.file_rows, 4u);
    EXPECT_EQ(read.rows, (std::vector<Record>{{"id", "name"}, {"1", "ann\r\nlee"}}));

    // Row 4 is the first past the end. The largest case asks for 2147483647 rows from row
    // 2147483647, whose sum no longer fits in 32 bits; rows past the end are an empty answer, not
    // a problem.
    for (std::uint64_t past : {4u, 5u, 2147483647u}) {
        read = read_rows(counts_, block_, path, ',', true, past, 2147483647u);
        EXPECT_EQ(read.problem, RowsRead::None);
        EXPECT_TRUE(read.rows.empty()) << past;
    }
    EXPECT_EQ(read_rows(counts_, block_, write("empty.csv", ""), ',', true, 1, 1).header, Record{});
}

TEST_F(ReadRows, NamesWhatKeepsRowsFromBeingRead) {
    // The s suffix keeps the whole text; without it the file would end before the NUL and row 2
    // would be just b.
    const std::string path = write("zero_byte.csv", "h\na\nb\0c\n"s);
    EXPECT_EQ(read_rows(counts_, block_, path, ',', true, 1, 1).rows, std::vector<Record>{{"a"}});
    const RowsRead nul = read_rows(counts_, block_, path, ',', true, 1, 2);
    EXPECT_EQ(nul.reason(1, 2), "row 2 holds a NUL byte");
    // Row 1 could be read, yet it is not given: a read that meets a problem gives no rows instead
    // of some of them.
    EXPECT_TRUE(nul.rows.empty());
    EXPECT_EQ(read_rows(counts_, block_, write("nulhead.csv", "h\0\na\n"s), ',', true, 1, 1).reason(1, 1),
              "the header holds a NUL byte");
    // reason() is not told the limit of the read, so its text names the default, 64 << 20 =
    // 67108864, although this read was given 1000.
    EXPECT_EQ(read_rows(counts_, block_, write("big.csv", "\"" + std::string(3000, 'x')), ',', false, 1, 1, 1000)
                  .reason(1, 1),
              "rows 1-1 hold more than 67108864 bytes");
    EXPECT_EQ(read_rows(counts_, block_, dir_.file("missing.csv"), ',', true, 1, 1).reason(1, 1), "missing");
    EXPECT_EQ(read_rows(counts_, block_, dir_.path(), ',', true, 1, 1).reason(1, 1), "not a regular file");
}

// A file changed after it was counted is counted again: the rows are those
// of the new version, never read through the old count.
TEST_F(ReadRows, ReadsTheFileAsItIsNow) {
    const std::string path = write("d.csv", "h\na\nb\n");
    EXPECT_EQ(read_rows(counts_, block_, path, ',', true, 1, 5).rows.size(), 2u);
    // The new text has 8 bytes and the old one 6, so the two versions differ in size even if both
    // are written within one tick of the file clock.
    write("d.csv", "h\nx\ny\nz\n");
    const RowsRead read = read_rows(counts_, block_, path, ',', true, 2, 5);
    EXPECT_EQ(read.file_rows, 3u);
    EXPECT_EQ(read.rows, (std::vector<Record>{{"y"}, {"z"}}));
    // One count for each version: the second read must neither reuse the old count nor count the
    // new file more than once.
    EXPECT_EQ(counts_.files_counted(), 2u);
}

// A file of many records with quoted line ends, CRLF and lone CRs: parsed
// from each mark of the counter's index, and read at rows near its start,
// middle and end, it gives the records of the whole.
TEST_F(ReadRows, ResumesAtTheMarksOfTheCountersIndex) {
    std::mt19937 rng(4096);
    std::string text = "\xEF\xBB\xBFid,text\r\n";
    const char *ends[] = {"\n", "\r\n", "\r", "\r\n\r\n"};
    // Three full strides and 100 rows more, so that the index has at least three marks and, with
    // marks kMarkStride apart, records are left to read after the last one.
    for (int i = 1; i <= 3 * static_cast<int>(kMarkStride) + 100; ++i) {
        // Each row begins with its own number, so a read that starts one record off cannot match
        // by chance.
        text += std::to_string(i) + ",";
        text += rng() % 5 == 0 ? "\"a,\"\"b\r\nc\"" : std::string(rng() % 40, 'x');
        text += ends[rng() % 4];
    }
    const std::vector<Record> whole = parse_records(text, ',');
    const std::string path = write("big.csv", text);
    const std::optional<FileCount> counted = count_file(path, ',');
    ASSERT_TRUE(counted.has_value());
    ASSERT_EQ(counted->records, whole.size());
    ASSERT_GE(counted->index.marks.size(), 3u);
    for (const RecordMark &mark : counted->index.marks) {
        // The mark's own record is the first one wanted, so nothing is passed over, and an offset
        // that is not a record start shows at once.
        RecordParser parser(',', mark, mark.records, 3);
        parser.feed(std::string_view(text).substr(mark.offset));
        parser.finish();
        const auto at = whole.begin() + static_cast<std::ptrdiff_t>(mark.records);
        ASSERT_EQ(parser.records(), std::vector<Record>(at, at + 3)) << "from the mark at " << mark.offset;
    }
    // Rows just before, at and just after the first mark catch an error of one in the choice of
    // mark. The last value leaves two records to the end, where ten are asked for.
    for (std::uint64_t row :
         {std::uint64_t{1}, std::uint64_t{kMarkStride - 1}, std::uint64_t{kMarkStride}, std::uint64_t{kMarkStride + 1},
          std::uint64_t{2 * kMarkStride + 7}, std::uint64_t{whole.size() - 2}}) {
        const RowsRead read = read_rows(counts_, block_, path, ',', true, row, 10);
        ASSERT_EQ(read.problem, RowsRead::None) << row;
        EXPECT_EQ(read.header, whole.front());
        // The header is whole[0], so row number and index in whole are the same.
        const auto at = whole.begin() + static_cast<std::ptrdiff_t>(row);
        const auto end = whole.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(row + 10, whole.size()));
        EXPECT_EQ(read.rows, std::vector<Record>(at, end)) << "row " << row;
    }
}

}  // namespace
}  // namespace scriptsvc
