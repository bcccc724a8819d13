// Converts a VGM register log into a preprocessed stream.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/platform_io.h"
#include "stream/frame_builder.h"
#include "vgm/vgm_header.h"

namespace zandor {

struct Conversion;
struct FrameBuilder;
struct LoopNote;
struct LoopSettings;
struct MapPlan;
struct PrevHeader;

// The chips that the player drives for a VGM header, as the converter counts
// them into the stream header's counts (all other fields of `header` stay):
// the clock fields of kVgmClockFields that are played and that the header
// has (vgm/vgm_header.h); with `mapped` (ZANDOR_MAP, vgm/vgm_map.h) the chips
// the file's other chips play on too, as `plan`, when given, gets them.
void TakeVgmInventory(const VgmHeader& vgm, PrevHeader& header, bool mapped, MapPlan* plan = nullptr);

// Timer ticks for waits of 0 to 4095 samples.
using SampleTickTable = std::array<uint32_t, 4096>;

// Entry 0 is 2; entry n is n x 55411 / 2048 rounded down (55411 / 2048 is
// 1193182 Hz / 44100 Hz to four decimals). The converter's own table is built
// by the compiler; on the MS-DOS machine it lies in the far table section.
constexpr void BuildSampleTickTable(SampleTickTable& table) {
  table[0] = kShortestDelay;  // what a wait of 0 samples lasts
  for (uint32_t n = 1; n < table.size(); ++n) table[n] = (n * 55411u) >> 11;
}
// Ticks for a wait of `samples`: looked up below 4096, computed above.
uint32_t SamplesToTicks(const SampleTickTable& table, uint16_t samples);
// The same with the converter's own table.
uint32_t SamplesToTicks(uint16_t samples);
// Converts the VGM file open at `input` (positioned at its start) into the
// stream file `outputName` (in memory when it is null: StartStream,
// stream/conversion.h), setting the counts of job.Header. Reads the
// commands until the end command, the end of the input or a cleared RunFlag;
// the input stays open. A file with a loop plays its looped section as
// often as `loop` (ZANDOR_LOOPS) and its header say, then fades out over
// `loop`'s fade (vgm/vgm_loop.h, vgm/vgm_fade.h); `note`, when given, gets
// where the passes and the fade lie in the stream. With `mapped`
// (ZANDOR_MAP, vgm/vgm_map.h), the chips that no card carries play on those
// that the cards do carry.
//
// Returns true when it wrote a complete stream file. It returns false, having
// written nothing, when the input is not a VGM file ("Header of %08X does not
// appear to be a VGM file") or when the output cannot be created ("Cannot
// create %s!"); the caller must then not load `outputName`, which may hold the
// stream of an earlier run.
bool PreProcessVGM(const Conversion& job, FileHandle input, const char* outputName, const LoopSettings& loop,
                   bool mapped, LoopNote* note = nullptr);

}  // namespace zandor
