/*
 * Checks the settings of the parameter, config and run-logic files against fixed key lists and
 * turns each unrecognized key into a warning. A table ties every section that is read to its file
 * and its list; settings outside those sections are passed over. A key is looked up in all the
 * lists before it is called unknown, but a suggestion comes only from the list of its own section,
 * by edit distance.
 */
#include "unknown_keys.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace rowpipe_examine {
namespace {

// The cast to unsigned char matters: tolower is undefined for a negative char, which a byte above
// 127 can be.
char folded(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// Sizes are compared first because this form of std::equal reads as many characters of b as a has.
bool same_key(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return folded(x) == folded(y); });
}

// The keys each section that rowpipe reads may hold: those the script
// service reads for a parameter (docs/file-formats.md) and those planning
// reads (docs/integration.md).
constexpr std::array<std::string_view, 13> kParameterKeys = {"Type",
                                                             "Source",
                                                             "DataFile",
                                                             "FirstRow",
                                                             "RowCount",
                                                             "RowsPerVuser",
                                                             "Delimiter",
                                                             "Header",
                                                             "GenerateNewVal",
                                                             "NumOfTotalIterations",
                                                             "NumOfGroupIterations",
                                                             "RowsInInstance",
                                                             "NotEnoughRowsPolicy"};
constexpr std::array<std::string_view, 1> kConfigGeneralKeys = {"DefaultRunLogic"};
constexpr std::array<std::string_view, 5> kIterationsKeys = {"NumOfIterations", "IterationPace", "StartEvery",
                                                             "RandomMin", "RandomMax"};
constexpr std::array<std::string_view, 6> kRunLogicKeys = {"RunLogicNumOfIterations", "RunLogicOldNumOfIterations",
                                                           "RunLogicPaceType",        "RunLogicPaceConstTime",
                                                           "RunLogicRandomPaceMin",   "RunLogicRandomPaceMax"};
// Known in a file that is not examined here.
constexpr std::array<std::string_view, 1> kScriptKeys = {"ParameterFile"};

// A key that belongs to another section or file counts as known here, so it gets no unknown_key
// warning.
bool known_anywhere(std::string_view key) {
    for (std::span<const std::string_view> list :
         {std::span<const std::string_view>(kParameterKeys), std::span<const std::string_view>(kConfigGeneralKeys),
          std::span<const std::string_view>(kIterationsKeys), std::span<const std::string_view>(kRunLogicKeys),
          std::span<const std::string_view>(kScriptKeys)})
        for (std::string_view known : list)
            if (same_key(key, known)) return true;
    return false;
}

// The prefix is 10 characters with its colon, and its case does not matter: "Parameter:A" passes,
// "parameters" does not.
bool is_parameter_section(std::string_view section) {
    return section.size() >= 10 && same_key(section.substr(0, 10), "parameter:");
}

// Holds a reference and views only, so an entry must not outlive the ScriptFacts it was built
// from.
struct ReadSection {
    const char *role;  // the file, as findings name it
    const FileFacts &file;
    std::string_view section;  // "" for every parameter section
    std::span<const std::string_view> keys;
};

}  // namespace

// current[j] is the distance between the first i characters of a and the first j of b. A swap
// looks two rows back, hence the third row. For "Tpye" and "Type" at i = 3, j = 3, the swapped p
// and y cost before[1] + 1 = 0 + 1 = 1.
std::size_t key_distance(std::string_view a, std::string_view b) {
    // The optimal-string-alignment distance over three rows of the table.
    // Keys are a few dozen characters; written out here, as no Debian
    // library offers it on plain strings without pulling in much more.
    std::vector<std::size_t> before(b.size() + 1), previous(b.size() + 1), current(b.size() + 1);
    // Row 0: reaching j characters from an empty text takes j insertions.
    for (std::size_t j = 0; j <= b.size(); ++j) previous[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        current[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const bool same = folded(a[i - 1]) == folded(b[j - 1]);
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + (same ? 0 : 1)});
            // The guards keep the indexes in range, and at i = 1 they also keep out before, which
            // holds no computed row yet.
            if (i > 1 && j > 1 && folded(a[i - 1]) == folded(b[j - 2]) && folded(a[i - 2]) == folded(b[j - 1]))
                current[j] = std::min(current[j], before[j - 2] + 1);
        }
        // Rotates the buffers without copying: before becomes row i - 1, previous becomes row i,
        // and current gets the oldest row, which the next pass overwrites in full.
        std::swap(before, previous);
        std::swap(previous, current);
    }
    // The last row is in previous after the swaps; for an empty a it is still row 0, which gives
    // b.size().
    return previous[b.size()];
}

std::optional<std::string_view> nearest_key(std::string_view key, std::span<const std::string_view> known) {
    std::optional<std::string_view> best;
    std::size_t best_distance = 0;
    for (std::string_view candidate : known) {
        const std::size_t distance = key_distance(key, candidate);
        // The quarter is a whole-number division and counts only from 12 characters up: "Type"
        // allows 2 edits, the 14 characters of "GenerateNewVal" allow 3.
        if (distance > std::max<std::size_t>(2, candidate.size() / 4)) continue;
        // The strict comparison keeps the earlier candidate on a tie, so the order of the key list
        // decides.
        if (!best || distance < best_distance) {
            best = candidate;
            best_distance = distance;
        }
    }
    return best;
}

std::vector<Finding> unknown_key_findings(const ScriptFacts &facts) {
    // Findings come out in this order, and within one entry in the order of the file's settings.
    // The config file is gone through twice, once for each of its sections.
    const ReadSection sections[] = {
        {"parameter", facts.parameter, "", kParameterKeys},
        {"config", facts.config, "General", kConfigGeneralKeys},
        {"config", facts.config, "Iterations", kIterationsKeys},
        {"run-logic", facts.run_logic, "RunLogicRunRoot", kRunLogicKeys},
    };
    std::vector<Finding> out;
    for (const ReadSection &read : sections) {
        if (!read.file.readable) continue;
        for (const SettingLine &s : read.file.settings) {
            const bool in_parameter = is_parameter_section(s.section);
            // An empty section name in the table selects every parameter section; otherwise the
            // names must match apart from case.
            if (read.section.empty() ? !in_parameter : !same_key(s.section, read.section)) continue;
            if (s.key.empty() || known_anywhere(s.key)) continue;
            Finding f;
            f.severity = Finding::Severity::warning;
            f.kind = "unknown_key";
            // What follows the 10-character prefix is the parameter's name: "Account" for
            // [parameter:Account].
            if (in_parameter) f.parameter = s.section.substr(10);
            f.file = read.file.path;
            f.setting = SettingRef{read.file.path, s.section, s.key, s.value};
            f.message = s.key + " in [" + s.section + "] of the " + read.role +
                        " file is no key that rowpipe knows there, so nothing reads it";
            // A mistyped key is compared with this section's keys only, so no key is suggested
            // that would go unread here.
            if (std::optional<std::string_view> near = nearest_key(s.key, read.keys))
                f.message += ": did you mean " + std::string(*near) + "?";
            out.push_back(std::move(f));
        }
    }
    return out;
}

}  // namespace rowpipe_examine
