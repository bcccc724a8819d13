// The machine as the program sees it: ports, interrupts, BIOS, DOS memory,
// files and the console. Everything the player does to the PC goes through
// this interface; SimulatedPC is the host implementation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/real_mode_memory.h"

namespace zandor {

// An interrupt service routine of the program (or of the simulated BIOS).
// The routine is entered with interrupts disabled and returns as with IRET.
struct InterruptVector {
  using Routine = void (*)(void* context);
  Routine routine = nullptr;
  void* context = nullptr;

  friend bool operator==(const InterruptVector&, const InterruptVector&) = default;
};

// The registers a BIOS call takes and gives back. Only what the program uses.
struct BiosRegisters {
  uint8_t ah = 0;
  uint8_t al = 0;
  uint16_t bx = 0;
  uint16_t es = 0;
  bool carry = false;
};

enum class SeekOrigin { Start, Current };

// An open file of the platform's buffered stream library; id 0 is "no file".
struct FileHandle {
  int id = 0;
  explicit operator bool() const { return id != 0; }
  friend bool operator==(const FileHandle&, const FileHandle&) = default;
};

// The console's characters beyond ASCII: UTF-8 on the host's terminal, code
// page 437 (the IBM PC's own) on the MS-DOS machine's display.
enum class ConsoleCharset : uint8_t { Utf8, CodePage437 };
#if defined(ZANDOR_DOS)
inline constexpr ConsoleCharset kConsoleCharset = ConsoleCharset::CodePage437;
#else
inline constexpr ConsoleCharset kConsoleCharset = ConsoleCharset::Utf8;
#endif

// What separates the folders of a path: the machine's own. Both / and \ are
// taken as separators in names that the program is given.
#if defined(ZANDOR_DOS)
inline constexpr char kFolderSeparator = '\\';
#else
inline constexpr char kFolderSeparator = '/';
#endif

class PlatformIO {
 public:
  virtual ~PlatformIO() = default;

  // I/O ports. A read may be made for its delay alone.
  virtual void OutPort(uint16_t port, uint8_t value) = 0;
  virtual uint8_t InPort(uint16_t port) = 0;

  // CLI / STI / HLT. Halt returns once the next hardware interrupt has been served.
  virtual void DisableInterrupts() = 0;
  virtual void EnableInterrupts() = 0;
  virtual void Halt() = 0;

  // The interrupt vector table (INT 08h, INT 09h, ...).
  virtual InterruptVector GetVector(uint8_t number) = 0;
  virtual void SetVector(uint8_t number, InterruptVector handler) = 0;

  // Called by an interrupt handler of the program: when it returns, the
  // interrupt goes on to `previous`, the vector that the handler replaced
  // (as GetVector gave it), which serves it as if the program's handler had
  // not been there, its end of interrupt included. At most once a handler.
  virtual void PassInterrupt(InterruptVector previous) = 0;

  // A software interrupt into the BIOS (INT 15h AH=C0h, INT 1Ah AH=80h).
  virtual BiosRegisters CallBios(uint8_t number, BiosRegisters in) = 0;

  // The 1 MB real-mode address space (the BIOS ROM lies at F000:0000).
  virtual RealModeMemory& Memory() = 0;

  // DOS memory blocks (INT 21h AH=48h/49h): a zero-filled block of the given
  // number of paragraphs; the result is its segment, or 0 when DOS refuses.
  virtual uint16_t DosAllocate(uint16_t paragraphs) = 0;
  virtual void DosFree(uint16_t segment) = 0;
  // The block at `segment` made `paragraphs` long, in place (INT 21h AH=4Ah);
  // false when DOS refuses: a growth that the memory after it cannot give.
  virtual bool DosResize(uint16_t segment, uint16_t paragraphs) = 0;
  // The paragraphs of the largest block DOS could give now (INT 21h AH=48h
  // with BX=FFFFh, which DOS refuses with the size in BX).
  virtual uint16_t DosLargestFree() = 0;

