// The sound fuzz target's corpus and findings, and a long run of random
// writes to every card, replayed through its harness: the mix stays finite and
// bounded.
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "sound_harness.h"
#include "support/test_support.h"

namespace zandor::test {
namespace {

namespace fs = std::filesystem;

TEST(SoundFuzz, EverySeedAndFindingMixesFiniteAndBounded) {
  int replayed = 0;
  for (const char* folder : {"corpus/sound", "regressions/sound"}) {
    const fs::path dir = fs::path(ZANDOR_FUZZ_DIR) / folder;
    if (!fs::exists(dir)) continue;
    for (const auto& file : fs::directory_iterator(dir)) {
      const Bytes input = ReadBytes(file.path());
      EXPECT_EQ(fuzz::RunSoundInput(input), "") << file.path();
      ++replayed;
    }
  }
  EXPECT_GE(replayed, 6);
}

TEST(SoundFuzz, RandomWritesToEveryCardMixFiniteAndBounded) {
  Bytes input;
  uint32_t state = 12345;
  for (int i = 0; i < 40000; ++i) {
    state = state * 1664525u + 1013904223u;
    input.push_back(static_cast<uint8_t>(state >> 24));
  }
  // Short pauses, so that the writes come thick and all of them within the
  // harness's two seconds; one in 32 is long.
  for (std::size_t i = 3; i < input.size(); i += 4) input[i] = (input[i] & 0x1F) == 0 ? input[i] : input[i] & 0x03;
  EXPECT_EQ(fuzz::RunSoundInput(input), "");
}

}  // namespace
}  // namespace zandor::test
