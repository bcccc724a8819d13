// The simulated PC as a DOS program sees it: memory, the DOS arena, the BIOS,
// files, the console and the trace.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "bus/port_bus.h"
#include "platform/sim/host_files.h"
#include "platform/sim/simulated_pc.h"
#include "support/gzip_files.h"
#include "support/test_support.h"

namespace zandor {
namespace {

// Each test builds a simulated PC, usually from a machine name and a memory size, and checks it
// through the calls a DOS program would make and through its memory, trace and captured console. A
// machine's clock starts at 0; the file tests check that it moves on by a fixed cost for each byte
// read or written, which is also what brings a scheduled key's interrupt due. Allocations are
// given as segments, so tests shift them left by four to reach the bytes.
SimulationSettings Machine(const std::string& name, uint32_t kilobytes = 560) {
  SimulationSettings settings;
  settings.machine = name;
  settings.conventionalMemoryKB = kilobytes;
  return settings;
}

// A device that answers 0x5A and keeps what it was written.
class Recorder final : public Device {
 public:
  uint8_t Read(uint16_t, Ticks) override { return 0x5A; }
  // Keeps the full port number, not an offset into the attached range.
  void Write(uint16_t port, uint8_t value, Ticks) override { writes.push_back({port, value}); }
  std::vector<std::pair<uint16_t, uint8_t>> writes;
};

TEST(PortBus, AttachRefusesAPortThatADeviceAlreadyHas) {
  SimulatedPC pc(Machine("at"));
  Recorder card;
  // Every port the machine reserves is its own, on the profile with the most devices.
  for (const PortRange& range : SimulatedPC::ReservedPorts()) {
    // The counter is wider than a port, because a 16-bit one could never pass a range ending at
    // 0xFFFF.
    for (uint32_t port = range.first; port <= range.last; ++port) {
      EXPECT_FALSE(pc.Attach(card, static_cast<uint16_t>(port), static_cast<uint16_t>(port))) << std::hex << port;
    }
  }
  EXPECT_FALSE(pc.Attach(card, 0x3F, 0x40)) << "a range that reaches the 8254";
  // Port 0x3F was free, so it would answer 0x5A had the refused range been attached up to the
  // conflict. A port without a device reads 0xFF.
  EXPECT_EQ(pc.InPort(0x3F), 0xFF) << "a refused range attaches none of its ports";

  ASSERT_TRUE(pc.Attach(card, 0x300, 0x301));
  Recorder second;
  EXPECT_FALSE(pc.Attach(second, 0x301, 0x302));
  EXPECT_EQ(pc.InPort(0x302), 0xFF);
  pc.OutPort(0x301, 0x12);
  EXPECT_EQ(pc.InPort(0x300), 0x5A);
  EXPECT_EQ(card.writes, (std::vector<std::pair<uint16_t, uint8_t>>{{0x301, 0x12}}));
  EXPECT_TRUE(second.writes.empty());
}

TEST(DosArena, GrantsAtMostTheFreeMemoryAndZeroFillsEveryBlock) {
  SimulatedPC pc(Machine("at", 64));  // 64 KB: 0x1000 paragraphs
  EXPECT_EQ(pc.DosLargestFreeBlock(), 0x1000u);
  // One paragraph too many: failure is reported as segment 0, not as an exception.
  EXPECT_EQ(pc.DosAllocate(0x1001), 0);

  const uint16_t whole = pc.DosAllocate(0x1000);
  ASSERT_NE(whole, 0);
  // 0x1000 paragraphs below 0xA000 puts the block at segment 0x9000.
  EXPECT_EQ(whole + 0x1000, 0xA000) << "the arena ends at the video memory";
  EXPECT_EQ(pc.DosAllocate(1), 0);

  // Dirty the block, give it back, and take two smaller ones out of it.
  for (uint32_t i = 0; i < 0x100; ++i) pc.Memory().Write((uint32_t{whole} << 4) + i, 0xAA);
  pc.DosFree(whole);
  const uint16_t first = pc.DosAllocate(8);
  const uint16_t second = pc.DosAllocate(8);
  ASSERT_NE(first, 0);
  EXPECT_EQ(second, first + 8 + 1) << "each block sits behind its own control block";
  for (const uint16_t block : {first, second}) {
    for (uint32_t i = 0; i < 8 * 16; ++i) ASSERT_EQ(pc.Memory().Read((uint32_t{block} << 4) + i), 0) << i;
  }

  // Freed neighbours join again.
  pc.DosFree(first);
  pc.DosFree(second);
  // Merging must also win back the paragraphs of the control blocks that lay between, or the total
  // would fall short of 0x1000.
  EXPECT_EQ(pc.DosLargestFreeBlock(), 0x1000u);
  // Requests are recorded in order with the refused ones included; freeing and asking for the
  // largest block add nothing.
  EXPECT_EQ(pc.DosRequests(), (std::vector<uint16_t>{0x1001, 0x1000, 1, 8, 8}));
}

TEST(DosArena, ControlBlocksChainAsDosKeepsThem) {
  SimulatedPC pc;
  const uint16_t block = pc.DosAllocate(0x20);
  // A control block fills the one paragraph just below the memory it describes.
  const uint32_t mcb = (uint32_t{block} - 1) << 4;
  auto& memory = pc.Memory();
  // 'M' says another control block follows; 'Z' below marks the last one.
  EXPECT_EQ(memory.Read(mcb), 'M');
  // The size in paragraphs is a little-endian word at offset 3; the owner at offset 1 is 0 for a
  // free block.
  EXPECT_EQ(memory.Read(mcb + 3) | memory.Read(mcb + 4) << 8, 0x20);
  const uint32_t rest = (uint32_t{block} + 0x20) << 4;
  EXPECT_EQ(memory.Read(rest), 'Z');
  EXPECT_EQ(memory.Read(rest + 1) | memory.Read(rest + 2) << 8, 0) << "free";
  // 560 KB is 35840 paragraphs; taking off the 32 allocated and 1 for the new control block leaves
  // 35807.
  EXPECT_EQ(uint32_t(memory.Read(rest + 3) | memory.Read(rest + 4) << 8), 560u * 64 - 0x20 - 1);
}

// INT 21h AH=4Ah: a block shrinks in place and its end is free again, joined
// with the free memory after it; it grows into that memory, and no further.
TEST(DosArena, ResizesABlockInPlace) {
  SimulatedPC pc(Machine("at", 64));  // 0x1000 paragraphs
  const uint16_t block = pc.DosAllocate(0x0FFF);
  ASSERT_NE(block, 0);
  EXPECT_EQ(pc.DosLargestFreeBlock(), 0u);
  EXPECT_TRUE(pc.DosResize(block, 0x100));
  EXPECT_EQ(pc.DosLargestFreeBlock(), 0x1000u - 0x100 - 1) << "the end behind a control block of its own";
  const uint32_t rest = (uint32_t{block} + 0x100) << 4;
  EXPECT_EQ(pc.Memory().Read(rest), 'Z');
  EXPECT_EQ(pc.Memory().Read(rest + 3) | pc.Memory().Read(rest + 4) << 8, 0x1000 - 0x100 - 1);
  EXPECT_TRUE(pc.DosResize(block, 0x800));
  EXPECT_EQ(pc.DosLargestFreeBlock(), 0x1000u - 0x800 - 1);
  EXPECT_FALSE(pc.DosResize(block, 0x1001)) << "one paragraph more than the arena";
  EXPECT_TRUE(pc.DosResize(block, 0x1000)) << "the whole arena, its rest's control block too";
  EXPECT_EQ(pc.DosLargestFreeBlock(), 0u);
  EXPECT_FALSE(pc.DosResize(static_cast<uint16_t>(block + 1), 0x10)) << "no block starts there";
  pc.DosFree(block);
  EXPECT_EQ(pc.DosLargestFreeBlock(), 0x1000u);
}

TEST(DosArena, DefaultsTo560KilobytesAndRefusesImpossibleSizes) {
  EXPECT_EQ(SimulatedPC().DosLargestFreeBlock(), 560u * 64);
  // No memory at all is a valid setting, unlike one kilobyte above the maximum, which makes the
  // constructor throw.
  EXPECT_EQ(SimulatedPC(Machine("at", 0)).DosLargestFreeBlock(), 0u);
  EXPECT_EQ(SimulatedPC(Machine("at", kMaxConventionalMemoryKB)).DosLargestFreeBlock(), kMaxConventionalMemoryKB * 64);
  EXPECT_THROW(SimulatedPC(Machine("at", kMaxConventionalMemoryKB + 1)), std::invalid_argument);
  EXPECT_THROW(SimulatedPC(Machine("pcjr")), std::invalid_argument);
}

struct BiosCase {
  const char* machine;
  uint8_t modelByte;
  bool querySucceeds;
  // Compared only where the query succeeds. "at" and "ps2" share model byte 0xFC, so this byte
  // alone tells them apart in the table.
  uint8_t featureByte;
};

TEST(Bios, ConfigurationQueryAndModelByteFollowTheMachine) {
  const std::array<BiosCase, 5> cases{{
      {"at", 0xFC, true, 0x70},
      {"ps2", 0xFC, true, 0x72},
      {"xt", 0xFE, false, 0},
      {"clone", 0xFB, false, 0},
      {"clone-xt", 0xFB, false, 0},
  }};
  for (const BiosCase& c : cases) {
    SCOPED_TRACE(c.machine);
    SimulatedPC pc(Machine(c.machine));
    EXPECT_EQ(pc.Memory().Read(0xFFFFE), c.modelByte);
    BiosRegisters in;
    in.ah = 0xC0;
    const BiosRegisters out = pc.CallBios(0x15, in);
    // The BIOS reports failure through the carry flag, so it must be the opposite of success.
    EXPECT_EQ(out.carry, !c.querySucceeds);
    if (c.querySucceeds) {
      // The table's address comes back in ES:BX. The model byte is at offset 2, after the length
      // word, and the first feature byte at offset 5.
      const uint32_t table = (uint32_t{out.es} << 4) + out.bx;
      EXPECT_EQ(pc.Memory().Read(table + 5), c.featureByte);
      EXPECT_EQ(pc.Memory().Read(table + 2), c.modelByte);
    }
  }
}

TEST(Bios, EveryCallIsTracedAndUnknownOnesFail) {
  SimulatedPC pc;
  TraceLog log;
  pc.SetTraceSink(&log);
  BiosRegisters mux;
  mux.ah = 0x80;
  mux.al = 0x03;
  EXPECT_FALSE(pc.CallBios(0x1A, mux).carry);
  BiosRegisters other;
  other.ah = 0x41;
  EXPECT_TRUE(pc.CallBios(0x15, other).carry);
  ASSERT_EQ(log.records.size(), 2u);
  // Both lines carry time 0, so the first BIOS call did not move the clock. The failed call is
  // traced just like the successful one.
  EXPECT_EQ(FormatTraceLine(log.records[0]), "0 bios 1A 80 03");
  EXPECT_EQ(FormatTraceLine(log.records[1]), "0 bios 15 41 00");
}

TEST(Trace, LinesAreDecimalTimeAndUpperCaseHex) {
  using K = TraceRecord::Kind;
  struct Case {
    TraceRecord record;
    const char* line;
  };
  // The third time is the largest 64-bit value and would print wrongly if narrowed or treated as
  // signed. The last two fields of a record, AH and AL, appear only on the bios line.
  const std::array<Case, 5> cases{{
      {{0, K::Out, 0x43, 0x34, 0, 0}, "0 out 0043 34"},
      {{1193182, K::In, 0x378, 0xFE, 0, 0}, "1193182 in 0378 FE"},
      {{18446744073709551615ull, K::Out, 0xFFFF, 0x0A, 0, 0}, "18446744073709551615 out FFFF 0A"},
      {{42, K::Bios, 0x15, 0, 0xC0, 0x00}, "42 bios 15 C0 00"},
      {{65536, K::Irq, 1, 0, 0, 0}, "65536 irq 1"},
  }};
  for (const Case& c : cases) EXPECT_EQ(FormatTraceLine(c.record), c.line);
}

TEST(Trace, FileSinkWritesOneLinePerRecord) {
  test::ScratchDir dir;
  {
    auto sink = OpenTraceFile("trace.txt");
    ASSERT_NE(sink, nullptr);
    SimulatedPC pc;
    pc.SetTraceSink(sink.get());
    pc.OutPort(0x0EE, 0x11);
    pc.InPort(0x0C0);
  }
  EXPECT_EQ(test::ReadText("trace.txt"), "0 out 00EE 11\n1 in 00C0 FF\n");  // a bus cycle each, no device or not
  EXPECT_EQ(OpenTraceFile("no/such/dir/trace.txt"), nullptr);
}

TEST(Files, ReadWriteSeekAndWorkTime) {
  test::ScratchDir dir;
  SimulatedPC pc;
  const FileHandle out = pc.OpenFile("data.bin", "wb");
  ASSERT_TRUE(out);
  const std::array<uint8_t, 5> bytes{1, 2, 3, 4, 5};
  EXPECT_EQ(pc.WriteFile(out, bytes), 5u);
  pc.CloseFile(out);
  // Only the five bytes written cost time; opening and closing are free.
  EXPECT_EQ(pc.Now(), 5 * kWorkClocksPerByte);

  const FileHandle in = pc.OpenFile("data.bin", "rb");
  ASSERT_TRUE(in);
  EXPECT_EQ(pc.GetByte(in), 1);
  EXPECT_TRUE(pc.SeekFile(in, 2, SeekOrigin::Current));
  // One byte read and two skipped leave the position at 3, so the next read finds two bytes where
  // four were asked for.
  EXPECT_EQ(pc.TellFile(in), 3);
  std::array<uint8_t, 4> rest{};
  EXPECT_EQ(pc.ReadFile(in, rest), 2u);
  EXPECT_EQ(rest[0], 4);
  EXPECT_EQ(pc.GetByte(in), -1);
  // Seeking must work again after a read has hit the end of the file.
  EXPECT_TRUE(pc.SeekFile(in, 0, SeekOrigin::Start));
  EXPECT_EQ(pc.GetByte(in), 1);
  pc.CloseFile(in);

  EXPECT_FALSE(pc.OpenFile("missing.bin", "rb"));
  // An empty handle and one that was never given out both read as the end of a file.
  EXPECT_EQ(pc.GetByte(FileHandle{}), -1);
  EXPECT_EQ(pc.GetByte(FileHandle{99}), -1);
}

// GetByte takes most bytes without a call into the machine; the work they
// cost is still charged so that an interrupt comes before the byte whose read
// reaches its time, and every other call sees the file where the reader is.
TEST(Files, BytesReadOneByOneKeepTheirTimeAndPosition) {
  test::ScratchDir dir;
  test::WriteBytes("long.bin", test::Bytes(20000, 0x5A));
  test::WriteBytes("other.bin", test::Bytes{7, 8, 9});
  constexpr Ticks kKeyTime = 1000;  // due as byte 500 is read
  SimulationSettings settings;
  settings.keys = {{kKeyTime, 0x1E}};
  SimulatedPC pc(settings);
  struct Seen {
    SimulatedPC* pc;
    int bytesRead = 0;
    int atInterrupt = -1;
    Ticks when = 0;
  } seen{&pc};
  pc.SetVector(0x09, InterruptVector{[](void* context) {
                                       auto& s = *static_cast<Seen*>(context);
                                       s.atInterrupt = s.bytesRead;
                                       s.when = s.pc->Now();
                                       s.pc->InPort(0x60);
                                       s.pc->OutPort(0x20, 0x20);
                                     },
                                     &seen});
  const FileHandle in = pc.OpenFile("long.bin", "rb");
  const FileHandle other = pc.OpenFile("other.bin", "rb");
  for (int i = 0; i < 700; ++i) {
    ASSERT_EQ(pc.GetByte(in), 0x5A);
    ++seen.bytesRead;
  }
  EXPECT_EQ(seen.atInterrupt, 499);
  EXPECT_EQ(seen.when, kKeyTime + 7);  // after the interrupt's entry
  // The handler's 12 clocks (entry 7, two accesses, exit 3) on top of the work.
  EXPECT_EQ(pc.Now(), 700 * kWorkClocksPerByte + 12);
  EXPECT_EQ(pc.GetByte(other), 7);  // another file between two reads
  EXPECT_EQ(pc.GetByte(in), 0x5A);
  EXPECT_EQ(pc.TellFile(in), 701);
  EXPECT_EQ(pc.Now(), 702 * kWorkClocksPerByte + 12);
  EXPECT_EQ(pc.GetByte(other), 8);
}

// A file read with seeks of every reach: within the bytes read ahead, back
// over them, far back, across the end of a block of the read-ahead (256 KB)
// and past the end of the file. The bytes are the file's wherever the reads
// land, and only the bytes taken cost work time; a plain file and its gzip
// form read alike.
class FileSeeks : public ::testing::TestWithParam<bool> {};

TEST_P(FileSeeks, LandWhereTheyPointAndChargeOnlyTheBytesTaken) {
  constexpr int64_t kSize = 700000;
  test::Bytes content(kSize);
  for (int64_t i = 0; i < kSize; ++i) content[i] = static_cast<uint8_t>((i * 131) ^ (i >> 11));
  test::ScratchDir dir;
  test::WriteBytes("data.bin", GetParam() ? test::Gzip(content, 1) : content);

  struct Step {
    SeekOrigin origin;
    int64_t offset;
    int64_t landsAt;      // the position after the seek
    std::size_t byBytes;  // then read with GetByte
    std::size_t byRead;   // and then with ReadFile
  };
  // clang-format off
  const std::vector<Step> steps = {
      {SeekOrigin::Current,      2,      2,   10,      0},  // a few bytes into the first block
      {SeekOrigin::Current,      3,     15,    5,    100},
      {SeekOrigin::Current,    -50,     70,    1,      0},  // back over bytes read
      {SeekOrigin::Start,   262140, 262140,   20,      0},  // bytes across the end of the first block
      {SeekOrigin::Current,  -4000, 258160,    0,   8000},
      {SeekOrigin::Start,       10,     10,    3,      0},  // far back
      {SeekOrigin::Current, 300000, 300013,    0, 300000},  // a read larger than a block
      {SeekOrigin::Current,      1, 600014,    2,      0},
      {SeekOrigin::Start,   699998, 699998,    2,      0},  // the last two bytes
  };
  // clang-format on
  SimulatedPC pc;
  const FileHandle in = pc.OpenFile("data.bin", "rb");
  ASSERT_TRUE(in);
  Ticks taken = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.landsAt);
    ASSERT_TRUE(pc.SeekFile(in, step.offset, step.origin));
    ASSERT_EQ(pc.TellFile(in), step.landsAt);
    int64_t at = step.landsAt;
    for (std::size_t i = 0; i < step.byBytes; ++i, ++at) ASSERT_EQ(pc.GetByte(in), content[at]) << at;
    test::Bytes read(step.byRead);
    ASSERT_EQ(pc.ReadFile(in, read), step.byRead);
    EXPECT_TRUE(std::equal(read.begin(), read.end(), content.begin() + at));
    taken += static_cast<Ticks>(step.byBytes + step.byRead);
    EXPECT_EQ(pc.TellFile(in), at + static_cast<int64_t>(step.byRead));
  }
  // On top of the work, the BIOS's 9 timer interrupts on the way (one every
  // 65536 clocks), 11 clocks each: the entry 7, its EOI 1, the exit 3.
  EXPECT_EQ(pc.Now(), taken * kWorkClocksPerByte + 9 * 11);
  EXPECT_EQ(pc.GetByte(in), -1);

