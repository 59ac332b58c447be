// The LACP agent in a running hswdpa against Open vSwitch: hswhost with two
// afpacket uplinks on veth pairs in a system trunk profile, their far ends
// the members of an Open vSwitch bond (netdev datapath, lacp=active, fast
// LACP timing) in a namespace of its own. hswdpa runs headless in
// supervisor mode. The uplinks' LACP configuration {channel 0, active,
// 32768} reaches the agent as the data path's host configuration when
// hswdpa starts (and again after it was killed), or through notification 20
// when a restarted host restores it from its property; the protocol runs
// until Open vSwitch shows us as its partner, collecting and distributing,
// our entries hold its side, tshark reads our PDUs 1 s apart, and the data
// path's LACP channel carries a VM's ping to a host behind the bond; a
// member whose link goes down leaves the channel at its partner time-out
// (hswdpa's clock under libfaketime). Needs root.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>

#include "dpcall.h"
#include "host_root.h"
#include "hostproc.h"
#include "netns.h"
#include "ovs_dummy.h"
#include "syshost.h"
#include "tcpdump.h"

using namespace std::chrono_literals;

namespace {

const char *const SWITCH_TEXT =
    "data-version 1.0\n"
    "switch-domain 74\n"
    "system-primary-mac 00:02:3d:74:00:01\n"
    "control-vlan 100\n"
    "inband-vlan 101\n"
    "profile sys-up trunk 1,10\n"
    "profile vm access 10\n"
    "end-version 1.0\n";
constexpr uint32_t UP[2] = {18, 19};

uint32_t u32_at(const std::vector<uint8_t> &b, size_t off)
{
    uint32_t v = 0;
    if (b.size() >= off + 4)
        std::memcpy(&v, b.data() + off, 4);
    return v;
}

// The value after "key: " in the lines that follow the first line holding `from`.
std::string field_after(const std::string &text, const std::string &from, const std::string &key)
{
    size_t at = text.find(from);
    if (at == std::string::npos)
        return "";
    at = text.find(key, at);
    if (at == std::string::npos)
        return "";
    at += key.size();
    return text.substr(at, text.find('\n', at) - at);
}

class lacp_agent_ovs : public syshost::host_test {
  protected:
    std::string ns, dir;
    netns::veth_pair wire[2];
    bool db_up = false, ovs_up = false;
    pid_t dpa = -1;

