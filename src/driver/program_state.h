// Everything the program keeps between its routines, in one place, so that a
// fresh program can run against a fresh machine. The routines below the
// driver never see it whole: each is lent the parts it works on.
#pragma once

#include <array>
#include <cstdint>

#include "devices/midi_out.h"
#include "driver/settings.h"
#include "driver/track_list.h"
#include "midi/midi_state.h"
#include "platform/platform_io.h"
#include "player/playback.h"
#include "player/player_state.h"
#include "stream/chip_kinds.h"
#include "stream/conversion.h"
#include "stream/frame_builder.h"
#include "stream/stream_format.h"
#include "stream/stream_loader.h"
#include "midi/midi_converter.h"
#include "vgm/vgm_converter.h"
#include "vgm/vgm_loop.h"

namespace zandor {

struct ProgramState {
  explicit ProgramState(PlatformIO& platform) : io(platform), Frames(platform) {}
  ProgramState(const ProgramState&) = delete;
  ProgramState& operator=(const ProgramState&) = delete;

  PlatformIO& io;
  RunSettings Settings;  // read once at the start of the run

  // The one stop signal: cleared by Escape, by the VGM end command and at the
  // end of the stream; set again by the loader. Handlers change it between any
  // two instructions of the main flow, so every test reads it afresh.
  volatile uint16_t RunFlag = 1;
  // The key that the main flow has still to act on, recorded by the keyboard handler.
  volatile PlayKey Key = PlayKey::None;
  InterruptVector SavedKeyboardVector{};

  PrevHeader Header;  // the single in-memory image of the stream header
  FrameBuilder Frames;
  StreamState Stream;
  // The stream file a converter has just made, open at its start, so that
  // the loader reads this run's own stream whatever has since been put at
  // its name. A conversion closes the one kept before it.
  FileHandle ConvertedStream{};
  // Or the body of the stream a converter has just made in memory, when no
  // folder takes "out.pre" (Header.BodySize bytes; the loader takes it).
  FarPtr ConvertedBody{};
  // Where this run writes "out.pre" when the current folder cannot take it:
  // a folder for temporary files, then the name (DOS paths stop at 128).
  std::array<char, 128> StreamPath{};
  MidiState Midi;
  MidiInterface MidiOut;  // where the MIDI bytes go, chosen at start-up
  PortTable Ports = kDefaultPortTable;
  PlaybackState Playback;
  // Where a looped VGM track's passes and fade lie in its stream, for the
  // host's status line (Passes 0: it does not loop).
  LoopNote Loop;
  TrackList Tracks;  // what the command line names; the names in a DOS block
};

// What the converters, the player and the keyboard handler work on, lent from
// the program's state.
inline Conversion ConversionOf(ProgramState& state) {
  return {state.io, state.Frames, state.Header, state.RunFlag, state.ConvertedStream, state.ConvertedBody};
}
inline Player PlayerOf(ProgramState& state) {
  return {state.io, state.Header, state.Stream, state.Ports, state.MidiOut, state.Playback, state.RunFlag, state.Key};
}
inline StopKey StopKeyOf(ProgramState& state) { return {state.io, state.RunFlag, state.Key}; }

}  // namespace zandor
