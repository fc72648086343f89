// Reading the command's arguments: whole decimal numbers and file paths, with
// a message that says what is wrong with them.
#ifndef ROWPIPE_CLI_ARGUMENTS_H
#define ROWPIPE_CLI_ARGUMENTS_H

#include <optional>
#include <string>
#include <string_view>

namespace rowpipe_cli {

// A whole decimal number: an optional '-' and the digits 0-9 only (no '+',
// blanks, 0x, 0b or exponent). Nothing, with why set to "not a number" or
// "out of range", otherwise.
std::optional<int> parse_decimal(std::string_view text, std::string &why);

// For options that count: a decimal number from min to INT_MAX. Returns ""
// when text is one, else the message for the user.
std::string check_count(std::string_view text, int min);

// For files the user names: "" when path names something that exists (of
// any type: whether it can be read is reported later), else "does not exist"
// or the system's own reason, such as a symbolic link loop.
std::string check_exists(const std::string &path);

}  // namespace rowpipe_cli

#endif
