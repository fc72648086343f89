/*
 * Draws and erases a single counter line on standard error. The constructor settles whether
 * anything may be shown and starts the clock, update redraws within the time limits, and finish,
 * which the destructor also calls, erases the line.
 */
#include "progress.h"

#include <iostream>

#include "arguments.h"
#include "environment.h"

namespace rowpipe_cli {
namespace {

using rowpipe_examine::environment_value;
using rowpipe_examine::error_stream_is_terminal;

constexpr std::chrono::milliseconds kDefaultDelay{1000};
constexpr std::chrono::milliseconds kRedrawEvery{100};

std::chrono::milliseconds delay_from_environment() {
    std::optional<std::string> text = environment_value("ROWPIPE_PROGRESS_DELAY_MS");
    std::string why;
    std::optional<int> ms = text ? parse_decimal(*text, why) : std::nullopt;
    return ms && *ms >= 0 ? std::chrono::milliseconds(*ms) : kDefaultDelay;
}

}  // namespace

Progress::Progress(std::string what, long long total, bool enabled)
    : what_(std::move(what)), total_(total), enabled_(enabled && error_stream_is_terminal()) {
    if (!enabled_) return;
    delay_ = delay_from_environment();
    start_ = Clock::now();
    last_ = start_;
}

Progress::~Progress() { finish(); }

void Progress::update(long long done) {
    if (!enabled_) return;
    const Clock::time_point now = Clock::now();
    if (now - start_ < delay_) return;
    // The final count skips the redraw limit, so 100% is not lost when it comes under 100 ms after
    // the last redraw.
    if (shown_ && now - last_ < kRedrawEvery && done != total_) return;
    last_ = now;
    shown_ = true;
    // A total of 0 counts as complete, which avoids a division by zero.
    const long long percent = total_ > 0 ? done * 100 / total_ : 100;
    std::cerr << "\rrowpipe: " << what_ << ": " << done << " of " << total_ << " vusers (" << percent << "%)\x1b[K"
              << std::flush;
}

void Progress::finish() {
    if (!shown_) return;
    shown_ = false;
    std::cerr << "\r\x1b[K" << std::flush;
}

}  // namespace rowpipe_cli
