// Converts a large generated VGM file into "out.pre" through the simulated PC.
//
// Two inputs of 64 MB each (ZANDOR_BENCH_VGM_MB changes the size) are
// generated once into a temporary directory, both for a machine with an
// SN76489, a YM3812 and a YMF262, with SN76489, YM3812 and YMF262 writes mixed
// with every kind of wait (0x61 short and long, 0x62, 0x63, 0x70 to 0x7F):
//
//  - "tune": laid out as register logs are: per 60 Hz or 50 Hz frame a burst
//    of writes per chip, then the frame's wait; passages with fine waits of a
//    few samples between single writes; now and then a pause of a second.
//  - "shuffled": every command drawn at random, one after the other: no two
//    commands alike in a row, the hardest case for the host's branch
//    predictor and the one with the most frames per byte.
//
// The figure is bytes of VGM input per second. BM_ReadInputByteByByte reads
// the same input through the simulated PC and does nothing else: the floor
// that the platform's GetByte sets.
//
// The tune is also compressed with zlib at level 9 ("tune.vgz"):
// BM_CompressedTuneAgainstPlain converts it, the plain file, and decompresses
// it once with zlib, and counter `vgz_vs_budget` is the compressed file's
// time over the other two together (at most 1 is the target).
// BM_InflateOursAgainstZlib decompresses it with ZANDOR.EXE's own reader,
// built for the host, and with zlib alone, both into a 64 KB buffer;
// counter `speed_vs_zlib` is ours over zlib's (at least 0.5 is the target).
// Its second input is as compressible as published files are (about 7 to
// 1): 48 MB of YM3812 and SN76489 frames whose values change slowly.
//
// BM_MegaDrivePlainAgainstVgz converts a Mega Drive log of 1.5 MB as it is
// and gzip-compressed, in turn: a PCM data block, YM2612 writes, its DAC
// fed through the data-bank waits 0x80 to 0x8F, and an SN76489 part. Every
// YM2612 write is a command the converter skips, so this is the file that
// shows what a skipped command costs; counter `plain_vs_vgz` is the plain
// file's time over the compressed one's (at most 1 is the target).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <ctime>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "driver/program_state.h"
#include "gzip_harness.h"
#include "platform/dos/inflate.h"
#include "platform/sim/simulated_pc.h"
#include "vgm/vgm_converter.h"

