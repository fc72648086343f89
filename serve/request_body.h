// Reading a request's JSON body and query with the service's bounds: the
// body must be one JSON object of known fields, nested no deeper than
// kMaxDepth; every field has its type. Each refusal is one line saying
// what is wrong.
#ifndef ROWPIPE_SERVE_REQUEST_BODY_H
#define ROWPIPE_SERVE_REQUEST_BODY_H

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace rowpipe_serve {

using Json = nlohmann::ordered_json;

inline constexpr int kMaxDepth = 8;
// Longest text accepted in a field (a scope, a script's name).
inline constexpr std::size_t kMaxText = 256;

struct Refusal {
    std::string error;  // bad_json, unknown_field, bad_field
    std::string message;
};

// The body as an object whose every key is one of fields; an empty body is
// an empty object when empty_ok. Nothing, with why set, otherwise.
std::optional<Json> read_object(const std::string &body, const std::vector<std::string> &fields, bool empty_ok,
                                Refusal &why);

// Typed fields of an object read by read_object: nothing when absent; why
// set (and nothing) when present with another type or out of range.
std::optional<std::string> text_field(const Json &object, const char *name, Refusal &why);
std::optional<bool> bool_field(const Json &object, const char *name, Refusal &why);
std::optional<int> count_field(const Json &object, const char *name, Refusal &why);  // 1 to INT_MAX

// The query's names all in names; why set otherwise.
bool known_query(const std::map<std::string, std::string> &query, const std::vector<std::string> &names, Refusal &why);
// A query value as a whole decimal number from 1 to INT_MAX.
std::optional<int> query_count(const std::map<std::string, std::string> &query, const char *name, Refusal &why);

}  // namespace rowpipe_serve

#endif
