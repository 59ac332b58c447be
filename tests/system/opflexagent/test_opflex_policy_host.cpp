// The controller's endpoint profiles in the data path of a running hswhost
// with the four real modules and hswdpa: two VMs attach on the port groups
// "web" and "db", the test policy controller answers their attaches and
// pushes each group's EPP (VLAN encapsulation, its bridge domain's
// segment); each group becomes a port profile on a local VLAN of its
// segment, and the VMs' frames leave the uplink in their group's VLAN. The
// peer behind the uplink's veth is Open vSwitch (user-space datapath) in a
// namespace: the wire a trunk port, the hosts behind it internal ports on
// the groups' VLANs. Needs root, openssl, libfaketime, Open vSwitch,
// tcpdump and tshark.
// std::regex inlined under the sanitizers warns of its own members.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <cerrno>
#include <cstdio>
#include <regex>

#include "opflex_agent_env.h"
#include "opflex_ovs_peer.h"

using namespace std::chrono_literals;
using namespace opflex_env;

namespace {

const char *const VM_MAC = "02:00:00:61:00:01";
const char *const VM2_MAC = "02:00:00:61:00:02";

class opflex_policy_host : public opflex_agent_host {
protected:
    std::string vm, tap, vm2, tap2, fab;
    netns::veth_pair wire;
    ovs_peer ovs;

    std::vector<std::string> host_args() override
    {
        std::vector<std::string> args = {"--switch", "dvs1 size=1024"};
        vm = net.add_namespace("pv1");
        vm2 = net.add_namespace("pv2");
        fab = net.add_namespace("pfb");
        EXPECT_FALSE(vm.empty() || vm2.empty() || fab.empty());
        wire = net.add_veth("pwu", fab);
        EXPECT_FALSE(wire.here.empty());
        tap = net.name("pt1");
        tap2 = net.name("pt2");
        auto vnic = [](const std::string &name, const std::string &t, const std::string &ns, const char *mac,
                       const char *pg, int port) {
            return std::vector<std::string>{"--vnic", name + " backend=tap:" + t + "@" + ns + " mac=" + mac +
                                                          " pg=" + pg + " dvport=" + std::to_string(port)};
        };
        for (const auto &opts : {vnic("vm1.eth0", tap, vm, VM_MAC, "web", 17),
                                 vnic("vm2.eth0", tap2, vm2, VM2_MAC, "db", 18)})
            args.insert(args.end(), opts.begin(), opts.end());
        return args;
    }
    void SetUp() override
    {
        opflex_agent_host::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        std::string missing = syshost::missing_tool({"tcpdump", "tshark", "ovs-vsctl", "ovs-vswitchd", "ovsdb-server"});
        if (!missing.empty())
            GTEST_SKIP() << "needs " << missing;
        ASSERT_NO_FATAL_FAILURE(tap_up(vm, tap, VM_MAC));
        ASSERT_NO_FATAL_FAILURE(tap_up(vm2, tap2, VM2_MAC));
        ASSERT_EQ(net.in(vm, "ip addr add 10.61.0.1/24 dev " + tap), 0);
        ASSERT_EQ(net.in(vm2, "ip addr add 10.62.0.2/24 dev " + tap2), 0);
        ASSERT_EQ(net.in(vm2, "ip addr add 10.61.0.2/24 dev " + tap2), 0);
        // The peer: br0 with the wire as a trunk port, the host of web at
        // 10.61.0.9 on VLAN 100, the host of db at 10.62.0.9 on VLAN 200.
        ASSERT_NO_FATAL_FAILURE(start_peer());
        ASSERT_NO_FATAL_FAILURE(peer_host("h100", 100, "10.61.0.9"));
        ASSERT_NO_FATAL_FAILURE(peer_host("h200", 200, "10.62.0.9"));
        ASSERT_NO_FATAL_FAILURE(start_agent({"--hb-period", "3", "--hb-max", "9"}, "profile opflex-up trunk\n"
                                                "profile opflex-up encap vlan 4093\n"
                                                "ftep ipaddr 10.0.58.2\n"));
        ASSERT_NE(ctl_cmd("{\"cmd\":\"ep-mode\",\"mode\":\"hold\"}").find("true"), std::string::npos);
        // The uplink is plugged in once hswdpa runs (its link speed reaches
        // the data path with its attach).
        std::string up = hostproc::ctl("uplink add vmnic0 backend=afpacket:" + wire.here +
                                       " mac=00:1b:21:aa:bb:61 pg=opflex-up");
        ASSERT_EQ(up.find("error"), std::string::npos) << up;
        ASSERT_NO_FATAL_FAILURE(go_active());
    }
    void TearDown() override
    {
        ovs.stop();
        opflex_agent_host::TearDown();
    }
    void start_peer() { ovs.start(fab, wire.there, dir); }
    void peer_host(const std::string &name, unsigned tag, const std::string &ip) { ovs.host(name, tag, ip); }
    // The held transitions of the MAC answered.
    void release(const char *mac)
    {
        ASSERT_TRUE(until([&] {
            return ctl_cmd(std::string("{\"cmd\":\"release\",\"mac\":\"") + mac + "\"}").find("\"released\": 0") ==
                   std::string::npos;
        })) << slurp(record) << dpa_logs();
    }
    // The line of the attach dump that names the VM once it holds state.
    std::string vm_line(const std::string &name, const std::string &state)
    {
        std::string line;
        until([&] {
            line.clear();
            std::istringstream lines(fifo("dump attach", "Attach Statistics"));
            for (std::string l; std::getline(lines, l);)
                if (l.find(" " + name + " ") != std::string::npos)
                    line = l;
            return line.find(state) != std::string::npos;
        });
        return line;
    }
    // The handles of the agent's policy requests (hint "epp" or "epcp") for a DN, oldest first (each
    // goes on both channels: the first controller's copies).
    std::vector<long long> requests(const std::string &hint, const std::string &dn)
    {
        std::vector<long long> out;
        for (const std::string &l : events({"\"listener\": \"" + c1 + "\"", "\"scope\": \"epcp\"",
                                            "\"18684\": \"" + hint + "\"", "\"924\": \"" + dn + "\""}))
            out.push_back(field(l, "handle"));
        return out;
    }
    // The handle of the request after the first `seen` ones, once it came (-1: none).
    long long next_request(const std::string &hint, const std::string &dn, size_t seen)
    {
        long long handle = -1;
        until([&] {
            std::vector<long long> r = requests(hint, dn);
            if (r.size() > seen)
                handle = r[seen];
            return handle > 0;
        });
        return handle;
    }
    // vm1's attach answered attached on table 7 with its group named by DN.
    void release_on_table(const std::string &eppdn)
    {
        ASSERT_TRUE(until([&] {
            return ctl_cmd(std::string("{\"cmd\":\"release\",\"mac\":\"") + VM_MAC + "\",\"eppdn\":\"" + eppdn +
                           "\",\"table\":7}")
                       .find("\"released\": 0") == std::string::npos;
        })) << slurp(record) << dpa_logs();
    }
    void push_epcp(const std::string &fields, const std::string &listener = "")
    {
        ASSERT_NE(ctl_cmd("{\"cmd\":\"epcp\",\"listener\":\"" + (listener.empty() ? c1 : listener) + "\"," +
                          fields + "}")
                      .find("true"),
                  std::string::npos);
    }
    // Both channels drop (the controller silent meanwhile) and come back on
    // the library's next ticks.
    void channels_drop_and_return()
    {
        ASSERT_NE(ctl_cmd("{\"cmd\":\"mute\",\"on\":true}").find("true"), std::string::npos);
        for (const std::string &l : {c1, c2})
            ASSERT_NE(ctl_cmd("{\"cmd\":\"close\",\"listener\":\"" + l + "\"}").find("true"), std::string::npos);
        for (int i = 0; i < 4 && channel_dump().find("(OFFLINE)") == std::string::npos; i++)
            tick();
        ASSERT_TRUE(until([&] { return channel_dump().find("(OFFLINE)") != std::string::npos; })) << channel_dump();
        ASSERT_NE(ctl_cmd("{\"cmd\":\"mute\",\"on\":false}").find("true"), std::string::npos);
        for (int i = 0; i < 8 && !both_active(); i++)
            tick();
        ASSERT_TRUE(until([&] { return both_active(); }, 40)) << channel_dump() << dpa_logs();
    }
    bool ping(const std::string &ns, const char *ip, int tries = 3)
    {
        for (int i = 0; i < tries; i++) {
            if (net.in(ns, std::string("ping -c 1 -W 1 ") + ip) == 0)
                return true;
            std::this_thread::sleep_for(300ms);
        }
        return false;
    }
    // tshark's "vlan.id,ip.src" lines of the ICMP echo requests the peer
    // saw on its end of the wire while ns pinged ip.
    std::string tagged_pings(const std::string &ns, const char *ip)
    {
        std::string pcap = dir + "/wire.pcap", err = dir + "/tcpdump.err";
        netns::run("rm -f " + pcap + " " + err);
        std::string cmd = "ip netns exec " + fab + " timeout 20 tcpdump -i " + wire.there +
                          " -nn -U -c 2 -w " + pcap + " 'vlan and icmp[icmptype] == 8' 2>" + err + " &";
        EXPECT_EQ(netns::run(cmd), 0);
        EXPECT_TRUE(until([&] { return slurp(err).find("listening on") != std::string::npos; }, 10)) << slurp(err);
        net.in(ns, std::string("ping -c 2 -i 0.3 -W 1 ") + ip);
        until([&] { return slurp(err).find("packets captured") != std::string::npos; }, 25);
        return netns::output("tshark -n -r " + pcap + " -T fields -E separator=, -e vlan.id -e ip.src 2>/dev/null");
    }
};

// vm1 on "web" is answered attached and waits for its EPG's policy; the
// controller's EPP (VLAN 100, segment 9000) makes the profile on local
// VLAN 3 (2 went to the control vmknic's system profile, segment 100) and
// vm1 comes up: it pings the peer's host on VLAN 100, and its frames reach
// the wire tagged 100. vm2 on "db" (VLAN 200, segment 9001, local VLAN 4)
// reaches the peer on VLAN 200 and not vm1. An unsolicited
// EPP moving web to VLAN 101 moves vm1's frames to VLAN 101 (the peer's
// host of web moved there too).
TEST_F(opflex_policy_host, an_epgs_endpoint_profile_puts_its_vms_frames_in_its_vlan)
{
    ASSERT_NO_FATAL_FAILURE(release(VM_MAC));
    std::string l1 = vm_line("vm1", "WAIT_FOR_EPP");
    ASSERT_NE(l1.find("WAIT_FOR_EPP"), std::string::npos) << l1 << slurp(record) << dpa_logs();
    ASSERT_NO_FATAL_FAILURE(push_epp("\"alias\":\"web\",\"encap\":[1,100],\"seg\":9000"));
    l1 = vm_line("vm1", "ATTACHED");
    ASSERT_NE(l1.find("ATTACHED"), std::string::npos) << l1 << dpa_logs();
    // In leaf mode show bd lists each domain with its endpoint groups, the
    // group of context 0 first; show bd of one domain is the classic form;
    // the port VLAN table gives an access port its native VLAN as its list,
    // then the group's encapsulation.
    auto hswcmd = [](const std::string &args) {
        return hostproc::sh_out(hostproc::build_dir() + "/bin/hswcmd '" + args + "' 2>&1");
    };
    std::string bds = hswcmd("show bd");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(bds, m, std::regex("\nBD ([0-9]+), vdc 1, vlan [0-9]+, swbd [0-9]+, \"[^\"]*\"\n"
                                                     "Encap Type: 0, VLAN/VNID: 0, 0 ports\nPortlist:\n"
                                                     "Encap Type: VLAN, VLAN/VNID: 100, 1 ports\nPortlist:\n +[0-9]+  ")))
        << bds;
    std::string one = hswcmd("show bd " + m[1].str());
    EXPECT_EQ(one.rfind("BD " + m[1].str() + ", vdc 1, vlan ", 0), 0u) << one;
    EXPECT_TRUE(one.find(" ports, \"") != std::string::npos && one.find("Encap Type") == std::string::npos) << one;
    std::string pv = hswcmd("show port vlans");
    EXPECT_EQ(pv.rfind("                          Native  VLAN   Allowed Encap   VLAN/\n"
                       "  LTL   CPM Port  Mode    VLAN    State* Vlans   Type    VNID\n",
                       0),
              0u)
        << pv;
    ASSERT_TRUE(std::regex_search(pv, m, std::regex("\n +[0-9]+ +A +([0-9]+)   FWD +([0-9]+)   VLAN   100\n"))) << pv;
    EXPECT_EQ(m[1].str(), m[2].str()) << pv;
    std::string vlans = fifo("dump opflex local_vlan", "Opflex Local segid to vlan table:");
    EXPECT_NE(vlans.find("\t(9000: 3)\n"), std::string::npos) << vlans;
    EXPECT_NE(vlans.find("\t(100: 2)\n"), std::string::npos) << vlans;
    EXPECT_NE(vlans.find("Reserved local vlans are, 0-3,3968-4047,4095"), std::string::npos) << vlans;
    EXPECT_TRUE(ping(vm, "10.61.0.9")) << dpa_logs();
    EXPECT_EQ(tagged_pings(vm, "10.61.0.9"), "100,10.61.0.1\n100,10.61.0.1\n");

