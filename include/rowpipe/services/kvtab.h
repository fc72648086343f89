/* kvtab: keyed tables and lists.
 *
 * Conventions:
 *  (1) Tables and lists are opaque handles; callers never see their layout.
 *  (2) Keys are zero-terminated single-byte texts. ht_add copies the key, so a
 *      caller may reuse or free its buffer right after the call.
 *  (3) Values are untyped words: a pointer, or a plain integer stored in
 *      place of one (cast through intptr_t). The table never looks at them,
 *      except to hand them to the destructor or callback given.
 *  (4) A stored value of 0 reads back as absent (ht_get answers 0 for both).
 *  (5) Nothing here is thread-safe; one caller at a time.
 *  (6) A table's size is a hint for its first bucket count, never a limit.
 *  (7) Lookups (ht_get) never allocate.
 */
#ifndef ROWPIPE_KVTAB_H
#define ROWPIPE_KVTAB_H

#include <stddef.h>

#include "svc_export.h"

#if defined(KVTAB_BUILDING)
#define KVTAB_API SVC_EXPORT
#else
#define KVTAB_API SVC_IMPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ht_table ht_table;
typedef struct ll_list ll_list;

/* Called with one stored value; used as destructor and as visitor. */
typedef void(SVC_CALL *ht_value_func)(void *value);

/* Opens an empty table without a value destructor.
 * size: bucket hint; values below 1 are taken as 1.
 * Returns the table, or NULL when memory is short. */
KVTAB_API ht_table *SVC_CALL ht_open(int size);

/* As ht_open; destructor (may be NULL) receives every stored value exactly
 * once when the table is closed, including values that were replaced. A value
 * stored again, or under several keys, is still handed over once; NULL is
 * never handed over. */
KVTAB_API ht_table *SVC_CALL ht_open_ext(int size, ht_value_func destructor);

/* Stores value under a copy of key. A key already present gets the new value;
 * the old value is handed to the destructor when the table closes.
 * Returns 0 on success, -1 for a NULL table or key, -2 when memory is short
 * (nothing stored then). */
KVTAB_API int SVC_CALL ht_add(ht_table *table, const char *key, void *value);

/* Returns the value stored under exactly key, or NULL when there is none
 * (also for a NULL table or key). Never allocates. */
KVTAB_API void *SVC_CALL ht_get(ht_table *table, const char *key);

/* Runs the destructor, if any, on every value, then releases the table.
 * Returns 0, or -1 for a NULL table. */
KVTAB_API int SVC_CALL ht_close(ht_table *table);

/* Calls func once for every key whose value is not NULL, with that value,
 * in no particular order. Replaced values are not visited.
 * func must not add to or close the table. Returns 0, or -1 for a NULL table
 * or function. */
KVTAB_API int SVC_CALL ht_activate_func_on_all(ht_table *table, ht_value_func func);

/* Number of distinct keys stored; 0 for NULL. */
KVTAB_API size_t SVC_CALL ht_count(const ht_table *table);

/* Lists: ordered sequences of untyped items with one walk position each. */

/* Returns a new empty list, or NULL when memory is short. */
KVTAB_API ll_list *SVC_CALL ll_create(void);

/* Appends item (which must not be NULL) at the end.
 * Returns 0, -1 for a NULL list or item, -2 when memory is short. */
KVTAB_API int SVC_CALL ll_append(ll_list *list, void *item);

/* Number of items; 0 for NULL. */
KVTAB_API size_t SVC_CALL ll_count(const ll_list *list);

/* Starts a new walk, also after an earlier one stopped midway.
 * Returns the first item, or NULL for an empty or NULL list. */
KVTAB_API void *SVC_CALL ll_get_first_item(ll_list *list);

/* Returns the item after the one last given for this list, or NULL at the
 * end (and on every call after that until the next ll_get_first_item, even
 * if items are appended meanwhile). Before the first walk it gives the first
 * item. */
KVTAB_API void *SVC_CALL ll_get_next_item(ll_list *list);

/* Calls destroy (may be NULL) on every item in order, then frees the list.
 * A NULL list is ignored. */
KVTAB_API void SVC_CALL ll_destroy(ll_list *list, ht_value_func destroy);

#ifdef __cplusplus
}
#endif

#endif
