// The port-security configuration on the recording call channel: the parse
// of the supervisor's SAP 191 blobs into the records and the item each names,
// the global learning switch, the effective value of an item for a port and
// the command-API summary, and the items' change checks, copies and copies
// for the data path with what they do to the port's secure MACs.
#include <gtest/gtest.h>

#include <hsw/qk_cfg_dp.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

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

class PortSecCfg : public FwTest {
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
        cfg_pool = qk_int32hash_mempool_create("psec_cfg_test", sizeof(void *));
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
    qk_port_sec_mac_node_t *node(uint8_t last) { return qk_port_sec_get_mac_addr_node(LTL, VLAN, mac(last)); }
    // Last MAC bytes of the data path's calls of an operation (968 remove, 967 install).
    static std::vector<int> macs_of(uint16_t op)
    {
        std::vector<int> out;
        for (auto &c : dpadbl::calls_of(op))
            if (c.in.size() >= 22)
                out.push_back(c.in[21]);
        return out;
    }
    // The parse of one blob for an interface (or profile) record; the item named.
    int parse(const bytes &blob, qk_interface_cfg *rec, uint32_t *item, uint8_t cmd = CDM_OID_OP_ADD)
    {
        cdm_od_op_t op{};
        op.cmd = cmd;
        op.oid.type = CDM_OID_TYPE_INTF;
        qk_cfg_holder h{0, 0, rec};
        int rc = qk_parse_port_sec_config(blob.data(), (uint32_t)blob.size(), &op, &h);
        *item = h.cfg_type;
        return rc;
    }
    static bytes key(uint8_t k) { return {k}; }
};

}  // namespace

// Each command key fills its setting and names its item; an enable of 0
// names none and still parses.
TEST_F(PortSecCfg, EachCommandFillsItsSettingAndNamesItsItem)
{
    struct {
        bytes blob;
        uint32_t item;
        uint32_t qk_prof_intf_cfg::*u32 = nullptr;
        uint8_t qk_prof_intf_cfg::*u8 = nullptr;
        uint16_t qk_prof_intf_cfg::*u16 = nullptr;
        uint32_t want = 0;
    } rows[] = {
        {tlv16({{1, key(1)}, {2, {1}}}), 59, nullptr, &qk_prof_intf_cfg::psec_enable, nullptr, 1},
        {tlv16({{1, key(1)}, {2, {0}}}), 0, nullptr, &qk_prof_intf_cfg::psec_enable, nullptr, 0},
        {tlv16({{1, key(2)}, {3, be(0x10007)}, {4, be(0)}}), 60, nullptr, nullptr, &qk_prof_intf_cfg::ps_max_count, 7},
        {tlv16({{1, key(3)}, {5, {2}}}), 61, nullptr, &qk_prof_intf_cfg::ps_viol_mode, nullptr, 2},
        {tlv16({{1, key(5)}, {26, {2}}}), 62, nullptr, &qk_prof_intf_cfg::ps_aging_type, nullptr, 2},
        {tlv16({{1, key(6)}, {27, be(30)}}), 63, &qk_prof_intf_cfg::ps_aging_time, nullptr, nullptr, 30},
        {tlv16({{1, key(7)}, {28, {1}}}), 65, nullptr, &qk_prof_intf_cfg::sticky_flag, nullptr, 1},
    };
    for (auto &r : rows) {
        SCOPED_TRACE(r.item);
        qk_interface_cfg rec{};
        rec.if_index = ifx;
        uint32_t item = 99;
        log_capture cap;
        EXPECT_EQ(parse(r.blob, &rec, &item), 0);
        EXPECT_EQ(item, r.item);
        uint32_t got = r.u32 ? rec.cfg.*r.u32 : r.u8 ? rec.cfg.*r.u8 : rec.cfg.*r.u16;
        EXPECT_EQ(got, r.want);
        if (r.item == 0) {
            EXPECT_TRUE(log_capture::has("qk_parse_prof_intf_port_sec_cfg: Non true value seen. Incorrect\n"));
        }
    }
    // The object's port has a record now.
    EXPECT_NE(qk_port_sec_get_mac_hash_node(LTL), nullptr);
}

