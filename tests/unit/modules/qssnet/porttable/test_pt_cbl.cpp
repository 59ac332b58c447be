// Per-VLAN forwarding state: the three views, transitions, batches, VLAN
// bounds, system VLANs.
#include <cstring>

#include "pt_fixture.h"

using namespace pt;

// Checks where a port's per-VLAN forwarding state is kept, how its copies combine, and what a
// change sets off outside the port table. The tests change state with cbl() or request structures
// and read it with view(): a plain key gives the port's own copy, QK_PORT_KEY_PRIV the system copy
// and QK_PORT_KEY_ACTUAL the resolved state. The object behind w() supplies VLAN domains, private
// VLANs and channel members, and records filters, learns and removals. It is therefore filled in
// before a call and inspected after it.
TEST_F(PortTable, CblOnVirtualTrunkJoinsTheVlan)
{
    create(60, QK_PORT_TYPE_VIRT);
    trunk(60);
    // These are bit numbers, not masks: bit 2 has mask 4 and bit 5 has mask 32. Starting to
    // forward clears bit 5 and leaves bit 2, hence the 4 read back below.
    uint32_t b5 = 5, b2 = 2;
    qk_portblock_set(60, &b5);
    EXPECT_EQ(cbl(60, 10, 1), 0u);
    EXPECT_EQ(view(60 | QK_PORT_KEY_ACTUAL, 10), 1);
    EXPECT_EQ(view(60, 10), 1);
    EXPECT_EQ(view(60 | QK_PORT_KEY_PRIV, 10), 0);
    ASSERT_EQ(w().filters.size(), 1u);
    EXPECT_EQ(w().filters[0], std::make_tuple(60u, 10u, 1u));
    ASSERT_EQ(w().learns.size(), 1u);
    EXPECT_EQ(w().learns[0].second, 10u);
    uint32_t bits = 0;
    qk_portblock_get(60, &bits);
    EXPECT_EQ(bits, 0u);
    EXPECT_EQ(qk_port_admit(entry(60), 10), 1u);
    // VLAN 11 is refused here because it does not forward yet; admission follows the resolved bit
    // of the frame's VLAN.
    EXPECT_EQ(qk_port_admit(entry(60), 11), 0u);
    // The VXLAN block bit survives a port starting to forward.
    qk_portblock_set(60, &b2);
    qk_portblock_set(60, &b5);
    EXPECT_EQ(cbl(60, 11, 1), 0u);
    qk_portblock_get(60, &bits);
    EXPECT_EQ(bits, 4u);
    // Blocking again unlearns and clears the filter.
    EXPECT_EQ(cbl(60, 10, 0), 0u);
    EXPECT_EQ(view(60 | QK_PORT_KEY_ACTUAL, 10), 0);
    EXPECT_EQ(w().filters.back(), std::make_tuple(60u, 10u, 0u));
    EXPECT_EQ(w().unlearns.back().second, 10u);
}

TEST_F(PortTable, SystemCopyForwardingWins)
{
    create(60, QK_PORT_TYPE_VIRT);
    uint32_t one = 1;
    ASSERT_EQ(qk_set_port_mode(60 | QK_PORT_KEY_PRIV, &one), 0u);
    trunk(60);
    EXPECT_EQ(cbl(60 | QK_PORT_KEY_PRIV, 10, 1), 0u);
    // The block is accepted and stored in the port's own copy, but the resolved state is 1 while
    // either copy forwards. It drops to 0 once the system copy blocks too.
    EXPECT_EQ(cbl(60, 10, 0), 0u);
    EXPECT_EQ(view(60, 10), 0);
    EXPECT_EQ(view(60 | QK_PORT_KEY_ACTUAL, 10), 1);
    EXPECT_EQ(cbl(60 | QK_PORT_KEY_PRIV, 10, 0), 0u);
    EXPECT_EQ(view(60 | QK_PORT_KEY_ACTUAL, 10), 0);
    EXPECT_EQ(view(60 | QK_PORT_KEY_PRIV, 10), 0);
}