    ASSERT_NO_FATAL_FAILURE(release(VM2_MAC));
    ASSERT_NE(vm_line("vm2", "WAIT_FOR_EPP").find("WAIT_FOR_EPP"), std::string::npos) << dpa_logs();
    ASSERT_NO_FATAL_FAILURE(push_epp("\"alias\":\"db\",\"encap\":[1,200],\"seg\":9001"));
    ASSERT_NE(vm_line("vm2", "ATTACHED").find("ATTACHED"), std::string::npos) << dpa_logs();
    vlans = fifo("dump opflex local_vlan", "Opflex Local segid to vlan table:");
    EXPECT_NE(vlans.find("\t(9001: 4)\n"), std::string::npos) << vlans;
    EXPECT_TRUE(ping(vm2, "10.62.0.9")) << dpa_logs();
    EXPECT_EQ(tagged_pings(vm2, "10.62.0.9"), "200,10.62.0.2\n200,10.62.0.2\n");
    EXPECT_FALSE(ping(vm, "10.61.0.2", 1));

    ASSERT_NO_FATAL_FAILURE(ovs.retag("h100", 101));
    ASSERT_NO_FATAL_FAILURE(push_epp("\"alias\":\"web\",\"encap\":[1,101],\"seg\":9000,\"timestamp\":2"));
    EXPECT_TRUE(until([&] { return net.in(vm, "ping -c 1 -W 1 10.61.0.9") == 0; }, 20)) << dpa_logs();
    EXPECT_EQ(tagged_pings(vm, "10.61.0.9"), "101,10.61.0.1\n101,10.61.0.1\n");
}

// The VMM domain's definition: the first one reaches the data path
// (switching mode, group: hswcmd's show opflex) and leaves the profiles;
// a changed mode is applied to the VM profiles' item 67, not to the
// control vmknic's; a group that is no IPv4 address gives group 0.
TEST_F(opflex_policy_host, the_domain_definition_reaches_the_data_path_and_the_vm_profiles)
{
    ASSERT_NO_FATAL_FAILURE(release(VM_MAC));
    ASSERT_NE(vm_line("vm1", "WAIT_FOR_EPP").find("WAIT_FOR_EPP"), std::string::npos) << dpa_logs();
    ASSERT_NO_FATAL_FAILURE(push_epp("\"alias\":\"web\",\"encap\":[1,100],\"seg\":9000"));
    ASSERT_NE(vm_line("vm1", "ATTACHED").find("ATTACHED"), std::string::npos) << dpa_logs();
    auto hswcmd = [](const std::string &args) {
        return hostproc::sh_out(hostproc::build_dir() + "/bin/hswcmd '" + args + "' 2>&1");
    };
    // The switching mode item 67 of a profile shows in the profile dump.
    auto mode_of = [&](const std::string &alias) {
        std::string d = fifo("dump profile_cfg", "Profile");
        size_t at = d.find("\talias: " + alias + "\n");
        size_t m = at == std::string::npos ? at : d.find("EPP Switching mode: ", at);
        return m == std::string::npos ? std::string("?") : d.substr(m + 20, 2);
    };
    auto domdef = [&](int mode, const std::string &group) {
        ASSERT_NE(ctl_cmd("{\"cmd\":\"domdef\",\"listener\":\"" + c1 + "\",\"mode\":" + std::to_string(mode) +
                          ",\"group\":\"" + group + "\"}")
                      .find("true"),
                  std::string::npos);
    };
    EXPECT_EQ(mode_of("web"), "NS");
    ASSERT_NO_FATAL_FAILURE(domdef(1, "239.1.1.1"));
    std::string show;
    // Both lines in one answer (on a loaded host one came without its last line).
    EXPECT_TRUE(until([&] {
        show = hswcmd("show opflex");
        return show.find("Switching Mode: LS\n") != std::string::npos &&
               show.find("NS GIPO: 239.1.1.1\n") != std::string::npos;
    })) << show;
    EXPECT_EQ(mode_of("web"), "NS") << "a first definition changes no profile";
    std::string dom = fifo("dump opflex domain_cfg", "Domain Config:");
    EXPECT_NE(dom.find("Domain Config:\n\t Switching mode: LS \t Mcast IP: 239.1.1.1\n"), std::string::npos) << dom;

    ASSERT_NO_FATAL_FAILURE(domdef(2, "239.1.1.1"));
    EXPECT_TRUE(until([&] { return mode_of("web") == "NS"; }));
    ASSERT_NO_FATAL_FAILURE(domdef(1, "239.1.1.1"));
    EXPECT_TRUE(until([&] { return mode_of("web") == "LS"; })) << fifo("dump profile_cfg", "Profile");
    EXPECT_EQ(mode_of("opflex-ctl"), "NS") << "the control vmknic's profile is left";
    EXPECT_TRUE(until([&] { return hswcmd("show opflex").find("Switching Mode: LS\n") != std::string::npos; }));

    ASSERT_NO_FATAL_FAILURE(domdef(1, "ff02::1"));
    EXPECT_TRUE(until([&] { return (show = hswcmd("show opflex")).find("NS GIPO: 0.0.0.0\n") != std::string::npos; }))
        << show;
    EXPECT_NE(show.find("Switching Mode: LS\n"), std::string::npos) << show;
}

