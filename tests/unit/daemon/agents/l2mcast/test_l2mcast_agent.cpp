// The L2 multicast agent on the recording call channel: its start, the
// configuration of service access point 312, the group and statistics
// answers and notifications to the supervisor, and the KNP announcer.
#include <gtest/gtest.h>

#include <cstring>

#include "agents/l2mcast/igmp_cfg.h"
#include "agents/bd/qk_bdagent.h"
#include "agents/cdm/qk_cdm_cfg.h"
#include "codec/cfg_items_msgs.h"
#include "core/dpa_agents.h"
#include "core/dpa_hswcmd_ops.h"
#include "framework/qk_cpminfo_api.h"
#include "agents/knp/qk_knp_agent.h"
#include "l2mcast_env.h"
#include "tlvu.h"

using namespace mct;
using namespace fwt;

namespace {

constexpr uint32_t G1 = 0xEF010101;

class Agent : public McTest {
protected:
    // Parses one object of service access point 312.
    int parse(uint8_t type, uint32_t id, uint8_t cmd, const bytes &blob, qk_cfg_holder *h = nullptr)
    {
        qk_cfg_holder local{};
        cdm_od_op_t op{};
        op.cmd = cmd;
        op.oid.type = type;
        op.oid.id.num = id;
        return qk_parse_igmp_snp_config(blob.empty() ? nullptr : blob.data(), (uint32_t)blob.size(), &op,
                                        h ? h : &local);
    }
    template <typename T, typename F>
    static bytes encode32(const T &m, F to_tlv)
    {
        void *buf = nullptr;
        uint32_t len = 0, enc = 0;
        EXPECT_EQ(to_tlv(&m, &buf, &len, 0, &enc, 0), 0);
        bytes b((uint8_t *)buf, (uint8_t *)buf + enc);
        tlvu_free(buf);
        return b;
    }
    bytes vlan_blob(uint32_t word, uint16_t lmqi)
    {
        igmp_snoop_vlan_cfg_t m{};
        m.cfg = word;
        m.lmqi = lmqi;
        return encode32(m, igmp_snoop_vlan_cfg_to_tlv);
    }
    std::vector<uint8_t> snp(uint32_t v)
    {
        qk_vlan_cfg *e = nullptr;
        qk_get_vlan_config(v, &e);
        EXPECT_NE(e, nullptr);
        const qk_vlan_igmp_snp_cfg &c = e->igmp_snp_cfg;
        return {c.enabled, c.ll_grp_supp, c.fast_leave, c.expl_tracking, c.last_mbr_query_int};
    }
    // Runs a supervisor request; the answer's payload.
    bytes request(uint32_t opcode, const bytes &payload)
    {
        sends().clear();
        qk_hzq_req_t req = req_of(rx_frame(hzq(opcode, 1, payload)));
        qk_agent_process_msg(&req);
        EXPECT_EQ(sends().size(), 1u);
        if (sends().empty())
            return {};
        const bytes &m = sends().back().msg;
        return bytes(m.begin() + 44, m.end());
    }
    bytes group_req(uint32_t vlan, uint32_t group, uint32_t kind, uint32_t token = 77)
    {
        hsw_agents_snoop_offload_info_req_t r{};
        r.token = token, r.vlan = vlan, r.group = group, r.oper = kind;
        return request(HZQ_OPC_IGMP_GROUP_INFO_REQ, encode32(r, hsw_agents_snoop_offload_info_req_to_tlv));
    }
    static hsw_agents_snoop_offload_group_payld_t *groups_of(const bytes &b)
    {
        hsw_agents_snoop_offload_group_payld_t *p = nullptr;
        EXPECT_EQ(hsw_agents_snoop_offload_group_payld_to_struct(&p, b.data(), (int)b.size(), 0), 0);
        return p;
    }
    void general_query(uint32_t ltl = 18) { deliver(ltl, 10, packet(0x0A00000A, query(0, 100))); }
};

TEST_F(Agent, StartsWithDefaultsAndCleansTheDataPath)
{
    EXPECT_EQ(qk_igmp_snoop_global_cfg.flags, 0xFFFF);
    EXPECT_EQ(global_config.igmp_snp_enabled, 1);
    EXPECT_EQ(global_config.igmp_snp_ll_grp_supp, 1);
    qk_l2mcast_agent_exit();
    started = false;
    dpadbl::dp().calls.clear();
    ASSERT_EQ(qk_l2mcast_agent_init(), 0);
    started = true;
    EXPECT_EQ(dpadbl::calls_of(QK_OP_L2MCAST_CLEANUP).size(), 1u);
}

TEST_F(Agent, VlanObjectsSetTheSettingsByTheirWords)
{
    vlan(10);
    EXPECT_EQ(snp(10), (std::vector<uint8_t>{1, 1, 0, 1, 1}));
    struct row {
        uint32_t word;
        uint16_t lmqi;
        std::vector<uint8_t> want;  // enabled, ll, fast leave, tracking, interval
    } rows[] = {
        {0x04, 0, {1, 1, 1, 1, 1}},
        {0x08, 0, {1, 1, 0, 0, 1}},
        {0x10, 5, {1, 1, 0, 1, 5}},
        {0x10, 300, {1, 1, 0, 1, 44}},
        {0x03, 0, {0, 0, 0, 1, 1}},
        {0, 0, {1, 1, 0, 1, 1}},
    };
    for (const row &r : rows) {
        EXPECT_EQ(parse(CDM_OID_TYPE_BD, 10, CDM_OID_OP_ADD, vlan_blob(r.word, r.lmqi)), 0) << r.word;
        EXPECT_EQ(snp(10), r.want) << r.word;
        uint16_t f = bd()->flags;
        EXPECT_EQ(!!(f & QK_IGMP_FLAG_SNOOP), r.want[0]);
        EXPECT_EQ(!!(f & QK_IGMP_FLAG_FAST_LEAVE), r.want[2]);
        EXPECT_EQ(!!(f & QK_IGMP_FLAG_EXPL_TRACK), r.want[3]);
        EXPECT_EQ(bd()->last_mbr_query_int, r.want[4]);
    }
    // A delete restores the defaults; a VLAN without an entry cannot be set.
    parse(CDM_OID_TYPE_BD, 10, CDM_OID_OP_ADD, vlan_blob(0x05, 0));
    EXPECT_EQ(parse(CDM_OID_TYPE_BD, 10, CDM_OID_OP_DEL, {}), 0);
    EXPECT_EQ(snp(10), (std::vector<uint8_t>{1, 1, 0, 1, 1}));
    EXPECT_EQ(parse(CDM_OID_TYPE_BD, 11, CDM_OID_OP_ADD, vlan_blob(0, 0)), 2);
    EXPECT_EQ(parse(9, 10, CDM_OID_OP_ADD, vlan_blob(0, 0)), (int)CDM_ERR_INVALID_ARG);
}

TEST_F(Agent, GlobalObjectsTurnSnoopingOffAndClearTheDomains)
{
    vlan(10);
    general_query();
    igmp_snoop_global_cfg_t g{};
    g.cfg = 0x01;
    // Word 0 with both already on runs no setter.
    dpadbl::dp().calls.clear();
    EXPECT_EQ(parse(CDM_OID_TYPE_GLOBAL, 0, CDM_OID_OP_DEL, {}), 0);
    EXPECT_TRUE(dpadbl::calls_of(QK_OP_L2MCAST_GLOBAL_CONFIG).empty());
    EXPECT_EQ(parse(CDM_OID_TYPE_GLOBAL, 0, CDM_OID_OP_ADD, encode32(g, igmp_snoop_global_cfg_to_tlv)), 0);
    EXPECT_EQ(global_config.igmp_snp_enabled, 0);
    EXPECT_EQ(qk_int32_list_count(&bd()->groups), 0u);
    auto c = dpadbl::calls_of(QK_OP_L2MCAST_GLOBAL_CONFIG);
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].in, (dpadbl::bytes{0, 0, 0, 0}));
    uint64_t ignored = qk_igmp_snoop_global_cfg.ignored;
    general_query();
    EXPECT_EQ(qk_igmp_snoop_global_cfg.ignored, ignored + 1);
    EXPECT_EQ(qk_igmp_snp_global_cfg_set_new_val(1, 0, 2), 2);
}

