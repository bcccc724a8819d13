/*
 * Runs the simulated machine: port accesses, BIOS calls and file work all act on one Impl, which
 * holds the clock, the memory and the attached devices. File transfers push the clock forward
 * through Spend, which moves it directly while no device event is due and otherwise lets AdvanceTo
 * stop at each event. Port accesses cost no time themselves, but they can change a device's
 * schedule, so the cached time of the next event is worked out again after each one that reaches a
 * device. Memory requests go to the DOS arena and file calls to the host files.
 */
#include "platform/simulated_pc.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "platform/dos_arena.h"
#include "platform/host_files.h"

namespace zandor {

namespace {

constexpr uint32_t kModelByteAddress = 0xFFFFE;
constexpr uint32_t kTickCountAddress = 0x46C;  // BIOS data area: timer ticks since midnight

// Real-mode address: segment times 16 plus offset, so F000:E6F5 becomes 0xFE6F5. The 32-bit sum
// does not wrap at 1 MB.
uint32_t Linear(uint16_t segment, uint16_t offset) { return (uint32_t{segment} << 4) + offset; }

}  // namespace

struct SimulatedPC::Impl {
  explicit Impl(const SimulationSettings& s);

  // The port bus: each port belongs to at most one device.
  void Attach(Device& device, uint16_t first, uint16_t last, bool timed);
  Device* Owner(uint16_t port) const {
    // Entries are positions in `devices` plus one, which leaves 0 free to mean that no device owns
    // the port.
    const uint8_t index = portOwner[port];
    return index == 0 ? nullptr : devices[index - 1];
  }

  void Trace(TraceRecord::Kind kind, uint16_t port, uint8_t value, uint8_t ah = 0, uint8_t al = 0) {
    if (trace != nullptr) trace->Record({now, kind, port, value, ah, al});
  }

  // Simulated time: the main flow spends `clocks` of work.
  void Spend(Ticks clocks) {
    // An event due exactly at the target still fires within this call. When nothing is due, moving
    // the clock costs one comparison, which matters for work charged byte by byte.
    const Ticks target = now + clocks;
    if (target >= nextDue) {
      AdvanceTo(target);
    } else {
      now = target;
    }
  }
  void AdvanceTo(Ticks target);
  void UpdateNextDue();
  void DeliverPending() {}  // the interrupt controllers land with the devices

  void InstallBiosRom();

  SimulationSettings settings;
  MachineProfile profile;
  // Members are built in the order declared here: the arena's constructor takes this memory, so
  // memory must stay above it.
  RealModeMemory memory;
  DosArena arena;
  std::vector<uint16_t> dosRequests;
  HostFiles files;
  std::string* console = nullptr;
  TraceSink* trace = nullptr;

  bool interruptsEnabled = true;
  std::array<InterruptVector, 256> vectors{};
  Ticks now = 0;
  // The earliest NextEvent among timedDevices, cached. Whatever may change a device's schedule has
  // to be followed by UpdateNextDue, or Spend would step past an event.
  Ticks nextDue = kNever;
  uint64_t served = 0;  // hardware interrupts served since power-on

