#include "platform/dos/dos_pc.h"

#include "platform/dos/dos_calls.h"
#include "platform/dos/inflate.h"

// Left by the linker script and the start-up code.
extern "C" {
extern uint8_t __heap_start[];
extern uint8_t __heap_end[];
// The entry stubs of INT 08h and INT 09h (start.asm), offsets in CS.
void ZandorTimerEntry();
void ZandorKeyboardEntry();
}

namespace zandor {

namespace {

using dos::Int21;
using dos::Offset;
using dos::Registers;

// ---- Interrupt handlers of the program ----------------------------------------
// The entry stubs save every register, load the program's segments and stack,
// and call ZandorInterrupt with the slot; the handler runs with interrupts
// disabled, and the stub returns with IRET.

struct HandlerSlot {
  uint8_t vector;
  void (*entry)();
  InterruptVector handler;
  bool installed;
};

HandlerSlot gSlots[2] = {{0x08, &ZandorTimerEntry, {}, false}, {0x09, &ZandorKeyboardEntry, {}, false}};

HandlerSlot* SlotFor(uint8_t vector) {
  for (HandlerSlot& slot : gSlots) {
    if (slot.vector == vector) return &slot;
  }
  return nullptr;
}

uint16_t CodeSegment() {
  uint16_t cs;
  asm volatile("movw %%cs, %0" : "=r"(cs));
  return cs;
}

// A vector that is not the program's: its segment and offset, kept in the
// context word of an InterruptVector without a routine.
InterruptVector Foreign(uint16_t segment, uint16_t offset) {
  return InterruptVector{nullptr, reinterpret_cast<void*>(static_cast<uintptr_t>(uint32_t{segment} << 16 | offset))};
}

void SetRawVector(uint8_t number, uint16_t segment, uint16_t offset) {
  // INT 21h AH=25h takes the routine in DS:DX.
  asm volatile("pushw %%ds\n\tmovw %w1, %%ds\n\tint $0x21\n\tpopw %%ds"
               :
               : "a"(uint32_t{0x2500u} | number), "r"(segment), "d"(uint32_t{offset})
               : "memory");
}

// ---- Near working memory: first fit over [__heap_start, __heap_end) ------------
// Every block is preceded by a header of its size (header included) and
// whether it is free; neighbours that are free merge on release.

struct HeapBlock {
  uint32_t size;
  uint32_t free;
};
constexpr uint32_t kHeapAlign = 8;

HeapBlock* gHeap = nullptr;
uint32_t gHeapSize = 0;

void HeapStart() {
  const uint32_t start = (Offset(__heap_start) + kHeapAlign - 1) & ~(kHeapAlign - 1);
  gHeap = reinterpret_cast<HeapBlock*>(static_cast<uintptr_t>(start));
  gHeapSize = (Offset(__heap_end) - start) & ~(kHeapAlign - 1);
  gHeap->size = gHeapSize;
  gHeap->free = 1;
}

HeapBlock* NextBlock(HeapBlock* block) {
  return reinterpret_cast<HeapBlock*>(reinterpret_cast<uint8_t*>(block) + block->size);
}

bool InHeap(HeapBlock* block) {
  return reinterpret_cast<uint8_t*>(block) < reinterpret_cast<uint8_t*>(gHeap) + gHeapSize;
}

// ---- Files --------------------------------------------------------------------

bool CopyName(char (&into)[DosPC::kPathSize], const char* name) {
  int i = 0;
  for (; name[i] != '\0'; ++i) {
    if (i + 1 >= DosPC::kPathSize) return false;
    into[i] = name[i];
  }
  into[i] = '\0';
  return true;
}

bool DosSeek(uint16_t handle, uint32_t position) {
  Registers r;
  r.ax = 0x4200;
  r.bx = handle;
  r.cx = position >> 16;
  r.dx = position & 0xFFFF;
  return !Int21(r).carry;
}

// Bytes moved by INT 21h AH=3Fh or 40h; 0 on an error.
uint32_t DosTransfer(uint8_t function, uint16_t handle, const uint8_t* at, uint32_t count) {
  uint32_t done = 0;
  while (done < count) {
    const uint32_t piece = count - done < 0x8000 ? count - done : 0x8000;
    Registers r;
    r.ax = uint32_t{function} << 8;
    r.bx = handle;
    r.cx = piece;
    r.dx = Offset(at + done);
    r = Int21(r);
    if (r.carry) break;
    const uint32_t moved = r.ax & 0xFFFF;
    done += moved;
    if (moved != piece) break;
  }
  return done;
}

void DosClose(uint16_t handle) {
  Registers r;
  r.ax = 0x3E00;
  r.bx = handle;
  Int21(r);
}

bool DosDelete(const char* name) {
  Registers r;
  r.ax = 0x4100;
  r.dx = Offset(name);
  return !Int21(r).carry;
}

bool DosExists(const char* name) {
  Registers r;
  r.ax = 0x4300;
  r.dx = Offset(name);
  return !Int21(r).carry;
}

// INT 21h AH=60h: the canonical full path of a name.
bool TrueName(const char* name, char (&into)[DosPC::kPathSize]) {
  Registers r;
  r.ax = 0x6000;
  r.si = Offset(name);
  r.di = Offset(into);
  return !Int21(r).carry;
}

bool SameText(const char* a, const char* b) {
  for (; *a != '\0' && *a == *b; ++a, ++b) {
  }
  return *a == *b;
}

// ---- Compressed files -----------------------------------------------------------
// A compressed file's GzipBlock lies at offset 16 of a DOS block of its own,
// which FS holds while a Gzip routine runs (the interrupt entries keep FS).

constexpr uint16_t kGzipOffset = 16;
constexpr uint32_t kGzipBytes = kGzipOffset + sizeof(GzipBlock);
static_assert(kGzipBytes <= 0x10000, "the gzip reader's block is one segment");
constexpr uint16_t kGzipParagraphs = (kGzipBytes + 15) / 16;

GzipBlock ZANDOR_BLOCK& UseBlock(uint16_t segment) {
  asm volatile("movw %w0, %%fs" : : "r"(segment) : "memory");
  return *reinterpret_cast<GzipBlock ZANDOR_BLOCK*>(uintptr_t{kGzipOffset});
}

// INT 21h AH=3Fh into the block: DS:DX must point there for the call.
uint16_t ReadCompressed(void* context, uint8_t ZANDOR_BLOCK* into, uint16_t count) {
  const auto& f = *static_cast<const DosPC::File*>(context);
  uint32_t ax = 0x3F00;
  bool carry;
  asm volatile("pushw %%ds\n\tmovw %w[segment], %%ds\n\tint $0x21\n\tpopw %%ds"
               : "=@ccc"(carry), "+a"(ax)
               : "b"(uint32_t{f.handle}), "c"(uint32_t{count}),
                 "d"(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(into))), [segment] "r"(f.gzip)
               : "memory");
  UseBlock(f.gzip);
  return carry ? 0 : static_cast<uint16_t>(ax);
}

bool RewindCompressed(void* context, uint32_t position) {
  const auto& f = *static_cast<const DosPC::File*>(context);
  const bool done = DosSeek(f.handle, position);
  UseBlock(f.gzip);
  return done;
}

// The gzip reader's block at segment `from` over the one at `to`.
void CopyBlock(uint16_t to, uint16_t from) {
  uint32_t source = 0;
  uint32_t target = 0;
  uint32_t count = kGzipBytes;
  asm volatile(
      "pushw %%es\n\tmovw %w3, %%es\n\tmovw %w4, %%fs\n\tcld\n\trep movsb %%fs:(%%esi), %%es:(%%edi)\n\tpopw %%es"
      : "+S"(source), "+D"(target), "+c"(count)
      : "r"(to), "r"(from)
      : "memory");
}

// The decompression of `f` reads through it.
GzipSource SourceOf(DosPC::File& f) { return GzipSource{&ReadCompressed, &RewindCompressed, &f}; }

}  // namespace

