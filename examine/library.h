// The rowpipe library, loaded by file and driven only through its twelve
// exports, the way a load-test controller drives it.
#ifndef ROWPIPE_EXAMINE_LIBRARY_H
#define ROWPIPE_EXAMINE_LIBRARY_H

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "is_pipe.h"

namespace rowpipe_examine {

// The twelve exports, as (field of Exports, exported name).
#define ROWPIPE_CLI_EXPORTS(X)                              \
    X(init, IS_PIPE_init)                                   \
    X(close, IS_PIPE_close)                                 \
    X(reset, IS_PIPE_Reset)                                 \
    X(set_gos, IS_PIPE_Set_Gos)                             \
    X(set_user_iterations, IS_PIPE_set_user_iterations)     \
    X(reset_scheduler_type, IS_PIPE_Reset_Scheduler_Type)   \
    X(return_indexes, IS_PIPE_Return_Indexes)               \
    X(get_error_string, IS_PIPE_Get_Error_String)           \
    X(get_indexes, IS_PIPE_Get_Indexes)                     \
    X(get_indexes_with_time, IS_PIPE_Get_Indexes_With_Time) \
    X(is_unique_param, IS_PIPE_Is_Unique_Param)             \
    X(get_unique_param_iteration_num, IS_PIPE_Get_Unique_Param_Iteration_Num)

// The exports as function pointers, typed by the header's declarations.
struct Exports {
#define ROWPIPE_CLI_FIELD(field, name) decltype(&name) field = nullptr;
    ROWPIPE_CLI_EXPORTS(ROWPIPE_CLI_FIELD)
#undef ROWPIPE_CLI_FIELD
};

class Library {
public:
    // Loads the library at path and resolves every export. On failure
    // returns nothing and says why in error.
    static std::optional<Library> load(const std::filesystem::path &path, std::string &error);

    // Where a program installed with the library finds it (module.h).
    static std::optional<std::filesystem::path> default_path();

    const Exports &api() const { return exports_; }
    const std::filesystem::path &path() const { return path_; }

    // The library's message text for code.
    std::string error_text(int code) const;

    // An export of a service library that this library loaded (module.h).
    void *dependency_symbol(const char *dependency, const char *name) const;

private:
    struct Closer {
        void operator()(void *handle) const;
    };
    std::unique_ptr<void, Closer> handle_;
    std::filesystem::path path_;
    Exports exports_;
};

}  // namespace rowpipe_examine

#endif
