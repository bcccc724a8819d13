// The host implementation of PlatformIO: a simulated IBM PC on which the
// program's own code runs unchanged. Time is counted in 8254 input clocks.
//
// Time passes in the main flow through work (kWorkClocksPerByte for every
// byte read from or written to a file), through port accesses and through
// Halt. Events fall due at their own times; an interrupt that the controllers
// and the interrupt flag let through is served at once, and its handler takes
// the time the PC below would take.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "bus/port_bus.h"
#include "platform/sim/machine_profile.h"
#include "platform/sim/parallel_midi.h"
#include "platform/platform_io.h"

namespace zandor {

// What the main flow's work costs in simulated time.
inline constexpr Ticks kWorkClocksPerByte = 2;

// What the CPU's own work costs, for the slowest PC the program is for: a
// 386DX at 33 MHz (about 28 CPU clocks to one 8254 clock) on an 8.33 MHz ISA
// bus.
//
// One IN or OUT, to any port, whether a device answers it or not: an 8-bit
// I/O cycle on the ISA bus with its standard wait states and the
// instruction's own overhead takes about 0.7 to 1 us on any CPU.
inline constexpr Ticks kBusCycleClocks = 1;
// A hardware interrupt up to its handler's first instruction: the two INTA
// cycles on the bus (1.7 us), the interrupt itself (37 CPU clocks), the entry
// stub's register saves and stack switch and the call into the handler, about
// 130 CPU clocks (4 us) in all.
inline constexpr Ticks kInterruptEntryClocks = 7;
// From the handler's return to the interrupted code: the stub's restores and
// IRET, about 80 CPU clocks.
inline constexpr Ticks kInterruptExitClocks = 3;
// Every byte a handler reads from memory (the stream's bytes, under IRQ0): a
// far load through the cursor, its checks against the block's end and the
// work done with the byte (the loop, the shadow), about 20 instructions or 90
// CPU clocks.
inline constexpr Ticks kHandlerClocksPerByte = 3;
// Halt gives up when no interrupt can be served within this much simulated
// time, or after this many device events without one.
inline constexpr Ticks kHaltLimit = Ticks{kPitClockHz} * 3600;
inline constexpr uint64_t kHaltEventLimit = 50'000'000;
// Interrupts served back to back, the program never running between them, for
// this long: the machine is as good as hung (a period shorter than its handler).
inline constexpr Ticks kInterruptStormLimit = Ticks{kPitClockHz} * 60;

// Halt was called where it could never return: interrupts disabled, or no
// interrupt deliverable within kHaltLimit.
class MachineHung : public std::runtime_error {
 public:
  MachineHung(const char* what, Ticks halted) : std::runtime_error(what), haltedAt(halted) {}
  Ticks haltedAt;  // the HLT that never woke: the run's sound ends there
};

enum class ClockMode { Virtual, Real };

struct ScheduledKey {
  Ticks time = 0;
  uint8_t scanCode = 0;
};

inline constexpr uint32_t kMaxConventionalMemoryKB = 620;

struct SimulationSettings {
  std::string machine = "at";           // at, ps2, xt, clone, clone-xt
  uint32_t conventionalMemoryKB = 560;  // free to the program at start, 0..kMaxConventionalMemoryKB
  std::vector<ScheduledKey> keys;       // typed when simulated time reaches them
  ClockMode clock = ClockMode::Virtual;
  std::string traceFile;  // empty: no trace file
  // The program's environment (BLASTER, ZANDOR_MIDI, TEMP, TMP, TMPDIR): a
  // variable's value, or nullptr when it is not set. Unset: an empty environment.
  std::function<const char*(const char* name)> environment;
  // Under the real clock: the live sound device, which paces the machine
  // once it plays (RealTimeClock::SoundPace). Unset: the wall clock alone.
  std::function<std::optional<Ticks>(Ticks t)> soundPace;
  // With it, a descriptor that turns readable each time the device has taken
  // a buffer, for the machine to wait on; -1: the device is looked at now and
  // then instead. After such a wait the machine runs on for soundStride, the
  // time of one of the device's buffers.
  int soundTaken = -1;
  Ticks soundStride = 0;
};

struct TraceRecord {
  enum class Kind : uint8_t { Out, In, Bios, Irq, Tick };
  Ticks time = 0;
  Kind kind = Kind::Out;
  uint16_t port = 0;  // Out/In: the port; Bios: the interrupt number; Irq: the IRQ line
  uint8_t value = 0;  // Out/In: the value written or read
  uint8_t ah = 0;     // Bios: AH and AL on entry
  uint8_t al = 0;
  uint32_t count = 0;  // Tick: the BIOS's count of timer ticks (0040:006C) after this one
};

// "T out PPPP VV", "T in PPPP VV", "T bios II AH AL", "T irq N", "T tick C"
std::string FormatTraceLine(const TraceRecord& record);
// The same into `out` (at least kTraceLineMax bytes) with a newline; returns its length.
inline constexpr std::size_t kTraceLineMax = 48;
std::size_t FormatTraceLine(const TraceRecord& record, char* out);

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

// The trace file of a run, buffered. The lines go to a new file beside the
// path, which takes the path's place only at Finish: a file there is replaced
// whole, and a symlink is written through, the file it leads to replaced. A
// path that leads to a device or a FIFO (/dev/stdout, /dev/full) is written
// directly.
class TraceFile final : public TraceSink {
 public:
  ~TraceFile() override;  // finishes, when Finish was not called
  TraceFile(const TraceFile&) = delete;
  TraceFile& operator=(const TraceFile&) = delete;

