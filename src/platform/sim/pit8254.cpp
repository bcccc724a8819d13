/*
 * Models the timer's counters by arithmetic instead of ticking them down: each holds a start time
 * and a period, and a read works out the count from the clocks elapsed since. A control word stops
 * a counter, and the data writes that follow give it a count and, in modes other than 1 and 5, set
 * it running. Counter 0 alone feeds the event calls, which raise the interrupt at the end of its
 * period.
 */
#include "platform/sim/pit8254.h"

namespace zandor {

namespace {

bool Periodic(uint8_t mode) { return mode == 2 || mode == 3; }

// A digit above 9 is folded, so 0x1A gives 10 and the result stays within 0..9999.
uint32_t FromBcd(uint16_t value) {
  uint32_t result = 0;
  for (int shift = 12; shift >= 0; shift -= 4) result = result * 10 + ((value >> shift) & 0xF) % 10;
  return result;
}

uint16_t ToBcd(uint32_t value) {
  uint16_t result = 0;
  for (int shift = 0; shift < 16; shift += 4) {
    result = static_cast<uint16_t>(result | (value % 10) << shift);
    value /= 10;
  }
  return result;
}

}  // namespace

void Pit8254::Write(uint16_t port, uint8_t value, Ticks now) {
  const unsigned index = port - kBase;
  if (index == 3) {
    WriteControl(value, now);
  } else if (index < 3) {
    WriteCount(counters_[index], value, now);
  }
}

void Pit8254::WriteControl(uint8_t value, Ticks now) {
  const unsigned select = value >> 6;
  if (select == 3) {
    // Read-back: bit 5 clear latches the count, bit 4 clear the status, of each counter in bits 1..3.
    for (unsigned i = 0; i < 3; ++i) {
      if ((value & (2u << i)) == 0) continue;
      Counter& c = counters_[i];
      // A status already latched stands until it is read; a second read-back does not replace it.
      // The same holds for the count below.
      if ((value & 0x10) == 0 && !c.statusLatched) {
        c.status = Status(c, now);
        c.statusLatched = true;
      }
      if ((value & 0x20) == 0 && !c.latched) {
        c.latch = CurrentCount(c, now);
        c.latched = true;
        c.readHigh = false;
      }
    }
    return;
  }
  Counter& c = counters_[select];
  const uint8_t access = (value >> 4) & 3;
  // Access 0 is the latch command: it freezes the count for reading and leaves mode, period and
  // running state alone.
  if (access == 0) {
    if (!c.latched) {
      c.latch = CurrentCount(c, now);
      c.latched = true;
      c.readHigh = false;
    }
    return;
  }
  c.access = access;
  c.mode = (value >> 1) & 7;
  if (c.mode > 5) c.mode -= 4;  // 6 and 7 are 2 and 3
  c.bcd = (value & 1) != 0;
  // Stopping the counter makes LoadCount start the next count at once, even in modes 2 and 3,
  // instead of leaving it pending.
  c.running = false;
  c.pending = 0;
  c.writeHigh = false;
  c.readHigh = false;
  c.latched = false;
  c.statusLatched = false;
}

void Pit8254::WriteCount(Counter& c, uint8_t value, Ticks now) {
  uint16_t count = 0;
  switch (c.access) {
    case 1: count = value; break;
    case 2: count = static_cast<uint16_t>(value << 8); break;
    default:
      if (!c.writeHigh) {
        c.lowByte = value;
        c.writeHigh = true;
        return;
      }
      c.writeHigh = false;
      count = static_cast<uint16_t>(c.lowByte | value << 8);
      break;
  }
  uint32_t clocks = c.bcd ? FromBcd(count) : count;
  // Zero stands for the largest count. This also keeps the period nonzero, which the remainders in
  // CurrentCount and Status need.
  if (clocks == 0) clocks = c.bcd ? 10000 : 0x10000;
  LoadCount(c, clocks, now);
}

void Pit8254::LoadCount(Counter& c, uint32_t count, Ticks now) {
  if (c.running && Periodic(c.mode)) {
    c.pending = count;  // the period in progress runs to its end
    return;
  }
  c.period = count;
  c.pending = 0;
  c.start = now;
  c.fired = false;
  c.running = c.mode != 1 && c.mode != 5;
}

Ticks Pit8254::EventOf(const Counter& c) const {
  if (!c.running || (!Periodic(c.mode) && c.fired)) return kNever;
  return c.start + c.period;
}

Ticks Pit8254::NextEvent() const { return EventOf(counters_[0]); }

void Pit8254::RunUntil(Ticks now) {
  // Counters 1 and 2 are followed lazily: their counts are computed when read.
  Counter& c = counters_[0];
  // Catches up one period at a time. With start 0, period 100 and now 250 it raises at 100 and
  // 200, leaving 300 as the next event; starting from the old end rather than from now avoids
  // drift.
  while (EventOf(c) <= now) {
    const Ticks end = c.start + c.period;
    irq0_.Raise();
    if (Periodic(c.mode)) {
      c.start = end;
      if (c.pending != 0) {
        c.period = c.pending;
        c.pending = 0;
      }
    } else {
      c.fired = true;
    }
  }
}

uint16_t Pit8254::CurrentCount(const Counter& c, Ticks now) const {
  if (!c.running) return static_cast<uint16_t>(c.bcd ? ToBcd(c.period % 10000) : c.period);
  const Ticks elapsed = now - c.start;
  uint32_t count = 0;
  if (Periodic(c.mode)) {
    // Mode 2 runs from N down to 1: a period of 5 reads 5, 4, 3, 2, 1, then 5 again.
    const uint32_t e = static_cast<uint32_t>(elapsed % c.period);
    if (c.mode == 2) {
      count = c.period - e;
    } else {
      // Mode 3 counts down by two, twice per period.
      const uint32_t half = (c.period + 1) / 2;
      // The first half takes the extra clock of an odd period: 5 reads 5, 3, 1, then 5, 3.
      count = c.period - 2 * (e < half ? e : e - half);
    }
  } else {
    // Modes 0 and 4 wrap past zero and go on counting.
    const uint32_t wrap = c.bcd ? 10000 : 0x10000;
    // Adding wrap before subtracting keeps the unsigned sum from going below zero: period 10 after
    // 12 clocks reads 65534 in binary.
    count = static_cast<uint32_t>((c.period + wrap - elapsed % wrap) % wrap);
  }
  if (c.bcd) return ToBcd(count % 10000);
  return static_cast<uint16_t>(count);
}

uint8_t Pit8254::Status(const Counter& c, Ticks now) const {
  bool output = true;
  if (c.running) {
    const Ticks elapsed = now - c.start;
    if (c.mode == 0) output = elapsed >= c.period;
    if (c.mode == 3) output = elapsed % c.period < (c.period + 1) / 2;
  } else if (c.mode == 0) {
    output = false;
  }
  // A running binary counter in mode 3, access 3, with its output high gives 0x80 | 0x30 | 0x06 =
  // 0xB6.
  return static_cast<uint8_t>((output ? 0x80 : 0) | (c.running ? 0 : 0x40) | c.access << 4 | c.mode << 1 |
                              (c.bcd ? 1 : 0));
}

uint8_t Pit8254::Read(uint16_t port, Ticks now) {
  const unsigned index = port - kBase;
  if (index >= 3) return 0xFF;  // the control register cannot be read
  Counter& c = counters_[index];
  // A latched status is read ahead of a latched count and leaves the low/high byte order
  // untouched.
  if (c.statusLatched) {
    c.statusLatched = false;
    return c.status;
  }
  const uint16_t value = c.latched ? c.latch : CurrentCount(c, now);
  uint8_t result = 0;
  switch (c.access) {
    case 1:
      result = static_cast<uint8_t>(value);
      c.latched = false;
      break;
    case 2:
      result = static_cast<uint8_t>(value >> 8);
      c.latched = false;
      break;
    default:
      result = c.readHigh ? static_cast<uint8_t>(value >> 8) : static_cast<uint8_t>(value);
      // The latch is held until the high byte is read, so both halves come from the same count.
      if (c.readHigh) c.latched = false;
      c.readHigh = !c.readHigh;
      break;
  }
  return result;
}

}  // namespace zandor
