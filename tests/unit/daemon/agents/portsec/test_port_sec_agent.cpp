// The port-security agent's copy of the secure MACs on the recording call
// channel: the MAC key, the deletion rules by reason and type, the clear of
// one MAC under a swbd, a MAC that cannot be filed or whose port index maps
// to no LTL, a MAC aged under another VLAN than it is filed under, and a
// VLAN deleted while a port has no BD table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "agents/cdm/qk_cdm_cfg.h"
#include "agents/portsec/portsec_cfg.h"
#include "agents/portsec/qk_port_sec.h"
#include "agents/portsec/qk_port_sec_agent.h"
#include "fw_env.h"
#include "if_index.h"
#include "hsw_agents_msg_api.h"
#include "qk_agent_heap.h"

using namespace fwt;

namespace {

constexpr uint32_t VLAN = 100, IFX = 0x1C010010;

bytes tlv16(const std::vector<std::pair<uint16_t, bytes>> &recs)
{
    bytes a = {0, 0, 0, (uint8_t)recs.size()};
    for (auto &[t, v] : recs) {
        a.push_back(t >> 8);
        a.push_back(t & 0xFF);
        a.push_back(v.size() >> 8);
        a.push_back(v.size() & 0xFF);
        a.insert(a.end(), v.begin(), v.end());
    }
    return a;
}
bytes be(uint32_t v) { return {(uint8_t)(v >> 24), (uint8_t)(v >> 16), (uint8_t)(v >> 8), (uint8_t)v}; }

qk_smac_new_learn_t learnt(uint32_t ltl, uint8_t last, uint32_t swbd = VLAN)
{
    qk_smac_new_learn_t r{};
    r.ltl = ltl;
    r.if_index = IFX;
    if_index_t port = 0;
    if_index_lveth_init(&port, 0, (uint16_t)(ltl - 50), 0);  // card 0's vEth of the LTL
    r.port_if_index = port;
    r.swbd = swbd;
    const uint8_t mac[6] = {0x02, 0, 0, 0x71, (uint8_t)(last >> 8), last};
    memcpy(r.mac, mac, 6);
    return r;
}

class PortSec : public FwTest {
protected:
    qk_interface_cfg *intf = nullptr;
    qk_mempool_t *cfg_pool = nullptr;
    void SetUp() override
    {
        FwTest::SetUp();
        ASSERT_EQ(qk_char_list_init(), 0);
        auto &dp = dpadbl::dp();
        dp.out_any[PSEC_OP_GET_NATIVE_VLAN] = le32(VLAN);
        dp.out_any[PSEC_OP_GET_PORT_STATUS] = {1, 0, 0, 0, 0, 0};  // up
        dp.out_any[PSEC_OP_GET_HWBD] = le32(5);                     // every swbd in domain 5
        ASSERT_EQ(qk_port_sec_agent_init(), 0);
        // The interface override of the port: a large maximum.
        cfg_pool = qk_int32hash_mempool_create("psec_test_cfg", sizeof(void *));
        qk_interface_cfg_table = qk_int32hash_tbl_create(qk_agent_heap, 16, nullptr, sizeof(void *), cfg_pool);
        qk_profile_cfg_table = qk_int32hash_tbl_create(qk_agent_heap, 16, nullptr, sizeof(void *), cfg_pool);
        intf = new qk_interface_cfg{};
        intf->if_index = IFX;
        intf->present[60] = 1;
        intf->cfg.ps_max_count = 65535;
        ASSERT_EQ(qk_int32hash_tbl_add(qk_interface_cfg_table, IFX, &intf), 0);
    }
    void TearDown() override
    {
        qk_port_sec_agent_exit();
        qk_int32hash_tbl_destroy(qk_interface_cfg_table);
        qk_int32hash_tbl_destroy(qk_profile_cfg_table);
        qk_interface_cfg_table = qk_profile_cfg_table = nullptr;
        qk_mempool_destroy(cfg_pool);
        delete intf;
        qk_char_list_exit();
        FwTest::TearDown();
    }
    void file(uint32_t ltl, uint8_t last, uint8_t type, uint8_t burnt = 0)
    {
        qk_smac_new_learn_t r = learnt(ltl, last);
        r.burnt_in = burnt;
        ASSERT_EQ(qk_port_sec_add_mac_add_to_list(ltl, &r, type, PSEC_MAC_OP_NONE, {1, 0, 0}), 0);
    }
    bool filed(uint32_t ltl, uint8_t last, uint32_t swbd = VLAN)
    {
        return qk_port_sec_get_mac_addr_node(ltl, swbd, learnt(ltl, last).mac) != nullptr;
    }
    // MACs whose data-path entry was removed (operation 968), by last byte.
    std::vector<int> removed()
    {
        std::vector<int> out;
        for (auto &c : dpadbl::calls_of(PSEC_OP_DEL_SWBD_FT_ENTRY))
            if (c.in.size() >= 22)
                out.push_back(c.in[21]);
        return out;
    }
};

}  // namespace

