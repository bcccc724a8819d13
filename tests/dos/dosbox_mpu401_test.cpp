// ZANDOR.EXE sending its MIDI to DOSBox's own MPU-401 at 330h, in UART mode
// and in intelligent mode (which also takes UART mode): it finds the
// interface, plays a MIDI file to its end and returns, and what it prints and
// its OUT.PRE are those of the simulated PC with the simulated MPU-401.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "dos/dosbox_run.h"
#include "support/smf_builder.h"
#include "support/test_support.h"

namespace zandor::test {
namespace {

namespace fs = std::filesystem;

// Two tracks: a tempo, a System Exclusive message and a few notes, about a second.
Bytes SongMid() {
  const Bytes conductor = Cat({SetTempo(400000), EndOfTrack()});
  const Bytes notes = Cat({Bytes{0x00, 0xF0, 0x04, 0x7E, 0x7F, 0x09, 0xF7},
                           Bytes{0x00, 0xC0, 80, 0x00, 0x90, 60, 100, 0x60, 0x80, 60, 0},
                           Bytes{0x00, 0x90, 64, 90, 0x60, 64, 0}, Bytes{0x10, 0xB0, 7, 100}, EndOfTrack()});
  return BuildSmf(Smf{1, 96, {conductor, notes}});
}

class DosBoxMpu401 : public testing::TestWithParam<const char*> {};

TEST_P(DosBoxMpu401, ZandorFindsItPlaysTheFileToItsEndAndReturns) {
  ScratchDir sim;
  WriteBytes("SONG.MID", SongMid());
  const RunResult simRun = RunZandor({"SONG.MID"}, {{"ZANDOR_CARDS", "mpu401"}, {"ZANDOR_MIDI", "mpu401"}}, 60);
  ASSERT_EQ(simRun.exitStatus, 0) << simRun.err;
  ASSERT_NE(simRun.out.find("\nUsing MPU-401 at port 330h\n"), std::string::npos) << simRun.out;
  const Bytes simStream = ReadBytes("out.pre");
  // A value it cannot read gets its line, and the run goes on with the
  // default: without a BLASTER that names an MPU-401, the parallel port.
  std::string badOut = RunZandor({"SONG.MID"}, {{"ZANDOR_CARDS", "mpu401"}}, 60).out;
  badOut.insert(badOut.find('\n') + 1,
                "ZANDOR_MIDI: \"mpu\" is not lpt, mpu401 or mpu401@PORT (PORT in hex, 100 to FFFE)!\n");

  ScratchDir dos;
  WriteBytes(dos.path() / "SONG.MID", SongMid());
  const DosBoxResult run = RunDosBox(
      dos.path(),
      {"SET ZANDOR_MIDI=mpu401", "ZANDOR.EXE SONG.MID > SONG.TXT", "ECHO returned > AFTER.TXT", "SET ZANDOR_MIDI=mpu",
       "ZANDOR.EXE SONG.MID > BAD.TXT", "SET ZANDOR_MIDI=", "SET BLASTER=A220 I7 D1 P330 T3",
       "ZANDOR.EXE SONG.MID > BLASTER.TXT"},
      DosSound::None, 60, GetParam());
  ASSERT_EQ(run.process.exitStatus, 0) << run.process.err;
  ASSERT_TRUE(fs::exists(dos.path() / "AFTER.TXT")) << "ZANDOR.EXE did not return";
  EXPECT_EQ(WithoutCarriageReturns(ReadText(dos.path() / "SONG.TXT")), simRun.out);
  EXPECT_EQ(ReadBytes(dos.path() / "OUT.PRE"), simStream);
  EXPECT_EQ(WithoutCarriageReturns(ReadText(dos.path() / "BAD.TXT")), badOut);
  // Unset, BLASTER's P field names the interface.
  EXPECT_EQ(WithoutCarriageReturns(ReadText(dos.path() / "BLASTER.TXT")), simRun.out);
}

INSTANTIATE_TEST_SUITE_P(Modes, DosBoxMpu401, testing::Values("uart", "intelligent"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace zandor::test
