// Playback under the timer interrupt. Counter 0 runs in mode 2, where a count
// written during a period takes effect only at the next reload: the interrupt
// that plays frame k loads the delay that separates frame k+1 from frame k+2.
#include "player/playback.h"

namespace zandor {

namespace {

constexpr uint16_t kPitCounter0 = 0x40;
constexpr uint16_t kPitControl = 0x43;
constexpr uint8_t kCounter0RateGenerator = 0x34;  // counter 0, low then high byte, mode 2, binary
constexpr uint8_t kCounter0SquareWave = 0x36;     // counter 0, low then high byte, mode 3, binary
constexpr uint16_t kMasterMask = 0x21;
constexpr uint8_t kIrq0 = 0x01;
constexpr uint8_t kTimerVector = 0x08;

// A delay word, low byte first, each byte through the cursor so that the word
// may straddle a 64 KB boundary.
uint16_t NextDelayWord(Player& player) {
  RealModeMemory& memory = player.io.Memory();
  FarPtr& cursor = player.Stream.StreamCursor;
  const uint8_t low = memory.Read(cursor.Linear());
  const uint8_t high = memory.Read(cursor.Advanced(1).Linear());
  cursor = cursor.Advanced(2);
  return static_cast<uint16_t>(low | (high << 8));
}

// The cursor is two words that only TimerHandler writes; read it whole.
FarPtr ReadCursor(Player& player) {
  player.io.DisableInterrupts();
  const FarPtr cursor = player.Stream.StreamCursor;
  player.io.EnableInterrupts();
  return cursor;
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
  LoadTimerCount(io, NextDelayWord(player));
  player.Playback.SavedTimerVector = io.GetVector(kTimerVector);
  io.SetVector(kTimerVector, InterruptVector{&TimerHandler, &player});
  io.EnableInterrupts();
  io.OutPort(kMasterMask, mask);
}

void WaitForEnd(Player& player) {
  while (player.RunFlag != 0) {
    player.io.Halt();
    if (ReadCursor(player) >= player.Stream.StreamEnd) player.RunFlag = 0;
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
  // A late interrupt after the final delay word finds nothing left to play.
  if (!(player.Stream.StreamCursor < player.Stream.StreamEnd)) return;
  PlayFrame(player);
  LoadTimerCount(player.io, NextDelayWord(player));
  // No end of interrupt: the controllers run in automatic EOI mode.
}

void PlayLoadedStream(Player& player) {
  player.Playback.Played = true;
  SetUp(player);
  WaitForEnd(player);
  TearDown(player);
}

}  // namespace zandor
