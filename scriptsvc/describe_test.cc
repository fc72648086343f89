// The parameter rules as the describe call reports them, and the call
// itself: files, settings, parameters, reasons, and one count per version of
// a data file shared with the test-info lists.
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "file_system.h"
#include "scriptsvc.h"
#include "scriptsvc_describe.h"
#include "service.h"
#include "temp_dir.h"

namespace scriptsvc {
namespace {

using test_support::TempDir;

// Given as the age below which a file is too young for its count to be kept. No age lies below the
// lowest value, so counts of files written a moment ago are kept.
constexpr std::int64_t kTrustAtOnce = std::numeric_limits<std::int64_t>::min();

// Owns one description for a test: the constructor makes the call, the destructor frees the
// result. It cannot be copied, as two owners would free the same record twice. After a failed call
// the pointer is null, so result() has to be checked before anything is read through the
// operators, and param_count before an index is used.
class Description {
public:
    Description(const std::string &script, const std::string &config) {
        result_ = tsvc_describe_script(script.c_str(), config.c_str(), &d_);
    }
    ~Description() { tsvc_free_description(d_); }
    Description(const Description &) = delete;
    Description &operator=(const Description &) = delete;

    int result() const { return result_; }
    const tsvc_script_description &operator*() const { return *d_; }
    const tsvc_script_description *operator->() const { return d_; }
    const tsvc_param_description &param(std::size_t i) const { return d_->params[i]; }
    const tsvc_data_format &format(std::size_t i) const { return d_->formats[i]; }

private:
    int result_ = 0;
    tsvc_script_description *d_ = nullptr;
};

// The delivered names of a script's test-info list, with its result.
std::pair<int, std::vector<std::string>> delivered(const std::string &script) {
    // Starts as null, so a call that gives no list leaves an empty set of names. The names are
    // copied into strings before the list that holds them is freed.
    ll_list *list = nullptr;
    const int result = tsvc_get_test_info(script.c_str(), "config.ini", &list);
    std::vector<std::string> names;
    if (list != nullptr)
        for (void *p = ll_get_first_item(list); p != nullptr; p = ll_get_next_item(list))
            names.emplace_back(static_cast<param_item *>(p)->descriptor->name);
    tsvc_free_test_info(list);
    return {result, names};
}

// Writes both files into the directory and returns the script's path. A second call overwrites
// them, which lets a loop of cases share one directory. ParameterFile is a bare name, found next
// to the script.
std::string write_script(const TempDir &dir, const std::string &parameters) {
    dir.write("parameters.ini", parameters);
    return dir.write("script.ini", "[General]\nParameterFile=parameters.ini\n");
}

// Each value the library could not use leaves its parameter out, and the
// description names the key, the value as read and the file; the next
// parameter is still delivered.
TEST(Describe, BadValuesLeaveTheParameterOutNamed) {
    TempDir dir;
    dir.write("rows.csv", "h\n1\n2\n");
    // keys is the text put into the bad section, each line ended by a newline, so that the next
    // section header starts on its own line. reason, key and value are what the description must
    // then report, the value as it was written.
    struct {
        std::string keys;
        const char *reason, *key, *value;
    } const cases[] = {
        {"FirstRow=0\n", "FirstRow is below 1", "FirstRow", "0"},
        {"FirstRow=-4\n", "FirstRow is below 1", "FirstRow", "-4"},
        {"FirstRow=O\n", "FirstRow is not a number", "FirstRow", "O"},
        {"FirstRow=5O\n", "FirstRow is not a number", "FirstRow", "5O"},
        {"FirstRow=2147483648\n", "FirstRow is above 2147483647", "FirstRow", "2147483648"},
        {"RowCount=-1\n", "RowCount is below 0", "RowCount", "-1"},
        {"RowCount=many\n", "RowCount is not a number", "RowCount", "many"},
        {"RowsPerVuser=-2\n", "RowsPerVuser is below 0", "RowsPerVuser", "-2"},
        {"RowsPerVuser=1x\n", "RowsPerVuser is not a number", "RowsPerVuser", "1x"},
        {"Header=nope\n", "Header is not yes, no, true, false, on, off, 1 or 0", "Header", "nope"},
        {"Delimiter=;;\n", "Delimiter is not one character or tab", "Delimiter", ";;"},
        {"Type=Uniqe\n", "Type is not Sequential, Random or Unique", "Type", "Uniqe"},
        {"Source=Table\n", "Source is not File or Auto", "Source", "Table"},
        // Checked also where the value would not be used.
        {"Source=Auto\nHeader=maybe\n", "Header is not yes, no, true, false, on, off, 1 or 0", "Header", "maybe"},
        {"RowCount=5\nDelimiter=tabs\n", "Delimiter is not one character or tab", "Delimiter", "tabs"},
    };
    tsvc_init(0);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.keys);
        const std::string script =
            write_script(dir, "[parameter:bad]\nDataFile=rows.csv\n" + c.keys + "[parameter:good]\nRowCount=1\n");
        EXPECT_EQ(delivered(script), std::make_pair(TSVC_WARNING_2, std::vector<std::string>{"good"}));
        // No config.ini was written: a missing config file is described and does not fail the
        // call.
        const Description d(script, dir.file("config.ini"));
        ASSERT_EQ(d.result(), 0);
        EXPECT_EQ(d->test_info_result, TSVC_WARNING_2);
        ASSERT_EQ(d->param_count, 2u);
        const tsvc_param_description &bad = d.param(0);
        EXPECT_STREQ(bad.name, "bad");
        EXPECT_EQ(bad.delivered, 0);
        EXPECT_STREQ(bad.reason, c.reason);
        EXPECT_STREQ(bad.reason_key, c.key);
        EXPECT_STREQ(bad.reason_value, c.value);
        // The parameter file is named, not rows.csv, since the bad value stands there.
        EXPECT_EQ(std::string(bad.reason_file), d->parameter.path);
        EXPECT_EQ(bad.data_file_read, 0);
        EXPECT_EQ(d.param(1).delivered, 1);
        EXPECT_STREQ(d.param(1).reason, "");
    }
    tsvc_close();
}

