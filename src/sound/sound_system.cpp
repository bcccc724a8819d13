#include "sound/sound_system.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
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
  auto card = std::make_unique<SoundCard>(std::move(label), row.gain, std::move(cores), mixer, row.clockHz);
  for (const CardPort& port : row.ports) {
    card->Map(port.fixed ? port.offset : static_cast<uint16_t>(base + port.offset), port.core, port.chipPort,
              port.busyClocks);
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
    // Renders once however late the call is, then next_ steps on by whole periods: at now = 12000
    // it goes from 5966 past 11932 to 17898.
    owner_.Advance(now);
    while (next_ <= now) next_ += kPumpTicks;
  }

 private:
  SoundSystem& owner_;
  Ticks next_ = kPumpTicks;
};

SoundSystem::SoundSystem(const SoundSettings& settings, Report report)
    : settings_(settings), report_(std::move(report)), mixer_(settings.rateHz) {
  // Set before the loop below, which may report: calling an empty std::function would throw.
  if (!report_) report_ = [](const std::string& line) { std::fprintf(stderr, "zandor: %s\n", line.c_str()); };
  for (const CardChoice& choice : settings_.cards) {
    const CardRow* row = FindCard(choice.name);
    if (row == nullptr) continue;
    // Rows are compared by address. This card has no chip cores and goes around the mixer; its
    // bytes join the path of MidiByte.
    if (row == Mpu401Row()) {
      mpu401_ = std::make_unique<Mpu401Card>(choice.base, [this](uint8_t value, Ticks at) { MidiByte(value, at); });
      continue;
    }
    auto card = MakeCard(*row, choice.base, DescribeCards({choice}), settings_, mixer_, report_);
    if (!card) continue;
    // The mixer is given the card itself, which stays at its heap address when cards_ grows.
    mixer_.AddCard(*card);
    cards_.push_back(std::move(card));
  }
}

// Defined here, where PumpDevice is complete, as its unique_ptr needs to delete it.
SoundSystem::~SoundSystem() = default;

