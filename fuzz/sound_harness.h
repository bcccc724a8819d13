// Random register writes to every sound card of the table and to the General
// MIDI synthesizer, rendered through the mixer. Shared by the libFuzzer target
// and by the test that replays its corpus.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace zandor::fuzz {

// The input is a list of 4-byte writes: card (taken modulo the number of
// cards, the synthesizer last), port (modulo the card's ports), value, and a
// pause before the write in units of 32 timer ticks, up to two seconds of
// simulated time in all. Returns an empty string
// when the mix stayed finite and within kMixBound, else what went wrong.
inline constexpr float kMixBound = 8.0f;
std::string RunSoundInput(std::span<const uint8_t> input);

}  // namespace zandor::fuzz
