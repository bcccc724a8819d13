// ZANDOR_WAV: what the file holds, from the first write to a card to the end
// of the run and its tail; what happens when it cannot be written.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "e2e_support.h"
#include "support/audio_measure.h"
#include "support/sound_run.h"

namespace zandor::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Half a second of silence before the first write, one second of 440 Hz.
Bytes OneSecondTone() {
  VgmFile vgm;
  vgm.WaitSamples(22050);
  vgm.Command({0x50, 0x8E, 0x50, 0x0F, 0x50, 0x90}).WaitSamples(44100).Command({0x66});
  return vgm.Build();
}

class WavOutput : public ::testing::Test {
 protected:
  ScratchDir dir_;
};

TEST_F(WavOutput, RunsFromTheFirstWriteToTheEndOfTheRun) {
  const WavRun run = PlayToWav("tone.vgm", OneSecondTone(), "tandy",
                               {{"ZANDOR_RATE", "22050"}, {"ZANDOR_TRACE", "trace.txt"}});
  ASSERT_EQ(run.result.exitStatus, 0) << run.result.err;
  ASSERT_TRUE(run.wav.ok) << run.wav.error;
  EXPECT_EQ(run.wav.rate, 22050u);
  EXPECT_EQ(run.wav.channels, 2);
  uint64_t first = 0, last = 0;
  for (const Event& e : ReadTrace("trace.txt")) {
    if (e.kind != Event::Kind::Out || e.port != 0xC0) continue;
    if (first == 0) first = e.time;
    last = e.time;  // the silencing at the very end
  }
  const int64_t run_frames = OutputFrame(last, 22050) - OutputFrame(first, 22050);
  EXPECT_GE(static_cast<int64_t>(run.wav.Frames()), run_frames);
  EXPECT_LE(static_cast<int64_t>(run.wav.Frames()), run_frames + 22050 / 2) << "the tail of a silenced chip is short";
  // The tone is there from the first frame, on both sides alike.
  const std::vector<float> left = run.wav.Channel(0), right = run.wav.Channel(1);
  EXPECT_LT(Onset(left, 0.05f), 2u);
  EXPECT_EQ(left, right);
  EXPECT_NEAR(CrossingFrequency(std::span(left).subspan(2205, 17640), 22050), 440.397, 0.44);
}

TEST_F(WavOutput, ARunThatPlaysNothingLeavesAnEmptyWav) {
  const WavRun run = PlayToWav("notes.txt", Bytes{'h', 'e', 'l', 'l', 'o'}, "tandy");
  EXPECT_THAT(run.result.out, HasSubstr("Unsupported file!\n"));
  EXPECT_EQ(run.result.exitStatus, 1);
  ASSERT_TRUE(run.wav.ok) << run.wav.error;
  EXPECT_EQ(run.wav.channels, 2);
  EXPECT_EQ(run.wav.Frames(), 0u);
  EXPECT_EQ(fs::file_size("run.wav"), 44u);
}

TEST_F(WavOutput, AFileThatCannotBeCreatedStopsBeforeTheRun) {
  for (const char* path : {"missing/run.wav", "."}) {
    WriteBytes("tone.vgm", OneSecondTone());
    const RunResult run = RunZandor({"tone.vgm"}, {{"ZANDOR_WAV", path}, {"ZANDOR_CLOCK", "virtual"}});
    EXPECT_EQ(run.exitStatus, 2) << path;
    EXPECT_EQ(run.out, "") << path;
    EXPECT_THAT(run.err, HasSubstr("ZANDOR_WAV")) << path;
    EXPECT_FALSE(fs::exists("out.pre")) << path;
  }
}