// Names are written into command lines between double quotes: a name that
// could break out of them, or carries a control character, is left out.
TEST(Describe, UnsafeNamesAreLeftOut) {
    TempDir dir;
    struct {
        // A std::string because one name holds a NUL in its middle, where a C string would end
        // after nul. The last name has exactly 100 bytes, the shortest length that is refused.
        std::string section_name;
        const char *reason;
    } const cases[] = {
        {"X\" 1-1 \"-Y", "the name holds a double quote"},
        {"", "the name is empty"},
        {"tab\there", "the name holds a control character"},
        {std::string("nul") + '\0' + "x", "the name holds a control character"},
        {"del\x7f", "the name holds a control character"},
        {"esc\x1b[0m", "the name holds a control character"},
        {std::string(100, 'n'), "the name is 100 bytes or longer"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.reason);
        const std::string script =
            write_script(dir, "[parameter:" + c.section_name + "]\nRowCount=1\n[parameter:ok-name_99]\nRowCount=2\n");
        EXPECT_EQ(delivered(script), std::make_pair(TSVC_WARNING_2, std::vector<std::string>{"ok-name_99"}));
        const Description d(script, "");
        ASSERT_EQ(d->param_count, 2u);
        EXPECT_EQ(d.param(0).delivered, 0);
        EXPECT_STREQ(d.param(0).reason, c.reason);
        EXPECT_STREQ(d.param(0).reason_key, "");
    }
}

