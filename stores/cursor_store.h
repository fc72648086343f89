/* cursor_store: row cursors kept outside the process, shared by several
 * controllers that draw rows from one data set.
 *
 * A store is a plug-in: a shared library "rowpipe_store_<scheme>" in the
 * library's own folder, loaded at IS_PIPE_init when the environment variable
 * ROWPIPE_CURSOR_STORE names it, and looked up by the function names below.
 * Without that variable the library keeps its cursors in its own process and
 * loads no plug-in.
 *
 * Conventions:
 *  (1) Texts are single-byte and zero-terminated.
 *  (2) Every function but cstore_close answers a CSTORE_* code.
 *  (3) A store applies the same block rule as the in-process cursors (the
 *      library's take_block): a negative block is refused, a block is clipped
 *      or refused under the row limit, and no block passes the numbering end
 *      (row 2147483646 is the last row ever handed out).
 *  (4) Failure texts never hold a password.
 *  (5) One caller at a time per store handle.
 */
#ifndef ROWPIPE_CURSOR_STORE_H
#define ROWPIPE_CURSOR_STORE_H

#include <stddef.h>

#include "svc_export.h"

#if defined(CSTORE_BUILDING)
#define CSTORE_API SVC_EXPORT
#else
#define CSTORE_API SVC_IMPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The environment variable that configures the store, and the longest
 * configuration text a store reads. */
#define CSTORE_VARIABLE "ROWPIPE_CURSOR_STORE"
#define CSTORE_MAX_CONFIG_LENGTH 4096

#define CSTORE_OK 0
#define CSTORE_BAD_CONFIG (-1)  /* the configuration cannot be used */
#define CSTORE_UNAVAILABLE (-2) /* no answer in time, connection lost, or refused by the server */
#define CSTORE_REFUSED (-3)     /* the namespace is refused: absent, went backwards, restarted, awaits a rewind */
#define CSTORE_CONFLICT (-4)    /* admin: the action does not fit the namespace's state (exists, in use) */

/* Answers per item of cstore_take. */
#define CSTORE_TAKEN 0       /* first_row..first_row+block-1 are this caller's */
#define CSTORE_OUT_OF_ROWS 1 /* no row left under the row limit, or the numbering end */
#define CSTORE_NEGATIVE 2    /* a negative block was asked for; nothing moved */
#define CSTORE_ROW_COUNT 3   /* the shared cursor was made with another row count */
#define CSTORE_FIRST_ROW 4   /* the data file's cursors were made with other first rows */
#define CSTORE_NOT_TAKEN 5   /* nothing moved: another item of the request was refused for 3 or 4 */

typedef struct cstore_handle cstore_handle;

/* One block request of cstore_take: the cursor's identity (first row, scope
 * and data file; the store decides whether the file's name or whole path
 * counts) and its rule, and the answer. */
typedef struct cstore_item {
    /* in */
    const char *scope;     /* the request's scope */
    const char *data_file; /* the data file's path, as the descriptor holds it */
    int first_row;         /* F: the first row of the cursor's parameter */
    int row_count;         /* R: rows from F on; negative when not known (no limit) */
    int block_size;        /* b: the rows asked for */
    int limit_to_rows;     /* nonzero: at most F+R-1 is handed out */
    /* out */
    int answer;    /* CSTORE_TAKEN, CSTORE_OUT_OF_ROWS, CSTORE_NEGATIVE, CSTORE_ROW_COUNT */
    int start_row; /* CSTORE_TAKEN: the block's first row */
    int block;     /* CSTORE_TAKEN: the rows handed out, b or fewer when clipped */
} cstore_item;

/* Opens a store from the whole configuration text (the value of
 * ROWPIPE_CURSOR_STORE): checks it, connects, authenticates and checks the
 * store's durability. Answers CSTORE_OK with *store set, or a failure code
 * with *store NULL and the reason in error (error_size bytes). */
CSTORE_API int SVC_CALL cstore_open(const char *config, cstore_handle **store, char *error, size_t error_size);

