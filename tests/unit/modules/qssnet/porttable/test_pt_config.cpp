// Operation 363: the refusals, which steps run for which port kind, the
// steps that end the walk, the change flags of failed steps, the requests the
// feature steps hand over, and the VLAN and private-VLAN lists on the real
// bridge-domain tables.
#include "cfg_fixture.h"
#include "platform/qk_defer.h"
#include "qk_heap.h"
#include "qk_binheap.h"

using namespace pc22;

namespace {

uint32_t apply(qk_port_config_t *r, uint32_t key = 0)
{
    return qk_set_port_config(key ? key : r->ltl, r);
}

std::vector<uint8_t> words(std::initializer_list<uint32_t> w)
{
    std::vector<uint8_t> b;
    for (uint32_t v : w)
        for (int i = 0; i < 4; i++)
            b.push_back((uint8_t)(v >> (8 * i)));
    return b;
}

}  // namespace

TEST_F(PortCfg, ConfigRefusesBadRecordsKeysAndPorts)
{
    create(60, QK_PORT_TYPE_VIRT);
    auto r = record(60);
    r->changed[QK_PCFG_DHCPS_TRUST] = 1;
    EXPECT_EQ(qk_set_port_config(60, nullptr), QK_PT_INVALID);
    EXPECT_EQ(apply(r.get(), 60 | QK_PORT_KEY_ACTUAL), QK_PT_INVALID);
    EXPECT_EQ(apply(r.get(), 60 | QK_PORT_KEY_PRIV), QK_PT_INVALID);
    EXPECT_EQ(apply(r.get(), 61), QK_PT_INVALID);  // the record names another port
    auto none = record(70);
    none->changed[QK_PCFG_DHCPS_TRUST] = 1;
    EXPECT_EQ(apply(none.get()), QK_PT_INVALID);
    auto big = record(1048);
    EXPECT_EQ(apply(big.get()), QK_PT_INVALID);
    EXPECT_TRUE(rs().calls.empty());
    EXPECT_EQ(apply(record(60).get()), QK_PT_OK);  // nothing selected
}

// Every feature step with its flag set, in the order of the walk, each with
// the request it builds; the heap requests are all given back.
TEST_F(PortCfg, ConfigFeatureStepsRunInOrderWithTheirRequests)
{
    create(60, QK_PORT_TYPE_VIRT);
    qk_dp_defer_barrier();
    uint32_t base = heap_used();
    auto r = record(60);
    for (uint32_t f : {19, 20, 21, 22, 23, 25, 28, 29, 32, 33, 34})
        r->changed[f] = 1;
    r->dhcps_trust = 1;
    r->dhcps_rate = 50;
    r->dai_trust = 1;
    r->dai_rate = 15;
    r->dai_burst_interval = 3;
    r->ipsg_state = 1;
    r->lisp_enable = 1;
    r->lisp_ipv4_gateway = 0x0a000001;
    r->lisp_ipv4_mask = 0xffffff00;
    r->sdp_org_enable = 1;
    r->sdp_bind = 0;
    r->sdp_svcpath = 5;
    r->sgt = 0x1234;

    EXPECT_EQ(apply(r.get()), QK_PT_OK);
    std::vector<std::string> want = {"dhcp-trust", "dhcp-rate", "dai-trust", "dai-rate", "ipsg",
                                     "lisp",       "l2lisp",    "l3vns",     "org-10",   "svcpath-8-5-60",
                                     "sgt"};
    EXPECT_EQ(rs().calls, want);
    ASSERT_EQ(rs().requests.size(), 7u);
    EXPECT_EQ(rs().requests[0], words({1, 1, 60}));
    EXPECT_EQ(rs().requests[1], words({50, 1, 60}));
    EXPECT_EQ(rs().requests[2], words({1, 1, 60}));
    EXPECT_EQ(rs().requests[3], words({15, 3, 1, 60}));
    EXPECT_EQ(rs().requests[4], words({1, 1, 60}));
    EXPECT_EQ(rs().requests[5], words({1, 0x0a000001, 0xffffff00, 1, 60}));
    // The tag-set record: tag at 6, trust 0 at 8, action 0 at 11, count 1 at
    // 19, the LTL at 23.
    const std::vector<uint8_t> sgt = {0, 0, 0, 0, 0, 0, 0x34, 0x12, 0, 0, 0, 0, 0, 0,
                                      0, 0, 0, 0, 0, 1, 0, 0, 0, 60, 0, 0, 0};
    EXPECT_EQ(rs().requests[6], sgt);
    qk_dp_defer_barrier();
    EXPECT_EQ(heap_used(), base);
    for (uint32_t f : {19, 20, 21, 22, 23, 25, 28, 29, 32, 33, 34})
        EXPECT_EQ(r->changed[f], 1) << f;
}

