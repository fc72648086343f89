/*
 * Translates result codes to names and back by scanning one shared table, so that both directions
 * agree, and decides which codes count as a served request.
 */
#include "result_codes.h"

#include <array>
#include <utility>

#include "is_pipe.h"

namespace rowpipe_cli {
namespace {

constexpr std::array<std::pair<int, std::string_view>, 13> names{{
    {IS_PIPE_OK, "IS_PIPE_OK"},
    {IS_PIPE_NO_RUN_LOGIC, "IS_PIPE_NO_RUN_LOGIC"},
    {IS_PIPE_OPEN_FAILED, "IS_PIPE_OPEN_FAILED"},
    {IS_PIPE_NO_MEMORY, "IS_PIPE_NO_MEMORY"},
    {IS_PIPE_BAD_ARGUMENT, "IS_PIPE_BAD_ARGUMENT"},
    {IS_PIPE_OUT_OF_ROWS, "IS_PIPE_OUT_OF_ROWS"},
    {IS_PIPE_NOT_OPEN, "IS_PIPE_NOT_OPEN"},
    {IS_PIPE_SERVICE_WARNING_1, "IS_PIPE_SERVICE_WARNING_1"},
    {IS_PIPE_SERVICE_WARNING_2, "IS_PIPE_SERVICE_WARNING_2"},
    {IS_PIPE_TEST_INFO_FAILED, "IS_PIPE_TEST_INFO_FAILED"},
    {IS_PIPE_ALREADY_OPEN, "IS_PIPE_ALREADY_OPEN"},
    {IS_PIPE_SERVICE_FAILED, "IS_PIPE_SERVICE_FAILED"},
    {IS_PIPE_NO_PACING, "IS_PIPE_NO_PACING"},
}};

}  // namespace

// A code outside the table still gets a text: 77 gives "code 77", which code_of_name does not turn
// back into a number.
std::string code_name(int code) {
    for (const auto &[value, name] : names)
        if (value == code) return std::string(name);
    return "code " + std::to_string(code);
}

// The match is exact, including case; an unknown name gives an empty optional.
std::optional<int> code_of_name(std::string_view name) {
    for (const auto &[value, known] : names)
        if (known == name) return value;
    return std::nullopt;
}

// The two service warnings count as served, just like the plain success code.
bool request_served(int code) {
    return code == IS_PIPE_OK || code == IS_PIPE_SERVICE_WARNING_1 || code == IS_PIPE_SERVICE_WARNING_2;
}

}  // namespace rowpipe_cli
