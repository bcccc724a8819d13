#include "platform/sim/simulated_pc.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <unordered_map>
#include <utility>

#include "platform/sim/dos_arena.h"
#include "platform/sim/host_files.h"
#include "platform/sim/keyboard_controller.h"
#include "platform/sim/pic8259.h"
#include "platform/sim/pit8254.h"
#include "platform/sim/real_time.h"

namespace zandor {

namespace {

constexpr uint32_t kModelByteAddress = 0xFFFFE;
constexpr uint32_t kTickCountAddress = 0x46C;  // BIOS data area: timer ticks since midnight

uint32_t Linear(uint16_t segment, uint16_t offset) { return (uint32_t{segment} << 4) + offset; }

}  // namespace

struct SimulatedPC::Impl {
  explicit Impl(const SimulationSettings& s);

  SimulatedPC::TitleReceiver titleReceiver;
  SimulatedPC::LengthReceiver lengthReceiver;
  SimulatedPC::LoopReceiver loopReceiver;
  SimulatedPC::TrackReceiver trackReceiver;
  SimulatedPC::PauseReceiver pauseReceiver;

  // The port bus: each port belongs to at most one device.
  bool Attach(Device& device, uint16_t first, uint16_t last, bool timed);
  // A timed device that raises no interrupt: a halted machine waits for the
  // timer and the keyboard alone (Halt).
  void AttachBackground(Device& device);
  Device* Owner(uint16_t port) const {
    const uint8_t index = portOwner[port];
    return index == 0 ? nullptr : devices[index - 1];
  }

  void Out(uint16_t port, uint8_t value);
  uint8_t In(uint16_t port);

  void Trace(TraceRecord::Kind kind, uint16_t port, uint8_t value, uint8_t ah = 0, uint8_t al = 0) {
    if (trace != nullptr) trace->Record({now, kind, port, value, ah, al});
  }

  // Simulated time: the main flow spends `clocks` of work.
  void Spend(Ticks clocks) {
    const Ticks target = now + clocks;
    if (target >= nextDue) {
      AdvanceTo(target);
    } else {
      now = target;
    }
  }
  void AdvanceTo(Ticks target);
  void UpdateNextDue();
  // Serves every interrupt that the controllers and the interrupt flag let through.
  void DeliverPending() {
    const Ticks start = now;
    while (interruptsEnabled && master.Interrupting()) {
      if (now - start > kInterruptStormLimit) {
        throw MachineHung("interrupts back to back for a minute, the program never running between them", start);
      }
      Serve();
    }
  }
  void Serve();
  // While a handler runs: the time of the memory bytes it has read since the
  // last charge.
  void ChargeHandlerWork() {
    if (!serving) return;
    const uint64_t reads = memory.Reads();
    Spend((reads - readsCharged) * kHandlerClocksPerByte);
    readsCharged = reads;
  }

  void InstallBiosRom();
  void PowerOnSelfTest();
  static void BiosTimerHandler(void* context);
  static void BiosKeyboardHandler(void* context);

  SimulationSettings settings;
  MachineProfile profile;
  RealModeMemory memory;
  DosArena arena;
  // The program's near working memory. The machine owns it, as a DOS program's
  // memory belongs to its process: what a run that ends abruptly (a hang thrown
  // through the program) did not give back goes with the machine.
  std::unordered_map<void*, std::unique_ptr<std::byte[]>> nearBlocks;
  std::vector<uint16_t> dosRequests;
  HostFiles files;
  std::array<uint8_t, 4096> lendBuffer{};  // the bytes GetByte may take without a call
  bool lentInPlace = false;                // the lent bytes are a compressed file's content, not yet taken from it
  std::string* console = nullptr;
  TraceSink* trace = nullptr;
  std::vector<std::string> found;  // FindFirstFile's names, in the folder's order, and the next to give
  std::size_t nextFound = 0;

  bool interruptsEnabled = true;
  std::array<InterruptVector, 256> vectors{};
  InterruptVector passOn{};  // where the handler being served passes its interrupt on
  Ticks now = 0;
  Ticks nextDue = kNever;
  uint64_t served = 0;   // hardware interrupts served since power-on
  bool serving = false;  // a hardware interrupt's handler runs
  uint64_t readsCharged = 0;

