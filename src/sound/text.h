// Text for the one-line messages of the host: pieces joined into a line, and
// a setting's value as it is echoed in one.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace zandor::sound {

// One line of text from pieces (appending keeps GCC 12's -Wrestrict false
// alarm on std::string's operator+ away).
inline std::string Join(std::initializer_list<std::string_view> pieces) {
  std::string line;
  for (const std::string_view piece : pieces) line.append(piece);
  return line;
}

// A setting's text as it is echoed in a message, on one line
// (platform/echo.h): every message of the host that shows what the user set
// goes through this.
std::string EscapedForEcho(std::string_view text);

}  // namespace zandor::sound
