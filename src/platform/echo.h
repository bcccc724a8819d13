// A setting's text as a message echoes it, on one line: a newline, return
// and tab become \n, \r and \t, every other control character \xHH, and a
// backslash \\. The one rule for every line that shows what the user set,
// on the host and in ZANDOR.EXE alike; freestanding, one character at a time.
#pragma once

#include <string_view>

namespace zandor {

template <typename Put>
void EchoEscaped(std::string_view text, Put put) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const auto both = [&](char a, char b) {
    put(a);
    put(b);
  };
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '\n': both('\\', 'n'); break;
      case '\r': both('\\', 'r'); break;
      case '\t': both('\\', 't'); break;
      case '\\': both('\\', '\\'); break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          both('\\', 'x');
          both(kHex[byte >> 4], kHex[byte & 0xF]);
        } else {
          put(c);
        }
    }
  }
}

}  // namespace zandor
