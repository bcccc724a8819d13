// The shadows of the chips' registers: what PlayFrame keeps of each write, and
// what RestoreShadows writes back after a pause, in the chips' own formats.
#include "player/shadow.h"

#include <gtest/gtest.h>

#include <memory>

#include "devices/lpt_midi.h"
#include "player/playback.h"
#include "support/test_machine.h"

namespace zandor::test {
namespace {

using ::testing::ElementsAreArray;

class Shadows : public ::testing::Test {
 protected:
  Shadows() {
    ResetShadows(*shadows_);
    m_.state->Playback.Shadows = shadows_.get();
  }

  // Plays one frame of these groups for the chips that `counts` names.
  void Play(std::array<uint8_t, kChipCounts> counts, std::vector<uint8_t> groups) {
    m_.state->Header.ChipCount = counts;
    groups.insert(groups.end(), {0x00, 0x00});  // the next delay word
    m_.state->Stream.StreamCursor = m_.Place(groups);
    PlayFrame(m_.player);
  }

  std::vector<Access> Restored() {
    m_.Record();
    RestoreShadows(m_.pc, *shadows_, m_.state->Header, m_.state->Ports, m_.state->MidiOut);
    return m_.Accesses();
  }

  std::vector<uint8_t> MidiSince(std::size_t from) const {
    std::vector<uint8_t> bytes;
    const auto& received = m_.pc.MidiReceived();
    for (std::size_t i = from; i < received.size(); ++i) bytes.push_back(received[i].value);
    return bytes;
  }