TEST_F(PortSec, MacKeysAreTwelveLowerCaseDigitsAndParseEitherCase)
{
    const uint8_t mac[6] = {0x02, 0x00, 0x0A, 0x1B, 0x2C, 0x3D};
    char key[QK_PSEC_KEY_LEN];
    ASSERT_EQ(qk_port_sec_gen_mac_addr_key(mac, key), 0);
    EXPECT_STREQ(key, "02000a1b2c3d");
    uint8_t back[6];
    ASSERT_EQ(qk_port_sec_get_mac_addr_from_key("02000A1B2C3D", back), 0);
    EXPECT_EQ(memcmp(back, mac, 6), 0);
    EXPECT_EQ(qk_port_sec_get_mac_addr_from_key("02000a1b2c3", back), -1);
    EXPECT_EQ(qk_port_sec_get_mac_addr_from_key("02000a1b2c3d0", back), -1);
    ASSERT_EQ(qk_port_sec_get_mac_addr_from_key("zz000a1b2c3d", back), 0);
    EXPECT_EQ(back[0], 0);
}

// Which MACs each deletion reason takes from the agent's copy and from the
// data path: dynamic always; static and sticky only from the data path, except
// sticky ones for a VLAN removed or moved; a burnt-in MAC goes except on a clear.
TEST_F(PortSec, EachReasonTakesTheMacsItsRulesName)
{
    struct {
        uint32_t reason;
        bool dynamic_kept, static_kept, sticky_kept, burnt_kept;
        std::vector<int> from_dp;
    } cases[] = {
        {PSEC_DEL_CLEAR, false, true, true, true, {1}},
        {PSEC_DEL_PORT_DOWN, false, true, true, false, {1, 2, 3, 4}},
        {PSEC_DEL_VLAN_REMOVED, false, true, false, false, {1, 2, 3, 4}},
        {PSEC_DEL_DISABLED, false, true, true, false, {1, 2, 3, 4}},
        {PSEC_DEL_DETACH, false, false, false, false, {1, 2, 3, 4}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.reason);
        ASSERT_EQ(qk_port_sec_add_interface(60), 0);
        file(60, 1, PSEC_MAC_DYNAMIC);
        file(60, 2, PSEC_MAC_STATIC);
        file(60, 3, PSEC_MAC_STICKY);
        file(60, 4, PSEC_MAC_STATIC, 1);
        dpadbl::dp().calls.clear();
        EXPECT_EQ(qk_port_sec_del_mac_entries_per_bd(60, VLAN, c.reason), 0);
        EXPECT_EQ(filed(60, 1), c.dynamic_kept);
        EXPECT_EQ(filed(60, 2), c.static_kept);
        EXPECT_EQ(filed(60, 3), c.sticky_kept);
        EXPECT_EQ(filed(60, 4), c.burnt_kept);
        EXPECT_EQ(removed(), c.from_dp);
        EXPECT_EQ(qk_port_sec_det_hdlr(nullptr, nullptr, nullptr, 60), 0);
    }
}

