#include "sound/cards.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <charconv>

#include "platform/sim/simulated_pc.h"
#include "sound/chips/ay8930.h"
#include "sound/chips/general_midi.h"
#include "sound/chips/opl.h"
#include "sound/chips/saa1099.h"
#include "sound/chips/sn76496.h"
#include "sound/text.h"
#include "stream/chip_kinds.h"

namespace zandor::sound {

namespace {

// ---- Core makers ----------------------------------------------------------------------

std::unique_ptr<ChipCore> MakeSn76496(uint32_t clockHz, uint32_t rateHz, const SoundSettings&, std::string&) {
  return std::make_unique<Sn76496>(clockHz, rateHz);
}

std::unique_ptr<ChipCore> MakeYm3812(uint32_t, uint32_t rateHz, const SoundSettings&, std::string&) {
  // The core is given a mode and the output rate but not the row's clock, so editing clockHz in
  // the adlib row changes nothing here; the same holds for sb16.
  return std::make_unique<OplCore>(OplMode::Opl2, rateHz);
}

std::unique_ptr<ChipCore> MakeYmf262(uint32_t, uint32_t rateHz, const SoundSettings&, std::string&) {
  return std::make_unique<OplCore>(OplMode::Opl3, rateHz);
}

std::unique_ptr<ChipCore> MakeSaa1099(uint32_t clockHz, uint32_t rateHz, const SoundSettings&, std::string&) {
  return std::make_unique<Saa1099>(clockHz, rateHz);
}

std::unique_ptr<ChipCore> MakeAy8930(uint32_t clockHz, uint32_t rateHz, const SoundSettings&, std::string&) {
  return std::make_unique<Ay8930>(clockHz, rateHz);
}

std::unique_ptr<ChipCore> MakeGeneralMidi(uint32_t, uint32_t rateHz, const SoundSettings& settings,
                                          std::string& problem) {
  // Only a regular file is given to the loader: a FIFO or a device would
  // block it, or feed it without end.
  struct stat info {};
  const bool file = ::stat(settings.soundfont.c_str(), &info) == 0 && S_ISREG(info.st_mode);
  auto synth = file ? std::make_unique<GeneralMidiSynth>(settings.soundfont.c_str(), rateHz) : nullptr;
  if (synth && synth->Ready()) return synth;
  if (synth && !synth->LibraryProblem().empty()) {
    problem = Join({"cannot load FluidSynth (", synth->LibraryProblem(), "); MIDI stays silent"});
    return nullptr;
  }
  problem = Join(
      {"ZANDOR_SOUNDFONT: cannot load the soundfont \"", EscapedForEcho(settings.soundfont), "\"; MIDI stays silent"});
  return nullptr;
}

// ---- The cards ------------------------------------------------------------------------

// The PSG of the Tandy 1000 and PCjr: one write-only data port.
constexpr std::array<CardPort, 1> kTandyPorts{{{0, 0, 0}}};
// The busy times of the FM chips, in master clocks, from their data sheets:
// the YM3812 takes 12 after an address write (3.35 us at 3.58 MHz) and 84
// after a data write (23.5 us); the YMF262 32 after either (2.24 us at
// 14.32 MHz).
constexpr uint16_t kYm3812AddressBusy = 12;
constexpr uint16_t kYm3812DataBusy = 84;
constexpr uint16_t kYmf262Busy = 32;
constexpr uint32_t kYm3812Clock = 3579545;
constexpr uint32_t kYmf262Clock = 14318180;

// The program's waits (the chip-kind table's status-port reads, each one bus
// cycle of the simulated PC) last at least the chip's busy time.
constexpr bool WaitsCover(ChipKind kind, uint16_t addressBusy, uint16_t dataBusy, uint32_t clockHz) {
  const ChipKindRow& row = kChipKindTable[static_cast<int>(kind)];
  const auto covers = [&](uint8_t reads, uint16_t busy) {
    return uint64_t{reads} * kBusCycleClocks * clockHz >= uint64_t{busy} * kPitClockHz;
  };
  return covers(row.addressWait, addressBusy) && covers(row.dataWait, dataBusy);
}
static_assert(WaitsCover(ChipKind::YM3812, kYm3812AddressBusy, kYm3812DataBusy, kYm3812Clock));
static_assert(WaitsCover(ChipKind::YMF262Port0, kYmf262Busy, kYmf262Busy, kYmf262Clock));
static_assert(WaitsCover(ChipKind::YMF262Port1, kYmf262Busy, kYmf262Busy, kYmf262Clock));

// AdLib: address and data of the YM3812.
constexpr std::array<CardPort, 2> kAdlibPorts{
    {{0, 0, 0, false, kYm3812AddressBusy}, {1, 0, 1, false, kYm3812DataBusy}}};
// Sound Blaster 16: the YMF262's two banks at 220h-223h, and again at 388h-38Bh.
constexpr std::array<CardPort, 8> kSb16Ports{{{0, 0, 0, false, kYmf262Busy},
                                              {1, 0, 1, false, kYmf262Busy},
                                              {2, 0, 2, false, kYmf262Busy},
                                              {3, 0, 3, false, kYmf262Busy},
                                              {0x388, 0, 0, true, kYmf262Busy},
                                              {0x389, 0, 1, true, kYmf262Busy},
                                              {0x38A, 0, 2, true, kYmf262Busy},
                                              {0x38B, 0, 3, true, kYmf262Busy}}};
// Creative Music System: per SAA1099, data at the even port, address at the odd one.
constexpr std::array<CardPort, 4> kCmsPorts{{{0, 0, 0}, {1, 0, 1}, {2, 1, 0}, {3, 1, 1}}};
// AY8930: the register number at the base, the data 4 ports up.
constexpr std::array<CardPort, 2> kAy8930Ports{{{0, 0, 0}, {4, 0, 1}}};

// Name, what it holds, base, @PORT, maker, clock, cores, ports, gain. A card
// with two chips halves its gain, so that both at full scale stay below clipping.
const std::array<CardRow, 5> kCardTable{{
    {"tandy", "SN76496 at 3,579,545 Hz", 0x00C0, true, &MakeSn76496, 3579545, 1, kTandyPorts, 0.7f},
    {"adlib", "YM3812 at 3,579,545 Hz", 0x0388, false, &MakeYm3812, kYm3812Clock, 1, kAdlibPorts, 0.7f},
    {"sb16", "YMF262 at 14,318,180 Hz", 0x0220, false, &MakeYmf262, kYmf262Clock, 1, kSb16Ports, 0.7f},
    {"cms", "two SAA1099 at 7,159,090 Hz", 0x0220, false, &MakeSaa1099, 7159090, 2, kCmsPorts, 0.35f},
    {"ay8930", "AY8930 at 1,789,773 Hz", 0x0220, false, &MakeAy8930, 1789773, 1, kAy8930Ports, 0.7f},
}};

// An MPU-401 in UART mode, in front of the same synthesizer; not a row of the
// table, as it holds no chip: the sound system makes it (mpu401_card.h).
constexpr std::array<CardPort, 2> kMpu401Ports{{{0, 0, 0}, {1, 0, 1}}};
// The maker is null and the core count 0, yet FindCard() returns this row, so code that builds
// cores from a found row must set it apart first.
constexpr CardRow kMpu401{
    "mpu401", "MPU-401 (UART mode) to the General MIDI synthesizer", 0x0330, true, nullptr, 0, 0, kMpu401Ports, 0.7f};

// FluidSynth behind the parallel-port MIDI interface.
constexpr CardRow kMidiSynth{"midi", "General MIDI synthesizer (FluidSynth)", 0, false, &MakeGeneralMidi, 0, 1, {},
                             0.7f};

// Upper-case digits without prefix or leading zeros: 0x00C0 gives "C0". A 16-bit value needs at
// most four digits, so the buffer cannot run out.
std::string Hex(uint16_t value) {
  std::array<char, 8> text{};
  const auto [end, error] = std::to_chars(text.data(), text.data() + text.size(), value, 16);
  std::string out(text.data(), end);
  std::transform(out.begin(), out.end(), out.begin(), [](char c) { return c >= 'a' && c <= 'f' ? c - 'a' + 'A' : c; });
  return out;
}

// Gives "tandy[@PORT], adlib, sb16, cms, ay8930, mpu401[@PORT]"; the MPU-401 is added separately
// because CardTable() does not hold it.
std::string CardNames() {
  std::string names;
  const auto name = [&](const CardRow& row) {
    if (!names.empty()) names += ", ";
    names.append(row.name);
    if (row.settableBase) names += "[@PORT]";
  };
  for (const CardRow& row : CardTable()) name(row);
  name(kMpu401);
  return names;
}

enum class PortText { Good, NotHex, OutOfRange };

// A port in hex, 0 to FFFF; leading zeros are allowed.
PortText ParseHexPort(std::string_view text, uint16_t& port) {
  uint64_t value = 0;
  for (const char c : text) {
    unsigned digit = 0;
    const auto [end, error] = std::from_chars(&c, &c + 1, digit, 16);
    if (error != std::errc{} || end != &c + 1) return PortText::NotHex;
    value = std::min<uint64_t>(value * 16 + digit, 0x10000);
  }
  if (text.empty()) return PortText::NotHex;
  if (value > 0xFFFF) return PortText::OutOfRange;
  port = static_cast<uint16_t>(value);
  return PortText::Good;
}

bool SameLetters(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

// A settable base is shown even when it is the default, so plain "tandy" reads "tandy@C0".
std::string Label(const CardChoice& card) {
  const CardRow* row = FindCard(card.name);
  std::string label = card.name;
  if (row != nullptr && row->settableBase) label = Join({label, "@", Hex(card.base)});
  return label;
}

}  // namespace

std::span<const CardRow> CardTable() { return kCardTable; }

const CardRow* FindCard(std::string_view name) {
  for (const CardRow& row : kCardTable) {
    if (SameLetters(row.name, name)) return &row;
  }
  return SameLetters(kMpu401.name, name) ? &kMpu401 : nullptr;
}

const CardRow* MidiSynthRow() { return &kMidiSynth; }

const CardRow* Mpu401Row() { return &kMpu401; }

std::vector<uint16_t> PortsOf(const CardRow& row, uint16_t base) {
  std::vector<uint16_t> ports;
  for (const CardPort& port : row.ports) {
    // For sb16 at 220h this gives 220h to 223h, then 388h to 38Bh. The cast would wrap a sum past
    // FFFFh, which ParseCardList() rules out beforehand.
    ports.push_back(port.fixed ? port.offset : static_cast<uint16_t>(base + port.offset));
  }
  return ports;
}

bool ClearOfMachinePorts(const CardChoice& card, std::span<const PortRange> reserved, std::string& error) {
  const CardRow* row = FindCard(card.name);
  if (row == nullptr) return true;
  for (const uint16_t port : PortsOf(*row, card.base)) {
    for (const PortRange& range : reserved) {
      if (range.Holds(port)) {
        error = Join({Label(card), " would sit on port ", Hex(port), "h, which the machine itself uses"});
        return false;
      }
    }
  }
  return true;
}

bool ParseCardList(std::string_view text, std::span<const PortRange> reserved, std::vector<CardChoice>& cards,
                   std::string& error) {
  std::vector<CardChoice> parsed;
  std::array<int16_t, 0x10000> owner;  // index of the card on each port, -1 for none
  owner.fill(-1);
  while (true) {
    const std::size_t comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    const std::size_t at = item.find('@');
    const std::string_view name = item.substr(0, at);
    const CardRow* row = FindCard(name);
    if (row == nullptr) {
      error = Join({"unknown card \"", EscapedForEcho(item), "\" (the cards: ", CardNames(), ", or auto)"});
      return false;
    }
    CardChoice card{std::string(row->name), row->defaultBase};
    if (at != std::string_view::npos) {
      if (!row->settableBase) {
        error = Join({"the ", row->name, " card has fixed ports: \"", EscapedForEcho(item), "\""});
        return false;
      }
      const PortText port = ParseHexPort(item.substr(at + 1), card.base);
      if (port != PortText::Good) {
        error = Join({"\"", EscapedForEcho(item),
                      port == PortText::NotHex ? "\" does not give a port in hex" : "\" gives a port past FFFFh"});
        return false;
      }
    }
    for (const CardPort& port : row->ports) {
      if (!port.fixed && card.base + port.offset > 0xFFFF) {
        error = Join({"\"", EscapedForEcho(item), "\" would reach past port FFFFh"});
        return false;
      }
    }
    if (!ClearOfMachinePorts(card, reserved, error)) return false;
    for (const uint16_t port : PortsOf(*row, card.base)) {
      if (owner[port] >= 0) {
        error = Join({Label(parsed[static_cast<std::size_t>(owner[port])]), " and ", Label(card), " both claim port ",
                      Hex(port), "h"});
        return false;
      }
      owner[port] = static_cast<int16_t>(parsed.size());
    }
    parsed.push_back(card);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  cards = std::move(parsed);
  return true;
}

std::string DescribeCards(const std::vector<CardChoice>& cards) {
  std::string text;
  for (const CardChoice& card : cards) {
    if (!text.empty()) text += ", ";
    text += Label(card);
  }
  return text;
}

}  // namespace zandor::sound
