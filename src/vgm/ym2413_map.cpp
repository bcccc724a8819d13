#include "vgm/ym2413_map.h"

#include "vgm/vgm_map.h"

namespace zandor {

void StartYm2413(Ym2413Map& opll) { opll = Ym2413Map{}; }

void Ym2413Write(Ym2413Map& opll, uint8_t reg, uint8_t value, const RegisterSink&) {
  if (reg < opll.reg.size()) opll.reg[reg] = value;
}

}  // namespace zandor