// Where the handler being served passes its interrupt on: segment and
// offset, 0 for nowhere.
uint32_t gPassOn = 0;

// Called by the entry stubs (interrupt_entry.inc); the result is the far
// address that the stub jumps to, with the interrupt's frame on the stack,
// instead of returning; 0: the stub returns.
extern "C" uint32_t ZandorInterrupt(uint32_t slot) {
  gPassOn = 0;
  const InterruptVector& handler = gSlots[slot].handler;
  if (handler.routine != nullptr) handler.routine(handler.context);
  return gPassOn;
}

DosPC::DosPC(uint16_t environment) : environment_(environment) { HeapStart(); }

DosPC::~DosPC() { RestoreVectors(); }

void DosPC::RestoreVectors() {
  for (HandlerSlot& slot : gSlots) {
    if (slot.installed) SetVector(slot.vector, InterruptVector{});
  }
}

void DosPC::OutPort(uint16_t port, uint8_t value) { dos::Out(port, value); }

uint8_t DosPC::InPort(uint16_t port) { return dos::In(port); }

void DosPC::DisableInterrupts() { asm volatile("cli" ::: "memory"); }

void DosPC::EnableInterrupts() { asm volatile("sti" ::: "memory"); }

void DosPC::Halt() { asm volatile("hlt" ::: "memory"); }

InterruptVector DosPC::GetVector(uint8_t number) {
  const HandlerSlot* slot = SlotFor(number);
  if (slot != nullptr && slot->installed) return slot->handler;
  uint16_t segment;
  uint32_t offset;
  asm volatile("pushw %%es\n\tint $0x21\n\tmovw %%es, %w0\n\tpopw %%es"
               : "=r"(segment), "=b"(offset)
               : "a"(uint32_t{0x3500u} | number)
               : "memory");
  return Foreign(segment, static_cast<uint16_t>(offset));
}

