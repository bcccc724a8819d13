/*
 * Picks the MIDI output device from two environment variables and routes later output to it.
 * ReadMidiChoice turns the variables into a wish, MidiOutStart tries that wish and returns the
 * interface really in use, and the write functions branch on its kind. The caller must keep that
 * returned object and pass the same one to each write, since its drop count builds up from byte to
 * byte and decides when an MPU-401 is given up.
 */
#include "devices/midi_out.h"

#include "devices/mpu401.h"

namespace zandor {

namespace {

constexpr uint16_t kLowestCardPort = 0x100;   // below it: the motherboard's own devices
constexpr uint16_t kHighestMpuPort = 0xFFFE;  // the status port must fit

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameLetters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

// One to four hex digits, from kLowestCardPort to kHighestMpuPort.
bool ParseMpuPort(std::string_view text, uint16_t& port) {
  if (text.empty() || text.size() > 4) return false;
  uint32_t value = 0;
  for (const char c : text) {
    const char l = Lower(c);
    const int digit = l >= '0' && l <= '9' ? l - '0' : l >= 'a' && l <= 'f' ? l - 'a' + 10 : -1;
    if (digit < 0) return false;
    // Each digit moves the earlier ones up four bits: "330" goes 3h, 33h, 330h.
    value = value << 4 | static_cast<uint32_t>(digit);
  }
  // The upper bound keeps port + 1 from wrapping: FFFFh + 1 would be port 0 in 16 bits.
  if (value < kLowestCardPort || value > kHighestMpuPort) return false;
  port = static_cast<uint16_t>(value);
  return true;
}

// text.substr without its exception: the rest of `text` from `from` on, at most `count` characters.
std::string_view Part(std::string_view text, std::size_t from, std::size_t count = std::string_view::npos) {
  if (from > text.size()) from = text.size();
  const std::size_t left = text.size() - from;
  // Comparing `count` with what is left, rather than adding it to `from`, keeps the npos default
  // from overflowing.
  return std::string_view(text.data() + from, count < left ? count : left);
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

bool ParseMidiSetting(std::string_view text, MidiInterface& midi) {
  if (SameLetters(text, "lpt")) {
    // A default MidiInterface already is the parallel port with no drops counted.
    midi = MidiInterface{};
    return true;
  }
  constexpr std::string_view kMpu = "mpu401";
  if (!SameLetters(Part(text, 0, kMpu.size()), kMpu)) return false;
  const std::string_view rest = Part(text, kMpu.size());
  uint16_t port = Mpu401DefaultPort;
  // Plain "mpu401" keeps the default port, "mpu4015" fails for want of the '@', and "mpu401@"
  // fails because ParseMpuPort refuses empty text. `midi` is untouched on failure.
  if (!rest.empty() && (rest[0] != '@' || !ParseMpuPort(Part(rest, 1), port))) return false;
  midi = MidiInterface{MidiInterfaceKind::Mpu401, port};
  return true;
}

bool ParseBlasterMidiPort(std::string_view text, uint16_t& port) {
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && IsBlank(text[at])) ++at;
    std::size_t end = at;
    while (end < text.size() && !IsBlank(text[end])) ++end;
    // Trailing blanks leave an empty field here, with `at` at the end of the text, so the loop
    // then stops.
    const std::string_view field = Part(text, at, end - at);
    // The first field starting with P decides: if its port is bad, later fields are not tried.
    if (!field.empty() && Lower(field[0]) == 'p') return ParseMpuPort(Part(field, 1), port);
    at = end;
  }
  return false;
}

void DescribeBadMidiSetting(std::string_view text, std::span<char> line) {
  DescribeBadSetting(line, kMidiSettingName, text, "is not lpt, mpu401 or mpu401@PORT (PORT in hex, 100 to FFFE)");
}

MidiChoice ReadMidiChoice(PlatformIO& io) {
  MidiChoice choice;
  char value[24];
  const int length = io.GetEnvironment(kMidiSettingName, value);
  if (length > 0) {
    const auto size = static_cast<std::size_t>(length);
    // A length that reaches the buffer's size counts as a value that did not fit, and is refused
    // without being parsed.
    choice.named = size < sizeof value && ParseMidiSetting(std::string_view(value, size), choice.wanted);
    if (!choice.named) {
      char line[160];
      DescribeBadMidiSetting(std::string_view(value, size < sizeof value ? size : sizeof value - 1), line);
      Printf(io, "%s!\n", line);
    }
  }
  // A port found here leaves `named` false, which is how MidiOutStart knows that the user did not
  // ask for it in ZANDOR_MIDI.
  if (!choice.named) {
    char blaster[96];
    const int blasterLength = io.GetEnvironment(kBlasterName, blaster);
    uint16_t port = 0;
    if (blasterLength > 0 && static_cast<std::size_t>(blasterLength) < sizeof blaster &&
        ParseBlasterMidiPort(std::string_view(blaster, static_cast<std::size_t>(blasterLength)), port)) {
      choice.wanted = MidiInterface{MidiInterfaceKind::Mpu401, port};
    }
  }
  return choice;
}

MidiInterface MidiOutStart(PlatformIO& io, const MidiChoice& choice) {
  const MidiInterface& wanted = choice.wanted;
  if (wanted.kind == MidiInterfaceKind::Mpu401) {
    if (Mpu401Init(io, wanted.port)) {
      Printf(io, "Using MPU-401 at port %Xh\n", unsigned{wanted.port});
      return wanted;
    }
    // A port taken from BLASTER falls back to the parallel port without a message.
    if (choice.named) Printf(io, "No MPU-401 answers at port %Xh!\n", unsigned{wanted.port});
  }
  LptMidiInit(io, LptMidiPort);
  // Not `wanted`: after a failed MPU-401 the writes must go to the port just initialised.
  return MidiInterface{};
}

void MidiOutWriteData(PlatformIO& io, MidiInterface& midi, uint8_t byte) {
  if (midi.kind == MidiInterfaceKind::Mpu401) {
    Mpu401Send(io, midi.port, byte, midi.dropped);
  } else {
    LptMidiWriteData(io, midi.port, byte);
  }
}

void MidiOutWriteBlock(PlatformIO& io, MidiInterface& midi, uint16_t count, FarPtr source) {
  if (midi.kind == MidiInterfaceKind::Mpu401) {
    Mpu401WriteBlock(io, midi.port, count, source, midi.dropped);
  } else {
    LptMidiWriteBlock(io, midi.port, count, source);
  }
}

void MidiOutSayWhenGone(PlatformIO& io, MidiInterface& midi) {
  if (midi.kind != MidiInterfaceKind::Mpu401 || midi.dropped < kMpu401GoneAfterDrops || midi.goneTold) return;
  midi.goneTold = true;
  Printf(io, "The MPU-401 at port %Xh takes no more bytes!\n", unsigned{midi.port});
}

void MidiOutStop(PlatformIO& io, const MidiInterface& midi) {
  if (midi.kind == MidiInterfaceKind::Mpu401) Mpu401Shutdown(io, midi.port);
}

}  // namespace zandor
