// Port security through port and VLAN events on the recording call channel:
// a port going down and up (with the override's static MACs pushed), and
// the data path's notice of a port's new access, native or trunk VLANs.
#include <gtest/gtest.h>

#include <hsw/qk_cfg_dp.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "agents/bd/qk_bdagent.h"
#include "agents/cdm/qk_cdm_cfg.h"
#include "agents/portsec/portsec_cfg.h"
#include "agents/portsec/qk_port_sec.h"
#include "agents/portsec/qk_port_sec_agent.h"
#include "cdm_msgs.h"
#include "fw_env.h"
#include "if_index.h"
#include "qk_agent_heap.h"
#include "qk_log.h"
#include "tlvu.h"
#include "xlate_items_msgs.h"

using namespace fwt;

namespace {

constexpr uint32_t LTL = 60, VLAN = 100, PPID = 7;

// The port's own interface index: card 0's vEth of the LTL.
uint32_t port_index(uint32_t ltl)
{
    if_index_t x = 0;
    if_index_lveth_init(&x, 0, (uint16_t)(ltl - 50), 0);
    return x;
}

std::vector<std::string> lines;
std::vector<uint32_t> levels;  // each line's level

// Every line of the agent (and of the supervisor demultiplexer) while it
// lives, all their levels on.
struct log_capture {
    uint32_t saved = qk_debug_print_qk_port_sec_agent, saved_demux = qk_debug_print_qkdemux_api,
             saved_file = qk_debug_log_file;
    log_capture()
    {
        lines.clear();
        levels.clear();
        qk_debug_log_file = 0;
        qk_debug_print_qk_port_sec_agent = qk_debug_print_qkdemux_api = 0xff;
        qk_log_set_forward([](uint32_t, qk_log_entry_t *e) -> uint32_t {
            lines.push_back(e->text);
            levels.push_back(e->level);
            return 0;
        });
    }
    ~log_capture()
    {
        qk_log_set_forward(nullptr);
        qk_debug_print_qk_port_sec_agent = saved;
        qk_debug_print_qkdemux_api = saved_demux;
        qk_debug_log_file = saved_file;
    }
    static bool has(const std::string &l) { return std::find(lines.begin(), lines.end(), l) != lines.end(); }
    // The level of a line (0 when it was not logged).
    static uint32_t level(const std::string &l)
    {
        auto it = std::find(lines.begin(), lines.end(), l);
        return it == lines.end() ? 0 : levels[(size_t)(it - lines.begin())];
    }
};

class PortSecEvents : public FwTest {
protected:
    qk_interface_cfg *intf = nullptr;  // the port's applied interface record
    qk_profile_cfg *prof = nullptr;    // its applied profile record
    qk_mempool_t *cfg_pool = nullptr;
    uint32_t ifx = port_index(LTL);
    void SetUp() override
    {
        FwTest::SetUp();
        ASSERT_EQ(qk_char_list_init(), 0);
        ASSERT_EQ(qk_int32_list_init(), 0);
        auto &dp = dpadbl::dp();
        dp.out_any[PSEC_OP_GET_NATIVE_VLAN] = le32(VLAN);
        dp.out_any[PSEC_OP_GET_PORT_STATUS] = {1, 0, 0, 0, 0, 0};  // up
        dp.out_any[PSEC_OP_GET_HWBD] = le32(5);
        dp.out_any[PSEC_OP_GET_VETH_IF_INDEX] = le32(ifx);
        dp.out_any[PSEC_OP_GET_PPID] = le32(PPID);
        bytes info(1148, 0);  // an access port of VLAN 100
        info[32] = VLAN & 0xFF;
        info[33] = VLAN >> 8;
        dp.out_any[PSEC_OP_GET_PORT_INFO] = info;
        ASSERT_EQ(qk_port_sec_agent_init(), 0);
        cfg_pool = qk_int32hash_mempool_create("psec_ev_test", sizeof(void *));
        qk_interface_cfg_table = qk_int32hash_tbl_create(qk_agent_heap, 16, nullptr, sizeof(void *), cfg_pool);
        qk_profile_cfg_table = qk_int32hash_tbl_create(qk_agent_heap, 16, nullptr, sizeof(void *), cfg_pool);
        intf = new qk_interface_cfg{};
        intf->if_index = ifx;
        intf->present[60] = 1;
        intf->cfg.ps_max_count = 1000;
        ASSERT_EQ(qk_int32hash_tbl_add(qk_interface_cfg_table, ifx, &intf), 0);
        prof = new qk_profile_cfg{};
        prof->pp_id = PPID;
        qk_int32_list_create_data(&prof->port_list, 0, nullptr);
        qk_int32_list_add(&prof->port_list, LTL);
        ASSERT_EQ(qk_int32hash_tbl_add(qk_profile_cfg_table, PPID, &prof), 0);
        enable_in_progress = 0;
    }
    void TearDown() override
    {
        qk_port_sec_agent_exit();
        qk_int32hash_tbl_destroy(qk_interface_cfg_table);
        qk_int32hash_tbl_destroy(qk_profile_cfg_table);
        qk_interface_cfg_table = qk_profile_cfg_table = nullptr;
        qk_mempool_destroy(cfg_pool);
        qk_int32_list_destroy(&prof->port_list);
        delete intf;
        delete prof;
        enable_in_progress = 0;
        qk_int32_list_exit();
        qk_char_list_exit();
        FwTest::TearDown();
    }
    static const uint8_t *mac(uint8_t last)
    {
        static uint8_t m[6];
        const uint8_t v[6] = {0x02, 0, 0, 0x72, 0, last};
        memcpy(m, v, 6);
        return m;
    }
    void file(uint8_t last, uint8_t type, uint8_t op = PSEC_MAC_OP_NONE, uint8_t burnt = 0)
    {
        qk_smac_new_learn_t r{};
        r.ltl = LTL;
        r.if_index = ifx;
        r.port_if_index = ifx;
        r.swbd = VLAN;
        memcpy(r.mac, mac(last), 6);
        r.burnt_in = burnt;
        ASSERT_EQ(qk_port_sec_add_mac_add_to_list(LTL, &r, type, op, {1, 0, 0}), 0);
    }
    qk_port_sec_mac_node_t *node(uint8_t last, uint32_t swbd = VLAN)
    {
        return qk_port_sec_get_mac_addr_node(LTL, swbd, mac(last));
    }
    // A MAC filed under a swbd of the port.
    void file_in(uint32_t swbd, uint8_t last, uint8_t type)
    {
        qk_smac_new_learn_t r{};
        r.ltl = LTL;
        r.if_index = ifx;
        r.port_if_index = ifx;
        r.swbd = swbd;
        memcpy(r.mac, mac(last), 6);
        ASSERT_EQ(qk_port_sec_add_mac_add_to_list(LTL, &r, type, PSEC_MAC_OP_NONE, {1, 0, 0}), 0);
    }
    // The notification of a port's new VLANs.
    void notify(uint32_t kind, uint32_t old_vlan, uint32_t new_vlan, std::vector<uint32_t> allowed = {})
    {
        qk_vlan_change_notify_t n{};
        n.ltl = LTL;
        n.kind = kind;
        n.old_val = old_vlan;
        n.new_val = new_vlan;
        for (uint32_t v : allowed)
            n.vlan_bits[v / 8] |= (uint8_t)(0x80 >> (v % 8));
        qk_process_vlan_change_notif(&n);
    }
    // Last MAC bytes of the data path's calls of an operation (968 remove, 967 install).
    static std::vector<int> macs_of(uint16_t op)
    {
        std::vector<int> out;
        for (auto &c : dpadbl::calls_of(op))
            if (c.in.size() >= 22)
                out.push_back(c.in[21]);
        return out;
    }
};

}  // namespace

