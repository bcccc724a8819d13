/*
 * Opens a host library and looks up functions in it, keeping the latest failure's text.
 */
#include "sound/chips/shared_library.h"

#include <dlfcn.h>

namespace zandor::sound {

SharedLibrary::SharedLibrary(const char* soname) : handle_(dlopen(soname, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE)) {
  if (handle_ == nullptr) Remember(dlerror(), soname);
}

// dlerror() can return null, which std::string must not be assigned; the name then stands in.
void SharedLibrary::Remember(const char* why, const char* what) { problem_ = why != nullptr ? why : what; }

void* SharedLibrary::Lookup(const char* name) {
  if (handle_ == nullptr) return nullptr;
  void* function = dlsym(handle_, name);
  if (function == nullptr) Remember(dlerror(), name);
  return function;
}

}  // namespace zandor::sound
