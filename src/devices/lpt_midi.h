// A MIDI interface on the parallel port, driven like an MPU-401 in UART mode.
#pragma once

#include <array>
#include <cstdint>

#include "platform/platform_io.h"
#include "stream/far_ptr.h"

namespace zandor {

inline constexpr uint16_t LptMidiPort = 0x378;
inline constexpr std::array<uint8_t, 6> GmSystemOnMessage{0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};

void LptMidiWriteCommand(PlatformIO& io, uint16_t port, uint8_t byte);
void LptMidiWriteData(PlatformIO& io, uint16_t port, uint8_t byte);
uint8_t LptMidiReadData(PlatformIO& io, uint16_t port);
void LptMidiWriteBlock(PlatformIO& io, uint16_t port, uint16_t count, FarPtr source);
void LptMidiInit(PlatformIO& io, uint16_t port);

}  // namespace zandor
