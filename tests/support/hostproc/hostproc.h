// hswhost as a process under the test's host root: start it with options
// and wait until it is up, stop it, read the host log, send commands to its
// control socket with "hswhost ctl", run shell commands.
#pragma once
#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

namespace hostproc {

// The build tree: $HSW_BUILD_DIR, else the one this was built in.
std::string build_dir();

// A command's exit status; its output goes to the host root's "/tmp/sh.log".
int sh(const std::string &cmd);

// A command's standard output (its errors are dropped).
std::string sh_out(const std::string &cmd);

// The host log, "/var/log/vmkernel.log" under the host root.
std::string hostlog();

// text with the source tree's path (the build tree's parent) taken out of
// it, so a word looked for in a log is not found in a path that has it.
std::string without_tree_paths(std::string text);

// One of the build's programs (build/bin/<tool>) with args (words for the
// shell): its standard output, with its standard error when errors is set.
std::string tool(const std::string &tool, const std::string &args, bool errors = false);

// "hswhost ctl <cmd>" against the running host: its output.
std::string ctl(const std::string &cmd);

struct host_proc {
    pid_t pid = -1;
    int out = -1;       // its stdout
    std::string seen;   // what it wrote there while starting

    ~host_proc() { kill_now(); }

    // Starts "hswhost -m moddir args..." with the extra environment entries;
    // true once it says it is up, false when it exited first (its start
    // failed) or did not come up within up_within.
    bool start(const std::string &moddir, const std::vector<std::string> &args,
               const std::vector<std::string> &env = {},
               std::chrono::milliseconds up_within = std::chrono::seconds(30));

    // SIGTERM; the exit status, -1 on a signal or a time-out.
    int stop();

    // Waits up to 30 s for it to exit: its exit status, -1 on a signal or a
    // time-out (then it is killed).
    int wait_exit();

    // SIGKILL and reap; closes its stdout.
    void kill_now();
};

}  // namespace hostproc
