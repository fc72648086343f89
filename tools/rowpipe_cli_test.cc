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

// The order of these three matters: objects in one source file are initialized from top to bottom,
// and the other two are built from this one.
const std::string example = EXAMPLE_DIR;
const std::string script = example + "/script.ini";
const std::string config = example + "/config.ini";

// What the example's settings plan for one vuser without options: the run
// logic's 10 iterations, one account row and two card rows per iteration.
constexpr int iterations = 10;
// A block is the run of rows one vuser takes for all its iterations: 10 accounts and 20 cards.
constexpr int account_block = iterations;
constexpr int card_block = 2 * iterations;
constexpr int pace = 30;            // Const pacing of the run logic
constexpr int account_rows = 1000;  // rows of data/accounts.csv
constexpr int card_rows = 200;      // rows of data/cards.csv
// 200 / 20 = 10 vusers. The cards are the tighter limit, as the accounts would last for 1000 / 10
// = 100 vusers.
constexpr int vusers_that_fit = card_rows / card_block;

// run_child executes the first argument, so the program's path has to go in front. The vector is
// taken by value, which leaves the caller's list unchanged.
ChildResult rowpipe(std::vector<std::string> args) {
    args.insert(args.begin(), ROWPIPE_PROGRAM);
    return run_child(args);
}

// getline drops the newline, and a newline at the very end of the text adds no empty line, so the
// size of the result can be compared with the number of lines printed.
std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// Gives the rows a vuser should get when vusers count from 1, take equal blocks and follow each
// other without a rewind: vuser 3 with a block of 20 gets "41-60".
std::string range(int vuser, int block) {
    return std::to_string((vuser - 1) * block + 1) + "-" + std::to_string(vuser * block);
}

// Blocks must follow each other without gap or overlap: the three vusers get cards 1-20, 21-40 and
// 41-60, which the summary adds up to 60.
TEST(RowpipeRun, ShowsEveryVusersRowsAndASummary) {
    constexpr int vusers = 3;
    ChildResult r = rowpipe({"run", script, config, "--vusers", std::to_string(vusers)});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines = lines_of(r.out);
    // Guards the indexing below. More lines than vusers are fine here, because the summary follows
    // them.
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

// Two vusers are enough to see the size of a block, since the second one's range starts where the
// first one's ends.
TEST(RowpipeRun, PlanningOptionsChangeTheBlocks) {
    struct Case {
        std::vector<std::string> options;
        int account_block;
        int card_block;
    };
    // Divided among 8 vusers, the files give 1000 / 8 = 125 accounts and 200 / 8 = 25 cards, so
    // vuser 2 expects 126-250 and 26-50. The last case expects the same blocks as a run without
    // options.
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
        // The newline at the end of the expected text makes sure that nothing follows the
        // generated value on that line.
        for (int v = 1; v <= 2; ++v)
            EXPECT_TRUE(contains(r.out, "vuser " + std::to_string(v) + ": IS_PIPE_OK: Account " +
                                            range(v, c.account_block) + ", Card " + range(v, c.card_block) +
                                            ", Auto aaa\n"))
                << r.out;
    }
}

