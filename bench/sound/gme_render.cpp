/*
 * Plays the first track of a VGM file through libgme in blocks of up to 1,024 stereo frames,
 * stopping at the first failed play or write.
 */
#include "gme_render.h"

#include <gme/gme.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace zandor::bench {

bool RenderWithGme(const std::string& vgm, const std::string& wav, uint64_t frames, std::string& problem) {
  Music_Emu* emu = nullptr;
  if (gme_err_t error = gme_open_file(vgm.c_str(), &emu, 44100)) {
    problem = error;
    return false;
  }
  // Set before the track starts, so that neither a length stored in the file nor a silence cuts it
  // short.
  gme_set_autoload_playback_limit(emu, 0);
  gme_ignore_silence(emu, 1);
  if (gme_err_t error = gme_start_track(emu, 0)) {
    problem = error;
    gme_delete(emu);
    return false;
  }
  std::FILE* out = std::fopen(wav.c_str(), "wb");
  if (out == nullptr) {
    problem = "cannot create " + wav;
    gme_delete(emu);
    return false;
  }
  // A 64 KB buffer of its own (given none, the C library writes 4 KB at a time).
  std::vector<char> buffer(1 << 16);
  // Must precede the first write, and the buffer must outlive fclose.
  std::setvbuf(out, buffer.data(), _IOFBF, buffer.size());
  const char header[44] = {};
  bool ok = std::fwrite(header, 1, sizeof header, out) == sizeof header;
  std::vector<short> block(2 * 1024);
  for (uint64_t done = 0; ok && done < frames;) {
    const auto n = static_cast<std::size_t>(std::min<uint64_t>(1024, frames - done));
    // libgme counts 16-bit samples, two to a frame: 1,024 frames are 2,048 samples.
    ok = gme_play(emu, static_cast<int>(2 * n), block.data()) == nullptr && std::fwrite(block.data(), 4, n, out) == n;
    done += n;
  }
  // fclose stands first so that it runs even after a failure; its final flush can fail too.
  ok = std::fclose(out) == 0 && ok;
  gme_delete(emu);
  if (!ok) problem = "libgme did not render " + vgm;
  return ok;
}

}  // namespace zandor::bench
