#include "vgm/vgm_converter.h"

#include <algorithm>
#include <array>
#include <new>

#include "bus/pit_clock.h"
#include "platform/far_table.h"
#include "stream/conversion.h"
#include "stream/frame_builder.h"
#include "stream/stream_format.h"
#include "stream/stream_loader.h"
#include "vgm/gd3_tag.h"
#include "vgm/vgm_header.h"
#include "vgm/vgm_fade.h"
#include "vgm/vgm_loop.h"
#include "vgm/vgm_map.h"

namespace zandor {

namespace {

// 1193182 / 44100 timer ticks per sample, as 55411 / 2048.
constexpr uint32_t kTicksPerSampleScaled = 55411;
constexpr int kTicksPerSampleShift = 11;

constexpr uint32_t ScaleSamples(uint32_t samples) { return (samples * kTicksPerSampleScaled) >> kTicksPerSampleShift; }

constexpr SampleTickTable MakeSampleTickTable() {
  SampleTickTable table{};
  BuildSampleTickTable(table);
  return table;
}
ZANDOR_FAR_TABLE constexpr SampleTickTable kSampleTicks = MakeSampleTickTable();
static_assert(kSampleTicks[0] == kShortestDelay && kSampleTicks[4095] == ScaleSamples(4095));
static_assert(uint64_t{kPitClockHz} * (1 << kTicksPerSampleShift) / 44100 == kTicksPerSampleScaled);

// ---- The header --------------------------------------------------------------------

// The clock fields of the chips whose writes are converted, with their
// versions and counts from kVgmClockFields, as the running program reads
// them (on the MS-DOS machine from the far table section).
struct alignas(4) PlayedClock {
  uint16_t firstVersion;
  uint8_t offset;
  CountIndex count;
};

constexpr std::size_t CountPlayedClocks() {
  std::size_t n = 0;
  for (const VgmClockField& field : kVgmClockFields) n += field.played ? 1 : 0;
  return n;
}

constexpr std::array<PlayedClock, CountPlayedClocks()> MakePlayedClocks() {
  std::array<PlayedClock, CountPlayedClocks()> clocks{};
  std::size_t n = 0;
  for (const VgmClockField& field : kVgmClockFields) {
    if (field.played) clocks[n++] = {field.firstVersion, field.offset, field.count};
  }
  return clocks;
}

ZANDOR_FAR_TABLE constexpr std::array<PlayedClock, CountPlayedClocks()> kPlayedClocks = MakePlayedClocks();

// Which chips the player drives, read only from the clock fields that the
// header has; with `plan`, the chips that the others play on too, and their
// clocks.
void TakeInventory(const VgmHeader& vgm, PrevHeader& header, MapPlan* plan, std::array<uint32_t, kVgmFmChips>& clocks) {
  header.ChipCount.fill(0);
  for (const PlayedClock& entry : kPlayedClocks) {
    const PlayedClock clock = FarTableRead(entry);
    if (VgmHeaderHas(vgm, clock.offset, clock.firstVersion)) {
      header.Count(clock.count) = ClockInstances(VgmHeaderField(vgm, clock.offset));
    }
  }
  if (plan != nullptr) PlanMapping(vgm, header.ChipCount, *plan, clocks);
}

// Whether the file has chips that play mapped, the translators' state being
// made only for such a file. Apart, so that its plan is not in the frame of
// the conversion that calls it.
[[gnu::noinline]] bool HasMappedChips(const VgmHeader& vgm) {
  PrevHeader header;
  MapPlan plan;
  std::array<uint32_t, kVgmFmChips> clocks{};
  TakeInventory(vgm, header, &plan, clocks);
  return plan.Any();
}

}  // namespace

void TakeVgmInventory(const VgmHeader& vgm, PrevHeader& header, bool mapped, MapPlan* plan) {
  // The plan and the clocks alone: the translators' state is large.
  MapPlan taken;
  std::array<uint32_t, kVgmFmChips> clocks{};
  TakeInventory(vgm, header, mapped ? &taken : nullptr, clocks);
  if (plan != nullptr) *plan = taken;
}

namespace {

// ---- The commands ------------------------------------------------------------------

enum class Action : uint8_t {
  Invalid,
  WriteByte,        // d: one byte to (kind, instance)
  WritePair,        // r, v: a register write to (kind, instance)
  WriteBankedPair,  // r, v: bit 7 of r picks the instance
  MappedPair,       // r, v: a write of a chip that may play mapped (vgm/vgm_map.h)
  Skip,             // operands of a chip the player does not drive
  SkipByVersion,    // one operand byte before version 1.60, two from it on
  SkipDataBlock,    // 0x66, type, size (u32), then size bytes of data
  WaitSamples,      // n (u16): a wait of n samples
  WaitTicks,        // a wait of fixed length
  End,
};

struct Command {
  Action action = Action::Invalid;
  ChipKind kind = ChipKind::SN76489;
  uint8_t instance = 0;
  // Bytes after the command byte (for Skip, those skipped); a data block's
  // and a versioned skip's are counted where they are read.
  uint8_t operands = 0;
  uint32_t ticks = 0;
};

constexpr std::array<Command, 256> BuildCommandTable() {
  std::array<Command, 256> table{};
  auto range = [&](int first, int last, Command command) {
    for (int c = first; c <= last; ++c) table[c] = command;
  };
  auto skip = [&](int first, int last, uint8_t operands) { range(first, last, {Action::Skip, {}, 0, operands, 0}); };
  // Commands of chips the player does not drive, with the operand counts of
  // the VGM format; the bytes it leaves undefined stay Invalid.
  skip(0x31, 0x3E, 1);                                      // reserved
  skip(0x3F, 0x3F, 1);                                      // Game Gear stereo, second PSG
  range(0x40, 0x4E, {Action::SkipByVersion, {}, 0, 0, 0});  // Mikey and reserved
  skip(0x4F, 0x4F, 1);                                      // Game Gear stereo
  range(0x51, 0x59, {Action::MappedPair, {}, 0, 2, 0});
  skip(0x5B, 0x5D, 2);
  table[0x67] = {Action::SkipDataBlock, {}, 0, 0, 0};
  skip(0x68, 0x68, 11);  // PCM RAM write
  skip(0x90, 0x91, 4);   // DAC stream set-up and data
  skip(0x92, 0x92, 5);   // DAC stream frequency
  skip(0x93, 0x93, 10);  // DAC stream start
  skip(0x94, 0x94, 1);   // DAC stream stop
  skip(0x95, 0x95, 4);   // DAC stream fast start
  range(0xA1, 0xA9, {Action::MappedPair, {}, 0, 2, 0});
  skip(0xAB, 0xAF, 2);  // 0xAE, 0xAF: a second YMF262
  skip(0xB0, 0xBC, 2);
  skip(0xBE, 0xBF, 2);
  skip(0xC0, 0xDF, 3);
  skip(0xE0, 0xFF, 4);
  table[0x50] = {Action::WriteByte, ChipKind::SN76489, 0, 1, 0};
  table[0x30] = {Action::WriteByte, ChipKind::SN76489, 1, 1, 0};
  table[0x5A] = {Action::WritePair, ChipKind::YM3812, 0, 2, 0};
  table[0xAA] = {Action::WritePair, ChipKind::YM3812, 1, 2, 0};
  table[0x5E] = {Action::WritePair, ChipKind::YMF262Port0, 0, 2, 0};
  table[0x5F] = {Action::WritePair, ChipKind::YMF262Port1, 0, 2, 0};
  table[0xA0] = {Action::WriteBankedPair, ChipKind::AY8930, 0, 2, 0};
  table[0xBD] = {Action::WriteBankedPair, ChipKind::SAA1099, 0, 2, 0};
  table[0x61] = {Action::WaitSamples, {}, 0, 2, 0};
  table[0x62] = {Action::WaitTicks, {}, 0, 0, ScaleSamples(735)};  // one 60 Hz frame
  table[0x63] = {Action::WaitTicks, {}, 0, 0, ScaleSamples(882)};  // one 50 Hz frame
  for (int c = 0x70; c <= 0x7F; ++c) table[c] = {Action::WaitTicks, {}, 0, 0, ScaleSamples(c - 0x6F)};
  // 0x80 to 0x8F also write a byte of the YM2612's data bank, which the
  // player does not drive: only their waits of 0 to 15 samples count.
  for (int c = 0x80; c <= 0x8F; ++c) table[c] = {Action::WaitTicks, {}, 0, 0, ScaleSamples(c - 0x80)};
  table[0x66] = {Action::End, {}, 0, 0, 0};
  return table;
}

constexpr std::array<Command, 256> kCommands = BuildCommandTable();

// The most bytes a command takes, its versioned operands and a data block's
// head included (a data block's data are counted where they are skipped).
constexpr uint32_t LongestCommand() {
  uint32_t longest = 1 + 6;
  for (const Command& command : kCommands) {
    const uint32_t versioned = command.action == Action::SkipByVersion ? 2 : 0;
    longest = std::max<uint32_t>(longest, 1 + command.operands + versioned);
  }
  return longest;
}
constexpr uint32_t kLongestCommand = LongestCommand();
static_assert(kLongestCommand == 12);  // 0x68, the PCM RAM write
static_assert(kCommands[0x62].ticks == 19886 && kCommands[0x63].ticks == 23863);
static_assert(kCommands[0x70].ticks == 27 && kCommands[0x7F].ticks == 432);
static_assert(kCommands[0x80].ticks == 0 && kCommands[0x83].ticks == 81 && kCommands[0x8F].ticks == 405);

// How a stretch of command data ended.
enum class DataEnd : uint8_t {
  Mark,        // the commands before the mark have been read
  EndCommand,  // 0x66
  CutOff,      // the end of the input, before the end command
  Stopped,     // Escape
  FadeOver,    // the fade has reached silence
};

// The reading of the command data: where it stands, the time it has reached,
// and the chips' volumes kept for the fade.
struct CommandReader {
  const Conversion& job;
  FileHandle input;
  FileHandle output;
  uint8_t versionedOperands;  // of 0x40 to 0x4E, for the file's version
  // The instances of each kind that the stream plays. A write to any other
  // would only be dropped at the flush, so it is dropped at once and closes
  // no frame: the waits around it stay one delay.
  std::array<uint8_t, kChipKinds> played{};
  uint64_t Position = 0;  // file offset of the next command
  // Where a GD3 tag that lies among the commands begins, and whether the
  // commands' ending there has been reported.
  uint64_t CommandsEnd = UINT64_MAX;
  bool TagEndReported = false;
  uint64_t Now = 0;               // ticks from the first frame to the writes appended now
  VgmFade* Fade = nullptr;        // the volumes kept, when a fade may follow
  VgmMapping* Mapping = nullptr;  // the translators, when chips play mapped
  uint32_t Debt = 0;              // ticks the stream has run ahead of the file, paid from the next wait
  // The progress shown: the command bytes read in the passes before this
  // one, where this pass began, the command bytes of every pass together,
  // and the position at which it is shown next.
  uint64_t ReadBefore = 0;
  uint64_t PassStart = 0;
  uint64_t ToRead = 0;
  uint64_t NextShown = 0;

