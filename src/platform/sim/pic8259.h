// The 8259A programmable interrupt controller, for a master at 0x20/0x21 or a
// slave at 0xA0/0xA1: ICW1..ICW4, the mask register (OCW1), end-of-interrupt
// and priority commands (OCW2), IRR/ISR reads and poll (OCW3), fully nested
// priority with optional rotation, automatic end of interrupt.
//
// Requests are latched in IRR when a device raises its line and cleared when
// the processor acknowledges them; a level-triggered controller behaves the
// same here, since every device drops its line once it has been acknowledged.
// A master's cascade input follows the INT output of the slave behind it.
#pragma once

#include <cstdint>

#include "bus/port_bus.h"

namespace zandor {

class Pic8259 final : public Device, public InterruptInput {
 public:
  explicit Pic8259(uint16_t base) : base_(base) {}

  // The slave whose INT output drives input `input` of this (master) controller.
  void AttachSlave(Pic8259* slave, uint8_t input) {
    slave_ = slave;
    slaveInput_ = input;
  }

  uint8_t Read(uint16_t port, Ticks now) override;
  void Write(uint16_t port, uint8_t value, Ticks now) override;
  void RaiseRequest(uint8_t input) override { irr_ |= static_cast<uint8_t>(1u << (input & 7)); }

  // The INT output: some request would be acknowledged now.
  bool Interrupting() const { return NextRequest() >= 0; }

  struct Acknowledged {
    uint8_t irq;     // 0..7 on the master, 8..15 through its slave
    uint8_t vector;  // the interrupt number the processor takes
  };
  // Whether a request on input `level` alone would be acknowledged as things
  // stand: initialised, not masked, not held back by a level in service.
  bool WouldPass(uint8_t level) const;

  // INTA: only valid while Interrupting().
  Acknowledged Acknowledge();

  uint8_t Mask() const { return imr_; }
  uint8_t InService() const { return isr_; }
  uint8_t Requests() const { return Irr(); }
  uint8_t VectorBase() const { return vectorBase_; }
  bool AutoEoi() const { return (icw4_ & 0x02) != 0; }
  bool LevelTriggered() const { return (icw1_ & 0x08) != 0; }
  bool Single() const { return (icw1_ & 0x02) != 0; }
  bool Initialised() const { return step_ == Step::Ready; }

 private:
  enum class Step : uint8_t { Icw2, Icw3, Icw4, Ready };

  uint8_t Irr() const;
  bool IsCascadeInput(int input) const;
  int NextRequest() const;
  int NextRequestAmong(uint8_t pending) const;
  int HighestInService() const;
  void EndOfInterrupt(int level, bool rotate);

  uint16_t base_;
  Pic8259* slave_ = nullptr;
  uint8_t slaveInput_ = 0;

  Step step_ = Step::Ready;
  uint8_t icw1_ = 0;
  uint8_t icw3_ = 0;
  uint8_t icw4_ = 0;
  uint8_t vectorBase_ = 0;
  uint8_t irr_ = 0;
  uint8_t isr_ = 0;
  uint8_t imr_ = 0xFF;
  uint8_t lowestPriority_ = 7;
  bool readIsr_ = false;
  bool poll_ = false;
  bool specialMask_ = false;
  bool rotateOnAutoEoi_ = false;
};

}  // namespace zandor
