// Test doubles of the host services, linked in place of the real ones to
// reach the library's failure paths.
#ifndef ROWPIPE_TEST_DOUBLES_H
#define ROWPIPE_TEST_DOUBLES_H

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kvtab.h"
#include "test_info.h"

namespace doubles {

class test_info;

// Script service: answers as set here and counts its calls.
struct script_service {
    int init_result = 0;
    int test_info_result = 0;       // answer of tsvc_get_test_info
    test_info *delivers = nullptr;  // what tsvc_get_test_info delivers a list of; none: an empty list
    int init_calls = 0;
    int close_calls = 0;
    int test_info_calls = 0;
    int free_calls = 0;
    int begin_calls = 0;
    int end_calls = 0;
    int settings_reads = 0;  // tsvc_get_usr_param calls
    int reads_unmarked = 0;  // settings and test-info reads outside a begin/end pair
    // settings[path][section][key] = value
    std::map<std::string, std::map<std::string, std::map<std::string, std::string>>> settings;
};
script_service &tsvc();

// Message catalog: answers as set here and records what it was asked.
struct message_catalog {
    int init_result = 0;
    int add_result = 0;
    int remove_result = 0;
    bool has_text = true;
    std::string text;  // when not empty, the formatted text whatever the id
    int init_calls = 0;
    int destroy_calls = 0;
    int add_calls = 0;
    int remove_calls = 0;
    int format_calls = 0;
    std::string added_path;
    std::string removed_path;
    int last_module = 0;
    int last_language = 0;
    unsigned last_flags = 0;
    int last_id = 0;
    std::string last_argument;
};
message_catalog &msgcat();

// Table library: the real kvtab, but the n-th call (1-based, counted from
// the last reset) of ht_open / ht_open_ext, or of ht_add, can be made to
// fail. 0 means never.
struct table_faults {
    int fail_open_at = 0;
    int fail_add_at = 0;
    int add_calls = 0;  // ht_add calls so far
};
table_faults &kvtab_faults();

// Operating-system functions: the real osglue, but the library's own
// directory can be made unknown, as when its path does not fit.
struct os_faults {
    bool module_dir_unknown = false;
    int module_dir_calls = 0;
};
os_faults &osglue_faults();

// Resets every double to its defaults.
void reset();

// Test information built in memory; owns its records.
class test_info {
public:
    param_item &add(const std::string &name, int type, int source_kind, int row_count, int first_row,
                    const std::string &data_file, int block_size = 1, int fixed_allocation = 0);
    param_item &add_without_descriptor(int type);
    // A list over the records, for the library to cache (freed by the double).
    ll_list *list();
    std::vector<param_item *> items;

private:
    std::vector<std::unique_ptr<param_item>> item_store;
    std::vector<std::unique_ptr<param_descriptor>> descriptor_store;
};

}  // namespace doubles

#endif