void SoundSystem::PrepareMidi() {
  if (midi_ || midiRefused_ || !mixer_.HasOutputs()) return;  // a synthesizer that no one hears is not made
  const CardRow* row = MidiSynthRow();
  if (row != nullptr) midi_ = MakeCard(*row, 0, std::string(row->name), settings_, mixer_, report_);
  if (!midi_) {
    // Remembered, so that later messages do not try the load again; the held bytes have no taker
    // left and are dropped.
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
  // 0x90 or 0xC0 starts the sound; 0xF0 and data bytes such as 0x40 are held.
  const bool channelMessage = value >= 0x80 && value < 0xF0;
  if (!channelMessage) {
    HoldMidiByte(value);  // so that the set-up sent at start does not start the sound
    return;
  }
  PrepareMidi();
  if (!midi_) return;
  midiPlaying_ = true;
  // The held bytes go in oldest first, all at `now`, ahead of the message that started the sound,
  // so that the set-up applies to it.
  for (std::size_t i = 0; i < midiBeforeCount_; ++i) {
    midi_->Submit(0, 0, midiBefore_[(midiBeforeFirst_ + i) % midiBefore_.size()], now);
  }
  midiBeforeCount_ = 0;
  midi_->Submit(0, 0, value, now);
}

void SoundSystem::HoldMidiByte(uint8_t value) {
  // When the ring is full, first plus count wraps to the oldest byte: with first at 10 the new
  // byte lands at 10, and first moves to 11.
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
  // Zero passes switch the loop display off; asking for a fade after the loop's start also keeps
  // LoopPass from dividing by zero.
  statusPasses_ = fadeStartTicks > loopStartTicks ? passes : 0;
  statusLoopStart_ = loopStartTicks;
  statusFadeStart_ = fadeStartTicks;
}

namespace {

std::string MinutesAndSeconds(int64_t seconds) {
  char text[32];
  // Minutes run on past the hour: 3725 seconds give "62:05".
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

// The columns that a character takes on a terminal, as wcwidth(3) counts
// them in a UTF-8 locale, without depending on the locale the run has: 2 for
// the wide and full-width ones (CJK, Hangul, kana, full-width forms, emoji), 0
// for combining marks and zero-width spaces, 1 for the rest.
int CharacterColumns(char32_t c) {
  struct Range {
    char32_t first, last;
  };
  // clang-format off
  static constexpr Range kZero[] = {
      {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x0610, 0x061A}, {0x064B, 0x065F},
      {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF}, {0x200B, 0x200F}, {0x20D0, 0x20FF}, {0xFE00, 0xFE0F},
      {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF}};
  static constexpr Range kWide[] = {
      {0x1100, 0x115F}, {0x231A, 0x231B}, {0x2329, 0x232A}, {0x2E80, 0x303E}, {0x3041, 0x33FF},
      {0x3400, 0x4DBF}, {0x4E00, 0x9FFF}, {0xA000, 0xA4CF}, {0xA960, 0xA97F}, {0xAC00, 0xD7A3},
      {0xF900, 0xFAFF}, {0xFE10, 0xFE19}, {0xFE30, 0xFE6F}, {0xFF00, 0xFF60}, {0xFFE0, 0xFFE6},
      {0x1F300, 0x1F64F}, {0x1F900, 0x1F9FF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD}};
  // clang-format on
  const auto in = [c](const auto& ranges) {
    return std::any_of(std::begin(ranges), std::end(ranges), [c](Range r) { return c >= r.first && c <= r.last; });
  };
  if (in(kZero)) return 0;
  return in(kWide) ? 2 : 1;
}

// The UTF-8 character that starts at `at`, and the bytes it takes (a byte
// that starts none counts as one character of its own).
char32_t DecodeAt(const std::string& text, std::size_t at, std::size_t& bytes) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned lead = byte(at);
  bytes = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  if (at + bytes > text.size()) bytes = 1;
  char32_t c = bytes == 1 ? lead : lead & (0x7F >> bytes);
  for (std::size_t i = 1; i < bytes; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) {
      bytes = 1;
      return lead;
    }
    c = c << 6 | (byte(at + i) & 0x3F);
  }
  return c;
}

std::size_t DisplayColumns(const std::string& text) {
  std::size_t columns = 0;
  for (std::size_t at = 0, bytes = 0; at < text.size(); at += bytes) {
    columns += static_cast<std::size_t>(CharacterColumns(DecodeAt(text, at, bytes)));
  }
  return columns;
}

// `text` (UTF-8) cut to `columns` display columns, the last three of them
// "..." when it is wider; a wide character never straddles the cut.
std::string FitToColumns(const std::string& text, std::size_t columns) {
  if (DisplayColumns(text) <= columns) return text;
  if (columns < 4) return "";
  std::size_t used = 0;
  std::size_t end = 0;
  for (std::size_t bytes = 0; end < text.size(); end += bytes) {
    const auto width = static_cast<std::size_t>(CharacterColumns(DecodeAt(text, end, bytes)));
    if (used + width > columns - 3) break;
    used += width;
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
  // Needs the synthesizer already made, so PrepareMidi comes first; otherwise the line names the
  // cards.
  if (midi && midi_) statusPlayer_ = Join({"General MIDI, ", SoundfontName(settings_.soundfont)});
}

// "loop P/N" in the looped section's pass P of N, "fading" in the fade, and
// nothing in the intro, at `played` ticks into the stream.
std::string SoundSystem::LoopPass(uint64_t played) const {
  if (statusPasses_ == 0 || played < statusLoopStart_) return "";
  if (played >= statusFadeStart_) return " fading";
  // The section is split into equal passes: from 1000 to 3000 with two passes, 1999 is in pass 1
  // and 2000 in pass 2.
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
  const std::size_t columns = std::max<std::size_t>(TerminalColumns(), 2);
  std::string title;
  if (!statusTitle_.empty()) {
    const std::size_t fixed = std::string_view("zandor: playing \"\" ").size() + DisplayColumns(statusTrack_) +
                              DisplayColumns(rest) + 1;
    title = columns > fixed ? FitToColumns(statusTitle_, columns - fixed) : "";
    if (!title.empty()) title = Join({"\"", title, "\" "});
  }
  // Never to the last column: a terminal that wraps there would leave the
  // line behind at each redraw. A narrow one cuts the times and cards too.
  const std::string shown = FitToColumns(Join({"zandor: playing ", statusTrack_, title, rest}), columns - 1);
  std::string line = Join({"\r", shown, "\033[K"});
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
  // A later Advance then no longer draws the line again.
  status_ = false;
}

}  // namespace zandor::sound
