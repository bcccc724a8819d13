#include "devices/chip_silence.h"

#include <array>
#include <cstdint>

#include "devices/midi_out.h"
#include "driver/program_state.h"

namespace zandor {

namespace {

constexpr std::array<uint8_t, 18> kOplOperators{0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x08, 0x09, 0x0A,
                                                0x0B, 0x0C, 0x0D, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15};
constexpr uint8_t kOplChannels = 9;
constexpr uint8_t kOplTotalLevel = 0x40;
constexpr uint8_t kOplSustainRelease = 0x80;
constexpr uint8_t kOplKeyBlock = 0xB0;
constexpr uint8_t kOplRhythm = 0xBD;
constexpr uint8_t kOplLowestLevel = 0x3F;
constexpr uint8_t kOplFastestRelease = 0x0F;

constexpr uint8_t kSaaSoundEnable = 0x1C;

constexpr uint8_t kAyEnvelopeShape = 0x0D;
constexpr uint8_t kAyExpandedBankA = 0xA0;
constexpr uint8_t kAyCompatible = 0x00;
constexpr uint8_t kAyMixer = 0x07;
constexpr uint8_t kAyAllOff = 0x3F;
constexpr uint8_t kAyVolumeA = 0x08;
constexpr std::array<uint8_t, 2> kAyModes{kAyExpandedBankA, kAyCompatible};

constexpr uint8_t kMidiControlChange = 0xB0;
constexpr uint8_t kAllNotesOff = 123;
constexpr uint8_t kAllSoundOff = 120;
constexpr uint8_t kMidiChannels = 16;
constexpr std::array<uint8_t, 2> kMidiSilencers{kAllNotesOff, kAllSoundOff};

uint16_t PortOf(const ProgramState& state, ChipKind kind, int instance) {
  return state.Ports[PortIndex(kind, instance)];
}

// Register, then data: the address and data ports of each kind.
void WritePair(ProgramState& state, uint16_t addressPort, uint16_t dataPort, uint8_t reg, uint8_t value) {
  state.io.OutPort(addressPort, reg);
  state.io.OutPort(dataPort, value);
}

void SilenceOpl(ProgramState& state, uint16_t port, bool rhythm) {
  for (const uint8_t op : kOplOperators) {
    WritePair(state, port, static_cast<uint16_t>(port + 1), static_cast<uint8_t>(kOplTotalLevel + op), kOplLowestLevel);
  }
  for (const uint8_t op : kOplOperators) {
    WritePair(state, port, static_cast<uint16_t>(port + 1), static_cast<uint8_t>(kOplSustainRelease + op),
              kOplFastestRelease);
  }
  for (uint8_t channel = 0; channel < kOplChannels; ++channel) {
    WritePair(state, port, static_cast<uint16_t>(port + 1), static_cast<uint8_t>(kOplKeyBlock + channel), 0x00);
  }
  if (rhythm) WritePair(state, port, static_cast<uint16_t>(port + 1), kOplRhythm, 0x00);
}

void SilenceAy(ProgramState& state, uint16_t port) {
  const auto data = static_cast<uint16_t>(port + 4);
  for (const uint8_t mode : kAyModes) {
    WritePair(state, port, data, kAyEnvelopeShape, mode);
    WritePair(state, port, data, kAyMixer, kAyAllOff);
    for (uint8_t channel = 0; channel < 3; ++channel) {
      WritePair(state, port, data, static_cast<uint8_t>(kAyVolumeA + channel), 0x00);
    }
  }
}

void SilenceMidi(ProgramState& state) {
  for (uint8_t channel = 0; channel < kMidiChannels; ++channel) {
    const auto status = static_cast<uint8_t>(kMidiControlChange | channel);
    for (const uint8_t controller : kMidiSilencers) {
      MidiOutWriteData(state.io, state.MidiOut, status);
      MidiOutWriteData(state.io, state.MidiOut, controller);
      MidiOutWriteData(state.io, state.MidiOut, 0x00);
    }
  }
}

}  // namespace

void SilenceCountedChips(ProgramState& state) {
  const PrevHeader& header = state.Header;
  for (int i = 0; i < header.Count(CountIndex::SAA1099) && i < kInstances; ++i) {
    const uint16_t port = PortOf(state, ChipKind::SAA1099, i);
    WritePair(state, static_cast<uint16_t>(port + 1), port, kSaaSoundEnable, 0x00);
  }
  for (int i = 0; i < header.Count(CountIndex::AY8930) && i < kInstances; ++i) {
    SilenceAy(state, PortOf(state, ChipKind::AY8930, i));
  }
  for (int i = 0; i < header.Count(CountIndex::YM3812) && i < kInstances; ++i) {
    SilenceOpl(state, PortOf(state, ChipKind::YM3812, i), true);
  }
  for (int i = 0; i < header.Count(CountIndex::YMF262) && i < kInstances; ++i) {
    SilenceOpl(state, PortOf(state, ChipKind::YMF262Port0, i), true);
    SilenceOpl(state, PortOf(state, ChipKind::YMF262Port1, i), false);
  }
  for (int i = 0; i < header.Count(CountIndex::Midi) && i < kInstances; ++i) SilenceMidi(state);
}

}  // namespace zandor
