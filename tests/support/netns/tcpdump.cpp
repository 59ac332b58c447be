// tcpdump in a namespace (tcpdump.h).
#include "tcpdump.h"

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "netns.h"

namespace netns {

bool tcpdump::start(const std::string &ns, const std::string &dev, const std::string &filter, const std::string &pcap,
                    const std::string &errlog)
{
    std::string cmd = "ip netns exec " + ns + " tcpdump -Z root --immediate-mode -n -U -s 0 -i " + dev + " -w " + pcap +
                      " '" + filter + "' 2>" + errlog + " >/dev/null & echo $!";
    pid_ = (pid_t)atol(output(cmd).c_str());
    if (pid_ <= 0)
        return false;
    for (int i = 0; i < 500; i++) {
        std::ifstream e(errlog);
        std::stringstream ss;
        ss << e.rdbuf();
        if (ss.str().find("listening on") != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

void tcpdump::stop()
{
    if (pid_ <= 0)
        return;
    kill(pid_, SIGINT);
    for (int i = 0; i < 300 && kill(pid_, 0) == 0; i++) {
        waitpid(pid_, nullptr, WNOHANG);  // only when it is ours to reap
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (kill(pid_, 0) == 0)
        kill(pid_, SIGKILL);
    pid_ = 0;
}

}  // namespace netns
