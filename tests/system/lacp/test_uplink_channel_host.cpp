// The uplink channel from the supervisor's profiles on a running hswhost
// with the four real modules and hswdpa: the test supervisor (hswsup on
// vmnic0's far end) answers the node-id request, connects by heartbeats and
// downloads a trunk profile with a channel configuration, its
// channel-number object and a VM profile; vmnic1 and vmnic2 use the trunk
// profile and their far ends are the members of an Open vSwitch netdev bond
// in a namespace of its own, behind which an internal port plays a host of
// the VMs' VLAN. With channel mode "on" (bond balance-slb) the channel is
// static; with LACP active (bond lacp=active) the agent negotiates it and
// the supervisor reads the LACP state of the members and the channel and
// clears its counters. Needs root; names carry the test's pid.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "hostproc.h"
#include "ovs_bond.h"
#include "syshost.h"
#include "uw/host_root.h"

using namespace std::chrono_literals;

namespace {

using syshost::HOST_MAC;
using syshost::SUP_MAC;

constexpr uint32_t MEMBER[2] = {19, 20}, PC_LTL = 1040, CHAN_IF = 0x16000000 | 7;
// vmnic1 and vmnic2 as the supervisor names them: module 5, ports 1 and 2.
const char *const MEMBER_IF[2] = {"0x25014040", "0x25014080"};
const char *const MEMBER_MAC[2] = {"00:1b:21:aa:55:01", "00:1b:21:aa:55:02"};
const char *const WEB = "pp=1,name=web,alias=web,mode=2,admin=1,access=100";
// Source MACs the channel's hash sends to different members.
const char *const VM_MAC[2] = {"00:50:56:55:00:01", "00:50:56:55:00:03"};
const char *const VM_IP[2] = {"10.55.0.1", "10.55.0.2"};
const char *const HOST_IP = "10.55.0.254";  // behind the bond, VLAN 100

// The trunk profile of the members with channel mode and sub-group type
// (cdmcfg's chan=MODE:SGTYPE) and, unless it comes later, its
// channel-number object.
const char *const CHAN_NUM = "pcnum=0x16000007,owner=4";
std::string channel_config(const char *chan, bool with_number = true)
{
    return std::string("vlan=100;pp=4,name=chan,alias=chan,mode=1,admin=1,allowed=100,chan=") + chan + ";" +
           (with_number ? std::string(CHAN_NUM) + ";" : "") + WEB;
}

std::string read_file(const std::string &p)
{
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<std::string> events(const std::string &text, const std::string &what)
{
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);)
        if (l.find("EVENT what=" + what + " ") == 0)
            out.push_back(l);
    return out;
}

// The events of one kind whose words include every one of want.
std::vector<std::string> with(const std::vector<std::string> &all, const std::vector<std::string> &want)
{
    std::vector<std::string> out;
    for (const std::string &e : all) {
        bool ok = true;
        for (const std::string &w : want)
            ok = ok && (e + " ").find(" " + w + " ") != std::string::npos;
        if (ok)
            out.push_back(e);
    }
    return out;
}

uint32_t u32_of(const dpcall::result &r)
{
    uint32_t v = 0;
    if (r.status == 0 && r.buf1.size() >= 4)
        memcpy(&v, r.buf1.data(), 4);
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

}  // namespace

class uplink_channel_host : public syshost::sup_host_test {
protected:
    std::string ovs_ns, vm[2], tap[2], ev_path, base;
    netns::veth_pair member[2];
    ovsd::Bond bond;
    std::thread sup;