TEST_F(PortTable, AccessPortStateIsItsSoftwareBd)
{
    create(60, QK_PORT_TYPE_VIRT);
    entry(60)->access_seg_id = 20;
    // The port's software BD is 20, so a request for 30 is answered 0 but changes no state and
    // learns nothing.
    EXPECT_EQ(cbl(60, 30, 1), 0u);
    EXPECT_EQ(entry(60)->cbl_state, 0);
    EXPECT_TRUE(w().learns.empty());
    EXPECT_EQ(cbl(60, 20, 1), 0u);
    EXPECT_EQ(entry(60)->cbl_state, 1);
    ASSERT_EQ(w().learns.size(), 1u);
    EXPECT_EQ(w().learns[0].second, 1u);  // the native VLAN
    // One state for every VLAN but a secondary of another primary.
    w().pvlan[77] = {70, 77, QK_PVLAN_TYPE_ISOLATED};
    EXPECT_EQ(view(60 | QK_PORT_KEY_ACTUAL, 5), 1);
    qk_cbl_req_t r{77, 0, 0, 0};
    // VLAN 77 is a secondary of primary 70 while the port sits in 20, so there is no state to
    // report and the answer is 4.
    EXPECT_EQ(qk_get_port_cbl_state(60 | QK_PORT_KEY_ACTUAL, &r), 4u);
}

// A port with VLAN mappings leaves and joins the mapped domains with its
// own: a multi-MAC port has its learned entries there deleted instead.
TEST_F(PortTable, MappedDomainsFollowTheForwardingChange)
{
    // The first two fields set the port up; the other three are the recorded calls expected after
    // one join and one leave.
    struct row {
        uint32_t maps;
        uint8_t multi_mac;
        size_t mapped_unlearns, multimac_deletes, mapped_learns;
    };
    // Without maps, the multi-MAC flag makes no difference. With maps, joining learns in the
    // mapped domains either way, while leaving does either one mapped unlearn or one multi-MAC
    // delete, not both.
    for (const row &c : {row{0, 0, 0, 0, 0}, row{0, 1, 0, 0, 0}, row{2, 0, 1, 0, 1}, row{2, 1, 0, 1, 1}}) {
        SCOPED_TRACE(::testing::Message() << "maps " << c.maps << " multi-MAC " << (int)c.multi_mac);
        // Each row starts from an empty record, so the counts below belong to that row alone.
        w() = world{};
        create(61, QK_PORT_TYPE_VIRT);
        qk_port_entry_t *e = entry(61);
        e->access_seg_id = 20;
        static uint32_t map[QK_VLAN_COUNT];
        e->vlan_swbd_map = map;
        e->vxlan_map_count = c.maps;
        e->multi_mac_capable = c.multi_mac;
        EXPECT_EQ(cbl(61, 20, 1), 0u);
        ASSERT_EQ(w().mapped_learns.size(), c.mapped_learns);
        if (c.mapped_learns) {
            EXPECT_EQ(w().mapped_learns[0], std::make_pair(61u, 1u));
        }
        EXPECT_EQ(cbl(61, 20, 0), 0u);
        // The port's own domain is left exactly once in every row, with or without maps.
        EXPECT_EQ(w().unlearns.size(), 1u);
        ASSERT_EQ(w().mapped_unlearns.size(), c.mapped_unlearns);
        if (c.mapped_unlearns) {
            EXPECT_EQ(w().mapped_unlearns[0], 61u);
        }
        ASSERT_EQ(w().multimac_deletes.size(), c.multimac_deletes);
        if (c.multimac_deletes) {
            EXPECT_EQ(w().multimac_deletes[0], std::make_pair((const uint32_t *)map, 61u));
        }
        // The map is this test's static array and not the port's, so it is unhooked before the
        // port is destroyed. Destroying the port also lets the next row create 61 afresh.
        e->vlan_swbd_map = nullptr;
        e->vxlan_map_count = 0;
        uint32_t none = 0;
        ASSERT_EQ(qk_destroy_port(61, &none), 0u);
    }
}

// A LISP port forwards or blocks on its one VLAN whatever VLAN a request
// names.
TEST_F(PortTable, LispPortTakesEveryRequestOnItsVlan)
{
    create(60, QK_PORT_TYPE_VIRT);
    entry(60)->lisp_enabled = 1;
    EXPECT_EQ(cbl(60, 30, 1), 0u);
    EXPECT_EQ(entry(60)->cbl_state, 1) << "access: its software BD is the LISP VLAN";
    create(61, QK_PORT_TYPE_VIRT);
    trunk(61);
    entry(61)->lisp_enabled = 1;
    EXPECT_EQ(cbl(61, 10, 1), 0u);
    // The request named VLAN 10, but the state went to 3970, and 10 itself stays blocked.
    EXPECT_EQ(view(61 | QK_PORT_KEY_ACTUAL, 3970), 1);
    EXPECT_EQ(view(61 | QK_PORT_KEY_ACTUAL, 10), 0);
}

