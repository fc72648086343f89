// Bad input through the public interface: files that are missing, empty,
// of the wrong kind, huge or full of garbage; values at and past the buffer
// limits; paths and scopes far longer than any sane caller sends; numbers at
// and past the 32-bit range; files that change between two requests. Each
// case states its outcome: the result code, the exact output, and whether
// the row cursor of the data file must be where it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "is_pipe.h"
#include "scenario.h"
#include "temp_dir.h"

namespace {

// Room for the fragments of two parameters with the longest names, as the
// header asks the caller to provide.
constexpr std::size_t kOutputRoom = IS_PIPE_OUTPUT_SIZE(std::size_t{2});
constexpr int kDataRows = 10;

// The files of one script: script.ini names parameters.ini, whose one unique
// parameter "user" draws from data.csv (10 rows); config.ini runs 3
// iterations, so a request takes 3 rows.
struct Scenario {
    test_support::TempDir dir;
    std::string script = dir.write("script.ini", "[General]\nParameterFile=parameters.ini\n");
    std::string params = dir.write("parameters.ini", "[parameter:user]\nType=Unique\nDataFile=data.csv\n");
    std::string data = dir.write("data.csv", scenario::data_rows(kDataRows));
    std::string config = dir.write("config.ini", "[Iterations]\nNumOfIterations=3\n");
    std::string scope = "scope";

    void write(const std::string &name, const std::string &text) const { dir.write(name, text); }
    void replace_with_directory(const std::string &path) const {
        std::filesystem::remove(path);
        std::filesystem::create_directory(path);
    }
};

struct Answer {
    int code;
    std::string output;
};

// One index request, into heap memory of exactly the room the header asks
// for, so that any write past it is caught by the sanitizers.
Answer request(const Scenario &s, const std::string &scope, int duration = -1) {
    std::vector<char> output(kOutputRoom, '#');
    const int code =
        IS_PIPE_Get_Indexes_With_Time(scope.c_str(), s.script.c_str(), s.config.c_str(), output.data(), duration);
    EXPECT_NE(std::find(output.begin(), output.end(), '\0'), output.end()) << "output not terminated";
    return {code, output.data()};
}

Answer request(const Scenario &s) { return request(s, s.scope); }

// Where the data file's cursor under the scenario's scope stands: a second
// script on the same data file, taking one row, sees the next free row.
std::string next_free_row(const Scenario &s) {
    Scenario probe;
    probe.script = s.dir.write("probe_script.ini", "[General]\nParameterFile=probe_parameters.ini\n");
    s.dir.write("probe_parameters.ini", "[parameter:probe]\nType=Unique\nDataFile=data.csv\n");
    probe.config = s.dir.write("probe_config.ini", "[Iterations]\nNumOfIterations=1\n");
    return request(probe, s.scope).output;
}

std::string fragment(const std::string &name, long first, long last) {
    return " \"-" + name + "\" " + std::to_string(first) + "-" + std::to_string(last);
}

class Library : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(IS_PIPE_init(0, IS_PIPE_FLAG_LIMIT_TO_ROWS), IS_PIPE_OK); }
    void TearDown() override { EXPECT_EQ(IS_PIPE_close(), IS_PIPE_OK); }
};

// ---------------------------------------------------------------------------
// Files missing, empty, of the wrong kind, huge or garbage.

struct FileCase {
    const char *name;
    std::function<void(Scenario &)> spoil;
    int code;
    std::string output;
    int unique;             // what IS_PIPE_Is_Unique_Param answers afterwards
    bool cursor_untouched;  // the data file's cursor is still at row 1
    int duration = -1;      // of the request
};

std::string garbage(std::size_t size, bool with_brackets) {
    std::string text(size, '\0');
    unsigned state = 12345;
    for (char &c : text) {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 16);
        if (!with_brackets && c == '[') c = ']';
    }
    return text;
}

// before, a NUL byte, after.
std::string with_nul(const std::string &before, const std::string &after) { return before + '\0' + after; }

