// Port accesses, BIOS calls and interrupts as tests compare them: read from a
// trace file, or from the records of a simulated PC; and the fixed sequences
// that the program sends to the parallel-port MIDI interface and the 8259As.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace zandor::test {

// One line of the trace: "T out PPPP VV", "T in PPPP VV", "T bios II AH AL", "T irq N",
// "T tick C".
struct Event {
  enum class Kind { Out, In, Bios, Irq, Tick };
  uint64_t time = 0;
  Kind kind = Kind::Out;
  uint16_t port = 0;  // the interrupt number of a BIOS call, the line of an interrupt
  uint8_t value = 0;  // AH of a BIOS call
  uint8_t al = 0;
  uint32_t count = 0;  // the BIOS's tick count after a tick

  // Compared without the time.
  friend bool operator==(const Event& a, const Event& b) {
    return a.kind == b.kind && a.port == b.port && a.value == b.value && a.al == b.al && a.count == b.count;
  }
};
std::ostream& operator<<(std::ostream& os, const Event& e);

inline Event Out(uint16_t port, uint8_t value) { return {0, Event::Kind::Out, port, value, 0}; }
inline Event In(uint16_t port, uint8_t value = 0) { return {0, Event::Kind::In, port, value, 0}; }
inline Event Bios(uint8_t number, uint8_t ah, uint8_t al) { return {0, Event::Kind::Bios, number, ah, al}; }
inline Event Irq(uint8_t line) { return {0, Event::Kind::Irq, line, 0, 0}; }
inline Event Tick(uint32_t count) { return {0, Event::Kind::Tick, 0, 0, 0, count}; }

// Every line of a trace file; throws on a line that is not one of the five forms.
std::vector<Event> ReadTrace(const std::string& path);
// The same events with every value read set to 0, for comparing orders.
std::vector<Event> WithoutReadValues(std::vector<Event> events);
void Append(std::vector<Event>& to, const std::vector<Event>& events);

// The parallel-port MIDI interface at 0x378 (values read left 0): one data
// byte (set up, byte, latch, six delay reads of the control register), and
// LptMidiInit (UART mode 3F as a command, the acknowledgement read, General
// MIDI System On F0 7E 7F 09 01 F7 as data).
std::vector<Event> LptMidiDataWrite(uint8_t byte);
std::vector<Event> LptMidiInitAccesses();

// A register write to a YM3812 at `port` (data at port + 1), or to a bank
// of a YMF262 at `port` whose status port is `status`, as the program paces
// it (values read left 0): the register number, reads of the status port,
// the data, reads again. The YM3812 gets the AdLib's documented 6 and 35
// reads, the YMF262 4 and 4.
std::vector<Event> Ym3812Write(uint16_t port, uint8_t reg, uint8_t value);
std::vector<Event> Ymf262Write(uint16_t port, uint16_t status, uint8_t reg, uint8_t value);

// One 8259A's initialisation at `base`: the mask read (giving `maskRead`),
// each word followed by the same byte to the delay port EEh, the mask written back.
std::vector<Event> ControllerInitialisation(uint16_t base, const std::vector<uint8_t>& words, uint8_t mask,
                                            uint8_t maskRead = 0);

// The silencing writes that end every run at the SN76489 port, twice, and the
// multiplexer back to the timer.
std::vector<Event> ClosingAccesses(uint16_t port);

}  // namespace zandor::test
