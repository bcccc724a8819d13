// Where the MIDI bytes go: the interface on the parallel port, or an MPU-401
// in UART mode, as ZANDOR_MIDI or BLASTER choose.
//
//   ZANDOR_MIDI=lpt          the parallel-port interface at 378h
//   ZANDOR_MIDI=mpu401       an MPU-401 at 330h
//   ZANDOR_MIDI=mpu401@PORT  an MPU-401 at PORT (hex, 100 to FFFE)
//   unset or empty           the MPU-401 at BLASTER's P port (P330) when one
//                            is named and it answers; else the parallel port
//
// No port is probed unless one of the two variables names it: another card
// may sit at 330h. An MPU-401 that does not answer leaves the parallel port.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "devices/lpt_midi.h"
#include "platform/platform_io.h"
#include "stream/far_ptr.h"

namespace zandor {

enum class MidiInterfaceKind : uint8_t { Lpt, Mpu401 };

struct MidiInterface {
  MidiInterfaceKind kind = MidiInterfaceKind::Lpt;
  uint16_t port = LptMidiPort;
  // Bytes that an MPU-401 dropped in a row, never having room for them; at
  // kMpu401GoneAfterDrops it counts as gone and is no longer waited for.
  uint8_t dropped = 0;
  bool goneTold = false;  // its line was printed
};

inline constexpr const char* kMidiSettingName = "ZANDOR_MIDI";
inline constexpr const char* kBlasterName = "BLASTER";

// A ZANDOR_MIDI value, letters in either case. False for anything else.
bool ParseMidiSetting(std::string_view text, MidiInterface& midi);
// The MPU-401 port of a BLASTER value ("A220 I5 D1 H5 P330 T6"); false when
// it names none, or none from 100h to FFFEh.
bool ParseBlasterMidiPort(std::string_view text, uint16_t& port);
// The line for a ZANDOR_MIDI value that ParseMidiSetting refuses, the value
// shown with its control characters and backslashes escaped, into `line`
// (cut to fit, always ending in a NUL).
void DescribeBadMidiSetting(std::string_view text, std::span<char> line);

// The interface that the two variables ask for, and whether ZANDOR_MIDI
// itself names it. A bad ZANDOR_MIDI gets its line and counts as unset.
struct MidiChoice {
  MidiInterface wanted{};
  bool named = false;
};
MidiChoice ReadMidiChoice(PlatformIO& io);
// Starts the chosen interface (UART mode and General MIDI System On) and
// says which it is, on one line, unless it is the parallel port.
MidiInterface MidiOutStart(PlatformIO& io, const MidiChoice& choice);
void MidiOutWriteData(PlatformIO& io, MidiInterface& midi, uint8_t byte);
void MidiOutWriteBlock(PlatformIO& io, MidiInterface& midi, uint16_t count, FarPtr source);
// After playback: one line, once, when the MPU-401 stopped taking bytes.
void MidiOutSayWhenGone(PlatformIO& io, MidiInterface& midi);
// The run's last access to the interface: an MPU-401 is reset, out of UART
// mode; the parallel port is left as it is.
void MidiOutStop(PlatformIO& io, const MidiInterface& midi);

}  // namespace zandor