// The WAV is written beside the file and renamed over it when whole. A link
// is written through, never replaced: through a chain of links, relative and
// absolute, the file at its end becomes the WAV, or is made when it is not
// there yet, and every link stays a link.
TEST_F(WavOutput, WritesThroughALinkAndKeepsIt) {
  for (const bool targetExists : {true, false}) {
    SCOPED_TRACE(targetExists ? "the target is a file" : "the target is not there yet");
    const ScratchDir dir;
    fs::create_directory("music");
    if (targetExists) WriteBytes("music/song.wav", Bytes{'o', 'l', 'd'});
    fs::create_symlink("music/song.wav", "hop.wav");
    fs::create_symlink(fs::absolute("hop.wav"), "run.wav");
    const WavRun run = PlayToWav("tone.vgm", OneSecondTone(), "tandy");
    ASSERT_EQ(run.result.exitStatus, 0) << run.result.err;
    EXPECT_TRUE(fs::is_symlink("run.wav"));
    EXPECT_TRUE(fs::is_symlink("hop.wav"));
    EXPECT_TRUE(run.wav.ok) << run.wav.error;
    EXPECT_EQ(ReadWav("music/song.wav").Frames(), run.wav.Frames());
    EXPECT_GT(run.wav.Frames(), 44100u);
    EXPECT_EQ(std::distance(fs::directory_iterator("music"), fs::directory_iterator()), 1) << "no temporary left";
  }
}

// A WAV sent to standard output, as ZANDOR_WAV=/dev/stdout does (a link to
// /proc/self/fd/1; the test makes its own), has it to itself: the console
// lines go to standard error. Into a file, that file becomes the WAV and the
// link stays; into a pipe, the WAV flows through it.
TEST_F(WavOutput, AWavOnStandardOutputSendsTheConsoleLinesToStandardError) {
  fs::create_symlink("/proc/self/fd/1", "stdout");
  WriteBytes("tone.vgm", OneSecondTone());
  const RunResult run = RunZandor({"tone.vgm"}, {{"ZANDOR_WAV", "stdout"}, {"ZANDOR_CLOCK", "virtual"}});
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_THAT(run.err, HasSubstr("Using SN76489 at port C0h\n"));
  WriteBytes("captured.wav", Bytes(run.out.begin(), run.out.end()));
  const Wav captured = ReadWav("captured.wav");  // its header counts what follows it, to the byte
  EXPECT_TRUE(captured.ok) << captured.error;
  EXPECT_GT(captured.Frames(), 44100u);
  EXPECT_TRUE(fs::is_symlink("stdout"));

  const RunResult piped = RunProcess("/bin/sh", {"-c", "ZANDOR_WAV=/dev/stdout ZANDOR_CLOCK=virtual " ZANDOR_BINARY_PATH
                                                       " tone.vgm | cat >piped.wav"});
  ASSERT_EQ(piped.exitStatus, 0) << piped.err;
  EXPECT_THAT(piped.err, HasSubstr("Using SN76489 at port C0h\n"));
  const std::string wav = ReadText("piped.wav");
  EXPECT_TRUE(wav.starts_with("RIFF")) << wav.substr(0, 40);
  EXPECT_EQ(wav.find("Using SN76489"), std::string::npos);
  EXPECT_EQ((wav.size() - 44) % 4, 0u) << "nothing but whole frames after the header";
}

// A device or FIFO named as the WAV is written, never replaced by a file.
// The device is one of our own where we may make one (a full device, as
// /dev/full: major 1, minor 7), so that no system device is at stake.
TEST_F(WavOutput, AFullDeviceGetsItsLineAndStatusTwoAndStaysADevice) {
  const std::string device = ::mknod("full", S_IFCHR | 0666, makedev(1, 7)) == 0 ? "full" : "/dev/full";
  WriteBytes("tone.vgm", OneSecondTone());
  const RunResult run = RunZandor({"tone.vgm"}, {{"ZANDOR_WAV", device}, {"ZANDOR_CLOCK", "virtual"}});
  EXPECT_EQ(run.exitStatus, 2);
  EXPECT_EQ(run.err, "zandor: ZANDOR_WAV: cannot write \"" + device + "\": No space left on device\n");
  EXPECT_TRUE(fs::is_character_file(device));
  EXPECT_EQ(std::count_if(fs::directory_iterator("."), fs::directory_iterator(), [](const auto&) { return true; }),
            device == "full" ? 3 : 2)
      << "nothing made beside it";
}

