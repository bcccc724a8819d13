/*
 * Drives an MPU-401 by polling its status port before each byte written. Data and commands share
 * one bounded wait, whose failure the write functions report; Mpu401Send turns those failures into
 * a count that the caller stores between calls. Mpu401Init has to succeed before data is streamed.
 */
#include "devices/mpu401.h"

#include "devices/lpt_midi.h"

namespace zandor {

namespace {

uint16_t StatusPort(uint16_t port) { return static_cast<uint16_t>(port + 1); }

// Bounded wait for room in the interface's input, discarding bytes that it
// has for us on the way. True when a byte may be written.
bool AwaitReady(PlatformIO& io, uint16_t port) {
  for (uint16_t poll = 0; poll < kMpu401ReadyPolls; ++poll) {
    const uint8_t status = io.InPort(StatusPort(port));
    if ((status & kMpu401InputEmpty) == 0) {
      // Each discarded byte uses up a poll, so steady input cannot prolong the wait.
      io.InPort(port);
    } else if ((status & kMpu401OutputBusy) == 0) {
      return true;
    }
  }
  return false;
}

// Bounded wait for FEh on the data port; other bytes (MIDI input) are dropped.
bool AwaitAcknowledge(PlatformIO& io, uint16_t port) {
  for (uint16_t poll = 0; poll < kMpu401AnswerPolls; ++poll) {
    if ((io.InPort(StatusPort(port)) & kMpu401InputEmpty) != 0) continue;
    if (io.InPort(port) == kMpu401Acknowledge) return true;
  }
  return false;
}

bool AcknowledgedCommand(PlatformIO& io, uint16_t port, uint8_t command) {
  return Mpu401WriteCommand(io, port, command) && AwaitAcknowledge(io, port);
}

}  // namespace

bool Mpu401WriteData(PlatformIO& io, uint16_t port, uint8_t byte) {
  if (!AwaitReady(io, port)) return false;
  io.OutPort(port, byte);
  return true;
}

bool Mpu401WriteCommand(PlatformIO& io, uint16_t port, uint8_t command) {
  if (!AwaitReady(io, port)) return false;
  io.OutPort(StatusPort(port), command);
  return true;
}

void Mpu401Send(PlatformIO& io, uint16_t port, uint8_t byte, uint8_t& dropped) {
  if (dropped >= kMpu401GoneAfterDrops) return;
  // One success clears the count, so only an unbroken run reaches the limit; the return above then
  // stops it there, well before 8 bits could wrap.
  dropped = Mpu401WriteData(io, port, byte) ? 0 : static_cast<uint8_t>(dropped + 1);
}

void Mpu401WriteBlock(PlatformIO& io, uint16_t port, uint16_t count, FarPtr source, uint8_t& dropped) {
  RealModeMemory& memory = io.Memory();
  // The source advances past dropped bytes too, so they are lost and not sent later.
  for (uint16_t i = 0; i < count; ++i) Mpu401Send(io, port, memory.Read(source.Advanced(i).Linear()), dropped);
}

bool Mpu401Init(PlatformIO& io, uint16_t port) {
  if (!AcknowledgedCommand(io, port, kMpu401Reset) && !AcknowledgedCommand(io, port, kMpu401Reset)) return false;
  if (!AcknowledgedCommand(io, port, kMpu401EnterUart)) return false;
  // Success means that both commands were acknowledged; the results of these data writes do not
  // affect it.
  for (const uint8_t byte : GmSystemOnMessage) Mpu401WriteData(io, port, byte);
  return true;
}

void Mpu401Shutdown(PlatformIO& io, uint16_t port) { Mpu401WriteCommand(io, port, kMpu401Reset); }

}  // namespace zandor
