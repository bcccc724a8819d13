// The hardware of the simulated PC as the program drives it: the 8254, the
// 8259As, the keyboard controller and the parallel-port MIDI interface.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "platform/sim/parallel_midi.h"
#include "platform/sim/pic8259.h"
#include "platform/sim/pit8254.h"
#include "platform/sim/simulated_pc.h"

namespace zandor {
namespace {

// Records when each request reaches the controller input.
struct RequestLog final : InterruptInput {
  void RaiseRequest(uint8_t input) override { raised.push_back({now, input}); }
  struct Raised {
    Ticks time;
    uint8_t input;
  };
  Ticks now = 0;
  std::vector<Raised> raised;
};

// Drives a bare 8254 through time, event by event, as the machine does.
struct Timer {
  RequestLog log;
  // Holds a pointer to `log`, so a Timer must not be copied or moved after construction.
  Pit8254 pit{IrqLine{&log, 0}};

  // Stops at every event on the way so that each request is logged with its own time. An event due
  // exactly at `target` is included, which lets the tests end on the last period they expect.
  void RunTo(Ticks target) {
    while (pit.NextEvent() <= target) {
      log.now = pit.NextEvent();
      pit.RunUntil(log.now);
    }
  }
  // Writes the control word and all the counts at the same tick. With {1, 500}, 1 starts the
  // counter and 500 waits for the reload one clock later.
  void Program(Ticks at, uint8_t control, std::initializer_list<uint16_t> counts) {
    RunTo(at);
    pit.Write(0x43, control, at);
    for (const uint16_t count : counts) Load(at, count);
  }
  // Low byte first, then high: the control words used with it (0x34, 0x36, 0x3C) all select that
  // two-byte order. Events due by `at` run first, so the new count cannot affect them.
  void Load(Ticks at, uint16_t count) {
    RunTo(at);
    pit.Write(0x40, static_cast<uint8_t>(count), at);
    pit.Write(0x40, static_cast<uint8_t>(count >> 8), at);
  }
  std::vector<Ticks> Times() const {
    std::vector<Ticks> times;
    for (const auto& r : log.raised) times.push_back(r.time);
    return times;
  }
};

TEST(Pit8254, Mode2TakesACountWrittenMidPeriodOnlyAtTheReload) {
  Timer t;
  t.Program(1000, 0x34, {1, 500});  // count 1, then W0 = 500
  t.Load(1200, 300);                // mid-period: the 500 clocks run out first
  t.Load(1600, 0);                  // during the 300-clock period: 65536 follows it
  t.RunTo(1000 + 1 + 500 + 300 + 65536 + 65536);
  // 1000 + 1 = 1001, + 500 = 1501, + 300 = 1801. The last count then repeats, since mode 2 reloads
  // it until another is written.
  EXPECT_EQ(t.Times(), (std::vector<Ticks>{1001, 1501, 1801, 1801 + 65536, 1801 + 2 * 65536}));
}

TEST(Pit8254, ControlWordStopsTheCounterUntilItsWholeCountIsWritten) {
  Timer t;
  t.Program(0, 0x34, {100});
  t.RunTo(150);
  // Cuts off the second period, which would have ended at 200; that time must not appear in the
  // log.
  t.pit.Write(0x43, 0x34, 150);
  t.pit.Write(0x40, 0x10, 160);
  t.RunTo(5000);
  EXPECT_EQ(t.Times(), (std::vector<Ticks>{100})) << "stopped: only the low byte was written";
  t.pit.Write(0x40, 0x00, 5000);  // high byte: the period starts now
  // The count is 0x0010, so two periods of 16 clocks end at 5016 and 5032.
  t.RunTo(5000 + 0x10 * 2);
  EXPECT_EQ(t.Times(), (std::vector<Ticks>{100, 5000 + 0x10, 5000 + 0x20}));
}

TEST(Pit8254, PeriodsOfModes2And3AndTheirCounts) {
  struct Case {
    uint8_t control;
    uint16_t count;
    Ticks period;
  };
  const std::array<Case, 5> cases{{
      {0x34, 0, 65536},  // 0 stands for 65536
      {0x36, 0, 65536},
      {0x36, 1193, 1193},
      {0x36, 1001, 1001},  // odd counts in mode 3: the whole period is still the count
      {0x3C, 7, 7},        // mode 6 is mode 2
  }};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.control);
    Timer t;
    // Starting at 10 instead of 0 shows that periods are measured from the write of the count, not
    // from the start of time.
    t.Program(10, c.control, {c.count});
    t.RunTo(10 + 3 * c.period);
    EXPECT_EQ(t.Times(), (std::vector<Ticks>{10 + c.period, 10 + 2 * c.period, 10 + 3 * c.period}));
  }
}

