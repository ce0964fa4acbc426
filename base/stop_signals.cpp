/*
 * Turns stop signals into a callback and a remembered signal number, both process-wide because a
 * signal handler is given no object.
 */
#include "base/stop_signals.h"

#include <atomic>

#include "base/contract.h"

namespace sys {
namespace {

std::atomic<TStopSignals::THandler> g_onStop{nullptr};
volatile std::sig_atomic_t g_received = 0;
static_assert(std::atomic<TStopSignals::THandler>::is_always_lock_free);

extern "C" void OnSignal(int sig) {
    if (g_received == 0) g_received = sig;
    if (sig == SIGXFSZ) return;
    if (auto onStop = g_onStop.load()) onStop(sig);
}

void Install(int sig, struct sigaction* old) {
    // sa_flags stays zero, without SA_RESTART, so an interrupted blocking read fails with EINTR
    // instead of resuming.
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, old);
}

}  // namespace

TStopSignals::TStopSignals(THandler onStop, bool noteFileSize) : fileSize_(noteFileSize) {
    DBV_CHECK(g_onStop.load() == nullptr);
    g_received = 0;
    // Set before the handlers are installed, so that even the first signal finds the callback.
    g_onStop = onStop;
    Install(SIGINT, &oldInt_);
    Install(SIGTERM, &oldTerm_);
    if (fileSize_) Install(SIGXFSZ, &oldFileSize_);
}

TStopSignals::~TStopSignals() {
    sigaction(SIGINT, &oldInt_, nullptr);
    sigaction(SIGTERM, &oldTerm_, nullptr);
    if (fileSize_) sigaction(SIGXFSZ, &oldFileSize_, nullptr);
    g_onStop = nullptr;
}

int TStopSignals::Received() { return g_received; }

}  // namespace sys
