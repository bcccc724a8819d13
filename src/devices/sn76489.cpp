/*
 * Sets tones and volumes on the sound chip and switches the machine's audio source through the
 * BIOS. SN76489SetChannel turns a frequency into a divider and uses the two register writers, and
 * silencing is built on it.
 */
#include "devices/sn76489.h"

#include "devices/chip_write.h"

namespace zandor {

namespace {

constexpr uint8_t kBiosTimeOfDay = 0x1A;
constexpr uint8_t kSetUpSoundMultiplexer = 0x80;
constexpr uint8_t kSourceSoundChip = 3;
constexpr uint8_t kSourceTimer = 0;

constexpr uint8_t kToneLatch = 0x80;
constexpr uint8_t kVolumeLatch = 0x90;
constexpr uint8_t kNoiseChannel = 3;
constexpr uint8_t kSilent = 15;
constexpr uint16_t kParkingFrequency = 440;

// Channel bits of a latch byte; formed in 8 bits like the chip's own byte.
uint8_t ChannelBits(uint8_t channel) { return static_cast<uint8_t>(channel * 32); }

void WriteByte(PlatformIO& io, uint16_t port, uint8_t value) {
  WriteChipByte(io, BytePortOf(RowOf(ChipKind::SN76489), port), value);
}

void SelectSoundSource(PlatformIO& io, uint8_t source) {
  io.CallBios(kBiosTimeOfDay, BiosRegisters{.ah = kSetUpSoundMultiplexer, .al = source});
}

}  // namespace

void SN76489Enable(PlatformIO& io) { SelectSoundSource(io, kSourceSoundChip); }

void SN76489WriteTone(PlatformIO& io, uint16_t port, uint8_t channel, uint16_t divider) {
  // The latch byte must go first, as it selects the register that the second byte completes.
  // Divider 254 (FEh) on channel 1 is sent as AEh, then 0Fh.
  WriteByte(io, port, static_cast<uint8_t>(kToneLatch | ChannelBits(channel) | (divider & 0x0F)));
  WriteByte(io, port, static_cast<uint8_t>(divider >> 4));
}

void SN76489WriteVolume(PlatformIO& io, uint16_t port, uint8_t channel, uint8_t attenuation) {
  // The attenuation is not masked, so it must be 0 to 15; a value of 32 would set a channel bit.
  WriteByte(io, port, static_cast<uint8_t>(kVolumeLatch | ChannelBits(channel) | attenuation));
}

void SN76489SetChannel(PlatformIO& io, uint16_t port, uint8_t channel, uint16_t frequency, uint8_t attenuation) {
  // The chip divides its clock by 32 x divider; the product is formed in 32
  // bits so that no frequency wraps to a zero divisor.
  const uint16_t divider = frequency == 0 ? uint16_t{0}
                                          : static_cast<uint16_t>(SN76489Clock / (uint32_t{frequency} * 32u));
  // 440 Hz gives 3579540 / 14080 = 254, the fraction dropped.
  SN76489WriteTone(io, port, channel, divider);
  SN76489WriteVolume(io, port, channel, attenuation);
}

void SN76489Silence(PlatformIO& io, uint16_t port) {
  for (uint8_t channel = 0; channel < kNoiseChannel; ++channel) {
    SN76489SetChannel(io, port, channel, kParkingFrequency, kSilent);
  }
  // The noise channel has no tone divider to park, so only its volume is written.
  SN76489WriteVolume(io, port, kNoiseChannel, kSilent);
}

void SN76489Shutdown(PlatformIO& io, uint16_t port) {
  SN76489Silence(io, port);
  // The chip is silenced first, while it is still the selected source.
  SelectSoundSource(io, kSourceTimer);
}

}  // namespace zandor
