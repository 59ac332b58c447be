// Sticky and static secure MACs through port and VLAN events, on one host
// set up the operator's way under the test supervisor. VM 1's profile st
// (VLAN 10) has sticky learning and maximum 3, VM 2's profile sa (VLAN 20)
// maximum 12, an interface override brings it static MACs; both error-
// disable the port at a violation, which takes it down, and a higher
// maximum recovers it, which brings it up. Needs root.
#include "portsec_host.h"

using namespace pstest;

namespace {

std::string st(int vlan, int max)
{
    return "pp=1,name=st,alias=st,mode=2,admin=1,access=" + std::to_string(vlan) + ",psen=1,psmax=" +
           std::to_string(max) + ",psviol=0,pssticky=1";
}
std::string sa(int max)
{
    return "pp=2,name=sa,alias=sa,mode=2,admin=1,access=20,psen=1,psviol=0,psmax=" + std::to_string(max);
}
const std::string CONFIG = "vlan=10;vlan=20;errdis=0x100:0:300;" + st(10, 3) + ";" + sa(12) +
                           ";pp=9,name=uplink,alias=" + std::string(fabric::SYSTEM_PROFILE) +
                           ",mode=1,admin=1,allowed=10:20";
const uint32_t VETH1 = VETH_FIRST | 1u << 4, VETH2 = VETH_FIRST | 2u << 4;

std::string mac_n(int group, int n)
{
    char b[18];
    snprintf(b, sizeof b, "02:00:%02x:00:00:%02x", group, n);
    return b;
}

std::string bare(std::string mac)
{
    std::string out;
    for (char c : mac)
        if (c != ':')
            out += c;
    return out;
}

// 25606 sub-command 1: one MAC under a swbd.
std::string clear_mac(const std::string &mac, uint32_t swbd)
{
    return "00000004000e000101000f000400000000" "00100006" + bare(mac) + "00110004" + be32(swbd);
}

std::string show_mac(uint32_t veth) { return "00000003000c00040000000000090004" + be32(veth) + "0018000103"; }

// Twelve static MACs in VLAN 20 (ten are kept).
std::string statics()
{
    std::string s;
    for (int i = 1; i <= 12; i++)
        s += (s.empty() ? "" : ":") + std::string("20/") + bare(mac_n(7, i));
    return s;
}

class portsec_sticky : public host_test {
protected:
    void SetUp() override
    {
        std::vector<vm> want = {{"00:50:56:73:00:01", "st", 51}, {"00:50:56:73:00:02", "sa", 52}};
        std::vector<std::string> defs = {
            "CONFIG=" + CONFIG,
            "OVERRIDE_OPS=intf=" + hex_node(VETH2) + ",psstatic=" + statics(),
            "UNSTATIC_OPS=intf=" + hex_node(VETH2) + ",psviol=0",
            "MOVE_OPS=" + st(20, 4),
            "RAISE_OPS=" + st(10, 4) + ";" + sa(20),
            "Q1=00000001001d0004" + be32(VETH1),
            "Q2=00000001001d0004" + be32(VETH2),
            "M1=" + show_mac(VETH1),
            "M2=" + show_mac(VETH2),
            "CLR_STATIC=" + clear_mac(mac_n(7, 1), 20),
            "CLR_DYN=" + clear_mac(DYN, 20),
            "CLR_INTF=00000004000e000102000f0004" + be32(VETH1) + "0010000600000000000000110004" + be32(0)};
        ASSERT_NO_FATAL_FAILURE(start("pss", "portsec_sticky", defs,
                                      {"override", "violated", "raise", "shown", "move", "vlandel", "vlanadd", "unstatic"},
                                      want));
        if (IsSkipped())
            return;
        ASSERT_EQ(vms[0].veth, VETH1) << "attach order";
        ASSERT_EQ(vms[1].veth, VETH2) << "attach order";
        bd10 = hwbd(10);
        bd20 = hwbd(20);
        ASSERT_NE(bd10, 0u);
        ASSERT_NE(bd20, 0u);
        ASSERT_TRUE(wait_for([&] { return secure(bd10, vms[0].mac, vms[0].ltl); }, 20s));
        ASSERT_TRUE(wait_for([&] { return secure(bd20, vms[1].mac, vms[1].ltl); }, 20s));
    }
    // The static MACs kept (the first ten), each installed on VM 2's port
    // as static secure entries of the domain, or all absent.
    bool statics_are(uint32_t bd, bool installed)
    {
        for (int i = 1; i <= 10; i++) {
            auto [fl, l] = entry(bd, mac_n(7, i));
            if (installed ? (fl != (FTE_SECURE | FTE_STATIC) || l != vms[1].ltl) : fl != -1)
                return false;
        }
        return true;
    }
    // The port's status word (1 up, 2 down; 0 unreadable).
    uint32_t status(uint32_t ltl)
    {
        bytes b = data("qk_get_port_status key=" + std::to_string(ltl) + " out=6");
        return b.size() >= 2 ? (uint32_t)(b[0] | b[1] << 8) : 0;
    }
    bool sticky(uint32_t bd, const std::string &mac)
    {
        auto [fl, l] = entry(bd, mac);
        return fl == (FTE_SECURE | FTE_STATIC) && l == vms[0].ltl;
    }