    void SetUp() override
    {
        if (!netns::have_root())
            GTEST_SKIP() << "needs root: namespaces, veth pairs and the host's devices";
        if (!ovsd::installed())
            GTEST_SKIP() << "Open vSwitch (openvswitch-switch) is not installed";
        ns = net.add_namespace("lacpag");
        ASSERT_FALSE(ns.empty());
        for (int i = 0; i < 2; i++) {
            wire[i] = net.add_veth("lacp" + std::to_string(i), ns);
            ASSERT_FALSE(wire[i].here.empty());
            net.in(ns, "ip link set " + wire[i].there + " up");
        }
    }
    void TearDown() override
    {
        if (dpa > 0) {
            kill(dpa, SIGKILL);
            waitpid(dpa, nullptr, 0);
        }
        if (ovs_up)
            ovsd::run("ovs-appctl -t " + dir + "/vsd.ctl exit");
        if (db_up)
            ovsd::run("ovs-appctl -t " + dir + "/db.ctl exit");
        if (!dir.empty()) {
            // The daemons take their pid files and sockets away as they exit,
            // which can cut a removal short: again until the folder is gone.
            std::error_code ec;
            for (int i = 0; i < 50 && std::filesystem::exists(dir, ec); i++) {
                std::filesystem::remove_all(dir, ec);
                if (std::filesystem::exists(dir, ec))
                    std::this_thread::sleep_for(100ms);
            }
        }
        host_test::TearDown();
    }
    void up(const std::string &line) { ASSERT_EQ(hostproc::ctl(line).find("error"), std::string::npos) << line; }
    void set_file_prop(const std::string &port, const std::string &key, const std::string &value)
    {
        std::string path = "/tmp/prop_" + key;
        hsw_host_mkdirs(path.c_str());
        std::ofstream(hsw_host_path(path.c_str()), std::ios::binary).write(value.data(), (std::streamsize)value.size());
        up("prop set " + port + " " + key + " file=" + path);
    }
    bool step(const std::string &cmd, std::string *why)
    {
        int st = 0;
        std::string out = ovsd::run(cmd, &st);
        if (st != 0)
            *why = cmd.substr(0, 60) + ": " + out;
        return st == 0;
    }
    std::string vsctl() const { return "ovs-vsctl --db=unix:" + dir + "/db.sock --timeout=20"; }
    std::string appctl(const std::string &cmd) const { return ovsd::run("ovs-appctl -t " + dir + "/vsd.ctl " + cmd); }
    bool start_ovs(std::string *why)
    {
        char tmpl[] = "/tmp/hsw-ovsa-XXXXXX";
        if (!mkdtemp(tmpl))
            return false;
        dir = tmpl;
        std::string env = "env OVS_RUNDIR=" + dir + " OVS_LOGDIR=" + dir + " OVS_DBDIR=" + dir + " ";
        if (!step(env + "ovsdb-tool create " + dir + "/conf.db /usr/share/openvswitch/vswitch.ovsschema", why) ||
            !step(env + "ovsdb-server --detach --no-chdir --pidfile=" + dir + "/db.pid --unixctl=" + dir +
                      "/db.ctl --remote=punix:" + dir + "/db.sock --log-file=" + dir + "/db.log " + dir + "/conf.db",
                  why))
            return false;
        db_up = true;
        if (!step(vsctl() + " --no-wait init", why) ||
            !step("ip netns exec " + ns + " " + env +
                      "ovs-vswitchd --enable-dummy --disable-system --detach --no-chdir --pidfile=" + dir +
                      "/vsd.pid --unixctl=" + dir + "/vsd.ctl --log-file=" + dir + "/vsd.log unix:" + dir +
                      "/db.sock",
                  why))
            return false;
        ovs_up = true;
        return step(vsctl() + " add-br br0 -- set bridge br0 datapath-type=netdev -- add-bond br0 bond0 " +
                        wire[0].there + " " + wire[1].there +
                        " lacp=active other_config:lacp-time=fast bond_mode=balance-slb",
                    why);
    }
    // The LACP lines of hswdpa's log and output.
    static std::string lacp_log()
    {
        std::string out;
        for (const char *f : {"/scratch/log/hswdpa.log", "/tmp/hswdpa.out"}) {
            std::ifstream in(hsw_host_path(f));
            for (std::string l; std::getline(in, l);)
                if (l.find("LACP") != std::string::npos || l.find("lacp") != std::string::npos)
                    out += l + "\n";
        }
        return out;
    }
    void switch_config()
    {
        set_file_prop("switch", "com.orvalis.qvs.switch.config", std::string(SWITCH_TEXT) + std::string(1, '\0'));
        up("prop set switch com.vmware.common.alias text=dvs1");
    }
    void add_uplinks()
    {
        for (int i = 0; i < 2; i++)
            up("uplink add vmnic" + std::to_string(i) + " backend=afpacket:" + wire[i].here + " mac=00:1b:21:74:00:0" +
               std::to_string(i) + " dvport=10" + std::to_string(i) + " pg=sys-up");
    }
    // Both uplinks aggregated in the data path (within 30 s).
    bool both_aggregated()
    {
        for (int i = 0; i < 300; i++) {
            if (lacp_state(UP[0]) == 2 && lacp_state(UP[1]) == 2)
                return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }
    uint32_t pc_ltl(uint32_t ltl) { return u32_at(call("qk_get_port_pc_ltl key=" + std::to_string(ltl) + " out=4").buf1, 0); }
    uint32_t lacp_state(uint32_t ltl) { return u32_at(call("qk_get_port_lacp_state key=" + std::to_string(ltl) + " out=4").buf1, 0); }
    std::string dpa_cmd(const std::string &line)
    {
        // Bounded: a daemon that is gone reads no FIFO.
        return hostproc::sh_out("timeout 15 bash " DPAFIFO_SH " " + std::string(hsw_host_root()) + " '" + line + "' 0.3");
    }
};

TEST_F(lacp_agent_ovs, both_uplinks_aggregate_with_an_open_vswitch_bond_from_the_host_configuration)
{
    std::string why;
    ASSERT_TRUE(start_ovs(&why)) << why;
    ASSERT_NO_FATAL_FAILURE(start_host({"--switch", "dvs1 size=1024 uuid=50-1a-2b-74"}));
    ASSERT_NO_FATAL_FAILURE(switch_config());
    ASSERT_NO_FATAL_FAILURE(add_uplinks());
    for (uint32_t ltl : UP)
        calls("qk_lacp_set_host_config key=" + std::to_string(ltl) + " u32@0=0 u32@4=1 u32@8=32768\n");

    dpa = syshost::start_hswdpa("/tmp/hswdpa.out");
    ASSERT_GT(dpa, 0);

    // Both members aggregate: the data path holds state 2 for each uplink
    // and Open vSwitch shows us as its negotiated partner.
    bool both = both_aggregated();
    // Open vSwitch sees our new state with our next PDU.
    auto ovs_sees_us_distributing = [&](const std::string &text) {
        for (int i = 0; i < 2; i++)
            if (field_after(text, "member: " + wire[i].there, "partner state: ").find("distributing") ==
                std::string::npos)
                return false;
        return true;
    };
    std::string show = appctl("lacp/show bond0");
    for (int i = 0; i < 100 && both && !ovs_sees_us_distributing(show); i++) {
        std::this_thread::sleep_for(100ms);
        show = appctl("lacp/show bond0");
    }
    EXPECT_TRUE(both) << show << dpa_cmd("show lacp-ltl") << lacp_log();
    EXPECT_NE(show.find("status: active negotiated"), std::string::npos) << show;
    std::string ours = dpa_cmd("show lacp-ltl 18");
    // Our system id as Open vSwitch reads it, our key 1 and ports 1 and 2.
    size_t at = ours.find("Actor Info");
    ASSERT_NE(at, std::string::npos) << ours;
    std::string sysid = ours.substr(ours.find("Sys ID(", at) + 7, 17);
    for (int i = 0; i < 2; i++) {
        std::string member = "member: " + wire[i].there;
        EXPECT_EQ(field_after(show, member, "partner sys_id: "), sysid) << show;
        EXPECT_EQ(field_after(show, member, "partner key: "), "1") << show;
        EXPECT_EQ(field_after(show, member, "partner port_id: "), std::to_string(i + 1)) << show;
        std::string flags = field_after(show, member, "partner state: ");
        for (const char *f : {"activity", "aggregation", "synchronized", "collecting", "distributing"})
            EXPECT_NE(flags.find(f), std::string::npos) << f << " in " << flags;
    }
    // Our entries hold Open vSwitch's side.
    std::string ovs_sys = field_after(show, "---- bond0 ----", "sys_id: ");
    at = ours.find("Partner Info");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(ours.substr(ours.find("Sys ID(", at) + 7, 17), ovs_sys) << ours;
    EXPECT_NE(ours.find("Current State: QK_LACP_ST_COLLECTING_AND_DISTRIBUTING"), std::string::npos) << ours;
    std::string bond = appctl("bond/show bond0");
    for (int i = 0; i < 2; i++)
        EXPECT_NE(bond.find("member " + wire[i].there + ": enabled"), std::string::npos) << bond;
    // hswcmd: with the agent's offload on, each uplink's LACP bit and
    // channeling state; with it off for a moment, the data path's PDU cache,
    // whose upstream actor is Open vSwitch's last PDU: its system id, key
    // and port as it shows them.
    std::string hswcmd = hostproc::build_dir() + "/bin/hswcmd show lacp ";
    for (uint32_t ltl : UP)
        EXPECT_NE(hostproc::sh_out(hswcmd + std::to_string(ltl))
                      .find("\nLACP Bit Set    : Yes\nLACP Port state : Channeling\n"),
                  std::string::npos)
            << hostproc::sh_out(hswcmd + std::to_string(ltl));
    calls("qk_set_lacp_offload_state u32@0=0\n");
    std::string cache[2];
    for (int i = 0; i < 2; i++)
        cache[i] = hostproc::sh_out(hswcmd + std::to_string(UP[i]));
    calls("qk_set_lacp_offload_state u32@0=1\n");
    for (int i = 0; i < 2; i++) {
        size_t up = cache[i].find("Upstream Actor Info\n");
        ASSERT_NE(up, std::string::npos) << cache[i];
        std::string member = "member: " + wire[i].there;
        EXPECT_NE(cache[i].find("Sys MAC(" + ovs_sys + ")", up), std::string::npos) << cache[i] << show;
        char port[64];
        snprintf(port, sizeof port, "Key(%s), Port Num(0x%x)", field_after(show, member, "actor key: ").c_str(),
                 (unsigned)std::stoul("0" + field_after(show, member, "actor port_id: ")));
        EXPECT_NE(cache[i].find(port, up), std::string::npos) << port << "\n" << cache[i] << show;
    }

    // tshark reads our PDUs on the wire as Open vSwitch does, 1 s apart
    // (Open vSwitch asks for the fast rate). The agent missed Open vSwitch's
    // PDUs while the offload was off; the first one after it is back may
    // bring one extra need-to-transmit PDU, so the capture starts after it.
    if (syshost::missing_tool({"tcpdump", "tshark"}).empty()) {
        std::this_thread::sleep_for(2s);
        std::string pcap = hsw_host_path("/tmp/lacp.pcap");
        {
            netns::tcpdump cap;
            ASSERT_TRUE(cap.start(ns, wire[0].there, "ether proto 0x8809", pcap, hsw_host_path("/tmp/tcpdump.err")));
            std::this_thread::sleep_for(3500ms);
        }
        std::string lines = hostproc::sh_out("tshark -r " + pcap +
                                             " -T fields -E separator='|' -e frame.time_relative -e lacp.actor.sysid"
                                             " -e lacp.actor.key -e lacp.actor.port -e lacp.actor.state"
                                             " -e lacp.partner.sysid 2>&1");
        std::vector<double> at;
        std::istringstream in(lines);
        for (std::string l; std::getline(in, l);) {
            size_t bar = l.find('|');
            if (bar == std::string::npos || l.compare(bar + 1, sysid.size(), sysid) != 0)
                continue;  // Open vSwitch's own
            at.push_back(std::stod(l.substr(0, bar)));
            EXPECT_EQ(l.substr(bar + 2 + sysid.size()), "1|1|0x3d|" + ovs_sys) << l;  // in sync, collecting, distributing
        }
        ASSERT_GE(at.size(), 3u) << lines << dpa_cmd("show lacp-ltl 18") << appctl("lacp/show bond0");
        for (size_t i = 1; i < at.size(); i++) {
            EXPECT_GT(at[i] - at[i - 1], 0.5) << lines;
            EXPECT_LT(at[i] - at[i - 1], 1.5) << lines;
        }
    }

    // hswdpa killed and started again: the host-switch addition builds the
    // entries again from the data path's host configuration and the
    // channel forms again.
    kill(dpa, SIGKILL);
    waitpid(dpa, nullptr, 0);
    for (uint32_t ltl : UP)  // what the new daemon must write again
        calls("qk_set_port_lacp_state key=" + std::to_string(ltl) + " u32@0=0\n");
    dpa = syshost::start_hswdpa("/tmp/hswdpa2.out");
    ASSERT_GT(dpa, 0);
    both = both_aggregated();
    EXPECT_TRUE(both) << appctl("lacp/show bond0") << dpa_cmd("show lacp-ltl");
    show = appctl("lacp/show bond0");
    EXPECT_NE(show.find("status: active negotiated"), std::string::npos) << show;
}

}  // namespace

namespace {

// A headless host restarted with the LACP channel settings in its host
// property: the data path hands them to the running agent (notification 20)
// as the uplinks come back, and the agent creates both entries from them.
TEST_F(lacp_agent_ovs, the_host_property_brings_the_channel_up_through_notification_20)
{
    if (std::string tool = syshost::missing_tool({"python3"}); !tool.empty())
        GTEST_SKIP() << tool << " is not installed";
    std::string why;
    ASSERT_TRUE(start_ovs(&why)) << why;
    ASSERT_NO_FATAL_FAILURE(start_host({"--switch", "dvs1 size=1024 uuid=50-1a-2b-74"}));
    ASSERT_NO_FATAL_FAILURE(switch_config());
    ASSERT_NO_FATAL_FAILURE(add_uplinks());
    for (uint32_t ltl : UP)
        calls("qk_lacp_set_host_config key=" + std::to_string(ltl) + " u32@0=0 u32@4=1 u32@8=32768\n");
    for (const char *port : {"vmnic0", "vmnic1"})
        up(std::string("prop poll port ") + port);
    // A helper saves the host property after the configuration changed: the
    // host is killed once the saved property holds both uplinks' entries
    // (an LACP record of 168 bytes), read by the independent reader.
    std::string saved;
    for (int i = 0; i < 200 && saved.find("\n1 2 168 ") == std::string::npos; i++) {
        if (i > 0)
            std::this_thread::sleep_for(50ms);
        saved = hostproc::sh_out("python3 " POD_READER " host " +
                                 hsw_host_path("/etc/vmware/dvsdata.d/dvs1/portset/com.orvalis.qvs.host.config") +
                                 " 2>&1");
    }
    ASSERT_NE(saved.find("\n1 2 168 "), std::string::npos) << saved;

    // The host killed and started again on its root; hswdpa up before the
    // uplinks come back.
    if (dev >= 0)
        dpcall::close_device(dev);
    dev = -1;
    host.kill_now();
    ASSERT_NO_FATAL_FAILURE(start_host({"--switch", "dvs1 size=1024 uuid=50-1a-2b-74"}));
    calls("qk_set_dpa_status u32@0=0 out=64\n");
    dpa = syshost::start_hswdpa("/tmp/hswdpa.out");
    ASSERT_GT(dpa, 0);
    bool alive = false;
    for (int i = 0; i < 200 && !alive; i++) {
        dpcall::result st = call("qk_get_dpa_status out=4");
        alive = st.status == 0 && !st.buf1.empty() && st.buf1[0] == 1;
        if (!alive)
            std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(alive);
    ASSERT_NO_FATAL_FAILURE(add_uplinks());
    EXPECT_TRUE(both_aggregated()) << appctl("lacp/show bond0") << dpa_cmd("show lacp-ltl");
    std::string show = appctl("lacp/show bond0");
    EXPECT_NE(show.find("status: active negotiated"), std::string::npos) << show;
    for (const char *ltl : {"18", "19"}) {
        std::string ours = dpa_cmd(std::string("show lacp-ltl ") + ltl);
        EXPECT_NE(ours.find("Current State: QK_LACP_ST_COLLECTING_AND_DISTRIBUTING"), std::string::npos) << ours;
    }
}

}  // namespace

namespace {

// The data path's LACP channel (operation 1059 once both members collect
// and distribute, headless) carries a VM's ping to a host behind the bond.
TEST_F(lacp_agent_ovs, the_channel_carries_a_vms_ping_to_a_host_behind_the_bond)
{
    std::string why;
    ASSERT_TRUE(start_ovs(&why)) << why;
    ASSERT_TRUE(step(vsctl() + " add-port br0 lacph0 tag=10 -- set interface lacph0 type=internal", &why)) << why;
    ASSERT_EQ(net.in(ns, "ip link set lacph0 up"), 0);
    ASSERT_EQ(net.in(ns, "ip addr add 10.74.0.2/24 dev lacph0"), 0);
    std::string vm = net.add_namespace("lacpvm");
    std::string tap = net.name("tap");
    ASSERT_NO_FATAL_FAILURE(start_host({"--switch", "dvs1 size=1024 uuid=50-1a-2b-74"}));
    ASSERT_NO_FATAL_FAILURE(switch_config());
    ASSERT_NO_FATAL_FAILURE(add_uplinks());
    up("vnic add vm1.eth0 backend=tap:" + tap + "@" + vm + " mac=02:00:00:74:00:01 dvport=17 pg=vm");
    ASSERT_NO_FATAL_FAILURE(tap_up(vm, tap, "02:00:00:74:00:01"));
    ASSERT_EQ(net.in(vm, "ip addr add 10.74.0.1/24 dev " + tap), 0);
    for (uint32_t ltl : UP)
        calls("qk_lacp_set_host_config key=" + std::to_string(ltl) + " u32@0=0 u32@4=1 u32@8=32768\n"
              "qk_set_port_cbl_state key=" + std::to_string(ltl) + " u16@0=10 u8@2=1 u16@4=0\n");
    dpa = syshost::start_hswdpa("/tmp/hswdpa.out");
    ASSERT_GT(dpa, 0);
    ASSERT_TRUE(both_aggregated()) << appctl("lacp/show bond0");
    for (uint32_t ltl : UP)
        EXPECT_EQ(u32_at(call("qk_get_port_pc_ltl key=" + std::to_string(ltl) + " out=4").buf1, 0), 1040u) << ltl;
    calls("qk_set_port_cbl_state key=1040 u16@0=10 u8@2=1 u16@4=0\n");
    EXPECT_EQ(net.in(vm, "ping -c 3 -i 0.2 -W 1 10.74.0.2 >/dev/null"), 0)
        << appctl("bond/show bond0") << appctl("fdb/show br0");
}

}  // namespace

namespace {

// One member's link down (its far end's veth, so Open vSwitch disables it):
// headless, with no port profile on the uplinks (the agent's own channel, no
// configuration to re-apply on the link change), our entry leaves
// collecting and distributing when its partner times out, 90 s after its last PDU on the daemon's clock (moved on 82 s
// once 10 s have passed: the other member, whose PDUs keep coming, stays),
// the data path reads the member unaggregated and out of the channel, and
// the VM's ping goes on over the other member.
TEST_F(lacp_agent_ovs, a_member_whose_link_goes_down_leaves_the_channel_at_the_partner_time_out)
{
    syshost::fake_clock clock;
    if (!clock.installed())
        GTEST_SKIP() << "libfaketime (faketime) is not installed";
    std::string why;
    ASSERT_TRUE(start_ovs(&why)) << why;
    ASSERT_TRUE(step(vsctl() + " add-port br0 lacph0 tag=10 -- set interface lacph0 type=internal", &why)) << why;
    ASSERT_EQ(net.in(ns, "ip link set lacph0 up"), 0);
    ASSERT_EQ(net.in(ns, "ip addr add 10.74.0.2/24 dev lacph0"), 0);
    std::string vm = net.add_namespace("lacpvm");
    std::string tap = net.name("tap");
    ASSERT_NO_FATAL_FAILURE(start_host({"--switch", "dvs1 size=1024 uuid=50-1a-2b-74"}));
    ASSERT_NO_FATAL_FAILURE(switch_config());
    ASSERT_NO_FATAL_FAILURE(add_uplinks());
    up("vnic add vm1.eth0 backend=tap:" + tap + "@" + vm + " mac=02:00:00:74:00:01 dvport=17 pg=vm");
    ASSERT_NO_FATAL_FAILURE(tap_up(vm, tap, "02:00:00:74:00:01"));
    ASSERT_EQ(net.in(vm, "ip addr add 10.74.0.1/24 dev " + tap), 0);
    for (uint32_t ltl : UP)
        calls("qk_lacp_set_host_config key=" + std::to_string(ltl) + " u32@0=0 u32@4=1 u32@8=32768\n"
              "qk_set_port_cbl_state key=" + std::to_string(ltl) + " u16@0=10 u8@2=1 u16@4=0\n");
    dpa = syshost::start_hswdpa("/tmp/hswdpa.out", clock.env());
    ASSERT_GT(dpa, 0);
    ASSERT_TRUE(both_aggregated()) << appctl("lacp/show bond0") << dpa_cmd("show lacp-ltl 18") << lacp_log();
    calls("qk_set_port_cbl_state key=1040 u16@0=10 u8@2=1 u16@4=0\n");
    ASSERT_EQ(net.in(vm, "ping -c 2 -i 0.2 -W 1 10.74.0.2 >/dev/null"), 0) << appctl("bond/show bond0");

    ASSERT_EQ(net.in(ns, "ip link set " + wire[0].there + " down"), 0);
    auto down_at = std::chrono::steady_clock::now();
    std::string bond;
    for (int i = 0; i < 50; i++) {
        bond = appctl("bond/show bond0");
        if (bond.find("member " + wire[0].there + ": disabled") != std::string::npos)
            break;
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_NE(bond.find("member " + wire[0].there + ": disabled"), std::string::npos) << bond;
    std::this_thread::sleep_until(down_at + 10s);
    // Still in the channel until the partner times out.
    EXPECT_EQ(lacp_state(UP[0]), 2u);
    EXPECT_EQ(pc_ltl(UP[0]), 1040u);
    // Open vSwitch sends its PDUs 30 s apart (we ask for slow ones): a
    // change of its own timeout bit sends one at once on the live member,
    // so the clock's move expires only the dead member's partner.
    ASSERT_TRUE(step(vsctl() + " set port bond0 other_config:lacp-time=slow", &why)) << why;
    std::string live;
    for (int i = 0; i < 10; i++) {
        live = dpa_cmd("show lacp-ltl 19");
        size_t at = live.find("Partner Info");
        if (at != std::string::npos && live.find("Short Timeout(No)", at) != std::string::npos)
            break;
    }
    ASSERT_NE(live.find("Short Timeout(No)", live.find("Partner Info")), std::string::npos) << live;
    clock.set_offset(82);
    bool out = false;
    for (int i = 0; i < 50 && !out; i++) {
        out = lacp_state(UP[0]) == 0 && pc_ltl(UP[0]) != 1040;
        if (!out)
            std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(out) << "state " << lacp_state(UP[0]) << " channel " << pc_ltl(UP[0]) << "\n"
                     << dpa_cmd("show lacp-ltl 18") << lacp_log();
    std::string ours = dpa_cmd("show lacp-ltl 18");
    EXPECT_EQ(ours.find("Current State: QK_LACP_ST_COLLECTING_AND_DISTRIBUTING"), std::string::npos) << ours;
    // The other member carries on.
    EXPECT_EQ(lacp_state(UP[1]), 2u);
    EXPECT_EQ(pc_ltl(UP[1]), 1040u);
    std::string other = dpa_cmd("show lacp-ltl 19");
    EXPECT_NE(other.find("Current State: QK_LACP_ST_COLLECTING_AND_DISTRIBUTING"), std::string::npos)
        << other << lacp_log();
    EXPECT_EQ(net.in(vm, "ping -c 3 -i 0.2 -W 1 10.74.0.2 >/dev/null"), 0)
        << appctl("bond/show bond0") << appctl("fdb/show br0");
}

}  // namespace
