// The message catalog loader and formatter with arbitrary catalog text.
// The source parser must give ordered, distinct messages; each text must be
// judged usable exactly when its only conversions are "%%" and one "%s", and
// formatting must cut to the buffer, terminate, and substitute exactly. The
// source is then compiled with gencat and loaded as the library loads its
// catalog: a usable text comes back formatted as the parser predicts, an
// unusable one never comes back at all.
//
// Input: catalog source text (gencat's format).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "message_source.h"
#include "message_text.h"
#include "msgcat.h"

extern char **environ;

namespace {

constexpr char kArgument[] = "<argument>";
constexpr std::size_t kMaxMessages = 64;
constexpr char kCanary = '\x5a';

// The arguments a text reads, as the catalog's rules say, decided apart
// from the service's code; -1 for a text that is not usable.
int reference_arguments(std::string_view text) {
    if (text.empty()) return -1;
    int arguments = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') continue;
        if (i + 1 == text.size()) return -1;
        if (text[i + 1] == 's')
            ++arguments;
        else if (text[i + 1] != '%')
            return -1;
        ++i;
    }
    return arguments <= 1 ? arguments : -1;
}

bool reference_usable(std::string_view text) { return reference_arguments(text) >= 0; }

std::string reference_format(std::string_view text, std::size_t size) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 1 < text.size()) {
            out += text[i + 1] == 's' ? std::string(kArgument) : std::string("%");
            ++i;
        } else {
            out += text[i];
        }
    }
    return out.substr(0, size - 1);
}

void check_format(std::string_view text, std::size_t size) {
    std::vector<char> out(size + 8, kCanary);
    const std::size_t length = msgcat::format_text(text, kArgument, out.data(), size);
    FUZZ_CHECK(
        std::all_of(out.begin() + static_cast<std::ptrdiff_t>(size), out.end(), [](char c) { return c == kCanary; }));
    FUZZ_CHECK(length < size);
    FUZZ_CHECK(out[length] == '\0');
    // The text itself may hold NUL bytes; only a usable text without them
    // has a predicted result.
    if (reference_usable(text) && text.find('\0') == std::string_view::npos)
        FUZZ_CHECK(std::string_view(out.data(), length) == reference_format(text, size));
}

int format_message(int id, char **text, ...) {
    va_list args;
    va_start(args, text);
    const int result = FormatGenericMessage(0, -1, MSGCAT_FORMAT_FLAGS, id, args, text);
    va_end(args);
    return result;
}

bool compile_catalog(const std::string &source, const std::string &catalog) {
    remove(catalog.c_str());  // gencat merges into an existing catalog
    const char *argv[] = {GENCAT_PROGRAM, catalog.c_str(), source.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, GENCAT_PROGRAM, &actions, nullptr, const_cast<char **>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return false;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Loads the compiled catalog through the service and asks for every message
// of set 1, the set the library's messages live in. Where the parser found
// the source well-formed, gencat must have compiled the same texts, so each
// answer is predicted exactly; malformed source (which gencat reads in ways
// of its own) only has to load and answer consistently.
void check_loaded(const std::string &catalog, const msgcat::parsed_source &parsed) {
    const bool predicted = parsed.errors.empty();
    FUZZ_CHECK(MsgHandlerInitFunction() == 0);
    if (AddResourceFile(catalog.c_str()) == 0) {
        for (const msgcat::source_message &message : parsed.messages) {
            // A text with a NUL byte comes back from the catalog cut there;
            // only whole texts have a predicted answer.
            if (message.set != 1 || message.text.find('\0') != std::string::npos) continue;
            char *text = reinterpret_cast<char *>(&text);  // must be replaced
            const int result = format_message(message.id, &text, kArgument);
            FUZZ_CHECK((result == 0) == (text != nullptr));
            if (predicted && (result == 0) != reference_usable(message.text))
                std::fprintf(stderr, "message %d \"%s\": answer %d, text \"%s\"\n", message.id, message.text.c_str(),
                             result, result == 0 ? text : "");
            if (predicted && reference_usable(message.text)) {
                FUZZ_CHECK(result == 0);
                FUZZ_CHECK(std::string_view(text) == reference_format(message.text, MSGCAT_TEXT_SIZE));
            } else if (predicted) {
                FUZZ_CHECK(result != 0);
            }
            FreeGenericMessage(text);
        }
        FUZZ_CHECK(RemoveResourceFile(catalog.c_str()) == 0);
    }
    FUZZ_CHECK(MsgHandlerDestroyFunction() == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view source(reinterpret_cast<const char *>(data), size);
    const msgcat::parsed_source parsed = msgcat::parse_catalog_source(source);

    for (std::size_t i = 1; i < parsed.messages.size(); ++i) {
        const auto &a = parsed.messages[i - 1];
        const auto &b = parsed.messages[i];
        FUZZ_CHECK(a.set < b.set || (a.set == b.set && a.id < b.id));
    }
    for (std::size_t i = 0; i < parsed.messages.size() && i < kMaxMessages; ++i) {
        const std::string &text = parsed.messages[i].text;
        FUZZ_CHECK(msgcat::is_usable_text(text) == reference_usable(text));
        FUZZ_CHECK(msgcat::takes_argument(text) == (reference_arguments(text) == 1));
        for (const std::size_t room : {std::size_t{1}, std::size_t{2}, std::size_t{17}, std::size_t{MSGCAT_TEXT_SIZE}})
            check_format(text, room);
    }

    if (parsed.messages.size() <= kMaxMessages) {
        const std::string source_file = fuzz::write_scratch_file("catalog.msg", source);
        const std::string catalog = fuzz::scratch_dir() + "/catalog.cat";
        if (compile_catalog(source_file, catalog)) check_loaded(catalog, parsed);
    }
    return 0;
}
