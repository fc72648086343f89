// Counts a data file as the script service does (the best kernel, the
// default block, the record index built in the same pass) and prints
// "records marks index_bytes". bench/run.sh times it against wc -l.
//
//   count_rows FILE [THREADS]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "row_counter.h"

int main(int argc, char **argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: count_rows FILE [THREADS]\n");
        return 2;
    }
    scriptsvc::CountOptions options;
    options.threads = argc == 3 ? static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)) : 1;
    const auto counted = scriptsvc::count_file(argv[1], ',', options);
    if (!counted) {
        std::fprintf(stderr, "count_rows: cannot read %s\n", argv[1]);
        return 1;
    }
    std::printf("%llu %zu %zu\n", static_cast<unsigned long long>(counted->records), counted->index.marks.size(),
                counted->index.memory_bytes());
    return 0;
}
