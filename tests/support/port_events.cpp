/*
 * Turns trace text into events and builds the event lists that a run is compared with. ReadTrace
 * and the stream operator use the same line forms, so a mismatch prints much as the trace shows
 * it. The builders leave the time 0, which equality ignores, and values read 0 unless given one,
 * so a recorded list has to pass through WithoutReadValues to match them whatever the ports
 * answered.
 */
#include "support/port_events.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace zandor::test {

// The base is set back at the end, or later numbers on the same stream would come out in
// hexadecimal. Out(0x37A, 3) prints as "0 out 37A 3".
std::ostream& operator<<(std::ostream& os, const Event& e) {
  static constexpr const char* kNames[] = {"out", "in", "bios", "irq", "tick"};
  if (e.kind == Event::Kind::Tick) return os << e.time << " tick " << e.count;
  os << e.time << ' ' << kNames[static_cast<int>(e.kind)] << std::hex << std::uppercase << ' ' << e.port;
  // Widened to unsigned, because a uint8_t would be written as a character.
  if (e.kind != Event::Kind::Irq) os << ' ' << unsigned{e.value};
  if (e.kind == Event::Kind::Bios) os << ' ' << unsigned{e.al};
  return os << std::dec << std::nouppercase;
}

// A blank line has no kind and throws; a path that cannot be opened gives an empty list.
std::vector<Event> ReadTrace(const std::string& path) {
  std::vector<Event> events;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string kind;
    Event e;
    // Fields that a form lacks stay 0, as the builders leave them, so a parsed irq line equals
    // Irq(line).
    unsigned a = 0, b = 0, c = 0;
    fields >> std::dec >> e.time >> kind;
    if (kind == "tick") {
      fields >> e.count;
      e.kind = Event::Kind::Tick;
    } else if (kind == "out" || kind == "in") {
      fields >> std::hex >> a >> b;
      e.kind = kind == "out" ? Event::Kind::Out : Event::Kind::In;
    } else if (kind == "bios") {
      fields >> std::hex >> a >> b >> c;
      e.kind = Event::Kind::Bios;
    } else if (kind == "irq") {
      fields >> std::hex >> a;
      e.kind = Event::Kind::Irq;
    } else {
      throw std::runtime_error("unreadable trace line: " + line);
    }
    // Catches a known kind whose numbers are missing or malformed; text after the last number is
    // not looked at.
    if (!fields) throw std::runtime_error("unreadable trace line: " + line);
    e.port = static_cast<uint16_t>(a);
    e.value = static_cast<uint8_t>(b);
    e.al = static_cast<uint8_t>(c);
    events.push_back(e);
  }
  return events;
}

std::vector<Event> WithoutReadValues(std::vector<Event> events) {
  for (Event& e : events) {
    if (e.kind == Event::Kind::In) e.value = 0;
  }
  return events;
}

namespace {

// The reads are counted exactly: 6 and 35 of them make 43 events with the two writes, 4 and 4 make
// 10.
std::vector<Event> PacedPair(uint16_t port, uint16_t status, uint8_t reg, uint8_t value, int addressReads,
                             int dataReads) {
  std::vector<Event> events{Out(port, reg)};
  events.insert(events.end(), addressReads, In(status));
  events.push_back(Out(static_cast<uint16_t>(port + 1), value));
  events.insert(events.end(), dataReads, In(status));
  return events;
}

}  // namespace

std::vector<Event> Ym3812Write(uint16_t port, uint8_t reg, uint8_t value) {
  return PacedPair(port, port, reg, value, 6, 35);
}

std::vector<Event> Ymf262Write(uint16_t port, uint16_t status, uint8_t reg, uint8_t value) {
  return PacedPair(port, status, reg, value, 4, 4);
}

// The two must be different vectors: insert may not take its range from the vector it grows.
void Append(std::vector<Event>& to, const std::vector<Event>& events) {
  to.insert(to.end(), events.begin(), events.end());
}

std::vector<Event> LptMidiDataWrite(uint8_t byte) {
  std::vector<Event> events{Out(0x37A, 0x03), Out(0x378, byte), Out(0x37A, 0x07)};
  events.insert(events.end(), 6, In(0x37A));
  return events;
}

// 72 events in all: 9 for the command, 9 up to the acknowledgement, and 9 for each of the six data
// bytes.
std::vector<Event> LptMidiInitAccesses() {
  std::vector<Event> events{Out(0x37A, 0x02), Out(0x378, 0x3F), Out(0x37A, 0x06)};
  events.insert(events.end(), 6, In(0x378));  // a command write waits on the data register
  events.insert(events.end(), {Out(0x37A, 0x0F), Out(0x37A, 0x07)});
  events.insert(events.end(), 7, In(0x378));  // six delay reads and the acknowledgement
  for (uint8_t byte : {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}) Append(events, LptMidiDataWrite(byte));
  return events;
}

std::vector<Event> ControllerInitialisation(uint16_t base, const std::vector<uint8_t>& words, uint8_t mask,
                                            uint8_t maskRead) {
  std::vector<Event> events{In(static_cast<uint16_t>(base + 1), maskRead)};
  for (std::size_t i = 0; i < words.size(); ++i) {
    // Only the first word goes to the base port. Four words make 10 events, the two mask accesses
    // included.
    events.push_back(Out(i == 0 ? base : static_cast<uint16_t>(base + 1), words[i]));
    events.push_back(Out(0xEE, words[i]));
  }
  events.push_back(Out(static_cast<uint16_t>(base + 1), mask));
  return events;
}

std::vector<Event> ClosingAccesses(uint16_t port) {
  std::vector<Event> events;
  for (int pass = 0; pass < 2; ++pass) {
    for (uint8_t byte : {0x8E, 0x0F, 0x9F, 0xAE, 0x0F, 0xBF, 0xCE, 0x0F, 0xDF, 0xFF}) {
      events.push_back(Out(port, byte));
    }
  }
  events.push_back(Bios(0x1A, 0x80, 0x00));
  return events;
}

}  // namespace zandor::test
