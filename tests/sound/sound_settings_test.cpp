// The sound settings: ZANDOR_CARDS, ZANDOR_RATE, ZANDOR_SOUNDFONT, ZANDOR_WAV,
// and the clock that a terminal gets when ZANDOR_CLOCK is unset.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>

#include "driver/host_settings.h"
#include "support/test_support.h"

namespace zandor {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Runs ReadHostSettings on a map in place of the process environment, so a test decides which
// variables exist. A name missing from the map gives nullptr, as getenv does for an unset
// variable, while a name mapped to "" gives an empty string; the two cases stay distinct.
HostSettings Read(const std::map<std::string, std::string>& env, bool terminal = false) {
  return ReadHostSettings(
      [&](const char* name) -> const char* {
        const auto it = env.find(name);
        // The pointer leads into the caller's map. A map written inline in a test dies at the end
        // of the statement that calls Read, so the pointer must not be used after that.
        return it == env.end() ? nullptr : it->second.c_str();
      },
      terminal);
}

TEST(SoundSettings, UnsetMeansAutoCardsAt44100WithDebiansSoundfont) {
  // An empty card list has to give the same result as the word auto. The other variables are
  // absent from the map, so the values checked below are the defaults.
  const HostSettings host = Read({{"ZANDOR_CARDS", ""}});
  ASSERT_TRUE(host.ok()) << host.error;
  EXPECT_TRUE(host.sound.autoCards);
  EXPECT_EQ(host.sound.rateHz, 44100u);
  EXPECT_EQ(host.sound.soundfont, "/usr/share/sounds/sf2/default-GM.sf2");
  EXPECT_EQ(host.sound.wavFile, "");
  EXPECT_TRUE(Read({{"ZANDOR_CARDS", "auto"}}).sound.autoCards);
}

TEST(SoundSettings, CardsTakeTheirDefaultPortOrTheOneGiven) {
  // The same card may appear twice as long as the ports differ; the list keeps the order in which
  // it was written.
  const HostSettings host = Read({{"ZANDOR_CARDS", "tandy,tandy@2c0"},
                                  {"ZANDOR_RATE", "8000"},
                                  {"ZANDOR_SOUNDFONT", "my.sf2"},
                                  {"ZANDOR_WAV", "a.wav"}});
  ASSERT_TRUE(host.ok()) << host.error;
  const auto& sound = host.sound;
  EXPECT_FALSE(sound.autoCards);
  ASSERT_EQ(sound.cards.size(), 2u);
  EXPECT_EQ(sound.cards[0].name, "tandy");
  EXPECT_EQ(sound.cards[0].base, 0xC0);
  EXPECT_EQ(sound.cards[1].base, 0x2C0);
  EXPECT_EQ(sound.rateHz, 8000u);
  EXPECT_EQ(sound.soundfont, "my.sf2");
  EXPECT_EQ(sound.wavFile, "a.wav");
  // 8000 above and 192000 here are the two ends of the accepted range; BadSoundSetting tries 7999
  // and 192001, one step outside each.
  EXPECT_EQ(Read({{"ZANDOR_RATE", "192000"}}).sound.rateHz, 192000u);
  // The zeros must not turn the number octal: 0022050 read that way is 9256, which is within the
  // range and would pass unnoticed as a wrong rate.
  EXPECT_EQ(Read({{"ZANDOR_RATE", "0022050"}}).sound.rateHz, 22050u) << "leading zeros";
}

// Card names in any case, as ZANDOR_MIDI takes its values, and ports with
// leading zeros: each card under the table's own name.
TEST(SoundSettings, CardNamesInAnyCaseAndPortsWithLeadingZeros) {
  // The limit on a port is its value, not its digit count: 002C0 has five digits and is accepted,
  // 10000 has five and is refused.
  const HostSettings host = Read({{"ZANDOR_CARDS", "TANDY@002C0,AdLib,Mpu401@0300"}});
  ASSERT_TRUE(host.ok()) << host.error;
  const auto& cards = host.sound.cards;
  ASSERT_EQ(cards.size(), 3u);
  EXPECT_EQ(cards[0].name, "tandy");
  EXPECT_EQ(cards[0].base, 0x2C0);
  EXPECT_EQ(cards[1].name, "adlib");
  EXPECT_EQ(cards[2].name, "mpu401");
  EXPECT_EQ(cards[2].base, 0x300);
}

struct BadCase {
  const char* name;
  const char* variable;
  const char* value;
  const char* says;
};
// GoogleTest finds this by argument type and prints the case's name in place of the struct's raw
// bytes.
void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class BadSoundSetting : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadSoundSetting, IsRefusedInOneLine) {
  // One variable is set per case, so the error can only come from that one.
  const HostSettings host = Read({{GetParam().variable, GetParam().value}});
  EXPECT_FALSE(host.ok());
  EXPECT_THAT(host.error, StartsWith(std::string(GetParam().variable) + ": "));
  EXPECT_THAT(host.error, HasSubstr(GetParam().says));
  EXPECT_EQ(host.error.find('\n'), std::string::npos);
}