// Rows are counted from FirstRow on; an explicit RowCount is trusted as the
// rows from FirstRow on and spares the data file.
TEST(Describe, RowCountsStartAtTheFirstRow) {
    TempDir dir;
    dir.write("five.csv", "h\n1\n2\n3\n4\n5\n");
    struct {
        const char *keys;
        // Without RowCount the expected rows are file_rows - FirstRow + 1, never below 0:
        // FirstRow=2 gives 5 - 2 + 1 = 4, FirstRow=6 gives 0, and 2147483647 must not turn
        // negative. Header=NO makes the header line a row, so FirstRow=3 gives 6 - 3 + 1 = 4. With
        // RowCount the file stays unread and file_rows is -1, for unknown.
        int row_count, given, file_rows, read;
    } const cases[] = {
        {"", 5, 0, 5, 1},
        {"FirstRow=2\n", 4, 0, 5, 1},
        {"FirstRow=5\n", 1, 0, 5, 1},  // the last row
        {"FirstRow=6\n", 0, 0, 5, 1},  // just past it
        {"FirstRow=2147483647\n", 0, 0, 5, 1},
        {"FirstRow=4\nRowCount=50\n", 50, 1, -1, 0},  // trusted as given
        {"RowCount=0\n", 0, 1, -1, 0},
        {"FirstRow=3\nHeader=NO\n", 4, 0, 6, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.keys);
        const Description d(write_script(dir, std::string("[parameter:p]\nDataFile=five.csv\n") + c.keys), "");
        ASSERT_EQ(d->param_count, 1u);
        EXPECT_EQ(d->test_info_result, 0);
        EXPECT_EQ(d.param(0).row_count, c.row_count);
        EXPECT_EQ(d.param(0).row_count_given, c.given);
        EXPECT_EQ(d.param(0).file_rows, c.file_rows);
        EXPECT_EQ(d.param(0).data_file_read, c.read);
    }

    // Two parameters splitting one file of 100 rows at row 51.
    std::string hundred = "h\n";
    for (int i = 1; i <= 100; ++i) hundred += std::to_string(i) + "\n";
    dir.write("hundred.csv", hundred);
    // Payer takes rows 1 to 50 from its RowCount, Payee gets 100 - 51 + 1 = 50 from the file, rows
    // 51 to 100. The two shares meet without overlap or gap.
    const Description d(write_script(dir,
                                     "[parameter:Payer]\nType=Unique\nDataFile=hundred.csv\nRowCount=50\n"
                                     "[parameter:Payee]\nType=Unique\nDataFile=hundred.csv\nFirstRow=51\n"),
                        "");
    ASSERT_EQ(d->param_count, 2u);
    EXPECT_EQ(d.param(0).row_count, 50);
    EXPECT_EQ(d.param(0).first_row, 1);
    EXPECT_EQ(d.param(1).row_count, 50);
    EXPECT_EQ(d.param(1).first_row, 51);
}

// The file has two lines, so the row count tells how the word was read: 1 row when the first line
// is a header, 2 when it is data. An empty value counts as yes.
TEST(Describe, HeaderTakesTheUsualWordsInAnyCase) {
    TempDir dir;
    dir.write("rows.csv", "h\n1\n");
    const struct {
        const char *word;
        int rows;
    } cases[] = {{"yes", 1}, {"YES", 1}, {"true", 1},  {"True", 1},  {"on", 1},  {"1", 1},   {"", 1},
                 {"no", 2},  {"No", 2},  {"false", 2}, {"FALSE", 2}, {"off", 2}, {"oFF", 2}, {"0", 2}};
    for (const auto &c : cases) {
        const Description d(write_script(dir, std::string("[parameter:p]\nDataFile=rows.csv\nHeader=") + c.word + "\n"),
                            "");
        ASSERT_EQ(d->param_count, 1u) << c.word;
        EXPECT_EQ(d.param(0).delivered, 1) << c.word;
        EXPECT_EQ(d.param(0).row_count, c.rows) << c.word;
        EXPECT_EQ(d.format(0).header, c.rows == 1 ? 1 : 0) << c.word;
    }
}

// Readers of the rows get the delimiter as the counter used it.
TEST(Describe, GivesTheDelimiter) {
    TempDir dir;
    dir.write("rows.csv", "h;x\n1;2\n");
    // An empty value gives the comma, tab and TAB both mean the tab character, and a tab between
    // double quotes is taken without them. \xE9 has to come back as 233 and not as a negative
    // number, which a signed char would give.
    const struct {
        const char *value;
        int delimiter;
    } cases[] = {{"", ','}, {";", ';'}, {"tab", '\t'}, {"TAB", '\t'}, {"\"\t\"", '\t'}, {"\xE9", 0xE9}};
    for (const auto &c : cases) {
        const Description d(
            write_script(dir, std::string("[parameter:p]\nDataFile=rows.csv\nDelimiter=") + c.value + "\n"), "");
        ASSERT_EQ(d->param_count, 1u) << c.value;
        EXPECT_EQ(d.format(0).delimiter, c.delimiter) << c.value;
    }
}

