// The General MIDI module: how it frames the MIDI byte stream, and what
// FluidSynth makes of the messages (pitch, timing, silencing), rendered
// directly with the TimGM6mb soundfont.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "sound/chips/general_midi.h"
#include "sound/chips/midi_parser.h"
#include "support/audio_measure.h"
#include "support/test_support.h"

namespace zandor::sound {
namespace {

using test::kTestSoundfont;

// Turns a message into text, so that a parse case can state its expectation as strings and a
// failure prints readably. The status and data bytes come out as two-digit hex: 0x90, 0x3C, 0x40
// gives "90 3C 40".
std::string Describe(const MidiMessage& m) {
  // The longest piece formatted here is two bytes with a space between, five characters and the
  // terminator.
  char text[8];
  switch (m.kind) {
    case MidiMessage::Kind::SystemReset: return "reset";
    // The expected strings hold only the body, without the F0 and F7 that frame it, so an empty
    // exclusive message is the bare word "sysex".
    case MidiMessage::Kind::SysEx: {
      std::string out = "sysex";
      for (uint8_t b : m.sysex) {
        std::snprintf(text, sizeof text, " %02X", b);
        out += text;
      }
      return out;
    }
    case MidiMessage::Kind::Channel: break;
  }
  const uint8_t kind = m.status & 0xF0;
  std::string out;
  std::snprintf(text, sizeof text, "%02X %02X", m.status, m.data1);
  out = text;
  // Program change (Cn) and channel pressure (Dn) carry a single data byte, so data2 means nothing
  // for them and is left out: C5 07 prints as "C5 07". The channel nibble is masked off first so
  // that the test holds on all 16 channels.
  if (kind != 0xC0 && kind != 0xD0) {
    std::snprintf(text, sizeof text, " %02X", m.data2);
    out += text;
  }
  return out;
}

// Feeds the stream through one parser, since running status and half-finished messages must carry
// over from byte to byte, and collects a description at each byte that completes a message.
std::vector<std::string> Parse(const std::vector<uint8_t>& bytes) {
  MidiParser parser;
  std::vector<std::string> out;
  for (uint8_t b : bytes) {
    // A fresh message for each byte keeps an earlier message's fields out of the next description.
    MidiMessage m;
    if (parser.Feed(b, m)) out.push_back(Describe(m));
  }
  return out;
}

struct ParseCase {
  const char* name;
  std::vector<uint8_t> bytes;
  std::vector<std::string> messages;
};
// GoogleTest would otherwise print the parameter's raw bytes; the name is enough to find the case.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class MidiParsing : public testing::TestWithParam<ParseCase> {};

TEST_P(MidiParsing, FramesTheByteStreamAsAReceiverDoes) { EXPECT_EQ(Parse(GetParam().bytes), GetParam().messages); }

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Streams, MidiParsing,
    testing::Values(
        ParseCase{"RunningStatus", {0x90, 0x3C, 0x40, 0x3E, 0x40, 0x3C, 0x00}, {"90 3C 40", "90 3E 40", "90 3C 00"}},
        ParseCase{"OneDataByteMessages", {0xC5, 0x07, 0x08, 0xD1, 0x40}, {"C5 07", "C5 08", "D1 40"}},
        ParseCase{"EveryChannelMessageKind",
                  {0x80, 1, 2, 0xA3, 3, 4, 0xBF, 5, 6, 0xE0, 0x00, 0x40},
                  {"80 01 02", "A3 03 04", "BF 05 06", "E0 00 40"}},
        ParseCase{"RealTimeBetweenDataBytes", {0x90, 0xF8, 0x3C, 0xFE, 0x40, 0xFA, 0x3E, 0xFC, 0x41}, {"90 3C 40", "90 3E 41"}},
        ParseCase{"SystemResetInsideAMessage", {0x90, 0x3C, 0xFF, 0x40}, {"reset", "90 3C 40"}},
        ParseCase{"SysEx", {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}, {"sysex 7E 7F 09 01"}},
        ParseCase{"RealTimeInsideSysEx", {0xF0, 0x7E, 0xF8, 0x7F, 0x09, 0xFE, 0x01, 0xF7}, {"sysex 7E 7F 09 01"}},
        ParseCase{"SysExEndedByAStatusByte", {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0x91, 0x3C, 0x40}, {"sysex 7E 7F 09 01", "91 3C 40"}},
        ParseCase{"EmptySysEx", {0xF0, 0xF7}, {"sysex"}},
        ParseCase{"SysExCancelsRunningStatus", {0x90, 0x3C, 0x40, 0xF0, 0x01, 0xF7, 0x3E, 0x40}, {"90 3C 40", "sysex 01"}},
        ParseCase{"SystemCommonCancelsRunningStatus",
                  {0x90, 0x3C, 0x40, 0xF2, 0x01, 0x02, 0x3E, 0x40, 0xF1, 0x05, 0xF3, 0x01, 0xF6, 0x3F, 0x40},
                  {"90 3C 40"}},
        ParseCase{"RealTimeKeepsRunningStatus", {0x90, 0x3C, 0x40, 0xF8, 0x3E, 0x40}, {"90 3C 40", "90 3E 40"}},
        ParseCase{"DataBeforeAnyStatusIgnored", {0x3C, 0x40, 0x90, 0x3C, 0x40}, {"90 3C 40"}},
        ParseCase{"StrayEndOfExclusive", {0xF7, 0x3C, 0x40, 0xB0, 0x07, 0x64}, {"B0 07 64"}},
        ParseCase{"StatusInsideAMessageStartsAfresh", {0x90, 0x3C, 0x80, 0x3C, 0x00}, {"80 3C 00"}}),
    [](const testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });
// clang-format on

TEST(MidiParsing, OverlongSysExIsDroppedAndWhatFollowsStillParses) {
  // One byte over the limit: the whole exclusive message must vanish rather than be handed on cut
  // short, while the note-on after its F7 is still framed.
  std::vector<uint8_t> bytes{0xF0};
  bytes.insert(bytes.end(), MidiParser::kMaxSysExBytes + 1, 0x01);
  bytes.insert(bytes.end(), {0xF7, 0x90, 0x3C, 0x40});
  EXPECT_EQ(Parse(bytes), (std::vector<std::string>{"90 3C 40"}));
  // A body of exactly the limit is handed on whole.
  bytes = {0xF0};
  bytes.insert(bytes.end(), MidiParser::kMaxSysExBytes, 0x01);
  bytes.push_back(0xF7);
  MidiParser parser;
  MidiMessage m;
  // Stays 0 if the parser never reports a message, so a dropped body fails the comparison below.
  std::size_t length = 0;
  for (uint8_t b : bytes)
    if (parser.Feed(b, m)) length = m.sysex.size();
  EXPECT_EQ(length, MidiParser::kMaxSysExBytes);
}

// Rendering through FluidSynth.

std::vector<float> Left(GeneralMidiSynth& synth, std::size_t count) {
  // Renders the next count frames and keeps the left channel. The synth's time moves on with each
  // call, so successive calls give successive stretches of sound, and a call whose result is
  // ignored simply lets time pass.
  std::vector<StereoFrame> frames(count);
  synth.Render(frames);
  std::vector<float> out;
  out.reserve(count);
  for (const StereoFrame& f : frames) out.push_back(f.left);
  return out;
}

void Send(GeneralMidiSynth& synth, const std::vector<uint8_t>& bytes) {
  for (uint8_t b : bytes) synth.Write(0, b);
}

// Three ways to fail: no file, a file that is no soundfont, and one that begins correctly but
// breaks off. Each must leave a synth that still takes bytes and renders exact zeros.
TEST(GeneralMidiSynth, SoundfontThatCannotBeLoadedLeavesItSilentAndQuiet) {
  test::ScratchDir scratch;
  test::WriteBytes("text.sf2", {'n', 'o', 't', ' ', 'a', ' ', 'f', 'o', 'n', 't', '\n'});
  test::Bytes font = test::ReadBytes(kTestSoundfont);
  font.resize(300000);
  test::WriteBytes("cut.sf2", font);
  for (const char* path : {"/nonexistent/none.sf2", "text.sf2", "cut.sf2"}) {
    // The capture has to begin before the constructor, because loading the font is when an error
    // message could be printed.
    testing::internal::CaptureStderr();
    GeneralMidiSynth synth(path, 44100);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << path;
    EXPECT_FALSE(synth.Ready()) << path;
    Send(synth, {0xC0, 79, 0x90, 69, 100});
    EXPECT_EQ(test::Peak(Left(synth, 4410)), 0.0) << path;
  }
  // The control: the same bytes with the good font are heard, so the silence above comes from the
  // font and not from the message.
  GeneralMidiSynth synth(kTestSoundfont, 44100);
  ASSERT_TRUE(synth.Ready());
  Send(synth, {0xC0, 79, 0x90, 69, 100});
  EXPECT_GT(test::Peak(Left(synth, 4410)), 0.01);
}

// Program 79, ocarina: a steady, nearly pure tone at the note's equal-tempered
// pitch, A4 = note 69 = 440 Hz; the pitch bend range is 2 semitones. The
// soundfont's own samples are tuned to within a few cents.
struct PitchCase {
  const char* name;
  uint32_t rate;
  uint8_t note;
  uint16_t bend;  // 14 bits, 2000h centre
  // 440 * 2^(semitones / 12), counted from note 69. A bend of 0x3000 is 0x1000 above centre, half
  // of the 0x2000 that makes 2 semitones, so one semitone up: 466.16 Hz.
  double hz;
};
void PrintTo(const PitchCase& c, std::ostream* os) { *os << c.name; }

class GeneralMidiPitch : public testing::TestWithParam<PitchCase> {};

TEST_P(GeneralMidiPitch, NoteSoundsAtItsPitch) {
  const PitchCase& c = GetParam();
  GeneralMidiSynth synth(kTestSoundfont, c.rate);
  ASSERT_TRUE(synth.Ready());
  // The bend goes out as two 7-bit halves, low half first: 0x3000 becomes 0x00, 0x60. It precedes
  // the note-on so that the note is bent from its first frame.
  Send(synth,
       {0xC0, 79, 0xE0, static_cast<uint8_t>(c.bend & 0x7F), static_cast<uint8_t>(c.bend >> 7), 0x90, c.note, 100});
  // 0.7 s is rendered and the first 0.2 s skipped, which keeps the attack out of the measurement:
  // at 44,100 Hz, 30,870 frames less 8,820 leave 22,050.
  const std::vector<float> sound = Left(synth, c.rate * 7 / 10);
  const std::span<const float> steady = std::span<const float>(sound).subspan(c.rate / 5);
  // Half a percent is about 9 cents, room for the font's own tuning but far less than a semitone's
  // 6 percent.
  EXPECT_NEAR(test::CrossingFrequency(steady, c.rate), c.hz, c.hz * 0.005);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Notes, GeneralMidiPitch,
    testing::Values(PitchCase{"A4", 44100, 69, 0x2000, 440.0}, PitchCase{"A3", 44100, 57, 0x2000, 220.0},
                    PitchCase{"A5", 48000, 81, 0x2000, 880.0},
                    PitchCase{"A4BentUpASemitone", 44100, 69, 0x3000, 466.163762},
                    PitchCase{"A4BentDownASemitone", 44100, 69, 0x1000, 415.304698},
                    PitchCase{"A4At96000", 96000, 69, 0x2000, 440.0},
                    PitchCase{"A4At192000", 192000, 69, 0x2000, 440.0}),
    [](const testing::TestParamInfo<PitchCase>& info) { return std::string(info.param.name); });
// clang-format on

// FluidSynth starts a note at the first 64-frame block boundary at or after
// its note-on; the square lead's sample then rises within a few frames.
TEST(GeneralMidiSynth, NoteStartsAtTheNextBlockOfSixtyFourFrames) {
  struct Case {
    // Frames rendered ahead of the note-on, and that count rounded up to a multiple of 64: 1000
    // and 1024 both give 1024, while 1025 gives 1088.
    std::size_t before, blockStart;
  };
  for (const Case c : {Case{1000, 1024}, Case{1024, 1024}, Case{1025, 1088}, Case{1087, 1088}}) {
    GeneralMidiSynth synth(kTestSoundfont, 44100);
    EXPECT_EQ(synth.LatencyFrames(), 0u);
    Send(synth, {0xC0, 80});
    Left(synth, c.before);
    Send(synth, {0x90, 69, 100});
    // The onset is found within the new stretch, so the frames already rendered are added to place
    // it on the synth's own timeline.
    const std::size_t onset = c.before + test::Onset(Left(synth, 2000), 1e-4f);
    EXPECT_GE(onset, c.blockStart) << "note-on after frame " << c.before;
    EXPECT_LT(onset, c.blockStart + 8) << "note-on after frame " << c.before;
  }
}

// What stops a held note: the level 100 ms later, against the note's own.
struct SilenceCase {
  const char* name;
  std::vector<uint8_t> bytes;
  bool silenced;
};
void PrintTo(const SilenceCase& c, std::ostream* os) { *os << c.name; }

class GeneralMidiSilencing : public testing::TestWithParam<SilenceCase> {};

// The first 200 ms give the note's own level. After the bytes are sent, the next 100 ms are
// skipped to let a release die away, and the 100 ms after that are compared with it.
TEST_P(GeneralMidiSilencing, HeldNoteStopsOnlyWhenTold) {
  const SilenceCase& c = GetParam();
  GeneralMidiSynth synth(kTestSoundfont, 44100);
  Send(synth, {0xC0, 80, 0x90, 69, 100});
  const double held = test::Rms(Left(synth, 8820));
  Send(synth, c.bytes);
  const std::vector<float> after = Left(synth, 8820);
  const double later = test::Rms(std::span<const float>(after).subspan(4410));
  // The two limits lie far apart, a tenth of the amplitude against about seven tenths, so a note
  // that merely decays a little is not taken for a stopped one. In the last case the exclusive
  // message has cancelled running status, so 69, 0 is no note-off and the note must hold.
  if (c.silenced) {
    EXPECT_LT(test::Decibels(later, held), -20.0);
  } else {
    EXPECT_GT(test::Decibels(later, held), -3.0);
  }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Messages, GeneralMidiSilencing,
    testing::Values(SilenceCase{"AllSoundOff", {0xB0, 120, 0}, true},
                    SilenceCase{"AllNotesOff", {0xB0, 123, 0}, true},
                    SilenceCase{"NoteOnVelocityZero", {0x90, 69, 0}, true},
                    SilenceCase{"GeneralMidiSystemOn", {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}, true},
                    SilenceCase{"SystemReset", {0xFF}, true},
                    SilenceCase{"OtherChannelsAllSoundOff", {0xB1, 120, 0}, false},
                    SilenceCase{"NoteOffAfterSysExWithoutStatus", {0xF0, 0x01, 0xF7, 69, 0}, false}),
    [](const testing::TestParamInfo<SilenceCase>& info) { return std::string(info.param.name); });
// clang-format on

TEST(GeneralMidiSynth, RandomBytesGiveBoundedFiniteSound) {
  GeneralMidiSynth synth(kTestSoundfont, 44100);
  ASSERT_TRUE(synth.Ready());
  // A fixed seed lets a failure be repeated with the same build.
  std::mt19937 random(777);
  std::vector<StereoFrame> frames;
  for (int step = 0; step < 3000; ++step) {
    synth.Write(static_cast<uint8_t>(random() % 2), static_cast<uint8_t>(random()));
    // From 0 to 95 frames, so writes fall at varied places within FluidSynth's 64-frame blocks,
    // and some renders are empty.
    frames.resize(random() % 96);
    synth.Render(frames);
    for (const StereoFrame& f : frames) {
      ASSERT_TRUE(std::isfinite(f.left) && std::isfinite(f.right));
      // A loose bound, meant to catch output that runs away rather than sound that is merely loud.
      ASSERT_LE(std::fabs(f.left), 16.0f);
      ASSERT_LE(std::fabs(f.right), 16.0f);
    }
  }
}

}  // namespace
}  // namespace zandor::sound
