// Reading back the range text that an index request writes.
#ifndef ROWPIPE_EXAMINE_FRAGMENTS_H
#define ROWPIPE_EXAMINE_FRAGMENTS_H

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace rowpipe_examine {

// One fragment of an index request's output:
//   rows       ` "-NAME" FIRST-LAST`  (name, first, last)
//   automatic  ` "-Auto<text>"`       (text; such a fragment names no parameter)
//   unknown    anything else between two fragments, kept whole in text.
struct Fragment {
    enum class Kind { rows, automatic, unknown };
    Kind kind = Kind::unknown;
    std::string name;
    std::int64_t first = 0;
    std::int64_t last = 0;
    std::string text;

    static Fragment rows(std::string name, std::int64_t first, std::int64_t last) {
        Fragment f;
        f.kind = Kind::rows;
        f.name = std::move(name);
        f.first = first;
        f.last = last;
        return f;
    }
    static Fragment automatic(std::string text) { return with_text(Kind::automatic, std::move(text)); }
    static Fragment unknown(std::string text) { return with_text(Kind::unknown, std::move(text)); }

    bool operator==(const Fragment &) const = default;
    // Rows in the block; 0 for a fragment without rows.
    std::int64_t row_total() const { return kind == Kind::rows && last >= first ? last - first + 1 : 0; }

private:
    static Fragment with_text(Kind kind, std::string text) {
        Fragment f;
        f.kind = kind;
        f.text = std::move(text);
        return f;
    }
};

// Splits output into its fragments, in order. Names are taken as written,
// quotes and blanks included: a fragment ends at the first place where what
// came before reads as a whole fragment and what follows is the end of the
// text or the start of the next fragment. Never fails; text that fits no
// fragment comes back as Kind::unknown.
std::vector<Fragment> parse_fragments(std::string_view output);

// "Account 1-10", "Auto aaa", or the unknown text in quotes.
std::string describe(const Fragment &fragment);

}  // namespace rowpipe_examine

#endif
