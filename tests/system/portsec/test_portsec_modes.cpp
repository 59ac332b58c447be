// Port security's violation modes, a per-VLAN maximum on a trunk, a MAC
// secured on another port, the global learning switch and requests and
// settings the agent refuses, on one host set up the operator's way under
// the test supervisor. Six VMs on taps: profiles m1, m2 and m3 (maximum 1,
// which the adapter's own MAC fills, modes 1, 2 and 3), tr (a trunk of VLANs
// 10 and 20, maximum 10, VLAN 10 at most 2, mode 1) and m0 (maximum 5,
// mode 0) for two VMs. Needs root.
#include "portsec_host.h"

using namespace pstest;

namespace {

const std::string CONFIG = std::string("vlan=100;vlan=10;vlan=20;errdis=0x100:0:300;"
                                       "pp=1,name=m1,alias=m1,mode=2,admin=1,access=100,psen=1,psmax=1,psviol=1;"
                                       "pp=2,name=m2,alias=m2,mode=2,admin=1,access=100,psen=1,psmax=1,psviol=2;"
                                       "pp=3,name=m3,alias=m3,mode=2,admin=1,access=100,psen=1,psmax=1,psviol=3;"
                                       "pp=4,name=tr,alias=tr,mode=1,admin=1,allowed=10:20,psen=1,psmax=10:2/10,"
                                       "psviol=1;"
                                       "pp=5,name=m0,alias=m0,mode=2,admin=1,access=100,psen=1,psmax=5,psviol=0;"
                                       "pp=9,name=uplink,alias=") +
                           fabric::SYSTEM_PROFILE + ",mode=1,admin=1,allowed=10:20:100";
// A profile whose port-security blob has an unknown command key, one with
// enable 0 (no item), the global object added with an empty blob.
const std::string BADCFG = "pp=7,name=bad,alias=bad,mode=2,admin=1,access=100,b191=000000010001000109;"
                           "pp=8,name=off,alias=off,mode=2,admin=1,access=100,psen=0;psglobal=";
constexpr uint32_t NOT_TAKEN = 0x419E0006;  // the update's status of an object whose parse failed
constexpr uint32_t PORT_CHANNEL_1 = 0x16000000;

std::string show_intf(uint32_t veth) { return "00000001001d0004" + be32(veth); }

std::string mac_n(int group, int n)
{
    char b[18];
    snprintf(b, sizeof b, "02:00:%02x:00:%02x:%02x", group, n >> 8, n & 0xFF);
    return b;
}

// The short name of a vEth index.
std::string veth_name(uint32_t veth) { return "Veth" + std::to_string(((veth >> 4) & 0xFFFFF) + 1); }

class portsec_modes : public host_test {
protected:
    void SetUp() override
    {
        std::vector<vm> want = {{"00:50:56:72:00:01", "m1", 41}, {"00:50:56:72:00:02", "m2", 42},
                                {"00:50:56:72:00:03", "m3", 43}, {"00:50:56:72:00:04", "tr", 44},
                                {"00:50:56:72:00:05", "m0", 45}, {"00:50:56:72:00:06", "m0", 46}};
        // The vEth indexes follow the attach order, known once attached: the
        // shows name them by position.
        std::vector<std::string> defs = {"CONFIG=" + CONFIG, "BADCFG=" + BADCFG,
                                         "ALLMACS=00000003000c00040000000000090004000000000018000104"};
        for (int i = 1; i <= 4; i++)
            defs.push_back("Q" + std::to_string(i) + "=" + show_intf(VETH_FIRST | (uint32_t)i << 4));
        defs.push_back("BAD_INTF=00000002001d0004" + be32(VETH_FIRST | 1u << 4));
        defs.push_back("BAD_MAC=00000003000c00040000000000090004" + be32(VETH_FIRST | 1u << 4) + "0018000105");
        defs.push_back("BAD_CLEAR=00000004000e000102000f0004" + be32(PORT_CHANNEL_1) +
                       "0010000600000000000000110004" + be32(0));
        ASSERT_NO_FATAL_FAILURE(
        start("psm", "portsec_modes", defs, {"shown", "bad", "refuse", "global", "unglobal"}, want));
        if (IsSkipped())
            return;
        for (size_t i = 0; i < vms.size(); i++)
            ASSERT_EQ(vms[i].veth, VETH_FIRST | (uint32_t)(i + 1) << 4) << "attach order";
        bd100 = hwbd(100);
        bd10 = hwbd(10);
        bd20 = hwbd(20);
        ASSERT_NE(bd100, 0u);
        ASSERT_NE(bd10, 0u);
        ASSERT_NE(bd20, 0u);
        // The adapters' own MACs are secured at attach.
        for (size_t i : {0, 1, 2, 4, 5})
            ASSERT_TRUE(wait_for([&] { return secure(bd100, vms[i].mac, vms[i].ltl); }, 20s)) << vms[i].name;
    }
    // hswdpa's "show heap" through its debug FIFO.
    std::string heap_rows()
    {
        return netns::output("timeout 30 bash " DPAFIFO_SH " '" + h().root + "' 'show heap' 0.3");
    }
    // The objects and bytes of the port-security agent's heap and of the
    // agents' message heap, empty when either row is missing.
    std::string agent_heaps()
    {
        std::string rows = heap_rows(), out;
        for (const char *name : {"  port_sec_heap ", "          agent "}) {
            size_t at = rows.find(name);
            if (at == std::string::npos)
                return "";
            std::istringstream row(rows.substr(at + strlen(name), rows.find('\n', at) - at - strlen(name)));
            std::string objs, bytes;
            row >> objs >> bytes;
            out += std::string(name) + objs + " " + bytes + "\n";
        }
        return out;
    }
    uint32_t bd100 = 0, bd10 = 0, bd20 = 0;
};

}  // namespace