// An uplink whose link went down blocks every VLAN it forwarded, through
// the supervisor's operation or, in policy-controller mode, its own; its
// private-VLAN entries are reset.
TEST_F(PortTable, UplinkCleanupBlocksEveryForwardingVlan)
{
    EXPECT_EQ(qk_cleanup_cbl_for_uplink(nullptr), 2u);
    // Each pair is a VLAN and its bridge domain. VLAN 12 has a domain but is never set forwarding,
    // so a cleanup that went by domains instead of forwarding bits would unlearn three times, not
    // twice.
    w().vlan_bd = {{10, 11}, {12, 13}, {14, 15}};
    for (uint32_t mode : {1u, 2u}) {
        SCOPED_TRACE(mode);
        // Both passes set the port up in mode 1 and switch only just before the cleanup, so the
        // mode affects nothing but the cleanup.
        w().card_mode = 1;
        create(20, QK_PORT_TYPE_PHYS);
        trunk(20);
        EXPECT_EQ(cbl(20, 10, 1), 0u);
        EXPECT_EQ(cbl(20, 14, 1), 0u);
        w().card_mode = mode;
        // Earlier entries are dropped so that only the cleanup's own unlearns are counted.
        w().unlearns.clear();
        EXPECT_EQ(qk_cleanup_cbl_for_uplink(entry(20)), 0u);
        for (uint16_t v : {10, 12, 14}) {
            EXPECT_EQ(view(20, v), 0) << v;
            EXPECT_EQ(view(20 | QK_PORT_KEY_ACTUAL, v), 0) << v;
        }
        // The supervisor's operation unlearns the port's address in each
        // VLAN; the policy controller's touches no MAC.
        EXPECT_EQ(w().unlearns.size(), mode == 1 ? 2u : 0u);
        uint32_t none = 0;
        // The port is destroyed so that the second pass begins without the first one's state.
        ASSERT_EQ(qk_destroy_port(20, &none), 0u);
    }
}

TEST_F(PortTable, BdTrunkFlagOfAPort)
{
    create(60, QK_PORT_TYPE_VIRT);
    EXPECT_EQ(qk_set_bd_trunk_port(60, 0x101), 0u);
    EXPECT_EQ(entry(60)->bd_trunk, 1) << "the low byte";
    EXPECT_EQ(qk_set_bd_trunk_port(60, 0), 0u);
    EXPECT_EQ(entry(60)->bd_trunk, 0);
    // Port 61 was not created here; it and 1048 both get 4.
    EXPECT_EQ(qk_set_bd_trunk_port(61, 1), 4u);
    EXPECT_EQ(qk_set_bd_trunk_port(1048, 1), 4u);
}

// A segment's software bridge domain is numbered above 4095: an access
// port in it forwards and blocks on that number.
TEST_F(PortTable, AccessPortOfASegmentTakesItsState)
{
    create(60, QK_PORT_TYPE_VIRT);
    entry(60)->access_seg_id = 5000;
    // An access port compares the number with its access_seg_id and needs no bitmap bit, so 5000
    // works here, while trunk ports answer 2 for 4096 and above.
    EXPECT_EQ(cbl(60, 5000, 1), 0u);
    EXPECT_EQ(entry(60)->cbl_state, 1);
    ASSERT_EQ(w().learns.size(), 1u);
    EXPECT_EQ(cbl(60, 5000, 0), 0u);
    EXPECT_EQ(entry(60)->cbl_state, 0);
    EXPECT_EQ(w().unlearns.size(), 1u);
}

