/*
 * Collects in a string the characters that EchoEscaped hands over one by one.
 */
#include "sound/text.h"

#include "platform/echo.h"

namespace zandor::sound {

std::string EscapedForEcho(std::string_view text) {
  std::string echoed;
  EchoEscaped(text, [&](char c) { echoed += c; });
  return echoed;
}

}  // namespace zandor::sound
