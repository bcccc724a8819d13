// The ZANDOR_* host settings, and what the built program does with bad ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <map>
#include <string>

#include "platform/sim/host_settings.h"
#include "support/test_support.h"

namespace zandor {
namespace {

// The settings tests hand a map to the parser as if it were the process environment and check the
// parsed values or the error text, while the last two tests run the built program with the same
// variables and look at its exit status, output and files. The lookup gives null for a name that
// is absent and a pointer into the map's own string otherwise, so an empty value and an unset one
// reach the parser as different things. Those pointers hold only as long as the map does.
HostSettings Read(const std::map<std::string, std::string>& environment) {
  return ReadHostSettings([&](const char* name) -> const char* {
    const auto it = environment.find(name);
    return it == environment.end() ? nullptr : it->second.c_str();
  });
}

TEST(HostSettings, DefaultsWhenNothingIsSet) {
  // An empty string must act like an unset variable: the machine still falls back to "at" and the
  // key list stays empty.
  const HostSettings host = Read({{"ZANDOR_MACHINE", ""}, {"ZANDOR_KEYS", ""}});
  ASSERT_TRUE(host.ok());
  EXPECT_EQ(host.settings.machine, "at");
  EXPECT_EQ(host.settings.conventionalMemoryKB, 560u);
  EXPECT_TRUE(host.settings.keys.empty());
  EXPECT_EQ(host.settings.clock, ClockMode::Virtual);
  EXPECT_TRUE(host.settings.traceFile.empty());
}

TEST(HostSettings, ReadsEverySetting) {
  const HostSettings host = Read({{"ZANDOR_MACHINE", "clone-xt"},
                                  {"ZANDOR_MEMORY", "620"},
                                  {"ZANDOR_KEYS", "2.5:01,2.6:81,0:e0,0.000001:1C"},
                                  {"ZANDOR_CLOCK", "real"},
                                  {"ZANDOR_TRACE", "t.txt"}});
  ASSERT_TRUE(host.ok()) << host.error;
  EXPECT_EQ(host.settings.machine, "clone-xt");
  EXPECT_EQ(host.settings.conventionalMemoryKB, 620u);
  EXPECT_EQ(host.settings.clock, ClockMode::Real);
  EXPECT_EQ(host.settings.traceFile, "t.txt");
  ASSERT_EQ(host.settings.keys.size(), 4u);
  // Times are seconds times the 1193182 Hz timer clock: 2.5 gives 2982955 exactly, 2.6 gives
  // 3102273.2 and rounds to 3102273, and 0.000001 gives 1.19 and rounds to 1. Entries keep the
  // order they were written in, so time 0 comes third.
  EXPECT_EQ(host.settings.keys[0].time, 2982955u) << "2.5 s, to the nearest clock";
  EXPECT_EQ(host.settings.keys[0].scanCode, 0x01);
  EXPECT_EQ(host.settings.keys[1].time, 3102273u);
  EXPECT_EQ(host.settings.keys[1].scanCode, 0x81);
  EXPECT_EQ(host.settings.keys[2].time, 0u);
  EXPECT_EQ(host.settings.keys[2].scanCode, 0xE0);
  EXPECT_EQ(host.settings.keys[3].time, 1u);
}

TEST(HostSettings, BadSettingsNameTheirVariable) {
  struct Case {
    const char* variable;
    const char* value;
  };
  // Several values sit just outside an accepted form: 621 is one above the 620 read successfully
  // earlier, "2.5:100" has one hex digit too many, and the twenty nines do not fit in 64 bits.
  const std::array<Case, 17> cases{{
      {"ZANDOR_MACHINE", "pcjr"},
      {"ZANDOR_MACHINE", "AT"},
      {"ZANDOR_MEMORY", "621"},
      {"ZANDOR_MEMORY", "-1"},
      {"ZANDOR_MEMORY", "512K"},
      {"ZANDOR_MEMORY", "99999999999999999999"},
      {"ZANDOR_KEYS", "2.5"},
      {"ZANDOR_KEYS", "2.5:"},
      {"ZANDOR_KEYS", ":01"},
      {"ZANDOR_KEYS", "2.5:100"},
      {"ZANDOR_KEYS", "2.5:0x1"},
      {"ZANDOR_KEYS", "2.5:01,"},
      {"ZANDOR_KEYS", "-1:01"},
      {"ZANDOR_KEYS", "1e3:01"},
      {"ZANDOR_KEYS", "2.:01"},
      {"ZANDOR_KEYS", "9999999:01"},
      {"ZANDOR_CLOCK", "fast"},
  }};
  for (const Case& c : cases) {
    const HostSettings host = Read({{c.variable, c.value}});
    EXPECT_FALSE(host.ok()) << c.variable << "=" << c.value;
    // Searching backward from position 0 can match only at the start, so this demands that the
    // message begin with the variable's name.
    EXPECT_EQ(host.error.rfind(c.variable, 0), 0u) << host.error;
    EXPECT_EQ(host.error.find('\n'), std::string::npos);
  }
}

TEST(HostSettings, TheProgramRefusesBadSettingsBeforeAnythingRuns) {
  test::ScratchDir dir;
  test::WriteBytes("song.vgm", {'V', 'g', 'm', ' '});
  // The first entry joins a bad machine to a usable trace path, so trace.txt would appear if the
  // trace were opened before all settings were checked. The last parses well and fails only when
  // the file is opened, yet must end the same way.
  const std::array<std::map<std::string, std::string>, 4> environments{{
      {{"ZANDOR_MACHINE", "pcjr"}, {"ZANDOR_TRACE", "trace.txt"}},
      {{"ZANDOR_KEYS", "soon:01"}},
      {{"ZANDOR_MEMORY", "1024"}},
      {{"ZANDOR_TRACE", "no/such/dir/trace.txt"}},
  }};
  for (const auto& environment : environments) {
    const test::RunResult run = test::RunZandor({"song.vgm"}, environment);
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_FALSE(std::filesystem::exists("trace.txt"));
    EXPECT_FALSE(std::filesystem::exists("out.pre"));
  }
}

TEST(HostSettings, TheTraceFileCarriesTheRun) {
  test::ScratchDir dir;
  test::WriteBytes("text.txt", {'h', 'e', 'l', 'l', 'o'});
  const test::RunResult run = test::RunZandor({"text.txt"}, {{"ZANDOR_TRACE", "trace.txt"}});
  EXPECT_EQ(run.exitStatus, 0);
  const std::string trace = test::ReadText("trace.txt");
  // The fields are time, kind, interrupt, AH and AL; the run's first event must be this call at
  // time 0.
  EXPECT_EQ(trace.rfind("0 bios 1A 80 03\n", 0), 0u) << trace.substr(0, 200);
  // The time is left out of the search, so the write may come at any moment of the run.
  EXPECT_NE(trace.find(" out 037A 02\n"), std::string::npos);
}

}  // namespace
}  // namespace zandor
