// Whether a data file's first record is what its parameter's Header says it
// is. Header=no on a file with a header hands the column names out as row 1,
// and Header=yes on a file without one loses a row and shifts every other:
// both silently, since the counts are still plausible. A heuristic, tuned to
// stay silent on ordinary files (docs/command.md, header_suspect):
//
// - A column of numbers is one whose fields, in the records sampled after
//   the first, are all numbers where not empty, with at least one number.
// - With Header=yes, the header record looks like a row when the file has
//   a column of numbers and every such column has a number for its name.
// - With Header=no, the first record looks like a header when the file has
//   a column of numbers, every field of the first record is text (neither a
//   number nor empty), no two of them are the same, and so every column of
//   numbers starts with a name.
//
// Both need two records after the first; columns of text alone never
// decide, as names and values of text look alike.
#ifndef ROWPIPE_EXAMINE_HEADER_CHECK_H
#define ROWPIPE_EXAMINE_HEADER_CHECK_H

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "findings.h"
#include "script_service.h"

namespace rowpipe_examine {

// A decimal number: an optional sign, digits with at most one point (".5"
// and "5." too), an optional exponent; blanks around it allowed.
bool is_number(std::string_view field);

// Why first (the file's first record) does not look like what header says
// it is, compared with the records after it; nothing when it looks right or
// the sample cannot tell.
std::optional<std::string> header_suspicion(bool header, const std::vector<std::string> &first,
                                            const std::vector<std::vector<std::string>> &after);

// Records sampled from the start of each data file.
inline constexpr int kHeaderSampleRows = 50;

// One header_suspect warning for each delivered unique file parameter whose
// data file's first record looks wrong for its Header.
std::vector<Finding> header_findings(const ScriptFacts &facts, const ScriptService &service);

}  // namespace rowpipe_examine

#endif
