#include "platform/sim/host_files.h"

#include <algorithm>

namespace zandor {

namespace {
constexpr std::size_t kBufferSize = 1 << 18;
}

HostFiles::~HostFiles() {
  for (Slot& slot : slots_) {
    if (slot.stream != nullptr) std::fclose(slot.stream);
  }
}

FileHandle HostFiles::Open(const char* name, const char* mode) {
  if (name == nullptr || mode == nullptr) return {};
  const auto open = std::count_if(slots_.begin(), slots_.end(), [](const Slot& s) { return s.stream != nullptr; });
  if (static_cast<std::size_t>(open) >= kMaxOpenFiles) return {};

  std::FILE* stream = std::fopen(name, mode);
  if (stream == nullptr) return {};
  auto free = std::find_if(slots_.begin(), slots_.end(), [](const Slot& s) { return s.stream == nullptr; });
  if (free == slots_.end()) free = slots_.insert(slots_.end(), Slot{});
  free->stream = stream;
  free->buffer.resize(kBufferSize);
  std::setvbuf(stream, free->buffer.data(), _IOFBF, free->buffer.size());
  return FileHandle{static_cast<int>(free - slots_.begin()) + 1};
}

std::size_t HostFiles::Read(FileHandle file, std::span<uint8_t> into) {
  std::FILE* stream = Stream(file);
  if (stream == nullptr || into.empty()) return 0;
  return std::fread(into.data(), 1, into.size(), stream);
}

std::size_t HostFiles::Write(FileHandle file, std::span<const uint8_t> from) {
  std::FILE* stream = Stream(file);
  if (stream == nullptr || from.empty()) return 0;
  return std::fwrite(from.data(), 1, from.size(), stream);
}

bool HostFiles::Seek(FileHandle file, int64_t offset, SeekOrigin origin) {
  std::FILE* stream = Stream(file);
  if (stream == nullptr) return false;
  return fseeko(stream, static_cast<off_t>(offset), origin == SeekOrigin::Start ? SEEK_SET : SEEK_CUR) == 0;
}

int64_t HostFiles::Tell(FileHandle file) {
  std::FILE* stream = Stream(file);
  return stream != nullptr ? static_cast<int64_t>(ftello(stream)) : -1;
}

void HostFiles::Close(FileHandle file) {
  const auto index = static_cast<std::size_t>(file.id) - 1;
  if (index >= slots_.size() || slots_[index].stream == nullptr) return;
  std::fclose(slots_[index].stream);
  slots_[index].stream = nullptr;
  slots_[index].buffer.clear();
  slots_[index].buffer.shrink_to_fit();
}

}  // namespace zandor
