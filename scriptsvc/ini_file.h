// A parsed settings file: parsed once from memory, then answers section/key
// reads by hashing, without scanning the text and without allocating.
//
// Rules (docs/file-formats.md has the user's view):
//  - LF or CRLF line ends; a UTF-8 byte-order mark at the very start is
//    skipped; lines have no length limit.
//  - Blanks and tabs around a line are ignored. A line whose first character
//    is ';' or '#' is a comment.
//  - A line starting with '[' that holds a ']' starts a section; its name is
//    what stands between the first '[' and the last ']', trimmed. Anything
//    after the last ']' is ignored. A section named again continues the same
//    section.
//  - Any other line holding '=' is a key line: the key is what stands before
//    the first '=', the value what follows it, both trimmed of blanks and
//    tabs; a value of two bytes or more that starts and ends with '"' loses
//    that one pair. Other lines, and key lines before the first section, are
//    ignored.
//  - Section names and keys match ASCII case-insensitively; values are kept
//    exactly as written. The first occurrence of a key in a section wins.
//  - A NUL byte is an ordinary byte, but a value ends at its first NUL, since
//    values are handed out as C text; a section name or key holding a NUL
//    can never be asked for by C text and is unreachable.
#ifndef ROWPIPE_SCRIPTSVC_INI_FILE_H
#define ROWPIPE_SCRIPTSVC_INI_FILE_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace scriptsvc {

// Whether a and b are equal but for ASCII case.
bool equal_nocase(std::string_view a, std::string_view b) noexcept;

class IniFile {
public:
    // Parses a copy of text.
    static IniFile parse(std::string_view text);
    // Parses text, keeping the buffer itself (no copy).
    static IniFile parse(std::vector<char> &&text);

    IniFile(IniFile &&) noexcept = default;
    IniFile &operator=(IniFile &&) noexcept = default;
    IniFile(const IniFile &) = delete;
    IniFile &operator=(const IniFile &) = delete;

    // The value of key in section, or nothing when the section or key is
    // absent. An empty value is found (as empty text). Not for two threads
    // at once: it remembers the section found last.
    std::optional<std::string_view> find(std::string_view section, std::string_view key) const noexcept;

    // The distinct sections in the order of their first header.
    std::size_t section_count() const noexcept { return sections_.size(); }
    std::string_view section_name(std::size_t index) const noexcept { return sections_[index].name; }

    // One key line as written: its section's name as its header gives it
    // ("" before the first header: such lines are never found), its key and
    // its value as find() would give the value of this very line.
    struct Setting {
        std::string_view section;
        std::string_view key;
        std::string_view value;
    };
    // Every key line in file order, repeated keys included. Walks the text
    // again: for descriptions, not for reads.
    std::vector<Setting> settings() const;

    // Number of distinct keys over all sections.
    std::size_t key_count() const noexcept { return entries_.size(); }

    // The text parsed, byte-order mark included.
    std::string_view text() const noexcept { return {text_.data(), text_.size()}; }

    // Bytes this object holds on the heap (text and index), for cache bounds.
    std::size_t memory_bytes() const noexcept;

private:
    struct Section {
        std::string_view name;
        std::uint32_t hash;
    };
    struct Entry {
        std::string_view key;
        std::string_view value;
        std::uint32_t section;
        std::uint32_t hash;
    };

    IniFile() = default;
    void build();
    std::optional<std::uint32_t> add_section(std::string_view name);
    void add_entry(std::uint32_t section, std::string_view key, std::string_view value);
    std::optional<std::uint32_t> find_section(std::string_view name, std::uint32_t hash) const noexcept;

    // The text the views point into; a vector keeps its buffer when moved.
    std::vector<char> text_;
    std::vector<Section> sections_;
    std::vector<Entry> entries_;
    // Open-addressing slots holding index + 1 (0 is free); sizes are powers of 2.
    std::vector<std::uint32_t> section_slots_;
    std::vector<std::uint32_t> entry_slots_;
    // The section that find() found last (a hint only; not part of the value).
    mutable std::uint32_t last_section_ = 0;
};

}  // namespace scriptsvc

#endif