// The last three steps: the uplink VXLAN map (applied only on an uplink
// that is up), the IP configuration (virtual ports only; a refusal loses its
// flag) and the multi-MAC capability, whose success then decides.
TEST_F(PortCfg, ConfigVxlanMapIpAddressAndMultiMacSteps)
{
    qk_port_entry_t *e = create(60, QK_PORT_TYPE_VIRT);
    auto r = record(60);
    r->changed[QK_PCFG_VLAN_VXLAN_MAP] = r->changed[QK_PCFG_IP_ADDR] = r->changed[QK_PCFG_MULTI_MAC] = 1;
    const uint32_t ip[4] = {3, 0x0100000a, 0x00ffffff, 0xfe00000a};
    memcpy(r->ip_addr_cfg, ip, sizeof ip);
    r->multi_mac_capable = 1;
    EXPECT_EQ(apply(r.get()), QK_PT_OK);
    EXPECT_EQ(memcmp(e->ip_addr_cfg, ip, sizeof ip), 0);
    EXPECT_EQ(e->multi_mac_capable, 1);
    for (uint32_t f : {QK_PCFG_VLAN_VXLAN_MAP, QK_PCFG_IP_ADDR, QK_PCFG_MULTI_MAC})
        EXPECT_EQ(r->changed[f], 1) << f;

    // A full configuration is refused: flag 35 goes, the multi-MAC step
    // after it still runs and its success is the result.
    r->ip_addr_cfg[0] = 1;
    r->multi_mac_capable = 0;
    EXPECT_EQ(apply(r.get()), QK_PT_OK);
    EXPECT_EQ(r->changed[QK_PCFG_IP_ADDR], 0);
    EXPECT_EQ(e->ip_addr_cfg[0], 3u);
    EXPECT_EQ(e->multi_mac_capable, 0);

    // An uplink ignores the IP configuration and keeps its flag; its VXLAN
    // map is accepted while the link is down.
    qk_port_entry_t *u = create(20, QK_PORT_TYPE_PHYS);
    auto up = record(20);
    up->changed[QK_PCFG_VLAN_VXLAN_MAP] = up->changed[QK_PCFG_IP_ADDR] = 1;
    memcpy(up->ip_addr_cfg, ip, sizeof ip);
    EXPECT_EQ(apply(up.get()), QK_PT_OK);
    EXPECT_EQ(up->changed[QK_PCFG_IP_ADDR], 1);
    EXPECT_EQ(up->changed[QK_PCFG_VLAN_VXLAN_MAP], 1);
    EXPECT_EQ(u->ip_addr_cfg[0], 0u);
}

// The status is the last setter's: a failed rate change is reported only by
// its cleared flag once a later step succeeds.
TEST_F(PortCfg, ConfigFailedStepLosesItsFlagAndALaterSuccessDecides)
{
    create(60, QK_PORT_TYPE_VIRT);
    rs().fail_rate = 7;
    auto r = record(60);
    r->changed[QK_PCFG_DHCPS_RATE] = 1;
    EXPECT_EQ(apply(r.get()), 7u);
    EXPECT_EQ(r->changed[QK_PCFG_DHCPS_RATE], 0);

    r->changed[QK_PCFG_DHCPS_RATE] = 1;
    r->changed[QK_PCFG_DAI_TRUST] = 1;
    EXPECT_EQ(apply(r.get()), QK_PT_OK);
    EXPECT_EQ(r->changed[QK_PCFG_DHCPS_RATE], 0);
    EXPECT_EQ(r->changed[QK_PCFG_DAI_TRUST], 1);
}

