// ZANDOR.EXE's player converts through the converter program (dos_converter.h).
#include "driver/convert.h"
#include "driver/dos_converter.h"
#include "platform/dos/dos_pc.h"

namespace zandor {

namespace {

// The record is in the data segment: the converter reads it by its far address.
ConverterCall gCall;

uint16_t DataSegment() {
  uint16_t ds;
  asm volatile("movw %%ds, %0" : "=r"(ds));
  return ds;
}

// `text` into `into`, cut to fit, always ending in a NUL; empty for none.
void CopyText(std::array<char, 128>& into, const char* text) {
  std::size_t i = 0;
  for (; text != nullptr && i + 1 < into.size() && text[i] != '\0'; ++i) into[i] = text[i];
  into[i] = '\0';
}

}  // namespace

bool ConvertFile(ProgramState& state, InputKind kind, FileHandle input, const char* output) {
  PlatformIO& io = state.io;
  // On MS-DOS the platform is always the DOS machine.
  DosPC& machine = static_cast<DosPC&>(io);
  gCall.environment = machine.Environment();
  gCall.kind = kind;
  CopyText(gCall.output, output);
  gCall.settings = state.Settings;
  if (!machine.ExportFile(input, gCall.input, false)) return false;
  gCall.header = state.Header;
  gCall.runFlag = state.RunFlag;
  gCall.key = state.Key;
  const auto offset = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&gCall));
  const uint32_t status = ZandorConverterCall(uint32_t{DataSegment()} << 16 | offset);
  machine.ImportFile(gCall.input, input);
  if (status == kConverterNoRoom) {
    Printf(io, "Not enough memory for %lu bytes!\n", static_cast<unsigned long>(kConverterDataBytes));
    return false;
  }
  state.Header = gCall.header;
  // An Escape that the player's own handler took just before or after the
  // converter held the keyboard counts too: the flag only ever drops here.
  state.RunFlag = static_cast<uint16_t>(state.RunFlag & gCall.runFlag);
  state.Key = gCall.key;
  state.Loop = gCall.loop;
  if (gCall.title[0] != '\0') machine.ShowTitle(gCall.title.data());
  state.Frames.MemoryShort = gCall.memoryShort != 0;
  if (gCall.written == 0) return false;
  if (output == nullptr) {
    state.ConvertedBody = gCall.body;
    return true;
  }
  state.ConvertedStream = machine.ImportFile(gCall.stream);
  return static_cast<bool>(state.ConvertedStream);
}

}  // namespace zandor
