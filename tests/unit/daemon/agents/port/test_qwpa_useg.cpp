// The OpFlex policy agent's micro-segmentation requests and EPP specs with
// the real port agent and request engine: the EPP request an EPCP update
// makes for its EPG by the entry's download state, the attach-time EPCP and
// EPP requests, the RULESET-VERIFY request, the EPCP objects the agent
// passes over; the EPP answer and the pending queue, the domain
// definition's switching mode and the spec of a system profile.
// The requests are read from the engine's trigger line ("handle ..., hint
// 1 (EPP) or 2 (EPCP), ..., name ...").
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "agents/cdm/qk_cdm_cfg.h"
#include "agents/cdm/qk_cdm_qwpa.h"
#include "agents/port/qk_port_policy_profile.h"
#include "agents/port/qk_ppid.h"
#include "agents/qwpa/qk_qwpa_agent.h"
#include "agents/qwpa/qk_qwpa_ctrl.h"
#include "agents/qwpa/qk_qwpa_dispatch.h"
#include "agents/qwpa/qk_qwpa_epcp.h"
#include "agents/qwpa/qk_qwpa_dom.h"
#include "agents/qwpa/qk_qwpa_epg.h"
#include "agents/qwpa/qk_qwpa_epp.h"
#include "agents/qwpa/qk_qwpa_later.h"
#include "agents/qwpa/qk_qwpa_req.h"
#include "agents/qwpa/qk_qwpa_svc.h"
#include "agents/qwpa/qwpa_cfg.h"
#include "bitset.h"
#include "hsw_rcli.h"
#include "opflex/sdk/opflex_model.h"
#include "opflex/sdk/opflex_settings.h"
#include "pa_env.h"
#include "qkdebug_flags.h"
#include "qwpa_engine_chan.h"

