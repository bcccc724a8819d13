// The run as the user sees it: the command line, the devices, the keyboard
// handler around the whole of ConvertAndPlay, and the final silencing.
#include "driver/zandor.h"

#include <algorithm>
#include <new>
#include <array>
#include <span>

#include "devices/chip_silence.h"
#include "devices/midi_out.h"
#include "devices/sn76489.h"
#include "driver/convert.h"
#include "driver/program_state.h"
#include "driver/track_list.h"
#include "midi/midi_converter.h"
#include "player/playback.h"
#include "player/shadow.h"
#include "stream/far_memory.h"
#include "stream/stream_format.h"
#include "stream/stream_loader.h"
#include "vgm/vgm_header.h"

namespace zandor {

namespace {

constexpr uint8_t kKeyboardVector = 0x09;

bool StartsWith(std::span<const uint8_t> bytes, const std::array<uint8_t, 4>& signature) {
  return std::equal(signature.begin(), signature.end(), bytes.begin());
}

// The stream the converter left open, for the loader to read and close.
FileHandle TakeConvertedStream(ProgramState& state) {
  const FileHandle stream = state.ConvertedStream;
  state.ConvertedStream = FileHandle{};
  return stream;
}

// Whether a replacement of `name` can be made: one is made and dropped.
bool CanCreate(PlatformIO& io, const char* name) {
  const FileHandle probe = io.CreateReplacement(name);
  if (!probe) return false;
  io.CloseFile(probe);
  return true;
}

// Where this run writes its stream: "out.pre" in the current folder or, when
// nothing can be made there (a CD-ROM, a read-only mount), in the first
// folder for temporary files that takes it, which one line names. When none
// does, no name: the stream is made in DOS memory, which one line says, and
// nothing is written to any drive.
const char* StreamFileName(ProgramState& state) {
  PlatformIO& io = state.io;
  if (CanCreate(io, kPreprocessedName)) return kPreprocessedName;
  std::array<char, 128>& path = state.StreamPath;
  constexpr std::size_t kNameSize = 8;  // "out.pre" and its NUL
  for (uint8_t index = 0; io.TemporaryFolder(index, path); ++index) {
    std::size_t length = 0;
    while (length < path.size() && path[length] != '\0') ++length;
    if (length == 0 || length + kNameSize > path.size()) continue;
    for (std::size_t i = 0; i < kNameSize; ++i) path[length + i] = kPreprocessedName[i];
    if (CanCreate(io, path.data())) {
      Printf(io, "Cannot create %s here, writing %s!\n", kPreprocessedName, path.data());
      return path.data();
    }
    path[length] = '\0';
    if (!io.FolderExists(path.data())) Printf(io, "No folder %s for %s!\n", path.data(), kPreprocessedName);
  }
  Printf(io, "Cannot create %s here, converting into memory!\n", kPreprocessedName);
  return nullptr;
}

bool LoadStream(ProgramState& state, const char* name, FileHandle opened = {}) {
  return LoadPreprocessed(state.io, state.Header, state.Stream, state.RunFlag, name, opened);
}

// The stream that the converter made: its file, or its body in memory.
bool LoadConverted(ProgramState& state, const char* name) {
  if (name != nullptr) return LoadStream(state, name, TakeConvertedStream(state));
  const FarPtr body = state.ConvertedBody;
  state.ConvertedBody = FarPtr{};
  return LoadMemoryStream(state.io, state.Header, state.Stream, state.RunFlag, body);
}

}  // namespace

InputKind DetectFileType(PlatformIO& io, FileHandle stream) {
  std::array<uint8_t, 16> head{};
  const std::size_t got = io.ReadFile(stream, head);
  io.SeekFile(stream, 0, SeekOrigin::Start);
  if (got < kVgmSignature.size()) return InputKind::Unsupported;

  if (StartsWith(head, kVgmSignature)) return InputKind::Vgm;
  if (StartsWith(head, kMidiSignature)) return InputKind::Midi;
  if (StartsWith(head, kStreamSignature)) return InputKind::Preprocessed;
  return InputKind::Unsupported;
}

int ConvertAndPlay(ProgramState& state, const char* name) {
  PlatformIO& io = state.io;
  const FileHandle input = io.OpenFile(name, "rb");
  if (!input) {
    // The file was there a moment ago; without it there is nothing to play.
    Printf(io, "File not found: %s!\n", name);
    return kExitFailed;
  }

  state.Frames.MemoryShort = false;
  bool loaded = false;
  const InputKind kind = DetectFileType(io, input);
  switch (kind) {
    case InputKind::Preprocessed:
      io.CloseFile(input);
      loaded = LoadStream(state, name);
      break;
    case InputKind::Midi:
    case InputKind::Vgm: {
      const char* output = StreamFileName(state);
      const bool written = ConvertFile(state, kind, input, output);
      io.CloseFile(input);
      loaded = written && LoadConverted(state, output);
      break;
    }
    case InputKind::Unsupported:
      io.CloseFile(input);
      Printf(io, "Unsupported file!\n");
      return kExitFailed;
  }

  if (!loaded) return kExitFailed;
  // N or B while it converted: the next track, or the one before, instead.
  if (state.Key == PlayKey::Next || state.Key == PlayKey::Previous) return kExitPlayed;
  if (state.Playback.Shadows != nullptr) ResetShadows(*state.Playback.Shadows);
  io.ShowLength(state.Stream.Ticks);
  if (state.Loop.Passes != 0) io.ShowLoop(state.Loop.Passes, state.Loop.LoopStartTicks, state.Loop.FadeStartTicks);
  Player player = PlayerOf(state);
  PlayLoadedStream(player);
  MidiOutSayWhenGone(io, state.MidiOut);
  return state.Stream.ReadFailed || state.Frames.MemoryShort ? kExitFailed : kExitPlayed;
}

namespace {

// What a track leaves sounding stops before the next one starts.
void SilenceBetweenTracks(ProgramState& state) {
  ReleaseStream(state.io, state.Stream);
  if (state.Playback.Played) SilenceCountedChips(state.io, state.Header, state.Ports, state.MidiOut);
  state.Playback.Played = false;
  SN76489Silence(state.io, state.Ports[PortIndex(ChipKind::SN76489, 0)]);
}

// Each track in turn, until the list ends or Escape stops the run; N goes on
// to the next track at once, B back to the one before (the first again when
// it is the first). The statuses of the tracks played, combined.
int PlayTracks(ProgramState& state) {
  PlatformIO& io = state.io;
  int status = kExitPlayed;
  const TrackList& list = state.Tracks;
  char path[kTrackPathSize];
  bool first = true;
  for (uint16_t index = 0; index < list.Count;) {
    if (!first) SilenceBetweenTracks(state);
    first = false;
    // Escape stops the run whenever it comes; every other stop ends a track.
    io.DisableInterrupts();
    const bool stopped = state.Key == PlayKey::Stop;
    state.RunFlag = 1;
    io.EnableInterrupts();
    if (stopped) return status;
    const char* name = TrackPath(io, list, index, path);
    if (list.Count > 1) {
      Printf(io, "Track %u/%u: %s\n", index + 1u, unsigned{list.Count}, name);
      io.ShowTrack(static_cast<uint16_t>(index + 1), list.Count);
    }
    state.Loop = LoopNote{};
    status |= ConvertAndPlay(state, name);
    io.DisableInterrupts();
    const PlayKey key = state.Key;
    if (key == PlayKey::Next || key == PlayKey::Previous) state.Key = PlayKey::None;
    io.EnableInterrupts();
    if (key != PlayKey::Previous) {
      ++index;
    } else if (index > 0) {
      --index;
    }
  }
  return status;
}

}  // namespace

int ZandorMain(ProgramState& state, int argc, char** argv) {
  PlatformIO& io = state.io;
  if (argc < 2) {
    Printf(io, "Usage: Zandor <file> <port>\n");
    return kExitFailed;
  }
  const int names = MusicArguments(io, argc, argv);
  TrackList& list = state.Tracks;
  if (!ReadTrackList(io, names, argv + 1, list)) return kExitFailed;
  if (list.Single != nullptr) {
    const FileHandle probe = io.OpenFile(list.Single, "rb");
    if (!probe) {
      Printf(io, "File not found: %s!\n", list.Single);
      return kExitFailed;
    }
    io.CloseFile(probe);
  } else if (list.Count == 0) {
    Printf(io, "Nothing to play!\n");
    return kExitFailed;
  }

  RunSettings& settings = state.Settings;
  if (names < argc - 1) ParsePortArgument(argv[argc - 1], settings.Port);
  uint16_t& firstPort = state.Ports[PortIndex(ChipKind::SN76489, 0)];
  firstPort = settings.Port;
  Printf(io, "Using SN76489 at port %Xh\n", unsigned{firstPort});
  ReadEnvironmentSettings(io, settings);

  SN76489Enable(io);
  state.MidiOut = MidiOutStart(io, settings.Midi);
  // The shadows of the chips' registers, for a pause; without room for them
  // a pause silences the chips, and its end gives them nothing back.
  void* shadows = io.NearAllocate(sizeof(ChipShadows));
  if (shadows != nullptr) state.Playback.Shadows = new (shadows) ChipShadows();

  state.SavedKeyboardVector = io.GetVector(kKeyboardVector);
  StopKey stopKey = StopKeyOf(state);
  io.SetVector(kKeyboardVector, InterruptVector{&KeyboardHandler, &stopKey});
  const int status = PlayTracks(state);
  io.SetVector(kKeyboardVector, state.SavedKeyboardVector);

  ReleaseStream(io, state.Stream);
  FreeTrackList(io, list);
  io.NearFree(state.Playback.Shadows);
  state.Playback.Shadows = nullptr;

  // What the played stream left sounding on its other chips stops first.
  if (state.Playback.Played) SilenceCountedChips(io, state.Header, state.Ports, state.MidiOut);
  MidiOutStop(io, state.MidiOut);
  // The SN76489 is silenced twice: once on its own, then on the way to the
  // timer's speaker.
  SN76489Silence(io, firstPort);
  SN76489Shutdown(io, firstPort);
  return status;
}

}  // namespace zandor
