/* osglue: the few operating-system facts the library needs.
 *
 * Conventions:
 *  (1) Texts are single-byte and zero-terminated; '/' and '\' both separate
 *      path elements on every platform.
 *  (2) Output buffers are the caller's; each function names the size it needs.
 *  (3) No function keeps state or allocates, except that a loaded module
 *      stays loaded until os_unload_module.
 */
#ifndef ROWPIPE_OSGLUE_H
#define ROWPIPE_OSGLUE_H

#include <stddef.h>

#include "svc_export.h"

#if defined(OSGLUE_BUILDING)
#define OSGLUE_API SVC_EXPORT
#else
#define OSGLUE_API SVC_IMPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Writes the directory of the module (shared library or program) that
 * contains address, without a trailing separator, into out: an absolute
 * path with symbolic links resolved.
 * Returns out, or NULL when the module is unknown or its directory does not
 * fit size bytes with the terminator (out then holds the empty text when
 * size is at least 1). */
OSGLUE_API char *SVC_CALL os_get_module_dir_name(const void *address, char *out, size_t size);

/* Writes the directory part of path into out (which may be path itself):
 * everything before the last separator, with trailing separators removed. A path without a separator
 * gives "."; a path whose only separator is the leading one gives that
 * separator ("/" or "\").
 * Returns out, or NULL when path or out is NULL or the result does not fit
 * size bytes with the terminator (out then holds the empty text when size is
 * at least 1). A buffer of strlen(path) + 2 bytes always suffices. */
OSGLUE_API char *SVC_CALL os_get_dir_name(const char *path, char *out, size_t size);

/* Writes value in radix (2 to 36) into out, with a leading '-' when negative,
 * lowercase digits, no padding. out must hold 34 bytes.
 * Returns out; for a radix out of range, out holds the empty text. A NULL
 * out gives NULL. */
OSGLUE_API char *SVC_CALL os_itoa(int value, char *out, int radix);

/* Copies path into out with every separator turned into the platform's own
 * ('/' on POSIX, '\' on Windows); out may be path itself. Returns out, or
 * NULL when path or out is NULL or the result does not fit size bytes (out
 * then holds the empty text when size is at least 1). */
OSGLUE_API char *SVC_CALL os_native_path(const char *path, char *out, size_t size);

/* Copies the value of the environment variable name into out.
 * Returns the value's length without the terminator, or -1 when the variable
 * is not set (or name is NULL). out holds the value only when the length is
 * below size; otherwise it holds the empty text (size at least 1), so a
 * caller compares the answer with size to tell a value that did not fit. */
OSGLUE_API long SVC_CALL os_getenv(const char *name, char *out, size_t size);

/* Copies the names of the set environment variables that begin with prefix
 * (ASCII letters compared without case) into out, each followed by '\n'.
 * Returns the length of all of them, or -1 when prefix is NULL. out holds
 * them only when the length is below size; otherwise it holds the empty text
 * (size at least 1), as os_getenv. */
OSGLUE_API long SVC_CALL os_env_names(const char *prefix, char *out, size_t size);

/* Loads the shared library called name from the folder dir: "lib<name>.so"
 * on POSIX, "<name>.dll" on Windows; dir has no trailing separator.
 * Returns a handle for os_module_symbol and os_unload_module, or NULL with
 * the loader's reason in error (error_size bytes, terminator included; error
 * may be NULL when error_size is 0). */
OSGLUE_API void *SVC_CALL os_load_module(const char *dir, const char *name, char *error, size_t error_size);

/* The address of the exported function name in a loaded module, or NULL. */
OSGLUE_API void *SVC_CALL os_module_symbol(void *module, const char *name);

/* Unloads a module that os_load_module loaded; NULL is passed over. */
OSGLUE_API void SVC_CALL os_unload_module(void *module);

#ifdef __cplusplus
}
#endif

#endif
