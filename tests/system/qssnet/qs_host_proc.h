// hswhost as a process under the test's host root, for the data-path module's
// system and integration tests: the shared host process helpers and a wait
// for a line of the host log.
#pragma once
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "hostproc.h"
#include "uw/host_root.h"

namespace mrsys {

using namespace std::chrono_literals;
using hostproc::build_dir;
using hostproc::ctl;
using hostproc::host_proc;
using hostproc::hostlog;
using hostproc::sh;
using hostproc::sh_out;

// Waits until the host log holds a line containing every one of the texts;
// the line, or "" on a time-out.
inline std::string wait_log(const std::vector<std::string> &texts, std::chrono::milliseconds t = 10s)
{
    auto until = std::chrono::steady_clock::now() + t;
    do {
        std::istringstream in(hostlog());
        for (std::string l; std::getline(in, l);) {
            bool all = true;
            for (const auto &x : texts)
                all = all && l.find(x) != std::string::npos;
            if (all)
                return l;
        }
        std::this_thread::sleep_for(20ms);
    } while (std::chrono::steady_clock::now() < until);
    return "";
}

}  // namespace mrsys
