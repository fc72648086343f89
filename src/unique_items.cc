/*
 * Filters a list into pointers to its own items, so the result must not outlive the list.
 */
#include "unique_items.h"

namespace rowpipe {

UniqueItems collect_unique_items(ll_list *list) {
    UniqueItems items;
    for (void *p = ll_get_first_item(list); p; p = ll_get_next_item(list)) {
        auto *item = static_cast<param_item *>(p);
        if (item->param_type == PARAM_TYPE_UNIQUE) items.push_back(item);
    }
    return items;
}

}  // namespace rowpipe
