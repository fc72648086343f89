/* rowpipe: unique test data for virtual users.
 *
 * A load-test controller loads this library and, for every vuser it starts,
 * asks it for that vuser's rows of every unique parameter of a script.
 *
 * Conventions:
 *  (1) Every function but IS_PIPE_Set_Gos (no result) and
 *      IS_PIPE_Is_Unique_Param (1 or 0) returns a result code below;
 *      IS_PIPE_OK (4000) is success, and 4007 and 4008 are successes with a
 *      warning. 4012 is reserved. Each function lists every code it
 *      returns.
 *  (2) Texts are single-byte and zero-terminated. Output buffers belong to
 *      the caller, who must make room for what each function says it writes;
 *      no function receives a buffer size. The library keeps no reference
 *      to any buffer after a call.
 *  (3) Missing (NULL) pointer arguments are refused before anything changes.
 *  (4) The library keeps one state per process. One caller at a time: it
 *      takes no lock, so no two threads may be inside it at once.
 *  (5) Nothing runs when the library is loaded or unloaded; IS_PIPE_init
 *      opens it and IS_PIPE_close is the only clean-up. It may be opened
 *      again after closing.
 *  (6) int is 32 bits on every target. On 32-bit Windows the functions use
 *      the C calling convention (__cdecl) and are exported by these plain,
 *      undecorated names.
 */
#ifndef IS_PIPE_H
#define IS_PIPE_H

/* The version of this interface and library (the build takes it from here). */
#define IS_PIPE_VERSION_MAJOR 1
#define IS_PIPE_VERSION_MINOR 0
#define IS_PIPE_VERSION_PATCH 0

#if defined(_WIN32)
#define IS_PIPE_CALL __cdecl
#if defined(IS_PIPE_BUILDING)
#define IS_PIPE_API __declspec(dllexport)
#else
#define IS_PIPE_API __declspec(dllimport)
#endif
#else
#define IS_PIPE_CALL
#define IS_PIPE_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes. */
#define IS_PIPE_OK 4000                /* success */
#define IS_PIPE_NO_RUN_LOGIC 4001      /* the config file names no run-logic file */
#define IS_PIPE_OPEN_FAILED 4002       /* a table of the library cannot be opened */
#define IS_PIPE_NO_MEMORY 4003         /* a row cursor cannot be allocated or stored */
#define IS_PIPE_BAD_ARGUMENT 4004      /* a required argument is missing or unusable */
#define IS_PIPE_OUT_OF_ROWS 4005       /* a data file has no row left (with the row limit) */
#define IS_PIPE_NOT_OPEN 4006          /* IS_PIPE_close while not open */
#define IS_PIPE_SERVICE_WARNING_1 4007 /* success; a data file could not be read */
#define IS_PIPE_SERVICE_WARNING_2 4008 /* success; parameters were left out */
#define IS_PIPE_TEST_INFO_FAILED 4009  /* the script's test information is not available */
#define IS_PIPE_ALREADY_OPEN 4010      /* IS_PIPE_init while open */
#define IS_PIPE_SERVICE_FAILED 4011    /* the script service failed, or the library is closed */
#define IS_PIPE_NO_PACING 4013         /* a duration was given but the pacing gives no pace */

/* Codes IS_PIPE_init returns when only the message catalog could not be added;
 * the library is open all the same (see IS_PIPE_init). They are the message
 * catalog's own codes, none of the result codes above. */
#define IS_PIPE_CATALOG_UNREADABLE 3 /* the catalog cannot be found or read as one */
#define IS_PIPE_CATALOG_NO_MEMORY 6  /* memory ran short for the catalog */

/* The highest row number ever handed out. A block that would end past it is
 * refused with IS_PIPE_OUT_OF_ROWS, with or without the row limit. */
#define IS_PIPE_LAST_ROW 2147483646

/* IS_PIPE_init flag: hand out only rows that the data files have. */
#define IS_PIPE_FLAG_LIMIT_TO_ROWS 0x40

/* Room IS_PIPE_Get_Error_String needs: the longest text with terminator. */
#define IS_PIPE_ERROR_TEXT_SIZE 1024

/* Room for a parameter name with terminator (IS_PIPE_Get_Unique_Param_Iteration_Num). */
#define IS_PIPE_PARAM_NAME_SIZE 100

/* Room for one range fragment at most: ` "-`, a name of up to
 * IS_PIPE_PARAM_NAME_SIZE - 1 bytes, `" `, and two row numbers of up to 11
 * characters joined by `-`. */
#define IS_PIPE_FRAGMENT_MAX (6 + (IS_PIPE_PARAM_NAME_SIZE - 1) + 2 * 11)

/* Room for the output of an index request for a script with n unique
 * parameters: every fragment at its largest and the terminator. Pass n as a
 * size_t, so that the product cannot overflow. */
#define IS_PIPE_OUTPUT_SIZE(n) ((n)*IS_PIPE_FRAGMENT_MAX + 1)

