/*
 * Runs tsvc_get_test_info on small scripts, parameter files and data files written to a temporary
 * directory, and checks the result code and the list it delivers. A test writes the data files
 * first, then the script and its parameter file, and then builds a TestInfo, which makes the call
 * and gathers the records. Its destructor gives the list back, so records are read only while that
 * object lives. The tests of failing calls use the function directly to watch the list pointer
 * itself. The last tests cover starting and closing the service and the parsing of whole numbers.
 */
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "file_system.h"
#include "scriptsvc.h"
#include "temp_dir.h"
#include "test_info_loader.h"

namespace scriptsvc {
namespace {

using test_support::TempDir;

// canonical() throws when the path does not exist, so the expected path of an absent file is built
// from the real path of an existing directory plus the rest. Resolving also matters when the
// temporary directory itself lies behind a link, as the delivered paths have their links resolved.
std::string real_path(const std::string &p) { return std::filesystem::canonical(p).string(); }

// Expected paths are written with '/'; the service gives the platform's own.
std::string native(const std::string &p) { return native_path(p); }

// A delivered list, as a vector, given back to the service at the end.
class TestInfo {
public:
    // The tests in this group write no config.ini, so the results checked here depend on the
    // script and parameter files alone.
    explicit TestInfo(const std::string &script) {
        result_ = tsvc_get_test_info(script.c_str(), "config.ini", &list_);
        // A failed call leaves list_ null and items_ empty, so the accessors still work.
        // ll_get_next_item takes only the list, not the current item, so a second walk of the same
        // list must not be mixed into this one; tests use items() instead.
        if (list_ != nullptr)
            for (void *p = ll_get_first_item(list_); p != nullptr; p = ll_get_next_item(list_))
                items_.push_back(static_cast<param_item *>(p));
    }
    ~TestInfo() { tsvc_free_test_info(list_); }
    // A copy would give the same list back a second time in its destructor.
    TestInfo(const TestInfo &) = delete;
    TestInfo &operator=(const TestInfo &) = delete;