// A per-VLAN maximum goes into the list (a second one for the VLAN replaces
// it) and leaves the port's maximum alone.
TEST_F(PortSecCfg, AVlanMaximumIsAListEntry)
{
    qk_interface_cfg rec{};
    rec.if_index = ifx;
    rec.cfg.ps_max_count = 9;
    uint32_t item = 0;
    ASSERT_EQ(parse(tlv16({{1, key(2)}, {3, be(3)}, {4, be(5)}}), &rec, &item), 0);
    EXPECT_EQ(item, 60u);
    ASSERT_EQ(parse(tlv16({{1, key(2)}, {3, be(4)}, {4, be(5)}}), &rec, &item), 0);
    EXPECT_EQ(rec.cfg.ps_max_count, 9);
    EXPECT_EQ(qk_int32_list_count(&rec.cfg.ps_vlan_max_list), 1u);
    uint32_t max = 0;
    ASSERT_EQ(qk_int32_list_get_data(&rec.cfg.ps_vlan_max_list, 5, &max), 1);
    EXPECT_EQ(max, 4u);
    qk_int32_list_destroy(&rec.cfg.ps_vlan_max_list);
}

// Twelve static MACs keep the first ten (an info line says so); none still
// names the item.
TEST_F(PortSecCfg, StaticMacsKeepTheFirstTen)
{
    port_sec_cdm_if_cfg_t *cmd =
        static_cast<port_sec_cdm_if_cfg_t *>(calloc(1, sizeof(port_sec_cdm_if_cfg_t) + 12 * sizeof(port_sec_if_static_mac_t)));
    cmd->cmd_key = 4;
    cmd->if_index = ifx;
    cmd->addr_cnt = 12;
    for (uint32_t i = 0; i < 12; i++) {
        cmd->addrs[i].bd = VLAN + i;
        memcpy(cmd->addrs[i].mac, mac((uint8_t)i), 6);
    }
    void *tlv = nullptr;
    uint32_t blen = 0, len = 0;
    ASSERT_EQ(port_sec_cdm_if_cfg_to_tlv(cmd, &tlv, &blen, 0, &len, 0), 0);
    qk_interface_cfg rec{};
    rec.if_index = ifx;
    uint32_t item = 0;
    {
        log_capture cap;
        ASSERT_EQ(parse(bytes((uint8_t *)tlv, (uint8_t *)tlv + len), &rec, &item), 0);
        EXPECT_EQ(log_capture::level("qk_parse_prof_intf_port_sec_cfg: Static mac count (12) exceeds MAX (10).\n"),
                  QKDEBUG_INFO);
    }
    EXPECT_EQ(item, 64u);
    EXPECT_EQ(rec.cfg.static_mac_count, 10);
    EXPECT_EQ(rec.cfg.static_macs[9].bd, VLAN + 9);
    EXPECT_EQ(rec.cfg.static_macs[9].mac[5], 9);
    tlvu_free(tlv);
    cmd->addr_cnt = 0;
    tlv = nullptr;
    ASSERT_EQ(port_sec_cdm_if_cfg_to_tlv(cmd, &tlv, &blen, 0, &len, 0), 0);
    ASSERT_EQ(parse(bytes((uint8_t *)tlv, (uint8_t *)tlv + len), &rec, &item), 0);
    EXPECT_EQ(item, 64u);
    EXPECT_EQ(rec.cfg.static_mac_count, 0);
    tlvu_free(tlv);
    free(cmd);
}

