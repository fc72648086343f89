// A whole controller cycle through the public interface, with arbitrary
// parameter, config and run-logic files: open, the unique-parameter
// queries, index requests under two scopes, the text of every code, reset,
// close. Every answer must be one that the header documents, every output
// terminated inside the room the header asks for, and the library must
// close cleanly (the sanitizers see any leak at the end).
//
// Every request is also held against a model of the row cursors, kept here
// apart from the library's code: one cursor per scope, data file and first
// row, governed by the descriptor that made it, moved only by the blocks it
// hands out, rewound by a reset. Given the block sizes that planning left
// in the cached items, the model predicts the request's whole output and
// result: so the rows handed out on one cursor never overlap and follow one
// another, no block passes the data's end under the row limit nor the last
// row number, and a refused block appends nothing. The model reads the
// cached items through the library's internal state; it plans nothing.
// It restates the cursor rule (take_block, src/rules/cursor_rule.h) on
// purpose instead of calling it: a model that called the rule could not
// catch a fault in it.
//
// Input, parts separated by 0x1E: parameter file, config file, run-logic
// file, data0.csv, data1.csv, and control bytes (flags, vuser count,
// duration, gos, user iterations).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "fuzz_support.h"
#include "is_pipe.h"
#include "library_state.h"
#include "test_info_cache.h"

namespace {

enum Part { kParameters, kConfig, kRunLogic, kData0, kData1, kControl, kPartCount };

struct Control {
    std::string_view bytes;
    std::uint8_t at(std::size_t i, std::uint8_t fallback) const {
        return i < bytes.size() ? static_cast<std::uint8_t>(bytes[i]) : fallback;
    }
};

bool one_of(int code, std::initializer_list<int> codes) {
    return std::find(codes.begin(), codes.end(), code) != codes.end();
}

bool request_code(int code) {
    return one_of(code, {IS_PIPE_OK, IS_PIPE_SERVICE_WARNING_1, IS_PIPE_SERVICE_WARNING_2, IS_PIPE_BAD_ARGUMENT,
                         IS_PIPE_SERVICE_FAILED, IS_PIPE_TEST_INFO_FAILED, IS_PIPE_NO_PACING, IS_PIPE_NO_MEMORY,
                         IS_PIPE_OUT_OF_ROWS});
}

// The room an index request may fill. Every parameter section starts with
// '[', which bounds their number.
std::size_t output_room(std::string_view parameters) {
    const auto sections = static_cast<std::size_t>(std::count(parameters.begin(), parameters.end(), '['));
    return IS_PIPE_OUTPUT_SIZE(sections);
}

// Output is empty or a run of fragments, each starting ` "-`.
bool fragment_text(const char *output) { return output[0] == '\0' || std::strncmp(output, " \"-", 3) == 0; }

int signed_from(std::uint8_t byte) {
    // Small values, both signs, 0 and the 32-bit limits.
    switch (byte % 16) {
        case 0:
            return 0;
        case 1:
            return -1;
        case 2:
            return 2147483647;
        case 3:
            return -2147483647 - 1;
        default:
            return static_cast<int>(byte % 64) - 8;
    }
}

struct Expectations {
    int unique;  // what IS_PIPE_Is_Unique_Param answered
};

std::string_view bounded(const char *text, std::size_t size) { return {text, strnlen(text, size)}; }

// The row cursors as the rule describes them, keyed by their three parts
// themselves (not by the library's key text).
class CursorModel {
public:
    struct Prediction {
        std::string output;
        int code = IS_PIPE_OK;
    };

