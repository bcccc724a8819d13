#include "platform/sim/real_time.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <exception>

#include "platform/sim/ending_signals.h"

namespace zandor {

namespace {

constexpr Ticks kClockHz = kPitClockHz;
constexpr Ticks kNanoseconds = 1'000'000'000;
constexpr uint8_t kEscape = 0x1B;
constexpr uint8_t kExtended = 0xE0;
constexpr uint8_t kBreak = 0x80;

// Set 1 make codes of the unshifted keys, by the character they type.
uint8_t MakeCode(uint8_t c) {
  static constexpr char kRows[][14] = {"1234567890", "qwertyuiop", "asdfghjkl", "zxcvbnm"};
  static constexpr uint8_t kRowStart[] = {0x02, 0x10, 0x1E, 0x2C};
  if (c >= 'A' && c <= 'Z') c = static_cast<uint8_t>(c - 'A' + 'a');
  for (std::size_t row = 0; row < 4; ++row) {
    for (std::size_t i = 0; kRows[row][i] != '\0'; ++i) {
      if (kRows[row][i] == c) return static_cast<uint8_t>(kRowStart[row] + i);
    }
  }
  switch (c) {
    case '\r':
    case '\n': return 0x1C;
    case 0x7F:
    case 0x08: return 0x0E;
    case '\t': return 0x0F;
    case ' ': return 0x39;
    default: return 0;
  }
}

uint8_t CursorCode(uint8_t final) {
  switch (final) {
    case 'A': return 0x48;
    case 'B': return 0x50;
    case 'C': return 0x4D;
    case 'D': return 0x4B;
    default: return 0;
  }
}

// The terminal as it was, for every way out: normal return, exit(), exceptions
// that end in std::terminate, every signal whose default action ends the
// process (ending_signals.h), and a stop (Ctrl-Z), after which SIGCONT puts
// raw input back.
// Everything here runs in signal handlers too, so it is async-signal-safe.
struct SavedTerminal {
  termios settings{};  // as the program found it
  termios raw{};
  volatile std::sig_atomic_t active = 0;  // a clock owns the terminal
  volatile std::sig_atomic_t rawNow = 0;  // the terminal is in raw input now
};
SavedTerminal saved;

constexpr std::array<int, 3> kStopSignals{SIGTSTP, SIGTTIN, SIGTTOU};
constexpr std::size_t kHandled = kStopSignals.size() + 1;

struct Handled {
  int signal = 0;
  struct sigaction previous {};
  bool installed = false;
};
std::array<Handled, kHandled> handled{};
std::terminate_handler previousTerminate = nullptr;
bool exitHookRegistered = false;

bool InForeground() { return tcgetpgrp(STDIN_FILENO) == getpgrp(); }

// tcsetattr without being stopped by SIGTTOU when the process is in the background.
void SetTerminal(const termios& settings) {
  sigset_t ttou;
  sigset_t before;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  sigprocmask(SIG_BLOCK, &ttou, &before);
  tcsetattr(STDIN_FILENO, TCSANOW, &settings);
  sigprocmask(SIG_SETMASK, &before, nullptr);
}

void RestoreTerminal() {
  if (saved.rawNow != 0) {
    SetTerminal(saved.settings);
    saved.rawNow = 0;
  }
}

void EnterRawInput() {
  if (saved.active != 0 && saved.rawNow == 0 && InForeground()) {
    SetTerminal(saved.raw);
    saved.rawNow = 1;
  }
}

void Handle(int signal, void (*routine)(int)) {
  struct sigaction action {};
  action.sa_handler = routine;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(signal, &action, nullptr);
}

// Puts the terminal back and takes the signal's default action: the process
// ends (or stops, until continued) as it would have without the handler.
void RestoreAndRaise(int signal) {
  RestoreTerminal();
  Handle(signal, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(signal);
}

// After a stop, SIGCONT has put raw input back (below); so does this, for a
// stop that SIGCONT's handler did not see.
void OnStopSignal(int signal) {
  const int saved_errno = errno;
  RestoreAndRaise(signal);  // stops here until continued
  Handle(signal, &OnStopSignal);
  EnterRawInput();
  errno = saved_errno;
}

void OnContinue(int) {
  const int saved_errno = errno;
  EnterRawInput();
  errno = saved_errno;
}

void InstallHandlers() {
  std::size_t n = 0;
  auto install = [&](int signal, void (*routine)(int)) {
    Handled& entry = handled[n++];
    entry.signal = signal;
    if (sigaction(signal, nullptr, &entry.previous) != 0) return;
    // A signal the caller ignores (nohup, a shell's SIGPIPE) stays ignored.
    if (entry.previous.sa_handler == SIG_IGN && routine != &OnContinue) return;
    Handle(signal, routine);
    entry.installed = true;
  };
  for (const int signal : kStopSignals) install(signal, &OnStopSignal);
  install(SIGCONT, &OnContinue);
}

void RemoveHandlers() {
  for (Handled& entry : handled) {
    if (entry.installed) sigaction(entry.signal, &entry.previous, nullptr);
    entry = Handled{};
  }
}

void OnTerminate() {
  RestoreTerminal();
  if (previousTerminate != nullptr) previousTerminate();
  std::abort();
}

}  // namespace

std::vector<uint8_t> ScanCodesForTyped(std::span<const uint8_t> typed) {
  std::vector<uint8_t> codes;
  for (std::size_t i = 0; i < typed.size(); ++i) {
    if (typed[i] == kEscape) {
      const bool sequence = i + 2 < typed.size() && (typed[i + 1] == '[' || typed[i + 1] == 'O');
      if (sequence) {
        const uint8_t code = CursorCode(typed[i + 2]);
        i += 2;
        if (code != 0) codes.insert(codes.end(), {kExtended, code, kExtended, static_cast<uint8_t>(code | kBreak)});
        continue;
      }
      codes.insert(codes.end(), {0x01, static_cast<uint8_t>(0x01 | kBreak)});
      continue;
    }
    if (const uint8_t code = MakeCode(typed[i]); code != 0) {
      codes.insert(codes.end(), {code, static_cast<uint8_t>(code | kBreak)});
    }
  }
  return codes;
}

RealTimeClock::RealTimeClock(KeySink keys, SoundPace pace, int soundTaken, Ticks soundStride)
    : keys_(std::move(keys)),
      pace_(std::move(pace)),
      soundTaken_(soundTaken),
      soundStride_(soundStride),
      anchor_(Clock::now()) {
  // A program started in the background leaves the terminal alone.
  if (isatty(STDIN_FILENO) == 0 || saved.active != 0 || !InForeground()) return;
  if (tcgetattr(STDIN_FILENO, &saved.settings) != 0) return;
  saved.raw = saved.settings;
  saved.raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  saved.raw.c_cc[VMIN] = 0;
  saved.raw.c_cc[VTIME] = 0;
  InstallEndingSignalHandlers();
  AtEndingSignal(&RestoreTerminal);
  InstallHandlers();
  previousTerminate = std::set_terminate(&OnTerminate);
  if (!exitHookRegistered) exitHookRegistered = std::atexit(&RestoreTerminal) == 0;
  saved.active = 1;
  EnterRawInput();
  owner_ = true;
  terminal_ = true;
}

// Keys are read only while the terminal is in raw input: not while the
// program runs in the background, where reading would stop it.
bool RealTimeClock::Reading() const { return terminal_ && saved.rawNow != 0; }

RealTimeClock::~RealTimeClock() {
  if (saved.active == 0 || !owner_) return;
  RestoreTerminal();
  saved.active = 0;
  std::set_terminate(previousTerminate);
  RemoveHandlers();
}

RealTimeClock::Clock::duration RealTimeClock::Span(Ticks t) {
  // t / kClockHz s in nanoseconds, whole seconds and the rest apart so that nothing overflows.
  const Ticks seconds = t / kClockHz;
  const Ticks rest = t % kClockHz;
  return std::chrono::seconds(seconds) + std::chrono::nanoseconds(rest * kNanoseconds / kClockHz);
}

Ticks RealTimeClock::SimulatedNow(Clock::time_point now) const {
  if (now <= anchor_) return 0;
  const auto elapsed = static_cast<Ticks>(std::chrono::duration_cast<std::chrono::nanoseconds>(now - anchor_).count());
  return elapsed / kNanoseconds * kClockHz + elapsed % kNanoseconds * kClockHz / kNanoseconds;
}

bool RealTimeClock::TakeKeys(Ticks at) {
  if (!Reading()) return false;
  std::array<uint8_t, 64> typed{};
  const ssize_t got = read(STDIN_FILENO, typed.data(), typed.size());
  if (got < 0 && (errno == EINTR || errno == EAGAIN)) return false;
  if (got <= 0) {
    terminal_ = false;  // hung up: nothing more will be typed
    return false;
  }
  const std::vector<uint8_t> codes = ScanCodesForTyped(std::span(typed.data(), static_cast<std::size_t>(got)));
  for (const uint8_t code : codes) keys_(at, code);
  return !codes.empty();
}

void RealTimeClock::Poll() {
  if (!Reading()) return;
  pollfd input{STDIN_FILENO, POLLIN, 0};
  if (poll(&input, 1, 0) > 0) TakeKeys(0);
}

bool RealTimeClock::Sleep(Clock::duration wait, Ticks t, int alsoFd) {
  const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
  const timespec timeout{static_cast<time_t>(left / 1'000'000'000), static_cast<long>(left % 1'000'000'000)};
  std::array<pollfd, 2> waits{};
  nfds_t count = 0;
  if (alsoFd >= 0) waits[count++] = pollfd{alsoFd, POLLIN, 0};
  if (Reading()) waits[count++] = pollfd{STDIN_FILENO, POLLIN, 0};
  if (ppoll(waits.data(), count, &timeout, nullptr) <= 0) return false;
  if (alsoFd >= 0 && (waits[0].revents & POLLIN) != 0) {
    uint64_t signalled = 0;
    [[maybe_unused]] const ssize_t got = read(alsoFd, &signalled, sizeof signalled);
  }
  const pollfd& input = waits[count - 1];
  return input.fd == STDIN_FILENO && (input.revents & POLLIN) != 0 && TakeKeys(std::min(t, SimulatedNow(Clock::now())));
}

void RealTimeClock::Begin(Ticks now) {
  if (begun_) return;
  begun_ = true;
  anchor_ = Clock::now() - Span(now);
}

bool RealTimeClock::WaitUntil(Ticks t) {
  if (pace_) {
    if (const std::optional<Ticks> left = pace_(t)) return FollowSound(t, *left);
  }
  auto due = Due(t);
  auto now = Clock::now();
  if (now - due > kMaxLag) {
    anchor_ += now - due;  // far behind: start afresh from here, keeping the spacing of what follows
    due = now;
  }
  while (now < due) {
    if (Sleep(due - now, t)) return false;
    now = Clock::now();
  }
  return true;
}

// The device takes its queue in whole buffers, so what it has left to take
// falls in steps. A device that says when it has taken what it was asked for
// is waited on, for what `t` and the stride beyond it need: the machine
// then runs on for that stride, one of the device's buffers, before it waits
// again, so that it wakes about once in every two of the device's buffers,
// however fast the device's clock runs, and the queue holds the lead less a
// buffer and the stride at its lowest. Another
// device is looked at often enough that one many times faster than the wall
// clock still finds its lead queued.
bool RealTimeClock::FollowSound(Ticks t, Ticks left) {
  const bool told = soundTaken_ >= 0;
  const Ticks until = told && left > 0 ? t + soundStride_ : t;
  std::optional<Ticks> more = until != t ? pace_(until) : left;
  while (more && *more > 0) {
    const bool keys = told ? Sleep(kSoundWaitMost, t, soundTaken_)
                           : Sleep(std::min<Clock::duration>(Span(*more), kSoundPoll), t);
    if (keys) return false;
    more = pace_(until);  // nullopt: the device has gone, and the wall clock goes on from here
  }
  anchor_ = Clock::now() - Span(t);
  return true;
}

}  // namespace zandor