  EXPECT_FALSE(pc.SeekFile(in, -1, SeekOrigin::Start));
  EXPECT_TRUE(pc.SeekFile(in, 800000, SeekOrigin::Start)) << "past the end, as on a plain file";
  EXPECT_EQ(pc.TellFile(in), 800000);
  EXPECT_EQ(pc.GetByte(in), -1);
  test::Bytes none(10);
  EXPECT_EQ(pc.ReadFile(in, none), 0u);
  EXPECT_TRUE(pc.SeekFile(in, 5, SeekOrigin::Start));
  EXPECT_EQ(pc.GetByte(in), content[5]);
}

INSTANTIATE_TEST_SUITE_P(PlainAndCompressed, FileSeeks, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Gzip" : "Plain"; });

TEST(Files, OnlyAFewMayBeOpenAtOnce) {
  test::ScratchDir dir;
  test::WriteBytes("f.bin", {1});
  SimulatedPC pc;
  std::vector<FileHandle> open;
  for (std::size_t i = 0; i < HostFiles::kMaxOpenFiles; ++i) {
    open.push_back(pc.OpenFile("f.bin", "rb"));
    ASSERT_TRUE(open.back());
  }
  EXPECT_FALSE(pc.OpenFile("f.bin", "rb"));
  pc.CloseFile(open[3]);
  // The freed handle was in the middle, so reuse must find the gap and not just count open files.
  EXPECT_EQ(pc.OpenFile("f.bin", "rb"), open[3]) << "the freed handle is used again";
}

TEST(Console, PrintGoesToTheCapture) {
  SimulatedPC pc;
  std::string console;
  pc.CaptureConsole(&console);
  Printf(pc, "Using SN76489 at port %Xh\n", 0x2C0u);
  // The line feed arrives unchanged, with no carriage return added.
  EXPECT_EQ(console, "Using SN76489 at port 2C0h\n");
}

}  // namespace
}  // namespace zandor
