// KeyboardHandler: every scan code is acknowledged and ends with an EOI; the keys of the
// player are recorded for the main flow, Escape, N, B and the arrows clear RunFlag.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>

#include "player/playback.h"
#include "support/test_machine.h"

namespace zandor::test {
namespace {

using ::testing::ElementsAreArray;

struct KeyCase {
  // Also the suffix of the test's name, so it must be unique and hold no spaces or punctuation.
  const char* name;
  // The byte that port 0x60 delivers. Bit 7 marks a release: 0x01 is Escape pressed, 0x81 Escape
  // released.
  uint8_t scanCode;
  uint16_t runFlag;  // after the key
  friend std::ostream& operator<<(std::ostream& os, const KeyCase& c) { return os << c.name; }
};

class KeyboardHandlerOn : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyboardHandlerOn, AcknowledgesEveryKeyAndEndsWithAnEoi) {
  const uint8_t scanCode = GetParam().scanCode;
  TestMachine m;
  m.pc.SetVector(0x09, InterruptVector{&KeyboardHandler, &m.stopKey});
  m.pc.ScheduleKey({m.pc.Now() + 10, scanCode});
  // Recording must be on before interrupts are enabled, because the loop below ends only when the
  // log holds the keyboard's interrupt.
  m.Record();
  m.pc.EnableInterrupts();
  // For an Irq record, port holds the interrupt line: 1 is the keyboard, 0 the timer. Another line
  // can also end a Halt, so the loop looks for this record instead of halting once.
  const auto keyboardIrq = [](const TraceRecord& r) { return r.kind == TraceRecord::Kind::Irq && r.port == 1; };
  while (std::none_of(m.log.records.begin(), m.log.records.end(), keyboardIrq)) m.pc.Halt();
  EXPECT_EQ(m.state->RunFlag, GetParam().runFlag);

  // The handler's accesses follow its interrupt line.
  auto it = std::find_if(m.log.records.begin(), m.log.records.end(), keyboardIrq);
  // Starts after the Irq record itself and stops at the next interrupt, so that accesses of
  // another handler are not taken for this one's.
  std::vector<Access> handler;
  for (++it; it != m.log.records.end() && it->kind != TraceRecord::Kind::Irq; ++it) {
    handler.push_back(it->kind == TraceRecord::Kind::Out ? Out(it->port, it->value) : In(it->port, it->value));
  }
  // Fatal on a mismatch, since handler[1] is read next.
  ASSERT_EQ(handler.size(), 5u);
  // The other bits of port 0x61 are not the keyboard's, so the value read is the one expected
  // back, with bit 7 raised and then cleared: 0x30 would give 0xB0, then 0x30.
  const uint8_t portB = handler[1].value;
  EXPECT_THAT(handler,
              ElementsAreArray({In(0x60, scanCode), In(0x61, portB), Out(0x61, static_cast<uint8_t>(portB | 0x80)),
                                Out(0x61, static_cast<uint8_t>(portB & 0x7F)), Out(0x20, 0x20)}));
}

INSTANTIATE_TEST_SUITE_P(Keys, KeyboardHandlerOn,
                         ::testing::Values(KeyCase{"EscapePressed", 0x01, 0}, KeyCase{"EscapeReleased", 0x81, 1},
                                           KeyCase{"LetterA", 0x1E, 1}, KeyCase{"ExtendedPrefix", 0xE0, 1},
                                           KeyCase{"KeypadLeft", 0x4B, 0}, KeyCase{"LetterP", 0x19, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// Scan codes in turn, and what the handler has recorded after them.
struct KeysCase {
  const char* name;
  // Each code raises its own interrupt, so the handler has to remember an 0xE0 prefix until the
  // next code arrives.
  std::vector<uint8_t> codes;
  // What is left once all codes are handled: a second pause key cancels the first, a later skip
  // replaces an earlier one, a pause leaves a skip alone, and nothing replaces Stop.
  PlayKey key;
  uint16_t runFlag;
  friend std::ostream& operator<<(std::ostream& os, const KeysCase& c) { return os << c.name; }
};

class KeyboardHandlerRecords : public ::testing::TestWithParam<KeysCase> {};

TEST_P(KeyboardHandlerRecords, TheKeyForTheMainFlow) {
  TestMachine m;
  m.pc.SetVector(0x09, InterruptVector{&KeyboardHandler, &m.stopKey});
  Ticks at = m.pc.Now();
  // The keys come 1000 ticks apart, and at ends as the time of the last one; the loop below runs
  // 1000 ticks past it, so that its handler has run too.
  for (const uint8_t code : GetParam().codes) m.pc.ScheduleKey({at += 1000, code});
  m.pc.EnableInterrupts();
  while (m.pc.Now() < at + 1000) m.pc.Halt();
  EXPECT_EQ(static_cast<int>(m.state->Key), static_cast<int>(GetParam().key));
  EXPECT_EQ(m.state->RunFlag, GetParam().runFlag);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Sequences, KeyboardHandlerRecords, ::testing::Values(
    KeysCase{"N", {0x31, 0xB1}, PlayKey::Next, 0},
    KeysCase{"RightArrow", {0xE0, 0x4D, 0xE0, 0xCD}, PlayKey::Next, 0},
    KeysCase{"B", {0x30, 0xB0}, PlayKey::Previous, 0},
    KeysCase{"LeftArrow", {0xE0, 0x4B, 0xE0, 0xCB}, PlayKey::Previous, 0},
    KeysCase{"P", {0x19, 0x99}, PlayKey::Pause, 1},
    KeysCase{"Space", {0x39, 0xB9}, PlayKey::Pause, 1},
    KeysCase{"PauseTwiceBeforeItIsTaken", {0x19, 0x99, 0x39, 0xB9}, PlayKey::None, 1},
    KeysCase{"UpArrow", {0xE0, 0x48, 0xE0, 0xC8}, PlayKey::None, 1},
    KeysCase{"APrefixedPIsAnotherKey", {0xE0, 0x19}, PlayKey::None, 1},
    KeysCase{"TheLatestSkipWins", {0x31, 0x30}, PlayKey::Previous, 0},
    KeysCase{"EscapeStaysRecorded", {0x01, 0x31, 0x19}, PlayKey::Stop, 0},
    KeysCase{"PauseDoesNotUndoASkip", {0x31, 0x19}, PlayKey::Next, 0}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

}  // namespace
}  // namespace zandor::test
