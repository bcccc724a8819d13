// Replays every input that a fuzz target once found a fault with, and the
// smallest seeds of every target: through the harness itself (the sanitizer
// build turns any memory fault into a failure), and through the built
// program, whose run must end, with status 0 (1 when it played nothing), a
// well-formed trace and a well-formed stream wherever it played one; and for a VGM file the same WAV
// as the harness rendered, which runs the whole path there, cards included.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "fuzz_harness.h"
#include "support/port_events.h"
#include "support/stream_files.h"
#include "support/test_support.h"

namespace zandor::fuzz {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::Event;

struct Input {
  Entry entry;
  fs::path path;
  std::string name;  // folder and file, as a test name
  // As the folder and file below fuzz/regressions, the same in every checkout.
  friend std::ostream& operator<<(std::ostream& os, const Input& input) {
    return os << (input.path.parent_path().filename() / input.path.filename()).string();
  }
};

std::vector<Input> RegressionInputs() {
  const std::pair<const char*, Entry> folders[] = {
      {"vgm", Entry::Vgm}, {"midi", Entry::Midi}, {"preprocessed", Entry::Preprocessed}};
  std::vector<Input> inputs;
  for (const auto& [folder, entry] : folders) {
    const fs::path dir = fs::path(ZANDOR_FUZZ_REGRESSIONS) / folder;
    if (!fs::exists(dir)) continue;
    std::vector<fs::path> files;
    for (const auto& file : fs::directory_iterator(dir)) {
      if (!file.path().filename().string().starts_with(".")) files.push_back(file.path());
    }
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
      std::string name = std::string(folder) + "_" + file.filename().string();
      std::replace_if(
          name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
      inputs.push_back({entry, file, name});
    }
  }
  return inputs;
}

TEST(FuzzRegressions, EveryTargetHasInputs) {
  const std::vector<Input> inputs = RegressionInputs();
  for (const Entry entry : {Entry::Vgm, Entry::Midi, Entry::Preprocessed}) {
    EXPECT_TRUE(std::any_of(inputs.begin(), inputs.end(), [&](const Input& i) { return i.entry == entry; }))
        << SignatureOf(entry);
  }
}

class FuzzRegression : public ::testing::TestWithParam<Input> {};

// Standard error of the run: nothing, but for the inputs whose headers count
// an SAA1099, an AY8930 and a YMF262, which ZANDOR_CARDS=auto cannot all give
// a card at 220h, and those whose chips no card plays.
std::string ExpectedErr(const fs::path& path) {
  const std::string name = path.filename().string();
  const std::string leftOut =
      "zandor: ZANDOR_CARDS=auto: the AY8930 and the YMF262 of the file left out, for their cards would need the "
      "ports of cms\n";
  if (name == "all-chips.vgm") return leftOut + "zandor: not played: the file's YMF262, AY8910 (no card plays them)\n";
  if (name == "all-kinds.pre") return leftOut + "zandor: not played: the file's AY8930, YMF262 (no card plays them)\n";
  if (name == "short.vgm" || name == "final-delays-shorter-than-the-handler.pre") {
    return "zandor: the run is silent: the file's header names no chip\n";
  }
  if (name == "mega-drive.vgm") return "zandor: the YM2612 plays on the OPL3, mapped: an approximation\n";
  return "";
}

// Escape every two seconds of simulated time, as the fuzz targets type it.
const char* kEscapes =
    "2:01,2.000838:81,4:01,4.000838:81,6:01,6.000838:81,8:01,8.000838:81,"
    "10:01,10.000838:81,12:01,12.000838:81,14:01,14.000838:81,16:01,16.000838:81";

TEST_P(FuzzRegression, RunsToItsEndWithAWellFormedTraceAndStream) {
  std::ifstream in(GetParam().path, std::ios::binary);
  Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(file.empty());

  // The harness, in this process: the sanitizers see every access.
  const std::string console = RunOneInput(GetParam().entry, file);
  EXPECT_NE(console.find("Using SN76489 at port C0h\n"), std::string::npos) << console;
  const bool heard = GetParam().entry == Entry::Vgm;
  const Bytes harnessWav = heard ? test::ReadBytes(kWavName) : Bytes{};

  // The built program, with the signature the harness writes over the first bytes.
  const std::string_view signature = SignatureOf(GetParam().entry);
  for (std::size_t i = 0; i < signature.size() && i < file.size(); ++i) file[i] = static_cast<uint8_t>(signature[i]);
  test::ScratchDir dir;
  test::WriteBytes("input.bin", file);
  std::map<std::string, std::string> environment{{"ZANDOR_TRACE", "trace.txt"}, {"ZANDOR_KEYS", kEscapes}};
  if (heard) environment["ZANDOR_WAV"] = "run.wav";
  const test::RunResult run = test::RunZandor({"input.bin"}, environment, 60);
  ASSERT_TRUE(run.exitStatus == 0 || run.exitStatus == 1) << "status 142 is a run that did not end within a minute\n"
                                                          << run.out << run.err;
  EXPECT_EQ(run.err, ExpectedErr(GetParam().path));
  EXPECT_EQ(run.out, console) << "the process and the harness print the same";
  if (heard) {
    const Bytes wav = test::ReadBytes("run.wav");
    EXPECT_TRUE(wav == harnessWav) << "the process and the harness render the same WAV: " << wav.size() << " and "
                                   << harnessWav.size() << " bytes";
  }

  std::vector<Event> trace;
  ASSERT_NO_THROW(trace = test::ReadTrace("trace.txt")) << "every trace line has one of the four forms";
  const std::vector<Event> closing = test::ClosingAccesses(0xC0);
  ASSERT_GE(trace.size(), closing.size());
  EXPECT_TRUE(std::equal(closing.begin(), closing.end(), trace.end() - static_cast<std::ptrdiff_t>(closing.size())))
      << "every run ends with the SN76489 silenced and the multiplexer back";
  const bool played = std::find(trace.begin(), trace.end(), test::Out(0x43, 0x34)) != trace.end();
  const bool whole = run.out.find("Not enough memory") == std::string::npos;  // no writes lost
  EXPECT_EQ(run.exitStatus, played && whole ? 0 : 1) << "a file that did not play whole is a failure";
  if (played) {
    EXPECT_NE(std::find(trace.begin(), trace.end(), test::Out(0x43, 0x36)), trace.end()) << "the timer put back";
    const Bytes stream = GetParam().entry == Entry::Preprocessed ? file : test::ReadBytes("out.pre");
    EXPECT_TRUE(test::WellFormedStream(stream));
  }
}

INSTANTIATE_TEST_SUITE_P(Inputs, FuzzRegression, ::testing::ValuesIn(RegressionInputs()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace zandor::fuzz
