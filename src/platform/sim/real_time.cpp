#include "platform/sim/real_time.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <exception>

namespace zandor {

namespace {

constexpr Ticks kClockHz = 1'193'182;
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

// The terminal as it was, for every way out: normal return, exceptions that
// end in std::terminate, and the signals that end the process.
struct SavedTerminal {
  termios settings{};
  volatile std::sig_atomic_t active = 0;
};
SavedTerminal saved;
constexpr std::array<int, 5> kFatalSignals{SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT};
std::array<struct sigaction, kFatalSignals.size()> previousActions{};
std::terminate_handler previousTerminate = nullptr;

void RestoreTerminal() {
  if (saved.active != 0) {
    tcsetattr(STDIN_FILENO, TCSANOW, &saved.settings);
    saved.active = 0;
  }
}

void OnFatalSignal(int signal) {
  RestoreTerminal();
  std::signal(signal, SIG_DFL);
  std::raise(signal);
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

RealTimeClock::RealTimeClock(KeySink keys) : keys_(std::move(keys)), anchor_(Clock::now()) {
  if (isatty(STDIN_FILENO) == 0 || saved.active != 0) return;
  termios raw{};
  if (tcgetattr(STDIN_FILENO, &saved.settings) != 0) return;
  raw = saved.settings;
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  for (std::size_t i = 0; i < kFatalSignals.size(); ++i) {
    struct sigaction action {};
    action.sa_handler = &OnFatalSignal;
    sigemptyset(&action.sa_mask);
    sigaction(kFatalSignals[i], &action, &previousActions[i]);
  }
  previousTerminate = std::set_terminate(&OnTerminate);
  saved.active = 1;
  terminal_ = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
}

RealTimeClock::~RealTimeClock() {
  if (saved.active == 0 && !terminal_) return;
  RestoreTerminal();
  std::set_terminate(previousTerminate);
  for (std::size_t i = 0; i < kFatalSignals.size(); ++i) sigaction(kFatalSignals[i], &previousActions[i], nullptr);
}

RealTimeClock::Clock::time_point RealTimeClock::Due(Ticks t) const {
  // t / 1193182 s in nanoseconds, whole seconds and the rest apart so that nothing overflows.
  const Ticks seconds = t / kClockHz;
  const Ticks rest = t % kClockHz;
  return anchor_ + std::chrono::seconds(seconds) + std::chrono::nanoseconds(rest * kNanoseconds / kClockHz);
}

Ticks RealTimeClock::SimulatedNow(Clock::time_point now) const {
  if (now <= anchor_) return 0;
  const auto elapsed = static_cast<Ticks>(std::chrono::duration_cast<std::chrono::nanoseconds>(now - anchor_).count());
  return elapsed / kNanoseconds * kClockHz + elapsed % kNanoseconds * kClockHz / kNanoseconds;
}

bool RealTimeClock::TakeKeys(Ticks at) {
  if (!terminal_) return false;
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
  if (!terminal_) return;
  pollfd input{STDIN_FILENO, POLLIN, 0};
  if (poll(&input, 1, 0) > 0) TakeKeys(0);
}

bool RealTimeClock::WaitUntil(Ticks t) {
  auto due = Due(t);
  auto now = Clock::now();
  if (now - due > kMaxLag) {
    anchor_ += now - due;  // far behind: start afresh from here, keeping the spacing of what follows
    due = now;
  }
  while (now < due) {
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(due - now).count();
    const timespec timeout{static_cast<time_t>(left / 1'000'000'000), static_cast<long>(left % 1'000'000'000)};
    pollfd input{STDIN_FILENO, POLLIN, 0};
    const int ready = ppoll(&input, terminal_ ? 1 : 0, &timeout, nullptr);
    now = Clock::now();
    if (ready > 0 && TakeKeys(std::min(t, SimulatedNow(now)))) return false;
  }
  return true;
}

}  // namespace zandor
