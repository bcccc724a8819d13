// Replays every input the fuzz targets once found a fault with, through the
// same harness, so that the fault stays fixed. The sanitizer build turns any
// memory fault into a failure.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "fuzz_harness.h"

namespace zandor::fuzz {
namespace {

namespace fs = std::filesystem;

void ReplayFolder(const char* folder, Entry entry) {
  const fs::path dir = fs::path(ZANDOR_FUZZ_REGRESSIONS) / folder;
  if (!fs::exists(dir)) return;
  for (const auto& file : fs::directory_iterator(dir)) {
    if (file.path().filename().string().starts_with(".")) continue;
    std::ifstream in(file.path(), std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    SCOPED_TRACE(file.path().string());
    EXPECT_NO_THROW(RunOneInput(entry, bytes));
  }
}

TEST(FuzzRegressions, VgmInputs) { ReplayFolder("vgm", Entry::Vgm); }
TEST(FuzzRegressions, MidiInputs) { ReplayFolder("midi", Entry::Midi); }
TEST(FuzzRegressions, StreamInputs) { ReplayFolder("preprocessed", Entry::Preprocessed); }

}  // namespace
}  // namespace zandor::fuzz
