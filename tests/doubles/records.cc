// Test information built in memory, for the tests of the planners and the
// fragment loop.
#include <cstring>

#include "doubles.h"

namespace doubles {

// Links a new item to its own descriptor and keeps both in the stores. The returned reference
// stays valid while more records are added, because the vectors hold pointers and the records
// themselves never move.
param_item &test_info::add(const std::string &name, int type, int source_kind, int row_count, int first_row,
                           const std::string &data_file, int block_size, int fixed_allocation) {
    auto d = std::make_unique<param_descriptor>();
    std::memset(d.get(), 0, sizeof *d);
    // Copying at most one byte less than the field leaves the zero from memset as terminator;
    // longer names are cut.
    std::strncpy(d->name, name.c_str(), sizeof d->name - 1);
    d->source_kind = source_kind;
    d->row_count = row_count;
    d->first_row = first_row;
    std::strncpy(d->data_file, data_file.c_str(), sizeof d->data_file - 1);
    auto item = std::make_unique<param_item>();
    std::memset(item.get(), 0, sizeof *item);
    item->descriptor = d.get();
    item->block_size = block_size;
    item->fixed_allocation = fixed_allocation;
    item->param_type = type;
    descriptor_store.push_back(std::move(d));
    items.push_back(item.get());
    item_store.push_back(std::move(item));
    return *items.back();
}

// The zeroed item keeps a null descriptor.
param_item &test_info::add_without_descriptor(int type) {
    auto item = std::make_unique<param_item>();
    std::memset(item.get(), 0, sizeof *item);
    item->param_type = type;
    items.push_back(item.get());
    item_store.push_back(std::move(item));
    return *items.back();
}

// Each call builds a new list in the order of items. It only points at the records, so this object
// must outlive it.
ll_list *test_info::list() {
    ll_list *list = ll_create();
    for (param_item *item : items) ll_append(list, item);
    return list;
}

}  // namespace doubles