TEST(Pit8254, LatchedCountReadsBackLowThenHigh) {
  Timer t;
  t.Program(0, 0x34, {1000});
  t.pit.Write(0x43, 0x00, 250);  // latch counter 0
  // The latch froze 1000 - 250 = 750; a live read at 400 would give 600. Reading both bytes
  // releases the latch, so the reads at 900 see 1000 - 900 = 100.
  const uint8_t low = t.pit.Read(0x40, 400);
  const uint8_t high = t.pit.Read(0x40, 400);
  EXPECT_EQ(low | high << 8, 750);
  EXPECT_EQ(t.pit.Read(0x40, 900) | t.pit.Read(0x40, 900) << 8, 100) << "unlatched: the count right now";
}

// A simulated PC with our own handlers on the timer and keyboard vectors.
struct Harness {
  // The vectors keep `this` as their context, so a Harness must stay where it was built. These
  // handlers replace the BIOS ones, which leaves the EOI to them. With `endInterrupts` false the
  // timer handler sends none, and the tests can see what the controller then holds back.
  explicit Harness(const std::string& machine = "at", bool endInterrupts = true) : pc(Settings(machine)) {
    sendEoi = endInterrupts;
    pc.SetVector(0x08, {&OnTimer, this});
    pc.SetVector(0x09, {&OnKeyboard, this});
    pc.SetTraceSink(&log);
  }
  // A function, because `pc` needs finished settings in the constructor's initialiser list.
  static SimulationSettings Settings(const std::string& machine) {
    SimulationSettings s;
    s.machine = machine;
    return s;
  }
  static void OnTimer(void* context) {
    auto& h = *static_cast<Harness*>(context);
    h.timer.push_back(h.pc.Now());
    // The processor clears the interrupt flag on entry to a handler, so a handler must never see
    // it set.
    EXPECT_FALSE(h.pc.InterruptsEnabled());
    if (h.sendEoi) h.pc.OutPort(0x20, 0x20);
  }
  static void OnKeyboard(void* context) {
    auto& h = *static_cast<Harness*>(context);
    // Reading the code also frees the keyboard controller for the next key in its queue.
    h.keys.push_back(h.pc.InPort(0x60));
    // Sent whatever `sendEoi` says; that flag governs the timer handler alone.
    h.pc.OutPort(0x20, 0x20);
  }
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    for (const TraceRecord& r : log.records) lines.push_back(FormatTraceLine(r));
    return lines;
  }

  SimulatedPC pc;
  TraceLog log;
  bool sendEoi = true;
  std::vector<Ticks> timer;
  std::vector<uint8_t> keys;
};

TEST(SimulatedPC, BootsWithTheBiosTickAt18Hz) {
  SimulatedPC pc;
  TraceLog log;
  pc.SetTraceSink(&log);
  pc.Halt();
  pc.Halt();
  std::vector<std::string> lines;
  for (const TraceRecord& r : log.records) lines.push_back(FormatTraceLine(r));
  // The BIOS's handler begins 7 clocks after its request (the interrupt's entry).
  EXPECT_EQ(lines, (std::vector<std::string>{"65536 irq 0", "65543 tick 1", "65543 out 0020 20", "131072 irq 0",
                                             "131079 tick 2", "131079 out 0020 20"}));
  EXPECT_EQ(pc.Memory().Read(0x46C), 2) << "the BIOS counts its ticks";
}

