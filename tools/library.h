// The rowpipe library, loaded by file and driven only through its twelve
// exports, the way a load-test controller drives it.
#ifndef ROWPIPE_TOOLS_LIBRARY_H
#define ROWPIPE_TOOLS_LIBRARY_H

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "is_pipe.h"

namespace rowpipe_cli {

struct Exports {
    decltype(&IS_PIPE_init) init = nullptr;
    decltype(&IS_PIPE_close) close = nullptr;
    decltype(&IS_PIPE_Reset) reset = nullptr;
    decltype(&IS_PIPE_Set_Gos) set_gos = nullptr;
    decltype(&IS_PIPE_set_user_iterations) set_user_iterations = nullptr;
    decltype(&IS_PIPE_Reset_Scheduler_Type) reset_scheduler_type = nullptr;
    decltype(&IS_PIPE_Return_Indexes) return_indexes = nullptr;
    decltype(&IS_PIPE_Get_Error_String) get_error_string = nullptr;
    decltype(&IS_PIPE_Get_Indexes) get_indexes = nullptr;
    decltype(&IS_PIPE_Get_Indexes_With_Time) get_indexes_with_time = nullptr;
    decltype(&IS_PIPE_Is_Unique_Param) is_unique_param = nullptr;
    decltype(&IS_PIPE_Get_Unique_Param_Iteration_Num) get_unique_param_iteration_num = nullptr;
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

private:
    struct Closer {
        void operator()(void *handle) const;
    };
    std::unique_ptr<void, Closer> handle_;
    std::filesystem::path path_;
    Exports exports_;
};

}  // namespace rowpipe_cli

#endif
