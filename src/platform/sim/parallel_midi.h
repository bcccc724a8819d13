// The parallel port at 0x378..0x37A with a MIDI interface behind it that works
// like an MPU-401: a command side and a data side, selected by control bit 0.
//
// The handshakes it understands, on the control register:
//   bit 2 rising while bit 3 is low strobes the byte on the data lines into
//   the interface: a command when bit 0 is 0 (02h, byte, 06h), a MIDI data
//   byte when bit 0 is 1 (03h, byte, 07h);
//   bit 3 falling (0Fh then 07h) asks for a byte: the interface drives the data
//   lines with its next reply (FFh when it has none) until bit 2 drops again.
// Command 3Fh switches to UART mode and 0FFh resets; each is acknowledged with FEh.
// In UART mode every data byte goes out as MIDI.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "bus/port_bus.h"

namespace zandor {

struct MidiByte {
  Ticks time;
  uint8_t value;
};

class ParallelMidiInterface final : public Device {
 public:
  static constexpr uint16_t kBase = 0x378;
  static constexpr uint8_t kAcknowledge = 0xFE;
  static constexpr uint8_t kStatus = 0xDF;  // not busy, selected, paper, no error

  uint8_t Read(uint16_t port, Ticks now) override;
  void Write(uint16_t port, uint8_t value, Ticks now) override;

  // Every MIDI byte goes to `receiver` from now on, instead of Received().
  using Receiver = std::function<void(uint8_t value, Ticks now)>;
  void SetReceiver(Receiver receiver) { receiver_ = std::move(receiver); }

  const std::vector<MidiByte>& Received() const { return received_; }
  bool UartMode() const { return uart_; }

 private:
  void Command(uint8_t command);

  uint8_t latch_ = 0;       // what the port drives onto the data lines
  uint8_t control_ = 0x0C;  // as the BIOS leaves a printer port: not initialising, selected
  bool driving_ = false;    // the interface drives the data lines
  uint8_t reply_ = 0xFF;
  bool uart_ = false;
  std::deque<uint8_t> replies_;
  std::vector<MidiByte> received_;
  Receiver receiver_;
};

}  // namespace zandor