// Steps a port kind ignores keep their flags; an ignored MTU change leaves
// the status 0.
TEST_F(PortCfg, ConfigIgnoresStepsForOtherPortKinds)
{
    create(60, QK_PORT_TYPE_VIRT);
    create(10, QK_PORT_TYPE_VIRT);
    struct {
        uint32_t ltl, flag;
        const char *call;  // recorded when applied
        bool applied;
    } cases[] = {
        {60, QK_PCFG_MTU, nullptr, false},
        {60, QK_PCFG_SUB_GRP_ID, nullptr, false},
        {60, QK_PCFG_L2_LISP, "l2lisp", true},
        {10, QK_PCFG_L2_LISP, "l2lisp", false},
        {10, QK_PCFG_L3_VNSERVICE, "l3vns", false},
        {60, QK_PCFG_L3_VNSERVICE, "l3vns", true},
    };
    for (auto &c : cases) {
        rs().calls.clear();
        auto r = record(c.ltl);
        r->changed[c.flag] = 1;
        EXPECT_EQ(apply(r.get()), QK_PT_OK) << c.ltl << " " << c.flag;
        EXPECT_EQ(r->changed[c.flag], 1) << c.ltl << " " << c.flag;
        if (c.call) {
            EXPECT_EQ(at(c.call) != -1, c.applied) << c.ltl << " " << c.flag;
        }
    }
}

// A failing mode, native VLAN or private-VLAN list ends the walk with its
// status: its flag is cleared, the later attributes keep theirs untouched.
TEST_F(PortCfg, ConfigStopsAtModeNativeVlanAndPrivateVlanList)
{
    qk_port_entry_t *e = create(60, QK_PORT_TYPE_VIRT);
    struct {
        uint32_t flag;
        void (*prepare)(qk_port_entry_t *, qk_port_config_t *);
    } cases[] = {
        {QK_PCFG_MODE, [](qk_port_entry_t *, qk_port_config_t *r) { r->mode = 9; }},
        // A software BD that has no domain.
        {QK_PCFG_NATIVE_VLAN, [](qk_port_entry_t *, qk_port_config_t *r) { r->native_vlan = 5000; }},
        // A promiscuous port whose own domain does not exist.
        {QK_PCFG_PVLAN_LIST,
         [](qk_port_entry_t *p, qk_port_config_t *) {
             uint32_t m = QK_PORT_MODE_PVLAN_PROMISCUOUS;
             qk_set_port_mode(60, &m);
             qk_port_st(p->access_hw_bd, 9000);
         }},
    };
    for (auto &c : cases) {
        rs().calls.clear();
        auto r = record(60);
        c.prepare(e, r.get());
        r->changed[c.flag] = 1;
        r->changed[QK_PCFG_DHCPS_TRUST] = 1;
        EXPECT_NE(apply(r.get()), QK_PT_OK) << c.flag;
        EXPECT_EQ(r->changed[c.flag], 0) << c.flag;
        EXPECT_EQ(r->changed[QK_PCFG_DHCPS_TRUST], 1) << c.flag;
        EXPECT_EQ(at("dhcp-trust"), -1) << c.flag;
    }
    EXPECT_EQ(e->native_vlan, 1);
}

// A trunk's list: the port leaves every domain and joins those of the
// forwarding VLANs; VLANs 0 and 4095 are never set.
TEST_F(PortCfg, VlanListMakesTheTrunkForwardItsVlans)
{
    uint32_t bd10 = vlan_bd(10), bd20 = vlan_bd(20), bd30 = vlan_bd(30);
    create(60, QK_PORT_TYPE_VIRT, 1);
    ASSERT_EQ(qk_port_bd_add(bd30, 60), 0u);
    auto r = record(60);
    r->mode = QK_PORT_MODE_TRUNK;
    r->changed[QK_PCFG_MODE] = 1;
    r->changed[QK_PCFG_VLAN_LIST] = 1;
    r->vlan_list[0] = r->vlan_list[10] = r->vlan_list[20] = r->vlan_list[4095] = 1;
    EXPECT_EQ(apply(r.get()), QK_PT_OK);
    EXPECT_EQ(actual(60, 10), 1);
    EXPECT_EQ(actual(60, 20), 1);
    EXPECT_EQ(actual(60, 30), 0);
    EXPECT_EQ(actual(60, 0), 0);
    EXPECT_EQ(actual(60, 4095), 0);
    EXPECT_TRUE(in_bd(bd10, 60));
    EXPECT_TRUE(in_bd(bd20, 60));
    EXPECT_FALSE(in_bd(bd30, 60));

    // A mode change alone re-runs the membership but not the list.
    auto m = record(60);
    m->mode = QK_PORT_MODE_TRUNK;
    m->changed[QK_PCFG_MODE] = 1;
    m->vlan_list[30] = 1;
    EXPECT_EQ(apply(m.get()), QK_PT_OK);
    EXPECT_TRUE(in_bd(bd30, 60));
    EXPECT_FALSE(in_bd(bd10, 60));
    EXPECT_EQ(actual(60, 30), 0);
    EXPECT_EQ(actual(60, 10), 1);
}

