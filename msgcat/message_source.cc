#include "message_source.h"

#include <charconv>
#include <map>
#include <optional>
#include <utility>

namespace msgcat {

namespace {

constexpr bool is_blank(char c) { return c == ' ' || c == '\t'; }
constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads a positive decimal number at the start of text; advances text past it.
std::optional<int> take_number(std::string_view &text) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || value < 1 || end == text.data()) return std::nullopt;
    text.remove_prefix(static_cast<size_t>(end - text.data()));
    return value;
}

std::string_view skip_blanks(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    return text;
}

// Splits source into physical lines, counting them.
class line_reader {
public:
    explicit line_reader(std::string_view source) : rest_(source) {}
    bool next(std::string_view &line) {
        if (done_) return false;
        const size_t end = rest_.find('\n');
        line = rest_.substr(0, end);
        ++number_;
        if (end == std::string_view::npos) {
            done_ = true;
            return !line.empty();
        }
        rest_.remove_prefix(end + 1);
        return true;
    }
    size_t number() const { return number_; }

private:
    std::string_view rest_;
    size_t number_ = 0;
    bool done_ = false;
};

// An odd run of backslashes at the end of a line continues it.
bool continues(std::string_view line) {
    size_t backslashes = 0;
    while (backslashes < line.size() && line[line.size() - 1 - backslashes] == '\\') ++backslashes;
    return backslashes % 2 == 1;
}

constexpr bool is_octal(char c) { return c >= '0' && c <= '7'; }

struct decoded {
    bool closed = false;      // an unescaped quote character ended the text
    bool bad_escape = false;  // an octal escape gave a byte that is not ASCII
};

// Decodes the escapes of raw up to the end, or up to an unescaped quote when
// quote is given.
decoded decode(std::string_view raw, std::optional<char> quote, std::string &out) {
    decoded result;
    for (size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (quote && c == *quote) {
            result.closed = true;
            return result;
        }
        if (c != '\\' || i + 1 == raw.size()) {
            out += c;
            continue;
        }
        const char e = raw[++i];
        // gencat looks for the quote character before any other escape: with
        // "$quote 1", "\1" is the digit, not the byte 1.
        if (quote && e == *quote) {
            out += e;
            continue;
        }
        switch (e) {
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'v':
                out += '\v';
                break;
            case 'b':
                out += '\b';
                break;
            case 'r':
                out += '\r';
                break;
            case 'f':
                out += '\f';
                break;
            default:
                if (is_octal(e)) {
                    // As gencat reads them: digits for as long as the value still
                    // fits a byte, however many, so "\00100" is '@' and "\400" is
                    // a blank followed by '0'.
                    int value = e - '0';
                    while (value <= 0377 / 8 && i + 1 < raw.size() && is_octal(raw[i + 1]))
                        value = value * 8 + (raw[++i] - '0');
                    // gencat takes the byte as a character of the build's locale,
                    // and a lone byte past ASCII is none in C or UTF-8: it reports
                    // the escape and leaves it out.
                    if (value > 0x7f)
                        result.bad_escape = true;
                    else
                        out += static_cast<char>(value);
                } else {
                    out += e;
                }
        }
    }
    return result;
}

class source_parser {
public:
    explicit source_parser(std::string_view source) : lines_(source) {}

    parsed_source run() {
        std::string_view line;
        std::string joined;
        while (lines_.next(line)) {
            const size_t number = lines_.number();
            // As gencat does, a line ending in a backslash is joined with the next
            // one before it is read, whatever it is: message, directive or comment.
            if (continues(line)) {
                joined.assign(line);
                std::string_view next;
                while (continues(joined) && lines_.next(next)) {
                    joined.pop_back();
                    joined += next;
                }
                if (continues(joined)) joined.pop_back();  // at the end of the source
                line = joined;
            }
            if (skip_blanks(line).empty()) continue;
            if (line.front() == '$')
                directive(line.substr(1), number);
            else if (is_digit(line.front()))
                message(line, number);
            else
                error(number, "not a message, directive or comment");
        }
        parsed_source result;
        for (auto &[key, text] : messages_) result.messages.push_back({key.first, key.second, std::move(text)});
        result.errors = std::move(errors_);
        return result;
    }

private:
    void error(size_t line, std::string what) { errors_.push_back({line, std::move(what)}); }

    void directive(std::string_view rest, size_t line) {
        if (rest.empty() || is_blank(rest.front())) return;  // a comment
        size_t word_end = 0;
        while (word_end < rest.size() && !is_blank(rest[word_end])) ++word_end;
        const std::string_view word = rest.substr(0, word_end);
        std::string_view argument = skip_blanks(rest.substr(word_end));
        if (word == "quote") {
            quote_ = argument.empty() ? std::nullopt : std::optional<char>(argument.front());
        } else if (word == "set") {
            const std::optional<int> set = take_number(argument);
            if (!set) return error(line, "a set number must follow $set");
            set_ = *set;
        } else if (word == "delset") {
            // glibc's gencat keeps the set all the same; refusing the line keeps
            // this parser and the compiled catalogs in agreement.
            error(line, "$delset is not supported");
        } else {
            error(line, "unknown directive $" + std::string(word));
        }
    }

    void message(std::string_view line, size_t number) {
        std::string_view rest = line;
        const std::optional<int> id = take_number(rest);
        if (!id) return error(number, "a message number must be 1 or more and fit an int");
        if (!rest.empty() && !is_blank(rest.front())) return error(number, "a blank must follow the message number");
        if (!rest.empty()) rest.remove_prefix(1);

        // A text that opens with the quote character loses it, and ends at the
        // next one; one that never closes runs to the line's end, as with
        // gencat, which reports it all the same.
        const bool quoted = quote_ && !rest.empty() && rest.front() == *quote_;
        if (quoted) rest.remove_prefix(1);
        std::string text;
        const decoded found = decode(rest, quote_, text);
        if (quoted && !found.closed) error(number, "the quoted text does not end");
        if (found.bad_escape) error(number, "an octal escape above \\177 gives no character");
        if (!messages_.emplace(std::pair{set_, *id}, std::move(text)).second)
            error(number, "message " + std::to_string(*id) + " of set " + std::to_string(set_) + " is given again");
    }

    line_reader lines_;
    int set_ = 1;
    std::optional<char> quote_;
    std::map<std::pair<int, int>, std::string> messages_;
    std::vector<source_error> errors_;
};

}  // namespace

parsed_source parse_catalog_source(std::string_view source) { return source_parser(source).run(); }

}  // namespace msgcat
