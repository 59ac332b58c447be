// Open vSwitch on its user-space dummy datapath in a directory of its own
// (no kernel module): a bridge br0 with dummy ports p0 (every VLAN) and p1
// (the port under test), and the VLANs whose broadcast from p0 leaves on p1.
#pragma once
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>

namespace ovsd {

// Runs Open vSwitch's command-line tools through the shell and reads their text output to learn
// where the switch would send a frame. start creates a private directory, the database, the
// daemons and the bridge, then looks up the datapath port number of p1. configure changes the VLAN
// settings of p1, and flooded_to_p1 traces one broadcast per VLAN and searches the result for that
// number. Both need a start that succeeded. dir_ and the two flags record how far start got, so
// stop can clean up a partial start as well.
inline std::string run(const std::string &cmd, int *status = nullptr)
{
    std::string out;
    // Error output is merged in, so the text of a failed command can be passed on as the reason.
    FILE *p = popen((cmd + " 2>&1").c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    // This is a wait status, not an exit code: exit code 1 arrives as 256 on Linux. Callers
    // compare it with zero.
    int st = pclose(p);
    if (status)
        *status = st;
    return out;
}

inline bool installed()
{
    return access("/usr/sbin/ovs-vswitchd", X_OK) == 0 && access("/usr/bin/ovs-vsctl", X_OK) == 0 &&
           access("/usr/share/openvswitch/vswitch.ovsschema", R_OK) == 0;
}

class Switch {
  public:
    ~Switch() { stop(); }

    bool start(std::string *why)
    {
        // mkdtemp replaces the X characters in place, so this has to be a writable array.
        char tmpl[] = "/tmp/hsw-ovsd-XXXXXX";
        if (!mkdtemp(tmpl))
            return fail(why, "mkdtemp failed");
        dir_ = tmpl;
        // Shell assignments put before each daemon command keep its run, log and database files
        // inside this directory, apart from an installed switch's own.
        std::string env = "OVS_RUNDIR=" + dir_ + " OVS_LOGDIR=" + dir_ + " OVS_DBDIR=" + dir_ + " ";
        if (!step(env + "ovsdb-tool create " + dir_ + "/conf.db /usr/share/openvswitch/vswitch.ovsschema", why))
            return false;
        // With --detach the command returns once the server has initialised, so the next step can
        // connect to its socket.
        if (!step(env + "ovsdb-server --detach --no-chdir --pidfile=" + dir_ + "/db.pid --unixctl=" + dir_ +
                      "/db.ctl --remote=punix:" + dir_ + "/db.sock --log-file=" + dir_ + "/db.log " + dir_ +
                      "/conf.db",
                  why))
            return false;
        db_up_ = true;
        // --no-wait is needed because ovs-vswitchd, which would confirm the change, is not running
        // yet.
        if (!step(vsctl() + " --no-wait init", why))
            return false;
        if (!step(env + "ovs-vswitchd --enable-dummy=override --disable-system --detach --no-chdir --pidfile=" +
                      dir_ + "/vsd.pid --unixctl=" + dir_ + "/vsd.ctl --log-file=" + dir_ + "/vsd.log unix:" +
                      dir_ + "/db.sock",
                  why))
            return false;
        switch_up_ = true;
        // The "--" parts form one transaction, so the bridge and both ports appear together.
        // Standalone fail mode makes the bridge learn and flood like an ordinary switch without a
        // controller.
        if (!step(vsctl() + " add-br br0 -- set bridge br0 datapath-type=dummy fail-mode=standalone" +
                      " -- add-port br0 p0 -- set Interface p0 type=dummy" +
                      " -- add-port br0 p1 -- set Interface p1 type=dummy",
                  why))
            return false;
        return find_p1(why);
    }

    // The switch daemon exits before the database it is connected to, and the directory goes last.
    // Clearing the flags and dir_ makes a second call, such as the destructor's, do nothing.
    void stop()
    {
        if (switch_up_)
            run("ovs-appctl -t " + dir_ + "/vsd.ctl exit");
        if (db_up_)
            run("ovs-appctl -t " + dir_ + "/db.ctl exit");
        switch_up_ = db_up_ = false;
        if (!dir_.empty())
            run("rm -rf " + dir_);
        dir_.clear();
    }

    // p1's configuration: "access" with a tag, "trunk" with trunks (empty:
    // all), "native-untagged" with both.
    bool configure(const std::string &mode, int tag, const std::set<int> &trunks)
    {
        // The old tag and trunks are cleared in the same transaction, so nothing of the previous
        // mode remains. Mode "trunk", tag 0 and VLANs 10 and 20 end in "vlan_mode=trunk
        // trunks=10,20".
        std::string cmd = vsctl() + " clear port p1 tag -- clear port p1 trunks -- set port p1 vlan_mode=" + mode;
        if (tag > 0)
            cmd += " tag=" + std::to_string(tag);
        std::string list;
        for (int v : trunks) {
            if (!list.empty())
                list += ',';
            list += std::to_string(v);
        }
        if (!list.empty())
            cmd += " trunks=" + list;
        int st = 0;
        run(cmd, &st);
        return st == 0;
    }
    // p1 as a trunk of exactly these VLANs (none: a trunk of no VLAN is
    // modelled by an access port on a VLAN the caller does not compare), or an
    // access port.
    bool trunk(const std::set<int> &vlans, int unused_vlan = 4093)
    {
        return vlans.empty() ? access_port(unused_vlan) : configure("trunk", 0, vlans);
    }
    bool access_port(int tag) { return configure("access", tag, {}); }

    // ofproto/trace only simulates the frame: no traffic is sent and no MAC address is learned, so
    // one candidate does not influence the next.
    std::set<int> flooded_to_p1(const std::set<int> &candidates)
    {
        std::set<int> out;
        for (int v : candidates)
            if (outputs_to(run(appctl() + " ofproto/trace br0 in_port=p0,dl_vlan=" + std::to_string(v) +
                               ",dl_dst=ff:ff:ff:ff:ff:ff"),
                           p1_))
                out.insert(v);
        return out;
    }

    std::string vsctl() const { return "ovs-vsctl --db=unix:" + dir_ + "/db.sock --timeout=20"; }

  private:
    // Unlike run's status, why is written without a null check, so callers must pass a string.
    static bool fail(std::string *why, const std::string &text)
    {
        *why = text;
        return false;
    }
    bool step(const std::string &cmd, std::string *why)
    {
        int st = 0;
        std::string out = run(cmd, &st);
        // The message starts with the command up to its second space; for a vsctl() command that
        // is the tool name and its --db option.
        return st == 0 || fail(why, cmd.substr(0, cmd.find(' ', cmd.find(' ') + 1)) + ": " + out);
    }
    std::string appctl() const { return "ovs-appctl -t " + dir_ + "/vsd.ctl"; }

    // p1's datapath port from its "p1 N/M: (dummy)" line of dpif/show.
    bool find_p1(std::string *why)
    {
        std::istringstream in(run(appctl() + " dpif/show"));
        std::string line;
        while (std::getline(in, line)) {
            size_t at = line.find("p1 ");
            if (at == std::string::npos)
                continue;
            size_t slash = line.find('/', at);
            if (slash == std::string::npos)
                continue;
            // Takes the text between the slash and the colon: "p1 2/3: (dummy)" gives "3". The
            // number before the slash is the OpenFlow port, which datapath actions do not use.
            p1_ = line.substr(slash + 1, line.find(':', slash) - slash - 1);
            return true;
        }
        return fail(why, "no datapath port of p1");
    }

    // The trace's datapath actions, arguments in parentheses left out,
    // name the port.
    static bool outputs_to(const std::string &trace, const std::string &port)
    {
        size_t at = trace.find("Datapath actions:");
        if (at == std::string::npos)
            return false;
        std::string flat;
        int depth = 0;
        // 17 is the length of "Datapath actions:". Dropping the parentheses removes commas and
        // numbers inside arguments: "push_vlan(vid=10,pcp=0),2" becomes "push_vlan,2".
        for (size_t i = at + 17; i < trace.size() && trace[i] != '\n'; i++) {
            char c = trace[i];
            if (c == '(')
                depth++;
            else if (c == ')')
                depth--;
            else if (depth == 0 && c != ' ')
                flat += c;
        }
        std::istringstream in(flat);
        std::string token;
        // Whole tokens are compared, so port 1 does not match an output to 100.
        while (std::getline(in, token, ','))
            if (token == port)
                return true;
        return false;
    }

    std::string dir_, p1_;
    bool db_up_ = false, switch_up_ = false;
};

}  // namespace ovsd
