// A progress line on standard error for work over many vusers: shown only
// when standard error is a terminal and the work has taken longer than a
// delay (one second unless ROWPIPE_PROGRESS_DELAY_MS says otherwise), and
// cleared when the work ends.
#ifndef ROWPIPE_CLI_PROGRESS_H
#define ROWPIPE_CLI_PROGRESS_H

#include <chrono>
#include <string>

namespace rowpipe_cli {

class Progress {
public:
    // enabled false (as for --json) shows nothing whatever the terminal.
    Progress(std::string what, long long total, bool enabled);
    ~Progress();
    Progress(const Progress &) = delete;
    Progress &operator=(const Progress &) = delete;

    // done of total units are finished.
    void update(long long done);
    // Clears the line, if one was shown.
    void finish();

private:
    using Clock = std::chrono::steady_clock;
    std::string what_;
    long long total_;
    bool enabled_;
    bool shown_ = false;
    std::chrono::milliseconds delay_;
    Clock::time_point start_;
    Clock::time_point last_;
};

}  // namespace rowpipe_cli

#endif
