// The rowpipe command and the minimal controller, run as a user runs them,
// on the money-transfer example.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "child_process.h"

namespace rowpipe_cli {
namespace {

using nlohmann::json;

const std::string example = EXAMPLE_DIR;
const std::string script = example + "/script.ini";
const std::string config = example + "/config.ini";

// What the example's settings plan for one vuser without options: the run
// logic's 10 iterations, one account row and two card rows per iteration.
constexpr int iterations = 10;
constexpr int account_block = iterations;
constexpr int card_block = 2 * iterations;
constexpr int pace = 30;            // Const pacing of the run logic
constexpr int account_rows = 1000;  // rows of data/accounts.csv
constexpr int card_rows = 200;      // rows of data/cards.csv
constexpr int vusers_that_fit = card_rows / card_block;

ChildResult rowpipe(std::vector<std::string> args) {
    args.insert(args.begin(), ROWPIPE_PROGRAM);
    return run_child(args);
}

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

std::string range(int vuser, int block) {
    return std::to_string((vuser - 1) * block + 1) + "-" + std::to_string(vuser * block);
}

TEST(RowpipeRun, ShowsEveryVusersRowsAndASummary) {
    constexpr int vusers = 3;
    ChildResult r = rowpipe({"run", script, config, "--vusers", std::to_string(vusers)});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines = lines_of(r.out);
    ASSERT_GE(lines.size(), static_cast<std::size_t>(vusers));
    for (int v = 1; v <= vusers; ++v)
        EXPECT_EQ(lines[v - 1], "vuser " + std::to_string(v) + ": IS_PIPE_OK: Account " + range(v, account_block) +
                                    ", Card " + range(v, card_block) + ", Auto aaa");
    EXPECT_TRUE(contains(r.out, "summary: 3 vusers started, 0 failed")) << r.out;
    EXPECT_TRUE(contains(r.out, "rows handed out: Account " + std::to_string(vusers * account_block) + ", Card " +
                                    std::to_string(vusers * card_block)))
        << r.out;
    EXPECT_TRUE(contains(r.out, "generated values: 3")) << r.out;
    EXPECT_TRUE(contains(r.out, "first vuser out of rows: none")) << r.out;
}

TEST(RowpipeRun, PlanningOptionsChangeTheBlocks) {
    struct Case {
        std::vector<std::string> options;
        int account_block;
        int card_block;
    };
    const Case cases[] = {
        {{"--iterations", "3"}, 3, 2 * 3},
        // A vuser running for three paces completes 3 iterations.
        {{"--duration", std::to_string(3 * pace)}, 3, 2 * 3},
        // Each file divided among 8 vusers, whatever the rows per iteration.
        {{"--share-among", "8"}, account_rows / 8, card_rows / 8},
        {{"--scope", "other group"}, account_block, card_block},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args{"run", script, config, "--vusers", "2"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        SCOPED_TRACE(c.options[0]);
        ChildResult r = rowpipe(args);
        ASSERT_EQ(r.status, 0) << r.err;
        for (int v = 1; v <= 2; ++v)
            EXPECT_TRUE(contains(r.out, "vuser " + std::to_string(v) + ": IS_PIPE_OK: Account " +
                                            range(v, c.account_block) + ", Card " + range(v, c.card_block) +
                                            ", Auto aaa\n"))
                << r.out;
    }
}

TEST(RowpipeRun, LimitToRowsReportsTheFirstVuserOutOfRows) {
    const int vusers = vusers_that_fit + 2;
    ChildResult r = rowpipe({"run", script, config, "--vusers", std::to_string(vusers), "--limit-to-rows"});
    EXPECT_EQ(r.status, 1) << r.out;
    const std::string first_short = std::to_string(vusers_that_fit + 1);
    // The refused card drops the fragments before it; the generated value stays.
    EXPECT_TRUE(contains(r.out, "vuser " + first_short + ": IS_PIPE_OUT_OF_ROWS: Auto aaa\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "failed (IS_PIPE_OUT_OF_ROWS 2)")) << r.out;
    EXPECT_TRUE(contains(r.out, "first vuser out of rows: " + first_short + " (")) << r.out;
    EXPECT_TRUE(contains(r.out, "rows handed out: Account " + std::to_string(vusers_that_fit * account_block) +
                                    ", Card " + std::to_string(card_rows)))
        << r.out;
}

TEST(RowpipeRun, JsonLinesParseBack) {
    ChildResult r = rowpipe({"run", script, config, "--vusers", "3", "--reset-after", "2", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 4u) << r.out;
    const int first_account_row[] = {1, account_block + 1, 1};  // rewound before vuser 3
    for (int v = 1; v <= 3; ++v) {
        json line = json::parse(lines[v - 1]);
        SCOPED_TRACE(lines[v - 1]);
        EXPECT_EQ(line["type"], "vuser");
        EXPECT_EQ(line["vuser"], v);
        EXPECT_EQ(line["rewound_before"], v == 3);
        EXPECT_EQ(line["code"], 4000);
        EXPECT_EQ(line["result"], "IS_PIPE_OK");
        EXPECT_EQ(line["served"], true);
        EXPECT_TRUE(line["message"].is_null());
        ASSERT_EQ(line["ranges"].size(), 3u);
        json account = line["ranges"][0];
        EXPECT_EQ(account["kind"], "rows");
        EXPECT_EQ(account["parameter"], "Account");
        EXPECT_EQ(account["first"], first_account_row[v - 1]);
        EXPECT_EQ(account["last"], first_account_row[v - 1] + account_block - 1);
        EXPECT_EQ(account["rows"], account_block);
        EXPECT_EQ(line["ranges"][1]["parameter"], "Card");
        EXPECT_EQ(line["ranges"][2], (json{{"kind", "auto"}, {"text", "aaa"}}));
        EXPECT_EQ(line["output"], " \"-Account\" " + std::to_string(first_account_row[v - 1]) + "-" +
                                      std::to_string(first_account_row[v - 1] + account_block - 1) + " \"-Card\" " +
                                      line["ranges"][1]["first"].dump() + "-" + line["ranges"][1]["last"].dump() +
                                      " \"-Autoaaa\"");
    }
    json summary = json::parse(lines[3]);
    EXPECT_EQ(summary["type"], "summary");
    EXPECT_EQ(summary["vusers"], 3);
    EXPECT_EQ(summary["failed"], 0);
    EXPECT_EQ(summary["rows"]["Account"], 3 * account_block);
    EXPECT_EQ(summary["rows"]["Card"], 3 * card_block);
    EXPECT_EQ(summary["generated"], 3);
    EXPECT_TRUE(summary["first_out_of_rows"].is_null());
    EXPECT_TRUE(summary["iteration_query"].is_null());
}

TEST(RowpipeRun, JsonOfANameThatIsNotUtf8) {
    // Names are single-byte text in the script's own encoding, here Latin-1.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("rowpipe_latin1_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "script.ini") << "[General]\nParameterFile=parameters.ini\n";
    std::ofstream(dir / "parameters.ini") << "[parameter:Caf\xe9]\nType=Unique\nRowCount=50\n";
    std::ofstream(dir / "config.ini") << "[Iterations]\nNumOfIterations=4\n";

    ChildResult text = rowpipe({"run", (dir / "script.ini").string(), (dir / "config.ini").string()});
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(lines_of(text.out).at(0), "vuser 1: IS_PIPE_OK: Caf\xe9 1-4");

    ChildResult r = rowpipe({"run", (dir / "script.ini").string(), (dir / "config.ini").string(), "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    json line = json::parse(lines_of(r.out).at(0));
    EXPECT_EQ(line["ranges"][0]["parameter"], "Caf\xef\xbf\xbd");  // U+FFFD
    EXPECT_EQ(line["ranges"][0]["last"], 4);
    std::filesystem::remove_all(dir);
}

TEST(RowpipeCheck, ExitStatusTellsWhetherTheDataLasts) {
    struct Case {
        int vusers;
        std::vector<std::string> options;
        int status;
        std::string says;
    };
    const std::string first_short = std::to_string(vusers_that_fit + 1);
    // With 3 iterations a vuser takes 6 cards: 33 vusers take 198 of them,
    // and the 34th gets the last 2.
    const int fit_of_three = card_rows / 6;
    const std::string clipped = std::to_string(fit_of_three * 6 + 1) + "-" + std::to_string(card_rows) + " of " +
                                std::to_string(fit_of_three * 6 + 1) + "-" + std::to_string(fit_of_three * 6 + 6);
    const Case cases[] = {
        {vusers_that_fit, {}, 0, "data lasts"},
        {vusers_that_fit + 1, {}, 3, "Card: refused at vuser " + first_short},
        // Dividing the files among the vusers makes them fit.
        {vusers_that_fit + 1, {"--share-among", first_short}, 0, "data lasts"},
        {fit_of_three + 1,
         {"--iterations", "3"},
         3,
         "Card: clipped at vuser " + std::to_string(fit_of_three + 1) + " (got " + clipped + ")"},
        // Rewound between two test runs, the rows serve both.
        {fit_of_three + 1, {"--iterations", "3", "--reset-after", std::to_string(fit_of_three)}, 0, "data lasts"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args{"check", script, config, "--vusers", std::to_string(c.vusers)};
        args.insert(args.end(), c.options.begin(), c.options.end());
        SCOPED_TRACE(std::to_string(c.vusers) + " vusers, " + c.says);
        ChildResult r = rowpipe(args);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_TRUE(contains(r.out, c.says)) << r.out;
        EXPECT_TRUE(contains(r.out, "unique parameters: yes")) << r.out;
    }
}

TEST(RowpipeCheck, JsonNamesEveryShortParameter) {
    ChildResult r = rowpipe({"check", script, config, "--vusers", "11", "--json"});
    EXPECT_EQ(r.status, 3) << r.err;
    json report = json::parse(r.out);
    EXPECT_EQ(report["vusers"], 11);
    EXPECT_EQ(report["unique"], true);
    EXPECT_EQ(report["lasts"], false);
    EXPECT_EQ(report["first_vuser_affected"], 11);
    ASSERT_EQ(report["short"].size(), 1u);
    EXPECT_EQ(report["short"][0]["parameter"], "Card");
    EXPECT_EQ(report["short"][0]["how"], "refused");
    EXPECT_EQ(report["short"][0]["wanted"]["first"], card_rows + 1);
    EXPECT_TRUE(report["short"][0]["got"].is_null());
    // The account's block of vuser 11 was dropped with the card's refusal.
    ASSERT_EQ(report["hidden"].size(), 1u);
    EXPECT_EQ(report["hidden"][0]["parameter"], "Account");
    EXPECT_TRUE(report["failure"].is_null());
    // Of the two qualifying parameters, the card gives the smaller share.
    json query = report["iteration_query"];
    EXPECT_EQ(query["result"], "IS_PIPE_OK");
    EXPECT_EQ(query["iterations"], card_rows / 11);
    EXPECT_EQ(query["parameter"], "Card");
    EXPECT_EQ(query["row_count"], card_rows);
}

TEST(RowpipeExplain, ShowsTheLibrarysText) {
    for (const char *code : {"4005", "IS_PIPE_OUT_OF_ROWS"}) {
        ChildResult r = rowpipe({"explain", code});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.out.starts_with("4005 IS_PIPE_OUT_OF_ROWS: ")) << r.out;
        EXPECT_GT(r.out.size(), std::string("4005 IS_PIPE_OUT_OF_ROWS: \n").size()) << r.out;
    }
    ChildResult r = rowpipe({"explain", "77", "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    json answer = json::parse(r.out);
    EXPECT_EQ(answer["code"], 77);
    EXPECT_EQ(answer["result"], "code 77");
    EXPECT_FALSE(answer["message"].get<std::string>().empty());
}

TEST(RowpipeUsage, BadUsageAndMissingFilesExitWithTwoAndAMessage) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"frobnicate"},
        {"run"},
        {"run", script},
        {"run", example + "/no-such-script.ini", config},
        {"run", script, example + "/no-such-config.ini"},
        {"run", script, config, "--vusers", "0"},
        {"run", script, config, "--vusers", "many"},
        {"run", script, config, "--vusers", "0x10"},
        {"run", script, config, "--vusers", "0b11"},
        {"run", script, config, "--vusers", "1e3"},
        {"check", script, config, "--vusers", "3x"},
        {"plan", script, config, "--iterations", "+3"},
        {"explain", "0x0FA0"},
        {"run", script, config, "--vusers", "99999999999"},
        {"run", script, config, "--duration", "0"},
        {"run", script, config, "--reset-after", "-1"},
        {"run", script, config, "--no-such-option"},
        {"run", script, config, "--library", example + "/no-such-library.so"},
        {"check", script, config},
        {"explain"},
        {"explain", "4x"},
    };
    for (const auto &args : cases) {
        std::string joined;
        for (const std::string &a : args) joined += a + " ";
        SCOPED_TRACE(joined);
        ChildResult r = rowpipe(args);
        EXPECT_EQ(r.status, 2) << r.out << r.err;
        EXPECT_FALSE(r.err.empty());
    }
}

TEST(RowpipeUsage, HelpAndVersion) {
    for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
             {"--help"}, {"run", "--help"}, {"check", "--help"}, {"explain", "--help"}}) {
        ChildResult r = rowpipe(args);
        EXPECT_EQ(r.status, 0) << args[0];
        EXPECT_TRUE(contains(r.out, "Usage:")) << r.out;
    }
    ChildResult r = rowpipe({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string("rowpipe ") + ROWPIPE_VERSION + "\n");
}

TEST(RowpipeLibraryOption, AFileThatIsNotTheLibraryIsRefusedClearly) {
    const std::filesystem::path text_file =
        std::filesystem::temp_directory_path() / ("rowpipe_not_a_library_" + std::to_string(getpid()) + ".so");
    std::ofstream(text_file) << "not a shared library\n";
    struct Case {
        std::string library;
        const char *says;
    };
    const Case cases[] = {
        {text_file.string(), "cannot load the library"},
        {SERVICE_LIBRARY, "is not the rowpipe library: it exports none of its functions"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.library);
        ChildResult r = rowpipe({"run", script, config, "--library", c.library});
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(contains(r.err, c.says)) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
    std::filesystem::remove(text_file);
}

TEST(RowpipeUsage, MessagesSayWhatIsWrong) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("rowpipe_usage_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::filesystem::create_symlink(dir / "b.ini", dir / "a.ini");
    std::filesystem::create_symlink(dir / "a.ini", dir / "b.ini");
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    const std::string loop = std::make_error_code(std::errc::too_many_symbolic_link_levels).message();
    const Case cases[] = {
        {{"run", script, config, "--vusers", "3x"}, "3x is not a number"},
        {{"run", script, config, "--vusers", "0x10"}, "0x10 is not a number"},
        {{"run", script, config, "--vusers", "0"}, "0 is out of range"},
        {{"frob"}, "unknown command: frob"},
        {{"run", script, (dir / "a.ini").string()}, (dir / "a.ini").string() + ": " + loop},
        {{"run", script, (dir / "none.ini").string()}, (dir / "none.ini").string() + ": does not exist"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.says);
        ChildResult r = rowpipe(c.args);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_TRUE(contains(r.err, c.says)) << r.err;
    }
    std::filesystem::remove_all(dir);
}

// A script of our own in a temporary folder: script.ini names parameters.ini;
// config.ini, run_logic.ini and data files as each case writes them.
struct Fixture {
    std::filesystem::path dir;
    explicit Fixture(const std::string &name)
        : dir(std::filesystem::temp_directory_path() / ("rowpipe_" + name + "_" + std::to_string(getpid()))) {
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        write("script.ini", "[General]\nParameterFile=parameters.ini\n");
    }
    ~Fixture() { std::filesystem::remove_all(dir); }
    Fixture(const Fixture &) = delete;
    Fixture &operator=(const Fixture &) = delete;
    void write(const std::string &name, const std::string &text) const { std::ofstream(dir / name) << text; }
    // A data file with a header line and count rows.
    void rows(const std::string &name, int count) const {
        std::ofstream out(dir / name);
        out << "value\n";
        for (int i = 1; i <= count; ++i) out << "row" << i << "\n";
    }
    std::string path(const std::string &name) const { return (dir / name).string(); }
    std::string script() const { return path("script.ini"); }
    std::string config() const { return path("config.ini"); }
};

std::vector<json> findings_of(const json &report, const std::string &kind) {
    std::vector<json> found;
    for (const json &f : report["findings"])
        if (f["kind"] == kind) found.push_back(f);
    return found;
}

TEST(RowpipeCheck, FindingsNameTheParameterFileAndSetting) {
    const std::string unique_a = "[parameter:A]\nType=Unique\nDataFile=a.csv\n";
    const std::string ten = "[Iterations]\nNumOfIterations=10\n";
    struct Case {
        const char *what;
        std::string params;
        std::string config;
        std::vector<std::string> options;
        int vusers;
        int status;
        const char *kind;
        const char *severity;
        const char *parameter;    // "" for none
        const char *file;         // the end of the finding's file, "" for none
        const char *setting_key;  // "" for none
        const char *other = "";   // overlap: the second parameter
        std::optional<long long> row = std::nullopt;
    };
    const Case cases[] = {
        {"a typo in the data file",
         "[parameter:A]\nType=Unique\nDataFile=a_typo.csv\n",
         ten,
         {},
         1,
         3,
         "data_file_unreadable",
         "short",
         "A",
         "a_typo.csv",
         "DataFile"},
        {"a typo in the type",
         "[parameter:A]\nType=Uniqe\nDataFile=a.csv\n",
         ten,
         {},
         1,
         3,
         "parameter_left_out",
         "short",
         "A",
         "parameters.ini",
         "Type"},
        {"a block of 0",
         unique_a + "NumOfTotalIterations=0\n",
         ten,
         {},
         1,
         3,
         "empty_block",
         "short",
         "A",
         "parameters.ini",
         "NumOfTotalIterations"},
        {"a negative block",
         unique_a + "NumOfTotalIterations=-5\n",
         ten,
         {},
         1,
         3,
         "refused_block",
         "short",
         "A",
         "parameters.ini",
         "NumOfTotalIterations"},
        {"rows past the end", unique_a, ten, {}, 3, 3, "past_end", "short", "A", "a.csv", "DataFile"},
        {"rows past the end under the limit",
         unique_a,
         ten,
         {"--limit-to-rows"},
         3,
         3,
         "past_end",
         "short",
         "A",
         "a.csv",
         "DataFile"},
        {"a missing run-logic file",
         unique_a,
         "[General]\nDefaultRunLogic=no_such_logic.ini\n",
         {},
         1,
         3,
         "settings_unreadable",
         "short",
         "",
         "no_such_logic.ini",
         "DefaultRunLogic"},
        {"two parameters on one file",
         unique_a + "[parameter:B]\nType=Unique\nDataFile=a.csv\nFirstRow=21\n",
         ten,
         {},
         1,
         3,
         "overlap",
         "short",
         "A",
         "a.csv",
         "FirstRow",
         "B",
         21},
        {"no iteration count",
         unique_a,
         "[Iterations]\n",
         {},
         1,
         0,
         "no_iteration_count",
         "warning",
         "",
         "config.ini",
         "NumOfIterations"},
        {"no iteration count, strict",
         unique_a,
         "[Iterations]\n",
         {"--strict"},
         1,
         3,
         "no_iteration_count",
         "warning",
         "",
         "config.ini",
         "NumOfIterations"},
        {"--iterations not applied",
         unique_a,
         "[Iterations]\n",
         {"--iterations", "3"},
         1,
         0,
         "option_not_applied",
         "warning",
         "",
         "",
         "--iterations"},
        {"RowsPerVuser not applied",
         unique_a + "RowsPerVuser=4\n",
         "[Iterations]\n",
         {},
         1,
         0,
         "option_not_applied",
         "warning",
         "A",
         "parameters.ini",
         "RowsPerVuser"},
        {"once in lower case",
         unique_a + "GenerateNewVal=once\n",
         ten,
         {},
         1,
         0,
         "inexact_word",
         "warning",
         "A",
         "parameters.ini",
         "GenerateNewVal"},
        {"a pace word in lower case",
         unique_a,
         ten + "IterationPace=iterationminwait\nStartEvery=5\n",
         {},
         1,
         0,
         "inexact_word",
         "warning",
         "",
         "config.ini",
         "IterationPace"},
        {"a count in the wrong section",
         unique_a,
         "[General]\nNumOfIterations=10\n",
         {},
         1,
         0,
         "setting_not_read",
         "warning",
         "",
         "config.ini",
         "NumOfIterations"},
        {"a misspelled parameter key",
         unique_a + "GeneratNewVal=Once\n",
         ten,
         {},
         1,
         0,
         "unknown_key",
         "warning",
         "A",
         "parameters.ini",
         "GeneratNewVal"},
        {"a misspelled config key, strict",
         unique_a,
         ten + "StartEvry=30\n",
         {"--strict"},
         1,
         3,
         "unknown_key",
         "warning",
         "",
         "config.ini",
         "StartEvry"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f("finding");
        f.write("parameters.ini", c.params);
        f.write("config.ini", c.config);
        f.rows("a.csv", 25);
        std::vector<std::string> args{"check", f.script(), f.config(), "--vusers", std::to_string(c.vusers)};
        args.insert(args.end(), c.options.begin(), c.options.end());
        ChildResult text = rowpipe(args);
        EXPECT_EQ(text.status, c.status) << text.out << text.err;
        EXPECT_TRUE(contains(text.out, std::string(c.severity) + " " + c.kind + ": ")) << text.out;

        args.push_back("--json");
        ChildResult r = rowpipe(args);
        EXPECT_EQ(r.status, c.status) << r.err;
        json report = json::parse(r.out);
        EXPECT_EQ(report["exit_status"], c.status);
        std::vector<json> found = findings_of(report, c.kind);
        ASSERT_EQ(found.size(), 1u) << report["findings"].dump(2);
        const json &finding = found[0];
        EXPECT_EQ(finding["severity"], c.severity);
        EXPECT_EQ(finding["parameter"], *c.parameter ? json(c.parameter) : json(nullptr));
        if (*c.file)
            EXPECT_TRUE(finding["file"].get<std::string>().ends_with(c.file)) << finding.dump();
        else
            EXPECT_TRUE(finding["file"].is_null()) << finding.dump();
        ASSERT_TRUE(finding["setting"].is_object()) << finding.dump();
        EXPECT_EQ(finding["setting"]["key"], c.setting_key);
        EXPECT_EQ(finding["other_parameter"], *c.other ? json(c.other) : json(nullptr));
        EXPECT_EQ(finding["row"], c.row ? json(*c.row) : json(nullptr));
        EXPECT_FALSE(finding["message"].get<std::string>().empty());
    }
}

TEST(RowpipeCheck, UnknownKeysNameTheNearestKnownOne) {
    struct Case {
        const char *file;  // parameters.ini, config.ini or run_logic.ini
        const char *text;  // the file's settings
        const char *says;  // "" for no finding
    };
    const Case cases[] = {
        {"parameters.ini", "[parameter:A]\nType=Unique\nDataFile=a.csv\nGeneratNewVal=Once\n",
         "GeneratNewVal in [parameter:A] of the parameter file is no key that rowpipe knows there, so nothing reads "
         "it: did you mean GenerateNewVal?"},
        {"parameters.ini", "[parameter:A]\nType=Unique\nDataFile=a.csv\nrowsininstanse=2\n",
         "did you mean RowsInInstance?"},
        {"parameters.ini", "[parameter:A]\nType=Unique\nDataFile=a.csv\nComment=accounts of the test bank\n",
         "Comment in [parameter:A] of the parameter file is no key that rowpipe knows there, so nothing reads it ("},
        {"run_logic.ini", "[RunLogicRunRoot]\nRunLogicNumOfIterations=10\nRunLogicPaceTpye=Const\n",
         "did you mean RunLogicPaceType?"},
        // Sections that rowpipe does not read, and known keys, are no concern of this finding.
        {"parameters.ini", "[parameter:A]\nType=Unique\nDataFile=a.csv\nheader=yes\n[Notes]\nGeneratNewVal=x\n", ""},
        {"run_logic.ini", "[RunLogicRunRoot]\nRunLogicNumOfIterations=10\n[Extras]\nColour=blue\n", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.file) + ": " + c.text);
        Fixture f("unknown");
        f.write("parameters.ini", "[parameter:A]\nType=Unique\nDataFile=a.csv\n");
        f.write("config.ini", "[General]\nDefaultRunLogic=run_logic.ini\n");
        f.write("run_logic.ini", "[RunLogicRunRoot]\nRunLogicNumOfIterations=10\n");
        f.write(c.file, c.text);
        f.rows("a.csv", 25);
        ChildResult r = rowpipe({"check", f.script(), f.config(), "--vusers", "1"});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        if (*c.says) {
            EXPECT_TRUE(contains(r.out, "warning unknown_key: ")) << r.out;
            EXPECT_TRUE(contains(r.out, c.says)) << r.out;
        } else {
            EXPECT_FALSE(contains(r.out, "unknown_key")) << r.out;
        }
    }
}

TEST(RowpipeCheck, AScriptFileThatNamesNoParameterFileIsAWarning) {
    // The config given first, as the script: it names no parameter file.
    ChildResult swapped = rowpipe({"check", config, script, "--vusers", "1", "--json"});
    EXPECT_EQ(swapped.status, 0) << swapped.err;
    json report = json::parse(swapped.out);
    std::vector<json> found = findings_of(report, "no_parameter_file");
    ASSERT_EQ(found.size(), 1u) << report["findings"].dump(2);
    EXPECT_EQ(found[0]["severity"], "warning");
    EXPECT_EQ(found[0]["setting"]["key"], "ParameterFile");
    EXPECT_TRUE(found[0]["file"].get<std::string>().ends_with("config.ini")) << found[0].dump();
    ChildResult strict = rowpipe({"check", config, script, "--vusers", "1", "--strict"});
    EXPECT_EQ(strict.status, 3) << strict.out;
    EXPECT_TRUE(contains(strict.out, "warning no_parameter_file: the script file names no parameter file"))
        << strict.out;
    // The right order has one.
    ChildResult right = rowpipe({"check", script, config, "--vusers", "1", "--json"});
    EXPECT_TRUE(findings_of(json::parse(right.out), "no_parameter_file").empty()) << right.out;
}

TEST(RowpipeCheck, TheHeadlineSaysWhatTheRunNeedsAndWhoseRefusalHidAParameter) {
    ChildResult r = rowpipe({"check", script, config, "--vusers", std::to_string(vusers_that_fit + 1)});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_TRUE(contains(r.out, "unique iteration number for " + std::to_string(vusers_that_fit + 1) +
                                    " vusers: " + std::to_string(card_rows / (vusers_that_fit + 1)) +
                                    " (last parameter counted: Card, " + std::to_string(card_rows) +
                                    " rows); the run needs " + std::to_string(iterations) + " ("))
        << r.out;
    EXPECT_TRUE(contains(r.out, "[RunLogicRunRoot] RunLogicNumOfIterations=" + std::to_string(iterations) + ")"))
        << r.out;
    EXPECT_TRUE(contains(r.out, "Account: has rows enough, but is not seen from vuser " +
                                    std::to_string(vusers_that_fit + 1) + ": the request was refused for Card"))
        << r.out;
    ChildResult option = rowpipe({"check", script, config, "--vusers", "1", "--iterations", "3", "--json"});
    json report = json::parse(option.out);
    EXPECT_EQ(report["iterations_needed"], 3);
    EXPECT_EQ(report["iterations_needed_from"]["key"], "--iterations");
    json hidden = json::parse(rowpipe({"check", script, config, "--vusers", "11", "--json"}).out)["hidden"];
    ASSERT_EQ(hidden.size(), 1u);
    EXPECT_EQ(hidden[0]["refused_parameter"], "Card");
}

TEST(RowpipePlan, SaysWhenTheDataDoesNotLastForTheVusers) {
    const std::string fit = std::to_string(vusers_that_fit);
    const std::string more = std::to_string(vusers_that_fit + 1);
    ChildResult short_run = rowpipe({"plan", script, config, "--vusers", more});
    EXPECT_EQ(short_run.status, 0) << short_run.err;  // check is the gate
    EXPECT_TRUE(contains(short_run.out, "vusers the rows last for: " + fit + ", fewer than the " + more + " planned"))
        << short_run.out;
    EXPECT_TRUE(contains(short_run.out, "the data does not last for " + more + " vusers: Card (" + fit + ")"))
        << short_run.out;
    json plan = json::parse(rowpipe({"plan", script, config, "--vusers", more, "--json"}).out);
    EXPECT_EQ(plan["parameters"][1]["lasts"], false);
    EXPECT_EQ(plan["parameters"][0]["lasts"], true);  // Account: 1,000 rows

    ChildResult fits = rowpipe({"plan", script, config, "--vusers", fit});
    EXPECT_EQ(fits.status, 0) << fits.err;
    EXPECT_FALSE(contains(fits.out, "does not last")) << fits.out;
    EXPECT_FALSE(contains(fits.out, "fewer than")) << fits.out;
}

TEST(RowpipeCheck, ParametersThatSplitOneFileDoNotOverlap) {
    // Payer takes rows 1-20 (RowCount), Payee 21-40; each vuser 10 of each.
    Fixture f("split");
    f.write("parameters.ini",
            "[parameter:Payer]\nType=Unique\nDataFile=a.csv\nRowCount=20\n"
            "[parameter:Payee]\nType=Unique\nDataFile=a.csv\nFirstRow=21\n");
    f.write("config.ini", "[Iterations]\nNumOfIterations=10\n");
    f.rows("a.csv", 40);
    ChildResult fits = rowpipe({"check", f.script(), f.config(), "--vusers", "2", "--json"});
    EXPECT_EQ(fits.status, 0) << fits.out;
    EXPECT_TRUE(json::parse(fits.out)["findings"].empty()) << fits.out;

    // A third vuser takes Payer's rows 21-30: past its end, into Payee's.
    ChildResult over = rowpipe({"check", f.script(), f.config(), "--vusers", "3", "--json"});
    EXPECT_EQ(over.status, 3) << over.out;
    json report = json::parse(over.out);
    std::vector<json> overlap = findings_of(report, "overlap");
    ASSERT_EQ(overlap.size(), 1u) << over.out;
    EXPECT_EQ(overlap[0]["parameter"], "Payer");
    EXPECT_EQ(overlap[0]["other_parameter"], "Payee");
    EXPECT_EQ(overlap[0]["row"], 21);
    EXPECT_EQ(findings_of(report, "past_end").size(), 2u) << over.out;
}

TEST(RowpipeCheck, TheConfigFileItselfUnreadable) {
    Fixture f("config_dir");
    f.write("parameters.ini", "[parameter:A]\nType=Unique\nDataFile=a.csv\n");
    f.rows("a.csv", 5);
    std::filesystem::create_directory(f.dir / "config.ini");
    ChildResult r = rowpipe({"check", f.script(), f.config(), "--vusers", "1", "--json"});
    EXPECT_EQ(r.status, 3) << r.err;
    std::vector<json> found = findings_of(json::parse(r.out), "settings_unreadable");
    ASSERT_EQ(found.size(), 1u) << r.out;
    EXPECT_EQ(found[0]["file"], f.config());
}

TEST(RowpipeCheck, NamesTheParameterThatLimitsTheIterationNumber) {
    // Card is limited (200 rows / 11 vusers), while the query names the last
    // parameter counted; the card takes 2 rows per iteration.
    ChildResult r = rowpipe({"check", script, config, "--vusers", "11", "--json"});
    json limit = json::parse(r.out)["iteration_limit"];
    EXPECT_EQ(limit["parameter"], "Card");
    EXPECT_EQ(limit["row_count"], card_rows);
    EXPECT_EQ(limit["share"], card_rows / 11);
    EXPECT_EQ(limit["rows_per_iteration"], 2);
    EXPECT_EQ(limit["rows_in_instance"]["key"], "RowsInInstance");

    Fixture f("limit");
    f.write("parameters.ini",
            "[parameter:Small]\nType=Unique\nDataFile=small.csv\n[parameter:Large]\nType=Unique\nDataFile=large.csv\n");
    f.write("config.ini", "[General]\nDefaultRunLogic=run_logic.ini\n");
    f.write("run_logic.ini", "[RunLogicRunRoot]\nRunLogicNumOfIterations=1\n");
    f.rows("small.csv", 10);
    f.rows("large.csv", 300);
    ChildResult text = rowpipe({"check", f.script(), f.config(), "--vusers", "5"});
    EXPECT_EQ(text.status, 0) << text.out << text.err;
    EXPECT_TRUE(contains(text.out, ": 2 (last parameter counted: Large, 300 rows)")) << text.out;
    EXPECT_TRUE(contains(text.out, "limited by Small: 10 rows / 5 vusers = 2 rows per vuser, 1 row per iteration"))
        << text.out;
}

TEST(RowpipeCheck, UnreadableParameterFileIsNotANo) {
    Fixture f("no_params");
    f.write("script.ini", "[General]\nParameterFile=missing.ini\n");
    f.write("config.ini", "[Iterations]\nNumOfIterations=1\n");
    ChildResult r = rowpipe({"check", f.script(), f.config(), "--vusers", "1"});
    EXPECT_EQ(r.status, 3) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "unique parameters: unknown: the parameter file ")) << r.out;
    EXPECT_TRUE(contains(r.out, "could not be read")) << r.out;
    EXPECT_FALSE(contains(r.out, "unique parameters: no")) << r.out;
}

TEST(RowpipePlan, TellsWhereEveryNumberComesFrom) {
    ChildResult r = rowpipe({"plan", script, config, "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    json plan = json::parse(r.out);
    EXPECT_EQ(plan["mode"], "iterations");
    EXPECT_EQ(plan["iterations"], iterations);
    EXPECT_EQ(plan["iterations_from"]["key"], "RunLogicNumOfIterations");
    ASSERT_EQ(plan["parameters"].size(), 3u);  // Account, Card, TransferId
    json card = plan["parameters"][1];
    EXPECT_EQ(card["parameter"], "Card");
    EXPECT_EQ(card["rows"], card_rows);
    EXPECT_EQ(card["rows_from"], "counted");
    EXPECT_EQ(card["first_row"], 1);
    EXPECT_EQ(card["last_row"], card_rows);
    EXPECT_EQ(card["block"], card_block);
    EXPECT_EQ(card["block_planned"], card_block);
    ASSERT_EQ(card["block_from"].size(), 2u);
    EXPECT_EQ(card["block_from"][0]["key"], "RunLogicNumOfIterations");
    EXPECT_EQ(card["block_from"][1]["key"], "RowsInInstance");
    EXPECT_EQ(card["vusers_that_fit"], vusers_that_fit);

    // Why a vuser gets 3 rows: the parameter's own count, scaled by the run logic.
    Fixture f("plan");
    f.write("parameters.ini", "[parameter:A]\nType=Unique\nDataFile=a.csv\nFirstRow=5\nNumOfTotalIterations=6\n");
    f.write("config.ini", "[General]\nDefaultRunLogic=run_logic.ini\n");
    f.write("run_logic.ini", "[RunLogicRunRoot]\nRunLogicNumOfIterations=2\nRunLogicOldNumOfIterations=4\n");
    f.rows("a.csv", 20);
    ChildResult text = rowpipe({"plan", f.script(), f.config()});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_TRUE(contains(text.out, "block per vuser: 3 = (2 x NumOfTotalIterations 6) / 4")) << text.out;
    EXPECT_TRUE(contains(text.out, "usable rows: 5-20")) << text.out;
    EXPECT_TRUE(contains(text.out, "[parameter:A] NumOfTotalIterations=6")) << text.out;
    EXPECT_TRUE(contains(text.out, "[RunLogicRunRoot] RunLogicOldNumOfIterations=4")) << text.out;
}

TEST(RowpipePlan, ShowsTheHeaderAndTheFirstRowAsRead) {
    // The example's card file, as its first two lines hold it.
    std::ifstream cards(example + "/data/cards.csv");
    std::string header_line, first_line;
    std::getline(cards, header_line);
    std::getline(cards, first_line);
    auto split = [](const std::string &line) {
        json fields = json::array();
        std::istringstream in(line);
        for (std::string field; std::getline(in, field, ',');) fields.push_back(field);
        return fields;
    };
    json plan = json::parse(rowpipe({"plan", script, config, "--json"}).out);
    json card = plan["parameters"][1];
    EXPECT_EQ(card["header"], split(header_line));
    EXPECT_EQ(card["first_row_values"], split(first_line));
    EXPECT_TRUE(card["records_reason"].is_null());

    // Quotes removed and "" read as one, a delimiter and a line break inside
    // quotes kept; no header; the parameter's first row is row 2.
    Fixture f("sample");
    f.write("parameters.ini",
            "[parameter:A]\nType=Unique\nDataFile=a.csv\nHeader=no\nDelimiter=;\nFirstRow=2\n"
            "[parameter:B]\nType=Unique\nDataFile=missing.csv\nRowCount=5\n");
    f.write("config.ini", "[Iterations]\nNumOfIterations=1\n");
    f.write("a.csv", "first;row\n\"x;y\";\"say \"\"hi\"\"\nthere\"\n");
    ChildResult text = rowpipe({"plan", f.script(), f.config()});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_TRUE(contains(text.out, "  header: no header (Header=no): the first record is row 1\n")) << text.out;
    EXPECT_TRUE(contains(text.out, "  first row (row 2): \"x;y\", \"say \\\"hi\\\"\\nthere\"\n")) << text.out;
    EXPECT_TRUE(contains(text.out, "  first row: not read (missing)\n")) << text.out;
    json sample = json::parse(rowpipe({"plan", f.script(), f.config(), "--json"}).out)["parameters"];
    EXPECT_TRUE(sample[0]["header"].is_null());
    EXPECT_EQ(sample[0]["first_row_values"], json::array({"x;y", "say \"hi\"\nthere"}));
    EXPECT_EQ(sample[1]["records_reason"], "missing");
}

TEST(RowpipeCheck, AHeaderSettingThatContradictsTheFileIsAWarning) {
    struct Case {
        const char *header;  // the parameter's Header
        const char *data;
        bool warns;
    };
    const Case cases[] = {
        {"no", "user_id,name\n1,ann\n2,bob\n3,carl\n", true},
        {"yes", "user_id,name\n1,ann\n2,bob\n3,carl\n", false},
        {"yes", "1,ann\n2,bob\n3,carl\n", true},
        {"no", "1,ann\n2,bob\n3,carl\n", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("Header=") + c.header + " on " + c.data);
        Fixture f("header");
        f.write("parameters.ini", std::string("[parameter:A]\nType=Unique\nDataFile=a.csv\nHeader=") + c.header + "\n");
        f.write("config.ini", "[Iterations]\nNumOfIterations=1\n");
        f.write("a.csv", c.data);
        ChildResult r = rowpipe({"check", f.script(), f.config(), "--vusers", "1", "--json"});
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<json> found = findings_of(json::parse(r.out), "header_suspect");
        ASSERT_EQ(found.size(), c.warns ? 1u : 0u) << r.out;
        if (!c.warns) continue;
        EXPECT_EQ(found[0]["parameter"], "A");
        EXPECT_EQ(found[0]["severity"], "warning");
        EXPECT_EQ(found[0]["setting"]["key"], "Header");
        EXPECT_EQ(found[0]["setting"]["value"], c.header);
        EXPECT_TRUE(found[0]["file"].get<std::string>().ends_with("a.csv")) << found[0].dump();
    }
}

// The store is described by its own plug-in, which never shows a password:
// one in the address is refused, named only by the option it belongs in.
TEST(RowpipeCursorStore, RunSaysSoWithoutThePasswordAndCheckNeverUsesIt) {
    struct Case {
        std::string address, says;
    };
#ifdef ROWPIPE_STORE_PLUGIN_BUILT
    const Case cases[] = {
        {"redis://user:s3cret@127.0.0.1:1/0?namespace=t&password=s3cret",
         "row cursors are shared through the store whose configuration cannot be used: ROWPIPE_CURSOR_STORE: a "
         "password in the address is refused"},
        {"redis://user@127.0.0.1:1/0?namespace=t&password_env=S3CRET_VAR",
         "row cursors are shared through the store redis://user@127.0.0.1:1/0 namespace t (ROWPIPE_CURSOR_STORE)\n"},
        {"redis://127.0.0.1:1/0?namespace=t&colour=s3cret", "unknown option colour"},
    };
#else
    const Case cases[] = {
        {"redis://user:s3cret@127.0.0.1:1/0?namespace=t&password=s3cret", "plug-in"},
    };
#endif
    for (const Case &c : cases) {
        SCOPED_TRACE(c.address);
        ChildOptions store;
        // Nothing listens on port 1: a run that used the store could not start.
        store.environment = {"ROWPIPE_CURSOR_STORE=" + c.address, "S3CRET_VAR=s3cret"};
        ChildResult run = run_child({ROWPIPE_PROGRAM, "run", script, config}, store);
        EXPECT_NE(run.status, 0);
        EXPECT_TRUE(contains(run.err, c.says)) << run.err;
        EXPECT_FALSE(contains(run.err + run.out, "s3cret")) << run.err;

        ChildResult check = run_child({ROWPIPE_PROGRAM, "check", script, config, "--vusers", "10"}, store);
        EXPECT_EQ(check.status, 0) << check.out << check.err;
        EXPECT_FALSE(contains(check.err, "store")) << check.err;
    }
}

TEST(RowpipeProgress, OnATerminalOnlyAndNeverInJson) {
    const std::vector<std::string> args{ROWPIPE_PROGRAM, "check", script, config, "--vusers", "10"};
    ChildOptions terminal;
    terminal.environment = {"ROWPIPE_PROGRESS_DELAY_MS=0"};
    terminal.error_to_terminal = true;
    ChildResult shown = run_child(args, terminal);
    EXPECT_EQ(shown.status, 0) << shown.out;
    EXPECT_TRUE(contains(shown.err, "\rrowpipe: check: dry run: 10 of 10 vusers (100%)")) << shown.err;
    EXPECT_FALSE(contains(shown.out, "dry run:")) << shown.out;

    std::vector<std::string> json_args = args;
    json_args.push_back("--json");
    ChildResult in_json = run_child(json_args, terminal);
    EXPECT_EQ(in_json.status, 0);
    EXPECT_EQ(in_json.err, "");
    json parsed;
    EXPECT_NO_THROW(parsed = json::parse(in_json.out));

    ChildOptions pipe;
    pipe.environment = {"ROWPIPE_PROGRESS_DELAY_MS=0"};
    ChildResult piped = run_child(args, pipe);
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.err, "");

    // run writes its vuser lines to standard output; with that in a pipe the
    // terminal shows the progress.
    ChildResult run = run_child({ROWPIPE_PROGRAM, "run", script, config, "--vusers", "4"}, terminal);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(contains(run.err, "rowpipe: run: 4 of 4 vusers (100%)")) << run.err;
}

// Scripts far larger than any fixed buffer: the room comes from the script.
TEST(LargeScripts, HundredThousandLongNamesNeverOverflow) {
    constexpr int parameters = 100000;
    Fixture f("large");
    {
        std::ofstream out(f.dir / "parameters.ini");
        for (int i = 0; i < parameters; ++i) {
            std::string name = std::to_string(i);
            name += std::string(99 - name.size(), 'n');
            out << "[parameter:" << name << "]\nType=Unique\nDataFile=d.csv\nRowCount=1000000\n";
        }
    }
    f.rows("d.csv", 3);  // the rows that RowCount gives are trusted
    f.write("config.ini", "[Iterations]\nNumOfIterations=1\n");
    // All share one cursor: vuser 2's last row is 2 x 100,000.
    const std::string last_name = std::to_string(parameters - 1) + std::string(99 - 5, 'n');
    const std::string last_fragment = " \"-" + last_name + "\" 200000-200000";

    ChildResult run = rowpipe({"run", f.script(), f.config(), "--vusers", "2", "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<std::string> lines = lines_of(run.out);
    ASSERT_EQ(lines.size(), 3u);
    json second = json::parse(lines[1]);
    EXPECT_EQ(second["ranges"].size(), static_cast<std::size_t>(parameters));
    EXPECT_TRUE(second["output"].get<std::string>().ends_with(last_fragment));

    ChildResult check = rowpipe({"check", f.script(), f.config(), "--vusers", "2"});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    EXPECT_TRUE(contains(check.out, "dry run of 2 vusers: data lasts")) << check.out.substr(0, 2000);

    ChildResult example = run_child({MINIMAL_CONTROLLER, f.script(), f.config(), "2"});
    ASSERT_EQ(example.status, 0) << example.err;
    EXPECT_TRUE(contains(example.out, last_fragment + "\n"));
}

TEST(MinimalController, RefusesAVuserCountThatIsNotANumber) {
    for (const char *count : {"abc", "3x", "0x10", "-2", "0", ""}) {
        ChildResult r = run_child({MINIMAL_CONTROLLER, script, config, count});
        EXPECT_EQ(r.status, 2) << count;
        EXPECT_TRUE(contains(r.err, "VUSERS must be a whole decimal number")) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

TEST(MinimalController, ServesAHandfulOfVusers) {
    constexpr int vusers = 4;
    ChildResult r = run_child({MINIMAL_CONTROLLER, script, config, std::to_string(vusers)});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(vusers)) << r.out;
    for (int v = 1; v <= vusers; ++v)
        EXPECT_EQ(lines[v - 1], "vuser " + std::to_string(v) + ": \"-Account\" " + range(v, account_block) +
                                    " \"-Card\" " + range(v, card_block) + " \"-Autoaaa\"");
}

}  // namespace
}  // namespace rowpipe_cli
