// Timer-driven playback of the loaded stream, frame dispatch to the chip
// ports, the interrupt controllers and the keyboard stop handler.
#pragma once

#include <cstdint>

namespace zandor {

struct ProgramState;

// Sends the frame at StreamCursor to the chips; leaves the cursor at the next delay word.
void PlayFrame(ProgramState& state);
void LoadTimerCount(ProgramState& state, uint16_t count);
// INT 08h during playback; context is the ProgramState.
void TimerHandler(void* context);
// The second half of ConvertAndPlay: set-up, wait loop, tear-down.
void PlayLoadedStream(ProgramState& state);

// 0: one 8259A, 1: two edge-triggered, 2: two level-triggered.
uint8_t DetectMachine(ProgramState& state);
void ProgramPIC(ProgramState& state, uint16_t basePort, uint8_t icw1, uint8_t icw2, uint8_t icw3,
                uint8_t icw4);
void EnterAutoEOI(ProgramState& state, uint8_t machineType);
void LeaveAutoEOI(ProgramState& state, uint8_t machineType);

// INT 09h for the whole run; context is the ProgramState.
void KeyboardHandler(void* context);

}  // namespace zandor
