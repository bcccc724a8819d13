/*
 * Goes through the chips a stream header counts and writes each into silence, the table row's
 * silencing value picking the routine. Register writes go through WriteChipPair, which adds the
 * row's waits, while MIDI bytes go to the interface passed in. Nothing is read back from a chip
 * here, so the result rests on the values and their order.
 */
#include "devices/chip_silence.h"

#include <array>
#include <cstdint>

#include "devices/chip_write.h"
#include "devices/midi_out.h"
#include "stream/chip_kinds.h"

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
// A set bit turns a source off: bits 0 to 2 the tones, bits 3 to 5 the noise.
constexpr uint8_t kAyAllOff = 0x3F;
constexpr uint8_t kAyVolumeA = 0x08;
// SilenceAy leaves the chip in the last mode listed, so the compatible one must stay last.
constexpr std::array<uint8_t, 2> kAyModes{kAyExpandedBankA, kAyCompatible};

constexpr uint8_t kMidiControlChange = 0xB0;
constexpr uint8_t kAllNotesOff = 123;
constexpr uint8_t kAllSoundOff = 120;
constexpr uint8_t kMidiChannels = 16;
constexpr std::array<uint8_t, 2> kMidiSilencers{kAllNotesOff, kAllSoundOff};

void SilenceOpl(PlatformIO& io, const ChipPorts& at, bool rhythm) {
  for (const uint8_t op : kOplOperators) {
    WriteChipPair(io, at, static_cast<uint8_t>(kOplTotalLevel + op), kOplLowestLevel);
  }
  for (const uint8_t op : kOplOperators) {
    WriteChipPair(io, at, static_cast<uint8_t>(kOplSustainRelease + op), kOplFastestRelease);
  }
  // Keys go off last: the release this starts then runs at the fastest rate and lowest level set
  // above, not at what the music left.
  for (uint8_t channel = 0; channel < kOplChannels; ++channel) {
    WriteChipPair(io, at, static_cast<uint8_t>(kOplKeyBlock + channel), 0x00);
  }
  if (rhythm) WriteChipPair(io, at, kOplRhythm, 0x00);
}

void SilenceAy(PlatformIO& io, const ChipPorts& at) {
  for (const uint8_t mode : kAyModes) {
    WriteChipPair(io, at, kAyEnvelopeShape, mode);
    WriteChipPair(io, at, kAyMixer, kAyAllOff);
    for (uint8_t channel = 0; channel < 3; ++channel) {
      WriteChipPair(io, at, static_cast<uint8_t>(kAyVolumeA + channel), 0x00);
    }
  }
}

void SilenceMidi(PlatformIO& io, MidiInterface& midi) {
  for (uint8_t channel = 0; channel < kMidiChannels; ++channel) {
    const auto status = static_cast<uint8_t>(kMidiControlChange | channel);
    // The status byte is sent again for each message, so neither leans on running status: channel
    // 9 gets B9 7B 00, then B9 78 00.
    for (const uint8_t controller : kMidiSilencers) {
      MidiOutWriteData(io, midi, status);
      MidiOutWriteData(io, midi, controller);
      MidiOutWriteData(io, midi, 0x00);
    }
  }
}

}  // namespace

void SilenceCountedChips(PlatformIO& io, const PrevHeader& header, const PortTable& ports, MidiInterface& midi) {
  ForEachGroup(header.ChipCount, [&](ChipKind, const ChipKindRow& row, int instance) {
    const ChipPorts at = ChipPortsOf(row, ports, instance);
    switch (row.silencing) {
      case Silencing::Separately: break;
      case Silencing::Saa1099: WriteChipPair(io, at, kSaaSoundEnable, 0x00); break;
      case Silencing::Ay8930: SilenceAy(io, at); break;
      case Silencing::OplWithRhythm: SilenceOpl(io, at, true); break;
      case Silencing::OplBank: SilenceOpl(io, at, false); break;
      // The ports in `at` play no part here: 16 channels of two 3-byte messages make 96 bytes for
      // each counted instance.
      case Silencing::Midi: SilenceMidi(io, midi); break;
    }
  });
}

}  // namespace zandor
