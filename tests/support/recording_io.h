// A PlatformIO that passes every call on to a real machine and records the
// file transfers, so that tests can see how the program reads and writes; it
// can also answer port reads itself.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/platform_io.h"

namespace zandor::test {

class RecordingIO final : public PlatformIO {
 public:
  explicit RecordingIO(PlatformIO& machine) : machine_(machine) {}

  std::vector<std::size_t> readRequests;   // sizes asked of ReadFile, in order
  std::vector<std::size_t> writeRequests;  // sizes given to WriteFile, in order
  std::vector<std::string> calls;          // "read N", "write N", "seek to N", "seek by N" and "print TEXT", in order
  std::function<void()> beforeGetByte;     // runs before every GetByte
  std::function<void(int64_t offset, SeekOrigin origin)> beforeSeek;  // runs before every SeekFile
  std::size_t nearBudget = SIZE_MAX;                                  // working memory that NearAllocate grants in all
  std::size_t readBudget = SIZE_MAX;  // bytes that ReadFile gives in all; a read past them fails
  std::size_t nearInUse = 0;
  std::map<void*, std::size_t> nearBlocks;
  // When set, gives what a port read returns in place of the machine's value
  // (which it is handed); the machine's device still sees the read.
  std::function<uint8_t(uint16_t port, uint8_t machineValue)> answerRead;

  void OutPort(uint16_t port, uint8_t value) override { machine_.OutPort(port, value); }
  uint8_t InPort(uint16_t port) override {
    const uint8_t value = machine_.InPort(port);
    return answerRead ? answerRead(port, value) : value;
  }
  void DisableInterrupts() override { machine_.DisableInterrupts(); }
  void EnableInterrupts() override { machine_.EnableInterrupts(); }
  void Halt() override { machine_.Halt(); }
  InterruptVector GetVector(uint8_t number) override { return machine_.GetVector(number); }
  void SetVector(uint8_t number, InterruptVector handler) override { machine_.SetVector(number, handler); }
  void PassInterrupt(InterruptVector previous) override { machine_.PassInterrupt(previous); }
  bool FolderExists(const char* path) override { return machine_.FolderExists(path); }
  BiosRegisters CallBios(uint8_t number, BiosRegisters in) override { return machine_.CallBios(number, in); }
  RealModeMemory& Memory() override { return machine_.Memory(); }
  uint16_t DosAllocate(uint16_t paragraphs) override { return machine_.DosAllocate(paragraphs); }
  void DosFree(uint16_t segment) override { machine_.DosFree(segment); }
  bool DosResize(uint16_t segment, uint16_t paragraphs) override { return machine_.DosResize(segment, paragraphs); }
  uint16_t DosLargestFree() override { return machine_.DosLargestFree(); }
  // Working memory as small as a DOS data segment leaves, or smaller: blocks
  // are refused once they would pass nearBudget bytes in all.
  void* NearAllocate(std::size_t bytes) override {
    if (bytes > nearBudget - nearInUse) return nullptr;
    void* block = machine_.NearAllocate(bytes);
    if (block != nullptr) {
      nearBlocks[block] = bytes;
      nearInUse += bytes;
    }
    return block;
  }
  void NearFree(void* block) override {
    if (const auto found = nearBlocks.find(block); found != nearBlocks.end()) {
      nearInUse -= found->second;
      nearBlocks.erase(found);
    }
    machine_.NearFree(block);
  }
  FileHandle OpenFile(const char* name, const char* mode) override { return machine_.OpenFile(name, mode); }
  bool IsFolder(const char* name) override { return machine_.IsFolder(name); }
  bool FindFirstFile(const char* pattern, std::span<char> name) override {
    return machine_.FindFirstFile(pattern, name);
  }
  bool FindNextFile(std::span<char> name) override { return machine_.FindNextFile(name); }
  std::size_t ReadFile(FileHandle file, std::span<uint8_t> into) override {
    readRequests.push_back(into.size());
    calls.push_back("read " + std::to_string(into.size()));
    const std::size_t got = machine_.ReadFile(file, into.first(std::min(into.size(), readBudget)));
    if (readBudget != SIZE_MAX) readBudget -= got;
    return got;
  }
  std::size_t WriteFile(FileHandle file, std::span<const uint8_t> from) override {
    writeRequests.push_back(from.size());
    calls.push_back("write " + std::to_string(from.size()));
    return machine_.WriteFile(file, from);
  }
  int NextByte(FileHandle file) override {
    if (beforeGetByte) beforeGetByte();
    return machine_.GetByte(file);
  }
  bool SeekFile(FileHandle file, int64_t offset, SeekOrigin origin) override {
    if (beforeSeek) beforeSeek(offset, origin);
    calls.push_back((origin == SeekOrigin::Start ? "seek to " : "seek by ") + std::to_string(offset));
    return machine_.SeekFile(file, offset, origin);
  }
  int64_t TellFile(FileHandle file) override { return machine_.TellFile(file); }
  void CloseFile(FileHandle file) override { machine_.CloseFile(file); }
  FileHandle CreateReplacement(const char* name) override { return machine_.CreateReplacement(name); }
  bool CommitReplacement(FileHandle file) override { return machine_.CommitReplacement(file); }
  bool IsSameFile(FileHandle file, const char* name) override { return machine_.IsSameFile(file, name); }
  void Print(std::string_view text) override {
    calls.push_back("print " + std::string(text));
    machine_.Print(text);
  }
  int GetEnvironment(const char* name, std::span<char> into) override { return machine_.GetEnvironment(name, into); }
  bool TemporaryFolder(uint8_t index, std::span<char> into) override { return machine_.TemporaryFolder(index, into); }
  // What the program tells the machine of the music: "title TEXT", "length TICKS".
  std::vector<std::string> shown;
  void ShowTitle(std::string_view title) override { shown.push_back("title " + std::string(title)); }
  void ShowLength(uint64_t ticks) override { shown.push_back("length " + std::to_string(ticks)); }
  std::vector<int> converted;  // the percents of ShowConversion, in order
  void ShowConversion(uint8_t percent) override { converted.push_back(percent); }

 private:
  PlatformIO& machine_;
};

}  // namespace zandor::test
