#include "sound/sound_system.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "sound/cards.h"
#include "sound/text.h"

namespace zandor::sound {

std::unique_ptr<SoundCard> MakeCard(const CardRow& row, uint16_t base, std::string label, const SoundSettings& settings,
                                    Mixer& mixer, const std::function<void(const std::string&)>& report) {
  std::vector<std::unique_ptr<ChipCore>> cores;
  for (uint8_t i = 0; i < row.cores; ++i) {
    std::string problem;
    auto core = row.maker != nullptr ? row.maker(row.clockHz, settings.rateHz, settings, problem) : nullptr;
    if (!core) {
      report(problem.empty() ? Join({label, ": its chip cannot be made; it stays silent"}) : problem);
      return nullptr;
    }
    cores.push_back(std::move(core));
  }
  auto card = std::make_unique<SoundCard>(std::move(label), row.gain, std::move(cores), mixer);
  for (const CardPort& port : row.ports) {
    card->Map(port.fixed ? port.offset : static_cast<uint16_t>(base + port.offset), port.core, port.chipPort);
  }
  return card;
}

class SoundSystem::PumpDevice final : public Device {
 public:
  explicit PumpDevice(SoundSystem& owner) : owner_(owner) {}
  uint8_t Read(uint16_t, Ticks) override { return 0xFF; }
  void Write(uint16_t, uint8_t, Ticks) override {}
  Ticks NextEvent() const override { return next_; }
  void RunUntil(Ticks now) override {
    owner_.Advance(now);
    while (next_ <= now) next_ += kPumpTicks;
  }

