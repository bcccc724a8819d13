/*
 * Composes a short YM2413 tune as register writes and frame waits, then wraps them in a VGM
 * header. The lambdas append to one byte buffer, so the order of calls is the order of playback.
 * The position noted after the intro becomes the loop offset once the header's size is added.
 */
#include "support/ym2413_tune.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <utility>

namespace zandor::test {

namespace {

using Notes = Ym2413TuneNotes;

void PutU32(Bytes& file, std::size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) file[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// F-number (9 bits) and block of the notes, at 3,579,545 Hz: F = f x 2^(19 - B) x 72 / 3,579,545.
struct Pitch {
  uint16_t fnumber;
  uint8_t block;
};
constexpr Pitch kA4{290, 4}, kB4{326, 4}, kCs5{183, 5}, kD5{194, 5}, kE5{217, 5}, kFs5{244, 5};
constexpr Pitch kA2{290, 2}, kD3{194, 3}, kE3{217, 3};

}  // namespace

Bytes Ym2413Tune(bool loop) {
  Bytes data;
  const auto write = [&](std::initializer_list<std::pair<uint8_t, uint8_t>> writes) {
    for (const auto& [reg, value] : writes) data.insert(data.end(), {0x51, reg, value});
  };
  const auto frames = [&](uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) data.push_back(0x62);  // 735 samples
  };
  // For A4, 290 is 0x122: the low register gets 0x22, the other 0x19, made of key bit 0x10, block
  // 4 shifted to 0x08 and the ninth F-number bit.
  const auto keyOn = [&](uint8_t channel, Pitch p) {
    write({{static_cast<uint8_t>(0x10 + channel), static_cast<uint8_t>(p.fnumber)},
           {static_cast<uint8_t>(0x20 + channel), static_cast<uint8_t>(0x10 | p.block << 1 | p.fnumber >> 8)}});
  };
  // Repeats block and high bit with the key bit clear, so the note releases at its own pitch; A4
  // gives 0x09.
  const auto keyOff = [&](uint8_t channel, Pitch p) {
    write({{static_cast<uint8_t>(0x20 + channel), static_cast<uint8_t>(p.block << 1 | p.fnumber >> 8)}});
  };

  // Flute on channel 1, synthesizer bass on 2 (3 dB down); rhythm mode, its
  // pitches as the chip's application manual sets them, every voice loud.
  write({{0x30, 0x40},
         {0x31, 0xD1},
         {0x0E, 0x20},
         {0x16, 0x20},
         {0x17, 0x50},
         {0x18, 0xC0},
         {0x26, 0x05},
         {0x27, 0x05},
         {0x28, 0x01},
         {0x36, 0x00},
         {0x37, 0x00},
         {0x38, 0x00}});
  frames(Notes::kIntroFrames);
  const std::size_t loopStart = data.size();

  const std::array<Pitch, Notes::kBeats> melody{kA4, kB4, kCs5, kD5, kE5, kFs5, kE5, kCs5};
  const std::array<Pitch, Notes::kBeats> bass{kA2, kA2, kD3, kD3, kE3, kE3, kA2, kA2};
  for (uint32_t beat = 0; beat < Notes::kBeats; ++beat) {
    keyOn(0, melody[beat]);
    keyOn(1, bass[beat]);
    // Bass drum on beats 1 and 3, snare drum on 2 and 4, high hat on each.
    const uint8_t drum = beat % 2 == 0 ? 0x10 : 0x08;
    write({{0x0E, static_cast<uint8_t>(0x20 | drum | 0x01)}});
    frames(1);
    // Drops the drum bits but keeps rhythm mode on, so that the next beat can strike them afresh.
    write({{0x0E, 0x20}});
    // 1 + 12 + 2 frames fill the 15 of a beat, the last two leaving room for the release.
    frames(Notes::kFramesPerBeat - 3);
    keyOff(0, melody[beat]);
    keyOff(1, bass[beat]);
    frames(2);
  }
  data.push_back(0x66);

  constexpr uint32_t kDataStart = 0x80;
  Bytes file(kDataStart + data.size(), 0);
  file[0] = 'V';
  file[1] = 'g';
  file[2] = 'm';
  file[3] = ' ';
  std::copy(data.begin(), data.end(), file.begin() + kDataStart);
  PutU32(file, 0x04, static_cast<uint32_t>(file.size() - 4));
  PutU32(file, 0x08, 0x151);
  PutU32(file, 0x10, 3579545);
  // (30 + 8 x 15) x 735 = 110,250 samples, intro included.
  PutU32(file, 0x18, (Notes::kIntroFrames + Notes::kBeats * Notes::kFramesPerBeat) * 735);
  if (loop) {
    // The 12 set-up writes and 30 waits take 66 bytes, so 0x80 + 66 - 0x1C stores 0xA6.
    PutU32(file, 0x1C, static_cast<uint32_t>(kDataStart + loopStart - 0x1C));
    PutU32(file, 0x20, Notes::kBeats * Notes::kFramesPerBeat * 735);
  }
  PutU32(file, 0x24, 60);
  PutU32(file, 0x34, kDataStart - 0x34);
  return file;
}

}  // namespace zandor::test
