#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

#include "../environment.h"

namespace rowpipe_cli {

std::optional<std::string> environment_value(const char *name) {
    const char *value = getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

void set_environment_value(const char *name, const char *value) {
    // Both copies, as for removal below.
    _putenv((std::string(name) + "=" + value).c_str());
    SetEnvironmentVariableA(name, value);
}

void remove_environment_value(const char *name) {
    // Both copies: the C runtime's (getenv) and the process's own
    // (GetEnvironmentVariable), whichever a library reads.
    _putenv((std::string(name) + "=").c_str());
    SetEnvironmentVariableA(name, nullptr);
}

bool error_stream_is_terminal() { return _isatty(_fileno(stderr)) != 0; }

bool output_stream_is_terminal() { return _isatty(_fileno(stdout)) != 0; }

}  // namespace rowpipe_cli