TEST_F(PortTable, UplinkStateLivesInUplinkTable)
{
    w().vlan_bd = {{10, 11}};
    create(20, QK_PORT_TYPE_PHYS);
    trunk(20);
    EXPECT_EQ(cbl(20, 10, 1), 0u);
    // For an uplink, the bit is found in the shared qk_uplink_table, where LTL 20 uses element 2.
    EXPECT_EQ(qk_bmp_test(&qk_uplink_table[2], 10), 1u);
    // Without a bridge domain the bit is stored and the answer is 4.
    EXPECT_EQ(cbl(20, 12, 1), 4u);
    EXPECT_EQ(view(20 | QK_PORT_KEY_ACTUAL, 12), 1);
    size_t learned = w().learns.size();
    // The single learn is the one for VLAN 10. VLAN 12 stored its bit but, having no bridge
    // domain, learned nothing.
    EXPECT_EQ(learned, 1u);
    // Channels use bitmap 32 + (LTL - 1040), in the bitset bit order.
    create(1043, QK_PORT_TYPE_PC);
    trunk(1043);
    w().vlan_bd[100] = 101;
    EXPECT_EQ(cbl(1043, 100, 1), 0u);
    // LTL 1043 uses element 32 + 3 = 35. VLAN 100 is in byte 100 / 8 = 12, at bit 100 % 8 = 4
    // counted from the high end: 0x80 >> 4 = 0x08.
    EXPECT_EQ(qk_uplink_table[35].bits[12], 0x08);
    uint32_t found = 0;
    EXPECT_EQ(qk_get_trunk_cbl_state(1043, 100, &found), 1u);
    EXPECT_EQ(found, 1u);
    // The state alone cannot tell a blocked VLAN from a port without a bitmap, since both read 0;
    // the found flag separates them.
    EXPECT_EQ(qk_get_trunk_cbl_state(7, 100, &found), 0u);
    EXPECT_EQ(found, 0u);
}

// VLAN 4096 and above name no bit of any per-VLAN array: every per-VLAN
// operation answers 2 and changes nothing.
TEST_F(PortTable, VlansAbove4095AreRefusedEverywhere)
{
    create(20, QK_PORT_TYPE_PHYS);
    trunk(20);
    create(21, QK_PORT_TYPE_PHYS);
    trunk(21);
    create(60, QK_PORT_TYPE_VIRT);
    trunk(60);
    w().pvlan[101] = {100, 101, QK_PVLAN_TYPE_COMMUNITY};
    // This mapping gives port 60 a promiscuous trunk table with content, so the later comparison
    // has something to disturb.
    qk_cbl_req_t map{101, 1, 0, QK_PIXM_CBL_PVLAN};
    ASSERT_EQ(qk_set_pvlan_config(60, &map), 0u);
    // The whole table is saved, not just port 20's element, so a write past one bitmap into a
    // neighbour such as port 21's also shows.
    qk_bmp4096_t before[QK_UPLINK_TABLE_SIZE];
    memcpy(before, qk_uplink_table, sizeof before);
    std::vector<uint16_t> table_before(entry(60)->pvlan_promis_trunk_table,
                                       entry(60)->pvlan_promis_trunk_table + 4096);
    // 4096 is the first number refused and 65535 the largest a 16-bit VLAN can hold.
    for (uint16_t vlan : {(uint16_t)4096, (uint16_t)65535}) {
        SCOPED_TRACE(vlan);
        for (uint32_t key : {20u, 60u, 60u | QK_PORT_KEY_PRIV}) {
            for (uint8_t state : {0, 1}) {
                qk_cbl_req_t r{vlan, state, 0, 0};
                EXPECT_EQ(qk_set_port_cbl_state(key, &r), 2u);
                EXPECT_EQ(qk_opflex_set_port_cbl_state(key, &r), 2u);
                qk_cbl_req_t p{vlan, state, 0, QK_PIXM_CBL_PVLAN};
                EXPECT_EQ(qk_set_port_cbl_state(key, &p), 2u);
            }
            // The 0xee is a marker: finding it unchanged shows that the refused read wrote no
            // state back.
            qk_cbl_req_t g{vlan, 0xee, 0, 0};
            EXPECT_EQ(qk_get_port_cbl_state(key, &g), 2u);
            EXPECT_EQ(g.state, 0xee);
        }
        qk_cbl_req_t p{vlan, 1, 0, QK_PIXM_CBL_PVLAN};
        EXPECT_EQ(qk_set_pvlan_config(60, &p), 2u);
        qk_pvlan_promis_req_t t{0, vlan};
        EXPECT_EQ(qk_get_port_pvlan_promiscuous_table(60, &t), 2u);
        qk_sys_vlan_req_t sv{vlan, 60};
        // This operation reports the bad VLAN as 0xffffffff, not as 2 like the others.
        EXPECT_EQ(qk_set_sys_vlan(1, &sv), 0xffffffffu);
    }
    EXPECT_EQ(memcmp(before, qk_uplink_table, sizeof before), 0);
    EXPECT_TRUE(std::equal(table_before.begin(), table_before.end(), entry(60)->pvlan_promis_trunk_table));
    // Every valid VLAN is checked because a number cut to 12 bits would land on a real one: 4096
    // on 0 and 65535 on 4095.
    for (uint32_t v = 0; v < 4096; v++)
        ASSERT_EQ(view(60 | QK_PORT_KEY_ACTUAL, (uint16_t)v), 0) << v;
}

