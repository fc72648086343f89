// The stop request of rowpipe serve: SIGTERM or SIGINT on POSIX. One
// implementation per platform (posix/stop_signal.cc).
#ifndef ROWPIPE_SERVE_STOP_SIGNAL_H
#define ROWPIPE_SERVE_STOP_SIGNAL_H

namespace rowpipe_serve {

// Blocks the stop signals in the calling thread, and so in every thread it
// starts afterwards; call before any thread starts.
void block_stop_signals();

// Waits for a stop signal (blocked beforehand) and returns its name.
const char *wait_for_stop_signal();

}  // namespace rowpipe_serve

#endif
