// The port-security agent's checks of a new secure MAC and its violation
// modes, and the passes over static and sticky MACs, on the recording call
// channel: the maxima by port and VLAN, the MAC on another host port, the
// modes' counters and dsm bit, the re-check that recovers a port, the
// heartbeats of the walk over the ports; the processing pass, the sticky
// conversion, the static reconciliation and the sticky move.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include <hsw/qk_qssnet_port_info.h>

#include "agents/bd/qk_bdagent.h"
#include "agents/cdm/qk_cdm_cfg.h"
#include "agents/portsec/qk_port_sec.h"
#include "agents/portsec/qk_port_sec_agent.h"
#include "fw_env.h"
#include "if_index.h"
#include "qk_agent_heap.h"
#include "qk_cpminfo_api.h"
#include "xlate_items_msgs.h"

using namespace fwt;

namespace {

constexpr uint32_t VLAN = 100, IFX = 0x1C010010, PPID = 7;
constexpr uint32_t IT_ENABLE = 59, IT_MAX = 60, IT_VIOL = 61, IT_STICKY = 65;

qk_smac_new_learn_t learnt(uint32_t ltl, uint8_t last, uint32_t swbd = VLAN)
{
    qk_smac_new_learn_t r{};
    r.ltl = ltl;
    r.if_index = IFX;
    if_index_t port = 0;
    if_index_lveth_init(&port, 0, (uint16_t)(ltl - 50), 0);
    r.port_if_index = port;
    r.swbd = swbd;
    r.pp_id = PPID;
    const uint8_t mac[6] = {0x02, 0, 0, 0x71, 0, last};
    memcpy(r.mac, mac, 6);
    return r;
}

// An access port of a VLAN (operation 44's record).
bytes access_port(uint16_t vlan)
{
    bytes info(1148, 0);
    info[4] = IFX & 0xFF, info[5] = (IFX >> 8) & 0xFF, info[6] = (IFX >> 16) & 0xFF, info[7] = IFX >> 24;
    info[20] = PPID;
    info[32] = vlan & 0xFF;
    info[33] = vlan >> 8;
    return info;
}

bytes host_port(uint32_t dv)
{
    qk_qssnet_port_info p{};
    p.dv_port = dv;
    bytes b(sizeof p);
    memcpy(b.data(), &p, sizeof p);
    return b;
}

class PsLearn : public FwTest {
protected:
    qk_interface_cfg *intf = nullptr;
    qk_profile_cfg *prof = nullptr;
    qk_mempool_t *cfg_pool = nullptr;
    void SetUp() override
    {
        FwTest::SetUp();
        ASSERT_EQ(qk_char_list_init(), 0);
        auto &dp = dpadbl::dp();
        dp.out_any[PSEC_OP_GET_NATIVE_VLAN] = le32(VLAN);
        dp.out_any[PSEC_OP_GET_PORT_STATUS] = {1, 0, 0, 0, 0, 0};  // up
        dp.out_any[PSEC_OP_GET_HWBD] = le32(5);
        dp.out_any[PSEC_OP_GET_VETH_IF_INDEX] = le32(IFX);
        dp.out_any[PSEC_OP_GET_PPID] = le32(PPID);
        dp.out_any[PSEC_OP_GET_PORT_INFO] = access_port(VLAN);
        ASSERT_EQ(qk_port_sec_agent_init(), 0);
        cfg_pool = qk_int32hash_mempool_create("psec_learn_cfg", sizeof(void *));
        qk_interface_cfg_table = qk_int32hash_tbl_create(qk_agent_heap, 16, nullptr, sizeof(void *), cfg_pool);
        qk_profile_cfg_table = qk_int32hash_tbl_create(qk_agent_heap, 16, nullptr, sizeof(void *), cfg_pool);
        intf = new qk_interface_cfg{};
        intf->if_index = IFX;
        ASSERT_EQ(qk_int32hash_tbl_add(qk_interface_cfg_table, IFX, &intf), 0);
        prof = new qk_profile_cfg{};
        ASSERT_EQ(qk_int32hash_tbl_add(qk_profile_cfg_table, PPID, &prof), 0);
        set(IT_ENABLE, 1);
        ASSERT_EQ(qk_port_sec_add_interface(60), 0);
        dp.calls.clear();
    }
    void TearDown() override
    {
        // The records' VLAN lists go before the agent's pools their entries
        // may come from.
        for (qk_prof_intf_cfg *c : {&intf->cfg, &prof->cfg})
            if (c->ps_vlan_max_list.pool)
                qk_int32_list_destroy(&c->ps_vlan_max_list);
        qk_port_sec_agent_exit();
        qk_int32hash_tbl_destroy(qk_interface_cfg_table);
        qk_int32hash_tbl_destroy(qk_profile_cfg_table);
        qk_interface_cfg_table = qk_profile_cfg_table = nullptr;
        qk_mempool_destroy(cfg_pool);
        delete intf;
        delete prof;
        qk_char_list_exit();
        qk_cpm_set_clock(nullptr);
        FwTest::TearDown();
    }
    // An item on the interface record.
    void set(uint32_t item, uint32_t value, qk_prof_intf_cfg *c = nullptr, uint8_t *present = nullptr)
    {
        if (!c) {
            c = &intf->cfg;
            present = intf->present;
        }
        present[item] = 1;
        switch (item) {
        case IT_ENABLE: c->psec_enable = (uint8_t)value; break;
        case IT_MAX: c->ps_max_count = (uint16_t)value; break;
        case IT_VIOL: c->ps_viol_mode = (uint8_t)value; break;
        case IT_STICKY: c->sticky_flag = (uint8_t)value; break;
        }
    }
    void vlan_max(qk_prof_intf_cfg *c, uint32_t vlan, uint32_t max)
    {
        if (!c->ps_vlan_max_list.pool) {
            ASSERT_EQ(qk_int32_list_create_data(&c->ps_vlan_max_list, 4, qk_port_sec_pool), 0);
        }
        ASSERT_EQ(qk_int32_list_add_data(&c->ps_vlan_max_list, vlan, &max), 0);
    }
    void file(uint32_t ltl, uint8_t last, uint8_t type, uint32_t swbd = VLAN, uint8_t op = PSEC_MAC_OP_NONE,
              uint8_t burnt = 0)
    {
        qk_smac_new_learn_t r = learnt(ltl, last, swbd);
        r.burnt_in = burnt;
        ASSERT_EQ(qk_port_sec_add_mac_add_to_list(ltl, &r, type, op, {1, 0, 0}), 0);
    }
    qk_port_sec_mac_node_t *node(uint32_t ltl, uint8_t last, uint32_t swbd = VLAN)
    {
        return qk_port_sec_get_mac_addr_node(ltl, swbd, learnt(ltl, last).mac);
    }
    uint32_t viol_count(uint32_t ltl) { return qk_port_sec_get_mac_hash_node(ltl)->viol_count; }
    // The MACs (last byte) and flags of the installs of an operation.
    std::vector<std::pair<int, int>> installs(uint16_t op = PSEC_OP_ADD_SWBD_FT_ENTRY)
    {
        std::vector<std::pair<int, int>> out;
        for (auto &c : dpadbl::calls_of(op))
            if (c.in.size() >= 23)
                out.emplace_back(c.in[21], c.in[22]);
        return out;
    }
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

// The maximum of the interface, else of the profile, else 1; the per-VLAN
// maxima of the same record only; a MAC not yet filed violates at count >=
// limit, filed MACs only at count > limit.
TEST_F(PsLearn, TheMaximumTestTakesTheLimitsOfOneRecordByTheRuleOfItsCall)
{
    struct row {
        const char *what;
        int intf_max, prof_max, intf_vlan10, prof_vlan10;
        uint32_t in10, in20, swbd, after_add;
        int want;
    } rows[] = {
        {"none: maximum 1, first MAC", -1, -1, 0, 0, 0, 0, 10, 0, 0},
        {"none: maximum 1, second MAC", -1, -1, 0, 0, 1, 0, 10, 0, 1},
        {"5 filed, a sixth", 5, -1, 0, 0, 3, 2, 10, 0, 1},
        {"5 filed, re-check", 5, -1, 0, 0, 3, 2, 10, 1, 0},
        {"6 filed, re-check", 5, -1, 0, 0, 3, 3, 10, 1, 1},
        {"profile's maximum", -1, 3, 0, 0, 2, 0, 10, 0, 0},
        {"profile's maximum reached", -1, 3, 0, 0, 3, 0, 10, 0, 1},
        {"interface before profile", 10, 3, 0, 0, 3, 0, 10, 0, 0},
        {"VLAN 10 at 2, a third there", 10, -1, 2, 0, 2, 1, 10, 0, 1},
        {"VLAN 10 at 2, VLAN 20 still learns", 10, -1, 2, 0, 2, 1, 20, 0, 0},
        {"VLAN 10 at 2, re-check", 10, -1, 2, 0, 2, 1, 10, 1, 0},
        {"VLAN maxima of the other record ignored", 10, -1, 0, 2, 2, 1, 10, 0, 0},
        {"VLAN maximum 0 means none", 10, -1, 0, 0, 2, 1, 10, 0, 0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        intf->present[IT_MAX] = prof->present[IT_MAX] = 0;
        if (r.intf_max >= 0)
            set(IT_MAX, r.intf_max);
        if (r.prof_max >= 0)
            set(IT_MAX, r.prof_max, &prof->cfg, prof->present);
        if (intf->cfg.ps_vlan_max_list.pool)
            qk_int32_list_remove_entries(&intf->cfg.ps_vlan_max_list);
        if (prof->cfg.ps_vlan_max_list.pool)
            qk_int32_list_remove_entries(&prof->cfg.ps_vlan_max_list);
        if (r.intf_vlan10)
            vlan_max(&intf->cfg, 10, r.intf_vlan10);
        if (r.prof_vlan10)
            vlan_max(&prof->cfg, 10, r.prof_vlan10);
        vlan_max(&intf->cfg, 20, 0);
        ASSERT_EQ(qk_port_sec_del_mac_entries_per_interface(60, PSEC_DEL_DETACH), 0);
        for (uint32_t i = 0; i < r.in10; i++)
            file(60, (uint8_t)(10 + i), PSEC_MAC_DYNAMIC, 10);
        for (uint32_t i = 0; i < r.in20; i++)
            file(60, (uint8_t)(20 + i), PSEC_MAC_DYNAMIC, 20);
        qk_smac_new_learn_t rec = learnt(60, 0xEE, r.swbd);
        EXPECT_EQ(qk_port_sec_count_violation(&rec, r.after_add), r.want);
    }
    // Without the configuration tables every MAC is a violation; a port
    // that is not virtual none.
    qk_smac_new_learn_t rec = learnt(60, 0xEE);
    rec.ltl = 1040;
    EXPECT_EQ(qk_port_sec_count_violation(&rec, 0), 0);
    qk_int32hash_tbl_t *keep = qk_profile_cfg_table;
    qk_profile_cfg_table = nullptr;
    rec.ltl = 60;
    EXPECT_EQ(qk_port_sec_count_violation(&rec, 0), 1);
    qk_profile_cfg_table = keep;
}

// Mode 1 counts and sets the dsm bit once, at the 100th violation; mode 2
// sets it at every violation and holds the count at 1; mode 3 does nothing;
// mode 0 counts (the port agent error-disables).
TEST_F(PsLearn, EachViolationModeCountsAndStopsLearningByItsRule)
{
    qk_smac_new_learn_t rec = learnt(60, 1);
    qk_psec_violation_t v{};
    v.reason = PSEC_VIOL_MAX_EXCEEDED;
    set(IT_VIOL, PSEC_VIOL_MODE_COUNT);
    for (int i = 1; i <= 99; i++)
        qk_port_sec_violation_action(&rec, v);
    EXPECT_EQ(viol_count(60), 99u);
    EXPECT_TRUE(dpadbl::calls_of(PSEC_OP_SET_DSM).empty());
    qk_port_sec_violation_action(&rec, v);
    auto dsm = dpadbl::calls_of(PSEC_OP_SET_DSM);
    ASSERT_EQ(dsm.size(), 1u);
    EXPECT_EQ(dsm[0].key, 60u);
    EXPECT_EQ(dsm[0].in, le32(0));
    qk_port_sec_violation_action(&rec, v);
    EXPECT_EQ(viol_count(60), 101u);
    EXPECT_EQ(dpadbl::calls_of(PSEC_OP_SET_DSM).size(), 1u);

    dpadbl::dp().calls.clear();
    ASSERT_EQ(qk_port_sec_reset_violation_count(60), 0);
    set(IT_VIOL, PSEC_VIOL_MODE_STOP_LEARNING);
    qk_port_sec_violation_action(&rec, v);
    qk_port_sec_violation_action(&rec, v);
    EXPECT_EQ(viol_count(60), 1u);
    EXPECT_EQ(dpadbl::calls_of(PSEC_OP_SET_DSM).size(), 2u);

    dpadbl::dp().calls.clear();
    ASSERT_EQ(qk_port_sec_reset_violation_count(60), 0);
    set(IT_VIOL, 3);
    qk_port_sec_violation_action(&rec, v);
    EXPECT_EQ(viol_count(60), 0u);
    EXPECT_TRUE(dpadbl::dp().calls.empty());

    // Mode 0 from the profile when the interface has no mode.
    intf->present[IT_VIOL] = 0;
    set(IT_VIOL, PSEC_VIOL_MODE_STOP_LEARNING, &prof->cfg, prof->present);
    qk_port_sec_violation_action(&rec, v);
    EXPECT_EQ(viol_count(60), 1u);
    prof->present[IT_VIOL] = 0;
    qk_port_sec_violation_action(&rec, v);
    EXPECT_EQ(viol_count(60), 2u);
    EXPECT_EQ(dpadbl::calls_of(PSEC_OP_SET_DSM).size(), 1u);
    // A port without its record: nothing.
    rec.ltl = 61;
    qk_port_sec_violation_action(&rec, v);
    EXPECT_EQ(qk_port_sec_increase_violation_count(61), -1);
    EXPECT_EQ(qk_port_sec_reset_violation_count(61), -1);
}

// The same MAC on another port is no violation when both ports are the same
// host port (a re-attach), one when they differ or a host port cannot be
// read; a port without the VLAN holds nothing.
TEST_F(PsLearn, AMacOnAnotherHostPortIsAViolationAndOnTheSameOneNot)
{
    ASSERT_EQ(qk_port_sec_add_interface(61), 0);
    file(61, 1, PSEC_MAC_DYNAMIC);
    auto &dp = dpadbl::dp();
    const qk_smac_new_learn_t same = learnt(60, 1);
    const uint8_t *mac = same.mac;
    dp.out[{PSEC_OP_GET_HOST_PORT_INFO, 61}] = host_port(4001);
    dp.out[{PSEC_OP_GET_HOST_PORT_INFO, 60}] = host_port(4001);
    EXPECT_EQ(qk_psec_check_if_mac_exist_per_ltl(61, VLAN, mac, 60), 0);
    dp.out[{PSEC_OP_GET_HOST_PORT_INFO, 60}] = host_port(4002);
    EXPECT_EQ(qk_psec_check_if_mac_exist_per_ltl(61, VLAN, mac, 60), 1);
    EXPECT_EQ(qk_psec_check_if_mac_exist_per_ltl(61, VLAN + 1, mac, 60), 0);
    EXPECT_EQ(qk_psec_check_if_mac_exist_per_ltl(62, VLAN, mac, 60), 0);
    dp.fail[PSEC_OP_GET_HOST_PORT_INFO] = 4;
    EXPECT_EQ(qk_psec_check_if_mac_exist_per_ltl(61, VLAN, mac, 60), 1);
    dp.fail.clear();

    // A learnt report of it on port 60: the action with reason 2 (mode 1
    // counts), nothing installed or filed.
    set(IT_VIOL, PSEC_VIOL_MODE_COUNT);
    set(IT_MAX, 10);
    dp.calls.clear();
    qk_smac_new_learn_t rec = learnt(60, 1);
    qk_process_smac_new_learn_notif(&rec);
    EXPECT_EQ(viol_count(60), 1u);
    EXPECT_TRUE(installs(PSEC_OP_ADD_BD_FT_ENTRY).empty());
    EXPECT_EQ(node(60, 1), nullptr);
    ASSERT_EQ(dpadbl::calls_of(PSEC_OP_GET_VETH_IF_INDEX).size(), 1u);
    EXPECT_EQ(dpadbl::calls_of(PSEC_OP_GET_VETH_IF_INDEX)[0].key, 61u);
}

// The walk over the other ports offers a heartbeat at LTLs 500 and 1000,
// counting from its own start: a walk within one second sends none.
TEST_F(PsLearn, TheWalkOverThePortsOffersHeartbeatsFromItsStart)
{
    const uint8_t PRI[6] = {0x02, 0x5a, 0x3d, 0x00, 0x00, 0x51};
    bytes reg(8, 0);
    std::copy(PRI, PRI + 6, reg.begin());
    dpadbl::dp().out_any[399] = reg;
    cpm(PRI, QK_CPM_CONN_HB, 0x0501);
    qk_smac_new_learn_t rec = learnt(60, 1);
    set_now(200000);
    // Heartbeats leave as messages to the supervisor.
    auto beats = [] { return sends().size() + dpadbl::logged("heartbeat"); };
    size_t before = beats();
    EXPECT_EQ(qk_psec_check_if_mac_exist_violation_action(&rec), 0);
    EXPECT_EQ(beats(), before);
    // A clock a second further at each reading: one at 500, one at 1000.
    static uint32_t tick;
    tick = 300000;
    qk_cpm_set_clock([] { return tick++; });
    EXPECT_EQ(qk_psec_check_if_mac_exist_violation_action(&rec), 0);
    EXPECT_EQ(beats(), before + 2);
}

// A new MAC on a port that is not up is dropped; one already filed for the
// port and VLAN skips the maximum test and is installed again.
TEST_F(PsLearn, ALearntMacIsDroppedOnAPortDownAndAFiledOneSkipsTheMaximum)
{
    set(IT_MAX, 1);
    set(IT_VIOL, PSEC_VIOL_MODE_COUNT);
    auto &dp = dpadbl::dp();
    dp.out_any[PSEC_OP_GET_PORT_STATUS] = {2, 0, 0, 0, 0, 0};
    qk_smac_new_learn_t rec = learnt(60, 1);
    qk_process_smac_new_learn_notif(&rec);
    EXPECT_EQ(node(60, 1), nullptr);
    EXPECT_EQ(viol_count(60), 0u);
    EXPECT_TRUE(installs(PSEC_OP_ADD_BD_FT_ENTRY).empty());
    dp.out_any[PSEC_OP_GET_PORT_STATUS] = {1, 0, 0, 0, 0, 0};
    file(60, 1, PSEC_MAC_STATIC);
    qk_process_smac_new_learn_notif(&rec);
    EXPECT_EQ(viol_count(60), 0u);
    EXPECT_EQ(installs(PSEC_OP_ADD_BD_FT_ENTRY), (std::vector<std::pair<int, int>>{{1, 0x08}}));
    // A second MAC is over the maximum of 1: counted, not installed.
    rec = learnt(60, 2);
    qk_process_smac_new_learn_notif(&rec);
    EXPECT_EQ(viol_count(60), 1u);
    EXPECT_EQ(installs(PSEC_OP_ADD_BD_FT_ENTRY).size(), 1u);
    EXPECT_EQ(node(60, 2), nullptr);
    // A refused bridge domain or install files nothing.
    set(IT_MAX, 10);
    for (uint16_t op : {PSEC_OP_GET_HWBD, PSEC_OP_ADD_BD_FT_ENTRY}) {
        dp.fail[op] = 4;
        rec = learnt(60, 4);
        qk_process_smac_new_learn_notif(&rec);
        dp.fail.clear();
        EXPECT_EQ(node(60, 4), nullptr) << op;
    }
    // Sticky learning files a new MAC as sticky, installed static.
    set(IT_MAX, 10);
    set(IT_STICKY, 1);
    rec = learnt(60, 3);
    qk_process_smac_new_learn_notif(&rec);
    ASSERT_NE(node(60, 3), nullptr);
    EXPECT_EQ(node(60, 3)->mac_type, PSEC_MAC_STICKY);
    EXPECT_EQ(installs(PSEC_OP_ADD_BD_FT_ENTRY).back(), std::make_pair(3, 0x09));
}

// Within its maximum again, a port that port security error-disabled is
// recovered once; one error-disabled for another cause is left alone, and
// a port over its maximum gets the action.
TEST_F(PsLearn, TheReCheckRecoversOnlyAPortPortSecurityDisabled)
{
    set(IT_MAX, 2);
    set(IT_VIOL, PSEC_VIOL_MODE_COUNT);
    file(60, 1, PSEC_MAC_DYNAMIC);
    file(60, 2, PSEC_MAC_DYNAMIC);
    auto &dp = dpadbl::dp();
    struct {
        bytes errdis;
        size_t recovers;
    } rows[] = {{{1, 8}, 1}, {{1, 3}, 0}, {{0, 0}, 0}};
    for (auto &r : rows) {
        dp.calls.clear();
        dp.out_any[PSEC_OP_GET_ERRDIS] = r.errdis;
        EXPECT_EQ(qk_port_sec_scan_for_violation_per_interface(60), 0);
        EXPECT_EQ(dpadbl::calls_of(PSEC_OP_ERRDIS_PORT_UP).size(), r.recovers) << (int)r.errdis[1];
    }
    dp.calls.clear();
    dp.out_any[PSEC_OP_GET_ERRDIS] = {1, 8};
    dp.fail[PSEC_OP_GET_ERRDIS] = 4;
    EXPECT_EQ(qk_port_sec_scan_for_violation_per_interface(60), 0);
    dp.fail.clear();
    EXPECT_TRUE(dpadbl::calls_of(PSEC_OP_ERRDIS_PORT_UP).empty());
    set(IT_MAX, 1);
    EXPECT_EQ(qk_port_sec_scan_for_violation_per_interface(60), 1);
    EXPECT_EQ(viol_count(60), 1u);
    EXPECT_TRUE(dpadbl::calls_of(PSEC_OP_ERRDIS_PORT_UP).empty());
}

// A processing pass whose port-information request is refused goes on: the
// owed static MAC is installed.
TEST_F(PsLearn, APassWithoutThePortsInformationGoesOn)
{
    file(60, 1, PSEC_MAC_STATIC, VLAN, PSEC_MAC_OP_ADD);
    auto &dp = dpadbl::dp();
    int asked = 0;
    dp.answer = [&asked](const dpadbl::call &c, void *, uint32_t, void *, uint32_t, uint32_t *status) {
        if (c.opcode != PSEC_OP_GET_PORT_INFO || asked++ > 0)
            return false;
        *status = 4;
        return true;
    };
    EXPECT_EQ(qk_port_sec_process_flagged_entries_per_bd(60, VLAN, {1, 0, 0}), 0);
    dp.answer = nullptr;
    EXPECT_EQ(installs(), (std::vector<std::pair<int, int>>{{1, 0x09}}));
    EXPECT_EQ(node(60, 1)->mac_op, PSEC_MAC_OP_NONE);
}

// Of three owed MACs the second is secured on another host port: the first
// is installed, the action taken, the third left owed. A static MAC in a
// VLAN the port does not carry is tried once; a sticky one at every pass.
TEST_F(PsLearn, AProcessingPassStopsAtAMacSecuredElsewhereAndGivesUpAVlanNotCarried)
{
    set(IT_VIOL, PSEC_VIOL_MODE_COUNT);
    ASSERT_EQ(qk_port_sec_add_interface(61), 0);
    file(61, 2, PSEC_MAC_DYNAMIC);
    auto &dp = dpadbl::dp();
    dp.out[{PSEC_OP_GET_HOST_PORT_INFO, 61}] = host_port(4001);
    dp.out[{PSEC_OP_GET_HOST_PORT_INFO, 60}] = host_port(4002);
    for (uint8_t m : {1, 2, 3})
        file(60, m, PSEC_MAC_STATIC, VLAN, PSEC_MAC_OP_ADD);
    dp.calls.clear();
    EXPECT_EQ(qk_port_sec_process_flagged_entries_per_bd(60, VLAN, {1, 0, 0}), -1);
    EXPECT_EQ(installs(), (std::vector<std::pair<int, int>>{{1, 0x09}}));
    EXPECT_EQ(viol_count(60), 1u);
    EXPECT_EQ(node(60, 3)->mac_op, PSEC_MAC_OP_ADD);

    // VLAN 300 is not the port's access VLAN.
    file(60, 4, PSEC_MAC_STATIC, 300, PSEC_MAC_OP_ADD);
    file(60, 5, PSEC_MAC_STICKY, 300, PSEC_MAC_OP_NONE);
    dp.calls.clear();
    for (int pass = 0; pass < 2; pass++)
        EXPECT_EQ(qk_port_sec_process_flagged_entries_per_bd(60, 300, {1, 0, 0}), 0);
    EXPECT_TRUE(installs().empty());
    EXPECT_EQ(node(60, 4, 300)->mac_op, PSEC_MAC_OP_NONE);
    // Two passes: the static MAC's one VLAN check, the sticky one's two.
    EXPECT_EQ(dpadbl::calls_of(PSEC_OP_GET_PORT_INFO).size(), 2u + 3u);
    // A trunk carries the VLANs of its set, a private-VLAN port its primary.
    struct {
        uint8_t mode;
        bool in_set;
        uint16_t primary;
        size_t installed;
    } ports[] = {{1, true, 0, 1}, {1, false, 300, 0}, {3, false, 300, 1}, {2, false, 300, 1}, {3, false, 301, 0},
                 {4, true, 300, 0}};
    for (auto &p : ports) {
        bytes info = access_port(VLAN);
        info[24] = p.mode;
        info[36] = p.primary & 0xFF, info[37] = p.primary >> 8;
        dp.out_any[PSEC_OP_GET_PORT_INFO] = info;
        bytes set(516, 0);
        set[0] = 0x00, set[1] = 0x02;  // 512
        if (p.in_set)
            set[4 + 300 / 8] = 0x80 >> (300 % 8);
        dp.out_any[PSEC_OP_GET_PORT_VLANS] = set;
        node(60, 4, 300)->mac_op = PSEC_MAC_OP_ADD;
        dp.calls.clear();
        EXPECT_EQ(qk_port_sec_process_flagged_entries_per_bd(60, 300, {1, 0, 0}), 0);
        EXPECT_EQ(installs().size(), 2 * p.installed) << (int)p.mode << p.in_set << p.primary;  // with the sticky one
    }
    dp.out_any[PSEC_OP_GET_PORT_INFO] = access_port(VLAN);
    // A port that is down keeps the add owed.
    node(60, 4, 300)->mac_op = PSEC_MAC_OP_ADD;
    EXPECT_EQ(qk_port_sec_process_flagged_entries_per_bd(60, 300, {2, 0, 0}), 0);
    EXPECT_EQ(node(60, 4, 300)->mac_op, PSEC_MAC_OP_ADD);
}

// Flagging with delete spares a burnt-in static MAC; the pass then removes
// the other static MACs from both copies and leaves learnt ones.
TEST_F(PsLearn, FlaggingForDeleteSparesABurntInMac)
{
    file(60, 1, PSEC_MAC_STATIC, VLAN, PSEC_MAC_OP_NONE, 1);
    file(60, 2, PSEC_MAC_STATIC);
    file(60, 3, PSEC_MAC_DYNAMIC);
    file(60, 4, PSEC_MAC_STICKY);
    EXPECT_EQ(qk_port_sec_flag_mac_entries_per_bd(60, VLAN, PSEC_MAC_OP_DEL), 0);
    EXPECT_EQ(node(60, 1)->mac_op, PSEC_MAC_OP_NONE);
    EXPECT_EQ(node(60, 2)->mac_op, PSEC_MAC_OP_DEL);
    EXPECT_EQ(node(60, 3)->mac_op, PSEC_MAC_OP_NONE);
    intf->cfg.psec_enable = 0;  // nothing installed, only the delete
    EXPECT_EQ(qk_port_sec_process_flagged_entries_per_bd(60, VLAN, {1, 0, 0}), 0);
    EXPECT_NE(node(60, 1), nullptr);
    EXPECT_EQ(node(60, 2), nullptr);
    EXPECT_NE(node(60, 3), nullptr);
    EXPECT_EQ(removed(), (std::vector<int>{2}));
    EXPECT_EQ(qk_port_sec_flag_mac_entries_per_bd(60, VLAN + 1, PSEC_MAC_OP_ADD), -1);
    EXPECT_EQ(qk_port_sec_flag_mac_entries_per_bd(1040, VLAN, PSEC_MAC_OP_ADD), 0);
}

// Sticky learning switched on makes learnt MACs sticky, installed static and
// secure; static MACs stay; with the port down or port security disabled
// only the copy changes.
// Switched off, they are dynamic again, installed secure only.
TEST_F(PsLearn, TheStickyConversionRetypesLearntMacsAndInstallsThemWhileUp)
{
    file(60, 1, PSEC_MAC_DYNAMIC);
    file(60, 2, PSEC_MAC_STATIC);
    file(60, 3, PSEC_MAC_DYNAMIC, 200);
    EXPECT_EQ(qk_port_sec_flag_sticky_entries_per_interface(60, PSEC_MAC_STICKY, 0, 0), 0);
    EXPECT_EQ(node(60, 1)->mac_type, PSEC_MAC_STICKY);
    EXPECT_EQ(node(60, 2)->mac_type, PSEC_MAC_STATIC);
    EXPECT_EQ(node(60, 3, 200)->mac_type, PSEC_MAC_STICKY);
    auto got = installs();
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::pair<int, int>>{{1, 0x09}, {3, 0x09}}));
    dpadbl::dp().calls.clear();
    EXPECT_EQ(qk_port_sec_flag_sticky_entries_per_interface(60, PSEC_MAC_DYNAMIC, PPID, IFX), 0);
    got = installs();
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::pair<int, int>>{{1, 0x08}, {3, 0x08}}));
    dpadbl::dp().calls.clear();
    dpadbl::dp().out_any[PSEC_OP_GET_PORT_STATUS] = {2, 0, 0, 0, 0, 0};
    EXPECT_EQ(qk_port_sec_flag_sticky_entries_per_interface(60, PSEC_MAC_STICKY, 0, 0), 0);
    EXPECT_EQ(node(60, 1)->mac_type, PSEC_MAC_STICKY);
    EXPECT_TRUE(installs().empty());
    // Port security disabled: the copy changes, nothing is installed.
    dpadbl::dp().out_any[PSEC_OP_GET_PORT_STATUS] = {1, 0, 0, 0, 0, 0};
    intf->cfg.psec_enable = 0;
    EXPECT_EQ(qk_port_sec_flag_sticky_entries_per_interface(60, PSEC_MAC_DYNAMIC, 0, 0), 0);
    EXPECT_EQ(node(60, 1)->mac_type, PSEC_MAC_DYNAMIC);
    EXPECT_TRUE(installs().empty());
    EXPECT_EQ(qk_port_sec_flag_sticky_entries_per_interface(61, PSEC_MAC_STICKY, 0, 0), -1);
}