TEST_F(Agent, InterfaceObjectsReplaceTheStaticGroups)
{
    vlan(10);
    ifindex(0x1c000003, 52);
    auto blob = [&](std::vector<uint32_t> groups) {
        std::vector<uint8_t> mem(sizeof(igmp_snoop_cdm_if_static_cfg_t) + groups.size() * sizeof(igmp_snoop_static_grp_info_t));
        auto *c = (igmp_snoop_cdm_if_static_cfg_t *)mem.data();
        c->num_grps = (uint32_t)groups.size();
        for (size_t i = 0; i < groups.size(); i++)
            c->grps[i] = {10, groups[i]};
        void *buf = nullptr;
        uint32_t len = 0, enc = 0;
        EXPECT_EQ(igmp_snoop_cdm_if_static_cfg_to_tlv(c, &buf, &len, 0, &enc, 0), 0);
        bytes b((uint8_t *)buf, (uint8_t *)buf + enc);
        tlvu_free(buf);
        return b;
    };
    qk_cfg_holder h{};
    EXPECT_EQ(parse(CDM_OID_TYPE_INTF, 0x1c000003, CDM_OID_OP_ADD, blob({G1, 0xEF020202}), &h), 0);
    EXPECT_EQ(h.cfg_type, 49u);
    EXPECT_NE(qk_igmp_find_member(qk_igmp_find_group(bd(), G1), 52), nullptr);
    EXPECT_EQ(parse(CDM_OID_TYPE_INTF, 0x1c000003, CDM_OID_OP_ADD, blob({0xEF030303}), &h), 0);
    EXPECT_EQ(qk_igmp_find_group(bd(), G1), nullptr);
    EXPECT_NE(qk_igmp_find_group(bd(), 0xEF030303), nullptr);
    cdm_oid_t oid{};
    oid.type = CDM_OID_TYPE_INTF;
    oid.id.num = 0x1c000003;
    EXPECT_EQ(qk_igmp_snoop_intf_cfg_delete(&oid), 0);
    EXPECT_EQ(qk_int32_list_count(&bd()->groups), 0u);
    // An update that comes without the static groups' item, after one with
    // it, removes them; one that still has it keeps them.
    EXPECT_EQ(parse(CDM_OID_TYPE_INTF, 0x1c000003, CDM_OID_OP_ADD, blob({G1}), &h), 0);
    qk_interface_cfg before{}, after{};
    before.if_index = 0x1c000003;
    before.present[49] = 1;
    after.if_index = 0x1c000003;
    after.present[49] = 1;
    qk_cfg_holder next{};
    next.cfg = &after;
    EXPECT_EQ(qk_igmp_snoop_intf_cfg_change(CDM_OID_TYPE_INTF, &before, &next), 0);
    EXPECT_NE(qk_igmp_find_group(bd(), G1), nullptr);
    after.present[49] = 0;
    EXPECT_EQ(qk_igmp_snoop_intf_cfg_change(CDM_OID_TYPE_BD, &before, &next), 0);
    EXPECT_NE(qk_igmp_find_group(bd(), G1), nullptr) << "only interfaces";
    EXPECT_EQ(qk_igmp_snoop_intf_cfg_change(CDM_OID_TYPE_INTF, &before, &next), 0);
    EXPECT_EQ(qk_igmp_find_group(bd(), G1), nullptr);
    EXPECT_EQ(qk_igmp_snoop_intf_cfg_change(CDM_OID_TYPE_INTF, nullptr, &next), (int)CDM_ERR_INVALID_ARG);
    // The holder says 49 even when the blob does not decode.
    h = {};
    bytes junk = {0, 0, 0, 3, 0, 0, 0, 9, 1};
    EXPECT_NE(parse(CDM_OID_TYPE_INTF, 0x1c000003, CDM_OID_OP_ADD, junk, &h), 0);
    EXPECT_EQ(h.cfg_type, 49u);
}

