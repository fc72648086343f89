/*
 * Checks the JSON body and the query of a request and hands back typed values or a refusal. A body
 * goes through read_object first, which rejects unknown keys, and its fields are then fetched one
 * by one; a query goes through known_query and query_count in the same way. An absent value and a
 * refused one both come back as nothing, and only a refusal writes to why. A caller that has to
 * tell them apart therefore passes a why that is still empty and looks at it afterwards.
 */
#include "request_body.h"

#include <algorithm>
#include <climits>

namespace rowpipe_serve {
namespace {

bool one_of(const std::string &name, const std::vector<std::string> &names) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

std::string list(const std::vector<std::string> &names) {
    std::string out;
    for (const std::string &n : names) out += (out.empty() ? "" : ", ") + n;
    return out;
}

// The result is false in every case, so known_query can refuse in a single return statement. The
// functions that return an optional ignore it and return nothing themselves.
bool refuse(Refusal &why, const char *error, std::string message) {
    why = {error, std::move(message)};
    return false;
}

}  // namespace

std::optional<Json> read_object(const std::string &body, const std::vector<std::string> &fields, bool empty_ok,
                                Refusal &why) {
    // A body of nothing but JSON whitespace counts as empty, so a lone line end is accepted where
    // empty_ok is set.
    if (body.find_first_not_of(" \t\r\n") == std::string::npos) {
        if (empty_ok) return Json::object();
        refuse(why, "bad_json", "the request has no body; a JSON object is expected");
        return std::nullopt;
    }
    // The depth is watched while parsing, so a deep body is never built.
    bool too_deep = false;
    Json::parser_callback_t watch = [&too_deep](int depth, Json::parse_event_t, Json &) {
        if (depth > kMaxDepth) too_deep = true;
        return !too_deep;
    };
    // The last argument turns exceptions off: a syntax error gives a discarded value, which is
    // tested below.
    Json parsed = Json::parse(body, watch, false);
    // Tested before is_discarded, because refusing events in the callback discards values as well,
    // and a deep body would otherwise be reported as not being JSON.
    if (too_deep) {
        refuse(why, "bad_json", "the body is nested deeper than " + std::to_string(kMaxDepth) + " levels");
        return std::nullopt;
    }
    if (parsed.is_discarded()) {
        refuse(why, "bad_json", "the body is not JSON");
        return std::nullopt;
    }
    if (!parsed.is_object()) {
        refuse(why, "bad_json", "the body is JSON but not an object");
        return std::nullopt;
    }
    for (const auto &[key, value] : parsed.items()) {
        if (!one_of(key, fields)) {
            refuse(why, "unknown_field", "unknown field \"" + key + "\" (the fields are " + list(fields) + ")");
            return std::nullopt;
        }
    }
    return parsed;
}

std::optional<std::string> text_field(const Json &object, const char *name, Refusal &why) {
    auto found = object.find(name);
    if (found == object.end()) return std::nullopt;
    if (!found->is_string()) {
        refuse(why, "bad_field", std::string("field \"") + name + "\" must be a string");
        return std::nullopt;
    }
    const std::string &text = found->get_ref<const std::string &>();
    if (text.size() > kMaxText) {
        refuse(why, "bad_field",
               std::string("field \"") + name + "\" is longer than " + std::to_string(kMaxText) + " bytes");
        return std::nullopt;
    }
    // JSON can carry a NUL as an escape, and a C function that gets the text would take it for the
    // end: "a", NUL, "b" would be read as "a".
    if (text.find('\0') != std::string::npos) {
        refuse(why, "bad_field", std::string("field \"") + name + "\" holds a NUL character");
        return std::nullopt;
    }
    return text;
}

std::optional<bool> bool_field(const Json &object, const char *name, Refusal &why) {
    auto found = object.find(name);
    if (found == object.end()) return std::nullopt;
    if (!found->is_boolean()) {
        refuse(why, "bad_field", std::string("field \"") + name + "\" must be true or false");
        return std::nullopt;
    }
    return found->get<bool>();
}

std::optional<int> count_field(const Json &object, const char *name, Refusal &why) {
    auto found = object.find(name);
    if (found == object.end()) return std::nullopt;
    // 3.0 is refused because it parses as a floating-point number. An unsigned value above the
    // long long range turns negative in the conversion and fails the test for less than 1.
    if (!found->is_number_integer() || found->get<long long>() < 1 || found->get<long long>() > INT_MAX) {
        refuse(why, "bad_field",
               std::string("field \"") + name + "\" must be a whole number from 1 to " + std::to_string(INT_MAX));
        return std::nullopt;
    }
    return static_cast<int>(found->get<long long>());
}

bool known_query(const std::map<std::string, std::string> &query, const std::vector<std::string> &names, Refusal &why) {
    for (const auto &[key, value] : query)
        if (!one_of(key, names))
            return refuse(why, "unknown_field",
                          "unknown query parameter \"" + key + "\" (the parameters are " + list(names) + ")");
    return true;
}

std::optional<int> query_count(const std::map<std::string, std::string> &query, const char *name, Refusal &why) {
    auto found = query.find(name);
    if (found == query.end()) return std::nullopt;
    const std::string &text = found->second;
    long long value = 0;
    // Ten digits are enough for INT_MAX, and the largest ten-digit value, 9999999999, fits a long
    // long, so the sum below cannot overflow. Once ok is false no further digit is added. Signs
    // and spaces are refused, while "007" is read as 7.
    bool ok = !text.empty() && text.size() <= 10;
    for (char c : text) {
        if (c < '0' || c > '9') ok = false;
        if (ok) value = value * 10 + (c - '0');
    }
    if (!ok || value < 1 || value > INT_MAX) {
        refuse(why, "bad_field",
               std::string("query parameter \"") + name + "\" must be a whole number from 1 to " +
                   std::to_string(INT_MAX));
        return std::nullopt;
    }
    return static_cast<int>(value);
}

}  // namespace rowpipe_serve
