// Small helpers shared by the test suites: a scratch directory that becomes
// the current directory (the converters write "out.pre" there), file helpers
// and a runner for the built program.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace zandor::test {

using Bytes = std::vector<uint8_t>;

// Creates a fresh directory, makes it current, and restores and removes it at the end.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::filesystem::path previous_;
};

void WriteBytes(const std::filesystem::path& path, const Bytes& bytes);
Bytes ReadBytes(const std::filesystem::path& path);
std::string ReadText(const std::filesystem::path& path);

// Little-endian appends, for building files in tests.
void PutU16(Bytes& out, uint16_t value);
void PutU32(Bytes& out, uint32_t value);
void PutBigU16(Bytes& out, uint16_t value);
void PutBigU32(Bytes& out, uint32_t value);

struct RunResult {
  int exitStatus = -1;
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs the built zandor in the current directory with the given arguments and
// environment additions (ZANDOR_TRACE and so on), standard input from /dev/null.
// A run still going after timeoutSeconds (0: no limit) is killed by SIGALRM,
// which shows as exit status 128 + 14.
RunResult RunZandor(const std::vector<std::string>& args,
                    const std::map<std::string, std::string>& environment = {},
                    unsigned timeoutSeconds = 0);
// The same for any program, given by its path.
RunResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& environment = {},
                     unsigned timeoutSeconds = 0);

}  // namespace zandor::test
