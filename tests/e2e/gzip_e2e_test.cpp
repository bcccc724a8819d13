// A gzip-compressed file plays as its content does: the same lines, the same
// "out.pre" and the same trace, whatever the file is named. Damaged compressed
// data end where the damage is, with the lines of a file cut there.
#include <zlib.h>

#include <filesystem>
#include <ostream>
#include <string>

#include "e2e_support.h"
#include "support/gzip_files.h"

namespace zandor::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Frames for the SN76489, the AY8930 and the YM3812 that vary from one to the
// next, so that deflate finds both literals and matches; about 300 KB.
void AddVariedFrames(VgmFile& vgm) {
  vgm.ay8910Clock = 1789773;
  vgm.ym3812Clock = 3579545;
  for (int frame = 0; frame < 6000; ++frame) {
    const auto step = static_cast<uint8_t>(frame * 7);
    vgm.Command({0x50, static_cast<uint8_t>(0x80 | (step & 0x0F)), 0x50, static_cast<uint8_t>(step >> 4 & 0x3F)});
    vgm.Command({0xA0, 0x00, step, 0xA0, 0x08, static_cast<uint8_t>(frame & 0x0F)});
    vgm.Command({0x5A, 0xA0, static_cast<uint8_t>(frame >> 3), 0x5A, 0xB0, static_cast<uint8_t>(0x20 | (frame & 3))});
    for (int i = 0; i < frame % 5; ++i) vgm.Command({0x50, static_cast<uint8_t>(0x90 | i)});
    vgm.WaitSamples(static_cast<uint16_t>(1 + frame % 900));
  }
}

// The frames alone: more than the simulated PC decompresses at once.
Bytes VariedTune() {
  VgmFile vgm;
  AddVariedFrames(vgm);
  vgm.Command({0x66});
  return vgm.Build();
}

// The frames as an intro, then again as a loop, longer than what the
// simulated PC holds decompressed, that the header's loop modifier (the byte
// at 0x7F, 0x40: 64 / 16 of the two loops) plays 8 times.
Bytes LoopedTune() {
  VgmFile vgm;
  AddVariedFrames(vgm);
  vgm.loopStart = 0x100 + static_cast<uint32_t>(vgm.commands.size());
  AddVariedFrames(vgm);
  vgm.loopSamples = 2'613'000;  // 6000 frames, 1 + frame % 900 samples each
  vgm.fields.push_back({0x7C, 0x40000000});
  vgm.Command({0x66});
  return vgm.Build();
}

Bytes SmallMidi() {
  Bytes file{'M', 'T', 'h', 'd'};
  PutBigU32(file, 6);
  PutBigU16(file, 0);
  PutBigU16(file, 1);
  PutBigU16(file, 96);
  // clang-format off
  const Bytes track{0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00, 0x90, 0x3C, 0x40, 0x60, 0x3C, 0x00,
                    0x00, 0xC0, 0x05, 0x10, 0x90, 0x40, 0x50, 0x81, 0x00, 0x80, 0x40, 0x00, 0x00, 0xFF, 0x2F, 0x00};
  // clang-format on
  file.insert(file.end(), {'M', 'T', 'r', 'k'});
  PutBigU32(file, static_cast<uint32_t>(track.size()));
  file.insert(file.end(), track.begin(), track.end());
  return file;
}

// One SN76489: a tone, then a second frame that silences it.
Bytes SmallStream() {
  return PrevFile({.sn76489 = 1}, {0x00, 0x40, 3, 0x8E, 0x0F, 0x90, 0x00, 0x10, 1, 0x9F, 0x00, 0x00});
}

struct PlayedRun {
  RunResult result;
  bool converted = false;  // "out.pre" was written
  Bytes stream;            // and holds this
  std::string trace;
};

PlayedRun Play(const std::string& name, const Bytes& file) {
  fs::remove("out.pre");
  fs::remove("trace.txt");
  WriteBytes(name, file);
  PlayedRun run;
  run.result = RunZandor({name}, {{"ZANDOR_TRACE", "trace.txt"}}, 60);
  run.converted = fs::exists("out.pre");
  if (run.converted) run.stream = ReadBytes("out.pre");
  run.trace = ReadText("trace.txt");
  return run;
}

void ExpectSameRun(const PlayedRun& compressed, const PlayedRun& plain) {
  EXPECT_EQ(compressed.result.exitStatus, 0);
  EXPECT_EQ(compressed.result.err, plain.result.err);
  EXPECT_EQ(compressed.result.out, plain.result.out);
  EXPECT_EQ(compressed.converted, plain.converted);
  EXPECT_TRUE(compressed.stream == plain.stream) << "out.pre differs";
  EXPECT_TRUE(compressed.trace == plain.trace) << "the traces differ";
}

// Members one after another read as one content.
Bytes InMembers(const Bytes& content) {
  const auto half = content.begin() + static_cast<std::ptrdiff_t>(content.size() / 2);
  return Cat({Gzip(Bytes(content.begin(), half), 1), Gzip({}, 6), Gzip(Bytes(half, content.end()), 6, Z_FIXED)});
}

struct ContentCase {
  const char* name;
  Bytes (*content)();
  const char* compressedName;  // the name plays no part
  Bytes (*compress)(const Bytes&);
  friend std::ostream& operator<<(std::ostream& os, const ContentCase& c) { return os << c.name; }
};

