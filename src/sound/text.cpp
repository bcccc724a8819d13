#include "sound/text.h"

namespace zandor::sound {

std::string EscapedForEcho(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string echoed;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '\n': echoed += "\\n"; break;
      case '\r': echoed += "\\r"; break;
      case '\t': echoed += "\\t"; break;
      case '\\': echoed += "\\\\"; break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          echoed += "\\x";
          echoed += kHex[byte >> 4];
          echoed += kHex[byte & 0xF];
        } else {
          echoed += c;
        }
    }
  }
  return echoed;
}

}  // namespace zandor::sound
