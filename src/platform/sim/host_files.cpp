/*
 * Keeps open files in a table of slots, each handle being one above its slot's index. A regular
 * file opened read-only is read through a FileContent chosen by its first two bytes; other modes
 * and replacements use C library streams. Read, Seek and Tell try the content first and fall back
 * on the stream. Release frees a slot for reuse, so an old handle may later name another file.
 */
#include "platform/sim/host_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "platform/sim/gzip_file.h"
#include "platform/sim/plain_file.h"

namespace zandor {

namespace {

constexpr std::size_t kBufferSize = 1 << 18;

bool ReadOnly(const char* mode) { return std::strcmp(mode, "rb") == 0 || std::strcmp(mode, "r") == 0; }

// A read-only open that cannot block on a FIFO or a device: a stream only for
// a regular file, and then a blocking one again.
bool OpenForReading(const char* name, std::FILE*& stream) {
  stream = nullptr;
  // Without O_NONBLOCK, opening a FIFO that has no writer would wait here; O_NOCTTY keeps a
  // terminal from becoming the controlling one.
  const int fd = ::open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return true;  // there, but not a file to read
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  stream = ::fdopen(fd, "rb");
  if (stream == nullptr) ::close(fd);
  return stream != nullptr;
}

}  // namespace

HostFiles::~HostFiles() {
  for (Slot& slot : slots_) Release(slot);
}

void HostFiles::Release(Slot& slot) {
  // The content goes first because it may read from the stream. The stream is closed before the
  // slot's reset frees its buffer, since fclose may still flush through it.
  slot.content.reset();
  if (slot.stream != nullptr) std::fclose(slot.stream);
  RemoveReplacement(slot.replacing);
  slot = Slot{};
}

// A stream that is read through a FileContent of its own needs no buffer of
// the C library's, except a compressed one's, which zlib reads from.
FileHandle HostFiles::Take(std::FILE* stream, bool buffered) {
  auto free = std::find_if(slots_.begin(), slots_.end(), [](const Slot& s) { return !s.open; });
  if (free == slots_.end()) free = slots_.insert(slots_.end(), Slot{});
  free->open = true;
  free->stream = stream;
  if (stream != nullptr && buffered) {
    free->buffer.reset(new char[kBufferSize]);
    // This must come before any input or output on the stream. The buffer is on the heap, so it
    // stays in place when slots_ grows and moves its slots.
    std::setvbuf(stream, free->buffer.get(), _IOFBF, kBufferSize);
  }
  // Slot 0 gives id 1; an id of 0 wraps to a huge index, which the lookups reject.
  return FileHandle{static_cast<int>(free - slots_.begin()) + 1};
}

FileHandle HostFiles::Open(const char* name, const char* mode) {
  if (name == nullptr || mode == nullptr) return {};
  const auto open = std::count_if(slots_.begin(), slots_.end(), [](const Slot& s) { return s.open; });
  if (static_cast<std::size_t>(open) >= kMaxOpenFiles) return {};

  std::FILE* stream = nullptr;
  if (!ReadOnly(mode)) {
    stream = std::fopen(name, mode);
    return stream != nullptr ? Take(stream, true) : FileHandle{};
  }
  if (!OpenForReading(name, stream)) return {};
  // An open slot with neither stream nor content: reads give nothing, yet it counts towards
  // kMaxOpenFiles.
  if (stream == nullptr) return Take(nullptr, false);
  std::array<uint8_t, 2> head{};
  // pread leaves the file position at 0, where GzipFile expects the first member. A file shorter
  // than two bytes counts as plain.
  const bool compressed = ::pread(::fileno(stream), head.data(), head.size(), 0) == 2 && head[0] == kGzipId1 &&
                          head[1] == kGzipId2;
  const FileHandle handle = Take(stream, compressed);
  Slot& slot = *SlotOf(handle);
  if (compressed) {
    slot.content = std::make_unique<GzipFile>(stream);
  } else {
    slot.content = std::make_unique<PlainFile>(::fileno(stream));
  }
  return handle;
}

const char* HostFiles::TakeEndNotice(FileHandle file) {
  Slot* slot = SlotOf(file);
  if (slot == nullptr || slot->content == nullptr || slot->noticed) return nullptr;
  const char* notice = GzipEndNotice(slot->content->End());
  // While there is no notice to give, the slot stays unmarked, so later calls ask again.
  slot->noticed = notice != nullptr;
  return notice;
}

FileHandle HostFiles::CreateReplacement(const char* name) {
  if (name == nullptr) return {};
  const auto open = std::count_if(slots_.begin(), slots_.end(), [](const Slot& s) { return s.open; });
  if (static_cast<std::size_t>(open) >= kMaxOpenFiles) return {};

  ReplacementFile replacing;
  if (!CreateReplacementFile(name, replacing)) return {};
  std::FILE* stream = ::fdopen(replacing.fd, "w+b");
  if (stream == nullptr) {
    ::close(replacing.fd);
    RemoveReplacement(replacing);
    return {};
  }
  const FileHandle handle = Take(stream, true);
  SlotOf(handle)->replacing = replacing;
  return handle;
}

bool HostFiles::CommitReplacement(FileHandle file) {
  Slot* slot = SlotOf(file);
  if (slot == nullptr || slot->stream == nullptr || slot->replacing.temporary.empty()) return false;
  const bool written = std::fflush(slot->stream) == 0 && std::ferror(slot->stream) == 0;
  // The flush comes first so that the data has left the C library's buffer before the file is put
  // in place; the seek lets the caller read it back from the start. If a step fails, the slot is
  // released and the handle is closed.
  if (!written || !PutReplacementInPlace(slot->replacing) || std::fseek(slot->stream, 0, SEEK_SET) != 0) {
    Release(*slot);
    return false;
  }
  // Emptied so that Release does not treat the committed file as a pending replacement; a second
  // commit returns false.
  slot->replacing = ReplacementFile{};
  return true;
}

bool HostFiles::IsSameFile(FileHandle file, const char* name) {
  std::FILE* stream = Stream(file);
  if (stream == nullptr || name == nullptr) return false;
  struct stat open {};
  struct stat named {};
  if (::fstat(::fileno(stream), &open) != 0 || ::stat(name, &named) != 0) return false;
  // Device and inode together identify a file, so another path or a hard link to it also matches.
  return open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

std::size_t HostFiles::Read(FileHandle file, std::span<uint8_t> into) {
  if (FileContent* content = Content(file)) return content->Read(into);
  std::FILE* stream = Stream(file);
  if (stream == nullptr || into.empty()) return 0;
  return std::fread(into.data(), 1, into.size(), stream);
}

std::size_t HostFiles::Write(FileHandle file, std::span<const uint8_t> from) {
  std::FILE* stream = Stream(file);
  if (stream == nullptr || from.empty()) return 0;
  // The count is what the stream accepted; a write error may show only at a later flush, such as
  // CommitReplacement's.
  return std::fwrite(from.data(), 1, from.size(), stream);
}

bool HostFiles::Seek(FileHandle file, int64_t offset, SeekOrigin origin) {
  if (FileContent* content = Content(file)) {
    // A FileContent takes absolute positions only: at 1000, a relative offset of -20 becomes 980.
    return content->Seek(origin == SeekOrigin::Start ? offset : content->Tell() + offset);
  }
  std::FILE* stream = Stream(file);
  if (stream == nullptr) return false;
  return fseeko(stream, static_cast<off_t>(offset), origin == SeekOrigin::Start ? SEEK_SET : SEEK_CUR) == 0;
}

int64_t HostFiles::Tell(FileHandle file) {
  if (FileContent* content = Content(file)) return content->Tell();
  std::FILE* stream = Stream(file);
  return stream != nullptr ? static_cast<int64_t>(ftello(stream)) : -1;
}

void HostFiles::Close(FileHandle file) {
  if (Slot* slot = SlotOf(file)) Release(*slot);
}

}  // namespace zandor
