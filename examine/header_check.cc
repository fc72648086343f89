/*
 * Judges a data file's first record against the records after it. header_findings samples each
 * qualifying parameter's file through the service, separates the first record from the rest
 * according to Header, and turns the reason returned by header_suspicion into a warning. The
 * judgement rests on is_number, which sorts fields into numbers and text, and gives no answer when
 * no column holds numbers.
 */
#include "header_check.h"

#include <cctype>
#include <set>

namespace rowpipe_examine {
namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }
bool digit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// The result is a view into s, so the caller's string must outlive it.
std::string_view trimmed(std::string_view s) {
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

bool is_text(std::string_view field) { return !trimmed(field).empty() && !is_number(field); }

// "a", "b", "c" (at most five), for a message.
std::string shown(const std::vector<std::string> &fields) {
    std::string out;
    for (std::size_t i = 0; i < fields.size() && i < 5; ++i) {
        // Long fields are cut to their first 30 bytes, so a wide record cannot flood the message.
        std::string field = fields[i].size() > 30 ? fields[i].substr(0, 30) + "..." : fields[i];
        out += (i > 0 ? ", \"" : "\"") + field + "\"";
    }
    if (fields.size() > 5) out += ", ...";
    return out;
}

}  // namespace

bool is_number(std::string_view field) {
    std::string_view s = trimmed(field);
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t digits = 0;
    bool point = false;
    for (; i < s.size(); ++i) {
        if (digit(s[i])) {
            ++digits;
        } else if (s[i] == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    // A sign or a point alone has no digit and is no number.
    if (digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
        const std::size_t exponent = j;
        while (j < s.size() && digit(s[j])) ++j;
        // An exponent mark needs digits after it: 1e and 1e+ fail, 2.5E-4 passes.
        if (j == exponent) return false;
        i = j;
    }
    // Anything left over makes it text: 08/27 stops at the slash, 1.2.3 at its second point.
    return i == s.size();
}

std::optional<std::string> header_suspicion(bool header, const std::vector<std::string> &first,
                                            const std::vector<std::vector<std::string>> &after) {
    if (after.size() < 2 || first.empty()) return std::nullopt;
    std::size_t columns = first.size();
    std::vector<std::size_t> numbers_in(columns, 0);
    std::vector<bool> all_numbers(columns, true);
    // Columns are counted by the first record. Fields beyond its width are ignored, and a shorter
    // row adds nothing to the columns it lacks.
    for (const std::vector<std::string> &row : after)
        for (std::size_t c = 0; c < columns && c < row.size(); ++c) {
            // An empty field neither proves nor disproves a column of numbers; the count in
            // numbers_in keeps a column of empty fields from passing as one.
            if (trimmed(row[c]).empty()) continue;
            if (is_number(row[c]))
                ++numbers_in[c];
            else
                all_numbers[c] = false;
        }
    std::vector<std::size_t> number_columns;
    for (std::size_t c = 0; c < columns; ++c)
        if (all_numbers[c] && numbers_in[c] > 0) number_columns.push_back(c);
    if (number_columns.empty()) return std::nullopt;

    if (header) {
        // One text name over a column of numbers is enough to clear the header. With id,2019,2020
        // over numbers, id settles it although the years are numbers.
        for (std::size_t c : number_columns)
            if (!is_number(first[c])) return std::nullopt;
        return "its header record (" + shown(first) +
               ") looks like a row: each column of numbers has a number for its name, so with Header=yes the "
               "file's first row is never handed out and every row number is one off";
    }
    // The set holds views into first, which outlives it. Names are compared without their outer
    // blanks, so "id" and " id" count as a repeat.
    std::set<std::string_view> names;
    for (const std::string &field : first)
        if (!is_text(field) || !names.insert(trimmed(field)).second) return std::nullopt;
    return "its first record (" + shown(first) +
           ") looks like a header: names over columns of numbers, so with Header=no it is handed out as row 1 "
           "and every row number is one off";
}

std::vector<Finding> header_findings(const ScriptFacts &facts, const ScriptService &service) {
    std::vector<Finding> out;
    for (const ParamFacts &p : facts.params) {
        if (!p.delivered || !p.unique() || !p.from_file() || p.data_file.empty()) continue;
        std::string error;
        // One more record than the sample: without a header the first is
        // read as a row.
        std::optional<ScriptService::Sample> sample =
            service.read_records(p.data_file, p.delimiter, p.header, 1, kHeaderSampleRows + 1, error);
        if (!sample || !sample->reason.empty()) continue;  // an unreadable file is its own finding
        std::optional<std::string> why;
        if (p.header) {
            why = header_suspicion(true, sample->header, sample->rows);
        } else if (!sample->rows.empty()) {
            // Without a header the first record arrives as row 1, so it is split off here; the
            // extra record requested leaves up to 50 to compare it with.
            std::vector<std::vector<std::string>> after(sample->rows.begin() + 1, sample->rows.end());
            why = header_suspicion(false, sample->rows.front(), after);
        }
        if (!why) continue;
        Finding f;
        f.severity = Finding::Severity::warning;
        f.kind = "header_suspect";
        f.parameter = p.name;
        f.file = p.data_file;
        // The setting may be absent from the script; the finding still names its section and key,
        // with an empty value.
        const SettingLine *line = facts.parameter_setting(p.section, "Header");
        f.setting = SettingRef{facts.parameter.path, p.section, "Header", line != nullptr ? line->value : ""};
        f.message = *why + (p.header ? " (Header=no if the file has no header)" : " (Header=yes if it is one)");
        out.push_back(std::move(f));
    }
    return out;
}

}  // namespace rowpipe_examine
