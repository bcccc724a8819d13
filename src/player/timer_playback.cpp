// Playback under the timer interrupt. Counter 0 runs in mode 2, where a count
// written during a period takes effect only at the next reload: the interrupt
// that plays frame k loads the delay that separates frame k+1 from frame k+2.
// The counter runs on from period to period, so the time is the sum of the
// periods loaded, and the handler keeps the time of the next frame against it
// (Lead): a frame is played when it is due, every frame due is played in the
// same interrupt, and the count loaded brings the interrupt after next to the
// next frame not played. No period is shorter than an interrupt takes to
// serve, so a count is always written before the reload it is meant for.
//
// When the period running is short, the handler watches the counter: after
// each frame it reads how far the period has gone (the counter latched) and
// whether it has ended (IRQ0 requested again), plays the frames that have
// fallen due meanwhile, and loads the next count while there is time. If the
// period ended during its work, the 8254 runs it again, and the interrupt
// already requested loads the count to follow: no time is lost, as long as
// no frame takes longer than the period.
//
// A body larger than memory plays through a ring that the wait loop refills
// (ReadStreamAhead). TimerHandler plays a frame only when it lies wholly in
// memory; when the reading has fallen behind it waits in short periods and
// then goes on with the delays as they stand, so the music holds still for a
// moment rather than play bytes that are not there.
#include "player/playback.h"

#include <algorithm>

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
constexpr uint16_t kMasterCommand = 0x20;
constexpr uint8_t kReadRequests = 0x0A;  // OCW3: the next read of the command port gives the request register
constexpr uint16_t kMasterMask = 0x21;
constexpr uint8_t kIrq0 = 0x01;
constexpr uint8_t kTimerVector = 0x08;
// While the frame due has not been read whole: 1 ms periods until it has.
constexpr uint16_t kStallTicks = 1193;
// The BIOS counts a tick of its time of day every 65536 timer ticks (18.2 Hz).
constexpr uint32_t kBiosTickPeriod = 0x10000;
// The longest period: a count of 0.
constexpr uint32_t kLongestPeriod = 0x10000;
// No period is shorter (80 us): the slowest PC the program runs on (a
// 286-speed one) reaches the handler's first look at the counter within it.
// Frames closer together are sent in one interrupt.
constexpr uint32_t kShortestPeriod = 96;
// A period shorter than this (1.7 ms) might end while the handler works: the
// handler watches the counter. A longer one is left to run.
constexpr uint32_t kWatchBelow = 2048;
// A count written this close to the end of the period running could miss
// its reload: the handler lets the period end.
constexpr uint32_t kWriteGuard = 24;
// A latch this close to the end of a period may have come before the reload
// that the request register then shows: the counter is read again.
constexpr uint32_t kRaceTicks = 16;
// How often the handler reads the counter for the period to end.
constexpr int kEndWaitReads = 16;

// A delay word, low byte first, each byte through the cursor so that the word
// may straddle a 64 KB boundary or the end of the ring.
uint16_t NextDelayWord(Player& player) {
  RealModeMemory& memory = player.io.Memory();
  const uint8_t low = NextStreamByte(memory, player.Stream);
  const uint8_t high = NextStreamByte(memory, player.Stream);
  return static_cast<uint16_t>(low | (high << 8));
}

// A delay word's ticks: 0 stands for 65536.
uint32_t DelayTicks(uint16_t delay) { return delay == 0 ? kLongestPeriod : delay; }

uint32_t Clamp(int32_t ticks, uint32_t shortest) {
  if (ticks < static_cast<int32_t>(shortest)) return shortest;
  return ticks > static_cast<int32_t>(kLongestPeriod) ? kLongestPeriod : static_cast<uint32_t>(ticks);
}

// Loads the period that follows the one running, no shorter than an
// interrupt takes to serve.
void LoadPeriod(Player& player, uint32_t ticks) {
  const uint32_t count = ticks < kShortestPeriod ? kShortestPeriod : ticks;
  LoadTimerCount(player.io, static_cast<uint16_t>(count));  // 65536 as 0
  player.Playback.LoadedPeriod = count;
}

// The period to follow the one running, so that the interrupt after next
// comes when the next frame that it does not play falls due: the next frame
// itself when the next interrupt comes before it, else the one after it.
uint32_t NextPeriod(const PlaybackState& playback) {
  const int32_t after = playback.Lead - static_cast<int32_t>(playback.RunningPeriod);
  const int32_t until = after > 0 ? after : after + static_cast<int32_t>(DelayTicks(playback.LastDelay));
  return Clamp(until, playback.ServeTicks);
}

// Plays the next frame; the frame after it is then the next.
void PlayNextFrame(Player& player) {
  PlaybackState& playback = player.Playback;
  PlayFrame(player);
  playback.Lead += static_cast<int32_t>(DelayTicks(playback.LastDelay));
  playback.LastDelay = NextDelayWord(player);
  player.Stream.ReadyFrames = player.Stream.ReadyFrames - 1;
}

// How far the time has gone since the period running began with this
// interrupt, and whether that period has ended: the 8254 then runs it again
// (the handler has loaded no other count yet), `repeats` times whole.
struct PeriodState {
  uint32_t elapsed = 0;
  bool ended = false;
  uint32_t repeats = 0;
};