// Mode 2 stops learning (the dsm bit, one op 218) at the first violation,
// mode 3 does nothing, mode 1 only at the 100th; later MACs go unreported.
// On the trunk the third MAC of VLAN 10 violates while VLAN 20 still
// learns. A VM sending another VM's secure MAC is error-disabled naming
// that port. The supervisor reads the counts and every port's MACs;
// malformed requests and a port-channel clear get no answer and change
// nothing; the bad settings are refused as such. The global object stops
// learning on every secure port and its delete restarts it. A host port
// attached again under a new LTL takes its own MAC without a violation.
TEST_F(portsec_modes, violation_modes_vlan_maxima_mac_elsewhere_and_the_global_switch)
{
    vm &m1 = vms[0], &m2 = vms[1], &m3 = vms[2], &tr = vms[3], &own = vms[4], &other = vms[5];

    // Mode 2: the first violation.
    uint32_t dsm_ops = op_count(OP_SET_DSM);
    ASSERT_TRUE(reported(m2, {mac_n(2, 1)}, 1));
    ASSERT_TRUE(wait_for([&] { return dsm_set(m2.ltl); }, 10s)) << hswcmd("show portsec stats");
    EXPECT_EQ(op_count(OP_SET_DSM), dsm_ops + 1);
    EXPECT_FALSE(secure(bd100, mac_n(2, 1), m2.ltl));
    EXPECT_EQ(errdis(m2.ltl).first, 0);

    // Mode 3: nothing at all.
    ASSERT_TRUE(reported(m3, {mac_n(3, 1)}, 1));
    EXPECT_FALSE(dsm_set(m3.ltl));
    EXPECT_EQ(op_count(OP_SET_DSM), dsm_ops + 1);
    EXPECT_EQ(errdis(m3.ltl).first, 0);
    EXPECT_FALSE(secure(bd100, mac_n(3, 1), m3.ltl));

    // Mode 1: 99 violations only count, the 100th stops learning.
    std::vector<std::string> many;
    for (int i = 1; i <= 99; i++)
        many.push_back(mac_n(1, i));
    ASSERT_TRUE(reported(m1, many, 99)) << op_count(OP_PORT_STATUS);
    EXPECT_FALSE(dsm_set(m1.ltl));
    EXPECT_EQ(op_count(OP_SET_DSM), dsm_ops + 1);
    ASSERT_TRUE(reported(m1, {mac_n(1, 100)}, 1));
    ASSERT_TRUE(wait_for([&] { return dsm_set(m1.ltl); }, 10s));
    EXPECT_EQ(op_count(OP_SET_DSM), dsm_ops + 2);
    ASSERT_NO_FATAL_FAILURE(frames_from(m1, {mac_n(1, 101), mac_n(1, 102), mac_n(1, 103)}));
    EXPECT_EQ(errdis(m1.ltl).first, 0);

    // The trunk: the adapter's MAC is secured in both VLANs; VLAN 10 takes
    // one more, VLAN 20 goes on.
    const std::string t1 = mac_n(4, 1), t2 = mac_n(4, 2), t3 = mac_n(4, 3), t4 = mac_n(4, 4), t6 = mac_n(4, 6);
    ASSERT_TRUE(wait_for([&] { return secure(bd10, tr.mac, tr.ltl) && secure(bd20, tr.mac, tr.ltl); }, 20s));
    ASSERT_TRUE(learn(tr, t1, bd10, 10)) << f->dpa_log(h());
    ASSERT_TRUE(reported(tr, {t2}, 1, 10));
    EXPECT_FALSE(secure(bd10, t2, tr.ltl));
    ASSERT_TRUE(learn(tr, t3, bd20, 20));
    ASSERT_TRUE(learn(tr, t4, bd20, 20));
    ASSERT_TRUE(learn(tr, t6, bd20, 20));
    EXPECT_FALSE(dsm_set(tr.ltl));

    // Another VM with the first m0 VM's MAC: error-disabled, naming the port.
    ASSERT_NO_FATAL_FAILURE(frames_from(other, {own.mac}));
    ASSERT_TRUE(wait_for([&] { return errdis(other.ltl) == std::make_pair(1, 8); }, 20s)) << f->dpa_log(h());
    EXPECT_TRUE(syslogged("because MAC addr seen on port is already present on " + veth_name(own.veth))) << syslog();
    EXPECT_EQ(errdis(own.ltl).first, 0);
    EXPECT_TRUE(secure(bd100, own.mac, own.ltl));

    go("shown");
    ASSERT_TRUE(step("shown")) << sup.all();
    std::vector<bytes> intf = answers(sup.all(), 25608);
    ASSERT_EQ(intf.size(), 4u);
    struct want {
        uint32_t total, statics, viol;
    };
    const want w[] = {{1, 1, 100}, {1, 1, 1}, {1, 1, 0}};
    for (int i = 0; i < 3; i++) {
        recs r = untlv16(intf[i]);
        SCOPED_TRACE(vms[i].pg);
        EXPECT_EQ(field(r, 29), vms[i].veth);
        EXPECT_EQ(field(r, 30), w[i].total);
        EXPECT_EQ(field(r, 32), w[i].statics);
        EXPECT_EQ(field(r, 31), w[i].viol);
    }
    recs rt = untlv16(intf[3]);
    EXPECT_EQ(field(rt, 31), 1u);

    // Every port of the agent, each with its MACs grouped by VLAN, in
    // ascending order within one.
    std::vector<bytes> all = answers(sup.all(), 25607);
    ASSERT_EQ(all.size(), 1u);
    uint32_t count = 0;
    std::vector<intf_macs> ports = show_mac_answer(all[0], &count);
    EXPECT_EQ(count, ports.size());
    EXPECT_EQ(ports.size(), vms.size());
    std::map<uint32_t, intf_macs> by_veth;
    for (const intf_macs &p : ports) {
        EXPECT_EQ(p.n, p.macs.size());
        by_veth[p.if_index] = p;
    }
    ASSERT_EQ(by_veth.count(m1.veth), 1u);
    ASSERT_EQ(by_veth[m1.veth].macs.size(), 1u);
    EXPECT_EQ(by_veth[m1.veth].macs[0], std::make_tuple(100u, 2u, m1.mac));
    ASSERT_EQ(by_veth.count(tr.veth), 1u);
    std::map<uint32_t, std::vector<std::string>> tr_macs;
    for (auto &[swbd, type, mac] : by_veth[tr.veth].macs) {
        EXPECT_EQ(type, mac == tr.mac ? 2u : 1u) << mac;
        tr_macs[swbd].push_back(mac);
    }
    EXPECT_EQ(tr_macs[10], (std::vector<std::string>{tr.mac, t1}));
    EXPECT_EQ(tr_macs[20], (std::vector<std::string>{tr.mac, t3, t4, t6}));
    EXPECT_EQ(field(rt, 30), by_veth[tr.veth].n);

    // No answer to a truncated show, a show of sub-command 5 or a clear of
    // a port channel; the clear changes nothing.
    const std::string heap = agent_heaps();
    ASSERT_NE(heap, "") << heap_rows();
    go("bad");
    ASSERT_TRUE(step("requests")) << sup.all();
    intf = answers(sup.all(), 25608);
    ASSERT_EQ(intf.size(), 5u);
    EXPECT_EQ(intf[4], intf[3]);
    EXPECT_EQ(answers(sup.all(), 25607).size(), 1u);
    EXPECT_TRUE(secure(bd10, t1, tr.ltl));
    EXPECT_EQ(agent_heaps(), heap) << "the agent's heaps as before the refused requests";
    go("refuse");
    ASSERT_TRUE(step("bad")) << sup.all();
    std::vector<bytes> upd = answers(sup.all(), 235522);
    ASSERT_EQ(upd.size(), 2u);
    std::vector<uint32_t> st = update_statuses(upd[1]);
    ASSERT_EQ(st.size(), 3u) << hexs(upd[1]);
    EXPECT_EQ(st[0], NOT_TAKEN) << "an unknown command key";
    EXPECT_EQ(st[1], 0u) << "enable 0 names no item";
    EXPECT_EQ(st[2], NOT_TAKEN) << "a global add without data";
    EXPECT_FALSE(dsm_set(m3.ltl)) << "the refused global object stopped learning";

    // The global object: learning stops on every secure port.
    go("global");
    ASSERT_TRUE(step("global")) << sup.all();
    for (const vm &v : vms)
        EXPECT_TRUE(wait_for([&] { return dsm_set(v.ltl); }, 10s)) << v.name;
    const std::string g1 = mac_n(5, 1), g2 = mac_n(5, 2);
    ASSERT_NO_FATAL_FAILURE(frames_from(tr, {g1}, 20));
    EXPECT_FALSE(secure(bd20, g1, tr.ltl));
    go("unglobal");
    ASSERT_TRUE(step("unglobal")) << sup.all();
    for (const vm &v : vms)
        EXPECT_TRUE(wait_for([&] { return !dsm_set(v.ltl); }, 10s)) << v.name;
    EXPECT_TRUE(learn(tr, g2, bd20, 20));

    // The first m0 VM's host port attached again under a new LTL (its DV
    // port, its adapter's MAC, still secured on the old LTL): no violation,
    // the MAC is secured on the new port.
    vm again(own.mac, own.pg, own.dvport);
    again.name = "vm7.eth0";
    again.ns = nets.add_namespace("psm6");
    again.tap = nets.name("psmt6");
    ASSERT_FALSE(again.ns.empty());
    std::string added = fabric::fabric::ctl(h(), "vnic add " + again.name + " backend=tap:" + again.tap + "@" +
                                                     again.ns + " mac=" + again.mac +
                                                     " dvport=" + std::to_string(again.dvport) + " pg=" + again.pg);
    ASSERT_NE(added.find("ok\n"), std::string::npos) << added;
    ASSERT_EQ(nets.in(again.ns, "ip link set " + again.tap + " address " + again.mac + " up"), 0);
    auto known = [&](uint32_t l) {
        for (const vm &v : vms)
            if (v.ltl == l)
                return true;
        return false;
    };
    ASSERT_TRUE(wait_for(
        [&] {
            for (uint32_t l = 50; l < 70 && !again.ltl; l++)
                if (!known(l) && host_word("qk_get_port_veth_if_index key=" + std::to_string(l) + " out=4") != 0)
                    again.ltl = l;
            return again.ltl != 0;
        },
        20s))
        << sup.all();
    EXPECT_TRUE(wait_for([&] { return secure(bd100, own.mac, again.ltl); }, 20s)) << f->dpa_log(h());
    EXPECT_EQ(errdis(again.ltl).first, 0);
    EXPECT_EQ(errdis(own.ltl).first, 0);
}
