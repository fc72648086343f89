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

#define CSTORE_OK 0
#define CSTORE_BAD_CONFIG (-1)  /* the configuration cannot be used */
#define CSTORE_UNAVAILABLE (-2) /* no answer in time, connection lost, or refused by the server */
#define CSTORE_REFUSED (-3)     /* the namespace is refused: it went backwards, or awaits this controller's rewind */

/* Answers per item of cstore_take. */
#define CSTORE_TAKEN 0       /* first_row..first_row+block-1 are this caller's */
#define CSTORE_OUT_OF_ROWS 1 /* no row left under the row limit, or the numbering end */
#define CSTORE_NEGATIVE 2    /* a negative block was asked for; nothing moved */
#define CSTORE_ROW_COUNT 3   /* the shared cursor was made with another row count */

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
 * one round trip; items of one key draw consecutive blocks. CSTORE_OK: every
 * item has its answer. Any other code: no item has an answer, and blocks the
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

#ifdef __cplusplus
}
#endif

#endif
