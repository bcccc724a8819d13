/*
 * The port argument changes only the port passed in; the environment fills every setting except
 * `Port`.
 */
#include "driver/settings.h"

namespace zandor {

void ParsePortArgument(const char* text, uint16_t& port) { ScanHex(text, port); }

void ReadEnvironmentSettings(PlatformIO& io, RunSettings& settings) {
  settings.Midi = ReadMidiChoice(io);
  settings.Loop = ReadLoopSettings(io);
  settings.Map = ReadMapSetting(io);
}

}  // namespace zandor
