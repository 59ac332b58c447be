// The host control socket: the management plane of a simulated host as a
// Unix stream socket ("/var/run/hswhost.sock" under the host root, mode
// 0600). One command per line; the answer is zero or more lines of output
// followed by "ok" or "error: <reason>".
//
//   switch create NAME [size=N] [uuid=U] [class=C]
//   switch destroy NAME
//   switch list
//   uplink add NAME backend=SPEC [mac=M] [dvport=D] [pg=G] [link=up|down]
//              [speed=S] [duplex=full|half|auto] [switch=NAME]
//   vnic add NAME backend=SPEC mac=M [uuid=BIOS-UUID] [instance=UUID]
//              [dvport=D] [pg=G] [switch=NAME]
//   port remove NAME [switch=NAME]
//   port show NAME [switch=NAME]
//   port list [switch=NAME]
//   link NAME up|down [speed=S] [duplex=full|half|auto] [switch=NAME]
//   mac NAME M [switch=NAME]
//   port-limit N          (the host refuses switch port counts above N)
//   dvs-event TYPE DVPORT [switch=NAME]   posts a port event of that type
//   events                the connection becomes a subscriber of the host's
//                         port events: after "ok", one line per event,
//                         "event TYPE DVPORT UUIDHEX" (32 hex digits of the
//                         switch UUID); 1001 when a virtual NIC is added (a
//                         port about to move to this host), 1002 when one is
//                         removed (about to move away). Read by the
//                         user-world DVSEvent_* library (host/uw/dvs_event.h).
//
// SPEC is a port backend: mem, tap:IFNAME[@NETNS], afpacket:IFNAME. Without
// switch=, the command names the host's only switch.
//
// hswhost's options are the same commands, applied once the modules are
// loaded:
//   --switch "NAME size=N uuid=U"     switch create ...
//   --uplink "NAME backend=..."       uplink add ...
//   --vnic "NAME backend=... mac=..." vnic add ...
//   --port-limit N
//   --ctl PATH                        the socket's host path
#pragma once
#include <string>
#include <vector>

inline constexpr const char *HSWHOST_CTL_PATH = "/var/run/hswhost.sock";

// Runs one command line; output lines go to out. 0, or -1 with the reason
// in *error.
int hswhost_ctl_run(const std::string &line, std::vector<std::string> *out, std::string *error);

// Serves the socket at a host path on a thread of its own. 0, or -1.
int hswhost_ctl_start(const char *host_path);
void hswhost_ctl_stop(void);

// Options of hswhost for the control socket. parse takes one option (its
// name without "--" and its value) and returns 1 when it was one of these,
// 0 when not, -1 when malformed.
int hswhost_ctl_option(const char *name, const char *value);
// Runs the commands the options gave (after the modules are loaded). 0, or
// -1 at the first that failed (logged and printed).
int hswhost_ctl_apply_options(void);
const char *hswhost_ctl_path(void);

// Removes every host port and switch (before the modules are unloaded).
void hswhost_ctl_teardown(void);

// "hswhost ctl COMMAND...": sends one command to a running host under
// $HSW_HOST_ROOT and prints its answer. Exit status 0 for "ok".
int hswhost_ctl_client(int argc, char **argv);
