/*
 * Gives tests a private working directory, byte-level file helpers and child processes whose
 * output is captured. RunProcess and RunZandor build a ZandorProcess and wait on it at once, while
 * a test that needs the pid meanwhile holds the object itself. The constructor forks; the child
 * redirects its streams to temporary files, rebuilds its environment and executes the program.
 * Wait then reaps the child, reads those files back and deletes them.
 */
#include "support/test_support.h"

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>

namespace zandor::test {

namespace fs = std::filesystem;

// The old current directory is stored before anything changes. Process id plus counter keeps
// directories apart, both between test processes running at once and between objects in one
// process.
ScratchDir::ScratchDir() : previous_(fs::current_path()) {
  static std::atomic<int> counter{0};
  path_ = fs::temp_directory_path() / ("zandor-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  fs::remove_all(path_);
  fs::create_directories(path_);
  fs::current_path(path_);
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  // Steps out before deleting the directory, and takes error codes because a destructor must not
  // throw.
  fs::current_path(previous_, ignored);
  fs::remove_all(path_, ignored);
}

void WriteBytes(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

Bytes ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string ReadText(const fs::path& path) {
  const Bytes bytes = ReadBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

// Each search resumes after the last match, so "aa" counts once in "aaa"; `part` must not be
// empty, or the search would not advance.
int Occurrences(const std::string& text, const std::string& part) {
  int n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

void PutU16(Bytes& out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value));
  out.push_back(static_cast<uint8_t>(value >> 8));
}
void PutU32(Bytes& out, uint32_t value) {
  PutU16(out, static_cast<uint16_t>(value));
  PutU16(out, static_cast<uint16_t>(value >> 16));
}
Bytes Gd3Tag(const Gd3Strings& strings, uint32_t version) {
  Bytes text;
  for (const std::u16string& s : strings) {
    for (const char16_t unit : s) PutU16(text, unit);
    PutU16(text, 0);
  }
  Bytes tag{'G', 'd', '3', ' '};
  PutU32(tag, version);
  // The length counts bytes, terminators included: eleven empty strings give 22.
  PutU32(tag, static_cast<uint32_t>(text.size()));
  tag.insert(tag.end(), text.begin(), text.end());
  return tag;
}

void PutBigU16(Bytes& out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value >> 8));
  out.push_back(static_cast<uint8_t>(value));
}
void PutBigU32(Bytes& out, uint32_t value) {
  PutBigU16(out, static_cast<uint16_t>(value >> 16));
  PutBigU16(out, static_cast<uint16_t>(value));
}

void SetTestEnvironment() {
  // Names are copied first because unsetenv changes the environ array that the loop walks.
  std::vector<std::string> names;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view variable(*entry);
    if (variable.starts_with("ZANDOR_")) names.emplace_back(variable.substr(0, variable.find('=')));
  }
  for (const std::string& name : names) ::unsetenv(name.c_str());
  ::unsetenv("BLASTER");  // the program reads it for its MIDI interface
  ::setenv("ZANDOR_SOUNDFONT", kTestSoundfont, 1);
}

ZandorProcess::ZandorProcess(const std::vector<std::string>& args,
                             const std::map<std::string, std::string>& environment, unsigned timeoutSeconds,
                             const std::function<void()>& inChild)
    : ZandorProcess(ProgramTag{}, ZANDOR_BINARY, args, environment, timeoutSeconds, inChild) {}

ZandorProcess::ZandorProcess(ProgramTag, const std::string& program, const std::vector<std::string>& args,
                             const std::map<std::string, std::string>& environment, unsigned timeoutSeconds,
                             const std::function<void()>& inChild) {
  static std::atomic<int> counter{0};
  const std::string stem = "zandor-run-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  // Chosen before the fork so that parent and child agree on them. Unlike a pipe, a file does not
  // block the child while nobody reads.
  outPath_ = fs::temp_directory_path() / (stem + ".out");
  errPath_ = fs::temp_directory_path() / (stem + ".err");

  // The child must not inherit, and print again, what the test process still buffers.
  std::fflush(stdout);
  std::fflush(stderr);
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    std::FILE* in = std::freopen("/dev/null", "r", stdin);
    std::FILE* out = std::freopen(outPath_.c_str(), "w", stdout);
    std::FILE* err = std::freopen(errPath_.c_str(), "w", stderr);
    // _exit skips the exit handlers and stream buffers inherited from the test process; 127 also
    // stands for a failed execv.
    if (!in || !out || !err) ::_exit(127);
    SetTestEnvironment();
    // Live sound goes nowhere unless a test asks for a driver: runs stay silent on any host.
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    // Applied last so that a test's own values win over the cleared variables and the dummy
    // driver.
    for (const auto& [name, value] : environment) ::setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> argv;
    std::string binary = program;
    argv.push_back(binary.data());
    // execv wants writable char pointers, so the strings are copied; the vector is complete before
    // pointers into it are taken, so none of them dangles.
    std::vector<std::string> copies = args;
    for (auto& arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (inChild) inChild();
    // A pending alarm survives execv, so it ends the new program; set after inChild, it leaves
    // that callback's time out.
    if (timeoutSeconds != 0) ::alarm(timeoutSeconds);
    ::execv(binary.c_str(), argv.data());
    ::_exit(127);
  }
}

ZandorProcess::~ZandorProcess() {
  // Still positive only when Wait has not run: the child is killed, then reaped so that no zombie
  // remains.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    Wait();
  }
}

RunResult ZandorProcess::Wait() {
  RunResult result;
  if (pid_ <= 0) return result;
  int status = 0;
  ::waitpid(pid_, &status, 0);
  // Makes a second Wait return the default result, exit status -1, and keeps the destructor from
  // signalling a pid that the system may have reused.
  pid_ = -1;
  result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::error_code ignored;
  if (fs::exists(outPath_)) result.out = ReadText(outPath_);
  if (fs::exists(errPath_)) result.err = ReadText(errPath_);
  fs::remove(outPath_, ignored);
  fs::remove(errPath_, ignored);
  return result;
}

RunResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& environment, unsigned timeoutSeconds) {
  return ZandorProcess(ZandorProcess::ProgramTag{}, program, args, environment, timeoutSeconds, {}).Wait();
}

RunResult RunZandor(const std::vector<std::string>& args, const std::map<std::string, std::string>& environment,
                    unsigned timeoutSeconds, const std::function<void()>& inChild) {
  return ZandorProcess(args, environment, timeoutSeconds, inChild).Wait();
}

}  // namespace zandor::test
