/*
 * Models an interrupt controller by three masks: requests in irr_, levels in service in isr_ and
 * masked levels in imr_. NextRequestAmong picks the winner from them, Acknowledge moves it into
 * service and yields its vector, and EndOfInterrupt lets lower levels through again. Write runs
 * the initialisation sequence, whose steps must come in order, and then takes operating commands.
 * A slave is asked for its state whenever the master needs it, not copied.
 */
#include "platform/sim/pic8259.h"

namespace zandor {

namespace {
uint8_t Bit(int level) { return static_cast<uint8_t>(1u << level); }
}  // namespace

bool Pic8259::IsCascadeInput(int input) const {
  return slave_ != nullptr && input == slaveInput_ && !Single() && (icw3_ & Bit(input)) != 0;
}

uint8_t Pic8259::Irr() const {
  uint8_t irr = irr_;
  // The slave's line is not latched in irr_; it shows only while the slave has something to
  // deliver.
  if (slave_ != nullptr && !Single() && slave_->Interrupting()) irr |= Bit(slaveInput_);
  return irr;
}

int Pic8259::NextRequest() const { return NextRequestAmong(Irr()); }

// Asks as if this level were the only request, so other pending requests do not matter but masks
// and levels in service do.
bool Pic8259::WouldPass(uint8_t level) const { return NextRequestAmong(Bit(level & 7)) == (level & 7); }

// The highest-priority unmasked request of `pending` that no request of equal
// or higher priority in service holds back; -1 when there is none.
int Pic8259::NextRequestAmong(uint8_t pending) const {
  // Nothing gets through until the initialisation sequence is complete.
  if (step_ != Step::Ready) return -1;
  const uint8_t requests = static_cast<uint8_t>(pending & ~imr_);
  if (requests == 0) return -1;
  for (int i = 1; i <= 8; ++i) {
    // Starts just after the lowest level: 7 gives the order 0 to 7, while 2 gives 3, 4, 5, 6, 7,
    // 0, 1, 2.
    const int level = (lowestPriority_ + i) & 7;
    // Tested before the request, so a level in service holds back its own new request too. Special
    // mask mode lifts this.
    if (!specialMask_ && (isr_ & Bit(level)) != 0) return -1;
    if ((requests & Bit(level)) != 0) return level;
  }
  return -1;
}

int Pic8259::HighestInService() const {
  for (int i = 1; i <= 8; ++i) {
    const int level = (lowestPriority_ + i) & 7;
    if ((isr_ & Bit(level)) != 0) return level;
  }
  return -1;
}

Pic8259::Acknowledged Pic8259::Acknowledge() {
  const int level = NextRequest();
  if (level < 0) return {7, static_cast<uint8_t>(vectorBase_ | 7)};  // spurious: IR7's vector
  if (!AutoEoi()) {
    isr_ |= Bit(level);
  } else if (rotateOnAutoEoi_) {
    lowestPriority_ = static_cast<uint8_t>(level);
  }
  if (IsCascadeInput(level)) {
    // The master's bit for the cascade input is in service as well, unless it ends interrupts
    // automatically. Slave level 4 is returned as IRQ 12 with the slave's own vector.
    const Acknowledged fromSlave = slave_->Acknowledge();
    return {static_cast<uint8_t>(8 + fromSlave.irq), fromSlave.vector};
  }
  irr_ &= static_cast<uint8_t>(~Bit(level));
  return {static_cast<uint8_t>(level), static_cast<uint8_t>(vectorBase_ | level)};
}

void Pic8259::EndOfInterrupt(int level, bool rotate) {
  if (level < 0) return;
  isr_ &= static_cast<uint8_t>(~Bit(level));
  // The level just served becomes the lowest: after 3, level 4 comes first.
  if (rotate) lowestPriority_ = static_cast<uint8_t>(level);
}

void Pic8259::Write(uint16_t port, uint8_t value, Ticks /*now*/) {
  if (port == base_) {
    if ((value & 0x10) != 0) {
      // ICW1 starts the initialisation: mask cleared, priorities reset, IRR to be read.
      icw1_ = value;
      // No ICW4 will follow, so settings from an earlier one must not linger.
      if ((value & 0x01) == 0) icw4_ = 0;
      imr_ = 0;
      isr_ = 0;
      lowestPriority_ = 7;
      readIsr_ = false;
      poll_ = false;
      specialMask_ = false;
      rotateOnAutoEoi_ = false;
      step_ = Step::Icw2;
    } else if ((value & 0x08) != 0) {
      // OCW3
      if ((value & 0x02) != 0) readIsr_ = (value & 0x01) != 0;
      poll_ = (value & 0x04) != 0;
      if ((value & 0x40) != 0) specialMask_ = (value & 0x20) != 0;
    } else {
      // OCW2
      const int level = value & 7;
      // The top three bits choose the command: 20h ends the highest level in service, 63h ends
      // level 3.
      switch (value >> 5) {
        case 0: rotateOnAutoEoi_ = false; break;
        case 1: EndOfInterrupt(HighestInService(), false); break;
        case 3: EndOfInterrupt(level, false); break;
        case 4: rotateOnAutoEoi_ = true; break;
        case 5: EndOfInterrupt(HighestInService(), true); break;
        case 6: lowestPriority_ = static_cast<uint8_t>(level); break;
        case 7: EndOfInterrupt(level, true); break;
        default: break;  // 2: no operation
      }
    }
    return;
  }
  switch (step_) {
    case Step::Icw2:
      // The low three bits are left for the level: base 70h and level 4 give vector 74h.
      vectorBase_ = value & 0xF8;
      step_ = Single() ? ((icw1_ & 0x01) != 0 ? Step::Icw4 : Step::Ready) : Step::Icw3;
      break;
    case Step::Icw3:
      icw3_ = value;
      step_ = (icw1_ & 0x01) != 0 ? Step::Icw4 : Step::Ready;
      break;
    case Step::Icw4:
      icw4_ = value;
      step_ = Step::Ready;
      break;
    case Step::Ready:
      imr_ = value;  // OCW1
      break;
  }
}

uint8_t Pic8259::Read(uint16_t port, Ticks /*now*/) {
  if (port != base_) return imr_;
  if (poll_) {
    // A poll reads as an acknowledge: bit 7 set when a request was pending, with its level.
    poll_ = false;
    if (!Interrupting()) return 0;
    // Taken before Acknowledge, which changes what is pending and in service.
    const int level = NextRequest();
    Acknowledge();
    return static_cast<uint8_t>(0x80 | level);
  }
  return readIsr_ ? isr_ : Irr();
}

}  // namespace zandor
