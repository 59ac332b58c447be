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

#include "../portsec/portsec_host.h"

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
                           "pp=1,name=web,alias=web,mode=2,admin=1,access=10,vsn=0;" +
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
            "vsnode=8,bd=" + long_name + ",addr=10.0.100.8;vnsraw=1:8:00000005deadbeef",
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
    bytes path(uint32_t index) { return data("qk_vns_get_svcpath_info key=" + std::to_string(index) + " out=72"); }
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

    // The daemon killed and started again: after its module insertion the
    // node and the path are there as before.
    f->kill_dpa(h());
    ASSERT_TRUE(f->start_dpa(h()));
    go("again");
    ASSERT_TRUE(step("rejoined")) << sup.all() << f->dpa_log(h());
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
              (std::vector<uint32_t>{NOT_TAKEN, NOT_TAKEN, 0, 0, NOT_TAKEN, NOT_TAKEN}));
    EXPECT_EQ(hwbd(100), 0u) << "a refused node holds no VLAN";
    EXPECT_EQ(node(8).configured, 0u);
    EXPECT_TRUE(data("qk_vns_sdp_get_vsn_info key=256 out=56").empty());
    bytes p10 = path(10);
    ASSERT_EQ(p10.size(), 72u);
    EXPECT_EQ(p10[0], 0u) << "four services";
    EXPECT_EQ(node(5), before);
    EXPECT_TRUE(h().hswdpa && kill(h().hswdpa->pid, 0) == 0);
}