// An Auto parameter never names a data file, so it shares no cursor with the
// file's own parameter, whichever comes first.
TEST(Describe, AutoParametersHaveNoDataFile) {
    // Gen names acc.csv too, yet its data_file must come back empty. Its RowCount of 9 differs
    // from the file's 3 rows, so a count taken from the wrong place would show.
    const std::string file = "[parameter:Acc]\nType=Unique\nDataFile=acc.csv\n";
    const std::string automatic = "[parameter:Gen]\nType=Unique\nSource=Auto\nDataFile=acc.csv\nRowCount=9\n";
    for (const std::string &parameters : {file + automatic, automatic + file}) {
        TempDir dir;
        dir.write("acc.csv", "h\n1\n2\n3\n");
        const Description d(write_script(dir, parameters), "");
        ASSERT_EQ(d->param_count, 2u);
        for (std::size_t i = 0; i < 2; ++i) {
            const tsvc_param_description &p = d.param(i);
            SCOPED_TRACE(p.name);
            EXPECT_EQ(p.delivered, 1);
            if (p.source_kind == PARAM_SOURCE_AUTO) {
                EXPECT_STREQ(p.data_file, "");
                EXPECT_EQ(p.row_count, 9);
                EXPECT_EQ(p.data_file_read, 0);
            } else {
                EXPECT_EQ(std::string(p.data_file),
                          native_path(std::filesystem::canonical(dir.file("acc.csv")).string()));
                EXPECT_EQ(p.row_count, 3);
            }
        }
    }
}

