/*
 * Translates result codes to names and back by scanning one table built at compile time, and tells
 * which codes mean a served request.
 */
#include "result_codes.h"

#include <utility>

#include "../src/result_code_list.h"
#include "is_pipe.h"

namespace rowpipe_examine {
namespace {

// From the library's one list of its codes.
#define ROWPIPE_CODE_NAME(name, value, text) {name, #name},
constexpr std::pair<int, std::string_view> names[] = {ROWPIPE_RESULT_CODES(ROWPIPE_CODE_NAME)};
#undef ROWPIPE_CODE_NAME

}  // namespace

std::string code_name(int code) {
    for (const auto &[value, name] : names)
        if (value == code) return std::string(name);
    // This form has no way back: code_of_name finds table names only, so "code 17" gives nothing
    // there.
    return "code " + std::to_string(code);
}

std::optional<int> code_of_name(std::string_view name) {
    for (const auto &[value, known] : names)
        if (known == name) return value;
    return std::nullopt;
}

bool request_served(int code) {
    // The two warnings count as served.
    return code == IS_PIPE_OK || code == IS_PIPE_SERVICE_WARNING_1 || code == IS_PIPE_SERVICE_WARNING_2;
}

}  // namespace rowpipe_examine
