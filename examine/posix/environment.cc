/*
 * Wraps the environment's variables and the terminal test of the standard streams.
 */
#include <stdlib.h>
#include <unistd.h>

#include "../environment.h"

namespace rowpipe_cli {

std::optional<std::string> environment_value(const char *name) {
    // A variable set to an empty text gives "", not nothing.
    const char *value = getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

// The 1 replaces a value already present.
void set_environment_value(const char *name, const char *value) { setenv(name, value, 1); }

void remove_environment_value(const char *name) { unsetenv(name); }

bool error_stream_is_terminal() { return isatty(STDERR_FILENO) == 1; }

bool output_stream_is_terminal() { return isatty(STDOUT_FILENO) == 1; }

}  // namespace rowpipe_cli
