// Playback under the timer interrupt. Counter 0 runs in mode 2, where a count
// written during a period takes effect only at the next reload: the interrupt
// that plays frame k loads the delay that separates frame k+1 from frame k+2.
#include "driver/program_state.h"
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
uint16_t NextDelayWord(ProgramState& state) {
  RealModeMemory& memory = state.io.Memory();
  FarPtr& cursor = state.Stream.StreamCursor;
  const uint8_t low = memory.Read(cursor.Linear());
  const uint8_t high = memory.Read(cursor.Advanced(1).Linear());
  cursor = cursor.Advanced(2);
  return static_cast<uint16_t>(low | (high << 8));
}

// The cursor is two words that only TimerHandler writes; read it whole.
FarPtr ReadCursor(ProgramState& state) {
  state.io.DisableInterrupts();
  const FarPtr cursor = state.Stream.StreamCursor;
  state.io.EnableInterrupts();
  return cursor;
}

void SetUp(ProgramState& state) {
  PlatformIO& io = state.io;
  state.Playback.MachineType = DetectMachine(state);
  EnterAutoEOI(state, state.Playback.MachineType);

  io.DisableInterrupts();
  io.OutPort(kPitControl, kCounter0RateGenerator);
  const uint8_t mask = io.InPort(kMasterMask);
  io.OutPort(kMasterMask, static_cast<uint8_t>(mask | kIrq0));
  // Count 1 runs out at once and W0 becomes the first period; the request
  // raised on the way waits at the masked IRQ0, so frame 0 plays as soon as
  // IRQ0 is unmasked below.
  LoadTimerCount(state, 1);
  LoadTimerCount(state, NextDelayWord(state));
  state.Playback.SavedTimerVector = io.GetVector(kTimerVector);
  io.SetVector(kTimerVector, InterruptVector{&TimerHandler, &state});
  io.EnableInterrupts();
  io.OutPort(kMasterMask, mask);
}

void WaitForEnd(ProgramState& state) {
  while (state.RunFlag != 0) {
    state.io.Halt();
    if (ReadCursor(state) >= state.Stream.StreamEnd) state.RunFlag = 0;
  }
}

void TearDown(ProgramState& state) {
  PlatformIO& io = state.io;
  io.SetVector(kTimerVector, state.Playback.SavedTimerVector);
  io.OutPort(kPitControl, kCounter0SquareWave);
  LoadTimerCount(state, 0);  // 65536: the system's 18.2 Hz
  LeaveAutoEOI(state, state.Playback.MachineType);
}

}  // namespace

void LoadTimerCount(ProgramState& state, uint16_t count) {
  state.io.OutPort(kPitCounter0, static_cast<uint8_t>(count));
  state.io.OutPort(kPitCounter0, static_cast<uint8_t>(count >> 8));
}

void TimerHandler(void* context) {
  ProgramState& state = *static_cast<ProgramState*>(context);
  // A late interrupt after the final delay word finds nothing left to play.
  if (!(state.Stream.StreamCursor < state.Stream.StreamEnd)) return;
  PlayFrame(state);
  LoadTimerCount(state, NextDelayWord(state));
  // No end of interrupt: the controllers run in automatic EOI mode.
}

void PlayLoadedStream(ProgramState& state) {
  state.Playback.Played = true;
  SetUp(state);
  WaitForEnd(state);
  TearDown(state);
}

}  // namespace zandor
