/*
 * Turns environment variables into settings for the simulated PC and its sound. ReadHostSettings
 * fetches each value through the caller's lookup, in a fixed order, and returns at the first one
 * it refuses, with an error text beside whatever was set so far. The parsers it uses here demand
 * that the whole text fits the form, and write their result only on success.
 */
#include "driver/host_settings.h"

#include <algorithm>
#include <charconv>

#include "sound/cards.h"

namespace zandor {

namespace {

constexpr std::size_t kMaxSecondDigits = 6;    // up to 999999 s
constexpr std::size_t kMaxFractionDigits = 9;  // nanoseconds, far finer than one clock

bool AllDigits(std::string_view text) {
  // The empty text needs its own test, since a search for a wrong character finds none in it.
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// The value of decimal digits, leading zeros and all; past 10^18 it stays there,
// above every limit.
uint64_t Decimal(std::string_view digits) {
  constexpr uint64_t kHighest = 1'000'000'000'000'000'000;
  uint64_t value = 0;
  // Capping after each digit keeps the next step at 10^19 + 9 or less, which still fits in 64
  // bits.
  for (const char c : digits) value = std::min(value * 10 + static_cast<uint64_t>(c - '0'), kHighest);
  return value;
}

// Seconds as 8254 clocks, rounded to the nearest clock.
bool ParseSeconds(std::string_view text, Ticks& clocks) {
  const std::size_t dot = text.find('.');
  const std::string_view whole = text.substr(0, dot);
  const std::string_view fraction = dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
  // A digit is needed on both sides of a dot: ".5" fails here and "2." on the next line.
  if (!AllDigits(whole) || whole.size() > kMaxSecondDigits) return false;
  if (dot != std::string_view::npos && (!AllDigits(fraction) || fraction.size() > kMaxFractionDigits)) return false;
  uint64_t scale = 1;
  for (std::size_t i = 0; i < fraction.size(); ++i) scale *= 10;
  // Adding half the scale before dividing rounds to the nearest clock. For "2.5" the scale is 10,
  // so the fraction adds (5 * kPitClockHz + 5) / 10. The digit limits above keep the products
  // within 64 bits.
  clocks = Decimal(whole) * kPitClockHz + (Decimal(fraction) * kPitClockHz + scale / 2) / scale;
  return true;
}

bool ParseCode(std::string_view text, uint8_t& code) {
  if (text.empty() || text.size() > 2) return false;
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  // from_chars stops at the first character that is no hex digit, so "1g" is caught only by
  // comparing `end`. Two digits reach FFh at most, so the cast below loses nothing.
  if (error != std::errc{} || end != text.data() + text.size()) return false;
  code = static_cast<uint8_t>(value);
  return true;
}

std::string MachineNames() {
  std::string names;
  for (const MachineProfile& profile : MachineProfiles()) {
    if (!names.empty()) names += ", ";
    names += profile.name;
  }
  return names;
}

}  // namespace

bool ParseKeyList(std::string_view text, std::vector<ScheduledKey>& keys) {
  // Items collect here first, so a bad one late in the list leaves the caller's `keys` as they
  // were. They keep the order of the text; their times are not compared.
  std::vector<ScheduledKey> parsed;
  while (true) {
    const std::size_t comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    const std::size_t colon = item.find(':');
    // An empty item has no colon, so a trailing or doubled comma refuses the whole list.
    if (colon == std::string_view::npos) return false;
    ScheduledKey key;
    if (!ParseSeconds(item.substr(0, colon), key.time) || !ParseCode(item.substr(colon + 1), key.scanCode)) {
      return false;
    }
    parsed.push_back(key);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  keys = std::move(parsed);
  return true;
}

HostSettings ReadHostSettings(const EnvironmentLookup& lookup, bool inputIsTerminal) {
  HostSettings result;
  SimulationSettings& s = result.settings;
  sound::SoundSettings& heard = result.sound;
  const auto get = [&](const char* name) -> std::string_view {
    // A null result becomes an empty view, so unset and empty variables are treated alike. The
    // views point at the lookup's own text, which is why names kept in the result are copied into
    // strings.
    const char* value = lookup(name);
    return value != nullptr ? std::string_view(value) : std::string_view{};
  };

  if (const std::string_view machine = get("ZANDOR_MACHINE"); !machine.empty()) {
    if (!FindMachineProfile(machine)) {
      result.error = sound::Join(
          {"ZANDOR_MACHINE: unknown machine \"", EscapedForEcho(machine), "\" (one of ", MachineNames(), ")"});
      return result;
    }
    s.machine = std::string(machine);
  }
  if (const std::string_view memory = get("ZANDOR_MEMORY"); !memory.empty()) {
    // AllDigits must come first, because Decimal subtracts '0' from each character unchecked. An
    // overlong number stays at Decimal's cap and is refused, instead of wrapping into the range.
    if (!AllDigits(memory) || Decimal(memory) > kMaxConventionalMemoryKB) {
      result.error = sound::Join({"ZANDOR_MEMORY: \"", EscapedForEcho(memory), "\" is not a size in KB from 0 to ",
                                  std::to_string(kMaxConventionalMemoryKB)});
      return result;
    }
    s.conventionalMemoryKB = static_cast<uint32_t>(Decimal(memory));
  }
  if (const std::string_view keys = get("ZANDOR_KEYS"); !keys.empty()) {
    if (!ParseKeyList(keys, s.keys)) {
      result.error = sound::Join({"ZANDOR_KEYS: cannot read \"", EscapedForEcho(keys),
                                  "\" (a comma-separated list of SECONDS:CODE, CODE in hex, as in 2.5:01,2.6:81)"});
      return result;
    }
  }
  // This default depends on the input; ZANDOR_CLOCK overrides it, in lower case only.
  s.clock = inputIsTerminal ? ClockMode::Real : ClockMode::Virtual;
  if (const std::string_view clock = get("ZANDOR_CLOCK"); !clock.empty()) {
    if (clock == "virtual") {
      s.clock = ClockMode::Virtual;
    } else if (clock == "real") {
      s.clock = ClockMode::Real;
    } else {
      result.error = sound::Join({"ZANDOR_CLOCK: \"", EscapedForEcho(clock), "\" is neither virtual nor real"});
      return result;
    }
  }
  // "auto" acts like an unset variable and leaves autoCards alone; only a list that parses turns
  // it off.
  if (const std::string_view cards = get("ZANDOR_CARDS"); !cards.empty() && cards != "auto") {
    std::string problem;
    if (!sound::ParseCardList(cards, SimulatedPC::ReservedPorts(), heard.cards, problem)) {
      result.error = sound::Join({"ZANDOR_CARDS: ", problem});
      return result;
    }
    heard.autoCards = false;
  }
  if (const std::string_view rate = get("ZANDOR_RATE"); !rate.empty()) {
    if (!AllDigits(rate) || Decimal(rate) < sound::kMinRateHz || Decimal(rate) > sound::kMaxRateHz) {
      result.error = sound::Join({"ZANDOR_RATE: \"", EscapedForEcho(rate), "\" is not a rate in Hz from ",
                                  std::to_string(sound::kMinRateHz), " to ", std::to_string(sound::kMaxRateHz)});
      return result;
    }
    heard.rateHz = static_cast<uint32_t>(Decimal(rate));
  }
  if (const std::string_view soundfont = get("ZANDOR_SOUNDFONT"); !soundfont.empty()) {
    heard.soundfont = std::string(soundfont);
  }
  // Unset, these two become empty strings; the soundfont above keeps its default instead.
  heard.wavFile = std::string(get("ZANDOR_WAV"));
  s.traceFile = std::string(get("ZANDOR_TRACE"));
  return result;
}

}  // namespace zandor