// The global object: added (whatever its value) it stops learning on every
// secure port, deleted it restarts it; the errors of the parse.
TEST_F(PortSecCfg, TheGlobalObjectSwitchesLearningAndBadCallsAreRefused)
{
    cdm_od_op_t op{};
    qk_interface_cfg rec{};
    qk_cfg_holder h{0, 0, &rec};
    auto dsm = [] {
        std::vector<uint32_t> v;
        for (auto &c : dpadbl::calls_of(PSEC_OP_SET_DSM_ALL))
            v.push_back(c.in.size() >= 4 ? c.in[0] : 99);
        return v;
    };
    op.oid.type = CDM_OID_TYPE_GLOBAL;
    op.cmd = CDM_OID_OP_ADD;
    bytes g = tlv16({{23, be(0)}});
    dpadbl::dp().calls.clear();
    EXPECT_EQ(qk_parse_port_sec_config(g.data(), (uint32_t)g.size(), &op, &h), 0);
    EXPECT_EQ(dsm(), (std::vector<uint32_t>{0}));
    op.cmd = CDM_OID_OP_DEL;
    EXPECT_EQ(qk_parse_port_sec_config(nullptr, 0, &op, &h), 0);
    EXPECT_EQ(dsm(), (std::vector<uint32_t>{0, 1}));
    op.cmd = CDM_OID_OP_ADD;
    EXPECT_EQ(qk_parse_port_sec_config(nullptr, 0, &op, &h), (int)CDM_ERR_INVALID_ARG);
    op.cmd = CDM_OID_OP_NOP;
    EXPECT_EQ(qk_parse_port_sec_config(g.data(), (uint32_t)g.size(), &op, &h), -1);
    EXPECT_EQ(dsm().size(), 2u);

    bytes en = tlv16({{1, key(1)}, {2, {1}}});
    op.cmd = CDM_OID_OP_ADD;
    op.oid.type = CDM_OID_TYPE_NETWORK;
    EXPECT_EQ(qk_parse_port_sec_config(en.data(), (uint32_t)en.size(), &op, &h), 0);
    EXPECT_EQ(h.cfg_type, 0u);
    EXPECT_EQ(rec.cfg.psec_enable, 0);
    op.oid.type = CDM_OID_TYPE_INTF;
    EXPECT_EQ(qk_parse_port_sec_config(nullptr, 0, &op, &h), (int)CDM_ERR_INVALID_ARG);
    EXPECT_EQ(qk_parse_port_sec_config(en.data(), (uint32_t)en.size(), nullptr, &h), (int)CDM_ERR_INVALID_ARG);
    EXPECT_EQ(qk_parse_port_sec_config(en.data(), (uint32_t)en.size(), &op, nullptr), (int)CDM_ERR_INVALID_ARG);
    bytes unknown = tlv16({{1, key(9)}, {2, {1}}});
    EXPECT_EQ(qk_parse_port_sec_config(unknown.data(), (uint32_t)unknown.size(), &op, &h), -1);
    qk_cfg_holder empty{0, 0, nullptr};
    EXPECT_EQ(qk_parse_port_sec_config(en.data(), (uint32_t)en.size(), &op, &empty), -1);
    EXPECT_EQ(h.cfg_type, 0u);
}

// An item's effective value: the interface record's when it carries the
// item, else the profile's, else the default; the enable answers 1 while an
// enable is in progress; the command-API summary in the data path's flags.
TEST_F(PortSecCfg, TheEffectiveValueComesFromTheOverrideThenTheProfile)
{
    qk_port_sec_cfg_val_t v{};
    prof->present[60] = 1;
    prof->cfg.ps_max_count = 8;
    intf->cfg.ps_max_count = 4;
    ASSERT_EQ(qk_port_sec_get_cfg_specified(PPID, ifx, 60, &v), 0);
    EXPECT_EQ(v.max, 4);
    intf->present[60] = 0;
    ASSERT_EQ(qk_port_sec_get_cfg_specified(PPID, ifx, 60, &v), 0);
    EXPECT_EQ(v.max, 8);
    prof->present[60] = 0;
    ASSERT_EQ(qk_port_sec_get_cfg_specified(PPID, ifx, 60, &v), 0);
    EXPECT_EQ(v.max, 1);
    EXPECT_EQ(qk_port_sec_get_cfg_specified(PPID, ifx, 60, nullptr), -1);

    EXPECT_EQ(qk_port_sec_is_ps_enabled(LTL), 0);
    enable_in_progress = 1;
    EXPECT_EQ(qk_port_sec_is_ps_enabled(LTL), 1);
    prof->present[59] = 1;  // the profile carries it, off
    EXPECT_EQ(qk_port_sec_is_ps_enabled(LTL), 0);
    intf->present[59] = 1;
    intf->cfg.psec_enable = 1;
    {
        log_capture cap;  // the profile's presence is logged also when the override decides
        EXPECT_EQ(qk_port_sec_is_ps_enabled(LTL), 1);
        EXPECT_TRUE(log_capture::has("qk_port_sec_is_ps_enabled: cfg_type = 59, prof->config_present[cfg_type] = 1\n"));
    }
    enable_in_progress = 0;

    qk_port_sec_data_t d{};
    d.if_index = ifx;
    ASSERT_EQ(qk_get_port_sec_data(LTL, &d), 0);
    EXPECT_EQ(d.aging_flags, 0x04);
    EXPECT_EQ(d.sticky_flags, 0);
    EXPECT_EQ(d.max_addr, 1);
    prof->present[62] = prof->present[63] = prof->present[65] = 1;
    prof->cfg.ps_aging_type = 2;
    prof->cfg.ps_aging_time = 45;
    prof->cfg.sticky_flag = 1;
    ASSERT_EQ(qk_get_port_sec_data(LTL, &d), 0);
    EXPECT_EQ(d.aging_flags, 0x08);
    EXPECT_EQ(d.aging_time, 45u);
    EXPECT_EQ(d.sticky_flags, 0x20);
    EXPECT_EQ(qk_get_port_sec_data(LTL, nullptr), -1);
}

