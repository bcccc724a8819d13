// The AY8930's envelope shapes, for the tables of the core's tests and the
// card's: a shape on one channel, the ramps it goes through in its first three
// cycles, and the step numbers that makes (0 silent, the top 15 in the
// compatible mode and 31 in the expanded mode).
#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

namespace zandor::test {

struct AyShapeCase {
  const char* name;
  bool expanded;
  unsigned channel;
  uint8_t shape;
  const char* ramps;  // three cycles: d down, u up, 0 silent, T top
};
inline void PrintTo(const AyShapeCase& c, std::ostream* os) { *os << c.name; }

// Every kind of expanded-mode shape, on each channel's own envelope in turn.
inline const std::vector<AyShapeCase> kAyExpandedShapes = {
    {"ExpandedA0_DecayThenSilent", true, 0, 0x0, "d00"}, {"ExpandedB4_AttackThenSilent", true, 1, 0x4, "u00"},
    {"ExpandedC8_SawDown", true, 2, 0x8, "ddd"},         {"ExpandedA9_DecayThenSilent", true, 0, 0x9, "d00"},
    {"ExpandedB10_Triangle", true, 1, 0xA, "dud"},       {"ExpandedC11_DecayThenTop", true, 2, 0xB, "dTT"},
    {"ExpandedA12_SawUp", true, 0, 0xC, "uuu"},          {"ExpandedB13_AttackThenTop", true, 1, 0xD, "uTT"},
    {"ExpandedC14_Triangle", true, 2, 0xE, "udu"},       {"ExpandedA15_AttackThenSilent", true, 0, 0xF, "u00"}};

// The parts one after another.
inline std::vector<AyShapeCase> Join(std::vector<AyShapeCase> first, const std::vector<AyShapeCase>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// The envelope's steps in a mode: 16 of 3 dB, each 16 x EP clocks long, or 32
// of 1.5 dB, each 8 x EP clocks.
struct AyEnvelopeSteps {
  unsigned count;
  double dbPerStep;
  double clocksPerPeriod;  // a step's length over EP
};
inline AyEnvelopeSteps EnvelopeSteps(bool expanded) {
  return expanded ? AyEnvelopeSteps{32, 1.5, 8.0} : AyEnvelopeSteps{16, 3.0, 16.0};
}

// The step number of each of the shape's steps over its first three cycles.
inline std::vector<int> ExpectedSteps(const AyShapeCase& c) {
  const unsigned steps = EnvelopeSteps(c.expanded).count;
  const int top = static_cast<int>(steps) - 1;
  std::vector<int> want;
  for (unsigned k = 0; k < 3 * steps; ++k) {
    const int pos = static_cast<int>(k % steps);
    switch (c.ramps[k / steps]) {
      case 'd': want.push_back(top - pos); break;
      case 'u': want.push_back(pos); break;
      case 'T': want.push_back(top); break;
      default: want.push_back(0); break;
    }
  }
  return want;
}

}  // namespace zandor::test
