// The card table: every sound card that ZANDOR_CARDS can name, with its
// ports, the chip cores it holds and their clocks. Adding a card is adding a
// row to kCardTable in cards.cpp (and a maker for its core, if it is new).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bus/port_bus.h"
#include "sound/chips/chip_core.h"
#include "sound/sound_settings.h"

namespace zandor::sound {

// Makes one core at the output rate; nullptr, with `problem` saying why in
// one line, when it cannot be made.
using CoreMaker = std::unique_ptr<ChipCore> (*)(uint32_t clockHz, uint32_t rateHz, const SoundSettings& settings,
                                                std::string& problem);

// One port of a card: base + offset goes to port `chipPort` of core `core`.
struct CardPort {
  uint16_t offset = 0;
  uint8_t core = 0;
  uint8_t chipPort = 0;
  bool fixed = false;  // at `offset` itself, whatever the base
  // Master clocks that the chip is busy for after a write here, losing any
  // write that comes sooner (see card.h); 0 for a chip that is never busy.
  uint16_t busyClocks = 0;
};

struct CardRow {
  std::string_view name;
  std::string_view chips;  // what the card holds, for the user
  uint16_t defaultBase = 0;
  bool settableBase = false;  // name@PORT
  CoreMaker maker = nullptr;
  uint32_t clockHz = 0;
  uint8_t cores = 1;  // identical cores, numbered from 0
  std::span<const CardPort> ports;
  // The card's fixed gain: every core of the card at its full scale together
  // stays this far below clipping.
  float gain = 0.5f;
};

std::span<const CardRow> CardTable();
// The row of a card by its name, in any case ("Tandy" is tandy); nullptr for none.
const CardRow* FindCard(std::string_view name);

// The General MIDI synthesizer behind the parallel-port MIDI interface; not
// on the port bus, and always there.
const CardRow* MidiSynthRow();
// The MPU-401 (mpu401[@PORT]): found by FindCard, but not in CardTable(),
// which holds the cards with chips.
const CardRow* Mpu401Row();

// The absolute ports a card answers on.
std::vector<uint16_t> PortsOf(const CardRow& row, uint16_t base);

// "tandy,tandy@2C0,adlib": names from the table, @PORT (hex) where the card
// takes it. False with a one-line `error` for an unknown card, a bad port,
// two cards on one port or a card on a port that the machine reserves for
// its own devices (`reserved`, as the machine gives them).
bool ParseCardList(std::string_view text, std::span<const PortRange> reserved, std::vector<CardChoice>& cards,
                   std::string& error);

// False, with a one-line `error`, when a port of the card is one of
// `reserved`, the machine's own.
bool ClearOfMachinePorts(const CardChoice& card, std::span<const PortRange> reserved, std::string& error);

// "tandy@C0, adlib": the cards as the status line shows them.
std::string DescribeCards(const std::vector<CardChoice>& cards);

}  // namespace zandor::sound