/* Opens the library: starts the script service with service_arg, opens the
 * row cursor table, the test-information cache and the vuser-count table,
 * and adds the message catalog dat/is_m from the parent of the library's
 * own directory. The catalog is never looked for anywhere else: when the
 * library's own directory cannot be found, no catalog is added. flags is
 * stored whole; only IS_PIPE_FLAG_LIMIT_TO_ROWS means anything.
 * Returns IS_PIPE_OK; IS_PIPE_ALREADY_OPEN when open (nothing changes, the
 * new flags are not applied); IS_PIPE_SERVICE_FAILED when the service does
 * not start (still closed); IS_PIPE_OPEN_FAILED when a table cannot be opened
 * (still closed). When only the catalog fails, the library is open (its
 * requests work, and IS_PIPE_Get_Error_String falls back to built-in texts)
 * and it returns IS_PIPE_CATALOG_UNREADABLE (the catalog file is missing
 * or damaged, or the library's own directory is unknown) or
 * IS_PIPE_CATALOG_NO_MEMORY.
 * With the environment variable ROWPIPE_CURSOR_STORE set, the row cursors
 * are shared with other controllers through the store it names
 * (docs/cursor-store.md); a store that cannot be used returns
 * IS_PIPE_OPEN_FAILED (still closed), and IS_PIPE_Get_Error_String then says
 * why. In that mode a request whose store fails returns IS_PIPE_NO_MEMORY
 * with the output empty. */
IS_PIPE_API int IS_PIPE_CALL IS_PIPE_init(int service_arg, int flags);

/* Closes the library: releases the cached test information, the row cursors
 * and the vuser counts, stops the service and removes the catalog. Sets the
 * planning mode back to per-iteration planning. gos, the user iteration count
 * and the name of the last exhausted parameter keep their values.
 * Shared cursors (ROWPIPE_CURSOR_STORE) stay in their store: the library
 * disconnects, and a new opening goes on where they were.
 * Returns IS_PIPE_OK, or IS_PIPE_NOT_OPEN when closed (nothing is touched). */
IS_PIPE_API int IS_PIPE_CALL IS_PIPE_close(void);

/* Rewinds every row cursor to its parameter's first row. The cached test
 * information and vuser counts stay. unused is not read. Shared cursors
 * (ROWPIPE_CURSOR_STORE) are rewound once per run generation, however many
 * controllers reset (docs/cursor-store.md).
 * Returns IS_PIPE_OK always (also while closed, when there is nothing to do). */
IS_PIPE_API int IS_PIPE_CALL IS_PIPE_Reset(int unused);

/* Sets the number of vusers among which a data file's rows are divided when
 * no iteration count applies; -1 unsets it. Any value is stored unchanged,
 * open or not, and lasts through IS_PIPE_close. Any value but -1 turns this
 * planning on (unless per-vuser-count planning is on): each request first
 * gives every parameter that is not "Once" its row count divided by gos (its
 * fixed allocation where it has one, 1 for "Once"), then plans by
 * iterations, whose sizes win wherever it plans one.
 * A value below 1, 0 included, gives a share of 0 rows, so where no
 * iteration count applies such a parameter gets an empty block
 * (` "-NAME" N-(N-1)`). */
IS_PIPE_API void IS_PIPE_CALL IS_PIPE_Set_Gos(int gos);

/* Sets the iteration count that replaces the configured one; -1 unsets it.
 * Stored unchanged, open or not; lasts through IS_PIPE_close.
 * Returns IS_PIPE_OK always. */
IS_PIPE_API int IS_PIPE_CALL IS_PIPE_set_user_iterations(int iterations);

/* Switches index requests back from per-vuser-count planning (turned on by
 * IS_PIPE_Get_Unique_Param_Iteration_Num) to per-iteration planning.
 * Returns IS_PIPE_OK always. */
IS_PIPE_API int IS_PIPE_CALL IS_PIPE_Reset_Scheduler_Type(void);

/* Does nothing: rows handed out are never taken back. Returns IS_PIPE_OK. */
IS_PIPE_API int IS_PIPE_CALL IS_PIPE_Return_Indexes(void);

/* Writes the message text for code into text, whatever the code (any
 * integer is looked up). A message may name the last parameter that ran out
 * of rows. When the catalog has no text for the code (the catalog is
 * missing, or the library is closed) a built-in text naming the code is
 * written. text must hold IS_PIPE_ERROR_TEXT_SIZE bytes; the text written is
 * always terminated and never longer.
 * Returns IS_PIPE_OK, or IS_PIPE_BAD_ARGUMENT when text is NULL (nothing
 * written). Works whether or not the library is open. */
IS_PIPE_API int IS_PIPE_CALL IS_PIPE_Get_Error_String(int code, char *text);

/* IS_PIPE_Get_Indexes_With_Time without a duration (duration -1). */
IS_PIPE_API int IS_PIPE_CALL IS_PIPE_Get_Indexes(const char *scope, const char *script_file, const char *config_file,
                                                 char *output);