// With 12 vusers, the first 10 use up all 200 cards and vusers 11 and 12 are refused. That is the
// count of 2 expected in the summary, and the exit status becomes 1.
TEST(RowpipeRun, LimitToRowsReportsTheFirstVuserOutOfRows) {
    const int vusers = vusers_that_fit + 2;
    ChildResult r = rowpipe({"run", script, config, "--vusers", std::to_string(vusers), "--limit-to-rows"});
    EXPECT_EQ(r.status, 1) << r.out;
    const std::string first_short = std::to_string(vusers_that_fit + 1);
    // The refused card drops the fragments before it; the generated value stays.
    EXPECT_TRUE(contains(r.out, "vuser " + first_short + ": IS_PIPE_OUT_OF_ROWS: Auto aaa\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "failed (IS_PIPE_OUT_OF_ROWS 2)")) << r.out;
    EXPECT_TRUE(contains(r.out, "first vuser out of rows: " + first_short + " (")) << r.out;
    // The accounts add up to 10 * 10 = 100 and not 120, because the refused vusers' account blocks
    // do not count as handed out.
    EXPECT_TRUE(contains(r.out, "rows handed out: Account " + std::to_string(vusers_that_fit * account_block) +
                                    ", Card " + std::to_string(card_rows)))
        << r.out;
}

// Checks the JSON form line by line, with a rewind after two vusers so that the third one starts
// again at row 1.
TEST(RowpipeRun, JsonLinesParseBack) {
    ChildResult r = rowpipe({"run", script, config, "--vusers", "3", "--reset-after", "2", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines = lines_of(r.out);
    // One line for each of the three vusers and one for the summary; the exact count also guards
    // the indexing below.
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
        // Comparing the whole object means that an additional member would fail the test too.
        EXPECT_EQ(line["ranges"][2], (json{{"kind", "auto"}, {"text", "aaa"}}));
        // For vuser 2 the account part reads 11-20. The card numbers are taken from the same
        // line's ranges, so here the test checks that both places agree rather than which cards
        // were given.
        EXPECT_EQ(line["output"], " \"-Account\" " + std::to_string(first_account_row[v - 1]) + "-" +
                                      std::to_string(first_account_row[v - 1] + account_block - 1) + " \"-Card\" " +
                                      line["ranges"][1]["first"].dump() + "-" + line["ranges"][1]["last"].dump() +
                                      " \"-Autoaaa\"");
    }
    json summary = json::parse(lines[3]);
    EXPECT_EQ(summary["type"], "summary");
    EXPECT_EQ(summary["vusers"], 3);
    EXPECT_EQ(summary["failed"], 0);
    // The totals count rows handed out, not distinct rows: vusers 1 and 3 both got accounts 1-10,
    // and the sum is still 30.
    EXPECT_EQ(summary["rows"]["Account"], 3 * account_block);
    EXPECT_EQ(summary["rows"]["Card"], 3 * card_block);
    EXPECT_EQ(summary["generated"], 3);
    EXPECT_TRUE(summary["first_out_of_rows"].is_null());
    EXPECT_TRUE(summary["iteration_query"].is_null());
}

// The plain output must pass the name's bytes through unchanged, while JSON has to be valid UTF-8
// and so shows a replacement character for the byte that is not.
TEST(RowpipeRun, JsonOfANameThatIsNotUtf8) {
    // Names are single-byte text in the script's own encoding, here Latin-1.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("rowpipe_latin1_" + std::to_string(getpid()));
    // The process id in the directory's name keeps test processes that run at the same time apart.
    std::filesystem::create_directories(dir);
    // Each stream is a temporary that is destroyed at the end of its statement, so the file is
    // written and closed before the program reads it.
    std::ofstream(dir / "script.ini") << "[General]\nParameterFile=parameters.ini\n";
    // A hex escape in C++ swallows all hex digits that follow it. The bracket ends it here, so
    // take care when changing the text after it.
    std::ofstream(dir / "parameters.ini") << "[parameter:Caf\xe9]\nType=Unique\nRowCount=50\n";
    std::ofstream(dir / "config.ini") << "[Iterations]\nNumOfIterations=4\n";

    ChildResult text = rowpipe({"run", (dir / "script.ini").string(), (dir / "config.ini").string()});
    EXPECT_EQ(text.status, 0) << text.err;
    // With 4 iterations the vuser takes rows 1-4. at() throws on empty output, which fails the
    // test instead of reading past the end of the vector.
    EXPECT_EQ(lines_of(text.out).at(0), "vuser 1: IS_PIPE_OK: Caf\xe9 1-4");

    ChildResult r = rowpipe({"run", (dir / "script.ini").string(), (dir / "config.ini").string(), "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    json line = json::parse(lines_of(r.out).at(0));
    EXPECT_EQ(line["ranges"][0]["parameter"], "Caf\xef\xbf\xbd");  // U+FFFD
    EXPECT_EQ(line["ranges"][0]["last"], 4);
    std::filesystem::remove_all(dir);
}

// Status 0 means that the data lasts and 3 that some vuser comes up short, which keeps this answer
// apart from the 2 that the usage tests below expect for bad arguments.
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
    // Worked out, the text is "199-200 of 199-204": the rows vuser 34 gets, then the rows it
    // wanted.
    const std::string clipped = std::to_string(fit_of_three * 6 + 1) + "-" + std::to_string(card_rows) + " of " +
                                std::to_string(fit_of_three * 6 + 1) + "-" + std::to_string(fit_of_three * 6 + 6);
    // A vuser that finds no card left is refused, and one that finds too few is clipped. Shared
    // among 11 vusers, the cards give 200 / 11 = 18 each, and 11 * 18 = 198 fit. With a rewind
    // after 33 vusers, the 34th starts at row 1 again.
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
        // Expected in all cases, as running short of rows does not make a parameter less unique.
        EXPECT_TRUE(contains(r.out, "unique parameters: yes")) << r.out;
    }
}

// Vuser 11 is the first without cards, so one report shows the refused parameter, the one hidden
// behind it and the iterations that would fit.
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
    // Ten blocks of 20 use the file up exactly, so the eleventh would start at row 201.
    EXPECT_EQ(report["short"][0]["wanted"]["first"], card_rows + 1);
    EXPECT_TRUE(report["short"][0]["got"].is_null());
    // The account's block of vuser 11 was dropped with the card's refusal.
    ASSERT_EQ(report["hidden"].size(), 1u);
    EXPECT_EQ(report["hidden"][0]["parameter"], "Account");
    EXPECT_TRUE(report["failure"].is_null());
    // Of the two qualifying parameters, the card gives the smaller share.
    json query = report["iteration_query"];
    EXPECT_EQ(query["result"], "IS_PIPE_OK");
    // Integer division: 200 / 11 gives 18 iterations, while the accounts would allow 1000 / 11 =
    // 90.
    EXPECT_EQ(query["iterations"], card_rows / 11);
    EXPECT_EQ(query["parameter"], "Card");
    EXPECT_EQ(query["row_count"], card_rows);
}

// The number and the name of a code must lead to the same answer.
TEST(RowpipeExplain, ShowsTheLibrarysText) {
    for (const char *code : {"4005", "IS_PIPE_OUT_OF_ROWS"}) {
        ChildResult r = rowpipe({"explain", code});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.out.starts_with("4005 IS_PIPE_OUT_OF_ROWS: ")) << r.out;
        // Being longer than the bare prefix with its newline shows that some message text follows,
        // without tying the test to its wording.
        EXPECT_GT(r.out.size(), std::string("4005 IS_PIPE_OUT_OF_ROWS: \n").size()) << r.out;
    }
    // A number without a name is not an error: the result falls back to the form that code_name
    // builds, and a message still comes with it.
    ChildResult r = rowpipe({"explain", "77", "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    json answer = json::parse(r.out);
    EXPECT_EQ(answer["code"], 77);
    EXPECT_EQ(answer["result"], "code 77");
    EXPECT_FALSE(answer["message"].get<std::string>().empty());
}

// Covers missing arguments, unknown commands and options, files that do not exist, and numbers
// that are out of range or malformed. 99999999999 does not fit in 32 bits, and "4x" begins like a
// number but is not one. Unlike run, check cannot do without --vusers.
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
        // The arguments are joined only to name the failing case in the test's output.
        for (const std::string &a : args) joined += a + " ";
        SCOPED_TRACE(joined);
        ChildResult r = rowpipe(args);
        EXPECT_EQ(r.status, 2) << r.out << r.err;
        EXPECT_FALSE(r.err.empty());
    }
}

// Help goes to standard output with status 0, and a subcommand's help needs none of the files that
// the subcommand otherwise requires.
TEST(RowpipeUsage, HelpAndVersion) {
    for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
             {"--help"}, {"run", "--help"}, {"check", "--help"}, {"explain", "--help"}}) {
        ChildResult r = rowpipe(args);
        EXPECT_EQ(r.status, 0) << args[0];
        EXPECT_TRUE(contains(r.out, "Usage:")) << r.out;
    }
    ChildResult r = rowpipe({"--version"});
    EXPECT_EQ(r.status, 0);
    // An exact comparison, so the version line has to be the whole output.
    EXPECT_EQ(r.out, std::string("rowpipe ") + ROWPIPE_VERSION + "\n");
}

