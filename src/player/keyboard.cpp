// INT 09h for the whole run: Escape stops the work in progress, every other
// key is taken from the keyboard and dropped.
#include "player/playback.h"

namespace zandor {

namespace {

constexpr uint16_t kKeyboardData = 0x60;
constexpr uint16_t kSystemControlB = 0x61;
constexpr uint8_t kKeyboardAcknowledge = 0x80;
constexpr uint8_t kEscapePressed = 0x01;
constexpr uint16_t kMasterCommand = 0x20;
constexpr uint8_t kNonSpecificEoi = 0x20;

}  // namespace

void KeyboardHandler(void* context) {
  const StopKey& stop = *static_cast<const StopKey*>(context);
  PlatformIO& io = stop.io;

  const uint8_t scanCode = io.InPort(kKeyboardData);
  // Pulse bit 7 of port B to acknowledge the scan code; it is left clear.
  const uint8_t portB = io.InPort(kSystemControlB);
  io.OutPort(kSystemControlB, static_cast<uint8_t>(portB | kKeyboardAcknowledge));
  io.OutPort(kSystemControlB, portB & static_cast<uint8_t>(~kKeyboardAcknowledge));

  if (scanCode == kEscapePressed) {
    stop.RunFlag = 0;
    stop.Key = PlayKey::Stop;
  }

  // Needed while the controllers run in normal mode; in automatic EOI mode
  // it finds nothing in service.
  io.OutPort(kMasterCommand, kNonSpecificEoi);
}

}  // namespace zandor
