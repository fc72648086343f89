/*
 * Loads the bearer token and checks request headers against it. read_token_file tests the
 * permissions through others_may_open before it opens the file, then the first line's length and
 * bytes; the first test to fail sets error and ends the call. The token it returns is what
 * authorized takes as its second argument. No state is kept here.
 */
#include "auth.h"

#include <fstream>

#include "file_mode.h"

namespace rowpipe_serve {
namespace {

// Passes '!' (0x21) to '~' (0x7e); space, DEL and bytes from 0x80 up fail.
bool token_byte(unsigned char c) { return c > 0x20 && c < 0x7f; }

}  // namespace

std::optional<std::string> read_token_file(const std::string &path, std::string &error) {
    bool others = false;
    if (!others_may_open(path, others, error)) return std::nullopt;
    if (others) {
        error = "the token file " + path + " may be read or written by others than its owner; chmod 600 it";
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    std::string token;
    if (!in || !std::getline(in, token)) {
        error = "cannot read the token file " + path;
        return std::nullopt;
    }
    // getline drops only the '\n', so a file with CRLF line ends would otherwise fail on its '\r'
    // below.
    if (!token.empty() && token.back() == '\r') token.pop_back();
    if (token.size() < kMinTokenLength) {
        error = "the token in " + path + " is shorter than " + std::to_string(kMinTokenLength) +
                " characters (its first line is the token)";
        return std::nullopt;
    }
    for (char c : token) {
        if (!token_byte(static_cast<unsigned char>(c))) {
            error = "the token in " + path + " holds a blank or a control character; use printable ASCII only";
            return std::nullopt;
        }
    }
    return token;
}

bool authorized(std::string_view header, std::string_view token) {
    constexpr std::string_view kScheme = "bearer ";
    if (header.size() < kScheme.size()) return false;
    for (std::size_t i = 0; i < kScheme.size(); ++i) {
        char c = header[i];
        // Folds ASCII letters by hand, so the locale plays no part.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != kScheme[i]) return false;
    }
    std::string_view given = header.substr(kScheme.size());
    // Every byte of the token is looked at whatever the given text is; a
    // length difference counts as a difference, found at the end.
    unsigned difference = given.size() == token.size() ? 0u : 1u;
    for (std::size_t i = 0; i < token.size(); ++i) {
        // Past the end of given a 0 is compared, which keeps the loop at token.size() steps; the
        // length difference is already in difference.
        unsigned char g = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
        difference |= static_cast<unsigned>(g ^ static_cast<unsigned char>(token[i]));
    }
    return difference == 0;
}

bool needs_no_token(const std::string &address) {
    return address == "127.0.0.1" || address == "::1" || address == "[::1]";
}

}  // namespace rowpipe_serve