namespace {

using bytes = dpadbl::bytes;

class QwpaUseg : public PaTest {
protected:
    uint32_t flags[2] = {};
    void SetUp() override
    {
        PaTest::SetUp();
        qk_dpa_set_cp_type(QK_DPA_CP_TYPE_POLICY);
        qk_dpa_set_cp_ver(2);
        dpadbl::dp().out_any[1033] = dpadbl::bytes{1, 0, 0, 0};
        qwpa_engine_chan::set_active(true);
        memset(&opflex_misc_stats, 0, sizeof opflex_misc_stats);
        ASSERT_TRUE(start());
        ASSERT_EQ(qk_cdm_agent_init(), 0);
        opflex::mosInit();
        opflex::opflexSetFeatures(7);
        qk_qwpa_update_features();
        flags[0] = qk_debug_print_qkopflex;
        flags[1] = qk_debug_print_qkqwpa_agent;
        qk_debug_print_qkopflex = 0xff;
        qk_debug_print_qkqwpa_agent = 0xff;
    }
    void TearDown() override
    {
        qk_debug_print_qkopflex = flags[0];
        qk_debug_print_qkqwpa_agent = flags[1];
        opflex::opflexSetFeatures(0);
        qk_qwpa_update_features();
        opflex::opflex_model_exit();
        qk_qwpa_cleanup_pending_q();
        qk_pixm_agent_exit();
        qk_port_agent_exit();
        started = false;
        qk_cdm_agent_exit();
        PaTest::TearDown();
    }
    // The requests the engine triggered for a name: "hint 1" EPP, "hint 2" EPCP.
    static size_t triggered(const std::string &hint, const std::string &name)
    {
        size_t n = 0;
        for (const std::string &l : pat::lines())
            if (l.find("qk_opflex_trigger_eppdn_epg_req: handle") != std::string::npos &&
                l.find(hint + ",") != std::string::npos && l.find("name " + name + "\n") != std::string::npos)
                n++;
        return n;
    }
};

// After an EPCP update with rules, the EPG's entry asks for its EPP: always
// in state NONE; with an unsolicited update (handle 0) also in the other
// states, a request already sent then going again as the outstanding one;
// with an answered request (handle not 0) only in state NONE.
TEST_F(QwpaUseg, AnEpcpUpdateAsksForTheEppByTheEntrysState)
{
    qk_ppid_entry *t = nullptr;
    uint32_t tp = qk_get_ppid("t#T#7", &t);
    ASSERT_TRUE(tp && t);
    t->table_id = 7;
    t->seqnum = 5;
    struct {
        qk_ppid_download_state state;
        bool answer;  // handle of the table's request, else 0
        bool asks;
    } cases[] = {
        {QK_PPID_DOWNLOAD_STATE_NONE, true, true},
        {QK_PPID_DOWNLOAD_STATE_NONE, false, true},
        {QK_PPID_DOWNLOAD_STATE_IN_PENDING_Q, true, false},
        {QK_PPID_DOWNLOAD_STATE_IN_PENDING_Q, false, true},
        {QK_PPID_DOWNLOAD_STATE_REQ_SENT, true, false},
        {QK_PPID_DOWNLOAD_STATE_REQ_SENT, false, true},
        {QK_PPID_DOWNLOAD_STATE_COMPLETE, true, false},
        {QK_PPID_DOWNLOAD_STATE_COMPLETE, false, true},
    };
    int n = 0;
    for (auto &c : cases) {
        std::string dn = "uni/tn-t/ap-a/epg-" + std::to_string(n++);
        qk_ppid_entry *e = nullptr;
        ASSERT_NE(qk_get_ppid(dn.c_str(), &e), 0u);
        e->download_state = c.state;
        e->seqnum = 40;
        if (c.state == QK_PPID_DOWNLOAD_STATE_REQ_SENT)
            e->req_outstanding = 1;
        qk_useg_iprule_set ip = {};
        ip.count = 1;
        ip.table_id = 7;
        qk_qwpa_epcp_spec s;
        ASSERT_EQ(qk_qwpa_build_epcp_prof(dn.c_str(), 7, c.answer ? (5ull << 32 | tp) : 0, 1, &ip, nullptr,
                                          nullptr, &s),
                  0);
        size_t trig = pat::lines_with("qk_qwpa_process_epcp_prof_cb: Trigger download; state: ");
        uint32_t seq0 = qk_qwpa_next_seq_num();
        qk_qwpa_process_epcp_prof_cb(&s, 0, 0);
        std::string what = dn + " state " + std::to_string(c.state) + (c.answer ? " answer" : " unsolicited");
        EXPECT_EQ(triggered("hint 1", dn), c.asks ? 1u : 0u) << what;
        EXPECT_EQ(pat::lines_with("qk_qwpa_process_epcp_prof_cb: Trigger download; state: ") - trig,
                  c.asks ? 1u : 0u)
            << what;
        EXPECT_EQ(e->ipmac_epp, 1) << what;
        EXPECT_EQ(e->table_id, 7u) << what;
        if (c.state == QK_PPID_DOWNLOAD_STATE_REQ_SENT && !c.answer) {
            EXPECT_EQ(e->req_outstanding, 1) << "sent again as the outstanding request";
            EXPECT_EQ(e->seqnum, seq0 + 1) << "with the next sequence number, taken once";
        }
    }
}

// The attach acknowledgement of a micro-segmented port: the table's entry
// takes the table id and asks for the EPCP, the EPG's entry (a port named
// by its EPP DN) asks for the EPP; a table entry past state NONE asks
// nothing but still takes the acknowledgement's DN; table id 0 asks nothing.
TEST_F(QwpaUseg, TheAttachAcknowledgementAsksForTheTableAndTheEpg)
{
    qk_qwpa_port_trans_resp_t r = {};
    r.tableId = 0;
    strcpy(r.eppdn, "uni/tn-t/ap-a/epg-attr");
    r.useEppdn = 1;
    qk_qwpa_request_useg_info(&r);
    EXPECT_EQ(pat::lines_with("qk_qwpa_request_useg_info tableid is 0"), 1u);
    EXPECT_EQ(qk_find_vovad_ppid_entry("t#T#0"), nullptr);

    r.tableId = 0x1f;
    qk_qwpa_request_useg_info(&r);
    qk_ppid_entry *t = qk_find_vovad_ppid_entry("t#T#1f");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->table_id, 0x1fu);
    EXPECT_EQ(t->obj_class, QK_QWPA_REQ_EPCP);
    EXPECT_STREQ(t->eppdn, "uni/tn-t/ap-a/epg-attr");
    EXPECT_EQ(triggered("hint 2", "uni/tn-t/ap-a/epg-attr"), 1u);
    qk_ppid_entry *g = qk_find_vovad_ppid_entry("uni/tn-t/ap-a/epg-attr");
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->obj_class, QK_QWPA_REQ_EPP);
    EXPECT_EQ(g->table_id, 0x1fu);
    EXPECT_EQ(triggered("hint 1", "uni/tn-t/ap-a/epg-attr"), 1u);

    t->download_state = QK_PPID_DOWNLOAD_STATE_COMPLETE;
    g->download_state = QK_PPID_DOWNLOAD_STATE_COMPLETE;
    strcpy(r.eppdn, "uni/tn-t/ap-a/epg-other");
    r.useEppdn = 0;
    EXPECT_EQ(qk_qwpa_request_useg_info(&r), 0);
    EXPECT_EQ(pat::lines_with("qk_qwpa_request_useg_info table t#T#1f state: 3 not requesting"), 1u);
    EXPECT_EQ(pat::lines_with("qk_qwpa_request_useg_info not requesting epp uni/tn-t/ap-a/epg-other"), 1u);
    EXPECT_STREQ(t->eppdn, "uni/tn-t/ap-a/epg-other");
    EXPECT_EQ(triggered("hint 2", "uni/tn-t/ap-a/epg-other"), 0u);
    EXPECT_EQ(qk_find_vovad_ppid_entry("uni/tn-t/ap-a/epg-other"), nullptr);
}

