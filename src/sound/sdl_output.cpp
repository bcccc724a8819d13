#include "sound/sdl_output.h"

#include <SDL.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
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
  F(SDL_CloseAudioDevice)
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
  const int taken = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (taken < 0) {
    problem = Join({"no audio device (", std::strerror(errno), "); the run goes on silent"});
    sdl->SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return nullptr;
  }
  uint16_t deviceFrames = 64;
  while (deviceFrames * 2u <= rateHz * kDeviceMs / 1000 && deviceFrames < 0x4000)
    deviceFrames = static_cast<uint16_t>(deviceFrames * 2);
  std::unique_ptr<LiveOutput> live(new LiveOutput(std::move(sdl), taken, rateHz, deviceFrames));
  SDL_AudioSpec want{};
  want.freq = static_cast<int>(rateHz);
  want.format = AUDIO_S16SYS;
  want.channels = 2;
  want.samples = deviceFrames;
  want.callback = &LiveOutput::TakeBuffer;
  want.userdata = live.get();
  SDL_AudioSpec have{};
  live->device_ = live->sdl_->SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (live->device_ == 0) {
    problem = Join({"no audio device (", live->sdl_->SDL_GetError(), "); the run goes on silent"});
    return nullptr;
  }
  live->sdl_->SDL_PauseAudioDevice(live->device_, 0);
  return live;
}

LiveOutput::LiveOutput(std::unique_ptr<const Sdl> sdl, int taken, uint32_t rateHz, uint16_t deviceFrames)
    : sdl_(std::move(sdl)), taken_(taken), rateHz_(rateHz), deviceFrames_(deviceFrames) {}

LiveOutput::~LiveOutput() {
  // Closing the device ends its thread, and with it the calls of TakeBuffer.
  if (device_ != 0) sdl_->SDL_CloseAudioDevice(device_);
  sdl_->SDL_QuitSubSystem(SDL_INIT_AUDIO);
  close(taken_);
}

// On SDL's audio thread: the device's next buffer from the front of the
// queue, silence where the queue has run dry (as SDL's own queue does), and
// the word to the machine waiting for it.
void LiveOutput::TakeBuffer(void* self, uint8_t* into, int bytes) {
  auto& live = *static_cast<LiveOutput*>(self);
  const auto wanted = static_cast<std::size_t>(bytes) / sizeof(int16_t);
  std::size_t given = 0;
  bool wake = false;
  {
    const std::lock_guard<std::mutex> hold(live.queueLock_);
    given = std::min(wanted, live.queue_.size() - live.queueFront_);
    // An empty queue may hold no storage at all: nothing to copy then.
    if (given != 0) std::memcpy(into, live.queue_.data() + live.queueFront_, given * sizeof(int16_t));
    live.queueFront_ += given;
    if (live.queueFront_ == live.queue_.size()) {
      live.queue_.clear();
      live.queueFront_ = 0;
    }
    live.takenFrames_ += given / 2;
    wake = live.wakeArmed_ && (live.takenFrames_ >= live.wakeAtTaken_ || given < wanted);
    if (wake) live.wakeArmed_ = false;
  }
  std::memset(into + given * sizeof(int16_t), 0, (wanted - given) * sizeof(int16_t));
  if (wake) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t told = write(live.taken_, &one, sizeof one);
  }
}

Ticks LiveOutput::BufferTicks() const { return Ticks{deviceFrames_} * kPitClockHz / rateHz_; }

void LiveOutput::WakeAfter(std::size_t frames) {
  wakeAtTaken_ = takenFrames_ + frames;
  wakeArmed_ = true;
}

std::size_t LiveOutput::QueuedFrames() const {
  const std::lock_guard<std::mutex> hold(queueLock_);
  return (queue_.size() - queueFront_) / 2;
}

void LiveOutput::Queue(std::span<const int16_t> samples) {
  const std::lock_guard<std::mutex> hold(queueLock_);
  // What the device has taken goes once it is the larger part.
  if (queueFront_ > queue_.size() / 2) {
    queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(queueFront_));
    queueFront_ = 0;
  }
  queue_.insert(queue_.end(), samples.begin(), samples.end());
}

void LiveOutput::Write(std::span<const int16_t> frames) {
  if (finished_) return;
  if (!leadQueued_) {
    leadQueued_ = true;
    const std::vector<int16_t> lead(LeadFrames() * 2, 0);
    Queue(lead);
  }
  const std::size_t queued = QueuedFrames();
  if (!ending_ && queued > LeadFrames() + std::size_t{rateHz_} * kDriftMs / 1000) {
    const std::size_t drop = std::min(frames.size(), (queued - LeadFrames()) * 2);
    frames = frames.subspan(drop);
  }
  Queue(frames);
}

std::optional<Ticks> LiveOutput::Pace(Ticks t, const Mixer& mixer) {
  if (!mixer.Started() || !leadQueued_ || ending_ || finished_) return std::nullopt;
  const std::lock_guard<std::mutex> hold(queueLock_);
  // The frame the device takes next: the queue holds what lies between it and the mixer.
  const auto queued = static_cast<int64_t>((queue_.size() - queueFront_) / 2);
  const int64_t taking = mixer.Position() - queued;
  const int64_t ahead = FrameAt(t, rateHz_) - taking - static_cast<int64_t>(LeadFrames());
  if (ahead <= 0) return Ticks{0};
  WakeAfter(static_cast<std::size_t>(ahead));
  return static_cast<Ticks>((ahead * static_cast<int64_t>(kPitClockHz) + rateHz_ - 1) / rateHz_);
}

void LiveOutput::Finish() {
  if (finished_) return;
  finished_ = true;
  // What is queued plays out, then the buffer that the device holds.
  pollfd taken{taken_, POLLIN, 0};
  for (;;) {
    {
      const std::lock_guard<std::mutex> hold(queueLock_);
      const std::size_t queued = (queue_.size() - queueFront_) / 2;
      if (queued == 0) break;
      WakeAfter(queued);
    }
    poll(&taken, 1, 100);
    uint64_t count = 0;
    [[maybe_unused]] const ssize_t read = ::read(taken_, &count, sizeof count);
  }
  const auto deviceMs = static_cast<int>(2 * 1000 * deviceFrames_ / rateHz_ + 10);
  poll(nullptr, 0, deviceMs);
  sdl_->SDL_CloseAudioDevice(device_);
  device_ = 0;
}

}  // namespace zandor::sound