void DosPC::SetVector(uint8_t number, InterruptVector handler) {
  HandlerSlot* slot = SlotFor(number);
  if (handler.routine == nullptr) {
    // The vector that was there before: segment and offset in the context.
    const auto raw = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handler.context));
    if (raw == 0 && slot != nullptr && slot->installed) return;  // nothing to put back
    SetRawVector(number, static_cast<uint16_t>(raw >> 16), static_cast<uint16_t>(raw));
    if (slot != nullptr) slot->installed = false;
    return;
  }
  if (slot == nullptr) return;  // the program installs handlers on INT 08h and 09h only
  DisableInterrupts();
  slot->handler = handler;
  slot->installed = true;
  EnableInterrupts();
  SetRawVector(number, CodeSegment(), static_cast<uint16_t>(reinterpret_cast<uintptr_t>(slot->entry)));
}

void DosPC::PassInterrupt(InterruptVector previous) {
  // Only a vector that is not the program's: a routine of ours would be
  // entered without its stub.
  if (previous.routine == nullptr) gPassOn = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(previous.context));
}

BiosRegisters DosPC::CallBios(uint8_t number, BiosRegisters in) {
  BiosRegisters out = in;
  uint32_t ax = uint32_t{in.ah} << 8 | in.al;
  uint32_t bx = in.bx;
  uint16_t es = 0;
  bool carry = true;
  switch (number) {
    case 0x15:
      asm volatile("pushw %%es\n\tint $0x15\n\tmovw %%es, %w2\n\tpopw %%es"
                   : "=@ccc"(carry), "+a"(ax), "=r"(es), "+b"(bx)
                   :
                   : "cx", "dx", "memory");
      break;
    case 0x1A:
      asm volatile("pushw %%es\n\tint $0x1a\n\tmovw %%es, %w2\n\tpopw %%es"
                   : "=@ccc"(carry), "+a"(ax), "=r"(es), "+b"(bx)
                   :
                   : "cx", "dx", "memory");
      break;
    default:
      out.ah = 0x86;
      out.carry = true;
      return out;
  }
  out.ah = static_cast<uint8_t>(ax >> 8);
  out.al = static_cast<uint8_t>(ax);
  out.bx = static_cast<uint16_t>(bx);
  out.es = es;
  out.carry = carry;
  return out;
}

RealModeMemory& DosPC::Memory() { return memory_; }

uint16_t DosPC::DosAllocate(uint16_t paragraphs) {
  Registers r;
  r.ax = 0x4800;
  r.bx = paragraphs;
  r = Int21(r);
  if (r.carry || paragraphs == 0) return 0;
  const auto segment = static_cast<uint16_t>(r.ax);
  memory_.Fill(uint32_t{segment} << 4, 0, uint32_t{paragraphs} << 4);
  return segment;
}

void DosPC::DosFree(uint16_t segment) {
  asm volatile("pushw %%es\n\tmovw %w1, %%es\n\tint $0x21\n\tpopw %%es"
               :
               : "a"(uint32_t{0x4900}), "r"(segment)
               : "memory", "cc");
}

bool DosPC::DosResize(uint16_t segment, uint16_t paragraphs) {
  bool carry;
  uint32_t ax = 0x4A00;
  uint32_t bx = paragraphs;
  asm volatile("pushw %%es\n\tmovw %w3, %%es\n\tint $0x21\n\tpopw %%es"
               : "=@ccc"(carry), "+a"(ax), "+b"(bx)
               : "r"(segment)
               : "memory");
  return !carry;
}

uint16_t DosPC::DosLargestFree() {
  Registers r;
  r.ax = 0x4800;
  r.bx = 0xFFFF;
  r = Int21(r);
  if (r.carry) return static_cast<uint16_t>(r.bx);
  DosFree(static_cast<uint16_t>(r.ax));  // a whole megabyte is never free; give it back all the same
  return 0xFFFF;
}

void* DosPC::NearAllocate(std::size_t bytes) {
  if (bytes == 0 || bytes > gHeapSize) return nullptr;
  const uint32_t size = (static_cast<uint32_t>(bytes) + sizeof(HeapBlock) + kHeapAlign - 1) & ~(kHeapAlign - 1);
  for (HeapBlock* block = gHeap; InHeap(block); block = NextBlock(block)) {
    if (!block->free) continue;
    // Merge the free blocks that follow this one.
    for (HeapBlock* next = NextBlock(block); InHeap(next) && next->free; next = NextBlock(block)) {
      block->size += next->size;
    }
    if (block->size < size) continue;
    if (block->size - size >= sizeof(HeapBlock) + kHeapAlign) {
      HeapBlock* rest = reinterpret_cast<HeapBlock*>(reinterpret_cast<uint8_t*>(block) + size);
      rest->size = block->size - size;
      rest->free = 1;
      block->size = size;
    }
    block->free = 0;
    return block + 1;
  }
  return nullptr;
}

void DosPC::NearFree(void* block) {
  if (block != nullptr) (static_cast<HeapBlock*>(block) - 1)->free = 1;
}

// ---- Files --------------------------------------------------------------------

DosPC::File* DosPC::Find(FileHandle file) {
  if (file.id < 1 || file.id > kMaxFiles) return nullptr;
  File& f = files_[file.id - 1];
  return f.open ? &f : nullptr;
}

bool DosPC::ExportFile(FileHandle file, File& into, bool release) {
  Settle();
  File* f = Find(file);
  if (f == nullptr) return false;
  into = *f;
  if (release) f->open = false;
  return true;
}