// A new static list: the same list on an up port deletes nothing and ends
// with every static MAC flagged for adding; a list without one MAC removes
// it from both copies; a MAC learnt dynamically becomes static; an empty
// list on a port without BD table fails and changes nothing. A private-VLAN
// secondary is replaced by its primary.
TEST_F(PsLearn, TheStaticReconciliationBringsThePortInLineWithTheList)
{
    set(IT_MAX, 10);
    auto make = [](std::vector<uint8_t> lasts) {
        size_t size = sizeof(port_sec_cdm_if_cfg_t) + lasts.size() * sizeof(port_sec_if_static_mac_t);
        auto *l = static_cast<port_sec_cdm_if_cfg_t *>(calloc(1, size));
        l->if_index = IFX;
        l->addr_cnt = (uint32_t)lasts.size();
        for (size_t i = 0; i < lasts.size(); i++) {
            l->addrs[i].bd = VLAN;
            memcpy(l->addrs[i].mac, learnt(60, lasts[i]).mac, 6);
        }
        return l;
    };
    // qk_ifindex_to_lltl of the list's index: port 60's vEth.
    if_index_t port = 0;
    if_index_lveth_init(&port, 0, 10, 0);
    port_sec_cdm_if_cfg_t *l = make({1, 2});
    l->if_index = port;
    intf->if_index = port;
    ASSERT_EQ(qk_int32hash_tbl_add(qk_interface_cfg_table, port, &intf), 0);
    EXPECT_EQ(qk_port_sec_process_static_mac_entries(l), 0);
    EXPECT_EQ(node(60, 1)->mac_type, PSEC_MAC_STATIC);
    EXPECT_EQ(node(60, 1)->mac_op, PSEC_MAC_OP_ADD);
    EXPECT_EQ(installs().size(), 2u);
    dpadbl::dp().calls.clear();
    EXPECT_EQ(qk_port_sec_process_static_mac_entries(l), 0);
    EXPECT_TRUE(removed().empty());
    EXPECT_EQ(node(60, 2)->mac_op, PSEC_MAC_OP_ADD);
    free(l);

    file(60, 3, PSEC_MAC_DYNAMIC);
    l = make({1, 3});
    l->if_index = port;
    dpadbl::dp().calls.clear();
    EXPECT_EQ(qk_port_sec_process_static_mac_entries(l), 0);
    EXPECT_EQ(node(60, 2), nullptr);
    EXPECT_EQ(removed(), (std::vector<int>{2}));
    EXPECT_EQ(node(60, 3)->mac_type, PSEC_MAC_STATIC);
    free(l);

    // A MAC of an isolated secondary VLAN 301 of primary 300 is filed under
    // 300, and the list names 300.
    qk_vlan_cfg secondary{};
    secondary.vlan_id = 301;
    secondary.type = QK_VLAN_TYPE_PVLAN_ISOLATED;
    qk_vlan_cfg *sp = &secondary;
    qk_int32hash_tbl_t *keep = qk_vlan_cfg_table;
    qk_vlan_cfg_table = qk_int32hash_tbl_create(qk_agent_heap, 16, nullptr, sizeof(void *), cfg_pool);
    ASSERT_EQ(qk_int32hash_tbl_add(qk_vlan_cfg_table, 301, &sp), 0);
    qk_pvlan_assoc_cfg_tbl[301].pri_vlan = 300;
    l = make({1, 3, 6});
    l->if_index = port;
    l->addrs[2].bd = 301;
    EXPECT_EQ(qk_port_sec_process_static_mac_entries(l), 0);
    qk_pvlan_assoc_cfg_tbl[301].pri_vlan = 0;
    qk_int32hash_tbl_destroy(qk_vlan_cfg_table);
    qk_vlan_cfg_table = keep;
    EXPECT_EQ(l->addrs[2].bd, 300u);
    ASSERT_NE(node(60, 6, 300), nullptr);
    EXPECT_EQ(node(60, 6, 300)->mac_type, PSEC_MAC_STATIC);
    EXPECT_EQ(node(60, 6, 301), nullptr);
    free(l);

    // A list over the port's maximum: the action, and -1.
    set(IT_MAX, 2);
    set(IT_VIOL, PSEC_VIOL_MODE_COUNT);
    l = make({1, 3, 5});
    l->if_index = port;
    EXPECT_EQ(qk_port_sec_process_static_mac_entries(l), -1);
    EXPECT_EQ(viol_count(60), 1u);
    free(l);

    l = make({});
    if_index_lveth_init(&port, 0, 12, 0);  // port 62: no record
    l->if_index = port;
    dpadbl::dp().calls.clear();
    EXPECT_EQ(qk_port_sec_process_static_mac_entries(l), -1);
    EXPECT_TRUE(dpadbl::calls_of(PSEC_OP_GET_PORT_STATUS).empty());
    free(l);
}

