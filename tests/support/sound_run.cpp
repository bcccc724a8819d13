/*
 * Runs the program on a file and returns its result with the WAV it wrote.
 */
#include "support/sound_run.h"

namespace zandor::test {

WavRun PlayToWav(const std::string& name, const Bytes& file, const std::string& cards,
                 std::map<std::string, std::string> environment, std::vector<std::string> extraArgs) {
  WriteBytes(name, file);
  // emplace leaves a key that is already there, so the caller's settings win over these three.
  environment.emplace("ZANDOR_CARDS", cards);
  environment.emplace("ZANDOR_WAV", "run.wav");
  environment.emplace("ZANDOR_CLOCK", "virtual");
  std::vector<std::string> args{name};
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());
  WavRun run;
  run.result = RunZandor(args, environment, 120);
  run.wav = ReadWav("run.wav");
  return run;
}

}  // namespace zandor::test
