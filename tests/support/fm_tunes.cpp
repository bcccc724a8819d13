/*
 * Composes short tunes as note lists and turns them into VGM files for either of two FM chips.
 * MelodyTune and DemoTune only fill in channels, keys and times; FmTuneFile then runs the list
 * through a Writer, which hides the chips' different register layouts and collects the command
 * bytes. The frequency that the chip's rounded pitch registers really give is computed on the way
 * and stored back in each note, so it is 0 until the file has been built.
 */
#include "support/fm_tunes.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace zandor::test {

namespace {

// The register slots of operators 1 to 4: the chips order them 1, 3, 2, 4.
constexpr int kSlotOf[4] = {0, 2, 1, 3};

// Which operators each algorithm hears (bit n: operator n + 1).
constexpr uint8_t kCarriers[8] = {0x8, 0x8, 0x8, 0x8, 0xA, 0xE, 0xE, 0xF};

struct Writer {
  FmTuneChip chip;
  Bytes commands;

  void Write(int channel, uint8_t reg, uint8_t value) {
    // The YM2612 has two register banks of three channels each, chosen by the command byte; within
    // a bank the register numbers repeat, hence the `channel % 3` in the callers.
    if (chip == FmTuneChip::YM2612) {
      commands.insert(commands.end(), {static_cast<uint8_t>(channel < 3 ? 0x52 : 0x53), reg, value});
    } else {
      commands.insert(commands.end(), {0x54, reg, value});
    }
  }
  // Operator register of field `base` (the YM2612's 30h to 80h, the YM2151's 40h to E0h).
  void Operator(int channel, int op, uint8_t field, uint8_t value) {
    // Operator 2 (op 1) sits in slot 2, so its total level (field 1) on channel 4 is register 0x49
    // of the second bank on the YM2612 and 0x74 on the YM2151.
    const int slot = kSlotOf[op];
    const auto reg = chip == FmTuneChip::YM2612 ? static_cast<uint8_t>(0x30 + 0x10 * field + 4 * slot + channel % 3)
                                                : static_cast<uint8_t>(0x40 + 0x20 * field + 8 * slot + channel);
    Write(channel, reg, value);
  }
  void Wait(uint32_t samples) {
    while (samples > 0) {
      // A wait command holds 16 bits, low byte first, so 70,000 samples become 65,535 and 4,465. A
      // wait of 0 writes nothing.
      const uint32_t part = std::min<uint32_t>(samples, 65535);
      commands.insert(commands.end(), {0x61, static_cast<uint8_t>(part), static_cast<uint8_t>(part >> 8)});
      samples -= part;
    }
  }

  void Voice(int channel, uint8_t algorithm) {
    for (int op = 0; op < 4; ++op) {
      // `algorithm` must be 0 to 7. For algorithm 4 the mask 0xA marks operators 2 and 4 as heard;
      // the other two only modulate and get the softer level.
      const bool carrier = (kCarriers[algorithm] >> op & 1) != 0;
      Operator(channel, op, 0, 0x01);                                  // multiple 1, no detune
      Operator(channel, op, 1, carrier ? 0x08 : 0x24);                 // total level: 6 dB, 27 dB
      Operator(channel, op, 2, 0x1F);                                  // fastest attack
      Operator(channel, op, 3, 0x06);                                  // first decay
      Operator(channel, op, 4, 0x02);                                  // second decay
      Operator(channel, op, 5, 0x1A);                                  // sustain at 3 dB, release 10
      // Only for the YM2612: on the YM2151 field 6 would come to 0x100 and wrap round to the
      // registers from 0x00 up.
      if (chip == FmTuneChip::YM2612) Operator(channel, op, 6, 0x00);  // no SSG-EG
    }
    if (chip == FmTuneChip::YM2612) {
      Write(channel, static_cast<uint8_t>(0xB0 + channel % 3), static_cast<uint8_t>(0x20 | algorithm));  // feedback 4
      Write(channel, static_cast<uint8_t>(0xB4 + channel % 3), 0xC0);  // left and right
    } else {
      Write(channel, static_cast<uint8_t>(0x20 + channel), static_cast<uint8_t>(0xC0 | 0x20 | algorithm));
      Write(channel, static_cast<uint8_t>(0x38 + channel), 0x00);  // no LFO
    }
  }

