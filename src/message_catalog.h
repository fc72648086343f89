// The message catalog and the error text of result codes.
#ifndef ROWPIPE_MESSAGE_CATALOG_H
#define ROWPIPE_MESSAGE_CATALOG_H

namespace rowpipe {

// Readies the catalog handler and adds dat/is_m from the parent of the
// library's own directory, and nowhere else. Returns IS_PIPE_OK, the
// handler's nonzero code, or IS_PIPE_CATALOG_UNREADABLE when the library's
// own directory is unknown (nothing added). Throws std::bad_alloc when the
// path cannot be built.
int open_message_catalog();

// Removes the catalog added by open_message_catalog and, only when that
// worked, releases the handler. Returns IS_PIPE_OK or the nonzero code.
// Throws std::bad_alloc when the path cannot be built.
int close_message_catalog();

// The catalog's text for message_id with the arguments given, which the
// caller gives back with FreeGenericMessage; NULL when the catalog has none.
char *format_message(int message_id, ...);

// The built-in text of a result code, used when the catalog has none; NULL
// for a number that is no result code. Only the out-of-rows text holds "%s".
const char *builtin_error_text(int code);

}  // namespace rowpipe

#endif