// The clear of one MAC under a swbd takes only a dynamic copy there: a
// static one stays in both copies.
TEST_F(PortSec, ClearingOneMacUnderItsSwbdKeepsAStaticMac)
{
    ASSERT_EQ(qk_port_sec_add_interface(60), 0);
    file(60, 2, PSEC_MAC_STATIC);
    file(60, 1, PSEC_MAC_DYNAMIC);
    dpadbl::dp().calls.clear();
    auto clear = [](uint8_t last) {
        bytes p = tlv16({{14, {1}}, {15, be(0)}, {16, {0x02, 0, 0, 0x71, 0, last}}, {17, be(VLAN)}});
        qk_port_sec_clear_mac_address(nullptr, HZQ_OPC_ETH_PORT_SEC_MGR_CLEAR_MAC_ADDRESS, p.data(), (uint32_t)p.size());
    };
    clear(2);
    EXPECT_TRUE(filed(60, 2));
    EXPECT_TRUE(removed().empty());
    clear(1);
    EXPECT_FALSE(filed(60, 1));
    EXPECT_EQ(removed(), (std::vector<int>{1}));
}

// A learnt MAC that cannot be filed (every MAC entry of the pool taken)
// leaves no entry in the data path behind: it is installed, then removed.
TEST_F(PortSec, AMacThatCannotBeFiledIsRemovedFromTheDataPath)
{
    ASSERT_EQ(qk_port_sec_add_interface(60), 0);
    uint32_t n = 0;
    for (;; n++) {
        ASSERT_LT(n, 20000u) << "the MAC entries never ran out";
        qk_smac_new_learn_t r = learnt(60, 0, 1 + n / 256);
        r.mac[4] = (uint8_t)(n >> 8);
        r.mac[5] = (uint8_t)n;
        if (qk_port_sec_add_mac_add_to_list(60, &r, PSEC_MAC_DYNAMIC, 0, {1, 0, 0}) != 0)
            break;
    }
    EXPECT_GE(n, QK_MEMPOOL_DEFAULT_MAX);
    EXPECT_EQ(qk_port_sec_mac_count_per_interface(60), n);
    dpadbl::dp().calls.clear();
    qk_smac_new_learn_t r = learnt(60, 0xFF, VLAN);
    qk_process_smac_new_learn_notif(&r);
    ASSERT_EQ(dpadbl::calls_of(PSEC_OP_ADD_BD_FT_ENTRY).size(), 1u);
    EXPECT_EQ(removed(), (std::vector<int>{0xFF}));
    EXPECT_EQ(qk_port_sec_mac_count_per_interface(60), n);
}

// A deleted VLAN leaves every port without its MACs, also the ports that
// come after one without a BD table.
TEST_F(PortSec, AVlanDeletedPassesOverAPortWithoutBdTable)
{
    dpadbl::dp().fail[PSEC_OP_GET_NATIVE_VLAN] = 4;
    EXPECT_EQ(qk_port_sec_add_interface(60), -1);  // a record without a BD table
    dpadbl::dp().fail.erase(PSEC_OP_GET_NATIVE_VLAN);
    ASSERT_EQ(qk_port_sec_add_interface(76), 0);   // after 60 in 60's bucket
    file(76, 1, PSEC_MAC_DYNAMIC);
    ASSERT_EQ(qk_port_sec_get_bd_tbl(60), nullptr);
    qk_port_sec_handle_vlan_down(VLAN);
    EXPECT_FALSE(filed(76, 1));
}

// A created VLAN reaches every port, also the ports after one whose status
// the data path refuses.
TEST_F(PortSec, AVlanCreatedPassesOverAPortWhoseStatusIsRefused)
{
    ASSERT_EQ(qk_port_sec_add_interface(60), 0);
    ASSERT_EQ(qk_port_sec_add_interface(76), 0);  // after 60 in 60's bucket
    dpadbl::dp().calls.clear();
    dpadbl::dp().answer = [](const dpadbl::call &c, void *, uint32_t, void *, uint32_t, uint32_t *status) {
        if (c.opcode != PSEC_OP_GET_PORT_STATUS || c.key != 60)
            return false;
        *status = 4;
        return true;
    };
    qk_port_sec_handle_vlan_up(VLAN);
    dpadbl::dp().answer = nullptr;
    std::vector<uint32_t> asked;
    for (auto &c : dpadbl::calls_of(PSEC_OP_GET_PORT_STATUS))
        asked.push_back(c.key);
    EXPECT_EQ(asked, (std::vector<uint32_t>{60, 76}));
}

