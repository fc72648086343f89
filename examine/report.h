// Shapes shared by the commands' text and JSON output.
#ifndef ROWPIPE_EXAMINE_REPORT_H
#define ROWPIPE_EXAMINE_REPORT_H

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fragments.h"
#include "session.h"

namespace rowpipe_examine {

using Json = nlohmann::ordered_json;

Json to_json(const Fragment &fragment);
Json to_json(const std::vector<Fragment> &fragments);
Json to_json(const IterationAnswer &answer);
Json to_json(const VuserResult &result);

// JSON text; indent -1 gives one line. Texts of the library are single-byte
// in any encoding: bytes that are not UTF-8 become U+FFFD.
std::string to_text(const Json &json, int indent = -1);

// "Account 1-10, Card 1-20, Auto aaa", or "(no ranges)".
std::string describe(const std::vector<Fragment> &fragments);

// What the iteration query's answer means, in a sentence.
std::string describe(const IterationAnswer &answer, const Library &library);

// Whether the query switched the library to per-vuser-count planning: it
// does unless it refused its arguments or the run is limited by time with
// Const or Random pacing.
bool switches_planning(const IterationAnswer &answer);

// "1 vuser", "2 vusers".
std::string count_of(std::int64_t n, const char *thing);

// Prints to stderr, prefixed with the program's name.
void print_error(const std::string &message);

}  // namespace rowpipe_examine

#endif