std::string many_sections(int count) {
    std::string text;
    for (int i = 0; i < count; ++i)
        text += "[section " + std::to_string(i) + "]\nkey=value " + std::to_string(i) + "\n";
    return text;
}

const std::string kMegabytes(4 << 20, '7');
const std::string kUser3 = fragment("user", 1, 3);
const std::string kUser1 = fragment("user", 1, 1);

const std::vector<FileCase> &file_cases() {
    static const std::vector<FileCase> cases = {
        {"missing_script", [](Scenario &s) { std::filesystem::remove(s.script); }, IS_PIPE_TEST_INFO_FAILED, "", 0,
         true},
        {"script_is_a_directory", [](Scenario &s) { s.replace_with_directory(s.script); }, IS_PIPE_TEST_INFO_FAILED, "",
         0, true},
        {"empty_script", [](Scenario &s) { s.write("script.ini", ""); }, IS_PIPE_OK, "", 0, true},
        {"missing_parameter_file", [](Scenario &s) { std::filesystem::remove(s.params); }, IS_PIPE_TEST_INFO_FAILED, "",
         0, true},
        {"parameter_file_is_a_directory", [](Scenario &s) { s.replace_with_directory(s.params); },
         IS_PIPE_TEST_INFO_FAILED, "", 0, true},
        {"empty_parameter_file", [](Scenario &s) { s.write("parameters.ini", ""); }, IS_PIPE_OK, "", 0, true},
        // Without a readable data file the row count is not known: no limit.
        {"missing_data_file", [](Scenario &s) { std::filesystem::remove(s.data); }, IS_PIPE_SERVICE_WARNING_1, kUser3,
         1, false},
        {"data_file_is_a_directory", [](Scenario &s) { s.replace_with_directory(s.data); }, IS_PIPE_SERVICE_WARNING_1,
         kUser3, 1, false},
        // No rows at all: out of rows at once, the cursor stays.
        {"empty_data_file", [](Scenario &s) { s.write("data.csv", ""); }, IS_PIPE_OUT_OF_ROWS, "", 1, false},
        // Without readable run-time settings no iteration count is known and
        // the block keeps the size the service gave it: one row.
        {"missing_config", [](Scenario &s) { std::filesystem::remove(s.config); }, IS_PIPE_OK, kUser1, 1, false},
        {"config_is_a_directory", [](Scenario &s) { s.replace_with_directory(s.config); }, IS_PIPE_OK, kUser1, 1,
         false},
        {"empty_config", [](Scenario &s) { s.write("config.ini", ""); }, IS_PIPE_OK, kUser1, 1, false},
        {"garbage_parameter_file", [](Scenario &s) { s.write("parameters.ini", garbage(64 << 10, false)); }, IS_PIPE_OK,
         "", 0, true},
        {"garbage_before_the_section",
         [](Scenario &s) {
             s.write("parameters.ini",
                     garbage(64 << 10, false) + "\n[parameter:user]\nType=Unique\nDataFile=data.csv\n");
         },
         IS_PIPE_OK, kUser3, 1, false},
        {"garbage_config", [](Scenario &s) { s.write("config.ini", garbage(64 << 10, true)); }, IS_PIPE_OK, kUser1, 1,
         false},
        {"garbage_data_file_counts_its_lines",
         [](Scenario &s) { s.write("data.csv", with_nul("name\n1\n", "\x01\xff\"\"\x7f\n")); }, IS_PIPE_OK,
         fragment("user", 1, 2), 1, false},
        // A value ends at its first NUL byte; a key with one cannot be asked for.
        {"nul_ends_a_value",
         [](Scenario &s) {
             s.write("parameters.ini", with_nul("[parameter:user]\nType=Unique", "junk\nDataFile=data.csv\n"));
         },
         IS_PIPE_OK, kUser3, 1, false},
        {"nul_in_a_number",
         [](Scenario &s) { s.write("config.ini", with_nul("[Iterations]\nNumOfIterations=5", "9\n")); }, IS_PIPE_OK,
         fragment("user", 1, 5), 1, false},
        {"nul_in_a_key", [](Scenario &s) { s.write("config.ini", with_nul("[Iterations]\nNum", "OfIterations=5\n")); },
         IS_PIPE_OK, kUser1, 1, false},
        // A name cut by a NUL would be another parameter's name: left out.
        {"nul_in_a_parameter_name",
         [](Scenario &s) {
             s.write("parameters.ini", with_nul("[parameter:user]\nType=Unique\nDataFile=data.csv\n[parameter:user",
                                                "x]\nType=Unique\nDataFile=data.csv\n"));
         },
         IS_PIPE_SERVICE_WARNING_2, kUser3, 1, false},
        {"megabyte_comment_line",
         [](Scenario &s) {
             s.write("parameters.ini", "; " + kMegabytes + "\n[parameter:user]\nType=Unique\nDataFile=data.csv\n");
         },
         IS_PIPE_OK, kUser3, 1, false},
        // A number read into 255 bytes keeps 254 digits of the zeros.
        {"megabyte_number",
         [](Scenario &s) {
             s.write("config.ini", "[Iterations]\nNumOfIterations=" + std::string(4 << 20, '0') + "4\n");
         },
         IS_PIPE_OK, kUser1, 1, false},
        // One record of megabytes after the header: one row, the block is clipped.
        {"megabyte_data_row", [](Scenario &s) { s.write("data.csv", "name\n" + kMegabytes + "\n"); }, IS_PIPE_OK,
         kUser1, 1, false},
        {"hundred_thousand_sections_in_parameter_file",
         [](Scenario &s) {
             s.write("parameters.ini", many_sections(100000) + "[parameter:user]\nType=Unique\nDataFile=data.csv\n");
         },
         IS_PIPE_OK, kUser3, 1, false},
        {"hundred_thousand_sections_in_config",
         [](Scenario &s) { s.write("config.ini", many_sections(100000) + "[Iterations]\nNumOfIterations=3\n"); },
         IS_PIPE_OK, kUser3, 1, false},
        // Names of 99 bytes fit the record; 100 bytes do not, and the
        // parameter is left out.
        {"name_of_99_bytes",
         [](Scenario &s) {
             s.write("parameters.ini", "[parameter:" + std::string(99, 'n') + "]\nType=Unique\nDataFile=data.csv\n");
         },
         IS_PIPE_OK, fragment(std::string(99, 'n'), 1, 3), 1, false},
        {"name_of_100_bytes",
         [](Scenario &s) {
             s.write("parameters.ini", "[parameter:" + std::string(100, 'n') + "]\nType=Unique\nDataFile=data.csv\n");
         },
         IS_PIPE_SERVICE_WARNING_2, "", 0, true},
        // A data file path longer than its record field: left out.
        {"data_file_path_of_4096_bytes",
         [](Scenario &s) {
             s.write("parameters.ini", "[parameter:user]\nType=Unique\nDataFile=" + std::string(4096, 'd') + "\n");
         },
         IS_PIPE_SERVICE_WARNING_2, "", 0, true},
        // A duration that no pacing setting turns into iterations.
        {"duration_without_a_pace",
         [](Scenario &s) { s.write("config.ini", "[Iterations]\nIterationPace=IterationASAP\n"); }, IS_PIPE_NO_PACING,
         "", 1, true, 600},
        {"duration_with_a_pace_of_zero",
         [](Scenario &s) { s.write("config.ini", "[Iterations]\nIterationPace=IterationMinWait\nStartEvery=0\n"); },
         IS_PIPE_NO_PACING, "", 1, true, 600},
        {"unknown_type_is_left_out",
         [](Scenario &s) {
             s.write("parameters.ini",
                     "[parameter:odd]\nType=Sometimes\n[parameter:user]\nType=Unique\nDataFile=data.csv\n");
         },
         IS_PIPE_SERVICE_WARNING_2, kUser3, 1, false},
    };
    return cases;
}

