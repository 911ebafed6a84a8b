#include "signals_posix.h"

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>

namespace platform {

namespace {

// The signals that end the program by default and can be caught: requests
// to end it (Ctrl-C, a hang-up, SIGTERM, ...), the real-time signals, and the
// faults, which are sent too (kill -ABRT takes a core dump of a stuck
// program). Their numbers are below kSignals.
constexpr int kSignals = 128;
constexpr int kEndingSignals[] = {
    SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGPIPE,
    SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGSEGV, SIGTRAP, SIGSYS,
#ifdef SIGPOLL
    SIGPOLL,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

// The faults whose instruction runs again when a handler returns.
bool IsFault(int signal) {
    return signal == SIGBUS || signal == SIGFPE || signal == SIGILL || signal == SIGSEGV;
}

// What each handled signal did before: its default action, or a handler of
// whoever ran first (a sanitizer's runtime, say). Set before the handlers.
struct sigaction previous[kSignals];
sigset_t handled;

// What the signal handler removes: an immutable copy of the temporary
// file's path, set only while the signals are held.
std::atomic<const char*> armedPath{nullptr};
static_assert(std::atomic<const char*>::is_always_lock_free, "the handler reads it");

extern "C" void OnEndingSignal(int signal, siginfo_t* info, void*) {
    if (const char* path = armedPath.load()) unlink(path);
    // Then the signal does what it did before: the default action ends the
    // program by it, core dump and all.
    sigaction(signal, &previous[signal], nullptr);
    // A fault of the program's own comes back when the handler returns, to
    // the restored action and with its true place. Sent ones are raised again.
    if (IsFault(signal) && info != nullptr && info->si_code > 0) return;
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal);
}

template <typename Each>
void ForEachEndingSignal(Each each) {
    for (const int signal : kEndingSignals) each(signal);
#ifdef SIGRTMIN
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) each(signal);
#endif
}

}  // namespace

void CatchEndingSignals() {
    // Installed twice, the handler would take itself for what the signal
    // did before, and never end the program.
    static bool installed = false;
    if (installed) return;
    installed = true;
    sigemptyset(&handled);
    ForEachEndingSignal([](int signal) {
        if (signal >= kSignals || sigaction(signal, nullptr, &previous[signal]) != 0 ||
            previous[signal].sa_handler == SIG_IGN) {
            return;
        }
        struct sigaction action {};
        action.sa_sigaction = OnEndingSignal;
        action.sa_flags = SA_SIGINFO;
        sigfillset(&action.sa_mask);  // one handler at a time
        if (sigaction(signal, &action, nullptr) == 0) sigaddset(&handled, signal);
    });
    std::signal(SIGXFSZ, SIG_IGN);
}

SignalsHeld::SignalsHeld() {
    sigprocmask(SIG_BLOCK, &handled, &before_);
}

SignalsHeld::~SignalsHeld() {
    sigprocmask(SIG_SETMASK, &before_, nullptr);
}

void Arm(const std::string& path) {
    char* copy = new char[path.size() + 1];
    std::memcpy(copy, path.c_str(), path.size() + 1);
    delete[] armedPath.exchange(copy);
}

void Disarm() {
    delete[] armedPath.exchange(nullptr);
}

}  // namespace platform
