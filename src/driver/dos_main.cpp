// The MS-DOS entry: the command tail of the PSP becomes argv, the machine and
// the program's state are made in place in the data segment, and ZandorMain runs.
#include <new>

#include "driver/program_state.h"
#include "driver/zandor.h"
#include "platform/dos/dos_pc.h"

namespace {

constexpr int kMostArguments = 16;

// Storage for the two objects; they are made at start and never destroyed
// (the exit returns everything to DOS).
alignas(zandor::DosPC) unsigned char gMachine[sizeof(zandor::DosPC)];
alignas(zandor::ProgramState) unsigned char gState[sizeof(zandor::ProgramState)];

char gTail[128];
char gProgramName[] = "ZANDOR";
char* gArguments[kMostArguments + 1];

// Splits the command tail at blanks.
int SplitTail(char* tail) {
  int count = 0;
  gArguments[count++] = gProgramName;
  char* at = tail;
  while (*at != '\0' && count < kMostArguments) {
    while (*at == ' ' || *at == '\t') ++at;
    if (*at == '\0') break;
    gArguments[count++] = at;
    while (*at != '\0' && *at != ' ' && *at != '\t') ++at;
    if (*at != '\0') *at++ = '\0';
  }
  gArguments[count] = nullptr;
  return count;
}

}  // namespace

// Called by start.asm with the PSP's segment; returns the exit status.
extern "C" int ZandorDosStart(uint32_t psp) {
  using namespace zandor;
  // The segment of the environment block is the word at PSP:2Ch.
  const RealModeMemory memory;
  const uint32_t environment = psp * 16 + 0x2C;
  auto* machine = new (gMachine)
      DosPC(static_cast<uint16_t>(memory.Read(environment) | memory.Read(environment + 1) << 8));
  // The command tail: a length byte at PSP:80h, then the text up to a CR.
  const uint32_t tail = psp * 16 + 0x80;
  const uint8_t length = machine->Memory().Read(tail);
  int n = 0;
  for (; n < length && n < static_cast<int>(sizeof gTail) - 1; ++n) {
    const char c = static_cast<char>(machine->Memory().Read(tail + 1 + n));
    if (c == '\r') break;
    gTail[n] = c;
  }
  gTail[n] = '\0';
  const int argc = SplitTail(gTail);

  auto* state = new (gState) ProgramState(*machine);
  const int status = ZandorMain(*state, argc, gArguments);
  machine->ClearStatusLine();
  machine->RestoreVectors();
  return status;
}