// A file can fail in two ways: the system cannot load it, or it loads but lacks the expected
// functions. Both end with status 1, whereas a library path that does not exist is a usage error
// with status 2.
TEST(RowpipeLibraryOption, AFileThatIsNotTheLibraryIsRefusedClearly) {
    const std::filesystem::path text_file =
        std::filesystem::temp_directory_path() / ("rowpipe_not_a_library_" + std::to_string(getpid()) + ".so");
    // The temporary stream closes the file at the end of the statement, before the program tries
    // to load it.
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
        // The refusal has to come before any vuser's line is printed.
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
    std::filesystem::remove(text_file);
}

// Calls run_child directly, because rowpipe() would put the command's own path in front. The
// number of vusers is a plain positional argument here.
TEST(MinimalController, ServesAHandfulOfVusers) {
    constexpr int vusers = 4;
    ChildResult r = run_child({MINIMAL_CONTROLLER, script, config, std::to_string(vusers)});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines = lines_of(r.out);
    // Exactly one line per vuser, with no summary after them. The last one, vuser 4, expects
    // accounts 31-40 and cards 61-80.
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(vusers)) << r.out;
    for (int v = 1; v <= vusers; ++v)
        EXPECT_EQ(lines[v - 1], "vuser " + std::to_string(v) + ": \"-Account\" " + range(v, account_block) +
                                    " \"-Card\" " + range(v, card_block) + " \"-Autoaaa\"");
}

}  // namespace
}  // namespace rowpipe_cli
