// An open compiled catalog; one implementation per platform (posix/, win32/),
// chosen by the build.
#ifndef ROWPIPE_MSGCAT_CATALOG_FILE_H
#define ROWPIPE_MSGCAT_CATALOG_FILE_H

namespace msgcat {

struct catalog_file;

// Opens the catalog at path (native separators), or answers NULL when it
// cannot be read as a catalog.
catalog_file *open_catalog(const char *path);

// The text of message id in set, or NULL when the catalog has none. The text
// stays valid until the catalog is closed.
const char *catalog_text(catalog_file *catalog, int set, int id);

// Closes catalog; NULL is ignored.
void close_catalog(catalog_file *catalog);

}  // namespace msgcat

#endif
