// Keyed tables: text keys to untyped values.
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "kvtab.h"

// ht_get hashes a string_view and never builds a std::string, which needs
// heterogeneous lookup in the unordered containers.
static_assert(__cpp_lib_generic_unordered_lookup >= 201811L);

namespace {

struct text_hash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};

}  // namespace

struct ht_table {
    std::unordered_map<std::string, void *, text_hash, std::equal_to<>> entries;
    ht_value_func destructor = nullptr;
    // Every distinct non-null value ever stored, replaced ones included, so the
    // destructor sees each exactly once even when a value is stored again or
    // under two keys. Kept only when there is a destructor.
    std::unordered_set<void *> owned;
};

extern "C" {

ht_table *SVC_CALL ht_open(int size) { return ht_open_ext(size, nullptr); }

ht_table *SVC_CALL ht_open_ext(int size, ht_value_func destructor) {
    try {
        auto *table = new ht_table;
        table->destructor = destructor;
        table->entries.reserve(size < 1 ? 1 : static_cast<size_t>(size));
        return table;
    } catch (const std::exception &) {
        return nullptr;
    }
}

int SVC_CALL ht_add(ht_table *table, const char *key, void *value) {
    if (table == nullptr || key == nullptr) return -1;
    bool newly_owned = false;
    try {
        if (table->destructor != nullptr && value != nullptr) newly_owned = table->owned.insert(value).second;
        auto found = table->entries.find(std::string_view(key));
        if (found != table->entries.end())
            found->second = value;
        else
            table->entries.emplace(key, value);
        return 0;
    } catch (const std::exception &) {
        // Nothing stored: forget the value again so close does not destroy it.
        if (newly_owned) table->owned.erase(value);
        return -2;
    }
}

void *SVC_CALL ht_get(ht_table *table, const char *key) {
    if (table == nullptr || key == nullptr) return nullptr;
    auto found = table->entries.find(std::string_view(key));
    return found == table->entries.end() ? nullptr : found->second;
}

int SVC_CALL ht_close(ht_table *table) {
    if (table == nullptr) return -1;
    if (table->destructor != nullptr)
        for (void *value : table->owned) table->destructor(value);
    delete table;
    return 0;
}

int SVC_CALL ht_activate_func_on_all(ht_table *table, ht_value_func func) {
    if (table == nullptr || func == nullptr) return -1;
    for (auto &entry : table->entries)
        if (entry.second != nullptr) func(entry.second);
    return 0;
}

size_t SVC_CALL ht_count(const ht_table *table) { return table == nullptr ? 0 : table->entries.size(); }

}  // extern "C"
