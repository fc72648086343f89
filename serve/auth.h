// The bearer token of rowpipe serve: read once from a file at start, then
// compared with every request's Authorization header in constant time.
#ifndef ROWPIPE_SERVE_AUTH_H
#define ROWPIPE_SERVE_AUTH_H

#include <optional>
#include <string>
#include <string_view>

namespace rowpipe_serve {

// Tokens shorter than this are refused: a guessable token guards nothing.
inline constexpr std::size_t kMinTokenLength = 16;

// Reads the token from path: its first line, without the line end. Refuses
// (nothing, with error set) a file that others than its owner may read or
// write, an empty or short token, and one with bytes that cannot stand in a
// header (controls, blanks). The error never holds the token.
std::optional<std::string> read_token_file(const std::string &path, std::string &error);

// Whether header is "Bearer <token>" (the scheme in any case). The time
// taken depends on the expected token's length only, not on where the
// given text first differs.
bool authorized(std::string_view header, std::string_view token);

// Whether address is one of the loopback addresses that need no token:
// 127.0.0.1 and ::1.
bool needs_no_token(const std::string &address);

}  // namespace rowpipe_serve

#endif
