// Shared by the benchmarks that run the built zandor as a process in virtual
// time, rendering to a WAV, with the wall time, the processor time and the
// peak memory it took.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace zandor::bench {

void WriteFile(const std::string& name, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> ReadFile(const std::string& name);

struct ChildRun {
  int exitStatus = -1;
  double seconds = 0;     // wall time
  double cpuSeconds = 0;  // user and system time of the child's own threads
  double userSeconds = 0;
  double systemSeconds = 0;
  long peakRssKb = 0;  // zandor's own peak resident set, as /usr/bin/time reports it
};

// Runs `argv` (argv[0] a path) with the given settings added to this
// process's environment; standard input, output and error go to /dev/null.
// Its peak memory is left at 0.
ChildRun RunProgram(const std::vector<std::string>& argv, const std::map<std::string, std::string>& environment);

// Runs `zandor FILE` under /usr/bin/time with ZANDOR_CLOCK=virtual,
// ZANDOR_WAV=WAV and the given settings added; standard input, output and
// error go to /dev/null.
ChildRun RunZandorToWav(const std::string& file, const std::string& wav,
                        const std::map<std::string, std::string>& environment);

// Frames in the data chunk of a 16-bit stereo PCM WAV.
uint64_t WavFrames(const std::string& name);

// User and system time that this process has taken so far: on a shared
// machine a steadier measure than the wall clock.
double ProcessCpuSeconds();

}  // namespace zandor::bench