// Clashes are judged on the ports a card covers, not just its base. An mpu401 takes two: at 32F it
// also covers 330, the default base of the other one, and at FFFF its second port would be 10000h.
// The word auto counts only as the whole value, and a trailing comma leaves an empty item, which
// is refused as a card name.
INSTANTIATE_TEST_SUITE_P(
    Values, BadSoundSetting,
    ::testing::Values(
        BadCase{"UnknownCard", "ZANDOR_CARDS", "tandy,gus", "unknown card \"gus\""},
        BadCase{"TwoCardsOnOnePort", "ZANDOR_CARDS", "tandy,tandy@C0", "both claim port C0h"},
        BadCase{"PortNotHex", "ZANDOR_CARDS", "tandy@2G0", "\"tandy@2G0\""},
        BadCase{"PortPastTheLast", "ZANDOR_CARDS", "tandy@10000", "\"tandy@10000\" gives a port past FFFFh"},
        BadCase{"MpuPortPastTheLast", "ZANDOR_CARDS", "mpu401@10000", "\"mpu401@10000\" gives a port past FFFFh"},
        BadCase{"PortNotHexAtAll", "ZANDOR_CARDS", "tandy@-2C0", "\"tandy@-2C0\" does not give a port in hex"},
        BadCase{"EmptyPort", "ZANDOR_CARDS", "tandy@", "\"tandy@\""},
        BadCase{"EmptyItem", "ZANDOR_CARDS", "tandy,", "unknown card \"\""},
        BadCase{"OnTheTimer", "ZANDOR_CARDS", "tandy@40", "port 40h"},
        BadCase{"OnTheParallelPort", "ZANDOR_CARDS", "tandy@378", "port 378h"},
        BadCase{"AutoInAList", "ZANDOR_CARDS", "auto,tandy", "unknown card \"auto\""},
        BadCase{"TwoMpusOnOnePort", "ZANDOR_CARDS", "mpu401,mpu401@32F", "both claim port 330h"},
        BadCase{"MpuPastTheLastPort", "ZANDOR_CARDS", "mpu401@FFFF", "past port FFFFh"},
        BadCase{"MpuOnTheParallelPort", "ZANDOR_CARDS", "mpu401@379", "port 379h"},
        BadCase{"RateTooLow", "ZANDOR_RATE", "7999", "8000 to 192000"},
        BadCase{"RateTooHigh", "ZANDOR_RATE", "192001", "8000 to 192000"},
        BadCase{"RateNotANumber", "ZANDOR_RATE", "44.1k", "8000 to 192000"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SoundSettings, TheMpu401SitsAt330hOrWhereItIsPut) {
  const HostSettings host = Read({{"ZANDOR_CARDS", "mpu401,adlib,mpu401@300"}});
  ASSERT_TRUE(host.ok()) << host.error;
  const auto& cards = host.sound.cards;
  ASSERT_EQ(cards.size(), 3u);
  EXPECT_EQ(cards[0].name, "mpu401");
  EXPECT_EQ(cards[0].base, 0x330);
  EXPECT_EQ(cards[2].base, 0x300);
}

TEST(SoundSettings, ClockIsRealAtATerminalUnlessSet) {
  // The terminal flag only picks the default; the last two checks set the variable against it each
  // way, and the variable wins.
  EXPECT_EQ(Read({}, true).settings.clock, ClockMode::Real);
  EXPECT_EQ(Read({}, false).settings.clock, ClockMode::Virtual);
  EXPECT_EQ(Read({{"ZANDOR_CLOCK", "virtual"}}, true).settings.clock, ClockMode::Virtual);
  EXPECT_EQ(Read({{"ZANDOR_CLOCK", "real"}}, false).settings.clock, ClockMode::Real);
}

TEST(SoundSettings, ABadCardListStopsTheProgramBeforeItRuns) {
  test::ScratchDir dir;
  // Just the four signature bytes, with no tune behind them: the error expected below is about the
  // cards, not about this file.
  test::WriteBytes("x.vgm", test::Bytes{'V', 'g', 'm', ' '});
  const test::RunResult run = test::RunZandor({"x.vgm"}, {{"ZANDOR_CARDS", "tandy,tandy"}});
  EXPECT_EQ(run.exitStatus, 2);
  EXPECT_EQ(run.out, "");
  // The message gives each card with its port filled in, though the setting named none.
  EXPECT_EQ(run.err, "zandor: ZANDOR_CARDS: tandy@C0 and tandy@C0 both claim port C0h\n");
}

}  // namespace
}  // namespace zandor