  Pic8259 master{0x20};
  Pic8259 slave{0xA0};
  Pit8254 pit{IrqLine{&master, 0}};
  KeyboardController keyboard{IrqLine{&master, 1}};
  ParallelMidiInterface lpt;

  std::unique_ptr<RealTimeClock> wallClock;  // ZANDOR_CLOCK=real

  std::vector<Device*> devices;
  std::vector<Device*> timedDevices;
  std::array<uint8_t, 0x10000> portOwner{};
};

namespace {

MachineProfile ProfileOrThrow(const std::string& name) {
  const auto profile = FindMachineProfile(name);
  if (!profile) throw std::invalid_argument("unknown machine: " + name);
  return *profile;
}

uint32_t ArenaParagraphs(uint32_t kilobytes) {
  if (kilobytes > kMaxConventionalMemoryKB) {
    throw std::invalid_argument("conventional memory of " + std::to_string(kilobytes) + " KB free is out of range 0.." +
                                std::to_string(kMaxConventionalMemoryKB) + " KB");
  }
  return kilobytes * 64;
}

}  // namespace

SimulatedPC::Impl::Impl(const SimulationSettings& s)
    : settings(s), profile(ProfileOrThrow(s.machine)), arena(memory, ArenaParagraphs(s.conventionalMemoryKB)) {
  Attach(master, 0x20, 0x21, false);
  if (profile.hasSlavePic) {
    Attach(slave, 0xA0, 0xA1, false);
    master.AttachSlave(&slave, 2);
  }
  Attach(pit, Pit8254::kBase, Pit8254::kBase + 3, true);
  Attach(keyboard, KeyboardController::kDataPort, KeyboardController::kPortB, true);
  Attach(lpt, ParallelMidiInterface::kBase, ParallelMidiInterface::kBase + 2, false);
  InstallBiosRom();
  PowerOnSelfTest();
  if (s.clock == ClockMode::Real) {
    wallClock = std::make_unique<RealTimeClock>(
        [this](Ticks at, uint8_t code) {
          keyboard.Type(std::max(at, now), code);
          UpdateNextDue();
        },
        s.soundPace, s.soundTaken, s.soundStride);
  }
  UpdateNextDue();
}

// The state the BIOS leaves the hardware in when DOS starts the program.
void SimulatedPC::Impl::PowerOnSelfTest() {
  const auto init = [](Pic8259& pic, uint16_t base, std::initializer_list<uint8_t> icws, uint8_t mask) {
    auto icw = icws.begin();
    pic.Write(base, *icw++, 0);
    while (icw != icws.end()) pic.Write(base + 1, *icw++, 0);
    pic.Write(base + 1, mask, 0);
  };
  const uint8_t trigger = profile.levelTriggered ? 0x08 : 0x00;
  if (profile.hasSlavePic) {
    init(master, 0x20, {static_cast<uint8_t>(0x11 | trigger), 0x08, 0x04, 0x01}, 0xB8);
    init(slave, 0xA0, {static_cast<uint8_t>(0x11 | trigger), 0x70, 0x02, 0x01}, 0x8D);
  } else {
    init(master, 0x20, {0x13, 0x08, 0x09}, 0xBC);  // single, buffered
  }
  // Counter 0: the 18.2 Hz system tick; counter 1: DRAM refresh; counter 2: the speaker's beep tone.
  for (const auto& [control, count] : {std::pair<uint8_t, uint16_t>{0x36, 0}, {0x54, 18}, {0xB6, 1331}}) {
    pit.Write(0x43, control, 0);
    const auto port = static_cast<uint16_t>(0x40 + (control >> 6));
    pit.Write(port, static_cast<uint8_t>(count), 0);
    if ((control & 0x30) != 0x10) pit.Write(port, static_cast<uint8_t>(count >> 8), 0);  // not low byte only
  }
  vectors[0x08] = {&BiosTimerHandler, this};
  vectors[0x09] = {&BiosKeyboardHandler, this};
}

// INTA, then the handler on the vector with interrupts disabled; IRET puts the
// interrupt flag back as it was (set, or the interrupt would not have been
// taken). The entry, the handler's work and the exit take their time, during
// which the machine's events go on and their requests wait.
void SimulatedPC::Impl::Serve() {
  const Pic8259::Acknowledged taken = master.Acknowledge();
  ++served;
  Trace(TraceRecord::Kind::Irq, taken.irq, 0);
  const InterruptVector handler = vectors[taken.vector];
  interruptsEnabled = false;
  struct Iret {
    Impl& m;
    ~Iret() {
      m.serving = false;
      m.interruptsEnabled = true;
    }
  } iret{*this};
  Spend(kInterruptEntryClocks);
  serving = true;
  readsCharged = memory.Reads();
  passOn = InterruptVector{};
  if (handler.routine != nullptr) handler.routine(handler.context);
  // The handler passed the interrupt on: the vector it named serves it too.
  const InterruptVector next = std::exchange(passOn, InterruptVector{});
  if (next.routine != nullptr) next.routine(next.context);
  ChargeHandlerWork();
  serving = false;
  Spend(kInterruptExitClocks);
}

// The BIOS's INT 08h: counts the tick in the BIOS data area and ends the
// interrupt. Its work is the port write alone: it reads no stream.
void SimulatedPC::Impl::BiosTimerHandler(void* context) {
  auto& m = *static_cast<Impl*>(context);
  const std::span<uint8_t> count = m.memory.Bytes().subspan(kTickCountAddress, 4);
  uint32_t ticks = 0;
  for (uint32_t i = 0; i < 4; ++i) ticks |= uint32_t{count[i]} << (8 * i);
  ++ticks;
  for (uint32_t i = 0; i < 4; ++i) count[i] = static_cast<uint8_t>(ticks >> (8 * i));
  if (m.trace != nullptr) m.trace->Record({.time = m.now, .kind = TraceRecord::Kind::Tick, .count = ticks});
  m.Out(0x20, 0x20);
}

// The BIOS's INT 09h, reduced to what the hardware sees: the scan code is
// taken, acknowledged on port B and the interrupt ended.
void SimulatedPC::Impl::BiosKeyboardHandler(void* context) {
  auto& m = *static_cast<Impl*>(context);
  m.In(0x60);
  const uint8_t portB = m.In(0x61);
  m.Out(0x61, static_cast<uint8_t>(portB | 0x80));
  m.Out(0x61, portB);
  m.Out(0x20, 0x20);
}

void SimulatedPC::Impl::InstallBiosRom() {
  memory.Write(kModelByteAddress, profile.modelByte);
  // The system configuration table: length word, model, submodel, BIOS revision, feature bytes 1..5.
  const uint32_t table = Linear(kConfigTableSegment, kConfigTableOffset);
  const std::array<uint8_t, 10> bytes{8, 0, profile.modelByte, profile.submodel, 0, profile.featureByte1, 0, 0, 0, 0};
  for (std::size_t i = 0; i < bytes.size(); ++i) memory.Write(table + static_cast<uint32_t>(i), bytes[i]);
}

bool SimulatedPC::Impl::Attach(Device& device, uint16_t first, uint16_t last, bool timed) {
  if (first > last) return false;
  for (uint32_t port = first; port <= last; ++port) {
    if (portOwner[port] != 0) return false;
  }
  devices.push_back(&device);
  const auto index = static_cast<uint8_t>(devices.size());
  for (uint32_t port = first; port <= last; ++port) portOwner[port] = index;
  if (timed) timedDevices.push_back(&device);
  return true;
}

void SimulatedPC::Impl::AttachBackground(Device& device) { timedDevices.push_back(&device); }

void SimulatedPC::Impl::UpdateNextDue() {
  nextDue = kNever;
  for (const Device* device : timedDevices) nextDue = std::min(nextDue, device->NextEvent());
}

// Every event that falls due on the way fires at its own time, and the
// interrupt it raises is served right then: the time its handler takes
// comes before the rest of the work.
void SimulatedPC::Impl::AdvanceTo(Ticks target) {
  if (wallClock && nextDue <= target) wallClock->Poll();
  while (nextDue <= target) {
    now = nextDue;
    for (Device* device : timedDevices) {
      if (device->NextEvent() <= now) device->RunUntil(now);
    }
    UpdateNextDue();
    const Ticks served = now;
    DeliverPending();
    target += now - served;
  }
  now = target;
}

SimulatedPC::SimulatedPC(const SimulationSettings& settings) : impl_(std::make_unique<Impl>(settings)) {
  std::vector<ScheduledKey> keys = settings.keys;
  std::stable_sort(keys.begin(), keys.end(),
                   [](const ScheduledKey& a, const ScheduledKey& b) { return a.time < b.time; });
  for (const ScheduledKey& key : keys) ScheduleKey(key);
}

SimulatedPC::~SimulatedPC() = default;

// The access happens at the start of its bus cycle, after the work that led
// to it; the CPU goes on when the cycle is over.
void SimulatedPC::Impl::Out(uint16_t port, uint8_t value) {
  ChargeHandlerWork();
  Trace(TraceRecord::Kind::Out, port, value);
  if (Device* device = Owner(port)) {
    device->Write(port, value, now);
    UpdateNextDue();
    DeliverPending();
  }
  Spend(kBusCycleClocks);
}

uint8_t SimulatedPC::Impl::In(uint16_t port) {
  ChargeHandlerWork();
  uint8_t value = 0xFF;  // nothing drives the bus
  Device* device = Owner(port);
  if (device != nullptr) value = device->Read(port, now);
  Trace(TraceRecord::Kind::In, port, value);
  if (device != nullptr) {
    UpdateNextDue();
    DeliverPending();
  }
  Spend(kBusCycleClocks);
  return value;
}

void SimulatedPC::OutPort(uint16_t port, uint8_t value) {
  Settle();
  impl_->Out(port, value);
}

uint8_t SimulatedPC::InPort(uint16_t port) {
  Settle();
  return impl_->In(port);
}

void SimulatedPC::DisableInterrupts() {
  Settle();
  impl_->interruptsEnabled = false;
}

void SimulatedPC::EnableInterrupts() {
  Settle();
  impl_->interruptsEnabled = true;
  impl_->DeliverPending();
}

void SimulatedPC::Halt() {
  Settle();
  Impl& m = *impl_;
  if (!m.interruptsEnabled) throw MachineHung("HLT with interrupts disabled", m.now);
  const uint64_t servedBefore = m.served;
  const Ticks start = m.now;
  m.DeliverPending();
  // Until the first interrupt is served nothing runs that could change the
  // controller: what it holds back now stays held back, and the sound stops
  // here rather than an hour of silence later.
  const bool timer = m.master.WouldPass(0);
  const bool keys = m.master.WouldPass(1);
  if (m.served == servedBefore && !timer && !keys) {
    throw MachineHung("HLT with the interrupt controller holding back the timer and the keyboard", start);
  }
  // The first wait is the music's: what the program did before it (the
  // conversion, the loading) is not waited out on the wall clock.
  if (m.wallClock) m.wallClock->Begin(start);
  for (uint64_t events = 0; m.served == servedBefore; ++events) {
    const Ticks wake = std::min(timer ? m.pit.NextEvent() : kNever, keys ? m.keyboard.NextEvent() : kNever);
    if (wake == kNever || wake - start > kHaltLimit || events == kHaltEventLimit) {
      throw MachineHung("HLT with no interrupt to wake it within an hour of simulated time", start);
    }
    // In real time the wait may end early with a key, which is then the next event.
    if (m.wallClock && !m.wallClock->WaitUntil(m.nextDue)) continue;
    m.AdvanceTo(m.nextDue);
  }
}

InterruptVector SimulatedPC::GetVector(uint8_t number) {
  Settle();
  return impl_->vectors[number];
}

void SimulatedPC::SetVector(uint8_t number, InterruptVector handler) {
  Settle();
  impl_->vectors[number] = handler;
}

void SimulatedPC::PassInterrupt(InterruptVector previous) { impl_->passOn = previous; }

BiosRegisters SimulatedPC::CallBios(uint8_t number, BiosRegisters in) {
  Settle();
  Impl& m = *impl_;
  m.Trace(TraceRecord::Kind::Bios, number, 0, in.ah, in.al);
  BiosRegisters out = in;
  if (number == 0x15 && in.ah == 0xC0) {
    if (m.profile.hasConfigQuery) {
      out.ah = 0;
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
    out.ah = 0x86;
    out.carry = true;
  }
  return out;
}

RealModeMemory& SimulatedPC::Memory() { return impl_->memory; }

uint16_t SimulatedPC::DosAllocate(uint16_t paragraphs) {
  Settle();
  impl_->dosRequests.push_back(paragraphs);
  return impl_->arena.Allocate(paragraphs);
}

void SimulatedPC::DosFree(uint16_t segment) {
  Settle();
  impl_->arena.Free(segment);
}

bool SimulatedPC::DosResize(uint16_t segment, uint16_t paragraphs) {
  Settle();
  return impl_->arena.Resize(segment, paragraphs);
}

// The host's own memory: the simulated data segment is not bounded.
uint16_t SimulatedPC::DosLargestFree() {
  Settle();
  return static_cast<uint16_t>(std::min<uint32_t>(impl_->arena.LargestFreeBlock(), 0xFFFF));
}

void* SimulatedPC::NearAllocate(std::size_t bytes) {
  auto block = std::make_unique_for_overwrite<std::byte[]>(std::max<std::size_t>(bytes, 1));
  void* const at = block.get();
  impl_->nearBlocks.emplace(at, std::move(block));
  return at;
}

void SimulatedPC::NearFree(void* block) { impl_->nearBlocks.erase(block); }

FileHandle SimulatedPC::OpenFile(const char* name, const char* mode) {
  Settle();
  return impl_->files.Open(name, mode);
}

std::size_t SimulatedPC::ReadFile(FileHandle file, std::span<uint8_t> into) {
  Settle();
  const std::size_t got = impl_->files.Read(file, into);
  impl_->Spend(got * kWorkClocksPerByte);
  SayHowDataEnded(file);
  return got;
}

// A compressed file's trailer is checked when the decompression reaches it.
void SimulatedPC::SayHowDataEnded(FileHandle file) {
  if (const char* notice = impl_->files.TakeEndNotice(file)) Print(notice);
}

std::size_t SimulatedPC::WriteFile(FileHandle file, std::span<const uint8_t> from) {
  Settle();
  const std::size_t put = impl_->files.Write(file, from);
  impl_->Spend(put * kWorkClocksPerByte);
  return put;
}

// Bytes are lent only as far as they can be taken before the next event falls
// due, so every event still fires before the byte that reaches its time, as
// if each byte were charged as it is read.
int SimulatedPC::NextByte(FileHandle file) {
  Settle();
  Impl& m = *impl_;
  const Ticks room = m.nextDue > m.now ? (m.nextDue - m.now - 1) / kWorkClocksPerByte : 0;
  if (room > 1) {
    const std::size_t want = static_cast<std::size_t>(std::min<Ticks>(room, m.lendBuffer.size()));
    // A compressed file's content is lent where it lies.
    const std::span<const uint8_t> held = m.files.HeldContent(file, want);
    if (!held.empty()) {
      SayHowDataEnded(file);
      m.lentInPlace = true;
      lent_ = LentBytes{file.id, held.data(), held.data() + 1, held.data() + held.size(), 0};
      return held[0];
    }
    const std::size_t got = m.files.Read(file, std::span<uint8_t>(m.lendBuffer.data(), want));
    SayHowDataEnded(file);
    if (got != 0) {
      lent_ = LentBytes{file.id, m.lendBuffer.data(), m.lendBuffer.data() + 1, m.lendBuffer.data() + got, 0};
      return m.lendBuffer[0];
    }
  }
  m.Spend(kWorkClocksPerByte);
  const int byte = m.files.GetByte(file);
  SayHowDataEnded(file);
  return byte;
}

void SimulatedPC::Settle() {
  if (lent_.file == 0) return;
  const FileHandle file{lent_.file};
  const auto passed = static_cast<std::size_t>(lent_.next - lent_.begin);
  const auto left = static_cast<std::size_t>(lent_.end - lent_.next);
  // Bytes skipped cost no work, as a seek over them costs none.
  const std::size_t taken = passed - lent_.skipped;
  lent_ = LentBytes{};
  if (impl_->lentInPlace) {
    impl_->lentInPlace = false;
    impl_->files.Skip(file, passed);
  } else if (left != 0) {
    impl_->files.Unread(file, left);
  }
  impl_->Spend(static_cast<Ticks>(taken) * kWorkClocksPerByte);
}

bool SimulatedPC::SeekFile(FileHandle file, int64_t offset, SeekOrigin origin) {
  Settle();
  const bool done = impl_->files.Seek(file, offset, origin);
  SayHowDataEnded(file);
  return done;
}

int64_t SimulatedPC::TellFile(FileHandle file) {
  Settle();
  return impl_->files.Tell(file);
}

void SimulatedPC::CloseFile(FileHandle file) {
  Settle();
  impl_->files.Close(file);
}

FileHandle SimulatedPC::CreateReplacement(const char* name) {
  Settle();
  return impl_->files.CreateReplacement(name);
}

bool SimulatedPC::CommitReplacement(FileHandle file) {
  Settle();
  return impl_->files.CommitReplacement(file);
}

bool SimulatedPC::IsSameFile(FileHandle file, const char* name) {
  Settle();
  return impl_->files.IsSameFile(file, name);
}

void SimulatedPC::Print(std::string_view text) {
  Settle();
  if (impl_->console != nullptr) {
    impl_->console->append(text);
  } else {
    std::fwrite(text.data(), 1, text.size(), stdout);
  }
}

int SimulatedPC::GetEnvironment(const char* name, std::span<char> into) {
  const auto& lookup = impl_->settings.environment;
  const char* value = lookup ? lookup(name) : nullptr;
  if (value == nullptr) return -1;
  const std::string_view text(value);
  if (!into.empty()) {
    const std::size_t copied = std::min(text.size(), into.size() - 1);
    std::copy_n(text.data(), copied, into.data());
    into[copied] = '\0';
  }
  return static_cast<int>(std::min<std::size_t>(text.size(), 0x7FFF));
}

namespace {

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// A DOS wildcard against a name, letters in either case: * takes any run of
// characters, ? any one; "*.*" takes every name, with a dot or without.
bool Matches(std::string_view pattern, std::string_view name) {
  if (pattern == "*.*") return true;
  if (pattern.empty()) return name.empty();
  if (pattern[0] == '*') {
    for (std::size_t skip = 0; skip <= name.size(); ++skip) {
      if (Matches(pattern.substr(1), name.substr(skip))) return true;
    }
    return false;
  }
  return !name.empty() && (pattern[0] == '?' || Upper(pattern[0]) == Upper(name[0])) &&
         Matches(pattern.substr(1), name.substr(1));
}

}  // namespace

bool SimulatedPC::IsFolder(const char* name) {
  std::error_code error;
  return std::filesystem::is_directory(name, error);
}

bool SimulatedPC::FindFirstFile(const char* pattern, std::span<char> name) {
  namespace fs = std::filesystem;
  const std::string_view whole(pattern);
  const std::size_t cut = whole.find_last_of("/\\");
  const std::string folder(cut == std::string_view::npos ? "." : cut == 0 ? "/" : whole.substr(0, cut));
  const std::string_view wanted = cut == std::string_view::npos ? whole : whole.substr(cut + 1);
  std::vector<std::string>& found = impl_->found;
  found.clear();
  impl_->nextFound = 0;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string file = it->path().filename().string();
    std::error_code kind;
    if (it->is_regular_file(kind) && Matches(wanted, file)) found.push_back(file);
  }
  return FindNextFile(name);
}

bool SimulatedPC::FindNextFile(std::span<char> name) {
  std::vector<std::string>& found = impl_->found;
  while (impl_->nextFound < found.size()) {
    const std::string& file = found[impl_->nextFound++];
    if (file.size() >= name.size()) continue;
    std::copy(file.begin(), file.end(), name.begin());
    name[file.size()] = '\0';
    return true;
  }
  return false;
}

bool SimulatedPC::TemporaryFolder(uint8_t index, std::span<char> into) {
  static constexpr std::array<const char*, 3> kVariables{"TEMP", "TMP", "TMPDIR"};
  static constexpr std::string_view kLast = "/tmp/";
  if (index < kVariables.size()) {
    FolderOfVariable(*this, kVariables[index], '/', into);
    return true;
  }
  if (index > kVariables.size() || into.size() <= kLast.size()) return false;
  // /tmp stands in for TMPDIR, as on every Unix.
  const bool tmpdirSet = GetEnvironment("TMPDIR", {}) > 0;
  std::copy(kLast.begin(), kLast.end(), into.begin());
  into[tmpdirSet ? 0 : kLast.size()] = '\0';
  return true;
}

bool SimulatedPC::FolderExists(const char* path) {
  std::error_code error;
  return std::filesystem::is_directory(path, error);
}

Ticks SimulatedPC::Now() const {
  return impl_->now + static_cast<Ticks>(lent_.next - lent_.begin - lent_.skipped) * kWorkClocksPerByte;
}
void SimulatedPC::SetTraceSink(TraceSink* sink) {
  Settle();
  impl_->trace = sink;
}
void SimulatedPC::CaptureConsole(std::string* into) { impl_->console = into; }
void SimulatedPC::ScheduleKey(ScheduledKey key) {
  Settle();
  impl_->keyboard.Type(key.time, key.scanCode);
  impl_->UpdateNextDue();
}
bool SimulatedPC::InterruptsEnabled() const { return impl_->interruptsEnabled; }
const std::vector<uint16_t>& SimulatedPC::DosRequests() const { return impl_->dosRequests; }
uint32_t SimulatedPC::DosLargestFreeBlock() const { return impl_->arena.LargestFreeBlock(); }
const MachineProfile& SimulatedPC::Profile() const { return impl_->profile; }

std::span<const PortRange> SimulatedPC::ReservedPorts() {
  static constexpr std::array<PortRange, 5> kPorts{{{0x20, 0x21},
                                                    {Pit8254::kBase, Pit8254::kBase + 3},
                                                    {KeyboardController::kDataPort, KeyboardController::kPortB},
                                                    {0xA0, 0xA1},
                                                    {ParallelMidiInterface::kBase, ParallelMidiInterface::kBase + 2}}};
  return kPorts;
}

bool SimulatedPC::Attach(Device& device, uint16_t first, uint16_t last, bool timed) {
  Settle();
  const bool attached = impl_->Attach(device, first, last, timed);
  if (attached) impl_->UpdateNextDue();
  return attached;
}

void SimulatedPC::AttachBackground(Device& device) {
  Settle();
  impl_->AttachBackground(device);
  impl_->UpdateNextDue();
}

void SimulatedPC::SetMidiReceiver(MidiReceiver receiver) { impl_->lpt.SetReceiver(std::move(receiver)); }

void SimulatedPC::SetListReceivers(TrackReceiver track, PauseReceiver pause) {
  impl_->trackReceiver = std::move(track);
  impl_->pauseReceiver = std::move(pause);
}

void SimulatedPC::ShowTrack(uint16_t number, uint16_t count) {
  if (impl_->trackReceiver) impl_->trackReceiver(number, count);
}

void SimulatedPC::ShowPaused(bool paused) {
  if (impl_->pauseReceiver) impl_->pauseReceiver(paused, impl_->now);
}

void SimulatedPC::SetPlayingReceivers(TitleReceiver title, LengthReceiver length, LoopReceiver loop) {
  impl_->titleReceiver = std::move(title);
  impl_->lengthReceiver = std::move(length);
  impl_->loopReceiver = std::move(loop);
}

void SimulatedPC::ShowTitle(std::string_view title) {
  if (impl_->titleReceiver) impl_->titleReceiver(title);
}

void SimulatedPC::ShowLength(uint64_t ticks) {
  Settle();
  if (impl_->lengthReceiver) impl_->lengthReceiver(ticks, impl_->now);
}
void SimulatedPC::ShowLoop(uint16_t passes, uint64_t loopStartTicks, uint64_t fadeStartTicks) {
  if (impl_->loopReceiver) impl_->loopReceiver(passes, loopStartTicks, fadeStartTicks);
}

const std::vector<SimulatedPC::MidiByte>& SimulatedPC::MidiReceived() const { return impl_->lpt.Received(); }

}  // namespace zandor