  void Record(const TraceRecord& record) override;
  // Writes what is buffered and puts the file in place. False when a write
  // failed (a full disk): the path then keeps what it held, and `error` says why.
  bool Finish(std::string& error);

 private:
  friend std::unique_ptr<TraceFile> OpenTraceFile(const std::string& path, std::string* error);
  TraceFile() = default;
  void Flush();

  std::string target_;
  std::string temporary_;  // empty when writing the path directly
  int fd_ = -1;
  int writeError_ = 0;  // errno of the first failed write
  std::vector<char> buffer_;
  std::size_t used_ = 0;
};

// nullptr when the file cannot be created; then `error`, when given, says why.
std::unique_ptr<TraceFile> OpenTraceFile(const std::string& path, std::string* error = nullptr);

class SimulatedPC final : public PlatformIO {
 public:
  // Throws std::invalid_argument for an unknown machine or memory size.
  explicit SimulatedPC(const SimulationSettings& settings = {});
  SimulatedPC(const SimulatedPC&) = delete;
  SimulatedPC& operator=(const SimulatedPC&) = delete;
  ~SimulatedPC() override;

  // PlatformIO
  void OutPort(uint16_t port, uint8_t value) override;
  uint8_t InPort(uint16_t port) override;
  void DisableInterrupts() override;
  void EnableInterrupts() override;
  void Halt() override;
  InterruptVector GetVector(uint8_t number) override;
  void SetVector(uint8_t number, InterruptVector handler) override;
  void PassInterrupt(InterruptVector previous) override;
  BiosRegisters CallBios(uint8_t number, BiosRegisters in) override;
  RealModeMemory& Memory() override;
  uint16_t DosAllocate(uint16_t paragraphs) override;
  void DosFree(uint16_t segment) override;
  bool DosResize(uint16_t segment, uint16_t paragraphs) override;
  uint16_t DosLargestFree() override;
  void* NearAllocate(std::size_t bytes) override;
  void NearFree(void* block) override;
  FileHandle OpenFile(const char* name, const char* mode) override;
  std::size_t ReadFile(FileHandle file, std::span<uint8_t> into) override;
  std::size_t WriteFile(FileHandle file, std::span<const uint8_t> from) override;
  bool SeekFile(FileHandle file, int64_t offset, SeekOrigin origin) override;
  int64_t TellFile(FileHandle file) override;
  void CloseFile(FileHandle file) override;
  FileHandle CreateReplacement(const char* name) override;
  bool CommitReplacement(FileHandle file) override;
  bool IsSameFile(FileHandle file, const char* name) override;
  bool IsFolder(const char* name) override;
  bool FindFirstFile(const char* pattern, std::span<char> name) override;
  bool FindNextFile(std::span<char> name) override;
  void Print(std::string_view text) override;
  void ShowTitle(std::string_view title) override;  // to the playing receivers
  void ShowLength(uint64_t ticks) override;
  void ShowLoop(uint16_t passes, uint64_t loopStartTicks, uint64_t fadeStartTicks) override;
  void ShowPaused(bool paused) override;
  void ShowTrack(uint16_t number, uint16_t count) override;
  int GetEnvironment(const char* name, std::span<char> into) override;
  bool TemporaryFolder(uint8_t index, std::span<char> into) override;
  bool FolderExists(const char* path) override;

