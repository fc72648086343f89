// The scripts a rowpipe serve instance serves, registered at start: a client
// names a script by its registered name and never by a path, so it cannot
// make the service read a file of its choice.
#ifndef ROWPIPE_SERVE_SCRIPTS_H
#define ROWPIPE_SERVE_SCRIPTS_H

#include <optional>
#include <string>
#include <vector>

namespace rowpipe_serve {

struct ScriptSpec {
    std::string name;
    std::string script;  // paths, absolute once registered
    std::string config;
};

// "NAME=SCRIPT,CONFIG". Names are 1 to 64 letters, digits, '_', '-' and
// '.'; relative paths are taken from base (the current folder when empty).
// Nothing, with error set, for text of another shape or a file that does
// not exist.
std::optional<ScriptSpec> parse_script_spec(const std::string &text, const std::string &base, std::string &error);

// A scripts file: one NAME=SCRIPT,CONFIG a line; blank lines and lines
// starting with '#' are skipped; relative paths are taken from the file's
// folder. Nothing, with error set (naming the line), when a line is wrong
// or the file cannot be read.
std::optional<std::vector<ScriptSpec>> read_scripts_file(const std::string &path, std::string &error);

}  // namespace rowpipe_serve

#endif
