// One line of text from pieces (appending keeps GCC 12's -Wrestrict false
// alarm on std::string's operator+ away).
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace zandor::sound {

inline std::string Join(std::initializer_list<std::string_view> pieces) {
  std::string line;
  for (const std::string_view piece : pieces) line.append(piece);
  return line;
}

}  // namespace zandor::sound