  // For the host and for tests.
  Ticks Now() const;
  void SetTraceSink(TraceSink* sink);      // nullptr: no trace
  void CaptureConsole(std::string* into);  // nullptr: standard output
  void ScheduleKey(ScheduledKey key);
  bool InterruptsEnabled() const;
  // Every DOS allocation request in paragraphs, granted or refused, in order.
  const std::vector<uint16_t>& DosRequests() const;
  uint32_t DosLargestFreeBlock() const;  // paragraphs
  const MachineProfile& Profile() const;
  // The segment and offset of the BIOS configuration table (INT 15h AH=C0h).
  static constexpr uint16_t kConfigTableSegment = 0xF000;
  static constexpr uint16_t kConfigTableOffset = 0xE6F5;

  // The ports of the machine's own devices on every profile: the interrupt
  // controllers, the timer, the keyboard controller and the parallel port.
  // Nothing else may sit on them.
  static std::span<const PortRange> ReservedPorts();
  // Puts `device` on ports first to last, its events run in simulated time
  // when `timed`. Refused, with nothing attached, when one of the ports
  // already has a device. The device must outlive its use by the machine.
  bool Attach(Device& device, uint16_t first, uint16_t last, bool timed = false);
  // A timed device without ports that no interrupt depends on: its events
  // never count as something that could wake a halted machine.
  void AttachBackground(Device& device);
  // Every byte the parallel-port MIDI interface sends in UART mode goes to
  // `receiver` from now on, instead of MidiReceived().
  using MidiReceiver = std::function<void(uint8_t value, Ticks now)>;
  void SetMidiReceiver(MidiReceiver receiver);
  // Bytes the parallel-port MIDI interface sent in UART mode, with their
  // time, while it had no receiver.
  using MidiByte = zandor::MidiByte;
  const std::vector<MidiByte>& MidiReceived() const;
  // What the program tells of the music it plays (ShowTitle, ShowLength,
  // ShowLoop) goes to these from now on (the host's status line); the length
  // comes with the time it was told at.
  using TitleReceiver = std::function<void(std::string_view title)>;
  using LengthReceiver = std::function<void(uint64_t ticks, Ticks now)>;
  using LoopReceiver = std::function<void(uint16_t passes, uint64_t loopStartTicks, uint64_t fadeStartTicks)>;
  void SetPlayingReceivers(TitleReceiver title, LengthReceiver length, LoopReceiver loop = {});
  // The same for a list's tracks (ShowTrack) and a pause (ShowPaused, with the time it was told at).
  using TrackReceiver = std::function<void(uint16_t number, uint16_t count)>;
  using PauseReceiver = std::function<void(bool paused, Ticks now)>;
  void SetListReceivers(TrackReceiver track, PauseReceiver pause);

 protected:
  int NextByte(FileHandle file) override;

 private:
  // Charges the work of the lent bytes taken so far and gives the rest back
  // to the file; every entry point but GetByte's fast path calls it first.
  void Settle();
  void SayHowDataEnded(FileHandle file);

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zandor
