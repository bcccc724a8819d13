// Whole soundtracks: playlists, folders and several files on one command
// line, each track played in turn with its "Track N/M" line.
#include <cctype>
#include <filesystem>
#include <ostream>
#include <sstream>

#include "e2e_support.h"
#include "support/gzip_files.h"
#include "support/midi_files.h"

namespace zandor::test {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

// A tune whose one SN76489 write, 9xh (channel 0's attenuation), tells it
// from the others in the trace.
Bytes Marked(uint8_t marker) {
  // In a VGM file, 50h writes its operand to the SN76489, 735 samples at 44,100 Hz last 1/60 s,
  // and 66h ends the data. The write comes first, so the marker shows in the trace as soon as the
  // tune starts.
  VgmFile vgm;
  vgm.Command({0x50, marker}).WaitSamples(735).Command({0x66});
  return vgm.Build();
}

// The total is the number of names given, so a track too many or too few changes every expected
// line. For two names a and b the result is "Track 1/2: a" and "Track 2/2: b".
std::vector<std::string> Numbered(const std::vector<std::string>& names) {
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < names.size(); ++i) {
    lines.push_back("Track " + std::to_string(i + 1) + "/" + std::to_string(names.size()) + ": " + names[i]);
  }
  return lines;
}

// The markers 91h to 97h that reached the SN76489 at C0h, in order.
std::vector<uint8_t> MarkersPlayed(const std::vector<Event>& trace) {
  std::vector<uint8_t> markers;
  for (const Event& e : trace) {
    // The range leaves out other bytes for the same channel, such as 9Fh, which silences it. A new
    // tune's marker has to lie within 91h to 97h, or it is dropped here.
    if (e.kind == Event::Kind::Out && e.port == 0xC0 && e.value >= 0x91 && e.value <= 0x97) markers.push_back(e.value);
  }
  return markers;
}

class TrackList : public ::testing::Test {
 protected:
  // dir_ is built before SetUp runs, so these relative paths land in the scratch folder. Each tune
  // has its own marker, which lets a test tell the order of play from the trace alone.
  void SetUp() override {
    fs::create_directories("pack/sub");
    WriteBytes("pack/a.vgm", Marked(0x91));
    WriteBytes("pack/b.vgm", Marked(0x92));
    WriteBytes("pack/sub/c.vgm", Marked(0x93));
  }
  ScratchDir dir_;
};

struct PlaylistCase {
  const char* name;
  std::string text;                 // of pack/list.m3u; "@" stands for the scratch folder
  std::vector<std::string> tracks;  // their names, as the Track lines give them
  std::vector<uint8_t> played;      // the markers heard
  const char* line;                 // a line the list prints, or nullptr
  int status = 0;                   // 1 when a track fails
  // GoogleTest prints a parameter through this operator, so a failure shows the case's name.
  friend std::ostream& operator<<(std::ostream& os, const PlaylistCase& c) { return os << c.name; }
};

// Joins the fixture to the parameters, so that the three tunes exist before each case writes its
// list beside them.
class Playlist : public TrackList, public ::testing::WithParamInterface<PlaylistCase> {};

