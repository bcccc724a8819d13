// Timer-driven playback of the loaded stream, frame dispatch to the chip
// ports, the interrupt controllers and the keyboard stop handler.
#pragma once

#include <cstdint>

#include "devices/midi_out.h"
#include "platform/platform_io.h"
#include "player/player_state.h"
#include "stream/stream_format.h"
#include "stream/stream_loader.h"

namespace zandor {

// What playback works on, lent by the program for the run: the loaded
// stream and its header image, the chips' ports, the MIDI interface, and the
// stop signal, which Escape and the end of the stream clear.
struct Player {
  PlatformIO& io;
  const PrevHeader& Header;
  StreamState& Stream;
  const PortTable& Ports;
  MidiInterface& MidiOut;
  PlaybackState& Playback;
  volatile uint16_t& RunFlag;
  volatile PlayKey& Key;  // the keyboard handler's: the wait loop takes a pause from it
};

// Sends the frame at StreamCursor to the chips; leaves the cursor at the next delay word.
void PlayFrame(Player& player);
void LoadTimerCount(PlatformIO& io, uint16_t count);
// INT 08h during playback; context is the Player.
void TimerHandler(void* context);
// The second half of ConvertAndPlay: set-up, wait loop, tear-down.
void PlayLoadedStream(Player& player);

// 0: one 8259A, 1: two edge-triggered, 2: two level-triggered.
uint8_t DetectMachine(PlatformIO& io);
void ProgramPIC(PlatformIO& io, uint16_t basePort, uint8_t icw1, uint8_t icw2, uint8_t icw3, uint8_t icw4);
void EnterAutoEOI(PlatformIO& io, uint8_t machineType);
void LeaveAutoEOI(PlatformIO& io, uint8_t machineType);

// What the keyboard handler works on. It records the key for the main flow,
// which acts on it: Escape records Stop, which no later key replaces; N or
// the right arrow Next, B or the left arrow Previous, and these three clear
// RunFlag, so that the work in progress ends; P or the space bar Pause (a
// second press before the main flow has taken it takes it back).
struct StopKey {
  PlatformIO& io;
  volatile uint16_t& RunFlag;
  volatile PlayKey& Key;
  bool Extended = false;  // the last scan code was the prefix E0h
};

// INT 09h for the whole run; context is the StopKey.
void KeyboardHandler(void* context);

}  // namespace zandor
