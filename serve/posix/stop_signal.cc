#include <pthread.h>
#include <signal.h>

#include "../stop_signal.h"

namespace rowpipe_serve {
namespace {

sigset_t stop_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}

}  // namespace

void block_stop_signals() {
    sigset_t set = stop_signals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // A client that goes away while its answer is written must not end the
    // service.
    signal(SIGPIPE, SIG_IGN);
}

const char *wait_for_stop_signal() {
    sigset_t set = stop_signals();
    int signal_number = 0;
    while (sigwait(&set, &signal_number) != 0) {
    }
    return signal_number == SIGINT ? "SIGINT" : "SIGTERM";
}

}  // namespace rowpipe_serve
