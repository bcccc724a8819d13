// What a translator of vgm/vgm_map.h sends, for its tests: the writes it
// makes, in order, as (register, value) pairs of each bank.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "vgm/vgm_map.h"

namespace zandor::test {

struct RegisterWrites {
  using Pairs = std::vector<std::pair<uint8_t, uint8_t>>;
  std::array<Pairs, 2> bank;  // a YMF262's port 0 and port 1; other chips have bank 0 only

  RegisterSink Sink() {
    return {this, [](void* context, uint8_t b, uint8_t reg, uint8_t value) {
              ASSERT_LT(b, 2);
              static_cast<RegisterWrites*>(context)->bank[b].emplace_back(reg, value);
            }};
  }
  // The writes so far, and none kept.
  Pairs Take() { return std::exchange(bank[0], {}); }
};

}  // namespace zandor::test