// Cases print as their names in test logs.
void PrintTo(const FileCase &c, std::ostream *out) { *out << c.name; }

class BadFile : public Library, public ::testing::WithParamInterface<FileCase> {};

TEST_P(BadFile, GivesItsOutcome) {
    const FileCase &c = GetParam();
    Scenario s;
    c.spoil(s);
    const Answer answer = request(s, s.scope, c.duration);
    EXPECT_EQ(answer.code, c.code);
    EXPECT_EQ(answer.output, c.output);
    EXPECT_EQ(IS_PIPE_Is_Unique_Param(s.script.c_str(), s.config.c_str()), c.unique);
    if (c.cursor_untouched) {
        EXPECT_EQ(next_free_row(s), fragment("probe", 1, 1));
    }
}

INSTANTIATE_TEST_SUITE_P(Files, BadFile, ::testing::ValuesIn(file_cases()),
                         [](const ::testing::TestParamInfo<FileCase> &info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Values of 254 to 261 bytes against the limits: numbers and pacing words are
// read into 255 bytes, parameter settings and paths into 260. A cut value
// loses its last digit, so "00...07" of the limit's length reads as 0.

std::string padded_number(std::size_t length, char last) { return std::string(length - 1, '0') + last; }

TEST_F(Library, NumberSettingIsCutAt254Bytes) {
    for (std::size_t length = 254; length <= 261; ++length) {
        SCOPED_TRACE("value of " + std::to_string(length) + " bytes");
        Scenario s;
        s.write("config.ini", "[Iterations]\nNumOfIterations=" + padded_number(length, '7') + "\n");
        const Answer answer = request(s);
        EXPECT_EQ(answer.code, IS_PIPE_OK);
        EXPECT_EQ(answer.output, length <= 254 ? fragment("user", 1, 7) : kUser1);
    }
}

TEST_F(Library, ParameterSettingIsCutAt259Bytes) {
    for (std::size_t length = 254; length <= 261; ++length) {
        SCOPED_TRACE("value of " + std::to_string(length) + " bytes");
        Scenario s;
        s.write("parameters.ini", "[parameter:user]\nType=Unique\nDataFile=data.csv\nRowsInInstance=" +
                                      padded_number(length, '2') + "\n");
        // 3 iterations of 2 rows each while the value fits.
        const Answer answer = request(s);
        EXPECT_EQ(answer.code, IS_PIPE_OK);
        EXPECT_EQ(answer.output, length <= 259 ? fragment("user", 1, 6) : kUser3);
    }
}

// The parameter file's name, of any length, names the same file for the
// service (which lists the parameters) and the library (which reads their
// settings): the rows per iteration come through.
TEST_F(Library, LongParameterFileNameReadsOneFile) {
    for (std::size_t length = 254; length <= 261; ++length) {
        SCOPED_TRACE("name of " + std::to_string(length) + " bytes");
        Scenario s;
        s.write("parameters.ini", "[parameter:user]\nType=Unique\nDataFile=data.csv\nRowsInInstance=2\n");
        // "./" steps keep naming the same file; a doubled '/' makes odd lengths.
        const std::string file = "parameters.ini";
        const std::size_t rest = length - file.size();
        std::string value = rest % 2 ? "/" : "";
        for (std::size_t i = 0; i < rest / 2; ++i) value += "./";
        value += file;
        ASSERT_EQ(value.size(), length);
        s.write("script.ini", "[General]\nParameterFile=" + value + "\n");
        const Answer answer = request(s);
        EXPECT_EQ(answer.code, IS_PIPE_OK);
        EXPECT_EQ(answer.output, fragment("user", 1, 6));
    }
}

// ---------------------------------------------------------------------------
// Paths of 4,096 bytes (one past what the system opens) and of 4,095 bytes
// (the longest it opens), and scopes of 100,000 bytes.

// The path of file in the scenario's directory, made exactly length bytes
// long by "./" steps (and one doubled '/') before the file's name.
std::string padded_path(const Scenario &s, const std::string &file, std::size_t length) {
    std::string path = s.dir.path() + "/";
    const std::size_t rest = length - path.size() - file.size();
    if (rest % 2) path += "/";
    for (std::size_t i = 0; i < rest / 2; ++i) path += "./";
    return path + file;
}

TEST_F(Library, ScriptPathOf4096BytesIsUnreadable) {
    Scenario s;
    s.script = padded_path(s, "script.ini", 4096);
    ASSERT_EQ(s.script.size(), 4096u);
    const Answer answer = request(s);
    EXPECT_EQ(answer.code, IS_PIPE_TEST_INFO_FAILED);
    EXPECT_EQ(answer.output, "");
    EXPECT_EQ(next_free_row(s), fragment("probe", 1, 1));
}

TEST_F(Library, ScriptPathOf4095BytesIsServed) {
    Scenario s;
    // Named as long as parameters.ini, so that the parameter file's path
    // beside it is no longer than the script's own.
    s.write("the_script.ini", "[General]\nParameterFile=parameters.ini\n");
    s.script = padded_path(s, "the_script.ini", 4095);
    ASSERT_EQ(s.script.size(), 4095u);
    const Answer answer = request(s);
    EXPECT_EQ(answer.code, IS_PIPE_OK);
    EXPECT_EQ(answer.output, kUser3);
}

TEST_F(Library, ConfigPathOf4096BytesReadsAsNoSettings) {
    Scenario s;
    s.config = padded_path(s, "config.ini", 4096);
    EXPECT_EQ(request(s).output, kUser1);
    Scenario t;
    t.config = padded_path(t, "config.ini", 4095);
    EXPECT_EQ(request(t).output, kUser3);
}

TEST_F(Library, ScopeOf100000BytesKeepsItsOwnCursor) {
    Scenario s;
    const std::string scope(100000, 's');
    EXPECT_EQ(request(s, scope).output, kUser3);
    EXPECT_EQ(request(s, scope).output, fragment("user", 4, 6));
    // Differs only in its last byte: another cursor, from row 1.
    std::string other = scope;
    other.back() = 't';
    EXPECT_EQ(request(s, other).output, kUser3);
    EXPECT_EQ(request(s, scope).output, fragment("user", 7, 9));
}

// ---------------------------------------------------------------------------
// Numbers at and past the 32-bit limits in every numeric setting. The exact
// saturated block sizes are the planner tests' (planning_test.cc); here every
// answer must be a documented code, every fragment a range of rows that the
// data file has (under the row limit), and the sanitizers must see no
// overflow.

struct NumericSetting {
    const char *file;  // "config", "runlogic" or "params"
    const char *section;
    const char *key;
    const char *context;  // further settings the number needs to be read at all
};

const NumericSetting kNumericSettings[] = {
    {"config", "Iterations", "NumOfIterations", ""},
    {"config", "Iterations", "IterationPace", ""},
    {"config", "Iterations", "StartEvery", "IterationPace=IterationMinWait\n"},
    {"config", "Iterations", "RandomMin", "IterationPace=IterationRandomWait\nRandomMax=10\n"},
    {"config", "Iterations", "RandomMax", "IterationPace=IterationRandomWait\nRandomMin=10\n"},
    {"runlogic", "RunLogicRunRoot", "RunLogicNumOfIterations", "RunLogicOldNumOfIterations=3\n"},
    {"runlogic", "RunLogicRunRoot", "RunLogicOldNumOfIterations", "RunLogicNumOfIterations=3\n"},
    {"runlogic", "RunLogicRunRoot", "RunLogicPaceType", ""},
    {"runlogic", "RunLogicRunRoot", "RunLogicPaceConstTime", "RunLogicPaceType=Const\n"},
    {"runlogic", "RunLogicRunRoot", "RunLogicRandomPaceMin", "RunLogicPaceType=Random\nRunLogicRandomPaceMax=9\n"},
    {"runlogic", "RunLogicRunRoot", "RunLogicRandomPaceMax", "RunLogicPaceType=Random\nRunLogicRandomPaceMin=9\n"},
    {"params", "parameter:user", "FirstRow", ""},
    {"params", "parameter:user", "RowCount", ""},
    {"params", "parameter:user", "RowsPerVuser", ""},
    {"params", "parameter:user", "NumOfTotalIterations", ""},
    {"params", "parameter:user", "NumOfGroupIterations", ""},
    {"params", "parameter:user", "RowsInInstance", ""},
};

const char *const kLimitNumbers[] = {"2147483647",  "2147483648",           "-2147483648",
                                     "-2147483649", "99999999999999999999", "-99999999999999999999"};

bool well_formed(const std::string &output) {
    static const std::regex fragments(R"(( "-user" -?[0-9]+--?[0-9]+)*)");
    return std::regex_match(output, fragments);
}

// Every range of output lies within rows 1 to last_row and holds 0 or more
// rows.
void expect_rows_within(const std::string &output, long long last_row) {
    static const std::regex range(R"( "-user" (-?[0-9]+)-(-?[0-9]+))");
    for (std::sregex_iterator m(output.begin(), output.end(), range), end; m != end; ++m) {
        const long long first = std::stoll((*m)[1]), last = std::stoll((*m)[2]);
        EXPECT_GE(first, 1) << output;
        EXPECT_LE(last, last_row) << output;
        EXPECT_GE(last, first - 1) << output;
    }
}

TEST_F(Library, NumbersAtAndPastThe32BitLimits) {
    for (const NumericSetting &setting : kNumericSettings) {
        for (const char *number : kLimitNumbers) {
            for (const int with_run_logic : {0, 1}) {
                if (with_run_logic == 0 && std::string(setting.file) == "runlogic") continue;
                SCOPED_TRACE(std::string(setting.key) + "=" + number + (with_run_logic ? " (run logic)" : ""));
                ASSERT_EQ(IS_PIPE_close(), IS_PIPE_OK);  // fresh test information for each file set
                ASSERT_EQ(IS_PIPE_init(0, IS_PIPE_FLAG_LIMIT_TO_ROWS), IS_PIPE_OK);
                Scenario s;
                const std::string line = std::string(setting.key) + "=" + number + "\n" + setting.context;
                std::string config = "[Iterations]\nNumOfIterations=3\n";
                std::string params = "[parameter:user]\nType=Unique\nDataFile=data.csv\n";
                std::string runlogic = "[RunLogicRunRoot]\nRunLogicNumOfIterations=2\n";
                if (with_run_logic) config = "[General]\nDefaultRunLogic=run_logic.ini\n" + config;
                std::string &target = std::string(setting.file) == "config"   ? config
                                      : std::string(setting.file) == "params" ? params
                                                                              : runlogic;
                target += "[" + std::string(setting.section) + "]\n" + line;
                s.write("config.ini", config);
                s.write("parameters.ini", params);
                s.write("run_logic.ini", runlogic);

                // The service leaves a parameter out whose first row, row
                // count or rows per vuser is out of its range: no rows for it.
                const std::string key = setting.key;
                const bool left_out = std::string(setting.file) == "params" &&
                                      (key == "FirstRow" || key == "RowCount" || key == "RowsPerVuser") &&
                                      std::string(number) != "2147483647";
                for (const int duration : {-1, 3600, 2147483647}) {
                    const Answer answer = request(s, s.scope, duration);
                    if (left_out) {
                        EXPECT_TRUE(answer.code == IS_PIPE_SERVICE_WARNING_2 || answer.code == IS_PIPE_OK)
                            << "duration " << duration << ": " << answer.code;
                        EXPECT_EQ(answer.output, "");
                        continue;
                    }
                    // A negative count plans a negative block, which is refused.
                    EXPECT_TRUE(answer.code == IS_PIPE_OK || answer.code == IS_PIPE_OUT_OF_ROWS ||
                                answer.code == IS_PIPE_NO_PACING || answer.code == IS_PIPE_BAD_ARGUMENT)
                        << "duration " << duration << ": " << answer.code;
                    EXPECT_TRUE(well_formed(answer.output)) << answer.output;
                    // A first row or a row count of its own moves the rows the
                    // parameter may use; otherwise they are the file's 10.
                    if (key != "FirstRow") {
                        expect_rows_within(answer.output, key == "RowCount" ? IS_PIPE_LAST_ROW : kDataRows);
                    }
                }
                int iterations = 0, rows = 0;
                char name[IS_PIPE_PARAM_NAME_SIZE];
                for (const int vusers : {1, -1, 2147483647}) {
                    const int code = IS_PIPE_Get_Unique_Param_Iteration_Num(s.script.c_str(), s.config.c_str(), vusers,
                                                                            -1, &iterations, name, &rows);
                    EXPECT_TRUE(code == IS_PIPE_OK || code == IS_PIPE_NO_RUN_LOGIC) << code;
                }
                IS_PIPE_Reset_Scheduler_Type();
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Files that change between two requests. The test information (and so a
// data file's row count) is read once per open period; settings are read
// anew by every request.

TEST_F(Library, DataFileDeletedBetweenRequests) {
    Scenario s;
    s.write("data.csv", scenario::data_rows(4));
    EXPECT_EQ(request(s).output, kUser3);
    std::filesystem::remove(s.data);
    // The count of 4 rows stands: one row is left, then none.
    EXPECT_EQ(request(s).output, fragment("user", 4, 4));
    const Answer last = request(s);
    EXPECT_EQ(last.code, IS_PIPE_OUT_OF_ROWS);
    EXPECT_EQ(last.output, "");
}

TEST_F(Library, DataFileGrownBetweenRequests) {
    Scenario s;
    s.write("data.csv", scenario::data_rows(4));
    EXPECT_EQ(request(s).output, kUser3);
    s.write("data.csv", scenario::data_rows(14));
    EXPECT_EQ(request(s).output, fragment("user", 4, 4));
    EXPECT_EQ(request(s).code, IS_PIPE_OUT_OF_ROWS);
    // Opened again, the library counts the grown file.
    ASSERT_EQ(IS_PIPE_close(), IS_PIPE_OK);
    ASSERT_EQ(IS_PIPE_init(0, IS_PIPE_FLAG_LIMIT_TO_ROWS), IS_PIPE_OK);
    EXPECT_EQ(request(s).output, kUser3);
    EXPECT_EQ(request(s).output, fragment("user", 4, 6));
}

struct EditCase {
    const char *name;
    std::function<void(Scenario &)> edit;  // made right after the first request
    std::string second;                    // the second request's output
};

const std::vector<EditCase> &edit_cases() {
    static const std::vector<EditCase> cases = {
        // Same size, within the same instant: only a careful check sees it.
        {"config_number_same_size", [](Scenario &s) { s.write("config.ini", "[Iterations]\nNumOfIterations=5\n"); },
         fragment("user", 4, 8)},
        {"config_number_longer", [](Scenario &s) { s.write("config.ini", "[Iterations]\nNumOfIterations=15\n"); },
         fragment("user", 4, 10)},  // clipped at the last of 10 rows
        {"parameter_setting_added",
         [](Scenario &s) {
             s.write("parameters.ini", "[parameter:user]\nType=Unique\nDataFile=data.csv\nRowsInInstance=2\n");
         },
         fragment("user", 4, 9)},
        // No iteration count any more: the block keeps its last planned size.
        {"config_removed", [](Scenario &s) { std::filesystem::remove(s.config); }, fragment("user", 4, 6)},
        {"script_names_another_parameter_file",
         [](Scenario &s) {
             s.write("other_parameters.ini", "[parameter:user]\nType=Unique\nDataFile=data.csv\nRowsInInstance=2\n");
             s.write("script.ini", "[General]\nParameterFile=other_parameters.ini\n");
         },
         fragment("user", 4, 9)},
    };
    return cases;
}

void PrintTo(const EditCase &c, std::ostream *out) { *out << c.name; }

class EditedFile : public Library, public ::testing::WithParamInterface<EditCase> {};

TEST_P(EditedFile, NextRequestSeesTheChange) {
    const EditCase &c = GetParam();
    Scenario s;
    EXPECT_EQ(request(s).output, kUser3);
    c.edit(s);
    EXPECT_EQ(request(s).output, c.second);
}

INSTANTIATE_TEST_SUITE_P(Files, EditedFile, ::testing::ValuesIn(edit_cases()),
                         [](const ::testing::TestParamInfo<EditCase> &info) { return info.param.name; });

}  // namespace
