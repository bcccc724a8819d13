/*
 * Converts the stream header to its 23 file bytes and back, and brackets the writing of a stream
 * file. Output begins with CreateStreamFile; FinishStreamFile comes last, because BodySize is
 * known only once the body has been written. SerializeHeader and ParseHeader share one layout, so
 * a change to either needs the same change in the other.
 */
#include "stream/stream_format.h"

#include <algorithm>

namespace zandor {

namespace {

// Low byte first whatever the host's byte order: 0x1234 is stored as 34 12 00 00.
void PutU32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t GetU32(const uint8_t* at) {
  // Each byte is widened before its shift, since a byte of 0x80 or more shifted by 24 would not
  // fit a signed int.
  return uint32_t{at[0]} | uint32_t{at[1]} << 8 | uint32_t{at[2]} << 16 | uint32_t{at[3]} << 24;
}

}  // namespace

// Layout: magic 0..3, BodyOffset 4..7, BodySize 8..11, reserved 12..16,
// the chip counts from 17 (17..22 for six).
std::array<uint8_t, kPrevHeaderSize> SerializeHeader(const PrevHeader& header) {
  std::array<uint8_t, kPrevHeaderSize> bytes{};
  std::copy(header.Magic.begin(), header.Magic.end(), bytes.begin());
  PutU32(&bytes[4], header.BodyOffset);
  PutU32(&bytes[kBodySizeOffset], header.BodySize);
  std::copy(header.Reserved.begin(), header.Reserved.end(), bytes.begin() + 12);
  std::copy(header.ChipCount.begin(), header.ChipCount.end(), bytes.begin() + kChipCountsOffset);
  return bytes;
}

// Takes the values as they stand; LoadPreprocessed checks the counts and the body's extent.
PrevHeader ParseHeader(std::span<const uint8_t, kPrevHeaderSize> bytes) {
  PrevHeader header;
  std::copy_n(bytes.begin(), header.Magic.size(), header.Magic.begin());
  header.BodyOffset = GetU32(&bytes[4]);
  header.BodySize = GetU32(&bytes[kBodySizeOffset]);
  std::copy_n(bytes.begin() + 12, header.Reserved.size(), header.Reserved.begin());
  std::copy_n(bytes.begin() + kChipCountsOffset, header.ChipCount.size(), header.ChipCount.begin());
  return header;
}

FileHandle CreateStreamFile(PlatformIO& io, FileHandle input, const char* name) {
  const FileHandle output = io.IsSameFile(input, name) ? FileHandle{} : io.CreateReplacement(name);
  if (!output) Printf(io, "Cannot create %s!\n", name);
  return output;
}

bool FinishStreamFile(PlatformIO& io, PrevHeader& header, FileHandle output, const char* name, bool whole) {
  if (!whole) {
    io.CloseFile(output);
    Printf(io, "Cannot create %s!\n", name);
    return false;
  }
  // Must come before the seek below, while the position is still the file's end: at 1023 the body
  // is 1000 bytes.
  header.BodySize = static_cast<uint32_t>(io.TellFile(output) - kPrevHeaderSize);
  std::array<uint8_t, 4> size{};
  PutU32(size.data(), header.BodySize);
  const bool patched = io.SeekFile(output, kBodySizeOffset, SeekOrigin::Start) &&
                       io.WriteFile(output, size) == size.size();
  if (!patched || !io.CommitReplacement(output)) {
    // Closed here only when the commit was not tried.
    if (!patched) io.CloseFile(output);
    Printf(io, "Cannot create %s!\n", name);
    return false;
  }
  return true;
}

void PrintChipCounts(PlatformIO& io, const PrevHeader& header) {
  for (int k = 0; k < kChipKinds; ++k) {
    const ChipKindRow row = FarTableRead(kChipKindRows[k]);
    // Kinds without a countName get no line.
    if (row.countName != nullptr) Printf(io, "# %s: %u\n", row.countName, unsigned{header.Count(row.count)});
  }
}

}  // namespace zandor