// A value item's outcome lines name the check's call site and the item.
TEST_F(PortSecCfg, AValueCheckLogsItsOutcomeWithTheItemsName)
{
    qk_interface_cfg stored{}, next{};
    stored.present[63] = next.present[63] = 1;
    stored.cfg.ps_aging_time = next.cfg.ps_aging_time = 5;
    qk_cfg_holder h{63, 0, &next};
    auto line = [](const std::string &tail) {
        return std::any_of(lines.begin(), lines.end(), [&](const std::string &l) {
            const std::string head = "qk_port_sec_aging_time_cfg_change(";
            return l.compare(0, head.size(), head) == 0 && l.size() > tail.size() &&
                   l.compare(l.size() - tail.size(), tail.size(), tail) == 0 &&
                   l.find("): QK_PORT_SEC_AGING_TIME(") != std::string::npos;
        });
    };
    log_capture cap;
    ASSERT_EQ(qk_port_sec_aging_time_cfg_change(CDM_OID_TYPE_INTF, &stored, &h), 0);
    EXPECT_TRUE(line("QK_PORT_SEC_AGING_TIME(no change)\n"));
    EXPECT_EQ(next.config_change[63], 0);
    next.present[63] = 0;
    ASSERT_EQ(qk_port_sec_aging_time_cfg_change(CDM_OID_TYPE_INTF, &stored, &h), 0);
    EXPECT_TRUE(line("QK_PORT_SEC_AGING_TIME(QK_CFG_OPER_DEL)\n"));
    stored.present[63] = 0;
    next.present[63] = 1;
    ASSERT_EQ(qk_port_sec_aging_time_cfg_change(CDM_OID_TYPE_INTF, &stored, &h), 0);
    EXPECT_TRUE(line("QK_PORT_SEC_AGING_TIME(QK_CFG_OPER_ADD)\n"));
    EXPECT_EQ(qk_port_sec_en_dis_cfg_change(4, &stored, &h), -1);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string &l) {
        return l.rfind("qk_port_sec_en_dis_cfg_change(", 0) == 0 && l != "qk_port_sec_en_dis_cfg_change(4): Invalid oid type\n" &&
               l.size() > 20 && l.compare(l.size() - 20, 20, "): Invalid oid type\n") == 0;
    })) << "the call site, not the kind";
}

