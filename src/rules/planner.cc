/*
 * Works out how many rows one vuser's block takes for a unique parameter, and can record how the
 * number arose. Settings are read through a SettingsReader, either from the parameter's own
 * section or from the config or run-logic file. For planning by iterations, find_iterations runs
 * first and its RunIterations is handed to plan_by_iterations for each parameter; plan_by_gos and
 * plan_by_vuser_count need no such step and divide the row count instead. All three planners build
 * a ParamReader, check for "Once" first, and return a BlockPlan with a block or an error code. A
 * null trace turns recording off without changing the plan.
 */
#include "planner.h"

#include <cstring>
#include <limits>
#include <string_view>

#include "is_pipe.h"
#include "sizes.h"
#include "test_info.h"

namespace rowpipe::planner {
namespace {

// "parameter:" and a name of at most 99 bytes always fit. Built by hand: it
// is made for every settings read of every parameter of every request.
struct SectionName {
    // Copied by its size, without a terminator; the constructor ends the text itself after the
    // name.
    static constexpr std::string_view kPrefix = "parameter:";
    char text[kPathSize];
    explicit SectionName(const char *name) {
        // The length is bounded, so a name that fills its field without a terminator is still read
        // within it, and a longer one is cut.
        const std::size_t length = strnlen(name, PARAM_NAME_SIZE - 1);
        std::memcpy(text, kPrefix.data(), kPrefix.size());
        std::memcpy(text + kPrefix.size(), name, length);
        text[kPrefix.size() + length] = '\0';
    }
};

// The whole value must match, case included: "once" or "Once " is not "Once".
bool is_word(const char *value, const char *word) { return std::strcmp(value, word) == 0; }

// One read, recorded when found and asked to.
int read(const SettingsReader &reader, const char *file, const char *section, const char *key,
         const char *default_value, char *buffer, std::size_t size, std::vector<Source> *from) {
    // Emptied first because several callers ignore the result and parse or compare the buffer
    // anyway; an unwritten buffer then reads as an empty word or as 0.
    buffer[0] = '\0';
    const int result = reader.read(file, section, key, default_value, buffer, static_cast<int>(size));
    if (result > 0 && from) from->push_back({Source::Kind::kSetting, file, section, key, buffer});
    return result;
}

// The pacing vocabulary of one settings source.
struct PacingWords {
    // The tables below fill these fields by position, so a field moved or inserted here must be
    // moved in both tables too.
    const char *section;
    const char *pace_key;
    const char *asap;
    const char *fixed_word;
    const char *fixed_key;
    const char *random_word;
    const char *random_min_key;
    const char *random_max_key;
    // Whether a random pace rounds the iterations up, as a fixed pace does in both sources. For a
    // duration of 100 and a mean of 30, true gives 4 and false gives 3.
    bool random_rounds_up;
};

constexpr PacingWords kConfigPacing{"Iterations",       "IterationPace", "IterationASAP",
                                    "IterationMinWait", "StartEvery",    "IterationRandomWait",
                                    "RandomMin",        "RandomMax",     false};
constexpr PacingWords kRunLogicPacing{
    "RunLogicRunRoot",       "RunLogicPaceType",      "Asap", "Const", "RunLogicPaceConstTime", "Random",
    "RunLogicRandomPaceMin", "RunLogicRandomPaceMax", true};

std::string text_of(int value) { return std::to_string(value); }

// A setting of the parameter's section, read for a plan and recorded in trace.
struct ParamReader {
    // Held by reference, as the file name and trace are held by pointer: a ParamReader must not
    // outlive the planner call that builds it.
    const SettingsReader &reader;
    const char *param_file;
    SectionName section;
    BlockTrace *trace;

