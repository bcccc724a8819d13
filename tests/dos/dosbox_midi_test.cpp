// Every MIDI file of the tests and the examples, converted by ZANDOR.EXE in
// DOSBox and by the simulated PC: the same console and the same OUT.PRE, byte
// for byte. One DOSBox run carries them all but the longest, which plays for
// 25 seconds and has a run of its own beside it. (The console check carries the tests' other MIDI files: the two-track
// song, the tempo sweeps, the 450-track file and the compressed ones.)
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "dos/dosbox_run.h"
#include "midi/dense_midi.h"
#include "stream/stream_format.h"
#include "support/midi_files.h"
#include "support/smf_builder.h"
#include "support/test_support.h"

namespace zandor::test {
namespace {

namespace fs = std::filesystem;

// The MIDI files (plain or gzip-compressed) in the examples and the fuzzing
// seeds and regressions, in name order, so that a file added there is checked too.
std::vector<MidiCase> FilesIn(const fs::path& folder) {
  std::vector<fs::path> paths;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    if (entry.is_regular_file() && name.find(".mid") != std::string::npos) paths.push_back(entry.path());
  }
  std::sort(paths.begin(), paths.end());
  std::vector<MidiCase> cases;
  for (const fs::path& path : paths) cases.push_back({path.string(), ReadBytes(path)});
  return cases;
}

std::vector<MidiCase> MidiCases() {
  std::vector<MidiCase> cases{
      // Chords of 32 tracks on sixteenths, controllers, pitch bends, System
      // Exclusive messages, running status: frames of more than 255 bytes.
      {"32 dense tracks", GenerateDenseMidiFile(0x32DE45E, 32, 16).smf},
      {"36 tracks on every beat", ThirtySixTracksOnEveryBeat()},
      {"conductor, piano and drums", ConductorPianoDrums()},
      // At division 105, around the most a frame holds.
      {"a burst", UnitTimeFile(BurstTrack())},
      {"a System Exclusive message of 600 bytes", UnitTimeFile(SysEx600ThenNotes90000Apart())},
      {"a frame of exactly 255 bytes", UnitTimeFile(FrameOfExactly255Bytes())},
      {"one note, its program and its end", OneNote(80, 69, 30000)},
      {"the square lead's A4", SquareLeadA4()},
      {"middle C and its Note Off", MiddleCNoteOff()},
      {"middle C and its Note On of velocity 0", MiddleCVelocityZero()},
      {"twelve rising notes", TwelveRisingNotes()},
      {"a track of nothing but its end", EmptyTrack()},
      {"2,049 tracks", TracksPastTheClamp()},
      {"a track across 64 KB", BuildSmf(Smf{.tracks = {TrackAcross64KBoundary()}})},
      // Refused on both: no real-mode PC holds the track.
      {"a track of 20 MB", BuildSmf(Smf{.tracks = {Bytes(20'000'000, 0x00)}})},
  };
  for (MidiCase& c : TunedA4s()) cases.push_back(std::move(c));
  for (const char* folder : {EXAMPLES_FOLDER, MIDI_SEEDS_FOLDER, MIDI_REGRESSIONS_FOLDER}) {
    for (MidiCase& c : FilesIn(folder)) cases.push_back(std::move(c));
  }
  return cases;
}

// The largest MIDI group of a stream that holds MIDI alone: after the header,
// the first delay word, then a count, its bytes and a delay word per frame.
std::size_t LargestGroup(const Bytes& stream) {
  std::size_t largest = 0;
  for (std::size_t at = kPrevHeaderSize + 2; at < stream.size(); at += 1 + stream[at] + 2) {
    largest = std::max<std::size_t>(largest, stream[at]);
  }
  return largest;
}

// Converts every case on the simulated PC and, in one DOSBox run, with
// ZANDOR.EXE, and expects the same console, the same OUT.PRE or none on both.
// Returns the largest MIDI group of the simulated PC's streams.
std::size_t ExpectTheSameOnBothMachines(const std::vector<MidiCase>& cases) {
  const auto dosName = [](std::size_t i, const char* extension) {
    std::string name = std::to_string(i);
    name.insert(0, 1, 'M');
    return name.append(extension);
  };

  ScratchDir sim;
  std::vector<std::string> simOutputs;
  std::vector<bool> simWritten;
  std::size_t largestGroup = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    WriteBytes(dosName(i, ".MID"), cases[i].file);
    fs::remove("out.pre");
    simOutputs.push_back(RunZandor({dosName(i, ".MID")}, {}, 60).out);
    simWritten.push_back(fs::exists("out.pre"));
    if (simWritten.back()) {
      fs::rename("out.pre", dosName(i, ".PRE"));
      largestGroup = std::max(largestGroup, LargestGroup(ReadBytes(dosName(i, ".PRE"))));
    }
  }

  ScratchDir dos;
  std::vector<std::string> commands;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    WriteBytes(dos.path() / dosName(i, ".MID"), cases[i].file);
    // A file that is refused leaves no OUT.PRE behind it.
    commands.push_back("IF EXIST OUT.PRE DEL OUT.PRE");
    commands.push_back("ZANDOR.EXE " + dosName(i, ".MID") + " > " + dosName(i, ".TXT"));
    commands.push_back("IF EXIST OUT.PRE COPY OUT.PRE " + dosName(i, ".PRE") + " > NUL");
  }
  const DosBoxResult run = RunDosBox(dos.path(), commands);
  EXPECT_EQ(run.process.exitStatus, 0) << run.process.err;

  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    if (!fs::exists(dos.path() / dosName(i, ".TXT"))) {
      ADD_FAILURE() << "ZANDOR.EXE did not run";
      continue;
    }
    EXPECT_EQ(WithoutCarriageReturns(ReadText(dos.path() / dosName(i, ".TXT"))), simOutputs[i]);
    const fs::path dosStream = dos.path() / dosName(i, ".PRE");
    EXPECT_EQ(fs::exists(dosStream), simWritten[i]);
    if (simWritten[i] && fs::exists(dosStream)) {
      EXPECT_EQ(ReadBytes(dosStream), ReadBytes(sim.path() / dosName(i, ".PRE")));
    }
  }
  return largestGroup;
}

TEST(DosBox, EveryMidiFileGivesTheSimulatedPcsOutPre) {
  const std::vector<MidiCase> cases = MidiCases();
  ASSERT_GE(cases.size(), 21u);
  EXPECT_EQ(ExpectTheSameOnBothMachines(cases), 255u) << "frames of more than 255 bytes, sent in pieces";
}

// 200 notes of an eighth of a second: a run of its own, in parallel with the
// one above.
TEST(DosBox, TwoHundredNotesGiveTheSimulatedPcsOutPre) {
  // At each instant the Note Off goes out as a Note On of velocity 0 (key,
  // 00), and the next Note On (key, 64) shares its running status, which
  // carries over from the frame before: 4 bytes.
  EXPECT_EQ(ExpectTheSameOnBothMachines({{"two hundred notes", TwoHundredNotes()}}), 4u);
}

}  // namespace
}  // namespace zandor::test
