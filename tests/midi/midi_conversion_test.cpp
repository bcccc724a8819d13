// Standard MIDI Files built here, converted on the simulated PC, and the
// "out.pre" they leave compared byte for byte.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <filesystem>
#include <string>

#include "driver/program_state.h"
#include "midi/midi_converter.h"
#include "platform/sim/simulated_pc.h"
#include "player/playback.h"
#include "support/midi_files.h"
#include "support/recording_io.h"
#include "support/smf_builder.h"
#include "support/test_machine.h"
#include "support/test_support.h"

namespace zandor {
namespace {

using test::Bytes;
using test::Cat;
using test::EndOfTrack;
using test::Frame;
using test::LastFrameOnly;
using test::Occurrences;
using test::Smf;
using test::Stream;
using test::VarLen;
using ::testing::HasSubstr;
using ::testing::Not;

class MidiConversion : public ::testing::Test {
 protected:
  explicit MidiConversion(SimulationSettings settings = {}) : pc(settings), state(pc) { pc.CaptureConsole(&console); }

  // Converts `file` into "out.pre"; true when the converter says it wrote it.
  bool Convert(const Bytes& file) {
    test::WriteBytes("in.mid", file);
    const FileHandle input = pc.OpenFile("in.mid", "rb");
    const bool written = PreProcessMIDI(ConversionOf(state), state.Midi, input, "out.pre");
    pc.CloseFile(input);
    return written;
  }
  bool Convert(const Smf& smf) { return Convert(test::BuildSmf(smf)); }

  Bytes Output() const { return test::ReadBytes("out.pre"); }
  bool OutputExists() const { return std::filesystem::exists("out.pre"); }

