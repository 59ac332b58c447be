// Module loader of the stand-in host.
//
// Loads kernel modules (shared objects "<dir>/<name>.so") in order: for each,
// a module record (vmk_module.h), dlopen, then its init_module with the
// module as current module. A module whose init fails (non-zero) stops the
// load: the host releases whatever it left registered (logged as a leak),
// and the modules loaded before it are unloaded in reverse. Unload runs in
// reverse order: a module whose use count is above 0 is not unloaded (logged)
// and the unload stops there, since the modules below it may be linked by
// it; otherwise cleanup_module runs, leftovers are released and logged, and
// the object is closed. Everything is logged to the host log.
#pragma once

// The host's modules in load order.
inline constexpr const char *HSW_HOST_MODULES[] = {"ctldev", "trq", "qssnet", "stun"};
inline constexpr unsigned HSW_HOST_NUM_MODULES = 4;

// How long a stop waits for the openers of the modules' devices to close
// (seconds; hswhost --stop-wait).
inline constexpr unsigned HSW_HOST_STOP_WAIT_DEFAULT = 10;
inline constexpr unsigned HSW_HOST_STOP_WAIT_MAX = 3600;

// The module directory beside the running program: "<exe dir>/../modules".
const char *hsw_loader_default_dir(void);

// Loads names[0..n) from dir. 0 when all are loaded; -1 when one failed
// (nothing of this call stays loaded, unless an unload was refused).
int hsw_loader_load(const char *dir, const char *const *names, unsigned n);

// Why the last load failed (empty after a load that worked).
const char *hsw_loader_error(void);

// Unloads every loaded module in reverse order. 0 when none is left; -1 when
// a module's use count is above 0: then nothing is unloaded (logged).
int hsw_loader_unload(void);

// Before a stop: once the closes of openers that went away have run (2 s
// at most), for every loaded module whose use count is above 0, logs
// the opens of its devices (device, process id and name) and asks their
// openers to close (hsw_chardev_ask_close). Returns the opens found: 0 when
// no opener holds a module.
unsigned hsw_loader_ask_holders(void);

// The opens of the loaded modules' devices now (0: no opener holds one).
unsigned hsw_loader_holders(void);

// A stop that waited long enough: logs every open still held and ends it
// (hsw_chardev_end_opens), then waits up to 2 s for the drivers' closes.
// Returns the opens ended.
unsigned hsw_loader_end_holders(void);

// Number of loaded modules; names[i] gets the i-th in load order (up to max).
unsigned hsw_loader_loaded(const char **names, unsigned max);
