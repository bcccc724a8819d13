#include "dos/dosbox_run.h"

#include <fstream>

namespace zandor::test {

namespace fs = std::filesystem;

namespace {

std::string Configuration(const fs::path& folder, const std::vector<std::string>& commands, DosSound sound,
                          const std::string& mpu401, unsigned cycles) {
  const bool tandy = sound == DosSound::Tandy;
  const char* sbtype = sound == DosSound::Opl3 ? "sb16" : sound == DosSound::GameBlaster ? "gb" : "none";
  std::string conf;
  conf += "[sdl]\noutput=surface\n";
  conf += "[dosbox]\nmachine=svga_s3\nmemsize=16\n";
  // A fixed pace keeps the runs alike from machine to machine.
  conf += "[cpu]\ncore=dynamic\ncycles=fixed " + std::to_string(cycles) + "\n";
  conf += std::string("[mixer]\nnosound=") + (sound == DosSound::None ? "true" : "false") +
          "\nrate=44100\nblocksize=1024\nprebuffer=20\n";
  conf += "[midi]\nmpu401=" + mpu401 + "\nmididevice=none\n";
  // DOSBox renders the Game Blaster at the OPL rate; its SAA1099s sound at
  // their pitch when that rate is their own, 7,159,090 Hz / 256.
  conf += std::string("[sblaster]\nsbtype=") + sbtype +
          "\nsbbase=220\nirq=7\ndma=1\nhdma=5\noplmode=" + (sound == DosSound::Opl3 ? "opl3" : "auto") +
          "\noplrate=" + (sound == DosSound::GameBlaster ? "27965" : "44100") + "\n";
  conf += "[gus]\ngus=false\n";
  conf += std::string("[speaker]\npcspeaker=false\ntandy=") + (tandy ? "on" : "off") +
          "\ntandyrate=44100\ndisney=false\n";
  conf += "[dos]\nxms=true\nems=false\numb=false\n";
  conf += "[autoexec]\nmount c \"" + folder.string() + "\"\nc:\n";
  for (const std::string& command : commands) conf += command + "\n";
  conf += "exit\n";
  return conf;
}

}  // namespace

DosBoxResult RunDosBox(const fs::path& folder, const std::vector<std::string>& commands, DosSound sound,
                       unsigned timeoutSeconds, const std::string& mpu401, unsigned cycles) {
  fs::copy_file(ZANDOR_DOS_EXE, folder / "ZANDOR.EXE", fs::copy_options::overwrite_existing);
  fs::copy_file(CLOCK_COM, folder / "CLOCK.COM", fs::copy_options::overwrite_existing);
  fs::copy_file(SCREEN_COM, folder / "SCREEN.COM", fs::copy_options::overwrite_existing);
  fs::copy_file(SPAN_COM, folder / "SPAN.COM", fs::copy_options::overwrite_existing);
  // The configuration and the capture lie outside the mounted folder.
  const fs::path conf = folder.parent_path() / (folder.filename().string() + ".conf");
  const fs::path capture = folder.parent_path() / (folder.filename().string() + ".raw");
  {
    std::ofstream out(conf);
    out << Configuration(folder, commands, sound, mpu401, cycles);
  }
  // Without a video driver DOSBox would draw into the terminal and never end;
  // HOME keeps it from writing a folder of its own into the user's.
  std::map<std::string, std::string> environment{
      {"SDL_VIDEODRIVER", "dummy"},
      {"HOME", folder.parent_path().string()},
  };
  if (sound == DosSound::None) {
    environment["SDL_AUDIODRIVER"] = "dummy";
  } else {
    environment["SDL_AUDIODRIVER"] = "disk";
    environment["SDL_DISKAUDIOFILE"] = capture.string();
    environment["SDL_DISKAUDIODELAY"] = "23";
  }
  DosBoxResult result;
  result.process = RunProcess(DOSBOX_BINARY, {"-conf", conf.string()}, environment, timeoutSeconds);
  if (sound != DosSound::None) {
    const Bytes raw = fs::exists(capture) ? ReadBytes(capture) : Bytes{};
    result.capture.rate = 44100;
    result.capture.channels = 2;
    result.capture.samples.resize(raw.size() / 2);
    for (std::size_t i = 0; i < result.capture.samples.size(); ++i) {
      result.capture.samples[i] = static_cast<int16_t>(raw[2 * i] | raw[2 * i + 1] << 8);
    }
    result.capture.ok = !raw.empty();
    fs::remove(capture);
  }
  fs::remove(conf);
  return result;
}

// A character and its attribute for each place.
std::vector<std::string> ScreenRows(const fs::path& dump) {
  const Bytes screen = ReadBytes(dump);
  std::vector<std::string> rows;
  for (std::size_t row = 0; row * 160 + 160 <= screen.size(); ++row) {
    std::string text;
    for (std::size_t column = 0; column < 80; ++column) text += static_cast<char>(screen[row * 160 + column * 2]);
    rows.push_back(text);
  }
  return rows;
}

std::string WithoutCarriageReturns(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

}  // namespace zandor::test
