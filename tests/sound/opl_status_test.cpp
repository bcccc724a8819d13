// The status port of the adlib and sb16 cards as software reads it through
// the port bus: the timer flags rise when the timer's own period of simulated
// time has gone by (timer 1 counts in steps of 80.46 us), as AdLib detection
// routines expect.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

#include "sound/card.h"
#include "sound/cards.h"
#include "sound/mixer.h"
#include "sound/sound_system.h"

namespace zandor::sound {
namespace {

class Discard final : public AudioOutput {
 public:
  void Write(std::span<const int16_t>) override {}
};

struct StatusCase {
  const char* name;
  const char* card;
  uint16_t port;         // address / status port
  uint8_t reload;        // of timer 1
  Ticks quiet, flagged;  // 8254 ticks after the start: short of and past the period
  uint8_t idBits;        // the YM3812's bits 2 and 1
};
void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }

class OplCardStatus : public testing::TestWithParam<StatusCase> {};

TEST_P(OplCardStatus, TimerFlagRisesWithSimulatedTime) {
  const StatusCase& c = GetParam();
  Mixer mixer(44100);
  Discard discard;
  mixer.AddOutput(discard);
  SoundSettings settings;
  const CardRow* row = FindCard(c.card);
  ASSERT_NE(row, nullptr);
  auto card = MakeCard(*row, row->defaultBase, c.card, settings, mixer, [](const std::string&) {});
  ASSERT_TRUE(card);
  mixer.AddCard(*card);
  const auto reg = [&](uint8_t r, uint8_t v, Ticks t) {
    card->Write(c.port, r, t);
    card->Write(static_cast<uint16_t>(c.port + 1), v, t);
  };
  const Ticks start = 100000;
  reg(0x04, 0x60, start);  // both timers off and masked
  reg(0x04, 0x80, start);  // flags cleared
  EXPECT_EQ(card->Read(c.port, start), c.idBits);
  reg(0x02, c.reload, start);
  reg(0x04, 0x21, start);  // timer 1 started, timer 2 masked
  EXPECT_EQ(card->Read(c.port, start + c.quiet), c.idBits);
  EXPECT_EQ(card->Read(c.port, start + c.flagged), 0xC0 | c.idBits);
  reg(0x04, 0x60, start + c.flagged);
  reg(0x04, 0x80, start + c.flagged);
  EXPECT_EQ(card->Read(c.port, start + c.flagged), c.idBits);
}

INSTANTIATE_TEST_SUITE_P(Cards, OplCardStatus,
                         testing::Values(
                             // reload FFh: one step, which the free-running 80.46 us (96-tick)
                             // prescaler gives within 96 ticks; a read 113 us on sees it
                             StatusCase{"AdlibDetection", "adlib", 0x388, 0xFF, 0, 135, 0x06},
                             // reload 00h: 256 steps, 20.54 to 20.60 ms = 24,504 to 24,576 ticks
                             StatusCase{"AdlibFullCount", "adlib", 0x388, 0x00, 24300, 24900, 0x06},
                             StatusCase{"Sb16Detection", "sb16", 0x220, 0xFF, 0, 135, 0x00},
                             StatusCase{"Sb16At388", "sb16", 0x388, 0x00, 24300, 24900, 0x00}),
                         [](const testing::TestParamInfo<StatusCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zandor::sound
