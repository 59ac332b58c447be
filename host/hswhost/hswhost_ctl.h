// The host control socket: the management plane of a simulated host as a
// Unix stream socket ("/var/run/hswhost.sock" under the host root, mode
// 0600). One command per line, at most HSWHOST_CTL_LINE_MAX bytes before
// its newline; the answer is zero or more lines of output followed by "ok"
// or "error: <reason>". Only complete lines run: bytes after the last
// newline when the client closes are answered with an error and dropped, and
// a line holding a control character (NUL included) is refused. "help"
// lists the commands with their arguments, "help COMMAND" one of them:
//
//   switch create NAME [size=N] [uuid=U] [class=C]   (the host holds one switch;
//                         without uuid=, one made from NAME; its alias,
//                         com.vmware.common.alias, is NAME unless the host
//                         keeps one)
//   switch destroy NAME
//   switch list
//   uplink add NAME backend=SPEC [mac=M] [dvport=D] [pg=G] [link=up|down]
//              [speed=S] [duplex=full|half|auto] [switch=NAME]
//   vnic add NAME backend=SPEC mac=M [uuid=BIOS-UUID] [instance=UUID]
//              [dvport=D] [pg=G | port-uuid=U] [switch=NAME]
//                         (port-uuid=: attached without a port group by the
//                         data path's attach table, hswhost_attach.h)
//   port remove NAME [switch=NAME]
//   port show NAME [switch=NAME]
//   port list [switch=NAME]
//   link NAME up|down [speed=S] [duplex=full|half|auto] [switch=NAME]
//   mac NAME M [switch=NAME]   (a virtual NIC's address; an uplink's is given at add)
//   port-limit N          (the host refuses switch port counts above N)
//   dvs-event TYPE DVPORT [switch=NAME]   posts a port event of that type
//   events                the connection becomes a subscriber of the host's
//                         port events: after "ok", one line per event,
//                         "event TYPE DVPORT UUIDHEX" (32 hex digits of the
//                         switch UUID); 1001 when a virtual NIC is added (a
//                         port about to move to this host), 1002 when one is
//                         removed (about to move away). Read by the
//                         user-world DVSEvent_* library (host/uw/dvs_event.h).
//   prop ...              the property commands (hswhost_prop.h)
//   help [COMMAND]
//
// SPEC is a port backend: mem, tap:IFNAME[@NETNS][/N], afpacket:IFNAME[/N]. Without
// switch=, the command names the host's only switch. A key given twice is
// refused. A MAC is six hex bytes "aa:bb:cc:dd:ee:ff", never a multicast one.
//
// The socket serves up to HSWHOST_CTL_CLIENTS_MAX connections at once, each
// on a thread of its own (one command runs at a time); one more is answered
// "error: busy ..." and closed. A connection that sends no complete line
// within the idle time-out, or does not take its answer within it, is
// closed. Stopping the socket never waits for a client.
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
inline constexpr size_t HSWHOST_CTL_LINE_MAX = 4096;
inline constexpr unsigned HSWHOST_CTL_CLIENTS_MAX = 16;
inline constexpr unsigned HSWHOST_CTL_SUBSCRIBERS_MAX = 16;
inline constexpr unsigned HSWHOST_CTL_IDLE_MS = 30000;
// How long "hswhost ctl" waits for an answer, by default.
inline constexpr unsigned HSWHOST_CTL_CLIENT_TIMEOUT_S = 30;

// Runs one command line; output lines go to out. 0, or -1 with the reason
// in *error. The host log gets the command with the values of text= and
// hex= left out and control bytes escaped.
int hswhost_ctl_run(const std::string &line, std::vector<std::string> *out, std::string *error);

// Serves the socket at a host path on a thread of its own. 0, or -1 with
// errno.
int hswhost_ctl_start(const char *host_path);
void hswhost_ctl_stop(void);
// The idle time-out of the next connections (HSWHOST_CTL_IDLE_MS at start).
void hswhost_ctl_set_idle_timeout(unsigned ms);
// Connections served now and event subscribers (tests).
unsigned hswhost_ctl_clients(void);
unsigned hswhost_ctl_subscribers(void);

// Options of hswhost for the control socket. parse takes one option (its
// name without "--" and its value) and returns 1 when it was one of these,
// 0 when not, -1 when malformed (the reason in *error).
int hswhost_ctl_option(const char *name, const char *value, std::string *error = nullptr);
// Runs the commands the options gave (after the modules are loaded). 0, or
// -1 at the first that failed (logged and printed).
int hswhost_ctl_apply_options(void);
const char *hswhost_ctl_path(void);

// Removes every host port and switch (before the modules are unloaded).
void hswhost_ctl_teardown(void);

// "hswhost ctl [-r ROOT] [-t SECONDS] COMMAND...": sends one command to a
// running host under ROOT (default $HSW_HOST_ROOT) and prints its answer,
// waiting at most SECONDS (default HSWHOST_CTL_CLIENT_TIMEOUT_S). Exit
// status 0 for "ok", 1 for an error answer, 2 when there was no answer.
int hswhost_ctl_client(int argc, char **argv);
