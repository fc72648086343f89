// Lists: ordered items with one walk position each.
#include <exception>
#include <vector>

#include "kvtab.h"

struct ll_list {
    std::vector<void *> items;
    // Index of the item ll_get_next_item gives next.
    size_t next = 0;
    // Set once a walk ran off the end; items appended afterwards wait for the
    // next ll_get_first_item, so the end of a walk stays the end.
    bool ended = false;
};

extern "C" {

ll_list *SVC_CALL ll_create(void) {
    try {
        return new ll_list;
    } catch (const std::exception &) {
        return nullptr;
    }
}

int SVC_CALL ll_append(ll_list *list, void *item) {
    if (list == nullptr || item == nullptr) return -1;
    try {
        list->items.push_back(item);
        return 0;
    } catch (const std::exception &) {
        return -2;
    }
}

size_t SVC_CALL ll_count(const ll_list *list) { return list == nullptr ? 0 : list->items.size(); }

void *SVC_CALL ll_get_first_item(ll_list *list) {
    if (list == nullptr) return nullptr;
    list->next = 0;
    list->ended = false;
    return ll_get_next_item(list);
}

void *SVC_CALL ll_get_next_item(ll_list *list) {
    if (list == nullptr || list->ended) return nullptr;
    if (list->next >= list->items.size()) {
        list->ended = true;
        return nullptr;
    }
    return list->items[list->next++];
}

void SVC_CALL ll_destroy(ll_list *list, ht_value_func destroy) {
    if (list == nullptr) return;
    if (destroy != nullptr)
        for (void *item : list->items) destroy(item);
    delete list;
}

}  // extern "C"
