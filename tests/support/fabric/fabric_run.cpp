// fabric_run: a fabric of N simulated hosts under the test supervisor,
// started the way the system tests start it (fabric.h), for a person to
// watch. Prints each host's namespace, host root and logs, then the
// supervisor's events as they come; on Ctrl-C (or SIGTERM) stops every
// hswdpa and hswhost and removes the fabric. Needs root.
//
//   fabric_run [-n HOSTS] [-s SCENARIO] [-D NAME=VALUE]...
//   fabric_run --help       the options, every scenario and its variables
//
// SCENARIO is a file of tests/support/supervisor/scenarios without ".scn"
// (default "channel", which waits for every host's channel and asks each
// one's agents; COUNT is the number of hosts and TIMEOUT 60 unless given).
// The arguments are checked before anything starts: a scenario that does
// not exist, a -D that is not NAME=VALUE or names no variable of the
// scenario, a variable of the scenario left without a value, a host count
// outside 1-64 are refused with the reason (exit 2).
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <regex>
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

constexpr int MAX_HOSTS = 128;
const char *const USAGE = "usage: %s [-n HOSTS] [-s SCENARIO] [-D NAME=VALUE]... | --help\n";

std::string scenario_dir()
{
    return fabric::source_dir() + "/tests/support/supervisor/scenarios";
}

// The scenarios by name, sorted.
std::vector<std::string> scenario_names()
{
    std::vector<std::string> out;
    if (DIR *d = opendir(scenario_dir().c_str())) {
        while (dirent *e = readdir(d)) {
            std::string n = e->d_name;
            if (n.size() > 4 && n.compare(n.size() - 4, 4, ".scn") == 0)
                out.push_back(n.substr(0, n.size() - 4));
        }
        closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The variables ${NAME} of a scenario's commands (its comments left out),
// in the order they first appear.
std::vector<std::string> scenario_variables(const std::string &name)
{
    std::vector<std::string> out;
    std::ifstream in(scenario_dir() + "/" + name + ".scn");
    static const std::regex var("\\$\\{(\\w+)\\}");
    for (std::string l; std::getline(in, l);) {
        l = l.substr(0, l.find('#'));
        for (std::sregex_iterator i(l.begin(), l.end(), var), end; i != end; ++i)
            if (std::find(out.begin(), out.end(), (*i)[1].str()) == out.end())
                out.push_back((*i)[1].str());
    }
    return out;
}

int help(const char *me)
{
    printf(USAGE, me);
    printf("\nStarts a Linux bridge, the test supervisor running SCENARIO and HOSTS hosts (hswhost and hswdpa\n"
           "each), prints where their roots and logs are and the supervisor's events; Ctrl-C stops it.\n"
           "Needs root.\n\n"
           "  -n HOSTS          hosts, 1 to %d (default 1)\n"
           "  -s SCENARIO       a scenario of %s (default channel)\n"
           "  -D NAME=VALUE     a variable of the scenario; COUNT is HOSTS and TIMEOUT 60 unless given\n"
           "  -h, --help        this text\n\n"
           "Scenarios and their variables:\n",
           MAX_HOSTS, scenario_dir().c_str());
    for (const std::string &n : scenario_names()) {
        std::string vars;
        for (const std::string &v : scenario_variables(n))
            vars += " " + v;
        printf("  %-20s%s\n", n.c_str(), vars.empty() ? " (none)" : vars.c_str());
    }
    return 0;
}

int refuse(const char *me, const std::string &why)
{
    fprintf(stderr, "fabric_run: %s\n", why.c_str());
    fprintf(stderr, USAGE, me);
    return 2;
}

// A whole decimal number from lo to hi.
bool read_count(const char *text, int lo, int hi, int *out)
{
    char *end = nullptr;
    errno = 0;
    long v = strtol(text, &end, 10);
    if (!*text || *end || errno || v < lo || v > hi || !isdigit((unsigned char)text[0]))
        return false;
    *out = (int)v;
    return true;
}

// Why the scenario cannot run with these definitions ("" when it can);
// COUNT and TIMEOUT get their defaults where the scenario uses them and
// they were not given.
std::string check_scenario(const std::string &scenario, std::vector<std::string> &defines, int hosts)
{
    std::vector<std::string> names = scenario_names();
    if (std::find(names.begin(), names.end(), scenario) == names.end())
        return "no scenario \"" + scenario + "\" (--help lists them)";
    std::vector<std::string> vars = scenario_variables(scenario);
    auto uses = [&](const std::string &v) { return std::find(vars.begin(), vars.end(), v) != vars.end(); };
    static const std::regex define("(\\w+)=(.*)");
    std::vector<std::string> given;
    for (const std::string &d : defines) {
        std::smatch m;
        if (!std::regex_match(d, m, define))
            return "-D " + d + ": not NAME=VALUE";
        if (!uses(m[1].str()))
            return "-D " + d + ": scenario " + scenario + " has no variable " + m[1].str();
        given.push_back(m[1].str());
    }
    auto have = [&](const std::string &v) { return std::find(given.begin(), given.end(), v) != given.end(); };
    if (uses("COUNT") && !have("COUNT"))
        defines.push_back("COUNT=" + std::to_string(hosts));
    if (uses("TIMEOUT") && !have("TIMEOUT"))
        defines.push_back("TIMEOUT=60");
    std::string missing;
    for (const std::string &v : vars)
        if (!have(v) && v != "COUNT" && v != "TIMEOUT")
            missing += " " + v;
    if (!missing.empty())
        return "scenario " + scenario + " needs -D NAME=VALUE for:" + missing;
    return "";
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
        if (a == "-h" || a == "--help")
            return help(argv[0]);
        if ((a == "-n" || a == "-s" || a == "-D") && i + 1 >= argc)
            return refuse(argv[0], a + " needs a value");
        if (a == "-n") {
            if (!read_count(argv[++i], 1, MAX_HOSTS, &o.hosts))
                return refuse(argv[0], std::string("-n ") + argv[i] + ": hosts are a number from 1 to " +
                                           std::to_string(MAX_HOSTS));
        } else if (a == "-s") {
            scenario = argv[++i];
        } else if (a == "-D") {
            defines.push_back(argv[++i]);
        } else {
            return refuse(argv[0], "unknown argument " + a);
        }
    }
    if (std::string why = check_scenario(scenario, defines, o.hosts); !why.empty())
        return refuse(argv[0], why);
    if (!netns::have_root()) {
        fprintf(stderr, "fabric_run: needs root (namespaces, a bridge, veth pairs)\n");
        return 1;
    }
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