FileHandle DosPC::ImportFile(const File& from, FileHandle file) {
  Settle();
  for (int i = 0; i < kMaxFiles && !file; ++i) {
    if (!files_[i].open) file = FileHandle{i + 1};
  }
  if (file.id < 1 || file.id > kMaxFiles) return FileHandle{};
  File& f = files_[file.id - 1];
  f = from;
  // The decompression reads through routines and a record of the program
  // that started it: from here on, through this one's.
  if (f.gzip != 0) GzipReadThrough(UseBlock(f.gzip), SourceOf(f));
  return file;
}

// GetByte took bytes of the lent run: they leave the read-ahead.
void DosPC::Settle() {
  if (lent_.file != 0) {
    File& f = files_[lent_.file - 1];
    f.pos = static_cast<uint32_t>(lent_.next - f.buffer);
  }
  lent_ = LentBytes{};
}

bool DosPC::Flush(File& f) {
  if (f.state == File::Buffer::Writing && f.used > 0) {
    const uint32_t written = DosTransfer(0x40, f.handle, f.buffer, f.used);
    if (written != f.used) f.failed = true;
    f.bufferStart += written;
  }
  if (f.state == File::Buffer::Writing) {
    f.used = 0;
    f.pos = 0;
    f.state = File::Buffer::Empty;
  }
  return !f.failed;
}

// Gives up the bytes read ahead: DOS's position goes back to the logical one.
void DosPC::DropReadAhead(File& f) {
  if (f.state != File::Buffer::Reading) return;
  f.bufferStart += f.pos;
  DosSeek(f.handle, f.bufferStart);
  f.used = 0;
  f.pos = 0;
  f.state = File::Buffer::Empty;
}

FileHandle DosPC::Adopt(uint16_t handle, const char* name) {
  for (int i = 0; i < kMaxFiles; ++i) {
    File& f = files_[i];
    if (f.open) continue;
    f.open = true;
    f.handle = handle;
    f.state = File::Buffer::Empty;
    f.bufferStart = 0;
    f.used = 0;
    f.pos = 0;
    f.failed = false;
    f.replacement = false;
    f.content = File::Content::Plain;
    f.noticed = false;
    f.gzip = 0;
    f.restart = 0;
    CopyName(f.name, name);
    f.scratch[0] = '\0';
    return FileHandle{i + 1};
  }
  DosClose(handle);
  return FileHandle{};
}

void DosPC::Release(File& f) {
  DosClose(f.handle);
  if (f.gzip != 0) DosFree(f.gzip);
  if (f.restart != 0) DosFree(f.restart);
  f.gzip = 0;
  f.restart = 0;
  f.open = false;
}

// A compressed file's block, made and started at its first use; nullptr
// when DOS has no room for it (the file then reads as empty, with one line).
GzipBlock ZANDOR_BLOCK* DosPC::StartedBlock(File& f) {
  if (f.content == File::Content::NoRoom) return nullptr;
  if (f.gzip != 0) return &UseBlock(f.gzip);
  f.gzip = DosAllocate(kGzipParagraphs);
  if (f.gzip == 0) {
    f.content = File::Content::NoRoom;
    Printf(*this, "Not enough memory for %lu bytes!\n", static_cast<unsigned long>(kGzipBytes));
    return nullptr;
  }
  GzipBlock ZANDOR_BLOCK& block = UseBlock(f.gzip);
  GzipStart(block, SourceOf(f));
  return &block;
}

uint32_t DosPC::Fetch(File& f, uint8_t* into, uint32_t count) {
  if (f.content == File::Content::Plain) return DosTransfer(0x3F, f.handle, into, count);
  GzipBlock ZANDOR_BLOCK* block = StartedBlock(f);
  if (block == nullptr) return 0;
  uint32_t done = 0;
  while (done < count) {
    const uint32_t piece = count - done < 0x8000 ? count - done : 0x8000;
    const uint16_t got = GzipRead(*block, into + done, static_cast<uint16_t>(piece));
    done += got;
    if (got != piece) break;
  }
  const char* notice = f.noticed ? nullptr : GzipEndNotice(GzipEnded(*block));
  if (notice != nullptr) {
    f.noticed = true;
    Print(notice);
  }
  return done;
}

// Puts the file at `position` with nothing read ahead.
bool DosPC::FetchFrom(File& f, uint32_t position) {
  if (f.content == File::Content::Plain) return DosSeek(f.handle, position);
  GzipBlock ZANDOR_BLOCK* block = StartedBlock(f);
  if (block == nullptr) return true;
  const uint32_t at = GzipTell(*block);
  if (position < at && f.restart != 0 && position >= f.restartAt) {
    // Back to the restart point, the compressed file where its input ended.
    CopyBlock(f.gzip, f.restart);
    block = &UseBlock(f.gzip);
    GzipReadThrough(*block, SourceOf(f));  // the copy may be another program's
    if (!DosSeek(f.handle, block->inputStart + block->inEnd)) return false;
    UseBlock(f.gzip);
    return GzipSeek(*block, position);
  }
  if (!GzipSeek(*block, position)) return false;
  if (position < at && GzipTell(*block) == position) {
    // Kept for the next seek back here: a VGM loop's start, every lap.
    if (f.restart == 0) f.restart = DosAllocate(kGzipParagraphs);
    if (f.restart != 0) {
      CopyBlock(f.restart, f.gzip);
      f.restartAt = position;
    }
    UseBlock(f.gzip);
  }
  return true;
}

