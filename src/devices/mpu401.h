// An MPU-401 in UART mode: data at the base port, status (read) and command
// (write) one port up. Every wait on the status register is a bounded count
// of polls, so an interface that never answers costs a fixed time and no more.
#pragma once

#include <cstdint>

#include "platform/platform_io.h"
#include "stream/far_ptr.h"

namespace zandor {

inline constexpr uint16_t Mpu401DefaultPort = 0x330;

// Status register: bit 6 set while the interface cannot take a byte, bit 7
// clear while a byte waits to be read.
inline constexpr uint8_t kMpu401OutputBusy = 0x40;
inline constexpr uint8_t kMpu401InputEmpty = 0x80;
inline constexpr uint8_t kMpu401Reset = 0xFF;
inline constexpr uint8_t kMpu401EnterUart = 0x3F;
inline constexpr uint8_t kMpu401Acknowledge = 0xFE;

// Polls of the status register before a wait gives up. At one ISA bus
// cycle (about 1 us) each, a byte's wait outlasts several bytes on the
// 31,250-baud line, and the acknowledgement's wait some 65 ms.
inline constexpr uint16_t kMpu401ReadyPolls = 8192;
inline constexpr uint16_t kMpu401AnswerPolls = 0xFFFF;

// Waits until the interface can take a byte, reading away whatever input
// waits (it would hold the output up), then writes the byte to its data port.
// False when the interface did not become ready: the byte is dropped.
bool Mpu401WriteData(PlatformIO& io, uint16_t port, uint8_t byte);
// The same wait, then the byte to the command port.
bool Mpu401WriteCommand(PlatformIO& io, uint16_t port, uint8_t command);
// An interface that drops this many bytes in a row (each after its full
// wait, some 8 ms) has stopped taking them: it is waited for no more.
inline constexpr uint8_t kMpu401GoneAfterDrops = 16;
// Mpu401WriteData for a stream of bytes: `dropped` counts the bytes dropped in
// a row; at kMpu401GoneAfterDrops the bytes are dropped without a wait.
void Mpu401Send(PlatformIO& io, uint16_t port, uint8_t byte, uint8_t& dropped);
void Mpu401WriteBlock(PlatformIO& io, uint16_t port, uint16_t count, FarPtr source, uint8_t& dropped);
// Reset (tried twice: an interface left in UART mode does not acknowledge the
// first), UART mode, each acknowledged with FEh, then General MIDI System On.
// False when the interface does not answer; then only the reset was tried.
bool Mpu401Init(PlatformIO& io, uint16_t port);
// Reset: the interface leaves UART mode, as it was before the run.
void Mpu401Shutdown(PlatformIO& io, uint16_t port);

}  // namespace zandor
