// Child processes of a test, tied to its life: each one gets SIGKILL when
// the thread that started it ends (the test process dies, a ctest time-out
// included), so that no program a test starts outlives it. Start them from
// the test's own thread, or from a thread that lives as long as they do.
#pragma once
#include <chrono>
#include <csignal>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace netns {

// argv (the program found on PATH) in the network namespace ns ("" for the
// test's own), with this process's environment and env's NAME=VALUE entries
// on top; its standard output and error onto out and err where >= 0: its
// pid, -1 when it could not be started.
pid_t spawn(const std::vector<std::string> &argv, const std::string &ns = "",
            const std::vector<std::string> &env = {}, int out = -1, int err = -1);

// In a child just forked by a test (parent: getpid() saved before the fork):
// sig once the forking thread ends; false when it has ended already (then
// the child should _exit at once). For a child spawn does not fit.
bool tie_to(pid_t parent, int sig = SIGKILL);

// "/bin/sh -c cmd" in a process group of its own: its exit status (-1 on a
// signal), its standard output into *out when given. When the starting
// thread ends first, the whole group is killed, so the programs the shell
// runs go with it (not those it put in groups of their own).
int shell(const std::string &cmd, std::string *out = nullptr);

// Waits until the file path exists: true. False when ended() (a helper's
// end, when given) becomes true first, or after limit, which is a bound
// for a helper that hangs, far above any start on a loaded machine.
bool wait_file(const std::string &path, const std::function<bool()> &ended = {},
               std::chrono::milliseconds limit = std::chrono::seconds(120));

}  // namespace netns
