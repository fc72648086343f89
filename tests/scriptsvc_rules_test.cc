// The script service's parameter rules as the library hands out rows: a
// row count never reaches past the data file's end, parameters that split a
// file never share a row, an Auto parameter shares no file's cursor, and a
// name cannot inject a fragment into the vusers' command lines.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "is_pipe.h"
#include "scenario.h"
#include "temp_dir.h"

namespace {

class ServiceRules : public ::testing::Test {
protected:
    void TearDown() override { IS_PIPE_close(); }

    // The data file of rows rows under a header, written as name.
    void data(const std::string &name, int rows) {
        std::string text = "h\n";
        for (int i = 1; i <= rows; ++i) text += std::to_string(i) + "\n";
        dir.write(name, text);
    }
    std::string script(const std::string &params) {
        dir.write("p_parameters.ini", params);
        return dir.write("s_script.ini", "[General]\nParameterFile=p_parameters.ini\n");
    }
    // One request per vuser, each with blocks of ten rows.
    std::vector<std::pair<int, std::string>> requests(int flags, const std::string &script_file, int vusers) {
        EXPECT_EQ(IS_PIPE_init(0, flags), IS_PIPE_OK);
        const std::string config = dir.write("config.ini", "[Iterations]\nNumOfIterations=10\n");
        std::vector<std::pair<int, std::string>> out;
        for (int v = 0; v < vusers; ++v) {
            std::vector<char> buffer(4096, 'x');
            const int code = IS_PIPE_Get_Indexes("g", script_file.c_str(), config.c_str(), buffer.data());
            out.emplace_back(code, buffer.data());
        }
        IS_PIPE_close();
        return out;
    }

    test_support::TempDir dir;
};

TEST_F(ServiceRules, RowsEndAtTheDataFilesEnd) {
    data("d.csv", 100);
    struct {
        const char *keys;
        int flags;
        std::vector<std::pair<int, std::string>> expected;
    } const cases[] = {
        {"FirstRow=95\n", IS_PIPE_FLAG_LIMIT_TO_ROWS, {{IS_PIPE_OK, " \"-A\" 95-100"}, {IS_PIPE_OUT_OF_ROWS, ""}}},
        {"FirstRow=100\n", IS_PIPE_FLAG_LIMIT_TO_ROWS, {{IS_PIPE_OK, " \"-A\" 100-100"}, {IS_PIPE_OUT_OF_ROWS, ""}}},
        {"FirstRow=101\n", IS_PIPE_FLAG_LIMIT_TO_ROWS, {{IS_PIPE_OUT_OF_ROWS, ""}, {IS_PIPE_OUT_OF_ROWS, ""}}},
        // Without the row limit the library does not look at row counts.
        {"FirstRow=100\n", 0, {{IS_PIPE_OK, " \"-A\" 100-109"}, {IS_PIPE_OK, " \"-A\" 110-119"}}},
        // A given RowCount is trusted as the rows from FirstRow on.
        {"FirstRow=91\nRowCount=15\n",
         IS_PIPE_FLAG_LIMIT_TO_ROWS,
         {{IS_PIPE_OK, " \"-A\" 91-100"}, {IS_PIPE_OK, " \"-A\" 101-105"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.keys + std::string(c.flags ? " with the row limit" : " without"));
        const std::string s = script(std::string("[parameter:A]\nType=Unique\nDataFile=d.csv\n") + c.keys);
        EXPECT_EQ(requests(c.flags, s, 2), c.expected);
    }
}

// Payer from row 1 with RowCount=50 and Payee from row 51 on one file of
// 100 rows: every row goes to one vuser of one parameter, none past row 100.
TEST_F(ServiceRules, ParametersSplittingAFileNeverShareARow) {
    data("d.csv", 100);
    const std::string s = script(
        "[parameter:Payer]\nType=Unique\nDataFile=d.csv\nRowCount=50\n"
        "[parameter:Payee]\nType=Unique\nDataFile=d.csv\nFirstRow=51\n");
    std::set<int> seen;
    for (const auto &[code, output] : requests(IS_PIPE_FLAG_LIMIT_TO_ROWS, s, 6)) {
        SCOPED_TRACE(output);
        std::size_t at = 0;
        while ((at = output.find("\" ", at)) != std::string::npos) {
            at += 2;
            const int first = std::stoi(output.substr(at));
            const int last = std::stoi(output.substr(output.find('-', at) + 1));
            for (int row = first; row <= last; ++row) {
                EXPECT_LE(row, 100);
                EXPECT_TRUE(seen.insert(row).second) << "row " << row << " handed out twice";
            }
        }
        if (code != IS_PIPE_OK) {
            EXPECT_EQ(code, IS_PIPE_OUT_OF_ROWS);
        }
    }
    EXPECT_EQ(seen.size(), 100u);
}

// An Auto parameter naming the file parameter's data file and first row
// takes nothing from its cursor, whichever section comes first.
TEST_F(ServiceRules, AutoParametersShareNoCursorWithAFile) {
    data("acc.csv", 30);
    const std::string file = "[parameter:Acc]\nType=Unique\nDataFile=acc.csv\n";
    const std::string generated = "[parameter:Gen]\nType=Unique\nSource=Auto\nDataFile=acc.csv\nRowCount=30\n";
    for (const std::string &params : {file + generated, generated + file}) {
        SCOPED_TRACE(params);
        const auto answers = requests(IS_PIPE_FLAG_LIMIT_TO_ROWS, script(params), 3);
        for (std::size_t v = 0; v < answers.size(); ++v) {
            EXPECT_EQ(answers[v].first, IS_PIPE_OK);
            const std::string rows = " \"-Acc\" " + std::to_string(10 * v + 1) + "-" + std::to_string(10 * v + 10);
            EXPECT_NE(answers[v].second.find(rows), std::string::npos) << answers[v].second;
        }
    }
}

// A section name with double quotes would write a fake parameter into every
// vuser's command line; it is left out, and the request says so.
TEST_F(ServiceRules, NamesCannotInjectAFragment) {
    const std::string s = script(
        "[parameter:X\" 1-1 \"-Y]\nType=Unique\nRowCount=100\n"
        "[parameter:B]\nType=Unique\nRowCount=100\n");
    const auto answers = requests(0, s, 2);
    EXPECT_EQ(answers[0], std::make_pair(IS_PIPE_SERVICE_WARNING_2, std::string(" \"-B\" 1-10")));
    EXPECT_EQ(answers[1], std::make_pair(IS_PIPE_OK, std::string(" \"-B\" 11-20")));
}

}  // namespace
