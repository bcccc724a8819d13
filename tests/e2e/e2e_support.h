// Building input files and reading the trace of a run of the built program.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace zandor::test {

// A VGM file of version 1.71 whose command data start at 0x100, so that every
// clock field of the header counts.
struct VgmFile {
  uint32_t sn76489Clock = 3579545;
  uint32_t saa1099Clock = 0;
  uint32_t ay8910Clock = 0;
  uint32_t ym3812Clock = 0;
  uint32_t ymf262Clock = 0;
  Bytes commands;

  Bytes Build() const;
  VgmFile& Command(std::initializer_list<uint8_t> bytes);
  VgmFile& WaitSamples(uint16_t samples);  // 0x61
};

// The timer ticks the converter makes of a VGM wait.
constexpr uint32_t TicksOfSamples(uint32_t samples) { return samples == 0 ? 2 : (samples * 55411u) >> 11; }

// A preprocessed stream file: header with the six counts, then the body as given.
Bytes PrevFile(std::array<uint8_t, 6> counts, const Bytes& body, uint32_t bodySize, uint32_t bodyOffset = 23);
inline Bytes PrevFile(std::array<uint8_t, 6> counts, const Bytes& body) {
  return PrevFile(counts, body, static_cast<uint32_t>(body.size()));
}

// One line of the trace: "T out PPPP VV", "T in PPPP VV", "T bios II AH AL", "T irq N".
struct Event {
  enum class Kind { Out, In, Bios, Irq };
  uint64_t time = 0;
  Kind kind = Kind::Out;
  uint16_t port = 0;   // the interrupt number of a BIOS call, the line of an interrupt
  uint8_t value = 0;   // AH of a BIOS call
  uint8_t al = 0;

  // Compared without the time.
  friend bool operator==(const Event& a, const Event& b) {
    return a.kind == b.kind && a.port == b.port && a.value == b.value && a.al == b.al;
  }
};
std::ostream& operator<<(std::ostream& os, const Event& e);

inline Event Out(uint16_t port, uint8_t value) { return {0, Event::Kind::Out, port, value, 0}; }
inline Event In(uint16_t port, uint8_t value = 0) { return {0, Event::Kind::In, port, value, 0}; }
inline Event Bios(uint8_t number, uint8_t ah, uint8_t al) { return {0, Event::Kind::Bios, number, ah, al}; }
inline Event Irq(uint8_t line) { return {0, Event::Kind::Irq, line, 0, 0}; }

std::vector<Event> ReadTrace(const std::string& path);

struct TracedRun {
  RunResult result;
  std::vector<Event> trace;
};

// Runs zandor with the arguments in the current directory, tracing into a file.
TracedRun RunTraced(const std::vector<std::string>& args, std::map<std::string, std::string> environment = {});

// The same events with every value read set to 0, for comparing orders.
std::vector<Event> WithoutReadValues(std::vector<Event> events);

// The accesses of the LptMidiInit handshake at 0x378 (values read left 0).
std::vector<Event> MidiInitAccesses();

// The silencing writes that end every run, twice, and the multiplexer back to the timer.
std::vector<Event> ClosingAccesses(uint16_t port);

// What the end of a played stream sends, before the SN76489's silencing, to
// the chips its header counts (SN76489, SAA1099, AY8930, YM3812, YMF262,
// MIDI) at their default ports.
std::vector<Event> CountedChipSilencing(std::array<uint8_t, 6> counts);

void Append(std::vector<Event>& to, const std::vector<Event>& events);

}  // namespace zandor::test