    void SetUp() override
    {
        if (!netns::have_root())
            GTEST_SKIP() << "needs root: namespaces, taps and veth pairs";
        if (std::string tool = syshost::missing_tool({"ip", "ping", "python3"}); !tool.empty())
            GTEST_SKIP() << tool << " is not installed";
        if (!ovsd::installed())
            GTEST_SKIP() << "Open vSwitch (openvswitch-switch) is not installed";
        ASSERT_NO_FATAL_FAILURE(sup_wire("chs", "chw"));
        ovs_ns = net.add_namespace("cho");
        ASSERT_FALSE(ovs_ns.empty());
        net.in(ovs_ns, "sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1");
        std::vector<std::string> more;
        for (int i = 0; i < 2; i++) {
            member[i] = net.add_veth("chm" + std::to_string(i), ovs_ns);
            ASSERT_FALSE(member[i].here.empty());
            net.in(ovs_ns, "ip link set " + member[i].there + " up");
            std::vector<std::string> o =
                syshost::uplink("vmnic" + std::to_string(i + 1), member[i].here, MEMBER_MAC[i], " pg=chan");
            more.insert(more.end(), o.begin(), o.end());
            vm[i] = net.add_namespace("chv" + std::to_string(i));
            tap[i] = net.name("cht" + std::to_string(i));
            ASSERT_FALSE(vm[i].empty());
        }
        ASSERT_NO_FATAL_FAILURE(start_sup_host("00:1b:21:aa:55:00", "chan.pcap", more));
        ASSERT_NO_FATAL_FAILURE(configure());
        ev_path = pcap + ".events";
        base = pcap;
        for (const char *f : {".next1", ".next2", ".done", ".events", ".nodeid"})
            unlink((base + f).c_str());
    }
    void TearDown() override
    {
        for (const char *f : {".next1", ".next2", ".done"})
            if (!base.empty())
                std::ofstream(base + f).put('\n');
        if (sup.joinable())
            sup.join();
        sup_host_test::TearDown();
        bond.stop();
    }