// Sticky MACs of VLAN 10 move to VLAN 20 and are installed there; burnt-in
// and other MACs stay in VLAN 10.
TEST_F(PsLearn, TheStickyMoveCarriesOnlyStickyMacs)
{
    dpadbl::dp().out_any[PSEC_OP_GET_PORT_INFO] = access_port(20);
    file(60, 1, PSEC_MAC_STICKY, 10);
    file(60, 2, PSEC_MAC_STICKY, 10);
    file(60, 3, PSEC_MAC_STICKY, 10, PSEC_MAC_OP_NONE, 1);
    file(60, 4, PSEC_MAC_DYNAMIC, 10);
    file(60, 5, PSEC_MAC_STATIC, 10);
    dpadbl::dp().calls.clear();
    EXPECT_EQ(qk_port_sec_move_sticky_mac_if_exist(10, 60, 20, {1, 0, 0}), 0);
    EXPECT_EQ(node(60, 1, 10), nullptr);
    EXPECT_EQ(node(60, 2, 10), nullptr);
    ASSERT_NE(node(60, 1, 20), nullptr);
    EXPECT_EQ(node(60, 1, 20)->mac_type, PSEC_MAC_STICKY);
    EXPECT_NE(node(60, 2, 20), nullptr);
    for (uint8_t m : {3, 4, 5})
        EXPECT_NE(node(60, m, 10), nullptr) << (int)m;
    EXPECT_EQ(removed(), (std::vector<int>{1, 2}));
    EXPECT_EQ(installs(), (std::vector<std::pair<int, int>>{{1, 0x09}, {2, 0x09}}));
    EXPECT_EQ(qk_port_sec_move_sticky_mac_if_exist(10, 60, 10, {1, 0, 0}), 0);
    EXPECT_EQ(qk_port_sec_move_sticky_mac_if_exist(30, 60, 20, {1, 0, 0}), -1);
}
