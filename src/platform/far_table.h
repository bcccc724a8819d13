// Large constant tables. On the MS-DOS machine (ZANDOR_DOS) they lie in a
// segment of their own, the far table section that GS holds for the whole
// run, outside the 64 KB of the program's data; their entries are read only
// through FarTableRead. On the simulated PC they are ordinary constants.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace zandor {

#if defined(ZANDOR_DOS)
#define ZANDOR_FAR_TABLE [[gnu::section(".fartable")]]
template <class T>
inline T FarTableRead(const T& entry) {
  // The entry's address is its offset in the far table segment.
  const uintptr_t at = reinterpret_cast<uintptr_t>(&entry);
  if constexpr (std::is_scalar_v<T>) {
    return *reinterpret_cast<const __seg_gs T*>(at);
  } else {
    // A row of plain fields, copied a word at a time.
    static_assert(std::is_trivially_copyable_v<T> && sizeof(T) % 4 == 0 && alignof(T) >= 4);
    uint32_t words[sizeof(T) / 4];
    for (std::size_t i = 0; i < sizeof(T) / 4; ++i) words[i] = reinterpret_cast<const __seg_gs uint32_t*>(at)[i];
    T value;
    __builtin_memcpy(&value, words, sizeof(T));
    return value;
  }
}
#else
#define ZANDOR_FAR_TABLE
template <class T>
inline T FarTableRead(const T& entry) {
  return entry;
}
#endif

}  // namespace zandor