// RULESET-VERIFY goes only for an idle entry with a table id and an IP/MAC
// rule set: an unknown ppid answers 0, an entry without a rule set or with
// a request under way answers non-zero and keeps its request kind.
TEST_F(QwpaUseg, TheRulesetVerifyRequestOfAnIdleEpg)
{
    EXPECT_EQ(qk_qwpa_ruleset_verify(4242), 0);
    qk_ppid_entry *e = nullptr;
    uint32_t ppid = qk_get_ppid("uni/tn-t/ap-a/epg-idle", &e);
    ASSERT_TRUE(ppid && e);
    e->obj_class = QK_QWPA_REQ_EPP;
    struct {
        uint64_t table;
        uint8_t ipmac;
        qk_ppid_download_state state;
    } refused[] = {
        {0, 1, QK_PPID_DOWNLOAD_STATE_NONE},
        {7, 0, QK_PPID_DOWNLOAD_STATE_NONE},
        {7, 1, QK_PPID_DOWNLOAD_STATE_COMPLETE},
    };
    for (auto &c : refused) {
        e->table_id = c.table;
        e->ipmac_epp = c.ipmac;
        e->download_state = c.state;
        EXPECT_NE(qk_qwpa_ruleset_verify(ppid), 0) << c.table << "/" << (int)c.ipmac << "/" << c.state;
        EXPECT_EQ(e->obj_class, QK_QWPA_REQ_EPP);
    }
    e->table_id = 7;
    e->ipmac_epp = 1;
    e->download_state = QK_PPID_DOWNLOAD_STATE_NONE;
    strcpy(e->eppdn, "uni/tn-t/ap-a/epg-idle");
    qk_qwpa_ruleset_verify(ppid);
    EXPECT_EQ(e->obj_class, QK_QWPA_REQ_RULESET_VERIFY);
    EXPECT_EQ(pat::lines_with("qk_qwpa_ruleset_verify Sending RULESET Verify Requet, ppid: " + std::to_string(ppid)),
              1u);
    EXPECT_EQ(pat::lines_with("tableId: 7, table_name: uni/tn-t/ap-a/epg-idle"), 1u);
}

