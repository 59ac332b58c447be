// Fatal-signal hooks: clean-up functions that run before the process ends on
// a fatal signal (or at exit when asked). The signal handler only records the
// signal and wakes the poll loop; fatal_signal_run, called from the poll loop
// and the blocking helpers, runs the hooks and ends the process with it.
#pragma once

namespace opflex {

using fatal_signal_hook_cb = void (*)(void *aux);

void fatal_signal_init(void);
// Drops the hooks and any recorded signal (the state before the first use).
void fatal_signal_exit(void);
// Adds a hook; `cancel` (may be null) runs in its place when the hooks are
// dropped; `run_at_exit` also runs the hook at a normal exit.
void fatal_signal_add_hook(fatal_signal_hook_cb hook, fatal_signal_hook_cb cancel, void *aux, bool run_at_exit);
// Async-signal-safe: records `sig_nr` as pending and wakes the poll loop.
void fatal_signal_handler(int sig_nr);
// When a fatal signal is pending: runs every hook once, then ends the
// process with that signal (default disposition).
void fatal_signal_run(void);
// Registers a wake-up of the poll loop for a pending fatal signal.
void fatal_signal_wait(void);
// The pending signal number, 0 when none.
int fatal_signal_pending(void);

}  // namespace opflex
