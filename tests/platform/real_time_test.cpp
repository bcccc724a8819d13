// ZANDOR_CLOCK=real: pacing by the wall clock, typed keys, and the terminal
// put back on every way out.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <ostream>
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
  const test::RunResult run = test::RunZandor({ZANDOR_EXAMPLE_TUNE},
                                              {{"ZANDOR_CLOCK", "real"}, {"ZANDOR_KEYS", "0.3:01"}}, 20);
  const auto elapsed = steady_clock::now() - start;
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_GE(elapsed, milliseconds(300));
  EXPECT_LT(elapsed, milliseconds(4000)) << "the six-second tune was stopped";
}

// The program on a pseudo-terminal of its own, started as a shell starts a
// job: a session leader (the "shell") owns the terminal, the program runs in
// a process group of its own in the foreground. The shell reports the
// program's pid, each stop ('S', then it waits for a byte before SIGCONT, as
// `fg` would) and the wait status at the end.
class TerminalJob {
 public:
  explicit TerminalJob(bool brokenStandardOutput = false) {
    int slave = -1;
    if (openpty(&master_, &slave, nullptr, nullptr, nullptr) != 0) return;
    tcgetattr(master_, &before_);
    int report[2];
    int control[2];
    int broken[2];
    if (pipe(report) != 0 || pipe(control) != 0 || pipe(broken) != 0) return;
    close(broken[0]);  // nobody reads it: the first write raises SIGPIPE
    shell_ = fork();
    if (shell_ == 0) {
      close(master_);
      close(report[0]);
      close(control[1]);
      setsid();
      ioctl(slave, TIOCSCTTY, 0);
      const pid_t job = fork();
      if (job == 0) {
        setpgid(0, 0);
        signal(SIGTTOU, SIG_IGN);
        tcsetpgrp(slave, getpid());
        signal(SIGTTOU, SIG_DFL);
        dup2(slave, STDIN_FILENO);
        dup2(brokenStandardOutput ? broken[1] : slave, STDOUT_FILENO);
        dup2(slave, STDERR_FILENO);
        test::SetTestEnvironment();
        setenv("ZANDOR_CLOCK", "real", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);  // heard, so that the status line shows
        execl(ZANDOR_BINARY_PATH, "zandor", ZANDOR_EXAMPLE_TUNE, static_cast<char*>(nullptr));
        _exit(127);
      }
      setpgid(job, job);
      (void)!write(report[1], &job, sizeof job);
      int status = 0;
      while (waitpid(job, &status, WUNTRACED) == job && WIFSTOPPED(status)) {
        (void)!write(report[1], "S", 1);
        char go = 0;
        (void)!read(control[0], &go, 1);
        kill(job, SIGCONT);
      }
      (void)!write(report[1], "E", 1);
      (void)!write(report[1], &status, sizeof status);
      _exit(0);
    }
    close(slave);
    close(broken[1]);
    close(report[1]);
    close(control[0]);
    report_ = report[0];
    control_ = control[1];
    if (shell_ > 0) (void)!read(report_, &job_, sizeof job_);
  }

  ~TerminalJob() {
    if (job_ > 0 && status_ < 0) kill(job_, SIGKILL);
    if (shell_ > 0) waitpid(shell_, nullptr, 0);
    for (const int fd : {master_, report_, control_}) {
      if (fd >= 0) close(fd);
    }
  }

