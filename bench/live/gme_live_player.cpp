// The live benchmark's peer for a VGM: a plain SDL2 + libgme player. libgme
// renders the file into SDL's audio callback, a buffer of 512 frames at
// 44,100 Hz, for the given number of milliseconds; the main thread sleeps
// until then.
//
//   gme_live_player FILE MILLISECONDS
#include <SDL.h>
#include <gme/gme.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

struct Playing {
  Music_Emu* emu = nullptr;
  std::atomic<long> framesLeft{0};
};

void Fill(void* userdata, Uint8* stream, int bytes) {
  auto& playing = *static_cast<Playing*>(userdata);
  gme_play(playing.emu, bytes / 2, reinterpret_cast<short*>(stream));
  playing.framesLeft -= bytes / 4;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: gme_live_player FILE MILLISECONDS\n", stderr);
    return 2;
  }
  constexpr int kRate = 44100;
  Playing playing;
  if (gme_open_file(argv[1], &playing.emu, kRate) != nullptr || gme_start_track(playing.emu, 0) != nullptr) return 1;
  playing.framesLeft = std::atol(argv[2]) * kRate / 1000;
  if (SDL_Init(SDL_INIT_AUDIO) != 0) return 1;
  SDL_AudioSpec want{};
  want.freq = kRate;
  want.format = AUDIO_S16SYS;
  want.channels = 2;
  want.samples = 512;
  want.callback = &Fill;
  want.userdata = &playing;
  const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
  if (device == 0) return 1;
  SDL_PauseAudioDevice(device, 0);
  while (playing.framesLeft > 0) SDL_Delay(100);
  SDL_CloseAudioDevice(device);
  gme_delete(playing.emu);
  SDL_Quit();
  return 0;
}