// A group's first member and its last member's leave are told to the
// supervisor: added (kind 1), deleted (kind 2).
TEST_F(Agent, GroupsAddedAndDeletedAreReported)
{
    vlan(10);
    ASSERT_NE(cpm(SUP_MAC, QK_CPM_CONN_ONLINE, SUP_NODE), nullptr);
    general_query();
    ASSERT_EQ(qk_igmp_snoop_set_vlan_fast_leave(10, 1), 0);
    auto last_note = [&](uint16_t *oper, uint32_t *group) {
        ASSERT_FALSE(sends().empty());
        const bytes &n = sends().back().msg;
        ASSERT_EQ(be32(n, 20), HZQ_OPC_IGMP_GRP_UPD_NOTIFY);
        auto *note = groups_of(bytes(n.begin() + 44, n.end()));
        ASSERT_NE(note, nullptr);
        *oper = note->hdr.oper;
        *group = qk_igmp_pyld_first(note)->group;
        tlvu_free(note);
    };
    uint16_t oper = 0;
    uint32_t group = 0;
    sends().clear();
    deliver(50, 10, packet(0x0A000001, report(0x16, G1)));
    last_note(&oper, &group);
    EXPECT_EQ(oper, 1);
    EXPECT_EQ(group, G1);
    sends().clear();
    deliver(50, 10, packet(0x0A000001, report(0x17, G1)));
    last_note(&oper, &group);
    EXPECT_EQ(oper, 2);
    EXPECT_EQ(group, G1);
}

