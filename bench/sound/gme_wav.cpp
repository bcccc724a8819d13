// gme_wav IN.vgm OUT.wav FRAMES: libgme renders FRAMES frames of IN.vgm into
// OUT.wav, as a program of its own, the whole-process peer of
// `ZANDOR_WAV=OUT.wav zandor IN.vgm`.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "gme_render.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: gme_wav IN.vgm OUT.wav FRAMES\n");
    return 2;
  }
  std::string problem;
  if (!zandor::bench::RenderWithGme(argv[1], argv[2], std::strtoull(argv[3], nullptr, 10), problem)) {
    std::fprintf(stderr, "gme_wav: %s\n", problem.c_str());
    return 1;
  }
  return 0;
}
