// ZANDOR_CARDS=auto fits the cards that the file's header counts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "e2e_support.h"
#include "support/audio_measure.h"
#include "support/gzip_files.h"
#include "support/sound_run.h"

namespace zandor::test {
namespace {

Bytes ToneAt440() {
  VgmFile vgm;
  vgm.Command({0x50, 0x8E, 0x50, 0x0F, 0x50, 0x90}).WaitSamples(22050).Command({0x66});
  return vgm.Build();
}

class AutoCards : public ::testing::Test {
 protected:
  ScratchDir dir_;
};

// The SN76489 of the file is played on a tandy card at the port that the
// command line gives; a tandy card at its default port hears nothing.
TEST_F(AutoCards, TheSn76489GetsATandyCardAtTheCommandLinesPort) {
  const WavRun chosen = PlayToWav("tone.vgm", ToneAt440(), "", {}, {"2C0"});
  ASSERT_EQ(chosen.result.exitStatus, 0);
  EXPECT_EQ(chosen.result.err, "");
  ASSERT_TRUE(chosen.wav.ok) << chosen.wav.error;
  EXPECT_GT(Rms(chosen.wav.Channel(0)), 0.05);
  EXPECT_NEAR(CrossingFrequency(chosen.wav.Channel(0), chosen.wav.rate), 440.397, 0.44);

  const WavRun fixed = PlayToWav("tone.vgm", ToneAt440(), "tandy", {}, {"2C0"});
  ASSERT_TRUE(fixed.wav.ok) << fixed.wav.error;
  EXPECT_LT(Peak(fixed.wav.Channel(0)), 1e-4);
}

// The command line's port on one of the machine's own (interrupt
// controllers, timer, parallel port) is refused as ZANDOR_CARDS=tandy@PORT
// is, before anything runs.
class AutoCardsOnAMachinePort : public AutoCards, public ::testing::WithParamInterface<const char*> {};

TEST_P(AutoCardsOnAMachinePort, IsRefusedWithStatusTwo) {
  WriteBytes("tone.vgm", ToneAt440());
  const RunResult run = RunZandor({"tone.vgm", GetParam()}, {{"ZANDOR_WAV", "run.wav"}}, 30);
  EXPECT_EQ(run.exitStatus, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, std::string("zandor: ZANDOR_CARDS=auto: tandy@") + GetParam() + " would sit on port " +
                         GetParam() + "h, which the machine itself uses\n");
  EXPECT_FALSE(std::filesystem::exists("run.wav"));
  EXPECT_FALSE(std::filesystem::exists("out.pre"));
}

INSTANTIATE_TEST_SUITE_P(Ports, AutoCardsOnAMachinePort, ::testing::Values("20", "43", "A1", "37A"),
                         [](const auto& info) { return std::string(info.param); });

// A run that no card would hear says so in one line, naming the chips of the
// file's header; a run that some card hears names in one line the chips that
// no card plays, and says nothing when every chip is played.
struct SilentCase {
  const char* name;
  const char* file;
  std::vector<std::string> args;  // after the file
  const char* cards;
  const char* err;
};
void PrintTo(const SilentCase& c, std::ostream* os) { *os << c.name; }

class SilentRun : public AutoCards, public ::testing::WithParamInterface<SilentCase> {};

TEST_P(SilentRun, SaysWhichChipsNoCardPlays) {
  const SilentCase& c = GetParam();
  VgmFile megaDrive;  // a YM2612 at 7,670,453 Hz and a YM2151, no SN76489
  megaDrive.sn76489Clock = 0;
  Bytes fm = megaDrive.Command({0x52, 0x28, 0xF0}).WaitSamples(441).Command({0x66}).Build();
  for (const std::size_t at : {0x2C, 0x30}) {
    for (int i = 0; i < 4; ++i) fm[at + static_cast<std::size_t>(i)] = static_cast<uint8_t>(7670453u >> (8 * i));
  }
  WriteBytes("fm.vgm", fm);
  Bytes megaDriveWithPsg = ToneAt440();  // and a YM2612 beside the SN76489
  for (int i = 0; i < 4; ++i)
    megaDriveWithPsg[0x2C + static_cast<std::size_t>(i)] = static_cast<uint8_t>(7670453u >> (8 * i));
  WriteBytes("md.vgm", megaDriveWithPsg);
  WriteBytes("tone.vgm", ToneAt440());
  VgmFile opl2;
  opl2.sn76489Clock = 0;
  opl2.ym3812Clock = 3579545;
  WriteBytes("opl2.vgm", opl2.Command({0x5A, 0x20, 0x01}).WaitSamples(441).Command({0x66}).Build());
  opl2.sn76489Clock = 3579545;
  WriteBytes("sn-opl2.vgm", opl2.Build());
  WriteBytes("opl3.pre", PrevFile({.ymf262 = 1}, Bytes{0x00, 0x00, 0, 0, 0x00, 0x00}));
  WriteBytes("song.mid", Bytes{'M', 'T', 'h', 'd', 0,   0, 0, 6, 0, 0,    0,    1,    0,
                               96,  'M', 'T', 'r', 'k', 0, 0, 0, 4, 0x00, 0xFF, 0x2F, 0x00});
  std::vector<std::string> args{c.file};
  args.insert(args.end(), c.args.begin(), c.args.end());
  const RunResult run = RunZandor(args, {{"ZANDOR_CARDS", c.cards}, {"ZANDOR_WAV", "run.wav"}}, 30);
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.err, c.err);
}

INSTANTIATE_TEST_SUITE_P(Runs, SilentRun,
                         // The YM2612 takes the one OPL3; the YM2151 finds none left.
                         ::testing::Values(SilentCase{"MegaDriveFm",
                                                      "fm.vgm",
                                                      {},
                                                      "auto",
                                                      "zandor: the YM2612 plays on the OPL3, mapped: an approximation\n"
                                                      "zandor: not played: the file's YM2151 (no card plays it)\n"},
                                           SilentCase{"Sn76489WithoutTandy",
                                                      "tone.vgm",
                                                      {},
                                                      "adlib,cms",
                                                      "zandor: the run is silent: no card plays the file's SN76489\n"},
                                           SilentCase{"TandyAtAnotherPort",
                                                      "tone.vgm",
                                                      {"2C0"},
                                                      "tandy",
                                                      "zandor: the run is silent: no card plays the file's SN76489\n"},
                                           SilentCase{"StreamOfAnOpl3WithoutSb16",
                                                      "opl3.pre",
                                                      {},
                                                      "adlib",
                                                      "zandor: the run is silent: no card plays the file's YMF262\n"},
                                           SilentCase{
                                               "MegaDrivePsgAndItsFmMapped",
                                               "md.vgm",
                                               {},
                                               "auto",
                                               "zandor: the YM2612 plays on the OPL3, mapped: an approximation\n"},
                                           SilentCase{"MegaDriveFmWithoutSb16",
                                                      "md.vgm",
                                                      {},
                                                      "tandy",
                                                      "zandor: not played: the file's YM2612 (no card plays it)\n"},
                                           SilentCase{"PlayedChipWithoutItsCard",
                                                      "sn-opl2.vgm",
                                                      {},
                                                      "tandy,cms",
                                                      "zandor: not played: the file's YM3812 (no card plays it)\n"},
                                           SilentCase{"Sn76489OnTandy", "tone.vgm", {"2C0"}, "auto", ""},
                                           SilentCase{"Ym3812OnSb16", "opl2.vgm", {}, "sb16", ""},
                                           SilentCase{"Midi", "song.mid", {}, "adlib", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// Version 1.70 files with an extra header at 0xC0 (its size, 0Ch, then the
// offsets of its chip-clock and volume lists, each counted from its own
// field) and the data at 0xE0, as published: the extra header's last word
// lies where the SAA1099's clock would, and is no clock.
Bytes WithExtraHeader(uint32_t sn76489Clock, uint32_t ym2151Clock) {
  Bytes file(0xE0, 0);
  const auto put = [&](std::size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) file[at + static_cast<std::size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
  };
  put(0x00, 0x206D6756);  // "Vgm "
  put(0x08, 0x170);
  put(0x0C, sn76489Clock);
  put(0x30, ym2151Clock);
  put(0x34, 0xE0 - 0x34);
  put(0xBC, 0xC0 - 0xBC);
  put(0xC0, 0x0C);
  put(0xC4, 0);
  put(0xC8, 4);
  // A YM2151 write, or a tone on the SN76489s, and half a second.
  const Bytes commands = ym2151Clock != 0 ? Bytes{0x54, 0x08, 0x78, 0x61, 0x22, 0x56, 0x66}
                                          : Bytes{0x50, 0x8E, 0x50, 0x0F, 0x50, 0x90, 0x61, 0x22, 0x56, 0x66};
  file.insert(file.end(), commands.begin(), commands.end());
  put(0x04, static_cast<uint32_t>(file.size() - 4));
  return file;
}

TEST_F(AutoCards, AnExtraHeaderIsNoSaa1099) {
  struct Case {
    const char* name;
    Bytes file;
    const char* counts;
    const char* err;
  };
  // clang-format off
  const Case cases[] = {
      {"Ym2151", WithExtraHeader(0, 3579545), "# SN76479: 0\n# SAA1099: 0\n",
       "zandor: the YM2151 plays on the OPL3, mapped: an approximation\n"},
      {"DualSn76489", WithExtraHeader(3579545 | 0x40000000, 0), "# SN76479: 2\n# SAA1099: 0\n", ""},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes("tune.vgm", c.file);
    const RunResult run = RunZandor({"tune.vgm"}, {{"ZANDOR_WAV", "run.wav"}}, 30);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_THAT(run.out, ::testing::HasSubstr(c.counts));
    EXPECT_EQ(run.err, c.err);
  }
}

TEST_F(AutoCards, AStreamsCountsChooseAsAVgmHeaderDoes) {
  // One SN76489 declared: a frame with the tone, then nine empty frames of
  // 65536 ticks each (about half a second), then the final delay word.
  Bytes body{0x00, 0x00, 3, 0x8E, 0x0F, 0x90};
  for (int i = 0; i < 9; ++i) body.insert(body.end(), {0x00, 0x00, 0});
  body.insert(body.end(), {0x00, 0x00});
  const WavRun run = PlayToWav("tone.pre", PrevFile({.sn76489 = 1}, body), "");
  ASSERT_EQ(run.result.exitStatus, 0);
  ASSERT_TRUE(run.wav.ok) << run.wav.error;
  const std::vector<float> left = run.wav.Channel(0);
  ASSERT_GT(left.size(), 22050u);
  EXPECT_NEAR(CrossingFrequency(std::span(left).subspan(2205, 17640), run.wav.rate), 440.397, 0.44);
}

// A file whose chips want more cards at 220h than fit there: cms, ay8930
// and sb16 all sit at 220h. Each chip plays a tone of its own, so the WAV
// tells which got a card.
struct LeftOutCase {
  const char* name;
  bool saa1099, ay8930, ym3812, ymf262;
  std::vector<double> heardHz, unheardHz;
  const char* err;  // standard error, heard or not
};
void PrintTo(const LeftOutCase& c, std::ostream* os) { *os << c.name; }

// SAA1099: channel 0 at octave 3, N 0: 7,159,090 / 512 x 8 / 511 = 218.90 Hz.
// AY8930: tone A, TP 100: 1,789,773 / 1600 = 1118.61 Hz. YM3812: F-number 577,
// block 4: 577 x 49,716 / 2^16 = 437.71 Hz; YMF262: block 5, 875.42 Hz.
Bytes ChipTones(const LeftOutCase& c) {
  VgmFile vgm;
  vgm.sn76489Clock = 0;
  const auto writes = [&](uint8_t command, std::initializer_list<std::pair<uint8_t, uint8_t>> list) {
    for (auto [reg, value] : list) vgm.Command({command, reg, value});
  };
  // One FM voice: both operators at full level, held, key on at `block`.
  const auto opl = [&](uint8_t command, uint8_t block) {
    // clang-format off
    writes(command, {{0x20, 0x21}, {0x23, 0x21}, {0x40, 0x00}, {0x43, 0x00}, {0x60, 0xF0}, {0x63, 0xF0},
                     {0x80, 0x00}, {0x83, 0x00}, {0xC0, 0x31}, {0xA0, 0x41},
                     {0xB0, static_cast<uint8_t>(0x20 | block << 2 | 0x02)}});
    // clang-format on
  };
  // The chips left out still have their writes sent to 220h, where they land
  // on the card that is there, as they would on a real PC: the chip that has
  // the card writes last, each chip in a frame of its own.
  if (c.ym3812) {
    vgm.ym3812Clock = 3579545;
    opl(0x5A, 4);
    vgm.WaitSamples(1);
  }
  if (c.ymf262) {
    vgm.ymf262Clock = 14318180;
    opl(0x5E, 5);
    vgm.WaitSamples(1);
  }
  if (c.ay8930) {
    vgm.ay8910Clock = 1789773;
    writes(0xA0, {{0x00, 100}, {0x01, 0}, {0x07, 0x3E}, {0x08, 0x0F}});
    vgm.WaitSamples(1);
  }
  if (c.saa1099) {
    vgm.saa1099Clock = 7159090;
    writes(0xBD, {{0x00, 0xFF}, {0x08, 0x00}, {0x10, 0x03}, {0x14, 0x01}, {0x1C, 0x01}});
  }
  vgm.WaitSamples(22050).WaitSamples(22050).Command({0x66});
  return vgm.Build();
}

class AutoCardsLeftOut : public ::testing::TestWithParam<LeftOutCase> {
 protected:
  ScratchDir dir_;
};

// The first chip in the stream's order (SAA1099, AY8930, YMF262) gets its
// card, and one line names the others, whether or not the run is heard.
TEST_P(AutoCardsLeftOut, FirstChipGetsTheCardAndOneLineNamesTheRest) {
  const LeftOutCase& c = GetParam();
  const WavRun heard = PlayToWav("tune.vgm", ChipTones(c), "");
  ASSERT_EQ(heard.result.exitStatus, 0) << heard.result.err;
  EXPECT_EQ(heard.result.err, c.err);
  ASSERT_TRUE(heard.wav.ok) << heard.wav.error;
  const std::vector<float> left = heard.wav.Channel(0);
  ASSERT_GT(left.size(), 39690u);
  const auto body = std::span<const float>(left).subspan(4410, 35280);
  double loudest = 0.0;
  for (const double hz : c.heardHz) {
    const double level = ToneLevel(body, heard.wav.rate, hz);
    EXPECT_GT(level, 0.01) << hz << " Hz is not heard";
    loudest = std::max(loudest, level);
  }
  for (const double hz : c.unheardHz) {
    EXPECT_LT(Decibels(ToneLevel(body, heard.wav.rate, hz), loudest), -50.0) << hz << " Hz is heard";
  }

  const RunResult unheard = RunZandor({"tune.vgm"}, {{"ZANDOR_CLOCK", "virtual"}});
  EXPECT_EQ(unheard.exitStatus, 0);
  EXPECT_EQ(unheard.err, c.err) << "without a WAV";
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Files, AutoCardsLeftOut,
    ::testing::Values(
        LeftOutCase{"Saa1099AndAy8930", true, true, false, false, {218.90}, {1118.61},
                    "zandor: ZANDOR_CARDS=auto: the AY8930 of the file left out, for its card would need the ports "
                    "of cms\nzandor: not played: the file's AY8910 (no card plays it)\n"},
        LeftOutCase{"Ay8930AndYmf262", false, true, false, true, {1118.61}, {875.42},
                    "zandor: ZANDOR_CARDS=auto: the YMF262 of the file left out, for its card would need the ports "
                    "of ay8930\nzandor: not played: the file's YMF262 (no card plays it)\n"},
        // The YM3812 that the YMF262's card would have played gets an adlib.
        LeftOutCase{"AllFour", true, true, true, true, {218.90, 437.71}, {1118.61, 875.42},
                    "zandor: ZANDOR_CARDS=auto: the AY8930 and the YMF262 of the file left out, for their cards would "
                    "need the ports of cms\nzandor: not played: the file's YMF262, AY8910 (no card plays them)\n"}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// The header of a compressed file is read decompressed, as the program reads it.
TEST_F(AutoCards, ACompressedFilesHeaderChoosesAsItsContentDoes) {
  const LeftOutCase ayOnly{"Ay8930", false, true, false, false, {1118.61}, {}, ""};
  const WavRun heard = PlayToWav("tune.vgz", Gzip(ChipTones(ayOnly)), "");
  ASSERT_EQ(heard.result.exitStatus, 0) << heard.result.err;
  ASSERT_TRUE(heard.wav.ok) << heard.wav.error;
  EXPECT_GT(ToneLevel(std::span<const float>(heard.wav.Channel(0)).subspan(4410, 35280), heard.wav.rate, 1118.61),
            0.01);

  const LeftOutCase both{"Saa1099AndAy8930", true, true, false, false, {}, {}, ""};
  WriteBytes("both.vgz", Gzip(ChipTones(both)));
  const RunResult run = RunZandor({"both.vgz"}, {{"ZANDOR_CLOCK", "virtual"}});
  EXPECT_EQ(run.err,
            "zandor: ZANDOR_CARDS=auto: the AY8930 of the file left out, for its card would need the ports of cms\n"
            "zandor: not played: the file's AY8910 (no card plays it)\n");
}

}  // namespace
}  // namespace zandor::test
