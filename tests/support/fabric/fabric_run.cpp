// fabric_run: a fabric of N simulated hosts under the test supervisor,
// started the way the system tests start it (fabric.h), for a person to
// watch. Prints each host's namespace, host root and logs, then the
// supervisor's events as they come; on Ctrl-C (or SIGTERM) stops every
// hswdpa and hswhost and removes the fabric. Needs root.
//
//   fabric_run [-n HOSTS] [-s SCENARIO] [-D NAME=VALUE]...
//
// SCENARIO is a file of tests/support/supervisor/scenarios without ".scn"
// (default "channel", which waits for every host's channel and asks each
// one's agents; COUNT is the number of hosts and TIMEOUT 60 unless given).
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include "fabric.h"

using namespace std::chrono_literals;

namespace {

volatile sig_atomic_t stopping = 0;

void on_signal(int)
{
    stopping = 1;
}

int usage(const char *me)
{
    fprintf(stderr, "usage: %s [-n HOSTS] [-s SCENARIO] [-D NAME=VALUE]...\n", me);
    return 2;
}

// The lines of the process's output from the n-th on; n moves past them.
void print_new(fabric::process &p, size_t &n)
{
    std::string all = p.all();
    size_t at = 0;
    for (size_t i = 0; i < n && at != std::string::npos; i++) {
        at = all.find('\n', at);
        if (at != std::string::npos)
            at++;
    }
    if (at == std::string::npos || at >= all.size())
        return;
    std::string fresh = all.substr(at);
    for (char c : fresh)
        n += c == '\n';
    fputs(fresh.c_str(), stdout);
    fflush(stdout);
}

}  // namespace

int main(int argc, char **argv)
{
    fabric::options o;
    std::string scenario = "channel";
    std::vector<std::string> defines;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "-n" && i + 1 < argc)
            o.hosts = atoi(argv[++i]);
        else if (a == "-s" && i + 1 < argc)
            scenario = argv[++i];
        else if (a == "-D" && i + 1 < argc)
            defines.push_back(argv[++i]);
        else
            return usage(argv[0]);
    }
    if (o.hosts < 1 || o.hosts > 64)
        return usage(argv[0]);
    if (!netns::have_root()) {
        fprintf(stderr, "fabric_run: needs root (namespaces, a bridge, veth pairs)\n");
        return 1;
    }
    auto given = [&](const char *name) {
        for (const std::string &d : defines)
            if (d.rfind(std::string(name) + "=", 0) == 0)
                return true;
        return false;
    };
    if (!given("COUNT"))
        defines.push_back("COUNT=" + std::to_string(o.hosts));
    if (!given("TIMEOUT"))
        defines.push_back("TIMEOUT=60");
    signal(SIGINT, on_signal);
    signal(SIGTERM, on_signal);

    o.tag = "r";
    int rc = 0;
    std::string left;
    {
        fabric::fabric f(o);
        std::string why;
        fabric::process sup;
        if (!f.start_network(&why)) {
            fprintf(stderr, "fabric_run: %s\n", why.c_str());
            return 1;
        }
        printf("fabric %s: bridge %s in namespace %s, supervisor on %s in namespace %s, its frames in %s/sup.pcap\n",
               f.dir.c_str(), f.bridge.c_str(), f.bridge_ns.c_str(), f.sup_if.c_str(), f.sup_ns.c_str(),
               f.dir.c_str());
        if (!f.start_supervisor(sup, scenario, defines)) {
            fprintf(stderr, "fabric_run: the supervisor did not start:\n%s", sup.all().c_str());
            return 1;
        }
        if (!f.start_hosts(&why)) {
            fprintf(stderr, "fabric_run: %s\n%s", why.c_str(), sup.all().c_str());
            return 1;
        }
        for (const fabric::host &h : f.hosts)
            printf("host %d: card %u node 0x%x, namespace %s, uplink %s; HSW_HOST_ROOT=%s (host log "
                   "var/log/vmkernel.log, hswdpa's scratch/log/hswdpa.log), hswhost pid %d, hswdpa pid %d\n",
                   h.index, h.card, h.node(), h.ns.c_str(), h.uplink.c_str(), h.root.c_str(), (int)h.hswhost->pid,
                   (int)h.hswdpa->pid);
        printf("supervisor events (scenario %s) follow; Ctrl-C stops the fabric\n", scenario.c_str());
        fflush(stdout);
        size_t shown = 0;
        bool ended = false;
        while (!stopping) {
            print_new(sup, shown);
            if (!ended && sup.pid > 0) {
                int st = 0;
                if (waitpid(sup.pid, &st, WNOHANG) == sup.pid) {
                    sup.pid = -1;
                    ended = true;
                    std::this_thread::sleep_for(200ms);
                    print_new(sup, shown);
                    printf("supervisor: the scenario ended with exit status %d; the hosts stay up until Ctrl-C\n",
                           WIFEXITED(st) ? WEXITSTATUS(st) : -1);
                    fflush(stdout);
                }
            }
            std::this_thread::sleep_for(200ms);
        }
        printf("stopping\n");
        if (!f.stop(&why)) {
            printf("fabric_run: %s\n", why.c_str());
            rc = 1;
        }
        left = f.leftovers();
    }
    if (!left.empty()) {
        printf("fabric_run: left behind: %s\n", left.c_str());
        rc = 1;
    }
    return rc;
}
