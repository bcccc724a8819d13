// The files of the simulated PC, behind small integer handles. Like DOS, only
// a few can be open at once. A file opened for reading is read through its
// content's own buffer: a plain file's bytes (PlainFile), or, when it begins
// with the gzip signature, its decompressed content (GzipFile). Files written
// are C library streams of the host with large buffers.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/platform_io.h"
#include "files/output_file.h"
#include "platform/sim/file_content.h"

namespace zandor {

class HostFiles {
 public:
  static constexpr std::size_t kMaxOpenFiles = 15;  // FILES=20 less the five standard handles

  HostFiles() = default;
  HostFiles(const HostFiles&) = delete;
  HostFiles& operator=(const HostFiles&) = delete;
  ~HostFiles();

  FileHandle Open(const char* name, const char* mode);
  std::size_t Read(FileHandle file, std::span<uint8_t> into);
  std::size_t Write(FileHandle file, std::span<const uint8_t> from);
  bool Seek(FileHandle file, int64_t offset, SeekOrigin origin);
  int64_t Tell(FileHandle file);
  void Close(FileHandle file);

  FileHandle CreateReplacement(const char* name);
  bool CommitReplacement(FileHandle file);
  bool IsSameFile(FileHandle file, const char* name);

  // Steps the file position back over bytes read ahead and not used.
  void Unread(FileHandle file, std::size_t count) {
    if (FileContent* content = Content(file)) {
      content->Seek(content->Tell() - static_cast<int64_t>(count));
    } else if (std::FILE* stream = Stream(file)) {
      fseeko(stream, -static_cast<off_t>(count), SEEK_CUR);
    }
  }

  // Up to `most` bytes of a file opened for reading from its position on,
  // where they lie, without taking them; empty for a file being written and
  // at the end.
  std::span<const uint8_t> HeldContent(FileHandle file, std::size_t most) {
    FileContent* content = Content(file);
    return content != nullptr ? content->Held(most) : std::span<const uint8_t>{};
  }
  // Takes `count` bytes that HeldContent showed.
  void Skip(FileHandle file, std::size_t count) {
    if (FileContent* content = Content(file)) content->Seek(content->Tell() + static_cast<int64_t>(count));
  }

  int GetByte(FileHandle file) {
    if (FileContent* content = Content(file)) return content->GetByte();
    std::FILE* stream = Stream(file);
    return stream != nullptr ? getc_unlocked(stream) : -1;
  }

  // The line to print, once, for a compressed file whose content ended at a
  // trailer that does not match; nullptr otherwise.
  const char* TakeEndNotice(FileHandle file);

 private:
  struct Slot {
    bool open = false;
    std::FILE* stream = nullptr;           // nullptr in an open slot: not a regular file, reads nothing
    std::unique_ptr<char[]> buffer;        // the stream's, not zero-filled: only what is used is touched
    ReplacementFile replacing;             // a replacement not yet committed
    std::unique_ptr<FileContent> content;  // what a file opened for reading reads
    bool noticed = false;                  // a compressed file's end notice has been printed
  };

  Slot* SlotOf(FileHandle file) {
    const auto index = static_cast<std::size_t>(file.id) - 1;
    return index < slots_.size() && slots_[index].open ? &slots_[index] : nullptr;
  }
  std::FILE* Stream(FileHandle file) const {
    const auto index = static_cast<std::size_t>(file.id) - 1;
    return index < slots_.size() ? slots_[index].stream : nullptr;
  }
  FileContent* Content(FileHandle file) {
    const auto index = static_cast<std::size_t>(file.id) - 1;
    return index < slots_.size() ? slots_[index].content.get() : nullptr;
  }
  FileHandle Take(std::FILE* stream, bool buffered);
  static void Release(Slot& slot);

  std::vector<Slot> slots_;  // handle id - 1
};

}  // namespace zandor
