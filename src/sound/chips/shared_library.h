// Libraries of the host that only some runs need, loaded while the program
// runs (dlopen) instead of at its start: SDL2 for live sound, FluidSynth for
// MIDI. A VGM rendered into a WAV so starts as a small program does, without
// the dozens of libraries that these two bring.
#pragma once

#include <memory>
#include <string>

namespace zandor::sound {

// A library opened by its soname. It is never closed: its threads and exit
// handlers may outlive any owner, and a second open of it costs nothing.
class SharedLibrary {
 public:
  // Not loaded when `soname` cannot be; then Problem() says why.
  explicit SharedLibrary(const char* soname);

  bool Loaded() const { return handle_ != nullptr; }
  const std::string& Problem() const { return problem_; }

  // Points `function` at the library's function `name`; false, with
  // Problem() set, when the library has none of that name.
  template <typename Function>
  bool Find(Function*& function, const char* name) {
    function = reinterpret_cast<Function*>(Lookup(name));
    return function != nullptr;
  }

 private:
  void* Lookup(const char* name);
  void Remember(const char* why, const char* what);

  void* handle_ = nullptr;
  std::string problem_;
};

// The functions of the library `soname`, in a structure of pointers that
// `findAll(library, functions)` fills; nullptr, with `problem` saying why,
// when the library or one of them cannot be found.
template <typename Functions, typename FindAll>
std::unique_ptr<Functions> LoadFunctions(const char* soname, std::string& problem, FindAll findAll) {
  SharedLibrary library(soname);
  auto functions = std::make_unique<Functions>();
  if (library.Loaded() && findAll(library, *functions)) return functions;
  problem = library.Problem();
  return nullptr;
}

// For a list of function names LIST(F): the structure's members, each a
// pointer named as its function (F = ZANDOR_FUNCTION_POINTER), and the
// finding of them all (in a `findAll` of `library` and `functions`, `return
// true LIST(ZANDOR_FIND_FUNCTION);`).
#define ZANDOR_FUNCTION_POINTER(name) decltype(&::name) name = nullptr;
#define ZANDOR_FIND_FUNCTION(name) &&library.Find(functions.name, #name)

}  // namespace zandor::sound
