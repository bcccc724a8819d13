// The SN76489 at the first SN76489 port: tone and volume writes, silencing at
// the end of a run, and the BIOS sound multiplexer that routes its audio.
#include "devices/sn76489.h"

#include "driver/program_state.h"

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

uint16_t FirstPort(const ProgramState& state) { return state.Ports[PortIndex(ChipKind::SN76489, 0)]; }

// Channel bits of a latch byte; formed in 8 bits like the chip's own byte.
uint8_t ChannelBits(uint8_t channel) { return static_cast<uint8_t>(channel * 32); }

void SelectSoundSource(ProgramState& state, uint8_t source) {
  state.io.CallBios(kBiosTimeOfDay, BiosRegisters{.ah = kSetUpSoundMultiplexer, .al = source});
}

}  // namespace

void SN76489Enable(ProgramState& state) { SelectSoundSource(state, kSourceSoundChip); }

void SN76489WriteTone(ProgramState& state, uint8_t channel, uint16_t divider) {
  const uint16_t port = FirstPort(state);
  state.io.OutPort(port, static_cast<uint8_t>(kToneLatch | ChannelBits(channel) | (divider & 0x0F)));
  state.io.OutPort(port, static_cast<uint8_t>(divider >> 4));
}

void SN76489WriteVolume(ProgramState& state, uint8_t channel, uint8_t attenuation) {
  state.io.OutPort(FirstPort(state), static_cast<uint8_t>(kVolumeLatch | ChannelBits(channel) | attenuation));
}

void SN76489SetChannel(ProgramState& state, uint8_t channel, uint16_t frequency, uint8_t attenuation) {
  // The chip divides its clock by 32 x divider; the product is formed in 32
  // bits so that no frequency wraps to a zero divisor.
  const uint16_t divider =
      frequency == 0 ? uint16_t{0} : static_cast<uint16_t>(SN76489Clock / (uint32_t{frequency} * 32u));
  SN76489WriteTone(state, channel, divider);
  SN76489WriteVolume(state, channel, attenuation);
}

void SN76489Shutdown(ProgramState& state) {
  for (uint8_t channel = 0; channel < kNoiseChannel; ++channel) {
    SN76489SetChannel(state, channel, kParkingFrequency, kSilent);
  }
  SN76489WriteVolume(state, kNoiseChannel, kSilent);
  SelectSoundSource(state, kSourceTimer);
}

}  // namespace zandor