TEST_F(Agent, GroupAnswersListMembersAndStopAtTheirSize)
{
    vlan(10);
    qk_cpm_info_t *s = cpm(SUP_MAC, QK_CPM_CONN_ONLINE, SUP_NODE);
    ASSERT_NE(s, nullptr);
    sends().clear();
    general_query();
    // Group 0.0.0.0 was reported added (kind 1).
    ASSERT_FALSE(sends().empty());
    const bytes &n = sends().back().msg;
    EXPECT_EQ(be32(n, 20), HZQ_OPC_IGMP_GRP_UPD_NOTIFY);
    auto *note = groups_of(bytes(n.begin() + 44, n.end()));
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->hdr.oper, 1);
    EXPECT_EQ(note->hdr.num_groups, 1);
    EXPECT_EQ(qk_igmp_pyld_first(note)->group, 0u);
    tlvu_free(note);

    // 6,000 members of one group: 5,624 fit in the answer's buffer.
    for (uint32_t l = 50; l < 6050; l++)
        deliver(l, 10, packet(0x0A000001, report(0x16, G1)));
    hsw_agents_snoop_offload_group_payld_t *big = nullptr;
    ASSERT_EQ(qk_igmp_snoop_get_groups(&big, 10, G1, 1), 0);
    ASSERT_EQ(big->hdr.num_groups, 1);
    EXPECT_EQ(qk_igmp_pyld_first(big)->memb_cnt, 5624);
    qk_heap_free(qk_agent_heap, big);
    // On the wire (one TLV16 record per group holds some 1,400 members):
    // 100 members.
    for (uint32_t l = 150; l < 6050; l++) {
        uint32_t n37[2] = {10, l};
        qk_igmp_snoop_clear_port_from_bd_notify_handler(n37);
    }
    auto *p = groups_of(group_req(10, G1, 1));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->hdr.f9, 77u);
    EXPECT_EQ(p->hdr.oper, 1);
    ASSERT_EQ(p->hdr.num_groups, 1);
    hsw_agents_snoop_offload_group_info_t *g = qk_igmp_pyld_first(p);
    EXPECT_EQ(g->group, G1);
    EXPECT_EQ(g->memb_cnt, 100);
    EXPECT_EQ(g->members[0].if_index, 0x1000u + 50);
    EXPECT_EQ(g->members[0].f233, 0x0A000001u);
    EXPECT_EQ(g->members[0].f234, 2);
    tlvu_free(p);
    // Kind 0, group 0: every group, the router entry first; kind 1 with
    // group 0: the router entry alone.
    p = groups_of(group_req(10, 0, 1));
    EXPECT_EQ(p->hdr.num_groups, 1);
    EXPECT_EQ(qk_igmp_pyld_first(p)->group, 0u);
    tlvu_free(p);
    // A domain without a record, and an EHT request in a domain without
    // tracking... here with tracking on but no v3 hosts.
    p = groups_of(group_req(11, 0, 0));
    EXPECT_EQ(p->hdr.oper, 1);
    EXPECT_EQ(p->hdr.num_groups, 0);
    tlvu_free(p);
    p = groups_of(group_req(10, 0, 4, 9));
    EXPECT_EQ(p->hdr.oper, 4);
    EXPECT_EQ(p->hdr.f9, 9u);
    tlvu_free(p);
    // A request that does not decode still gets its one answer, empty and
    // of kind 0, and counts as answered.
    sends().clear();
    bytes junk = {0, 9, 0, 40, 1};
    qk_upacket_t *jf = rx_frame(hzq(HZQ_OPC_IGMP_GROUP_INFO_REQ, 1, junk));
    qk_hzq_req_t jr = req_of(jf);
    EXPECT_EQ(qk_l2mcast_group_info_req(&jr, HZQ_OPC_IGMP_GROUP_INFO_REQ, junk.data(), (uint32_t)junk.size()), 0);
    qk_free_upacket_frame(jf);
    ASSERT_EQ(sends().size(), 1u);
    p = groups_of(bytes(sends()[0].msg.begin() + 44, sends()[0].msg.end()));
    EXPECT_EQ(p->hdr.oper, 0);
    EXPECT_EQ(p->hdr.num_groups, 0);
    tlvu_free(p);
    // The complete state after a module insertion: kind 3, request 0.
    sends().clear();
    EXPECT_EQ(qk_l2mcastagent_mod_ins_end(), 0);
    ASSERT_EQ(sends().size(), 1u);
    p = groups_of(bytes(sends()[0].msg.begin() + 44, sends()[0].msg.end()));
    EXPECT_EQ(p->hdr.oper, 3);
    EXPECT_EQ(p->hdr.f9, 0u);
    ASSERT_EQ(p->hdr.num_groups, 2);
    EXPECT_EQ(qk_igmp_pyld_first(p)->group, 0u);  // the router entry first
    EXPECT_EQ(qk_igmp_pyld_first(p)->memb_cnt, 1);
    tlvu_free(p);
    // The querier query of the command-API socket.
    uint8_t rec[16] = {};
    ASSERT_EQ(qk_get_igmp_querier(10, rec), 0);
    uint32_t addr;
    memcpy(&addr, rec + 4, 4);
    EXPECT_EQ(addr, 0x0A00000Au);
    EXPECT_EQ(rec[12], 2);
    EXPECT_EQ(qk_get_igmp_querier(11, rec), -1);
}

