// Drop counters of frames that share one forwarding decision, on one fabric
// host set up the operator's way under the test supervisor (scenario
// drops.scn): VM A on a trunk profile that carries VLAN 100 only, VM B on
// an access profile of VLAN 100 whose IPv4 ingress list denies UDP to port
// 2000, VM C beside them. A burst of 20 equal frames is decided once by the
// list scheduler (the frames of a list join the first one's decision, and
// the next lists find it in the CPU's persistent context); every frame is
// dropped and counts: hswcmd show port-drops (the port's stage row), the
// stage table (operation 275) and, for the list, show acl's denies. Needs
// root.
#include "../portsec/portsec_host.h"

using namespace pstest;

namespace {

constexpr uint32_t FULL = 0xffffffffu;
constexpr int BURST = 20;
constexpr uint32_t STAGE_INGRESS = 3, STAGE_INGRESS_ACL = 9;

const char *const MAC[3] = {"00:50:56:d7:00:01", "00:50:56:d7:00:02", "00:50:56:d7:00:03"};

// Deny UDP to port 2000, permit the rest (source, destination, protocol,
// source port, destination port).
const std::string DENY_RULES = "{\"class\":\"ipv4\",\"rules\":["
                              "{\"ranges\":[[0,4294967295],[0,4294967295],[17,17],[0,65535],[2000,2000]],\"action\":2},"
                              "{\"ranges\":[[0,4294967295],[0,4294967295],[0,255],[0,65535],[0,65535]],\"action\":1}]}";

// The number at the end of the row of a stage in hswcmd show port-drops ltl
// N ("%2d %18s  %12u"); -1 without the row.
long long stage_row(const std::string &shown, uint32_t stage, const std::string &name)
{
    char head[48];
    snprintf(head, sizeof head, "%2u %18s  ", stage, name.c_str());
    std::istringstream in(shown);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(head, 0) == 0)
            return std::stoll(line.substr(strlen(head)));
    return -1;
}

// The denies of an access list's row of hswcmd show acl ("... NAME (Stats:
// P/D/N)"); -1 without the row.
long long acl_denies(const std::string &shown, const std::string &name)
{
    std::istringstream in(shown);
    for (std::string line; std::getline(in, line);) {
        if (line.find(" " + name + " (") == std::string::npos)
            continue;
        size_t at = line.find(": ", line.find(" " + name + " ("));
        unsigned long long p = 0, d = 0, n = 0;
        if (at != std::string::npos && sscanf(line.c_str() + at + 2, "%llu/%llu/%llu", &p, &d, &n) == 3)
            return (long long)d;
    }
    return -1;
}

class drops_sup : public host_test {
protected:
    void SetUp() override
    {
        dir = "/tmp/hsw-dropsup-" + std::to_string(getpid());
        netns::run("rm -rf " + dir + " && mkdir -p " + dir);
        std::ofstream(dir + "/deny.json") << DENY_RULES;
        std::string config = "vlan=100;vlan=200;acl=drdeny,spec=" + dir + "/deny.json,gid=3" +
                             ";pp=1,name=drtrunk,alias=drtrunk,mode=1,admin=1,allowed=100"
                             ";pp=2,name=dracl,alias=dracl,mode=2,admin=1,access=100,ipin=drdeny"
                             ";pp=3,name=drplain,alias=drplain,mode=2,admin=1,access=100"
                             ";pp=9,name=uplink,alias=" +
                             std::string(fabric::SYSTEM_PROFILE) + ",mode=1,admin=1,allowed=100";
        ASSERT_NO_FATAL_FAILURE(start("drop", "drops", {"CONFIG=" + config}, {},
                                      {vm(MAC[0], "drtrunk", 40), vm(MAC[1], "dracl", 41), vm(MAC[2], "drplain", 42)}));
    }
    void TearDown() override
    {
        host_test::TearDown();
        netns::run("rm -rf " + dir);
    }