  // Working memory in the program's own data (near, reached by plain
  // pointers): a block of at least `bytes` bytes, or nullptr when there is no
  // room. On the MS-DOS machine it shares the 64 KB data segment with the
  // program's data and stack.
  virtual void* NearAllocate(std::size_t bytes) = 0;
  virtual void NearFree(void* block) = 0;

  // Buffered stream files, as the C library's fopen ("rb", "wb") and friends.
  // Opening "rb" never blocks: a name that is not a regular file (a directory,
  // a device, a FIFO) gives a handle that reads nothing and takes no byte from it.
  virtual FileHandle OpenFile(const char* name, const char* mode) = 0;
  virtual std::size_t ReadFile(FileHandle file, std::span<uint8_t> into) = 0;
  virtual std::size_t WriteFile(FileHandle file, std::span<const uint8_t> from) = 0;
  // The next byte of the file, -1 at its end. This is the converters' hot
  // path, so it is no virtual call while the platform has lent the caller a
  // run of the file's next bytes; once the run is used up it asks NextByte.
  [[gnu::always_inline]] int GetByte(FileHandle file) {
    if (file.id == lent_.file && lent_.next != lent_.end) return *lent_.next++;
    return NextByte(file);
  }
  // Passes the next `count` bytes of the file, as SeekFile(file, count,
  // SeekOrigin::Current) does; within the lent run it is no call.
  [[gnu::always_inline]] bool SkipBytes(FileHandle file, uint32_t count) {
    if (file.id == lent_.file && static_cast<std::size_t>(lent_.end - lent_.next) >= count) {
      lent_.next += count;
      lent_.skipped += count;
      return true;
    }
    return SeekFile(file, count, SeekOrigin::Current);
  }
  virtual bool SeekFile(FileHandle file, int64_t offset, SeekOrigin origin) = 0;
  virtual int64_t TellFile(FileHandle file) = 0;
  virtual void CloseFile(FileHandle file) = 0;

  // Replacing a file whole. CreateReplacement makes a new, empty file in the
  // folder of `name`, open for writing and reading; `name` itself is not
  // touched; no handle when `name` is a folder or nothing can be made beside
  // it. CommitReplacement puts it in the place of `name` once every byte
  // written has reached it: one rename where the system has one that replaces,
  // on DOS a delete (INT 21h AH=41h) and a rename (AH=56h). The handle stays
  // open, at the start of the file, and reads it. When a write failed or the
  // file cannot be put in place, Commit deletes the new file, closes the handle
  // and returns false; `name` keeps what it held. CloseFile on a replacement
  // that was not committed deletes it.
  virtual FileHandle CreateReplacement(const char* name) = 0;
  virtual bool CommitReplacement(FileHandle file) = 0;
  // True when `name` leads to the very file that is open at `file`, by any
  // spelling or link: the same device and inode, or on DOS the same canonical
  // path (INT 21h AH=60h). False when `name` does not exist.
  virtual bool IsSameFile(FileHandle file, const char* name) = 0;

  // Folders. IsFolder: whether `name` is one. FindFirstFile starts a search
  // for the regular files whose names match `pattern`, a path whose last part
  // may hold the wildcards * and ? as DOS reads them (INT 21h AH=4Eh/4Fh;
  // "*.*" matches every name); FindNextFile goes on with it. Each puts the
  // name of the file it found, its last part only, into `name` (always ending
  // in a NUL), and is false when there is none (more), or none that fits. The
  // names come in the order the system gives, that of the folder's entries
  // on disk. One search at a time.
  virtual bool IsFolder(const char* name) = 0;
  virtual bool FindFirstFile(const char* pattern, std::span<char> name) = 0;
  virtual bool FindNextFile(std::span<char> name) = 0;

  // Standard output.
  virtual void Print(std::string_view text) = 0;

