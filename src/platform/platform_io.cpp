/*
 * Formats text for the console and parses or reports what comes in from outside, using only the
 * PlatformIO interface and no C library formatting. Printf reads its format once, gathers each
 * conversion's flags, width and precision, and passes numbers and text to helpers that write into
 * a small buffer, which reaches the console in pieces. The other functions work without that
 * buffer: a hex scanner, the message line for a refused setting, a percentage for conversion
 * progress and a folder prefix taken from the environment.
 */
#include "platform/platform_io.h"

#include <cstdarg>

#include "platform/echo.h"

namespace zandor {

namespace {

// Text collects here and goes to the console a piece at a time.
class ConsoleWriter {
 public:
  explicit ConsoleWriter(PlatformIO& io) : io_(io) {}
  ConsoleWriter(const ConsoleWriter&) = delete;
  ConsoleWriter& operator=(const ConsoleWriter&) = delete;
  ~ConsoleWriter() { Flush(); }

  // The buffer is emptied before the store, not after, so a full piece waits until one more
  // character comes or the writer is destroyed.
  void Put(char c) {
    if (used_ == sizeof piece_) Flush();
    piece_[used_++] = c;
  }
  void Repeat(char c, int count) {
    for (int i = 0; i < count; ++i) Put(c);
  }
  void Flush() {
    if (used_ > 0) io_.Print(std::string_view(piece_, used_));
    used_ = 0;
  }

 private:
  PlatformIO& io_;
  char piece_[128];  // on the stack of every caller: kept small
  std::size_t used_ = 0;
};

// A precision of -1 means none was given, which differs from 0: "%.0d" prints nothing for the
// value 0, while "%d" prints "0".
struct Conversion {
  bool leftAlign = false;
  bool zeroPad = false;
  bool plus = false;
  bool space = false;
  int width = 0;
  int precision = -1;
};

// Digits of `value` in `base`, least significant first; returns how many.
int Digits(unsigned long long value, unsigned base, bool upper, char* out) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  int n = 0;
  // The test comes last so that the value 0 still gives one digit.
  do {
    out[n++] = digits[value % base];
    value /= base;
  } while (value != 0);
  return n;
}

// Puts out blanks, sign, zeros and digits in that order. With "%8.3d" and -5 there is one digit,
// two zeros and a sign, a length of 4, so four blanks precede "-005". With "%+06d" and 42 the
// padding goes after the sign instead: "+00042".
void PutNumber(ConsoleWriter& out, const Conversion& c, unsigned long long magnitude, bool negative, unsigned base,
               bool upper) {
  // Room enough for 64 bits in the bases used: at most 20 digits in decimal, 16 in hex.
  char reversed[24];
  int n = Digits(magnitude, base, upper, reversed);
  if (c.precision == 0 && magnitude == 0) n = 0;
  const int zeros = c.precision > n ? c.precision - n : 0;
  const char sign = negative ? '-' : c.plus ? '+' : c.space ? ' ' : '\0';
  const int length = n + zeros + (sign != '\0' ? 1 : 0);
  const int pad = c.width > length ? c.width - length : 0;
  const bool padWithZeros = c.zeroPad && !c.leftAlign && c.precision < 0;
  if (!c.leftAlign && !padWithZeros) out.Repeat(' ', pad);
  if (sign != '\0') out.Put(sign);
  if (padWithZeros) out.Repeat('0', pad);
  out.Repeat('0', zeros);
  while (n > 0) out.Put(reversed[--n]);
  if (c.leftAlign) out.Repeat(' ', pad);
}

void PutText(ConsoleWriter& out, const Conversion& c, const char* text, int length) {
  const int pad = c.width > length ? c.width - length : 0;
  if (!c.leftAlign) out.Repeat(' ', pad);
  for (int i = 0; i < length; ++i) out.Put(text[i]);
  if (c.leftAlign) out.Repeat(' ', pad);
}

// Moves the caller's pointer past the digits. Without any digit the result is 0, so "%.s" has
// precision 0.
int ReadNumber(const char*& at) {
  int value = 0;
  while (*at >= '0' && *at <= '9') value = value * 10 + (*at++ - '0');
  return value;
}

}  // namespace