// The whole shape: the four files with their settings in file order, the
// parameters with every field, and a data file that could not be read.
TEST(Describe, ListsFilesSettingsAndParameters) {
    TempDir dir;
    dir.write("data/ids.csv", "id\n1\n2\n3\n");
    // id is complete, gone names a file that does not exist, and bare has no keys at all. The
    // section other lacks the parameter: prefix, so its setting is listed with the file but makes
    // no parameter.
    dir.write("parameters.ini",
              "[parameter:id]\nType=Unique\nDataFile=data/ids.csv\nFirstRow=2\nRowsPerVuser=1\n"
              "[parameter:gone]\nType=Unique\nDataFile=none.csv\n"
              "[parameter:bare]\n"
              "[other]\nType=x\n");
    // orphan stands before any section and gets an empty section name. x is given twice, once in
    // quotes, to show what a list in file order does with both.
    const std::string script =
        dir.write("script.ini", "orphan=1\n[General]\nParameterFile=parameters.ini\nx=\"q\"\nx=2\n");
    const std::string config =
        dir.write("config.ini", "[General]\nDefaultRunLogic=run_logic.ini\n[Iterations]\nNumOfIterations=5\n");
    tsvc_init(0);
    const Description d(script, config);
    ASSERT_EQ(d.result(), 0);
    // Parameters without a usable row count give TSVC_WARNING_1 and are still delivered, unlike
    // bad values, which give TSVC_WARNING_2 and leave the parameter out.
    EXPECT_EQ(d->test_info_result, TSVC_WARNING_1);

    EXPECT_EQ(std::string(d->script.path), native_path(script));
    EXPECT_EQ(d->script.named, 1);
    EXPECT_EQ(d->script.readable, 1);
    EXPECT_STREQ(d->script.reason, "");
    struct Line {
        std::string section, key, value;
        bool operator==(const Line &) const = default;
    };
    const auto lines = [](const tsvc_file_description &f) {
        std::vector<Line> out;
        for (std::size_t i = 0; i < f.setting_count; ++i)
            out.push_back({f.settings[i].section, f.settings[i].key, f.settings[i].value});
        return out;
    };
    // The quotes are gone, and the second x does not replace the first: the description lists
    // settings, it does not look them up.
    EXPECT_EQ(lines(d->script), (std::vector<Line>{{"", "orphan", "1"},
                                                   {"General", "ParameterFile", "parameters.ini"},
                                                   {"General", "x", "q"},
                                                   {"General", "x", "2"}}));
    EXPECT_EQ(std::string(d->parameter.path), native_path(dir.path() + "\\parameters.ini"));
    EXPECT_EQ(d->parameter.readable, 1);
    // Four settings of id, two of gone, none of bare and one of other: 4 + 2 + 0 + 1 = 7.
    EXPECT_EQ(d->parameter.setting_count, 7u);
    EXPECT_EQ(d->config.readable, 1);
    EXPECT_EQ(lines(d->config).back(), (Line{"Iterations", "NumOfIterations", "5"}));
    EXPECT_EQ(std::string(d->run_logic.path), native_path(dir.path() + "\\run_logic.ini"));
    EXPECT_EQ(d->run_logic.named, 1);
    EXPECT_EQ(d->run_logic.readable, 0);
    EXPECT_STREQ(d->run_logic.reason, "missing");
    EXPECT_EQ(d->run_logic.setting_count, 0u);
    EXPECT_EQ(d->run_logic.settings, nullptr);

    ASSERT_EQ(d->param_count, 3u);
    const tsvc_param_description &id = d.param(0);
    EXPECT_STREQ(id.name, "id");
    EXPECT_STREQ(id.section, "parameter:id");
    EXPECT_EQ(id.delivered, 1);
    EXPECT_EQ(id.param_type, PARAM_TYPE_UNIQUE);
    EXPECT_EQ(id.source_kind, PARAM_SOURCE_FILE);
    EXPECT_EQ(std::string(id.data_file), native_path(std::filesystem::canonical(dir.file("data/ids.csv")).string()));
    EXPECT_EQ(id.data_file_read, 1);
    EXPECT_EQ(id.row_count, 2);
    EXPECT_EQ(id.row_count_given, 0);
    EXPECT_EQ(id.file_rows, 3);
    EXPECT_EQ(id.first_row, 2);
    EXPECT_EQ(id.fixed_allocation, 1);
    EXPECT_STREQ(id.reason, "");

    const tsvc_param_description &gone = d.param(1);
    EXPECT_EQ(gone.delivered, 1);
    EXPECT_EQ(gone.data_file_read, 0);
    // -1 stands for unknown. A 0 would read as a file that was counted and has no rows.
    EXPECT_EQ(gone.row_count, -1);
    EXPECT_EQ(gone.file_rows, -1);
    EXPECT_STREQ(gone.reason, "the data file is missing");
    // Here the data file is at fault; for bare below it is the parameter file, where the key is
    // absent.
    EXPECT_EQ(std::string(gone.reason_file), gone.data_file);
    EXPECT_STREQ(gone.reason_key, "DataFile");
    EXPECT_STREQ(gone.reason_value, "none.csv");

    const tsvc_param_description &bare = d.param(2);
    EXPECT_EQ(bare.delivered, 1);
    EXPECT_STREQ(bare.reason, "neither DataFile nor RowCount is given");
    EXPECT_EQ(std::string(bare.reason_file), d->parameter.path);
    EXPECT_STREQ(bare.reason_key, "DataFile");
    EXPECT_STREQ(bare.reason_value, "");
    tsvc_close();
}

