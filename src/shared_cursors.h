// Row cursors shared with other controllers through a cursor-store plug-in
// (stores/cursor_store.h), chosen by the environment variable
// ROWPIPE_CURSOR_STORE at IS_PIPE_init. Without the variable nothing here
// loads, connects or changes anything.
#ifndef ROWPIPE_SHARED_CURSORS_H
#define ROWPIPE_SHARED_CURSORS_H

#include <string>
#include <string_view>

#include "row_cursors.h"

namespace rowpipe {

// Opens the configured store (CSTORE_VARIABLE), loading its plug-in from the
// library's own folder (once per process; it stays loaded). IS_PIPE_OK when
// none is configured or it opened; IS_PIPE_OPEN_FAILED otherwise, with the
// reason kept for IS_PIPE_Get_Error_String. With the variable unset, a set
// variable whose name looks like a misspelling of it fails the opening too.
int open_shared_store();

// Of names (each ended by '\n'), the first that looks like a misspelling of
// CSTORE_VARIABLE: the ROWPIPE_ prefix and a name near CURSOR_STORE that is
// no variable rowpipe reads; "" when none does.
std::string misspelled_store_variable(std::string_view names);

// Disconnects; the shared cursors stay in the store.
void close_shared_store();

// True while a store is open.
bool shared_store_open();

// Rewinds the store's cursors once per generation; a failure is kept as the
// reason of IS_PIPE_NO_MEMORY and the rewind is made by the next request.
void rewind_shared_store();

// Keeps text as what failed for code, shown by IS_PIPE_Get_Error_String; an
// empty text forgets it.
void set_store_error(int code, std::string_view text);

// The fragment loop with step (b) made by the store: the blocks of every
// item that takes rows, in one round trip. The store failing, or answering a
// block that the item's descriptor cannot give (before its first row, past
// its row count under the row limit or past IS_PIPE_LAST_ROW, larger than
// asked), answers IS_PIPE_NO_MEMORY with the output empty and no fragment
// written. A shared cursor made with another row count or other first rows
// answers IS_PIPE_BAD_ARGUMENT with the output empty: no item of the request
// took a row. Otherwise as append_range_fragments.
int append_shared_range_fragments(CursorContext &context, const char *scope, const UniqueItems &items, char *output);

}  // namespace rowpipe

#endif
