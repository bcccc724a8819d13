#include "platform/sim/ending_signals.h"

#include <array>
#include <cerrno>
#include <csignal>

namespace zandor {

namespace {

// Linux: every signal whose default action is to end the process (with or
// without a core dump), and the real-time signals.
constexpr std::array<int, 22> kEndingSignals{SIGHUP,    SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT,  SIGBUS,  SIGFPE,
                                             SIGUSR1,   SIGSEGV, SIGUSR2, SIGPIPE, SIGALRM, SIGTERM,  SIGXCPU, SIGXFSZ,
                                             SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS,  SIGSTKFLT};
constexpr int kRealTimeSignals = 32;  // at most, from SIGRTMIN on

struct Handled {
  int signal = 0;
  struct sigaction previous {};
};
std::array<Handled, kEndingSignals.size() + kRealTimeSignals> handled{};
std::array<EndingHook, 8> hooks{};
volatile std::sig_atomic_t hookCount = 0;
volatile std::sig_atomic_t hooksRun = 0;
bool installed = false;

const struct sigaction* PreviousAction(int signal) {
  for (const Handled& entry : handled) {
    if (entry.signal == signal) return &entry.previous;
  }
  return nullptr;
}

// A fault raised by the instruction itself (not sent by kill) comes again
// when the handler returns, and then meets the action that was there before:
// the default one, or a sanitizer's, which reports where it happened. Every
// other signal is raised again with its default action.
bool FaultOfTheInstruction(int signal, const siginfo_t* info) {
  const bool fault = signal == SIGSEGV || signal == SIGBUS || signal == SIGFPE || signal == SIGILL;
  return fault && info != nullptr && info->si_code > 0 && info->si_code != SI_KERNEL;
}

void OnEndingSignal(int signal, siginfo_t* info, void*) {
  const int savedErrno = errno;
  if (hooksRun == 0) {
    hooksRun = 1;
    for (int i = 0; i < hookCount; ++i) hooks[static_cast<std::size_t>(i)]();
  }
  const struct sigaction* previous = PreviousAction(signal);
  if (FaultOfTheInstruction(signal, info) && previous != nullptr) {
    sigaction(signal, previous, nullptr);
  } else {
    // Sent by someone: it ends the process as it would have by default.
    std::signal(signal, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(signal);
  }
  errno = savedErrno;
}

}  // namespace

void InstallEndingSignalHandlers() {
  if (installed) return;
  installed = true;
  std::size_t n = 0;
  const auto install = [&](int signal) {
    Handled& entry = handled[n];
    if (sigaction(signal, nullptr, &entry.previous) != 0 || entry.previous.sa_handler == SIG_IGN) return;
    entry.signal = signal;
    ++n;
    struct sigaction action {};
    action.sa_sigaction = &OnEndingSignal;
    sigfillset(&action.sa_mask);  // a second signal waits until the hooks have run
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigaction(signal, &action, nullptr);
  };
  for (const int signal : kEndingSignals) install(signal);
  for (int signal = SIGRTMIN; signal <= SIGRTMAX && n < handled.size(); ++signal) install(signal);
}

void AtEndingSignal(EndingHook hook) {
  for (int i = 0; i < hookCount; ++i) {
    if (hooks[static_cast<std::size_t>(i)] == hook) return;
  }
  if (static_cast<std::size_t>(hookCount) < hooks.size()) {
    hooks[static_cast<std::size_t>(hookCount)] = hook;
    hookCount = hookCount + 1;
  }
}

}  // namespace zandor