// Each access takes its bus cycle: count 1 is written at 3 and runs out at 5,
// while IRQ0 is masked; W0 is taken at the reload at 7, where the unmask
// lets the request through.
TEST(SimulatedPC, PlaybackStyleSetUpPlaysTheFirstFrameAtTheUnmask) {
  Harness h;
  h.pc.DisableInterrupts();
  h.pc.OutPort(0x43, 0x34);
  const uint8_t mask = h.pc.InPort(0x21);
  h.pc.OutPort(0x21, mask | 0x01);
  h.pc.OutPort(0x40, 1);
  h.pc.OutPort(0x40, 0);
  h.pc.OutPort(0x40, 0x00);
  h.pc.OutPort(0x40, 0x10);  // W0 = 4096
  h.pc.EnableInterrupts();
  EXPECT_TRUE(h.timer.empty());
  h.pc.OutPort(0x21, mask);
  // The handlers begin 7 clocks (the interrupt's entry) after the requests at 7, 7 + 4096 and 7 + 8192.
  EXPECT_EQ(h.timer, (std::vector<Ticks>{14}));
  h.pc.Halt();
  h.pc.Halt();
  EXPECT_EQ(h.timer, (std::vector<Ticks>{14, 4110, 8206}));
}

TEST(SimulatedPC, MaskedRequestWaitsAndIsServedAtTheUnmask) {
  Harness h;
  h.pc.OutPort(0x21, 0xB9);  // IRQ0 masked
  const FileHandle none{};
  for (int i = 0; i < 40000; ++i) h.pc.GetByte(none);  // 80000 clocks of work
  EXPECT_TRUE(h.timer.empty());
  h.pc.OutPort(0x21, 0xB8);
  // The mask's write (1 clock), the work, the interrupt's entry (7).
  EXPECT_EQ(h.timer, (std::vector<Ticks>{80008})) << "served at the unmask, not when it was raised";
}

TEST(SimulatedPC, WorkCrossingAnEventServesItAtItsOwnTime) {
  Harness h;
  h.pc.ScheduleKey({1001, 0x01});
  for (int i = 0; i < 1000; ++i) h.pc.GetByte(FileHandle{});
  // The handler's 12 clocks (entry 7, two accesses, exit 3) come before the rest of the work.
  EXPECT_EQ(h.pc.Now(), 2012u);
  std::vector<std::string> lines = h.Lines();
  ASSERT_GE(lines.size(), 3u);
  lines.resize(3);
  EXPECT_EQ(lines, (std::vector<std::string>{"1001 irq 1", "1008 in 0060 01", "1009 out 0020 20"}));
}

TEST(SimulatedPC, NormalEoiHoldsBackTheNextTimerInterruptUntilSent) {
  Harness h("at", /*endInterrupts=*/false);
  h.pc.Halt();
  EXPECT_EQ(h.timer, (std::vector<Ticks>{65543}));  // the request, and 7 clocks of the interrupt's entry
  EXPECT_THROW(h.pc.Halt(), MachineHung) << "IRQ0 stays in service and nothing else can interrupt";
  EXPECT_EQ(h.pc.InPort(0x21), 0xB8);
  h.pc.OutPort(0x20, 0x0B);  // OCW3: read ISR
  EXPECT_EQ(h.pc.InPort(0x20), 0x01);
  h.pc.OutPort(0x20, 0x20);  // the EOI lets the next request through
  h.pc.Halt();
  EXPECT_EQ(h.timer, (std::vector<Ticks>{65543, 131079}));
}

TEST(SimulatedPC, AutoEoiLetsEveryTimerInterruptThrough) {
  Harness h("at", /*endInterrupts=*/false);
  // The program's sequence for two edge-triggered controllers, auto-EOI.
  for (const uint8_t b : {0x11, 0x08, 0x04, 0x03}) h.pc.OutPort(b == 0x11 ? 0x20 : 0x21, b);
  // ICW1 cleared the mask, so the start-up value has to be written again.
  h.pc.OutPort(0x21, 0xB8);
  for (int i = 0; i < 3; ++i) h.pc.Halt();
  EXPECT_EQ(h.timer.size(), 3u);
  h.pc.OutPort(0x20, 0x0B);
  EXPECT_EQ(h.pc.InPort(0x20), 0x00) << "nothing stays in service";
}

