// The tracks of a run: the names of the command line, with each playlist
// (.m3u, .m3u8), folder and wildcard among them put in place of its tracks.
//
//   a playlist   one entry a line, relative to the playlist's folder unless
//                absolute; blank lines and lines that begin with # are passed
//                over, and so is a UTF-8 byte-order mark; a playlist named in
//                a playlist is not followed (one line says so)
//   a folder     its VGM, .vgz and MIDI files by their content, whatever their
//                names, in name order, byte-wise
//   a wildcard   the files that it matches, in the order the system gives,
//                each as if it had been named
//
// The list lives in a DOS block of its own, made to the size it needs: the
// offsets of the names (4 bytes a track), then the names, each ending in a NUL.
// A lone file needs no block: it is its own list, played as it is named.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform_io.h"
#include "stream/far_ptr.h"

namespace zandor {

inline constexpr uint16_t kMostTracks = 4096;
// The longest path of a track, its NUL included (DOS's own limit on DOS).
#if defined(ZANDOR_DOS)
inline constexpr std::size_t kTrackPathSize = 128;
#else
inline constexpr std::size_t kTrackPathSize = 512;
#endif

struct TrackList {
  const char* Single = nullptr;  // a lone file: its name as given, and no block
  FarPtr Block;                  // the offsets, then the names
  uint32_t Room = 0;             // bytes that it has for the names
  uint32_t Used = 0;             // of them in use
  uint16_t Capacity = 0;         // offsets that the block has room for
  uint16_t Count = 0;            // tracks
};

// How many of argv[1..argc-1] name music: all but the last when there are
// several and the last is the port, which it is only when it names no
// existing file or folder and is hexadecimal ("20", "2C0h", "0x2C0").
int MusicArguments(PlatformIO& io, int argc, char** argv);

// Builds the list of the `count` names at `names`; the problems that it meets get their lines
// (a playlist that is not there, a nested playlist, a name too long, more
// than kMostTracks tracks), and the list goes on. False, after one line,
// when DOS has no room for the list.
bool ReadTrackList(PlatformIO& io, int count, char* const* names, TrackList& list);
// The path of track `index` (below list.Count): a lone file's name as it was
// given, else the list's name copied into `into` (kTrackPathSize bytes).
const char* TrackPath(PlatformIO& io, const TrackList& list, uint16_t index, char* into);
void FreeTrackList(PlatformIO& io, TrackList& list);

}  // namespace zandor