// Unreadable files are described, not failed; only NULL arguments fail.
TEST(Describe, UnreadableFilesAreDescribed) {
    TempDir dir;
    const std::string no_params = dir.write("s_script.ini", "[General]\nParameterFile=missing_parameters.ini\n");
    {
        // Without a script there is no ParameterFile to follow, so the parameter file is reported
        // as not named rather than missing. The call itself returns 0, and the failure stands in
        // test_info_result.
        const Description d(dir.file("none_script.ini"), "");
        ASSERT_EQ(d.result(), 0);
        EXPECT_EQ(d->test_info_result, TSVC_ERR_SCRIPT_FILE);
        EXPECT_EQ(d->script.named, 1);
        EXPECT_STREQ(d->script.reason, "missing");
        EXPECT_EQ(d->parameter.named, 0);
        EXPECT_STREQ(d->parameter.reason, "not named");
        EXPECT_STREQ(d->parameter.path, "");
        EXPECT_EQ(d->config.named, 0);
        EXPECT_EQ(d->run_logic.named, 0);
        EXPECT_EQ(d->param_count, 0u);
        EXPECT_EQ(d->params, nullptr);
    }
    {
        const Description d(no_params, dir.path());
        EXPECT_EQ(d->test_info_result, TSVC_ERR_PARAMETER_FILE);
        EXPECT_EQ(d->parameter.named, 1);
        EXPECT_STREQ(d->parameter.reason, "missing");
        EXPECT_STREQ(d->config.reason, "not a regular file");
    }
    {
        // Beyond the settings file limit: refused from its size (the file is
        // sparse, so nothing large is written).
        const std::string big = dir.write("big_config.ini", "[General]\nDefaultRunLogic=x\n");
        std::filesystem::resize_file(big, kSettingsFileLimit + 1);
        const Description d(no_params, big);
        EXPECT_EQ(d->config.readable, 0);
        EXPECT_EQ(std::string(d->config.reason),
                  "too large: " + std::to_string(kSettingsFileLimit + 1) + " bytes, limit 16777216");
        char out[8];
        // The lookup of a single value refuses the same file: DefaultRunLogic=x is in it, but the
        // caller's default d comes back.
        EXPECT_EQ(tsvc_get_usr_param(big.c_str(), "General", "DefaultRunLogic", "d", out, sizeof out), 0);
        EXPECT_STREQ(out, "d");
    }
    // Any address that is not null will do; it is never followed. The null found afterwards shows
    // that the call cleared it despite the bad argument.
    tsvc_script_description *out = reinterpret_cast<tsvc_script_description *>(&dir);
    EXPECT_EQ(tsvc_describe_script(nullptr, "c", &out), TSVC_ERR_ARGUMENT);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(tsvc_describe_script("s", nullptr, &out), TSVC_ERR_ARGUMENT);
    EXPECT_EQ(tsvc_describe_script("s", "c", nullptr), TSVC_ERR_ARGUMENT);
    tsvc_free_description(nullptr);
}

// While the service is started, a data file is counted once per version,
// whether a test-info list or a description needs it; tsvc_close forgets
// the counts.
TEST(Describe, CountsEachDataFileOncePerVersion) {
    TempDir dir;
    dir.write("rows.csv", "h\n1\n2\n");
    dir.write("other.csv", "h\n1\n");
    const std::string script = write_script(dir,
                                            "[parameter:a]\nDataFile=rows.csv\n[parameter:b]\nDataFile=rows.csv\n"
                                            "FirstRow=2\n[parameter:c]\nDataFile=rows.csv\nDelimiter=;\n"
                                            "[parameter:d]\nDataFile=other.csv\n");
    // Counts kept by an earlier start would spoil the totals below, so the service is closed
    // first.
    tsvc_close();
    ASSERT_EQ(tsvc_init(0), 0);
    ASSERT_NE(kept_counts(), nullptr);
    kept_counts()->set_young_ns(kTrustAtOnce);  // as if the files were old
    EXPECT_EQ(delivered(script).first, 0);
    // A count belongs to a file and a delimiter: rows.csv with a comma for a and b, rows.csv with
    // a semicolon for c, other.csv for d. FirstRow is applied afterwards and needs no count of its
    // own.
    EXPECT_EQ(kept_counts()->files_counted(), 3u) << "rows.csv with two delimiters, other.csv";
    {
        const Description d(script, "");
        ASSERT_EQ(d->param_count, 4u);
        EXPECT_EQ(d.param(1).row_count, 1);
    }
    EXPECT_EQ(delivered(script).first, 0);
    EXPECT_EQ(kept_counts()->files_counted(), 3u) << "nothing counted again";

    dir.write("rows.csv", "h\n1\n2\n3\n");  // a new version
    // Lives past the tsvc_close below and is freed after it, so a description must not depend on
    // the service staying open.
    const Description d(script, "");
    EXPECT_EQ(d.param(0).row_count, 3);
    EXPECT_EQ(kept_counts()->files_counted(), 5u) << "the new version counted once per delimiter";

    tsvc_close();
    EXPECT_EQ(kept_counts(), nullptr);
    // Not started: nothing is kept, and the description still counts.
    const Description closed(script, "");
    EXPECT_EQ(closed.param(0).row_count, 3);
    EXPECT_EQ(kept_counts(), nullptr);
}