    std::string sup_cmd(const std::string &defines, const std::string &scenario, const std::string &out)
    {
        std::string dir = std::string(HSW_SOURCE_DIR) + "/tests/support/supervisor";
        return "ip netns exec " + sup_ns + " /usr/bin/python3 " + dir + "/hswsup --iface " + wire.there + " --mac " +
               SUP_MAC + " --pcap " + pcap + " -D HOST=0x0602 -D HOST_MAC=" + HOST_MAC +
               " -D MODULE=5 -D SLOT=5 -D TIMEOUT=20 -D READY=" + pcap + ".ready " + defines + " " + dir +
               "/scenarios/" + scenario + " > " + out + " 2>&1";
    }
    // The bond with options, a host behind it, hswdpa online through a
    // node-id answer, then the supervisor that downloads config.
    void supervise(const std::string &bond_options, const std::string &config, const std::string &change = "vlan=100")
    {
        std::string why;
        ASSERT_TRUE(bond.start(ovs_ns, {member[0].there, member[1].there}, bond_options, &why)) << why;
        ASSERT_TRUE(bond.host_port(ovs_ns, "chh0", 100, HOST_IP, &why)) << why;
        std::string nodeid_out = pcap + ".nodeid";
        std::thread nodeid([cmd = sup_cmd("", "attach.scn", nodeid_out)] { hostproc::sh_out(cmd); });
        ASSERT_TRUE(sup_ready());
        ASSERT_NO_FATAL_FAILURE(start_hswdpa());
        nodeid.join();
        ASSERT_NE(read_file(nodeid_out).find("what=step name=answered"), std::string::npos) << read_file(nodeid_out);
        std::string defs = "-D LONG=120 -D 'CONFIG=" + config + "' -D MEMBERS=" + MEMBER_IF[0] + "," + MEMBER_IF[1] +
                           " -D CHANNEL=0x16000007 -D 'CHANGE1=" + change + "' -D NEXT1=" + base + ".next1 -D NEXT2=" + base +
                           ".next2 -D DONE=" + base + ".done";
        sup = std::thread([cmd = sup_cmd(defs, "uplinkchan.scn", ev_path)] { hostproc::sh_out(cmd); });
        ASSERT_TRUE(until("EVENT what=step name=paged\n")) << read_file(ev_path) << dpa_log();
    }
    bool until(const std::string &text, std::chrono::seconds within = 40s)
    {
        for (auto end = std::chrono::steady_clock::now() + within; std::chrono::steady_clock::now() < end;
             std::this_thread::sleep_for(200ms)) {
            std::string ev = read_file(ev_path);
            if (ev.find(text) != std::string::npos)
                return true;
            if (ev.find("EVENT what=error") != std::string::npos)
                return false;
        }
        return false;
    }
    void next(int n) { std::ofstream(base + ".next" + std::to_string(n)).put('\n'); }
    void add_vm(int i)
    {
        std::string v = syshost::vnic("web" + std::to_string(i + 1), tap[i], vm[i], VM_MAC[i])[1];
        ASSERT_NE(hostproc::ctl("vnic add " + v + " dvport=" + std::to_string(30 + i) + " pg=web").find("ok\n"),
                  std::string::npos);
        net.in(vm[i], "sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1");
        ASSERT_NO_FATAL_FAILURE(tap_up(vm[i], tap[i], VM_MAC[i]));
        ASSERT_EQ(net.in(vm[i], "ip addr add " + std::string(VM_IP[i]) + "/24 dev " + tap[i]), 0);
    }
    uint32_t get(const std::string &op, uint32_t key)
    {
        return u32_of(call(op + " key=" + std::to_string(key) + " out=4"));
    }
    // Both members in the channel (and, for LACP, aggregated) within 40 s.
    bool in_channel(bool lacp)
    {
        for (int i = 0; i < 400; i++) {
            bool all = true;
            for (uint32_t ltl : MEMBER)
                all = all && get("qk_get_port_pc_ltl", ltl) == PC_LTL &&
                      (!lacp || get("qk_get_port_lacp_state", ltl) == 2);
            if (all)
                return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }
    bool ping(int from, int tries = 5)
    {
        for (int i = 0; i < tries; i++) {
            if (net.in(vm[from], "ping -c 1 -W 1 " + std::string(HOST_IP) + " >/dev/null") == 0)
                return true;
            std::this_thread::sleep_for(300ms);
        }
        return false;
    }
    uint64_t rx_packets(int i)
    {
        std::string js = hostproc::sh_out("ip netns exec " + ovs_ns + " ip -s -j link show " + member[i].there);
        size_t at = js.find("\"rx\"");
        size_t p = at == std::string::npos ? at : js.find("\"packets\":", at);
        return p == std::string::npos ? 0 : std::stoull(js.substr(p + 10));
    }
    std::string dpa_log() { return hostproc::sh_out(hostproc::build_dir() + "/bin/hswlog show last 300 2>&1"); }
    std::string dpa_cmd(const std::string &line)
    {
        return hostproc::sh_out("timeout 15 bash " DPAFIFO_SH " " + std::string(hsw_host_root()) + " '" + line +
                                "' 0.3");
    }
};

// Channel mode "on": the members' attach makes LTL 1040, bound to the
// channel-number object's interface index and number, and announced to the
// supervisor. Two VMs reach the host behind the bond (balance-slb) and their
// frames leave on both members. The profile's sub-group type changed to
// mac-pinning-rel gives the members ids 0 and 1 in the order of their LTLs.
// The LACP requests find no LACP state: no uplink record, no channel.
TEST_F(uplink_channel_host, a_static_channel_carries_the_vms_frames_over_both_members)
{
    // The channels hash the source MAC.
    ASSERT_NO_FATAL_FAILURE(supervise(" bond_mode=balance-slb", channel_config("2:0") + ";lb=2",
                                      "pp=4,name=chan,alias=chan,mode=1,admin=1,allowed=100,chan=2:4"));
    for (int i = 0; i < 2; i++)
        ASSERT_NO_FATAL_FAILURE(add_vm(i));
    ASSERT_TRUE(in_channel(false)) << read_file(ev_path) << dpa_log();
    EXPECT_EQ(get("qk_get_port_if_index", PC_LTL), CHAN_IF);
    uint32_t pce = get("qk_get_port_pc_entry_index", PC_LTL);
    EXPECT_EQ(pce, 0u);
    EXPECT_EQ(get("qk_get_channel_number", pce), 7u);
    EXPECT_EQ(get("qk_get_ppid_from_ltl", PC_LTL), get("qk_get_ppid_from_ltl", MEMBER[0])) << "the members' profile";
    EXPECT_TRUE(until("what=vim-attach frm=0x602 ifindex=0x16000007 ")) << "the channel's attach\n"
                                                                          << read_file(ev_path);

    // Unicast only: the bond takes broadcasts on its active member alone,
    // and which member carries a VM's ARP is the hash's choice.
    std::string host_mac = hostproc::sh_out("ip netns exec " + ovs_ns + " cat /sys/class/net/chh0/address");
    host_mac = host_mac.substr(0, 17);
    for (int i = 0; i < 2; i++) {
        ASSERT_EQ(net.in(vm[i], "ip neigh replace " + std::string(HOST_IP) + " lladdr " + host_mac + " dev " + tap[i]),
                  0);
        ASSERT_EQ(net.in(ovs_ns, "ip neigh replace " + std::string(VM_IP[i]) + " lladdr " + VM_MAC[i] + " dev chh0"),
                  0);
    }
    uint64_t before[2] = {rx_packets(0), rx_packets(1)};
    for (int i = 0; i < 2; i++)
        EXPECT_TRUE(ping(i)) << VM_IP[i] << "\n" << bond.appctl("bond/show bond0") << bond.appctl("fdb/show br0");
    for (int i = 0; i < 2; i++)
        EXPECT_GT(rx_packets(i), before[i]) << "nothing left on member " << MEMBER[i];

    next(1);
    ASSERT_TRUE(until("EVENT what=step name=changed1\n")) << read_file(ev_path);
    bool ids = false;
    for (int i = 0; i < 100 && !ids; i++) {
        ids = get("qk_get_port_sub_grp_id", MEMBER[0]) == 0 && get("qk_get_port_sub_grp_id", MEMBER[1]) == 1;
        if (!ids)
            std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(ids) << get("qk_get_port_sub_grp_id", MEMBER[0]) << "," << get("qk_get_port_sub_grp_id", MEMBER[1]);
    EXPECT_TRUE(in_channel(false));

    next(2);
    ASSERT_TRUE(until("EVENT what=step name=asked\n")) << read_file(ev_path);
    std::string ev = read_file(ev_path);
    EXPECT_EQ(with(events(ev, "lacp-eth-answer"), {"id=1", "count=0", "records=0"}).size(), 1u) << ev;
    EXPECT_EQ(with(events(ev, "lacp-channels"), {"id=2", "count=0", "channels=0"}).size(), 1u) << ev;
}

// LACP active: the agent negotiates the channel with Open vSwitch, both
// members aggregate and a VM reaches the host behind the bond. The
// channel-number object arrives after the channel: it binds the channel
// port to its interface index and number then. The
// supervisor's requests read each member's record (our system id and
// Open vSwitch's, keys, ports, collecting and distributing, the channel
// number, PDUs sent and received), the channel with both members named by
// slot and LTL - 18; a request for 11 interfaces gets no answer; clearing
// the channel's counters starts the members' counts again.
TEST_F(uplink_channel_host, the_supervisor_reads_and_clears_the_lacp_state_of_a_negotiated_channel)
{
    ASSERT_NO_FATAL_FAILURE(
        supervise(" lacp=active other_config:lacp-time=fast bond_mode=balance-slb", channel_config("5:0", false),
                  CHAN_NUM));
    ASSERT_NO_FATAL_FAILURE(add_vm(0));
    bool both = in_channel(true);
    std::string show = bond.appctl("lacp/show bond0");
    ASSERT_TRUE(both) << show << dpa_cmd("show lacp-ltl") << read_file(ev_path) << dpa_log();
    EXPECT_NE(show.find("status: active negotiated"), std::string::npos) << show;
    EXPECT_TRUE(ping(0)) << bond.appctl("bond/show bond0") << bond.appctl("fdb/show br0");
    EXPECT_EQ(get("qk_get_port_if_index", PC_LTL), 0u) << "no channel-number object yet";

    next(1);
    ASSERT_TRUE(until("EVENT what=step name=changed1\n")) << read_file(ev_path);
    bool bound = false;
    for (int i = 0; i < 50 && !bound; i++) {
        bound = get("qk_get_port_if_index", PC_LTL) == CHAN_IF &&
                get("qk_get_channel_number", get("qk_get_port_pc_entry_index", PC_LTL)) == 7;
        if (!bound)
            std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(bound) << dpa_log();
    EXPECT_TRUE(until("what=vim-attach frm=0x602 ifindex=0x16000007 ")) << "the channel's attach\n"
                                                                          << read_file(ev_path);
    std::this_thread::sleep_for(2s);  // a few PDUs each way
    next(2);
    ASSERT_TRUE(until("EVENT what=step name=asked\n")) << read_file(ev_path) << dpa_log();
    std::string ev = read_file(ev_path);
    show = bond.appctl("lacp/show bond0");
    std::string ovs_sys = field_after(show, "---- bond0 ----", "sys_id: ");
    std::string ours = field_after(show, "member: " + member[0].there, "partner sys_id: ");
    ASSERT_EQ(ovs_sys.size(), 17u) << show;
    ASSERT_EQ(ours.size(), 17u) << show;

    std::vector<std::string> first = with(events(ev, "lacp-eth"), {"id=1"});
    ASSERT_EQ(first.size(), 2u) << ev;
    for (int i = 0; i < 2; i++) {
        const std::string &r = first[i];
        std::string m = "member: " + member[i].there;
        EXPECT_EQ(syshost::word_value(r, "ifindex"), MEMBER_IF[i]) << r;
        EXPECT_EQ(syshost::word_value(r, "chan"), "7") << r;
        EXPECT_EQ(syshost::word_value(r, "flags"), "4") << "selected: " << r;
        EXPECT_GE(std::stoul(syshost::word_value(r, "sent")), 3u) << r;
        EXPECT_GE(std::stoul(syshost::word_value(r, "rcvd")), 3u) << r;
        EXPECT_EQ(syshost::word_value(r, "others"), "0") << r;
        EXPECT_NE(syshost::word_value(r, "since"), "-") << r;
        // Actor and partner: priority/system MAC/key/port priority/port/state.
        std::string actor = syshost::word_value(r, "actor"), partner = syshost::word_value(r, "partner");
        EXPECT_EQ(actor.substr(actor.find('/') + 1, 17), ours) << r;
        // Our key 1 and port as Open vSwitch reads them, in sync, collecting
        // and distributing; its side as it shows it.
        EXPECT_EQ(actor.substr(actor.find('/') + 18),
                  "/" + field_after(show, m, "partner key: ") + "/32768/" + field_after(show, m, "partner port_id: ") +
                      "/0x3d")
            << r << show;
        EXPECT_EQ(partner.substr(partner.find('/') + 1, 17), ovs_sys) << r;
        EXPECT_EQ(partner.substr(partner.find('/') + 18, partner.rfind('/') - partner.find('/') - 18),
                  "/" + field_after(show, m, "actor key: ") + "/" + field_after(show, m, "actor port_priority: ") +
                      "/" + field_after(show, m, "actor port_id: "))
            << r << show;
        std::string lag = syshost::word_value(r, "lag");
        EXPECT_NE(lag.find(ours), std::string::npos) << lag;
        EXPECT_NE(lag.find(ovs_sys), std::string::npos) << lag;
    }
    EXPECT_EQ(with(events(ev, "lacp-channels"), {"id=2", "result=0", "count=1", "channels=1"}).size(), 1u) << ev;
    std::vector<std::string> chan = with(events(ev, "lacp-channel"), {"id=2", "ifindex=0x16000007", "members=2"});
    ASSERT_EQ(chan.size(), 1u) << ev;
    std::string ifs = syshost::word_value(chan[0], "ifs");
    EXPECT_TRUE(ifs == std::string(MEMBER_IF[0]) + "," + MEMBER_IF[1] ||
                ifs == std::string(MEMBER_IF[1]) + "," + MEMBER_IF[0])
        << chan[0];
    EXPECT_EQ(with(events(ev, "lacp-member"), {"id=2", "channel=0x16000007", "chan=7"}).size(), 2u) << ev;
    EXPECT_TRUE(with(events(ev, "lacp-eth-answer"), {"id=3"}).empty()) << "11 interfaces are answered\n" << ev;
    EXPECT_EQ(with(events(ev, "lacp-clear"), {"id=4", "result=0"}).size(), 1u) << ev;
    std::vector<std::string> after = with(events(ev, "lacp-eth"), {"id=5"});
    ASSERT_EQ(after.size(), 2u) << ev;
    for (int i = 0; i < 2; i++) {
        EXPECT_LT(std::stoul(syshost::word_value(after[i], "sent")), std::stoul(syshost::word_value(first[i], "sent")))
            << after[i];
        EXPECT_LE(std::stoul(syshost::word_value(after[i], "sent")), 1u) << after[i];
        EXPECT_LE(std::stoul(syshost::word_value(after[i], "rcvd")), 1u) << after[i];
    }
}

// LACP active, one VM: the member that carries the VM's frames (the
// channel's hash, asked of the data path) loses its link (its veth, so Open
// vSwitch loses the member too). The data path takes it out of the channel
// and the agent drops its entry at once (within 15 s, where its partner's
// time-out takes 90 s), and the VM's frames go on over the other member;
// with its link back the member negotiates again and rejoins the channel in
// its sub-group.
TEST_F(uplink_channel_host, an_lacp_member_whose_link_goes_down_leaves_the_channel_at_once_and_rejoins_with_it)
{
    ASSERT_NO_FATAL_FAILURE(
        supervise(" lacp=active other_config:lacp-time=fast bond_mode=balance-slb", channel_config("5:0")));
    ASSERT_NO_FATAL_FAILURE(add_vm(0));
    ASSERT_TRUE(in_channel(true)) << bond.appctl("lacp/show bond0") << dpa_cmd("show lacp-ltl") << dpa_log();
    ASSERT_TRUE(ping(0)) << bond.appctl("bond/show bond0") << bond.appctl("fdb/show br0");

    // The member the channel's hash gives the VM's frames to the host.
    std::string host_mac = hostproc::sh_out("ip netns exec " + ovs_ns + " cat /sys/class/net/chh0/address").substr(0, 17);
    auto carrier = [&] {
        dpcall::result r = call(std::string("qk_pc_get_rbh_fwd mac@20=") + VM_MAC[0] + " mac@26=" + host_mac +
                                " u32@36=" + std::to_string(PC_LTL) + " out=52");
        uint32_t ltl = 0;
        if (r.status == 0 && r.buf1.size() >= 44)
            memcpy(&ltl, r.buf1.data() + 40, 4);
        return ltl;
    };
    uint32_t dead_ltl = carrier();
    ASSERT_TRUE(dead_ltl == MEMBER[0] || dead_ltl == MEMBER[1]) << dead_ltl;
    int dead = dead_ltl == MEMBER[0] ? 0 : 1, live = 1 - dead;

    ASSERT_EQ(netns::run("ip link set " + member[dead].here + " down"), 0);
    bool out = false;
    for (int i = 0; i < 150 && !out; i++) {
        out = get("qk_get_port_pc_ltl", MEMBER[dead]) == 0 && get("qk_get_port_lacp_state", MEMBER[dead]) == 0;
        if (!out)
            std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(out) << "channel " << get("qk_get_port_pc_ltl", MEMBER[dead]) << " state "
                     << get("qk_get_port_lacp_state", MEMBER[dead]) << "\n"
                     << dpa_cmd("show lacp-ltl") << dpa_log();
    EXPECT_EQ(dpa_cmd("show lacp-ltl " + std::to_string(MEMBER[dead])).find("Current State"), std::string::npos)
        << "the agent keeps an entry for the dead member";
    EXPECT_EQ(get("qk_get_port_pc_ltl", MEMBER[live]), PC_LTL);
    EXPECT_EQ(get("qk_get_port_lacp_state", MEMBER[live]), 2u);
    EXPECT_EQ(carrier(), MEMBER[live]);
    uint64_t before = rx_packets(live);
    EXPECT_EQ(net.in(vm[0], "ping -c 3 -i 0.2 -W 1 " + std::string(HOST_IP) + " >/dev/null"), 0)
        << bond.appctl("bond/show bond0") << bond.appctl("fdb/show br0");
    EXPECT_GE(rx_packets(live), before + 3) << "the VM's frames left on member " << MEMBER[live];

    ASSERT_EQ(netns::run("ip link set " + member[dead].here + " up"), 0);
    EXPECT_TRUE(in_channel(true)) << "channel " << get("qk_get_port_pc_ltl", MEMBER[dead]) << " state "
                                  << get("qk_get_port_lacp_state", MEMBER[dead]) << "\n"
                                  << dpa_cmd("show lacp-ltl") << dpa_log();
    EXPECT_TRUE(ping(0));
}

// A member's link goes down and up again: down, it leaves the channel and
// its status goes to the supervisor without the channel-member mark; up
// again (after the link-up debounce), it rejoins the channel with the
// sub-group id it had and its status carries the mark (flag 0x1 of TLV
// 1029), which the supervisor's matching acknowledgement takes.
TEST_F(uplink_channel_host, a_member_back_from_a_link_flap_rejoins_and_its_status_carries_the_channel_bit)
{
    ASSERT_NO_FATAL_FAILURE(supervise(" bond_mode=balance-slb", channel_config("2:0")));
    ASSERT_TRUE(in_channel(false)) << read_file(ev_path) << dpa_log();
    uint32_t sgid = get("qk_get_port_sub_grp_id", MEMBER[0]);
    ASSERT_LT(sgid, 32u);
    const std::string status = std::string("what=vim-status ifindex=") + MEMBER_IF[0] + " cookie=";
    ASSERT_TRUE(until(std::string("what=vim-answer opcode=141347 ifindex=") + MEMBER_IF[0] + " "))
        << read_file(ev_path);
    ASSERT_NE(hostproc::ctl("link vmnic1 down").find("ok"), std::string::npos);
    ASSERT_TRUE(until("state=2 reason=7 event=255 flags=0x0\n")) << read_file(ev_path) << dpa_log();
    EXPECT_EQ(get("qk_get_port_pc_ltl", MEMBER[0]), 0u) << "a member whose link is down leaves the channel";
    ASSERT_NE(hostproc::ctl("link vmnic1 up").find("ok"), std::string::npos);
    ASSERT_TRUE(until(" state=1 reason=2 event=255 flags=", 30s)) << read_file(ev_path) << dpa_log();
    std::vector<std::string> up = with(events(read_file(ev_path), "vim-status"), {"state=1"});
    ASSERT_EQ(up.size(), 1u) << read_file(ev_path);
    EXPECT_EQ(up[0].find(status), 6u) << up[0];
    EXPECT_EQ(std::stoul(syshost::word_value(up[0], "flags"), nullptr, 16) & 0x1, 0x1u) << up[0];
    EXPECT_TRUE(in_channel(false)) << "member " << MEMBER[0] << " in channel "
                                   << get("qk_get_port_pc_ltl", MEMBER[0]);
    EXPECT_EQ(get("qk_get_port_sub_grp_id", MEMBER[0]), sgid);
}

// The profile's channel configuration removed: its uplinks leave the
// channel with sub-group id 32 and the channel port goes; the uplinks stay
// up, and their status goes to the supervisor without the channel-member
// mark.
TEST_F(uplink_channel_host, a_profile_that_loses_its_channel_configuration_releases_the_channel)
{
    ASSERT_NO_FATAL_FAILURE(supervise(" bond_mode=balance-slb", channel_config("2:0"),
                                      "pp=4,name=chan,alias=chan,mode=1,admin=1,allowed=100"));
    ASSERT_TRUE(in_channel(false)) << read_file(ev_path) << dpa_log();
    ASSERT_EQ(get("qk_get_port_if_index", PC_LTL), CHAN_IF);
    for (int i = 0; i < 2; i++)
        ASSERT_TRUE(until(std::string("what=vim-answer opcode=141347 ifindex=") + MEMBER_IF[i] + " "))
            << read_file(ev_path);
    next(1);
    ASSERT_TRUE(until("EVENT what=step name=changed1\n")) << read_file(ev_path);
    auto channel_port = [&] { return call("qk_get_port_if_index key=" + std::to_string(PC_LTL) + " out=4").status; };
    bool out = false;
    for (int i = 0; i < 100 && !out; i++) {
        out = channel_port() != 0;
        for (uint32_t ltl : MEMBER)
            out = out && get("qk_get_port_pc_ltl", ltl) == 0 && get("qk_get_port_sub_grp_id", ltl) == 32;
        if (!out)
            std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(out) << "channel port " << channel_port() << ", members in " << get("qk_get_port_pc_ltl", MEMBER[0])
                     << "," << get("qk_get_port_pc_ltl", MEMBER[1]) << " sub-groups "
                     << get("qk_get_port_sub_grp_id", MEMBER[0]) << "," << get("qk_get_port_sub_grp_id", MEMBER[1]);
    EXPECT_EQ(get("qk_get_pce_ind_from_ppid", 4), 8u) << "the profile holds no channel entry";
    for (int i = 0; i < 2; i++) {
        std::string status = std::string("what=vim-status ifindex=") + MEMBER_IF[i] + " ";
        ASSERT_TRUE(until(status)) << read_file(ev_path);
        std::vector<std::string> st = with(events(read_file(ev_path), "vim-status"), {std::string("ifindex=") + MEMBER_IF[i]});
        ASSERT_FALSE(st.empty());
        EXPECT_EQ(syshost::word_value(st.back(), "state"), "1") << st.back();
        EXPECT_EQ(std::stoul(syshost::word_value(st.back(), "flags"), nullptr, 16) & 0x1, 0u) << st.back();
    }
}
