/*
 * Runs zandor, or another program, as a child process and gathers what the run cost.
 * RunZandorToWav goes through RunProgram, which turns the milliseconds of RunProcess into seconds,
 * then adds the peak memory read back from a temporary file beside the WAV. WavFrames can then
 * count what was rendered.
 */
#include "sound_bench_support.h"

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "support/child_process.h"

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
  // `argv` must not be empty. If the program cannot be started, the status stays -1 and the times
  // 0.
  const ProcessRun process = RunProcess(argv[0], std::vector<std::string>(argv.begin() + 1, argv.end()), environment);
  ChildRun run;
  run.exitStatus = process.exitStatus;
  run.seconds = process.wallMs / 1000;
  run.userSeconds = process.userMs / 1000;
  run.systemSeconds = process.systemMs / 1000;
  run.cpuSeconds = process.cpuMs / 1000;
  return run;
}

ChildRun RunZandorToWav(const std::string& file, const std::string& wav,
                        const std::map<std::string, std::string>& environment) {
  std::map<std::string, std::string> settings = environment;
  // Set after the copy, so these two win over the caller's entries of the same name.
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
    // Only an all-digit line counts, so an exit message is skipped; without one the peak stays 0.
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
  // Chunks start after the 12-byte RIFF header and are padded to even length: a size of 5 advances
  // 8 + 6 bytes. A missing file reads as empty and gives 0.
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
  // Sums all threads of this process but not its children.
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace zandor::bench