    // Sends one frame (hex) BURST times back to back from a VM's tap.
    void burst(const vm &v, const std::string &hex)
    {
        std::string py = "import socket, sys\n"
                         "s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW)\n"
                         "s.bind((sys.argv[1], 0))\n"
                         "f = bytes.fromhex('" +
                         hex + "')\n"
                               "for i in range(" +
                         std::to_string(BURST) + "):\n    s.send(f)\n";
        std::string path = f->dir + "/burst.py";
        std::ofstream(path) << py;
        ASSERT_EQ(nets.in(v.ns, "/usr/bin/python3 " + path + " " + v.tap), 0);
    }
    // The per-packet drops of a stage in the stage table.
    uint64_t stage_drops(uint32_t stage)
    {
        bytes b = data("qk_get_sched_stage key=" + std::to_string(stage) + " out=104");
        uint64_t v = 0;
        if (b.size() >= 32)
            memcpy(&v, b.data() + 24, 8);
        return v;
    }
    long long port_drops(const vm &v, uint32_t stage, const std::string &name)
    {
        return stage_row(hswcmd("show port-drops ltl " + std::to_string(v.ltl)), stage, name);
    }
    static std::string mac_hex(const std::string &mac)
    {
        std::string s;
        for (size_t i = 0; i < mac.size(); i += 3)
            s += mac.substr(i, 2);
        return s;
    }

    std::string dir;
};

}  // namespace

// A burst tagged with VLAN 200 from the trunk that carries VLAN 100 only:
// the Ingress stage drops it, each frame counted on A's row and in the
// stage's drops.
TEST_F(drops_sup, a_burst_on_a_vlan_the_trunk_does_not_carry_counts_every_frame_as_an_ingress_drop)
{
    const vm &a = vms[0], &c = vms[2];
    long long before = port_drops(a, STAGE_INGRESS, "Ingress");
    ASSERT_GE(before, 0) << hswcmd("show port-drops ltl " + std::to_string(a.ltl));
    uint64_t stage_before = stage_drops(STAGE_INGRESS);
    // To C, tagged 200, an ethertype no feature looks into.
    ASSERT_NO_FATAL_FAILURE(burst(a, mac_hex(c.mac) + mac_hex(a.mac) + "810000c888b5" + std::string(92, '5')));
    long long after = before;
    wait_for([&] { return (after = port_drops(a, STAGE_INGRESS, "Ingress")) >= before + BURST; }, 10s);
    EXPECT_EQ(after - before, BURST) << hswcmd("show port-drops ltl " + std::to_string(a.ltl));
    // The stage table counts the host's Ingress drops of every port (this
    // burst's at least).
    EXPECT_GE(stage_drops(STAGE_INGRESS) - stage_before, (uint64_t)BURST);
}

// A burst that B's ingress list denies: show acl counts 20 denies, B's
// Ingress ACL row and the stage's drops 20 drops.
TEST_F(drops_sup, a_burst_a_deny_acl_drops_counts_every_frame_in_the_acl_the_port_row_and_the_stage)
{
    const vm &b = vms[1], &c = vms[2];
    long long before = port_drops(b, STAGE_INGRESS_ACL, "Ingress ACL");
    ASSERT_GE(before, 0) << hswcmd("show port-drops ltl " + std::to_string(b.ltl));
    long long denies = acl_denies(hswcmd("show acl"), "drdeny");
    ASSERT_GE(denies, 0) << hswcmd("show acl");
    uint64_t stage_before = stage_drops(STAGE_INGRESS_ACL);
    // IPv4 UDP 10.215.0.2:5000 to 10.215.0.3:2000, 8 bytes of payload.
    std::string ip = "4500002400014000401100000ad700020ad70003";
    // The header checksum.
    uint32_t sum = 0;
    for (size_t i = 0; i < ip.size(); i += 4)
        sum += (uint32_t)std::stoul(ip.substr(i, 4), nullptr, 16);
    sum = (sum & 0xffff) + (sum >> 16);
    char ck[5];
    snprintf(ck, sizeof ck, "%04x", ~sum & 0xffff);
    ip.replace(20, 4, ck);
    std::string udp = "138807d00010000064726f7064726f70";
    ASSERT_NO_FATAL_FAILURE(burst(b, mac_hex(c.mac) + mac_hex(b.mac) + "0800" + ip + udp + std::string(36, '0')));
    long long now = denies;
    wait_for([&] { return (now = acl_denies(hswcmd("show acl"), "drdeny")) >= denies + BURST; }, 10s);
    EXPECT_EQ(now - denies, BURST) << hswcmd("show acl");
    EXPECT_EQ(port_drops(b, STAGE_INGRESS_ACL, "Ingress ACL") - before, BURST)
        << hswcmd("show port-drops ltl " + std::to_string(b.ltl));
    // No other port has an ingress list.
    EXPECT_EQ(stage_drops(STAGE_INGRESS_ACL) - stage_before, (uint64_t)BURST);
}
