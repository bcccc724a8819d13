// The built program converting a VGM file, as a user runs it.
#include <gtest/gtest.h>

#include "support/test_support.h"

namespace zandor::test {
namespace {

TEST(ZandorWithVgm, PrintsTheConversionAndTheLoadAndLeavesOutPre) {
  ScratchDir dir;
  // Version 1.51, data at 0x80, two SN76489 and one YM3812.
  Bytes vgm(0x80, 0);
  auto put = [&](std::size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) vgm[at + i] = static_cast<uint8_t>(value >> (8 * i));
  };
  const Bytes commands{0x50, 0x9F, 0x30, 0xBF, 0x5A, 0xB0, 0x20, 0x63, 0x5A, 0xB0, 0x00, 0x66};
  vgm.insert(vgm.end(), commands.begin(), commands.end());
  put(0x00, 0x206D6756);
  put(0x04, static_cast<uint32_t>(vgm.size() - 4));
  put(0x08, 0x151);
  put(0x0C, 3579545 | 0x40000000);
  put(0x18, 882);
  put(0x34, 0x4C);
  put(0x50, 3579545);
  WriteBytes("song.vgm", vgm);

  const RunResult run = RunZandor({"song.vgm"});
  EXPECT_EQ(run.exitStatus, 0);
  const std::string counts = "# SN76479: 2\n# SAA1099: 0\n# AY8930: 0\n# YM3812: 1\n# YMF262: 0\n# MIDI: 0\n";
  EXPECT_EQ(run.out,
            "Using SN76489 at port C0h\n"
            "VGM file details:\n"
            "EoF Offset: 00000088\n"
            "Version: 00000151\n"
            "GD3 Offset: 00000000\n"
            "Total # samples: 882\n"
            "Playback Rate: 00000000\n"
            "VGM Data Offset: 0000004C\n"
            "VGM Data starts at 00000080\n"
            "Start preprocessing VGM\n" +
                counts + "Done preprocessing VGM\nPreprocessed size: 18\n" + counts);
  const Bytes body{0x37, 0x5D, 0x01, 0x9F, 0x01, 0xBF, 0x01, 0xB0, 0x20,  // 23863 ticks
                   0x00, 0x00, 0x00, 0x00, 0x01, 0xB0, 0x00, 0x00, 0x00};
  const Bytes stream = ReadBytes("out.pre");
  ASSERT_EQ(stream.size(), 23u + 18u);
  EXPECT_EQ(Bytes(stream.begin() + 23, stream.end()), body);
}

}  // namespace
}  // namespace zandor::test
