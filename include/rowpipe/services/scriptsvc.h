/* scriptsvc: a script's test information and its settings files.
 *
 * Conventions:
 *  (1) Texts are single-byte and zero-terminated. Paths may use '/' or '\'
 *      as separator; on POSIX a '\' is opened as '/'.
 *  (2) Results are 0 for success, or the negative TSVC_* codes below.
 *  (3) tsvc_get_usr_param works whether or not the service is initialised;
 *      the other calls expect tsvc_init first.
 *  (4) One caller at a time.
 *  (5) The file formats are described in docs/file-formats.md.
 *  (6) Parsed settings files are kept in memory, at most 64 MiB of them (the
 *      least recently used go first) and beside them the last one too large
 *      for that alone, from their first read until tsvc_close. Each read
 *      checks its file's identity, size and times first, and a file changed
 *      less than 3 seconds before it was read is read again, so every read
 *      outside a call mark (tsvc_begin_call) sees the file as it is at that
 *      moment.
 *  (7) Only regular files are read, and no call waits for another process:
 *      a folder, FIFO, socket or device is unreadable, found out without
 *      blocking. A settings file larger than 16 MiB (16,777,216 bytes) is
 *      unreadable, decided from its size before it is read.
 *  (8) While the service is started, each data file is counted once per
 *      version (see tsvc_describe_script in scriptsvc_describe.h, which
 *      also gives the reasons behind TSVC_WARNING_1 and TSVC_WARNING_2).
 *  (9) The service's state is made at its first use and released by
 *      tsvc_close; nothing runs when the library is loaded or unloaded.
 * (10) Data files are counted on the caller's thread unless the environment
 *      variable ROWPIPE_COUNT_THREADS, read at tsvc_init, asks for threads
 *      ("auto": at most 4 and at most the hardware threads; a number N: at
 *      most N, up to 64; unset, "0", "1" or anything else: none). Threads
 *      count only files of 32 MiB and more, run only inside the call that
 *      counts, and are joined before it returns (docs/file-formats.md).
 */
#ifndef ROWPIPE_SCRIPTSVC_H
#define ROWPIPE_SCRIPTSVC_H

#include "kvtab.h"
#include "svc_export.h"
#include "test_info.h"

#if defined(SCRIPTSVC_BUILDING)
#define SCRIPTSVC_API SVC_EXPORT
#else
#define SCRIPTSVC_API SVC_IMPORT
#endif

/* Warnings: the answer is usable. */
#define TSVC_WARNING_1 (-81019)    /* list delivered; a data file could not be read */
#define TSVC_WARNING_2 (-81020)    /* list delivered; parameter sections left out */
#define TSVC_INIT_WARNING (-81021) /* tsvc_init while already initialised */

/* Failures: no list. */
#define TSVC_ERR_ARGUMENT (-81001)       /* a NULL argument */
#define TSVC_ERR_SCRIPT_FILE (-81002)    /* the script file cannot be read */
#define TSVC_ERR_PARAMETER_FILE (-81003) /* the parameter file is named but cannot be read */
#define TSVC_ERR_NO_MEMORY (-81004)      /* memory is short */

#ifdef __cplusplus
extern "C" {
#endif

/* Starts the service. arg is reserved and ignored.
 * Returns 0, or TSVC_INIT_WARNING when already started (nothing changes). */
SCRIPTSVC_API int SVC_CALL tsvc_init(int arg);

/* Stops the service and releases every cached settings file.
 * Returns 0 (also when not started). */
SCRIPTSVC_API int SVC_CALL tsvc_close(void);

/* Builds the test-info list of a script: one param_item per parameter section
 * of the parameter file that the script file's "General" / "ParameterFile"
 * names (joined to the script file's directory with a backslash), but for
 * the sections left out (TSVC_WARNING_2: a name or value the library cannot
 * use, docs/file-formats.md). A counted row count is the number of rows from
 * the parameter's first row on; an Auto parameter's data file path is "".
 * config_file is accepted for the caller's identification of the script and
 * is not read.
 * On 0, TSVC_WARNING_1 or TSVC_WARNING_2 *list receives a list (perhaps
 * empty) that the caller gives back with tsvc_free_test_info. On a failure
 * code *list is set to NULL (if list itself is not NULL). */
SCRIPTSVC_API int SVC_CALL tsvc_get_test_info(const char *script_file, const char *config_file, ll_list **list);

/* Releases a list of tsvc_get_test_info with its records. NULL is ignored.
 * Returns 0. */
SCRIPTSVC_API int SVC_CALL tsvc_free_test_info(ll_list *list);

/* Reads one setting: the value of key in section of the settings file at
 * path. Section and key match ASCII case-insensitively.
 * Writes the value, or default_value (NULL reads as "") when there is none,
 * into out, cut to size-1 bytes and always terminated.
 * Returns the number of bytes written without the terminator when a
 * non-empty value was found; 0 when there is none (absent or unreadable
 * file, a file that is not a regular file or is larger than 16 MiB, absent
 * section or key, an empty value, an empty or NULL path, section or key). A NULL out or a size below 1 writes nothing and returns 0. */
SCRIPTSVC_API int SVC_CALL tsvc_get_usr_param(const char *path, const char *section, const char *key,
                                              const char *default_value, char *out, int size);

/* Marks the start and the end of one library call that reads settings.
 * Between the two, each settings file is checked against the file system at
 * most once and the version seen first is served to every read, so one call
 * sees one consistent version of each file. Outside a mark every read checks.
 * Marks nest; only the outermost pair counts. tsvc_end_call without a
 * tsvc_begin_call is ignored. Both work whether or not the service is
 * initialised. */
SCRIPTSVC_API void SVC_CALL tsvc_begin_call(void);
SCRIPTSVC_API void SVC_CALL tsvc_end_call(void);

#ifdef __cplusplus
}
#endif

#endif