// The trunk's allowed VLANs become {10, 30}: every other VLAN of the port
// (20 and the native 100) loses its MACs as a VLAN removed (learnt and
// sticky ones from both copies, static ones owed); 10 and 30 keep theirs.
// An empty list takes every VLAN's; a refused native VLAN changes nothing.
TEST_F(PortSecEvents, ATrunksNewAllowedListRemovesTheVlansLeftOut)
{
    struct {
        std::vector<uint32_t> allowed;
        bool native_refused;
        std::vector<uint32_t> kept;
    } rows[] = {
        {{10, 30}, false, {10, 30}},
        {{}, false, {}},
        {{10, 30}, true, {10, 20, 30, VLAN}},
    };
    for (auto &r : rows) {
        ASSERT_EQ(qk_port_sec_add_interface(LTL), 0);
        for (uint32_t v : {10u, 20u, 30u, VLAN}) {
            file_in(v, 1, PSEC_MAC_DYNAMIC);
            file_in(v, 2, PSEC_MAC_STATIC);
            file_in(v, 3, PSEC_MAC_STICKY);
        }
        if (r.native_refused)
            dpadbl::dp().fail[PSEC_OP_GET_NATIVE_VLAN] = 4;
        notify(2, 0, 0, r.allowed);
        dpadbl::dp().fail.erase(PSEC_OP_GET_NATIVE_VLAN);
        for (uint32_t v : {10u, 20u, 30u, VLAN}) {
            SCOPED_TRACE(v);
            bool kept = std::count(r.kept.begin(), r.kept.end(), v) > 0;
            EXPECT_EQ(node(1, v) != nullptr, kept);
            EXPECT_EQ(node(3, v) != nullptr, kept);
            ASSERT_NE(node(2, v), nullptr);
            if (!kept) {
                EXPECT_EQ(node(2, v)->mac_op, PSEC_MAC_OP_ADD);
            }
        }
        ASSERT_EQ(qk_port_sec_det_hdlr(nullptr, nullptr, nullptr, LTL), 0);
    }
}