  // Sets the note's pitch and returns its frequency.
  double Pitch(int channel, int key) {
    const double wanted = 440.0 * std::pow(2.0, (key - 69) / 12.0);
    if (chip == FmTuneChip::YM2612) {
      // The smallest block whose F-number fits 11 bits: the finest step.
      for (uint8_t block = 0; block < 8; ++block) {
        // The F-number halves with each block. A4 gives 2165 at block 3, which is too large, and
        // 1083 at block 4, which plays 440.13 Hz.
        const long f = std::lround(wanted * 144.0 * 1048576.0 / kYm2612Clock / std::ldexp(1.0, block - 1));
        if (f > 2047) continue;
        const auto fnumber = static_cast<uint16_t>(f);
        // The high byte goes first: the chip holds it back and takes up both when the low byte is
        // written.
        Write(channel, static_cast<uint8_t>(0xA4 + channel % 3), static_cast<uint8_t>(block << 3 | fnumber >> 8));
        Write(channel, static_cast<uint8_t>(0xA0 + channel % 3), static_cast<uint8_t>(fnumber));
        return Ym2612Frequency(fnumber, block);
      }
      // Keys from 117 up overflow 11 bits even at block 7: no pitch is written, and 0 is returned.
      return 0;
    }
    // The OPM's octaves run from C# to C: key 13 (C#0) is octave 0, note 0.
    const int from = key - 13;
    // Note codes skip every fourth value (3, 7, 11, 15), which note / 3 adds back: A4 is 56 keys
    // up, octave 4, note 8, code 10, so 0x4A. Keys must lie in 13 to 108 for the octave to fit its
    // three bits.
    const int note = from % 12;
    const auto code = static_cast<uint8_t>((from / 12) << 4 | (note + note / 3));
    Write(channel, static_cast<uint8_t>(0x28 + channel), code);
    Write(channel, static_cast<uint8_t>(0x30 + channel), 0x00);
    return Ym2151Frequency(code, 0);
  }