// The maximum is removed only when the per-VLAN maxima go and no port
// maximum comes; every other arrival is a change.
TEST_F(PortSecCfg, TheMaximumIsRemovedOnlyWithItsVlanMaximaGone)
{
    struct {
        bool old_list, new_list;
        uint16_t new_max;
        uint8_t want;
    } rows[] = {
        {true, false, 0, QK_CFG_OPER_DEL},
        {true, false, 3, QK_CFG_OPER_ADD},
        {true, true, 0, QK_CFG_OPER_ADD},
        {false, false, 0, QK_CFG_OPER_ADD},
    };
    for (auto &r : rows) {
        qk_interface_cfg stored{}, next{};
        qk_int32_list_create_data(&stored.cfg.ps_vlan_max_list, 4, nullptr);
        qk_int32_list_create_data(&next.cfg.ps_vlan_max_list, 4, nullptr);
        uint32_t m = 2;
        if (r.old_list)
            qk_int32_list_add_data(&stored.cfg.ps_vlan_max_list, 10, &m);
        if (r.new_list)
            qk_int32_list_add_data(&next.cfg.ps_vlan_max_list, 10, &m);
        next.cfg.ps_max_count = r.new_max;
        qk_cfg_holder h{60, 0, &next};
        EXPECT_EQ(qk_port_sec_max_sec_addr_cfg_change(CDM_OID_TYPE_INTF, &stored, &h), 0);
        EXPECT_EQ(next.config_change[60], r.want) << r.old_list << r.new_list << r.new_max;
        qk_int32_list_destroy(&stored.cfg.ps_vlan_max_list);
        qk_int32_list_destroy(&next.cfg.ps_vlan_max_list);
    }
    qk_interface_cfg next{};
    qk_cfg_holder h{60, 0, &next};
    EXPECT_EQ(qk_port_sec_max_sec_addr_cfg_change(CDM_OID_TYPE_INTF, nullptr, &h), 0);
    EXPECT_EQ(next.config_change[60], QK_CFG_OPER_ADD);
}

// The copies: an add takes the new value, a removal the default, any other
// change byte nothing; the maximum's copy replaces the per-VLAN maxima.
TEST_F(PortSecCfg, CopiesTakeTheValueOrTheDefault)
{
    qk_interface_cfg stored{}, next{};
    stored.if_index = next.if_index = ifx;
    stored.cfg = {};
    stored.cfg.psec_enable = 1;
    stored.cfg.ps_max_count = 5;
    stored.cfg.ps_viol_mode = 2;
    stored.cfg.ps_aging_type = 2;
    stored.cfg.ps_aging_time = 9;
    stored.cfg.sticky_flag = 1;
    stored.cfg.static_mac_count = 3;
    next.cfg.psec_enable = 1;
    next.cfg.ps_max_count = 6;
    next.cfg.ps_viol_mode = 1;
    next.cfg.ps_aging_type = 2;
    next.cfg.ps_aging_time = 11;
    next.cfg.static_mac_count = 2;
    for (uint32_t i = 59; i <= 64; i++)
        next.config_change[i] = 7;  // not an operation: nothing copied
    qk_copy_port_sec_en_dis_cfg_change(CDM_OID_TYPE_INTF, &stored, &next);
    qk_copy_port_sec_aging_time_cfg_change(CDM_OID_TYPE_INTF, &stored, &next);
    EXPECT_EQ(stored.cfg.ps_aging_time, 9u);
    for (uint32_t i = 59; i <= 65; i++)
        next.config_change[i] = QK_CFG_OPER_ADD;
    qk_copy_port_sec_aging_time_cfg_change(CDM_OID_TYPE_INTF, &stored, &next);
    qk_copy_port_sec_static_mac_addr_cfg_change(CDM_OID_TYPE_INTF, &stored, &next);
    EXPECT_EQ(stored.cfg.ps_aging_time, 11u);
    EXPECT_EQ(stored.cfg.static_mac_count, 2);
    for (uint32_t i = 59; i <= 65; i++)
        next.config_change[i] = QK_CFG_OPER_DEL;
    qk_copy_port_sec_en_dis_cfg_change(CDM_OID_TYPE_INTF, &stored, &next);
    qk_copy_port_sec_max_sec_addr_cfg_change(CDM_OID_TYPE_INTF, &stored, &next);
    qk_copy_port_sec_viol_mode_cfg_change(CDM_OID_TYPE_INTF, &stored, &next);
    qk_copy_port_sec_aging_type_cfg_change(CDM_OID_TYPE_INTF, &stored, &next);
    qk_copy_port_sec_aging_time_cfg_change(CDM_OID_TYPE_INTF, &stored, &next);
    qk_copy_port_sec_static_mac_addr_cfg_change(CDM_OID_TYPE_INTF, &stored, &next);
    qk_copy_port_sec_sticky_mac_cfg_change(CDM_OID_TYPE_INTF, &stored, &next);
    EXPECT_EQ(stored.cfg.psec_enable, 0);
    EXPECT_EQ(stored.cfg.ps_max_count, 1);
    EXPECT_EQ(stored.cfg.ps_viol_mode, 0);
    EXPECT_EQ(stored.cfg.ps_aging_type, 1);
    EXPECT_EQ(stored.cfg.ps_aging_time, 0u);
    EXPECT_EQ(stored.cfg.static_mac_count, 0);
    EXPECT_EQ(stored.cfg.sticky_flag, 0);
    EXPECT_EQ(qk_copy_port_sec_viol_mode_cfg_change(CDM_OID_TYPE_INTF, nullptr, &next), -1);
    EXPECT_EQ(qk_copy_port_sec_viol_mode_cfg_change(5, &stored, &next), -1);

    // The per-VLAN maxima: the applied list becomes the new one, which empties.
    uint32_t m = 2;
    qk_int32_list_create_data(&stored.cfg.ps_vlan_max_list, 4, nullptr);
    qk_int32_list_create_data(&next.cfg.ps_vlan_max_list, 4, nullptr);
    qk_int32_list_add_data(&stored.cfg.ps_vlan_max_list, 10, &m);
    m = 3;
    qk_int32_list_add_data(&next.cfg.ps_vlan_max_list, 20, &m);
    next.config_change[60] = QK_CFG_OPER_ADD;
    ASSERT_EQ(qk_copy_port_sec_max_sec_addr_cfg_change(CDM_OID_TYPE_INTF, &stored, &next), 0);
    EXPECT_EQ(stored.cfg.ps_max_count, 6);
    EXPECT_EQ(qk_int32_list_count(&stored.cfg.ps_vlan_max_list), 1u);
    EXPECT_EQ(qk_int32_list_get_data(&stored.cfg.ps_vlan_max_list, 20, &m), 1);
    EXPECT_EQ(m, 3u);
    EXPECT_EQ(qk_int32_list_count(&next.cfg.ps_vlan_max_list), 0u);
    qk_int32_list_destroy(&stored.cfg.ps_vlan_max_list);
    qk_int32_list_destroy(&next.cfg.ps_vlan_max_list);
}

