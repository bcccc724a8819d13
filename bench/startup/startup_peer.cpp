// The start-up benchmark's peer: a program linked only against the C library
// and zlib, doing the least that zandor does. "--help" prints a usage text;
// a file is read through zlib (plain or gzip-compressed) and a WAV of
// silence as long as its VGM header's sample count is written to ZANDOR_WAV.
// It uses nothing of the C++ library, so that the linker leaves libstdc++ out.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

namespace {

const char kUsage[] =
    "Usage: startup_peer <file>\n"
    "Reads the file through zlib and writes a WAV of silence as long as its VGM\n"
    "header says to the file that ZANDOR_WAV names.\n";

void PutU32(unsigned char* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

int Render(const char* name, const char* wavName) {
  gzFile in = gzopen(name, "rb");
  if (in == nullptr) return 1;
  static unsigned char buffer[1 << 16];
  int got = gzread(in, buffer, sizeof buffer);
  const uint32_t samples = got >= 0x1C ? buffer[0x18] | buffer[0x19] << 8 | buffer[0x1A] << 16 | buffer[0x1B] << 24 : 0;
  while (got > 0) got = gzread(in, buffer, sizeof buffer);
  gzclose(in);
  FILE* wav = fopen(wavName, "wb");
  if (wav == nullptr) return 1;
  unsigned char header[44] = {'R', 'I', 'F', 'F', 0, 0, 0,  0, 'W', 'A', 'V', 'E', 'f', 'm',
                              't', ' ', 16,  0,   0, 0, 1,  0, 2,   0,   0,   0,   0,   0,
                              0,   0,   0,   0,   4, 0, 16, 0, 'd', 'a', 't', 'a'};
  PutU32(header + 4, 36 + samples * 4);
  PutU32(header + 24, 44100);
  PutU32(header + 28, 44100 * 4);
  PutU32(header + 40, samples * 4);
  fwrite(header, 1, sizeof header, wav);
  memset(buffer, 0, sizeof buffer);
  for (uint64_t left = uint64_t{samples} * 4; left > 0;) {
    const size_t piece = left < sizeof buffer ? static_cast<size_t>(left) : sizeof buffer;
    fwrite(buffer, 1, piece, wav);
    left -= piece;
  }
  return fclose(wav) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || strcmp(argv[1], "--help") == 0) {
    fputs(kUsage, stdout);
    return 0;
  }
  const char* wav = getenv("ZANDOR_WAV");
  return Render(argv[1], wav != nullptr ? wav : "peer.wav");
}
