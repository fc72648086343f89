// Names of the library's result codes, for people and for JSON.
#ifndef ROWPIPE_EXAMINE_RESULT_CODES_H
#define ROWPIPE_EXAMINE_RESULT_CODES_H

#include <optional>
#include <string>
#include <string_view>

namespace rowpipe_examine {

// "IS_PIPE_OUT_OF_ROWS" for 4005; "code N" for a number that names no code.
std::string code_name(int code);

// The code of a name as code_name writes it (IS_PIPE_OK), or nothing.
std::optional<int> code_of_name(std::string_view name);

// A request that answered this code handed out every fragment: success, or
// success with a warning.
bool request_served(int code);

}  // namespace rowpipe_examine

#endif
