#include "platform/platform_io.h"

#include <cstdarg>
#include <cstdio>
#include <string>

namespace zandor {

void Printf(PlatformIO& io, const char* format, ...) {
  char small[512];
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (length < 0) {
    va_end(again);
    return;
  }
  if (static_cast<std::size_t>(length) < sizeof small) {
    io.Print(std::string_view(small, static_cast<std::size_t>(length)));
  } else {
    std::string large(static_cast<std::size_t>(length) + 1, '\0');
    std::vsnprintf(large.data(), large.size(), format, again);
    io.Print(std::string_view(large.data(), static_cast<std::size_t>(length)));
  }
  va_end(again);
}

void ScanHex(const char* text, uint16_t& value) {
  unsigned int scanned = 0;
  if (std::sscanf(text, "%X", &scanned) == 1) value = static_cast<uint16_t>(scanned);
}

}  // namespace zandor