// An EPCP update's objects the agent passes over: an IP attribute of
// another rule type (it is not IPv4) adds no rule; a new EPG whose update
// carries no rule makes no entry and sends nothing.
TEST_F(QwpaUseg, EpcpObjectsWithoutRulesMakeNothing)
{
    qk_ppid_entry *t = nullptr;
    ASSERT_NE(qk_get_ppid("t#T#7", &t), 0u);
    t->table_id = 7;
    std::vector<void *> mos;
    opflex::OpflexPolicyMe me = {};
    auto mo = [&](uint32_t cls) {
        void *o = opflex::factoryMo(cls);
        mos.push_back(o);
        return o;
    };
    me.data = mo(opflex::MO_CLASS_OPFLEX_EPCP_DEV_INFO);
    opflex::moSetU64(me.data, QK_QWPA_GID_EPCPDEV_SCOPE_ID, 7);
    opflex::moSetText(me.data, QK_QWPA_GID_EPCPDEV_EPPDN, "uni/tn-t/ap-a/epg-new");
    void *cp = mo(QK_QWPA_CLASS_FV_EPCP);
    opflex::moSetU64(cp, QK_QWPA_GID_EPCP_TIMESTAMP, 1);
    opflex::configSetAddMo(&me.config, cp);
    void *v6 = mo(QK_QWPA_CLASS_FV_IP_ATTR_DEF);
    opflex::moSetAddr(v6, QK_QWPA_GID_IP_ATTR_ADDR, 0x0a000001, 32);
    // The rule type is the address slot's kind byte: 1 is not IPv4.
    opflex::moSlot(v6, QK_QWPA_GID_IP_ATTR_ADDR)[0] = 1;
    opflex::configSetAddMo(&me.config, v6);
    opflex::configSetAddMo(&me.config, mo(QK_QWPA_CLASS_FV_CRTRN_DEF));
    quill_moss_epcp_update(&me, 0);
    EXPECT_EQ(pat::lines_with("quill_moss_epcp_update: found IpAttrDef but wrong type 1"), 1u);
    EXPECT_EQ(pat::lines_with("quill_moss_epcp_update: crtrndef found in object 2"), 1u);
    EXPECT_EQ(pat::lines_with("qk_qwpa_process_epcp_prof_cb new epcp uni/tn-t/ap-a/epg-new, empty ruleset, ignore"),
              1u);
    EXPECT_EQ(qk_find_vovad_ppid_entry("uni/tn-t/ap-a/epg-new"), nullptr);
    EXPECT_TRUE(dpadbl::calls_of(QK_OP_USEG_IPRULE).empty());
    EXPECT_TRUE(dpadbl::calls_of(QK_PA_OP_USEG_DEL_RULESET).empty());
    opflex::destroyConfigSet(&me.config);
    for (void *o : mos)
        opflex::destroyMo(o);
}

// A profile made from a spec takes the spec's EPG URI whole; the bitset
// pool's stop answers the pool's result, and -1 once it is gone.
TEST_F(QwpaUseg, AProfileTakesItsSpecsUriAndThePoolStops)
{
    ASSERT_EQ(qk_qwpa_cfg_bm_init(), 0);
    qk_opflex_epp_spec s = {};
    s.cfg_bm = qk_qwpa_cfg_bm_alloc();
    ASSERT_NE(s.cfg_bm, nullptr);
    qk_qwpa_set_epp_default_cfg(&s);
    strcpy(s.alias, "web");
    memset(s.epg_uri, 'u', sizeof s.epg_uri - 1);
    qk_profile_cfg *p = qk_qwpa_add_vnic_prof(&s);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::string(p->opflexm_bd_uri), std::string(sizeof s.epg_uri - 1, 'u'));
    EXPECT_EQ(p->flags & 1u, 1u);
    qk_qwpa_cfg_bm_free(s.cfg_bm);
    EXPECT_EQ(qk_qwpa_cfg_bm_exit(), 0);
    EXPECT_EQ(qk_qwpa_cfg_bm_exit(), -1);
}

