// Port creation: defaults, transmit functions, copies, re-creation.
#include "pt_fixture.h"

#include "platform/qk_platform_tx.h"
#include "workers/qk_seg_worker.h"

using namespace pt;

// Only the addresses of this stub and the next matter: the test compares them with the entry's
// function pointers and sends no packet through them.
static int stun_tx(uint32_t, void *, qk_platform_pkt_t)
{
    return 0;
}
static uint32_t stun_tx_list(uint32_t, void *, qk_platform_pktlist_t, qk_packet_context *)
{
    return 0;
}

TEST_F(PortTable, CreationByLtl)
{
    // Both hooks are set before any port is created, because the entries are expected to hold
    // these pointers straight after creation.
    qk_porttable_ops.stun_tx_fn = stun_tx;
    qk_porttable_ops.stun_tx_list_fn = stun_tx_list;
    // Transmit functions and learning vary independently: LTLs 10 and 13 both take the stun pair,
    // yet only 10 has learning off, while 8 has it off with the platform pair. LTL 7 has no
    // single-packet function, only a list function that queues.
    struct {
        uint32_t ltl, type;
        qk_port_tx_fn tx;
        qk_port_tx_list_fn txl;
        uint8_t no_learn;
    } cases[] = {
        {60, QK_PORT_TYPE_VIRT, qk_platform_transmit_packet, qk_platform_pktlist_transmit, 0},
        {10, QK_PORT_TYPE_VIRT, stun_tx, stun_tx_list, 1},
        {13, QK_PORT_TYPE_VIRT, stun_tx, stun_tx_list, 0},
        {8, QK_PORT_TYPE_VIRT, qk_platform_transmit_packet, qk_platform_pktlist_transmit, 1},
        {7, QK_PORT_TYPE_VIRT, nullptr, qk_platform_queue_packet_list, 0},
        {1041, QK_PORT_TYPE_PC, qk_platform_transmit_packet, qk_platform_pktlist_transmit, 0},
    };
    for (auto &c : cases) {
        create(c.ltl, c.type);
        qk_port_entry_t *e = entry(c.ltl);
        SCOPED_TRACE(c.ltl);
        EXPECT_EQ(e->valid, 1);
        EXPECT_EQ(e->ltl, c.ltl);
        EXPECT_EQ(e->tx_fn, c.tx);
        EXPECT_EQ(e->tx_list_fn, c.txl);
        EXPECT_EQ(e->no_mac_learning, c.no_learn);
        // From here on the expected values are the same for every row, so the port channel also
        // starts with entry index 8.
        EXPECT_EQ(e->stage_mask, 0x10006801008ull);
        EXPECT_EQ(e->parse_flags, 3u);
        EXPECT_EQ(e->port_type, c.type);
        EXPECT_EQ(e->pc_entry_index, 8);
        EXPECT_EQ(e->sub_grp_id, 32u);
        EXPECT_EQ(e->pinned_sgid_table[31], 32u);
        EXPECT_EQ(e->native_vlan, 1);
        // The live entry starts on VLAN 1, while its cp_info copy holds no VLAN yet.
        EXPECT_EQ(e->cp_info.native_vlan, QK_VLAN_NONE);
        EXPECT_EQ(e->psec_flags, 0x14);
        EXPECT_EQ(e->err_disable_event, 255);
        EXPECT_EQ(e->entry_lock_created, 1);
        EXPECT_EQ(e->connect_request, 0);
    }
}

TEST_F(PortTable, CreationErrorsAndTypeCopies)
{
    uint32_t type = QK_PORT_TYPE_VIRT;
    EXPECT_EQ(qk_create_port(1048, &type), 4u);
    EXPECT_EQ(qk_create_port(60, nullptr), 2u);
    // The key chooses which copy records the type: with the private bit it is priv_info, with a
    // plain LTL cp_info. The other copy stays at 255, and the live entry shows type 2 either way.
    EXPECT_EQ(qk_create_port(60 | QK_PORT_KEY_PRIV, &type), 0u);
    EXPECT_EQ(entry(60)->priv_info.port_type, 2);
    EXPECT_EQ(entry(60)->cp_info.port_type, 255);
    EXPECT_EQ(entry(60)->port_type, 2);
    EXPECT_EQ(qk_create_port(61, &type), 0u);
    EXPECT_EQ(entry(61)->priv_info.port_type, 255);
    EXPECT_EQ(entry(61)->cp_info.port_type, 2);
    EXPECT_EQ(entry(61)->port_type, 2);
}

// Re-creating a trunk frees its bitmaps and private-VLAN tables (through
// the deferred free) and leaves no creation announced for the next destroy.
TEST_F(PortTable, RecreationFreesWhatThePortOwns)
{
    create(60, QK_PORT_TYPE_VIRT);
    trunk(60);
    w().pvlan[101] = {100, 101, QK_PVLAN_TYPE_COMMUNITY};
    qk_cbl_req_t r{101, 1, 0, QK_PIXM_CBL_PVLAN};
    EXPECT_EQ(qk_set_pvlan_config(60, &r), 0u);
    qk_port_entry_t *e = entry(60);
    // Without these two checks, the null pointers expected after re-creation would prove nothing.
    ASSERT_NE(e->cbl_trunk_state, nullptr);
    ASSERT_NE(e->pvlan_promis_trunk_table, nullptr);
    int dev;
    qk_set_port_platform_device(60, &dev);
    uint8_t mac[6] = {0, 0x50, 0x56, 1, 2, 3};
    memcpy(e->mac_addr, mac, 6);
    create(60, QK_PORT_TYPE_VIRT);
    EXPECT_EQ(e->cbl_trunk_state, nullptr);
    EXPECT_EQ(e->priv_info.cbl_trunk_state, nullptr);
    EXPECT_EQ(e->cp_info.cbl_trunk_state, nullptr);
    EXPECT_EQ(e->pvlan_promis_trunk_table, nullptr);
    EXPECT_EQ(e->mode, QK_PORT_MODE_ACCESS);
    EXPECT_EQ(e->connect_request, 0);
    EXPECT_EQ(e->platform_device, &dev);
    EXPECT_EQ(memcmp(e->mac_addr, mac, 6), 0);
    // Frees may still be queued here, so the barrier has to come before the pending count is read.
    qk_dp_defer_barrier();
    EXPECT_EQ(qk_dp_defer_pending(), 0u);
}
