/*
 * Wires a sound system to a simulated PC: the cards' port ranges first, then the callbacks for
 * MIDI bytes and the status line, then the pump. A port conflict returns before a callback is set.
 * The callbacks hold `sound` by reference, so it must outlive the machine's use of them.
 */
#include "driver/host_sound.h"

#include <cstdio>
#include <vector>

namespace zandor {

bool AttachSound(SimulatedPC& pc, sound::SoundSystem& sound, ClockMode clock, std::string& error) {
  for (const auto& card : sound.Cards()) {
    // Each run of consecutive ports is one range on the bus.
    const std::vector<uint16_t> ports = card->Ports();
    for (std::size_t i = 0; i < ports.size();) {
      // `j` stops one past the run: ports 2C0h, 2C1h, 2C4h attach as 2C0h to 2C1h (i = 0, j = 2),
      // then 2C4h alone.
      std::size_t j = i + 1;
      while (j < ports.size() && ports[j] == ports[j - 1] + 1) ++j;
      if (!pc.Attach(*card, ports[i], ports[j - 1])) {
        char where[32];
        if (j - i == 1) {
          std::snprintf(where, sizeof where, "port %Xh", unsigned{ports[i]});
        } else {
          std::snprintf(where, sizeof where, "ports %Xh to %Xh", unsigned{ports[i]}, unsigned{ports[j - 1]});
        }
        error = card->Label() + " cannot sit on " + where + ": another device has one";
        return false;
      }
      i = j;
    }
  }
  // The pointer is null when there is no such card; otherwise it takes two ports, `base` and the
  // next.
  if (sound::Mpu401Card* mpu401 = sound.Mpu401()) {
    const uint16_t base = mpu401->Base();
    if (!pc.Attach(*mpu401, base, static_cast<uint16_t>(base + 1))) {
      char where[32];
      std::snprintf(where, sizeof where, "ports %Xh to %Xh", unsigned{base}, unsigned{base + 1u});
      error = std::string("mpu401 cannot sit on ") + where + ": another device has one";
      return false;
    }
    pc.AttachBackground(*mpu401);  // it drains its buffer in time, and raises no interrupt
  }
  pc.SetMidiReceiver([&sound](uint8_t value, Ticks at) { sound.MidiByte(value, at); });
  // The status calls for length and pause take the tick first, the callbacks last.
  pc.SetPlayingReceivers([&sound](std::string_view title) { sound.StatusTitle(std::string(title)); },
                         [&sound](uint64_t ticks, Ticks at) { sound.StatusLength(at, ticks); },
                         [&sound](uint16_t passes, uint64_t loopStart, uint64_t fadeStart) {
                           sound.StatusLoop(passes, loopStart, fadeStart);
                         });
  pc.SetListReceivers([&sound](uint16_t number, uint16_t count) { sound.StatusTrack(number, count); },
                      [&sound](bool paused, Ticks at) { sound.StatusPaused(at, paused); });
  if (clock == ClockMode::Real) pc.AttachBackground(sound.Pump());
  return true;
}

}  // namespace zandor