// An EPP answer with a wrong sequence number leaves the pending queue as it
// is; any other answer, also one for an unknown EPG, lets held requests go.
TEST_F(QwpaUseg, OnlyAWrongSequenceNumberKeepsThePendingQueueStill)
{
    qk_ppid_entry *held = nullptr, *web = nullptr;
    uint32_t hp = qk_get_ppid("uni/tn-t/ap-a/epg-held", &held), wp = qk_get_ppid("web", &web);
    ASSERT_TRUE(hp && wp && held && web);
    strcpy(held->eppdn, "uni/tn-t/ap-a/epg-held");
    held->obj_class = QK_QWPA_REQ_EPP;
    qk_qwpa_enqueue_elem_to_pending_q(QK_QWPA_REQ_EPP, 0, 0, hp);
    ASSERT_EQ(qk_qwpa_is_elem_in_pending_q(0, hp, nullptr), 1);
    web->seqnum = 5;
    qk_opflex_epp_spec s = {};
    strcpy(s.alias, "web");
    s.handle = 6ull << 32 | wp;
    qk_qwpa_process_epp_prof_cb(&s, 0);
    EXPECT_EQ(opflex_misc_stats.seq_errors, 1u);
    EXPECT_EQ(qk_qwpa_is_elem_in_pending_q(0, hp, nullptr), 1) << "a wrong answer frees no slot";
    strcpy(s.alias, "nobody");
    qk_qwpa_process_epp_prof_cb(&s, 0);
    EXPECT_EQ(pat::lines_with("qk_qwpa_process_epp_prof_cb epp nobody not recognized. Ignore"), 1u);
    EXPECT_EQ(qk_qwpa_is_elem_in_pending_q(0, hp, nullptr), 0) << "the held request went";
    EXPECT_EQ(triggered("hint 1", "uni/tn-t/ap-a/epg-held"), 1u);
}

// The spec's defaults take switching mode and encapsulation from the
// domain definition; the profile's switching mode follows a domain
// definition that has one, while the spec keeps the EPP's.
TEST_F(QwpaUseg, TheDomainDefinitionGivesTheSwitchingMode)
{
    *qk_qwpa_get_global_domain_def() = {2, 1, 0};
    qk_opflex_epp_spec s = {};
    qk_qwpa_set_epp_default_cfg(&s);
    EXPECT_EQ(s.sw_mode, 2);
    EXPECT_EQ(s.encap_type, 1);
    EXPECT_EQ(s.admin_state, 1);
    s.sw_mode = 1;
    s.encap_value = 300;
    qk_profile_cfg p = {};
    qk_cfg_holder ref = {QK_CFG_EPP_SW_ENCAP, 0, &p};
    EXPECT_EQ(qk_qwpa_config_parse(&s, sizeof s, nullptr, &ref), 0);
    EXPECT_EQ(p.cfg.epp_sw_mode, 2);
    EXPECT_EQ(s.sw_mode, 1);
    EXPECT_EQ(p.cfg.epp_encap_val, 300u);
    *qk_qwpa_get_global_domain_def() = {0, 0, 0};
    qk_profile_cfg q = {};
    ref.cfg = &q;
    qk_qwpa_config_parse(&s, sizeof s, nullptr, &ref);
    EXPECT_EQ(q.cfg.epp_sw_mode, 1) << "no domain definition: the EPP's";
}

// A system vmknic's spec from the data path's system-profile record: all
// four items, admin state up, the VLAN as segment and encapsulation value;
// with VXLAN the VNID and no group.
TEST_F(QwpaUseg, TheSpecOfASystemProfile)
{
    ASSERT_EQ(qk_qwpa_cfg_bm_init(), 0);
    qk_opflex_epp_spec s = {};
    s.cfg_bm = qk_qwpa_cfg_bm_alloc();
    ASSERT_NE(s.cfg_bm, nullptr);
    qk_sys_prof_cfg_t sod = {0, 2, 1, 100, "vmk-pg"};
    qk_qwpa_build_epp_prof_from_sod(&s, &sod);
    EXPECT_EQ(bitset_bitcount(reinterpret_cast<bitset *>(s.cfg_bm)), 4);
    EXPECT_EQ(s.port_mode, 0);
    EXPECT_EQ(s.admin_state, 1);
    EXPECT_EQ(s.sw_mode, 2);
    EXPECT_EQ(s.encap_type, 1);
    EXPECT_EQ(s.encap_value, 100u);
    EXPECT_EQ(s.l2fd_seg_id, 100u);
    s.vxlan_grp_ip = 7;
    sod = {1, 1, 2, 8000, "vmk-pg"};
    qk_qwpa_build_epp_prof_from_sod(&s, &sod);
    EXPECT_EQ(s.port_mode, 1);
    EXPECT_EQ(s.encap_value, 8000u);
    EXPECT_EQ(s.vxlan_grp_ip, 0u);
    qk_qwpa_cfg_bm_free(s.cfg_bm);
    qk_qwpa_cfg_bm_exit();
}

