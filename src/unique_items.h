// The unique items of a test-info list, in list order. An item's type never
// changes once delivered, so the subset is taken once per cached list and a
// request walks only the items it acts on, however long the list.
#ifndef ROWPIPE_UNIQUE_ITEMS_H
#define ROWPIPE_UNIQUE_ITEMS_H

#include <vector>

#include "kvtab.h"
#include "test_info.h"

namespace rowpipe {

using UniqueItems = std::vector<param_item *>;

// The items of list whose type is PARAM_TYPE_UNIQUE, with or without a
// descriptor. Throws std::bad_alloc when memory runs out.
UniqueItems collect_unique_items(ll_list *list);

}  // namespace rowpipe

#endif