TEST_F(PortTable, BatchFansOutToChannelMembers)
{
    w().vlan_bd = {{10, 11}, {11, 12}};
    create(1040, QK_PORT_TYPE_PC);
    trunk(1040);
    for (uint32_t m : {20u, 21u}) {
        create(m, QK_PORT_TYPE_PHYS);
        trunk(m);
    }
    // The two members sit in different groups, 0 and 3, so the batch has to walk past the empty
    // groups between them to reach port 21.
    w().members.count[0] = 1;
    w().members.member[0][0] = 20;
    w().members.count[3] = 1;
    w().members.member[3][0] = 21;
    // The request is a 4-byte LTL, one flag byte for each of 4096 VLANs, then the state byte: 4 +
    // 4096 + 1 = 4101. VLAN 10's flag is therefore at offset 14 and the state at 4100.
    std::vector<uint8_t> req(4101, 0);
    uint32_t l = 1040;
    memcpy(req.data(), &l, 4);
    req[4 + 10] = 1;
    req[4 + 11] = 1;
    req[4100] = 1;
    EXPECT_EQ(qk_batch_set_port_cbl_states(0, req.data()), 0u);
    for (uint32_t p : {1040u, 20u, 21u})
        for (uint16_t v : {10, 11})
            EXPECT_EQ(view(p | QK_PORT_KEY_ACTUAL, v), 1) << p << " " << v;
    EXPECT_EQ(view(20 | QK_PORT_KEY_ACTUAL, 12), 0);
    // An empty batch reads no port.
    std::vector<uint8_t> none(4101, 0);
    // No port 999 exists, yet the answer is 0, because with no VLAN flagged the port is never
    // looked up.
    uint32_t missing = 999;
    memcpy(none.data(), &missing, 4);
    EXPECT_EQ(qk_batch_set_port_cbl_states(0, none.data()), 0u);
    // The VLAN flags stay set and only the state byte changes, so the same two VLANs are now
    // blocked on the channel and its members.
    req[4100] = 0;
    EXPECT_EQ(qk_batch_set_port_cbl_states(0, req.data()), 0u);
    EXPECT_EQ(view(21 | QK_PORT_KEY_ACTUAL, 11), 0);
}

TEST_F(PortTable, VlanListOfACopy)
{
    w().vlan_bd = {{1, 2}, {10, 11}, {20, 21}};
    create(60, QK_PORT_TYPE_VIRT);
    trunk(60);
    cbl(60, 10, 1);
    cbl(60, 20, 1);
    // VLAN 20 is set forwarding and then blocked, so the list must show current state and not
    // every VLAN once enabled.
    cbl(60, 20, 0);
    qk_bmp4096_t out;
    // The buffer must hold the 4-byte size field and 4096 / 8 = 512 bitmap bytes, 516 in all. A
    // length of 512 covers the bitmap alone and is refused with 2.
    uint32_t len = 516;
    EXPECT_EQ(qk_get_port_vlan_list(60, &out, &len), 0u);
    EXPECT_EQ(out.size, 512u);
    EXPECT_EQ(qk_bmp_test(&out, 10), 1u);
    EXPECT_EQ(qk_bmp_test(&out, 20), 0u);
    len = 512;
    EXPECT_EQ(qk_get_port_vlan_list(60, &out, &len), 2u);
    // The length is made valid again so that the 4 can only come from the missing port.
    len = 516;
    EXPECT_EQ(qk_get_port_vlan_list(61, &out, &len), 4u);
}

