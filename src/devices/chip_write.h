// The one write routine of each port route: a byte, or a register number and
// its data, to the chip's ports, each followed by the wait the chip needs
// before it takes another (the waits of the chip-kind table). Playback, the
// pause's restore, the silencing and the SN76489's own routines all write
// through these, so every path paces the chips alike.
#pragma once

#include <cstdint>

#include "platform/platform_io.h"
#include "stream/chip_kinds.h"

namespace zandor {

// Where one instance's writes go, and the waits its chip needs.
struct ChipPorts {
  uint16_t address = 0;  // the register number; every byte of a byte-port chip
  uint16_t data = 0;
  uint16_t status = 0;  // read, its value unused, to wait
  uint8_t addressWait = 0;
  uint8_t dataWait = 0;
};

// The ports of instance `instance` of the kind of `row`, from the PortTable
// (a kind without a port entry, MIDI, gets port 0).
ChipPorts ChipPortsOf(const ChipKindRow& row, const PortTable& ports, int instance);
// The ports of a byte-port chip of `row`'s kind at `port`.
ChipPorts BytePortOf(const ChipKindRow& row, uint16_t port);

void WriteChipByte(PlatformIO& io, const ChipPorts& at, uint8_t value);
void WriteChipPair(PlatformIO& io, const ChipPorts& at, uint8_t reg, uint8_t value);

}  // namespace zandor
