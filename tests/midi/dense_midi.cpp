/*
 * Builds a Standard MIDI File from a seed and measures a converted stream against it. The
 * generator collects each track's messages at absolute ticks, has them sorted and delta-encoded,
 * and gathers the ticks of all tracks in one sorted list. The measurement walks the stream frame
 * by frame and pairs the nth message it completes with the nth tick of that list, so it compares
 * number and timing, not contents.
 */
#include "dense_midi.h"

#include <algorithm>
#include <random>

namespace zandor::test {
namespace {

constexpr uint16_t kDivision = 480;
constexpr uint32_t kTempo = 500000;  // 120 beats a minute
constexpr uint32_t kSixteenth = kDivision / 4;

struct TimedEvent {
  uint32_t tick;
  Bytes message;  // with its status byte
};

// Sorts the caller's events in place. The stable sort keeps events of one tick in the order they
// were added, so the program change pushed first still precedes a note at tick 0.
Bytes TrackData(std::vector<TimedEvent>& events) {
  std::stable_sort(events.begin(), events.end(),
                   [](const TimedEvent& a, const TimedEvent& b) { return a.tick < b.tick; });
  Bytes out;
  uint32_t now = 0;
  uint8_t status = 0;
  for (const TimedEvent& event : events) {
    PutVarLen(out, event.tick - now);
    now = event.tick;
    const uint8_t first = event.message[0];
    const bool channel = first < 0xF0;
    auto from = event.message.begin();
    if (first == 0xF0) {
      out.push_back(0xF0);
      // The length counts what follows it, the closing F7 included: 7 for the 8-byte volume
      // message.
      PutVarLen(out, static_cast<uint32_t>(event.message.size() - 1));
      ++from;
    } else if (channel && first == status) {
      ++from;  // running status
    }
    if (channel) status = first;
    out.insert(out.end(), from, event.message.end());
  }
  out.insert(out.end(), {0x00, 0xFF, 0x2F, 0x00});
  return out;
}

}  // namespace

// Seven-bit groups are split off lowest first and written highest first, with bit 7 set on all but
// the last byte: 240 becomes 81 70. Five groups cover 32 bits, and 0 still gives one byte.
void PutVarLen(Bytes& out, uint32_t value) {
  uint8_t groups[5];
  int n = 0;
  do {
    groups[n++] = static_cast<uint8_t>(value & 0x7F);
    value >>= 7;
  } while (value != 0);
  while (n > 1) out.push_back(static_cast<uint8_t>(groups[--n] | 0x80));
  out.push_back(groups[0]);
}

void PutBig(Bytes& out, uint32_t value, int bytes) {
  for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

DenseMidiFile GenerateDenseMidiFile(uint32_t seed, int tracks, int sixteenths) {
  std::mt19937 random(seed);
  // Plain modulo on mt19937 gives the same file for a seed with any standard library; the output
  // of std::uniform_int_distribution is implementation-defined.
  auto below = [&](uint32_t n) { return static_cast<uint32_t>(random() % n); };
  auto byte = [&](uint32_t n) { return static_cast<uint8_t>(below(n)); };

  DenseMidiFile file;
  file.division = kDivision;
  file.tempo = kTempo;
  Bytes& smf = file.smf;
  smf = {'M', 'T', 'h', 'd'};
  PutBig(smf, 6, 4);
  PutBig(smf, 1, 2);
  PutBig(smf, static_cast<uint32_t>(tracks), 2);
  PutBig(smf, kDivision, 2);

  for (int t = 0; t < tracks; ++t) {
    const uint8_t channel = static_cast<uint8_t>(t % 16);
    std::vector<TimedEvent> events;
    events.push_back({0, {static_cast<uint8_t>(0xC0 | channel), byte(128)}});
    for (int step = 0; step < sixteenths; ++step) {
      const uint32_t grid = static_cast<uint32_t>(step) * kSixteenth;
      const uint32_t on = grid + below(7);  // up to 7 ms late
      // Ons fall 0 to 6 ticks into the 120-tick step and offs 60 to 70, so a chord ends before the
      // next one starts.
      const uint32_t off = grid + kSixteenth / 2 + below(11);
      const uint8_t root = static_cast<uint8_t>(36 + below(48));
      for (const uint8_t interval : {0, 4, 7}) {
        const uint8_t note = static_cast<uint8_t>(root + interval);
        // Velocity starts at 1 because a Note On with velocity 0 means Note Off, the form that
        // about half the releases below take.
        events.push_back({on, {static_cast<uint8_t>(0x90 | channel), note, static_cast<uint8_t>(1 + below(127))}});
        if (below(2) == 0) {
          events.push_back({off, {static_cast<uint8_t>(0x80 | channel), note, 0x40}});
        } else {
          events.push_back({off, {static_cast<uint8_t>(0x90 | channel), note, 0x00}});
        }
      }
      if (step % 4 == 0) events.push_back({on, {static_cast<uint8_t>(0xB0 | channel), 0x07, byte(128)}});
      if (step % 8 == 4) events.push_back({off, {static_cast<uint8_t>(0xE0 | channel), byte(128), byte(128)}});
      if (below(64) == 0) {
        // GM master volume.
        events.push_back({on, {0xF0, 0x7F, 0x7F, 0x04, 0x01, byte(128), byte(128), 0xF7}});
      }
    }
    for (const TimedEvent& event : events) file.messageTicks.push_back(event.tick);

    const Bytes data = TrackData(events);
    smf.insert(smf.end(), {'M', 'T', 'r', 'k'});
    PutBig(smf, static_cast<uint32_t>(data.size()), 4);
    smf.insert(smf.end(), data.begin(), data.end());
  }
  // The ticks were gathered track by track; pairing by position needs them in time order.
  std::sort(file.messageTicks.begin(), file.messageTicks.end());
  return file;
}

PlayTiming MeasurePlayTiming(const DenseMidiFile& file, const Bytes& stream) {
  PlayTiming timing;
  constexpr std::size_t kHeaderSize = 23;
  if (stream.size() < kHeaderSize + 2) return timing;

  // Exact times in ticks are tick × tempo × 1,193,182 / (1,000,000 × division);
  // the comparison is made on numerators over that denominator.
  const int64_t denominator = int64_t{1000000} * file.division;
  const int64_t perTick = int64_t{file.tempo} * 1193182;

  std::size_t at = kHeaderSize;
  int64_t instant = 0;   // of the frame being read, in ticks
  std::size_t next = 0;  // index into messageTicks
  int64_t earliest = INT64_MIN;
  int64_t last = 0;
  double sum = 0;
  // The parser state outlives a frame, so a message may start in one frame and end in a later one,
  // which then sets its time.
  uint8_t status = 0;
  int dataLeft = 0;
  bool inSysEx = false;
  bool extra = false;

  auto complete = [&] {
    if (next >= file.messageTicks.size()) {
      extra = true;
      return;
    }
    // At 480 ticks a beat and tempo 500000, MIDI tick 120 is due at 149147.75, so a frame at
    // 149147 plays it 0.75 ticks early.
    const int64_t early = int64_t{file.messageTicks[next++]} * perTick - instant * denominator;
    earliest = std::max(earliest, early);
    last = early;
    sum += static_cast<double>(early);
  };

  for (;;) {
    // A stream cut short returns the default result, with matched false.
    if (at + 2 > stream.size()) return timing;
    const uint32_t word = stream[at] | stream[at + 1] << 8;
    at += 2;
    if (at == stream.size()) break;  // the final delay word
    const std::size_t count = stream[at++];
    if (at + count > stream.size()) return timing;
    for (std::size_t i = 0; i < count; ++i) {
      const uint8_t b = stream[at + i];
      if (inSysEx) {
        if (b == 0xF7) {
          inSysEx = false;
          complete();
        }
      } else if (b == 0xF0) {
        inSysEx = true;
      } else if (b >= 0x80) {
        status = b;
        dataLeft = (b & 0xE0) == 0xC0 ? 1 : 2;
      } else if (status != 0) {
        if (--dataLeft == 0) {
          complete();
          // Rearmed so that further data bytes without a status byte count as the next message
          // under running status.
          dataLeft = (status & 0xE0) == 0xC0 ? 1 : 2;
        }
      }
    }
    at += count;
    // Added after the frame's bytes, because the word is the interval to the next frame.
    instant += word == 0 ? 65536 : word;
  }

  timing.messages = next;
  timing.matched = !extra && next == file.messageTicks.size() && next != 0;
  // With no message, earliest still holds INT64_MIN and the mean would divide by zero.
  if (next == 0) return timing;
  const double scale = static_cast<double>(denominator);
  timing.earliestTicks = static_cast<int64_t>(static_cast<double>(earliest) / scale);
  timing.lastEventTicks = static_cast<int64_t>(static_cast<double>(last) / scale);
  timing.meanEarlyTicks = sum / scale / static_cast<double>(next);
  return timing;
}

}  // namespace zandor::test