// An access VLAN change from 10 to 20: the sticky MACs of 10 move to 20, its
// learnt MACs leave both copies, its static ones stay owed under 10. A
// native change to the same VLAN, a kind the agent does not know and a
// refused port status change nothing.
TEST_F(PortSecEvents, AnAccessChangeMovesTheStickyMacs)
{
    ASSERT_EQ(qk_port_sec_add_interface(LTL), 0);
    for (uint32_t v : {10u, 20u}) {
        file_in(v, v == 10 ? 1 : 4, PSEC_MAC_DYNAMIC);
        file_in(v, v == 10 ? 2 : 5, PSEC_MAC_STATIC);
    }
    file_in(10, 3, PSEC_MAC_STICKY);
    auto count = [&] { return qk_port_sec_mac_count_per_interface(LTL); };
    uint32_t all = count();
    notify(1, 10, 10);
    notify(5, 10, 20);
    dpadbl::dp().fail[PSEC_OP_GET_PORT_STATUS] = 4;
    notify(0, 10, 20);
    dpadbl::dp().fail.erase(PSEC_OP_GET_PORT_STATUS);
    EXPECT_EQ(count(), all);
    ASSERT_NE(node(1, 10), nullptr);

    notify(0, 10, 20);
    EXPECT_EQ(node(1, 10), nullptr);
    EXPECT_EQ(node(3, 10), nullptr);
    ASSERT_NE(node(3, 20), nullptr);
    EXPECT_EQ(node(3, 20)->mac_type, PSEC_MAC_STICKY);
    ASSERT_NE(node(2, 10), nullptr);
    EXPECT_EQ(node(2, 10)->mac_op, PSEC_MAC_OP_ADD);
    EXPECT_NE(node(4, 20), nullptr);
    EXPECT_NE(node(5, 20), nullptr);
}

// A native VLAN change from 10 to 20 moves the sticky MACs of 10 only; the
// port's other VLANs stay.
TEST_F(PortSecEvents, ANativeChangeMovesOnlyTheOldNativeVlan)
{
    ASSERT_EQ(qk_port_sec_add_interface(LTL), 0);
    file_in(10, 1, PSEC_MAC_DYNAMIC);
    file_in(10, 3, PSEC_MAC_STICKY);
    file_in(20, 4, PSEC_MAC_DYNAMIC);
    file_in(30, 5, PSEC_MAC_DYNAMIC);
    notify(1, 10, 20);
    EXPECT_EQ(node(1, 10), nullptr);
    EXPECT_EQ(node(3, 10), nullptr);
    EXPECT_NE(node(3, 20), nullptr);
    EXPECT_NE(node(4, 20), nullptr);
    EXPECT_NE(node(5, 30), nullptr);
}