 private:
  SoundSystem& owner_;
  Ticks next_ = kPumpTicks;
};

SoundSystem::SoundSystem(const SoundSettings& settings, Report report)
    : settings_(settings), report_(std::move(report)), mixer_(settings.rateHz) {
  if (!report_) report_ = [](const std::string& line) { std::fprintf(stderr, "zandor: %s\n", line.c_str()); };
  for (const CardChoice& choice : settings_.cards) {
    const CardRow* row = FindCard(choice.name);
    if (row == nullptr) continue;
    if (row == Mpu401Row()) {
      mpu401_ = std::make_unique<Mpu401Card>(choice.base, [this](uint8_t value, Ticks at) { MidiByte(value, at); });
      continue;
    }
    auto card = MakeCard(*row, choice.base, DescribeCards({choice}), settings_, mixer_, report_);
    if (!card) continue;
    mixer_.AddCard(*card);
    cards_.push_back(std::move(card));
  }
}

SoundSystem::~SoundSystem() = default;

void SoundSystem::PrepareMidi() {
  if (midi_ || midiRefused_ || !mixer_.HasOutputs()) return;  // a synthesizer that no one hears is not made
  const CardRow* row = MidiSynthRow();
  if (row != nullptr) midi_ = MakeCard(*row, 0, std::string(row->name), settings_, mixer_, report_);
  if (!midi_) {
    midiRefused_ = true;
    midiBeforeCount_ = 0;
    return;
  }
  mixer_.AddCard(*midi_);
}

void SoundSystem::MidiByte(uint8_t value, Ticks now) {
  if (midiPlaying_) {
    midi_->Submit(0, 0, value, now);
    return;
  }
  if (midiRefused_ || !mixer_.HasOutputs()) return;
  const bool channelMessage = value >= 0x80 && value < 0xF0;
  if (!channelMessage) {
    HoldMidiByte(value);  // so that the set-up sent at start does not start the sound
    return;
  }
  PrepareMidi();
  if (!midi_) return;
  midiPlaying_ = true;
  for (std::size_t i = 0; i < midiBeforeCount_; ++i) {
    midi_->Submit(0, 0, midiBefore_[(midiBeforeFirst_ + i) % midiBefore_.size()], now);
  }
  midiBeforeCount_ = 0;
  midi_->Submit(0, 0, value, now);
}

void SoundSystem::HoldMidiByte(uint8_t value) {
  midiBefore_[(midiBeforeFirst_ + midiBeforeCount_) % midiBefore_.size()] = value;
  if (midiBeforeCount_ < midiBefore_.size()) {
    ++midiBeforeCount_;
  } else {
    midiBeforeFirst_ = (midiBeforeFirst_ + 1) % midiBefore_.size();
  }
}

Device& SoundSystem::Pump() {
  if (!pump_) pump_ = std::make_unique<PumpDevice>(*this);
  return *pump_;
}

void SoundSystem::Advance(Ticks now) {
  mixer_.Advance(now);
  if (status_) UpdateStatus(now);
}

void SoundSystem::StatusTitle(std::string title) { statusTitle_ = std::move(title); }

void SoundSystem::StatusLength(Ticks now, uint64_t ticks) {
  statusKnown_ = true;
  statusStart_ = now;
  statusLength_ = ticks;
}

void SoundSystem::StatusTrack(uint16_t number, uint16_t count) {
  statusTrack_ = Join({std::to_string(number), "/", std::to_string(count), " "});
  statusTitle_.clear();
  statusKnown_ = false;
  statusPasses_ = 0;
  statusPaused_ = false;
}

void SoundSystem::StatusPaused(Ticks now, bool paused) {
  if (paused == statusPaused_) return;
  if (paused) {
    statusPausedAt_ = now;
  } else {
    statusStart_ += now - statusPausedAt_;
  }
  statusPaused_ = paused;
}

void SoundSystem::StatusLoop(uint16_t passes, uint64_t loopStartTicks, uint64_t fadeStartTicks) {
  statusPasses_ = fadeStartTicks > loopStartTicks ? passes : 0;
  statusLoopStart_ = loopStartTicks;
  statusFadeStart_ = fadeStartTicks;
}

namespace {

std::string MinutesAndSeconds(int64_t seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(seconds / 60),
                static_cast<long long>(seconds % 60));
  return text;
}

// The columns of a terminal's line; 80 when it does not say.
std::size_t TerminalColumns() {
  winsize size{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

// `text` (UTF-8) cut to `columns` characters, the last three of them "..."
// when it is longer; a character counts one column.
std::string FitToColumns(const std::string& text, std::size_t columns) {
  auto starts = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; };
  std::size_t characters = 0;
  for (const char c : text) characters += starts(c) ? 1 : 0;
  if (characters <= columns) return text;
  if (columns < 4) return "";
  std::size_t kept = 0;
  std::size_t end = 0;
  for (; end < text.size(); ++end) {
    if (starts(text[end]) && kept++ == columns - 3) break;
  }
  return text.substr(0, end) + "...";
}

// The soundfont's name as its file gives it, through the links that name it
// (default-GM.sf2 is a link to the soundfont installed): "TimGM6mb".
std::string SoundfontName(const std::string& path) {
  std::error_code error;
  std::filesystem::path file = std::filesystem::canonical(path, error);
  if (error) file = path;
  return file.stem().string();
}

}  // namespace

void SoundSystem::ShowStatusLine(std::string cards, bool midi) {
  status_ = true;
  statusPlayer_ = std::move(cards);
  if (midi && midi_) statusPlayer_ = Join({"General MIDI, ", SoundfontName(settings_.soundfont)});
}

// "loop P/N" in the looped section's pass P of N, "fading" in the fade, and
// nothing in the intro, at `played` ticks into the stream.
std::string SoundSystem::LoopPass(uint64_t played) const {
  if (statusPasses_ == 0 || played < statusLoopStart_) return "";
  if (played >= statusFadeStart_) return " fading";
  const uint64_t pass = (played - statusLoopStart_) * statusPasses_ / (statusFadeStart_ - statusLoopStart_);
  return Join({" loop ", std::to_string(pass + 1), "/", std::to_string(statusPasses_)});
}

// "zandor: playing M:SS on CARDS"; once the stream is known, its length
// after the time, the loop's pass after that and its title before it, the
// title cut to fit the line. Written again only when it changes.
void SoundSystem::UpdateStatus(Ticks now) {
  const bool known = statusKnown_;
  if (!known && !mixer_.Started()) return;
  const uint64_t played = known ? (statusPaused_ ? statusPausedAt_ : now) - statusStart_ : 0;
  const int64_t second = known ? static_cast<int64_t>(played / kPitClockHz)
                               : (FrameAt(now, mixer_.RateHz()) - mixer_.StartFrame()) / mixer_.RateHz();
  std::string time = MinutesAndSeconds(second);
  if (known) time += " / " + MinutesAndSeconds(static_cast<int64_t>(statusLength_ / kPitClockHz)) + LoopPass(played);
  const std::string rest = Join({time, " on ", statusPlayer_, statusPaused_ ? " paused" : ""});
  std::string title;
  if (!statusTitle_.empty()) {
    const std::size_t fixed = std::string_view("zandor: playing \"\" ").size() + statusTrack_.size() + rest.size() + 1;
    const std::size_t columns = TerminalColumns();
    title = columns > fixed ? FitToColumns(statusTitle_, columns - fixed) : "";
    if (!title.empty()) title = Join({"\"", title, "\" "});
  }
  std::string line = Join({"\rzandor: playing ", statusTrack_, title, rest, "\033[K"});
  if (line == statusShown_) return;
  statusShown_ = std::move(line);
  std::fputs(statusShown_.c_str(), stderr);
  std::fflush(stderr);
}

void SoundSystem::Finish(Ticks now) {
  mixer_.Finish(now);
  if (status_ && !statusShown_.empty()) {
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
  }
  status_ = false;
}

}  // namespace zandor::sound
