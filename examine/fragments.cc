/*
 * Splits range text by trying ends: from a fragment's opening, parse_fragments tests each later
 * boundary until read_body accepts what lies between. Searching on past a failed boundary is what
 * lets a name contain a fragment's opening. Text that no boundary makes readable becomes an
 * unknown fragment, so parsing goes on to the end.
 */
#include "fragments.h"

#include <charconv>

namespace rowpipe_examine {
namespace {

constexpr std::string_view fragment_start = " \"-";
constexpr std::string_view auto_prefix = "Auto";

// The whole text must be one number: a leftover character, a leading plus or a value beyond 64
// bits fails, and the range is then not read as rows.
bool read_number(std::string_view text, std::int64_t &value) {
    if (text.empty()) return false;
    const char *end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end;
}

// FIRST-LAST, each a decimal number that may carry a minus sign.
bool read_range(std::string_view text, std::int64_t &first, std::int64_t &last) {
    // The search for the separator skips a leading minus: in -5--1 it starts at index 1, finds the
    // dash at index 2 and leaves -5 and -1.
    std::size_t sign = text.starts_with('-') ? 1 : 0;
    std::size_t dash = text.find('-', sign);
    return dash != std::string_view::npos && read_number(text.substr(0, dash), first) &&
           read_number(text.substr(dash + 1), last);
}

// body is what follows ` "-` up to the fragment's end.
bool read_body(std::string_view body, Fragment &out) {
    // The rows part cannot hold a quote, so the last `" ` is the only split.
    std::size_t quote = body.rfind("\" ");
    if (quote != std::string_view::npos && read_range(body.substr(quote + 2), out.first, out.last)) {
        out.kind = Fragment::Kind::rows;
        out.name = std::string(body.substr(0, quote));
        return true;
    }
    // Tried after the rows form, so "Autobahn" with a range stays a parameter's name. The closing
    // quote is required and not kept in the text.
    if (body.size() > auto_prefix.size() && body.starts_with(auto_prefix) && body.ends_with('"')) {
        out.kind = Fragment::Kind::automatic;
        out.text = std::string(body.substr(auto_prefix.size(), body.size() - auto_prefix.size() - 1));
        return true;
    }
    return false;
}

bool is_boundary(std::string_view output, std::size_t at) {
    return at == output.size() || output.substr(at).starts_with(fragment_start);
}

}  // namespace

std::vector<Fragment> parse_fragments(std::string_view output) {
    std::vector<Fragment> fragments;
    std::size_t pos = 0;
    if (!output.empty() && !output.starts_with(fragment_start)) {
        std::size_t next = output.find(fragment_start);
        if (next == std::string_view::npos) next = output.size();
        fragments.push_back(Fragment::unknown(std::string(output.substr(0, next))));
        pos = next;
    }
    while (pos < output.size()) {
        const std::size_t body = pos + fragment_start.size();
        std::size_t first_boundary = std::string_view::npos;
        Fragment fragment;
        std::size_t end = body;
        // The end of the output counts as a boundary too, hence <= here; the last fragment has no
        // opening after it.
        for (; end <= output.size(); ++end) {
            if (!is_boundary(output, end)) continue;
            if (first_boundary == std::string_view::npos) first_boundary = end;
            if (read_body(output.substr(body, end - body), fragment)) break;
        }
        // No end gave a whole fragment. Cutting at the first boundary, not the last, keeps the
        // damage small: later fragments are still read by the next rounds.
        if (end > output.size()) {
            end = first_boundary;
            fragment = Fragment::unknown(std::string(output.substr(body, end - body)));
        }
        fragments.push_back(std::move(fragment));
        pos = end;
    }
    return fragments;
}

std::string describe(const Fragment &fragment) {
    switch (fragment.kind) {
        case Fragment::Kind::rows:
            return fragment.name + " " + std::to_string(fragment.first) + "-" + std::to_string(fragment.last);
        case Fragment::Kind::automatic:
            return "Auto " + fragment.text;
        case Fragment::Kind::unknown:
            break;
    }
    return "\"" + fragment.text + "\"";
}

}  // namespace rowpipe_examine
