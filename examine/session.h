// One run of vusers against the library: open, plan, serve, close.
#ifndef ROWPIPE_EXAMINE_SESSION_H
#define ROWPIPE_EXAMINE_SESSION_H

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fragments.h"
#include "library.h"
#include "script_service.h"

namespace rowpipe_examine {

// How vusers are planned and started; the options of `run` and `check`.
struct Plan {
    std::string script;
    std::string config;
    int vusers = 1;
    std::string scope;
    int duration = -1;               // -1: none
    std::optional<int> gos;          // IS_PIPE_Set_Gos
    std::optional<int> iterations;   // IS_PIPE_set_user_iterations
    std::optional<int> share_among;  // iteration query first, for this many vusers
    std::optional<int> reset_after;  // IS_PIPE_Reset every so many vusers
    bool limit_to_rows = false;      // IS_PIPE_FLAG_LIMIT_TO_ROWS
};

// What IS_PIPE_Get_Unique_Param_Iteration_Num answered.
struct IterationAnswer {
    int vusers = 0;
    int code = 0;
    int iterations = 0;
    std::string parameter;
    std::optional<int> row_count;  // nothing when the query left it alone
};

struct VuserResult {
    int vuser = 0;
    bool rewound_before = false;  // IS_PIPE_Reset ran just before this vuser
    int code = 0;
    std::string output;
    std::vector<Fragment> fragments;
    std::string message;  // the library's text, for any code but IS_PIPE_OK
};

// Why IS_PIPE_init answered code, in one line that leads with the cause:
// the library's text (a store's cause first), the code named once.
std::string open_failure(const Library &library, int code);

// Opens the library for a run. On failure says why in error and the
// library is closed. A catalog failure keeps the library open and is
// reported as a note (built-in texts are used then).
class Session {
public:
    Session(const Library &library, std::string &error, std::string &note, bool limit_to_rows);
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    bool is_open() const { return open_; }

    // Asks the iteration query, which also switches the library to
    // per-vuser-count planning.
    IterationAnswer ask_iterations(const std::string &script, const std::string &config, int vusers, int duration);

    // Sets gos and the user iterations (both unset when not in the plan)
    // and asks the query for plan.share_among, if given.
    std::optional<IterationAnswer> prepare(const Plan &plan);

    struct Learned {
        ScriptFacts facts;
        bool unique = false;  // IS_PIPE_Is_Unique_Param answered 1
    };
    // Describes the script, has the library read and keep its test
    // information (IS_PIPE_Is_Unique_Param), and makes the output room for
    // it. Call before the first request. Nothing, with error set, when the
    // service cannot describe it.
    std::optional<Learned> learn(const ScriptService &service, const Plan &plan, std::string &error);

    // Makes the output room for a script of this many unique parameters,
    // the most that the library can write (IS_PIPE_OUTPUT_SIZE).
    void fit_output(std::size_t unique_parameters);

    // Starts plan.vusers vusers one after another and hands each result to
    // on_vuser.
    void serve(const Plan &plan, const std::function<void(VuserResult &&)> &on_vuser);

    const Library &library() const { return library_; }

private:
    const Library &library_;
    bool open_ = false;
    std::vector<char> output_;
};

// The opening of a dry run (rowpipe check, rowpipe plan): the library opened
// without the row limit and without a shared cursor store, and the script
// learned. A dry run takes rows, so a store shared with real runs must never
// see it; the library reads the variable when it opens.
struct DryRunOpening {
    std::optional<ScriptService> service;
    std::optional<Session> session;
    std::optional<Session::Learned> learned;
};

// Opens dry into a dry run of plan's script. Prints the reason and returns
// false when the script service is not found, the library does not open or
// the script cannot be described; prints the catalog's note, if any.
bool open_dry_run(const Library &library, const Plan &plan, DryRunOpening &dry);

}  // namespace rowpipe_examine

#endif
