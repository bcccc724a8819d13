// An MPU-401 on the simulated PC's port bus, as far as UART mode goes: data
// at the base port, status (read) and command (write) one port up.
//
//   Reset (FFh) leaves UART mode and is acknowledged with FEh on the data
//   port, except when it comes in UART mode, where it leaves it silently.
//   Enter UART (3Fh) and any other command outside UART mode is acknowledged;
//   in UART mode every command but the reset is ignored.
//   Status bit 7 is clear while a byte (an acknowledgement, or MIDI input)
//   waits to be read, bit 6 set while the output buffer is full; the other
//   bits read 1.
//   In UART mode every data byte joins the output buffer (kOutputBuffer
//   bytes, the one on the line included), which the MIDI line drains at
//   31,250 baud, ten bits a byte: each byte goes on to the receiver when its
//   stop bit has left. A byte written to a full buffer, or outside UART mode,
//   is lost. A reset does not stop the bytes already taken.
//
// Every access to its ports takes the CPU an ISA bus cycle (the machine's
// kBusCycleClocks), so that a program that polls the status sees the buffer
// drain.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>

#include "bus/port_bus.h"

namespace zandor::sound {

class Mpu401Card final : public Device {
 public:
  static constexpr uint16_t kDefaultBase = 0x330;
  static constexpr std::size_t kOutputBuffer = 16;
  static constexpr uint32_t kBaud = 31250;
  static constexpr uint32_t kBitsPerByte = 10;  // start, eight data bits, stop

  using Receiver = std::function<void(uint8_t value, Ticks at)>;
  Mpu401Card(uint16_t base, Receiver receiver);

  uint8_t Read(uint16_t port, Ticks now) override;
  void Write(uint16_t port, uint8_t value, Ticks now) override;
  Ticks NextEvent() const override;
  void RunUntil(Ticks now) override;

  uint16_t Base() const { return base_; }
  bool UartMode() const { return uart_; }
  // A byte from the MIDI input, waiting to be read at the data port.
  void ReceiveInput(uint8_t value) { input_.push_back(value); }

 private:
  // The time at which the n-th byte since the line last fell idle has left.
  Ticks Sent(uint64_t n) const;

  uint16_t base_;
  Receiver receiver_;
  bool uart_ = false;
  std::deque<uint8_t> input_;
  std::deque<uint8_t> output_;  // front: the byte on the line
  Ticks lineStart_ = 0;         // when the line last began to send after being idle
  uint64_t lineSent_ = 0;       // bytes sent since then
};

}  // namespace zandor::sound
