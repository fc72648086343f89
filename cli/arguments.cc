#include "arguments.h"

#include <charconv>
#include <climits>
#include <filesystem>
#include <system_error>

namespace rowpipe_cli {

std::optional<int> parse_decimal(std::string_view text, std::string &why) {
    std::string_view digits = text.starts_with('-') ? text.substr(1) : text;
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
        why = "not a number";
        return std::nullopt;
    }
    int value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || ptr != text.data() + text.size()) {
        why = "out of range";
        return std::nullopt;
    }
    return value;
}

std::string check_count(std::string_view text, int min) {
    std::string why;
    std::optional<int> value = parse_decimal(text, why);
    const std::string range = "a whole decimal number from " + std::to_string(min) + " to " + std::to_string(INT_MAX);
    if (!value) return std::string(text) + " is " + why + " (" + range + " is expected)";
    if (*value < min) return std::string(text) + " is out of range (" + range + " is expected)";
    return {};
}

std::string check_exists(const std::string &path) {
    std::error_code ec;
    std::filesystem::file_status status = std::filesystem::status(path, ec);
    if (std::filesystem::exists(status)) return {};
    if (!ec || ec == std::errc::no_such_file_or_directory) return path + ": does not exist";
    return path + ": " + ec.message();
}

}  // namespace rowpipe_cli