// The conversions of the C library's printf that the program uses: flags
// - + space 0, width and precision (also *), the length modifiers h, l, ll,
// z, and d i u x X c s %.
void Printf(PlatformIO& io, const char* format, ...) {
  // Whatever is still buffered is printed by the destructor when the function returns.
  ConsoleWriter out(io);
  va_list args;
  va_start(args, format);
  for (const char* at = format; *at != '\0'; ++at) {
    if (*at != '%') {
      out.Put(*at);
      continue;
    }
    ++at;
    Conversion c;
    // Zeros are taken as flags here, before the width is read: "%08x" gives zeroPad and width 8.
    for (;; ++at) {
      if (*at == '-') c.leftAlign = true;
      else if (*at == '0') c.zeroPad = true;
      else if (*at == '+') c.plus = true;
      else if (*at == ' ') c.space = true;
      else break;
    }
    if (*at == '*') {
      c.width = va_arg(args, int);
      if (c.width < 0) {
        c.leftAlign = true;
        c.width = -c.width;
      }
      ++at;
    } else {
      c.width = ReadNumber(at);
    }
    if (*at == '.') {
      ++at;
      if (*at == '*') {
        // A negative precision needs no handling here, since every later test treats it as not
        // given.
        c.precision = va_arg(args, int);
        ++at;
      } else {
        c.precision = ReadNumber(at);
      }
    }
    int longs = 0;
    bool sizeType = false;
    // An h changes nothing about fetching the argument: short and char arrive promoted to int.
    for (;; ++at) {
      if (*at == 'l') ++longs;
      else if (*at == 'z') sizeType = true;
      else if (*at != 'h') break;
    }
    auto unsignedArgument = [&]() -> unsigned long long {
      if (sizeType) return va_arg(args, std::size_t);
      if (longs >= 2) return va_arg(args, unsigned long long);
      if (longs == 1) return va_arg(args, unsigned long);
      return va_arg(args, unsigned int);
    };
    switch (*at) {
      case 'd':
      case 'i': {
        long long value = longs >= 2 ? va_arg(args, long long) : longs == 1 ? va_arg(args, long) : va_arg(args, int);
        const bool negative = value < 0;
        // Negated as unsigned, because the most negative long long has no positive counterpart and
        // negating it signed would overflow.
        const unsigned long long magnitude = negative ? 0ull - static_cast<unsigned long long>(value)
                                                      : static_cast<unsigned long long>(value);
        PutNumber(out, c, magnitude, negative, 10, false);
        break;
      }
      case 'u': PutNumber(out, c, unsignedArgument(), false, 10, false); break;
      case 'x': PutNumber(out, c, unsignedArgument(), false, 16, false); break;
      case 'X': PutNumber(out, c, unsignedArgument(), false, 16, true); break;
      case 'c': {
        const char value = static_cast<char>(va_arg(args, int));
        PutText(out, c, &value, 1);
        break;
      }
      case 's': {
        const char* text = va_arg(args, const char*);
        if (text == nullptr) text = "(null)";
        // The precision is tested before the character is read, so text without a NUL is fine when
        // the precision bounds it.
        int length = 0;
        while ((c.precision < 0 || length < c.precision) && text[length] != '\0') ++length;
        PutText(out, c, text, length);
        break;
      }
      case '%': out.Put('%'); break;
      // Stepping back lets the loop's own ++at land on the NUL again and end there, not beyond it.
      case '\0': --at; break;  // a lone % at the end prints nothing
      default:
        out.Put('%');
        out.Put(*at);
        break;
    }
  }
  va_end(args);
}

