// A parser of message catalog source, the text that gencat compiles: for
// platforms that read the source directly, and for checking a catalog's texts
// without compiling it.
//
// Accepted, as glibc's gencat does: "$set N", "$quote [c]",
// comments ("$" followed by a blank or the line end), blank lines, and
// message lines "N text" (one blank or tab separates; "N" alone is the empty
// text). Texts know the escapes \n \t \v \b \r \f \\, octal escapes and \c for
// any other c; an octal escape takes digits for as long as its value still
// fits a byte ("\00100" is '@', "\400" a blank and '0'), and one above \177
// is reported and left out, as gencat does in the C and UTF-8 locales. A
// backslash at the end of any line (message, directive or comment) joins the
// next line to it before it is read. With a quote character set, a backslash
// before it gives the character itself (before any other escape: after
// "$quote 1", "\1" is the digit); a text opened and closed by it loses the
// pair; an unescaped quote character ends any text (what follows it is
// dropped); a text opened by it that never closes loses the opening quote,
// runs to the line's end and is reported.
// Messages before any "$set" belong to set 1. Symbolic message names are not
// supported, nor is "$delset" (which glibc's gencat does not carry out).
#ifndef ROWPIPE_MSGCAT_MESSAGE_SOURCE_H
#define ROWPIPE_MSGCAT_MESSAGE_SOURCE_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace msgcat {

struct source_message {
    int set;
    int id;
    std::string text;
    bool operator==(const source_message &) const = default;
};

// A line that was ignored, and why. Lines count from 1.
struct source_error {
    std::size_t line;
    std::string what;
};

struct parsed_source {
    std::vector<source_message> messages;  // ordered by set, then id
    std::vector<source_error> errors;      // in line order
};

// Parses source. A message number given twice in a set keeps the first text
// and reports the second line, as gencat does.
parsed_source parse_catalog_source(std::string_view source);

}  // namespace msgcat

#endif