FileHandle DosPC::OpenFile(const char* name, const char* mode) {
  Settle();
  char path[kPathSize];
  if (!CopyName(path, name)) return FileHandle{};
  Registers r;
  r.dx = Offset(path);
  if (mode[0] == 'w') {
    r.ax = 0x3C00;  // create or truncate
    r.cx = 0;
  } else {
    r.ax = 0x3D00;  // open for reading
  }
  r = Int21(r);
  if (r.carry) return FileHandle{};
  const auto handle = static_cast<uint16_t>(r.ax);
  // A device (CON, NUL, ...) is no file to read: it gives nothing.
  Registers info;
  info.ax = 0x4400;
  info.bx = handle;
  info = Int21(info);
  const FileHandle file = Adopt(handle, path);
  File* f = Find(file);
  if (f != nullptr && !info.carry && (info.dx & 0x80) != 0 && mode[0] != 'w') {
    DosClose(f->handle);
    f->handle = 0xFFFF;  // reads fail at once
  } else if (f != nullptr && mode[0] != 'w') {
    uint8_t head[2] = {};
    if (DosTransfer(0x3F, handle, head, 2) == 2 && head[0] == kGzipId1 && head[1] == kGzipId2) {
      f->content = File::Content::Compressed;
    }
    DosSeek(handle, 0);
  }
  return file;
}

int DosPC::NextByte(FileHandle file) {
  Settle();
  File* f = Find(file);
  if (f == nullptr) return -1;
  if (f->state == File::Buffer::Writing && !Flush(*f)) return -1;
  if (f->state != File::Buffer::Reading || f->pos == f->used) {
    f->bufferStart += f->state == File::Buffer::Reading ? f->used : 0;
    f->used = Fetch(*f, f->buffer, kFileBuffer);
    f->pos = 0;
    f->state = File::Buffer::Reading;
    if (f->used == 0) return -1;
  }
  const uint8_t* next = f->buffer + f->pos;
  lent_ = LentBytes{file.id, next, next + 1, f->buffer + f->used, 0};
  return *next;
}

std::size_t DosPC::ReadFile(FileHandle file, std::span<uint8_t> into) {
  Settle();
  File* f = Find(file);
  if (f == nullptr) return 0;
  if (f->state == File::Buffer::Writing && !Flush(*f)) return 0;
  std::size_t done = 0;
  while (done < into.size()) {
    if (f->state == File::Buffer::Reading && f->pos < f->used) {
      const uint32_t here = f->used - f->pos;
      const std::size_t take = into.size() - done < here ? into.size() - done : here;
      for (std::size_t i = 0; i < take; ++i) into[done + i] = f->buffer[f->pos + i];
      f->pos += static_cast<uint32_t>(take);
      done += take;
      continue;
    }
    // The read-ahead is used up: large reads go straight into place.
    f->bufferStart += f->state == File::Buffer::Reading ? f->used : 0;
    f->used = 0;
    f->pos = 0;
    f->state = File::Buffer::Reading;
    const std::size_t left = into.size() - done;
    if (left >= kFileBuffer) {
      const uint32_t got = Fetch(*f, into.data() + done, static_cast<uint32_t>(left));
      f->bufferStart += got;
      done += got;
      break;
    }
    f->used = Fetch(*f, f->buffer, kFileBuffer);
    if (f->used == 0) break;
  }
  return done;
}

std::size_t DosPC::WriteFile(FileHandle file, std::span<const uint8_t> from) {
  Settle();
  File* f = Find(file);
  if (f == nullptr) return 0;
  DropReadAhead(*f);
  if (from.size() >= kFileBuffer) {
    if (!Flush(*f)) return 0;
    const uint32_t written = DosTransfer(0x40, f->handle, from.data(), static_cast<uint32_t>(from.size()));
    f->bufferStart += written;
    if (written != from.size()) f->failed = true;
    return written;
  }
  if (f->used + from.size() > kFileBuffer && !Flush(*f)) return 0;
  f->state = File::Buffer::Writing;
  for (std::size_t i = 0; i < from.size(); ++i) f->buffer[f->used + i] = from[i];
  f->used += static_cast<uint32_t>(from.size());
  return from.size();
}

