#include "sound_bench_support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

extern char** environ;

namespace zandor::bench {

void WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) {
  std::ofstream out(name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + name);
}

std::vector<uint8_t> ReadFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

ChildRun RunProgram(const std::vector<std::string>& argv, const std::map<std::string, std::string>& environment) {
  std::vector<std::string> entries;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    if (!environment.count(entry.substr(0, entry.find('=')))) entries.push_back(entry);
  }
  for (const auto& [name, value] : environment) entries.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<std::string> words = argv;
  std::vector<char*> args;
  for (std::string& word : words) args.push_back(word.data());
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  ChildRun run;
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return run;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return run;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.userSeconds = static_cast<double>(usage.ru_utime.tv_sec) + static_cast<double>(usage.ru_utime.tv_usec) / 1e6;
  run.systemSeconds = static_cast<double>(usage.ru_stime.tv_sec) + static_cast<double>(usage.ru_stime.tv_usec) / 1e6;
  run.cpuSeconds = run.userSeconds + run.systemSeconds;
  return run;
}

ChildRun RunZandorToWav(const std::string& file, const std::string& wav,
                        const std::map<std::string, std::string>& environment) {
  std::map<std::string, std::string> settings = environment;
  settings["ZANDOR_CLOCK"] = "virtual";
  settings["ZANDOR_WAV"] = wav;
  // zandor runs under /usr/bin/time, which reports zandor's own peak memory: a
  // process started by posix_spawn takes its parent's high-water mark into
  // its ru_maxrss, and this benchmark is much larger than zandor.
  const std::string peakFile = wav + ".peak";
  ChildRun run = RunProgram({"/usr/bin/time", "-f", "%M", "-o", peakFile, ZANDOR_BINARY, file}, settings);
  // The last line of what time wrote (a line before it tells a non-zero exit).
  std::ifstream peakText(peakFile);
  for (std::string line; std::getline(peakText, line);) {
    if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) run.peakRssKb = std::stol(line);
  }
  std::remove(peakFile.c_str());
  return run;
}

uint64_t WavFrames(const std::string& name) {
  const std::vector<uint8_t> wav = ReadFile(name);
  const auto le32 = [&](std::size_t at) {
    return static_cast<uint32_t>(wav[at] | wav[at + 1] << 8 | wav[at + 2] << 16 | wav[at + 3] << 24);
  };
  for (std::size_t at = 12; at + 8 <= wav.size(); at += 8 + ((le32(at + 4) + 1) & ~1u)) {
    if (std::equal(wav.begin() + static_cast<std::ptrdiff_t>(at), wav.begin() + static_cast<std::ptrdiff_t>(at) + 4,
                   "data")) {
      return le32(at + 4) / 4;
    }
  }
  return 0;
}

double ProcessCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace zandor::bench