  FadeSink Sink() const { return {job.Frames, job.Header, output}; }
};

// A played register write, through the fade when one may follow.
void PlayPair(CommandReader& reader, int instance, ChipKind kind, uint8_t reg, uint8_t value) {
  if (reader.Fade != nullptr) {
    FadeWrite(*reader.Fade, reader.Sink(), instance, kind, reg, value);
  } else {
    AppendPair(reader.job.Frames, instance, kind, reg, value);
  }
}

// A write that a translator makes: it joins a frame that starts after the
// waits read since the last played write, as the file's own writes do.
void PlayMapped(void* context, ChipKind kind, uint8_t instance, uint8_t reg, uint8_t value) {
  CommandReader& reader = *static_cast<CommandReader*>(context);
  FrameBuilder& frames = reader.job.Frames;
  CloseFrameAfterWaits(frames, reader.job.Header, reader.output);
  PlayPair(reader, instance, kind, reg, value);
}

// A translator's gap: the writes so far close their frame a little early, and
// the next wait is shorter by as much.
void PlayMappedGap(void* context) {
  CommandReader& reader = *static_cast<CommandReader*>(context);
  reader.job.Frames.PendingTicks += kMapGapTicks;
  reader.Debt += kMapGapTicks;
  CloseFrame(reader.job.Frames, reader.job.Header, reader.output);
}

// The end of the input, before the end command or inside a command's
// operands: the conversion ends as at the end command, the cut-off command
// is dropped.
[[gnu::cold]] DataEnd EndOfData(const Conversion& job) {
  Printf(job.io, "PreProcessVGM(): Unexpected end of data!\n");
  job.RunFlag = 0;
  return DataEnd::CutOff;
}

// The commands end where a GD3 tag among them begins, as the format's players
// read them: a command that runs into the tag is dropped, and the pass
// through the data ends there as at the end command. The first time, one
// line says that the data end without it.
[[gnu::cold]] DataEnd EndAtTag(CommandReader& reader) {
  if (!reader.TagEndReported) Printf(reader.job.io, "PreProcessVGM(): Unexpected end of data!\n");
  reader.TagEndReported = true;
  reader.Position = reader.CommandsEnd;
  return DataEnd::EndCommand;
}

// A long skip goes in steps of this many bytes, RunFlag read before each: in a
// compressed file each step inflates what it skips, and a block of gigabytes
// takes seconds that Escape must not wait out.
constexpr uint32_t kSkipStep = 1ul << 20;

// Skips a data block after its command byte: the compatibility byte 0x66, the
// block type, the size (u32) and that many bytes. The size is unsigned, so a
// damaged one seeks far forward, never back; a block that runs past the end
// of the input is found by the next read. False at the end of the input.
[[gnu::cold]] bool SkipDataBlock(CommandReader& reader) {
  PlatformIO& io = reader.job.io;
  int head[6];
  for (int& b : head) b = io.GetByte(reader.input);
  if ((head[0] | head[1] | head[2] | head[3] | head[4] | head[5]) < 0) return false;
  const uint32_t size = static_cast<uint32_t>(head[2]) | static_cast<uint32_t>(head[3]) << 8 |
                        static_cast<uint32_t>(head[4]) << 16 | static_cast<uint32_t>(head[5]) << 24;
  reader.Position += 6 + uint64_t{size};
  for (uint32_t left = size; left > 0 && reader.job.RunFlag != 0;) {
    const uint32_t step = left < kSkipStep ? left : kSkipStep;
    if (!io.SeekFile(reader.input, int64_t{step}, SeekOrigin::Current)) return false;
    left -= step;
  }
  return true;
}

// A wait of `ticks`; during the fade it is cut at each of the fade's steps,
// whose writes fall between. False when the fade has reached its end there.
bool Wait(CommandReader& reader, uint32_t ticks) {
  FrameBuilder& frames = reader.job.Frames;
  if (reader.Mapping != nullptr && ticks >= kMapGapTicks / 2) MapTimePassed(*reader.Mapping);
  const uint32_t paid = reader.Debt < ticks ? reader.Debt : ticks;
  reader.Debt -= paid;
  reader.Now += paid;
  ticks -= paid;
  if (reader.Fade != nullptr && FadeRunning(*reader.Fade)) {
    const FadeSink sink = reader.Sink();
    for (;;) {
      const uint64_t step = NextFadeStep(*reader.Fade);
      if (step - reader.Now > ticks) break;
      const auto part = static_cast<uint32_t>(step - reader.Now);
      AddWait(frames, reader.job.Header, reader.output, part);
      reader.Now = step;
      ticks -= part;
      if (!TakeFadeStep(*reader.Fade, sink)) return false;
    }
  }
  AddWait(frames, reader.job.Header, reader.output, ticks);
  reader.Now += ticks;
  return true;
}

// How far the conversion has got, shown every 4 KB of commands.
[[gnu::cold]] void ShowCommandProgress(CommandReader& reader) {
  constexpr uint64_t kShownEvery = 4096;
  ShowConversion(reader.job.io, reader.ReadBefore + reader.Position - reader.PassStart, reader.ToRead);
  reader.NextShown = reader.Position + kShownEvery;
}

// Below this position no command reaches the mark, the next progress shown or
// the commands' end: those are looked at only from here on.
uint64_t Fence(const CommandReader& reader, uint64_t mark) {
  const uint64_t end = reader.CommandsEnd;
  return std::min({mark, reader.NextShown, end >= kLongestCommand ? end - kLongestCommand : 0});
}

// Reads and translates commands until the end command, the end of the input,
// RunFlag cleared from the keyboard, the end of the fade, or the first command
// at or after file offset `mark`. RunFlag is read afresh for every command.
DataEnd TranslateCommands(CommandReader& reader, uint64_t mark = UINT64_MAX) {
  const Conversion& job = reader.job;
  PlatformIO& io = job.io;
  FrameBuilder& frames = job.Frames;
  const FileHandle input = reader.input;
  // Before a played write: the frame it joins starts after the waits read since the last one.
  auto plays = [&](int instance, ChipKind kind) {
    if (instance >= reader.played[static_cast<int>(kind)]) return false;
    CloseFrameAfterWaits(frames, job.Header, reader.output);
    return true;
  };
  auto write = [&](int instance, ChipKind kind, uint8_t reg, uint8_t value) {
    PlayPair(reader, instance, kind, reg, value);
  };
  uint64_t fence = Fence(reader, mark);
  while (job.RunFlag != 0 && frames.Stopped == StreamStop::None) {
    const bool nearFence = reader.Position >= fence;
    if (nearFence) [[unlikely]] {
      if (reader.Position >= mark) return DataEnd::Mark;
      if (reader.Position >= reader.NextShown) ShowCommandProgress(reader);
      fence = Fence(reader, mark);
    }
    const int c = io.GetByte(input);
    if (c < 0) [[unlikely]]
      return EndOfData(job);
    const Command command = kCommands[c];
    reader.Position += 1 + command.operands;
    if (nearFence && reader.Position > reader.CommandsEnd) [[unlikely]]
      return EndAtTag(reader);
    switch (command.action) {
      case Action::WriteByte: {
        const int d = io.GetByte(input);
        if (d < 0) [[unlikely]]
          return EndOfData(job);
        if (plays(command.instance, command.kind)) {
          if (reader.Fade != nullptr) {
            FadeWriteByte(*reader.Fade, reader.Sink(), command.instance, static_cast<uint8_t>(d));
          } else {
            AppendByte(frames, command.instance, command.kind, static_cast<uint8_t>(d));
          }
        }
        break;
      }
      case Action::WritePair: {
        const int r = io.GetByte(input);
        const int v = io.GetByte(input);  // also -1 when r was
        if ((r | v) < 0) [[unlikely]]
          return EndOfData(job);
        if (plays(command.instance, command.kind)) {
          write(command.instance, command.kind, static_cast<uint8_t>(r), static_cast<uint8_t>(v));
        }
        break;
      }
      case Action::WriteBankedPair: {
        const int r = io.GetByte(input);
        const int v = io.GetByte(input);
        if ((r | v) < 0) [[unlikely]]
          return EndOfData(job);
        const int instance = (r & 0x80) != 0 ? 1 : 0;
        if (plays(instance, command.kind)) {
          write(instance, command.kind, static_cast<uint8_t>(r & 0x7F), static_cast<uint8_t>(v));
        }
        break;
      }
      case Action::MappedPair: {
        if (reader.Mapping == nullptr || !Maps(*reader.Mapping, static_cast<uint8_t>(c))) {
          io.SkipBytes(input, command.operands);
          break;
        }
        const int r = io.GetByte(input);
        const int v = io.GetByte(input);
        if ((r | v) < 0) [[unlikely]]
          return EndOfData(job);
        MapWrite(*reader.Mapping, static_cast<uint8_t>(c), static_cast<uint8_t>(r), static_cast<uint8_t>(v),
                 MapSink{&reader, &PlayMapped, &PlayMappedGap});
        break;
      }
      case Action::Skip: io.SkipBytes(input, command.operands); break;
      case Action::SkipByVersion:
        reader.Position += reader.versionedOperands;
        if (reader.Position > reader.CommandsEnd) return EndAtTag(reader);
        io.SkipBytes(input, reader.versionedOperands);
        break;
      case Action::SkipDataBlock:
        if (!SkipDataBlock(reader)) return EndOfData(job);
        if (reader.Position > reader.CommandsEnd) return EndAtTag(reader);
        break;
      case Action::WaitSamples: {
        const int low = io.GetByte(input);
        const int high = io.GetByte(input);
        if ((low | high) < 0) [[unlikely]]
          return EndOfData(job);
        const auto samples = static_cast<uint16_t>(low | high << 8);
        if (!Wait(reader, SamplesToTicks(samples))) return DataEnd::FadeOver;
        break;
      }
      case Action::WaitTicks:
        // A wait of no time (0x80, a data-bank byte) changes nothing unless a fade step falls now.
        if (command.ticks == 0 && (reader.Fade == nullptr || !FadeRunning(*reader.Fade))) break;
        if (!Wait(reader, command.ticks)) return DataEnd::FadeOver;
        break;
      case Action::End:
        reader.Position -= 1;  // the end command's own offset
        return DataEnd::EndCommand;
      case Action::Invalid: Printf(io, "PreProcessVGM(): Invalid: %02X\n", static_cast<unsigned>(c)); break;
    }
  }
  return DataEnd::Stopped;
}

// ---- The loop ----------------------------------------------------------------------

constexpr uint32_t kMostFadeLaps = 3600;  // a 60 s fade of a loop of 1/60 s
constexpr uint32_t kLoopBase = 0x7E;      // a byte, signed, from version 1.51
constexpr uint32_t kLoopModifier = 0x7F;  // a byte, from version 1.51

// The loop the header describes: its start and how many times it plays
// (0: the data play once, as a file without a loop). Whether the loop starts
// before the end command, or before a GD3 tag that ends the commands, is
// found on the way there.
struct LoopPlan {
  uint64_t Start = 0;
  uint16_t Passes = 0;
};

LoopPlan PlanLoop(const VgmHeader& vgm, uint32_t dataStart, uint8_t loops) {
  const uint32_t offset = VgmHeaderField(vgm, kLoopOffset);
  if (loops == 0 || offset == 0 || VgmHeaderField(vgm, kLoopSamples) == 0) return {};
  const uint64_t start = uint64_t{kLoopOffset} + offset;
  if (start < dataStart) return {};
  // The modifier and the base lie in the header from version 1.51 on, and
  // only where the header's fields end after them.
  const bool adjusted = VgmHeaderField(vgm, kVersion) >= 0x151 && VgmFieldsEnd(vgm) > kLoopModifier;
  const uint8_t modifier = adjusted ? vgm[kLoopModifier] : 0;
  const auto base = static_cast<int8_t>(adjusted ? vgm[kLoopBase] : 0);
  return {start, LoopPasses(loops, modifier, base)};
}

// The command bytes that the conversion reads, each pass of the loop
// counted (the fade's laps are not): the commands end at the GD3 tag or at
// the end of the file, as its header gives it; 0 when neither is known.
uint64_t CommandBytes(const VgmHeader& vgm, uint32_t dataStart, uint64_t commandsEnd, const LoopPlan& loop) {
  const uint32_t eof = VgmHeaderField(vgm, kEofOffset);
  const uint64_t fileEnd = eof != 0 ? uint64_t{kEofOffset} + eof : UINT64_MAX;
  const uint64_t end = commandsEnd < fileEnd ? commandsEnd : fileEnd;
  if (end == UINT64_MAX || end <= dataStart) return 0;
  uint64_t bytes = end - dataStart;
  if (loop.Passes > 1 && end > loop.Start) bytes += (loop.Passes - 1) * (end - loop.Start);
  return bytes;
}

// From the loop's start again, the time running on in the same frames.
bool JumpToLoop(CommandReader& reader, const LoopPlan& loop) {
  reader.ReadBefore += reader.Position - reader.PassStart;
  reader.PassStart = reader.NextShown = loop.Start;
  reader.Position = loop.Start;
  return reader.job.io.SeekFile(reader.input, static_cast<int64_t>(loop.Start), SeekOrigin::Start);
}

// The command data from the start, with the loop's passes and the fade after
// them. True when the data ended (the end command, the end of the input or
// the end of the fade), false when the keyboard stopped the conversion.
bool ConvertCommands(CommandReader& reader, const LoopPlan& loop, const LoopSettings& settings, LoopNote& note) {
  note = LoopNote{};
  DataEnd end = DataEnd::EndCommand;
  if (loop.Passes > 0) {
    end = TranslateCommands(reader, loop.Start);
    note.LoopStartTicks = reader.Now;
  }
  if (end == DataEnd::Mark || loop.Passes == 0) end = TranslateCommands(reader);
  const bool loops = loop.Passes > 0 && end == DataEnd::EndCommand && reader.Position > loop.Start;
  if (loops) {
    note.Passes = loop.Passes;
    for (uint16_t pass = 1; pass < loop.Passes && end == DataEnd::EndCommand; ++pass) {
      end = JumpToLoop(reader, loop) ? TranslateCommands(reader) : EndOfData(reader.job);
    }
    note.FadeStartTicks = reader.Now;
    if (end == DataEnd::EndCommand && settings.FadeTicks > 0 && reader.Fade != nullptr) {
      StartFade(*reader.Fade, reader.Now, settings.FadeTicks);
      // Round the loop until the fade is over; a loop in which no time
      // passes could never get there, and one of a few samples would take
      // hundreds of thousands of laps (each a seek back, which in a
      // compressed file inflates it again from its start): no music loops
      // in less than 1/60 s, and the fade ends after as many laps.
      uint32_t laps = 0;
      for (uint64_t lapStart = reader.Now; laps < kMostFadeLaps; lapStart = reader.Now, ++laps) {
        end = JumpToLoop(reader, loop) ? TranslateCommands(reader) : EndOfData(reader.job);
        if (end != DataEnd::EndCommand || reader.Now == lapStart) break;
      }
      StopFade(*reader.Fade);
    }
  }
  note.EndTicks = reader.Now;
  if (!loops) note = LoopNote{};
  if (end == DataEnd::EndCommand || end == DataEnd::FadeOver) reader.job.RunFlag = 0;
  return end != DataEnd::Stopped;
}

}  // namespace

uint32_t SamplesToTicks(const SampleTickTable& table, uint16_t samples) {
  return samples < table.size() ? FarTableRead(table[samples]) : ScaleSamples(samples);
}

uint32_t SamplesToTicks(uint16_t samples) { return SamplesToTicks(kSampleTicks, samples); }

bool PreProcessVGM(const Conversion& job, FileHandle input, const char* outputName, const LoopSettings& settings,
                   bool mapped, LoopNote* note) {
  PlatformIO& io = job.io;

  // A file shorter than the header reads as if the missing bytes were 0.
  VgmHeader vgm{};
  io.ReadFile(input, vgm);
  if (VgmHeaderField(vgm, kIdent) != kVgmIdent) {
    Printf(io, "Header of %08X does not appear to be a VGM file\n", static_cast<unsigned>(VgmHeaderField(vgm, kIdent)));
    return false;
  }

  Printf(io, "VGM file details:\n");
  Printf(io, "EoF Offset: %08X\n", static_cast<unsigned>(VgmHeaderField(vgm, kEofOffset)));
  Printf(io, "Version: %08X\n", static_cast<unsigned>(VgmHeaderField(vgm, kVersion)));
  Printf(io, "GD3 Offset: %08X\n", static_cast<unsigned>(VgmHeaderField(vgm, kGd3Offset)));
  Printf(io, "Total # samples: %lu\n", static_cast<unsigned long>(VgmHeaderField(vgm, kTotalSamples)));
  Printf(io, "Playback Rate: %08X\n", static_cast<unsigned>(VgmHeaderField(vgm, kRate)));
  Printf(io, "VGM Data Offset: %08X\n", static_cast<unsigned>(VgmHeaderField(vgm, kDataOffset)));

  const uint32_t dataStart = VgmDataStart(vgm);
  Printf(io, "VGM Data starts at %08X\n", static_cast<unsigned>(dataStart));
  io.SeekFile(input, dataStart, SeekOrigin::Start);

  Printf(io, "Start preprocessing VGM\n");
  FileHandle output{};
  if (!StartStream(job, input, outputName, output)) return false;

  job.Header = PrevHeader{};
  // The translators' state, kept while the file has chips that play mapped.
  VgmMapping* mapping = nullptr;
  if (mapped && HasMappedChips(vgm)) {
    mapping = static_cast<VgmMapping*>(io.NearAllocate(sizeof(VgmMapping)));
    if (mapping == nullptr) {
      Printf(io, "Not enough memory for the mapping!\n");
      job.Frames.MemoryShort = true;
    }
  }
  if (mapping != nullptr) new (mapping) VgmMapping();
  std::array<uint32_t, kVgmFmChips> clocks{};
  TakeInventory(vgm, job.Header, mapping != nullptr ? &mapping->plan : nullptr,
                mapping != nullptr ? mapping->clocks : clocks);
  if (mapping != nullptr) StartMapping(*mapping);
  PrintChipCounts(io, job.Header);
  WriteStreamHeader(job, output);

  StartBody(job.Frames);
  job.Frames.FullFrameHeader = &job.Header;
  job.Frames.FullFrameOutput = output;

  // A GD3 tag that lies after the data start ends the commands where it
  // begins, as the format's players read it, whatever follows it.
  const uint64_t gd3Start = VgmGd3Start(vgm);
  const uint64_t commandsEnd = gd3Start > dataStart ? gd3Start : UINT64_MAX;
  const LoopPlan loop = PlanLoop(vgm, dataStart, settings.Loops);
  // The volumes are kept from the start when a fade may follow the loop.
  VgmFade* fade = nullptr;
  if (loop.Passes > 0 && settings.FadeTicks > 0) {
    fade = static_cast<VgmFade*>(io.NearAllocate(sizeof(VgmFade)));
    if (fade == nullptr) {
      Printf(io, "Not enough memory for the fade!\n");
      job.Frames.MemoryShort = true;
    } else {
      new (fade) VgmFade();
    }
  }
  // The VGM format gave 0x40 to 0x4E a second operand byte with version 1.60.
  CommandReader reader{job, input, output, static_cast<uint8_t>(VgmHeaderField(vgm, kVersion) >= 0x160 ? 2 : 1)};
  for (int kind = 0; kind < kChipKinds; ++kind) {
    reader.played[kind] = job.Header.Count(CountIndexOf(static_cast<ChipKind>(kind)));
  }
  reader.Position = reader.PassStart = reader.NextShown = dataStart;
  reader.CommandsEnd = commandsEnd;
  reader.ToRead = CommandBytes(vgm, dataStart, commandsEnd, loop);
  reader.Fade = fade;
  reader.Mapping = mapping;
  LoopNote played;
  const bool dataEnded = ConvertCommands(reader, loop, settings, played);
  if (fade != nullptr) io.NearFree(fade);
  if (mapping != nullptr) io.NearFree(mapping);
  if (note != nullptr) *note = played;

  // The waits after the last write end its frame; the final frame holds
  // what came after them, and the final delay word follows it.
  CloseFrame(job.Frames, job.Header, output);
  StageFrame(job.Frames, job.Header, output, kLongestDelay);
  StageDelay(job.Frames, output, 0);
  WriteStaged(job.Frames, output);

  if (!FinishStream(job, output, outputName)) return false;

  Printf(io, "Done preprocessing VGM\n");
  // After the last pass and the fade; not after Escape: the user wants to
  // stop, not to wait for the tag.
  if (dataEnded) {
    // The stage is written and empty: the tag's lines are put together there.
    const NearBuffer& stage = job.Frames.Staged;
    PrintGd3Tag(io, input, VgmHeaderField(vgm, kGd3Offset), {reinterpret_cast<char*>(stage.data()), stage.size()});
  }
  return true;
}

}  // namespace zandor