// Micro-segmentation: vm1's attach is answered with table 7 and its group's
// EPP DN; the agent asks for the table's EPCP and the group's EPP. The
// group's EPP (VLAN 100) brings vm1 up on table 7. The EPCP names vm1's MAC
// for the attribute group, whose EPP (VLAN 300, the same bridge domain)
// follows the agent's request: vm1's frames then leave in VLAN 300. The
// dump lists vm1's parent and VM-attribute groups. Later EPCPs of the group
// replace and delete its rule sets in the data path, and move vm1's frames
// between the two VLANs with them; one of 1,030 IP rules sets 1,024.
TEST_F(opflex_policy_host, the_controllers_micro_segmentation_rules_decide_a_vms_group_on_the_wire)
{
    const std::string web = "uni/tn-t1/ap-app/epg-web", attr = "uni/tn-t1/ap-app/epg-web-by-mac";
    ASSERT_NO_FATAL_FAILURE(release_on_table(web));
    auto request = [&](const std::string &hint, const std::string &dn) { return next_request(hint, dn, 0); };
    long long table_req = request("epcp", web), web_req = request("epp", web);
    ASSERT_GT(table_req, 0) << slurp(record) << dpa_logs();
    ASSERT_GT(web_req, 0) << slurp(record);
    EXPECT_NE(table_req & 0xffffffff, web_req & 0xffffffff) << "the table and the group have entries of their own";
    ASSERT_NO_FATAL_FAILURE(push_epp("\"eppdn\":\"" + web + "\",\"encap\":[1,100],\"seg\":9000,\"handle\":" +
                                     std::to_string(web_req)));
    std::string l1 = vm_line("vm1", "ATTACHED");
    ASSERT_NE(l1.find("ATTACHED"), std::string::npos) << l1 << dpa_logs();
    EXPECT_TRUE(ping(vm, "10.61.0.9")) << dpa_logs();

    ASSERT_NO_FATAL_FAILURE(push_epcp("\"table\":7,\"eppdn\":\"" + attr + "\",\"handle\":" +
                                      std::to_string(table_req) + ",\"mac\":[\"" + VM_MAC + "\"]"));
    long long attr_req = request("epp", attr);
    ASSERT_GT(attr_req, 0) << slurp(record) << dpa_logs();
    ASSERT_NO_FATAL_FAILURE(push_epp("\"eppdn\":\"" + attr + "\",\"encap\":[1,300],\"seg\":9000,\"handle\":" +
                                     std::to_string(attr_req)));
    ASSERT_NO_FATAL_FAILURE(ovs.retag("h100", 300));
    EXPECT_TRUE(until([&] { return net.in(vm, "ping -c 1 -W 1 10.61.0.9") == 0; }, 30)) << dpa_logs();
    EXPECT_EQ(tagged_pings(vm, "10.61.0.9"), "300,10.61.0.1\n300,10.61.0.1\n");

    // The effective group: the one whose VLAN the data path gives vm1's port.
    std::string dump = fifo("dump useg", " LTL  Parent-EPG");
    EXPECT_NE(dump.find("\n50     web                   uni/tn-t1/ap-app/epg-web   t1/ap-app/epg-web-by-mac   \n"),
              std::string::npos)
        << dump;

    // Later EPCPs of the group: the kind of rules an update lacks goes from
    // the data path's rule set (IP only: the MAC part; MAC only: the IP
    // part; none: both), a timestamp seen before changes nothing on its
    // channel and is taken on the other, and a deleted EPCP takes the rule
    // set. (The first IP rule names no address of vm1's; a later one names
    // vm1's own.)
    auto table = [] {
        return hostproc::sh_out(hostproc::build_dir() + "/bin/hswcmd 'show microsegment tables info 7' 2>&1");
    };
    const std::string mac_rule = std::string(" ") + VM_MAC + "\n";
    auto rules = [&](bool mac, bool ip) {
        std::string t = table();
        bool named = t.find("\n" + attr + "\n") != std::string::npos;
        bool has_ip = t.find("/16\n") != std::string::npos || t.find("/32\n") != std::string::npos;
        return named == (mac || ip) && (t.find(mac_rule) != std::string::npos) == mac && has_ip == ip;
    };
    auto epcp = [&](const std::string &fields, const std::string &listener = "") {
        push_epcp("\"table\":7,\"eppdn\":\"" + attr + "\"," + fields, listener);
    };
    ASSERT_NO_FATAL_FAILURE(epcp("\"timestamp\":2,\"ip\":[\"10.99.0.0/16\"]"));
    ASSERT_TRUE(until([&] { return rules(false, true); })) << table() << dpa_logs();
    EXPECT_EQ(tagged_pings(vm, "10.61.0.9"), "100,10.61.0.1\n100,10.61.0.1\n");
    ASSERT_NO_FATAL_FAILURE(epcp("\"timestamp\":2,\"mac\":[\"" + std::string(VM_MAC) + "\"]"));
    ASSERT_TRUE(until([&] { return channel_dump().find("duplicate timestamps: 1\n") != std::string::npos; }))
        << channel_dump();
    EXPECT_TRUE(rules(false, true)) << table();
    ASSERT_NO_FATAL_FAILURE(epcp("\"timestamp\":3,\"mac\":[\"" + std::string(VM_MAC) + "\"]"));
    ASSERT_TRUE(until([&] { return rules(true, false); })) << table();
    EXPECT_TRUE(until([&] { return net.in(vm, "ping -c 1 -W 1 10.61.0.9") == 0; }, 30)) << dpa_logs();
    EXPECT_TRUE(rules(true, false)) << table();
    EXPECT_EQ(tagged_pings(vm, "10.61.0.9"), "300,10.61.0.1\n300,10.61.0.1\n");

    // vm1's own address as the group's IP rule: the data path lists it as
    // the controller wrote it and vm1's frames stay in the group's VLAN.
    ASSERT_NO_FATAL_FAILURE(epcp("\"timestamp\":4,\"ip\":[\"10.61.0.1/32\"]"));
    ASSERT_TRUE(until([&] { return rules(false, true); })) << table() << dpa_logs();
    EXPECT_NE(table().find("\n10.61.0.1/32\n"), std::string::npos) << table();
    EXPECT_TRUE(until([&] { return net.in(vm, "ping -c 1 -W 1 10.61.0.9") == 0; }, 30)) << dpa_logs();
    EXPECT_EQ(tagged_pings(vm, "10.61.0.9"), "300,10.61.0.1\n300,10.61.0.1\n") << table();
    // The same update on the other channel is taken: the data path gets
    // the same rule set again and counts it.
    ASSERT_NO_FATAL_FAILURE(epcp("\"timestamp\":4,\"ip\":[\"10.61.0.1/32\"]", c2));
    EXPECT_TRUE(until([&] { return table().find("Num of dup ip  ruleset downloads:1\n") != std::string::npos; }))
        << table() << channel_dump();
    EXPECT_NE(channel_dump().find("duplicate timestamps: 1\n"), std::string::npos) << channel_dump();

    // 1,030 IP rules in one update (about 43 KB on the wire): the first
    // 1,024 reach the data path, the other six are logged and ignored.
    std::string many;
    for (int i = 0; i < 1030; i++)
        many += std::string(i ? "," : "") + "\"10.200." + std::to_string(i / 256) + "." + std::to_string(i % 256) +
                "/32\"";
    fifo("logfile enable", "#byeBye#");
    ASSERT_NO_FATAL_FAILURE(epcp("\"timestamp\":5,\"ip\":[" + many + "]"));
    auto listed = [&] {
        std::string t = table();
        size_t n = 0;
        for (size_t at = t.find("\n10.200."); at != std::string::npos; at = t.find("\n10.200.", at + 1))
            n++;
        return n;
    };
    ASSERT_TRUE(until([&] { return listed() == 1024; })) << listed() << dpa_logs();
    std::string t = table();
    EXPECT_NE(t.find("\n10.200.0.0/32\n"), std::string::npos);
    EXPECT_NE(t.find("\n10.200.3.255/32\n"), std::string::npos);
    EXPECT_EQ(t.find("\n10.200.4.0/32\n"), std::string::npos);
    const std::string limit = "number of rules exceeded 1024, ignored";
    std::string log;
    auto refused = [&] {
        log = dpa_logs();
        size_t n = 0;
        for (size_t at = log.find(limit); at != std::string::npos; at = log.find(limit, at + 1))
            n++;
        return n;
    };
    EXPECT_TRUE(until([&] { return refused() >= 6; })) << log;
    EXPECT_EQ(refused(), 6u) << log;

    ASSERT_NO_FATAL_FAILURE(epcp("\"timestamp\":6"));
    ASSERT_TRUE(until([&] { return rules(false, false); })) << table();
    ASSERT_NO_FATAL_FAILURE(epcp("\"timestamp\":7,\"mac\":[\"" + std::string(VM_MAC) + "\"]"));
    ASSERT_TRUE(until([&] { return rules(true, false); })) << table();
    ASSERT_NO_FATAL_FAILURE(epcp("\"timestamp\":8,\"delete\":true"));
    ASSERT_TRUE(until([&] { return rules(false, false); })) << table();
    EXPECT_EQ(tagged_pings(vm, "10.61.0.9"), "100,10.61.0.1\n100,10.61.0.1\n");
}

