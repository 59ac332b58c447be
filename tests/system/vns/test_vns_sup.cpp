// Service chaining run by the supervisor: one host set up the operator's
// way under the test supervisor, service node 5 in VLAN 100 (a namespace
// on a VLAN-100 tap, profile "svcnode"), path 7 {node 5}, profile "web"
// mapped to it. Once web's VSN byte is set the VM on "web" is bound and
// keeps node 5 active; the supervisor's path, map, VSN-byte and node
// changes and the objects it gets refused reach the data path as the
// supervisor sends them, and a restarted daemon gets them all again.
// Needs root.
#include <arpa/inet.h>
#include <signal.h>

#include <map>
#include <regex>

#include "../portsec/portsec_host.h"
#include "tcpdump.h"

using namespace pstest;

namespace {

const char *const NODE_MAC = "00:50:56:75:00:05";
const char *const WEB_MAC = "00:50:56:75:00:01";
constexpr uint32_t OPC_CONFIG = 235522;
constexpr uint32_t NOT_TAKEN = 0x419E0006;

const std::string UPLINK = std::string("pp=9,name=uplink,alias=") + fabric::SYSTEM_PROFILE +
                           ",mode=1,admin=1,native=10,allowed=10";
const std::string CONFIG = "vlan=10;vlan=100;"
                           "pp=2,name=svcnode,alias=svcnode,mode=2,admin=1,access=100;"
                           "pp=1,name=web,alias=web,mode=2,admin=1,access=10,vsn=0;"
                           "pp=3,name=svcl3,alias=svcl3,mode=2,admin=1,access=10,cap=4;" +
                           UPLINK +
                           ";vsnode=5,nvlan=100,swbd=100,addr=10.0.100.5,type=1,mtu=1400;"
                           "svcpath=7,id=7,svcs=5/1/1;svcmap=1,path=7";
const std::string WEB = "pp=1,name=web,alias=web,mode=2,admin=1,access=10,vsn=";

// Operation 459's answer, the fields the tests read.
struct node_info {
    bool ok = false;
    uint8_t configured = 0, active = 0, type = 0;
    uint32_t ip = 0;  // host order
    uint16_t mtu = 0, bd = 0, ltl_count = 0;
    std::string mac;
    bool operator==(const node_info &o) const
    {
        return ok == o.ok && configured == o.configured && active == o.active && type == o.type && ip == o.ip &&
               mtu == o.mtu && bd == o.bd && ltl_count == o.ltl_count && mac == o.mac;
    }
};
std::ostream &operator<<(std::ostream &os, const node_info &n)
{
    return os << "{ok " << n.ok << " configured " << (int)n.configured << " active " << (int)n.active << " type "
              << (int)n.type << " ip " << std::hex << n.ip << std::dec << " mtu " << n.mtu << " bd " << n.bd
              << " ltls " << n.ltl_count << " mac " << n.mac << "}";
}
std::string mac_text(const uint8_t *m)
{
    char b[20];
    snprintf(b, sizeof b, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
    return b;
}
uint16_t rd16(const bytes &b, size_t at) { return (uint16_t)(b[at] | b[at + 1] << 8); }
uint32_t rd32(const bytes &b, size_t at)
{
    return (uint32_t)b[at] | (uint32_t)b[at + 1] << 8 | (uint32_t)b[at + 2] << 16 | (uint32_t)b[at + 3] << 24;
}

class vns_sup : public host_test {
protected:
    void SetUp() override
    {
        const std::string long_name(128, 'n');
        std::vector<std::string> defs = {
            "CONFIG=" + CONFIG,
            "BIND_CFG=" + WEB + "1",
            "AGAIN_CFG=" + CONFIG + ";" + WEB + "1",
            "PATHS_CFG=vsnode=6,nvlan=100,swbd=100,addr=10.0.100.6;svcpath=9,id=9,svcs=6/1/11:6/2/12:6/3/13;"
            "svcmap=1,path=9",
            "CLEARED_CFG=svcpath=9,valid=0",
            "REBIND_CFG=svcmap=1,path=7",
            "UNBIND_CFG=" + WEB + "0",
            "VSNON_CFG=" + WEB + "1",
            "MOVE_CFG=vsnode-del=6;vsnode=5,bd=bd-svc,addr=10.0.100.5,type=1,mtu=1400",
            // Node indexes 0 and 256, path 512, four services, a 128-character
            // bridge-domain name, an object that does not decode.
            "BAD_CFG=vsnode=0,nvlan=100,swbd=100,addr=10.0.100.9;vsnode=256,nvlan=100,swbd=100,addr=10.0.100.9;"
            "svcpath=512,svcs=5/1/1;svcpath=10,svcs=5/1/1:5/1/2:5/1/3:5/1/4;"
            "vsnode=8,bd=" + long_name + ",addr=10.0.100.8;vnsraw=1:8:00000005deadbeef;"
            // A software domain 9,300 the host does not have; node 5 given
            // type 7 with another domain and address.
            "vsnode=11,swbd=9300,addr=10.0.100.11;vsnode=5,bd=bd-svc,swbd=10,addr=10.0.100.77,type=7,mtu=1400",
        };
        ASSERT_NO_FATAL_FAILURE(start("vns", "vns", defs,
                                      {"bind", "again", "paths", "cleared", "rebind", "unbind", "vsnon", "move", "bad"},
                                      {{NODE_MAC, "svcnode", 45}, {WEB_MAC, "web", 41}}));
    }

    node_info node(uint32_t index)
    {
        node_info n;
        bytes b = data("qk_vns_sdp_get_vsn_info key=" + std::to_string(index) + " out=56");
        if (b.size() < 56)
            return n;
        n.ok = true;
        n.configured = b[0];
        n.active = b[2];
        uint32_t ip_net;
        memcpy(&ip_net, &b[4], 4);
        n.ip = ntohl(ip_net);
        n.mtu = rd16(b, 8);
        n.mac = mac_text(&b[16]);
        n.bd = rd16(b, 22);
        n.type = b[26];
        n.ltl_count = rd16(b, 48);
        return n;
    }
    // The event log (the daemon's and the data path's lines).
    std::string events()
    {
        return netns::output("HSW_HOST_ROOT=" + h().root + " " + hostproc::build_dir() + "/bin/hswlog show all 2>&1");
    }
    bool in_events(const std::string &text, std::chrono::seconds within = 10s)
    {
        return wait_for([&] { return events().find(text) != std::string::npos; }, within);
    }
    bytes path(uint32_t index) { return data("qk_vns_get_svcpath_info key=" + std::to_string(index) + " out=72"); }
    // The L3 service interfaces (operation 691 from the first): LTL -> address.
    std::map<uint32_t, uint32_t> listed()
    {
        std::map<uint32_t, uint32_t> out;
        uint32_t next = 0;
        for (int i = 0; i < 8; i++) {
            bytes b = data("qk_vns_sdp_get_next_l3_interface u32@0=" + std::to_string(next) + " out=12");
            if (b.size() < 12)
                break;
            next = rd32(b, 0);
            out[rd32(b, 4)] = rd32(b, 8);
        }
        return out;
    }
    // The LTL of a port by its host name (operation 44), 0 when absent.
    uint32_t ltl_named(const std::string &name)
    {
        for (uint32_t l = 50; l < 80; l++) {
            bytes b = data("qk_get_port_info key=" + std::to_string(l) + " out=1148");
            if (b.size() >= 787 + name.size() + 1 && memcmp(&b[787], name.c_str(), name.size() + 1) == 0)
                return l;
        }
        return 0;
    }
    // The L3 module's first interface (operation 692), 0 when it has none.
    uint32_t probe()
    {
        bytes b = data("qk_vns_sdp_get_probe_interface out=4");
        return b.size() >= 4 ? rd32(b, 0) : 0;
    }
};

}  // namespace

TEST_F(vns_sup, a_port_on_web_goes_through_node_5_as_the_supervisor_configures_it)
{
    const vm &svc = vms[0], &web = vms[1];
    // Configured, not used yet: node 5 inactive, VLAN 100 held for it.
    ASSERT_TRUE(wait_for([&] { return node(5).configured == 1; }, 20s)) << node(5) << "\n" << f->dpa_log(h());
    node_info n5 = node(5);
    EXPECT_EQ(n5.active, 0u);
    EXPECT_EQ(n5.ip, 0x0a006405u);
    EXPECT_EQ(n5.mtu, 1400u);
    EXPECT_EQ(n5.type, 1u);
    EXPECT_NE(hwbd(100), 0u);
    EXPECT_EQ(n5.bd, hwbd(100));
    bytes p7 = path(7);
    ASSERT_EQ(p7.size(), 72u);
    EXPECT_EQ(p7[0], 1u);
    EXPECT_EQ(p7[2], 1u);
    EXPECT_EQ(rd16(p7, 8), 5u);

    // web's VSN byte set: its port is bound, node 5 active.
    go("bind");
    ASSERT_TRUE(step("bind"));
    EXPECT_TRUE(wait_for([&] { return node(5).active == 1 && node(5).ltl_count == 1; }, 10s)) << node(5);
    n5 = node(5);
    // hswcmd: node 5 with its one port, and the port's binding through
    // path 7 (profile type and id 1, MTU 1400).
    const std::regex node5_row("\n +5 +100 +10\\.0\\.100\\.5 +([0-9a-f]{2}:){5}[0-9a-f]{2}[ *] +(\\d+) +1 +1\n");
    std::smatch m;
    std::string vsns = hswcmd("'show vsn config'");
    EXPECT_TRUE(std::regex_search(vsns, m, node5_row) && m[2] == "1") << vsns;
    char bound[96];
    snprintf(bound, sizeof bound, "  %4u  %4d  %4d  %4d  %15s  %6d  %4d  %3d\n", web.ltl, 7, 5, 100, "10.0.100.5", 1, 1,
             1400);
    EXPECT_NE(hswcmd("'show vsn binding'").find(bound), std::string::npos) << hswcmd("'show vsn binding'");

    // The daemon killed and started again: after its module insertion the
    // node and the path are there as before.
    f->kill_dpa(h());
    ASSERT_TRUE(f->start_dpa(h()));
    // Rejoined once the started daemon has asked for its identity (after
    // starting its agents: slow on a loaded machine) and has been inserted;
    // a step of the supervisor that runs out of time ends the wait at once.
    go("again");
    ASSERT_TRUE(sup.until("what=step name=rejoined", 150s)) << sup.all() << f->dpa_log(h());
    EXPECT_TRUE(wait_for([&] { return node(5) == n5; }, 30s)) << node(5) << " != " << n5;
    EXPECT_EQ(path(7), p7);

    // A path of three services at their offsets; web's map moved to it
    // binds the port to node 6 and leaves node 5.
    go("paths");
    ASSERT_TRUE(step("paths"));
    EXPECT_EQ(update_statuses(answers(sup.all(), OPC_CONFIG).back()), (std::vector<uint32_t>{0, 0, 0}));
    bytes p9 = path(9);
    ASSERT_EQ(p9.size(), 72u);
    EXPECT_EQ(p9[0], 1u);
    EXPECT_EQ(p9[2], 3u);
    for (uint32_t s = 0; s < 3; s++) {
        EXPECT_EQ(rd16(p9, 8 + 16 * s), 6u) << s;
        EXPECT_EQ(rd32(p9, 8 + 16 * s + 8), s + 1) << s;
        EXPECT_EQ(rd32(p9, 8 + 16 * s + 12), s + 11) << s;
    }
    EXPECT_TRUE(wait_for([&] { return node(6).active == 1 && node(5).active == 0; }, 10s))
        << node(5) << node(6);
    EXPECT_EQ(node(5).ltl_count, 0u);
    // Node 5 without ports is listed only with "unused".
    vsns = hswcmd("'show vsn config'");
    EXPECT_FALSE(std::regex_search(vsns, node5_row)) << vsns;
    vsns = hswcmd("'show vsn config unused'");
    EXPECT_TRUE(std::regex_search(vsns, m, node5_row) && m[2] == "0") << vsns;

    // Cleared with valid 0, the path keeps its services.
    go("cleared");
    ASSERT_TRUE(step("cleared"));
    bytes cleared = path(9);
    ASSERT_EQ(cleared.size(), 72u);
    EXPECT_EQ(cleared[0], 0u);
    EXPECT_EQ(cleared[2], 3u);
    EXPECT_EQ(bytes(cleared.begin() + 8, cleared.end()), bytes(p9.begin() + 8, p9.end()));

    // The map back to path 7: the profile's port is applied again.
    go("rebind");
    ASSERT_TRUE(step("rebind"));
    EXPECT_TRUE(wait_for([&] { return node(5).active == 1 && node(5).ltl_count == 1; }, 10s)) << node(5);

    // web's VSN byte 0 unbinds the port, 1 binds it again.
    go("unbind");
    ASSERT_TRUE(step("unbind"));
    EXPECT_TRUE(wait_for([&] { return node(5).active == 0 && node(5).ltl_count == 0; }, 10s)) << node(5);
    go("vsnon");
    ASSERT_TRUE(step("vsnon"));
    EXPECT_TRUE(wait_for([&] { return node(5).active == 1; }, 10s)) << node(5);

    // The VM's detach leaves the node inactive; with the node's own port
    // gone too, VLAN 100 stays for the node.
    ASSERT_EQ(fabric::fabric::ctl(h(), "port remove " + web.name), "ok\n");
    EXPECT_TRUE(wait_for([&] { return node(5).active == 0 && node(5).ltl_count == 0; }, 10s)) << node(5);
    ASSERT_EQ(fabric::fabric::ctl(h(), "port remove " + svc.name), "ok\n");
    std::this_thread::sleep_for(1s);
    EXPECT_NE(hwbd(100), 0u) << "VLAN 100 held for node 5 with no port on it";
    EXPECT_EQ(node(5).configured, 1u);

    // Moved to a VXLAN bridge domain, the node releases VLAN 100.
    go("move");
    ASSERT_TRUE(step("move"));
    EXPECT_TRUE(wait_for([&] { return hwbd(100) == 0; }, 10s)) << hwbd(100);
    EXPECT_EQ(node(6).configured, 0u);
    EXPECT_EQ(node(5).configured, 1u);

    // What the supervisor gets refused leaves nothing behind.
    const node_info before = node(5);
    go("bad");
    ASSERT_TRUE(step("bad"));
    EXPECT_EQ(update_statuses(answers(sup.all(), OPC_CONFIG).back()),
              (std::vector<uint32_t>{NOT_TAKEN, NOT_TAKEN, 0, 0, NOT_TAKEN, NOT_TAKEN, 0, 0}));
    EXPECT_EQ(hwbd(100), 0u) << "a refused node holds no VLAN";
    EXPECT_EQ(node(8).configured, 0u);
    // Domain 9,300 has no hardware domain: node 11 stands without one.
    EXPECT_TRUE(in_events("failed to find hwbd for swbd 9300")) << events();
    node_info n11 = node(11);
    EXPECT_EQ(n11.configured, 1u);
    EXPECT_EQ(n11.bd, 0u);
    EXPECT_EQ(n11.active, 0u);
    // The data path refuses type 7 before it changes anything of node 5.
    EXPECT_TRUE(in_events("dpa_qk_vns_sdp_vsn_cfg failed 2")) << events();
    EXPECT_NE(hwbd(10), 0u);
    EXPECT_EQ(node(5).bd, before.bd) << "not moved into VLAN 10's domain";
    EXPECT_EQ(node(5).ip, 0x0a006405u);
    // A hardware domain of 9,300 is refused alike.
    EXPECT_NE(call("qk_vns_sdp_vsn_cfg u16@0=5 u8@2=1 u32@4=0x4d64000a u16@8=1400 u8@10=1 u16@18=9300 out=24")
                  .find("status=2 "),
              std::string::npos);
    EXPECT_TRUE(data("qk_vns_sdp_get_vsn_info key=256 out=56").empty());
    bytes p10 = path(10);
    ASSERT_EQ(p10.size(), 72u);
    EXPECT_EQ(p10[0], 0u) << "four services";
    EXPECT_EQ(node(5), before);
    EXPECT_TRUE(h().hswdpa && kill(h().hswdpa->pid, 0) == 0);
}

// Node 5, bound through web and silent, is asked for its address by ARP
// from the internal port's MAC (LTL 6) on its VLAN-100 port, again every 6 s
// of the host's clock; its answer resolves the node and the ARP entry's
// delete clears the MAC. Vmknics of a profile with the L3 service
// capability become L3 service interfaces: each asks hswdpa for its address
// (notification 27) and gets the one its tap holds (operation 682), is
// listed (691) and, up with an address, registered with the L3 module
// (692); a link down unregisters it, a detach (966) frees its entry; a
// fifth is refused.
TEST_F(vns_sup, node_arp_runs_on_the_hosts_clock_and_vmknics_become_l3_service_interfaces)
{
    const vm &svc = vms[0];
    netns::tcpdump dump;
    const std::string pcap = f->dir + "/svc.pcap";
    ASSERT_TRUE(dump.start(svc.ns, svc.tap, "arp", pcap, f->dir + "/tcpdump.err"));
    auto asks = [&] {
        std::vector<std::string> out;
        std::istringstream in(netns::output("tshark -r " + pcap +
                                            " -Y 'arp.opcode == 1 && arp.dst.proto_ipv4 == 10.0.100.5' -T fields "
                                            "-e eth.src -e arp.src.hw_mac 2>/dev/null"));
        for (std::string l; std::getline(in, l);)
            if (!l.empty())
                out.push_back(l);
        return out;
    };
    bytes m6 = data("qk_get_port_mac_addr key=6 out=6");
    ASSERT_EQ(m6.size(), 6u);
    const std::string mac6 = mac_text(m6.data());
    ASSERT_EQ(fabric::fabric::ctl(h(), "clock virtual"), "ok\n");
    go("bind");
    ASSERT_TRUE(step("bind"));
    ASSERT_TRUE(wait_for([&] { return node(5).active == 1 && !asks().empty(); }, 10s)) << node(5);
    std::this_thread::sleep_for(1s);
    std::vector<std::string> a = asks();
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0], mac6 + "\t" + mac6) << "from LTL 6's MAC";
    // 4.5 s on: nothing yet; 6 s: the retry.
    ASSERT_EQ(fabric::fabric::ctl(h(), "clock advance 4.5"), "ok\n");
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(asks().size(), 1u);
    ASSERT_EQ(fabric::fabric::ctl(h(), "clock advance 1.5"), "ok\n");
    EXPECT_TRUE(wait_for([&] { return asks().size() == 2; }, 5s)) << asks().size();
    ASSERT_EQ(fabric::fabric::ctl(h(), "clock advance 6"), "ok\n");
    EXPECT_TRUE(wait_for([&] { return asks().size() == 3; }, 5s)) << asks().size();
    EXPECT_EQ(node(5).mac, "00:00:00:00:00:00");
    // The node takes its address: the next retry resolves it.
    ASSERT_EQ(nets.in(svc.ns, "ip addr add 10.0.100.5/24 dev " + svc.tap), 0);
    auto advance_until = [&](auto pred, int steps) {
        for (int i = 0; i < steps && !pred(); i++) {
            fabric::fabric::ctl(h(), "clock advance 0.5");
            std::this_thread::sleep_for(100ms);
        }
        return pred();
    };
    EXPECT_TRUE(advance_until([&] { return node(5).mac == NODE_MAC; }, 20))
        << node(5) << netns::output("tshark -r " + pcap + " 2>&1");
    // Silent again, the node's entry is refreshed and then deleted: the MAC
    // goes with it.
    ASSERT_EQ(nets.in(svc.ns, "ip addr del 10.0.100.5/24 dev " + svc.tap), 0);
    EXPECT_TRUE(advance_until([&] { return node(5).mac == "00:00:00:00:00:00"; }, 200))
        << node(5) << netns::output("tshark -r " + pcap + " 2>&1 | tail -20");
    ASSERT_EQ(fabric::fabric::ctl(h(), "clock real"), "ok\n");
    dump.stop();

    // Five vmknics of svcl3, each on a tap of the host's namespace holding an
    // address.
    std::vector<uint32_t> ltls;
    for (int i = 1; i <= 5; i++) {
        const std::string name = "vmk2" + std::to_string(i);
        const std::string ip = "10.0.50." + std::to_string(i);
        ASSERT_EQ(nets.in(h().ns, "sh -c 'ip tuntap add dev " + name + " mode tap && ip addr add " + ip + "/24 dev " +
                                      name + " && ip link set " + name + " up'"),
                  0);
        char mac[20];
        snprintf(mac, sizeof mac, "00:50:56:75:50:%02x", i);
        std::string out = fabric::fabric::ctl(h(), "vnic add " + name + " backend=tap:" + name + " mac=" + mac +
                                                       " dvport=" + std::to_string(60 + i) + " pg=svcl3");
        ASSERT_NE(out.find("ok\n"), std::string::npos) << out;
        if (i <= 4) {
            // Listed with its tap's address (host order) once it asked (or
            // at the next 30-s refresh when its first ask came too early).
            EXPECT_TRUE(wait_for(
                [&] {
                    for (auto &[ltl, addr] : listed())
                        if (addr == 0x0a003200u + (uint32_t)i) {
                            ltls.push_back(ltl);
                            return true;
                        }
                    return false;
                },
                40s))
                << name;
        }
    }
    // The fifth, attached with its address, is refused.
    uint32_t fifth = 0;
    ASSERT_TRUE(wait_for([&] { return (fifth = ltl_named("vmk25")) != 0; }, 20s));
    ASSERT_EQ(ltls.size(), 4u);
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(listed().size(), 4u);
    EXPECT_EQ(listed().count(fifth), 0u);
    EXPECT_EQ(probe(), ltls[0]) << "the first registered";

    // vmk21 going down (both copies of its state) unregisters it; up again
    // it is registered again (behind the others).
    std::string said;
    auto state = [&](uint32_t ltl, int s) {
        for (uint32_t key : {ltl, ltl | 1u << 24})
            said += call("qk_set_port_admin_state key=" + std::to_string(key) + " u32@0=" + std::to_string(s));
    };
    state(ltls[0], 1);
    EXPECT_EQ(probe(), ltls[0]);
    state(ltls[0], 2);
    EXPECT_TRUE(wait_for([&] { return probe() != ltls[0] && probe() != 0; }, 10s)) << probe() << said << events();
    EXPECT_EQ(listed().size(), 4u) << "still listed";
    state(ltls[0], 1);
    // With the other three down, it is the one registered.
    for (int i = 1; i < 4; i++) {
        state(ltls[i], 1);
        state(ltls[i], 2);
    }
    EXPECT_TRUE(wait_for([&] { return probe() == ltls[0]; }, 10s)) << probe();

    // Each detach frees its entry; the last one leaves the L3 module empty.
    for (int i = 1; i <= 4; i++) {
        ASSERT_EQ(fabric::fabric::ctl(h(), "port remove vmk2" + std::to_string(i)), "ok\n");
        EXPECT_TRUE(wait_for([&] { return listed().size() == (size_t)(4 - i); }, 10s)) << i;
    }
    EXPECT_EQ(probe(), 0u);
}
