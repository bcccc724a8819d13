// The SN76489 at a port: tone and volume writes, silencing at the end of a
// run, and the BIOS sound multiplexer that routes its audio.
#pragma once

#include <cstdint>

#include "platform/platform_io.h"

namespace zandor {

inline constexpr uint32_t SN76489Clock = 3579540;

void SN76489Enable(PlatformIO& io);
void SN76489WriteTone(PlatformIO& io, uint16_t port, uint8_t channel, uint16_t divider);
void SN76489WriteVolume(PlatformIO& io, uint16_t port, uint8_t channel, uint8_t attenuation);
void SN76489SetChannel(PlatformIO& io, uint16_t port, uint8_t channel, uint16_t frequency, uint8_t attenuation);
// The three tone channels parked at 440 Hz, attenuation 15, then the noise
// channel at attenuation 15.
void SN76489Silence(PlatformIO& io, uint16_t port);
// SN76489Silence, then the multiplexer back to the timer's speaker.
void SN76489Shutdown(PlatformIO& io, uint16_t port);

}  // namespace zandor
