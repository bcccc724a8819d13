// The signals whose default action ends the process (Ctrl-C, SIGTERM, a
// hang-up, a fault, ...). Each gets a handler that first puts right what the
// run has changed outside itself (the terminal, the status line, the
// temporaries of its outputs) and then lets the signal end the process as
// it would have without the handler.
#pragma once

namespace zandor {

// A routine that a handler runs; it must be safe in a signal handler.
using EndingHook = void (*)();

// Installs the handlers; later calls do nothing. A signal that the process
// was started ignoring (nohup) stays ignored.
void InstallEndingSignalHandlers();

// Adds `hook` to what the handlers run, once however often it is added. The
// hooks run in the order they were added, each at most once.
void AtEndingSignal(EndingHook hook);

}  // namespace zandor
