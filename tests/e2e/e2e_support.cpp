#include "e2e_support.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace zandor::test {

namespace {

void SetU32(Bytes& bytes, std::size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

VgmFile& VgmFile::Command(std::initializer_list<uint8_t> bytes) {
  commands.insert(commands.end(), bytes);
  return *this;
}

VgmFile& VgmFile::WaitSamples(uint16_t samples) {
  return Command({0x61, static_cast<uint8_t>(samples), static_cast<uint8_t>(samples >> 8)});
}

Bytes VgmFile::Build() const {
  constexpr std::size_t kDataStart = 0x100;
  Bytes file(kDataStart + commands.size(), 0);
  file[0] = 'V';
  file[1] = 'g';
  file[2] = 'm';
  file[3] = ' ';
  std::copy(commands.begin(), commands.end(), file.begin() + kDataStart);
  SetU32(file, 0x04, static_cast<uint32_t>(file.size() - 4));
  SetU32(file, 0x08, 0x171);
  SetU32(file, 0x0C, sn76489Clock);
  SetU32(file, 0x24, 60);
  SetU32(file, 0x34, kDataStart - 0x34);
  SetU32(file, 0x50, ym3812Clock);
  SetU32(file, 0x5C, ymf262Clock);
  SetU32(file, 0x74, ay8910Clock);
  SetU32(file, 0xC8, saa1099Clock);
  return file;
}

Bytes PrevFile(std::array<uint8_t, 6> counts, const Bytes& body, uint32_t bodySize, uint32_t bodyOffset) {
  Bytes file{'P', 'r', 'e', 'V'};
  PutU32(file, bodyOffset);
  PutU32(file, bodySize);
  file.insert(file.end(), {0x01, 0x00, 0x00, 0x00, 0x00});
  file.insert(file.end(), counts.begin(), counts.end());
  file.resize(bodyOffset, 0);
  file.insert(file.end(), body.begin(), body.end());
  return file;
}

std::ostream& operator<<(std::ostream& os, const Event& e) {
  static constexpr const char* kNames[] = {"out", "in", "bios", "irq"};
  os << e.time << ' ' << kNames[static_cast<int>(e.kind)] << std::hex << std::uppercase << ' ' << e.port;
  if (e.kind != Event::Kind::Irq) os << ' ' << unsigned{e.value};
  if (e.kind == Event::Kind::Bios) os << ' ' << unsigned{e.al};
  return os << std::dec << std::nouppercase;
}

std::vector<Event> ReadTrace(const std::string& path) {
  std::vector<Event> events;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string kind;
    Event e;
    unsigned a = 0, b = 0, c = 0;
    fields >> std::dec >> e.time >> kind >> std::hex >> a;
    if (kind == "out" || kind == "in") {
      fields >> b;
      e.kind = kind == "out" ? Event::Kind::Out : Event::Kind::In;
    } else if (kind == "bios") {
      fields >> b >> c;
      e.kind = Event::Kind::Bios;
    } else if (kind == "irq") {
      e.kind = Event::Kind::Irq;
    } else {
      throw std::runtime_error("unreadable trace line: " + line);
    }
    if (!fields) throw std::runtime_error("unreadable trace line: " + line);
    e.port = static_cast<uint16_t>(a);
    e.value = static_cast<uint8_t>(b);
    e.al = static_cast<uint8_t>(c);
    events.push_back(e);
  }
  return events;
}

TracedRun RunTraced(const std::vector<std::string>& args, std::map<std::string, std::string> environment) {
  const std::string tracePath = (std::filesystem::current_path() / "trace.txt").string();
  std::filesystem::remove(tracePath);
  environment.emplace("ZANDOR_TRACE", tracePath);
  TracedRun run;
  // A run that never ends shows as a failed exit status instead of a hung suite.
  constexpr unsigned kTimeoutSeconds = 60;
  run.result = RunZandor(args, environment, kTimeoutSeconds);
  if (std::filesystem::exists(tracePath)) run.trace = ReadTrace(tracePath);
  return run;
}

std::vector<Event> WithoutReadValues(std::vector<Event> events) {
  for (Event& e : events) {
    if (e.kind == Event::Kind::In) e.value = 0;
  }
  return events;
}

std::vector<Event> MidiInitAccesses() {
  std::vector<Event> events{Out(0x37A, 0x02), Out(0x378, 0x3F), Out(0x37A, 0x06)};
  events.insert(events.end(), 6, In(0x378));
  events.insert(events.end(), {Out(0x37A, 0x0F), Out(0x37A, 0x07)});
  events.insert(events.end(), 7, In(0x378));
  for (uint8_t byte : {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}) {
    events.insert(events.end(), {Out(0x37A, 0x03), Out(0x378, byte), Out(0x37A, 0x07)});
    events.insert(events.end(), 6, In(0x37A));
  }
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

std::vector<Event> CountedChipSilencing(std::array<uint8_t, 6> counts) {
  std::vector<Event> events;
  const auto pair = [&](uint16_t address, uint16_t data, uint8_t reg, uint8_t value) {
    events.insert(events.end(), {Out(address, reg), Out(data, value)});
  };
  const uint16_t saaPorts[] = {0x220, 0x222};
  for (int i = 0; i < counts[1]; ++i) pair(saaPorts[i] + 1, saaPorts[i], 0x1C, 0x00);
  for (int i = 0; i < counts[2]; ++i) {
    for (uint8_t mode : {0xA0, 0x00}) {
      for (auto [reg, value] : {std::pair<uint8_t, uint8_t>{0x0D, mode}, {0x07, 0x3F}, {0x08, 0}, {0x09, 0}, {0x0A, 0}}) {
        pair(0x220, 0x224, reg, value);
      }
    }
  }
  const uint8_t operators[] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x08, 0x09, 0x0A,
                               0x0B, 0x0C, 0x0D, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15};
  const auto opl = [&](uint16_t port, bool rhythm) {
    for (uint8_t op : operators) pair(port, port + 1, 0x40 + op, 0x3F);
    for (uint8_t op : operators) pair(port, port + 1, 0x80 + op, 0x0F);
    for (uint8_t channel = 0; channel < 9; ++channel) pair(port, port + 1, 0xB0 + channel, 0x00);
    if (rhythm) pair(port, port + 1, 0xBD, 0x00);
  };
  for (int i = 0; i < counts[3]; ++i) opl(0x388, true);
  for (int i = 0; i < counts[4]; ++i) {
    opl(0x220, true);
    opl(0x222, false);
  }
  for (int i = 0; i < counts[5]; ++i) {
    for (uint8_t channel = 0; channel < 16; ++channel) {
      for (uint8_t byte : {0xB0 | channel, 0x7B, 0x00, 0xB0 | channel, 0x78, 0x00}) {
        events.insert(events.end(), {Out(0x37A, 0x03), Out(0x378, byte), Out(0x37A, 0x07)});
        events.insert(events.end(), 6, In(0x37A));
      }
    }
  }
  return events;
}

void Append(std::vector<Event>& to, const std::vector<Event>& events) {
  to.insert(to.end(), events.begin(), events.end());
}

}  // namespace zandor::test