/* Takes the blocks of items[0..count-1] in that order, atomically and in
 * one round trip; items of one key draw consecutive blocks. When an item is
 * answered CSTORE_ROW_COUNT or CSTORE_FIRST_ROW, no item takes a row (the
 * others are CSTORE_NOT_TAKEN, or refused by the block rule). CSTORE_OK:
 * every item has its answer. Any other code: no item has an answer, and blocks the
 * store may have given are lost to everyone (a gap, never a repeat); the
 * reason is in cstore_last_error. count 0 answers CSTORE_OK without a round
 * trip. */
CSTORE_API int SVC_CALL cstore_take(cstore_handle *store, cstore_item *items, size_t count);

/* Rewinds the namespace's cursors once per generation: the first controller
 * of a generation to rewind starts the next one, later ones join it. A
 * controller that took nothing since it joined its generation joins the
 * newest without rewinding. When the store cannot be reached, the rewind is
 * made by the next cstore_take. */
CSTORE_API int SVC_CALL cstore_rewind(cstore_handle *store);

/* Disconnects and frees the handle; the shared cursors stay in the store.
 * NULL is passed over. */
CSTORE_API void SVC_CALL cstore_close(cstore_handle *store);

/* The reason of the last failure of this handle, or the empty text. */
CSTORE_API const char *SVC_CALL cstore_last_error(const cstore_handle *store);

/* A one-line description of the store for reports, without password:
 * "redis://user@host:port/db namespace run42". */
CSTORE_API const char *SVC_CALL cstore_describe(const cstore_handle *store);

/* A one-line description of a configuration text without password, as
 * cstore_describe gives it, without connecting. CSTORE_BAD_CONFIG (with the
 * reason in out) when the text cannot be used. */
CSTORE_API int SVC_CALL cstore_describe_config(const char *config, char *out, size_t out_size);

/* Administration of a store's server, for an operator's tools; a
 * controller never calls these.
 *
 * cstore_admin_open connects with the configuration's address and an admin's
 * credentials: admin_user ("" or NULL: the default user) and its password
 * from the file password_file or the variable password_env (at most one;
 * neither: no AUTH). The configuration's namespace may be absent.
 *
 * Every action answers a CSTORE_* code and leaves a JSON object in
 * cstore_admin_answer (an object with "error" on failure); the texts stay
 * valid until the next call on the handle.
 *   install     loads or upgrades the function library, recording what a
 *               restart of this server loses (its persistence settings)
 *   create      makes the namespace (key mode of the configuration)
 *   drop        deletes it; refused (CSTORE_CONFLICT) while it was used in
 *               the last grace_seconds, unless force
 *   show        identity, generation, sequence, state, every cursor
 *   reset       starts the next generation: every cursor at its first row
 *   accept      accepts a restart of the server for the namespace
 *   check       what a run needs of the server, each as a named check
 * name_space: NULL for the configuration's own. */
typedef struct cstore_admin cstore_admin;
CSTORE_API int SVC_CALL cstore_admin_open(const char *config, const char *admin_user, const char *password_file,
                                          const char *password_env, cstore_admin **admin, char *error,
                                          size_t error_size);
CSTORE_API int SVC_CALL cstore_admin_install(cstore_admin *admin);
CSTORE_API int SVC_CALL cstore_admin_create(cstore_admin *admin, const char *name_space);
CSTORE_API int SVC_CALL cstore_admin_drop(cstore_admin *admin, const char *name_space, int force, int grace_seconds);
CSTORE_API int SVC_CALL cstore_admin_show(cstore_admin *admin, const char *name_space);
CSTORE_API int SVC_CALL cstore_admin_reset(cstore_admin *admin, const char *name_space);
CSTORE_API int SVC_CALL cstore_admin_accept(cstore_admin *admin, const char *name_space);
CSTORE_API int SVC_CALL cstore_admin_check(cstore_admin *admin, const char *name_space);
CSTORE_API const char *SVC_CALL cstore_admin_answer(const cstore_admin *admin);
CSTORE_API void SVC_CALL cstore_admin_close(cstore_admin *admin);

#ifdef __cplusplus
}
#endif

#endif