namespace {

namespace fs = std::filesystem;

class BenchDir {
 public:
  BenchDir() : path_(fs::temp_directory_path() / ("zandor-bench-vgm-" + std::to_string(::getpid()))) {
    fs::create_directories(path_);
  }
  ~BenchDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void PutU32(std::vector<uint8_t>& bytes, std::size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Writes whole commands to a VGM 1.51 file until it holds about `bytes`.
class VgmWriter {
 public:
  VgmWriter(const fs::path& path, uint64_t bytes) : out_(path, std::ios::binary | std::ios::trunc), limit_(bytes) {
    std::vector<uint8_t> header(0x80, 0);
    PutU32(header, 0x00, 0x206D6756);  // "Vgm "
    PutU32(header, 0x08, 0x151);
    PutU32(header, 0x0C, 3579545);      // SN76489
    PutU32(header, 0x34, 0x80 - 0x34);  // the data start at 0x80
    PutU32(header, 0x50, 3579545);      // YM3812
    PutU32(header, 0x5C, 14318180);     // YMF262
    block_ = header;
  }

  bool Full() const { return written_ + block_.size() + 4 >= limit_; }
  void Command(std::initializer_list<uint8_t> bytes) {
    block_.insert(block_.end(), bytes);
    if (block_.size() >= (1u << 20)) Drain();
  }
  uint64_t Finish() {
    block_.push_back(0x66);
    Drain();
    return written_;
  }

 private:
  void Drain() {
    out_.write(reinterpret_cast<const char*>(block_.data()), static_cast<std::streamsize>(block_.size()));
    written_ += block_.size();
    block_.clear();
  }

  std::ofstream out_;
  uint64_t limit_;
  uint64_t written_ = 0;
  std::vector<uint8_t> block_;
};

uint8_t Byte(std::mt19937& random) { return static_cast<uint8_t>(random()); }

// A long wait: up to 65535 samples, beyond the table of 4096.
void LongWait(VgmWriter& vgm, std::mt19937& random) { vgm.Command({0x61, Byte(random), Byte(random)}); }

uint64_t WriteTune(const fs::path& path, uint64_t bytes) {
  VgmWriter vgm(path, bytes);
  std::mt19937 random(1987);
  auto burst = [&](uint8_t command, uint32_t most) {
    for (uint32_t n = random() % (most + 1); n > 0; --n) {
      if (command == 0x50) {
        vgm.Command({0x50, Byte(random)});
      } else {
        vgm.Command({command, Byte(random), Byte(random)});
      }
    }
  };
  for (uint32_t passage = 0; !vgm.Full(); ++passage) {
    if (passage % 4 != 3) {
      // Frame-rate music: 256 frames of 60 Hz (or 50 Hz) bursts.
      const bool pal = passage % 8 == 1;
      for (int frame = 0; frame < 256 && !vgm.Full(); ++frame) {
        burst(0x50, 4);
        burst(0x5A, 9);
        burst(0x5E, 12);
        burst(0x5F, 6);
        if (frame % 64 == 63) {
          vgm.Command({0x61, 0xDF, 0x02});  // 735 samples, spelt out
        } else {
          vgm.Command({pal ? uint8_t{0x63} : uint8_t{0x62}});
        }
      }
    } else {
      // Fine timing: single writes a few samples apart.
      for (int step = 0; step < 1024 && !vgm.Full(); ++step) {
        burst(random() % 2 ? 0x50 : 0x5E, 2);
        if (random() % 4 == 0) {
          vgm.Command({0x61, Byte(random), static_cast<uint8_t>(random() % 16)});  // below 4096 samples
        } else {
          vgm.Command({static_cast<uint8_t>(0x70 + random() % 16)});
        }
      }
    }
    if (passage % 16 == 15) LongWait(vgm, random);
  }
  return vgm.Finish();
}

uint64_t WriteShuffled(const fs::path& path, uint64_t bytes) {
  VgmWriter vgm(path, bytes);
  std::mt19937 random(1987);
  while (!vgm.Full()) {
    const uint32_t pick = random() % 100;
    const uint8_t r = Byte(random);
    const uint8_t v = Byte(random);
    if (pick < 25) {
      vgm.Command({0x50, v});
    } else if (pick < 45) {
      vgm.Command({0x5A, r, v});
    } else if (pick < 60) {
      vgm.Command({0x5E, r, v});
    } else if (pick < 72) {
      vgm.Command({0x5F, r, v});
    } else if (pick < 84) {
      vgm.Command({static_cast<uint8_t>(0x70 + (v & 0x0F))});
    } else if (pick < 88) {
      vgm.Command({0x62});
    } else if (pick < 91) {
      vgm.Command({0x63});
    } else if (pick < 99) {
      vgm.Command({0x61, v, static_cast<uint8_t>(r & 0x0F)});
    } else {
      LongWait(vgm, random);
    }
  }
  return vgm.Finish();
}

// A Mega Drive log of about `bytes`: a 32 KB PCM block, then 60 Hz frames of
// YM2612 register writes and SN76489 writes, every other second with a drum
// on the DAC (a data-bank wait of 2 samples for each of its bytes, a YM2612
// write now and then in between).
uint64_t WriteMegaDrive(const fs::path& path, uint64_t bytes) {
  std::vector<uint8_t> file(0x100, 0);
  PutU32(file, 0x00, 0x206D6756);  // "Vgm "
  PutU32(file, 0x08, 0x160);
  PutU32(file, 0x0C, 3579545);       // SN76489
  PutU32(file, 0x2C, 7670453);       // YM2612
  PutU32(file, 0x34, 0x100 - 0x34);  // the data start at 0x100
  std::mt19937 random(1991);
  const uint32_t pcm = 32768;
  file.insert(file.end(), {0x67, 0x66, 0x00, static_cast<uint8_t>(pcm), static_cast<uint8_t>(pcm >> 8), 0, 0});
  for (uint32_t i = 0; i < pcm; ++i) file.push_back(Byte(random));
  for (uint32_t frame = 0; file.size() + 64 < bytes; ++frame) {
    for (int n = 0; n < 24; ++n) {
      file.insert(file.end(), {static_cast<uint8_t>(0x52 + n % 2), Byte(random), Byte(random)});
    }
    for (int n = 0; n < 3; ++n) file.insert(file.end(), {0x50, Byte(random)});
    if (frame / 60 % 2 == 1) {
      file.insert(file.end(), {0xE0, 0, 0, 0, 0});  // the data bank from its start
      for (int sample = 0; sample < 367; ++sample) {
        file.push_back(0x82);
        if (sample % 16 == 15) file.insert(file.end(), {0x52, 0x28, Byte(random)});
      }
    } else {
      file.push_back(0x62);
    }
  }
  file.push_back(0x66);
  PutU32(file, 0x04, static_cast<uint32_t>(file.size() - 4));
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  return file.size();
}

uint64_t BenchBytes() {
  const char* mb = std::getenv("ZANDOR_BENCH_VGM_MB");
  return (mb != nullptr ? std::strtoull(mb, nullptr, 10) : 64) << 20;
}

long PeakRssKB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

std::vector<uint8_t> ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The file compressed by zlib at level 9 into `to`; its bytes.
std::vector<uint8_t> WriteCompressed(const fs::path& from, const fs::path& to) {
  const std::vector<uint8_t> out = zandor::fuzz::CompressWithZlib(ReadAll(from), 9, Z_DEFAULT_STRATEGY);
  std::ofstream(to, std::ios::binary)
      .write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
  return out;
}

// YM3812 and SN76489 frames whose values change slowly, compressed.
std::vector<uint8_t> SlowlyChanging() {
  std::vector<uint8_t> content;
  for (uint32_t frame = 0; content.size() < (48u << 20); ++frame) {
    for (uint8_t channel = 0; channel < 8; ++channel) {
      content.insert(
          content.end(),
          {0x5A, static_cast<uint8_t>(0xA0 + channel), static_cast<uint8_t>(frame / 4 * 3 + channel * 5), 0x5A,
           static_cast<uint8_t>(0xB0 + channel), static_cast<uint8_t>(0x20 | ((frame / 16 + channel) & 0x1F))});
    }
    content.insert(content.end(), {0x50, static_cast<uint8_t>(0x90 | (frame & 15)), 0x62});
  }
  return zandor::fuzz::CompressWithZlib(content, 9, Z_DEFAULT_STRATEGY);
}

// The generated inputs, made once per run of the benchmark program.
struct Inputs {
  BenchDir dir;
  uint64_t tuneSize = WriteTune(dir.path() / "tune.vgm", BenchBytes());
  uint64_t shuffledSize = WriteShuffled(dir.path() / "shuffled.vgm", BenchBytes());
  std::vector<uint8_t> compressedTune = WriteCompressed(dir.path() / "tune.vgm", dir.path() / "tune.vgz");
  std::vector<uint8_t> slowlyChanging = SlowlyChanging();
  uint64_t megaDriveSize = WriteMegaDrive(dir.path() / "mega-drive.vgm", 1536 << 10);
  std::vector<uint8_t> compressedMegaDrive = WriteCompressed(dir.path() / "mega-drive.vgm",
                                                             dir.path() / "mega-drive.vgz");
};

const Inputs& TheInputs() {
  static const Inputs inputs;
  fs::current_path(inputs.dir.path());
  return inputs;
}

bool ConvertOnce(const char* name, std::string& console) {
  zandor::SimulatedPC pc;
  console.clear();
  pc.CaptureConsole(&console);
  auto program = std::make_unique<zandor::ProgramState>(pc);
  const zandor::FileHandle input = pc.OpenFile(name, "rb");
  const bool wrote = zandor::PreProcessVGM(zandor::ConversionOf(*program), input, "out.pre", zandor::LoopSettings{},
                                           true);
  pc.CloseFile(input);
  return wrote;
}

void Convert(benchmark::State& state, const char* name, uint64_t size) {
  const long rssBefore = PeakRssKB();
  std::string console;
  for (auto _ : state) {
    const bool wrote = ConvertOnce(name, console);
    benchmark::DoNotOptimize(wrote);
    if (!wrote) state.SkipWithError("no output");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
  state.counters["input_MB"] = static_cast<double>(size) / (1 << 20);
  state.counters["output_MB"] = static_cast<double>(fs::file_size("out.pre")) / (1 << 20);
  state.counters["peak_rss_MB"] = static_cast<double>(PeakRssKB()) / 1024;
  state.counters["rss_growth_MB"] = static_cast<double>(PeakRssKB() - rssBefore) / 1024;
}

void BM_PreProcessVGM_Tune(benchmark::State& state) {
  const Inputs& inputs = TheInputs();
  Convert(state, "tune.vgm", inputs.tuneSize);
}
BENCHMARK(BM_PreProcessVGM_Tune)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_PreProcessVGM_Shuffled(benchmark::State& state) {
  const Inputs& inputs = TheInputs();
  Convert(state, "shuffled.vgm", inputs.shuffledSize);
}
BENCHMARK(BM_PreProcessVGM_Shuffled)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_ReadInputByteByByte(benchmark::State& state) {
  const Inputs& inputs = TheInputs();
  for (auto _ : state) {
    zandor::SimulatedPC pc;
    const zandor::FileHandle file = pc.OpenFile("tune.vgm", "rb");
    uint32_t sum = 0;
    for (int c = pc.GetByte(file); c >= 0; c = pc.GetByte(file)) sum += static_cast<uint32_t>(c);
    pc.CloseFile(file);
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * inputs.tuneSize));
}
BENCHMARK(BM_ReadInputByteByByte)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// zlib alone: the whole member into a 64 KB buffer over and over.
uint64_t InflateWithZlib(const std::vector<uint8_t>& file) {
  std::vector<uint8_t> out(1 << 16);
  z_stream z{};
  inflateInit2(&z, 15 + 16);
  z.next_in = const_cast<Bytef*>(file.data());
  z.avail_in = static_cast<uInt>(file.size());
  uint64_t total = 0;
  int status = Z_OK;
  while (status == Z_OK) {
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    status = inflate(&z, Z_NO_FLUSH);
    total += out.size() - z.avail_out;
    benchmark::DoNotOptimize(out.data());
  }
  inflateEnd(&z);
  return total;
}

uint64_t InflateWithOurs(const std::vector<uint8_t>& file, zandor::GzipBlock& block) {
  std::vector<uint8_t> out(1 << 16);
  zandor::fuzz::MemoryFile memory{file, 0, zandor::kInflateInput};
  zandor::GzipStart(block, zandor::fuzz::MemorySource(memory));
  uint64_t total = 0;
  for (uint16_t got = 1; got != 0;) {
    got = zandor::GzipRead(block, out.data(), static_cast<uint16_t>(out.size() - 1));
    total += got;
    benchmark::DoNotOptimize(out.data());
  }
  return total;
}

// The processor time of this thread, as the other figures count it.
double ThreadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void BM_CompressedTuneAgainstPlain(benchmark::State& state) {
  const Inputs& inputs = TheInputs();
  std::string console;
  double plain = 0;
  double zlib = 0;
  double compressed = 0;
  for (auto _ : state) {
    double start = ThreadSeconds();
    if (!ConvertOnce("tune.vgm", console)) state.SkipWithError("no output");
    plain += ThreadSeconds() - start;
    start = ThreadSeconds();
    benchmark::DoNotOptimize(InflateWithZlib(inputs.compressedTune));
    zlib += ThreadSeconds() - start;
    start = ThreadSeconds();
    if (!ConvertOnce("tune.vgz", console)) state.SkipWithError("no output");
    compressed += ThreadSeconds() - start;
  }
  state.counters["vgz_vs_budget"] = compressed / (plain + zlib);
  state.counters["plain_ms"] = 1000 * plain / static_cast<double>(state.iterations());
  state.counters["zlib_ms"] = 1000 * zlib / static_cast<double>(state.iterations());
  state.counters["vgz_ms"] = 1000 * compressed / static_cast<double>(state.iterations());
}
BENCHMARK(BM_CompressedTuneAgainstPlain)->Unit(benchmark::kMillisecond)->MinTime(4.0);

void BM_MegaDrivePlainAgainstVgz(benchmark::State& state) {
  const Inputs& inputs = TheInputs();
  std::string console;
  double plain = 0;
  double compressed = 0;
  for (auto _ : state) {
    double start = ThreadSeconds();
    if (!ConvertOnce("mega-drive.vgm", console)) state.SkipWithError("no output");
    plain += ThreadSeconds() - start;
    start = ThreadSeconds();
    if (!ConvertOnce("mega-drive.vgz", console)) state.SkipWithError("no output");
    compressed += ThreadSeconds() - start;
  }
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["plain_vs_vgz"] = plain / compressed;
  state.counters["plain_ms"] = 1000 * plain / iterations;
  state.counters["vgz_ms"] = 1000 * compressed / iterations;
  state.counters["plain_MB_per_s"] = static_cast<double>(inputs.megaDriveSize) * iterations / plain / (1 << 20);
}
BENCHMARK(BM_MegaDrivePlainAgainstVgz)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_InflateOursAgainstZlib(benchmark::State& state) {
  const Inputs& inputs = TheInputs();
  const std::vector<uint8_t>& file = state.range(0) == 0 ? inputs.compressedTune : inputs.slowlyChanging;
  const auto block = std::make_unique<zandor::GzipBlock>();
  double ours = 0;
  double zlib = 0;
  uint64_t content = 0;
  for (auto _ : state) {
    double start = ThreadSeconds();
    content = InflateWithOurs(file, *block);
    ours += ThreadSeconds() - start;
    start = ThreadSeconds();
    if (InflateWithZlib(file) != content) state.SkipWithError("the readers disagree on the size");
    zlib += ThreadSeconds() - start;
  }
  const auto megabytes = static_cast<double>(state.iterations() * content) / (1 << 20);
  state.SetLabel(state.range(0) == 0 ? "tune" : "slowly changing");
  state.counters["speed_vs_zlib"] = zlib / ours;
  state.counters["ours_MB_per_s"] = megabytes / ours;
  state.counters["zlib_MB_per_s"] = megabytes / zlib;
  state.counters["ratio"] = static_cast<double>(content) / static_cast<double>(file.size());
}
BENCHMARK(BM_InflateOursAgainstZlib)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(4.0);

}  // namespace

BENCHMARK_MAIN();