// Bad policy from the controller is dropped whole: an EPP naming neither
// alias nor DN and web's EPP without its bridge-domain definition (another
// object in its place) are logged and leave vm1 waiting for its EPP with no
// local VLAN for the segment; an EPCP without DN and one for a table no
// group uses are counted bad. web's EPP, with a 600-character group name,
// then brings vm1 up on the segment's local VLAN.
TEST_F(opflex_policy_host, bad_policy_from_the_controller_changes_nothing)
{
    ASSERT_NO_FATAL_FAILURE(release(VM_MAC));
    ASSERT_NE(vm_line("vm1", "WAIT_FOR_EPP").find("WAIT_FOR_EPP"), std::string::npos) << dpa_logs();
    fifo("logfile enable", "#byeBye#");
    fifo("debug qkopflex all", "#byeBye#");
    ASSERT_NO_FATAL_FAILURE(push_epp("\"encap\":[1,100],\"seg\":9000"));
    ASSERT_NO_FATAL_FAILURE(push_epp("\"alias\":\"web\",\"encap\":[1,100],\"seg\":9000,\"bd\":false,\"other\":1"));
    ASSERT_NO_FATAL_FAILURE(push_epcp(std::string("\"table\":7,\"mac\":[\"") + VM_MAC + "\"]"));
    ASSERT_NO_FATAL_FAILURE(
        push_epcp(std::string("\"table\":8,\"eppdn\":\"uni/tn-t1/ap-app/epg-x\",\"mac\":[\"") + VM_MAC + "\"]"));
    std::string logs;
    EXPECT_TRUE(until([&] {
        logs = dpa_logs();
        return logs.find("both EPG Alias and eppdn are NULL") != std::string::npos &&
               logs.find("BD Def object not found") != std::string::npos;
    })) << logs;
    EXPECT_TRUE(until([&] { return channel_dump().find("bad_epcp_updates: 2\n") != std::string::npos; }))
        << channel_dump();
    EXPECT_NE(vm_line("vm1", "WAIT_FOR_EPP").find("WAIT_FOR_EPP"), std::string::npos);
    std::string vlans = fifo("dump opflex local_vlan", "Opflex Local segid to vlan table:");
    EXPECT_EQ(vlans.find("(9000:"), std::string::npos) << vlans;

    ASSERT_NO_FATAL_FAILURE(push_epp("\"alias\":\"web\",\"encap\":[1,100],\"seg\":9000,\"epg_name\":\"" +
                                     std::string(600, 'n') + "\""));
    std::string l1 = vm_line("vm1", "ATTACHED");
    ASSERT_NE(l1.find("ATTACHED"), std::string::npos) << l1 << dpa_logs();
    vlans = fifo("dump opflex local_vlan", "Opflex Local segid to vlan table:");
    EXPECT_NE(vlans.find("\t(9000: 3)\n"), std::string::npos) << vlans;
    EXPECT_TRUE(ping(vm, "10.61.0.9")) << dpa_logs();
}

// An idle attribute group after the channels come back: vm1 (table 7, its
// MAC in the attribute group's rule set) leaves; the port-less parent group
// is collected, the attribute group (never a port of its own, a rule set)
// stays and is not verified while its policy is complete. Both channels
// drop and return: the policy state is reset, the profile collection sends
// the attribute group's RULESET-VERIFY, and the controller's answer (its
// fvEpP alone) removes the profile and the rule set: vm1, attached again on
// table 7, stays in its parent group's VLAN (the dump's effective group).
TEST_F(opflex_policy_host, a_verify_answer_after_the_channels_return_removes_an_idle_groups_rule_set)
{
    const std::string web = "uni/tn-t1/ap-app/epg-web", attr = "uni/tn-t1/ap-app/epg-web-by-mac";
    // vm2 leaves first: only vm1's requests are in flight.
    ASSERT_NO_FATAL_FAILURE(release(VM2_MAC));
    std::string rm = hostproc::ctl("port remove vm2.eth0");
    ASSERT_EQ(rm.find("error"), std::string::npos) << rm;
    ASSERT_NO_FATAL_FAILURE(release(VM2_MAC));
    ASSERT_TRUE(until([&] { return vm_line("vm2", "").empty(); })) << fifo("dump attach", "Attach Statistics");
    ASSERT_NO_FATAL_FAILURE(release_on_table(web));
    long long table_req = next_request("epcp", web, 0), web_req = next_request("epp", web, 0);
    ASSERT_GT(table_req, 0) << slurp(record) << dpa_logs();
    ASSERT_GT(web_req, 0) << slurp(record);
    ASSERT_NO_FATAL_FAILURE(push_epp("\"eppdn\":\"" + web + "\",\"encap\":[1,100],\"seg\":9000,\"handle\":" +
                                     std::to_string(web_req)));
    ASSERT_NE(vm_line("vm1", "ATTACHED").find("ATTACHED"), std::string::npos) << dpa_logs();
    ASSERT_NO_FATAL_FAILURE(push_epcp("\"table\":7,\"eppdn\":\"" + attr + "\",\"handle\":" +
                                      std::to_string(table_req) + ",\"mac\":[\"" + VM_MAC + "\"]"));
    long long attr_req = next_request("epp", attr, 0);
    ASSERT_GT(attr_req, 0) << slurp(record) << dpa_logs();
    ASSERT_NO_FATAL_FAILURE(push_epp("\"eppdn\":\"" + attr + "\",\"encap\":[1,300],\"seg\":9000,\"handle\":" +
                                     std::to_string(attr_req)));
    ASSERT_NO_FATAL_FAILURE(ovs.retag("h100", 300));
    ASSERT_TRUE(until([&] { return net.in(vm, "ping -c 1 -W 1 10.61.0.9") == 0; }, 30)) << dpa_logs();

    auto profiles = [&] { return fifo("dump profile_cfg", "Profile"); };
    auto verifies = [&] {
        std::string d = channel_dump();
        size_t at = d.find("ruleset verify requests/responses: ");
        return at == std::string::npos ? d : d.substr(at, d.find('\n', at) - at);
    };
    rm = hostproc::ctl("port remove vm1.eth0");
    ASSERT_EQ(rm.find("error"), std::string::npos) << rm;
    ASSERT_NO_FATAL_FAILURE(release(VM_MAC));
    ASSERT_TRUE(until([&] { return profiles().find("\teppdn: " + web + "\n") == std::string::npos; }))
        << profiles() << dpa_logs();
    EXPECT_NE(profiles().find("\teppdn: " + attr + "\n"), std::string::npos) << profiles();
    // The collection keeps visiting the attribute group: no verify while its download is complete.
    EXPECT_FALSE(until([&] { return requests("epp", attr).size() > 1; }, 3)) << slurp(record);
    EXPECT_EQ(verifies(), "ruleset verify requests/responses: 0 / 0");

    ASSERT_NE(ctl_cmd("{\"cmd\":\"ep-mode\",\"mode\":\"attached\"}").find("true"), std::string::npos);
    ASSERT_NO_FATAL_FAILURE(channels_drop_and_return());

    long long verify = next_request("epp", attr, 1);
    ASSERT_GT(verify, 0) << fifo("dump attach", "Attach Statistics") << channel_dump() << slurp(record) << dpa_logs();
    EXPECT_NE(verify & 0xffffffff, web_req & 0xffffffff);
    EXPECT_EQ((verify & 0xffffffff), (attr_req & 0xffffffff)) << "the attribute group's entry";
    // The collection may ask again before the answer comes (on a loaded
    // machine the channels return one after the other): one request or more.
    auto counts = [&] {
        unsigned req = 0, resp = 0;
        std::string v = verifies();
        if (sscanf(v.c_str(), "ruleset verify requests/responses: %u / %u", &req, &resp) != 2)
            return std::make_pair(0u, ~0u);
        return std::make_pair(req, resp);
    };
    EXPECT_GE(counts().first, 1u) << verifies();
    EXPECT_EQ(counts().second, 0u) << verifies();
    ASSERT_NO_FATAL_FAILURE(push_epp("\"eppdn\":\"" + attr + "\",\"alone\":true,\"handle\":" + std::to_string(verify)));
    EXPECT_TRUE(until([&] { return counts().second == 1u; })) << verifies();
    EXPECT_TRUE(until([&] { return profiles().find("\teppdn: " + attr + "\n") == std::string::npos; }))
        << profiles();

    // vm1 back on table 7: no rule set puts it in the attribute group now.
    ASSERT_NE(ctl_cmd("{\"cmd\":\"ep-mode\",\"mode\":\"hold\"}").find("true"), std::string::npos);
    std::string add = hostproc::ctl("vnic add vm1.eth0 backend=tap:" + tap + "@" + vm + " mac=" + VM_MAC +
                                    " pg=web dvport=17");
    ASSERT_EQ(add.find("error"), std::string::npos) << add;
    ASSERT_NO_FATAL_FAILURE(tap_up(vm, tap, VM_MAC));
    ASSERT_EQ(net.in(vm, "ip addr add 10.61.0.1/24 dev " + tap), 0);
    size_t asked = requests("epp", web).size();
    ASSERT_NO_FATAL_FAILURE(release_on_table(web));
    web_req = next_request("epp", web, asked);
    ASSERT_GT(web_req, 0) << slurp(record) << dpa_logs();
    // VLAN 101 now: 100 is the control vmknic's too, and the dump's effective
    // group is the first profile of the port's VLAN.
    ASSERT_NO_FATAL_FAILURE(push_epp("\"eppdn\":\"" + web + "\",\"encap\":[1,101],\"seg\":9000,\"handle\":" +
                                     std::to_string(web_req)));
    ASSERT_NE(vm_line("vm1", "ATTACHED").find("ATTACHED"), std::string::npos) << dpa_logs();
    ASSERT_NO_FATAL_FAILURE(ovs.retag("h100", 101));
    EXPECT_TRUE(until([&] { return net.in(vm, "ping -c 1 -W 1 10.61.0.9") == 0; }, 30)) << dpa_logs();
    EXPECT_EQ(tagged_pings(vm, "10.61.0.9"), "101,10.61.0.1\n101,10.61.0.1\n");
    std::string dump = fifo("dump useg", " LTL  Parent-EPG");
    EXPECT_NE(dump.find("  web                   uni/tn-t1/ap-app/epg-web   uni/tn-t1/ap-app/epg-web   \n"),
              std::string::npos)
        << dump;
}