// Port down forgets the learnt MACs and takes the static and sticky ones
// out of the data path only (static ones owed); port up installs them again
// and resets the violation count, also without an interface index.
TEST_F(PortSecEvents, PortDownKeepsStaticAndStickyMacsThatPortUpInstalls)
{
    intf->present[59] = 1;
    intf->cfg.psec_enable = 1;
    ASSERT_EQ(qk_port_sec_add_interface(LTL), 0);
    file(1, PSEC_MAC_DYNAMIC);
    file(2, PSEC_MAC_STATIC);
    file(3, PSEC_MAC_STICKY);
    dpadbl::dp().calls.clear();
    qk_port_sec_handle_port_down(LTL);
    EXPECT_EQ(node(1), nullptr);
    ASSERT_NE(node(2), nullptr);
    EXPECT_EQ(node(2)->mac_op, PSEC_MAC_OP_ADD);
    EXPECT_NE(node(3), nullptr);
    auto gone = macs_of(PSEC_OP_DEL_SWBD_FT_ENTRY);
    std::sort(gone.begin(), gone.end());
    EXPECT_EQ(gone, (std::vector<int>{1, 2, 3}));

    qk_port_sec_get_mac_hash_node(LTL)->viol_count = 4;
    dpadbl::dp().fail[PSEC_OP_GET_PORT_STATUS] = 4;  // a refused status: nothing
    qk_port_sec_handle_port_up(LTL, 0);
    dpadbl::dp().fail.erase(PSEC_OP_GET_PORT_STATUS);
    EXPECT_EQ(qk_port_sec_get_mac_hash_node(LTL)->viol_count, 4u);
    dpadbl::dp().calls.clear();
    qk_port_sec_handle_port_up(LTL, 0);
    auto back = macs_of(PSEC_OP_ADD_SWBD_FT_ENTRY);
    std::sort(back.begin(), back.end());
    EXPECT_EQ(back, (std::vector<int>{2, 3}));
    EXPECT_EQ(qk_port_sec_get_mac_hash_node(LTL)->viol_count, 0u);
    EXPECT_EQ(node(2)->mac_op, PSEC_MAC_OP_NONE);
}

// Port up with an override's static list files each MAC as static and
// installs it as a static secure entry of its VLAN, then resets the
// violation count; a MAC secured on another port ends the push there and
// leaves the count; with port security off nothing is installed.
TEST_F(PortSecEvents, PortUpPushesTheOverridesStaticMacs)
{
    intf->present[61] = 1;
    intf->cfg.ps_viol_mode = 3;  // no action: the count shows the push's end
    intf->present[64] = 1;
    intf->cfg.static_mac_count = 2;
    intf->cfg.static_macs[0] = {VLAN, {0x02, 0, 0, 0x72, 0, 7}};
    intf->cfg.static_macs[1] = {VLAN, {0x02, 0, 0, 0x72, 0, 8}};
    struct {
        bool enabled, elsewhere;
        uint8_t state;  // the port status the data path answers (0: refused)
        std::vector<int> installed;
        bool reset;
    } rows[] = {
        {true, false, 1, {7, 8}, true},
        {true, true, 1, {}, false},
        {false, false, 1, {}, false},
        {true, false, 2, {}, false},
        {true, false, 0, {}, false},
    };
    for (auto &r : rows) {
        SCOPED_TRACE(std::to_string(r.enabled) + std::to_string(r.elsewhere) + std::to_string(r.state));
        intf->present[59] = r.enabled;
        intf->cfg.psec_enable = r.enabled;
        ASSERT_EQ(qk_port_sec_add_interface(LTL), 0);
        ASSERT_EQ(qk_port_sec_add_interface(76), 0);
        if (r.elsewhere) {
            qk_smac_new_learn_t o{};
            o.ltl = 76;
            o.swbd = VLAN;
            memcpy(o.mac, mac(7), 6);
            ASSERT_EQ(qk_port_sec_add_mac_add_to_list(76, &o, PSEC_MAC_DYNAMIC, PSEC_MAC_OP_NONE, {1, 0, 0}), 0);
            bytes host(705, 0);  // another host port than LTL 60's
            host[157] = 9;
            dpadbl::dp().out[{PSEC_OP_GET_HOST_PORT_INFO, 76}] = host;
        }
        qk_port_sec_get_mac_hash_node(LTL)->viol_count = 4;
        dpadbl::dp().calls.clear();
        dpadbl::dp().out_any[PSEC_OP_GET_PORT_STATUS] = {r.state, 0, 0, 0, 0, 0};
        if (r.state == 0)
            dpadbl::dp().fail[PSEC_OP_GET_PORT_STATUS] = 4;
        qk_port_sec_handle_port_up(LTL, ifx);
        dpadbl::dp().fail.erase(PSEC_OP_GET_PORT_STATUS);
        dpadbl::dp().out_any[PSEC_OP_GET_PORT_STATUS] = {1, 0, 0, 0, 0, 0};
        EXPECT_EQ(macs_of(PSEC_OP_ADD_SWBD_FT_ENTRY), r.installed);
        for (auto &c : dpadbl::calls_of(PSEC_OP_ADD_SWBD_FT_ENTRY)) {
            EXPECT_EQ(c.key, VLAN);
            EXPECT_EQ(c.in[22], 0x09);
        }
        EXPECT_EQ(qk_port_sec_get_mac_hash_node(LTL)->viol_count, r.reset ? 0u : 4u);
        EXPECT_EQ(node(7) != nullptr, !r.elsewhere && r.state == 1);
        if (node(7)) {
            EXPECT_EQ(node(7)->mac_type, PSEC_MAC_STATIC);
        }
        ASSERT_EQ(qk_port_sec_det_hdlr(nullptr, nullptr, nullptr, LTL), 0);
        ASSERT_EQ(qk_port_sec_det_hdlr(nullptr, nullptr, nullptr, 76), 0);
    }
}

