// Network namespaces and interfaces for system tests (netns.h).
#include "netns.h"

#include <algorithm>
#include <array>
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
    int rc = system((cmd + " >/dev/null 2>&1").c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

std::string output(const std::string &cmd)
{
    std::string out;
    FILE *p = popen((cmd + " 2>/dev/null").c_str(), "r");
    if (!p)
        return out;
    std::array<char, 4096> buf;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0)
        out.append(buf.data(), n);
    pclose(p);
    return out;
}

std::string scope::name(const std::string &tag) const
{
    std::string n = "hsw" + tag + std::to_string(getpid());
    return n.size() > 15 ? n.substr(n.size() - 15) : n;
}

std::string scope::add_namespace(const std::string &tag)
{
    std::string ns = name(tag);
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
}

}  // namespace netns
