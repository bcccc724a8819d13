#include "driver/track_list.h"

#include "driver/zandor.h"
#include "stream/far_memory.h"

namespace zandor {

namespace {

constexpr uint32_t kOffsetSize = 4;
constexpr uint8_t kByteOrderMark[] = {0xEF, 0xBB, 0xBF};  // UTF-8's

bool IsSeparator(char c) { return c == '/' || c == '\\'; }
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

uint16_t Length(const char* text) {
  uint16_t length = 0;
  while (text[length] != '\0') ++length;
  return length;
}

bool EndsWith(const char* name, const char* suffix) {
  const uint16_t length = Length(name);
  const uint16_t tail = Length(suffix);
  if (length < tail) return false;
  for (uint16_t i = 0; i < tail; ++i) {
    if (Lower(name[length - tail + i]) != suffix[i]) return false;
  }
  return true;
}

bool IsPlaylist(const char* name) { return EndsWith(name, ".m3u") || EndsWith(name, ".m3u8"); }

bool HasWildcard(const char* name) {
  for (; *name != '\0'; ++name) {
    if (*name == '*' || *name == '?') return true;
  }
  return false;
}

int HexDigit(char c) {
  const char l = Lower(c);
  return l >= '0' && l <= '9' ? l - '0' : l >= 'a' && l <= 'f' ? l - 'a' + 10 : -1;
}

// "20", "2C0h", "0x2C0": hex digits, after a 0x or before an h.
bool IsHexNumber(const char* text) {
  if (text[0] == '0' && Lower(text[1]) == 'x') text += 2;
  if (HexDigit(*text) < 0) return false;
  while (HexDigit(*text) >= 0) ++text;
  if (Lower(*text) == 'h') ++text;
  return *text == '\0';
}

// The folder part of `path`: its characters up to its last separator, or to
// the colon of a drive ("A:LIST.M3U"), that one included.
uint16_t FolderLength(const char* path) {
  uint16_t folder = 0;
  for (uint16_t i = 0; path[i] != '\0'; ++i) {
    if (IsSeparator(path[i]) || path[i] == ':') folder = i + 1;
  }
  return folder;
}

bool IsAbsolute(const char* entry) { return IsSeparator(entry[0]) || (entry[0] != '\0' && entry[1] == ':'); }

// `into` gets the first `prefixLength` characters of `prefix`, then `name`,
// each / and \ as the machine's separator. False when it does not fit.
bool JoinPath(char* into, const char* prefix, uint16_t prefixLength, const char* name) {
  const char* from = prefix;
  for (uint16_t at = 0; at < kTrackPathSize; ++at) {
    if (from == prefix + prefixLength) from = name;
    const char c = *from++;
    into[at] = IsSeparator(c) ? kFolderSeparator : c;
    if (c == '\0') return true;
  }
  return false;
}

// Where the offset of track `index` lies, and where the name at `offset`.
uint32_t OffsetAt(const TrackList& list, uint16_t index) { return list.Block.Linear() + uint32_t{index} * kOffsetSize; }
uint32_t NameAt(const TrackList& list, uint32_t offset) {
  return list.Block.Linear() + uint32_t{list.Capacity} * kOffsetSize + offset;
}

uint32_t ReadOffset(PlatformIO& io, const TrackList& list, uint16_t index) {
  uint32_t offset = 0;
  io.Memory().CopyOut(OffsetAt(list, index), reinterpret_cast<uint8_t*>(&offset), kOffsetSize);
  return offset;
}

void WriteOffset(PlatformIO& io, const TrackList& list, uint16_t index, uint32_t offset) {
  io.Memory().CopyIn(OffsetAt(list, index), reinterpret_cast<const uint8_t*>(&offset), kOffsetSize);
}

// The names at two offsets, byte by byte: below 0 when the first comes first.
int CompareNames(PlatformIO& io, const TrackList& list, uint32_t first, uint32_t second) {
  const RealModeMemory& memory = io.Memory();
  for (uint32_t a = NameAt(list, first), b = NameAt(list, second);; ++a, ++b) {
    const int difference = memory.Read(a) - memory.Read(b);
    if (difference != 0 || memory.Read(a) == 0) return difference;
  }
}

// Shell's sort of the tracks from `first` on, by name.
void SortTracks(PlatformIO& io, const TrackList& list, uint16_t first) {
  const uint16_t count = list.Count - first;
  uint16_t gap = 1;
  while (gap < count / 3) gap = gap * 3 + 1;
  for (; gap > 0; gap /= 3) {
    for (uint16_t i = gap; i < count; ++i) {
      const uint32_t moving = ReadOffset(io, list, first + i);
      uint16_t j = i;
      for (; j >= gap; j -= gap) {
        const uint32_t before = ReadOffset(io, list, first + j - gap);
        if (CompareNames(io, list, before, moving) <= 0) break;
        WriteOffset(io, list, first + j, before);
      }
      WriteOffset(io, list, first + j, moving);
    }
  }
}

// The list is made in two walks over the same names: the first counts the
// names and their bytes (every file of a folder, music or not), the second,
// in a block of that size, keeps the tracks and says what it passes over.
struct Walk {
  PlatformIO& io;
  TrackList& list;
  bool keeping;
  uint32_t names = 0;  // counted by the first walk
  uint32_t bytes = 0;
  bool cut = false;  // the second walk has met a name past the list's end
};

// A line of the second walk about `name`.
void Say(const Walk& walk, const char* format, const char* name) {
  if (walk.keeping) Printf(walk.io, format, name);
}

constexpr const char* kTooLong = "Name too long: %s!\n";

void Add(Walk& walk, const char* path) {
  const uint16_t size = Length(path) + 1;
  if (size > kTrackPathSize) {
    Say(walk, kTooLong, path);
    return;
  }
  if (!walk.keeping) {
    ++walk.names;
    walk.bytes += size;
    return;
  }
  TrackList& list = walk.list;
  if (list.Count == list.Capacity || list.Used + size > list.Room) {
    if (!walk.cut) Printf(walk.io, "Too many tracks: playing the first %u!\n", unsigned{list.Count});
    walk.cut = true;
    return;
  }
  WriteOffset(walk.io, list, list.Count, list.Used);
  walk.io.Memory().CopyIn(NameAt(list, list.Used), reinterpret_cast<const uint8_t*>(path), size);
  list.Used += size;
  ++list.Count;
}

bool IsMusic(PlatformIO& io, const char* path) {
  const FileHandle file = io.OpenFile(path, "rb");
  if (!file) return false;
  const InputKind kind = DetectFileType(io, file);
  io.CloseFile(file);
  return kind == InputKind::Vgm || kind == InputKind::Midi;
}

// One line of a playlist, `length` characters in `line`.
void AddEntry(Walk& walk, const char* playlist, char* line, uint16_t length, bool whole) {
  while (length > 0 && (line[length - 1] == '\r' || line[length - 1] == ' ' || line[length - 1] == '\t')) --length;
  line[length] = '\0';
  if (length == 0 || line[0] == '#') return;
  if (!whole) {
    Say(walk, kTooLong, line);
    return;
  }
  if (IsPlaylist(line)) {
    Say(walk, "A playlist in a playlist is not followed: %s!\n", line);
    return;
  }
  char path[kTrackPathSize];
  const uint16_t folder = IsAbsolute(line) ? 0 : FolderLength(playlist);
  if (!JoinPath(path, playlist, folder, line)) {
    Say(walk, kTooLong, line);
    return;
  }
  Add(walk, path);
}

void AddPlaylist(Walk& walk, const char* playlist) {
  PlatformIO& io = walk.io;
  const FileHandle file = io.OpenFile(playlist, "rb");
  if (!file) {
    Say(walk, "File not found: %s!\n", playlist);
    return;
  }
  char line[kTrackPathSize];
  uint16_t length = 0;
  bool whole = true;
  bool atStart = true;  // of the file: a byte-order mark may come first
  for (int byte = io.GetByte(file);; byte = io.GetByte(file)) {
    if (byte >= 0 && byte != '\n') {
      if (length + 1u < sizeof line) {
        line[length++] = static_cast<char>(byte);
      } else {
        whole = false;
      }
      if (atStart && length == sizeof kByteOrderMark) {
        atStart = false;
        bool mark = true;
        for (uint16_t i = 0; i < length; ++i) mark = mark && static_cast<uint8_t>(line[i]) == kByteOrderMark[i];
        if (mark) length = 0;
      }
      continue;
    }
    AddEntry(walk, playlist, line, length, whole);
    if (byte < 0) break;
    length = 0;
    whole = true;
    atStart = false;
  }
  io.CloseFile(file);
}

// The names that `pattern` matches, each after `prefix` (its first
// `prefixLength` characters): a folder's music (by content, in name order)
// or a wildcard's files as if each were named (`named`).
void AddMatches(Walk& walk, const char* pattern, uint16_t prefixLength, bool named);

void AddNamed(Walk& walk, const char* name, bool expand) {
  if (expand && HasWildcard(name)) {
    AddMatches(walk, name, FolderLength(name), true);
  } else if (IsPlaylist(name)) {
    AddPlaylist(walk, name);
  } else if (expand && walk.io.IsFolder(name)) {
    char pattern[kTrackPathSize];
    const uint16_t length = Length(name);
    const bool separated = length > 0 && IsSeparator(name[length - 1]);
    if (!JoinPath(pattern, name, length, separated ? "*.*" : "/*.*")) {
      Say(walk, kTooLong, name);
      return;
    }
    AddMatches(walk, pattern, Length(pattern) - 3, false);
  } else {
    Add(walk, name);
  }
}

void AddMatches(Walk& walk, const char* pattern, uint16_t prefixLength, bool named) {
  PlatformIO& io = walk.io;
  TrackList& list = walk.list;
  const uint16_t first = list.Count;
  char found[kTrackPathSize];
  char path[kTrackPathSize];
  for (bool more = io.FindFirstFile(pattern, found); more; more = io.FindNextFile(found)) {
    if (!JoinPath(path, pattern, prefixLength, found)) continue;
    if (named) {
      AddNamed(walk, path, false);
    } else if (!walk.keeping || IsMusic(io, path)) {
      Add(walk, path);
    }
  }
  if (!named && walk.keeping) SortTracks(io, list, first);
}

}  // namespace

int MusicArguments(PlatformIO& io, int argc, char** argv) {
  const int names = argc - 1;
  if (names < 2) return names;
  const char* last = argv[argc - 1];
  if (!IsHexNumber(last) || io.IsFolder(last)) return names;
  const FileHandle file = io.OpenFile(last, "rb");
  if (!file) return names - 1;
  io.CloseFile(file);
  return names;
}

bool ReadTrackList(PlatformIO& io, int count, char* const* names, TrackList& list) {
  list = TrackList{};
  if (count == 1 && !HasWildcard(names[0]) && !IsPlaylist(names[0]) && !io.IsFolder(names[0])) {
    list.Single = names[0];
    list.Count = 1;
    return true;
  }
  Walk counting{io, list, false};
  for (int i = 0; i < count; ++i) AddNamed(counting, names[i], true);
  if (counting.names == 0) return true;
  list.Capacity = counting.names < kMostTracks ? static_cast<uint16_t>(counting.names) : kMostTracks;
  list.Room = counting.bytes;
  list.Block = FarAlloc(io, uint32_t{list.Capacity} * kOffsetSize + list.Room);
  if (list.Block.IsNull()) {
    Printf(io, "Not enough memory for the list of %lu tracks!\n", static_cast<unsigned long>(counting.names));
    list = TrackList{};
    return false;
  }
  Walk keeping{io, list, true};
  for (int i = 0; i < count; ++i) AddNamed(keeping, names[i], true);
  return true;
}

const char* TrackPath(PlatformIO& io, const TrackList& list, uint16_t index, char* into) {
  if (list.Single != nullptr) return list.Single;
  // Every name of the list fits: none of kTrackPathSize bytes or more is kept.
  const uint32_t at = NameAt(list, ReadOffset(io, list, index));
  for (uint16_t i = 0; (into[i] = static_cast<char>(io.Memory().Read(at + i))) != '\0'; ++i) {
  }
  return into;
}

void FreeTrackList(PlatformIO& io, TrackList& list) {
  if (!list.Block.IsNull()) FarFree(io, list.Block);
  list = TrackList{};
}

}  // namespace zandor
