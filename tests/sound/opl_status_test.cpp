// The status port of the adlib and sb16 cards as software reads it through
// the port bus: the timer flags rise when the timer's own period of simulated
// time has gone by (timer 1 counts in steps of 80.46 us), as AdLib detection
// routines expect. And a write that comes while the chip is still busy with
// the one before is lost, which the timer that it would have started shows.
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

// A card of the table on its own, its output discarded.
struct LoneCard {
  Mixer mixer{44100};
  Discard discard;
  std::unique_ptr<SoundCard> card;

  explicit LoneCard(const char* name) {
    mixer.AddOutput(discard);
    const CardRow* row = FindCard(name);
    if (row == nullptr) return;
    card = MakeCard(*row, row->defaultBase, name, SoundSettings{}, mixer, [](const std::string&) {});
    if (card) mixer.AddCard(*card);
  }
};

class OplCardStatus : public testing::TestWithParam<StatusCase> {};

TEST_P(OplCardStatus, TimerFlagRisesWithSimulatedTime) {
  const StatusCase& c = GetParam();
  LoneCard lone(c.card);
  ASSERT_TRUE(lone.card);
  SoundCard* card = lone.card.get();
  // Each write as the program paces a YM3812's: the data 7 ticks after the
  // register number (6 status reads), the next register 36 after the data.
  Ticks now = 100000;
  const auto reg = [&](uint8_t r, uint8_t v) {
    card->Write(c.port, r, now);
    card->Write(static_cast<uint16_t>(c.port + 1), v, now + 7);
    now += 7 + 36;
  };
  reg(0x04, 0x60);  // both timers off and masked
  reg(0x04, 0x80);  // flags cleared
  EXPECT_EQ(card->Read(c.port, now), c.idBits);
  reg(0x02, c.reload);
  const Ticks start = now + 7;  // the data write that starts timer 1
  reg(0x04, 0x21);              // timer 1 started, timer 2 masked
  EXPECT_EQ(card->Read(c.port, start + c.quiet), c.idBits);
  EXPECT_EQ(card->Read(c.port, start + c.flagged), 0xC0 | c.idBits);
  now = start + c.flagged;
  reg(0x04, 0x60);
  reg(0x04, 0x80);
  EXPECT_EQ(card->Read(c.port, now), c.idBits);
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

// The chips' busy times: the YM3812 12 clocks of 3,579,545 Hz after an
// address write (3.35 us, 4.0 ticks of the 8254) and 84 after a data write
// (23.47 us, 28.0 ticks); the YMF262 32 clocks of 14,318,180 Hz after either
// (2.235 us, 2.67 ticks).
struct BusyCase {
  const char* name;
  const char* card;
  uint16_t port;
  Ticks afterData;     // from the last data write to the timer's address write
  Ticks afterAddress;  // from there to its data write
  bool taken;
  uint8_t idBits;
};
void PrintTo(const BusyCase& c, std::ostream* os) { *os << c.name; }

class OplCardBusy : public testing::TestWithParam<BusyCase> {};

TEST_P(OplCardBusy, AWriteWhileTheChipIsBusyIsLost) {
  const BusyCase& c = GetParam();
  LoneCard lone(c.card);
  ASSERT_TRUE(lone.card);
  SoundCard& card = *lone.card;
  Ticks now = 100000;
  const auto write = [&](uint16_t port, uint8_t value, Ticks after) {
    now += after;
    card.Write(port, value, now);
  };
  const auto data = static_cast<uint16_t>(c.port + 1);
  for (const auto& [reg, value] : {std::pair<uint8_t, uint8_t>{0x04, 0x60}, {0x04, 0x80}, {0x02, 0xFF}}) {
    write(c.port, reg, 100);
    write(data, value, 100);
  }
  // Timer 1 started, with a reload of FFh: its flag is up within 135 ticks.
  write(c.port, 0x04, c.afterData);
  write(data, 0x21, c.afterAddress);
  EXPECT_EQ(card.Read(c.port, now + 200), c.taken ? 0xC0 | c.idBits : c.idBits);
  EXPECT_EQ(card.LostWrites(), c.taken ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Cards, OplCardBusy,
                         testing::Values(BusyCase{"Ym3812Paced", "adlib", 0x388, 29, 5, true, 0x06},
                                         BusyCase{"Ym3812DataTooSoon", "adlib", 0x388, 29, 3, false, 0x06},
                                         BusyCase{"Ym3812AddressTooSoon", "adlib", 0x388, 27, 5, false, 0x06},
                                         BusyCase{"Ymf262Paced", "sb16", 0x220, 3, 3, true, 0x00},
                                         BusyCase{"Ymf262DataTooSoon", "sb16", 0x220, 3, 2, false, 0x00},
                                         BusyCase{"Ymf262AddressTooSoon", "sb16", 0x220, 2, 3, false, 0x00}),
                         [](const testing::TestParamInfo<BusyCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zandor::sound
