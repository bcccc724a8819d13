// KeyboardHandler: every scan code is acknowledged and ends with an EOI; only Escape clears RunFlag.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>

#include "player/playback.h"
#include "support/test_machine.h"

namespace zandor::test {
namespace {

using ::testing::ElementsAreArray;

struct KeyCase {
  const char* name;
  uint8_t scanCode;
  uint16_t runFlag;  // after the key
  friend std::ostream& operator<<(std::ostream& os, const KeyCase& c) { return os << c.name; }
};

class KeyboardHandlerOn : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyboardHandlerOn, AcknowledgesEveryKeyAndStopsOnEscapeOnly) {
  const uint8_t scanCode = GetParam().scanCode;
  TestMachine m;
  // The handler gets stopKey as its context and must be installed before interrupts are enabled.
  m.pc.SetVector(0x09, InterruptVector{&KeyboardHandler, &m.stopKey});
  m.pc.ScheduleKey({m.pc.Now() + 10, scanCode});
  m.Record();
  m.pc.EnableInterrupts();
  const auto keyboardIrq = [](const TraceRecord& r) { return r.kind == TraceRecord::Kind::Irq && r.port == 1; };
  while (std::none_of(m.log.records.begin(), m.log.records.end(), keyboardIrq)) m.pc.Halt();
  EXPECT_EQ(m.state->RunFlag, GetParam().runFlag);

  // The handler's accesses follow its interrupt line.
  auto it = std::find_if(m.log.records.begin(), m.log.records.end(), keyboardIrq);
  std::vector<Access> handler;
  // The first ++it steps over the interrupt record itself.
  for (++it; it != m.log.records.end() && it->kind != TraceRecord::Kind::Irq; ++it) {
    handler.push_back(it->kind == TraceRecord::Kind::Out ? Out(it->port, it->value) : In(it->port, it->value));
  }
  // Fatal, because handler[1] is read next.
  ASSERT_EQ(handler.size(), 5u);
  // The value of port 0x61 is taken from the handler's own read; bit 7 must go up and down again
  // with the other bits kept, apart from a bit 7 already set.
  const uint8_t portB = handler[1].value;
  EXPECT_THAT(handler,
              ElementsAreArray({In(0x60, scanCode), In(0x61, portB), Out(0x61, static_cast<uint8_t>(portB | 0x80)),
                                Out(0x61, static_cast<uint8_t>(portB & 0x7F)), Out(0x20, 0x20)}));
}

INSTANTIATE_TEST_SUITE_P(Keys, KeyboardHandlerOn,
                         ::testing::Values(KeyCase{"EscapePressed", 0x01, 0}, KeyCase{"EscapeReleased", 0x81, 1},
                                           KeyCase{"LetterA", 0x1E, 1}, KeyCase{"ExtendedPrefix", 0xE0, 1},
                                           KeyCase{"CursorLeft", 0x4B, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zandor::test