// The copies for the data path write their bytes of the download record.
TEST_F(PortSecCfg, TheDownloadRecordCarriesEnableAgingAndTheStaticCount)
{
    auto *dp = new qk_cfg_for_dp_t{};
    qk_interface_cfg rec{};
    rec.if_index = ifx;
    rec.cfg.psec_enable = 1;
    rec.cfg.ps_aging_type = 2;
    rec.cfg.ps_aging_time = 0x01020304;
    rec.cfg.static_mac_count = 0;
    enable_in_progress = 1;
    ASSERT_EQ(qk_copy_port_sec_en_dis_cfg(CDM_OID_TYPE_INTF, dp, &rec), 0);
    EXPECT_EQ(enable_in_progress, 0u);
    ASSERT_EQ(qk_copy_port_sec_aging_type_cfg(CDM_OID_TYPE_INTF, dp, &rec), 0);
    ASSERT_EQ(qk_copy_port_sec_aging_time_cfg(CDM_OID_TYPE_INTF, dp, &rec), 0);
    const uint8_t *b = reinterpret_cast<const uint8_t *>(dp);
    EXPECT_EQ(b[10206], 1);
    EXPECT_EQ(b[10207], 2);
    EXPECT_EQ(b[10210], 4);
    EXPECT_EQ(b[10213], 1);
    EXPECT_EQ(qk_copy_port_sec_aging_time_cfg(9, dp, &rec), -1);
    EXPECT_EQ(qk_copy_port_sec_aging_time_cfg(CDM_OID_TYPE_INTF, nullptr, &rec), -1);
    delete dp;
}