TEST(SimulatedPC, HaltNeedsInterruptsEnabledAndSomethingToWakeIt) {
  Harness h;
  h.pc.DisableInterrupts();
  // With the interrupt flag clear no maskable request can end the HLT. Below, the flag is set but
  // every input is masked, which hangs just the same.
  EXPECT_THROW(h.pc.Halt(), MachineHung);
  h.pc.EnableInterrupts();
  h.pc.OutPort(0x21, 0xFF);
  EXPECT_THROW(h.pc.Halt(), MachineHung);
}

// Until an interrupt is served nothing can change what the controller holds
// back, so a HLT that it keeps from ever waking is a hang found at once, at
// the time of the HLT, not an hour of simulated time later.
struct HeldBackCase {
  const char* name;
  // Sent in this order before the HLT under test.
  std::vector<std::pair<uint16_t, uint8_t>> writes;  // port, value
  bool servedOnce = false;                           // a timer interrupt first, which sends no EOI
};
// Makes the test framework print a case by its name instead of its raw bytes.
void PrintTo(const HeldBackCase& c, std::ostream* os) { *os << c.name; }

class HaltHeldBack : public ::testing::TestWithParam<HeldBackCase> {};

TEST_P(HaltHeldBack, IsAHangFoundAtTheHlt) {
  Harness h("at", /*endInterrupts=*/false);
  // A later event is always pending, so the hang must be recognised from the controller's state,
  // not from an empty schedule.
  h.pc.ScheduleKey({200000, 0x1E});
  for (const auto& [port, value] : GetParam().writes) h.pc.OutPort(port, value);
  if (GetParam().servedOnce) h.pc.Halt();
  // Taken after the optional first HLT: 65536 in the case that serves a timer interrupt, 0 in the
  // others. The hanging HLT must not move the clock.
  const Ticks before = h.pc.Now();
  EXPECT_THROW(h.pc.Halt(), MachineHung);
  EXPECT_EQ(h.pc.Now(), before);
}

