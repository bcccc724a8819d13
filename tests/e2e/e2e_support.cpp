#include "e2e_support.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace zandor::test {

namespace {

void SetU32(Bytes& bytes, std::size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

VgmFile& VgmFile::Command(std::initializer_list<uint8_t> bytes) {
  commands.insert(commands.end(), bytes);
  return *this;
}

VgmFile& VgmFile::WaitSamples(uint16_t samples) {
  return Command({0x61, static_cast<uint8_t>(samples), static_cast<uint8_t>(samples >> 8)});
}

Bytes VgmFile::Build() const {
  constexpr std::size_t kDataStart = 0x100;
  Bytes file(kDataStart + commands.size(), 0);
  file[0] = 'V';
  file[1] = 'g';
  file[2] = 'm';
  file[3] = ' ';
  std::copy(commands.begin(), commands.end(), file.begin() + kDataStart);
  SetU32(file, 0x04, static_cast<uint32_t>(file.size() - 4));
  SetU32(file, 0x08, 0x171);
  SetU32(file, 0x0C, sn76489Clock);
  SetU32(file, 0x24, 60);
  SetU32(file, 0x34, kDataStart - 0x34);
  SetU32(file, 0x50, ym3812Clock);
  SetU32(file, 0x5C, ymf262Clock);
  SetU32(file, 0x74, ay8910Clock);
  SetU32(file, 0xC8, saa1099Clock);
  return file;
}

TracedRun RunTraced(const std::vector<std::string>& args, std::map<std::string, std::string> environment) {
  const std::string tracePath = (std::filesystem::current_path() / "trace.txt").string();
  std::filesystem::remove(tracePath);
  environment.emplace("ZANDOR_TRACE", tracePath);
  TracedRun run;
  // A run that never ends shows as a failed exit status instead of a hung suite.
  constexpr unsigned kTimeoutSeconds = 60;
  run.result = RunZandor(args, environment, kTimeoutSeconds);
  if (std::filesystem::exists(tracePath)) run.trace = ReadTrace(tracePath);
  return run;
}

}  // namespace zandor::test