    // What a request under scope over items (the cached unique items, with
    // the block sizes planning left in them) must answer; the model's
    // cursors move only by commit().
    Prediction predict(std::string_view scope, const rowpipe::UniqueItems &items) {
        pending_ = cursors_;
        Prediction p;
        for (const param_item *item : items) {
            if (item->descriptor == nullptr) {
                p.code = IS_PIPE_BAD_ARGUMENT;
                continue;
            }
            const param_descriptor &d = *item->descriptor;
            const Key key{std::string(scope), std::string(bounded(d.data_file, sizeof d.data_file)), d.first_row};
            Cursor &cursor = pending_.try_emplace(key, Cursor{item->descriptor, d.first_row}).first->second;
            const param_descriptor &governing = *cursor.descriptor;
            if (governing.source_kind == PARAM_SOURCE_AUTO) {
                p.output += " \"-Autoaaa\"";
                continue;
            }
            if (governing.source_kind != PARAM_SOURCE_FILE || item->block_size < 0) {
                p.code = IS_PIPE_BAD_ARGUMENT;
                continue;
            }
            const std::int64_t n = cursor.next_row;
            std::int64_t b = item->block_size;
            const std::int64_t end = std::int64_t{governing.first_row} + governing.row_count;
            bool refused = false;
            if (limited_ && governing.row_count >= 0 && n + b > end) {
                refused = n >= end;
                b = end - n;  // clipped
            }
            if (refused || n + b - 1 > IS_PIPE_LAST_ROW) {
                p.output.clear();
                p.code = IS_PIPE_OUT_OF_ROWS;
                continue;
            }
            // Row numbers are written as 32-bit numbers: the last row of a block
            // of 0 at the lowest first row stays at that first row.
            const std::int64_t last = std::max<std::int64_t>(n + b - 1, INT32_MIN);
            p.output += " \"-" + std::string(bounded(d.name, sizeof d.name)) + "\" " + std::to_string(n) + "-" +
                        std::to_string(last);
            cursor.next_row = static_cast<int>(n + b);
        }
        return p;
    }

