/*
 * Resolves a chip-kind row and an instance to concrete ports, and writes to them with a run of
 * status-port reads after each byte as the pause; a count of 0 means no pause.
 */
#include "devices/chip_write.h"

namespace zandor {

namespace {

// Each read is one bus cycle; the value is of no use.
void AwaitChip(PlatformIO& io, uint16_t status, uint8_t reads) {
  for (; reads != 0; --reads) io.InPort(status);
}

}  // namespace

ChipPorts ChipPortsOf(const ChipKindRow& row, const PortTable& ports, int instance) {
  const uint8_t entry = row.portEntry[instance];
  const uint16_t port = entry == kNoPortEntry ? 0 : ports[entry];
  const uint8_t statusEntry = row.statusEntry[instance];
  // Without a status entry the waits read the base port, before either offset is added. With
  // offsets 0 and 1, base 0x388 gives address 0x388 and data 0x389.
  return ChipPorts{static_cast<uint16_t>(port + row.registerOffset), static_cast<uint16_t>(port + row.dataOffset),
                   statusEntry == kNoPortEntry ? port : ports[statusEntry], row.addressWait, row.dataWait};
}

ChipPorts BytePortOf(const ChipKindRow& row, uint16_t port) {
  return ChipPorts{port, port, port, row.addressWait, row.dataWait};
}

void WriteChipByte(PlatformIO& io, const ChipPorts& at, uint8_t value) {
  io.OutPort(at.address, value);
  AwaitChip(io, at.status, at.dataWait);
}

void WriteChipPair(PlatformIO& io, const ChipPorts& at, uint8_t reg, uint8_t value) {
  io.OutPort(at.address, reg);
  AwaitChip(io, at.status, at.addressWait);
  io.OutPort(at.data, value);
  AwaitChip(io, at.status, at.dataWait);
}

}  // namespace zandor