/* Serves one vuser of a script: for every unique parameter, the next free
 * block of rows of its data file under scope, written into output as one
 * range fragment per parameter:
 *     ` "-NAME" FIRST-LAST` for rows of a data file,
 *     ` "-Autoaaa"` for a generated parameter,
 * one after another with nothing between them.
 * scope is opaque: cursors are kept per scope, data file and first row, so
 * parameters that share all three draw disjoint blocks from one cursor, and
 * parameters that differ in any of them never share one. A block of 0 rows
 * is written as FIRST-(FIRST-1) and moves nothing.
 * duration is how long the vuser runs, in the unit of the pacing settings;
 * -1 means none.
 * output must hold every fragment and the terminator: per parameter 6
 * characters, its name and two numbers of up to 11 characters each.
 * Returns:
 *   IS_PIPE_OK                 output holds every fragment;
 *   IS_PIPE_SERVICE_WARNING_1/2 as IS_PIPE_OK; this request fetched the
 *                              script's information and the service warned;
 *   IS_PIPE_BAD_ARGUMENT       a NULL argument (output left as it was); or
 *                              per-vuser-count planning has no vuser count
 *                              for the script (output empty); or a parameter
 *                              has no descriptor, an unknown source or a
 *                              negative block size (such a parameter gets no
 *                              fragment and its cursor does not move);
 *   IS_PIPE_SERVICE_FAILED     the library is closed (output empty);
 *   IS_PIPE_TEST_INFO_FAILED   the script's information is not available
 *                              (output empty);
 *   IS_PIPE_NO_PACING          a duration was given and the pacing gives no
 *                              pace for a parameter that needs one (output
 *                              empty);
 *   IS_PIPE_NO_MEMORY          a row cursor could not be made or kept (that
 *                              parameter gets no fragment), or memory ran out
 *                              while the request was served;
 *   IS_PIPE_OUT_OF_ROWS        with IS_PIPE_FLAG_LIMIT_TO_ROWS, a data file
 *                              has no row left; or, with or without the flag,
 *                              the block would end past IS_PIPE_LAST_ROW. The
 *                              output then holds only the fragments of the
 *                              parameters after it, and that cursor does not
 *                              move.
 * When several parameters fail, the code is that of the last one in order;
 * the other parameters still get their blocks, and no row is ever given back
 * (IS_PIPE_Reset rewinds). */
IS_PIPE_API int IS_PIPE_CALL IS_PIPE_Get_Indexes_With_Time(const char *scope, const char *script_file,
                                                           const char *config_file, char *output, int duration);

/* Returns 1 when the script has a parameter of type unique, 0 when it has
 * none, when an argument is NULL, when the library is closed or when the
 * script's information is not available (or memory runs out).
 * Like every request, it fetches the script's information from the service
 * once and caches it until IS_PIPE_close; a warning that came with it is
 * then not returned by any later index request for the script. */
IS_PIPE_API int IS_PIPE_CALL IS_PIPE_Is_Unique_Param(const char *script_file, const char *config_file);

/* Computes how many iterations the script's unique data sustains for
 * vuser_count vusers: the smallest share (row count divided by the fixed
 * per-vuser allocation, or else by vuser_count) over the unique parameters
 * whose update mode is not "Once". Also switches later index requests, for
 * every script, to dividing each data file among the vusers (until
 * IS_PIPE_Reset_Scheduler_Type or IS_PIPE_close), and records vuser_count for
 * this script and config file.
 * vuser_count and duration must not be 0; only the sign of duration counts
 * (above 0: the run is limited by time). param_name must hold
 * IS_PIPE_PARAM_NAME_SIZE bytes.
 * The script's information is fetched and cached as by an index request, so
 * a warning that came with it is not returned by any later index request.
 * Returns:
 *   IS_PIPE_BAD_ARGUMENT  a NULL pointer, or vuser_count or duration 0;
 *                         nothing written;
 *   IS_PIPE_NO_RUN_LOGIC  the config file names no run-logic file; nothing
 *                         written;
 *   IS_PIPE_NO_MEMORY     memory ran out; the planning mode and vuser count
 *                         may already be set, the outputs may be partly
 *                         written, and no vuser count is recorded;
 *   IS_PIPE_OK            with, in *iteration_num, param_name, *row_count:
 *     -1, "", untouched   duration above 0 and the pace type "Const" or
 *                         "Random" (nothing else changes);
 *     0, "", untouched    the script's information is not available;
 *     2147483647, "", untouched  no qualifying parameter;
 *     the smallest share, the name and row count of the last qualifying
 *                         parameter in order, otherwise. */
IS_PIPE_API int IS_PIPE_CALL IS_PIPE_Get_Unique_Param_Iteration_Num(const char *script_file, const char *config_file,
                                                                    int vuser_count, int duration, int *iteration_num,
                                                                    char *param_name, int *row_count);

#ifdef __cplusplus
}
#endif

#endif
