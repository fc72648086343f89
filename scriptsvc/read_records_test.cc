// The record reader's C interface: arguments, the layout of a result, the
// reasons of TSVC_ERR_DATA_FILE, and the counts it shares with the rest of
// the service.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scriptsvc.h"
#include "scriptsvc_describe.h"
#include "scriptsvc_records.h"
#include "service.h"
#include "temp_dir.h"

namespace scriptsvc {
namespace {

using namespace std::string_literals;
using test_support::TempDir;

// Makes one call and frees its result at the end of the scope. Copying is deleted because two
// copies would free the same result.
class Read {
public:
    Read(const std::string &file, int delimiter, int header, int first_row, int count) {
        result_ = tsvc_read_records(file.c_str(), delimiter, header, first_row, count, &r_);
    }
    // r_ is still NULL after a refused call, which tsvc_free_records accepts.
    ~Read() { tsvc_free_records(r_); }
    Read(const Read &) = delete;
    Read &operator=(const Read &) = delete;

    int result() const { return result_; }
    const tsvc_records *operator->() const { return r_; }
    const tsvc_records *get() const { return r_; }

private:
    int result_ = 0;
    tsvc_records *r_ = nullptr;
};

// The fields of a record, each checked to be the size stated and terminated.
std::vector<std::string> fields(const tsvc_record &r) {
    std::vector<std::string> out;
    if (r.field_count == 0) {
        EXPECT_EQ(r.fields, nullptr);
    }
    for (std::size_t i = 0; i < r.field_count; ++i) {
        EXPECT_EQ(r.fields[i].text[r.fields[i].size], '\0');
        // strlen stops at the first NUL, so it equals the stated size only when the field holds
        // none.
        EXPECT_EQ(std::strlen(r.fields[i].text), r.fields[i].size) << "a NUL inside a field";
        out.emplace_back(r.fields[i].text, r.fields[i].size);
    }
    return out;
}

class ReadRecords : public ::testing::Test {
protected:
    // Runs before dir_ is destroyed, so the service is closed while the test's files still exist,
    // and the next test does not start with this one's service open.
    ~ReadRecords() override { tsvc_close(); }
    TempDir dir_;
};

TEST_F(ReadRecords, RefusesBadArguments) {
    const std::string file = dir_.write("d.csv", "h\n1\n");
    tsvc_records *out = reinterpret_cast<tsvc_records *>(&out);  // not NULL: must be set to NULL
    const struct {
        const char *file;
        int delimiter, first_row, count;
    } cases[] = {
        {nullptr, ',', 1, 1},      {file.c_str(), 0, 1, 1},    {file.c_str(), 256, 1, 1},  {file.c_str(), -129, 1, 1},
        {file.c_str(), ',', 0, 1}, {file.c_str(), ',', -5, 1}, {file.c_str(), ',', 1, -1},
    };
    for (const auto &c : cases) {
        // Set to a non-NULL value again for each case: the case before left NULL here, and the
        // check below would then pass without the call doing anything.
        out = reinterpret_cast<tsvc_records *>(&out);
        EXPECT_EQ(tsvc_read_records(c.file, c.delimiter, 1, c.first_row, c.count, &out), TSVC_ERR_ARGUMENT)
            << c.delimiter << " " << c.first_row << " " << c.count;
        EXPECT_EQ(out, nullptr);
    }
    // With no place for a result, the error code is all the caller gets.
    EXPECT_EQ(tsvc_read_records(file.c_str(), ',', 1, 1, 1, nullptr), TSVC_ERR_ARGUMENT);
    tsvc_free_records(nullptr);
}

TEST_F(ReadRecords, GivesHeaderAndRowsAsTexts) {
    // The second field of row 1 is quoted: the delimiter inside it is data and each doubled quote
    // stands for one, which gives a;"b". Row 2 ends in an empty field.
    const std::string file = dir_.write("d.csv", "id;name\n1;\"a;\"\"b\"\"\"\n2;\n3;c\n");
    // Five rows are asked for from row 2, but the file has three, so rows 2 and 3 come back
    // without an error.
    const Read r(file, ';', 1, 2, 5);
    ASSERT_EQ(r.result(), 0);
    EXPECT_STREQ(r->reason, "");
    EXPECT_EQ(fields(r->header), (std::vector<std::string>{"id", "name"}));
    EXPECT_EQ(r->file_rows, 3u);
    ASSERT_EQ(r->record_count, 2u);
    EXPECT_EQ(fields(r->records[0]), (std::vector<std::string>{"2", ""}));
    EXPECT_EQ(fields(r->records[1]), (std::vector<std::string>{"3", "c"}));

    // Without a header the first line is row 1, so the same file has four rows and records[1] is
    // the line that was row 1 above. The largest int as count asks for all of them.
    const Read all(file, ';', 0, 1, 2147483647);
    ASSERT_EQ(all.result(), 0);
    EXPECT_EQ(all->header.field_count, 0u);
    EXPECT_EQ(all->file_rows, 4u);
    ASSERT_EQ(all->record_count, 4u);
    EXPECT_EQ(fields(all->records[1]), (std::vector<std::string>{"1", "a;\"b\""}));

    // Past the end: no rows, and the file's rows say how far it goes.
    const Read past(file, ';', 1, 2147483647, 2147483647);
    ASSERT_EQ(past.result(), 0);
    EXPECT_EQ(past->record_count, 0u);
    EXPECT_EQ(past->records, nullptr);
    EXPECT_EQ(past->file_rows, 3u);

    // A delimiter above 127, given as a char's negative value or as its byte.
    const std::string latin = dir_.write("l.csv",
                                         "a\xA7"
                                         "b\n");
    // The two values are 167 and -89, which are the same byte once cast to char.
    for (int delimiter : {0xA7, static_cast<int>(static_cast<signed char>('\xA7'))}) {
        const Read l(latin, delimiter, 0, 1, 1);
        ASSERT_EQ(l.result(), 0) << delimiter;
        EXPECT_EQ(fields(l->records[0]), (std::vector<std::string>{"a", "b"})) << delimiter;
    }
}

TEST_F(ReadRecords, SaysWhyRowsCannotBeRead) {
    // The s suffix keeps the literal's full length; as a plain C string it would end at the NUL,
    // and the file would lack the very byte under test.
    dir_.write("zero_byte.csv", "h\n1\n\0\n"s);
    // Written for its directory: "sub" is then a path that exists but is no regular file.
    dir_.write("sub/x.csv", "h\n");
    const struct {
        std::string file;
        int first_row, count;
        const char *reason;
    } cases[] = {
        {dir_.file("missing.csv"), 1, 1, "missing"},
        {dir_.file("sub"), 1, 1, "not a regular file"},
        {dir_.file("zero_byte.csv"), 1, 2, "row 2 holds a NUL byte"},
    };
    for (const auto &c : cases) {
        const Read r(c.file, ',', 1, c.first_row, c.count);
        EXPECT_EQ(r.result(), TSVC_ERR_DATA_FILE) << c.reason;
        // Unlike a refused argument, a data file error still hands out a result, because the
        // reason is in it.
        ASSERT_NE(r.get(), nullptr) << c.reason;
        EXPECT_STREQ(r->reason, c.reason);
        EXPECT_EQ(r->header.field_count, 0u);
        EXPECT_EQ(r->record_count, 0u);
        EXPECT_EQ(r->records, nullptr);
    }
    // Rows before the NUL are still readable.
    const Read before(dir_.file("zero_byte.csv"), ',', 1, 1, 1);
    EXPECT_EQ(before.result(), 0);
}

// Paths in either separator form and relative ones name the same file.
TEST_F(ReadRecords, TakesPathsAsTheServiceDoes) {
    dir_.write("sub/x.csv", "h\nv\n");
    std::string backslashed = dir_.file("sub\\x.csv");
    const Read r(backslashed, ',', 1, 1, 1);
    ASSERT_EQ(r.result(), 0);
    EXPECT_EQ(fields(r->records[0]), std::vector<std::string>{"v"});
}

// While the service is started, the reader and the describe call share one
// count of an unchanged file; without it, the reader keeps its own.
TEST_F(ReadRecords, SharesTheServicesCounts) {
    dir_.write("rows.csv", "h\n1\n2\n3\n");
    dir_.write("params.prm", "[parameter:p]\nType=Unique\nDataFile=rows.csv\n");
    const std::string script = dir_.write("s.usr", "[General]\nParameterFile=params.prm\n");
    ASSERT_EQ(tsvc_init(0), 0);
    Service *s = service();
    // With a minimum age of 0 a file written a moment ago may have its count kept. With a longer
    // one the count could be dropped as too young and made again, and the totals below would not
    // hold.
    s->counts.set_young_ns(0);
    tsvc_script_description *d = nullptr;
    ASSERT_EQ(tsvc_describe_script(script.c_str(), "c.cfg", &d), 0);
    ASSERT_EQ(d->param_count, 1u);
    // Copied, since the description that owns the text is freed two lines on.
    const std::string data_file = d->params[0].data_file;
    const int delimiter = d->formats[0].delimiter, header = d->formats[0].header;
    tsvc_free_description(d);
    EXPECT_EQ(s->counts.files_counted(), 1u);
    for (int first = 1; first <= 3; ++first) {
        const Read r(data_file, delimiter, header, first, 1);
        ASSERT_EQ(r.result(), 0);
        EXPECT_EQ(fields(r->records[0]), std::vector<std::string>{std::to_string(first)});
    }
    // The three reads added nothing to the total: they found the count made for the description,
    // and the reader's own counts were not used.
    EXPECT_EQ(s->counts.files_counted(), 1u);
    EXPECT_EQ(s->reader_counts.files_counted(), 0u);

    tsvc_close();
    // Fetched again after the close rather than used through the old pointer; the minimum age must
    // be set on these counts too.
    s = service();
    s->reader_counts.set_young_ns(0);
    // The first read counts the file and the second finds that count, hence a total of 1.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(Read(data_file, ',', 1, 1, 1).result(), 0);
    EXPECT_EQ(s->reader_counts.files_counted(), 1u);
}

}  // namespace
}  // namespace scriptsvc
