// Network namespaces and interfaces for system tests: every name carries a
// tag and the test's pid, everything made is removed when the scope ends,
// and IPv6 is off on all of it so that no stray frames appear. Each scope
// lists what it made in a record under /run/hsw-test-netns; the first scope
// of a process removes what the records of dead test processes name (a test
// killed by a time-out runs no destructor). Needs root.
#pragma once
#include <string>
#include <vector>

namespace netns {

// True when the process may make namespaces and interfaces.
bool have_root();

// A command's exit status (its output is dropped).
int run(const std::string &cmd);
// A command's standard output.
std::string output(const std::string &cmd);

struct veth_pair {
    std::string here;  // the end in the test's namespace
    std::string there; // the end moved into the peer namespace
};

class scope {
public:
    // "hsw" + tag + pid, at most 15 characters.
    std::string name(const std::string &tag) const;
    // A new namespace with its loopback up: its name, empty on failure.
    std::string add_namespace(const std::string &tag);
    // A veth pair; the second end goes into peer_ns (when given) and is up,
    // the first is up when up_here. Empty names on failure.
    veth_pair add_veth(const std::string &tag, const std::string &peer_ns, bool up_here = true);
    // Runs cmd inside the namespace: its exit status.
    int in(const std::string &ns, const std::string &cmd) const;

    ~scope();

private:
    void record(const std::string &kind, const std::string &name);
    std::vector<std::string> namespaces_;
    std::vector<std::string> links_;
    std::string record_;  // this scope's record file
};

}  // namespace netns