// An access port stays in its own domain whatever its list says, and is not
// added again; a software BD above 4095 takes its state from index 4040.
TEST_F(PortCfg, VlanListOfAccessPorts)
{
    uint32_t bd10 = vlan_bd(10), bd20 = vlan_bd(20);
    qk_port_entry_t *e = create(60, QK_PORT_TYPE_VIRT, 1);
    qk_port_st(e->access_seg_id, 10);
    qk_port_st(e->access_hw_bd, bd10);
    ASSERT_EQ(qk_port_bd_add(bd10, 60), 0u);
    ASSERT_EQ(qk_port_bd_add(bd20, 60), 0u);
    auto r = record(60);
    r->changed[QK_PCFG_VLAN_LIST] = 1;
    rs().calls.clear();
    EXPECT_EQ(apply(r.get()), QK_PT_OK);
    EXPECT_TRUE(in_bd(bd10, 60));
    EXPECT_FALSE(in_bd(bd20, 60));
    EXPECT_EQ(at("bd-" + std::to_string(bd10)), -1);

    uint32_t seg = segment_bd(7000, 5000);
    uint32_t bd4040 = vlan_bd(4040);
    auto s = record(60);
    s->native_vlan = 5000;
    s->changed[QK_PCFG_NATIVE_VLAN] = 1;
    s->changed[QK_PCFG_VLAN_LIST] = 1;
    s->vlan_list[4040] = 1;
    EXPECT_EQ(apply(s.get()), QK_PT_OK);
    EXPECT_EQ(e->access_seg_id, 5000u);
    EXPECT_EQ(e->access_hw_bd, seg);
    EXPECT_TRUE(in_bd(seg, 60));
    EXPECT_FALSE(in_bd(bd4040, 60));
}

// Private-VLAN lists by mode; the tables a mode gives up are freed only once
// no frame can read them.
TEST_F(PortCfg, PrivateVlanListsByMode)
{
    vlan_bd(100);
    qk_pvlan_req sec{100, 101, QK_PVLAN_TYPE_ISOLATED};
    ASSERT_EQ(qk_insert_pvlan_table(0, &sec), 0u);
    ASSERT_EQ(qk_set_pvlan_type(0, &sec), 0u);
    qk_port_entry_t *e = create(60, QK_PORT_TYPE_VIRT);
    trunk_port(60);
    auto *t = static_cast<uint16_t *>(qk_heap_alloc(qk_datapath_heap, 8192));
    for (uint32_t i = 0; i < 4096; i++)
        t[i] = 7;
    e->pvlan_promis_trunk_table = t;
    e->pvlan_secondary_bmp = static_cast<qk_bmp4096_t *>(qk_heap_alloc(qk_datapath_heap, sizeof(qk_bmp4096_t)));
    auto r = record(60);
    r->changed[QK_PCFG_PVLAN_LIST] = 1;
    r->pvlan_list[101] = 1;
    EXPECT_EQ(apply(r.get()), QK_PT_OK);
    ASSERT_EQ(e->pvlan_promis_trunk_table, t);
    EXPECT_EQ(t[300], 300);
    EXPECT_EQ(t[0], 0);  // the whole table is the identity again
    EXPECT_EQ(t[4095], 4095);
    EXPECT_EQ(t[101], 100);
    EXPECT_EQ(e->pvlan_secondary_bmp, nullptr);

    // All zero: the trunk gives up its private-VLAN state, after the reader
    // section open at the time has ended.
    qk_dp_defer_barrier();
    uint32_t held = heap_used();
    qk_dp_read_begin();
    r->pvlan_list[101] = 0;
    EXPECT_EQ(apply(r.get()), QK_PT_OK);
    EXPECT_EQ(e->pvlan_promis_trunk_table, nullptr);
    EXPECT_EQ(e->pvlan_type, 0u);
    EXPECT_EQ(heap_used(), held);
    qk_dp_read_end();
    qk_dp_defer_barrier();
    EXPECT_LT(heap_used(), held);

    // A host port on secondary VLAN 101 forwards 101 and its primary 100.
    create(61, QK_PORT_TYPE_VIRT);
    uint32_t mode = QK_PORT_MODE_PVLAN_HOST, vlan = 101;
    ASSERT_EQ(qk_set_port_mode(61, &mode), 0u);
    ASSERT_EQ(qk_set_port_native_vlan(61, &vlan), 0u);
    auto h = record(61);
    h->changed[QK_PCFG_PVLAN_LIST] = 1;
    h->pvlan_list[101] = h->pvlan_list[100] = 1;
    EXPECT_EQ(apply(h.get()), QK_PT_OK);
    EXPECT_EQ(entry(61)->cbl_state, QK_CBL_FORWARDING);
}