// Switching the enable on installs the port's owed static MACs while the
// applied records do not show it yet; removing it forgets the learnt MACs,
// takes every secure MAC out of the data path and owes the static ones again.
TEST_F(PortSecCfg, TheEnableInstallsOwedMacsAndItsRemovalForgetsLearntOnes)
{
    ASSERT_EQ(qk_port_sec_add_interface(LTL), 0);
    file(2, PSEC_MAC_STATIC, PSEC_MAC_OP_ADD);
    qk_interface_cfg stored{}, next{};
    stored.if_index = next.if_index = ifx;
    next.present[59] = 1;
    next.cfg.psec_enable = 1;
    qk_cfg_holder h{59, 0, &next};
    dpadbl::dp().calls.clear();
    ASSERT_EQ(qk_port_sec_en_dis_cfg_change(CDM_OID_TYPE_INTF, &stored, &h), 0);
    EXPECT_EQ(next.config_change[59], QK_CFG_OPER_ADD);
    EXPECT_EQ(enable_in_progress, 1u);
    EXPECT_EQ(macs_of(PSEC_OP_ADD_SWBD_FT_ENTRY), (std::vector<int>{2}));
    ASSERT_NE(node(2), nullptr);
    EXPECT_EQ(node(2)->mac_op, PSEC_MAC_OP_NONE);

    // Both carry it: nothing.
    stored.present[59] = 1;
    next.config_change[59] = 0;
    dpadbl::dp().calls.clear();
    ASSERT_EQ(qk_port_sec_en_dis_cfg_change(CDM_OID_TYPE_INTF, &stored, &h), 0);
    EXPECT_EQ(next.config_change[59], 0);
    EXPECT_TRUE(dpadbl::dp().calls.empty());

    // Removed.
    file(1, PSEC_MAC_DYNAMIC);
    file(3, PSEC_MAC_STICKY);
    next.present[59] = 0;
    dpadbl::dp().calls.clear();
    ASSERT_EQ(qk_port_sec_en_dis_cfg_change(CDM_OID_TYPE_INTF, &stored, &h), 0);
    EXPECT_EQ(next.config_change[59], QK_CFG_OPER_DEL);
    EXPECT_EQ(node(1), nullptr);
    ASSERT_NE(node(2), nullptr);
    EXPECT_EQ(node(2)->mac_op, PSEC_MAC_OP_ADD);
    EXPECT_NE(node(3), nullptr);
    auto gone = macs_of(PSEC_OP_DEL_SWBD_FT_ENTRY);
    std::sort(gone.begin(), gone.end());
    EXPECT_EQ(gone, (std::vector<int>{1, 2, 3}));
}

// A profile's first enable processes its member ports; a profile's static
// list is refused by the change check.
TEST_F(PortSecCfg, AProfilesEnableReachesItsMembersAndItsStaticListIsRefused)
{
    ASSERT_EQ(qk_port_sec_add_interface(LTL), 0);
    file(2, PSEC_MAC_STATIC, PSEC_MAC_OP_ADD);
    qk_profile_cfg next{};
    next.pp_id = PPID;
    next.present[59] = next.present[64] = 1;
    qk_cfg_holder h{59, 0, &next};
    dpadbl::dp().calls.clear();
    ASSERT_EQ(qk_port_sec_en_dis_cfg_change(CDM_OID_TYPE_PROFILE, nullptr, &h), 0);
    EXPECT_EQ(enable_in_progress, 1u);
    EXPECT_EQ(macs_of(PSEC_OP_ADD_SWBD_FT_ENTRY), (std::vector<int>{2}));
    h.cfg_type = 64;
    EXPECT_EQ(qk_port_sec_static_mac_addr_cfg_change(CDM_OID_TYPE_PROFILE, nullptr, &h), -1);
    EXPECT_EQ(next.config_change[64], 0);
}

