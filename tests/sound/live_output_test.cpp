// Live sound under the real clock, through SDL: the device gets the same
// samples as the WAV; without a device the run goes on silent; on a terminal
// a status line shows what plays.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "e2e_support.h"
#include "support/audio_measure.h"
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

// SDL's disk driver writes what the device plays: silence until the first
// queued frame, then the frames of the WAV. It takes a buffer of 256 frames
// (8 ms at 32000 Hz) every SDL_DISKAUDIODELAY milliseconds; at 7 ms it runs
// ahead of the clock, as a device never falls behind it, and plays silence
// whenever it has emptied the queue. Every frame of the WAV must still come,
// unchanged and in order, with only whole frames of silence between them.
TEST_F(LiveOutput, TheDeviceGetsTheSamplesOfTheWav) {
  const WavRun run = PlayToWav("tune.vgm", ShortTune(), "tandy",
                               {{"ZANDOR_CLOCK", "real"}, {"ZANDOR_RATE", "32000"}, {"SDL_AUDIODRIVER", "disk"},
                                {"SDL_DISKAUDIOFILE", "live.raw"}, {"SDL_DISKAUDIODELAY", "7"}});
  ASSERT_EQ(run.result.exitStatus, 0) << run.result.err;
  ASSERT_TRUE(run.wav.ok) << run.wav.error;
  const Bytes raw = ReadBytes("live.raw");
  std::vector<int16_t> live(raw.size() / 2);
  for (std::size_t i = 0; i < live.size(); ++i) live[i] = static_cast<int16_t>(raw[2 * i] | raw[2 * i + 1] << 8);
  const std::vector<int16_t>& wav = run.wav.samples;
  std::size_t i = 0;
  while (i < wav.size() && wav[i] == 0) ++i;
  std::size_t j = 0;
  while (j < live.size() && live[j] == 0) ++j;
  ASSERT_LT(i, wav.size());
  ASSERT_GE(j, i) << "the device starts with its lead";
  j -= i;
  i = 0;
  int gaps = 0;
  while (i < wav.size() && j < live.size()) {
    if (wav[i] == live[j]) {
      ++i, ++j;
      continue;
    }
    // Silence from an empty queue: whole frames of zeros between two frames of the WAV.
    ASSERT_EQ(i % 2, 0u) << "the device differs from frame " << i / 2 << " of " << run.wav.Frames();
    std::size_t k = j;
    while (k < live.size() && live[k] == 0) ++k;
    ASSERT_GT(k, j) << "the device differs from frame " << i / 2 << " of " << run.wav.Frames();
    ASSERT_EQ((k - j) % 2, 0u);
    j = k;
    ++gaps;
  }
  EXPECT_EQ(i, wav.size()) << "every frame of the WAV reaches the device, after " << gaps << " silences";
}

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
TEST_F(LiveOutput, AStatusLineOnATerminalIsClearedAtTheEnd) {
  VgmFile vgm;
  vgm.Command({0x50, 0x8E, 0x50, 0x0F, 0x50, 0x90}).WaitSamples(44100).WaitSamples(22050).Command({0x66});
  vgm.tag = Gd3Tag({u"", u"Caf\u00E9 Tune"});
  WriteBytes("tune.vgm", vgm.Build());
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(master);
    const int out = ::open("out.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int in = ::open("/dev/null", O_RDONLY);
    dup2(in, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    dup2(slave, STDERR_FILENO);
    ClearZandorEnvironment();
    setenv("ZANDOR_CLOCK", "real", 1);
    setenv("ZANDOR_CARDS", "tandy@2C0", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    execl(ZANDOR_BINARY_PATH, "zandor", "tune.vgm", "2C0", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(slave);
  std::string err;
  char buffer[256];
  for (ssize_t got; (got = read(master, buffer, sizeof buffer)) > 0;) err.append(buffer, static_cast<std::size_t>(got));
  close(master);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_THAT(err, HasSubstr("\rzandor: playing \"Caf\xC3\xA9 Tune\" 0:00 / 0:01 on tandy@2C0\033[K"));
  EXPECT_THAT(err, HasSubstr("\rzandor: playing \"Caf\xC3\xA9 Tune\" 0:01 / 0:01 on tandy@2C0\033[K"));
  EXPECT_THAT(err, EndsWith("\r\033[K"));
  const std::string out = ReadText("out.txt");
  EXPECT_THAT(out, HasSubstr("Using SN76489 at port 2C0h\n"));
  EXPECT_EQ(out.find('\r'), std::string::npos);
  EXPECT_EQ(out.find("playing"), std::string::npos);
}

}  // namespace
}  // namespace zandor::test
