/*
 * Runs the built hswhost and the command-line tools for tests and collects what they print. Files
 * go through hsw_host_path, so logs and temporary files lie under the current host root, and
 * binaries come from build_dir(). A host_proc is started first, which waits for the host's ready
 * line on a pipe, and is then ended by stop() or kill_now(); pid and out carry its state between
 * these calls.
 */
#include "hostproc.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "child.h"
#include "uw/host_root.h"

namespace hostproc {

using namespace std::chrono_literals;

// An empty HSW_BUILD_DIR counts as unset.
std::string build_dir()
{
    const char *b = getenv("HSW_BUILD_DIR");
    return b && b[0] ? b : HSW_TEST_BUILD_DIR;
}

// Cuts the build directory's parent out of the text: with /src/build, "/src/build/bin/x" becomes
// "/build/bin/x".
std::string without_tree_paths(std::string text)
{
    std::string tree = build_dir();
    size_t slash = tree.find_last_of('/');
    if (slash != std::string::npos && slash > 0)
        tree.resize(slash);
    // An empty tree would be found at position 0 forever, and "/" would strip every slash.
    if (tree.empty() || tree == "/")
        return text;
    for (size_t at; (at = text.find(tree)) != std::string::npos;)
        text.erase(at, tree.size());
    return text;
}

// The redirection is appended to the text, so in a list such as "a; b" it covers only b.
int sh(const std::string &cmd)
{
    hsw_host_mkdirs("/tmp/sh.log");
    std::string log = hsw_host_path("/tmp/sh.log");
    return netns::shell(cmd + " >>" + log + " 2>&1");
}

std::string sh_out(const std::string &cmd)
{
    std::string out;
    netns::shell(cmd + " 2>/dev/null", &out);
    return out;
}

std::string tool(const std::string &tool, const std::string &args, bool errors)
{
    std::string out;
    if (errors) {
        netns::shell(build_dir() + "/bin/" + tool + " " + args + " 2>&1", &out);
        return out;
    }
    // A sanitizer's report on stderr joins the output, so that the test's
    // comparison shows it instead of a silently cut answer.
    static std::atomic<unsigned> calls{0};
    // The counter gives each call its own file, so calls from several threads don't mix their
    // stderr.
    const std::string name = "/tmp/tool-" + std::to_string(calls++) + ".err";
    hsw_host_mkdirs(name.c_str());
    const std::string err = hsw_host_path(name.c_str());
    netns::shell(build_dir() + "/bin/" + tool + " " + args + " 2>" + err, &out);
    std::ifstream f(err);
    std::stringstream ss;
    ss << f.rdbuf();
    const std::string e = ss.str();
    unlink(err.c_str());
    if (e.find("Sanitizer") != std::string::npos || e.find("runtime error:") != std::string::npos)
        out += e;
    return out;
}

std::string hostlog()
{
    std::ifstream f(hsw_host_path("/var/log/vmkernel.log"));
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

std::string ctl(const std::string &cmd)
{
    return sh_out(build_dir() + "/bin/hswhost ctl " + cmd);
}

// False after the time-out or an early end of output leaves pid and out set, so the caller can
// still end the process with kill_now().
bool host_proc::start(const std::string &moddir, const std::vector<std::string> &args,
                      const std::vector<std::string> &env, std::chrono::milliseconds up_within)
{
    seen.clear();
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0)
        return false;
    std::string exe = build_dir() + "/bin/hswhost";
    std::vector<std::string> all = {exe, "-m", moddir};
    all.insert(all.end(), args.begin(), args.end());
    pid = netns::spawn(all, "", env, p[1]);
    // With this copy of the write end open, read() would never report the end of output when the
    // host exits.
    close(p[1]);
    if (pid < 0) {
        close(p[0]);
        return false;
    }
    out = p[0];
    auto until = std::chrono::steady_clock::now() + up_within;
    while (std::chrono::steady_clock::now() < until) {
        pollfd pf = {out, POLLIN, 0};
        // The short poll lets the loop check its deadline even while the host prints nothing.
        if (poll(&pf, 1, 200) == 1) {
            char buf[512];
            ssize_t n = read(out, buf, sizeof(buf));
            if (n <= 0)
                return false;
            // Output is gathered before the search because the ready line may arrive split over
            // two reads.
            seen.append(buf, (size_t)n);
            if (seen.find("hswhost: up") != std::string::npos)
                return true;
        }
    }
    return false;
}

int host_proc::stop()
{
    if (pid <= 0)
        return -1;
    kill(pid, SIGTERM);
    return wait_exit();
}

// Gives the exit status, or -1 when a signal ended the process or 30 seconds passed, in which case
// it is killed.
int host_proc::wait_exit()
{
    int st = 0;
    auto until = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < until) {
        if (waitpid(pid, &st, WNOHANG) == pid) {
            // Once reaped, the number may be reused by the system, so it is forgotten before a
            // later stop() or kill_now() could signal it.
            pid = -1;
            return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        }
        std::this_thread::sleep_for(20ms);
    }
    kill_now();
    return -1;
}

void host_proc::kill_now()
{
    if (pid > 0) {
        kill(pid, SIGKILL);
        // Reaps the process so that no zombie stays behind.
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
    if (out >= 0) {
        close(out);
        out = -1;
    }
}

}  // namespace hostproc
