// libgme (Game_Music_Emu) as the SN76489 render's peer: it plays a VGM file
// at 44,100 Hz into a 16-bit stereo WAV, written as it is made through a
// 64 KB buffer, as Zandor's WAV output writes.
#pragma once

#include <cstdint>
#include <string>

namespace zandor::bench {

// Plays `vgm` into `wav`: `frames` stereo frames after a 44-byte header.
// False, with the reason in `problem`, when libgme or the file fails.
bool RenderWithGme(const std::string& vgm, const std::string& wav, uint64_t frames, std::string& problem);

}  // namespace zandor::bench
