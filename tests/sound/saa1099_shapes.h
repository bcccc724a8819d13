// The SAA1099's envelope ramps, step by step, for the tables of envelope
// modes: a 4-bit decay from 15 to 0 and attack from 0 to 15.
#pragma once

#include <initializer_list>
#include <vector>

namespace zandor::test {

inline const std::vector<int> kSaaDecay = {15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0};
inline const std::vector<int> kSaaAttack = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// The parts one after another.
inline std::vector<int> Join(std::initializer_list<std::vector<int>> parts) {
  std::vector<int> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace zandor::test
