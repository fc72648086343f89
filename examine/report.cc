/*
 * Turns fragments, query answers and vuser results into ordered JSON and into short texts for
 * people. The to_json overloads nest: a vuser's result embeds its fragment list, which embeds each
 * fragment, and to_text serialises the finished value. The describe overloads build plain
 * sentences from the same data.
 */
#include "report.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <iostream>

#include "result_codes.h"

namespace rowpipe_examine {

Json to_json(const Fragment &fragment) {
    switch (fragment.kind) {
        case Fragment::Kind::rows:
            return {{"kind", "rows"},
                    {"parameter", fragment.name},
                    {"first", fragment.first},
                    {"last", fragment.last},
                    {"rows", fragment.row_total()}};
        case Fragment::Kind::automatic:
            return {{"kind", "auto"}, {"text", fragment.text}};
        case Fragment::Kind::unknown:
            break;
    }
    return {{"kind", "unknown"}, {"text", fragment.text}};
}

Json to_json(const std::vector<Fragment> &fragments) {
    // Starting from an array makes an empty list come out as [], where a default Json would be
    // null.
    Json list = Json::array();
    for (const Fragment &f : fragments) list.push_back(to_json(f));
    return list;
}

Json to_json(const IterationAnswer &answer) {
    // Unknown values become null, so the keys are the same in each answer. With IS_PIPE_OK the
    // special counts -1, 0 and INT_MAX go out as plain numbers; only describe explains them.
    return {{"vusers", answer.vusers},
            {"code", answer.code},
            {"result", code_name(answer.code)},
            {"iterations", answer.code == IS_PIPE_OK ? Json(answer.iterations) : Json(nullptr)},
            {"parameter", answer.parameter.empty() ? Json(nullptr) : Json(answer.parameter)},
            {"row_count", answer.row_count ? Json(*answer.row_count) : Json(nullptr)}};
}

Json to_json(const VuserResult &result) {
    return {{"type", "vuser"},
            {"vuser", result.vuser},
            {"rewound_before", result.rewound_before},
            {"code", result.code},
            {"result", code_name(result.code)},
            {"served", request_served(result.code)},
            {"output", result.output},
            {"ranges", to_json(result.fragments)},
            {"message", result.message.empty() ? Json(nullptr) : Json(result.message)}};
}

std::string to_text(const Json &json, int indent) {
    // The default error handler would throw on a byte that is not UTF-8, and the output field
    // carries the library's bytes as they came.
    return json.dump(indent, ' ', false, Json::error_handler_t::replace);
}

std::string describe(const std::vector<Fragment> &fragments) {
    if (fragments.empty()) return "(no ranges)";
    std::string text;
    for (const Fragment &f : fragments) {
        if (!text.empty()) text += ", ";
        text += describe(f);
    }
    return text;
}

std::string describe(const IterationAnswer &answer, const Library &library) {
    if (answer.code == IS_PIPE_NO_RUN_LOGIC)
        return "none: the config file names no run-logic file (IS_PIPE_NO_RUN_LOGIC)";
    if (answer.code != IS_PIPE_OK) return code_name(answer.code) + ": " + library.error_text(answer.code);
    // -1, 0 and INT_MAX have their special meanings only while no parameter is named; with a name,
    // the number is printed as a count.
    if (answer.parameter.empty()) {
        if (answer.iterations == -1) return "none: the run is limited by time and paced Const or Random";
        if (answer.iterations == 0) return "0: the script's test information is not available";
        if (answer.iterations == INT_MAX) return "no parameter counts (no unique parameter that is not Once)";
        return std::to_string(answer.iterations);
    }
    std::string text = std::to_string(answer.iterations) + " (last parameter counted: " + answer.parameter;
    if (answer.row_count) text += ", " + std::to_string(*answer.row_count) + " rows";
    return text + ")";
}

bool switches_planning(const IterationAnswer &answer) {
    // IS_PIPE_OK with 0 and no parameter still gives true; only -1 without a parameter is the
    // exception.
    return answer.code == IS_PIPE_OK && !(answer.iterations == -1 && answer.parameter.empty());
}

std::string count_of(std::int64_t n, const char *thing) {
    // Only 1 is singular, so 0 gives "0 rows"; thing must be a word that takes a plain s.
    return std::to_string(n) + " " + thing + (n == 1 ? "" : "s");
}

void print_error(const std::string &message) { std::cerr << "rowpipe: " << message << '\n'; }

}  // namespace rowpipe_examine