TEST_F(WavOutput, AFifoIsWrittenDirectlyWithTheLongestHeader) {
  ASSERT_EQ(::mkfifo("run.fifo", 0600), 0);
  const int fifo = ::open("run.fifo", O_RDONLY | O_NONBLOCK);
  ASSERT_GE(fifo, 0);
  std::atomic<bool> ended{false};
  Bytes received;
  std::thread reader([&] {
    std::array<uint8_t, 65536> piece{};
    while (true) {
      const ssize_t got = ::read(fifo, piece.data(), piece.size());
      if (got > 0) {
        received.insert(received.end(), piece.begin(), piece.begin() + got);
      } else if (got == 0 && ended) {
        break;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
  });
  WriteBytes("tone.vgm", OneSecondTone());
  const RunResult run = RunZandor({"tone.vgm"}, {{"ZANDOR_WAV", "run.fifo"}, {"ZANDOR_CLOCK", "virtual"}}, 30);
  ended = true;
  reader.join();
  ::close(fifo);
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_TRUE(fs::is_fifo("run.fifo"));

  // The same run into a file: the same samples behind a header of their own length.
  const WavRun file = PlayToWav("tone.vgm", OneSecondTone(), "tandy");
  const Bytes written = ReadBytes("run.wav");
  ASSERT_EQ(received.size(), written.size());
  EXPECT_TRUE(std::equal(written.begin() + 44, written.end(), received.begin() + 44));
  EXPECT_EQ(Bytes(received.begin(), received.begin() + 4), (Bytes{'R', 'I', 'F', 'F'}));
  // RIFF size 36 + data size; data size 4,294,967,251: the most the 32-bit sizes can count.
  EXPECT_EQ(Bytes(received.begin() + 4, received.begin() + 8), (Bytes{0xF7, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(Bytes(received.begin() + 8, received.begin() + 40), Bytes(written.begin() + 8, written.begin() + 40));
  EXPECT_EQ(Bytes(received.begin() + 40, received.begin() + 44), (Bytes{0xD3, 0xFF, 0xFF, 0xFF}));
}

// The SN76489's bytes sent to 20h reach the interrupt controller: 90h is an
// ICW1 that no ICW2 follows, and the timer's interrupt never comes again. The
// hang is found at that HLT, and the WAV ends there, not an hour later.
TEST_F(WavOutput, ARunThatHangsEndsItsWavWhereTheHangIsFound) {
  WriteBytes("tone.vgm", OneSecondTone());
  const auto start = std::chrono::steady_clock::now();
  const RunResult run = RunZandor(
      {"tone.vgm", "20"}, {{"ZANDOR_CARDS", "adlib"}, {"ZANDOR_WAV", "run.wav"}, {"ZANDOR_CLOCK", "virtual"}}, 60);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(run.exitStatus, 3);
  // The adlib card hears none of it, and says so first.
  EXPECT_THAT(run.err, ::testing::StartsWith("zandor: the run is silent: no card plays the file's SN76489\n"
                                             "zandor: the simulated PC hangs: "));
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 2) << run.err;
  const Wav wav = ReadWav("run.wav");
  ASSERT_TRUE(wav.ok) << wav.error;
  EXPECT_LT(wav.Frames(), 44100u * 3) << "no more than the tune and its tail";
}

// Simulated time is the same under both clocks, and so is the sound.
TEST_F(WavOutput, TheRealClockGivesTheSameWav) {
  VgmFile vgm;
  vgm.Command({0x50, 0x8E, 0x50, 0x0F, 0x50, 0x90}).WaitSamples(8820);
  vgm.Command({0x50, 0xE4, 0x50, 0xF2}).WaitSamples(8820).Command({0x66});
  const WavRun virtualRun = PlayToWav("tune.vgm", vgm.Build(), "tandy");
  fs::rename("run.wav", "virtual.wav");
  const WavRun realRun = PlayToWav("tune.vgm", vgm.Build(), "tandy",
                                   {{"ZANDOR_CLOCK", "real"}, {"SDL_AUDIODRIVER", "dummy"}});
  ASSERT_EQ(realRun.result.exitStatus, 0) << realRun.result.err;
  const Wav virtualWav = ReadWav("virtual.wav");
  ASSERT_TRUE(virtualWav.ok && realRun.wav.ok);
  EXPECT_GT(virtualWav.Frames(), 17000u);
  EXPECT_EQ(virtualWav.samples, realRun.wav.samples);
}

}  // namespace
}  // namespace zandor::test
