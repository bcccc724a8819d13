// Live sound under the real clock, through SDL: the device gets the same
// samples as the WAV; without a device the run goes on silent; on a terminal
// a status line shows what plays.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "support/audio_measure.h"
#include "support/midi_files.h"
#include "support/sound_run.h"

namespace zandor::test {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

Bytes ShortTune() {
  VgmFile vgm;
  vgm.Command({0x50, 0x8E, 0x50, 0x0F, 0x50, 0x90}).WaitSamples(8820);
  vgm.Command({0x50, 0xAE, 0x50, 0x07, 0x50, 0xB2, 0x50, 0x9F}).WaitSamples(8820);
  vgm.Command({0x50, 0xE5, 0x50, 0xF0}).WaitSamples(8820).Command({0x66});
  return vgm.Build();
}

class LiveOutput : public ::testing::Test {
 protected:
  ScratchDir dir_;
};

// The device's samples (SDL's disk driver writes them to SDL_DISKAUDIOFILE)
// against the WAV's: after the silence before each one's first sound, the
// frames of the WAV in order, with runs of silent frames that the device
// played between them (its queue had run dry) counted as gaps.
struct LiveAgainstWav {
  std::size_t matched = 0;  // frames of the WAV from its first sound that the device played in order
  std::size_t frames = 0;   // of the WAV from its first sound
  int gaps = 0;
  std::string difference;  // where the device played something else
};

LiveAgainstWav CompareLiveWithWav(const std::vector<int16_t>& wav, const Bytes& raw) {
  std::vector<int16_t> live(raw.size() / 2);
  for (std::size_t i = 0; i < live.size(); ++i) live[i] = static_cast<int16_t>(raw[2 * i] | raw[2 * i + 1] << 8);
  std::size_t i = 0;
  while (i < wav.size() && wav[i] == 0) ++i;
  std::size_t j = 0;
  while (j < live.size() && live[j] == 0) ++j;
  LiveAgainstWav result;
  result.frames = (wav.size() - i) / 2;
  const std::size_t first = i;
  while (i < wav.size() && j < live.size()) {
    if (wav[i] == live[j]) {
      ++i, ++j;
      continue;
    }
    std::size_t k = j;
    while (k < live.size() && live[k] == 0) ++k;
    if (i % 2 != 0 || k == j || (k - j) % 2 != 0) {
      result.difference = "the device differs from frame " + std::to_string((i - first) / 2);
      break;
    }
    j = k;
    ++result.gaps;
  }
  result.matched = (i - first) / 2;
  return result;
}

// SDL's disk driver takes a buffer of 512 frames (16 ms at 32000 Hz) every
// SDL_DISKAUDIODELAY milliseconds: at 14 ms it runs ahead of the wall clock.
// The machine follows it, so every frame of the WAV comes, unchanged, in
// order and without a gap.
TEST_F(LiveOutput, TheDeviceGetsTheSamplesOfTheWav) {
  const WavRun run = PlayToWav("tune.vgm", ShortTune(), "tandy",
                               {{"ZANDOR_CLOCK", "real"},
                                {"ZANDOR_RATE", "32000"},
                                {"SDL_AUDIODRIVER", "disk"},
                                {"SDL_DISKAUDIOFILE", "live.raw"},
                                {"SDL_DISKAUDIODELAY", "14"}});
  ASSERT_EQ(run.result.exitStatus, 0) << run.result.err;
  ASSERT_TRUE(run.wav.ok) << run.wav.error;
  const LiveAgainstWav live = CompareLiveWithWav(run.wav.samples, ReadBytes("live.raw"));
  EXPECT_EQ(live.difference, "");
  EXPECT_EQ(live.matched, live.frames) << "every frame of the WAV reaches the device";
  EXPECT_EQ(live.gaps, 0);
}

// A tone that changes every quarter second, for `seconds`.
Bytes ChangingTune(int seconds) {
  VgmFile vgm;
  vgm.Command({0x50, 0x90});
  for (int i = 0; i < 4 * seconds; ++i) {
    const int period = 200 + (i * 37) % 600;
    vgm.Command({0x50, static_cast<uint8_t>(0x80 | (period & 0x0F)), 0x50, static_cast<uint8_t>(period >> 4)});
    vgm.WaitSamples(11025);
  }
  vgm.Command({0x66});
  return vgm.Build();
}

struct DevicePace {
  const char* name;
  const char* delayMs;  // SDL_DISKAUDIODELAY: a buffer of 512 frames (23.2 ms at 22050 Hz) at each
  int seconds;          // the tune's length
  friend std::ostream& operator<<(std::ostream& os, const DevicePace& p) { return os << p.name; }
};

class LivePace : public LiveOutput, public ::testing::WithParamInterface<DevicePace> {};

// However fast or slow the device's clock runs against the wall clock, the
// machine keeps pace with it: no silence after the start and no frame
// dropped, over a whole tune of two minutes on a device more than three
// times as fast as the wall clock, and on one at half its speed (whose queue would
// otherwise grow until frames had to go).
//
// The program wakes when the host schedules it, so a host too busy to wake it
// in time can put one gap in a run; a lost pacing puts in dozens (142 at five
// times the speed). A run is tried up to three times, and one must be whole.
TEST_P(LivePace, TheMachineFollowsTheDevice) {
  constexpr int kTries = 3;
  LiveAgainstWav live;
  for (int attempt = 1; attempt <= kTries; ++attempt) {
    const WavRun run = PlayToWav("tune.vgm", ChangingTune(GetParam().seconds), "tandy",
                                 {{"ZANDOR_CLOCK", "real"},
                                  {"ZANDOR_RATE", "22050"},
                                  {"SDL_AUDIODRIVER", "disk"},
                                  {"SDL_DISKAUDIOFILE", "live.raw"},
                                  {"SDL_DISKAUDIODELAY", GetParam().delayMs}});
    ASSERT_EQ(run.result.exitStatus, 0) << run.result.err;
    ASSERT_TRUE(run.wav.ok) << run.wav.error;
    ASSERT_GE(run.wav.Frames(), 22050u * GetParam().seconds);
    live = CompareLiveWithWav(run.wav.samples, ReadBytes("live.raw"));
    if (live.difference.empty() && live.matched == live.frames && live.gaps == 0) break;
    std::cerr << "try " << attempt << " of " << kTries << ": " << live.gaps << " gaps, " << live.matched << " of "
              << live.frames << " frames in order\n";
  }
  EXPECT_EQ(live.difference, "");
  EXPECT_EQ(live.matched, live.frames) << "every frame of the WAV reaches the device";
  EXPECT_EQ(live.gaps, 0);
}

INSTANTIATE_TEST_SUITE_P(Devices, LivePace,
                         ::testing::Values(DevicePace{"ThreeTimesAsFast", "6", 120}, DevicePace{"HalfAsFast", "46", 4}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LiveOutput, WithoutADeviceTheRunSaysSoOnceAndGoesOn) {
  const WavRun run = PlayToWav("tune.vgm", ShortTune(), "tandy",
                               {{"ZANDOR_CLOCK", "real"}, {"SDL_AUDIODRIVER", "no-such-driver"}});
  EXPECT_EQ(run.result.exitStatus, 0);
  EXPECT_THAT(run.result.err, MatchesRegex("zandor: no audio device \\([^\n]*\\); the run goes on silent\n"));
  EXPECT_THAT(run.result.out, HasSubstr("Done preprocessing VGM\n"));
  ASSERT_TRUE(run.wav.ok) << run.wav.error;
  EXPECT_GT(Rms(run.wav.Channel(0)), 0.05);
}

// Standard error on a terminal: "playing "TITLE" M:SS / M:SS on CARDS",
// redrawn in place each second and cleared at the end; standard output
// keeps only the program's own lines. The length is the stream's: 1,789,764
// ticks of waits and the final frame's 65,536, 1.55 s.
// Plays `file` in real time with standard error on a pseudo-terminal and
// standard output to "out.txt"; what the terminal showed, and the exit status.
struct TerminalRun {
  std::string err;
  int status = -1;
};

// `file` may be several names, separated by blanks.
// `meanwhile`, when given, is called every few milliseconds while it runs.
TerminalRun PlayOnTerminal(const char* file, const char* cards, std::map<std::string, std::string> environment = {},
                           unsigned short columns = 80, const std::function<void()>& meanwhile = {}) {
  TerminalRun run;
  int master = -1, slave = -1;
  winsize size{};
  size.ws_row = 24;
  size.ws_col = columns;
  if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) return run;
  const pid_t child = fork();
  if (child < 0) return run;
  if (child == 0) {
    close(master);
    const int out = ::open("out.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int in = ::open("/dev/null", O_RDONLY);
    dup2(in, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    dup2(slave, STDERR_FILENO);
    SetTestEnvironment();
    setenv("ZANDOR_CLOCK", "real", 1);
    setenv("ZANDOR_CARDS", cards, 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    for (const auto& [name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
    std::vector<std::string> names;
    std::istringstream words(file);
    for (std::string name; words >> name;) names.push_back(name);
    std::vector<char*> argv{const_cast<char*>("zandor")};
    for (std::string& name : names) argv.push_back(name.data());
    argv.push_back(const_cast<char*>("2C0"));
    argv.push_back(nullptr);
    execv(ZANDOR_BINARY_PATH, argv.data());
    _exit(127);
  }
  close(slave);
  char buffer[256];
  for (;;) {
    if (meanwhile) {
      meanwhile();
      pollfd terminal{master, POLLIN, 0};
      if (poll(&terminal, 1, 5) == 0) continue;
    }
    const ssize_t got = read(master, buffer, sizeof buffer);
    if (got <= 0) break;
    run.err.append(buffer, static_cast<std::size_t>(got));
  }
  close(master);
  waitpid(child, &run.status, 0);
  return run;
}

// How long after its start the device's file (SDL's disk driver) first
// holds a sound, a sample other than 0, as seen each time Look is called.
class FirstSoundWatch {
 public:
  explicit FirstSoundWatch(std::filesystem::path device) : device_(std::move(device)) {}
  void Look() {
    if (heard_) return;
    std::ifstream in(device_, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(looked_));
    for (char byte; in.get(byte); ++looked_) {
      if (byte != 0) {
        heard_ = std::chrono::steady_clock::now() - start_;
        return;
      }
    }
  }
  std::optional<std::chrono::steady_clock::duration> Heard() const { return heard_; }

 private:
  std::filesystem::path device_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::size_t looked_ = 0;
  std::optional<std::chrono::steady_clock::duration> heard_;
};

// A million writes to a YM3812 that the file gives no clock, three bytes
// each that the conversion reads and drops, before a second of a tone: the
// simulated disk time of the conversion and the loading comes to seconds.
// On a terminal the music does not wait for it on the wall clock: the device
// sounds within a second of the start. The trace keeps the simulated times.
TEST_F(LiveOutput, OnATerminalTheMusicDoesNotWaitOutTheSimulatedDiskTime) {
  VgmFile vgm;
  for (int i = 0; i < 1'000'000; ++i) vgm.Command({0x5A, 0x00, 0x00});
  vgm.Command({0x50, 0x8E, 0x50, 0x0F, 0x50, 0x90}).WaitSamples(44100).Command({0x66});
  WriteBytes("tune.vgm", vgm.Build());
  FirstSoundWatch watch("live.raw");
  const TerminalRun run = PlayOnTerminal(
      "tune.vgm", "tandy@2C0",
      {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", "live.raw"}, {"ZANDOR_TRACE", "trace.txt"}}, 80,
      [&watch] { watch.Look(); });
  ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.err;
  const std::vector<Event> trace = ReadTrace("trace.txt");
  const auto tone = std::find(trace.begin(), trace.end(), Out(0x2C0, 0x8E));
  ASSERT_NE(tone, trace.end());
  EXPECT_GE(tone->time, 5u * 1'193'182) << "the tone's first write comes after seconds of simulated disk time";
  ASSERT_TRUE(watch.Heard().has_value()) << "the device never sounded";
  EXPECT_LT(*watch.Heard(), std::chrono::seconds(1));
}

TEST_F(LiveOutput, AStatusLineOnATerminalIsClearedAtTheEnd) {
  VgmFile vgm;
  vgm.Command({0x50, 0x8E, 0x50, 0x0F, 0x50, 0x90}).WaitSamples(44100).WaitSamples(22050).Command({0x66});
  vgm.tag = Gd3Tag({u"", u"Caf\u00E9 Tune"});
  WriteBytes("tune.vgm", vgm.Build());
  const TerminalRun run = PlayOnTerminal("tune.vgm", "tandy@2C0");
  const std::string& err = run.err;
  EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0);
  EXPECT_THAT(err, HasSubstr("\rzandor: playing \"Caf\xC3\xA9 Tune\" 0:00 / 0:01 on tandy@2C0\033[K"));
  EXPECT_THAT(err, HasSubstr("\rzandor: playing \"Caf\xC3\xA9 Tune\" 0:01 / 0:01 on tandy@2C0\033[K"));
  EXPECT_THAT(err, EndsWith("\r\033[K"));
  const std::string out = ReadText("out.txt");
  EXPECT_THAT(out, HasSubstr("Using SN76489 at port 2C0h\n"));
  EXPECT_EQ(out.find('\r'), std::string::npos);
  EXPECT_EQ(out.find("playing"), std::string::npos);
}

// The line never reaches the terminal's last column, counted as the terminal
// counts them: a CJK character takes two, a combining accent none. A title
// too wide is cut with "..."; on a narrow terminal the time and the cards are
// cut too, so that no redraw leaves a wrapped line behind.
TEST_F(LiveOutput, TheStatusLineFitsTheTerminalByDisplayColumns) {
  VgmFile vgm;
  vgm.Command({0x50, 0x8E, 0x50, 0x0F, 0x50, 0x90}).WaitSamples(22050).Command({0x66});
  // Twenty-five CJK characters (50 columns), then "e" and a combining acute.
  vgm.tag = Gd3Tag(
      {u"\u6771\u65B9\u7D05\u9B54\u90F7\u6771\u65B9\u7D05\u9B54\u90F7\u6771\u65B9\u7D05"
       u"\u9B54\u90F7\u6771\u65B9\u7D05\u9B54\u90F7\u6771\u65B9\u7D05\u9B54\u90F7e\u0301"});
  WriteBytes("tune.vgm", vgm.Build());
  const std::string kanji = "\xE6\x9D\xB1\xE6\x96\xB9\xE7\xB4\x85\xE9\xAD\x94\xE9\x83\xB7";  // five of them
  const struct {
    unsigned short columns;
    std::string line;  // the first one shown
  } cases[] = {
      // 16 + 1 + 51 + 2 + 24 columns: it fits 100 as it is.
      {100,
       "\rzandor: playing \"" + kanji + kanji + kanji + kanji + kanji + "e\xCC\x81\" 0:00 / 0:00 on tandy@2C0\033[K"},
      // 80: the title gets 80 - 44 = 36 columns, 33 of them its own: 16 characters, then "...".
      {80, "\rzandor: playing \"" + kanji + kanji + kanji + "\xE6\x9D\xB1...\" 0:00 / 0:00 on tandy@2C0\033[K"},
      // 30: no room for a title; the rest is cut to 29 columns.
      {30, "\rzandor: playing 0:00 / 0:0...\033[K"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.columns);
    const TerminalRun run = PlayOnTerminal("tune.vgm", "tandy@2C0", {}, c.columns);
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0);
    EXPECT_EQ(run.err.substr(0, run.err.find("\033[K") + 3), c.line);
  }
}

// A looped track: an intro of 0.4 s, a loop of 0.5 s heard twice, a fade of
// 0.6 s. The line shows nothing of the loop in the intro, then each pass as
// it plays, then the fade: "loop 1/2", "loop 2/2", "fading", in that order.
TEST_F(LiveOutput, TheStatusLineShowsTheLoopsPassAndTheFade) {
  VgmFile vgm;
  vgm.Command({0x50, 0x8E, 0x50, 0x0F, 0x50, 0x90}).WaitSamples(17640);
  vgm.loopStart = static_cast<uint32_t>(0x100 + vgm.commands.size());
  vgm.Command({0x50, 0x8E}).WaitSamples(22050).Command({0x66});
  vgm.loopSamples = 22050;
  WriteBytes("loop.vgm", vgm.Build());
  const TerminalRun run = PlayOnTerminal("loop.vgm", "tandy@2C0", {{"ZANDOR_LOOPS", "2"}, {"ZANDOR_FADE", "0.6"}});
  const std::string& err = run.err;
  EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0);
  const std::size_t intro = err.find("\rzandor: playing 0:00 / 0:02 on tandy@2C0\033[K");
  const std::size_t first = err.find("\rzandor: playing 0:00 / 0:02 loop 1/2 on tandy@2C0\033[K");
  const std::size_t second = err.find("\rzandor: playing 0:01 / 0:02 loop 2/2 on tandy@2C0\033[K");
  const std::size_t fading = err.find("\rzandor: playing 0:01 / 0:02 fading on tandy@2C0\033[K");
  ASSERT_NE(intro, std::string::npos) << err;
  ASSERT_NE(first, std::string::npos) << err;
  ASSERT_NE(second, std::string::npos) << err;
  ASSERT_NE(fading, std::string::npos) << err;
  EXPECT_TRUE(intro < first && first < second && second < fading) << err;
  EXPECT_THAT(err, EndsWith("\r\033[K"));
}

// Two tracks of a second, paused from 0.3 s to 1.3 s in the first: the line
// names the track, stands still at 0:00 while it says "paused", and goes on.
TEST_F(LiveOutput, TheStatusLineShowsTheTrackAndThePause) {
  VgmFile vgm;
  vgm.Command({0x50, 0x8E, 0x50, 0x0F, 0x50, 0x90}).WaitSamples(44100).Command({0x66});
  WriteBytes("one.vgm", vgm.Build());
  WriteBytes("two.vgm", vgm.Build());
  const TerminalRun run = PlayOnTerminal("one.vgm two.vgm", "tandy@2C0",
                                         {{"ZANDOR_KEYS", "0.3:19,0.4:99,1.3:19,1.4:99"}});
  const std::string& err = run.err;
  EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0);
  const std::size_t paused = err.find("\rzandor: playing 1/2 0:00 / 0:01 on tandy@2C0 paused\033[K");
  const std::size_t again = err.find("\rzandor: playing 1/2 0:00 / 0:01 on tandy@2C0\033[K", paused);
  const std::size_t second = err.find("\rzandor: playing 2/2 0:00 / 0:01 on tandy@2C0\033[K");
  ASSERT_NE(paused, std::string::npos) << err;
  ASSERT_NE(again, std::string::npos) << err;
  ASSERT_NE(second, std::string::npos) << err;
  EXPECT_LT(again, second);
  EXPECT_EQ(err.find("0:02"), std::string::npos) << "the pause is not counted as played";
  EXPECT_EQ(err.find("0:01 / 0:01 on tandy@2C0 paused"), std::string::npos) << "the time stands still while paused";
}

// MIDI plays on the synthesizer, whatever cards are fitted: the line names it
// and its soundfont by the file that a link to it leads to, as Debian's
// default-GM.sf2 is a link to the soundfont installed.
TEST_F(LiveOutput, ForMidiTheStatusLineNamesTheSynthesizerAndItsSoundfont) {
  WriteBytes("tune.mid", MiddleCNoteOff());  // half a second
  std::filesystem::create_symlink(kTestSoundfont, "General.sf2");
  const TerminalRun run = PlayOnTerminal("tune.mid", "tandy@2C0", {{"ZANDOR_SOUNDFONT", "General.sf2"}});
  EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0);
  EXPECT_THAT(run.err, HasSubstr("\rzandor: playing 0:00 / 0:00 on General MIDI, TimGM6mb\033[K"));
  EXPECT_EQ(run.err.find("tandy"), std::string::npos);
  EXPECT_THAT(run.err, EndsWith("\r\033[K"));
}

}  // namespace
}  // namespace zandor::test