  test::ScratchDir scratch;
  SimulatedPC pc;
  std::string console;
  ProgramState state;
};

// --- Translation: every event at delta 0, so the last frame holds everything.

struct TranslationCase {
  const char* name;
  std::vector<Bytes> tracks;  // End of Track is added to each
  Bytes expected;             // the MIDI bytes of the last frame
  std::string printed;        // a line the conversion prints, if any
  friend std::ostream& operator<<(std::ostream& os, const TranslationCase& c) { return os << c.name; }
};

class Translation : public MidiConversion, public ::testing::WithParamInterface<TranslationCase> {};

TEST_P(Translation, AppendsTheBytesTheInterfaceReceives) {
  Smf smf;
  for (const Bytes& track : GetParam().tracks) smf.tracks.push_back(Cat({track, EndOfTrack()}));
  ASSERT_TRUE(Convert(smf));
  EXPECT_EQ(Output(), LastFrameOnly(GetParam().expected));
  EXPECT_THAT(console, HasSubstr(GetParam().printed));
  EXPECT_THAT(console, Not(HasSubstr("Very small delay")));
}

// clang-format off
const TranslationCase kTranslationCases[] = {
    {"RunningStatusInAndOut", {{0x00, 0x90, 0x3C, 0x40, 0x00, 0x3C, 0x00}}, {0x90, 0x3C, 0x40, 0x3C, 0x00}, ""},
    {"NoteOffSharesTheNoteOnStatus",
     {{0x00, 0x90, 0x3C, 0x40, 0x00, 0x80, 0x3C, 0x40}},
     {0x90, 0x3C, 0x40, 0x3C, 0x00},
     ""},
    {"NoteOffAfterAnotherChannel",
     {{0x00, 0x91, 0x3C, 0x40, 0x00, 0x80, 0x3C, 0x40, 0x00, 0x92, 0x3C, 0x40}},
     {0x91, 0x3C, 0x40, 0x90, 0x3C, 0x00, 0x92, 0x3C, 0x40},
     ""},
    {"RunningStatusNoteOffsAreRewrittenInTurn",
     {{0x00, 0x90, 0x3C, 0x40, 0x00, 0x80, 0x3C, 0x40, 0x00, 0x3E, 0x40, 0x00, 0x3F, 0x7F}},
     {0x90, 0x3C, 0x40, 0x3C, 0x00, 0x3E, 0x00, 0x3F, 0x00},
     ""},
    {"OneDataByteMessages",
     {{0x00, 0x90, 0x3C, 0x40, 0x00, 0xC5, 0x07, 0x00, 0x08, 0x00, 0xD3, 0x40, 0x00, 0x41}},
     {0x90, 0x3C, 0x40, 0xC5, 0x07, 0x08, 0xD3, 0x40, 0x41},
     ""},
    {"TwoDataByteMessages",
     {{0x00, 0xA0, 0x3C, 0x10, 0x00, 0xB0, 0x07, 0x64, 0x00, 0x0A, 0x40, 0x00, 0xE0, 0x00, 0x40}},
     {0xA0, 0x3C, 0x10, 0xB0, 0x07, 0x64, 0x0A, 0x40, 0xE0, 0x00, 0x40},
     ""},
    {"StatusBytesOfTwoTracksInterleave",
     {{0x00, 0x90, 0x3C, 0x40}, {0x00, 0x90, 0x40, 0x40}},
     {0x90, 0x3C, 0x40, 0x40, 0x40},
     ""},
    {"SysExF0", {{0x00, 0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7}}, {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7},
     "SysEx F0, length: 5\n"},
    {"SysExF7", {{0x00, 0xF7, 0x02, 0xF8, 0xF9}}, {0xF8, 0xF9}, "SysEx F7, length: 2\n"},
    // A receiver forgets its running status at a system exclusive or system
    // common message, so the next channel message carries its status again.
    {"SysExEndsTheOutputRunningStatus",
     {{0x00, 0x90, 0x3C, 0x40, 0x00, 0xF0, 0x01, 0xF7, 0x00, 0x90, 0x3E, 0x40}},
     {0x90, 0x3C, 0x40, 0xF0, 0xF7, 0x90, 0x3E, 0x40},
     "SysEx F0, length: 1\n"},
    {"EscapedBytesEndTheOutputRunningStatus",
     {{0x00, 0x90, 0x3C, 0x40, 0x00, 0xF7, 0x01, 0xF6, 0x00, 0x90, 0x3E, 0x40}},
     {0x90, 0x3C, 0x40, 0xF6, 0x90, 0x3E, 0x40},
     "SysEx F7, length: 1\n"},
    {"TuneRequestEndsTheOutputRunningStatus",
     {{0x00, 0x90, 0x3C, 0x40, 0x00, 0xF6, 0x00, 0x3E, 0x40}},
     {0x90, 0x3C, 0x40, 0xF6, 0x90, 0x3E, 0x40},
     ""},
    {"RealTimeBytesKeepTheOutputRunningStatus",
     {{0x00, 0x90, 0x3C, 0x40, 0x00, 0xFE, 0x00, 0x90, 0x3E, 0x40}},
     {0x90, 0x3C, 0x40, 0xFE, 0x3E, 0x40},
     ""},
    {"SystemMessages",
     {{0x00, 0xF1, 0x01, 0x00, 0xF2, 0x01, 0x02, 0x00, 0xF3, 0x03, 0x00, 0xF4, 0x00, 0xF5, 0x00, 0xF6, 0x00,
       0xF8, 0x00, 0xFA, 0x00, 0xFE}},
     {0xF6, 0xF8, 0xFA, 0xFE},
     ""},
    {"SystemMessagesKeepTheTrackRunningStatus",
     {{0x00, 0x90, 0x3C, 0x40, 0x00, 0xF8, 0x00, 0x3E, 0x40}},
     {0x90, 0x3C, 0x40, 0xF8, 0x3E, 0x40},
     ""},
    {"TextEvent", {{0x00, 0xFF, 0x03, 0x05, 'P', 'i', 'a', 'n', 'o'}}, {}, "Meta-event 3: Piano\n"},
    {"TextEndsAtAZeroByte", {{0x00, 0xFF, 0x01, 0x05, 'a', 'b', 0x00, 'c', 'd', 0x00, 0x90, 0x3C, 0x40}},
     {0x90, 0x3C, 0x40}, "Meta-event 1: ab\n"},
    {"OtherMetaEvent", {{0x00, 0xFF, 0x58, 0x04, 0x04, 0x02, 0x18, 0x08}}, {}, "Meta-event 58, length: 4\n"},
    {"SetTempo", {{0x00, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40}}, {}, "Tempo: 1000000\n"},
    {"SetTempoTakesThreeBytesWhateverItsLength",
     {{0x00, 0xFF, 0x51, 0x04, 0x07, 0xA1, 0x20, 0x99, 0x00, 0x90, 0x3C, 0x40}},
     {0x90, 0x3C, 0x40},
     "Tempo: 500000\n"},
    {"EndOfTrackWithDataEndsThere", {{0x00, 0x90, 0x3C, 0x40, 0x00, 0xFF, 0x2F, 0x03, 0x90, 0x3E, 0x40}},
     {0x90, 0x3C, 0x40}, ""},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Events, Translation, ::testing::ValuesIn(kTranslationCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Merging and timing. With UnitTempo a MIDI tick is one timer tick.

TEST_F(MidiConversion, TheTrackThatHadTheTurnKeepsItAtTheSameInstant) {
  // Track 0 goes first at instant 0 and keeps the turn for its second event.
  // clang-format off
  ASSERT_TRUE(Convert(Smf{.tracks = {Cat({test::ZeroTempo(), {0x00, 0x90, 0x3C, 0x40, 0x00, 0x90, 0x3E, 0x40},
                                         EndOfTrack()}),
                                     Cat({{0x00, 0x91, 0x3C, 0x40}, EndOfTrack()})}}));
  // clang-format on
  EXPECT_EQ(Output(), LastFrameOnly({0x90, 0x3C, 0x40, 0x3E, 0x40, 0x91, 0x3C, 0x40}));

  // At instant 5 both tracks are due; track 1 had the turn, so its event comes first.
  // clang-format off
  ASSERT_TRUE(Convert(Smf{.tracks = {Cat({{0x05, 0x90, 0x3C, 0x40}, EndOfTrack()}),
                                     Cat({test::ZeroTempo(), {0x00, 0x91, 0x3C, 0x40, 0x05, 0x91, 0x3E, 0x40},
                                          EndOfTrack()})}}));
  // clang-format on
  EXPECT_EQ(Output(), LastFrameOnly({0x91, 0x3C, 0x40, 0x3E, 0x40, 0x90, 0x3C, 0x40}));
}

TEST_F(MidiConversion, EventsCloserThanTheSendingTimeAreGatheredAndTheirTimeCarried) {
  // 3 bytes buffered allow 1,624 ticks: 700 ticks later the next event joins
  // the frame (now 6 bytes, 2,767 ticks); 3,000 ticks after that the frame is
  // written with the whole 3,700.
  // clang-format off
  ASSERT_TRUE(Convert(Smf{.division = test::kUnitDivision,
                          .tracks = {Cat({test::UnitTempo(),
                                          {0x00, 0x90, 0x3C, 0x40},
                                          VarLen(700), {0x91, 0x3C, 0x40},
                                          VarLen(3000), {0x92, 0x3C, 0x40},
                                          EndOfTrack()})}}));
  // clang-format on
  EXPECT_EQ(Output(), Stream({Frame(3700, {0x90, 0x3C, 0x40, 0x91, 0x3C, 0x40}), Frame(0, {0x92, 0x3C, 0x40})}));
  EXPECT_EQ(Occurrences(console, "Very small delay detected: 700!\n"), 1);
  EXPECT_EQ(Occurrences(console, "Very small delay"), 1);
}

TEST_F(MidiConversion, EventsAtTheSameTickKeepWhatIsCarried) {
  // 300 ticks are carried; the two events at that same tick (the note and the
  // End of Track) each report the 300 again.
  // clang-format off
  ASSERT_TRUE(Convert(Smf{.division = test::kUnitDivision,
                          .tracks = {Cat({test::UnitTempo(),
                                          {0x00, 0x90, 0x3C, 0x40},
                                          VarLen(300), {0x3E, 0x40},
                                          {0x00, 0x40, 0x40},
                                          EndOfTrack()})}}));
  // clang-format on
  EXPECT_EQ(Output(), LastFrameOnly({0x90, 0x3C, 0x40, 0x3E, 0x40, 0x40, 0x40}));
  EXPECT_EQ(Occurrences(console, "Very small delay detected: 300!\n"), 3);
}

TEST_F(MidiConversion, AnEmptyFrameNeedsMoreThan481Ticks) {
  const auto convert = [&](uint32_t distance) {
    console.clear();
    return Convert(Smf{.division = test::kUnitDivision,
                       .tracks = {Cat({test::UnitTempo(), VarLen(distance), {0x90, 0x3C, 0x40}, EndOfTrack()})}});
  };
  ASSERT_TRUE(convert(481));
  EXPECT_EQ(Output(), LastFrameOnly({0x90, 0x3C, 0x40}));
  EXPECT_THAT(console, HasSubstr("Very small delay detected: 481!\n"));

  ASSERT_TRUE(convert(482));
  EXPECT_EQ(Output(), Stream({Frame(482, {}), Frame(0, {0x90, 0x3C, 0x40})}));
  EXPECT_THAT(console, Not(HasSubstr("Very small delay")));
}

struct LongDistance {
  uint32_t ticks;
  std::vector<uint16_t> delays;  // the first frame holds the note, the others are empty
  friend std::ostream& operator<<(std::ostream& os, const LongDistance& d) { return os << d.ticks << " ticks"; }
};

class LongDistances : public MidiConversion, public ::testing::WithParamInterface<LongDistance> {};

TEST_P(LongDistances, AreSplitIntoFramesOfAtMost65536Ticks) {
  // clang-format off
  ASSERT_TRUE(Convert(Smf{.division = test::kUnitDivision,
                          .tracks = {Cat({test::UnitTempo(),
                                          {0x00, 0x90, 0x3C, 0x40},
                                          VarLen(GetParam().ticks), {0x80, 0x3C, 0x40},
                                          EndOfTrack()})}}));
  // clang-format on
  Bytes expected;
  for (std::size_t i = 0; i < GetParam().delays.size(); ++i) {
    expected = Cat({expected, Frame(GetParam().delays[i], i == 0 ? Bytes{0x90, 0x3C, 0x40} : Bytes{})});
  }
  const Bytes stream = Output();
  const Bytes body(stream.begin() + 23, stream.end());
  EXPECT_EQ(body, Cat({expected, Frame(0, {0x3C, 0x00}), {0x00, 0x00}}));
  EXPECT_THAT(console, Not(HasSubstr("Problem")));
}

INSTANTIATE_TEST_SUITE_P(Merge, LongDistances,
                         ::testing::Values(LongDistance{100000, {0, 34464}}, LongDistance{131072, {0, 0}},
                                           LongDistance{65537, {0, 1}}, LongDistance{65536, {0}},
                                           LongDistance{65535, {65535}}),
                         [](const auto& info) { return "Ticks" + std::to_string(info.param.ticks); });

TEST_F(MidiConversion, OneQuarterNoteAtTheDefaultTempo) {
  // 500,000 us at division 96: 96 MIDI ticks are 596,591 timer ticks.
  ASSERT_TRUE(Convert(Smf{.tracks = {Cat({{0x00, 0x90, 0x3C, 0x40, 0x60, 0x80, 0x3C, 0x40}, EndOfTrack()})}}));
  Bytes expected = Frame(0, {0x90, 0x3C, 0x40});
  for (int i = 0; i < 8; ++i) expected = Cat({expected, Frame(0, {})});
  expected = Cat({expected, Frame(6767, {}), Frame(0, {0x3C, 0x00}), {0x00, 0x00}});
  const Bytes stream = Output();
  EXPECT_EQ(Bytes(stream.begin() + 23, stream.end()), expected);
}

TEST_F(MidiConversion, ADistanceOfOverAnHourStaysTheLongestWithTicksCarried) {
  // 20 buffered bytes allow 8,101 ticks, so the note one MIDI tick (6,214
  // ticks) later is carried; 700,000 MIDI ticks after it lie past 2^32 ticks.
  // clang-format off
  ASSERT_TRUE(Convert(Smf{.tracks = {Cat({{0x00, 0xF0, 0x13}, Bytes(19, 0x11), {0x01, 0x90, 0x3C, 0x40},
                                          VarLen(700000), {0x80, 0x3C, 0x40}, EndOfTrack()})}}));
  // clang-format on
  EXPECT_THAT(console, HasSubstr("Very small delay detected: 6214!\n"));
  EXPECT_EQ(Occurrences(console, "Very small delay"), 1);

  // 0xFFFFFFFF ticks: 65,535 frames of 65,536 ticks and one of 65,535.
  const Bytes stream = Output();
  const Bytes first = Cat({{0x00, 0x00, 23, 0xF0}, Bytes(19, 0x11), {0x90, 0x3C, 0x40}});
  ASSERT_EQ(stream.size(), 23 + first.size() + 65534 * 3 + 3 + 5 + 2);
  EXPECT_TRUE(std::equal(first.begin(), first.end(), stream.begin() + 23));
  EXPECT_EQ(Bytes(stream.end() - 10, stream.end()),
            (Bytes{0xFF, 0xFF, 0x00, 0x00, 0x00, 0x02, 0x3C, 0x00, 0x00, 0x00}));
}

TEST_F(MidiConversion, ANewTempoGovernsEveryDistanceAfterIt) {
  // Track 1's note is pending 2,000 ticks when track 0 halves the tempo at tick 1,000.
  // clang-format off
  ASSERT_TRUE(Convert(Smf{.division = test::kUnitDivision,
                          .tracks = {Cat({test::UnitTempo(), VarLen(1000), {0xFF, 0x51, 0x03, 0x00, 0x00, 0x2C},
                                          EndOfTrack()}),
                                     Cat({VarLen(2000), {0x90, 0x3C, 0x40}, EndOfTrack()})}}));
  // clang-format on
  // 88 us / 2 = 44 us per quarter note: the remaining 1,000 MIDI ticks take 500 timer ticks.
  EXPECT_EQ(Output(), Stream({Frame(1000, {}), Frame(500, {}), Frame(0, {0x90, 0x3C, 0x40})}));
  EXPECT_THAT(console, HasSubstr("Tempo: 44\n"));
}

struct SlowFrame {
  const char* name;
  uint32_t sysExData;
  int warnings;
  friend std::ostream& operator<<(std::ostream& os, const SlowFrame& c) { return os << c.name; }
};

class SlowFrames : public MidiConversion, public ::testing::WithParamInterface<SlowFrame> {};

TEST_P(SlowFrames, WarnWhenAFrameTakesLongerToSendThanTheLongestInterval) {
  // F0 and 169 or 170 data bytes, then a note 70,000 ticks later.
  const uint32_t sysExData = GetParam().sysExData;
  const Bytes data(sysExData, 0x11);
  // clang-format off
  ASSERT_TRUE(Convert(Smf{.division = test::kUnitDivision,
                          .tracks = {Cat({test::UnitTempo(), {0x00, 0xF0}, VarLen(sysExData), data,
                                          VarLen(70000), {0x90, 0x3C, 0x40}, EndOfTrack()})}}));
  // clang-format on
  Bytes frame = Cat({{0x00, 0x00, static_cast<uint8_t>(sysExData + 1), 0xF0}, data});
  const Bytes stream = Output();
  EXPECT_EQ(Bytes(stream.begin() + 23, stream.end()),
            Cat({frame, Frame(4464, {}), Frame(0, {0x90, 0x3C, 0x40}), {0x00, 0x00}}));
  EXPECT_EQ(Occurrences(console, "Problem: takes longer to write commands than max interrupt interval!\n"),
            GetParam().warnings);
}

INSTANTIATE_TEST_SUITE_P(Frames, SlowFrames,
                         ::testing::Values(SlowFrame{"OneHundredSeventyBytesInTime", 169, 0},
                                           SlowFrame{"OneHundredSeventyOneBytesTooLong", 170, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MidiConversion, AFrameOfMoreThan255BytesGoesOutInPieces) {
  const Bytes data(300, 0x22);
  ASSERT_TRUE(Convert(Smf{.tracks = {Cat({{0x00, 0xF0}, VarLen(300), data, EndOfTrack()})}}));
  const Bytes stream = Output();
  EXPECT_EQ(Bytes(stream.begin() + 23, stream.end()),
            Cat({{0x02, 0x00, 0xFF, 0xF0}, Bytes(254, 0x22), {0x00, 0x00, 46}, Bytes(46, 0x22), {0x00, 0x00}}));
}

TEST_F(MidiConversion, TracksLargerThan64KBAreWalkedAcrossTheBoundary) {
  const Bytes track = test::TrackAcross64KBoundary();
  ASSERT_EQ(track.size(), 0x10000u + 2 + 4);
  ASSERT_TRUE(Convert(Smf{.tracks = {track}}));
  EXPECT_THAT(console, HasSubstr("SysEx F0, length: 65526\n"));

  // 65,533 MIDI bytes in one frame (the Note On status goes out again after
  // the System Exclusive message): 257 pieces 2 ticks apart, the last of
  // them the final frame.
  const Bytes stream = Output();
  ASSERT_EQ(stream.size(), 23u + 2 + 257 + 65533 + 256 * 2 + 2);
  EXPECT_EQ(Bytes(stream.begin() + 23, stream.begin() + 30), (Bytes{0x02, 0x00, 0xFF, 0x90, 0x3C, 0x00, 0xF0}));
  EXPECT_EQ(stream[stream.size() - 2 - 253 - 1], 253);  // the last piece
  EXPECT_EQ(Bytes(stream.end() - 6, stream.end()), (Bytes{0x33, 0x90, 0x3E, 0x00, 0x00, 0x00}));
}

TEST_F(MidiConversion, AFileWithoutTracksGivesTheShortestStream) {
  ASSERT_TRUE(Convert(Smf{}));
  EXPECT_EQ(Output(), LastFrameOnly({}));
  EXPECT_EQ(Output().size(), 28u);
}

TEST_F(MidiConversion, AStoppedRunStillWritesACompleteStream) {
  state.RunFlag = 0;
  ASSERT_TRUE(Convert(Smf{.tracks = {Cat({{0x00, 0x90, 0x3C, 0x40}, EndOfTrack()})}}));
  EXPECT_EQ(Output(), LastFrameOnly({}));
  EXPECT_THAT(console, HasSubstr("Done preprocessing MIDI\n"));
}

// --- Loading.

TEST_F(MidiConversion, PrintsTheHeaderAndEveryTrack) {
  const Bytes track = Cat({{0x00, 0x90, 0x3C, 0x40}, EndOfTrack()});
  ASSERT_TRUE(Convert(Smf{.format = 1, .division = 480, .tracks = {track, EndOfTrack(), EndOfTrack()}}));
  EXPECT_EQ(console,
            "Header type: MThd\nHeader size: 6\nFormat: 1\nNr of tracks: 3\nDivision: 480\n"
            "MIDI track type: MTrk\nTrack size: 8\n"
            "MIDI track type: MTrk\nTrack size: 4\n"
            "MIDI track type: MTrk\nTrack size: 4\n"
            "Start preprocessing MIDI\n"
            "# SN76479: 0\n# SAA1099: 0\n# AY8930: 0\n# YM3812: 0\n# YMF262: 0\n# MIDI: 1\n"
            "Done preprocessing MIDI\n");
  EXPECT_EQ(Output(), LastFrameOnly({0x90, 0x3C, 0x40}));
}

TEST_F(MidiConversion, TheHeaderLengthFieldDoesNotPositionTheTracks) {
  Bytes file = test::BuildSmf(Smf{.tracks = {EndOfTrack()}});
  file[7] = 8;                                 // header length 8 ...
  file.insert(file.begin() + 14, {'X', 'Y'});  // ... with its two extra bytes
  EXPECT_FALSE(Convert(file));
  EXPECT_EQ(console,
            "Header type: MThd\nHeader size: 8\nFormat: 1\nNr of tracks: 1\nDivision: 96\n"
            "Chunk of XYMT does not appear to be a MIDI track\n");
  EXPECT_FALSE(OutputExists());
}

TEST_F(MidiConversion, RefusesFilesThatAreNotMidi) {
  Bytes file = test::BuildSmf(Smf{.tracks = {EndOfTrack()}});
  file[0] = 'R';
  EXPECT_FALSE(Convert(file));
  EXPECT_EQ(console, "Header of RThd does not appear to be a MIDI file\n");
  EXPECT_FALSE(OutputExists());
}

TEST_F(MidiConversion, RefusesDivisionsItCannotTime) {
  const std::string smpte = "Unsupported SMPTE time detected.\n";
  const std::pair<uint16_t, std::string> refusals[] = {
      {4096, smpte}, {0xE250, smpte}, {0x8000, smpte}, {0, "Unsupported division: 0!\n"}};
  for (const auto& [division, message] : refusals) {
    console.clear();
    EXPECT_FALSE(Convert(Smf{.division = division, .tracks = {EndOfTrack()}}));
    EXPECT_EQ(console, "Header type: MThd\nHeader size: 6\nFormat: 1\nNr of tracks: 1\nDivision: " +
                           std::to_string(division) + "\n" + message);
    EXPECT_FALSE(OutputExists());
  }
  ASSERT_TRUE(Convert(Smf{.division = 4095, .tracks = {EndOfTrack()}}));
  EXPECT_EQ(Output(), LastFrameOnly({}));
}

TEST_F(MidiConversion, ClampsTheTrackCountTo2048) {
  ASSERT_TRUE(Convert(test::TracksPastTheClamp()));
  EXPECT_THAT(console, HasSubstr("Nr of tracks: 2049\nDivision: 96\n"
                                 "Too many tracks: 2049\nClamping to 2048 tracksMIDI track type: MTrk\n"));
  EXPECT_EQ(Occurrences(console, "MIDI track type: MTrk\n"), 2048);
  EXPECT_EQ(Output(), LastFrameOnly({}));
}

// --- Input the format does not foresee.

TEST_F(MidiConversion, AFileThatEndsInsideAChunkHeaderWritesNothing) {
  const Bytes whole = test::BuildSmf(Smf{.tracks = {EndOfTrack(), EndOfTrack()}});
  // Cut inside the header chunk, at the second track's chunk header and inside it.
  for (const std::size_t length :
       {std::size_t{4}, std::size_t{13}, std::size_t{26}, std::size_t{30}, std::size_t{33}}) {
    console.clear();
    EXPECT_FALSE(Convert(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length))));
    EXPECT_THAT(console, testing::EndsWith("Unexpected end of MIDI file!\n")) << length;
    EXPECT_FALSE(OutputExists());
  }
}

TEST_F(MidiConversion, AShortTrackBodyHoldsWhatWasRead) {
  Bytes file = test::BuildSmf(Smf{.tracks = {{0x00, 0x90, 0x3C, 0x40, 0x00, 0x80, 0x3C, 0x40}}});
  file[21] = 100;  // the track claims 100 bytes
  ASSERT_TRUE(Convert(file));
  EXPECT_THAT(console, HasSubstr("Track size: 100\n"));
  EXPECT_EQ(Output(), LastFrameOnly({0x90, 0x3C, 0x40, 0x3C, 0x00}));
}

struct CutTrack {
  const char* name;
  Bytes track;   // track 0, without End of Track
  Bytes played;  // what is left of it in the output
  friend std::ostream& operator<<(std::ostream& os, const CutTrack& c) { return os << c.name; }
};

class CutTracks : public MidiConversion, public ::testing::WithParamInterface<CutTrack> {};

TEST_P(CutTracks, EndWhereTheirDataEnd) {
  // Track 1 sets tempo 0 (no frames to compare) and plays a note after track 0's events at instant 0.
  ASSERT_TRUE(
      Convert(Smf{.tracks = {GetParam().track, Cat({test::ZeroTempo(), {0x00, 0x91, 0x3C, 0x40}, EndOfTrack()})}}));
  EXPECT_EQ(Output(), LastFrameOnly(Cat({GetParam().played, {0x91, 0x3C, 0x40}})));
  EXPECT_THAT(console, Not(HasSubstr("SysEx")));
  EXPECT_THAT(console, Not(HasSubstr("Meta-event")));
  EXPECT_EQ(Occurrences(console, "Tempo:"), 1);
}

const Bytes kNote{0x00, 0x90, 0x3C, 0x40};
const CutTrack kCutTracks[] = {
    {"Empty", {}, {}},
    {"NoEndOfTrack", kNote, {0x90, 0x3C, 0x40}},
    {"CutDelta", Cat({kNote, {0x81}}), {0x90, 0x3C, 0x40}},
    {"DeltaWithoutEvent", Cat({kNote, {0x60}}), {0x90, 0x3C, 0x40}},
    {"CutChannelMessage", Cat({kNote, {0x00, 0x91, 0x3E}}), {0x90, 0x3C, 0x40}},
    {"CutRunningStatusMessage", Cat({kNote, {0x00, 0x3E}}), {0x90, 0x3C, 0x40}},
    {"CutSystemCommon", Cat({kNote, {0x00, 0xF2, 0x01}}), {0x90, 0x3C, 0x40}},
    {"CutSysExLength", Cat({kNote, {0x00, 0xF0, 0x81}}), {0x90, 0x3C, 0x40}},
    {"CutSysExData", Cat({kNote, {0x00, 0xF0, 0x05, 0x01, 0x02}}), {0x90, 0x3C, 0x40}},
    {"CutMetaType", Cat({kNote, {0x00, 0xFF}}), {0x90, 0x3C, 0x40}},
    {"CutText", Cat({kNote, {0x00, 0xFF, 0x01, 0x05, 'a', 'b'}}), {0x90, 0x3C, 0x40}},
    {"CutTempo", Cat({kNote, {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1}}), {0x90, 0x3C, 0x40}},
    {"TempoWithoutItsBytes", Cat({kNote, {0x00, 0xFF, 0x51, 0x00}}), {0x90, 0x3C, 0x40}},
};

INSTANTIATE_TEST_SUITE_P(Decisions, CutTracks, ::testing::ValuesIn(kCutTracks),
                         [](const auto& info) { return std::string(info.param.name); });

class LongestDeltaTimes : public MidiConversion, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(LongestDeltaTimes, StayChoosable) {
  // Deltas of 0xFFFFFFFE and 0xFFFFFFFF (five-byte quantities) count as 0xFFFFFFFD.
  const Bytes huge{0x8F, 0xFF, 0xFF, 0xFF, static_cast<uint8_t>(0x7F & GetParam())};
  ASSERT_TRUE(Convert(Smf{.tracks = {Cat({test::ZeroTempo(), {0x00, 0x90, 0x3C, 0x40}, EndOfTrack()}),
                                     Cat({huge, {0x91, 0x3C, 0x40}, {0x05, 0x92, 0x3C, 0x40}, EndOfTrack()})}}));
  EXPECT_EQ(Output(), LastFrameOnly({0x90, 0x3C, 0x40, 0x91, 0x3C, 0x40, 0x92, 0x3C, 0x40}));
}

INSTANTIATE_TEST_SUITE_P(Deltas, LongestDeltaTimes, ::testing::Values(0xFFFFFFFEu, 0xFFFFFFFFu),
                         [](const auto& info) { return info.param == 0xFFFFFFFEu ? "FFFFFFFE" : "FFFFFFFF"; });

TEST_F(MidiConversion, ADataByteBeforeAnyStatusIsSkipped) {
  ASSERT_TRUE(Convert(Smf{.tracks = {Cat({{0x00, 0x90, 0x3C, 0x40}, EndOfTrack()}),
                                     Cat({{0x00, 0x45, 0x00, 0x90, 0x40, 0x40}, EndOfTrack()})}}));
  EXPECT_EQ(Output(), LastFrameOnly({0x90, 0x3C, 0x40, 0x40, 0x40}));
}

TEST_F(MidiConversion, PrintsTheFirst16383BytesOfALongText) {
  const std::string text = std::string(16383, 'x') + "TAIL";
  ASSERT_TRUE(Convert(Smf{.tracks = {Cat({{0x00, 0xFF, 0x05},
                                          VarLen(static_cast<uint32_t>(text.size())),
                                          Bytes(text.begin(), text.end()),
                                          {0x00, 0x90, 0x3C, 0x40},
                                          EndOfTrack()})}}));
  EXPECT_THAT(console, HasSubstr("Meta-event 5: " + std::string(16383, 'x') + "\nDone"));
  EXPECT_EQ(Output(), LastFrameOnly({0x90, 0x3C, 0x40}));
}

TEST_F(MidiConversion, WritesNothingWhenTheOutputCannotBeCreated) {
  std::filesystem::create_directory("out.pre");
  EXPECT_FALSE(Convert(Smf{.tracks = {Cat({kNote, EndOfTrack()})}}));
  EXPECT_THAT(console, testing::EndsWith("Start preprocessing MIDI\nCannot create out.pre!\n"));
}

// The merge tells how far it has got through the tracks' bytes, every 512
// events: two tracks of 1,000 notes a tick apart, taken in turn, each note 3
// bytes (a delta and a running status's two), 3,008 bytes a track with the
// first note's status and the end of the track; told at 0, 512, 1,024 and
// 1,536 events, about 0, 1,536, 3,072 and 4,608 bytes of the 6,016.
TEST(MidiProgress, TheMergeTellsItsProgressThroughTheTracks) {
  Bytes notes{0x00, 0x90, 60, 100};
  for (int i = 1; i < 1000; ++i) notes = Cat({notes, {0x01, 60, static_cast<uint8_t>(i % 2 == 0 ? 100 : 0)}});
  test::TestMachine m;
  test::RecordingIO io(m.pc);
  ProgramState state(io);
  test::WriteBytes("in.mid", test::BuildSmf(Smf{1, 96, {Cat({notes, EndOfTrack()}), Cat({notes, EndOfTrack()})}}));
  const FileHandle input = io.OpenFile("in.mid", "rb");
  ASSERT_TRUE(PreProcessMIDI(ConversionOf(state), state.Midi, input, "out.pre")) << m.console;
  io.CloseFile(input);
  const int expected[] = {0, 25, 51, 76};
  ASSERT_EQ(io.converted.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) EXPECT_NEAR(io.converted[i], expected[i], 1) << i;
}

// A machine with all the conventional memory DOS can give, like the benchmark's.
// --- Working memory: a frame never needs more than the builder starts with.

// The 36-track file: 36 notes at one tick, beside a System Exclusive message of 1,000 bytes.
TEST(MidiWorkingMemory, AFrameNeedsNoMoreThanTheBuilderStartsWith) {
  const auto convert = [](std::size_t nearBudget) {
    test::TestMachine m;  // in a folder of its own
    test::RecordingIO io(m.pc);
    io.nearBudget = nearBudget;
    ProgramState state(io);
    test::WriteBytes("in.mid", test::ThirtySixTracksOnEveryBeat());
    const FileHandle input = io.OpenFile("in.mid", "rb");
    EXPECT_TRUE(PreProcessMIDI(ConversionOf(state), state.Midi, input, "out.pre")) << m.console;
    io.CloseFile(input);
    EXPECT_THAT(m.console, Not(HasSubstr("Not enough memory"))) << nearBudget;
    return test::ReadBytes("out.pre");
  };
  const Bytes unbounded = convert(SIZE_MAX);
  // The command buffers a builder starts with (256 bytes each) and the track
  // table (20 bytes a track): no buffer can grow, and no stage is made.
  const Bytes least = convert(2 * kChipKinds * 256 + 36 * 20);
  EXPECT_EQ(least, unbounded);
  EXPECT_GT(unbounded.size(), 23u + 1000 + 36 * 3 * 8) << "every byte is there";
}

class MidiConversionInFullMemory : public MidiConversion {
 protected:
  MidiConversionInFullMemory() : MidiConversion(FullMemory()) {}
  static SimulationSettings FullMemory() {
    SimulationSettings settings;
    settings.conventionalMemoryKB = kMaxConventionalMemoryKB;
    return settings;
  }
};

TEST_F(MidiConversionInFullMemory, RefusesATrackLargerThanFreeMemory) {
  // One 20 MB track cannot be held in conventional memory.
  const Bytes track(20'000'000, 0x00);
  ASSERT_FALSE(Convert(Smf{.tracks = {track}}));
  EXPECT_THAT(console, testing::EndsWith("Track size: 20000000\nNot enough memory for 20000000 bytes!\n"));
  EXPECT_FALSE(OutputExists());
}

TEST_F(MidiConversionInFullMemory, ReleasesTheTracksOnEveryPath) {
  // Two tracks of 250 KB fit; a third does not.
  const uint32_t freeAtStart = pc.DosLargestFreeBlock();
  const Bytes big = Cat({Bytes(250'000, 0x00), EndOfTrack()});
  const Bytes threeTracks = test::BuildSmf(Smf{.tracks = {big, big, big}});
  const Bytes twoTracks = test::BuildSmf(Smf{.tracks = {big, big}});
  const Bytes cut(threeTracks.begin(), threeTracks.begin() + static_cast<std::ptrdiff_t>(twoTracks.size()) + 4);
  struct Path {
    const char* name;
    const Bytes& file;
    bool written;
  };
  for (const Path& path : {Path{"third track refused", threeTracks, false}, Path{"third chunk header cut", cut, false},
                           Path{"converted", twoTracks, true}}) {
    EXPECT_EQ(Convert(path.file), path.written) << path.name;
    EXPECT_EQ(pc.DosLargestFreeBlock(), freeAtStart) << path.name;
  }
  std::filesystem::remove("out.pre");
  std::filesystem::create_directory("out.pre");
  EXPECT_FALSE(Convert(twoTracks));
  EXPECT_EQ(pc.DosLargestFreeBlock(), freeAtStart) << "out.pre cannot be created";
}

TEST_F(MidiConversion, EscapeDuringTheMergeEndsTheStreamProperly) {
  // 200 notes a quarter note apart, each in a frame of its own.
  Bytes track;
  for (int i = 0; i < 200; ++i) track = Cat({track, {0x60, 0x90, static_cast<uint8_t>(i & 0x7F), 0x40}});
  const Bytes file = test::BuildSmf(Smf{.tracks = {Cat({track, EndOfTrack()})}});
  ASSERT_TRUE(Convert(file));
  const Bytes whole = Output();

  // Escape arrives once the output is under way: the machine spends its time
  // reading the file and writing the stream.
  StopKey stopKey = StopKeyOf(state);
  pc.SetVector(0x09, InterruptVector{KeyboardHandler, &stopKey});
  pc.EnableInterrupts();
  pc.ScheduleKey({pc.Now() + kWorkClocksPerByte * (file.size() + whole.size() / 2), 0x01});
  ASSERT_TRUE(Convert(file));
  EXPECT_EQ(state.RunFlag, 0);
  const Bytes stopped = Output();

  // A complete stream: its size in the header, then a prefix of the whole
  // conversion's frames, the final frame with the last note still buffered
  // (under running status), and the final delay word.
  ASSERT_GT(stopped.size(), 23u + 7);
  ASSERT_LT(stopped.size(), whole.size());
  const uint32_t bodySize = stopped[8] | stopped[9] << 8 | stopped[10] << 16 | stopped[11] << 24;
  EXPECT_EQ(bodySize, stopped.size() - 23);
  const auto prefixEnd = stopped.end() - 7;
  EXPECT_TRUE(std::equal(stopped.begin() + 12, prefixEnd, whole.begin() + 12));
  const Bytes lastFrame(prefixEnd, stopped.end());
  EXPECT_EQ(Bytes(lastFrame.begin(), lastFrame.begin() + 3), (Bytes{0x00, 0x00, 0x02}));
  EXPECT_EQ(Bytes(lastFrame.begin() + 4, lastFrame.end()), (Bytes{0x40, 0x00, 0x00}));
  EXPECT_THAT(console, testing::EndsWith("Done preprocessing MIDI\n"));
}

}  // namespace
}  // namespace zandor
