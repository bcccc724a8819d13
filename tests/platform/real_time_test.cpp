// ZANDOR_CLOCK=real: pacing by the wall clock, typed keys, and the terminal
// put back on every way out.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/sim/real_time.h"
#include "support/test_support.h"

namespace zandor {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

TEST(RealTime, TypedBytesBecomeScanCodes) {
  struct Case {
    std::vector<uint8_t> typed;
    std::vector<uint8_t> codes;
  };
  const std::array<Case, 6> cases{{
      {{0x1B}, {0x01, 0x81}},
      {{'q', 'Q', ' '}, {0x10, 0x90, 0x10, 0x90, 0x39, 0xB9}},
      {{'\r', '1', '0', 'm'}, {0x1C, 0x9C, 0x02, 0x82, 0x0B, 0x8B, 0x32, 0xB2}},
      {{0x1B, '[', 'A'}, {0xE0, 0x48, 0xE0, 0xC8}},
      {{0x1B, '[', 'Z', 0x1B}, {0x01, 0x81}},  // an unknown sequence is dropped whole
      {{0x01, '~'}, {}},
  }};
  for (const Case& c : cases) EXPECT_EQ(ScanCodesForTyped(c.typed), c.codes);
}

TEST(RealTime, DeadlinesAreAbsoluteAndALongLagStartsAfresh) {
  RealTimeClock clock([](Ticks, uint8_t) {});
  const auto start = steady_clock::now();
  EXPECT_TRUE(clock.WaitUntil(119318));  // 100 ms
  EXPECT_GE(steady_clock::now() - start, milliseconds(100));

  std::this_thread::sleep_for(milliseconds(300));  // far behind now
  const auto late = steady_clock::now();
  EXPECT_TRUE(clock.WaitUntil(2 * 119318));
  EXPECT_LT(steady_clock::now() - late, milliseconds(50)) << "the late event falls due at once";
  EXPECT_TRUE(clock.WaitUntil(3 * 119318));
  EXPECT_GE(steady_clock::now() - late, milliseconds(100)) << "and the next keeps its spacing";
}

TEST(RealTime, ScheduledKeysStopARealTimeRun) {
  test::ScratchDir dir;
  const auto start = steady_clock::now();
  const test::RunResult run =
      test::RunZandor({ZANDOR_EXAMPLE_TUNE}, {{"ZANDOR_CLOCK", "real"}, {"ZANDOR_KEYS", "0.3:01"}}, 20);
  const auto elapsed = steady_clock::now() - start;
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_GE(elapsed, milliseconds(300));
  EXPECT_LT(elapsed, milliseconds(4000)) << "the six-second tune was stopped";
}

// Runs the program on a terminal of its own; types `typed` (or sends `signal`) after 300 ms.
struct TerminalRun {
  int status = -1;
  bool rawWhilePlaying = false;
  bool restored = false;
};

TerminalRun RunOnTerminal(const std::string& typed, int signal) {
  TerminalRun result;
  int terminal = -1;
  const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
  if (child == 0) {
    setenv("ZANDOR_CLOCK", "real", 1);
    execl(ZANDOR_BINARY_PATH, "zandor", ZANDOR_EXAMPLE_TUNE, static_cast<char*>(nullptr));
    _exit(127);
  }
  if (child < 0) return result;
  termios before{};
  tcgetattr(terminal, &before);
  std::this_thread::sleep_for(milliseconds(300));
  termios during{};
  tcgetattr(terminal, &during);
  result.rawWhilePlaying = (during.c_lflag & (ICANON | ECHO)) == 0;
  if (!typed.empty()) {
    EXPECT_EQ(write(terminal, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  }
  if (signal != 0) kill(child, signal);
  std::array<char, 4096> output{};
  while (read(terminal, output.data(), output.size()) > 0) {
  }
  waitpid(child, &result.status, 0);
  termios after{};
  tcgetattr(terminal, &after);
  result.restored = after.c_lflag == before.c_lflag;
  close(terminal);
  return result;
}

TEST(RealTime, EscapeOnTheTerminalStopsPlaybackAndTheTerminalComesBack) {
  const auto start = steady_clock::now();
  const TerminalRun escape = RunOnTerminal("\x1b", 0);
  EXPECT_LT(steady_clock::now() - start, milliseconds(4000));
  EXPECT_TRUE(WIFEXITED(escape.status) && WEXITSTATUS(escape.status) == 0) << escape.status;
  EXPECT_TRUE(escape.rawWhilePlaying);
  EXPECT_TRUE(escape.restored);

  for (const int signal : {SIGTERM, SIGINT}) {
    const TerminalRun killed = RunOnTerminal("", signal);
    EXPECT_TRUE(WIFSIGNALED(killed.status) && WTERMSIG(killed.status) == signal) << killed.status;
    EXPECT_TRUE(killed.restored) << signal;
  }
}

}  // namespace
}  // namespace zandor