// With the link down, turning the admin state up changes only the admin
// state; the heap record of the step is given back.
TEST_F(PortCfg, ConfigAdminStateWithTheLinkDown)
{
    qk_port_entry_t *e = create(20, QK_PORT_TYPE_PHYS);
    qk_dp_defer_barrier();
    uint32_t base = heap_used();
    auto r = record(20);
    r->admin_state = QK_PORT_ADMIN_UP;
    r->changed[QK_PCFG_ADMIN_STATE] = 1;
    EXPECT_EQ(apply(r.get()), QK_PT_OK);
    EXPECT_EQ(e->admin_state, QK_PORT_ADMIN_UP);
    EXPECT_EQ(r->changed[QK_PCFG_ADMIN_STATE], 1);
    EXPECT_EQ(heap_used(), base);
}

// Removing a trunk's VLANs walks the bridge domains: in supervisor mode all
// forwarding VLANs but the native one leave; the removal from all VLANs
// spares the port's system VLANs and the segment domains.
TEST_F(PortCfg, TrunkVlansLeaveByBridgeDomain)
{
    uint32_t bd10 = vlan_bd(10), bd20 = vlan_bd(20), bd30 = vlan_bd(30);
    uint32_t seg = segment_bd(7000, 5000);
    create(60, QK_PORT_TYPE_VIRT, 1);
    uint32_t ten = 10;
    ASSERT_EQ(qk_set_port_native_vlan(60, &ten), 0u);
    trunk_port(60);
    for (uint32_t v : {10u, 20u, 30u})
        ASSERT_EQ(add_trunk_vlan(60, v), 0u) << v;
    uint32_t l = 60;
    ASSERT_EQ(qk_add_bd_port(seg, &l), 0u);
    qk_porttable_ops.card_mode = [] { return 1u; };

    EXPECT_EQ(qk_remove_all_trunk_vlans_except_native(60, nullptr), QK_PT_OK);
    EXPECT_TRUE(in_bd(bd10, 60));
    EXPECT_EQ(actual(60, 10), 1);
    EXPECT_FALSE(in_bd(bd20, 60));
    EXPECT_FALSE(in_bd(bd30, 60));
    EXPECT_EQ(actual(60, 20), 0);
    EXPECT_TRUE(in_bd(seg, 60));

    ASSERT_EQ(add_trunk_vlan(60, 20), 0u);
    ASSERT_EQ(add_trunk_vlan(60, 30), 0u);
    // A system VLAN: the system copy is a trunk forwarding it.
    trunk_port(60 | QK_PORT_KEY_PRIV);
    qk_cbl_req_t sys{20, QK_CBL_FORWARDING, 0, 0};
    ASSERT_EQ(qk_set_port_cbl_state(60 | QK_PORT_KEY_PRIV, &sys), 0u);
    EXPECT_EQ(qk_remove_trunk_ltl_from_all_vlans(60), QK_PT_OK);
    EXPECT_FALSE(in_bd(bd10, 60));
    EXPECT_TRUE(in_bd(bd20, 60));
    EXPECT_FALSE(in_bd(bd30, 60));
    EXPECT_TRUE(in_bd(seg, 60));
}
