// The host implementation of PlatformIO: a simulated IBM PC on which the
// program's own code runs unchanged. Time is counted in 8254 input clocks.
//
// PUBLIC API SKETCH: the simulated-PC work fills this in; other code relies on
// the members declared here.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform_io.h"

namespace zandor {

using Ticks = uint64_t;  // 8254 input clocks since power-on
inline constexpr Ticks kPitClockHz = 1193182;

enum class ClockMode { Virtual, Real };

struct ScheduledKey {
  Ticks time = 0;
  uint8_t scanCode = 0;
};

struct SimulationSettings {
  std::string machine = "at";            // at, ps2, xt, clone, clone-xt
  uint32_t conventionalMemoryKB = 560;   // free to the program at start
  std::vector<ScheduledKey> keys;        // typed when simulated time reaches them
  ClockMode clock = ClockMode::Virtual;
  std::string traceFile;                 // empty: no trace file
};

struct TraceRecord {
  enum class Kind : uint8_t { Out, In, Bios, Irq };
  Ticks time = 0;
  Kind kind = Kind::Out;
  uint16_t port = 0;    // Out/In: the port; Bios: the interrupt number; Irq: the IRQ line
  uint8_t value = 0;    // Out/In: the value written or read
  uint8_t ah = 0;       // Bios: AH and AL on entry
  uint8_t al = 0;
};

// "T out PPPP VV", "T in PPPP VV", "T bios II AH AL", "T irq N"
std::string FormatTraceLine(const TraceRecord& record);

class TraceSink {
 public:
  virtual ~TraceSink() = default;
  virtual void Record(const TraceRecord& record) = 0;
};

// Keeps every record in memory, for tests.
class TraceLog final : public TraceSink {
 public:
  void Record(const TraceRecord& record) override { records.push_back(record); }
  std::vector<TraceRecord> records;
};

class SimulatedPC final : public PlatformIO {
 public:
  explicit SimulatedPC(const SimulationSettings& settings = {});
  ~SimulatedPC() override;

  // PlatformIO
  void OutPort(uint16_t port, uint8_t value) override;
  uint8_t InPort(uint16_t port) override;
  void DisableInterrupts() override;
  void EnableInterrupts() override;
  void Halt() override;
  InterruptVector GetVector(uint8_t number) override;
  void SetVector(uint8_t number, InterruptVector handler) override;
  BiosRegisters CallBios(uint8_t number, BiosRegisters in) override;
  RealModeMemory& Memory() override;
  uint16_t DosAllocate(uint16_t paragraphs) override;
  void DosFree(uint16_t segment) override;
  FileHandle OpenFile(const char* name, const char* mode) override;
  std::size_t ReadFile(FileHandle file, std::span<uint8_t> into) override;
  std::size_t WriteFile(FileHandle file, std::span<const uint8_t> from) override;
  int GetByte(FileHandle file) override;
  bool SeekFile(FileHandle file, int64_t offset, SeekOrigin origin) override;
  int64_t TellFile(FileHandle file) override;
  void CloseFile(FileHandle file) override;
  void Print(std::string_view text) override;

  // For the host and for tests.
  Ticks Now() const;
  void SetTraceSink(TraceSink* sink);              // nullptr: no trace
  void CaptureConsole(std::string* into);          // nullptr: standard output
  void ScheduleKey(ScheduledKey key);
  bool InterruptsEnabled() const;
  // Every DOS allocation request in paragraphs, granted or refused, in order.
  const std::vector<uint16_t>& DosRequests() const;
  // Bytes the parallel-port MIDI interface received in UART mode, with their time.
  struct MidiByte {
    Ticks time;
    uint8_t value;
  };
  const std::vector<MidiByte>& MidiReceived() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zandor