uint32_t LatchedCount(PlatformIO& io) {
  io.OutPort(kPitControl, kLatchCounter0);
  const uint8_t low = io.InPort(kPitCounter0);
  const uint32_t count = low | uint32_t{io.InPort(kPitCounter0)} << 8;
  return count == 0 ? kLongestPeriod : count;
}

// The counter latched, then the request register: IRQ0 requested again
// means that the period running has ended. Read after `last`: a count much
// higher than then means that the period began once more (DOSBox's counter
// may read a little higher than a moment before). The counter is read only
// while no count has been written in the period running, as an 8254 reports
// the count it counts, and DOSBox the one written last.
PeriodState ReadPeriod(Player& player, const PeriodState& last) {
  PlatformIO& io = player.io;
  const uint32_t running = player.Playback.RunningPeriod;
  for (;;) {
    const uint32_t count = LatchedCount(io);
    io.OutPort(kMasterCommand, kReadRequests);
    const bool requested = (io.InPort(kMasterCommand) & kIrq0) != 0;
    const uint32_t into = count < running ? running - count : 0;
    if (!requested) return {into, false, 0};
    if (count <= kRaceTicks) continue;
    PeriodState now{0, true, last.ended ? last.repeats : 0};
    now.elapsed = running * (now.repeats + 1) + into;
    if (now.elapsed + kRaceTicks < last.elapsed) {
      ++now.repeats;
      now.elapsed += running;
    }
    return now;
  }
}

// The frames due in a short period, the counter watched; what an interrupt
// takes to serve is what the first frame took.
void PlayWatching(Player& player) {
  PlaybackState& playback = player.Playback;
  PlayNextFrame(player);
  PeriodState period = ReadPeriod(player, {});
  playback.ServeTicks = std::min(std::max(period.elapsed + kWriteGuard, kShortestPeriod), kWatchBelow - 1);
  while (player.Stream.ReadyFrames != 0 && playback.Lead <= static_cast<int32_t>(period.elapsed)) {
    PlayNextFrame(player);
    period = ReadPeriod(player, period);
  }
  // Too close to the end of the period for a count to be sure of its
  // reload: the period is let end.
  for (int i = 0; i < kEndWaitReads && !period.ended && playback.RunningPeriod - period.elapsed <= kWriteGuard; ++i) {
    period = ReadPeriod(player, period);
  }
  if (!period.ended) {
    LoadPeriod(player, NextPeriod(playback));
    return;
  }
  // The next interrupt, already requested, ends the period, which runs
  // again; the times it ran whole since are counted here, and that interrupt
  // loads the count to follow.
  const uint32_t repeated = period.repeats * playback.RunningPeriod;
  playback.Lead -= static_cast<int32_t>(repeated);
  playback.UncountedTicks += repeated;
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
  PlaybackState& playback = player.Playback;
  playback.LastDelay = NextDelayWord(player);
  playback.Stalled = false;
  playback.Paused = false;
  playback.ResumeTicks = 0;
  playback.ServeTicks = kShortestPeriod;
  LoadPeriod(player, DelayTicks(playback.LastDelay));
  // How far the BIOS's own period had run is not known: half of it, so that
  // the time of day comes out within half a tick either way. Frame 0 is due
  // when the count of 1 runs out.
  playback.RunningPeriod = 1;
  playback.Lead = 1;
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

// The frame that waits is due when the period running ends.
void Hold(Player& player, uint32_t ticks) {
  player.Playback.Stalled = true;
  LoadPeriod(player, ticks);
  player.Playback.Lead = static_cast<int32_t>(player.Playback.RunningPeriod);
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
  // No end of interrupt: the controllers run in automatic EOI mode.
  playback.Lead -= static_cast<int32_t>(playback.RunningPeriod);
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
    Hold(player, kStallTicks);
    return;
  }
  if (stream.ReadyFrames == 0) {
    // The reading is behind.
    Hold(player, kStallTicks);
    return;
  }
  if (playback.Stalled) {
    // After a pause the held frame first waits out what was left of its
    // period when the pause began, less the short period running.
    if (playback.ResumeTicks > kStallTicks) {
      const uint32_t rest = playback.ResumeTicks - kStallTicks;
      playback.ResumeTicks = 0;
      Hold(player, rest);
      return;
    }
    // The frame is whole now, but the period running is a short one: the
    // frame plays when it ends, with its own delay (the word before its
    // groups) as the period that follows, so the frames keep their spacing.
    playback.ResumeTicks = 0;
    playback.Stalled = false;
    LoadPeriod(player, DelayTicks(playback.LastDelay));
    playback.Lead = static_cast<int32_t>(playback.RunningPeriod);
    return;
  }
  if (playback.Lead > 0) {
    // An interrupt between two frames: the next falls due later.
    LoadPeriod(player, NextPeriod(playback));
    return;
  }
  if (playback.RunningPeriod < kWatchBelow) {
    PlayWatching(player);
    return;
  }
  // A long period: the frames due, and the interrupt that the next one needs.
  playback.ServeTicks = kShortestPeriod;
  while (playback.Lead <= 0 && stream.ReadyFrames != 0) PlayNextFrame(player);
  LoadPeriod(player, NextPeriod(playback));
}

void PlayLoadedStream(Player& player) {
  player.Playback.Played = true;
  SetUp(player);
  WaitForEnd(player);
  TearDown(player);
}

}  // namespace zandor