    void commit() { cursors_ = pending_; }
    void rewind() {
        for (auto &[key, cursor] : cursors_) cursor.next_row = cursor.descriptor->first_row;
    }
    void open(bool limited) {
        cursors_.clear();
        limited_ = limited;
    }

private:
    using Key = std::tuple<std::string, std::string, int>;  // scope, data file, first row
    struct Cursor {
        const param_descriptor *descriptor;  // the one that made it
        int next_row;
    };
    std::map<Key, Cursor> cursors_;
    std::map<Key, Cursor> pending_;
    bool limited_ = false;
};

CursorModel model;

// The items of the script as the library caches them, or none when it has
// not cached the script.
const rowpipe::UniqueItems *cached_items(const std::string &script, const std::string &config) {
    if (!rowpipe::state.test_info_cache) return nullptr;
    std::string key;
    rowpipe::make_script_key(script.c_str(), config.c_str(), key);
    const auto *info =
        static_cast<const rowpipe::CachedTestInfo *>(ht_get(rowpipe::state.test_info_cache, key.c_str()));
    return info ? &info->unique : nullptr;
}

void request(const Expectations &expect, const char *scope, const std::string &script, const std::string &config,
             std::size_t room, int duration, bool with_time) {
    // Heap memory of exactly the room asked for, so an overrun is caught.
    std::vector<char> output(room, 'x');
    const int code = with_time
                         ? IS_PIPE_Get_Indexes_With_Time(scope, script.c_str(), config.c_str(), output.data(), duration)
                         : IS_PIPE_Get_Indexes(scope, script.c_str(), config.c_str(), output.data());
    FUZZ_CHECK(request_code(code));
    FUZZ_CHECK(std::memchr(output.data(), '\0', output.size()) != nullptr);
    FUZZ_CHECK(fragment_text(output.data()));
    // Rows run out only where the row limit was asked for or the numbering
    // ends, and a script without unique parameters (or without its
    // information) gets none.
    FUZZ_CHECK(expect.unique == 1 || output[0] == '\0');

    const rowpipe::UniqueItems *items = cached_items(script, config);
    if (items == nullptr) {
        FUZZ_CHECK(output[0] == '\0');
        return;
    }
    const CursorModel::Prediction predicted = model.predict(scope, *items);
    const bool warning = code == IS_PIPE_SERVICE_WARNING_1 || code == IS_PIPE_SERVICE_WARNING_2;
    const bool as_predicted =
        output.data() == predicted.output && (code == predicted.code || (warning && predicted.code == IS_PIPE_OK));
    // Planning may stop a request before any block is taken (no vuser count,
    // no pacing): the output is empty then, and no cursor moves.
    const bool stopped_in_planning = output[0] == '\0' && (code == IS_PIPE_BAD_ARGUMENT || code == IS_PIPE_NO_PACING);
    if (!as_predicted && !stopped_in_planning) {
        std::fprintf(stderr, "request under %s answered %d \"%s\"; the cursor rule gives %d \"%s\"\n", scope, code,
                     output.data(), predicted.code, predicted.output.c_str());
        FUZZ_CHECK(as_predicted);
    }
    if (as_predicted) model.commit();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::vector<std::string_view> parts = fuzz::split_parts(data, size, kPartCount);
    auto part = [&](Part p) { return p < parts.size() ? parts[p] : std::string_view(); };
    const Control control{part(kControl)};

    const std::string script = fuzz::write_scratch_file("script.ini", "[General]\nParameterFile=parameters.ini\n");
    fuzz::write_scratch_file("parameters.ini", part(kParameters));
    const std::string config = fuzz::write_scratch_file("config.ini", part(kConfig));
    fuzz::write_scratch_file("runlogic.ini", part(kRunLogic));
    fuzz::write_scratch_file("data0.csv", part(kData0));
    fuzz::write_scratch_file("data1.csv", part(kData1));
    const std::size_t room = output_room(part(kParameters));

    const int flags = (control.at(0, 0) & 1) ? IS_PIPE_FLAG_LIMIT_TO_ROWS : 0;
    const int vusers = signed_from(control.at(1, 5));
    const int duration = signed_from(control.at(2, 1));
    const int gos = signed_from(control.at(3, 1));
    const int iterations = signed_from(control.at(4, 1));

    const int opened = IS_PIPE_init(0, flags);
    model.open(flags == IS_PIPE_FLAG_LIMIT_TO_ROWS);
    // A catalog that fails to load still opens the library.
    FUZZ_CHECK(opened == IS_PIPE_OK ||
               !one_of(opened, {IS_PIPE_ALREADY_OPEN, IS_PIPE_SERVICE_FAILED, IS_PIPE_OPEN_FAILED}));
    IS_PIPE_Set_Gos(gos);
    FUZZ_CHECK(IS_PIPE_set_user_iterations(iterations) == IS_PIPE_OK);

    const int unique = IS_PIPE_Is_Unique_Param(script.c_str(), config.c_str());
    FUZZ_CHECK(unique == 0 || unique == 1);
    const Expectations expect{unique};

    int iteration_num = 12345;
    int row_count = 12345;
    char name[IS_PIPE_PARAM_NAME_SIZE];
    std::memset(name, 'x', sizeof name);
    const int estimate = IS_PIPE_Get_Unique_Param_Iteration_Num(script.c_str(), config.c_str(), vusers, duration,
                                                                &iteration_num, name, &row_count);
    FUZZ_CHECK(one_of(estimate, {IS_PIPE_OK, IS_PIPE_BAD_ARGUMENT, IS_PIPE_NO_RUN_LOGIC}));
    if (estimate == IS_PIPE_OK) FUZZ_CHECK(std::memchr(name, '\0', sizeof name) != nullptr);

    // Per-vuser-count planning (switched on by the estimate), then
    // per-iteration planning; each under two scopes, with and without a
    // duration.
    for (int round = 0; round < 2; ++round) {
        request(expect, "scope-a", script, config, room, -1, false);
        request(expect, "scope-b", script, config, room, duration, true);
        request(expect, "scope-a", script, config, room, duration, true);
        FUZZ_CHECK(IS_PIPE_Reset_Scheduler_Type() == IS_PIPE_OK);
    }

    char text[IS_PIPE_ERROR_TEXT_SIZE];
    for (int code = 3998; code <= 4015; ++code) {
        FUZZ_CHECK(IS_PIPE_Get_Error_String(code, text) == IS_PIPE_OK);
        FUZZ_CHECK(std::memchr(text, '\0', sizeof text) != nullptr);
    }
    FUZZ_CHECK(IS_PIPE_Reset(0) == IS_PIPE_OK);
    model.rewind();
    request(expect, "scope-a", script, config, room, -1, false);
    FUZZ_CHECK(IS_PIPE_Return_Indexes() == IS_PIPE_OK);
    FUZZ_CHECK(IS_PIPE_close() == IS_PIPE_OK);

    // Settings last through close; unset them for the next input.
    IS_PIPE_Set_Gos(-1);
    IS_PIPE_set_user_iterations(-1);
    return 0;
}