// SPAN groups of the controller: a source group "web-span" (vm1, both
// directions) labelled to a destination group with vm2 as its local
// destination makes one local session (show span: vm2's LTL, vm1's LTL as
// receive and transmit source); vm2's tap sees copies of vm1's pings to the
// peer. Withdrawn under a name that only holds the relative-name prefix
// inside, nothing is deleted; withdrawn as "vsrcgrpdef-web-span", the
// session goes and no copies follow. As the 65th source group of one update
// it is refused. A destination group whose first child is of a class the
// agent has no use for still makes the session.
TEST_F(opflex_policy_host, a_span_group_of_the_controller_mirrors_a_vm_to_another)
{
    ASSERT_NO_FATAL_FAILURE(release(VM_MAC));
    ASSERT_NO_FATAL_FAILURE(push_epp("\"alias\":\"web\",\"encap\":[1,100],\"seg\":9000"));
    ASSERT_NO_FATAL_FAILURE(release(VM2_MAC));
    ASSERT_NO_FATAL_FAILURE(push_epp("\"alias\":\"db\",\"encap\":[1,200],\"seg\":9001"));
    ASSERT_NE(vm_line("vm1", "ATTACHED").find("ATTACHED"), std::string::npos) << dpa_logs();
    ASSERT_NE(vm_line("vm2", "ATTACHED").find("ATTACHED"), std::string::npos) << dpa_logs();
    // A port's interface index: the low half of its attach handle (on the
    // second channel alone when the first became Active after the attach).
    auto ifindex = [&](const char *mac) {
        for (const std::string &l : {c1, c2})
            if (auto m = ep_methods(l, {std::string("\"mac\": \"") + mac + "\""}); !m.empty())
                return field(m.front(), "handle") & 0xffffffff;
        return -1ll;
    };
    long long x1 = ifindex(VM_MAC), x2 = ifindex(VM2_MAC);
    ASSERT_GT(x1, 0) << slurp(record);
    ASSERT_GT(x2, 0) << slurp(record);
    auto span = [&](const std::string &groups) {
        ASSERT_NE(ctl_cmd("{\"cmd\":\"span\",\"listener\":\"" + c1 + "\",\"groups\":[" + groups + "]}").find("true"),
                  std::string::npos);
    };
    auto show_span = [] { return hostproc::sh_out(hostproc::build_dir() + "/bin/hswcmd 'show span' 2>&1"); };
    const std::string session = "local   51\nRX Ltl Sources :50,\nTX Ltl Sources :50,\n";
    ASSERT_NO_FATAL_FAILURE(span("{\"kind\":\"dest\",\"name\":\"to-db\",\"ceps\":[[" + std::to_string(x2) + ",\"" +
                                 VM2_MAC + "\"]]},{\"kind\":\"src\",\"name\":\"web-span\",\"label\":\"to-db\","
                                 "\"srcs\":[{\"dir\":\"both\",\"ceps\":[[" + std::to_string(x1) + ",\"" + VM_MAC + "\"]]}]}"));
    std::string show;
    EXPECT_TRUE(until([&] { return (show = show_span()).find(session) != std::string::npos; })) << show << dpa_logs();

    // vm2's tap while vm1 pings the peer: the echo requests' copies.
    auto copies = [&] {
        std::string pcap = dir + "/vm2.pcap", err = dir + "/vm2.err";
        netns::run("rm -f " + pcap + " " + err);
        EXPECT_EQ(netns::run("ip netns exec " + vm2 + " timeout 8 tcpdump -i " + tap2 + " -nn -U -w " + pcap +
                             " 'icmp[icmptype] == 8 and src host 10.61.0.1' 2>" + err + " &"),
                  0);
        EXPECT_TRUE(until([&] { return slurp(err).find("listening on") != std::string::npos; }, 10)) << slurp(err);
        net.in(vm, "ping -c 3 -i 0.3 -W 1 10.61.0.9");
        until([&] { return slurp(err).find("packets captured") != std::string::npos; }, 15);
        return lines_of(netns::output("tshark -n -r " + pcap + " -T fields -E separator=, -e ip.src -e ip.dst 2>/dev/null"));
    };
    std::vector<std::string> got = copies();
    EXPECT_GE(got.size(), 3u) << show_span() << dpa_logs();
    for (const std::string &l : got)
        EXPECT_EQ(l, "10.61.0.1,10.61.0.9");

    ASSERT_NO_FATAL_FAILURE(span("{\"kind\":\"src\",\"name\":\"old-vsrcgrpdef-web-span\",\"admin\":\"unknown\"}"));
    ASSERT_NO_FATAL_FAILURE(span("{\"kind\":\"src\",\"name\":\"vsrcgrpdef-web-span\",\"admin\":\"unknown\"}"));
    EXPECT_TRUE(until([&] { return (show = show_span()).find("local   51") == std::string::npos; })) << show;
    EXPECT_TRUE(copies().empty()) << show_span();

    // One update stages at most 64 source groups: after "rx-only" (vm1 on
    // receive, to vm2) and 63 others, "web-span" is refused: the update
    // makes rx-only's session, none with vm1 as transmit source. Alone in
    // the next update web-span makes its session (nothing was left staged).
    const std::string dest = "{\"kind\":\"dest\",\"name\":\"to-db\",\"ceps\":[[" + std::to_string(x2) + ",\"" +
                             VM2_MAC + "\"]]}";
    const std::string web_span = "{\"kind\":\"src\",\"name\":\"web-span\",\"label\":\"to-db\",\"srcs\":[{\"dir\":"
                                 "\"both\",\"ceps\":[[" + std::to_string(x1) + ",\"" + VM_MAC + "\"]]}]}";
    std::string many = dest + ",{\"kind\":\"src\",\"name\":\"rx-only\",\"label\":\"to-db\",\"srcs\":[{\"dir\":"
                                "\"in\",\"ceps\":[[" + std::to_string(x1) + ",\"" + VM_MAC + "\"]]}]}";
    for (int i = 2; i <= 64; i++)
        many += ",{\"kind\":\"src\",\"name\":\"other-" + std::to_string(i) + "\",\"label\":\"elsewhere\"}";
    ASSERT_NO_FATAL_FAILURE(span(many + "," + web_span));
    EXPECT_TRUE(until([&] { return (show = show_span()).find("RX Ltl Sources :50,") != std::string::npos; }))
        << show;
    EXPECT_EQ(show.find("TX Ltl Sources :50,"), std::string::npos) << show;
    const std::string dest_after_foreign = "{\"kind\":\"dest\",\"name\":\"to-db\",\"foreign\":4186,\"ceps\":[[" +
                                           std::to_string(x2) + ",\"" + VM2_MAC + "\"]]}";
    ASSERT_NO_FATAL_FAILURE(span(dest_after_foreign + "," + web_span));
    EXPECT_TRUE(until([&] { return (show = show_span()).find(session) != std::string::npos; })) << show;
}

