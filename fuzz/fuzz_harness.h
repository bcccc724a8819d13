// Runs one outside input through the whole program on a fresh simulated PC in
// virtual time: classification, conversion, loading and playback. Shared by
// the libFuzzer targets and by the regression test that replays their findings.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zandor::fuzz {

enum class Entry { Vgm, Midi, Preprocessed };

// The signature each entry's input starts with; the harness writes it over
// the first bytes so that the fuzzer spends its time behind the classifier.
std::string_view SignatureOf(Entry entry);

// Writes the input to a file in a private scratch directory and runs
// `zandor <file>` on it. Escape is typed every 2 simulated seconds, which
// bounds a long but valid stream. A VGM file plays on the sound cards that
// ZANDOR_CARDS=auto gives it, into kWavName beside the input. Returns what
// the program printed.
inline constexpr const char* kWavName = "input.wav";
std::string RunOneInput(Entry entry, std::span<const uint8_t> input);

}  // namespace zandor::fuzz
