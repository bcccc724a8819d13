// The SN76489 at the first SN76489 port, and the BIOS sound multiplexer.
#pragma once

#include <cstdint>

namespace zandor {

struct ProgramState;

inline constexpr uint32_t SN76489Clock = 3579540;

void SN76489Enable(ProgramState& state);
void SN76489WriteTone(ProgramState& state, uint8_t channel, uint16_t divider);
void SN76489WriteVolume(ProgramState& state, uint8_t channel, uint8_t attenuation);
void SN76489SetChannel(ProgramState& state, uint8_t channel, uint16_t frequency, uint8_t attenuation);
void SN76489Shutdown(ProgramState& state);

}  // namespace zandor
