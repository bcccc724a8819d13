// ZANDOR.EXE playing whole soundtracks in DOSBox: a playlist and a wildcard,
// each track's console lines and "out.pre" as the simulated PC's.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "dos/dosbox_run.h"
#include "e2e/e2e_support.h"
#include "support/gzip_files.h"
#include "support/smf_builder.h"
#include "support/test_support.h"

namespace zandor::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// A short tune of its own: `writes` SN76489 writes, a tenth of a second apart.
Bytes ShortTune(uint8_t first, int writes) {
  VgmFile vgm;
  for (int i = 0; i < writes; ++i) vgm.Command({0x50, static_cast<uint8_t>(first + i)}).WaitSamples(4410);
  vgm.Command({0x66});
  return vgm.Build();
}

Bytes ShortSong() {
  return BuildSmf(Smf{0, 96, {Cat({Bytes{0x00, 0x90, 60, 100, 0x30, 0x80, 60, 0, 0x10, 0xC0, 5}, EndOfTrack()})}});
}

// The tracks in PACK: ONE.VGM, TWO.VGZ, THREE.MID and TEN.VGM; the three
// playlists name the first three, each starting one further on, so that each
// track is the last of one list and its "out.pre" is left behind.
const char* const kLists[] = {"LIST1.M3U", "LIST2.M3U", "LIST3.M3U"};

void WritePack(const fs::path& folder) {
  fs::create_directories(folder / "PACK");
  WriteBytes(folder / "PACK" / "ONE.VGM", ShortTune(0x90, 3));
  WriteBytes(folder / "PACK" / "TWO.VGZ", Gzip(ShortTune(0xB0, 4)));
  WriteBytes(folder / "PACK" / "THREE.MID", ShortSong());
  WriteBytes(folder / "PACK" / "TEN.VGM", ShortTune(0xD0, 2));
  const std::vector<std::string> tracks{"ONE.VGM", "TWO.VGZ", "THREE.MID"};
  for (std::size_t list = 0; list < std::size(kLists); ++list) {
    std::string text = "#EXTM3U\r\n";
    for (std::size_t i = 0; i < tracks.size(); ++i) text += tracks[(list + i) % tracks.size()] + "\r\n";
    WriteBytes(folder / "PACK" / kLists[list], Bytes(text.begin(), text.end()));
  }
}

// DOS's names with the host's separator.
std::string WithSlashes(std::string text) {
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

// The names of the "Track N/M: NAME" lines, in order.
std::vector<std::string> TrackNames(const std::string& out) {
  std::vector<std::string> names;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    const std::size_t colon = line.find(": ");
    if (line.rfind("Track ", 0) == 0 && colon != std::string::npos && line.find('/') < colon) {
      names.push_back(line.substr(colon + 2));
    }
  }
  return names;
}

TEST(DosBox, APlaylistAndAWildcardPlayEveryTrackAsTheSimulatedPcDoes) {
  ScratchDir dos;
  WritePack(dos.path());
  std::vector<std::string> commands;
  for (std::size_t list = 0; list < std::size(kLists); ++list) {
    const std::string n = std::to_string(list + 1);
    commands.push_back(std::string("ZANDOR.EXE PACK\\") + kLists[list] + " > LIST" + n + ".TXT");
    commands.push_back("COPY OUT.PRE LIST" + n + ".PRE > NUL");
  }
  commands.push_back("ZANDOR.EXE PACK\\T*.* > WILD.TXT");
  commands.push_back("ECHO done > DONE.TXT");
  const DosBoxResult run = RunDosBox(dos.path(), commands, DosSound::None, 120);
  ASSERT_EQ(run.process.exitStatus, 0) << run.process.err;
  ASSERT_TRUE(fs::exists(dos.path() / "DONE.TXT")) << "every run returned to the prompt";

  ScratchDir sim;
  WritePack(sim.path());
  for (std::size_t list = 0; list < std::size(kLists); ++list) {
    const std::string n = std::to_string(list + 1);
    SCOPED_TRACE(kLists[list]);
    const RunResult played = RunZandor({std::string("PACK/") + kLists[list]}, {}, 60);
    const std::string text = WithSlashes(WithoutCarriageReturns(ReadText(dos.path() / ("LIST" + n + ".TXT"))));
    EXPECT_EQ(text, played.out);
    EXPECT_EQ(TrackNames(text).size(), 3u);
    EXPECT_EQ(ReadBytes(dos.path() / ("LIST" + n + ".PRE")), ReadBytes("out.pre"));
  }
  {
    SCOPED_TRACE("the wildcard, in the order DOS gives");
    const std::string text = WithSlashes(WithoutCarriageReturns(ReadText(dos.path() / "WILD.TXT")));
    std::vector<std::string> names = TrackNames(text);
    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<std::string>{"PACK/TEN.VGM", "PACK/THREE.MID", "PACK/TWO.VGZ"}));
    const RunResult played = RunZandor(names, {}, 60);
    EXPECT_EQ(text, played.out);
    EXPECT_EQ(ReadBytes(dos.path() / "OUT.PRE"), ReadBytes("out.pre"));
  }
}

// The screen's 25 rows of 80 characters, from SCREEN.COM's dump (a
// character and its attribute for each place).
std::vector<std::string> ScreenRows(const fs::path& dump) {
  const Bytes screen = ReadBytes(dump);
  std::vector<std::string> rows;
  for (std::size_t row = 0; row * 160 + 160 <= screen.size(); ++row) {
    std::string text;
    for (std::size_t column = 0; column < 80; ++column) text += static_cast<char>(screen[row * 160 + column * 2]);
    rows.push_back(text);
  }
  return rows;
}

// With its output on the console, ZANDOR.EXE draws the status line on the
// screen's last row while each track plays ("Track 1/3  0:00 / 0:00"): it
// takes it away before each line it prints and at the end, so none is left
// on the screen, among the console's lines or under them.
TEST(DosBox, TheStatusLineLeavesNothingOnTheScreen) {
  ScratchDir dos;
  WritePack(dos.path());
  const DosBoxResult run = RunDosBox(dos.path(), {"CLS", "ZANDOR.EXE PACK\\LIST1.M3U", "SCREEN.COM"}, DosSound::None,
                                     60);
  ASSERT_EQ(run.process.exitStatus, 0) << run.process.err;
  const std::vector<std::string> rows = ScreenRows(dos.path() / "SCREEN.BIN");
  ASSERT_EQ(rows.size(), 25u);
  std::string screen;
  for (const std::string& row : rows) screen += row + "\n";
  EXPECT_THAT(screen, HasSubstr("Done preprocessing MIDI")) << screen;  // the last track's lines
  EXPECT_THAT(screen, ::testing::Not(::testing::ContainsRegex("[0-9]:[0-9][0-9] / [0-9]:[0-9][0-9]"))) << screen;
}

}  // namespace
}  // namespace zandor::test
