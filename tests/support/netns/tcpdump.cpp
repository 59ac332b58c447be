// tcpdump in a namespace (tcpdump.h).
#include "tcpdump.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "child.h"
#include "netns.h"

namespace netns {

// Runs tcpdump through ip netns exec and polls its error log until it reports listening, exits or
// 60 s pass. pid_ links start to stop: zero means there is no child to signal or reap. After the
// timeout start returns false but keeps pid_, so stop, also called by the destructor, still ends
// the child.
bool tcpdump::start(const std::string &ns, const std::string &dev, const std::string &filter, const std::string &pcap,
                    const std::string &errlog, uint32_t buffer_kib, bool immediate)
{
    // Truncated before the spawn, so a "listening on" left by an earlier run cannot satisfy the
    // wait below.
    int err = open(errlog.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    std::vector<std::string> argv = {"ip", "netns", "exec", ns, "tcpdump", "-Z", "root", "-n", "-s", "0", "-i", dev,
                                     "-w", pcap};
    // Index 7 is just after "-Z root", ahead of "-n", so the options land before the filter, which
    // has to come last.
    if (!buffer_kib || immediate)
        argv.insert(argv.begin() + 7, {"--immediate-mode", "-U"});
    if (buffer_kib)
        argv.insert(argv.begin() + 7, {"-B", std::to_string(buffer_kib)});
    if (!filter.empty())
        argv.push_back(filter);
    if (err >= 0 && null >= 0)
        pid_ = spawn(argv, "", {}, null, err);
    if (err >= 0)
        close(err);
    if (null >= 0)
        close(null);
    if (pid_ <= 0) {
        pid_ = 0;
        return false;
    }
    // Listening once it says so; not when it exited first.
    auto listening = [&] {
        std::ifstream e(errlog);
        std::stringstream ss;
        ss << e.rdbuf();
        return ss.str().find("listening on") != std::string::npos;
    };
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!listening()) {
        // WNOHANG reaps the child if it has exited; pid_ is then cleared so that stop does not
        // signal a number the system may reuse.
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = 0;
            return false;
        }
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

void tcpdump::stop()
{
    if (pid_ <= 0)
        return;
    kill(pid_, SIGINT);
    bool gone = false;
    // 300 polls of 10 ms make the 3 s; the loop ends early once the child is reaped.
    for (int i = 0; i < 300 && !gone; i++) {
        gone = waitpid(pid_, nullptr, WNOHANG) == pid_;
        if (!gone)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!gone) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    pid_ = 0;
}

}  // namespace netns
