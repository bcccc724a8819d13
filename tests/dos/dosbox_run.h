// Running ZANDOR.EXE in DOSBox: a folder of the host mounted as C:, a batch
// of commands, and what they leave behind.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/audio_measure.h"
#include "support/test_support.h"

namespace zandor::test {

// DOSBox's sound devices for a run.
enum class DosSound { None, Tandy, Opl3, GameBlaster };

struct DosBoxResult {
  RunResult process;  // DOSBox itself; exit status 128 + 14 when it had to be stopped
  Wav capture;        // the sound, when it was captured
};

// Runs DOSBox headless on `folder` (mounted as C:, the current drive), with
// ZANDOR.EXE, CLOCK.COM, SCREEN.COM and SPAN.COM copied in, runs `commands` in
// order and exits. The CPU runs `cycles` instructions a millisecond: 3000
// about a 286's pace, 8000 a 386's, 30000 a 486's.
// With `sound` other than None the mixer's output is captured (44,100 Hz,
// 16-bit stereo). A run that has not ended after `timeoutSeconds` is stopped.
// `mpu401` is DOSBox's MPU-401 at 330h: none, uart or intelligent.
DosBoxResult RunDosBox(const std::filesystem::path& folder, const std::vector<std::string>& commands,
                       DosSound sound = DosSound::None, unsigned timeoutSeconds = 60,
                       const std::string& mpu401 = "none", unsigned cycles = 30000);

// The screen's 25 rows of 80 characters, from SCREEN.BIN, the dump that
// SCREEN.COM writes.
std::vector<std::string> ScreenRows(const std::filesystem::path& dump);

// Text as DOS wrote it, its CR LF line ends made LF.
std::string WithoutCarriageReturns(const std::string& text);

}  // namespace zandor::test
