// Which interrupt controllers the machine has, and their re-initialisation
// for automatic end of interrupt and back.
#include <gtest/gtest.h>

#include "player/playback.h"
#include "support/test_machine.h"

namespace zandor::test {
namespace {

using ::testing::ElementsAreArray;

// Checks how DetectMachine finds the number of controllers, and that EnterAutoEOI and LeaveAutoEOI
// reprogram them without losing their masks. Detection has three stages: the BIOS configuration
// query, the model byte if the query fails, and a probe of the mask register at 0xA1 if the model
// byte does not decide. The tests compare the recorded accesses as well as the result, so a
// needless probe fails too.
constexpr uint32_t kModelByte = 0xFFFFE;

// Overwrites feature byte 1 of the table that the configuration query hands out.
void SetFeatureByte(TestMachine& m, uint8_t features) {
  const BiosRegisters config = m.pc.CallBios(0x15, BiosRegisters{.ah = 0xC0});
  // A failed ASSERT returns from this helper only, before the write to a meaningless address; the
  // calling test goes on.
  ASSERT_FALSE(config.carry);
  // The query returns the table's address in ES:BX, and feature byte 1 is at offset 5.
  m.pc.Memory().Write(uint32_t{config.es} * 16 + config.bx + 5, features);
}

struct ProfileCase {
  const char* profile;
  // 0 is one controller, 1 and 2 are two; type 2 is initialised with 0x19 instead of 0x11.
  uint8_t machineType;
  bool probes;  // the configuration query fails and the model byte gives no answer
};

TEST(DetectMachine, EachProfile) {
  const ProfileCase cases[] = {
      {"at", 1, false}, {"ps2", 2, false}, {"xt", 0, false}, {"clone", 1, true}, {"clone-xt", 0, true},
  };
  for (const ProfileCase& c : cases) {
    SCOPED_TRACE(c.profile);
    TestMachine m(c.profile);
    const uint8_t mask = m.pc.InPort(0xA1);  // 0xFF where nobody answers
    m.Record();
    EXPECT_EQ(DetectMachine(m.pc), c.machineType);

    std::vector<Access> expected{Bios(0x15, 0xC0, 0x00)};
    if (c.probes) {
      // The complement differs from the old mask in every bit, so reading it back proves that a
      // register took the write.
      const auto probe = static_cast<uint8_t>(~mask);
      // With no slave the mask reads 0xFF, the probe is 0x00 and the read still gives 0xFF, hence
      // type 0.
      const uint8_t readBack = c.machineType == 1 ? probe : uint8_t{0xFF};
      expected.insert(expected.end(),
                      {In(0xA1, mask), Out(0xA1, probe), Out(0xEE, probe), In(0xA1, readBack), Out(0xA1, mask)});
    }
    EXPECT_THAT(m.Accesses(/*withReadValues=*/true), ElementsAreArray(expected));
  }
}

TEST(DetectMachine, ProbeOfASlaveWhoseMaskIsBD) {
  TestMachine m("clone");
  // A mask other than 0xFF or 0x00: the probe is 0x42, and 0xBD must be back afterwards.
  m.pc.OutPort(0xA1, 0xBD);
  m.Record();
  EXPECT_EQ(DetectMachine(m.pc), 1);
  EXPECT_THAT(m.Accesses(true), ElementsAreArray({Bios(0x15, 0xC0, 0x00), In(0xA1, 0xBD), Out(0xA1, 0x42),
                                                  Out(0xEE, 0x42), In(0xA1, 0x42), Out(0xA1, 0xBD)}));
  EXPECT_EQ(m.pc.InPort(0xA1), 0xBD);
  EXPECT_TRUE(m.pc.InterruptsEnabled());
}

TEST(DetectMachine, FeatureByteDecidesWheneverTheQuerySucceeds) {
  // In these pairs bit 6 separates two controllers (0x70) from one (0x30), and bit 0 or bit 1 on
  // top of it (0x71, 0x72) gives type 2.
  const std::pair<uint8_t, uint8_t> cases[] = {{0x70, 1}, {0x71, 2}, {0x72, 2}, {0x30, 0}, {0x43, 2}};
  for (const auto& [features, machineType] : cases) {
    SCOPED_TRACE(unsigned{features});
    TestMachine m("at");  // model byte 0xFC, which alone would say two controllers
    SetFeatureByte(m, features);
    m.Record();
    EXPECT_EQ(DetectMachine(m.pc), machineType);
    EXPECT_EQ(m.Accesses().size(), 1u);  // the query and nothing else
  }
}

TEST(DetectMachine, ModelByteDecidesWithoutAProbeWhenTheQueryFails) {
  const std::pair<uint8_t, uint8_t> cases[] = {{0xFF, 0}, {0xFE, 0}, {0xFD, 0}, {0xFC, 1}};
  for (const auto& [model, machineType] : cases) {
    SCOPED_TRACE(unsigned{model});
    TestMachine m("clone");  // a slave answers, but must not be asked
    m.pc.Memory().Write(kModelByte, model);
    m.Record();
    EXPECT_EQ(DetectMachine(m.pc), machineType);
    EXPECT_THAT(m.Accesses(), ElementsAreArray({Bios(0x15, 0xC0, 0x00)}));
  }
}

// The accesses of one controller's initialisation: the mask read, each word
// followed by the same byte to the delay port, the mask written back.
std::vector<Access> Initialisation(uint16_t base, std::vector<uint8_t> words, uint8_t mask) {
  // The mask is passed twice because the value written back must equal the value read.
  return ControllerInitialisation(base, words, mask, mask);
}

struct PicCase {
  const char* profile;
  uint8_t machineType;
  bool autoEoi;
  // The initialisation words in order. Bit 1 of the last one is automatic EOI, so 0x03 enters and
  // 0x01 leaves; a single controller has no cascade word and gets three words instead of four.
  std::vector<uint8_t> master;
  std::vector<uint8_t> slave;  // empty: one controller
};

TEST(ProgramPIC, EnterAndLeaveAutoEoiPerMachineKeepTheMasks) {
  const PicCase cases[] = {
      {"xt", 0, true, {0x13, 0x08, 0x0B}, {}},
      {"xt", 0, false, {0x13, 0x08, 0x09}, {}},
      {"at", 1, true, {0x11, 0x08, 0x04, 0x03}, {0x11, 0x70, 0x02, 0x03}},
      {"at", 1, false, {0x11, 0x08, 0x04, 0x01}, {0x11, 0x70, 0x02, 0x01}},
      {"ps2", 2, true, {0x19, 0x08, 0x04, 0x03}, {0x19, 0x70, 0x02, 0x03}},
      {"ps2", 2, false, {0x19, 0x08, 0x04, 0x01}, {0x19, 0x70, 0x02, 0x01}},
  };
  for (const PicCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.profile << (c.autoEoi ? " enter" : " leave"));
    TestMachine m(c.profile);
    // Distinct masks for master and slave, so that a lost or exchanged mask shows.
    m.pc.OutPort(0x21, 0xB8);
    if (!c.slave.empty()) m.pc.OutPort(0xA1, 0xBD);
    const uint8_t masterMask = m.pc.InPort(0x21);
    const uint8_t slaveMask = m.pc.InPort(0xA1);

    m.Record();
    if (c.autoEoi) {
      EnterAutoEOI(m.pc, c.machineType);
    } else {
      LeaveAutoEOI(m.pc, c.machineType);
    }

    // The master is expected complete before the slave begins.
    std::vector<Access> expected = Initialisation(0x20, c.master, masterMask);
    if (!c.slave.empty()) {
      const auto slave = Initialisation(0xA0, c.slave, slaveMask);
      expected.insert(expected.end(), slave.begin(), slave.end());
    }
    EXPECT_THAT(m.Accesses(true), ElementsAreArray(expected));
    EXPECT_EQ(m.pc.InPort(0x21), masterMask);
    EXPECT_EQ(m.pc.InPort(0xA1), slaveMask);
    EXPECT_TRUE(m.pc.InterruptsEnabled());
  }
}

TEST(ProgramPIC, UnknownMachineTypeTouchesNothing) {
  TestMachine m;
  m.Record();
  // Valid types are 0 to 2; for others not even a mask may be read.
  EnterAutoEOI(m.pc, 3);
  LeaveAutoEOI(m.pc, 0xFF);
  EXPECT_TRUE(m.log.records.empty());
}

// ProgramPIC does not restore the caller's interrupt state: a caller that needs interrupts off
// must disable them again afterwards.
TEST(ProgramPIC, EnablesInterruptsEvenWhenCalledWithThemDisabled) {
  TestMachine m;
  m.pc.DisableInterrupts();
  ProgramPIC(m.pc, 0x20, 0x11, 0x08, 0x04, 0x01);
  EXPECT_TRUE(m.pc.InterruptsEnabled());
}

}  // namespace
}  // namespace zandor::test
