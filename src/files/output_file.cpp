#include "files/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>

namespace zandor {

namespace {

constexpr int kNameAttempts = 100;

// The temporaries that exist now, by name, for RemoveTemporaries. A run has
// a few at most: out.pre's, the trace's, the WAV's.
struct Temporary {
  std::array<char, PATH_MAX> name{};
  // Set only after the name is copied, and of a type a signal handler can read whole.
  volatile std::sig_atomic_t used = 0;
};
std::array<Temporary, 8> temporaries;

// Signals held back while a temporary and its entry are made or dropped
// together, so that a handler never sees one without the other.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &before_);
  }
  ~SignalsHeld() { sigprocmask(SIG_SETMASK, &before_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t before_;
};

void Remember(const std::string& name) {
  if (name.size() >= PATH_MAX) return;
  for (Temporary& entry : temporaries) {
    if (entry.used != 0) continue;
    std::memcpy(entry.name.data(), name.c_str(), name.size() + 1);
    entry.used = 1;
    return;
  }
}

void Forget(const std::string& name) {
  for (Temporary& entry : temporaries) {
    if (entry.used != 0 && name == entry.name.data()) entry.used = 0;
  }
}

// The path of the file that `path` leads to through the links at its end:
// each link's text, taken from the link's folder when it is relative. A
// link to a name that does not exist yet leads to that name. Empty, with
// errno ELOOP, for a chain of links that does not end.
std::string ThroughLinks(std::string path) {
  constexpr int kMaxLinks = 40;  // as the kernel follows them
  for (int links = 0; links < kMaxLinks; ++links) {
    std::array<char, PATH_MAX> text{};
    const ssize_t length = ::readlink(path.c_str(), text.data(), text.size());
    if (length < 0 || static_cast<std::size_t>(length) >= text.size()) return path;
    const std::string link(text.data(), static_cast<std::size_t>(length));
    const std::size_t slash = path.rfind('/');
    path = link.starts_with('/') || slash == std::string::npos ? link : path.substr(0, slash + 1) + link;
  }
  errno = ELOOP;
  return {};
}

}  // namespace

bool CreateReplacementFile(const std::string& target, ReplacementFile& file) {
  const std::size_t slash = target.rfind('/');
  // The folder keeps its slash: "a/b.wav" splits into "a/" and "b.wav", while a bare "b.wav"
  // leaves it empty, meaning the current folder.
  const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  struct stat existing {};
  if (base.empty() || (::stat(target.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode))) {
    errno = EISDIR;  // a folder is never replaced
    return false;
  }
  // Counts on across calls and attempts, so the process does not try the same number again until
  // it wraps: ".b.wav.42.0.tmp", then ".b.wav.42.1.tmp".
  static unsigned made = 0;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::string name = folder + "." + base + "." + std::to_string(::getpid()) + "." + std::to_string(made++) +
                             ".tmp";
    const SignalsHeld held;
    const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      Remember(name);
      file = ReplacementFile{target, name, fd};
      return true;
    }
    // O_EXCL reports a name already taken as EEXIST; only that is worth another number.
    if (errno != EEXIST) return false;
  }
  return false;
}

bool PutReplacementInPlace(const ReplacementFile& file) {
  const SignalsHeld held;
  // A refused rename keeps the entry, so the temporary can still be removed later.
  if (::rename(file.temporary.c_str(), file.target.c_str()) != 0) return false;
  Forget(file.temporary);
  return true;
}

void RemoveReplacement(const ReplacementFile& file) {
  if (file.temporary.empty()) return;
  // Cleaning up after a failure must not hide the errno that the caller may still report.
  const int saved = errno;
  const SignalsHeld held;
  ::unlink(file.temporary.c_str());
  Forget(file.temporary);
  errno = saved;
}

bool OpenOutputFile(const std::string& target, ReplacementFile& file) {
  struct stat existing {};
  if (::stat(target.c_str(), &existing) != 0 || S_ISREG(existing.st_mode) || S_ISDIR(existing.st_mode)) {
    // A link (/dev/stdout into a file, say) is followed by name: the file it
    // leads to is replaced, the link stays.
    const std::string linked = ThroughLinks(target);
    return !linked.empty() && CreateReplacementFile(linked, file);
  }
  const int fd = ::open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  file = ReplacementFile{target, std::string(), fd};
  return true;
}

bool IsStandardOutput(const std::string& target) {
  struct stat named {};
  struct stat output {};
  if (::stat(target.c_str(), &named) != 0 || ::fstat(STDOUT_FILENO, &output) != 0) return false;
  return named.st_dev == output.st_dev && named.st_ino == output.st_ino;
}

void RemoveTemporaries() {
  for (Temporary& entry : temporaries) {
    if (entry.used == 0) continue;
    ::unlink(entry.name.data());
    entry.used = 0;
  }
}

}  // namespace zandor