TEST_F(Agent, StatisticsAnswersCarryTheCountersAndAtMost523Domains)
{
    for (uint32_t v = 1; v <= 600; v++) {
        if (v != 10) {
            ASSERT_NE(qk_alloc_add_vlan_cfg_entry(v), nullptr);
        }
    }
    vlan(10);
    general_query();
    auto stats = [&](uint32_t vlan, uint32_t kind) {
        hsw_agents_snoop_offload_stat_info_req_t r{};
        r.token = 5, r.vlan = vlan, r.f237 = kind;
        bytes a = request(HZQ_OPC_IGMP_STAT_INFO_REQ, encode32(r, hsw_agents_snoop_offload_stat_info_req_to_tlv));
        hsw_agents_snoop_offload_stat_payld_t *p = nullptr;
        EXPECT_EQ(hsw_agents_snoop_offload_stat_payld_to_struct(&p, a.data(), (int)a.size(), 0), 0);
        return p;
    };
    auto *p = stats(0, 0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->token, 5u);
    EXPECT_EQ(p->c259, 1u);
    EXPECT_EQ(p->memb_cnt, 523u);
    EXPECT_EQ(p->vlans[0].vlan, 1u);
    EXPECT_EQ(p->vlans[9].c244, 1u);  // v2 queries of domain 10
    tlvu_free(p);
    // Counters 17 and 18 both go as type 255: a reader keeps one value.
    bd()->cnt.spare4 = 7;
    bd()->cnt.spare5 = 9;
    p = stats(10, 0);
    ASSERT_EQ(p->memb_cnt, 1u);
    EXPECT_TRUE(p->vlans[0].c255 == 9 && p->vlans[0].c255b == 0) << p->vlans[0].c255 << " " << p->vlans[0].c255b;
    EXPECT_EQ(p->vlans[0].c254, 0u);
    EXPECT_EQ(p->vlans[0].c256, 0u);
    tlvu_free(p);
    bd()->cnt.spare4 = bd()->cnt.spare5 = 0;
    p = stats(55555, 0);
    EXPECT_EQ(p->memb_cnt, 0u);
    EXPECT_EQ(p->c259, 1u);
    tlvu_free(p);
    // A clear answers the counters as they were; a read then shows 0.
    p = stats(0, 1);
    EXPECT_EQ(p->c259, 1u);
    EXPECT_EQ(p->memb_cnt, 0u);
    tlvu_free(p);
    p = stats(10, 0);
    EXPECT_EQ(p->c259, 0u);
    ASSERT_EQ(p->memb_cnt, 1u);
    EXPECT_EQ(p->vlans[0].c244, 0u);
    tlvu_free(p);
}

