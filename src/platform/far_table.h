// Large constant tables. On the MS-DOS machine (ZANDOR_DOS) they lie in a
// segment of their own, the far table section that GS holds for the whole
// run, outside the 64 KB of the program's data; their entries are read only
// through FarTableRead. On the simulated PC they are ordinary constants.
#pragma once

#include <cstdint>

namespace zandor {

#if defined(ZANDOR_DOS)
#define ZANDOR_FAR_TABLE [[gnu::section(".fartable")]]
template <class T>
inline T FarTableRead(const T& entry) {
  // The entry's address is its offset in the far table segment.
  return *reinterpret_cast<const __seg_gs T*>(reinterpret_cast<uintptr_t>(&entry));
}
#else
#define ZANDOR_FAR_TABLE
template <class T>
inline T FarTableRead(const T& entry) {
  return entry;
}
#endif

}  // namespace zandor