// An ERSPAN group of the controller: a source group "web-span" (vm1, both
// directions) labelled to a destination group whose summary names the
// collector 10.0.0.9, ERSPAN id 5 and header version 2 makes one ERSPAN
// session from the control vmknic's 10.0.0.5 (show span). The collector is
// the fabric's host on the infrastructure VLAN 100, which also answers for
// the proxy-ARP gateway: once the data path learnt it, vm1's pings leave
// the uplink a second time as GRE/ERSPAN copies with session id 5, to the
// gateway's MAC. Withdrawn as "vsrcgrpdef-web-span", the session goes and
// so do the copies. (web is on VLAN 101 here, apart from the
// infrastructure VLAN.)
TEST_F(opflex_policy_host, an_erspan_group_of_the_controller_makes_an_erspan_session)
{
    std::string gw_mac, parp;
    ASSERT_NO_FATAL_FAILURE(ovs.gateway("vtep0", 100, "10.0.0.9", ip1, &gw_mac));
    ASSERT_NO_FATAL_FAILURE(ovs.retag("h100", 101));
    ASSERT_NO_FATAL_FAILURE(release(VM_MAC));
    ASSERT_NO_FATAL_FAILURE(push_epp("\"alias\":\"web\",\"encap\":[1,101],\"seg\":9000"));
    ASSERT_NE(vm_line("vm1", "ATTACHED").find("ATTACHED"), std::string::npos) << dpa_logs();
    auto m = ep_methods(c1, {std::string("\"mac\": \"") + VM_MAC + "\""});
    ASSERT_FALSE(m.empty()) << slurp(record);
    long long x1 = field(m.front(), "handle") & 0xffffffff;
    auto span = [&](const std::string &groups) {
        ASSERT_NE(ctl_cmd("{\"cmd\":\"span\",\"listener\":\"" + c1 + "\",\"groups\":[" + groups + "]}").find("true"),
                  std::string::npos);
    };
    auto show_span = [] { return hostproc::sh_out(hostproc::build_dir() + "/bin/hswcmd 'show span' 2>&1"); };
    ASSERT_NO_FATAL_FAILURE(span("{\"kind\":\"dest\",\"name\":\"to-coll\",\"erspan\":{\"ip\":\"10.0.0.9\",\"id\":5}},"
                                 "{\"kind\":\"src\",\"name\":\"web-span\",\"label\":\"to-coll\",\"srcs\":[{\"dir\":"
                                 "\"both\",\"ceps\":[[" + std::to_string(x1) + ",\"" + VM_MAC + "\"]]}]}"));
    const std::string session = "HSW SOURCE IP: 10.0.0.5\n\nHW SSN ID   ERSPAN ID   HDR VER   DST LTL/IP\n"
                                "        1           5         2   10.0.0.9\nRX Ltl Sources :50,\nTX Ltl Sources :50,\n";
    std::string show;
    EXPECT_TRUE(until([&] { return (show = show_span()).find(session) != std::string::npos; })) << show << dpa_logs();
    ASSERT_TRUE(gateway_learnt(gw_mac, &parp)) << gw_mac << "\n" << parp;

    // tshark's lines of the copies on the wire (not the collector's port
    // unreachable answers that quote them): "outer, inner destination
    // MAC;outer, inner source;outer, inner destination;session id;ICMP type".
    auto copies = [&] {
        std::string pcap = dir + "/erspan.pcap", err = dir + "/erspan.err";
        netns::run("rm -f " + pcap + " " + err);
        EXPECT_EQ(netns::run("ip netns exec " + fab + " timeout 20 tcpdump -i " + wire.there + " -nn -U -w " + pcap +
                             " 2>" + err + " &"),
                  0);
        EXPECT_TRUE(until([&] { return slurp(err).find("listening on") != std::string::npos; }, 10)) << slurp(err);
        ping(vm, "10.61.0.9");
        net.in(vm, "ping -c 3 -i 0.3 -W 1 10.61.0.9");
        until([&] { return slurp(err).find("packets captured") != std::string::npos; }, 25);
        return lines_of(netns::output("tshark -n -r " + pcap + " -Y 'erspan && icmp && !(icmp.type == 3)' -T fields -E separator=';' "
                                      "-E occurrence=a -e eth.dst -e ip.src -e ip.dst -e erspan.spanid -e icmp.type "
                                      "2>/dev/null"));
    };
    std::vector<std::string> got = copies();
    size_t requests = 0, replies = 0;
    for (const std::string &l : got) {
        EXPECT_EQ(l.rfind(gw_mac + ",", 0), 0u) << l;
        std::string rest = l.substr(l.find(';') + 1);
        requests += rest == "10.0.0.5,10.61.0.1;10.0.0.9,10.61.0.9;5;8";
        replies += rest == "10.0.0.5,10.61.0.9;10.0.0.9,10.61.0.1;5;0";
    }
    // Both directions of vm1's port are copied: its echo requests and the replies.
    EXPECT_GE(requests, 3u) << show_span() << parp;
    EXPECT_GE(replies, 3u) << show_span() << parp;

    ASSERT_NO_FATAL_FAILURE(span("{\"kind\":\"src\",\"name\":\"vsrcgrpdef-web-span\",\"admin\":\"unknown\"}"));
    EXPECT_TRUE(until([&] { return (show = show_span()).find("10.0.0.9") == std::string::npos; })) << show;
    EXPECT_TRUE(copies().empty()) << show_span();
}

