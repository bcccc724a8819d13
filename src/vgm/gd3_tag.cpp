#include "vgm/gd3_tag.h"

#include <array>
#include <string_view>

#include "platform/far_table.h"
#include "vgm/vgm_header.h"

namespace zandor {

namespace {

constexpr uint32_t kGd3Ident = 0x20336447;  // "Gd3 "
constexpr uint32_t kGd3Version = 0x00000100;
constexpr int kStrings = 11;  // the last of them, the notes, is not printed
constexpr uint32_t kMaxCharacters = 255;

// The printed fields, in their order, and the field that each of the
// eleven strings gives: the English string, then for the first four the
// original-language one, used where the English one is empty; the notes
// (-1) give none.
constexpr std::array<std::string_view, 6> kLabels{
    "Title: ", "Game: ", "System: ", "Composer: ", "Release: ", "VGM by: "};
constexpr std::array<int8_t, kStrings> kFieldOf{0, 0, 1, 1, 2, 2, 3, 3, 4, 5, -1};

// Code page 437 from 0x80 on, as Unicode.
ZANDOR_FAR_TABLE constexpr std::array<uint16_t, 128> kCodePage437High{
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

constexpr bool IsControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// The tag's strings, unit by unit, within the tag's length.
struct TagReader {
  PlatformIO& io;
  FileHandle input;
  uint32_t left;  // bytes of the tag not yet read

  // The next UTF-16 unit; -1 past the length or the end of the file.
  int32_t Unit() {
    if (left < 2) return -1;
    left -= 2;
    const int low = io.GetByte(input);
    const int high = io.GetByte(input);
    if ((low | high) < 0) return -1;
    return low | high << 8;
  }
};

// A field's text in the console's character set, at most 255 characters,
// in its share of the caller's scratch memory.
struct FieldText {
  std::span<char> bytes;
  uint32_t size = 0;
  uint32_t characters = 0;
};

void Append(FieldText& text, char32_t c, ConsoleCharset charset) {
  if (text.characters == kMaxCharacters) return;
  std::array<char, 4> encoded{};
  const int n = EncodeForConsole(c, charset, encoded);
  if (text.size + n > text.bytes.size()) return;
  for (int i = 0; i < n; ++i) text.bytes[text.size++] = encoded[i];
  ++text.characters;
}

constexpr int32_t kByteOrderMark = 0xFEFF;

// Reads one string up to its 0x0000, its characters into `text` when given;
// a byte-order mark that begins it is not a character of it. False when the
// string runs past the tag's length or the file's end.
bool ReadString(TagReader& reader, FieldText* text, ConsoleCharset charset) {
  auto put = [&](char32_t c) {
    if (text != nullptr) Append(*text, c, charset);
  };
  int32_t high = -1;  // a high surrogate waiting for its low half
  for (bool first = true;; first = false) {
    const int32_t unit = reader.Unit();
    if (unit < 0) return false;
    if (first && unit == kByteOrderMark) continue;
    if (high >= 0) {
      if (unit >= 0xDC00 && unit <= 0xDFFF) {
        put(0x10000 + ((static_cast<char32_t>(high) - 0xD800) << 10) + (static_cast<char32_t>(unit) - 0xDC00));
        high = -1;
        continue;
      }
      put(U'?');  // alone
      high = -1;
    }
    if (unit == 0) return true;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      high = unit;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      put(U'?');
    } else {
      put(static_cast<char32_t>(unit));
    }
  }
}

uint32_t ReadU32(PlatformIO& io, FileHandle input, bool& cut) {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) {
    const int b = io.GetByte(input);
    if (b < 0) cut = true;
    value |= static_cast<uint32_t>(b & 0xFF) << (8 * i);
  }
  return value;
}

// Puts `input` at `at`, skipping forward from where it stands when it can.
bool SeekTo(PlatformIO& io, FileHandle input, uint64_t at) {
  const int64_t here = io.TellFile(input);
  if (here >= 0 && at >= static_cast<uint64_t>(here)) {
    return io.SeekFile(input, static_cast<int64_t>(at - static_cast<uint64_t>(here)), SeekOrigin::Current);
  }
  return io.SeekFile(input, static_cast<int64_t>(at), SeekOrigin::Start);
}

}  // namespace

int EncodeForConsole(char32_t c, ConsoleCharset charset, std::span<char, 4> out) {
  if (IsControl(c) || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = U'?';
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  if (charset == ConsoleCharset::CodePage437) {
    out[0] = '?';
    for (uint32_t i = 0; i < kCodePage437High.size(); ++i) {
      if (FarTableRead(kCodePage437High[i]) == c) out[0] = static_cast<char>(0x80 + i);
    }
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<char>(0xC0 | c >> 6);
    out[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = static_cast<char>(0xE0 | c >> 12);
    out[1] = static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | c >> 18);
  out[1] = static_cast<char>(0x80 | (c >> 12 & 0x3F));
  out[2] = static_cast<char>(0x80 | (c >> 6 & 0x3F));
  out[3] = static_cast<char>(0x80 | (c & 0x3F));
  return 4;
}

void PrintGd3Tag(PlatformIO& io, FileHandle input, uint32_t gd3Offset, std::span<char> scratch,
                 ConsoleCharset charset) {
  if (gd3Offset == 0) return;
  if (!SeekTo(io, input, uint64_t{kGd3Offset} + gd3Offset)) return;
  bool cut = false;
  const uint32_t ident = ReadU32(io, input, cut);
  const uint32_t version = ReadU32(io, input, cut);
  const uint32_t length = ReadU32(io, input, cut);
  if (cut || ident != kGd3Ident || version != kGd3Version) return;

  // Nothing is printed before the last string has ended within the length.
  std::array<FieldText, kLabels.size()> texts;
  const std::size_t share = scratch.size() / texts.size();
  for (std::size_t f = 0; f < texts.size(); ++f) texts[f].bytes = scratch.subspan(f * share, share);
  TagReader reader{io, input, length};
  for (int s = 0; s < kStrings; ++s) {
    const int field = kFieldOf[s];
    const bool original = s > 0 && field == kFieldOf[s - 1];
    FieldText* text = field >= 0 && (!original || texts[field].characters == 0) ? &texts[field] : nullptr;
    if (!ReadString(reader, text, charset)) return;
  }

  for (std::size_t f = 0; f < kLabels.size(); ++f) {
    if (texts[f].characters == 0) continue;
    const std::string_view text(texts[f].bytes.data(), texts[f].size);
    io.Print(kLabels[f]);
    io.Print(text);
    io.Print("\n");
    if (f == 0) io.ShowTitle(text);
  }
}

}  // namespace zandor