TEST_F(PortTable, SystemVlanSurvivesSupervisorBlock)
{
    w().vlan_bd = {{3, 4}};
    create(60, QK_PORT_TYPE_VIRT);
    uint32_t one = 1;
    ASSERT_EQ(qk_set_port_mode(60 | QK_PORT_KEY_PRIV, &one), 0u);
    qk_sys_vlan_req_t sv{3, 60};
    // The first argument selects the change: 1 adds the system VLAN and 0 removes it.
    EXPECT_EQ(qk_set_sys_vlan(1, &sv), 0u);
    // The port's own copy was never asked to forward VLAN 3; the system copy alone makes the
    // resolved state 1.
    EXPECT_EQ(view(60 | QK_PORT_KEY_ACTUAL, 3), 1);
    EXPECT_EQ(entry(60)->priv_info.admin_state, 1);
    EXPECT_EQ(qk_is_port_vlan_privileged(60, 3), 1u);
    // The plain key asks about the port and finds the VLAN privileged, but the same question with
    // the system-copy key answers 0.
    EXPECT_EQ(qk_is_port_vlan_privileged(60 | QK_PORT_KEY_PRIV, 3), 0u);
    EXPECT_EQ(cbl(60, 3, 0), 0u);
    EXPECT_EQ(view(60 | QK_PORT_KEY_ACTUAL, 3), 1);
    // Removing it while the supervisor blocks: the port stops forwarding and
    // leaves the VLAN's bridge domain.
    EXPECT_EQ(qk_set_sys_vlan(0, &sv), 0u);
    EXPECT_EQ(view(60 | QK_PORT_KEY_ACTUAL, 3), 0);
    EXPECT_EQ(entry(60)->priv_info.admin_state, 2);
    ASSERT_FALSE(w().bd_removes.empty());
    // The pair is the bridge domain and the port: VLAN 3 maps to domain 4, and 60 leaves it.
    EXPECT_EQ(w().bd_removes.back(), std::make_pair(4u, 60u));
}

TEST_F(PortTable, UpdateSystemVlansRemovesOnlyWhatIsNotKept)
{
    w().vlan_bd = {{3, 4}, {4, 5}};
    create(60, QK_PORT_TYPE_VIRT);
    uint32_t one = 1;
    ASSERT_EQ(qk_set_port_mode(60 | QK_PORT_KEY_PRIV, &one), 0u);
    for (uint32_t v : {3u, 4u}) {
        qk_sys_vlan_req_t sv{v, 60};
        ASSERT_EQ(qk_set_sys_vlan(1, &sv), 0u);
    }
    qk_bmp4096_t keep;
    // The bitmap is an uninitialized local, so it must be set up before a VLAN is added to it.
    qk_bmp_init(&keep);
    qk_bmp_set(&keep, 4);
    // The bitmap names the VLANs to keep, so 4 stays and 3 is removed from both the system copy
    // and the resolved state.
    qk_update_system_vlans(60, &keep);
    EXPECT_EQ(view(60 | QK_PORT_KEY_PRIV, 3), 0);
    EXPECT_EQ(view(60 | QK_PORT_KEY_ACTUAL, 3), 0);
    EXPECT_EQ(view(60 | QK_PORT_KEY_PRIV, 4), 1);
    uint32_t priv = 0;
    EXPECT_EQ(qk_is_priv_port(60, &priv), 0u);
    // One system VLAN is left, and the port still counts as a system port.
    EXPECT_EQ(priv, 1u);
    // 1039 is just below 1040, the first channel LTL, and is refused with 2.
    EXPECT_EQ(qk_pc_remove_priv_config(1039, nullptr), 2u);

    // A channel that is a system port has its system copy reset: its
    // system VLANs go, the trunk bitmap stays allocated and empty.
    w().vlan_bd[5] = 6;
    create(1040, QK_PORT_TYPE_PC);
    ASSERT_EQ(qk_set_port_mode(1040 | QK_PORT_KEY_PRIV, &one), 0u);
    trunk(1040);
    qk_sys_vlan_req_t sv{5, 1040};
    ASSERT_EQ(qk_set_sys_vlan(1, &sv), 0u);
    // The state is checked as up first, so that the down read after the reset proves a change.
    ASSERT_EQ(entry(1040)->priv_info.port_state, QK_PORT_STATE_UP);
    EXPECT_EQ(qk_pc_remove_priv_config(1040, nullptr), 0u);
    const qk_pg_port_info_t &p = entry(1040)->priv_info;
    EXPECT_EQ(p.port_state, QK_PORT_STATE_DOWN);
    EXPECT_EQ(p.admin_state, QK_PORT_STATE_DOWN);
    EXPECT_EQ(p.port_mode, QK_PORT_MODE_ACCESS);
    EXPECT_EQ(p.native_vlan, QK_VLAN_NONE);
    uint32_t present = 0;
    // The answer 0 with present at 1 means the bitmap exists and VLAN 5's bit is clear; a freed
    // bitmap would be reported as not present.
    EXPECT_EQ(qk_get_priv_trunk_cbl_state(1040, 5, &present), 0u);
    EXPECT_EQ(present, 1u);
}
