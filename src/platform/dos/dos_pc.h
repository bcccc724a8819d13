// The MS-DOS machine: PlatformIO on a real-mode PC (or a PC emulator), through
// the I/O ports, the CPU's interrupt flag, INT 21h and the BIOS.
//
// Memory model: one 64 KB code segment (CS); the program's data, its working
// memory and its stack in one 64 KB segment (DS = ES = SS); large constant
// tables in a segment of their own (GS); everything else, DOS memory blocks
// and the BIOS ROM, through FS (RealModeMemory).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/dos/inflate.h"
#include "platform/platform_io.h"

namespace zandor {

class DosPC final : public PlatformIO {
 public:
  // `environment`: the segment of the program's environment block (PSP:2Ch).
  explicit DosPC(uint16_t environment);
  DosPC(const DosPC&) = delete;
  DosPC& operator=(const DosPC&) = delete;
  ~DosPC() override;

  void OutPort(uint16_t port, uint8_t value) override;
  uint8_t InPort(uint16_t port) override;
  void DisableInterrupts() override;
  void EnableInterrupts() override;
  void Halt() override;
  InterruptVector GetVector(uint8_t number) override;
  void SetVector(uint8_t number, InterruptVector handler) override;
  void PassInterrupt(InterruptVector previous) override;
  BiosRegisters CallBios(uint8_t number, BiosRegisters in) override;
  RealModeMemory& Memory() override;
  uint16_t DosAllocate(uint16_t paragraphs) override;
  void DosFree(uint16_t segment) override;
  bool DosResize(uint16_t segment, uint16_t paragraphs) override;
  uint16_t DosLargestFree() override;
  void* NearAllocate(std::size_t bytes) override;
  void NearFree(void* block) override;
  FileHandle OpenFile(const char* name, const char* mode) override;
  std::size_t ReadFile(FileHandle file, std::span<uint8_t> into) override;
  std::size_t WriteFile(FileHandle file, std::span<const uint8_t> from) override;
  bool SeekFile(FileHandle file, int64_t offset, SeekOrigin origin) override;
  int64_t TellFile(FileHandle file) override;
  void CloseFile(FileHandle file) override;
  FileHandle CreateReplacement(const char* name) override;
  bool CommitReplacement(FileHandle file) override;
  bool IsSameFile(FileHandle file, const char* name) override;
  bool IsFolder(const char* name) override;
  bool FindFirstFile(const char* pattern, std::span<char> name) override;
  bool FindNextFile(std::span<char> name) override;
  void Print(std::string_view text) override;
  void ShowTitle(std::string_view title) override;
  void ShowLength(uint64_t ticks) override;
  void ShowLoop(uint16_t passes, uint64_t loopStartTicks, uint64_t fadeStartTicks) override;
  void ShowPaused(bool paused) override;
  void ShowTrack(uint16_t number, uint16_t count) override;
  void ShowProgress() override;
  int GetEnvironment(const char* name, std::span<char> into) override;
  bool TemporaryFolder(uint8_t index, std::span<char> into) override;
  bool FolderExists(const char* path) override;
  void ShowConversion(uint8_t percent) override;

  // Puts back every vector that a program handler still holds; for the exit.
  void RestoreVectors();
  // Takes the status line off the screen; for the exit.
  void ClearStatusLine();
  // The title told last (ShowTitle), for the converter program to hand back.
  const char* ShownTitle() const { return status_.title; }
  // The segment of the program's environment block.
  uint16_t Environment() const { return environment_; }

  static constexpr int kMaxFiles = 3;  // the input, the stream being made, and one more
  static constexpr uint32_t kFileBuffer = 1024;
  static constexpr int kPathSize = 128;

  // An open file: its DOS handle and one buffer that holds either bytes read
  // ahead (Reading) or bytes not yet written (Writing).
  struct File {
    bool open = false;
    uint16_t handle = 0;
    enum class Buffer : uint8_t { Empty, Reading, Writing } state = Buffer::Empty;
    uint32_t bufferStart = 0;  // file position of buffer[0]
    uint32_t used = 0;         // bytes in the buffer
    uint32_t pos = 0;          // next byte of the buffer (Reading)
    bool failed = false;       // a write did not reach the file
    bool replacement = false;  // made by CreateReplacement, not yet committed
    // A file that begins with the gzip signature reads as its content: the
    // buffer then holds content, bufferStart is a content offset, and the
    // decompression works in a DOS block of its own, made at the first read.
    enum class Content : uint8_t { Plain, Compressed, NoRoom } content = Content::Plain;
    bool noticed = false;  // the line on its trailer has been printed
    uint16_t gzip = 0;     // the segment of that block
    // A copy of that block as it stood at the target of the last backward
    // seek (restartAt), where a seek back to it or after it goes on from;
    // 0 while there is none (or no room for one).
    uint16_t restart = 0;
    uint32_t restartAt = 0;
    char name[kPathSize] = {};     // as opened (for a replacement: the name it replaces)
    char scratch[kPathSize] = {};  // a replacement's own name
    uint8_t buffer[kFileBuffer];
  };

  // An open file crosses between ZANDOR.EXE's two programs (the player and
  // its converter program, each with a DosPC of its own) as its record, its
  // read-ahead and its decompression with it. ExportFile copies the record
  // out, false when `file` is not open; with `release` its handle is given up
  // without closing the DOS file. ImportFile puts a record back into the slot
  // of `file`, or into a free slot when `file` is none; no handle when none
  // is free.
  bool ExportFile(FileHandle file, File& into, bool release);
  FileHandle ImportFile(const File& from, FileHandle file = {});

 protected:
  int NextByte(FileHandle file) override;

 private:
  File* Find(FileHandle file);
  void Settle();
  bool Flush(File& f);
  void DropReadAhead(File& f);
  FileHandle Adopt(uint16_t handle, const char* name);
  // Bytes from the file's position on (its content, for a compressed file).
  uint32_t Fetch(File& f, uint8_t* into, uint32_t count);
  GzipBlock ZANDOR_BLOCK* StartedBlock(File& f);
  bool FetchFrom(File& f, uint32_t position);
  void Release(File& f);
  bool Found(uint32_t ax, const char* pattern, std::span<char> name);

  // The status line at the bottom of a text screen, while a stream plays and
  // standard output is the console: what it shows, in BIOS ticks (18.2 a
  // second) of the time of day, which the player keeps counting.
  struct StatusLine {
    uint8_t console = 0;  // 0: not yet asked, 1: standard output is the console, 2: it is not
    bool shown = false;
    bool known = false;  // the stream's length is known: the line can be drawn
    bool paused = false;
    uint16_t track = 0;
    uint16_t tracks = 0;
    uint16_t passes = 0;
    uint32_t start = 0;  // the BIOS tick count when the stream started, moved on by each pause
    uint32_t pausedAt = 0;
    uint32_t drawn = 0;  // when it was last drawn
    uint32_t length = 0;
    uint32_t loopStart = 0;
    uint32_t fadeStart = 0;
    char title[40] = {};
    uint8_t converted = 0;  // the percent shown while converting
  };
  bool StatusOnConsole();
  uint32_t BiosTicks();
  void DrawStatus(const char* text);

  RealModeMemory memory_;
  uint16_t environment_;
  StatusLine status_;
  File files_[kMaxFiles];
};

}  // namespace zandor
