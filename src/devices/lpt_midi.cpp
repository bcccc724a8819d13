// The parallel-port MIDI interface. Control register bit 0 selects the side
// (1 data, 0 command), bit 1 is always set, bit 2 rises once the byte is on
// the data lines, bit 3 strobes a read. Nothing polls a status line: the only
// timing is a run of port reads whose values are dropped.
#include "devices/lpt_midi.h"

namespace zandor {

namespace {

constexpr uint8_t kCommandSetUp = 0x02;
constexpr uint8_t kCommandLatched = 0x06;
constexpr uint8_t kDataSetUp = 0x03;
constexpr uint8_t kDataLatched = 0x07;
constexpr uint8_t kReadStrobe = 0x0F;
constexpr uint8_t kEnterUartMode = 0x3F;
constexpr int kDelayReads = 6;

uint16_t ControlPort(uint16_t port) { return static_cast<uint16_t>(port + 2); }

void DelayReads(PlatformIO& io, uint16_t port) {
  for (int i = 0; i < kDelayReads; ++i) io.InPort(port);
}

}  // namespace

void LptMidiWriteCommand(PlatformIO& io, uint16_t port, uint8_t byte) {
  io.OutPort(ControlPort(port), kCommandSetUp);
  io.OutPort(port, byte);
  io.OutPort(ControlPort(port), kCommandLatched);
  DelayReads(io, port);
}

void LptMidiWriteData(PlatformIO& io, uint16_t port, uint8_t byte) {
  io.OutPort(ControlPort(port), kDataSetUp);
  io.OutPort(port, byte);
  io.OutPort(ControlPort(port), kDataLatched);
  DelayReads(io, ControlPort(port));
}

uint8_t LptMidiReadData(PlatformIO& io, uint16_t port) {
  io.OutPort(ControlPort(port), kReadStrobe);
  io.OutPort(ControlPort(port), kDataLatched);
  DelayReads(io, port);
  return io.InPort(port);
}

void LptMidiWriteBlock(PlatformIO& io, uint16_t port, uint16_t count, FarPtr source) {
  RealModeMemory& memory = io.Memory();
  for (uint16_t i = 0; i < count; ++i) {
    LptMidiWriteData(io, port, memory.Read(source.Advanced(i).Linear()));
  }
}

void LptMidiInit(PlatformIO& io, uint16_t port) {
  LptMidiWriteCommand(io, port, kEnterUartMode);
  LptMidiReadData(io, port);  // the acknowledgement; its value does not matter

  // General MIDI System On. The message lives in the program's own data, not
  // in far memory, so its bytes go out through the data write directly: the
  // same accesses as a block of six.
  for (uint8_t byte : GmSystemOnMessage) LptMidiWriteData(io, port, byte);
}

}  // namespace zandor