bool DosPC::SeekFile(FileHandle file, int64_t offset, SeekOrigin origin) {
  Settle();
  File* f = Find(file);
  if (f == nullptr) return false;
  const int64_t here = TellFile(file);
  const int64_t target = origin == SeekOrigin::Start ? offset : here + offset;
  if (target < 0 || target > 0x7FFFFFFF) return false;
  const auto position = static_cast<uint32_t>(target);
  if (f->state == File::Buffer::Reading) {
    // While reading, the file stands at the end of the read-ahead. A skip
    // that lands just past it finds its target in the next block, read as
    // reading on would read it: no seek of its own.
    const uint32_t readTo = f->bufferStart + f->used;
    if (position > readTo && position - readTo < kFileBuffer) {
      f->bufferStart = readTo;
      f->used = Fetch(*f, f->buffer, kFileBuffer);
    }
    if (position >= f->bufferStart && position <= f->bufferStart + f->used) {
      f->pos = position - f->bufferStart;  // inside the read-ahead
      return true;
    }
  }
  if (!Flush(*f)) return false;
  f->used = 0;
  f->pos = 0;
  f->state = File::Buffer::Empty;
  if (!FetchFrom(*f, position)) return false;
  f->bufferStart = position;
  return true;
}

int64_t DosPC::TellFile(FileHandle file) {
  Settle();
  const File* f = Find(file);
  if (f == nullptr) return -1;
  switch (f->state) {
    case File::Buffer::Reading: return int64_t{f->bufferStart} + f->pos;
    case File::Buffer::Writing: return int64_t{f->bufferStart} + f->used;
    case File::Buffer::Empty: break;
  }
  return f->bufferStart;
}

void DosPC::CloseFile(FileHandle file) {
  Settle();
  File* f = Find(file);
  if (f == nullptr) return;
  Flush(*f);
  Release(*f);
  if (f->replacement) DosDelete(f->scratch);
}

FileHandle DosPC::CreateReplacement(const char* name) {
  Settle();
  // INT 21h AH=5Ah makes a file of a new name in the folder given.
  char folder[kPathSize];
  if (!CopyName(folder, name)) return FileHandle{};
  int cut = 0;
  for (int i = 0; folder[i] != '\0'; ++i) {
    if (folder[i] == '\\' || folder[i] == '/' || folder[i] == ':') cut = i + 1;
  }
  if (folder[cut] == '\0') return FileHandle{};  // a folder, not a file
  if (cut == 0) {
    folder[0] = '.';
    folder[1] = '\\';
    cut = 2;
  }
  if (cut + 14 > kPathSize) return FileHandle{};  // no room for the name DOS adds
  folder[cut] = '\0';
  Registers attributes;
  attributes.ax = 0x4300;
  attributes.dx = Offset(name);
  attributes = Int21(attributes);
  if (!attributes.carry && (attributes.cx & 0x10) != 0) return FileHandle{};  // a folder
  Registers r;
  r.ax = 0x5A00;
  r.cx = 0;
  r.dx = Offset(folder);
  r = Int21(r);
  if (r.carry) return FileHandle{};
  const FileHandle file = Adopt(static_cast<uint16_t>(r.ax), name);
  File* f = Find(file);
  if (f == nullptr) return FileHandle{};
  f->replacement = true;
  CopyName(f->scratch, folder);  // DOS put the new name after the folder
  return file;
}

bool DosPC::CommitReplacement(FileHandle file) {
  Settle();
  File* f = Find(file);
  if (f == nullptr || !f->replacement) return false;
  const bool whole = Flush(*f);
  Release(*f);
  f->replacement = false;
  if (!whole) {
    DosDelete(f->scratch);
    return false;
  }
  // DOS renames only to a free name: the old file goes first.
  DosDelete(f->name);
  Registers r;
  r.ax = 0x5600;
  r.dx = Offset(f->scratch);
  r.di = Offset(f->name);
  if (Int21(r).carry) {
    DosDelete(f->scratch);
    return false;
  }
  Registers open;
  open.ax = 0x3D00;
  open.dx = Offset(f->name);
  open = Int21(open);
  if (open.carry) return false;
  f->open = true;
  f->handle = static_cast<uint16_t>(open.ax);
  f->state = File::Buffer::Empty;
  f->bufferStart = 0;
  f->used = 0;
  f->pos = 0;
  f->failed = false;
  return true;
}

bool DosPC::IsSameFile(FileHandle file, const char* name) {
  Settle();
  const File* f = Find(file);
  if (f == nullptr || !DosExists(name)) return false;
  char a[kPathSize];
  char b[kPathSize];
  return TrueName(f->name, a) && TrueName(name, b) && SameText(a, b);
}

void DosPC::Print(std::string_view text) {
  Settle();
  // The console's lines go where the status line stood; it comes back at the next wake-up.
  if (status_.shown) ClearStatusLine();
  // DOS ends a line with CR LF.
  uint8_t piece[256];
  uint32_t used = 0;
  for (const char c : text) {
    if (used + 2 > sizeof piece) {
      DosTransfer(0x40, 1, piece, used);
      used = 0;
    }
    if (c == '\n') piece[used++] = '\r';
    piece[used++] = static_cast<uint8_t>(c);
  }
  if (used > 0) DosTransfer(0x40, 1, piece, used);
}

}  // namespace zandor

