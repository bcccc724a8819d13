// Classification of the input and what a whole run leaves behind on the machine.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "driver/program_state.h"
#include "driver/zandor.h"
#include "platform/sim/simulated_pc.h"
#include "stream/far_memory.h"
#include "support/test_support.h"

namespace zandor::test {
namespace {

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

TEST(DetectFileType, FirstFourBytesDecideAndTheStreamIsRewound) {
  const std::pair<Bytes, InputKind> cases[] = {
      {Text("Vgm \x01\x02 anything at all, longer than sixteen bytes"), InputKind::Vgm},
      {Text("MThd"), InputKind::Midi},  // shorter than 16 bytes
      {Text("MThd\0\0\0\6"), InputKind::Midi},
      {Text("PreV"), InputKind::Preprocessed},
      {Text("vgm "), InputKind::Unsupported},  // the comparison is exact
      {Text("MTHd"), InputKind::Unsupported},
      {Text("Vgm"), InputKind::Unsupported},  // shorter than a signature
      {Text(""), InputKind::Unsupported},
      {Text("Just some text.\n"), InputKind::Unsupported},
  };
  ScratchDir dir;
  for (const auto& [bytes, kind] : cases) {
    SCOPED_TRACE(std::string(bytes.begin(), bytes.end()));
    WriteBytes("input.bin", bytes);
    SimulatedPC pc;
    ProgramState state(pc);
    const FileHandle file = pc.OpenFile("input.bin", "rb");
    ASSERT_TRUE(file);
    EXPECT_EQ(DetectFileType(state, file), kind);
    EXPECT_EQ(pc.TellFile(file), 0);
    pc.CloseFile(file);
  }
}

// W0 1000, a frame with one SN76489 byte, the final frame, WT.
Bytes StreamFile() {
  Bytes file{'P', 'r', 'e', 'V'};
  PutU32(file, 23);
  PutU32(file, 9);
  file.insert(file.end(), {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0});
  file.insert(file.end(), {0xE8, 0x03, 1, 0x9F, 0x00, 0x00, 0, 0x00, 0x00});
  return file;
}

TEST(ZandorMain, RunPutsBackTheVectorsAndReleasesTheStream) {
  ScratchDir dir;
  WriteBytes("tune.pre", StreamFile());
  SimulatedPC pc;
  std::string console;
  pc.CaptureConsole(&console);
  const InterruptVector timer = pc.GetVector(0x08);
  const InterruptVector keyboard = pc.GetVector(0x09);
  const FarPtr probe = FarAlloc(pc, 4096);
  FarFree(pc, probe);

  ProgramState state(pc);
  std::string program = "zandor", path = "tune.pre";
  char* argv[] = {program.data(), path.data(), nullptr};
  EXPECT_EQ(ZandorMain(state, 2, argv), 0);

  EXPECT_THAT(console, ::testing::HasSubstr("Preprocessed size: 9\n"));
  EXPECT_EQ(pc.GetVector(0x08), timer);
  EXPECT_EQ(pc.GetVector(0x09), keyboard);
  EXPECT_TRUE(state.Stream.StreamBase.IsNull());
  EXPECT_EQ(FarAlloc(pc, 4096), probe);  // the stream block went back to DOS
}

}  // namespace
}  // namespace zandor::test