TEST_P(Playlist, PlaysItsEntriesInOrder) {
  const PlaylistCase& c = GetParam();
  std::string text = c.text;
  const std::string here = fs::current_path().string();
  // The scratch folder's path is known only at run time, so the case's text carries "@" and each
  // pass fills in one of them.
  for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@')) text.replace(at, 1, here);
  WriteBytes("pack/list.m3u", Bytes(text.begin(), text.end()));
  const TracedRun run = RunTraced({"pack/list.m3u"});
  EXPECT_EQ(run.result.exitStatus, c.status);
  std::vector<std::string> names = c.tracks;
  for (std::string& name : names) {
    // Only a leading "@" is replaced, as in "@/pack/b.vgm". Relative entries are expected with the
    // list's own folder in front: "a.vgm" in pack/list.m3u is "pack/a.vgm".
    if (name[0] == '@') name.replace(0, 1, here);
  }
  // A missing entry still takes its number, so MissingEntry expects three Track lines but two
  // markers. A nested playlist takes none: the tunes around it are 1/2 and 2/2.
  EXPECT_THAT(TrackLines(run.result.out), ElementsAreArray(Numbered(names))) << run.result.out;
  EXPECT_THAT(MarkersPlayed(run.trace), ElementsAreArray(c.played));
  if (c.line != nullptr) {
    EXPECT_EQ(Occurrences(run.result.out, c.line), 1) << run.result.out;
  }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Entries, Playlist, ::testing::Values(
    PlaylistCase{"CommentsAndExtinf", "#EXTM3U\n#EXTINF:12,The first\na.vgm\n# b.vgm\nb.vgm\n",
                 {"pack/a.vgm", "pack/b.vgm"}, {0x91, 0x92}, nullptr},
    PlaylistCase{"CrLf", "a.vgm\r\nb.vgm\r\n", {"pack/a.vgm", "pack/b.vgm"}, {0x91, 0x92}, nullptr},
    PlaylistCase{"ByteOrderMark", "\xEF\xBB\xBF" "a.vgm\nb.vgm", {"pack/a.vgm", "pack/b.vgm"}, {0x91, 0x92}, nullptr},
    PlaylistCase{"BlankLines", "\n\na.vgm\n\n \t\r\nb.vgm\n\n", {"pack/a.vgm", "pack/b.vgm"}, {0x91, 0x92}, nullptr},
    PlaylistCase{"BothSeparators", "sub/c.vgm\nsub\\c.vgm\n", {"pack/sub/c.vgm", "pack/sub/c.vgm"}, {0x93, 0x93},
                 nullptr},
    PlaylistCase{"AbsoluteEntry", "@/pack/b.vgm\na.vgm\n", {"@/pack/b.vgm", "pack/a.vgm"}, {0x92, 0x91}, nullptr},
    PlaylistCase{"MissingEntry", "a.vgm\nnone.vgm\nb.vgm\n", {"pack/a.vgm", "pack/none.vgm", "pack/b.vgm"},
                 {0x91, 0x92}, "File not found: pack/none.vgm!\n", 1},
    PlaylistCase{"NestedPlaylist", "a.vgm\nmore.M3U8\nb.vgm\n", {"pack/a.vgm", "pack/b.vgm"}, {0x91, 0x92},
                 "A playlist in a playlist is not followed: more.M3U8!\n"}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(TrackList, AnEmptyListSaysSoAndPlaysNothing) {
  // The folder holds one text file, so it has something in it but no music, and must give the same
  // answer as a list without entries.
  fs::create_directory("empty");
  WriteBytes("empty/notes.txt", Bytes{'n', 'o', 't', 'e', 's'});
  for (const char* text : {"", "#EXTM3U\n\r\n"}) {
    // The length stops before the terminating zero, so the first text gives a file of no bytes.
    WriteBytes("list.m3u", Bytes(text, text + std::char_traits<char>::length(text)));
    for (const char* name : {"list.m3u", "empty"}) {
      SCOPED_TRACE(name);
      const TracedRun run = RunTraced({name});
      EXPECT_EQ(run.result.out, "Nothing to play!\n");
      EXPECT_EQ(run.result.exitStatus, 1);
      // Not one event: the program ends before it touches a chip or the timer.
      EXPECT_TRUE(run.trace.empty());
    }
  }
}

TEST_F(TrackList, APlaylistThatIsNotThereIsOneLineAndTheOthersPlay) {
  WriteBytes("pack/list.m3u", Bytes{'a', '.', 'v', 'g', 'm', '\n'});
  const TracedRun run = RunTraced({"gone.m3u", "pack/list.m3u", "pack/b.vgm"});
  EXPECT_THAT(run.result.out, HasSubstr("File not found: gone.m3u!\n"));
  // Unlike a missing entry within a list, a missing list takes no number, so the total is 2, not
  // 3.
  EXPECT_THAT(TrackLines(run.result.out), ElementsAreArray(Numbered({"pack/a.vgm", "pack/b.vgm"})));
  EXPECT_THAT(MarkersPlayed(run.trace), ElementsAreArray({0x91, 0x92}));
}

TEST_F(TrackList, AFolderPlaysItsMusicByContentInByteOrder) {
  fs::create_directories("folder/inner");
  WriteBytes("folder/b.vgm", Marked(0x92));
  WriteBytes("folder/B.vgm", Marked(0x91));  // capitals come first, byte-wise
  WriteBytes("folder/d.vgz", Gzip(Marked(0x94)));
  WriteBytes("folder/c.dat", Marked(0x93));  // a VGM by its content
  WriteBytes("folder/e.mid", EmptyTrack());
  // The first three bytes of the VGM signature, which has a space as its fourth: a near miss that
  // must not count as music.
  WriteBytes("folder/notes.txt", Bytes{'V', 'g', 'm'});
  WriteBytes("folder/list.m3u", Bytes{'b', '.', 'v', 'g', 'm', '\n'});
  WriteBytes("folder/inner/f.vgm", Marked(0x95));
  const TracedRun run = RunTraced({"folder"});
  // The playlist and the inner folder's tune are absent from the expected names: a folder gives
  // neither its lists nor its subfolders' files.
  EXPECT_THAT(
      TrackLines(run.result.out),
      ElementsAreArray(Numbered({"folder/B.vgm", "folder/b.vgm", "folder/c.dat", "folder/d.vgz", "folder/e.mid"})))
      << run.result.out;
  // 94h shows that the gzipped tune was unpacked and played. The MIDI file has a Track line but
  // adds no marker, and 95h would mean that the inner folder was entered.
  EXPECT_THAT(MarkersPlayed(run.trace), ElementsAreArray({0x91, 0x92, 0x93, 0x94}));
  EXPECT_THAT(run.result.out, Not(HasSubstr("notes.txt")));
  EXPECT_THAT(run.result.out, Not(HasSubstr("Unsupported file!")));
}

struct ArgumentsCase {
  const char* name;
  std::vector<std::string> args;
  std::vector<std::string> tracks;  // empty: one track, without its line
  uint16_t port;
  friend std::ostream& operator<<(std::ostream& os, const ArgumentsCase& c) { return os << c.name; }
};

class SeveralArguments : public TrackList, public ::testing::WithParamInterface<ArgumentsCase> {};

TEST_P(SeveralArguments, TheLastIsThePortOnlyWhenItIsHexAndNamesNothing) {
  const ArgumentsCase& c = GetParam();
  // A file "20" and a folder "2C0" exist in every case, so both names are valid hex and also name
  // something. TwoFilesAndAPort passes "2c0", which names nothing only where the file system tells
  // capitals apart; the "0x" and "h" forms differ from the folder's name anyway.
  WriteBytes("20", Marked(0x94));
  fs::create_directory("2C0");
  WriteBytes("2C0/d.vgm", Marked(0x95));
  const TracedRun run = RunTraced(c.args);
  // With no expected tracks the list stays empty, which asserts that a single file prints no Track
  // line at all.
  EXPECT_THAT(TrackLines(run.result.out), ElementsAreArray(c.tracks.empty() ? c.tracks : Numbered(c.tracks)))
      << run.result.out;
  std::ostringstream using_;
  // The port is expected in capital hex without a prefix, so 0x2C0 reads "2C0h".
  using_ << "Using SN76489 at port " << std::uppercase << std::hex << c.port << "h\n";
  EXPECT_THAT(run.result.out, HasSubstr(using_.str()));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Arguments, SeveralArguments, ::testing::Values(
    ArgumentsCase{"TwoFiles", {"pack/a.vgm", "pack/b.vgm"}, {"pack/a.vgm", "pack/b.vgm"}, 0xC0},
    ArgumentsCase{"TwoFilesAndAPort", {"pack/a.vgm", "pack/b.vgm", "2c0"}, {"pack/a.vgm", "pack/b.vgm"}, 0x2C0},
    ArgumentsCase{"OneFileAndAPort", {"pack/a.vgm", "0x2C0"}, {}, 0x2C0},
    ArgumentsCase{"APortWithItsH", {"pack/a.vgm", "2C0h"}, {}, 0x2C0},
    ArgumentsCase{"AHexNameThatIsAFile", {"pack/a.vgm", "20"}, {"pack/a.vgm", "20"}, 0xC0},
    ArgumentsCase{"AHexNameThatIsAFolder", {"pack/a.vgm", "2C0"}, {"pack/a.vgm", "2C0/d.vgm"}, 0xC0},
    ArgumentsCase{"NotHex", {"pack/a.vgm", "zz"}, {"pack/a.vgm", "zz"}, 0xC0},
    ArgumentsCase{"OnlyTheLastIsThePort", {"pack/a.vgm", "2C0h", "3C0"}, {"pack/a.vgm", "2C0h"}, 0x3C0}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(TrackList, ALongerListPlaysItsFirst4096AndSaysSo) {
  std::string text;
  // The names run from gone0 to gone4096, one more than the limit, so gone4095 is the last to be
  // kept. None of the files exists, so the run has no tune to play.
  for (int i = 0; i < 4097; ++i) text += "gone" + std::to_string(i) + ".vgm\n";
  WriteBytes("pack/long.m3u", Bytes(text.begin(), text.end()));
  const RunResult run = RunZandor({"pack/long.m3u"});
  EXPECT_EQ(Occurrences(run.out, "Too many tracks: playing the first 4096!\n"), 1);
  EXPECT_EQ(TrackLines(run.out).size(), 4096u);
  EXPECT_THAT(run.out, HasSubstr("Track 4096/4096: pack/gone4095.vgm\n"));
  // The entry past the limit is dropped before it is tried, so it does not even get a "File not
  // found" line.
  EXPECT_THAT(run.out, Not(HasSubstr("gone4096")));
}

TEST_F(TrackList, EachTrackIsConvertedAsIfItWereAlone) {
  // The same "out.pre" and the same lines as a run of the track alone.
  const RunResult alone = RunZandor({"pack/b.vgm"});
  // Read now, because the next run writes "out.pre" again. Its last track is the same tune, so
  // anything carried over from pack/a.vgm would show as a difference.
  const Bytes stream = ReadBytes("out.pre");
  const RunResult listed = RunZandor({"pack/a.vgm", "pack/b.vgm"});
  EXPECT_EQ(ReadBytes("out.pre"), stream);
  // In the run of two the port's line does not come between the second Track line and that track's
  // own output, so it is cut from the lone run before the two are compared.
  const std::string lines = alone.out.substr(alone.out.find('\n') + 1);  // after the port's line
  EXPECT_TRUE(listed.out.ends_with("Track 2/2: pack/b.vgm\n" + lines)) << listed.out;
}

}  // namespace
}  // namespace zandor::test