  bool started() const { return job_ > 0; }
  pid_t job() const { return job_; }
  const termios& before() const { return before_; }
  termios Now() const {
    termios now{};
    tcgetattr(master_, &now);
    return now;
  }
  bool Raw() const { return (Now().c_lflag & (ICANON | ECHO)) == 0; }
  // Waits up to 5 s for the program to put the terminal into raw input.
  bool BecomesRaw() const {
    const auto deadline = steady_clock::now() + std::chrono::seconds(5);
    while (!Raw() && steady_clock::now() < deadline) std::this_thread::sleep_for(milliseconds(5));
    return Raw();
  }
  void Type(const std::string& bytes) {
    EXPECT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // The shell's next report, 'S' (stopped) or 'E' (ended); 0 after 10 s.
  char NextReport() {
    pollfd ready{report_, POLLIN, 0};
    char kind = 0;
    while (poll(&ready, 1, 10000) > 0 && read(report_, &kind, 1) == 1) {
      if (kind == 'E') (void)!read(report_, &status_, sizeof status_);
      return kind;
    }
    return 0;
  }
  void Continue() { (void)!write(control_, "C", 1); }
  // The wait status of the program once it has ended; -1 when it did not end within 10 s.
  int Wait() {
    Drain();
    while (status_ < 0) {
      if (NextReport() == 0) break;
    }
    Drain();
    return status_;
  }
  // Waits up to 5 s for `text` in what the program has written to the terminal.
  bool Shows(const std::string& text) {
    const auto deadline = steady_clock::now() + std::chrono::seconds(5);
    while (output_.find(text) == std::string::npos && steady_clock::now() < deadline) {
      Drain();
      std::this_thread::sleep_for(milliseconds(5));
    }
    return output_.find(text) != std::string::npos;
  }
  const std::string& Output() const { return output_; }

 private:
  // Reads what the program printed, so that it never waits on a full terminal.
  void Drain() {
    std::array<char, 4096> piece{};
    pollfd ready{master_, POLLIN, 0};
    ssize_t got = 0;
    while (poll(&ready, 1, 0) > 0 && (got = read(master_, piece.data(), piece.size())) > 0) {
      output_.append(piece.data(), static_cast<std::size_t>(got));
    }
  }

  std::string output_;
  int master_ = -1;
  int report_ = -1;
  int control_ = -1;
  pid_t shell_ = -1;
  pid_t job_ = -1;
  int status_ = -1;
  termios before_{};
};

// Every field of the terminal settings, the control characters too.
bool SameTerminal(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         std::equal(std::begin(a.c_cc), std::end(a.c_cc), std::begin(b.c_cc)) && cfgetispeed(&a) == cfgetispeed(&b) &&
         cfgetospeed(&a) == cfgetospeed(&b);
}

TEST(RealTimeTerminal, EscapeStopsPlaybackAndTheTerminalComesBackWhole) {
  TerminalJob job;
  ASSERT_TRUE(job.started());
  ASSERT_TRUE(job.BecomesRaw());
  const auto start = steady_clock::now();
  job.Type("\x1b");
  const int status = job.Wait();
  EXPECT_LT(steady_clock::now() - start, milliseconds(3000)) << "the six-second tune was stopped";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(SameTerminal(job.Now(), job.before()));
}

struct EndingSignal {
  const char* name;
  int signal;
  friend std::ostream& operator<<(std::ostream& os, const EndingSignal& s) { return os << s.name; }
};

class RealTimeSignal : public ::testing::TestWithParam<EndingSignal> {};

// The signal ends the run as it would have, the terminal is as it was and
// the status line is cleared, so that the shell's word starts a line of its own.
TEST_P(RealTimeSignal, EndsTheRunAndPutsTheTerminalBack) {
  TerminalJob job;
  ASSERT_TRUE(job.started());
  ASSERT_TRUE(job.BecomesRaw());
  ASSERT_TRUE(job.Shows("zandor: playing 0:00 / 0:06 on tandy@C0")) << job.Output();
  kill(job.job(), GetParam().signal);
  const int status = job.Wait();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == GetParam().signal) << status;
  EXPECT_TRUE(SameTerminal(job.Now(), job.before()));
  EXPECT_THAT(job.Output(), ::testing::EndsWith("\r\x1B[K"));
}

// Ctrl-C typed on the terminal: raw input keeps the terminal's signals, so
// the terminal sends SIGINT to the job, which ends as it would have, the
// status line cleared.
TEST(RealTimeTerminal, CtrlCTypedEndsTheRunWithTheStatusLineCleared) {
  TerminalJob job;
  ASSERT_TRUE(job.started());
  ASSERT_TRUE(job.BecomesRaw());
  ASSERT_TRUE(job.Shows("zandor: playing 0:00 / 0:06 on tandy@C0")) << job.Output();
  job.Type("\x03");
  const int status = job.Wait();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
  EXPECT_TRUE(SameTerminal(job.Now(), job.before()));
  EXPECT_THAT(job.Output(), ::testing::EndsWith("\r\x1B[K"));
}

INSTANTIATE_TEST_SUITE_P(Signals, RealTimeSignal,
                         ::testing::Values(EndingSignal{"SIGTERM", SIGTERM}, EndingSignal{"SIGINT", SIGINT},
                                           EndingSignal{"SIGHUP", SIGHUP}, EndingSignal{"SIGSEGV", SIGSEGV},
                                           EndingSignal{"SIGBUS", SIGBUS}, EndingSignal{"SIGFPE", SIGFPE},
                                           EndingSignal{"SIGUSR1", SIGUSR1}, EndingSignal{"SIGUSR2", SIGUSR2},
                                           EndingSignal{"SIGALRM", SIGALRM}, EndingSignal{"SIGPIPE", SIGPIPE}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RealTimeTerminal, AClosedPipeOnStandardOutputEndsTheRunWithTheTerminalBack) {
  // As in `zandor tune.vgm | true`: the run's lines go out one by one, and the
  // first one ends it, before it plays.
  TerminalJob job(true);
  ASSERT_TRUE(job.started());
  const int status = job.Wait();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) << status;
  EXPECT_TRUE(SameTerminal(job.Now(), job.before()));
}

TEST(RealTimeTerminal, CtrlZPutsTheTerminalBackAndFgTakesRawInputAgain) {
  TerminalJob job;
  ASSERT_TRUE(job.started());
  ASSERT_TRUE(job.BecomesRaw());
  job.Type("\x1a");  // Ctrl-Z: SIGTSTP from the terminal
  ASSERT_EQ(job.NextReport(), 'S');
  EXPECT_TRUE(SameTerminal(job.Now(), job.before())) << "stopped, the terminal is as it was";
  job.Continue();
  EXPECT_TRUE(job.BecomesRaw()) << "continued, raw input again";
  job.Type("\x1b");
  const int status = job.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(SameTerminal(job.Now(), job.before()));
}

}  // namespace
}  // namespace zandor
