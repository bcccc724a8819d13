// The built program on damaged files: a small VGM, a small MIDI file and a
// small stream, cut at every byte offset and with single bits flipped at a
// spread of offsets. Every run ends by itself, and nothing is on standard
// error (where the sanitizers report) but the lines on the chips that no card
// plays; it either refuses the input with one of its messages, plays nothing
// and exits with status 1, or plays a well-formed stream and exits with 0.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include "support/stream_files.h"
#include "support/test_support.h"

namespace zandor::test {
namespace {

Bytes SmallVgm() {
  Bytes file(0x100, 0);
  const std::string magic = "Vgm ";
  std::copy(magic.begin(), magic.end(), file.begin());
  auto put32 = [&](std::size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) file[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  put32(0x08, 0x171);
  put32(0x0C, 3579545);
  put32(0x50, 3579545);
  put32(0x5C, 14318180 | 0x40000000);
  put32(0x74, 1789772);
  put32(0xC8, 8000000);
  put32(0x34, 0x100 - 0x34);
  // clang-format off
  const Bytes commands{0x50, 0x8E, 0x50, 0x0F, 0x5A, 0x20, 0x01, 0x5E, 0xB0, 0x31, 0x5F, 0x05, 0x01,
                       0xA0, 0x07, 0x38, 0xBD, 0x1C, 0x01, 0x62, 0x50, 0x9F, 0x61, 0x00, 0x10,
                       0x73, 0x63, 0x52, 0x01, 0x02, 0x4F, 0x00, 0x61, 0x44, 0xAC, 0x66};
  // clang-format on
  file.insert(file.end(), commands.begin(), commands.end());
  put32(0x04, static_cast<uint32_t>(file.size() - 4));
  return file;
}

Bytes SmallMidi() {
  Bytes file{'M', 'T', 'h', 'd'};
  PutBigU32(file, 6);
  PutBigU16(file, 1);
  PutBigU16(file, 2);
  PutBigU16(file, 96);
  // clang-format off
  const std::vector<Bytes> tracks{
      {0x00, 0xFF, 0x03, 0x03, 'P', 'n', 'o', 0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00, 0x90,
       0x3C, 0x40, 0x60, 0x3C, 0x00, 0x00, 0x80, 0x3E, 0x40, 0x30, 0x3E, 0x40, 0x00, 0xF0, 0x05, 0x7E,
       0x7F, 0x09, 0x01, 0xF7, 0x81, 0x00, 0xC0, 0x05, 0x00, 0xFF, 0x2F, 0x00},
      {0x00, 0x99, 0x24, 0x64, 0x20, 0x24, 0x00, 0x00, 0xF7, 0x01, 0xF8, 0x40, 0xB9, 0x07, 0x64, 0x00,
       0xFF, 0x2F, 0x00}};
  // clang-format on
  for (const Bytes& track : tracks) {
    file.insert(file.end(), {'M', 'T', 'r', 'k'});
    PutBigU32(file, static_cast<uint32_t>(track.size()));
    file.insert(file.end(), track.begin(), track.end());
  }
  return file;
}

Bytes SmallStream() {
  // clang-format off
  const Bytes body{0x40, 0x00, 0x02, 0x8E, 0x0F, 0x01, 0x20, 0x01, 0x02, 0x00, 0x01, 0x9F, 0x00,
                   0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  // clang-format on
  return PrevFile({.sn76489 = 1, .ym3812 = 1}, body);
}

// clang-format off
const std::vector<std::string> kRefusals{
    "Invalid preprocessed stream", "Unexpected end of MIDI file!", "does not appear to be",
    "Unsupported SMPTE time detected.", "Unsupported division: 0!", "Not enough memory",
    "Unsupported file!"};
// clang-format on

// What ZANDOR_CARDS=auto says when the header counts chips whose cards would
// share ports: the VGM file's SAA1099, AY8930 and YMF262 all want 220h.
// The lines a damaged file may give on standard error: the chips that auto
// left out, and the chips, or the run, that no card hears.
bool IsAutoLeftOutLine(const std::string& err) {
  static const std::regex kLine(
      "(zandor: ZANDOR_CARDS=auto: the (SAA1099|AY8930|YMF262)( and the (SAA1099|AY8930|YMF262))* of the file left "
      "out, for (its card|their cards) would need the ports of (cms|ay8930|sb16)(, (cms|ay8930|sb16))*\n)?"
      "(zandor: the run is silent: [^\n]*\n|zandor: not played: [^\n]*\n)?");
  return std::regex_match(err, kLine);
}

struct Case {
  const char* name;
  Bytes file;
  bool converted;  // the program writes out.pre and plays that
};

void RunDamaged(const Case& c, const Bytes& damaged, const std::string& what) {
  ScratchDir dir;
  WriteBytes("input.bin", damaged);
  const RunResult run = RunZandor({"input.bin"}, {{"ZANDOR_TRACE", "trace.txt"}}, 60);
  ASSERT_TRUE(run.exitStatus == 0 || run.exitStatus == 1) << c.name << " " << what << "\n" << run.out << run.err;
  ASSERT_TRUE(run.err.empty() || IsAutoLeftOutLine(run.err)) << c.name << " " << what << ":\n" << run.err;
  const std::string trace = ReadText("trace.txt");
  const bool played = trace.find(" out 0043 34\n") != std::string::npos;
  const bool whole = run.out.find("Not enough memory") == std::string::npos;  // no writes lost
  EXPECT_EQ(run.exitStatus, played && whole ? 0 : 1)
      << c.name << " " << what << ": a file that did not play whole is a failure";
  if (played) {
    const Bytes stream = c.converted ? ReadBytes("out.pre") : damaged;
    EXPECT_TRUE(WellFormedStream(stream)) << c.name << " " << what << " played a malformed stream";
    EXPECT_NE(trace.find(" out 0043 36\n"), std::string::npos) << c.name << " " << what;
  } else {
    bool refused = false;
    for (const std::string& message : kRefusals) refused |= run.out.find(message) != std::string::npos;
    EXPECT_TRUE(refused) << c.name << " " << what << " neither played nor said why:\n" << run.out;
  }
}

class DamagedInput : public ::testing::TestWithParam<int> {
 protected:
  Case Input() const {
    switch (GetParam()) {
      case 0: return {"vgm", SmallVgm(), true};
      case 1: return {"midi", SmallMidi(), true};
      default: return {"stream", SmallStream(), false};
    }
  }
};

TEST_P(DamagedInput, CutAtEveryOffset) {
  const Case c = Input();
  // Files shorter than a signature are simply unsupported; start at four bytes.
  for (std::size_t length = 4; length < c.file.size(); ++length) {
    RunDamaged(c, Bytes(c.file.begin(), c.file.begin() + static_cast<std::ptrdiff_t>(length)),
               "cut at " + std::to_string(length));
    if (HasFatalFailure()) return;
  }
}

TEST_P(DamagedInput, SingleBitFlips) {
  const Case c = Input();
  const std::size_t step = c.file.size() / 40 + 1;
  for (std::size_t at = 4; at < c.file.size(); at += step) {
    for (const int bit : {0, 3, 7}) {
      Bytes damaged = c.file;
      damaged[at] ^= static_cast<uint8_t>(1u << bit);
      RunDamaged(c, damaged, "bit " + std::to_string(bit) + " at " + std::to_string(at));
      if (HasFatalFailure()) return;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Files, DamagedInput, ::testing::Values(0, 1, 2), [](const auto& info) {
  return std::string(info.param == 0 ? "Vgm" : info.param == 1 ? "Midi" : "Stream");
});

}  // namespace
}  // namespace zandor::test