// The index is kept with its count, for the version it was built on: the
// same version gives the same index, a changed one a new index.
TEST(Describe, KeepsTheRecordIndexWithItsCount) {
    TempDir dir;
    std::string rows;
    // 3 * 4096 + 5 = 12293 records, enough for three full steps of the index and a rest of 5.
    for (int i = 0; i < 3 * 4096 + 5; ++i) rows += "r" + std::to_string(i) + "\n";
    const std::string path = native_path(dir.write("rows.csv", rows));
    RecordCounts counts(kTrustAtOnce);
    const RecordCount first = counts.count(path, ',');
    ASSERT_EQ(first.records, 3u * 4096 + 5);
    ASSERT_NE(first.index, nullptr);
    // A mark follows each full 4096 records, at 4096, 8192 and 12288; the last 5 get none.
    ASSERT_EQ(first.index->marks.size(), 3u);
    EXPECT_EQ(first.index->marks[0].records, 4096u);
    // The offset is where the next record begins. Counting from r0, the first 4096 records end
    // with r4095, so that is r4096.
    EXPECT_EQ(first.index->marks[0].offset, rows.find("r4096\n"));
    FileStamp stamp;
    ASSERT_TRUE(stamp_file(path, stamp));
    EXPECT_EQ(first.stamp, stamp);
    const RecordCount again = counts.count(path, ',');
    EXPECT_EQ(again.index, first.index) << "the kept index, not a new one";
    EXPECT_EQ(counts.files_counted(), 1u);

    dir.write("rows.csv", "h\n" + rows);  // every record one later
    const RecordCount changed = counts.count(path, ',');
    EXPECT_EQ(counts.files_counted(), 2u);
    ASSERT_NE(changed.index, nullptr);
    ASSERT_EQ(changed.index->marks.size(), 3u);
    // The new first line takes one place, so the first 4096 records are h and r0 to r4094, and the
    // mark stands at r4095. The 2 is the length of that line with its newline.
    EXPECT_EQ(changed.index->marks[0].offset, 2 + rows.find("r4095\n"));
    EXPECT_NE(changed.stamp, first.stamp);
    EXPECT_EQ(count_data_file(path, ',').index->marks.size(), 3u);
}

TEST(Describe, CountThreadsSettingTable) {
    // A plain number is used as it stands, whatever the hardware, up to 64: 16 on 2 processors
    // stays 16, and one too long for 64 bits gives 64 and does not wrap round. auto follows the
    // hardware, 8 giving 4, 2 giving 2 and 0 giving 1. Unset, empty, 0, a sign, a leading space,
    // trailing letters or AUTO give 1.
    const struct {
        const char *value;
        unsigned hardware;
        unsigned threads;
    } cases[] = {
        {nullptr, 8, 1},
        {"", 8, 1},
        {"0", 8, 1},
        {"1", 8, 1},
        {"3", 8, 3},
        {"16", 2, 16},
        {"64", 8, 64},
        {"65", 8, 64},
        {"999999", 8, 64},
        {"auto", 8, 4},
        {"auto", 2, 2},
        {"auto", 0, 1},
        {"-2", 8, 1},
        {"2x", 8, 1},
        {" 2", 8, 1},
        {"AUTO", 8, 1},
        {"99999999999999999999", 8, 64},
    };
    // An unset value is a null pointer, which must not be sent to a stream as text, so a word
    // takes its place.
    for (const auto &c : cases)
        EXPECT_EQ(count_threads_setting(c.value, c.hardware), c.threads)
            << (c.value ? c.value : "(unset)") << " on " << c.hardware;
}

// With the real age rule a file written just now is counted again at each
// use: its version cannot be told from a same-size rewrite yet.
TEST(Describe, CountsYoungFilesAgain) {
    TempDir dir;
    const std::string path = native_path(dir.write("rows.csv", "h\n1\n"));
    RecordCounts counts(SettingsCache::kYoungFileNs);
    // Records include the header line, which is why two are found where a parameter would have one
    // row.
    EXPECT_EQ(counts.count(path, ',').records, 2u);
    EXPECT_EQ(counts.count(path, ',').records, 2u);
    EXPECT_EQ(counts.files_counted(), 2u);
    // A file that cannot be counted leaves records without a value, so it cannot be taken for an
    // empty file; the reason is in problem.
    const RecordCount missing = counts.count(native_path(dir.file("none.csv")), ',');
    EXPECT_FALSE(missing.records);
    EXPECT_EQ(missing.problem.text(), "missing");
}

}  // namespace
}  // namespace scriptsvc