namespace zandor {

// The environment block: "NAME=value" strings, each ending in a NUL, the
// last one followed by a second NUL; at most 32 KB.
int DosPC::GetEnvironment(const char* name, std::span<char> into) {
  constexpr uint32_t kBlockLimit = 0x8000;
  if (environment_ == 0) return -1;
  const uint32_t base = uint32_t{environment_} << 4;
  const auto at = [&](uint32_t i) { return i < kBlockLimit ? static_cast<char>(memory_.Read(base + i)) : '\0'; };
  for (uint32_t entry = 0; at(entry) != '\0';) {
    uint32_t end = entry;
    const char* wanted = name;
    while (*wanted != '\0' && at(end) == *wanted) ++end, ++wanted;
    if (*wanted == '\0' && at(end) == '=') {
      std::size_t length = 0;
      for (uint32_t i = end + 1; at(i) != '\0'; ++i, ++length) {
        if (length + 1 < into.size()) into[length] = at(i);
      }
      if (!into.empty()) into[length < into.size() ? length : into.size() - 1] = '\0';
      return static_cast<int>(length);
    }
    while (at(end) != '\0') ++end;
    entry = end + 1;
  }
  return -1;
}

bool DosPC::IsFolder(const char* name) {
  Registers r;
  r.ax = 0x4300;
  r.dx = Offset(name);
  r = Int21(r);
  return !r.carry && (r.cx & 0x10) != 0;
}

// INT 21h AH=4Eh (CX 0: plain files only) or 4Fh, and the name that it left
// at offset 1Eh of the disk transfer area (INT 21h AH=2Fh: ES:BX).
bool DosPC::Found(uint32_t ax, const char* pattern, std::span<char> name) {
  Registers r;
  r.ax = ax;
  r.dx = Offset(pattern);
  if (Int21(r).carry) return false;
  uint32_t segment;
  uint32_t offset;
  asm volatile("pushw %%es\n\tint $0x21\n\tmovw %%es, %w0\n\tpopw %%es"
               : "=r"(segment), "=b"(offset)
               : "a"(0x2F00u)
               : "memory");
  const uint32_t at = ((segment & 0xFFFF) << 4) + (offset & 0xFFFF) + 0x1E;
  for (uint16_t i = 0; i < name.size(); ++i) {
    if ((name[i] = static_cast<char>(memory_.Read(at + i))) == '\0') return true;
  }
  return false;
}

bool DosPC::FindFirstFile(const char* pattern, std::span<char> name) { return Found(0x4E00, pattern, name); }

bool DosPC::FindNextFile(std::span<char> name) { return Found(0x4F00, nullptr, name); }

bool DosPC::TemporaryFolder(uint8_t index, std::span<char> into) {
  static constexpr const char* kVariables[] = {"TEMP", "TMP"};
  if (index >= sizeof kVariables / sizeof kVariables[0]) return false;
  FolderOfVariable(*this, kVariables[index], '\\', into);
  return true;
}

bool DosPC::FolderExists(const char* path) {
  char folder[kPathSize];
  if (!CopyName(folder, path)) return false;
  int length = 0;
  while (folder[length] != '\0') ++length;
  // The attributes of the folder itself (INT 21h AX=4300h), without the
  // separator; a drive's root has none, and is taken to be there.
  if (length > 0 && (folder[length - 1] == '\\' || folder[length - 1] == '/')) folder[--length] = '\0';
  if (length == 0 || (length == 2 && folder[1] == ':')) return true;
  Registers r;
  r.ax = 0x4300;
  r.dx = Offset(folder);
  r = Int21(r);
  return !r.carry && (r.cx & 0x10) != 0;
}

}  // namespace zandor