  // The program's environment (on DOS the block at PSP:2Ch): the value of
  // `name` is copied into `into` as far as it fits, always ending in a NUL.
  // The result is the value's whole length, so a caller sees a value that did
  // not fit; -1 when the variable is not set.
  virtual int GetEnvironment(const char* name, std::span<char> into) = 0;

  // The folders for temporary files, for a file that the current folder
  // cannot take, in order: on DOS those of TEMP and TMP, on the host also
  // TMPDIR, or /tmp when TMPDIR is not set. The one at `index` goes into
  // `into` as a prefix that a file name can follow (it ends in the folder
  // separator), or empty when it is not set or does not fit; false past the
  // last.
  virtual bool TemporaryFolder(uint8_t index, std::span<char> into) = 0;
  // Whether the folder prefix `path` (as TemporaryFolder gives it) names a
  // folder that is there.
  virtual bool FolderExists(const char* path) = 0;

  // What is playing, for a machine that shows it beside the console (the
  // host's status line); the MS-DOS machine has nowhere else to show it.
  // The title is in the console's character set; the length, in timer
  // ticks, is told once the stream is loaded, before it plays.
  virtual void ShowTitle(std::string_view /*title*/) {}
  virtual void ShowLength(uint64_t /*ticks*/) {}
  // For a stream that loops, told after its length: the looped section's
  // passes, and the times (in ticks from the first frame) at which the first
  // pass and the fade begin; the passes are of equal length.
  virtual void ShowLoop(uint16_t /*passes*/, uint64_t /*loopStartTicks*/, uint64_t /*fadeStartTicks*/) {}
  // The playback paused (the elapsed time stands still) or going on again.
  virtual void ShowPaused(bool /*paused*/) {}
  // Told before each track of a list of several: its number from 1, and how
  // many there are.
  virtual void ShowTrack(uint16_t /*number*/, uint16_t /*count*/) {}
  // Called by the main flow after each wake-up while a stream plays: a
  // machine that draws what is playing itself (the MS-DOS machine's status
  // line) does it here, as often as it sees fit.
  virtual void ShowProgress() {}
  // How far a conversion has got through its input, in percent, told as it
  // goes. The MS-DOS machine shows it on its status line's row while standard
  // output is the console; the host shows nothing.
  virtual void ShowConversion(uint8_t /*percent*/) {}

 protected:
  // Bytes of one file lent to GetByte: [begin, end), of which [begin, next)
  // have been passed, `skipped` of them by SkipBytes and the rest taken. A
  // platform that lends settles the run in every other call.
  struct LentBytes {
    int file = 0;
    const uint8_t* begin = nullptr;
    const uint8_t* next = nullptr;
    const uint8_t* end = nullptr;
    std::size_t skipped = 0;
  };
  LentBytes lent_{};

  virtual int NextByte(FileHandle file) = 0;  // -1 at the end of the file
};

// ShowConversion for `done` of `total` bytes of the input.
void ShowConversion(PlatformIO& io, uint64_t done, uint64_t total);

// printf to the platform's standard output.
void Printf(PlatformIO& io, const char* format, ...) __attribute__((format(printf, 2, 3)));

// `into` gets the value of the environment variable `name` as a folder prefix
// ending in `separator` (added when the value lacks it); empty when unset,
// empty or too long. For TemporaryFolder.
void FolderOfVariable(PlatformIO& io, const char* name, char separator, std::span<char> into);

// sscanf(text, "%X", &value) as a 16-bit DOS program sees it: the value keeps
// its low 16 bits; when nothing converts, value is left untouched.
void ScanHex(const char* text, uint16_t& value);

// The line for a setting of the environment that the program refuses:
// `name`, ": \"", the value escaped as platform/echo.h escapes it, "\" "
// and `why`, into `line` (cut to fit, always ending in a NUL).
void DescribeBadSetting(std::span<char> line, std::string_view name, std::string_view value, std::string_view why);

}  // namespace zandor
