// The built program converting a VGM file, as a user runs it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>

#include "support/test_support.h"

namespace zandor::test {
namespace {

// A VGM file whose commands start at 0x80: the header with the given
// (offset, value) fields, "Vgm ", the data offset and the end-of-file offset.
Bytes VgmWithDataAt80(std::initializer_list<std::pair<std::size_t, uint32_t>> fields, const Bytes& commands) {
  Bytes vgm(0x80 + commands.size(), 0);
  std::copy(commands.begin(), commands.end(), vgm.begin() + 0x80);
  auto put = [&](std::size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) vgm[at + i] = static_cast<uint8_t>(value >> (8 * i));
  };
  put(0x00, 0x206D6756);
  put(0x04, static_cast<uint32_t>(vgm.size() - 4));
  put(0x34, 0x4C);
  for (const auto& [at, value] : fields) put(at, value);
  return vgm;
}

// What zandor prints up to the chip counts for a file made by VgmWithDataAt80.
std::string ConversionLines(const std::string& eof, const std::string& version, const std::string& samples) {
  // clang-format off
  return "Using SN76489 at port C0h\n"
         "VGM file details:\n"
         "EoF Offset: " + eof + "\n"
         "Version: " + version + "\n"
         "GD3 Offset: 00000000\n"
         "Total # samples: " + samples + "\n"
         "Playback Rate: 00000000\n"
         "VGM Data Offset: 0000004C\n"
         "VGM Data starts at 00000080\n"
         "Start preprocessing VGM\n";
  // clang-format on
}

TEST(ZandorWithVgm, PrintsTheConversionAndTheLoadAndLeavesOutPre) {
  ScratchDir dir;
  // Version 1.51, two SN76489 and one YM3812.
  const Bytes commands{0x50, 0x9F, 0x30, 0xBF, 0x5A, 0xB0, 0x20, 0x63, 0x5A, 0xB0, 0x00, 0x66};
  WriteBytes("song.vgm",
             VgmWithDataAt80({{0x08, 0x151}, {0x0C, 3579545 | 0x40000000}, {0x18, 882}, {0x50, 3579545}}, commands));

  const RunResult run = RunZandor({"song.vgm"});
  EXPECT_EQ(run.exitStatus, 0);
  const std::string counts = "# SN76479: 2\n# SAA1099: 0\n# AY8930: 0\n# YM3812: 1\n# YMF262: 0\n# MIDI: 0\n";
  EXPECT_EQ(run.out, ConversionLines("00000088", "00000151", "882") + counts +
                         "Done preprocessing VGM\nPreprocessed size: 18\n" + counts);
  const Bytes body{0x37, 0x5D, 0x01, 0x9F, 0x01, 0xBF, 0x01, 0xB0, 0x20,  // 23863 ticks
                   0x00, 0x00, 0x00, 0x00, 0x01, 0xB0, 0x00, 0x00, 0x00};
  const Bytes stream = ReadBytes("out.pre");
  ASSERT_EQ(stream.size(), 23u + 18u);
  EXPECT_EQ(Bytes(stream.begin() + 23, stream.end()), body);
}

// A Mega Drive log with the mapping off: a PCM data block first, YM2612
// writes and DAC stream commands for the chip Zandor then does not drive, and
// the SN76489 part timed by the YM2612 data-bank waits 0x8n in between.
TEST(ZandorWithVgm, MegaDriveLogKeepsItsSn76489PartAndItsTimes) {
  ScratchDir dir;
  const Bytes commands{
      0x67, 0x66, 0x00, 0x08, 0x00, 0x00, 0x00,                          // PCM data block of 8 bytes
      0x80, 0x66, 0x50, 0x9F, 0x62, 0x61, 0x00, 0x66,                    // its samples
      0x52, 0x2B, 0x80, 0x52, 0x28, 0xF0, 0x53, 0x30, 0x71,              // YM2612: DAC on, key on
      0x90, 0x00, 0x02, 0x00, 0x2A,                                      // DAC stream 0 to the YM2612's DAC
      0x93, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // start it
      0xE0, 0x00, 0x00, 0x00, 0x00,                                      // data bank to its start
      0x50, 0x8F, 0x50, 0x0A, 0x50, 0x90,                                // SN76489: tone 0, full volume
      0x8F,                                                              // bank byte, 15 samples
      0x87,                                                              // bank byte, 7 samples
      0x50, 0x9F, 0x80, 0x50, 0xAF,                                      // a bank byte without a wait between
      0x82,                                                              // bank byte, 2 samples
      0x94, 0x00,                                                        // stop the DAC stream
      0x62,                                                              // 735 samples
      0x50, 0xB0, 0x66,
  };
  WriteBytes("sonic.vgm", VgmWithDataAt80({{0x08, 0x160}, {0x0C, 3579545}, {0x18, 759}, {0x2C, 7670453}}, commands));

  const RunResult run = RunZandor({"sonic.vgm"}, {{"ZANDOR_MAP", "off"}});
  EXPECT_EQ(run.exitStatus, 0);
  const std::string counts = "# SN76479: 1\n# SAA1099: 0\n# AY8930: 0\n# YM3812: 0\n# YMF262: 0\n# MIDI: 0\n";
  EXPECT_EQ(run.out, ConversionLines("000000BD", "00000160", "759") + counts +
                         "Done preprocessing VGM\nPreprocessed size: 17\n" + counts);
  // The waits between two writes are one delay.
  const Bytes body{
      0x52, 0x02, 0x03, 0x8F, 0x0A, 0x90,  // 405 + 189 ticks (15 + 7 samples)
      0xE4, 0x4D, 0x02, 0x9F, 0xAF,        // 54 + 19886 ticks (2 + 735 samples)
      0x00, 0x00, 0x01, 0xB0, 0x00, 0x00,  // the final frame and delay word
  };
  const Bytes stream = ReadBytes("out.pre");
  ASSERT_EQ(stream.size(), 23u + body.size());
  EXPECT_EQ(Bytes(stream.begin() + 23, stream.end()), body);
}

}  // namespace
}  // namespace zandor::test
