// The peer behind a leaf host's uplink: Open vSwitch on its user-space
// datapath in the peer's namespace, br0 with the wire as a trunk port and
// the peer's hosts as internal ports on VLANs. Its files live in a
// directory of the test's; stop() ends both daemons by their pid files.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "netns.h"
#include "ovs_dummy.h"

namespace opflex_env {

class ovs_peer {
public:
    ~ovs_peer() { stop(); }

    static std::string missing() { return ovsd::installed() ? "" : "Open vSwitch"; }

    // Both daemons (the switch in ns), br0 with port as its trunk.
    void start(const std::string &ns, const std::string &port, const std::string &dir)
    {
        ns_ = ns;
        ovs_ = dir + "/ovs";
        ASSERT_EQ(netns::run("mkdir -p " + ovs_), 0);
        std::string env = "env OVS_RUNDIR=" + ovs_ + " OVS_LOGDIR=" + ovs_ + " OVS_DBDIR=" + ovs_ + " ";
        ASSERT_NO_FATAL_FAILURE(
            run(env + "ovsdb-tool create " + ovs_ + "/conf.db /usr/share/openvswitch/vswitch.ovsschema"));
        ASSERT_NO_FATAL_FAILURE(run(env + "ovsdb-server --detach --no-chdir --pidfile=" + ovs_ + "/db.pid --unixctl=" +
                                    ovs_ + "/db.ctl --remote=punix:" + ovs_ + "/db.sock --log-file=" + ovs_ +
                                    "/db.log " + ovs_ + "/conf.db"));
        db_up_ = true;
        ASSERT_NO_FATAL_FAILURE(run(vsctl() + " --no-wait init"));
        ASSERT_NO_FATAL_FAILURE(run("ip netns exec " + ns + " " + env +
                                    "ovs-vswitchd --enable-dummy --disable-system --detach --no-chdir --pidfile=" +
                                    ovs_ + "/vsd.pid --unixctl=" + ovs_ + "/vsd.ctl --log-file=" + ovs_ +
                                    "/vsd.log unix:" + ovs_ + "/db.sock"));
        switch_up_ = true;
        ASSERT_NO_FATAL_FAILURE(run(vsctl() + " add-br br0 -- set bridge br0 datapath-type=netdev -- add-port br0 " +
                                    port));
    }
    // An internal port of br0 on a VLAN, up, at ip/24.
    void host(const std::string &name, unsigned tag, const std::string &ip)
    {
        ASSERT_NO_FATAL_FAILURE(run(vsctl() + " add-port br0 " + name + " tag=" + std::to_string(tag) +
                                    " -- set interface " + name + " type=internal"));
        ASSERT_EQ(netns::run("ip netns exec " + ns_ + " ip link set " + name + " up"), 0);
        ASSERT_EQ(netns::run("ip netns exec " + ns_ + " ip addr add " + ip + "/24 dev " + name), 0);
    }
    // The fabric's side of the infrastructure VLAN: a host of br0 at ip/24
    // that also holds gw, the leaf's proxy-ARP gateway, and so answers its
    // probes. gw is the OpFlex address, a loopback address in these
    // fixtures, which the kernel answers ARP for only with route_localnet.
    // *mac: the host's MAC.
    void gateway(const std::string &name, unsigned tag, const std::string &ip, const std::string &gw, std::string *mac)
    {
        ASSERT_NO_FATAL_FAILURE(host(name, tag, ip));
        ASSERT_EQ(netns::run("ip netns exec " + ns_ + " sh -c 'sysctl -qw net.ipv4.conf." + name +
                             ".route_localnet=1 && ip addr add " + gw + "/32 dev " + name + "'"),
                  0);
        *mac = netns::output("ip netns exec " + ns_ + " cat /sys/class/net/" + name + "/address");
        ASSERT_EQ(mac->size(), 18u) << *mac;
        mac->pop_back();
    }
    // A host moved to another VLAN.
    void retag(const std::string &name, unsigned tag)
    {
        ASSERT_NO_FATAL_FAILURE(run(vsctl() + " set port " + name + " tag=" + std::to_string(tag)));
    }
    // The switch first: the base removes the folder its control sockets
    // and pid files live in.
    void stop()
    {
        if (switch_up_)
            stop_one("vsd", "ovs-vswitchd");
        if (db_up_)
            stop_one("db", "ovsdb-server");
        switch_up_ = db_up_ = false;
        if (!ovs_.empty())
            netns::run("rm -rf " + ovs_);
        ovs_.clear();
    }

private:
    std::string vsctl() const { return "ovs-vsctl --db=unix:" + ovs_ + "/db.sock --timeout=20"; }
    void run(const std::string &cmd)
    {
        int st = 0;
        std::string out = ovsd::run(cmd, &st);
        ASSERT_EQ(st, 0) << cmd << ": " << out;
    }
    // Asked to exit; killed by its pid file (that exact program) when it
    // does not.
    void stop_one(const std::string &name, const std::string &program)
    {
        int st = 0;
        ovsd::run("ovs-appctl -t " + ovs_ + "/" + name + ".ctl exit", &st);
        if (st != 0)
            ovsd::run("pkill -9 -x " + program + " -F " + ovs_ + "/" + name + ".pid");
    }

    std::string ns_, ovs_;
    bool db_up_ = false, switch_up_ = false;
};

}  // namespace opflex_env
