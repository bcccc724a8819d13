// The machines the simulated PC can be: what their BIOS answers and how their
// interrupt controllers are wired.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace zandor {

struct MachineProfile {
  std::string_view name;
  uint8_t modelByte = 0;  // F000:FFFE
  uint8_t submodel = 0;
  bool hasConfigQuery = false;  // INT 15h AH=C0h succeeds
  uint8_t featureByte1 = 0;     // byte 5 of the configuration table
  bool hasSlavePic = false;     // a second 8259A at 0xA0/0xA1, cascaded on master IR2
  bool levelTriggered = false;  // the BIOS programs the 8259As for level-triggered inputs
};

// at (the default), ps2, xt, clone, clone-xt.
std::span<const MachineProfile> MachineProfiles();
std::optional<MachineProfile> FindMachineProfile(std::string_view name);

}  // namespace zandor