class CompressedInput : public ::testing::TestWithParam<ContentCase> {
 protected:
  ScratchDir dir_;
};

TEST_P(CompressedInput, PlaysAsItsContent) {
  const ContentCase& c = GetParam();
  const Bytes content = c.content();
  const PlayedRun plain = Play("plain.bin", content);
  ASSERT_EQ(plain.result.exitStatus, 0);
  ASSERT_THAT(plain.result.out, HasSubstr("Preprocessed size"));
  const PlayedRun compressed = Play(c.compressedName, c.compress(content));
  ExpectSameRun(compressed, plain);
}

INSTANTIATE_TEST_SUITE_P(
    Files, CompressedInput,
    ::testing::Values(ContentCase{"Vgm", VariedTune, "tune.vgz", [](const Bytes& b) { return Gzip(b); }},
                      ContentCase{"VgmInMembersNamedVgm", VariedTune, "tune.vgm", InMembers},
                      ContentCase{"LoopedVgm", LoopedTune, "tune.vgz", [](const Bytes& b) { return Gzip(b); }},
                      ContentCase{"LoopedVgmInMembers", LoopedTune, "tune.vgz", InMembers},
                      ContentCase{"Midi", SmallMidi, "song.mid", [](const Bytes& b) { return Gzip(b); }},
                      ContentCase{"MidiStored", SmallMidi, "song", GzipStored},
                      ContentCase{"Stream", SmallStream, "song.pre", [](const Bytes& b) { return Gzip(b); }},
                      ContentCase{"StreamInMembers", SmallStream, "out.pre.gz", InMembers}),
    [](const auto& info) { return std::string(info.param.name); });

// The damaged member is made of stored blocks, so the content's byte i lies
// at 15 + i and the damage falls at a known place in it.
constexpr std::size_t kStoredStart = 15;
constexpr std::size_t kCut = 0x100 + 40;  // in the command data of VariedTune

Bytes Head(const Bytes& bytes, std::size_t count) {
  return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count));
}

struct DamageCase {
  const char* name;
  Bytes (*damage)(const Bytes& content);  // the damaged compressed file
  std::size_t kept;                       // the content bytes before the damage
  friend std::ostream& operator<<(std::ostream& os, const DamageCase& c) { return os << c.name; }
};

class DamagedMember : public ::testing::TestWithParam<DamageCase> {
 protected:
  ScratchDir dir_;
};

TEST_P(DamagedMember, EndsTheDataWhereTheDamageIs) {
  const Bytes content = Head(VariedTune(), 0x100 + 60000);
  const PlayedRun cut = Play("cut.vgm", Head(content, GetParam().kept));
  ASSERT_THAT(cut.result.out, HasSubstr("PreProcessVGM(): Unexpected end of data!\n"));
  ASSERT_TRUE(WellFormedStream(cut.stream));
  const PlayedRun damaged = Play("tune.vgz", GetParam().damage(content));
  ExpectSameRun(damaged, cut);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Files, DamagedMember,
    ::testing::Values(
        DamageCase{"CutShort", [](const Bytes& c) { return Head(GzipStored(c), kStoredStart + kCut); }, kCut},
        DamageCase{"CutInTheTrailer", [](const Bytes& c) { return Head(GzipStored(c), GzipStored(c).size() - 3); },
                   0x100 + 60000},
        DamageCase{"InvalidBlockType",
                   [](const Bytes& c) { return Cat({GzipHeader(), StoredBlock(Head(c, kCut), false), {0x07, 0x00}}); },
                   kCut},
        DamageCase{"StoredLengthsThatDisagree",
                   [](const Bytes& c) {
                     return Cat({GzipHeader(), StoredBlock(Head(c, kCut), false), {0x01, 0x10, 0x00, 0xEE, 0xFF},
                                 Bytes(16, 0x66)});
                   },
                   kCut},
        // A fixed-code block whose first symbol is a match 384 bytes back,
        // where the member has written only kCut (296) bytes: length code
        // 257, distance code 16 with the extra bits 127.
        DamageCase{"DistanceTooFarBack",
                   [](const Bytes& c) {
                     return Cat({GzipHeader(), StoredBlock(Head(c, kCut), false), {0x03, 0x86, 0x3F, 0x00},
                                 GzipTrailer(c)});
                   },
                   kCut}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

class DamagedTrailer : public ::testing::Test {
 protected:
  ScratchDir dir_;
};

// The whole content plays, and one line says what did not match.
TEST_F(DamagedTrailer, SaysSoInOneLine) {
  const Bytes content = SmallMidi();
  const PlayedRun plain = Play("plain.mid", content);
  const Bytes whole = Gzip(content);
  for (const auto& [at, line] :
       {std::pair<std::size_t, std::string>{whole.size() - 8, "CRC of the gzip data does not match!\n"},
        {whole.size() - 4, "Length of the gzip data does not match!\n"}}) {
    Bytes damaged = whole;
    damaged[at] ^= 0x01;
    PlayedRun run = Play("song.mid", damaged);
    EXPECT_EQ(Occurrences(run.result.out, line), 1) << run.result.out;
    run.result.out.erase(run.result.out.find(line), line.size());
    ExpectSameRun(run, plain);
  }
}

}  // namespace
}  // namespace zandor::test
