#include "sound/sdl_output.h"

#include <SDL.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "sound/card.h"
#include "sound/chips/shared_library.h"
#include "sound/text.h"

namespace zandor::sound {

// The functions of SDL2 that live sound calls, each under its own name.
// clang-format off
#define ZANDOR_SDL_FUNCTIONS(F) \
  F(SDL_SetHint) \
  F(SDL_InitSubSystem) \
  F(SDL_QuitSubSystem) \
  F(SDL_GetError) \
  F(SDL_OpenAudioDevice) \
  F(SDL_PauseAudioDevice) \
  F(SDL_CloseAudioDevice) \
  F(SDL_QueueAudio) \
  F(SDL_GetQueuedAudioSize) \
  F(SDL_Delay)
// clang-format on

struct LiveOutput::Sdl {
  ZANDOR_SDL_FUNCTIONS(ZANDOR_FUNCTION_POINTER)
};

namespace {

// SDL2, loaded by the first run that plays live; nullptr, with `problem`
// saying why, when it cannot be.
std::unique_ptr<LiveOutput::Sdl> LoadSdl(std::string& problem) {
  return LoadFunctions<LiveOutput::Sdl>(ZANDOR_SDL2_SONAME, problem,
                                        [](SharedLibrary& library, LiveOutput::Sdl& functions) {
                                          return true ZANDOR_SDL_FUNCTIONS(ZANDOR_FIND_FUNCTION);
                                        });
}

// The audio libraries below SDL print their own complaints while a device
// is looked for; the run's one line says what matters.
class QuietStandardError {
 public:
  QuietStandardError() : saved_(dup(STDERR_FILENO)) {
    const int null = open("/dev/null", O_WRONLY);
    if (saved_ >= 0 && null >= 0) dup2(null, STDERR_FILENO);
    if (null >= 0) close(null);
  }
  ~QuietStandardError() {
    if (saved_ >= 0) {
      dup2(saved_, STDERR_FILENO);
      close(saved_);
    }
  }
  QuietStandardError(const QuietStandardError&) = delete;
  QuietStandardError& operator=(const QuietStandardError&) = delete;

 private:
  int saved_;
};

}  // namespace

std::unique_ptr<LiveOutput> LiveOutput::Open(uint32_t rateHz, std::string& problem) {
  std::string why;
  std::unique_ptr<Sdl> sdl = LoadSdl(why);
  if (!sdl) {
    problem = Join({"no audio device (", why, "); the run goes on silent"});
    return nullptr;
  }
  const QuietStandardError quiet;
  // SDL would take SIGINT and SIGTERM for an event that no one reads; the
  // host's own handlers end the run at once.
  sdl->SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (sdl->SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    problem = Join({"no audio device (", sdl->SDL_GetError(), "); the run goes on silent"});
    return nullptr;
  }
  SDL_AudioSpec want{};
  want.freq = static_cast<int>(rateHz);
  want.format = AUDIO_S16SYS;
  want.channels = 2;
  uint16_t deviceFrames = 64;
  while (deviceFrames * 2u <= rateHz * kDeviceMs / 1000 && deviceFrames < 0x4000)
    deviceFrames = static_cast<uint16_t>(deviceFrames * 2);
  want.samples = deviceFrames;
  SDL_AudioSpec have{};
  const SDL_AudioDeviceID device = sdl->SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (device == 0) {
    problem = Join({"no audio device (", sdl->SDL_GetError(), "); the run goes on silent"});
    sdl->SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return nullptr;
  }
  sdl->SDL_PauseAudioDevice(device, 0);
  return std::unique_ptr<LiveOutput>(new LiveOutput(std::move(sdl), device, rateHz, deviceFrames));
}

LiveOutput::LiveOutput(std::unique_ptr<const Sdl> sdl, uint32_t device, uint32_t rateHz, uint16_t deviceFrames)
    : sdl_(std::move(sdl)), device_(device), rateHz_(rateHz), deviceFrames_(deviceFrames) {}

LiveOutput::~LiveOutput() {
  if (!finished_) {
    sdl_->SDL_CloseAudioDevice(device_);
    sdl_->SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }
}

void LiveOutput::Write(std::span<const int16_t> frames) {
  if (finished_) return;
  const std::size_t leadBytes = LeadFrames() * kFrameBytes;
  if (!leadQueued_) {
    leadQueued_ = true;
    const std::vector<int16_t> lead(leadBytes / sizeof(int16_t), 0);
    sdl_->SDL_QueueAudio(device_, lead.data(), static_cast<Uint32>(lead.size() * sizeof(int16_t)));
  }
  const std::size_t queued = sdl_->SDL_GetQueuedAudioSize(device_);
  if (!ending_ && queued > leadBytes + static_cast<std::size_t>(rateHz_) * kDriftMs / 1000 * kFrameBytes) {
    const std::size_t drop = std::min(frames.size(), (queued - leadBytes) / kFrameBytes * 2);
    frames = frames.subspan(drop);
  }
  sdl_->SDL_QueueAudio(device_, frames.data(), static_cast<Uint32>(frames.size() * sizeof(int16_t)));
}

std::optional<Ticks> LiveOutput::Pace(Ticks t, const Mixer& mixer) const {
  if (!mixer.Started() || !leadQueued_ || ending_ || finished_) return std::nullopt;
  // The frame the device takes next: the queue holds what lies between it and the mixer.
  const auto queued = static_cast<int64_t>(sdl_->SDL_GetQueuedAudioSize(device_) / kFrameBytes);
  const int64_t taking = mixer.Position() - queued;
  const int64_t ahead = FrameAt(t, rateHz_) - taking - static_cast<int64_t>(LeadFrames());
  if (ahead <= 0) return Ticks{0};
  return static_cast<Ticks>((ahead * static_cast<int64_t>(kPitClockHz) + rateHz_ - 1) / rateHz_);
}

void LiveOutput::Finish() {
  if (finished_) return;
  finished_ = true;
  // What is queued plays out, then the buffer that the device holds.
  while (sdl_->SDL_GetQueuedAudioSize(device_) > 0) sdl_->SDL_Delay(5);
  sdl_->SDL_Delay(2 * 1000 * deviceFrames_ / rateHz_ + 10);
  sdl_->SDL_CloseAudioDevice(device_);
  sdl_->SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

}  // namespace zandor::sound