// The walks over the ports (VLAN down) and over a port's VLANs (VLAN
// change) offer the supervisor heartbeat from the time they start: none is
// due before a second has passed.
TEST_F(PortSecEvents, TheWalksOfferTheHeartbeatFromTheirStart)
{
    log_capture cap;
    ASSERT_EQ(qk_port_sec_add_interface(LTL), 0);
    notify(0, 20, VLAN);  // the port's only VLAN is the new one
    ASSERT_EQ(qk_port_sec_det_hdlr(nullptr, nullptr, nullptr, LTL), 0);
    dpadbl::dp().fail[PSEC_OP_GET_NATIVE_VLAN] = 4;
    EXPECT_EQ(qk_port_sec_add_interface(76), -1);  // a record without a BD table
    qk_port_sec_handle_vlan_down(10);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "No need to send CPM Heartbeat"), 2);
    EXPECT_FALSE(log_capture::has("qk_demux_check_n_send_cpm_heartbeat : No CPMS to notify"));
}

// A configured static MAC of a private-VLAN secondary VLAN is filed under
// its primary and installed under the secondary.
TEST_F(PortSecEvents, AStaticMacOfASecondaryVlanIsFiledUnderItsPrimary)
{
    constexpr uint32_t PRIMARY = 200, SECONDARY = 201;
    qk_vlan_cfg_table = qk_int32hash_tbl_create(qk_agent_heap, 16, nullptr, sizeof(void *), cfg_pool);
    qk_vlan_cfg *v = qk_alloc_add_vlan_cfg_entry(SECONDARY);
    ASSERT_NE(v, nullptr);
    v->type = QK_VLAN_TYPE_PVLAN_ISOLATED;
    qk_pvlan_assoc_cfg_tbl[SECONDARY] = {PRIMARY, QK_VLAN_TYPE_PVLAN_ISOLATED, 0};
    intf->present[59] = intf->present[64] = 1;
    intf->cfg.psec_enable = 1;
    intf->cfg.static_mac_count = 1;
    intf->cfg.static_macs[0] = {SECONDARY, {0x02, 0, 0, 0x72, 0, 7}};
    ASSERT_EQ(qk_port_sec_add_interface(LTL), 0);
    dpadbl::dp().calls.clear();
    qk_port_sec_handle_port_up(LTL, ifx);
    qk_pvlan_assoc_cfg_tbl[SECONDARY] = {};
    qk_free_all_vlan_entries();
    qk_int32hash_tbl_destroy(qk_vlan_cfg_table);
    qk_vlan_cfg_table = nullptr;
    EXPECT_NE(node(7, PRIMARY), nullptr);
    EXPECT_EQ(node(7, SECONDARY), nullptr);
    auto add = dpadbl::calls_of(PSEC_OP_ADD_SWBD_FT_ENTRY);
    ASSERT_EQ(add.size(), 1u);
    EXPECT_EQ(add[0].key, SECONDARY);
    uint32_t swbd = 0;
    memcpy(&swbd, add[0].in.data() + 32, 4);
    EXPECT_EQ(swbd, SECONDARY);
}
