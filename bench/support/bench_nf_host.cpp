/*
 * Runs hswhost on a fresh temporary host root with an nfcapd collector on loopback beside it. The
 * destructor ends the collector, then the host, and removes the root last because nfcapd's output
 * directory lies inside it.
 */
#include "bench_nf_host.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

bool bench_nf_host::start(uint16_t port)
{
    char dir[] = "/tmp/hsw-bench-XXXXXX";
    if (!mkdtemp(dir))
        return false;
    root = dir;
    setenv("HSW_HOST_ROOT", dir, 1);
    if (!host.start(hostproc::build_dir() + "/modules", {})) {
        fprintf(stderr, "hswhost did not start: %s\n", host.seen.c_str());
        return false;
    }
    std::string out = root + "/nfcapd";
    hostproc::sh("mkdir -p " + out);
    nfcapd = fork();
    if (nfcapd == 0) {
        execlp("nfcapd", "nfcapd", "-b", "127.0.0.1", "-p", std::to_string(port).c_str(), "-w", out.c_str(), "-t",
               "600", nullptr);
        // Reached only when execlp fails; _exit skips the atexit handlers and stdio buffers the
        // child copied from its parent.
        _exit(127);
    }
    return true;
}

bench_nf_host::~bench_nf_host()
{
    if (nfcapd > 0) {
        kill(nfcapd, SIGTERM);
        waitpid(nfcapd, nullptr, 0);
    }
    if (host.pid > 0)
        host.stop();
    if (!root.empty())
        hostproc::sh("rm -rf " + root);
}