  TestMachine m_;
  std::unique_ptr<ChipShadows> shadows_ = std::make_unique<ChipShadows>();
};

TEST_F(Shadows, Sn76489EveryRegisterWrittenThenTheLatchedOneAgain) {
  // Tone 0 = 0FEh, attenuation 0 = 0; tone 1 low bits 5, high bits 3Fh;
  // attenuation 1 latched at 3, then a data byte of 7; white noise, rate 0;
  // tone 2's low bits 1, its high bits never written; attenuation 2 at 15, latched last.
  Play({1, 0, 0, 0, 0, 0}, {10, 0x8E, 0x0F, 0x90, 0xA5, 0x3F, 0xB3, 0x07, 0xE4, 0xC1, 0xDF});
  EXPECT_THAT(Restored(), ElementsAreArray({Out(0xC0, 0x8E), Out(0xC0, 0x0F), Out(0xC0, 0x90), Out(0xC0, 0xA5),
                                            Out(0xC0, 0x3F), Out(0xC0, 0xB7), Out(0xC0, 0xC1), Out(0xC0, 0x00),
                                            Out(0xC0, 0xDF), Out(0xC0, 0xE4), Out(0xC0, 0xDF)}));
}

TEST_F(Shadows, Ay8930BankBFirstThenBankAThenTheModeAsItWasLeft) {
  // Expanded mode bank A: tone A's fine period, volume A; then bank B chosen: its 06h and 07h.
  Play({0, 0, 1, 0, 0, 0}, {6, 0x0D, 0xA0, 0x00, 0xFE, 0x08, 0x1F, 0x0D, 0xB0, 0x06, 0x03, 0x07, 0x03});
  EXPECT_THAT(Restored(), ElementsAreArray({Out(0x220, 0x0D), Out(0x224, 0xB0), Out(0x220, 0x06), Out(0x224, 0x03),
                                            Out(0x220, 0x07), Out(0x224, 0x03), Out(0x220, 0x0D), Out(0x224, 0xA0),
                                            Out(0x220, 0x00), Out(0x224, 0xFE), Out(0x220, 0x08), Out(0x224, 0x1F),
                                            Out(0x220, 0x0D), Out(0x224, 0xB0)}));
}

TEST_F(Shadows, Ymf262WithoutItsKeyOnsAndOpl3ModeFirstInBankOne) {
  // Bank 0: an operator, a frequency, the key-on of channel 0 (B0h bit 5),
  // rhythm mode with all five drums keyed (BDh bits 0-4). Bank 1: four
  // operators (104h) before OPL3 mode (105h) in the stream, channel 1 keyed.
  Play({0, 0, 0, 0, 1, 0}, {4, 0x20, 0x21, 0xA0, 0x41, 0xB0, 0x32, 0xBD, 0x3F, 3, 0x04, 0x01, 0x05, 0x01, 0xB1, 0x25});
  // Each write is paced at the chip's status port, as in playback.
  std::vector<Access> expected;
  for (const auto& [reg, value] : {std::pair<uint8_t, uint8_t>{0x20, 0x21}, {0xA0, 0x41}, {0xB0, 0x12}, {0xBD, 0x20}}) {
    Append(expected, Ymf262Write(0x220, 0x220, reg, value));
  }
  for (const auto& [reg, value] : {std::pair<uint8_t, uint8_t>{0x05, 0x01}, {0x04, 0x01}, {0xB1, 0x05}}) {
    Append(expected, Ymf262Write(0x222, 0x220, reg, value));
  }
  EXPECT_THAT(Restored(), ElementsAreArray(expected));
}

TEST_F(Shadows, Saa1099InRegisterOrderNothingUnwritten) {
  Play({0, 1, 0, 0, 0, 0}, {3, 0x1C, 0x01, 0x00, 0xFF, 0x10, 0x04});
  EXPECT_THAT(Restored(), ElementsAreArray({Out(0x221, 0x00), Out(0x220, 0xFF), Out(0x221, 0x10), Out(0x220, 0x04),
                                            Out(0x221, 0x1C), Out(0x220, 0x01)}));
}

TEST_F(Shadows, MidiProgramsControllersAndBendsButNoNote) {
  LptMidiInit(m_.pc, LptMidiPort);
  // Channel 1: program 19, volume 100, pan 64 in running status, a bend of
  // 2800h, a note; a System Exclusive message and a clock between; channel 2:
  // Reset All Controllers (a mode message), a bank, a program.
  const std::vector<uint8_t> bytes{0xC0, 0x13, 0xB0, 0x07, 0x64, 0x0A, 0x40, 0xE0, 0x00, 0x50, 0x90,
                                   0x3C, 0x7F, 0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7, 0xF8, 0xB1, 0x79,
                                   0x00, 0xB1, 0x00, 0x01, 0xC1, 0x05, 0x91, 0x40, 0x7F};
  std::vector<uint8_t> group{static_cast<uint8_t>(bytes.size())};
  group.insert(group.end(), bytes.begin(), bytes.end());
  Play({0, 0, 0, 0, 0, 1}, group);
  const std::size_t before = m_.pc.MidiReceived().size();
  Restored();
  EXPECT_THAT(MidiSince(before), ElementsAreArray({0xC0, 0x13, 0xB0, 0x07, 0x64, 0xB0, 0x0A, 0x40, 0xE0, 0x00, 0x50,
                                                   0xB1, 0x00, 0x01, 0xC1, 0x05}));

  // The stream goes on in its running status (91h): that goes out again
  // first, once; a group with its own status byte needs none.
  const std::size_t restored = m_.pc.MidiReceived().size();
  Play({0, 0, 0, 0, 0, 1}, {2, 0x40, 0x00});
  Play({0, 0, 0, 0, 0, 1}, {2, 0x43, 0x00});
  Play({0, 0, 0, 0, 0, 1}, {3, 0x80, 0x3C, 0x00});
  EXPECT_THAT(MidiSince(restored), ElementsAreArray({0x91, 0x40, 0x00, 0x43, 0x00, 0x80, 0x3C, 0x00}));
}

TEST_F(Shadows, AResetForgetsWhatWasWritten) {
  Play({1, 1, 0, 0, 0, 0}, {1, 0x90, 1, 0x1C, 0x01});
  ResetShadows(*shadows_);
  EXPECT_TRUE(Restored().empty());
}

}  // namespace
}  // namespace zandor::test
