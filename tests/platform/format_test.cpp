// The program's own printf and "%X" scan, which stand in for the C library's on
// the MS-DOS machine: they must give what the C library gives.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/sim/simulated_pc.h"

namespace zandor::test {
namespace {

// Each call gets a new machine, so the captured console holds this one output and nothing else.
std::string Ours(const char* format, auto... args) {
  SimulatedPC pc;
  std::string console;
  pc.CaptureConsole(&console);
  Printf(pc, format, args...);
  return console;
}

// snprintf returns the full length even when it cuts the text, so the output must stay below 8192
// characters. The longest here has little more than 3000.
std::string Libc(const char* format, auto... args) {
  char text[8192];
  const int n = std::snprintf(text, sizeof text, format, args...);
  return std::string(text, static_cast<std::size_t>(n));
}

// Passes the same arguments to both and shows them as written when the results differ. They are
// evaluated twice, so they must have no side effects.
#define EXPECT_PRINTS_AS_LIBC(...) EXPECT_EQ(Ours(__VA_ARGS__), Libc(__VA_ARGS__)) << #__VA_ARGS__

TEST(Printf, GivesWhatTheCLibraryGives) {
  // The conversions of the program's messages, at their edges.
  EXPECT_PRINTS_AS_LIBC("Using SN76489 at port %Xh\n", 0xC0u);
  EXPECT_PRINTS_AS_LIBC("%X %X %X", 0u, 0xFFFFu, 0xFFFFFFFFu);
  // The width is a minimum: 0x7 is padded to 07, while 0x1AB keeps its three digits.
  EXPECT_PRINTS_AS_LIBC("%02X %02X %02X", 0u, 0x7u, 0x1ABu);
  EXPECT_PRINTS_AS_LIBC("%08X %08X", 0u, 0x206D6756u);
  EXPECT_PRINTS_AS_LIBC("%u %u %lu %lu", 0u, 4294967295u, 0ul, 4294967295ul);
  EXPECT_PRINTS_AS_LIBC("Header of %c%c%c%c does not", 'M', 'T', 'h', 'd');
  EXPECT_PRINTS_AS_LIBC("File not found: %s!\n", "C:\\MUSIC\\A B.VGM");
  EXPECT_PRINTS_AS_LIBC("%s|%5s|%-5s|%.2s|", "", "ab", "ab", "abc");
  EXPECT_PRINTS_AS_LIBC("%d %d %5d %-5d| %05d %+d % d", -7, 2147483647, -42, 42, -42, 3, 3);
  EXPECT_PRINTS_AS_LIBC("100%% %x", 0xABCDu);
  const std::string longText(3000, 'x');
  EXPECT_PRINTS_AS_LIBC("Meta-event 1: %s\n", longText.c_str());
  // The length of 3 is needed because a string built from the literal alone would end at its first
  // byte, the zero.
  EXPECT_EQ(Ours("%c|%c", 0, 0xE9), std::string("\0|\xE9", 3)) << "%c passes any byte, 0 too";
}

TEST(ScanHex, TakesWhatTheCLibrarysScanTakesKeepingTheLow16Bits) {
  // clang-format off
  const char* const inputs[] = {"C0",  "2c0",   "2C0h", "zz",   "",        " \t388", "+220", "-1",
                                "0x",  "0x1F",  "0Xg",  "x5",   "FFFFF",   "123456789",
                                "FFFFFFFFFFFFFFFF", "1FFFFFFFFFFFFFFFF", "-1FFFFFFFFFFFFFFFF", "-0x10"};
  // clang-format on
  for (const char* input : inputs) {
    // Both results start from the same value, so input without a number, such as "zz", must leave
    // 0xC0 in place.
    uint16_t ours = 0xC0;
    ScanHex(input, ours);
    uint16_t libc = 0xC0;
    unsigned int scanned = 0;
    // A result of 1 means a number was found. The cast keeps its low 16 bits, so "FFFFF" gives
    // 0xFFFF.
    if (std::sscanf(input, "%X", &scanned) == 1) libc = static_cast<uint16_t>(scanned);
    EXPECT_EQ(ours, libc) << '"' << input << '"';
  }
}

}  // namespace
}  // namespace zandor::test
