// INT 09h for the whole run: it takes every scan code from the keyboard and
// records the keys that the main flow acts on (playback.h); every other key
// is dropped.
#include "player/playback.h"

namespace zandor {

namespace {

constexpr uint16_t kKeyboardData = 0x60;
constexpr uint16_t kSystemControlB = 0x61;
constexpr uint8_t kKeyboardAcknowledge = 0x80;
constexpr uint16_t kMasterCommand = 0x20;
constexpr uint8_t kNonSpecificEoi = 0x20;

// Set 1 make codes. The arrows come after the prefix E0h on an enhanced
// keyboard, and without it from the keypad (with Num Lock off, and on the
// 83-key keyboard of the PC and the XT).
constexpr uint8_t kExtendedPrefix = 0xE0;
constexpr uint8_t kEscape = 0x01;
constexpr uint8_t kLetterP = 0x19;
constexpr uint8_t kLetterB = 0x30;
constexpr uint8_t kLetterN = 0x31;
constexpr uint8_t kSpace = 0x39;
constexpr uint8_t kLeftArrow = 0x4B;
constexpr uint8_t kRightArrow = 0x4D;

PlayKey KeyOf(uint8_t scanCode, bool extended) {
  switch (scanCode) {
    case kLeftArrow: return PlayKey::Previous;
    case kRightArrow: return PlayKey::Next;
    default: break;
  }
  // The other keys of an enhanced keyboard's prefix are not these.
  if (extended) return PlayKey::None;
  switch (scanCode) {
    case kEscape: return PlayKey::Stop;
    case kLetterN: return PlayKey::Next;
    case kLetterB: return PlayKey::Previous;
    case kLetterP:
    case kSpace: return PlayKey::Pause;
    default: return PlayKey::None;
  }
}

}  // namespace

void KeyboardHandler(void* context) {
  StopKey& stop = *static_cast<StopKey*>(context);
  PlatformIO& io = stop.io;

  const uint8_t scanCode = io.InPort(kKeyboardData);
  // Pulse bit 7 of port B to acknowledge the scan code; it is left clear.
  const uint8_t portB = io.InPort(kSystemControlB);
  io.OutPort(kSystemControlB, static_cast<uint8_t>(portB | kKeyboardAcknowledge));
  io.OutPort(kSystemControlB, portB & static_cast<uint8_t>(~kKeyboardAcknowledge));

  const bool extended = stop.Extended;
  stop.Extended = scanCode == kExtendedPrefix;
  const PlayKey key = KeyOf(scanCode, extended);
  const PlayKey recorded = stop.Key;
  if (key == PlayKey::Stop) {
    stop.Key = key;
    stop.RunFlag = 0;
  } else if (key == PlayKey::Pause) {
    if (recorded == PlayKey::None || recorded == PlayKey::Pause) {
      stop.Key = recorded == PlayKey::Pause ? PlayKey::None : PlayKey::Pause;
    }
  } else if (key != PlayKey::None && recorded != PlayKey::Stop) {
    stop.Key = key;
    stop.RunFlag = 0;
  }

  // Needed while the controllers run in normal mode; in automatic EOI mode
  // it finds nothing in service.
  io.OutPort(kMasterCommand, kNonSpecificEoi);
}

}  // namespace zandor