    static inline const std::string DYN = "02:00:08:00:00:01";
    uint32_t bd10 = 0, bd20 = 0;
};

// What each listed MAC is: (swbd, type) by MAC.
std::map<std::string, std::pair<uint32_t, uint32_t>> listed(const bytes &answer)
{
    uint32_t count = 0;
    std::map<std::string, std::pair<uint32_t, uint32_t>> out;
    for (const intf_macs &p : show_mac_answer(answer, &count))
        for (auto &[swbd, type, mac] : p.macs)
            out[mac] = {swbd, type};
    return out;
}

// A listed MAC's (swbd, type), (0, 0) when it is not listed.
std::pair<uint32_t, uint32_t> of(const std::map<std::string, std::pair<uint32_t, uint32_t>> &list,
                                 const std::string &mac)
{
    auto it = list.find(mac);
    return it == list.end() ? std::make_pair(0u, 0u) : it->second;
}

}  // namespace

// Learnt MACs of the sticky port become sticky entries; an override's
// static MACs (ten of twelve) are installed. A violation error-disables
// each port: the port goes down, which takes every one of them out of the
// data path; the recovery by a higher maximum brings the port up, which
// brings them back and resets the violation count. The supervisor's clear
// of one MAC under a VLAN keeps a static MAC and removes a dynamic one; the
// clear of a port keeps its sticky MACs. The VMs' cables unplugged and
// plugged in again take the port down and up the same way. An access VLAN change moves the
// sticky MACs; the static MACs come back when their VLAN is created again
// and leave with the override's static list.
TEST_F(portsec_sticky, sticky_and_static_macs_follow_port_and_vlan_events)
{
    vm &v1 = vms[0], &v2 = vms[1];
    const std::string s1 = mac_n(6, 1), s2 = mac_n(6, 2);
    ASSERT_TRUE(learn(v1, s1, bd10)) << f->dpa_log(h());
    ASSERT_TRUE(learn(v1, s2, bd10));
    EXPECT_TRUE(sticky(bd10, s1));
    EXPECT_TRUE(sticky(bd10, s2));

    go("override");
    ASSERT_TRUE(step("override")) << sup.all();
    ASSERT_TRUE(wait_for([&] { return statics_are(bd20, true); }, 20s)) << f->dpa_log(h());
    EXPECT_EQ(flags_of(bd20, mac_n(7, 11)), -1);
    EXPECT_EQ(flags_of(bd20, mac_n(7, 12)), -1);
    ASSERT_TRUE(learn(v2, DYN, bd20));

    // Port down: a MAC over each maximum error-disables the port.
    ASSERT_NO_FATAL_FAILURE(frames_from(v1, {mac_n(6, 3)}));
    ASSERT_NO_FATAL_FAILURE(frames_from(v2, {mac_n(8, 2)}));
    for (const vm *v : {&v1, &v2})
        ASSERT_TRUE(wait_for([&] { return errdis(v->ltl) == std::make_pair(1, 8); }, 20s)) << v->name;
    EXPECT_TRUE(wait_for([&] { return statics_are(bd20, false); }, 20s));
    EXPECT_TRUE(wait_for([&] { return flags_of(bd10, s1) == -1 && flags_of(bd10, s2) == -1; }, 20s))
        << flags_of(bd10, s1);
    EXPECT_EQ(flags_of(bd20, DYN), -1);
    go("violated");
    ASSERT_TRUE(step("violated")) << sup.all();
    std::vector<bytes> intf = answers(sup.all(), 25608);
    ASSERT_EQ(intf.size(), 1u);
    EXPECT_EQ(field(untlv16(intf[0]), 31), 1u);

    // Port up.
    go("raise");
    ASSERT_TRUE(step("raise")) << sup.all();
    for (const vm *v : {&v1, &v2})
        ASSERT_TRUE(wait_for([&] { return errdis(v->ltl).first == 0; }, 20s)) << v->name;
    EXPECT_TRUE(wait_for([&] { return statics_are(bd20, true); }, 20s)) << f->dpa_log(h());
    EXPECT_TRUE(wait_for([&] { return sticky(bd10, s1) && sticky(bd10, s2); }, 20s));
    EXPECT_EQ(flags_of(bd20, DYN), -1) << "a dynamic MAC came back";

    // The shows and the clears.
    ASSERT_TRUE(learn(v2, DYN, bd20));
    go("shown");
    ASSERT_TRUE(step("shown")) << sup.all();
    intf = answers(sup.all(), 25608);
    ASSERT_EQ(intf.size(), 3u);
    recs q1 = untlv16(intf[1]), q2 = untlv16(intf[2]);
    EXPECT_EQ(field(q1, 31), 0u) << "the violation count after port up";
    EXPECT_EQ(field(q2, 31), 0u);
    std::vector<bytes> macs = answers(sup.all(), 25607);
    ASSERT_EQ(macs.size(), 3u);
    auto before = listed(macs[0]);
    EXPECT_EQ(of(before, s1), std::make_pair(10u, 3u));
    EXPECT_EQ(of(before, s2), std::make_pair(10u, 3u));
    EXPECT_EQ(field(q1, 30), before.size());
    EXPECT_EQ(field(q1, 32), before.count(v1.mac));  // the adapter's, when it is secured again
    EXPECT_EQ(listed(macs[2]), before) << "the clear of the port took sticky MACs";
    EXPECT_TRUE(sticky(bd10, s1));
    auto on2 = listed(macs[1]);
    EXPECT_EQ(on2.count(DYN), 0u);
    EXPECT_EQ(of(on2, mac_n(7, 1)), std::make_pair(20u, 2u)) << "the clear under its VLAN took a static MAC";
    EXPECT_EQ(field(q2, 30), on2.size() + 1);  // the dynamic MAC before the clear
    EXPECT_EQ(field(q2, 32), on2.size());
    EXPECT_EQ(flags_of(bd20, DYN), -1);
    EXPECT_TRUE(statics_are(bd20, true));

    // The VMs' cables unplugged: both ports go down and none of their
    // sticky or static MACs stays in the data path; plugged in again, all
    // come back.
    for (const vm *v : {&v1, &v2})
        ASSERT_NE(fabric::fabric::ctl(h(), "link " + v->name + " down").find("ok\n"), std::string::npos);
    for (const vm *v : {&v1, &v2})
        EXPECT_TRUE(wait_for([&] { return status(v->ltl) == 2; }, 20s)) << v->name << "\n" << f->dpa_log(h());
    EXPECT_TRUE(wait_for([&] { return statics_are(bd20, false); }, 20s));
    EXPECT_TRUE(wait_for([&] { return flags_of(bd10, s1) == -1 && flags_of(bd10, s2) == -1; }, 20s));
    for (const vm *v : {&v1, &v2})
        ASSERT_NE(fabric::fabric::ctl(h(), "link " + v->name + " up").find("ok\n"), std::string::npos);
    for (const vm *v : {&v1, &v2})
        EXPECT_TRUE(wait_for([&] { return status(v->ltl) == 1; }, 20s)) << v->name << "\n" << f->dpa_log(h());
    EXPECT_TRUE(wait_for([&] { return statics_are(bd20, true); }, 20s)) << f->dpa_log(h());
    EXPECT_TRUE(wait_for([&] { return sticky(bd10, s1) && sticky(bd10, s2); }, 20s));

    // The access VLAN changes from 10 to 20: the sticky MACs move.
    go("move");
    ASSERT_TRUE(step("move")) << sup.all();
    EXPECT_TRUE(wait_for([&] { return sticky(bd20, s1) && sticky(bd20, s2); }, 20s)) << f->dpa_log(h());
    EXPECT_EQ(flags_of(bd10, s1), -1);
    EXPECT_EQ(flags_of(bd10, s2), -1);

    // VLAN 20 deleted and created again: the static MACs come back.
    go("vlandel");
    ASSERT_TRUE(step("vlandel")) << sup.all();
    ASSERT_TRUE(wait_for([&] { return hwbd(20) == 0; }, 20s));
    go("vlanadd");
    ASSERT_TRUE(step("vlanadd")) << sup.all();
    ASSERT_TRUE(wait_for([&] { return (bd20 = hwbd(20)) != 0; }, 20s));
    EXPECT_TRUE(wait_for([&] { return statics_are(bd20, true); }, 20s)) << f->dpa_log(h());

    // The override without its static list: they leave both copies.
    go("unstatic");
    ASSERT_TRUE(step("unstatic")) << sup.all();
    EXPECT_TRUE(wait_for([&] { return statics_are(bd20, false); }, 20s));
    macs = answers(sup.all(), 25607);
    ASSERT_EQ(macs.size(), 4u);
    // No MAC is left: the adapter's went with VLAN 20 and the VM has sent
    // nothing since. The port is listed with n = 0.
    uint32_t count = 0;
    std::vector<intf_macs> ports = show_mac_answer(macs[3], &count);
    ASSERT_EQ(ports.size(), 1u);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(ports[0].if_index, v2.veth);
    EXPECT_EQ(ports[0].n, 0u);
    EXPECT_TRUE(ports[0].macs.empty());
}