// A learnt MAC whose port interface index maps to no LTL is neither
// installed nor filed.
TEST_F(PortSec, AMacWhosePortIndexMapsToNoLtlIsNotSecured)
{
    ASSERT_EQ(qk_port_sec_add_interface(60), 0);
    dpadbl::dp().calls.clear();
    qk_smac_new_learn_t r = learnt(60, 1);
    r.port_if_index = 0;
    qk_process_smac_new_learn_notif(&r);
    EXPECT_TRUE(dpadbl::calls_of(PSEC_OP_ADD_BD_FT_ENTRY).empty());
    EXPECT_FALSE(filed(60, 1));
    r = learnt(60, 1);
    qk_process_smac_new_learn_notif(&r);
    auto add = dpadbl::calls_of(PSEC_OP_ADD_BD_FT_ENTRY);
    ASSERT_EQ(add.size(), 1u);
    uint32_t ltl = 0;
    memcpy(&ltl, add[0].in.data(), 4);
    EXPECT_EQ(ltl, 60u);
    EXPECT_TRUE(filed(60, 1));
}

// A MAC aged under a VLAN it is not filed under (a private-VLAN host port's
// secondary VLAN) leaves the port's VLAN that holds it; one the port does
// not hold changes nothing.
TEST_F(PortSec, AnAgedMacLeavesThePortsVlanThatHoldsIt)
{
    ASSERT_EQ(qk_port_sec_add_interface(60), 0);
    file(60, 1, PSEC_MAC_DYNAMIC);
    file(60, 2, PSEC_MAC_DYNAMIC);
    dpadbl::dp().calls.clear();
    qk_smac_aged_t aged{};
    aged.ltl = 60;
    aged.swbd = 301;
    memcpy(aged.mac, learnt(60, 1).mac, 6);
    qk_process_smac_aged_notfn(&aged);
    EXPECT_FALSE(filed(60, 1));
    EXPECT_TRUE(filed(60, 2));
    EXPECT_EQ(removed(), (std::vector<int>{1}));
    memcpy(aged.mac, learnt(60, 3).mac, 6);
    qk_process_smac_aged_notfn(&aged);
    EXPECT_TRUE(filed(60, 2));
    EXPECT_EQ(removed(), (std::vector<int>{1}));
}

// A value item's change check: a value counts only while both records hold
// the item, so two records without it differ in nothing.
TEST_F(PortSec, AValueChangeCountsOnlyWhereBothRecordsHoldTheItem)
{
    constexpr uint8_t UNTOUCHED = 9;
    struct row {
        bool stored, old_present, new_present;
        uint8_t new_mode, want;
    } rows[] = {
        {false, false, false, 1, QK_CFG_OPER_ADD},
        {true, true, false, 1, QK_CFG_OPER_DEL},
        {true, false, true, 1, QK_CFG_OPER_ADD},
        {true, true, true, 1, QK_CFG_OPER_ADD},
        {true, true, true, 2, UNTOUCHED},
        {true, false, false, 1, UNTOUCHED},
    };
    for (const row &r : rows) {
        auto *stored = new qk_interface_cfg{};
        auto *next = new qk_interface_cfg{};
        stored->present[61] = r.old_present;
        next->present[61] = r.new_present;
        stored->cfg.ps_viol_mode = 2;
        next->cfg.ps_viol_mode = r.new_mode;
        next->config_change[61] = UNTOUCHED;
        qk_cfg_holder holder{61, 0, next};
        EXPECT_EQ(qk_port_sec_viol_mode_cfg_change(CDM_OID_TYPE_INTF, r.stored ? stored : nullptr, &holder), 0);
        EXPECT_EQ(next->config_change[61], r.want) << r.stored << r.old_present << r.new_present << (int)r.new_mode;
        delete stored;
        delete next;
    }
    EXPECT_EQ(qk_port_sec_viol_mode_cfg_change(CDM_OID_TYPE_INTF, nullptr, nullptr), -1);
}