// The micro-segmentation dump of attached ports: LTL 50 plus the port
// index (0 from index 990 on), the parent EPG's last 19 characters, the
// VM-attribute EPG's last 24 (or "None"), the effective EPG by the data
// path's segment (or "N/A"); VTEP ports and system interfaces are left out;
// one LTL asked for prints the three lines of that port only.
TEST_F(QwpaUseg, TheDumpOfAttachedPorts)
{
    const std::string parent = "uni/tn-t/ap-a/epg-web-parent", attr = "uni/tn-t/ap-a/epg-" + std::string(22, 'v');
    ASSERT_EQ(attr.size(), 40u);
    qk_profile_cfg *a = qk_alloc_add_profile(qk_get_ppid("pg-web", nullptr));
    qk_profile_cfg *b = qk_alloc_add_profile(qk_get_ppid(attr.c_str(), nullptr));
    ASSERT_TRUE(a && b);
    strcpy(a->alias, "pg-web");
    strcpy(a->eppdn, parent.c_str());
    a->cfg.epp_encap_type = 2;
    a->cfg.epp_encap_val = 8000;
    strcpy(b->eppdn, attr.c_str());
    b->cfg.epp_encap_type = 2;
    b->cfg.epp_encap_val = 9000;
    auto reply = [](uint32_t seg) {
        bytes r(1148, 0);
        memcpy(r.data() + 1132, &seg, 4);
        dpadbl::dp().out_any[QK_OP_USEG_GET_PORT_INFO] = r;
    };
    qk_attach_data_t d[4] = {};
    qk_attach_info i[4] = {};
    char web[] = "pg-web", none[] = "pg-none";
    for (int n = 0; n < 4; n++) {
        i[n].att_data = &d[n];
        d[n].port_type = 3;
        d[n].profile_alias = web;
    }
    d[0].ls_port_num = 1;
    d[0].use_eppdn = 1;
    strcpy(d[0].eppdn, attr.c_str());
    d[1].ls_port_num = 990;
    d[1].profile_alias = none;
    d[2].port_type = 1;
    i[3].flags = 1u << 13;
    auto print = [&](int n, int table, uint32_t ltl) {
        hsw_rcli_buffer_ptr = hsw_rcli_buffer;
        qk_print_useg(&i[n], table, ltl);
        std::string out(hsw_rcli_buffer, (size_t)(hsw_rcli_buffer_ptr - hsw_rcli_buffer));
        hsw_rcli_buffer_ptr = nullptr;
        return out;
    };
    reply(9000);
    char want[200];
    snprintf(want, sizeof want, "%-5d  %-20.20s  %-25.25s  %-25.25s  \n", 51, parent.substr(parent.size() - 19).c_str(),
             attr.substr(16).c_str(), attr.substr(16).c_str());
    EXPECT_EQ(print(0, 1, 0), want);
    snprintf(want, sizeof want, "%-5d  %-20.20s  %-25.25s  %-25.25s  \n", 0, "pg-none", "None", "N/A");
    reply(12345);
    EXPECT_EQ(print(1, 1, 0), want) << "no profile has the segment";
    qk_profile_cfg *c = qk_alloc_add_profile(qk_get_ppid("pg-nameless", nullptr));
    ASSERT_NE(c, nullptr);
    c->cfg.epp_encap_type = 2;
    c->cfg.epp_encap_val = 7000;
    reply(7000);
    EXPECT_EQ(print(1, 1, 0), want) << "the segment's profile has no EPP DN";
    EXPECT_EQ(print(2, 1, 0), "") << "a system interface";
    EXPECT_EQ(print(3, 1, 0), "") << "a VTEP port";
    reply(8000);
    EXPECT_EQ(print(0, 0, 52), "");
    EXPECT_EQ(print(0, 0, 51), " Parent EPG :  " + parent.substr(parent.size() - 19) + "\n VM Attr EPG :  " +
                                   attr.substr(16) + "\n Effective EPG :  " + parent.substr(parent.size() - 24) + "\n");
    auto calls = dpadbl::calls_of(QK_OP_USEG_GET_PORT_INFO);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0].key, 51u | 1u << 25);
}

