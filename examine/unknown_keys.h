// Keys that nothing reads because no format knows them: a typo such as
// GeneratNewVal leaves the setting it meant at its default, and shows much
// later, if at all, as a clipped block. `rowpipe check` warns of each one
// (unknown_key) and names the known key it is nearest to.
#ifndef ROWPIPE_EXAMINE_UNKNOWN_KEYS_H
#define ROWPIPE_EXAMINE_UNKNOWN_KEYS_H

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "findings.h"
#include "script_service.h"

namespace rowpipe_examine {

// The edit distance of a and b, letters compared without regard to ASCII
// case: inserting, deleting or replacing a character, or swapping two
// neighbours, each counts 1.
std::size_t key_distance(std::string_view a, std::string_view b);

// The key of known nearest to key, when it is near enough to be key
// mistyped: at most 2 edits, or a quarter of the known key's length;
// the first of equally near keys. Nothing when none is.
std::optional<std::string_view> nearest_key(std::string_view key, std::span<const std::string_view> known);

// One unknown_key warning for each key, in a section that rowpipe reads
// (every [parameter:NAME] section, the config's [General] and [Iterations],
// the run-logic file's [RunLogicRunRoot]), that neither the script service
// nor planning knows in any file. Keys that planning knows but reads
// elsewhere are setting_not_read findings instead.
std::vector<Finding> unknown_key_findings(const ScriptFacts &facts);

}  // namespace rowpipe_examine

#endif