namespace zandor {

namespace {

constexpr uint32_t kBiosTicks = 0x46C;       // 0040:006C, the BIOS's count of ticks since midnight
constexpr uint32_t kBiosVideoMode = 0x449;   // 0040:0049
constexpr uint32_t kBiosColumns = 0x44A;     // 0040:004A, a word
constexpr uint32_t kBiosPageOffset = 0x44E;  // 0040:004E, a word
constexpr uint32_t kBiosLastRow = 0x484;     // 0040:0084, EGA and later; 0 before them
constexpr uint32_t kTicksPerRedraw = 5;      // at most 4 times a second
constexpr uint8_t kMonochromeMode = 7;

// Seconds of BIOS ticks (65536 timer ticks each, 18.2 a second).
uint32_t Seconds(uint32_t ticks) { return ticks * 10 / 182; }

// Text into a line, as far as it fits.
struct LineText {
  char text[81] = {};
  uint16_t used = 0;
  void Put(const char* part) {
    for (; *part != '\0' && used + 1u < sizeof text; ++part) text[used++] = *part;
  }
  void Number(uint32_t value, uint8_t digits = 1) {
    char backwards[10];
    uint8_t n = 0;
    do {
      backwards[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0 || n < digits);
    while (n > 0 && used + 1u < sizeof text) text[used++] = backwards[--n];
  }
  void Time(uint32_t seconds) {
    Number(seconds / 60);
    Put(":");
    Number(seconds % 60, 2);
  }
};

}  // namespace

// The BIOS's tick count, read whole: the timer interrupt moves it on.
uint32_t DosPC::BiosTicks() {
  DisableInterrupts();
  uint32_t ticks = 0;
  for (uint32_t i = 0; i < 4; ++i) ticks |= uint32_t{memory_.Read(kBiosTicks + i)} << (8 * i);
  EnableInterrupts();
  return ticks;
}

// INT 21h AX=4400h on handle 1: a device (bit 7) that is the console's output (bit 1).
bool DosPC::StatusOnConsole() {
  if (status_.console == 0) {
    Registers r;
    r.ax = 0x4400;
    r.bx = 1;
    r = Int21(r);
    const uint8_t mode = memory_.Read(kBiosVideoMode);
    const bool text = mode <= 3 || mode == kMonochromeMode;
    status_.console = !r.carry && (r.dx & 0x82) == 0x82 && text ? 1 : 2;
  }
  return status_.console == 1;
}

// `text` on the screen's last row, the rest of the row blank, straight into
// the text screen's memory: the cursor and the console's lines stay as they are.
void DosPC::DrawStatus(const char* text) {
  const uint8_t mode = memory_.Read(kBiosVideoMode);
  const uint32_t columns = memory_.Read(kBiosColumns) | memory_.Read(kBiosColumns + 1) << 8;
  const uint8_t lastRow = memory_.Read(kBiosLastRow);
  const uint32_t row = lastRow != 0 ? lastRow : 24;
  const uint32_t base = (mode == kMonochromeMode ? 0xB0000u : 0xB8000u) +
                        (memory_.Read(kBiosPageOffset) | memory_.Read(kBiosPageOffset + 1) << 8);
  bool ended = false;
  for (uint32_t column = 0; column < columns && column < 80; ++column) {
    ended = ended || text[column] == '\0';
    memory_.Write(base + (row * columns + column) * 2, static_cast<uint8_t>(ended ? ' ' : text[column]));
  }
}

void DosPC::ClearStatusLine() {
  if (!status_.shown) return;
  DrawStatus("");
  status_.shown = false;
}

void DosPC::ShowTrack(uint16_t number, uint16_t count) {
  status_.track = number;
  status_.tracks = count;
  status_.known = false;
  status_.passes = 0;
  status_.paused = false;
  status_.title[0] = '\0';
}

void DosPC::ShowTitle(std::string_view title) {
  std::size_t i = 0;
  for (; i + 1 < sizeof status_.title && i < title.size(); ++i) status_.title[i] = title[i];
  status_.title[i] = '\0';
}

void DosPC::ShowLength(uint64_t ticks) {
  status_.known = true;
  status_.paused = false;
  status_.passes = 0;
  status_.length = static_cast<uint32_t>(ticks >> 16);
  status_.start = BiosTicks();
  status_.drawn = status_.start - kTicksPerRedraw;
}

void DosPC::ShowLoop(uint16_t passes, uint64_t loopStartTicks, uint64_t fadeStartTicks) {
  status_.passes = fadeStartTicks > loopStartTicks ? passes : 0;
  status_.loopStart = static_cast<uint32_t>(loopStartTicks >> 16);
  status_.fadeStart = static_cast<uint32_t>(fadeStartTicks >> 16);
}

void DosPC::ShowPaused(bool paused) {
  const uint32_t now = BiosTicks();
  if (paused && !status_.paused) status_.pausedAt = now;
  if (!paused && status_.paused) status_.start += now - status_.pausedAt;
  status_.paused = paused;
  status_.drawn = now - kTicksPerRedraw;  // at the next wake-up
}

// "Converting: 42%", until the next console line or the conversion's end.
void DosPC::ShowConversion(uint8_t percent) {
  if ((status_.shown && percent == status_.converted) || !StatusOnConsole()) return;
  status_.converted = percent;
  LineText line;
  line.Put("Converting: ");
  line.Number(percent);
  line.Put("%");
  DrawStatus(line.text);
  status_.shown = true;
}

// "Track 3/20  Title  1:23 / 3:45  loop 1/2  paused".
void DosPC::ShowProgress() {
  if (!status_.known || !StatusOnConsole()) return;
  const uint32_t now = BiosTicks();
  if (now - status_.drawn < kTicksPerRedraw) return;
  status_.drawn = now;
  const uint32_t played = (status_.paused ? status_.pausedAt : now) - status_.start;
  LineText line;
  if (status_.tracks != 0) {
    line.Put("Track ");
    line.Number(status_.track);
    line.Put("/");
    line.Number(status_.tracks);
    line.Put("  ");
  }
  if (status_.title[0] != '\0') {
    line.Put(status_.title);
    line.Put("  ");
  }
  line.Time(Seconds(played));
  line.Put(" / ");
  line.Time(Seconds(status_.length));
  if (status_.passes != 0 && played >= status_.loopStart) {
    if (played >= status_.fadeStart) {
      line.Put("  fading");
    } else {
      line.Put("  loop ");
      line.Number((played - status_.loopStart) * status_.passes / (status_.fadeStart - status_.loopStart) + 1);
      line.Put("/");
      line.Number(status_.passes);
    }
  }
  if (status_.paused) line.Put("  paused");
  DrawStatus(line.text);
  status_.shown = true;
}

}  // namespace zandor
