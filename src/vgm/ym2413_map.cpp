#include "vgm/ym2413_map.h"

#include "platform/far_table.h"
#include "vgm/vgm_map.h"

namespace zandor {

namespace {

// The instruments of the chip: 1 to 15 the melodic ones, 16 to 18 the rhythm
// ones (bass drum; high hat and snare drum; tom-tom and top cymbal), each
// as the bytes of registers 00h-07h; row 0, the user instrument, lies in the
// registers themselves.
// clang-format off
ZANDOR_FAR_TABLE constexpr std::array<std::array<uint8_t, 8>, 19> kInstruments{{
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
    {0x71, 0x61, 0x1E, 0x17, 0xEF, 0x7F, 0x00, 0x17},  // violin
    {0x13, 0x41, 0x1A, 0x0D, 0xF8, 0xF7, 0x23, 0x13},  // guitar
    {0x13, 0x01, 0x99, 0x00, 0xF2, 0xC4, 0x11, 0x23},  // piano
    {0x31, 0x61, 0x0E, 0x07, 0x98, 0x64, 0x70, 0x27},  // flute
    {0x22, 0x21, 0x1E, 0x06, 0xBF, 0x76, 0x00, 0x28},  // clarinet
    {0x31, 0x22, 0x16, 0x05, 0xE0, 0x71, 0x0F, 0x18},  // oboe
    {0x21, 0x61, 0x1D, 0x07, 0x82, 0x8F, 0x10, 0x07},  // trumpet
    {0x23, 0x21, 0x2D, 0x14, 0xFF, 0x7F, 0x00, 0x07},  // organ
    {0x41, 0x61, 0x1B, 0x06, 0x64, 0x65, 0x10, 0x17},  // horn
    {0x61, 0x61, 0x0B, 0x18, 0x85, 0xFF, 0x81, 0x07},  // synthesizer
    {0x13, 0x01, 0x83, 0x11, 0xFA, 0xE4, 0x10, 0x04},  // harpsichord
    {0x17, 0x81, 0x23, 0x07, 0xF8, 0xF8, 0x22, 0x12},  // vibraphone
    {0x61, 0x50, 0x0C, 0x05, 0xF2, 0xF5, 0x29, 0x42},  // synthesizer bass
    {0x01, 0x01, 0x54, 0x03, 0xC3, 0x92, 0x03, 0x02},  // acoustic bass
    {0x41, 0x41, 0x89, 0x03, 0xF1, 0xE5, 0x11, 0x13},  // electric guitar
    {0x01, 0x01, 0x18, 0x0F, 0xDF, 0xF8, 0x6A, 0x6D},  // bass drum
    {0x01, 0x01, 0x00, 0x00, 0xC8, 0xD8, 0xA7, 0x48},  // high hat, snare drum
    {0x05, 0x01, 0x00, 0x00, 0xF8, 0xAA, 0x59, 0x55},  // tom-tom, top cymbal
}};
// clang-format on
constexpr int kFirstRhythmInstrument = 16;

// The YM2413's registers.
constexpr uint8_t kRhythm = 0x0E;  // bit 5 rhythm mode, bits 4-0 the rhythm keys
constexpr uint8_t kFNumber = 0x10;
constexpr uint8_t kKeyBlock = 0x20;  // bit 5 sustain, bit 4 key, bits 3-1 block, bit 0 F-number bit 8
constexpr uint8_t kInstrument = 0x30;
constexpr uint8_t kLast = 0x38;
constexpr uint8_t kRhythmMode = 0x20;
constexpr uint8_t kKey = 0x10;
constexpr uint8_t kSustain = 0x20;
constexpr uint8_t kSustainedTone = 0x20;  // the instrument's EG bit, the OPL's EG type
constexpr int kFirstRhythmChannel = 6;

// The OPL's.
constexpr uint8_t kOplTest = 0x01;
constexpr uint8_t kWaveformSelect = 0x20;
constexpr uint8_t kOplRhythm = 0xBD;
constexpr uint8_t kDeepTremoloAndVibrato = 0xC0;  // as deep as the YM2413's
constexpr uint8_t kOplLevel = 0x40;
constexpr uint8_t kOplRelease = 0x80;
constexpr uint8_t kOplFNumber = 0xA0;
constexpr uint8_t kOplKeyBlock = 0xB0;
constexpr uint8_t kOplFeedback = 0xC0;
constexpr uint8_t kOplWaveform = 0xE0;
constexpr uint8_t kReleaseSustained = 5;  // after key off with the channel's sustain bit
constexpr uint8_t kReleasePercussive = 7;

// The modulator's operator offset of each channel; its carrier's is 3 more.
constexpr uint8_t Modulator(int ch) { return static_cast<uint8_t>(ch / 3 * 8 + ch % 3); }
constexpr uint8_t Carrier(int ch) { return static_cast<uint8_t>(Modulator(ch) + 3); }

bool RhythmMode(const Ym2413Map& opll) { return (opll.reg[kRhythm] & kRhythmMode) != 0; }
bool PlaysRhythm(const Ym2413Map& opll, int ch) { return ch >= kFirstRhythmChannel && RhythmMode(opll); }

// Byte `k` (register 00h + k) of the instrument that channel `ch` plays.
uint8_t InstrumentByte(const Ym2413Map& opll, int ch, int k) {
  const int n = PlaysRhythm(opll, ch) ? kFirstRhythmInstrument + ch - kFirstRhythmChannel
                                      : opll.reg[kInstrument + ch] >> 4;
  return n == 0 ? opll.reg[k] : FarTableRead(kInstruments[n][k]);
}

// The key scale level of bits 7-6 in the OPL's order: 1.5 dB an octave is
// 01 on the YM2413, 10 on the OPL; 3 dB 10 and 01.
uint8_t KeyScale(uint8_t byte) { return static_cast<uint8_t>((byte & 0x80) >> 1 | (byte & 0x40) << 1); }

// A 4-bit attenuation of 3 dB steps as a total level of 0.75 dB steps.
uint8_t Level(uint8_t volume) { return static_cast<uint8_t>((volume & 0x0F) * 4); }

uint8_t ModulatorLevel(const Ym2413Map& opll, int ch) {
  const uint8_t byte = InstrumentByte(opll, ch, 2);
  // In rhythm mode the high hat's and the tom-tom's volume.
  if (PlaysRhythm(opll, ch) && ch > kFirstRhythmChannel) {
    return static_cast<uint8_t>(KeyScale(byte) | Level(opll.reg[kInstrument + ch] >> 4));
  }
  return static_cast<uint8_t>(KeyScale(byte) | (byte & 0x3F));
}

uint8_t CarrierLevel(const Ym2413Map& opll, int ch) {
  return static_cast<uint8_t>(KeyScale(InstrumentByte(opll, ch, 3)) | Level(opll.reg[kInstrument + ch]));
}

// Sustain level and release rate of operator `op` (0 modulator, 1 carrier):
// after key off a melodic channel releases at the YM2413's rate.
uint8_t Release(const Ym2413Map& opll, int ch, int op) {
  const uint8_t byte = InstrumentByte(opll, ch, 6 + op);
  const uint8_t keyBlock = opll.reg[kKeyBlock + ch];
  if ((keyBlock & kKey) != 0 || PlaysRhythm(opll, ch)) return byte;
  uint8_t rate = byte & 0x0F;
  if ((keyBlock & kSustain) != 0) {
    rate = kReleaseSustained;
  } else if ((InstrumentByte(opll, ch, op) & kSustainedTone) == 0) {
    rate = kReleasePercussive;
  }
  return static_cast<uint8_t>((byte & 0xF0) | rate);
}

// The OPL registers that byte `k` of channel `ch`'s instrument sets.
void WriteInstrumentByte(const Ym2413Map& opll, int ch, int k, const RegisterSink& sink) {
  const int op = k & 1;
  const uint8_t slot = op == 0 ? Modulator(ch) : Carrier(ch);
  const uint8_t byte = InstrumentByte(opll, ch, k);
  switch (k >> 1) {
    case 0: sink(0, static_cast<uint8_t>(0x20 + slot), byte); break;  // AM, VIB, EG, KSR, MULTI
    case 1:
      if (op == 0) {
        sink(0, static_cast<uint8_t>(kOplLevel + slot), ModulatorLevel(opll, ch));
        break;
      }
      // The carrier's key scale, the half-sine waveforms and the feedback.
      sink(0, static_cast<uint8_t>(kOplLevel + slot), CarrierLevel(opll, ch));
      sink(0, static_cast<uint8_t>(kOplWaveform + Modulator(ch)), static_cast<uint8_t>(byte >> 3 & 1));
      sink(0, static_cast<uint8_t>(kOplWaveform + slot), static_cast<uint8_t>(byte >> 4 & 1));
      sink(0, static_cast<uint8_t>(kOplFeedback + ch), static_cast<uint8_t>((byte & 0x07) << 1));
      break;
    case 2: sink(0, static_cast<uint8_t>(0x60 + slot), byte); break;  // AR, DR
    default: sink(0, static_cast<uint8_t>(kOplRelease + slot), Release(opll, ch, op)); break;
  }
}

void WriteInstrument(const Ym2413Map& opll, int ch, const RegisterSink& sink) {
  for (int k = 0; k < 8; ++k) WriteInstrumentByte(opll, ch, k, sink);
}

void WriteReleases(const Ym2413Map& opll, int ch, const RegisterSink& sink) {
  WriteInstrumentByte(opll, ch, 6, sink);
  WriteInstrumentByte(opll, ch, 7, sink);
}

// Key, block and the F-number's top bits; in rhythm mode the rhythm
// channels are keyed by the rhythm keys alone.
void WriteKeyBlock(const Ym2413Map& opll, int ch, const RegisterSink& sink) {
  const uint8_t keyBlock = opll.reg[kKeyBlock + ch];
  const uint8_t key = PlaysRhythm(opll, ch) ? 0 : static_cast<uint8_t>(keyBlock & kKey);
  const uint8_t fnumberHigh = static_cast<uint8_t>((keyBlock & 1) << 1 | opll.reg[kFNumber + ch] >> 7);
  sink(0, static_cast<uint8_t>(kOplKeyBlock + ch),
       static_cast<uint8_t>(key << 1 | (keyBlock & 0x0E) << 1 | fnumberHigh));
}

}  // namespace

void StartYm2413(Ym2413Map& opll) { opll = Ym2413Map{}; }

void Ym2413Write(Ym2413Map& opll, uint8_t reg, uint8_t value, const RegisterSink& sink) {
  if (reg > kLast) return;
  if (!opll.started) {
    opll.started = true;
    sink(0, kOplTest, kWaveformSelect);
    sink(0, kOplRhythm, kDeepTremoloAndVibrato);
  }
  const uint8_t old = opll.reg[reg];
  opll.reg[reg] = value;
  const int ch = reg & 0x0F;
  if (reg < 8) {
    if (old == value) return;
    for (int c = 0; c < kYm2413Channels; ++c) {
      if (PlaysRhythm(opll, c) || opll.reg[kInstrument + c] >> 4 != 0) continue;
      WriteInstrumentByte(opll, c, reg, sink);
      // The EG type sets the release after key off.
      if (reg < 2) WriteInstrumentByte(opll, c, 6 + reg, sink);
    }
  } else if (reg == kRhythm) {
    if (((old ^ value) & kRhythmMode) != 0) {
      for (int c = kFirstRhythmChannel; c < kYm2413Channels; ++c) {
        WriteInstrument(opll, c, sink);
        WriteKeyBlock(opll, c, sink);
      }
    }
    sink(0, kOplRhythm, static_cast<uint8_t>(kDeepTremoloAndVibrato | (value & 0x3F)));
  } else if (ch >= kYm2413Channels) {
    return;  // 0Fh (test), 19h-1Fh, 29h-2Fh: nothing
  } else if (reg < kKeyBlock) {
    sink(0, static_cast<uint8_t>(kOplFNumber + ch), static_cast<uint8_t>(value << 1));
    WriteKeyBlock(opll, ch, sink);
  } else if (reg < kInstrument) {
    if (!PlaysRhythm(opll, ch) && ((old ^ value) & (kKey | kSustain)) != 0) WriteReleases(opll, ch, sink);
    WriteKeyBlock(opll, ch, sink);
  } else if (PlaysRhythm(opll, ch) || (old ^ value) >> 4 == 0) {
    // A volume; in rhythm mode both nibbles are.
    sink(0, static_cast<uint8_t>(kOplLevel + Carrier(ch)), CarrierLevel(opll, ch));
    if (PlaysRhythm(opll, ch) && ch > kFirstRhythmChannel) {
      sink(0, static_cast<uint8_t>(kOplLevel + Modulator(ch)), ModulatorLevel(opll, ch));
    }
  } else {
    WriteInstrument(opll, ch, sink);
  }
}

}  // namespace zandor
