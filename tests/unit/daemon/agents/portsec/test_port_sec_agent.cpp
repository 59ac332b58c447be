// The port-security agent's copy of the secure MACs on the recording call
// channel: the MAC key, the deletion rules by reason and type, the clear of
// one MAC under a swbd, a MAC that cannot be filed or whose port index maps
// to no LTL, a MAC aged under another VLAN than it is filed under, a pass
// without the port's information, and a VLAN deleted while a port has no BD
// table; the show and clear commands; the heartbeat of the long walks;
// adds over filed MACs, a VLAN removed, detach and stop.
#include <gtest/gtest.h>

#include <algorithm>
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
#include "qk_demux_api.h"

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
std::string hex(const bytes &b)
{
    std::string s;
    char x[4];
    for (uint8_t c : b) {
        snprintf(x, sizeof x, "%02x", c);
        s += x;
    }
    return s;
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
    void file_at(uint32_t ltl, uint8_t last, uint32_t swbd, uint8_t type)
    {
        qk_smac_new_learn_t r = learnt(ltl, last, swbd);
        ASSERT_EQ(qk_port_sec_add_mac_add_to_list(ltl, &r, type, PSEC_MAC_OP_NONE, {1, 0, 0}), 0);
    }
    // The answer to a supervisor's request through the agent framework (its
    // payload), or empty when none was sent.
    bytes ask(uint32_t opcode, const bytes &payload)
    {
        sends().clear();
        qk_hzq_req_t req = req_of(rx_frame(hzq(opcode, 1, payload)));
        qk_agent_process_msg(&req);
        if (sends().empty())
            return {};
        const bytes &m = sends().back().msg;
        return bytes(m.begin() + 44, m.end());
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

// The clear of one MAC under a swbd first takes the port's copy filed under
// swbd 0, and stops at a static copy there, keeping the copy under the swbd.
TEST_F(PortSec, ClearingOneMacUnderASwbdTakesItsCopyUnderSwbdZeroFirst)
{
    ASSERT_EQ(qk_port_sec_add_interface(60), 0);
    file_at(60, 1, 0, PSEC_MAC_DYNAMIC);
    file_at(60, 1, VLAN, PSEC_MAC_DYNAMIC);
    file_at(60, 2, 0, PSEC_MAC_STATIC);
    file_at(60, 2, VLAN, PSEC_MAC_DYNAMIC);
    dpadbl::dp().calls.clear();
    auto clear = [](uint8_t last) {
        bytes p = tlv16({{14, {1}}, {15, be(0)}, {16, {0x02, 0, 0, 0x71, 0, last}}, {17, be(VLAN)}});
        qk_port_sec_clear_mac_address(nullptr, HZQ_OPC_ETH_PORT_SEC_MGR_CLEAR_MAC_ADDRESS, p.data(), (uint32_t)p.size());
    };
    clear(1);
    EXPECT_FALSE(filed(60, 1, 0));
    EXPECT_FALSE(filed(60, 1, VLAN));
    EXPECT_EQ(removed(), (std::vector<int>{1, 1}));
    clear(2);
    EXPECT_TRUE(filed(60, 2, 0));
    EXPECT_TRUE(filed(60, 2, VLAN));
    EXPECT_EQ(removed(), (std::vector<int>{1, 1}));
}

// The show of an interface counts its MACs of every type under every swbd,
// the static ones apart, and carries the port's violation count; a vEth
// that port security never attached gets no answer.
TEST_F(PortSec, ShowingAnInterfaceCountsEveryMacUnderEverySwbd)
{
    cpm(SUP_MAC, QK_CPM_CONN_ONLINE, SUP_NODE);
    ASSERT_EQ(qk_port_sec_add_interface(60), 0);
    file_at(60, 1, VLAN, PSEC_MAC_DYNAMIC);
    file_at(60, 2, VLAN, PSEC_MAC_STATIC);
    file_at(60, 3, VLAN, PSEC_MAC_STICKY);
    file_at(60, 4, 200, PSEC_MAC_STATIC);
    file_at(60, 5, 200, PSEC_MAC_STICKY);
    qk_port_sec_get_mac_hash_node(60)->viol_count = 7;
    uint32_t veth = learnt(60, 0).port_if_index;
    bytes a = ask(HZQ_OPC_ETH_PORT_SEC_SHOW_INTF, tlv16({{29, be(veth)}}));
    EXPECT_EQ(a, tlv16({{29, be(veth)}, {30, be(5)}, {32, be(2)}, {31, be(7)}}));
    EXPECT_TRUE(ask(HZQ_OPC_ETH_PORT_SEC_SHOW_INTF, tlv16({{29, be(learnt(61, 0).port_if_index)}})).empty());
}

// The clear of one MAC with swbd 0 takes every copy of it that is not
// static, under every swbd of every port, until the walk meets a static copy.
TEST_F(PortSec, ClearingOneMacOnEverySwbdStopsAtAStaticCopy)
{
    ASSERT_EQ(qk_port_sec_add_interface(60), 0);
    ASSERT_EQ(qk_port_sec_add_interface(76), 0);  // after 60 in 60's bucket
    file_at(60, 3, VLAN, PSEC_MAC_DYNAMIC);
    file_at(60, 3, 200, PSEC_MAC_STICKY);
    file_at(76, 3, VLAN, PSEC_MAC_DYNAMIC);
    file_at(60, 4, 200, PSEC_MAC_STATIC);
    file_at(76, 4, VLAN, PSEC_MAC_DYNAMIC);
    auto clear = [](uint8_t last) {
        bytes p = tlv16({{14, {1}}, {15, be(0)}, {16, {0x02, 0, 0, 0x71, 0, last}}, {17, be(0)}});
        qk_port_sec_clear_mac_address(nullptr, HZQ_OPC_ETH_PORT_SEC_MGR_CLEAR_MAC_ADDRESS, p.data(), (uint32_t)p.size());
    };
    clear(3);
    EXPECT_FALSE(filed(60, 3, VLAN));
    EXPECT_FALSE(filed(60, 3, 200));
    EXPECT_FALSE(filed(76, 3, VLAN));
    clear(4);
    EXPECT_TRUE(filed(60, 4, 200));
    EXPECT_TRUE(filed(76, 4, VLAN));
}

// The show of every interface's MACs: with no port attached, the count 0
// and the second word alone; else one record per port in table order, a
// port without MACs with count 0 and no entry, a MAC under two swbds twice,
// grouped by swbd in the list's order within one, each MAC six one-byte
// TLVs. A
// sub-command other than 3 and 4 gets no answer.
TEST_F(PortSec, ShowingEveryInterfaceListsEachPortsMacsBySwbd)
{
    cpm(SUP_MAC, QK_CPM_CONN_ONLINE, SUP_NODE);
    auto show = [&](uint8_t sub) {
        return ask(HZQ_OPC_ETH_PORT_SEC_SHOW_MAC, tlv16({{12, be(0)}, {9, be(0)}, {24, {sub}}}));
    };
    EXPECT_EQ(show(4), tlv16({{11, be(0)}, {12, be(0)}}));
    ASSERT_EQ(qk_port_sec_add_interface(60), 0);
    ASSERT_EQ(qk_port_sec_add_interface(61), 0);
    file_at(60, 1, VLAN, PSEC_MAC_DYNAMIC);
    file_at(60, 2, VLAN, PSEC_MAC_STATIC);
    file_at(60, 1, 200, PSEC_MAC_STICKY);
    auto &dp = dpadbl::dp();
    dp.out[{PSEC_OP_GET_VETH_IF_INDEX, 60}] = le32(0x1C000000 + 60);
    dp.out[{PSEC_OP_GET_VETH_IF_INDEX, 61}] = le32(0x1C000000 + 61);
    auto entry = [](uint32_t swbd, uint8_t type, uint8_t last) {
        std::vector<std::pair<uint16_t, bytes>> f = {{6, be(swbd)}, {25, {type}}};
        for (uint8_t b : {0x02, 0, 0, 0x71, 0, (int)last})
            f.push_back({7, {b}});
        return tlv16(f);
    };
    bytes want = tlv16({{11, be(2)},
                        {12, be(0)},
                        {13, tlv16({{8, be(3)},
                                    {9, be(0x1C000000 + 60)},
                                    {10, entry(VLAN, PSEC_MAC_DYNAMIC, 1)},
                                    {10, entry(VLAN, PSEC_MAC_STATIC, 2)},
                                    {10, entry(200, PSEC_MAC_STICKY, 1)}})},
                        {13, tlv16({{8, be(0)}, {9, be(0x1C000000 + 61)}})}});
    EXPECT_EQ(hex(show(4)), hex(want));
    EXPECT_TRUE(show(5).empty());
}

namespace {
uint32_t heartbeats, ticks = 200000;
uint32_t ticking_clock(void) { return ++ticks; }
void count_heartbeat(uint32_t) { heartbeats++; }
const qk_demux_api_info_t counting_api = {0, nullptr, count_heartbeat, nullptr, nullptr,
                                          nullptr, nullptr, nullptr, nullptr};
}  // namespace

// The long walks (a VLAN's MACs over a port's swbds, the members of a
// profile) offer the supervisor heartbeat from the time they start: none
// within the second they start in, then at most one a second.
TEST_F(PortSec, LongWalksOfferTheHeartbeatFromTheirStart)
{
    cpm(SUP_MAC, QK_CPM_CONN_ONLINE, SUP_NODE);
    bytes reg(8, 0);
    memcpy(reg.data(), SUP_MAC, 6);
    dpadbl::dp().out_any[399] = reg;  // the supervisor is the primary
    qk_demux_api_clear();
    ASSERT_EQ(qk_demux_api_register(&counting_api), 0);
    heartbeats = 0;
    ASSERT_EQ(qk_port_sec_add_interface(60), 0);
    for (uint32_t s = 200; s < 204; s++)
        ASSERT_EQ(qk_port_sec_add_bd_tbl(60, s), 0);
    file(60, 1, PSEC_MAC_DYNAMIC);
    EXPECT_EQ(qk_port_sec_del_mac_per_ltl_per_bd(VLAN, 60, PSEC_DEL_VLAN_REMOVED), 0);
    EXPECT_EQ(heartbeats, 0u);
    auto *prof = new qk_profile_cfg{};
    prof->pp_id = 9;
    qk_int32_list_create_data(&prof->port_list, 0, cfg_pool);
    for (uint32_t l = 70; l < 100; l++)
        qk_int32_list_add(&prof->port_list, l);
    ASSERT_EQ(qk_int32hash_tbl_add(qk_profile_cfg_table, 9, &prof), 0);
    EXPECT_EQ(qk_port_sec_add_all_interfaces(prof, nullptr), 0);
    EXPECT_NE(qk_port_sec_get_mac_hash_node(99), nullptr);
    EXPECT_EQ(heartbeats, 0u);
    // A clock that moves a second at every reading: the walk offers the
    // heartbeat before each of the port's five swbds.
    qk_cpm_set_clock(ticking_clock);
    EXPECT_EQ(qk_port_sec_del_mac_per_ltl_per_bd(VLAN, 60, PSEC_DEL_VLAN_REMOVED), 0);
    qk_cpm_set_clock(nullptr);
    EXPECT_EQ(heartbeats, 5u);
    qk_demux_api_clear();
    qk_int32_list_destroy(&prof->port_list);
    delete prof;
}

// An add over a MAC already filed: a dynamic add over a static node leaves
// it static and owes its entry again; a sticky add takes the node over with
// its own operation; a dynamic add over a dynamic or sticky node and a
// static add change nothing.
TEST_F(PortSec, AnAddOverAFiledMacFollowsItsTypeRules)
{
    struct {
        uint8_t filed_as, added_as, mac_op, want_type, want_op;
    } rows[] = {
        {PSEC_MAC_STATIC, PSEC_MAC_DYNAMIC, PSEC_MAC_OP_NONE, PSEC_MAC_STATIC, PSEC_MAC_OP_ADD},
        {PSEC_MAC_DYNAMIC, PSEC_MAC_STICKY, PSEC_MAC_OP_DEL, PSEC_MAC_STICKY, PSEC_MAC_OP_DEL},
        {PSEC_MAC_DYNAMIC, PSEC_MAC_DYNAMIC, PSEC_MAC_OP_ADD, PSEC_MAC_DYNAMIC, PSEC_MAC_OP_NONE},
        {PSEC_MAC_STICKY, PSEC_MAC_DYNAMIC, PSEC_MAC_OP_ADD, PSEC_MAC_STICKY, PSEC_MAC_OP_NONE},
        {PSEC_MAC_DYNAMIC, PSEC_MAC_STATIC, PSEC_MAC_OP_ADD, PSEC_MAC_DYNAMIC, PSEC_MAC_OP_NONE},
    };
    for (auto &r : rows) {
        SCOPED_TRACE((int)r.filed_as * 10 + r.added_as);
        ASSERT_EQ(qk_port_sec_add_interface(60), 0);
        file(60, 1, r.filed_as);
        qk_smac_new_learn_t rec = learnt(60, 1);
        // The static entry owed is programmed at once, by the port's state
        // of a port that is down: it stays owed.
        ASSERT_EQ(qk_port_sec_add_mac_add_to_list(60, &rec, r.added_as, r.mac_op, {0, 0, 0}), 0);
        qk_port_sec_mac_node_t *n = qk_port_sec_get_mac_addr_node(60, VLAN, rec.mac);
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(n->mac_type, r.want_type);
        EXPECT_EQ(n->mac_op, r.want_op);
        EXPECT_EQ(qk_port_sec_mac_count_per_bd(60, VLAN), 1u);
        EXPECT_EQ(qk_port_sec_det_hdlr(nullptr, nullptr, nullptr, 60), 0);
    }
    // On an enabled port that is up, the static entry owed goes in at once.
    intf->present[59] = 1;
    intf->cfg.psec_enable = 1;
    auto &dp = dpadbl::dp();
    dp.out_any[PSEC_OP_GET_VETH_IF_INDEX] = le32(IFX);
    bytes info(1148, 0);  // an access port of VLAN 100
    info[32] = VLAN & 0xFF;
    info[33] = VLAN >> 8;
    dp.out_any[PSEC_OP_GET_PORT_INFO] = info;
    ASSERT_EQ(qk_port_sec_add_interface(60), 0);
    file(60, 1, PSEC_MAC_STATIC);
    dp.calls.clear();
    qk_smac_new_learn_t rec = learnt(60, 1);
    ASSERT_EQ(qk_port_sec_add_mac_add_to_list(60, &rec, PSEC_MAC_DYNAMIC, PSEC_MAC_OP_NONE, {1, 0, 0}), 0);
    EXPECT_EQ(dpadbl::calls_of(PSEC_OP_ADD_SWBD_FT_ENTRY).size(), 1u);
    EXPECT_EQ(qk_port_sec_get_mac_addr_node(60, VLAN, rec.mac)->mac_type, PSEC_MAC_STATIC);
}

// A port attached while its native VLAN could not be read has a record
// without BD table: its first MAC makes the table and the list of the MAC's
// swbd. A MAC of a port without a record is not filed.
TEST_F(PortSec, TheFirstMacOfAPortWithoutBdTableMakesIt)
{
    dpadbl::dp().fail[PSEC_OP_GET_NATIVE_VLAN] = 4;
    EXPECT_EQ(qk_port_sec_add_interface(60), -1);
    dpadbl::dp().fail.erase(PSEC_OP_GET_NATIVE_VLAN);
    ASSERT_NE(qk_port_sec_get_mac_hash_node(60), nullptr);
    ASSERT_EQ(qk_port_sec_get_bd_tbl(60), nullptr);
    file_at(60, 1, 300, PSEC_MAC_DYNAMIC);
    EXPECT_TRUE(filed(60, 1, 300));
    EXPECT_EQ(qk_port_sec_mac_count_per_bd(60, 300), 1u);
    qk_smac_new_learn_t r = learnt(61, 1);
    EXPECT_EQ(qk_port_sec_add_mac_add_to_list(61, &r, PSEC_MAC_DYNAMIC, PSEC_MAC_OP_NONE, {1, 0, 0}), -1);
    EXPECT_EQ(qk_port_sec_get_mac_hash_node(61), nullptr);
}

// A VLAN removed from a port leaves only its static MAC in the agent's copy,
// flagged to be programmed again, and takes every entry from the data path;
// the swbd stays, empty of the rest.
TEST_F(PortSec, AVlanRemovedKeepsOnlyTheStaticMacOwed)
{
    ASSERT_EQ(qk_port_sec_add_interface(60), 0);
    file(60, 1, PSEC_MAC_DYNAMIC);
    file(60, 2, PSEC_MAC_STATIC);
    file(60, 3, PSEC_MAC_STICKY);
    dpadbl::dp().calls.clear();
    EXPECT_EQ(qk_port_sec_del_mac_per_ltl_per_bd(VLAN, 60, PSEC_DEL_VLAN_REMOVED), 0);
    EXPECT_FALSE(filed(60, 1));
    EXPECT_FALSE(filed(60, 3));
    qk_port_sec_mac_node_t *n = qk_port_sec_get_mac_addr_node(60, VLAN, learnt(60, 2).mac);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->mac_op, PSEC_MAC_OP_ADD);
    EXPECT_EQ(removed(), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(qk_port_sec_mac_count_per_interface(60), 1u);
}

// A second attach of a port keeps its record; a detach takes the port's
// MACs from the data path and its record; a
// second detach finds nothing and succeeds; a new attach starts with no
// violation counted. A stop takes every MAC of every port from the data
// path, and the global learning switch then fails without a call.
TEST_F(PortSec, DetachAndStopTakeEveryMacFromTheDataPath)
{
    ASSERT_EQ(qk_port_sec_att_hdlr(nullptr, nullptr, nullptr, 60), 0);
    EXPECT_EQ(qk_port_sec_att_hdlr(nullptr, nullptr, nullptr, 18), 0);
    EXPECT_EQ(qk_port_sec_att_hdlr(nullptr, nullptr, nullptr, 1040), 0);
    EXPECT_EQ(qk_port_sec_get_mac_hash_node(18), nullptr);
    EXPECT_EQ(qk_port_sec_get_mac_hash_node(1040), nullptr);
    file(60, 1, PSEC_MAC_DYNAMIC);
    file(60, 2, PSEC_MAC_STATIC);
    qk_port_sec_get_mac_hash_node(60)->viol_count = 3;
    // The attach of a further item of the port changes nothing.
    ASSERT_EQ(qk_port_sec_att_hdlr(nullptr, nullptr, nullptr, 60), 0);
    EXPECT_EQ(qk_port_sec_get_mac_hash_node(60)->viol_count, 3u);
    EXPECT_EQ(qk_port_sec_mac_count_per_interface(60), 2u);
    dpadbl::dp().calls.clear();
    EXPECT_EQ(qk_port_sec_det_hdlr(nullptr, nullptr, nullptr, 60), 0);
    EXPECT_EQ(removed(), (std::vector<int>{1, 2}));
    EXPECT_EQ(qk_port_sec_get_mac_hash_node(60), nullptr);
    EXPECT_EQ(qk_port_sec_det_hdlr(nullptr, nullptr, nullptr, 60), 0);
    ASSERT_EQ(qk_port_sec_att_hdlr(nullptr, nullptr, nullptr, 60), 0);
    ASSERT_NE(qk_port_sec_get_mac_hash_node(60), nullptr);
    EXPECT_EQ(qk_port_sec_get_mac_hash_node(60)->viol_count, 0u);

    ASSERT_EQ(qk_port_sec_add_interface(77), 0);
    file(60, 3, PSEC_MAC_STICKY);
    file(77, 4, PSEC_MAC_STATIC);
    dpadbl::dp().calls.clear();
    qk_port_sec_agent_exit();
    EXPECT_EQ(qk_port_sec_l2_hash_tbl, nullptr);
    std::vector<int> gone = removed();
    std::sort(gone.begin(), gone.end());
    EXPECT_EQ(gone, (std::vector<int>{3, 4}));
    EXPECT_EQ(qk_port_sec_set_clear_dsm_bit_all_ports(1), -1);
    EXPECT_TRUE(dpadbl::calls_of(PSEC_OP_SET_DSM_ALL).empty());
    ASSERT_EQ(qk_port_sec_agent_init(), 0);  // for the tear-down
    EXPECT_EQ(qk_port_sec_set_clear_dsm_bit_all_ports(1), 0);
    auto dsm = dpadbl::calls_of(PSEC_OP_SET_DSM_ALL);
    ASSERT_EQ(dsm.size(), 1u);
    EXPECT_EQ(dsm[0].in, le32(0));  // 0: stop learning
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

// A processing pass whose first port-information request is refused ends
// at once: the static MAC owed stays owed and is installed by the next pass.
TEST_F(PortSec, APassWithoutThePortsInformationLeavesTheMacsOwed)
{
    intf->present[59] = 1;
    intf->cfg.psec_enable = 1;
    auto &dp = dpadbl::dp();
    dp.out_any[PSEC_OP_GET_VETH_IF_INDEX] = le32(IFX);
    bytes info(1148, 0);  // an access port of VLAN 100
    info[32] = VLAN & 0xFF;
    info[33] = VLAN >> 8;
    dp.out_any[PSEC_OP_GET_PORT_INFO] = info;
    ASSERT_EQ(qk_port_sec_add_interface(60), 0);
    qk_smac_new_learn_t r = learnt(60, 1);
    ASSERT_EQ(qk_port_sec_add_mac_add_to_list(60, &r, PSEC_MAC_STATIC, PSEC_MAC_OP_ADD, {1, 0, 0}), 0);
    dp.calls.clear();
    dp.fail[PSEC_OP_GET_PORT_INFO] = 4;
    EXPECT_EQ(qk_port_sec_process_flagged_entries_per_bd(60, VLAN, {1, 0, 0}), -1);
    dp.fail.erase(PSEC_OP_GET_PORT_INFO);
    EXPECT_TRUE(dpadbl::calls_of(PSEC_OP_ADD_SWBD_FT_ENTRY).empty());
    qk_port_sec_mac_node_t *n = qk_port_sec_get_mac_addr_node(60, VLAN, r.mac);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->mac_op, PSEC_MAC_OP_ADD);
    EXPECT_EQ(qk_port_sec_process_flagged_entries_per_bd(60, VLAN, {1, 0, 0}), 0);
    EXPECT_EQ(dpadbl::calls_of(PSEC_OP_ADD_SWBD_FT_ENTRY).size(), 1u);
    EXPECT_EQ(n->mac_op, PSEC_MAC_OP_NONE);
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
