// The service's state behind the C interface (scriptsvc.cc), shared with
// the description call (describe.cc) and the unit tests.
#ifndef ROWPIPE_SCRIPTSVC_SERVICE_H
#define ROWPIPE_SCRIPTSVC_SERVICE_H

#include "record_counts.h"
#include "record_reader.h"
#include "settings_cache.h"

namespace scriptsvc {

// The setting that lets a count use threads (record_counts.h's
// count_threads_setting), read at tsvc_init.
inline constexpr const char *kCountThreadsVariable = "ROWPIPE_COUNT_THREADS";

struct Service {
    bool started = false;
    SettingsCache cache;
    // Kept only while started: counts are worth keeping across the calls
    // of one opening of the library, and are gone at tsvc_close.
    RecordCounts counts{SettingsCache::kYoungFileNs};
    // The record reader's counts while the service is not started (it then
    // has no others to share), by the same rule, until tsvc_close.
    RecordCounts reader_counts{SettingsCache::kYoungFileNs};
    ReadBlock reader_block;
};

// The state, made on first use and released by tsvc_close (nothing runs
// when the library is loaded or unloaded). nullptr only when memory is
// short.
Service *service() noexcept;

// The data-file counts to keep: the service's while started, else nullptr.
RecordCounts *kept_counts() noexcept;

}  // namespace scriptsvc

#endif
