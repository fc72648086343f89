/*
 * Turns NAME=SCRIPT,CONFIG text into checked entries with absolute paths, from a single string or
 * from a file of such lines. The file reader passes each line to parse_script_spec with the file's
 * own folder as base and puts the line's number in front of its error. The first wrong line ends
 * the reading, so no partial list is returned. Names are not compared with each other here, and a
 * file without entries gives an empty list.
 */
#include "scripts.h"

#include <filesystem>
#include <fstream>

namespace rowpipe_serve {
namespace {

bool name_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.';
}

// Carriage returns are stripped too, so a scripts file with CRLF line ends reads the same.
std::string trimmed(const std::string &text) {
    std::size_t begin = text.find_first_not_of(" \t\r");
    if (begin == std::string::npos) return {};
    std::size_t end = text.find_last_not_of(" \t\r");
    return text.substr(begin, end - begin + 1);
}

std::optional<std::string> existing_file(const std::string &path, const std::string &base, const char *what,
                                         std::string &error) {
    if (path.empty()) {
        error = std::string("no ") + what + " file given";
        return std::nullopt;
    }
    std::filesystem::path full = path;
    if (full.is_relative() && !base.empty()) full = std::filesystem::path(base) / full;
    std::error_code ec;
    // Made absolute so that the result no longer depends on the current folder. With base
    // /srv/rows, ../conf/a.cfg becomes /srv/conf/a.cfg. A folder fails the test below just as a
    // missing file does.
    full = std::filesystem::absolute(full, ec).lexically_normal();
    if (ec || !std::filesystem::is_regular_file(full, ec)) {
        error = std::string("the ") + what + " file " + full.string() + " does not exist";
        return std::nullopt;
    }
    return full.string();
}

}  // namespace

std::optional<ScriptSpec> parse_script_spec(const std::string &text, const std::string &base, std::string &error) {
    std::size_t equals = text.find('=');
    // Splits at the first '=' and at the first comma after it, so a script's path cannot hold a
    // comma but a config's path can: a=s.x,c,1 gives the script s.x and the config c,1.
    std::size_t comma = equals == std::string::npos ? std::string::npos : text.find(',', equals);
    if (equals == std::string::npos || comma == std::string::npos) {
        error = "not NAME=SCRIPT,CONFIG: " + text;
        return std::nullopt;
    }
    ScriptSpec spec;
    spec.name = trimmed(text.substr(0, equals));
    if (spec.name.empty() || spec.name.size() > 64) {
        error = "a script's name must have 1 to 64 characters: " + text;
        return std::nullopt;
    }
    for (char c : spec.name) {
        if (!name_byte(c)) {
            error = "a script's name has only letters, digits, '_', '-' and '.': " + spec.name;
            return std::nullopt;
        }
    }
    std::optional<std::string> script =
        existing_file(trimmed(text.substr(equals + 1, comma - equals - 1)), base, "script", error);
    if (!script) return std::nullopt;
    std::optional<std::string> config = existing_file(trimmed(text.substr(comma + 1)), base, "config", error);
    if (!config) return std::nullopt;
    spec.script = *script;
    spec.config = *config;
    return spec;
}

std::optional<std::vector<ScriptSpec>> read_scripts_file(const std::string &path, std::string &error) {
    std::ifstream in(path);
    if (!in) {
        error = "cannot read the scripts file " + path;
        return std::nullopt;
    }
    std::error_code ec;
    std::string base = std::filesystem::absolute(path, ec).parent_path().string();
    std::vector<ScriptSpec> specs;
    std::string line;
    // The count goes up for skipped lines as well, so the number in an error is the line's place
    // in the file.
    for (int number = 1; std::getline(in, line); ++number) {
        std::string text = trimmed(line);
        if (text.empty() || text.front() == '#') continue;
        std::string why;
        std::optional<ScriptSpec> spec = parse_script_spec(text, base, why);
        if (!spec) {
            error = path + ":" + std::to_string(number) + ": " + why;
            return std::nullopt;
        }
        specs.push_back(std::move(*spec));
    }
    return specs;
}

}  // namespace rowpipe_serve
