// ZANDOR.EXE's converter program, and how its player calls it.
//
// The converters (VGM, MIDI, gzip, GD3, loop and fade, the frame builder) are
// a program of their own, linked apart from the player with its own copy of
// the platform code it needs: its code and far tables lie in the image behind
// the player's, and its data segment (data, working memory, stack) is a 64 KB
// DOS block made for each conversion and freed after it. The two never call
// each other's routines: code built with -m16 makes near calls only, and an
// object's vtable holds near offsets into its own code segment. The player
// makes one far call to the converter's entry with the far address of a
// ConverterCall in its data segment; the converter copies the record in,
// converts, and copies its results back. Files cross as their records
// (DosPC::ExportFile): the input the player opened, and the stream made.
#pragma once

#include <array>
#include <cstdint>

#include "driver/settings.h"
#include "driver/zandor.h"
#include "platform/dos/dos_pc.h"
#include "player/playback.h"
#include "stream/stream_format.h"
#include "vgm/vgm_loop.h"

namespace zandor {

// The player sets every field marked in, the converter every field marked out.
struct ConverterCall {
  // In.
  uint16_t environment = 0;  // the segment of the program's environment block
  InputKind kind = InputKind::Unsupported;
  std::array<char, 128> output{};  // the stream to write; empty: in DOS memory
  RunSettings settings{};
  // In and out.
  DosPC::File input{};  // the file to convert, open at its start
  PrevHeader header{};
  uint16_t runFlag = 1;         // Escape in the converter's keyboard handler clears it
  PlayKey key = PlayKey::None;  // and records the key for the player
  // Out.
  LoopNote loop{};
  std::array<char, 40> title{};  // the tag's title, for the status line
  uint8_t written = 0;           // 1: the stream is whole under `output`, and open in `stream`
  uint8_t memoryShort = 0;       // 1: working memory ran short, and some of the file was lost
  DosPC::File stream{};          // the stream made, open at its start
  FarPtr body{};                 // or, made in memory, its body (header.BodySize bytes)
};

// The status of ZandorConverterCall when DOS had no block for the
// converter's data segment.
inline constexpr uint32_t kConverterNoRoom = 0xFFFF;
inline constexpr uint32_t kConverterDataBytes = 0x10000;

}  // namespace zandor

// start.asm: calls the converter's entry, far, with the record at
// segment:offset `record` (segment in the high word); returns 0, or
// kConverterNoRoom.
extern "C" uint32_t ZandorConverterCall(uint32_t record);
// dos_converter_main.cpp: the converter's C++ entry, called on the converter's
// own data segment and stack; the same record address.
extern "C" uint32_t ZandorConverterStart(uint32_t record);