    int result() const { return result_; }
    const ll_list *list() const { return list_; }
    // The pointers refer to records of the delivered list and dangle once this object is gone.
    const std::vector<param_item *> &items() const { return items_; }
    // Keeps the order of delivery, so comparing with an expected vector checks order, missing
    // names and extra names at once.
    std::vector<std::string> names() const {
        std::vector<std::string> n;
        for (const param_item *i : items_) n.emplace_back(i->descriptor->name);
        return n;
    }
    // Gives the first record with exactly this name, or null, which callers must test before
    // reading fields.
    const param_item *item(const std::string &name) const {
        for (const param_item *i : items_)
            if (name == i->descriptor->name) return i;
        return nullptr;
    }

private:
    int result_ = 0;
    ll_list *list_ = nullptr;
    std::vector<param_item *> items_;
};

// A script file naming parameters.ini beside it, with that parameter file.
std::string write_script(const TempDir &dir, const std::string &parameters) {
    // The two file names are fixed, so a further call in the same directory replaces the earlier
    // pair. The loops below rely on this to run many cases in one directory.
    dir.write("parameters.ini", parameters);
    return dir.write("script.ini", "[General]\nParameterFile=parameters.ini\n");
}

TEST(TestInfo, DeliversEveryParameterSectionInFileOrder) {
    TempDir dir;
    dir.write("data/users.csv", "name,pass\nann,1\nbob,2\n\"c\nd\",3\n");
    dir.write("data/ids.csv", "1\n2\n3\n");
    dir.write("tabbed.csv", "a\t\"x\ny\"\n");
    // The text mixes upper and lower case in section names, keys and values, and both kinds of
    // slash, all of which must be accepted. In users.csv the quoted line break belongs to one
    // record, so there are three data rows after the header; FirstRow=2 leaves 2 of them.
    const std::string script = write_script(dir,
                                            "[General]\nNotARowpipeKey=2\n"
                                            "[parameter:user]\nType=Unique\nDataFile=data\\users.csv\n"
                                            "FirstRow=2\nRowsPerVuser=5\n"
                                            "[Parameter:id]\ntype=random\nsource=FILE\n"
                                            "DataFile=data/ids.csv\nHeader=No\n"
                                            "[other section]\nType=Unique\n"
                                            "[parameter:stamp]\nSource=Auto\n"
                                            "[parameter:counter]\nSource=auto\nRowCount=77\n"
                                            "DataFile=missing.csv\n"
                                            "[parameter:tabbed]\nDataFile=tabbed.csv\nDelimiter=TAB\n"
                                            "Header=no\nType=SEQUENTIAL\n");
    TestInfo info(script);
    // The result stays 0 although counter names a file that does not exist, because its source is
    // Auto and the file is not needed.
    ASSERT_EQ(info.result(), 0);
    // Sections without the parameter prefix, such as [other section], must add no record even when
    // they hold a key like Type.
    EXPECT_EQ(info.names(), (std::vector<std::string>{"user", "id", "stamp", "counter", "tabbed"}));
    const std::string data = real_path(dir.file("data"));

    struct Expected {
        const char *name;
        int type, source, row_count, first_row, fixed;
        // An empty text means that the record must hold no data file path, even if the section
        // names one.
        std::string data_file;
    } const expected[] = {
        {"user", PARAM_TYPE_UNIQUE, PARAM_SOURCE_FILE, 2, 2, 5, data + "/users.csv"},  // rows from row 2 on
        {"id", PARAM_TYPE_RANDOM, PARAM_SOURCE_FILE, 3, 1, 0, data + "/ids.csv"},
        {"stamp", PARAM_TYPE_SEQUENTIAL, PARAM_SOURCE_AUTO, -1, 1, 0, ""},
        {"counter", PARAM_TYPE_SEQUENTIAL, PARAM_SOURCE_AUTO, 77, 1, 0, ""},  // Auto: no data file
        {"tabbed", PARAM_TYPE_SEQUENTIAL, PARAM_SOURCE_FILE, 1, 1, 0, real_path(dir.path()) + "/tabbed.csv"},
    };
    for (const Expected &e : expected) {
        const param_item *item = info.item(e.name);
        // Stops the test here, since the checks below dereference the record.
        ASSERT_NE(item, nullptr) << e.name;
        EXPECT_EQ(item->param_type, e.type) << e.name;
        EXPECT_EQ(item->descriptor->source_kind, e.source) << e.name;
        EXPECT_EQ(item->descriptor->row_count, e.row_count) << e.name;
        EXPECT_EQ(item->descriptor->first_row, e.first_row) << e.name;
        EXPECT_EQ(item->fixed_allocation, e.fixed) << e.name;
        EXPECT_EQ(item->descriptor->data_file, e.data_file.empty() ? std::string() : native(e.data_file)) << e.name;
        // The last two checks expect the same value from all five records, so they have no column
        // in the table.
        EXPECT_EQ(item->block_size, 1) << e.name;
        EXPECT_EQ(item->descriptor->only_existing_rows, 0) << e.name;
    }
}

TEST(TestInfo, RecordsStartZeroed) {
    TempDir dir;
    // RowCount stands in for a data file, so the call gives 0 without one.
    TestInfo info(write_script(dir, "[parameter:p]\nRowCount=4\n"));
    ASSERT_EQ(info.result(), 0);
    ASSERT_EQ(info.items().size(), 1u);
    const param_item *item = info.items()[0];
    for (int r : item->reserved_12) EXPECT_EQ(r, 0);
    const param_descriptor *d = item->descriptor;
    EXPECT_EQ(d->reserved_364, 0);
    for (char c : d->reserved_0) ASSERT_EQ(c, 0);
    for (char c : d->reserved_376) ASSERT_EQ(c, 0);
    // The name is the single byte "p" at index 0, so everything from index 1 to the end of the
    // array must be zero, not just the terminator.
    for (std::size_t i = 1; i < sizeof d->name; ++i) ASSERT_EQ(d->name[i], 0);
}

TEST(TestInfo, DataFilePathsAreAbsoluteAndNormalised) {
    TempDir dir;
    dir.write("real/rows.csv", "h\n1\n");
    // Windows gives no symbolic links to a plain user (nor does Wine): the
    // cases through the link are then left out and the test says so.
    std::error_code no_link;
    // The overload with an error code reports failure in no_link instead of throwing, so the cases
    // without a link can still run.
    std::filesystem::create_directory_symlink(dir.file("real"), dir.file("link"), no_link);
    const std::string real = real_path(dir.file("real"));
    const std::string abs_elsewhere = dir.write("elsewhere/abs.csv", "h\n1\n2\n");

    // The absent file under link/ shows that its existing directory is resolved even so. In the
    // last case neither nodir nor gone exists, so the ".." can only be removed from the text:
    // nodir/../gone/x.csv becomes gone/x.csv.
    struct {
        const char *data_file_value;
        std::string expected;
    } const cases[] = {
        {"real/rows.csv", real + "/rows.csv"},
        {"link/rows.csv", real + "/rows.csv"},            // symbolic link resolved
        {"real/../real/./rows.csv", real + "/rows.csv"},  // dots removed
        {"real\\rows.csv", real + "/rows.csv"},           // backslashes
        {"link/not-yet.csv", real + "/not-yet.csv"},      // absent file, existing directory
        {"nodir/../gone/x.csv", real_path(dir.path()) + "/gone/x.csv"},
    };
    for (const auto &c : cases) {
        if (no_link && std::string_view(c.data_file_value).starts_with("link/")) continue;
        // RowCount=1 keeps the result at 0 for the absent files too, so each case tests the path
        // alone.
        TestInfo info(
            write_script(dir, std::string("[parameter:p]\nRowCount=1\nDataFile=") + c.data_file_value + "\n"));
        ASSERT_EQ(info.result(), 0) << c.data_file_value;
        ASSERT_EQ(info.items().size(), 1u);
        EXPECT_EQ(info.items()[0]->descriptor->data_file, native(c.expected)) << c.data_file_value;
    }
    // An absolute data file path is taken as it is.
    TestInfo info(write_script(dir, "[parameter:p]\nDataFile=" + abs_elsewhere + "\n"));
    // No RowCount is given here, so the 2 rows expected below also prove that the file was opened:
    // three lines less the header.
    ASSERT_EQ(info.result(), 0);
    EXPECT_EQ(info.items()[0]->descriptor->data_file, real_path(abs_elsewhere));
    EXPECT_EQ(info.items()[0]->descriptor->row_count, 2);
    // Stands at the very end because GTEST_SKIP leaves the test at once; the cases without a link
    // have been checked by then.
    if (no_link)
        GTEST_SKIP() << "no symbolic link could be made (" << no_link.message()
                     << "): the cases through one were not run";
}

TEST(TestInfo, WarnsAboutUnreadableDataAndLeftOutSections) {
    TempDir dir;
    dir.write("rows.csv", "h\n1\n");
    // These two lengths enclose the limit: 99 bytes are accepted, and one byte more drops the
    // whole section.
    const std::string name99(99, 'n');
    const std::string name100(100, 'n');
    const std::string long_path = std::string(1100, 'd') + ".csv";
    // The two warnings differ in what is delivered. TSVC_WARNING_1 keeps the parameter but with a
    // row count of -1, while TSVC_WARNING_2 leaves the section out and goes on with the next one.
    // When both occur the result is TSVC_WARNING_2, though the parameter with the unknown count is
    // still in the list.
    struct {
        const char *what;
        std::string parameters;
        int result;
        std::vector<std::string> names;
        // Belongs to the first record delivered, not the first section: when [parameter:a] is left
        // out, it is the count of b.
        int first_row_count;
    } const cases[] = {
        {"all readable", "[parameter:a]\nDataFile=rows.csv\n", 0, {"a"}, 1},
        {"data file missing", "[parameter:a]\nDataFile=none.csv\n", TSVC_WARNING_1, {"a"}, -1},
        {"data file is a directory", "[parameter:a]\nDataFile=.\n", TSVC_WARNING_1, {"a"}, -1},
        {"no data file and no row count", "[parameter:a]\nType=Unique\n", TSVC_WARNING_1, {"a"}, -1},
        {"row count spares the data file", "[parameter:a]\nDataFile=none.csv\nRowCount=9\n", 0, {"a"}, 9},
        {"generated values read no file", "[parameter:a]\nSource=Auto\nDataFile=none.csv\n", 0, {"a"}, -1},
        {"unknown type", "[parameter:a]\nType=Shuffled\n[parameter:b]\nRowCount=1\n", TSVC_WARNING_2, {"b"}, 1},
        {"unknown source", "[parameter:a]\nSource=Table\n[parameter:b]\nRowCount=1\n", TSVC_WARNING_2, {"b"}, 1},
        {"name of 99 bytes fits", "[parameter:" + name99 + "]\nRowCount=1\n", 0, {name99}, 1},
        {"name of 100 bytes",
         "[parameter:" + name100 + "]\nRowCount=1\n[parameter:b]\nRowCount=2\n",
         TSVC_WARNING_2,
         {"b"},
         2},
        {"data file path too long",
         "[parameter:a]\nRowCount=1\nDataFile=" + long_path + "\n[parameter:b]\nRowCount=3\n",
         TSVC_WARNING_2,
         {"b"},
         3},
        {"second warning wins", "[parameter:a]\nDataFile=none.csv\n[parameter:b]\nType=x\n", TSVC_WARNING_2, {"a"}, -1},
        {"no parameter sections", "[General]\nx=1\n", 0, {}, 0},
    };
    for (const auto &c : cases) {
        TestInfo info(write_script(dir, c.parameters));
        EXPECT_EQ(info.result(), c.result) << c.what;
        // A warning still delivers a list, and so does a file without parameter sections; only an
        // error gives null.
        ASSERT_NE(info.list(), nullptr) << c.what;
        EXPECT_EQ(info.names(), c.names) << c.what;
        // The case without parameter sections has no first record, and indexing an empty vector
        // would be undefined.
        if (!info.items().empty()) {
            EXPECT_EQ(info.items()[0]->descriptor->row_count, c.first_row_count) << c.what;
        }
    }
}

TEST(TestInfo, CountsDataRowsByTheRowRules) {
    TempDir dir;
    // Empty lines are no rows, but a line holding a blank is one. A quote opens a quoted field
    // only at the start of a field, so the delimiter changes the count: in x, tab, "a, line break,
    // b" the quote starts a field under tab and the break is data, giving 1 row. Under comma the
    // quote is in mid-field and the break ends the row, giving 2.
    struct {
        const char *what;
        std::string data;
        const char *keys;
        // A readable file without data rows counts 0 with result 0, unlike the -1 of a file that
        // cannot be read.
        int rows;
    } const cases[] = {
        {"header and rows", "h\n1\n2\n", "", 2},
        {"header off", "1\n2\n", "Header=no\n", 2},
        {"header off", "h\n1\n2\n", "Header=off\n", 3},
        {"quoted line break", "h\n\"a\nb\",c\n", "", 1},
        {"CRLF and empty lines", "h\r\n\r\n1\r\n\r\n2\r\n", "", 2},
        {"no final line break", "h\n1\n2", "", 2},
        {"line of blanks", "h\n \n", "", 1},
        {"header only", "h\n", "", 0},
        {"empty file", "", "", 0},
        {"tab delimiter", "h\n\"a\tb\nc\"\td\n", "Delimiter=tab\n", 1},
        {"quoted tab delimiter value", "h\nx\t\"a\nb\"\n", "Delimiter=\"\t\"\n", 1},
        {"comma splits differently", "h\nx\t\"a\nb\"\n", "", 2},
        {"example of the user documentation", "name,comment\nann,\"says \"\"hi\"\"\"\nbob,\"two\nlines\"\n\ncarl,\n",
         "", 3},
    };
    for (const auto &c : cases) {
        dir.write("rows.csv", c.data);
        TestInfo info(write_script(dir, std::string("[parameter:p]\nDataFile=rows.csv\n") + c.keys));
        ASSERT_EQ(info.result(), 0) << c.what;
        ASSERT_EQ(info.items().size(), 1u) << c.what;
        EXPECT_EQ(info.items()[0]->descriptor->row_count, c.rows) << c.what;
    }
}

// Files of 2 GiB and more are opened and counted on every target, the
// 32-bit ones included. The file is sparse: its gap of zero bytes takes no
// disk space.
TEST(TestInfo, CountsDataFilesPast2GiB) {
    TempDir dir;
    const std::string path = dir.file("big.csv");
    // One is widened before the shift, because 1 << 31 does not fit an int. The extra 4096 bytes
    // put the last rows clearly past the largest signed 32-bit offset.
    const std::streamoff gap_end = (std::streamoff{1} << 31) + 4096;
    {
        // The enclosing block closes the stream, so the whole file is written out before its size
        // is checked and the service opens it.
        std::ofstream out(path, std::ios::binary);
        out << "h\n";
        // Seeking past the end and then writing leaves a hole that reads as zero bytes.
        out.seekp(gap_end);
        out << "\nx\ny\n";
        ASSERT_TRUE(out) << "cannot write " << path;
    }
    // The 5 bytes are the line break that ends the gap, then x, y and their own line breaks.
    ASSERT_EQ(std::filesystem::file_size(path), static_cast<std::uintmax_t>(gap_end) + 5);
    // Records: the header, the zero bytes, x and y.
    TestInfo info(write_script(dir, "[parameter:p]\nDataFile=big.csv\nFirstRow=2\n"));
    EXPECT_EQ(info.result(), 0);
    ASSERT_EQ(info.items().size(), 1u);
    // Three data rows follow the header; starting at row 2 leaves x and y. An offset that wrapped
    // or stopped at 2 GiB would miss them.
    EXPECT_EQ(info.items()[0]->descriptor->row_count, 2);
}

TEST(TestInfo, ParametersSharingADataFileGetTheirOwnCounts) {
    TempDir dir;
    dir.write("table.csv", "h\nx\t\"a\nb\"\n");
    TestInfo info(write_script(dir,
                               "[parameter:a]\nDataFile=table.csv\n"
                               "[parameter:b]\nDataFile=table.csv\nHeader=no\n"
                               "[parameter:c]\nDataFile=table.csv\nDelimiter=tab\n"
                               "[parameter:d]\nDataFile=./table.csv\n"));
    ASSERT_EQ(info.result(), 0);
    ASSERT_EQ(info.items().size(), 4u);
    // With the header, a has 2 rows under comma; b counts the header line as well and gets 3; c
    // splits at tabs, so the quoted break joins two lines and 1 is left; d is the same file as a
    // under another spelling. A count reused by path alone would give b and c the 2 of a.
    const int expected[] = {2, 3, 1, 2};
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(info.items()[i]->descriptor->row_count, expected[i]) << info.items()[i]->descriptor->name;
}

TEST(TestInfo, JoinsTheParameterFileToTheScriptDirectory) {
    TempDir dir;
    dir.write("sub/p_parameters.ini", "[parameter:a]\nRowCount=1\n");
    dir.write("abs/p_parameters.ini", "[parameter:b]\nRowCount=1\n");
    struct {
        const char *value;
        int result;
        // Null marks the cases that must fail and deliver no list.
        const char *name;
    } const cases[] = {
        {"sub/p_parameters.ini", 0, "a"},
        {"sub\\p_parameters.ini", 0, "a"},
        {"\"sub\\p_parameters.ini\"", 0, "a"},
        {"/abs/p_parameters.ini", 0, "b"},  // joined all the same: dir + '\' + value
        {"missing_parameters.ini", TSVC_ERR_PARAMETER_FILE, nullptr},
        {"sub", TSVC_ERR_PARAMETER_FILE, nullptr},
    };
    for (const auto &c : cases) {
        // The script is written directly rather than by write_script because the value of
        // ParameterFile is what varies.
        const std::string script = dir.write("script.ini", std::string("[General]\nParameterFile=") + c.value + "\n");
        TestInfo info(script);
        EXPECT_EQ(info.result(), c.result) << c.value;
        if (c.name == nullptr) {
            EXPECT_EQ(info.list(), nullptr) << c.value;
        } else {
            EXPECT_EQ(info.names(), std::vector<std::string>{c.name}) << c.value;
        }
    }
}

TEST(TestInfo, FailuresDeliverNoList) {
    TempDir dir;
    dir.write("sub/x", "");
    // A non-null address that is only compared, never followed. Setting list to it before a call
    // tells a pointer the service cleared from one it never touched.
    ll_list *sentinel = reinterpret_cast<ll_list *>(&dir);
    ll_list *list = sentinel;
    EXPECT_EQ(tsvc_get_test_info(dir.file("missing_script.ini").c_str(), "c", &list), TSVC_ERR_SCRIPT_FILE);
    EXPECT_EQ(list, nullptr);
    list = sentinel;
    EXPECT_EQ(tsvc_get_test_info(dir.file("sub").c_str(), "c", &list), TSVC_ERR_SCRIPT_FILE);
    EXPECT_EQ(list, nullptr);
    list = sentinel;
    // An empty script name counts as a script that cannot be opened, whereas a null one is an
    // argument error.
    EXPECT_EQ(tsvc_get_test_info("", "c", &list), TSVC_ERR_SCRIPT_FILE);
    EXPECT_EQ(list, nullptr);
    list = sentinel;
    EXPECT_EQ(tsvc_get_test_info(nullptr, "c", &list), TSVC_ERR_ARGUMENT);
    EXPECT_EQ(list, nullptr);
    list = sentinel;
    EXPECT_EQ(tsvc_get_test_info("s", nullptr, &list), TSVC_ERR_ARGUMENT);
    EXPECT_EQ(list, nullptr);
    // Without a place for the list there is only the result code to check.
    EXPECT_EQ(tsvc_get_test_info("s", "c", nullptr), TSVC_ERR_ARGUMENT);
}

TEST(TestInfo, ScriptWithoutParameterFileGivesAnEmptyList) {
    TempDir dir;
    // The key may be absent, have an empty value, or the script may be wholly empty: all three
    // mean no parameters rather than an error.
    for (const char *script_text : {"[General]\nNotARowpipeKey=x\n", "[General]\nParameterFile=\n", ""}) {
        TestInfo info(dir.write("script.ini", script_text));
        EXPECT_EQ(info.result(), 0) << script_text;
        // Callers may walk the list whenever the result is 0, so it must exist even with nothing
        // in it.
        ASSERT_NE(info.list(), nullptr) << script_text;
        EXPECT_EQ(ll_count(info.list()), 0u) << script_text;
    }
}

// The destructor of TestInfo depends on this after a failed call, when its list is null.
TEST(TestInfo, FreeIgnoresNull) { EXPECT_EQ(tsvc_free_test_info(nullptr), 0); }

TEST(TestInfo, InitWarnsWhenAlreadyStarted) {
    // Brings the service to a known closed state, whatever ran before; otherwise the first start
    // could give the warning.
    tsvc_close();
    EXPECT_EQ(tsvc_init(0), 0);
    EXPECT_EQ(tsvc_init(0), TSVC_INIT_WARNING);
    EXPECT_EQ(tsvc_close(), 0);
    // Closing again when already closed is no error, so cleanup code need not track the state.
    EXPECT_EQ(tsvc_close(), 0);
    EXPECT_EQ(tsvc_init(5), 0);
    // Leaves the service closed for tests that run later in the same process.
    EXPECT_EQ(tsvc_close(), 0);
}

// Numbers of this service's keys are whole: a typo such as "5O" or "1 0"
// is no number rather than 5 or 1.
TEST(TestInfo, NumbersAreWholeDecimalNumbers) {
    // Blanks around the number are allowed, but not between sign and digits. Leading zeros do not
    // matter, and 2147483648, one past the largest 32-bit int, must come through unchanged so that
    // callers can check the range themselves.
    struct {
        const char *text;
        std::optional<long long> value;
    } const cases[] = {
        {"42", 42},
        {"  7\t", 7},
        {"-3", -3},
        {"+8", 8},
        {"007", 7},
        {"2147483648", 2147483648LL},
        {"7abc", std::nullopt},
        {"5O", std::nullopt},
        {"1 0", std::nullopt},
        {"O", std::nullopt},
        {"abc", std::nullopt},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"- 4", std::nullopt},
        {"0x10", std::nullopt},
        {"1e3", std::nullopt},
    };
    for (const auto &c : cases) EXPECT_EQ(read_whole_number(c.text), c.value) << c.text;
    // Past the range of long long: clamped, still far past any int.
    const std::string huge(30, '9');
    // The fallback of 0 makes a missing value fail both comparisons, so a number that is too long
    // must be clamped and not refused.
    EXPECT_GT(read_whole_number(huge).value_or(0), 1LL << 40);
    EXPECT_LT(read_whole_number("-" + huge).value_or(0), -(1LL << 40));
}

}  // namespace
}  // namespace scriptsvc