// The controller's SPAN records by their groups: two source groups to one
// ERSPAN destination group of MTU 20 make sessions 1 and 2, each with MTU
// 64 (dpa dump span_cfg); a disabled record (admin "stop") deletes its
// session alone, enabled again (with its destination group) it takes id 2
// again; the destination
// group's deletion deletes both. A destination group with a 90-character
// name is matched by its first 79 when it comes alone. Then a local session
// to vm2: vm2's own frames are dropped by the Ingress SPAN stage and counted
// as its port's receive drops, while the copies from the SPAN port reach it.
TEST_F(opflex_policy_host, the_controllers_span_records_follow_their_groups)
{
    ASSERT_NO_FATAL_FAILURE(release(VM_MAC));
    ASSERT_NO_FATAL_FAILURE(push_epp("\"alias\":\"web\",\"encap\":[1,100],\"seg\":9000"));
    ASSERT_NO_FATAL_FAILURE(release(VM2_MAC));
    ASSERT_NO_FATAL_FAILURE(push_epp("\"alias\":\"db\",\"encap\":[1,200],\"seg\":9001"));
    ASSERT_NE(vm_line("vm1", "ATTACHED").find("ATTACHED"), std::string::npos) << dpa_logs();
    ASSERT_NE(vm_line("vm2", "ATTACHED").find("ATTACHED"), std::string::npos) << dpa_logs();
    auto ifindex = [&](const char *mac) {
        auto m = ep_methods(c1, {std::string("\"mac\": \"") + mac + "\""});
        return m.empty() ? -1ll : field(m.front(), "handle") & 0xffffffff;
    };
    long long x1 = ifindex(VM_MAC), x2 = ifindex(VM2_MAC);
    ASSERT_GT(x1, 0) << slurp(record);
    ASSERT_GT(x2, 0) << slurp(record);
    auto span = [&](const std::string &groups) {
        ASSERT_NE(ctl_cmd("{\"cmd\":\"span\",\"listener\":\"" + c1 + "\",\"groups\":[" + groups + "]}").find("true"),
                  std::string::npos);
    };
    auto dump = [] { return hostproc::sh_out(hostproc::build_dir() + "/bin/hswcmd 'dpa dump span_cfg' 2>&1"); };
    auto count = [](const std::string &text, const std::string &what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            n++;
        return n;
    };
    const std::string cep1 = "[[" + std::to_string(x1) + ",\"" + VM_MAC + "\"]]";
    auto src = [&](const std::string &name, const char *dir, const char *admin) {
        return "{\"kind\":\"src\",\"name\":\"" + name + "\",\"admin\":\"" + admin +
               "\",\"label\":\"to-coll\",\"srcs\":[{\"dir\":\"" + dir + "\",\"ceps\":" + cep1 + "}]}";
    };
    const std::string coll = "{\"kind\":\"dest\",\"name\":\"to-coll\",\"erspan\":{\"ip\":\"10.0.0.9\",\"id\":5,"
                             "\"mtu\":20}}";
    ASSERT_NO_FATAL_FAILURE(span(coll + "," + src("grp-a", "in", "start") + "," + src("grp-b", "out", "start")));
    std::string d;
    EXPECT_TRUE(until([&] { return count(d = dump(), "ERSPAN mtu : 64\n") == 2; })) << d << dpa_logs();
    EXPECT_NE(d.find("Session id : 1\n"), std::string::npos) << d;
    EXPECT_NE(d.find("Session id : 2\n"), std::string::npos) << d;

    ASSERT_NO_FATAL_FAILURE(span(src("grp-b", "out", "stop")));
    EXPECT_TRUE(until([&] { return (d = dump()).find("SPAN src name: grp-b\n") == std::string::npos; })) << d;
    EXPECT_NE(d.find("SPAN src name: grp-a\n"), std::string::npos) << d;
    EXPECT_EQ(count(d, "Session id : "), 1u) << d;
    ASSERT_NO_FATAL_FAILURE(span(coll + "," + src("grp-b", "out", "start")));
    EXPECT_TRUE(until([&] { return (d = dump()).find("Session id : 2\nSPAN src name: grp-b\n") != std::string::npos; }))
        << d;

    ASSERT_NO_FATAL_FAILURE(span("{\"kind\":\"dest\",\"name\":\"vdestgrpdef-to-coll\",\"delete\":true}"));
    EXPECT_TRUE(until([&] { return count(d = dump(), "Session id : ") == 0; })) << d << dpa_logs();

    // A destination group named in 90 characters is known by its first 79:
    // alone in a later update (ERSPAN id 6) it still updates the session
    // labelled to it.
    const std::string far = "to-coll-" + std::string(82, 'f');
    auto far_coll = [&](int id) {
        return "{\"kind\":\"dest\",\"name\":\"" + far + "\",\"erspan\":{\"ip\":\"10.0.0.9\",\"id\":" +
               std::to_string(id) + "}}";
    };
    ASSERT_NO_FATAL_FAILURE(span(far_coll(5) + ",{\"kind\":\"src\",\"name\":\"grp-a\",\"label\":\"" + far +
                                 "\",\"srcs\":[{\"dir\":\"in\",\"ceps\":" + cep1 + "}]}"));
    EXPECT_TRUE(until([&] { return (d = dump()).find("ERSPAN ID : 5\n") != std::string::npos; })) << d << dpa_logs();
    EXPECT_NE(d.find("SPAN dest group name: " + far.substr(0, 79) + "\n"), std::string::npos) << d;
    ASSERT_NO_FATAL_FAILURE(span(far_coll(6)));
    EXPECT_TRUE(until([&] { return (d = dump()).find("ERSPAN ID : 6\n") != std::string::npos; })) << d << dpa_logs();
    EXPECT_EQ(count(d, "Session id : "), 1u) << d;
    ASSERT_NO_FATAL_FAILURE(span("{\"kind\":\"src\",\"name\":\"vsrcgrpdef-grp-a\",\"admin\":\"unknown\"}"));
    EXPECT_TRUE(until([&] { return count(d = dump(), "Session id : ") == 0; })) << d << dpa_logs();

    // vm2 the destination of vm1's session: its pings to its peer host are
    // dropped on ingress and counted on its port (LTL 51).
    ASSERT_NO_FATAL_FAILURE(span("{\"kind\":\"dest\",\"name\":\"to-db\",\"ceps\":[[" + std::to_string(x2) + ",\"" +
                                 VM2_MAC + "\"]]},{\"kind\":\"src\",\"name\":\"web-span\",\"label\":\"to-db\","
                                 "\"srcs\":[{\"dir\":\"both\",\"ceps\":" + cep1 + "}]}"));
    auto show_span = [] { return hostproc::sh_out(hostproc::build_dir() + "/bin/hswcmd 'show span' 2>&1"); };
    std::string show;
    EXPECT_TRUE(until([&] { return (show = show_span()).find("local   51\n") != std::string::npos; })) << show;
    auto rx_drops = [] {
        std::istringstream in(hostproc::sh_out(hostproc::build_dir() + "/bin/hswcmd 'show stats' 2>&1"));
        for (std::string l; std::getline(in, l);) {
            std::istringstream w(l);
            std::string ltl, v[6];
            long long drop = 0;
            if (w >> ltl >> v[0] >> v[1] >> v[2] >> v[3] >> v[4] >> drop && ltl == "51")
                return drop;
        }
        return 0ll;
    };
    long long before = rx_drops();
    EXPECT_NE(net.in(vm2, "ping -c 3 -i 0.3 -W 1 10.62.0.9"), 0) << "vm2's own frames leave";
    long long after = 0;
    EXPECT_TRUE(until([&] { return (after = rx_drops()) >= before + 3; })) << before << " -> " << after;
}

// VXLAN on the policy road: the domain in LS mode (group 239.1.1.1) and
// web's EPP in VXLAN 8000 bring vm1 up; it pings the server 10.61.0.19
// behind the peer's Linux vxlan device (VNI 8000, UDP port 8472), whose
// VTEP 10.0.0.9 (also the fabric's tunnel endpoint 10.0.58.2) sits on the
// infrastructure VLAN 100 of the peer's switch. vm1's echo leaves in VNI
// 8000 from the control VTEP 10.0.0.5, to the proxy-ARP gateway's MAC: the
// peer's VTEP answers for the gateway, and the data path learnt it. The
// answers reach vm1 through the segment threads (show vxlan threads).
TEST_F(opflex_policy_host, a_vm_in_a_vxlan_group_pings_the_server_behind_the_peers_vxlan_device)
{
    std::string gw_mac, parp;
    ASSERT_NO_FATAL_FAILURE(ovs.gateway("vtep0", 100, "10.0.0.9", ip1, &gw_mac));
    ASSERT_EQ(netns::run("ip netns exec " + fab +
                         " sh -c 'ip addr flush dev h100 && ip addr add 10.0.58.2/32 dev vtep0 && "
                         "ip link add vx8000 type vxlan id 8000 dstport 8472 local 10.0.0.9 group 239.1.1.1 "
                         "dev vtep0 && ip link set vx8000 up && ip addr add 10.61.0.19/24 dev vx8000'"),
              0);
    ASSERT_TRUE(gateway_learnt(gw_mac, &parp)) << gw_mac << "\n" << parp;
    ASSERT_NE(ctl_cmd("{\"cmd\":\"domdef\",\"listener\":\"" + c1 + "\",\"mode\":1,\"group\":\"239.1.1.1\"}")
                  .find("true"),
              std::string::npos);
    EXPECT_TRUE(until([&] {
        return hostproc::sh_out(hostproc::build_dir() + "/bin/hswcmd 'show opflex' 2>&1").find("Switching Mode: LS\n") !=
               std::string::npos;
    }));
    ASSERT_NO_FATAL_FAILURE(release(VM_MAC));
    ASSERT_NE(vm_line("vm1", "WAIT_FOR_EPP").find("WAIT_FOR_EPP"), std::string::npos) << dpa_logs();
    ASSERT_NO_FATAL_FAILURE(push_epp("\"alias\":\"web\",\"encap\":[2,8000],\"group\":\"239.1.1.1\",\"seg\":9000"));
    std::string l1 = vm_line("vm1", "ATTACHED");
    ASSERT_NE(l1.find("ATTACHED"), std::string::npos) << l1 << dpa_logs();

    std::string pcap = dir + "/vxlan.pcap", err = dir + "/vxlan.err";
    // No filter: the peer's frames carry their tag in the data, the
    // leaf's in the metadata, which a filter sees differently.
    ASSERT_EQ(netns::run("ip netns exec " + fab + " timeout 90 tcpdump -i " + wire.there + " -nn -U -w " + pcap +
                         " 2>" + err + " &"),
              0);
    ASSERT_TRUE(until([&] { return slurp(err).find("listening on") != std::string::npos; }, 10)) << slurp(err);
    // The lists the segment threads took in: the peer's encapsulated answers
    // are handed to one before their decapsulation.
    auto lists_in = [] {
        std::string show = hostproc::sh_out(hostproc::build_dir() + "/bin/hswcmd 'show vxlan threads' 2>&1");
        uint64_t sum = 0;
        for (size_t p = show.find("lists in: "); p != std::string::npos; p = show.find("lists in: ", p + 1))
            sum += std::stoull(show.substr(p + 10));
        return sum;
    };
    const uint64_t lists_before = lists_in();
    EXPECT_TRUE(ping(vm, "10.61.0.19", 30)) << netns::output("ip netns exec " + vm + " ip neigh") << dpa_logs();
    EXPECT_GT(lists_in(), lists_before) << hostproc::sh_out(hostproc::build_dir() + "/bin/hswcmd 'show vxlan threads'");
    std::string echo;
    EXPECT_TRUE(until([&] {
        echo = netns::output("tshark -n -r " + pcap + " -d udp.port==8472,vxlan -Y 'icmp.type == 8' -T fields "
                             "-E separator=, -E occurrence=f -e vxlan.vni -e ip.src -e eth.dst 2>/dev/null");
        return !echo.empty();
    }, 20));
    EXPECT_EQ(echo.substr(0, echo.find('\n')), "8000,10.0.0.5," + gw_mac) << echo;
}

