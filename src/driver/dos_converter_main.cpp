// The entry of ZANDOR.EXE's converter program (dos_converter.h): the machine
// and a program state made afresh in its own data segment, Escape on INT 09h
// for the conversion, and the results copied back into the player's record.
#include <new>

#include "driver/convert.h"
#include "driver/dos_converter.h"
#include "platform/dos/dos_pc.h"
#include "player/playback.h"

namespace {

constexpr uint8_t kKeyboardVector = 0x09;

alignas(zandor::DosPC) unsigned char gMachine[sizeof(zandor::DosPC)];
alignas(zandor::ProgramState) unsigned char gState[sizeof(zandor::ProgramState)];
zandor::ConverterCall gCall;

uint32_t Linear(uint32_t farAddress) { return (farAddress >> 16) * 16 + (farAddress & 0xFFFF); }

}  // namespace

// Called by converter_start.asm on the converter's data segment and stack.
extern "C" uint32_t ZandorConverterStart(uint32_t record) {
  using namespace zandor;
  RealModeMemory memory;
  memory.CopyOut(Linear(record), reinterpret_cast<uint8_t*>(&gCall), sizeof gCall);
  auto* machine = new (gMachine) DosPC(gCall.environment);
  auto* state = new (gState) ProgramState(*machine);
  state->Settings = gCall.settings;
  state->Header = gCall.header;
  state->RunFlag = gCall.runFlag;
  state->Key = gCall.key;

  const InterruptVector playerKeyboard = machine->GetVector(kKeyboardVector);
  StopKey stopKey = StopKeyOf(*state);
  machine->SetVector(kKeyboardVector, InterruptVector{&KeyboardHandler, &stopKey});
  const FileHandle input = machine->ImportFile(gCall.input);
  const bool inMemory = gCall.output[0] == '\0';
  const bool written = ConvertFile(*state, gCall.kind, input, inMemory ? nullptr : gCall.output.data());
  machine->ClearStatusLine();
  machine->SetVector(kKeyboardVector, playerKeyboard);
  machine->ExportFile(input, gCall.input, true);
  machine->ExportFile(state->ConvertedStream, gCall.stream, true);

  gCall.header = state->Header;
  gCall.runFlag = state->RunFlag;
  gCall.key = state->Key;
  gCall.loop = state->Loop;
  const char* title = machine->ShownTitle();
  for (std::size_t i = 0; i < gCall.title.size(); ++i) gCall.title[i] = title[i];
  gCall.body = state->ConvertedBody;
  gCall.written = written && (inMemory ? !gCall.body.IsNull() : static_cast<bool>(state->ConvertedStream)) ? 1 : 0;
  gCall.memoryShort = state->Frames.MemoryShort ? 1 : 0;
  memory.CopyIn(Linear(record), reinterpret_cast<const uint8_t*>(&gCall), sizeof gCall);
  return 0;
}
