// The host's output files (out.pre, the trace, the WAV). A regular file is
// replaced whole: a new file beside it, under a hidden name, that one
// rename(2) puts in its place. A device or FIFO is written directly: it is
// never replaced by a file. Every temporary still waiting for its rename is
// known, so that a signal that ends the process can remove it first.
#pragma once

#include <string>

namespace zandor {

// `temporary` is empty for an output written directly.
struct ReplacementFile {
  std::string target;
  std::string temporary;
  int fd = -1;
};

// A new file ".NAME.PID.N.tmp" in the folder of `target`, with the
// permissions a new file would get. A symlink at `target` is replaced
// itself, never written through. False, with errno set, when `target` is a
// folder or nothing can be made beside it.
bool CreateReplacementFile(const std::string& target, ReplacementFile& file);
// rename(2) of the temporary onto the target; false with errno set when refused.
bool PutReplacementInPlace(const ReplacementFile& file);
// Deletes the temporary; the target keeps what it held.
void RemoveReplacement(const ReplacementFile& file);

// An output named by the user: a device or FIFO opened for writing (and
// then `temporary` is empty), a folder refused, anything else made as a
// replacement. A symlink is written through, never replaced: `file.target`
// is then the file at the end of its links, and the replacement takes that
// file's place. False with errno set when it cannot be opened.
bool OpenOutputFile(const std::string& target, ReplacementFile& file);

// True when `target` names the file that standard output goes to (/dev/stdout,
// or the file or pipe it was sent into, by any name).
bool IsStandardOutput(const std::string& target);

// Deletes every temporary not yet put in place or removed. Safe in a
// signal handler.
void RemoveTemporaries();

}  // namespace zandor