// The periodic endpoint report: every 60 s of hswdpa's clock the attached
// vm1 is reported ("chg-scope", its MAC) with a receive and a transmit
// counter object; between two reports their packets and bytes grow by what
// tshark saw vm1 send (its pings, a datagram) and receive (the replies, the
// longer port-unreachable answer) on its tap in that time. The first report
// after both channels dropped and came back carries the all-ones clear mask.
TEST_F(opflex_policy_host, the_periodic_report_carries_a_vms_counters)
{
    ASSERT_NO_FATAL_FAILURE(release(VM_MAC));
    ASSERT_NO_FATAL_FAILURE(push_epp("\"alias\":\"web\",\"encap\":[1,100],\"seg\":9000"));
    ASSERT_NE(vm_line("vm1", "ATTACHED").find("ATTACHED"), std::string::npos) << dpa_logs();
    net.in(vm, "sysctl -qw net.ipv6.conf.all.disable_ipv6=1");
    // vm1 and its peer know each other for good: no ARP probe of either
    // (about 5 s after traffic) can fall between a report's counter read and
    // the time policyctl records it, where tshark would place it outside.
    std::string peer_mac = netns::output("ip netns exec " + fab + " cat /sys/class/net/h100/address");
    ASSERT_EQ(peer_mac.size(), 18u) << peer_mac;
    peer_mac.pop_back();
    ASSERT_EQ(net.in(vm, "ip neigh replace 10.61.0.9 lladdr " + peer_mac + " nud permanent dev " + tap), 0);
    ASSERT_EQ(netns::run("ip netns exec " + fab + " ip neigh replace 10.61.0.1 lladdr " + VM_MAC +
                         " nud permanent dev h100"),
              0);
    auto reports = [&] {
        return ep_methods(c1, {"\"op\": \"chg-scope\"", std::string("\"mac\": \"") + VM_MAC + "\""});
    };
    // The next report after the clock moved on a minute.
    auto next_report = [&] {
        size_t n = reports().size();
        tick();
        tick();
        std::string last;
        until([&] {
            auto r = reports();
            if (r.size() > n)
                last = r.back();
            return !last.empty();
        });
        return last;
    };
    // {packets, bytes} of the counter object of a direction ("in" receive, "out" transmit).
    auto counter = [](const std::string &report, const std::string &dir) {
        for (size_t at = report.find("{\"class\": 1102"); at != std::string::npos;
             at = report.find("{\"class\": 1102", at + 1)) {
            std::string obj = report.substr(at, report.find('}', report.find("\"props\"", at)) - at);
            if (obj.find("\"917\": \"" + dir + "\"") != std::string::npos)
                return std::make_pair(field(obj, "916"), field(obj, "911"));
        }
        return std::make_pair(-1ll, -1ll);
    };
    // The wall-clock time policyctl recorded a report at.
    auto when = [](const std::string &report) {
        size_t at = report.rfind("\"t\": ");
        return at == std::string::npos ? 0.0 : std::stod(report.substr(at + 5));
    };
    std::string pcap = dir + "/vm1.pcap", err = dir + "/vm1.err", pid = dir + "/vm1.pid";
    ASSERT_EQ(netns::run("ip netns exec " + vm + " sh -c 'echo $$ > " + pid + "; exec tcpdump -i " + tap +
                         " -nn -U --immediate-mode -w " + pcap + "' 2>" + err + " &"),
              0);
    ASSERT_TRUE(until([&] { return slurp(err).find("listening on") != std::string::npos; }, 10)) << slurp(err);
    // The capture runs once it holds vm1's first ping.
    ASSERT_TRUE(until([&] {
        net.in(vm, "ping -c 1 -W 1 10.61.0.9");
        return !netns::output("tshark -n -r " + pcap + " -c 1 -T fields -e frame.len 2>/dev/null").empty();
    })) << dpa_logs();
    std::string first = next_report();
    ASSERT_FALSE(first.empty()) << slurp(record) << dpa_logs();
    std::string pinged = netns::output("ip netns exec " + vm + " ping -c 5 -i 0.2 -W 1 10.61.0.9 2>&1");
    // A datagram to a closed port (at least 60 bytes a frame: shorter ones
    // count padded): the peer's answer is longer than it.
    net.in(vm, "bash -c 'echo 0123456789abcdefghij > /dev/udp/10.61.0.9/9'");
    until([&] {
        return !netns::output("tshark -n -r " + pcap + " -Y icmp.type==3 -T fields -e frame.len 2>/dev/null").empty();
    }, 10);
    std::string second = next_report();
    netns::run("kill -INT " + slurp(pid));
    until([&] { return slurp(err).find("packets captured") != std::string::npos; }, 15);
    ASSERT_FALSE(second.empty()) << slurp(record);
    // tshark's count and byte sum of vm1's frames of one direction between the reports.
    char span[96];
    snprintf(span, sizeof span, " && frame.time_epoch > %.6f && frame.time_epoch < %.6f", when(first), when(second));
    auto seen = [&](const std::string &filter) {
        long long n = 0, bytes = 0;
        for (const std::string &l : lines_of(netns::output("tshark -n -r " + pcap + " -Y '" + filter + span +
                                                           "' -T fields -e frame.len 2>/dev/null")))
            if (!l.empty()) {
                n++;
                bytes += std::stoll(l);
            }
        return std::make_pair(n, bytes);
    };
    auto sent = seen(std::string("eth.src == ") + VM_MAC), got = seen(std::string("eth.dst == ") + VM_MAC);
    EXPECT_GE(sent.first, 5) << pinged << slurp(err);
    auto rx1 = counter(first, "in"), rx2 = counter(second, "in"), tx1 = counter(first, "out"),
         tx2 = counter(second, "out");
    ASSERT_GE(rx1.first, 0) << first;
    ASSERT_GE(tx1.first, 0) << first;
    EXPECT_EQ(rx2.first - rx1.first, sent.first) << first << "\n" << second;
    EXPECT_EQ(rx2.second - rx1.second, sent.second);
    EXPECT_EQ(tx2.first - tx1.first, got.first) << first << "\n" << second;
    EXPECT_EQ(tx2.second - tx1.second, got.second);

    // The first report after both channels came back carries the all-ones
    // clear mask in both counter objects (the counters were cleared).
    auto clear_mask = [](const std::string &report) {
        std::vector<long long> out;
        for (size_t at = report.find("{\"class\": 1102"); at != std::string::npos;
             at = report.find("{\"class\": 1102", at + 1))
            out.push_back(field(report.substr(at, report.find('}', report.find("\"props\"", at)) - at), "15854"));
        return out;
    };
    EXPECT_NE(clear_mask(second), std::vector<long long>({0xffffffffll, 0xffffffffll})) << second;
    ASSERT_NE(ctl_cmd("{\"cmd\":\"ep-mode\",\"mode\":\"attached\"}").find("true"), std::string::npos);
    // Reports on either channel: whichever came back first may carry them.
    auto any_reports = [&] {
        return events({"\"method\"", "\"scope\": \"ep\"", "\"op\": \"chg-scope\"",
                       std::string("\"mac\": \"") + VM_MAC + "\""});
    };
    ASSERT_NO_FATAL_FAILURE(channels_drop_and_return());
    size_t before = any_reports().size();
    std::string after;
    // vm1's re-attach is answered at once, unless the answer came on the
    // channel not yet active again (ignored there): then its resend timer
    // (60-301 s) sends it again, and the report comes within 60 s of that.
    for (int i = 0; i < 16 && after.empty(); i++) {
        tick();
        until([&] {
            auto r = any_reports();
            if (r.size() > before)
                after = r[before];
            return !after.empty();
        }, 5);
    }
    ASSERT_FALSE(after.empty()) << fifo("dump attach", "Attach Statistics") << slurp(record) << dpa_logs();
    EXPECT_EQ(clear_mask(after), std::vector<long long>({0xffffffffll, 0xffffffffll})) << after;
}

}  // namespace
