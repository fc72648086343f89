// The process's environment and terminal, as the command needs them. One
// implementation per platform (posix/environment.cc, win32/environment.cc).
#ifndef ROWPIPE_TOOLS_ENVIRONMENT_H
#define ROWPIPE_TOOLS_ENVIRONMENT_H

#include <optional>
#include <string>

namespace rowpipe_cli {

// The variable that points the library at a shared cursor store.
inline constexpr const char *kCursorStoreVariable = "ROWPIPE_CURSOR_STORE";

// The value of an environment variable, or nothing when it is not set.
std::optional<std::string> environment_value(const char *name);

// Sets a variable in this process's environment, for libraries loaded into
// it later.
void set_environment_value(const char *name, const char *value);

// Removes a variable from this process's environment, so that libraries
// loaded into it read it as not set.
void remove_environment_value(const char *name);

// Whether standard error, or standard output, is a terminal (not a file or
// a pipe).
bool error_stream_is_terminal();
bool output_stream_is_terminal();

}  // namespace rowpipe_cli

#endif