// The static list gone from an override (its change check) or the override
// deleted: the port's static MACs leave both copies, a burnt-in one stays.
TEST_F(PortSecCfg, TheStaticListGoneDeletesTheStaticMacs)
{
    for (int pass = 0; pass < 2; pass++) {
        SCOPED_TRACE(pass);
        ASSERT_EQ(qk_port_sec_add_interface(LTL), 0);
        file(1, PSEC_MAC_DYNAMIC);
        file(2, PSEC_MAC_STATIC);
        file(4, PSEC_MAC_STATIC, PSEC_MAC_OP_NONE, 1);
        dpadbl::dp().calls.clear();
        if (pass == 0) {
            qk_interface_cfg stored{}, next{};
            stored.if_index = next.if_index = ifx;
            stored.present[64] = 1;
            qk_cfg_holder h{64, 0, &next};
            ASSERT_EQ(qk_port_sec_static_mac_addr_cfg_change(CDM_OID_TYPE_INTF, &stored, &h), 0);
            EXPECT_EQ(next.config_change[64], QK_CFG_OPER_DEL);
        } else {
            ASSERT_EQ(qk_port_sec_handle_int_cfg_change(LTL), 0);
        }
        EXPECT_EQ(node(2), nullptr);
        EXPECT_NE(node(1), nullptr);
        EXPECT_NE(node(4), nullptr);
        EXPECT_EQ(macs_of(PSEC_OP_DEL_SWBD_FT_ENTRY), (std::vector<int>{2}));
        ASSERT_EQ(qk_port_sec_det_hdlr(nullptr, nullptr, nullptr, LTL), 0);
    }
}

// Sticky learning switched on turns the port's learnt MACs into sticky ones;
// a sticky value of 0 leaves them learnt, as its removal turns them back.
TEST_F(PortSecCfg, StickyOnTurnsLearntMacsSticky)
{
    struct {
        uint8_t oper, value, want;
    } rows[] = {
        {QK_CFG_OPER_ADD, 1, PSEC_MAC_STICKY},
        {QK_CFG_OPER_ADD, 0, PSEC_MAC_DYNAMIC},
    };
    for (auto &r : rows) {
        ASSERT_EQ(qk_port_sec_add_interface(LTL), 0);
        file(1, PSEC_MAC_DYNAMIC);
        qk_interface_cfg stored{}, next{};
        stored.if_index = next.if_index = ifx;
        next.cfg.sticky_flag = r.value;
        next.config_change[65] = r.oper;
        ASSERT_EQ(qk_copy_port_sec_sticky_mac_cfg_change(CDM_OID_TYPE_INTF, &stored, &next), 0);
        EXPECT_EQ(stored.cfg.sticky_flag, r.value);
        ASSERT_NE(node(1), nullptr);
        EXPECT_EQ(node(1)->mac_type, r.want) << (int)r.value;
        ASSERT_EQ(qk_port_sec_det_hdlr(nullptr, nullptr, nullptr, LTL), 0);
    }
}

// The static list's copy for the data path writes the count and brings the
// port's static MACs in line with the list; a profile has none.
TEST_F(PortSecCfg, TheStaticListsCopyFilesItsMacs)
{
    intf->present[59] = 1;
    intf->cfg.psec_enable = 1;
    ASSERT_EQ(qk_port_sec_add_interface(LTL), 0);
    auto *dp = new qk_cfg_for_dp_t{};
    qk_interface_cfg rec{};
    rec.if_index = ifx;
    rec.cfg.static_mac_count = 2;
    rec.cfg.static_macs[0] = {VLAN, {0x02, 0, 0, 0x72, 0, 5}};
    rec.cfg.static_macs[1] = {VLAN, {0x02, 0, 0, 0x72, 0, 6}};
    ASSERT_EQ(qk_copy_port_sec_static_mac_addr_cfg(CDM_OID_TYPE_INTF, dp, &rec), 0);
    EXPECT_EQ(reinterpret_cast<const uint8_t *>(dp)[10214], 2);
    ASSERT_NE(node(5), nullptr);
    EXPECT_EQ(node(5)->mac_type, PSEC_MAC_STATIC);
    EXPECT_NE(node(6), nullptr);
    intf->present[59] = 0;  // the reconciliation refuses a port without port security
    EXPECT_EQ(qk_copy_port_sec_static_mac_addr_cfg(CDM_OID_TYPE_INTF, dp, &rec), -1);
    qk_profile_cfg p{};
    p.cfg.static_mac_count = 3;
    EXPECT_EQ(qk_copy_port_sec_static_mac_addr_cfg(CDM_OID_TYPE_PROFILE, dp, &p), 0);
    EXPECT_EQ(reinterpret_cast<const uint8_t *>(dp)[10214], 2);
    delete dp;
}
