/* msgcat: numeric message catalogs.
 *
 * A catalog is a compiled message catalog (POSIX: gencat's output); the
 * messages are those of its set 1.
 *
 * Conventions:
 *  (1) Every function answers 0 for success and a nonzero MSGCAT_* code
 *      otherwise (FreeGenericMessage answers nothing).
 *  (2) A message is found by its number in the catalogs added with
 *      AddResourceFile, the most recently added first.
 *  (3) Message texts take at most one argument: "%s" stands for it, "%%" for
 *      a percent sign. A text with any other use of '%', with more than one
 *      "%s", or an empty text, is never used: that catalog counts as having
 *      no such message (checked at each lookup, since a catalog cannot be
 *      listed), so an older catalog's text or the caller's fallback applies.
 *      Catalog texts never reach a printf-family format.
 *  (4) A formatted text has at most MSGCAT_TEXT_SIZE bytes with its
 *      terminator; longer texts are cut to fit.
 *  (5) One caller at a time.
 */
#ifndef ROWPIPE_MSGCAT_H
#define ROWPIPE_MSGCAT_H

#include <stdarg.h>

#include "svc_export.h"

#if defined(MSGCAT_BUILDING)
#define MSGCAT_API SVC_EXPORT
#else
#define MSGCAT_API SVC_IMPORT
#endif

#define MSGCAT_TEXT_SIZE 1024

#define MSGCAT_OK 0
#define MSGCAT_ERR_ARGUMENT 1   /* a NULL or unsupported argument */
#define MSGCAT_ERR_NOT_READY 2  /* MsgHandlerInitFunction not called */
#define MSGCAT_ERR_OPEN 3       /* the catalog file cannot be opened */
#define MSGCAT_ERR_NOT_ADDED 4  /* RemoveResourceFile of a path never added */
#define MSGCAT_ERR_NO_MESSAGE 5 /* no catalog holds a usable text */
#define MSGCAT_ERR_NO_MEMORY 6  /* memory is short */

/* The flag word FormatGenericMessage understands: the arguments come as a
 * va_list, and the text is allocated for the caller. */
#define MSGCAT_FLAG_ALLOCATE 0x10000000u
#define MSGCAT_FLAG_VA_LIST 0x80000000u
/* Both: the flag word a caller passes. */
#define MSGCAT_FORMAT_FLAGS (MSGCAT_FLAG_VA_LIST | MSGCAT_FLAG_ALLOCATE)

#ifdef __cplusplus
extern "C" {
#endif

/* Readies the handler. Calling it again while ready is harmless and keeps
 * the added catalogs. Returns 0, or MSGCAT_ERR_NO_MEMORY. */
MSGCAT_API int SVC_CALL MsgHandlerInitFunction(void);

/* Releases every added catalog and the handler; harmless when not ready.
 * Returns 0. */
MSGCAT_API int SVC_CALL MsgHandlerDestroyFunction(void);

/* Adds the catalog file at path ('/' or '\' separators; a path without a
 * directory names a file of the working directory).
 * Returns 0; MSGCAT_ERR_ARGUMENT for NULL; MSGCAT_ERR_NOT_READY before
 * MsgHandlerInitFunction; MSGCAT_ERR_OPEN when the file cannot be read as a
 * catalog (also for the empty path); MSGCAT_ERR_NO_MEMORY. Adding the same
 * path twice (in either separator) keeps one entry. */
MSGCAT_API int SVC_CALL AddResourceFile(const char *path);

/* Removes the catalog added under path (in either separator). Returns 0,
 * MSGCAT_ERR_ARGUMENT for NULL, or MSGCAT_ERR_NOT_ADDED (also when the
 * handler is not ready). */
MSGCAT_API int SVC_CALL RemoveResourceFile(const char *path);

/* Formats message msg_id with the arguments in args: one const char * is
 * read, and only when the text has "%s" (a NULL one reads as the empty
 * text). module must be 0 (every catalog), language -1 (the catalog's own),
 * and flags must include MSGCAT_FLAG_VA_LIST and MSGCAT_FLAG_ALLOCATE
 * (MSGCAT_FORMAT_FLAGS is both); other flag bits are ignored.
 * Returns 0, and *text receives the formatted text, which the caller gives
 * back with FreeGenericMessage; MSGCAT_ERR_ARGUMENT for a NULL text or other
 * leading values; MSGCAT_ERR_NOT_READY before MsgHandlerInitFunction;
 * MSGCAT_ERR_NO_MESSAGE when no added catalog has a usable text for msg_id;
 * MSGCAT_ERR_NO_MEMORY. On any answer but 0, *text is set to NULL (when text
 * is not NULL). */
MSGCAT_API int SVC_CALL FormatGenericMessage(int module, int language, unsigned int flags, int msg_id, va_list args,
                                             char **text);

/* Gives back a text of FormatGenericMessage. NULL is ignored. */
MSGCAT_API void SVC_CALL FreeGenericMessage(char *text);

#ifdef __cplusplus
}
#endif

#endif