// As strtoul does it: blanks, a sign, an optional 0x, hex digits; a value
// too large for unsigned long long stays at its largest.
void ScanHex(const char* text, uint16_t& value) {
  const char* at = text;
  while (*at == ' ' || (*at >= '\t' && *at <= '\r')) ++at;
  bool negative = false;
  if (*at == '+' || *at == '-') negative = *at++ == '-';
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  // The prefix is skipped only when a hex digit follows; "0xg" therefore converts its leading 0.
  if (at[0] == '0' && (at[1] == 'x' || at[1] == 'X') && digit(at[2]) >= 0) at += 2;
  if (digit(*at) < 0) return;
  unsigned long long scanned = 0;
  bool overflow = false;
  for (; digit(*at) >= 0; ++at) {
    // Bits in the top four places would be lost by the shift, so a seventeenth significant digit
    // marks the overflow.
    if (scanned >> 60 != 0) overflow = true;
    scanned = scanned << 4 | static_cast<unsigned>(digit(*at));
  }
  if (overflow) {
    scanned = ~0ull;
  } else if (negative) {
    scanned = 0ull - scanned;
  }
  // "12345" gives 2345h, and "-1" gives FFFFh, as does any overflow.
  value = static_cast<uint16_t>(scanned);
}

void DescribeBadSetting(std::span<char> line, std::string_view name, std::string_view value, std::string_view why) {
  if (line.empty()) return;
  std::size_t used = 0;
  auto put = [&](char c) {
    // The last byte is held back for the closing NUL; characters beyond that are dropped.
    if (used + 1 < line.size()) line[used++] = c;
  };
  auto puts = [&](std::string_view text) {
    for (const char c : text) put(c);
  };
  // A value too long for the line is cut, with "...", before the reason is:
  // each character escaped alone, so that no escape is cut in two.
  constexpr std::string_view kCut = "...";
  const std::size_t around = name.size() + 5 + why.size();  // ": \"", "\" "
  const std::size_t room = line.size() - 1 > around ? line.size() - 1 - around : 0;
  std::size_t escaped = 0;
  EchoEscaped(value, [&](char) { ++escaped; });
  puts(name);
  puts(": \"");
  // With 40 bytes of line, a name of 4 and a reason of 10, around is 19 and room 20. A value of 25
  // escaped characters then keeps at most 17, leaving 3 for the dots.
  const std::size_t keep = escaped <= room ? room : (room > kCut.size() ? room - kCut.size() : 0);
  std::size_t shown = 0;
  for (std::size_t i = 0; i < value.size(); ++i) {
    std::size_t length = 0;
    EchoEscaped(std::string_view(value.data() + i, 1), [&](char) { ++length; });
    if (shown + length > keep) break;
    EchoEscaped(std::string_view(value.data() + i, 1), put);
    shown += length;
  }
  if (escaped > room) puts(kCut);
  puts("\" ");
  puts(why);
  line[used] = '\0';
}

}  // namespace zandor

namespace zandor {

void ShowConversion(PlatformIO& io, uint64_t done, uint64_t total) {
  if (total == 0) return;
  // Capping done at total keeps the result within 0 to 100.
  io.ShowConversion(static_cast<uint8_t>((done < total ? done : total) * 100 / total));
}

void FolderOfVariable(PlatformIO& io, const char* name, char separator, std::span<char> into) {
  if (into.size() < 2) return;
  // One byte less is offered than there is, reserving it for a separator. A buffer of 8 thus takes
  // a value of up to 6 characters, plus separator and NUL.
  const int length = io.GetEnvironment(name, into.first(into.size() - 1));
  if (length <= 0 || static_cast<std::size_t>(length) + 2 > into.size()) {
    into[0] = '\0';
    return;
  }
  const auto end = static_cast<std::size_t>(length);
  // A closing / counts as well, whatever the separator, so no second one is added.
  if (into[end - 1] != separator && into[end - 1] != '/') {
    into[end] = separator;
    into[end + 1] = '\0';
  }
}

}  // namespace zandor
