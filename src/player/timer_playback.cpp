// Playback under the timer interrupt. Counter 0 runs in mode 2, where a count
// written during a period takes effect only at the next reload: the interrupt
// that plays frame k loads the delay that separates frame k+1 from frame k+2.
//
// A body larger than memory plays through a ring that the wait loop refills
// (ReadStreamAhead). TimerHandler plays a frame only when it lies wholly in
// memory; when the reading has fallen behind it waits in short periods and
// then goes on with the delays as they stand, so the music holds still for a
// moment rather than play bytes that are not there.
#include "player/playback.h"

#include "devices/chip_silence.h"
#include "devices/sn76489.h"
#include "player/shadow.h"

namespace zandor {

namespace {

constexpr uint16_t kPitCounter0 = 0x40;
constexpr uint16_t kPitControl = 0x43;
constexpr uint8_t kCounter0RateGenerator = 0x34;  // counter 0, low then high byte, mode 2, binary
constexpr uint8_t kCounter0SquareWave = 0x36;     // counter 0, low then high byte, mode 3, binary
constexpr uint8_t kLatchCounter0 = 0x00;          // counter 0's count held for reading, low then high byte
constexpr uint16_t kMasterMask = 0x21;
constexpr uint8_t kIrq0 = 0x01;
constexpr uint8_t kTimerVector = 0x08;
// While the frame due has not been read whole: 1 ms periods until it has.
constexpr uint16_t kStallTicks = 1193;
// The BIOS counts a tick of its time of day every 65536 timer ticks (18.2 Hz).
constexpr uint32_t kBiosTickPeriod = 0x10000;

// A delay word, low byte first, each byte through the cursor so that the word
// may straddle a 64 KB boundary or the end of the ring.
uint16_t NextDelayWord(Player& player) {
  RealModeMemory& memory = player.io.Memory();
  const uint8_t low = NextStreamByte(memory, player.Stream);
  const uint8_t high = NextStreamByte(memory, player.Stream);
  return static_cast<uint16_t>(low | (high << 8));
}

// Loads the period that follows the one running.
void LoadPeriod(Player& player, uint16_t count) {
  LoadTimerCount(player.io, count);
  player.Playback.LoadedPeriod = count == 0 ? kBiosTickPeriod : count;
}

// At each IRQ0: the period that has just ended counts towards the BIOS's
// time of day, and once it owes the BIOS a tick, the interrupt goes on to the
// BIOS's own handler, which counts it (and does the rest of its 18.2 Hz
// work), as it would have without the program.
void KeepBiosTime(Player& player) {
  PlaybackState& playback = player.Playback;
  playback.UncountedTicks += playback.RunningPeriod;
  playback.RunningPeriod = playback.LoadedPeriod;
  if (playback.UncountedTicks < kBiosTickPeriod) return;
  playback.UncountedTicks -= kBiosTickPeriod;
  player.io.PassInterrupt(playback.SavedTimerVector);
}

void SetUp(Player& player) {
  PlatformIO& io = player.io;
  player.Playback.MachineType = DetectMachine(io);
  EnterAutoEOI(io, player.Playback.MachineType);

  io.DisableInterrupts();
  io.OutPort(kPitControl, kCounter0RateGenerator);
  const uint8_t mask = io.InPort(kMasterMask);
  io.OutPort(kMasterMask, static_cast<uint8_t>(mask | kIrq0));
  // Count 1 runs out at once and W0 becomes the first period; the request
  // raised on the way waits at the masked IRQ0, so frame 0 plays as soon as
  // IRQ0 is unmasked below.
  LoadTimerCount(io, 1);
  player.Playback.LastDelay = NextDelayWord(player);
  player.Playback.Stalled = false;
  player.Playback.Paused = false;
  player.Playback.ResumeTicks = 0;
  LoadPeriod(player, player.Playback.LastDelay);
  // How far the BIOS's own period had run is not known: half of it, so that
  // the time of day comes out within half a tick either way.
  player.Playback.RunningPeriod = 1;
  player.Playback.UncountedTicks = kBiosTickPeriod / 2;
  player.Playback.SavedTimerVector = io.GetVector(kTimerVector);
  io.SetVector(kTimerVector, InterruptVector{&TimerHandler, &player});
  io.EnableInterrupts();
  io.OutPort(kMasterMask, mask);
}

// Every chip that the stream counts, the SN76489s too, put to silence.
void SilenceChips(Player& player) {
  PlatformIO& io = player.io;
  SilenceCountedChips(io, player.Header, player.Ports, player.MidiOut);
  const int sn76489s = player.Header.Count(CountIndex::SN76489);
  for (int i = 0; i < sn76489s && i < kInstances; ++i) {
    SN76489Silence(io, player.Ports[PortIndex(ChipKind::SN76489, i)]);
  }
}

// P or the space bar, taken from the keyboard handler's record. The pause
// begins at once: the frame due is held and the chips are silenced. At its
// end the chips get back what the stream had written, and the held frame
// plays one period later, the frames after it spaced as before.
void TogglePause(Player& player) {
  PlatformIO& io = player.io;
  PlaybackState& playback = player.Playback;
  io.DisableInterrupts();
  const bool asked = player.Key == PlayKey::Pause;
  if (asked) player.Key = PlayKey::None;
  const bool pausing = asked && !playback.Paused;
  if (pausing) {
    // What is left of the period running: the held frame waits as long
    // again after the pause. The control word starts the counter afresh,
    // in stall periods, so the frame due does not play.
    playback.Paused = true;
    io.OutPort(kPitControl, kLatchCounter0);
    const uint8_t low = io.InPort(kPitCounter0);
    playback.ResumeTicks = static_cast<uint16_t>(low | io.InPort(kPitCounter0) << 8);
    io.OutPort(kPitControl, kCounter0RateGenerator);
    LoadPeriod(player, kStallTicks);
    // The period cut short counts towards the BIOS's time as far as it ran.
    if (playback.RunningPeriod > playback.ResumeTicks) {
      playback.UncountedTicks += playback.RunningPeriod - playback.ResumeTicks;
    }
    playback.RunningPeriod = kStallTicks;
  }
  io.EnableInterrupts();
  if (!asked) return;
  if (pausing) {
    SilenceChips(player);
    io.ShowPaused(true);
    return;
  }
  if (playback.Shadows != nullptr) {
    RestoreShadows(io, *playback.Shadows, player.Header, player.Ports, player.MidiOut);
  }
  io.ShowPaused(false);
  io.DisableInterrupts();
  playback.Paused = false;
  if (!playback.Stalled) playback.ResumeTicks = 0;  // no frame was held
  io.EnableInterrupts();
}

void WaitForEnd(Player& player) {
  const StreamState& stream = player.Stream;
  while (player.RunFlag != 0) {
    TogglePause(player);
    player.io.Halt();
    ReadStreamAhead(player.io, player.Stream, player.RunFlag);
    player.io.ShowProgress();
    if (stream.Reading == 0 && stream.ReadyFrames == 0) player.RunFlag = 0;
  }
}

void TearDown(Player& player) {
  PlatformIO& io = player.io;
  io.SetVector(kTimerVector, player.Playback.SavedTimerVector);
  io.OutPort(kPitControl, kCounter0SquareWave);
  LoadTimerCount(io, 0);  // 65536: the system's 18.2 Hz
  LeaveAutoEOI(io, player.Playback.MachineType);
}

}  // namespace

void LoadTimerCount(PlatformIO& io, uint16_t count) {
  io.OutPort(kPitCounter0, static_cast<uint8_t>(count));
  io.OutPort(kPitCounter0, static_cast<uint8_t>(count >> 8));
}

void TimerHandler(void* context) {
  Player& player = *static_cast<Player*>(context);
  StreamState& stream = player.Stream;
  PlaybackState& playback = player.Playback;
  KeepBiosTime(player);
  // After Escape nothing more is played, however long the wait loop's
  // reading takes to notice; nor after the last frame. A period shorter than
  // this handler's own time would bring the next interrupt in before the main
  // flow could run, again and again: the periods from here on are long.
  if (player.RunFlag == 0 || (stream.ReadyFrames == 0 && stream.Reading == 0)) {
    if (playback.LoadedPeriod < kStallTicks) LoadPeriod(player, kStallTicks);
    return;
  }
  if (playback.Paused) {
    // Nothing plays; the frame due waits as it waits for the reading.
    playback.Stalled = true;
    LoadPeriod(player, kStallTicks);
    return;
  }
  if (stream.ReadyFrames == 0) {
    // The reading is behind.
    playback.Stalled = true;
    LoadPeriod(player, kStallTicks);
    return;
  }
  if (playback.Stalled) {
    // After a pause the held frame first waits out what was left of its
    // period when the pause began, less the short period running.
    if (playback.ResumeTicks > kStallTicks) {
      LoadPeriod(player, static_cast<uint16_t>(playback.ResumeTicks - kStallTicks));
      playback.ResumeTicks = 0;
      return;
    }
    // The frame is whole now, but the period running is a short one: the
    // frame plays when it ends, with its own delay (the word before its
    // groups) as the period that follows, so the frames keep their spacing.
    playback.ResumeTicks = 0;
    playback.Stalled = false;
    LoadPeriod(player, playback.LastDelay);
    return;
  }
  PlayFrame(player);
  playback.LastDelay = NextDelayWord(player);
  LoadPeriod(player, playback.LastDelay);
  stream.ReadyFrames = stream.ReadyFrames - 1;
  // No end of interrupt: the controllers run in automatic EOI mode.
}

void PlayLoadedStream(Player& player) {
  player.Playback.Played = true;
  SetUp(player);
  WaitForEnd(player);
  TearDown(player);
}

}  // namespace zandor
