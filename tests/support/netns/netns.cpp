// Network namespaces and interfaces for system tests (netns.h).
#include "netns.h"

#include "child.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace netns {

bool have_root()
{
    return geteuid() == 0;
}

int run(const std::string &cmd)
{
    return shell(cmd + " >/dev/null 2>&1");
}

std::string output(const std::string &cmd)
{
    std::string out;
    shell(cmd + " 2>/dev/null", &out);
    return out;
}

namespace {

const char *const RECORDS = "/run/hsw-test-netns";

// The start time of a process (field 22 of its stat), "" when it is gone.
std::string start_time(const std::string &pid)
{
    std::ifstream f("/proc/" + pid + "/stat");
    std::string stat;
    std::getline(f, stat);
    size_t at = stat.rfind(')');
    if (at == std::string::npos)
        return "";
    std::istringstream rest(stat.substr(at + 2));
    std::string field;
    for (int i = 3; i <= 22 && rest >> field; i++) {
    }
    return field;
}

// Removes what the records of processes no longer running name: records
// are "<pid>.<start time>.<n>", one "ns NAME" or "link NAME" a line.
void sweep_dead()
{
    static std::once_flag once;
    std::call_once(once, [] {
        std::error_code ec;
        for (const auto &e : std::filesystem::directory_iterator(RECORDS, ec)) {
            std::string file = e.path().filename().string();
            size_t dot = file.find('.'), dot2 = file.find('.', dot + 1);
            if (dot == std::string::npos || dot2 == std::string::npos)
                continue;
            if (start_time(file.substr(0, dot)) == file.substr(dot + 1, dot2 - dot - 1))
                continue;  // its test still runs
            std::ifstream f(e.path());
            for (std::string kind, name; f >> kind >> name;)
                run(kind == "ns" ? "ip netns del " + name : "ip link del " + name);
            std::filesystem::remove(e.path(), ec);
        }
    });
}

}  // namespace

void scope::record(const std::string &kind, const std::string &name)
{
    if (record_.empty()) {
        sweep_dead();
        static std::atomic<int> n{0};
        std::string pid = std::to_string(getpid());
        std::error_code ec;
        std::filesystem::create_directories(RECORDS, ec);
        record_ = std::string(RECORDS) + "/" + pid + "." + start_time(pid) + "." + std::to_string(n++);
    }
    std::ofstream(record_, std::ios::app) << kind << " " << name << "\n";
}

std::string scope::name(const std::string &tag) const
{
    std::string n = "hsw" + tag + std::to_string(getpid());
    return n.size() > 15 ? n.substr(n.size() - 15) : n;
}

std::string scope::add_namespace(const std::string &tag)
{
    std::string ns = name(tag);
    record("ns", ns);
    // A namespace of this name that is not ours was left by a dead process
    // that had our process id: it goes first.
    if (run("ip netns add " + ns) != 0 &&
        (std::find(namespaces_.begin(), namespaces_.end(), ns) != namespaces_.end() ||
         run("ip netns del " + ns) != 0 || run("ip netns add " + ns) != 0))
        return "";
    namespaces_.push_back(ns);
    run("ip -n " + ns + " link set lo up");
    in(ns, "sysctl -w net.ipv6.conf.all.disable_ipv6=1");
    in(ns, "sysctl -w net.ipv6.conf.default.disable_ipv6=1");
    return ns;
}

veth_pair scope::add_veth(const std::string &tag, const std::string &peer_ns, bool up_here)
{
    veth_pair p{name(tag + "a"), name(tag + "b")};
    record("link", p.here);
    const std::string add = "ip link add " + p.here + " type veth peer name " + p.there;
    // As with namespaces: a pair of this name that is not ours is a dead
    // process's.
    if (run(add) != 0 && (std::find(links_.begin(), links_.end(), p.here) != links_.end() ||
                          (run("ip link del " + p.here) != 0 && run("ip link del " + p.there) != 0) ||
                          run(add) != 0))
        return {};
    links_.push_back(p.here);
    run("sysctl -w net.ipv6.conf." + p.here + ".disable_ipv6=1");
    if (!peer_ns.empty()) {
        if (run("ip link set " + p.there + " netns " + peer_ns) != 0)
            return {};
        run("ip -n " + peer_ns + " link set " + p.there + " up");
    } else {
        run("sysctl -w net.ipv6.conf." + p.there + ".disable_ipv6=1");
        run("ip link set " + p.there + " up");
    }
    if (up_here && run("ip link set " + p.here + " up") != 0)
        return {};
    return p;
}

int scope::in(const std::string &ns, const std::string &cmd) const
{
    return run("ip netns exec " + ns + " " + cmd);
}

scope::~scope()
{
    for (const std::string &l : links_)
        run("ip link del " + l);
    for (const std::string &ns : namespaces_)
        run("ip netns del " + ns);
    if (!record_.empty())
        unlink(record_.c_str());
}

}  // namespace netns
