// The operating system's side of loading a library by file, as a controller
// does. One implementation per platform (posix/module.cc).
#ifndef ROWPIPE_EXAMINE_MODULE_H
#define ROWPIPE_EXAMINE_MODULE_H

#include <filesystem>
#include <optional>
#include <string>

namespace rowpipe_examine {

// Loads the shared library at path, resolving all its symbols now.
// Returns its handle, or nullptr with the system's reason in error.
void *module_open(const std::filesystem::path &path, std::string &error);

// The address of an exported name, or nullptr.
void *module_symbol(void *handle, const char *name);

void module_close(void *handle);

// The address of name exported by dependency (a library that the library
// behind handle loaded, such as "scriptsvc"), as that library sees it: the
// very instance it uses. Nothing when it is not found.
void *module_dependency_symbol(void *handle, const char *dependency, const char *name);

// Where an installation keeps the library, seen from the running program:
// ../lib/librowpipe.so from the program's folder on POSIX systems. Nothing
// when the system cannot say where the program lies.
std::optional<std::filesystem::path> installed_library();

// How the help names that place.
std::string installed_library_help();

// The file of the plug-in called name in folder, as the library names it
// (lib<name>.so on POSIX systems, <name>.dll on Windows).
std::filesystem::path plugin_file(const std::filesystem::path &folder, const std::string &name);

}  // namespace rowpipe_examine

#endif