    // Returns 1 when the setting was found, else 0. *value stays as it was when the reader returns
    // 0, so a caller can load it with a fallback first, as plan_by_iterations does with block.
    int read_int(const char *key, int *value) const {
        char buffer[kPathSize];
        const int result =
            read(reader, param_file, section.text, key, "", buffer, sizeof buffer, trace ? &trace->from : nullptr);
        if (result != 0) *value = read_number(buffer);
        return result > 0 ? 1 : 0;
    }
    // Read without recording, since other values of GenerateNewVal do not shape the plan; the
    // source is noted by hand only when the answer is yes.
    bool once() const {
        char value[kPathSize];
        read(reader, param_file, section.text, "GenerateNewVal", "", value, sizeof value, nullptr);
        if (!is_word(value, "Once")) return false;
        if (trace) note(Source{Source::Kind::kSetting, param_file, section.text, "GenerateNewVal", "Once"});
        return true;
    }
    // Callers build a source only when trace is there: a served request
    // allocates nothing for an explanation.
    void note(Source source) const {
        if (trace) trace->from.push_back(std::move(source));
    }
    // Returns before any string is built when nothing is traced.
    void fixed(int allocation) const {
        if (!trace) return;
        note(Source{Source::Kind::kSetting, param_file, section.text, "RowsPerVuser", text_of(allocation)});
        trace->how = "RowsPerVuser " + text_of(allocation);
    }
    // "RowsInInstance" when found and above 1, else 0; its policy with it.
    int rows_in_instance(BlockPlan &plan, std::string *text = nullptr) const {
        int rows = 0;
        BlockTrace *kept = trace;
        // The read is recorded aside first: a count of 1 or less changes no block and must not
        // show up in the trace as a source.
        std::vector<Source> scratch;
        char buffer[kPathSize];
        const int found = read(reader, param_file, section.text, "RowsInInstance", "", buffer, sizeof buffer,
                               kept ? &scratch : nullptr);
        if (found != 0) rows = read_number(buffer);
        if (found <= 0 || rows <= 1) return 0;
        if (kept) kept->from.insert(kept->from.end(), scratch.begin(), scratch.end());
        if (text) *text = buffer;
        char policy[kNumberSize];
        const bool given =
            read(reader, param_file, section.text, "NotEnoughRowsPolicy", "", policy, sizeof policy, nullptr) > 0;
        // Set only once a count above 1 is known; on the earlier return the plan keeps its initial
        // policy. A missing policy counts as 0, like any word other than OnlyExistingRows.
        plan.only_existing_rows = given && is_word(policy, "OnlyExistingRows") ? 1 : 0;
        return rows;
    }
};

}  // namespace

// By hand rather than strtol: strtol's range is that of long (32 or 64 bits
// by platform) and it follows the C locale; this reads the same everywhere.
int read_number(const char *text) {
    // Unsigned, so that bytes above 127 compare as large values and not as negative ones.
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    bool negative = false;
    // Takes one sign at most: "+-5" stops at the second sign with no digits read and gives 0, as
    // do an empty text and a word.
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    std::int64_t value = 0;
    // One above the highest int, so that "-2147483648" is reached exactly before it is negated.
    constexpr std::int64_t limit = std::int64_t{std::numeric_limits<int>::max()} + 1;
    for (; *p >= '0' && *p <= '9'; ++p) {
        // Once the limit is reached, further digits are skipped but still consumed, so value stays
        // far inside 64 bits. For "99999999999" it stops at 9999999999 after ten digits, and
        // saturate brings that into int range.
        if (value < limit) value = value * 10 + (*p - '0');
    }
    return saturate(negative ? -value : value);
}

// Returns a string because the SectionName is a temporary whose text ends with this statement.
std::string section_of(const char *name) { return SectionName(name).text; }

// Follows strcmp: 0 means the parameter is "Once", and any nonzero value, of either sign, means it
// is not.
int param_not_once(const SettingsReader &reader, const char *param_file, const char *name) {
    char value[kPathSize];
    read(reader, param_file, SectionName(name).text, "GenerateNewVal", "", value, sizeof value, nullptr);
    return std::strcmp(value, "Once");
}

int get_param_int(const SettingsReader &reader, const char *param_file, const char *name, int *value, const char *key) {
    return ParamReader{reader, param_file, SectionName(name), nullptr}.read_int(key, value);
}

// Turns a duration into iterations by the pacing of one source. *iterations is written only when
// IS_PIPE_OK is returned.
int estimate_iterations(const SettingsReader &reader, const char *file, bool run_logic, int *iterations, int duration,
                        std::vector<Source> *from) {
    const PacingWords &words = run_logic ? kRunLogicPacing : kConfigPacing;
    char value[kNumberSize];
    // Both sources default to the config file's word, which matches nothing
    // in the run-logic vocabulary and so reads as no pace there too.
    read(reader, file, words.section, words.pace_key, "IterationASAP", value, sizeof value, from);
    // The pace key may hold the pace itself: "60" with a duration of 150 gives 3 iterations. Words
    // parse as 0 and go on to the branches below; the asap word matches neither of them and ends
    // as no pacing.
    if (!is_word(value, words.asap)) {
        if (int pace = read_number(value); pace > 0) {
            *iterations = ceiling_quotient(duration, pace);
            return IS_PIPE_OK;
        }
    }
    if (is_word(value, words.fixed_word)) {
        read(reader, file, words.section, words.fixed_key, "", value, sizeof value, from);
        const int pace = read_number(value);
        // Refuses a missing, zero or negative pace before it can become a divisor.
        if (pace <= 0) return IS_PIPE_NO_PACING;
        *iterations = ceiling_quotient(duration, pace);
        return IS_PIPE_OK;
    }
    if (is_word(value, words.random_word)) {
        read(reader, file, words.section, words.random_min_key, "", value, sizeof value, from);
        // Parsed before the next read, which overwrites the same buffer.
        const int min = read_number(value);
        read(reader, file, words.section, words.random_max_key, "", value, sizeof value, from);
        const int mean = weighted_mean(min, read_number(value));
        if (mean == 0) return IS_PIPE_NO_PACING;
        *iterations = words.random_rounds_up ? ceiling_quotient(duration, mean) : sat_div(duration, mean);
        return IS_PIPE_OK;
    }
    return IS_PIPE_NO_PACING;
}

// A run without pacing still counts as one that plans, because "Once" parameters get their block
// without an iteration count; plan_by_iterations reports the code for the others.
bool RunIterations::plans() const { return result == IS_PIPE_NO_PACING || count >= 1; }

RunIterations find_iterations(const SettingsReader &reader, const PlanFiles &files, int duration, bool record_source) {
    RunIterations run;
    // A duration of -1 means that none was given: the count is then read from the settings and not
    // estimated.
    run.timed = duration != -1;
    const char *file = files.has_run_logic ? files.run_logic_file : files.config_file;
    std::vector<Source> found;
    std::vector<Source> *record = record_source ? &found : nullptr;
    if (!run.timed) {
        const char *section = files.has_run_logic ? "RunLogicRunRoot" : "Iterations";
        const char *key = files.has_run_logic ? "RunLogicNumOfIterations" : "NumOfIterations";
        char value[kNumberSize];
        if (read(reader, file, section, key, "", value, sizeof value, record) > 0) run.count = read_number(value);
        if (record_source)
            run.from = found.empty() ? Source{Source::Kind::kSetting, file, section, key, ""} : found.front();
        // Set even when the setting was not found, in which case count keeps its initial value;
        // plans() tells whether it is usable.
        run.result = IS_PIPE_OK;
        return run;
    }
    run.result = estimate_iterations(reader, file, files.has_run_logic, &run.count, duration, record);
    if (run.result != IS_PIPE_OK) run.count = 0;
    // The first setting found stands for the whole estimate. When none was found, the pace key
    // that was looked for is named with an empty value.
    if (record_source)
        run.from = found.empty() ? Source{Source::Kind::kSetting, file,
                                          files.has_run_logic ? kRunLogicPacing.section : kConfigPacing.section,
                                          files.has_run_logic ? kRunLogicPacing.pace_key : kConfigPacing.pace_key, ""}
                                 : found.front();
    return run;
}

// The base block is the run's count or the user's. "Once" replaces it with 1 and a fixed
// allocation with its own number; otherwise an untimed run may take a total and rescale it, and a
// timed run may multiply by a group count. RowsInInstance multiplies whatever came out.
BlockPlan plan_by_iterations(const SettingsReader &reader, const PlanFiles &files, const RunIterations &run,
                             int user_iterations, const ParamInput &param, BlockTrace *trace) {
    const ParamReader settings{reader, files.param_file, SectionName(param.name), trace};
    BlockPlan plan;
    int block = run.count;
    if (user_iterations != -1) block = user_iterations;
    // Where the count came from, recorded only when the plan is traced.
    const auto note_base = [&] {
        if (!trace) return;
        if (user_iterations != -1)
            settings.note({Source::Kind::kUserIterations, "", "", "", text_of(user_iterations)});
        else
            settings.note(run.from);
    };
    if (!settings.once()) {
        // Checked ahead of the fixed allocation and regardless of user_iterations, so neither
        // rescues a parameter that is not "Once" when the run has no pacing.
        if (run.result == IS_PIPE_NO_PACING) {
            if (trace) settings.note(run.from);
            plan.code = IS_PIPE_NO_PACING;
            return plan;
        }
        if (param.fixed_allocation >= 1) {
            block = param.fixed_allocation;
            settings.fixed(block);
        } else if (!run.timed) {
            note_base();
            if (trace) trace->how = text_of(block) + " iterations";
            if (settings.read_int("NumOfTotalIterations", &block) == 1 && trace) {
                // The total replaces the base count, so the base's source is dropped and only the
                // one that read_int has just added is kept.
                trace->from = {trace->from.back()};
                trace->how = "NumOfTotalIterations " + text_of(block);
            }
            // A new count of iterations for an old total scales the block.
            std::vector<Source> scaling;
            std::vector<Source> *record = trace ? &scaling : nullptr;
            char value[kNumberSize];
            int old_count = 0;
            int new_count = 0;
            if (read(reader, files.run_logic_file, "RunLogicRunRoot", "RunLogicOldNumOfIterations", "", value,
                     sizeof value, record) > 0) {
                old_count = read_number(value);
                if (read(reader, files.run_logic_file, "RunLogicRunRoot", "RunLogicNumOfIterations", "", value,
                         sizeof value, record) > 0 &&
                    old_count != 0) {
                    new_count = read_number(value);
                    // With a block of 50, an old count of 10 and a new one of 20, this gives 20 x
                    // 50 / 10 = 100. The product is formed in 64 bits, since two large ints would
                    // overflow before the division.
                    block = sat_div(std::int64_t{new_count} * block, old_count);
                    if (trace) {
                        // The new count was read last but is listed first, in the order of the
                        // formula below.
                        trace->from.push_back(scaling.back());
                        trace->from.push_back(scaling.front());
                        trace->how = "(" + text_of(new_count) + " x " + trace->how + ") / " + text_of(old_count);
                    }
                }
            }
        } else {
            note_base();
            if (trace) trace->how = text_of(block) + " iterations";
            int group = 0;
            if (settings.read_int("NumOfGroupIterations", &group) == 1) {
                block = sat_mul(block, group);
                if (trace) trace->how += " x NumOfGroupIterations " + text_of(group);
            }
        }
    } else {
        block = 1;
        if (trace) trace->how = "Once";
    }
    if (int rows = settings.rows_in_instance(plan)) {
        block = sat_mul(block, rows);
        if (trace) trace->how += " x RowsInInstance " + text_of(rows);
    }
    plan.block = block;
    return plan;
}

// Shares the file's rows out by gos; RowsInInstance is not consulted here, not even for "Once".
BlockPlan plan_by_gos(const SettingsReader &reader, const char *param_file, int gos, const ParamInput &param,
                      BlockTrace *trace) {
    const ParamReader settings{reader, param_file, SectionName(param.name), trace};
    BlockPlan plan;
    if (settings.once()) {
        plan.block = 1;
        if (trace) trace->how = "Once";
    } else if (param.fixed_allocation >= 1) {
        plan.block = param.fixed_allocation;
        settings.fixed(param.fixed_allocation);
    } else {
        // The division drops the remainder: 100 rows with a gos of 8 give 12 each. A gos below 1
        // gives 0 and is never divided by.
        plan.block = gos >= 1 ? param.row_count / gos : 0;
        if (trace) settings.note({Source::Kind::kGos, "", "", "", text_of(gos)});
        if (trace) trace->how = text_of(param.row_count) + " rows / gos " + text_of(gos);
    }
    return plan;
}

BlockPlan plan_by_vuser_count(const SettingsReader &reader, const char *param_file, int vuser_count,
                              const ParamInput &param, BlockTrace *trace) {
    const ParamReader settings{reader, param_file, SectionName(param.name), trace};
    BlockPlan plan;
    if (!settings.once()) {
        int block;
        if (param.fixed_allocation >= 1) {
            block = param.fixed_allocation;
            // Taken before the vuser count is looked at, so a fixed allocation works even when
            // that count is 0.
            settings.fixed(block);
        } else if (vuser_count == 0) {
            plan.code = IS_PIPE_BAD_ARGUMENT;
            return plan;
        } else {
            block = sat_div(param.row_count, vuser_count);
            if (trace) settings.note({Source::Kind::kVuserCount, "", "", "", text_of(vuser_count)});
            if (trace) {
                trace->how = text_of(param.row_count) + " rows / " + text_of(vuser_count) + " vusers";
                if (block == 0) trace->how += ", raised to 1";
            }
        }
        // With more vusers than rows the quotient is 0, as for 3 rows and 10 vusers; it is raised
        // to 1 so that a block still asks for a row.
        plan.block = block == 0 ? 1 : block;
    } else {
        std::string text;
        // For "Once" the block is set only by a RowsInInstance above 1; the vuser count plays no
        // part.
        if (int rows = settings.rows_in_instance(plan, &text)) {
            plan.block = rows;
            if (trace) trace->how = "Once, RowsInInstance " + text;
        } else if (trace) {
            trace->from.clear();  // nothing planned: the block stays as delivered
        }
    }
    return plan;
}

}  // namespace rowpipe::planner
