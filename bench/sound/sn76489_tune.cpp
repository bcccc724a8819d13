// sn76489_tune OUT.vgm: writes the render benchmarks' SN76489 tune, for
// timing `zandor` and `gme_wav` on it as whole processes.
#include <cstdio>

#include "sn76489_tune.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: sn76489_tune OUT.vgm\n");
    return 2;
  }
  const std::vector<uint8_t> tune = zandor::bench::Sn76489Tune();
  std::FILE* out = std::fopen(argv[1], "wb");
  const bool ok = out != nullptr && std::fwrite(tune.data(), 1, tune.size(), out) == tune.size();
  if (out == nullptr || std::fclose(out) != 0 || !ok) {
    std::fprintf(stderr, "sn76489_tune: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