  void Key(int channel, bool on) {
    if (chip == FmTuneChip::YM2612) {
      // Key-on is one register in the first bank for all six channels, so channel 0 is passed to
      // Write. Its channel codes are 0 to 2 and 4 to 6, so channel 3 is sent as 4.
      Write(0, 0x28, static_cast<uint8_t>((on ? 0xF0 : 0x00) | (channel < 3 ? channel : channel + 1)));
    } else {
      Write(0, 0x08, static_cast<uint8_t>((on ? 0x78 : 0x00) | channel));
    }
  }
};

void PutField(Bytes& file, std::size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) file[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

double Ym2612Frequency(uint16_t fnumber, uint8_t block, uint32_t clock) {
  return fnumber * std::ldexp(1.0, block - 1) * clock / (144.0 * 1048576.0);
}

double Ym2151Frequency(uint8_t keyCode, uint8_t keyFraction, uint32_t clock) {
  const int octave = keyCode >> 4 & 7;
  const int code = keyCode & 0x0F;
  // Undoes the gaps in the note codes: 10 becomes 8, the A.
  const int note = code - code / 4;  // semitones above the octave's C#
  const double semitones = (octave - 4) * 12 + (note - 8) + keyFraction / 64.0;
  return 440.0 * std::pow(2.0, semitones / 12.0) * clock / kYm2151Clock;
}

FmTune MelodyTune(FmTuneChip chip, std::vector<uint8_t> algorithms, const std::vector<int>& keys, uint32_t length,
                  uint32_t gap) {
  FmTune tune;
  tune.chip = chip;
  tune.algorithms = std::move(algorithms);
  uint32_t at = 0;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    // The frequency stays 0 for now. `algorithms` must not be empty when there are keys, as its
    // size is the divisor.
    tune.notes.push_back({static_cast<uint8_t>(i % tune.algorithms.size()), keys[i], at, length});
    at += length + gap;
  }
  tune.samples = at;
  return tune;
}

FmTune DemoTune(FmTuneChip chip) {
  FmTune tune;
  tune.chip = chip;
  const int channels = chip == FmTuneChip::YM2612 ? 6 : 8;
  for (int c = 0; c < channels; ++c) tune.algorithms.push_back(static_cast<uint8_t>(c % 8));
  constexpr uint32_t kBeat = 11025;  // a quarter of a second: four to a bar
  // Chords of C, A minor, F and G under a melody in eighths.
  const int chords[4][3] = {{48, 55, 64}, {45, 52, 60}, {41, 48, 57}, {43, 50, 59}};
  const int melody[16] = {72, 74, 76, 79, 76, 72, 69, 72, 77, 76, 74, 72, 71, 74, 79, 77};
  for (int bar = 0; bar < 4; ++bar) {
    // Channels 0 to 2 hold the chord and let go 2,205 samples before the next bar, so that each
    // new chord starts from a released key. The melody goes round the remaining channels: three on
    // the YM2612, five on the YM2151.
    for (int v = 0; v < 3; ++v)
      tune.notes.push_back({static_cast<uint8_t>(v), chords[bar][v], bar * 4 * kBeat, 4 * kBeat - 2205});
    for (int e = 0; e < 4; ++e) {
      const int i = bar * 4 + e;
      tune.notes.push_back(
          {static_cast<uint8_t>(3 + i % (channels - 3)), melody[i], (bar * 4 + e) * kBeat, kBeat - 1102});
    }
  }
  std::stable_sort(tune.notes.begin(), tune.notes.end(),
                   [](const FmTuneNote& a, const FmTuneNote& b) { return a.start < b.start; });
  tune.samples = 16 * kBeat;
  return tune;
}

Bytes FmTuneFile(FmTune& tune) {
  Writer w{tune.chip, {}};
  for (std::size_t c = 0; c < tune.algorithms.size(); ++c) w.Voice(static_cast<int>(c), tune.algorithms[c]);
  w.Wait(tune.lead);
  // Key-ons and key-offs in time order; at the same sample the offs first.
  struct Event {
    uint32_t at;
    bool on;
    std::size_t note;
  };
  std::vector<Event> events;
  for (std::size_t i = 0; i < tune.notes.size(); ++i) {
    events.push_back({tune.notes[i].start, true, i});
    events.push_back({tune.notes[i].start + tune.notes[i].length, false, i});
  }
  // With the offs first, a note that starts on the very sample where the channel's last one ends
  // stays on; the other order would key it off at once.
  std::stable_sort(events.begin(), events.end(),
                   [](const Event& a, const Event& b) { return a.at != b.at ? a.at < b.at : !a.on && b.on; });
  uint32_t now = 0;
  for (const Event& e : events) {
    w.Wait(e.at - now);
    now = e.at;
    FmTuneNote& note = tune.notes[e.note];
    // The pitch is set before the key goes on, and left alone at key-off so that the release keeps
    // it.
    if (e.on) note.frequency = w.Pitch(note.channel, note.key);
    w.Key(note.channel, e.on);
  }
  // The last key-off may lie past the tune's stated length; the unsigned difference would then
  // wrap to a huge wait.
  w.Wait(tune.samples > now ? tune.samples - now : 0);
  w.Wait(22050);  // the releases
  w.commands.push_back(0x66);

  Bytes file(0x40, 0);
  PutField(file, 0x00, 0x206D6756);  // "Vgm "
  PutField(file, 0x08, 0x150);
  // Has to equal the sum of the waits written above: lead, notes or stated length, and release.
  PutField(file, 0x18, tune.lead + std::max(tune.samples, now) + 22050);
  PutField(file, tune.chip == FmTuneChip::YM2612 ? 0x2C : 0x30,
           tune.chip == FmTuneChip::YM2612 ? kYm2612Clock : kYm2151Clock);
  PutField(file, 0x34, 0x0C);  // the data at 0x40
  file.insert(file.end(), w.commands.begin(), w.commands.end());
  // Counted from the field's own position at 4, and written last because it needs the finished
  // size.
  PutField(file, 0x04, static_cast<uint32_t>(file.size() - 4));
  return file;
}

}  // namespace zandor::test