  // These pointers are not owned. A device's position must not change once attached, because
  // portOwner refers to it.
  std::vector<Device*> devices;
  std::vector<Device*> timedDevices;
  std::array<uint8_t, 0x10000> portOwner{};
  std::vector<MidiByte> midiReceived;
};

namespace {

// Called from the initializer list, so an unknown name ends construction before any memory is set
// up for it.
MachineProfile ProfileOrThrow(const std::string& name) {
  const auto profile = FindMachineProfile(name);
  if (!profile) throw std::invalid_argument("unknown machine: " + name);
  return *profile;
}

// A paragraph is 16 bytes, so 1 KB is 64 of them: the default 560 KB gives 35840. The upper limit
// of 620 KB gives 39680, which still fits a 16-bit paragraph count.
uint32_t ArenaParagraphs(uint32_t kilobytes) {
  if (kilobytes > kMaxConventionalMemoryKB) throw std::invalid_argument("conventional memory out of range");
  return kilobytes * 64;
}

}  // namespace

SimulatedPC::Impl::Impl(const SimulationSettings& s)
    : settings(s),
      profile(ProfileOrThrow(s.machine)),
      arena(memory, ArenaParagraphs(s.conventionalMemoryKB)) {
  InstallBiosRom();
  UpdateNextDue();
}

void SimulatedPC::Impl::InstallBiosRom() {
  memory.Write(kModelByteAddress, profile.modelByte);
  // The system configuration table: length word, model, submodel, BIOS revision, feature bytes 1..5.
  const uint32_t table = Linear(kConfigTableSegment, kConfigTableOffset);
  // The length word is stored low byte first and does not count itself: 8 bytes follow it, 10 in
  // all.
  const std::array<uint8_t, 10> bytes{8, 0, profile.modelByte, profile.submodel, 0, profile.featureByte1, 0, 0, 0, 0};
  for (std::size_t i = 0; i < bytes.size(); ++i) memory.Write(table + static_cast<uint32_t>(i), bytes[i]);
}

void SimulatedPC::Impl::Attach(Device& device, uint16_t first, uint16_t last, bool timed) {
  devices.push_back(&device);
  const auto index = static_cast<uint8_t>(devices.size());
  // The counter is wider than a port number: a 16-bit one would wrap after 0xFFFF and never pass a
  // `last` of 0xFFFF.
  for (uint32_t port = first; port <= last; ++port) portOwner[port] = index;
  if (timed) timedDevices.push_back(&device);
}

void SimulatedPC::Impl::UpdateNextDue() {
  nextDue = kNever;
  for (const Device* device : timedDevices) nextDue = std::min(nextDue, device->NextEvent());
}

// Every event that falls due on the way fires at its own time, and the
// interrupt it raises is served right then.
void SimulatedPC::Impl::AdvanceTo(Ticks target) {
  // With the clock at 100, a target of 130 and an event at 110, the clock stops at 110, the device
  // runs, and the next due time is looked up again, since running may have scheduled another event
  // before 130. The loop ends only if RunUntil eventually moves NextEvent past the current time.
  while (nextDue <= target) {
    now = nextDue;
    for (Device* device : timedDevices) {
      // Devices due at the same moment all run in this pass, in the order they were attached.
      if (device->NextEvent() <= now) device->RunUntil(now);
    }
    UpdateNextDue();
    DeliverPending();
  }
  // Here nextDue lies beyond the target, which is what lets the next Spend take its short path.
  now = target;
}

SimulatedPC::SimulatedPC(const SimulationSettings& settings) : impl_(std::make_unique<Impl>(settings)) {
  for (const ScheduledKey& key : settings.keys) ScheduleKey(key);
}

SimulatedPC::~SimulatedPC() = default;

void SimulatedPC::OutPort(uint16_t port, uint8_t value) {
  Impl& m = *impl_;
  // Recorded before the device sees the byte, so anything the write sets off is traced after it. A
  // write to a port without a device is traced and then dropped.
  m.Trace(TraceRecord::Kind::Out, port, value);
  if (Device* device = m.Owner(port)) {
    device->Write(port, value, m.now);
    m.UpdateNextDue();
    m.DeliverPending();
  }
}

uint8_t SimulatedPC::InPort(uint16_t port) {
  Impl& m = *impl_;
  uint8_t value = 0xFF;  // nothing drives the bus
  Device* device = m.Owner(port);
  if (device != nullptr) value = device->Read(port, m.now);
  // A read can be recorded only once its value is known, hence after the device has answered.
  m.Trace(TraceRecord::Kind::In, port, value);
  if (device != nullptr) {
    // Reading can change a device's state too, and with it the time of its next event.
    m.UpdateNextDue();
    m.DeliverPending();
  }
  return value;
}

void SimulatedPC::DisableInterrupts() { impl_->interruptsEnabled = false; }

void SimulatedPC::EnableInterrupts() {
  impl_->interruptsEnabled = true;
  impl_->DeliverPending();
}

void SimulatedPC::Halt() {
  Impl& m = *impl_;
  if (!m.interruptsEnabled) throw MachineHung("HLT with interrupts disabled: the machine hangs");
  // Taken before DeliverPending, so that an interrupt served by that very call counts as the
  // wake-up.
  const uint64_t servedBefore = m.served;
  const Ticks start = m.now;
  m.DeliverPending();
  while (m.served == servedBefore) {
    // The limit counts from the start of the halt, not from the latest event, so a device with
    // endless events cannot stretch it. kNever is tested first because it is no real time to
    // subtract from.
    if (m.nextDue == kNever || m.nextDue - start > kHaltLimit) {
      throw MachineHung("HLT with no interrupt to wake it: the machine hangs");
    }
    m.AdvanceTo(m.nextDue);
  }
}

InterruptVector SimulatedPC::GetVector(uint8_t number) { return impl_->vectors[number]; }

void SimulatedPC::SetVector(uint8_t number, InterruptVector handler) { impl_->vectors[number] = handler; }

BiosRegisters SimulatedPC::CallBios(uint8_t number, BiosRegisters in) {
  Impl& m = *impl_;
  m.Trace(TraceRecord::Kind::Bios, number, 0, in.ah, in.al);
  // Starts from the caller's registers, so those a branch does not set come back unchanged.
  BiosRegisters out = in;
  if (number == 0x15 && in.ah == 0xC0) {
    if (m.profile.hasConfigQuery) {
      out.ah = 0;
      // ES:BX points at the table InstallBiosRom wrote. The table is in memory on every profile;
      // only this query depends on hasConfigQuery.
      out.es = kConfigTableSegment;
      out.bx = kConfigTableOffset;
      out.carry = false;
    } else {
      out.ah = 0x86;  // function not supported
      out.carry = true;
    }
  } else if (number == 0x1A && in.ah == 0x80) {
    out.carry = false;  // the sound multiplexer: nothing to switch on these machines
  } else {
    // Every other interrupt or function is refused the same way, with carry set.
    out.ah = 0x86;
    out.carry = true;
  }
  return out;
}

RealModeMemory& SimulatedPC::Memory() { return impl_->memory; }

uint16_t SimulatedPC::DosAllocate(uint16_t paragraphs) {
  impl_->dosRequests.push_back(paragraphs);
  return impl_->arena.Allocate(paragraphs);
}

void SimulatedPC::DosFree(uint16_t segment) { impl_->arena.Free(segment); }

FileHandle SimulatedPC::OpenFile(const char* name, const char* mode) { return impl_->files.Open(name, mode); }

std::size_t SimulatedPC::ReadFile(FileHandle file, std::span<uint8_t> into) {
  const std::size_t got = impl_->files.Read(file, into);
  // Charged for the bytes actually moved, not those asked for: 512 bytes cost 1024 clocks. Events
  // that fall due meanwhile run after the data is in the caller's buffer.
  impl_->Spend(got * kWorkClocksPerByte);
  return got;
}

std::size_t SimulatedPC::WriteFile(FileHandle file, std::span<const uint8_t> from) {
  const std::size_t put = impl_->files.Write(file, from);
  impl_->Spend(put * kWorkClocksPerByte);
  return put;
}

int SimulatedPC::GetByte(FileHandle file) {
  // Charged before the read and whatever its result, so an attempt at the end of the file costs
  // the same 2 clocks.
  impl_->Spend(kWorkClocksPerByte);
  return impl_->files.GetByte(file);
}

bool SimulatedPC::SeekFile(FileHandle file, int64_t offset, SeekOrigin origin) {
  return impl_->files.Seek(file, offset, origin);
}

int64_t SimulatedPC::TellFile(FileHandle file) { return impl_->files.Tell(file); }

void SimulatedPC::CloseFile(FileHandle file) { impl_->files.Close(file); }

void SimulatedPC::Print(std::string_view text) {
  if (impl_->console != nullptr) {
    impl_->console->append(text);
  } else {
    // Written by length, since a string_view need not end in a null.
    std::fwrite(text.data(), 1, text.size(), stdout);
  }
}

Ticks SimulatedPC::Now() const { return impl_->now; }
void SimulatedPC::SetTraceSink(TraceSink* sink) { impl_->trace = sink; }
void SimulatedPC::CaptureConsole(std::string* into) { impl_->console = into; }
void SimulatedPC::ScheduleKey(ScheduledKey /*key*/) {}
bool SimulatedPC::InterruptsEnabled() const { return impl_->interruptsEnabled; }
const std::vector<uint16_t>& SimulatedPC::DosRequests() const { return impl_->dosRequests; }
uint32_t SimulatedPC::DosLargestFreeBlock() const { return impl_->arena.LargestFreeBlock(); }
const MachineProfile& SimulatedPC::Profile() const { return impl_->profile; }
const std::vector<SimulatedPC::MidiByte>& SimulatedPC::MidiReceived() const { return impl_->midiReceived; }

}  // namespace zandor