// 0xBB is the start-up mask 0xB8 with bits 0 and 1 set as well, which shuts out both the timer and
// the keyboard.
INSTANTIATE_TEST_SUITE_P(
    Controller, HaltHeldBack,
    ::testing::Values(HeldBackCase{"TimerAndKeyboardMasked", {{0x21, 0xBB}}},
                      // ICW1 (90h, as an SN76489 byte sent to 20h) waits for an ICW2 that never comes.
                      HeldBackCase{"InitialisationNeverFinished", {{0x20, 0x90}}},
                      // Served once without an EOI, IRQ0 holds back itself and IRQ1 behind it.
                      HeldBackCase{"TimerInServiceWithoutEoi", {}, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SimulatedPC, KeysRaiseIrq1EachAndQueueBehindAnUnreadCode) {
  Harness h;
  h.pc.OutPort(0x21, 0xB9);  // keep the timer out of the way
  h.pc.ScheduleKey({500, 0x1E});
  h.pc.ScheduleKey({500, 0x9E});  // typed while 0x1E is still unread
  h.pc.ScheduleKey({900, 0x01});
  h.pc.Halt();
  EXPECT_EQ(h.keys, (std::vector<uint8_t>{0x1E, 0x9E})) << "the second right after the first was read";
  // Each handler: entry 7, the read and the EOI 1 each, exit 3.
  EXPECT_EQ(h.pc.Now(), 524u);
  h.pc.Halt();
  EXPECT_EQ(h.keys, (std::vector<uint8_t>{0x1E, 0x9E, 0x01}));
  EXPECT_EQ(h.pc.Now(), 912u);
}

TEST(SimulatedPC, KeysFromTheSettingsArriveThroughTheBiosHandler) {
  SimulationSettings s;
  s.keys = {{200, 0x81}, {100, 0x01}};  // in any order
  SimulatedPC pc(s);
  TraceLog log;
  pc.SetTraceSink(&log);
  pc.Halt();
  pc.Halt();
  std::vector<std::string> lines;
  for (const TraceRecord& r : log.records) lines.push_back(FormatTraceLine(r));
  // The interrupt's entry takes 7 clocks, each access 1.
  EXPECT_EQ(lines,
            (std::vector<std::string>{"100 irq 1", "107 in 0060 01", "108 in 0061 30", "109 out 0061 B0",
                                      "110 out 0061 30", "111 out 0020 20", "200 irq 1", "207 in 0060 81",
                                      "208 in 0061 30", "209 out 0061 B0", "210 out 0061 30", "211 out 0020 20"}));
}

struct ProfileCase {
  const char* machine;
  bool slave;
  uint8_t icw1;  // of the controllers as the program finds this machine
  // Bit 2 is the cascade input: clear in 0xB8, where a slave hangs on it, and set in 0xBC, where
  // there is none.
  uint8_t masterMask;
};
constexpr std::array<ProfileCase, 5> kProfiles{{
    {"at", true, 0x11, 0xB8},
    {"ps2", true, 0x19, 0xB8},
    {"xt", false, 0x13, 0xBC},
    {"clone", true, 0x11, 0xB8},
    {"clone-xt", false, 0x13, 0xBC},
}};

// ICW1..ICW4 and the mask written back, as the program re-initialises a controller.
void Initialise(SimulatedPC& pc, uint16_t base, uint8_t icw1, uint8_t icw2, uint8_t icw3, uint8_t icw4) {
  // Must be read before ICW1, which clears the mask.
  const uint8_t mask = pc.InPort(base + 1);
  pc.OutPort(base, icw1);
  pc.OutPort(base + 1, icw2);
  // Bit 1 of ICW1 means a single controller, which expects no ICW3. Sent to one, the word would be
  // taken as ICW4.
  if ((icw1 & 0x02) == 0) pc.OutPort(base + 1, icw3);
  pc.OutPort(base + 1, icw4);
  pc.OutPort(base + 1, mask);
}

TEST(SimulatedPC, EveryProfileTakesItsControllersIntoAutoEoiAndBack) {
  for (const ProfileCase& c : kProfiles) {
    SCOPED_TRACE(c.machine);
    Harness h(c.machine, /*endInterrupts=*/false);
    const uint8_t single = c.icw1 & 0x02;
    // Bit 1 of ICW4 turns on auto-EOI: 0x09 becomes 0x0B on a single controller, and 0x01 becomes
    // 0x03 on a pair.
    const auto program = [&](uint8_t autoEoi) {
      Initialise(h.pc, 0x20, c.icw1, 0x08, 0x04, static_cast<uint8_t>((single ? 0x09 : 0x01) | autoEoi));
      if (c.slave) Initialise(h.pc, 0xA0, c.icw1, 0x70, 0x02, static_cast<uint8_t>(0x01 | autoEoi));
    };
    // Without a slave nothing answers this port, so 0xFF is read both now and after the
    // programming.
    const uint8_t slaveMask = h.pc.InPort(0xA1);
    program(0x02);
    for (int i = 0; i < 3; ++i) h.pc.Halt();
    EXPECT_EQ(h.timer.size(), 3u) << "no EOI needed";
    program(0x00);
    EXPECT_EQ(h.pc.InPort(0x21), c.masterMask);
    EXPECT_EQ(h.pc.InPort(0xA1), slaveMask);
    // This interrupt is still served; its missing EOI is what blocks the following one.
    h.pc.Halt();
    EXPECT_THROW(h.pc.Halt(), MachineHung) << "normal mode again: the un-ended IRQ0 blocks the next";
  }
}

TEST(SimulatedPC, SlaveProbeReadsBackOnlyWhereThereIsASlave) {
  for (const ProfileCase& c : kProfiles) {
    SCOPED_TRACE(c.machine);
    Harness h(c.machine);
    EXPECT_EQ(h.pc.InPort(0x21), c.masterMask);
    const uint8_t m = h.pc.InPort(0xA1);
    EXPECT_EQ(m, c.slave ? 0x8D : 0xFF);
    // A slave returns its inverted mask, 0x72 for 0x8D. With no slave, 0x00 is written and 0xFF
    // still comes back. The casts matter because ~ works on int, and the uncast result would never
    // equal a byte.
    h.pc.OutPort(0xA1, static_cast<uint8_t>(~m));
    h.pc.OutPort(0xEE, static_cast<uint8_t>(~m));
    const uint8_t r = h.pc.InPort(0xA1);
    EXPECT_EQ(r == static_cast<uint8_t>(~m), c.slave);
    h.pc.OutPort(0xA1, m);
    EXPECT_EQ(h.pc.InPort(0xA1), m);
  }
}

// The program's initialisation words per controller layout: single, edge pair, level pair.
TEST(Pic8259, InitialisationSequencesSetModeAndKeepNothingOfTheOldMask) {
  struct Case {
    std::vector<uint8_t> words;  // ICW1, then the words for the data port
    uint8_t base;
    bool autoEoi;
    bool level;
    bool single;
  };
  // The flags follow from the words: in ICW1 bit 1 is single and bit 3 level-triggered, in ICW4
  // bit 1 is auto-EOI. The single sequences have three words because they leave out ICW3.
  const std::array<Case, 6> cases{{
      {{0x13, 0x08, 0x0B}, 0x08, true, false, true},
      {{0x13, 0x08, 0x09}, 0x08, false, false, true},
      {{0x11, 0x08, 0x04, 0x03}, 0x08, true, false, false},
      {{0x11, 0x70, 0x02, 0x01}, 0x70, false, false, false},
      {{0x19, 0x08, 0x04, 0x03}, 0x08, true, true, false},
      {{0x19, 0x70, 0x02, 0x01}, 0x70, false, true, false},
  }};
  for (const Case& c : cases) {
    SCOPED_TRACE(int{c.words[0]});
    Pic8259 pic(0x20);
    pic.Write(0x21, 0x5A, 0);  // an uninitialised controller takes it as a mask
    pic.Write(0x20, c.words[0], 0);
    EXPECT_EQ(pic.Mask(), 0x00) << "ICW1 clears the mask";
    // The controller must count as uninitialised until the very last word is in, so this is
    // checked before each write.
    for (std::size_t i = 1; i < c.words.size(); ++i) {
      EXPECT_FALSE(pic.Initialised());
      pic.Write(0x21, c.words[i], 0);
    }
    EXPECT_TRUE(pic.Initialised());
    EXPECT_EQ(pic.VectorBase(), c.base);
    EXPECT_EQ(pic.AutoEoi(), c.autoEoi);
    EXPECT_EQ(pic.LevelTriggered(), c.level);
    EXPECT_EQ(pic.Single(), c.single);
    // Once the sequence is complete, the data port takes masks again.
    pic.Write(0x21, 0xBD, 0);
    EXPECT_EQ(pic.Read(0x21, 0), 0xBD);
  }
}

TEST(Pic8259, FullyNestedPriorityAndCascade) {
  Pic8259 master(0x20);
  Pic8259 slave(0xA0);
  master.AttachSlave(&slave, 2);
  // ICW3 differs between the two: the master gets a bit mask of its slave inputs (0x04 is input
  // 2), the slave gets its own number (2).
  for (const uint8_t b : {0x11, 0x08, 0x04, 0x01}) master.Write(b == 0x11 ? 0x20 : 0x21, b, 0);
  for (const uint8_t b : {0x11, 0x70, 0x02, 0x01}) slave.Write(b == 0x11 ? 0xA0 : 0xA1, b, 0);
  master.Write(0x21, 0x00, 0);
  slave.Write(0xA1, 0x00, 0);

  master.RaiseRequest(3);
  slave.RaiseRequest(0);  // IRQ8 rides on master IR2, above IR3
  ASSERT_TRUE(master.Interrupting());
  auto taken = master.Acknowledge();
  EXPECT_EQ(taken.irq, 8);
  // The vector comes from the slave, base 0x70 plus its input 0, although the request reached the
  // processor through the master.
  EXPECT_EQ(taken.vector, 0x70);
  EXPECT_FALSE(master.Interrupting()) << "IR3 waits below IR2 in service";
  master.RaiseRequest(0);
  ASSERT_TRUE(master.Interrupting()) << "IR0 is above the IR2 in service";
  taken = master.Acknowledge();
  EXPECT_EQ(taken.vector, 0x08);
  // A non-specific EOI ends the highest-priority input in service, so IR0 goes first and IR2
  // stays.
  master.Write(0x20, 0x20, 0);  // ends IR0
  EXPECT_FALSE(master.Interrupting());
  // An interrupt from the slave needs two EOIs, one for each controller. IR3 can be taken only
  // after the master's.
  slave.Write(0xA0, 0x20, 0);
  master.Write(0x20, 0x20, 0);  // ends IR2
  ASSERT_TRUE(master.Interrupting());
  EXPECT_EQ(master.Acknowledge().vector, 0x0B);
  EXPECT_EQ(master.InService(), 0x08);
}

TEST(ParallelMidiInterface, UnderstandsCommandReadAndDataHandshakes) {
  ParallelMidiInterface lpt;
  // A byte is put on the data lines between two control writes, and the rise of bit 2 (0x02 to
  // 0x06) hands it over. Bit 0 tells data (0x03, 0x07) from a command.
  const auto command = [&](uint8_t byte) {
    lpt.Write(0x37A, 0x02, 0);
    lpt.Write(0x378, byte, 0);
    lpt.Write(0x37A, 0x06, 0);
  };
  const auto data = [&](uint8_t byte, Ticks at) {
    lpt.Write(0x37A, 0x03, at);
    lpt.Write(0x378, byte, at);
    lpt.Write(0x37A, 0x07, at);
  };
  // Bit 3 going from 1 to 0 (0x0F to 0x07) puts the waiting reply on the data lines.
  const auto read = [&] {
    lpt.Write(0x37A, 0x0F, 0);
    lpt.Write(0x37A, 0x07, 0);
    return lpt.Read(0x378, 0);
  };

  data(0x90, 5);
  EXPECT_TRUE(lpt.Received().empty()) << "not in UART mode yet";
  command(0x3F);
  EXPECT_EQ(lpt.Read(0x378, 0), 0x3F) << "until asked, the data lines hold what the port wrote";
  EXPECT_EQ(lpt.Read(0x37A, 0), 0x06);
  EXPECT_EQ(read(), 0xFE);
  EXPECT_EQ(lpt.Read(0x378, 0), 0xFE) << "the reply stays on the lines";
  EXPECT_TRUE(lpt.UartMode());
  for (int i = 0; i < 6; ++i) lpt.Read(0x37A, 0);  // delay reads change nothing
  data(0xF0, 100);
  data(0x7E, 109);
  command(0x3F);  // ignored in UART mode
  EXPECT_EQ(read(), 0xFF) << "no reply waiting";
  // Neither the 0x90 sent before UART mode nor the command bytes are counted.
  ASSERT_EQ(lpt.Received().size(), 2u);
  EXPECT_EQ(lpt.Received()[0].value, 0xF0);
  EXPECT_EQ(lpt.Received()[1].time, 109u);
  EXPECT_EQ(lpt.Read(0x379, 0), ParallelMidiInterface::kStatus);
}

TEST(SimulatedPC, UnansweredPortsReadFFAndWritesGoNowhere) {
  // Run with and without a slave controller, since the ports that answer differ between the two.
  for (const char* machine : {"at", "xt"}) {
    Harness h(machine);
    h.pc.OutPort(0xEE, 0x42);
    h.pc.OutPort(0x220, 0x01);
    EXPECT_EQ(h.pc.InPort(0xEE), 0xFF);
    EXPECT_EQ(h.pc.InPort(0x220), 0xFF);
    EXPECT_EQ(h.pc.InPort(0x330), 0xFF);
  }
}

}  // namespace
}  // namespace zandor