// Ports 18 (admin up), 20 (link up), 21 (down both ways), 22 (no index),
// 50 (not an uplink); the data path's leaf-mode byte.
class Knp : public Agent {
protected:
    struct port {
        uint32_t ltl, if_index;
        uint8_t link, admin;
    };
    std::vector<port> ports = {{18, 0x1a000000, 2, 1}, {20, 0x1a001000, 1, 2}, {21, 0x1a002000, 2, 2},
                               {22, 0, 1, 1},          {50, 0x1c000000, 1, 1}};
    uint8_t leaf = 2;
    void SetUp() override
    {
        Agent::SetUp();
        dpadbl::dp().answer = [this](const dpadbl::call &c, void *buf, uint32_t, void *, uint32_t, uint32_t *st) {
            if (c.opcode == 1033) {
                *(uint8_t *)buf = leaf;
                return true;
            }
            if (c.opcode == 25) {
                for (const port &p : ports)
                    if (p.ltl > c.key) {
                        memcpy(buf, &p.ltl, 4);
                        return true;
                    }
                *st = 4;
                return true;
            }
            if (c.opcode == 44) {
                for (const port &p : ports)
                    if ((p.ltl | 0x2000000) == c.key) {
                        auto *b = (uint8_t *)buf;
                        memcpy(b + 4, &p.if_index, 4);
                        b[26] = p.link;
                        b[27] = p.admin;
                    }
                return true;
            }
            if (c.opcode == 56) {
                uint32_t ip = 0x0100000A;
                memcpy(buf, &ip, 4);
                return true;
            }
            return false;
        };
    }
    void TearDown() override
    {
        dpadbl::dp().answer = nullptr;
        Agent::TearDown();
    }
};

TEST_F(Knp, OutsideLeafModeNothingGoesOut)
{
    leaf = 0;
    memset(&knp_info, 0x5a, sizeof knp_info);
    EXPECT_EQ(qk_knp_agent_send_timer_hdl(nullptr), 0);
    EXPECT_TRUE(dpadbl::calls_of(1114).empty());
    EXPECT_TRUE(dpadbl::calls_of(25).empty());
    // The record stays as the last tick left it.
    EXPECT_EQ(knp_info.capabilities, 0x5a5a5a5au);
    EXPECT_EQ(knp_info.dvs_name[0], 0x5a);
}

TEST_F(Knp, EveryUplinkUpInEitherRespectIsAnnounced)
{
    EXPECT_EQ(qk_knp_agent_send_timer_hdl(nullptr), 0);
    auto tx = dpadbl::calls_of(1114);
    ASSERT_EQ(tx.size(), 2u);
    EXPECT_EQ(tx[0].key, 18u);
    EXPECT_EQ(tx[1].key, 20u);
    ASSERT_EQ(tx[0].in.size(), 324u);
    qk_knp_port_info r;
    memcpy(&r, tx[1].in.data(), sizeof r);
    EXPECT_EQ(r.capabilities, 552u);
    EXPECT_EQ(r.mgmt_ip, 0x0100000Au);
    EXPECT_EQ(r.port_id[15], 0);
    EXPECT_GT(strlen(r.port_id), 0u);
    EXPECT_EQ(strchr(r.dvs_name, ':'), nullptr);  // no VMM domain name
    EXPECT_GT(strlen(r.dvs_name), 0u);
    // A failed send ends the tick.
    dpadbl::dp().calls.clear();
    dpadbl::dp().fail[1114] = 1;
    qk_knp_agent_send_timer_hdl(nullptr);
    EXPECT_EQ(dpadbl::calls_of(1114).size(), 1u);
}

}  // namespace
