// The machine's limit for counting: LF bytes counted on THREADS threads,
// each reading its own part of the file with pread in 256 KiB blocks, with
// no grammar at all. Prints the count.
//
//   newline_count FILE THREADS
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: newline_count FILE THREADS\n");
        return 2;
    }
    const int fd = ::open(argv[1], O_RDONLY);
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    const auto size = static_cast<std::uint64_t>(st.st_size);
    const unsigned threads = std::max(1u, static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)));
    constexpr std::size_t kBlock = 256 << 10;
    std::vector<std::uint64_t> counts(threads, 0);
    std::vector<std::thread> running;
    for (unsigned t = 0; t < threads; ++t)
        running.emplace_back([&, t] {
            std::vector<char> block(kBlock);
            const std::uint64_t begin = size / threads * t;
            const std::uint64_t end = t + 1 == threads ? size : size / threads * (t + 1);
            std::uint64_t n = 0;
            for (std::uint64_t at = begin; at < end;) {
                const ssize_t got =
                    ::pread(fd, block.data(), std::min<std::uint64_t>(kBlock, end - at), static_cast<off_t>(at));
                if (got <= 0) break;
                n += static_cast<std::uint64_t>(std::count(block.data(), block.data() + got, '\n'));
                at += static_cast<std::uint64_t>(got);
            }
            counts[t] = n;
        });
    for (std::thread &t : running) t.join();
    std::uint64_t total = 0;
    for (std::uint64_t n : counts) total += n;
    std::printf("%llu\n", static_cast<unsigned long long>(total));
    return 0;
}
