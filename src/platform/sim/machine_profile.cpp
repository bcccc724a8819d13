#include "platform/sim/machine_profile.h"

#include <array>

namespace zandor {

namespace {

// Feature byte 1: bit 6 second 8259A, bit 5 real-time clock, bit 4 INT 15h AH=4Fh
// keyboard intercept, bits 0..1 Micro Channel.
constexpr std::array<MachineProfile, 5> kProfiles{{
    {"at", 0xFC, 0x01, true, 0x70, true, false},
    {"ps2", 0xFC, 0x04, true, 0x72, true, true},
    {"xt", 0xFE, 0x00, false, 0x00, false, false},
    {"clone", 0xFB, 0x00, false, 0x00, true, false},
    {"clone-xt", 0xFB, 0x00, false, 0x00, false, false},
}};

}  // namespace

std::span<const MachineProfile> MachineProfiles() { return kProfiles; }

std::optional<MachineProfile> FindMachineProfile(std::string_view name) {
  for (const MachineProfile& profile : kProfiles) {
    if (profile.name == name) return profile;
  }
  return std::nullopt;
}

}  // namespace zandor
