/*
 * Turns the text of a settings file into an index that answers section and key reads by hash.
 * parse() stores the text first, then build() walks it line by line: headers set the current
 * section, and key lines are added under it. Names, keys and values are views into that stored
 * text, so they hold only while its buffer does. Sections and entries sit in vectors in order of
 * first appearance, each with its own slot table; find() resolves the section to its index, then
 * looks for the key under a hash mixed with that index.
 */
#include "ini_file.h"

#include <cstring>
#include <limits>

namespace scriptsvc {
namespace {

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

// Eight bytes at p. Any byte order serves: equal texts load alike.
std::uint64_t load_word(const char *p) noexcept {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}

// The last n bytes of a text of size bytes ending at end (1 <= n <= 8):
// for texts of 8 bytes or more, the last 8 (overlapping what was read
// before, which is harmless for hashing and comparing); else the n bytes,
// zero-filled. Fixed-size copies only, so no library call.
std::uint64_t load_tail(const char *end, std::size_t n, std::size_t size) noexcept {
    if (size >= 8) return load_word(end - 8);
    const char *p = end - n;
    std::uint64_t w = 0;
    // Each set bit of n copies one piece: 7 bytes go as 4, 2 and 1, shifted by 0, 32 and 48 bits.
    std::size_t at = 0;
    if (n & 4) {
        std::uint32_t v;
        std::memcpy(&v, p, 4);
        w = v;
        at = 4;
    }
    if (n & 2) {
        std::uint16_t v;
        std::memcpy(&v, p + at, 2);
        w |= std::uint64_t{v} << (8 * at);
        at += 2;
    }
    if (n & 1) w |= std::uint64_t{static_cast<unsigned char>(p[at])} << (8 * at);
    return w;
}

// ASCII upper case to lower case in all eight bytes at once.
std::uint64_t lower_word(std::uint64_t w) noexcept {
    const std::uint64_t low = w & ~kHighBits;
    // Adding to the low seven bits sets a byte's high bit from 'A' on (0x41 + 0x3F = 0x80) and, in
    // the next line, from '[' on (0x5B + 0x25 = 0x80). The largest sum is 0x7F + 0x3F = 0xBE, so
    // nothing carries into the neighbouring byte.
    const std::uint64_t at_least_a = low + kOnes * (0x80 - 'A');
    const std::uint64_t above_z = low + kOnes * (0x80 - 'Z' - 1);
    // Masking with ~w leaves bytes from 0x80 up alone: 0xC4 without its high bit is 'D' and would
    // otherwise fold. The mark 0x80 shifted right by 2 is 0x20, which turns 0x41 into 0x61.
    const std::uint64_t upper = at_least_a & ~above_z & ~w & kHighBits;
    return w | (upper >> 2);
}

std::uint64_t mix(std::uint64_t h, std::uint64_t word) noexcept {
    // Multiplying carries differences upwards only; the shift brings high bits back down for the
    // next word.
    h = (h ^ word) * 0xBF58476D1CE4E5B9ULL;
    return h ^ (h >> 29);
}

// A hash of the lower-cased text, eight bytes a step.
std::uint32_t hash_nocase(std::string_view s) noexcept {
    // The length goes into the seed because short tails are zero-filled: "k" and "k" followed by a
    // NUL load as the same word.
    std::uint64_t h = 0x9E3779B97F4A7C15ULL ^ s.size();
    std::size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) h = mix(h, lower_word(load_word(s.data() + i)));
    // An 11-byte text hashes bytes 0 to 7, then 3 to 10.
    if (i < s.size()) h = mix(h, lower_word(load_tail(s.data() + s.size(), s.size() - i, s.size())));
    h *= 0x94D049BB133111EBULL;
    return static_cast<std::uint32_t>(h ^ (h >> 32));
}

std::uint32_t entry_hash(std::uint32_t section, std::uint32_t key_hash) noexcept {
    // Mixing in the section spreads a key name that many sections share over different slots; the
    // shifts matter because a slot is picked by the low bits.
    std::uint32_t h = key_hash ^ (section * 0x9E3779B9u);
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    return h;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

// Doubles slots while they are more than half full, and reinserts.
template <typename Items>
void grow_slots(std::vector<std::uint32_t> &slots, const Items &items) {
    // Called after each addition, this keeps the table less than half full, so a probe always ends
    // at a free slot. The eighth item in 16 slots moves the table to 32.
    if (items.size() * 2 < slots.size()) return;
    std::size_t size = slots.empty() ? 16 : slots.size() * 2;
    slots.assign(size, 0);
    const std::size_t mask = size - 1;
    for (std::size_t i = 0; i < items.size(); ++i) {
        std::size_t at = items[i].hash & mask;
        while (slots[at] != 0) at = (at + 1) & mask;
        slots[at] = static_cast<std::uint32_t>(i + 1);
    }
}

constexpr std::size_t kMaxItems = std::numeric_limits<std::uint32_t>::max() / 2;

}  // namespace

bool equal_nocase(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    std::size_t i = 0;
    for (; i + 8 <= a.size(); i += 8)
        if (lower_word(load_word(a.data() + i)) != lower_word(load_word(b.data() + i))) return false;
    const std::size_t n = a.size() - i;
    return n == 0 || lower_word(load_tail(a.data() + a.size(), n, a.size())) ==
                         lower_word(load_tail(b.data() + b.size(), n, b.size()));
}

IniFile IniFile::parse(std::string_view text) { return parse(std::vector<char>(text.begin(), text.end())); }

IniFile IniFile::parse(std::vector<char> &&text) {
    IniFile file;
    // The text must be in place before build(), which stores views into it.
    file.text_ = std::move(text);
    file.build();
    return file;
}

namespace {

// Walks text by the rules of the header: on_section(name) for each section
// header, on_setting(key, value) for each key line with a key (before the
// first header too; the caller decides what those are worth).
template <typename OnSection, typename OnSetting>
void walk_lines(std::string_view rest, OnSection on_section, OnSetting on_setting) {
    if (rest.substr(0, 3) == "\xEF\xBB\xBF") rest.remove_prefix(3);
    while (!rest.empty()) {
        std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        // The CR goes before trimming, since trim() stops at it and would leave the blank in "k=v
        // " before a CRLF.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = trim(line);
        if (line.empty() || line.front() == ';' || line.front() == '#') continue;
        if (line.front() == '[') {
            std::size_t close = line.rfind(']');
            if (close != std::string_view::npos) {
                // In "[a]b]" the last ']' is at 4, so three characters from 1 give "a]b". Without
                // a ']' the line falls through and may still be a key line.
                on_section(trim(line.substr(1, close - 1)));
                continue;
            }
        }
        std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        std::string_view key = trim(line.substr(0, eq));
        std::string_view value = trim(line.substr(eq + 1));
        // Quotes go after trimming, so blanks inside them survive, and before the cut at a NUL,
        // which could otherwise take the closing quote and leave the opening one.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        std::size_t nul = value.find('\0');
        if (nul != std::string_view::npos) value = value.substr(0, nul);
        if (!key.empty()) on_setting(key, value);
    }
}

}  // namespace

void IniFile::build() {
    std::optional<std::uint32_t> section;
    walk_lines(
        std::string_view(text_.data(), text_.size()), [&](std::string_view name) { section = add_section(name); },
        [&](std::string_view key, std::string_view value) {
            if (section) add_entry(*section, key, value);
        });
}

std::vector<IniFile::Setting> IniFile::settings() const {
    std::vector<Setting> out;
    std::string_view section;
    walk_lines(
        text(), [&](std::string_view name) { section = name; },
        [&](std::string_view key, std::string_view value) {
            out.push_back({section, key, value});
        });
    return out;
}

std::optional<std::uint32_t> IniFile::find_section(std::string_view name, std::uint32_t hash) const noexcept {
    if (section_slots_.empty()) return std::nullopt;
    const std::size_t mask = section_slots_.size() - 1;
    // Nothing is ever removed from the table, so a free slot proves the name absent.
    for (std::size_t at = hash & mask; section_slots_[at] != 0; at = (at + 1) & mask) {
        const Section &s = sections_[section_slots_[at] - 1];
        if (s.hash == hash && equal_nocase(s.name, name)) return section_slots_[at] - 1;
    }
    return std::nullopt;
}

std::optional<std::uint32_t> IniFile::add_section(std::string_view name) {
    const std::uint32_t hash = hash_nocase(name);
    if (auto known = find_section(name, hash)) return *known;
    if (sections_.size() >= kMaxItems) return std::nullopt;  // only for files of gigabytes; their keys are ignored
    sections_.push_back({name, hash});
    grow_slots(section_slots_, sections_);
    const std::size_t mask = section_slots_.size() - 1;
    // If grow_slots() rebuilt the table, the new section is already in it; the probe then stops at
    // its own number instead of giving it a second slot.
    std::size_t at = hash & mask;
    while (section_slots_[at] != 0 && section_slots_[at] != sections_.size()) at = (at + 1) & mask;
    section_slots_[at] = static_cast<std::uint32_t>(sections_.size());
    return static_cast<std::uint32_t>(sections_.size() - 1);
}

void IniFile::add_entry(std::uint32_t section, std::string_view key, std::string_view value) {
    const std::uint32_t hash = entry_hash(section, hash_nocase(key));
    std::size_t mask = entry_slots_.empty() ? 0 : entry_slots_.size() - 1;
    if (!entry_slots_.empty()) {
        for (std::size_t at = hash & mask; entry_slots_[at] != 0; at = (at + 1) & mask) {
            const Entry &e = entries_[entry_slots_[at] - 1];
            if (e.hash == hash && e.section == section && equal_nocase(e.key, key))
                return;  // the first occurrence wins
        }
    }
    if (entries_.size() >= kMaxItems) return;
    entries_.push_back({key, value, section, hash});
    grow_slots(entry_slots_, entries_);
    mask = entry_slots_.size() - 1;
    std::size_t at = hash & mask;
    while (entry_slots_[at] != 0 && entry_slots_[at] != entries_.size()) at = (at + 1) & mask;
    entry_slots_[at] = static_cast<std::uint32_t>(entries_.size());
}

std::optional<std::string_view> IniFile::find(std::string_view section, std::string_view key) const noexcept {
    // Reads come in runs per section: the section found last is tried first.
    std::optional<std::uint32_t> index;
    // The bounds check covers a file without sections, and an object whose vectors were moved away
    // while the hint kept its value.
    if (last_section_ < sections_.size() && equal_nocase(sections_[last_section_].name, section))
        index = last_section_;
    else if ((index = find_section(section, hash_nocase(section))))
        last_section_ = *index;
    // A section can exist in a file without any keys, and an empty slot table has no usable mask.
    if (!index || entry_slots_.empty()) return std::nullopt;
    const std::uint32_t hash = entry_hash(*index, hash_nocase(key));
    const std::size_t mask = entry_slots_.size() - 1;
    for (std::size_t at = hash & mask; entry_slots_[at] != 0; at = (at + 1) & mask) {
        const Entry &e = entries_[entry_slots_[at] - 1];
        if (e.hash == hash && e.section == *index && equal_nocase(e.key, key)) return e.value;
    }
    return std::nullopt;
}

std::size_t IniFile::memory_bytes() const noexcept {
    // Capacity counts rather than size, as spare room is allocated too.
    return text_.capacity() + sections_.capacity() * sizeof(Section) + entries_.capacity() * sizeof(Entry) +
           (section_slots_.capacity() + entry_slots_.capacity()) * sizeof(std::uint32_t);
}

}  // namespace scriptsvc
