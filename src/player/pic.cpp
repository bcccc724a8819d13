// The 8259A interrupt controllers: how many there are and how they are
// triggered, and their re-initialisation for automatic end of interrupt
// during playback and back to normal end of interrupt afterwards.
#include "player/playback.h"

namespace zandor {

namespace {

// The mask port is the base plus one, 0xA1 for the slave, which is how ProgramPIC derives it from
// basePort.
constexpr uint16_t kMasterBase = 0x20;
constexpr uint16_t kSlaveBase = 0xA0;
constexpr uint16_t kSlaveMask = 0xA1;
constexpr uint16_t kDelayPort = 0xEE;  // a write here only lets the controller settle

constexpr uint8_t kBiosSystemServices = 0x15;
constexpr uint8_t kGetConfiguration = 0xC0;
constexpr uint32_t kFeatureByte1 = 5;
constexpr uint8_t kSecondController = 0x40;
// Either of the two bits is enough: DetectMachine tests the masked value against zero, not for
// equality.
constexpr uint8_t kMicroChannel = 0x03;
constexpr uint32_t kModelByte = 0xF000u * 16u + 0xFFFEu;
constexpr uint8_t kModelAt = 0xFC;
constexpr uint8_t kModelSingleControllerFirst = 0xFD;  // PCjr, XT, PC

constexpr uint8_t kIcw1Single = 0x02;
constexpr uint8_t kIcw1NeedsIcw4 = 0x01;

constexpr uint8_t kOneController = 0;
constexpr uint8_t kCascadeEdge = 1;
constexpr uint8_t kCascadeLevel = 2;

// One controller's initialisation words. The two ICW4 values differ only in bit 1, automatic end
// of interrupt, so entering and leaving that mode repeats an otherwise identical sequence.
struct ControllerWords {
  uint16_t base;
  uint8_t icw1, icw2, icw3, icw4Normal, icw4AutoEoi;
};

// ICW1 0x13 has the single bit set, so the ICW3 value here is not sent.
constexpr ControllerWords kSingleMaster{kMasterBase, 0x13, 0x08, 0x00, 0x09, 0x0B};
constexpr ControllerWords kEdgeMaster{kMasterBase, 0x11, 0x08, 0x04, 0x01, 0x03};
constexpr ControllerWords kEdgeSlave{kSlaveBase, 0x11, 0x70, 0x02, 0x01, 0x03};
constexpr ControllerWords kLevelMaster{kMasterBase, 0x19, 0x08, 0x04, 0x01, 0x03};
constexpr ControllerWords kLevelSlave{kSlaveBase, 0x19, 0x70, 0x02, 0x01, 0x03};

// Writing a complemented mask into 0xA1 and reading it back shows whether a
// slave controller answers there.
bool SlaveAnswers(PlatformIO& io) {
  // The complement unmasks the lines that were masked, so no interrupt may arrive until the old
  // mask is back.
  io.DisableInterrupts();
  const uint8_t mask = io.InPort(kSlaveMask);
  const auto probe = static_cast<uint8_t>(~mask);
  io.OutPort(kSlaveMask, probe);
  io.OutPort(kDelayPort, probe);
  const uint8_t readBack = io.InPort(kSlaveMask);
  io.OutPort(kSlaveMask, mask);
  io.EnableInterrupts();
  return readBack == probe;
}

void Program(PlatformIO& io, const ControllerWords& words, bool autoEoi) {
  ProgramPIC(io, words.base, words.icw1, words.icw2, words.icw3, autoEoi ? words.icw4AutoEoi : words.icw4Normal);
}

// The master is set up before the slave, each with interrupts off separately. An unknown machine
// type leaves the controllers untouched.
void Reinitialise(PlatformIO& io, uint8_t machineType, bool autoEoi) {
  switch (machineType) {
    case kOneController: Program(io, kSingleMaster, autoEoi); break;
    case kCascadeEdge:
      Program(io, kEdgeMaster, autoEoi);
      Program(io, kEdgeSlave, autoEoi);
      break;
    case kCascadeLevel:
      Program(io, kLevelMaster, autoEoi);
      Program(io, kLevelSlave, autoEoi);
      break;
    default: break;
  }
}

}  // namespace

// Asks the BIOS first, then the ROM model byte, and probes the hardware only if neither decides.
// With feature byte 0x40 the result is 1, with 0x42 it is 2.
uint8_t DetectMachine(PlatformIO& io) {
  const BiosRegisters config = io.CallBios(kBiosSystemServices, BiosRegisters{.ah = kGetConfiguration});
  if (!config.carry) {
    const uint32_t table = uint32_t{config.es} * 16u + config.bx;
    const uint8_t features = io.Memory().Read(table + kFeatureByte1);
    if ((features & kSecondController) == 0) return kOneController;
    return (features & kMicroChannel) != 0 ? kCascadeLevel : kCascadeEdge;
  }

  const uint8_t model = io.Memory().Read(kModelByte);
  if (model >= kModelSingleControllerFirst) return kOneController;
  if (model == kModelAt) return kCascadeEdge;
  return SlaveAnswers(io) ? kCascadeEdge : kOneController;
}

// ICW1 must come first: after it the controller takes writes to the mask port as ICW2 and onwards.
// Interrupts are on when this returns, whatever their state before.
void ProgramPIC(PlatformIO& io, uint16_t basePort, uint8_t icw1, uint8_t icw2, uint8_t icw3, uint8_t icw4) {
  const auto maskPort = static_cast<uint16_t>(basePort + 1);
  const auto write = [&io](uint16_t port, uint8_t value) {
    io.OutPort(port, value);
    io.OutPort(kDelayPort, value);
  };

  io.DisableInterrupts();
  // ICW1 clears the mask register; keep it and put it back afterwards.
  const uint8_t mask = io.InPort(maskPort);
  write(basePort, icw1);
  write(maskPort, icw2);
  // The controller expects exactly the words ICW1 announces; one too many or too few would shift
  // the meaning of those after it.
  if ((icw1 & kIcw1Single) == 0) write(maskPort, icw3);
  if ((icw1 & kIcw1NeedsIcw4) != 0) write(maskPort, icw4);
  io.OutPort(maskPort, mask);
  io.EnableInterrupts();
}

// TimerHandler sends no end of interrupt, so this must run before it is installed.
void EnterAutoEOI(PlatformIO& io, uint8_t machineType) { Reinitialise(io, machineType, true); }

void LeaveAutoEOI(PlatformIO& io, uint8_t machineType) { Reinitialise(io, machineType, false); }

}  // namespace zandor
