// Small helpers shared by the test suites: a scratch directory that becomes
// the current directory (the converters write "out.pre" there), file helpers
// and a runner for the built program.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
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
// How often `part` appears in `text`, not overlapping.
int Occurrences(const std::string& text, const std::string& part);

// Little-endian appends, for building files in tests.
void PutU16(Bytes& out, uint16_t value);
void PutU32(Bytes& out, uint32_t value);
void PutBigU16(Bytes& out, uint16_t value);
void PutBigU32(Bytes& out, uint32_t value);

// A VGM file's GD3 tag: "Gd3 ", the version, the length of the strings, then
// the eleven strings (title, game, system and composer, each in English and
// in the original language, then release date, VGM creator and notes) in
// UTF-16LE, each ended by 0x0000.
using Gd3Strings = std::array<std::u16string, 11>;
Bytes Gd3Tag(const Gd3Strings& strings, uint32_t version = 0x00000100);

struct RunResult {
  int exitStatus = -1;
  std::string out;  // standard output
  std::string err;  // standard error
};

// The built zandor started in the current directory with the given arguments
// and environment additions (ZANDOR_TRACE and so on), standard input from
// /dev/null. Every ZANDOR_* variable of the caller, and BLASTER, that the test
// does not set is cleared, so that the caller's own settings never change a run, and live
// sound goes to SDL's dummy driver unless SDL_AUDIODRIVER is given.
// `inChild` runs in the child just before the program starts (resource limits,
// signal dispositions). A run still going after timeoutSeconds (0: no limit)
// is killed by SIGALRM, which shows as exit status 128 + 14.
class ZandorProcess {
 public:
  ZandorProcess(const std::vector<std::string>& args, const std::map<std::string, std::string>& environment = {},
                unsigned timeoutSeconds = 0, const std::function<void()>& inChild = {});
  ~ZandorProcess();
  ZandorProcess(const ZandorProcess&) = delete;
  ZandorProcess& operator=(const ZandorProcess&) = delete;

  int pid() const { return pid_; }
  // Any program, given by its path, started the same way.
  friend RunResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                              const std::map<std::string, std::string>& environment, unsigned timeoutSeconds);
  // Waits for the end of the run; its status is 128 + N for a run ended by signal N.
  RunResult Wait();

 private:
  struct ProgramTag {};
  ZandorProcess(ProgramTag, const std::string& program, const std::vector<std::string>& args,
                const std::map<std::string, std::string>& environment, unsigned timeoutSeconds,
                const std::function<void()>& inChild);
  int pid_ = -1;
  std::filesystem::path outPath_;
  std::filesystem::path errPath_;
};

RunResult RunZandor(const std::vector<std::string>& args, const std::map<std::string, std::string>& environment = {},
                    unsigned timeoutSeconds = 0, const std::function<void()>& inChild = {});

// The same for any program, given by its path.
RunResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& environment = {}, unsigned timeoutSeconds = 0);

// The soundfont that tests use: small, and the same on every machine. Debian's
// default-GM.sf2 links to whichever General MIDI soundfont was installed last.
inline constexpr const char* kTestSoundfont = "/usr/share/sounds/sf2/TimGM6mb.sf2";

// Gives this process the environment of a run under test: every ZANDOR_* variable
// and BLASTER dropped, then ZANDOR_SOUNDFONT naming kTestSoundfont (a test that needs
// the default soundfont sets it empty).
void SetTestEnvironment();

}  // namespace zandor::test
