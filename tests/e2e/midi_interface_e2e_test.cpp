// The built zandor with its MIDI going to the simulated MPU-401: what it
// prints, which ports it touches from start to end, and "out.pre", against
// the same runs through the parallel port.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_support.h"
#include "support/midi_files.h"

namespace zandor::test {
namespace {

using ::testing::ElementsAreArray;

// The values written to the MPU-401's ports (330h data, 331h command), in order.
std::vector<Event> MpuWrites(const std::vector<Event>& trace) {
  std::vector<Event> writes;
  for (const Event& e : trace) {
    if (e.kind == Event::Kind::Out && (e.port == 0x330 || e.port == 0x331)) writes.push_back(Out(e.port, e.value));
  }
  return writes;
}

bool TouchesParallelPort(const std::vector<Event>& trace) {
  for (const Event& e : trace) {
    if (e.port >= 0x378 && e.port <= 0x37A && e.kind != Event::Kind::Irq && e.kind != Event::Kind::Bios) return true;
  }
  return false;
}

std::vector<Event> Data(std::initializer_list<uint8_t> bytes) {
  std::vector<Event> out;
  for (const uint8_t b : bytes) out.push_back(Out(0x330, b));
  return out;
}

// Reset and UART mode, as commands; General MIDI System On, as data.
std::vector<Event> StartWrites() {
  std::vector<Event> writes{Out(0x331, 0xFF), Out(0x331, 0x3F)};
  Append(writes, Data({0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}));
  return writes;
}

class MidiInterfaceRun : public testing::Test {
 protected:
  ScratchDir dir_;
};

TEST_F(MidiInterfaceRun, AMidiFileGoesOutThroughTheMpuAndEndsWithTheSilencingAndAReset) {
  WriteBytes("song.mid", SquareLeadA4());
  const TracedRun run = RunTraced({"song.mid"}, {{"ZANDOR_CARDS", "mpu401"}, {"ZANDOR_MIDI", "mpu401"}});
  ASSERT_EQ(run.result.exitStatus, 0) << run.result.err;
  EXPECT_FALSE(TouchesParallelPort(run.trace));

  std::vector<Event> expected = StartWrites();
  Append(expected, Data({0xC0, 80, 0x90, 69, 100, 69, 0}));  // the frames, with running status
  for (uint8_t channel = 0; channel < 16; ++channel) {
    const auto status = static_cast<uint8_t>(0xB0 | channel);
    Append(expected, Data({status, 0x7B, 0x00, status, 0x78, 0x00}));  // All Notes Off, All Sound Off
  }
  expected.push_back(Out(0x331, 0xFF));  // out of UART mode
  EXPECT_THAT(MpuWrites(run.trace), ElementsAreArray(expected));
}

TEST_F(MidiInterfaceRun, AVgmFileLeavesTheMpuByItsResetAlone) {
  VgmFile vgm;
  vgm.Command({0x50, 0x9F}).WaitSamples(441);
  WriteBytes("tune.vgm", vgm.Build());
  const TracedRun run = RunTraced({"tune.vgm"}, {{"ZANDOR_CARDS", "mpu401,tandy"}, {"ZANDOR_MIDI", "mpu401"}});
  ASSERT_EQ(run.result.exitStatus, 0) << run.result.err;
  std::vector<Event> expected = StartWrites();
  expected.push_back(Out(0x331, 0xFF));
  EXPECT_THAT(MpuWrites(run.trace), ElementsAreArray(expected));
}

TEST_F(MidiInterfaceRun, TheConsoleNamesTheMpuOnlyWhenItIsUsedAndOutPreIsTheSame) {
  WriteBytes("song.mid", SquareLeadA4());
  const RunResult plain = RunZandor({"song.mid"}, {{"ZANDOR_CARDS", "mpu401"}});
  ASSERT_EQ(plain.exitStatus, 0) << plain.err;
  const Bytes plainStream = ReadBytes("out.pre");
  ASSERT_EQ(plain.out.rfind("Using SN76489 at port C0h\nHeader type: MThd\n", 0), 0u) << plain.out;

  // The same lines, and the interface's one after the port's.
  std::string withMpu = plain.out;
  withMpu.insert(withMpu.find('\n') + 1, "Using MPU-401 at port 330h\n");
  struct Case {
    const char* name;
    std::map<std::string, std::string> environment;
    bool mpu;
    const char* warning = "";  // after the port's line
  };
  const Case cases[] = {
      {"lpt", {{"ZANDOR_CARDS", "mpu401"}, {"ZANDOR_MIDI", "lpt"}}, false},
      {"mpu401", {{"ZANDOR_CARDS", "mpu401"}, {"ZANDOR_MIDI", "mpu401"}}, true},
      {"BLASTER", {{"ZANDOR_CARDS", "mpu401"}, {"BLASTER", "A220 I5 D1 H5 P330 T6"}}, true},
      {"BLASTER, no card", {{"BLASTER", "A220 I5 D1 H5 P330 T6"}}, false},
      // auto never fits the card: asked for, the MPU-401 is not there.
      {"mpu401, auto cards", {{"ZANDOR_MIDI", "mpu401"}}, false, "No MPU-401 answers at port 330h!\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult run = RunZandor({"song.mid"}, c.environment);
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    std::string expected = c.mpu ? withMpu : plain.out;
    expected.insert(expected.find('\n') + 1, c.warning);
    EXPECT_EQ(run.out, expected);
    EXPECT_EQ(ReadBytes("out.pre"), plainStream);
  }
}

TEST_F(MidiInterfaceRun, ABadSettingStopsTheRunBeforeItStarts) {
  WriteBytes("song.mid", SquareLeadA4());
  const RunResult run = RunZandor({"song.mid"}, {{"ZANDOR_MIDI", "mpu401@378x"}});
  EXPECT_EQ(run.exitStatus, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            "zandor: ZANDOR_MIDI: \"mpu401@378x\" is not lpt, mpu401 or mpu401@PORT (PORT in hex, 100 to FFFE)\n");
  EXPECT_FALSE(std::filesystem::exists("out.pre"));
}

TEST_F(MidiInterfaceRun, TheCardTakesItsPortFromTheList) {
  WriteBytes("song.mid", SquareLeadA4());
  const TracedRun run = RunTraced({"song.mid"}, {{"ZANDOR_CARDS", "mpu401@300"}, {"ZANDOR_MIDI", "mpu401@300"}});
  ASSERT_EQ(run.result.exitStatus, 0) << run.result.err;
  EXPECT_NE(run.result.out.find("\nUsing MPU-401 at port 300h\n"), std::string::npos);
  EXPECT_FALSE(TouchesParallelPort(run.trace));
  EXPECT_TRUE(MpuWrites(run.trace).empty());
}

}  // namespace
}  // namespace zandor::test
