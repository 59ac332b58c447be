// Open vSwitch in a namespace on its user-space netdev datapath, in a
// directory of its own: a bridge br0 whose bond bond0 holds the given
// interfaces of the namespace (the far ends of a host's uplinks), and
// internal ports that play hosts behind the bond.
#pragma once
#include <stdlib.h>

#include <string>
#include <vector>

#include "ovs_dummy.h"

namespace ovsd {

class Bond {
  public:
    ~Bond() { stop(); }

    // The daemons in namespace ns and the bond of members with the bond's
    // options (" lacp=active ...", " bond_mode=balance-slb", ...).
    bool start(const std::string &ns, const std::vector<std::string> &members, const std::string &options,
               std::string *why)
    {
        char tmpl[] = "/tmp/hsw-ovsb-XXXXXX";
        if (!mkdtemp(tmpl))
            return fail(why, "mkdtemp failed");
        dir_ = tmpl;
        std::string env = "env OVS_RUNDIR=" + dir_ + " OVS_LOGDIR=" + dir_ + " OVS_DBDIR=" + dir_ + " ";
        if (!step(env + "ovsdb-tool create " + dir_ + "/conf.db /usr/share/openvswitch/vswitch.ovsschema", why) ||
            !step(env + "ovsdb-server --detach --no-chdir --pidfile=" + dir_ + "/db.pid --unixctl=" + dir_ +
                      "/db.ctl --remote=punix:" + dir_ + "/db.sock --log-file=" + dir_ + "/db.log " + dir_ +
                      "/conf.db",
                  why))
            return false;
        db_up_ = true;
        if (!step(vsctl() + " --no-wait init", why) ||
            !step("ip netns exec " + ns + " " + env +
                      "ovs-vswitchd --enable-dummy --disable-system --detach --no-chdir --pidfile=" + dir_ +
                      "/vsd.pid --unixctl=" + dir_ + "/vsd.ctl --log-file=" + dir_ + "/vsd.log unix:" + dir_ +
                      "/db.sock",
                  why))
            return false;
        switch_up_ = true;
        std::string add = vsctl() + " add-br br0 -- set bridge br0 datapath-type=netdev -- add-bond br0 bond0";
        for (const std::string &m : members)
            add += " " + m;
        return step(add + options, why);
    }
    // An internal port of br0 on VLAN tag, up in ns with address ip/24.
    bool host_port(const std::string &ns, const std::string &name, unsigned tag, const std::string &ip,
                   std::string *why)
    {
        return step(vsctl() + " add-port br0 " + name + " tag=" + std::to_string(tag) + " -- set interface " + name +
                        " type=internal",
                    why) &&
               step("ip netns exec " + ns + " ip link set " + name + " up", why) &&
               step("ip netns exec " + ns + " ip addr add " + ip + "/24 dev " + name, why);
    }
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
    std::string vsctl() const { return "ovs-vsctl --db=unix:" + dir_ + "/db.sock --timeout=20"; }
    std::string appctl(const std::string &cmd) const { return run("ovs-appctl -t " + dir_ + "/vsd.ctl " + cmd); }
    bool step(const std::string &cmd, std::string *why) const
    {
        int st = 0;
        std::string out = run(cmd, &st);
        if (st != 0 && why)
            *why = cmd.substr(0, 80) + ": " + out;
        return st == 0;
    }

  private:
    static bool fail(std::string *why, const std::string &text)
    {
        if (why)
            *why = text;
        return false;
    }
    std::string dir_;
    bool db_up_ = false, switch_up_ = false;
};

}  // namespace ovsd