// Completing an EPCP request: the ppid's entry and its sequence number must
// match; a completed one gives its slot back once.
TEST_F(QwpaUseg, AnEpcpRequestCompletesOnlyOnItsSequenceNumber)
{
    qk_ppid_entry *t = nullptr;
    uint32_t tp = qk_get_ppid("t#T#7", &t);
    ASSERT_TRUE(tp && t);
    t->seqnum = 5;
    t->req_outstanding = 1;
    t->download_state = QK_PPID_DOWNLOAD_STATE_REQ_SENT;
    qk_qwpa_set_xmit_slot_count(1);
    EXPECT_EQ(qk_qwpa_clear_epcp_request(0, 0), 0);
    EXPECT_EQ(qk_qwpa_clear_epcp_request(tp + 100, 5), 0);
    EXPECT_EQ(qk_qwpa_clear_epcp_request(tp, 6), 0);
    EXPECT_EQ(t->download_state, QK_PPID_DOWNLOAD_STATE_REQ_SENT);
    EXPECT_EQ(qk_qwpa_get_xmit_slot_count(), 1u);
    EXPECT_EQ(qk_qwpa_clear_epcp_request(tp, 5), 1);
    EXPECT_EQ(t->download_state, QK_PPID_DOWNLOAD_STATE_COMPLETE);
    EXPECT_EQ(t->req_outstanding, 0);
    EXPECT_EQ(qk_qwpa_get_xmit_slot_count(), 0u);
    EXPECT_EQ(qk_qwpa_clear_epcp_request(tp, 5), 1);
    EXPECT_EQ(opflex_misc_stats.responses, 1u);
}

// The EPG's profile after an EPCP update: its record goes to the data path
// only with a micro-segmentation table id in the profile; a deleted EPCP removes the
// unused profile and deletes the whole rule set.
TEST_F(QwpaUseg, TheEpgProfileAfterAnEpcpUpdate)
{
    const char *dn = "uni/tn-t/ap-a/epg-attr";
    qk_ppid_entry *e = nullptr;
    uint32_t ppid = qk_get_ppid(dn, &e);
    ASSERT_TRUE(ppid && e);
    e->download_state = QK_PPID_DOWNLOAD_STATE_COMPLETE;
    qk_profile_cfg *p = qk_alloc_add_profile(ppid);
    ASSERT_NE(p, nullptr);
    strcpy(p->eppdn, dn);
    qk_useg_macrule_set mac = {};
    mac.count = 1;
    qk_qwpa_epcp_spec s;
    ASSERT_EQ(qk_qwpa_build_epcp_prof(dn, 7, 0, 1, nullptr, &mac, nullptr, &s), 0);
    qk_qwpa_process_epcp_prof_cb(&s, 0, 0);
    EXPECT_EQ(pat::lines_with("qk_qwpa_process_epcp_prof_cb: tableId = 0, Not sending to dp, eppdn " +
                              std::string(dn)),
              1u);
    EXPECT_TRUE(dpadbl::calls_of(QK_OP_USEG_PROGRAM_EPG).empty());
    p->cfg.useg_table_id = 7;
    s.timestamp = 2;
    qk_qwpa_process_epcp_prof_cb(&s, 0, 0);
    // Sent (this fixture has no local VLAN table, so the send fails).
    EXPECT_EQ(pat::lines_with("qk_qwpa_process_epcp_prof_cb: Unable to send epg to dp"), 1u);

    s.timestamp = 3;
    size_t asked = triggered("hint 1", dn);
    qk_qwpa_process_epcp_prof_cb(&s, 1, 0);
    EXPECT_EQ(triggered("hint 1", dn), asked) << "a deletion asks for no EPP";
    EXPECT_EQ(qk_find_prof_by_ppid(ppid), nullptr) << "unused: removed";
    auto del = dpadbl::calls_of(QK_PA_OP_USEG_DEL_RULESET);
    ASSERT_FALSE(del.empty());
    uint32_t mask;
    memcpy(&mask, del.back().in.data() + 8, 4);
    EXPECT_EQ(mask, 0xffffffffu);
    EXPECT_EQ(pat::lines_with("qk_qwpa_process_epcp_prof_cb: Unable to send epg to dp"), 1u)
        << "a deletion sends no EPG record";
}

}  // namespace
