// The GD3 tag of a VGM file: title, game, system, composer, release date and
// the log's author, as lines on the console.
#pragma once

#include <cstdint>
#include <span>

#include "platform/platform_io.h"

namespace zandor {

// Prints the tag that a VGM header's GD3 offset field (at 0x14, counted from
// there; 0 for none) points to, read from `input`: forward from where the
// input stands when the tag lies ahead, else from the file's start. For each
// field that is not empty, in this order, one line: "Title: ", "Game: ",
// "System: ", "Composer: ", "Release: ", "VGM by: ". A field is its English
// string, or its original-language one where the English is empty, cut to
// 255 characters; a control character or a lone surrogate prints as "?".
// The notes are not printed. The title also goes to PlatformIO::ShowTitle.
//
// A tag that is not there, is cut off, has another signature or version than
// "Gd3 " 1.00, or has a string that runs past the tag's length prints nothing.
//
// Nothing is printed before the whole tag is read, so the six fields are held
// in `scratch` (a converter's empty stage), a sixth each: kGd3ScratchBytes
// hold them whole in any character set; a smaller scratch cuts them shorter.
inline constexpr std::size_t kGd3ScratchBytes = 6 * 255 * 4;
void PrintGd3Tag(PlatformIO& io, FileHandle input, uint32_t gd3Offset, std::span<char> scratch,
                 ConsoleCharset charset = kConsoleCharset);

// The bytes of character `c` in `charset` ("?" where it has none, and for
// the control characters U+0000 to U+001F and U+007F to U+009F) into `out`,
// which has room for 4; returns how many.
int EncodeForConsole(char32_t c, ConsoleCharset charset, std::span<char, 4> out);

}  // namespace zandor
