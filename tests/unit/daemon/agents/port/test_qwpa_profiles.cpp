// The OpFlex policy agent's EPP profiles, local VLANs, switching and
// encapsulation item and EPG record, with the real port agent, the
// configuration and bridge-domain agents on the recording data path: the
// controller's objects are built in memory, the data path's records are
// read back byte for byte.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "agents/bd/qk_bd_agent.h"
#include "agents/cdm/qk_cdm_cfg.h"
#include "agents/cdm/qk_cdm_dispatch.h"
#include "agents/cdm/qk_cdm_qwpa.h"
#include "agents/port/qk_ppid.h"
#include "agents/port/qk_port_policy_profile.h"
#include "agents/port/qk_port_policy_sm.h"
#include "bitset.h"
#include "hsw_rcli.h"
#include "agents/qwpa/qk_qwpa_ctrl.h"
#include "agents/qwpa/qk_qwpa_dom.h"
#include "agents/qwpa/qk_qwpa_dispatch.h"
#include "agents/qwpa/qk_qwpa_epcp.h"
#include "agents/qwpa/qk_qwpa_epg.h"
#include "agents/qwpa/qk_qwpa_epp.h"
#include "agents/qwpa/qk_qwpa_later.h"
#include "agents/qwpa/qk_qwpa_req.h"
#include "agents/qwpa/qwpa_cfg.h"
#include "opflex/sdk/opflex_model.h"
#include "opflex/sdk/opflex_settings.h"
#include "pa_env.h"
#include "qwpa_engine_chan.h"

namespace {

using bytes = dpadbl::bytes;

uint32_t le32(const bytes &b, size_t at)
{
    return (uint32_t)b[at] | (uint32_t)b[at + 1] << 8 | (uint32_t)b[at + 2] << 16 | (uint32_t)b[at + 3] << 24;
}

class QwpaProfiles : public PaTest {
protected:
    bool cdm = false, bd = false;
    std::string alias_text;
    void SetUp() override
    {
        PaTest::SetUp();
        qk_dpa_set_cp_type(QK_DPA_CP_TYPE_POLICY);
        qk_dpa_set_cp_ver(2);
        dpadbl::dp().out_any[1033] = dpadbl::bytes{1, 0, 0, 0};
        qwpa_engine_chan::set_active(true);
        memset(&opflex_misc_stats, 0, sizeof opflex_misc_stats);
        ASSERT_TRUE(start());
        cdm = qk_cdm_agent_init() == 0;
        ASSERT_TRUE(cdm);
        bd = qk_bd_agent_init() == 0;
        ASSERT_TRUE(bd);
        opflex::mosInit();
        ASSERT_EQ(qk_qwpa_cfg_bm_init(), 0);
        ASSERT_EQ(qk_qwpa_local_vlan_init(), 0);
        qk_qwpa_forget_domain_def();
    }
    void TearDown() override
    {
        opflex::opflexSetFeatures(0);
        qk_qwpa_update_features();
        qk_qwpa_local_vlan_exit();
        qk_qwpa_cfg_bm_exit();
        opflex::opflex_model_exit();
        qk_qwpa_cleanup_pending_q();
        if (started) {
            qk_pixm_agent_exit();
            qk_port_agent_exit();
            started = false;
        }
        if (bd)
            qk_bd_agent_exit();
        if (cdm)
            qk_cdm_agent_exit();
        PaTest::TearDown();
    }
    // The controller's features with micro-segmentation.
    static void useg_on()
    {
        opflex::opflexSetFeatures(7);
        qk_qwpa_update_features();
    }
    // A dump's text, through the remote command buffer.
    static std::string dump(int (*fn)(void))
    {
        hsw_rcli_buffer_ptr = hsw_rcli_buffer;
        fn();
        std::string out(hsw_rcli_buffer, (size_t)(hsw_rcli_buffer_ptr - hsw_rcli_buffer));
        hsw_rcli_buffer_ptr = nullptr;
        return out;
    }
    // A spec of every item: VLAN encapsulation on a segment.
    static qk_opflex_epp_spec spec(const char *alias, uint32_t vlan, uint32_t seg, qk_qwpa_cfg_bm *bm)
    {
        qk_opflex_epp_spec s = {};
        s.cfg_bm = bm;
        snprintf(s.alias, sizeof s.alias, "%s", alias);
        s.admin_state = 1;
        s.sw_mode = 2;
        s.encap_type = 1;
        s.encap_value = vlan;
        s.l2fd_seg_id = seg;
        s.arp_flood = 1;
        qk_qwpa_get_all_config_bm(bm);
        return s;
    }
};

// Segments get the lowest free VLANs, one each; 3967 is followed by 4048
// and 4094 is the last (4013 in all); emptied, the table starts at 2
// again with the reservations in place.
TEST_F(QwpaProfiles, LocalVlansAreHandedOutLowestFirstAroundTheReservedOnes)
{
    qk_profile_cfg *p = qk_alloc_add_profile(40);
    ASSERT_NE(p, nullptr);
    qk_cfg_holder ref = {QK_CFG_ACCESS_VLAN, 0, p};
    EXPECT_EQ(qk_qwpa_get_local_vlan(9000, &ref), 2);
    EXPECT_EQ(qk_qwpa_get_local_vlan(9001, &ref), 3);
    EXPECT_EQ(qk_qwpa_get_local_vlan(9002, &ref), 4);
    size_t made = dpadbl::dp().calls.size();
    EXPECT_EQ(qk_qwpa_get_local_vlan(9001, &ref), 3) << "the segment's VLAN again";
    EXPECT_EQ(dpadbl::dp().calls.size(), made) << "nothing created twice";
    EXPECT_EQ(p->cfg.access_vlan, 3);
    std::string d = dump(qk_dump_qwpa_local_vlan_tbl);
    EXPECT_NE(d.find("\t(9001: 3)\n"), std::string::npos) << d;
    EXPECT_NE(d.find("Reserved local vlans are, 0-4,3968-4047,4095\n"), std::string::npos) << d;

    int last = 0, count = 3;
    for (uint32_t seg = 1; seg < 5000; seg++) {
        int32_t *cell = qk_qwpa_alloc_add_local_vlan_info(seg);
        if (!cell)
            break;
        if (*cell == 4048) {
            EXPECT_EQ(last, 3967);
        }
        EXPECT_NE(*cell, 4095);
        last = *cell;
        count++;
    }
    EXPECT_EQ(last, 4094);
    EXPECT_EQ(count, 4013);
    qk_qwpa_free_local_vlan_info(9001, 0);
    EXPECT_EQ(*qk_qwpa_alloc_add_local_vlan_info(6000), 3) << "a freed VLAN is taken again";
    qk_qwpa_free_all_local_vlan_entries();
    EXPECT_EQ(qk_qwpa_get_local_vlan(7, &ref), 2);
    d = dump(qk_dump_qwpa_local_vlan_tbl);
    EXPECT_NE(d.find("Reserved local vlans are, 0-2,3968-4047,4095\n"), std::string::npos) << d;
}

// Item 67 into the data path's record: VLAN (16 bits at 10182, the group
// untouched) and VXLAN (32 bits, the group at 10186).
TEST_F(QwpaProfiles, TheSwitchingAndEncapsulationItemLandsAtItsOffsets)
{
    qk_profile_cfg p = {};
    p.cfg.epp_sw_mode = 1;
    p.cfg.epp_encap_type = 1;
    p.cfg.epp_encap_val = 0x12340064;
    p.cfg.epp_encap_grp = 0xaabbccdd;
    p.cfg.epp_seg_id = 9000;
    p.cfg.epp_unk_ucast = 1;
    p.cfg.epp_arp_flood = 1;
    p.cfg.useg_table_id = 0x0000000500000007ull;
    static qk_cfg_for_dp_t rec;
    memset(&rec, 0xee, sizeof rec);
    ASSERT_EQ(qk_copy_epp_sw_encap_for_dp(CDM_OID_TYPE_PROFILE, &rec, &p), 0);
    const uint8_t *r = reinterpret_cast<const uint8_t *>(&rec);
    const uint8_t vlan[] = {1, 1, 0x64, 0x00, 0xee, 0xee, 0xee, 0xee, 0xee, 0xee, 0x28, 0x23, 0, 0, 1, 1,
                            7, 0, 0, 0, 5, 0, 0, 0};
    EXPECT_EQ(bytes(r + 10180, r + 10204), bytes(vlan, vlan + sizeof vlan));
    p.cfg.epp_encap_type = 2;
    p.cfg.epp_encap_val = 8000;
    ASSERT_EQ(qk_copy_epp_sw_encap_for_dp(CDM_OID_TYPE_PROFILE, &rec, &p), 0);
    const uint8_t vxlan[] = {1, 2, 0x40, 0x1f, 0, 0, 0xdd, 0xcc, 0xbb, 0xaa};
    EXPECT_EQ(bytes(r + 10180, r + 10190), bytes(vxlan, vxlan + sizeof vxlan));
    EXPECT_EQ(qk_copy_epp_sw_encap_for_dp(CDM_OID_TYPE_NETWORK, &rec, &p), -1);
}

// The change check: what counts as a change of item 67, and the reset of
// a deleted item.
TEST_F(QwpaProfiles, ChangesOfTheSwitchingAndEncapsulationItem)
{
    struct {
        const char *what;
        void (*edit)(qk_profile_cfg &);
        uint8_t flag;
    } cases[] = {
        {"nothing", [](qk_profile_cfg &) {}, 0},
        {"ARP flooding alone", [](qk_profile_cfg &c) { c.cfg.epp_arp_flood = 1; }, QK_CFG_OPER_ADD},
        {"a VLAN's high bits", [](qk_profile_cfg &c) { c.cfg.epp_encap_val |= 0x10000; }, 0},
        {"the VLAN", [](qk_profile_cfg &c) { c.cfg.epp_encap_val = 101; }, QK_CFG_OPER_ADD},
        {"gone", [](qk_profile_cfg &c) { c.present[QK_CFG_EPP_SW_ENCAP] = 0; }, QK_CFG_OPER_DEL},
    };
    for (auto &c : cases) {
        qk_profile_cfg prev = {}, cur = {};
        prev.present[QK_CFG_EPP_SW_ENCAP] = 1;
        prev.cfg.epp_encap_type = 1;
        prev.cfg.epp_encap_val = 100;
        prev.cfg.epp_seg_id = 9000;
        cur = prev;
        c.edit(cur);
        qk_cfg_holder h = {QK_CFG_EPP_SW_ENCAP, 0, &cur};
        ASSERT_EQ(qk_is_epp_sw_encap_changed(CDM_OID_TYPE_PROFILE, &prev, &h), 0) << c.what;
        EXPECT_EQ(cur.config_change[QK_CFG_EPP_SW_ENCAP], c.flag) << c.what;
    }
    qk_profile_cfg vx = {}, vx2 = {};
    vx.present[QK_CFG_EPP_SW_ENCAP] = 1;
    vx.cfg.epp_encap_type = 2;
    vx.cfg.epp_encap_val = 0x10001;
    vx2 = vx;
    vx2.cfg.epp_encap_val = 0x20001;
    qk_cfg_holder h = {QK_CFG_EPP_SW_ENCAP, 0, &vx2};
    qk_is_epp_sw_encap_changed(CDM_OID_TYPE_PROFILE, &vx, &h);
    EXPECT_EQ(vx2.config_change[QK_CFG_EPP_SW_ENCAP], QK_CFG_OPER_ADD) << "a VXLAN id's high bits count";

    qk_profile_cfg del = {}, target = {};
    del.config_change[QK_CFG_EPP_SW_ENCAP] = QK_CFG_OPER_DEL;
    target.cfg.epp_sw_mode = 1;
    target.cfg.epp_encap_type = 2;
    target.cfg.epp_encap_val = 8000;
    target.cfg.useg_table_id = 7;
    ASSERT_EQ(qk_copy_epp_sw_encap_cfg_change(CDM_OID_TYPE_PROFILE, &target, &del), 0);
    EXPECT_EQ(target.cfg.epp_sw_mode, 1) << "the switching mode stays";
    EXPECT_EQ(target.cfg.epp_encap_type, 1);
    EXPECT_EQ(target.cfg.epp_encap_val, 1u);
    EXPECT_EQ(target.cfg.epp_seg_id, 1u);
    EXPECT_EQ(target.cfg.useg_table_id, 0u);
}

// The EPG record of op 1096, byte for byte: VLAN and VXLAN encapsulation,
// the DN cut to 511 characters and terminated; a refusal is 1.
TEST_F(QwpaProfiles, TheEpgRecordOfAProfile)
{
    qk_profile_cfg *p = qk_alloc_add_profile(41);
    ASSERT_NE(p, nullptr);
    memset(p->eppdn, 'd', sizeof p->eppdn);
    p->cfg.useg_table_id = 7;
    p->cfg.epp_seg_id = 9000;
    p->cfg.epp_sw_mode = 1;
    p->cfg.epp_unk_ucast = 1;
    p->cfg.epp_arp_flood = 1;
    p->cfg.epp_encap_type = 1;
    p->cfg.epp_encap_val = 100;
    p->cfg.epp_encap_grp = 0x010101ef;
    dpadbl::dp().calls.clear();
    ASSERT_EQ(qk_qwpa_send_epg_to_dp(p), 0);
    auto sent = dpadbl::calls_of(QK_OP_USEG_PROGRAM_EPG);
    ASSERT_EQ(sent.size(), 1u);
    bytes want(548, 0);
    want[0] = 7;
    memset(want.data() + 8, 'd', 511);
    const uint8_t data[] = {2, 0, 1, 1, 1, 0, 0, 0, 1, 0, 0, 0, 100, 0, 0, 0};
    memcpy(want.data() + 520, data, sizeof data);
    EXPECT_EQ(sent[0].in, want);
    EXPECT_EQ(p->cfg.access_vlan, 2);

    p->cfg.epp_encap_type = 2;
    p->cfg.epp_encap_val = 8000;
    ASSERT_EQ(qk_qwpa_send_epg_to_dp(p), 0);
    sent = dpadbl::calls_of(QK_OP_USEG_PROGRAM_EPG);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(le32(sent[1].in, 520) & 0xffff, 2u) << "the same local VLAN";
    EXPECT_EQ(le32(sent[1].in, 528), 2u);
    EXPECT_EQ(le32(sent[1].in, 532), 8000u);
    EXPECT_EQ(le32(sent[1].in, 536), 0x010101efu);
    p->cfg.epp_encap_type = 3;
    ASSERT_EQ(qk_qwpa_send_epg_to_dp(p), 0);
    sent = dpadbl::calls_of(QK_OP_USEG_PROGRAM_EPG);
    EXPECT_EQ(le32(sent[2].in, 532), 0u);
    EXPECT_EQ(le32(sent[2].in, 536), 0u);
    dpadbl::dp().fail[QK_OP_USEG_PROGRAM_EPG] = 1;
    EXPECT_EQ(qk_qwpa_send_epg_to_dp(p), 1);
    EXPECT_EQ(qk_qwpa_send_epg_to_dp(nullptr), 2);
}

// The spec from the controller's objects: a long alias cut to 80, a type
// without an encapsulation value, the flooding bytes; a spec of the
// defaults alone reaches no profile; a bitset goes back to its pool once.
TEST_F(QwpaProfiles, TheSpecOfAnEppUpdate)
{
    void *epp = opflex::factoryMo(opflex::MO_CLASS_FV_EPP);
    void *dev = opflex::factoryMo(opflex::MO_CLASS_OPFLEX_EPP_DEV_INFO);
    void *bd = opflex::factoryMo(QK_QWPA_CLASS_FV_BD_DEF);
    ASSERT_TRUE(epp && dev && bd);
    alias_text = std::string(100, 'a');
    opflex::moSetU8(epp, QK_QWPA_GID_EPP_SW_MODE, 1);
    opflex::moSetEncap(dev, QK_QWPA_GID_EPPDEV_ENCAP, 2, 8000);
    opflex::moSetAddr(dev, QK_QWPA_GID_EPPDEV_GROUP, 0xef010101, 32);
    opflex::moSetU32(bd, QK_QWPA_GID_BD_SEG, 9000);
    opflex::moSetU8(bd, QK_QWPA_GID_BD_UNK_UCAST, 1);
    opflex::moSetU8(bd, QK_QWPA_GID_BD_ARP_FLOOD, 1);
    qk_opflex_epp_spec s;
    ASSERT_EQ(qk_qwpa_build_epp_prof(alias_text.c_str(), nullptr, 5ull << 32 | 40, 9, dev, epp, bd, &s), 0);
    EXPECT_EQ(std::string(s.alias), std::string(80, 'a'));
    EXPECT_EQ(s.use_eppdn, 0);
    EXPECT_EQ(s.sw_mode, 1);
    EXPECT_EQ(s.encap_type, 2);
    EXPECT_EQ(s.encap_value, 8000u);
    EXPECT_EQ(s.vxlan_grp_ip, 0xef010101u);
    EXPECT_EQ(s.l2fd_seg_id, 9000u);
    EXPECT_EQ(s.unk_ucast_action, 0) << "proxy: no unknown-unicast flooding";
    EXPECT_EQ(s.arp_flood, 1);
    EXPECT_EQ(s.admin_state, 1);
    EXPECT_EQ(s.handle, 5ull << 32 | 40);
    ASSERT_NE(s.cfg_bm, nullptr);
    EXPECT_EQ(bitset_bitcount(reinterpret_cast<bitset *>(s.cfg_bm)), 4);
    qk_qwpa_cfg_bm_free(s.cfg_bm);
    EXPECT_EQ(s.cfg_bm->size, 0u) << "freed";
    qk_qwpa_cfg_bm_free(s.cfg_bm);  // refused: not a bitset in use

    opflex::moSetEncap(dev, QK_QWPA_GID_EPPDEV_ENCAP, 3, 77);
    ASSERT_EQ(qk_qwpa_build_epp_prof(nullptr, "uni/tn-a/ap-b/epg-c", 0, 0, dev, epp, bd, &s), 0);
    EXPECT_EQ(s.use_eppdn, 1);
    EXPECT_EQ(std::string(s.eppdn), "uni/tn-a/ap-b/epg-c");
    EXPECT_EQ(s.encap_value, 0u);
    qk_qwpa_cfg_bm_free(s.cfg_bm);
    EXPECT_EQ(qk_qwpa_build_epp_prof("x", nullptr, 0, 0, dev, epp, nullptr, &s), -1);

    qk_opflex_epp_spec defaults = {};
    defaults.cfg_bm = qk_qwpa_cfg_bm_alloc();
    qk_qwpa_set_epp_default_cfg(&defaults);
    qk_profile_cfg p = {};
    EXPECT_EQ(qk_qwpa_create_vnic_prof_cfg(&p, &defaults), 1);
    EXPECT_EQ(p.present[QK_CFG_ADMIN_STATE], 0);
    qk_qwpa_cfg_bm_free(defaults.cfg_bm);
    for (void *mo : {epp, dev, bd})
        opflex::destroyMo(mo);
}

// The answer to an EPP request: a wrong sequence number is dropped and
// counted; the matching one completes the entry, releases its slot and
// makes the profile of the four items on the segment's local VLAN; an
// unsolicited one for another entry leaves its request outstanding. With
// micro-segmentation rules the EPG record goes out, not with table id 0.
TEST_F(QwpaProfiles, TheAnswerToAnEppRequestMakesTheProfile)
{
    qk_ppid_entry *e = nullptr;
    uint32_t ppid = qk_get_ppid("web", &e);
    ASSERT_TRUE(ppid && e);
    e->seqnum = 5;
    e->req_outstanding = 1;
    e->download_state = QK_PPID_DOWNLOAD_STATE_REQ_SENT;
    qk_qwpa_set_xmit_slot_count(1);
    qk_qwpa_cfg_bm *bm = qk_qwpa_cfg_bm_alloc();
    qk_opflex_epp_spec s = spec("web", 100, 9000, bm);
    s.handle = 6ull << 32 | ppid;
    qk_qwpa_process_epp_prof_cb(&s, 0);
    EXPECT_EQ(opflex_misc_stats.seq_errors, 1u);
    EXPECT_EQ(qk_find_prof_by_ppid(ppid), nullptr);
    EXPECT_EQ(qk_qwpa_get_xmit_slot_count(), 1u);

    s.handle = 5ull << 32 | ppid;
    qk_qwpa_process_epp_prof_cb(&s, 0);
    EXPECT_EQ(e->download_state, QK_PPID_DOWNLOAD_STATE_COMPLETE);
    EXPECT_EQ(e->req_outstanding, 0);
    EXPECT_EQ(qk_qwpa_get_xmit_slot_count(), 0u);
    EXPECT_EQ(opflex_misc_stats.responses, 1u);
    qk_profile_cfg *p = qk_find_prof_by_ppid(ppid);
    ASSERT_NE(p, nullptr);
    for (uint32_t item : {QK_CFG_ADMIN_STATE, QK_CFG_PORT_MODE, QK_CFG_ACCESS_VLAN, QK_CFG_EPP_SW_ENCAP})
        EXPECT_EQ(p->present[item], 1) << item;
    EXPECT_EQ(p->cfg.access_vlan, 2);
    EXPECT_EQ(p->cfg.epp_encap_type, 1);
    EXPECT_EQ(p->cfg.epp_encap_val, 100u);
    EXPECT_EQ(p->cfg.epp_seg_id, 9000u);
    EXPECT_EQ(std::string(p->alias), "web");
    EXPECT_TRUE(dpadbl::calls_of(QK_OP_USEG_PROGRAM_EPG).empty()) << "no rules, no EPG record";

    qk_ppid_entry *db = nullptr;
    uint32_t dbid = qk_get_ppid("db", &db);
    ASSERT_TRUE(dbid && db);
    db->seqnum = 9;
    db->req_outstanding = 1;
    db->download_state = QK_PPID_DOWNLOAD_STATE_REQ_SENT;
    db->ipmac_epp = 1;
    qk_opflex_epp_spec d = spec("db", 200, 9001, bm);
    d.handle = 0;
    qk_qwpa_process_epp_prof_cb(&d, 1);
    EXPECT_EQ(opflex_misc_stats.unsolicited_epp_updates, 1u);
    EXPECT_EQ(db->download_state, QK_PPID_DOWNLOAD_STATE_REQ_SENT);
    EXPECT_EQ(db->req_outstanding, 1);
    ASSERT_NE(qk_find_prof_by_ppid(dbid), nullptr);
    EXPECT_EQ(qk_find_prof_by_ppid(dbid)->cfg.access_vlan, 3);
    EXPECT_TRUE(dpadbl::calls_of(QK_OP_USEG_PROGRAM_EPG).empty()) << "table id 0";
    db->table_id = 7;
    qk_qwpa_process_epp_prof_cb(&d, 1);
    auto sent = dpadbl::calls_of(QK_OP_USEG_PROGRAM_EPG);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].in[0], 7);
    EXPECT_EQ(le32(sent[0].in, 532), 200u);
    qk_qwpa_cfg_bm_free(bm);
}

// EPP updates as the controller sends them: refused shapes make nothing;
// an object of another class before the bridge domain is passed over; an
// update of fvEpP alone is the rule-set verify answer.
TEST_F(QwpaProfiles, EppUpdatesOfEveryShape)
{
    uint32_t ppid = qk_get_ppid("web", nullptr);
    ASSERT_NE(ppid, 0u);
    opflex::OpflexPolicyMe me;
    auto reset = [&] {
        opflex::destroyConfigSet(&me.config);
        memset(&me, 0, sizeof me);
    };
    memset(&me, 0, sizeof me);
    void *epp = opflex::factoryMo(opflex::MO_CLASS_FV_EPP);
    void *dev = opflex::factoryMo(opflex::MO_CLASS_OPFLEX_EPP_DEV_INFO);
    void *bd = opflex::factoryMo(QK_QWPA_CLASS_FV_BD_DEF);
    void *other = opflex::factoryMo(opflex::MO_CLASS_OPFLEX_ODEV);
    ASSERT_TRUE(epp && dev && bd && other);
    opflex::moSetEncap(dev, QK_QWPA_GID_EPPDEV_ENCAP, 1, 100);
    opflex::moSetU32(bd, QK_QWPA_GID_BD_SEG, 9000);

    quill_moss_epp_update(nullptr, 0);
    quill_moss_epp_update(&me, 0);  // no object list
    me.data = dev;
    opflex::configSetAddMo(&me.config, epp);
    opflex::configSetAddMo(&me.config, bd);
    quill_moss_epp_update(&me, 0);  // neither alias nor DN
    EXPECT_EQ(qk_find_prof_by_ppid(ppid), nullptr);
    reset();

    opflex::moSetText(dev, QK_QWPA_GID_EPPDEV_ALIAS, "web");
    me.data = dev;
    opflex::configSetAddMo(&me.config, epp);
    opflex::configSetAddMo(&me.config, other);
    quill_moss_epp_update(&me, 0);  // no bridge-domain definition
    EXPECT_EQ(qk_find_prof_by_ppid(ppid), nullptr);
    reset();

    me.data = dev;
    opflex::configSetAddMo(&me.config, epp);
    quill_moss_epp_update(&me, 0);  // the verify answer: no spec
    EXPECT_EQ(qk_find_prof_by_ppid(ppid), nullptr);
    EXPECT_EQ(opflex_misc_stats.unsolicited_epp_updates, 0u);
    reset();

    me.data = dev;
    opflex::configSetAddMo(&me.config, epp);
    opflex::configSetAddMo(&me.config, other);
    opflex::configSetAddMo(&me.config, bd);
    quill_moss_epp_update(&me, 1);
    qk_profile_cfg *p = qk_find_prof_by_ppid(ppid);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->cfg.epp_seg_id, 9000u);
    EXPECT_EQ(p->cfg.epp_encap_val, 100u);
    EXPECT_EQ(opflex_misc_stats.unsolicited_epp_updates, 1u);
    reset();
    for (void *mo : {epp, dev, bd, other})
        opflex::destroyMo(mo);
}

// The domain definition: the first one is stored and pushed (op 1036 the
// switching mode, op 1037 the group as the key); one that differs only in
// its encapsulation type sends nothing; a changed group is pushed again.
TEST_F(QwpaProfiles, TheDomainDefinitionIsPushedWhenNewOrChanged)
{
    dpadbl::dp().calls.clear();
    qk_qwpa_domain_def_t def = {2, 0, 0x010101ef};
    qk_qwpa_process_dom_def(&def);
    auto mode = dpadbl::calls_of(1036), group = dpadbl::calls_of(1037);
    ASSERT_EQ(mode.size(), 1u);
    EXPECT_EQ(mode[0].in, bytes{2});
    ASSERT_EQ(group.size(), 1u);
    EXPECT_EQ(group[0].key, 0x010101efu);
    EXPECT_EQ(qk_qwpa_get_global_domain_def()->switching_mode, 2);
    qk_qwpa_domain_def_t other_encap = {2, 1, 0x010101ef};
    qk_qwpa_process_dom_def(&other_encap);
    EXPECT_EQ(dpadbl::calls_of(1036).size(), 1u) << "unchanged: nothing sent";
    qk_qwpa_domain_def_t moved = {2, 0, 0x020101ef};
    qk_qwpa_process_dom_def(&moved);
    EXPECT_EQ(dpadbl::calls_of(1037).size(), 2u);
    EXPECT_EQ(qk_qwpa_process_dom_def(nullptr), 0);
    std::string d = dump(qk_dump_qwpa_domain_def_config);
    EXPECT_EQ(d, "Domain Config:\n\t Switching mode: NS \t Mcast IP: 239.1.1.2\n");
    qk_qwpa_forget_domain_def();
    EXPECT_EQ(dump(qk_dump_qwpa_domain_def_config), "Domain Config:\n\t Switching mode: Invalid (0)\n");
}

// ---- micro-segmentation ------------------------------------------------------------

// An EPCP update in memory: the device information (table, DN, handle),
// fvEpCP (timestamp; deleted) first, then the attribute objects.
struct epcp_update {
    opflex::OpflexPolicyMe me = {};
    std::vector<void *> mos;
    std::string dn;  // the object keeps a pointer to its text
    epcp_update(uint64_t table, const std::string &name, uint64_t handle, uint64_t ts, bool del = false) : dn(name)
    {
        me.data = add_mo(opflex::factoryMo(6367));
        opflex::moSetU64(me.data, QK_QWPA_GID_EPCPDEV_SCOPE_ID, table);
        if (!dn.empty())
            opflex::moSetText(me.data, QK_QWPA_GID_EPCPDEV_EPPDN, dn.c_str());
        opflex::moSetU64(me.data, QK_QWPA_GID_EPCPDEV_HANDLE, handle);
        void *cp = add_mo(opflex::factoryMo(QK_QWPA_CLASS_FV_EPCP));
        opflex::moSetU64(cp, QK_QWPA_GID_EPCP_TIMESTAMP, ts);
        if (del)
            opflex::setMoControlBits(cp, opflex::MO_CTRL_OUT_OF_SCOPE);
        opflex::configSetAddMo(&me.config, cp);
    }
    ~epcp_update()
    {
        opflex::destroyConfigSet(&me.config);
        for (void *mo : mos)
            opflex::destroyMo(mo);
    }
    void *add_mo(void *mo)
    {
        mos.push_back(mo);
        return mo;
    }
    void ip(uint32_t addr, uint8_t prefix)
    {
        void *o = add_mo(opflex::factoryMo(QK_QWPA_CLASS_FV_IP_ATTR_DEF));
        opflex::moSetAddr(o, QK_QWPA_GID_IP_ATTR_ADDR, addr, prefix);
        opflex::configSetAddMo(&me.config, o);
    }
    void mac(uint64_t m)
    {
        void *o = add_mo(opflex::factoryMo(QK_QWPA_CLASS_FV_MAC_ATTR_DEF));
        opflex::moSetU64(o, QK_QWPA_GID_MAC_ATTR_MAC, m);
        opflex::configSetAddMo(&me.config, o);
    }
};

// The masks of the deletion records (op 1103) sent since the mark.
std::vector<uint32_t> deletions(size_t from = 0)
{
    std::vector<uint32_t> out;
    auto all = dpadbl::calls_of(QK_PA_OP_USEG_DEL_RULESET);
    for (size_t i = from; i < all.size(); i++)
        out.push_back(le32(all[i].in, 8));
    return out;
}

// A new EPG's first EPCP: three IP and two MAC rules become the rule sets
// of ops 1098 and 1099 byte for byte (addresses in network order, the DN cut to
// 511 characters and terminated), nothing deleted; the EPG's entry is made
// with the table id and the IP/MAC flag.
TEST_F(QwpaProfiles, AnEpcpUpdateBecomesTheRuleSetsOfItsEpg)
{
    useg_on();
    qk_ppid_entry *t = nullptr;
    ASSERT_NE(qk_get_ppid("t#T#7", &t), 0u);
    t->table_id = 7;
    const std::string dn(600, 'd');
    epcp_update u(7, dn, 0, 1);
    u.ip(0x0a000001, 32);
    u.ip(0x0a010000, 16);
    u.ip(0xc0a80000, 24);
    u.mac(0x0100005e0002ull);
    u.mac(0x0200005e0002ull);
    quill_moss_epcp_update(&u.me, 0);
    auto ip = dpadbl::calls_of(QK_OP_USEG_IPRULE), mac = dpadbl::calls_of(QK_OP_USEG_MACRULE);
    ASSERT_EQ(ip.size(), 1u);
    ASSERT_EQ(mac.size(), 1u);
    const bytes &r = ip[0].in;
    ASSERT_EQ(r.size(), 5644u);
    EXPECT_EQ(r[0], 7);
    EXPECT_EQ(le32(r, 8), 3u);
    EXPECT_EQ(bytes(r.begin() + 12, r.begin() + 28), (bytes{10, 0, 0, 1, 10, 1, 0, 0, 192, 168, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(bytes(r.begin() + 4108, r.begin() + 4112), (bytes{32, 16, 24, 0}));
    EXPECT_EQ(std::string(r.begin() + 5132, r.begin() + 5132 + 511), std::string(511, 'd'));
    EXPECT_EQ(r[5132 + 511], 0);
    const bytes &m = mac[0].in;
    ASSERT_EQ(m.size(), 6668u);
    EXPECT_EQ(le32(m, 8), 2u);
    EXPECT_EQ(bytes(m.begin() + 12, m.begin() + 24), (bytes{2, 0, 0x5e, 0, 0, 1, 2, 0, 0x5e, 0, 0, 2}));
    EXPECT_EQ(m[6156 + 511], 0);
    EXPECT_TRUE(deletions().empty());
    qk_ppid_entry *e = qk_find_vovad_ppid_entry(std::string(511, 'd').c_str());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->table_id, 7u);
    EXPECT_EQ(e->ipmac_epp, 1);
    EXPECT_EQ(opflex_misc_stats.unsolicited_epcp_updates, 1u);
}

// Later updates of one EPG: the kinds an update lacks are deleted (mask
// bit 0 MAC, bit 1 IP); an update without rules deletes both; a repeated
// timestamp is dropped on its channel and applied on the other; a deleted
// EPCP deletes the whole rule set; 1,030 IP rules send 1,024.
TEST_F(QwpaProfiles, LaterEpcpUpdatesReplaceAndDeleteRuleSets)
{
    useg_on();
    qk_ppid_entry *t = nullptr;
    ASSERT_NE(qk_get_ppid("t#T#7", &t), 0u);
    t->table_id = 7;
    struct {
        const char *what;
        uint64_t ts;
        uint32_t chan;
        int ips, macs;
        bool del;
        size_t ip_calls, mac_calls;
        std::vector<uint32_t> masks;
    } cases[] = {
        {"IP and MAC rules", 1, 0, 1, 1, false, 1, 1, {}},
        {"MAC rules only", 2, 0, 0, 1, false, 0, 1, {2}},
        {"IP rules only", 3, 0, 1, 0, false, 1, 0, {1}},
        {"no rules", 4, 0, 0, 0, false, 0, 0, {3}},
        {"the same timestamp", 4, 0, 1, 1, false, 0, 0, {}},
        {"an older one", 3, 0, 1, 1, false, 0, 0, {}},
        {"the same on the other channel", 4, 1, 1, 1, false, 1, 1, {}},
        {"1,030 IP rules", 5, 0, 1030, 1, false, 1, 1, {}},
        {"deleted", 6, 0, 0, 1, true, 0, 1, {0xffffffff}},
    };
    for (auto &c : cases) {
        size_t ip0 = dpadbl::calls_of(QK_OP_USEG_IPRULE).size(), mac0 = dpadbl::calls_of(QK_OP_USEG_MACRULE).size();
        size_t del0 = deletions().size();
        epcp_update u(7, "uni/tn-t/ap-a/epg-attr", 0, c.ts, c.del);
        for (int i = 0; i < c.ips; i++)
            u.ip(0x0a000000 + (uint32_t)i, 32);
        for (int i = 0; i < c.macs; i++)
            u.mac(0x0200005e0000ull + (uint64_t)i);
        quill_moss_epcp_update(&u.me, c.chan);
        auto ip = dpadbl::calls_of(QK_OP_USEG_IPRULE);
        EXPECT_EQ(ip.size() - ip0, c.ip_calls) << c.what;
        EXPECT_EQ(dpadbl::calls_of(QK_OP_USEG_MACRULE).size() - mac0, c.mac_calls) << c.what;
        EXPECT_EQ(deletions(del0), c.masks) << c.what;
        if (c.ips == 1030 && ip.size() > ip0) {
            EXPECT_EQ(le32(ip.back().in, 8), 1024u);
        }
    }
    EXPECT_EQ(opflex_misc_stats.duplicate_timestamps, 1u);
    EXPECT_EQ(opflex_misc_stats.stale_timestamps, 1u);
}

// Updates the agent refuses, counted as bad: no DN, a table no entry uses
// (or any table while micro-segmentation is off: scope 0), no first
// object. None reaches the data path.
TEST_F(QwpaProfiles, BadEpcpUpdatesAreCountedAndChangeNothing)
{
    useg_on();
    qk_ppid_entry *t = nullptr;
    ASSERT_NE(qk_get_ppid("t#T#7", &t), 0u);
    t->table_id = 7;
    epcp_update no_dn(7, "", 0, 1), unneeded(8, "uni/epg-x", 0, 1);
    no_dn.mac(1);
    unneeded.mac(1);
    quill_moss_epcp_update(&no_dn.me, 0);
    quill_moss_epcp_update(&unneeded.me, 0);
    opflex::OpflexPolicyMe empty = {};
    empty.data = unneeded.me.data;
    quill_moss_epcp_update(&empty, 0);
    quill_moss_epcp_update(nullptr, 0);
    epcp_update off(7, "uni/epg-x", 0, 1);
    off.mac(1);
    opflex::opflexSetFeatures(0);
    qk_qwpa_update_features();
    quill_moss_epcp_update(&off.me, 0);
    EXPECT_EQ(opflex_misc_stats.bad_epcp_updates, 4u);
    EXPECT_TRUE(dpadbl::calls_of(QK_OP_USEG_MACRULE).empty());
    EXPECT_TRUE(deletions().empty());
    EXPECT_EQ(qk_find_vovad_ppid_entry("uni/epg-x"), nullptr);
}

// The EPCP answer of the table's request: a wrong sequence number is
// dropped and counted, the matching one completes the request and gives
// its slot back once; an answer whose first object is not fvEpCP only
// completes the request.
TEST_F(QwpaProfiles, TheEpcpAnswerCompletesTheTablesRequest)
{
    useg_on();
    qk_ppid_entry *t = nullptr;
    uint32_t tp = qk_get_ppid("t#T#7", &t);
    ASSERT_NE(tp, 0u);
    t->table_id = 7;
    t->seqnum = 5;
    t->req_outstanding = 1;
    t->download_state = QK_PPID_DOWNLOAD_STATE_REQ_SENT;
    qk_qwpa_set_xmit_slot_count(1);
    epcp_update wrong(7, "uni/epg-a", 6ull << 32 | tp, 1);
    wrong.mac(1);
    quill_moss_epcp_update(&wrong.me, 0);
    EXPECT_EQ(opflex_misc_stats.seq_errors, 1u);
    EXPECT_EQ(t->download_state, QK_PPID_DOWNLOAD_STATE_REQ_SENT);
    EXPECT_TRUE(dpadbl::calls_of(QK_OP_USEG_MACRULE).empty());

    epcp_update bd(7, "uni/epg-a", 5ull << 32 | tp, 1);
    opflex::destroyConfigSet(&bd.me.config);
    void *bddef = bd.add_mo(opflex::factoryMo(QK_QWPA_CLASS_FV_BD_DEF));
    opflex::configSetAddMo(&bd.me.config, bddef);
    bd.mac(1);
    quill_moss_epcp_update(&bd.me, 0);
    EXPECT_EQ(t->download_state, QK_PPID_DOWNLOAD_STATE_COMPLETE);
    EXPECT_EQ(t->req_outstanding, 0);
    EXPECT_EQ(qk_qwpa_get_xmit_slot_count(), 0u);
    EXPECT_EQ(opflex_misc_stats.responses, 1u);
    EXPECT_TRUE(dpadbl::calls_of(QK_OP_USEG_MACRULE).empty()) << "no rule set changed";

    epcp_update again(7, "uni/epg-a", 5ull << 32 | tp, 1);
    again.mac(1);
    quill_moss_epcp_update(&again.me, 0);
    EXPECT_EQ(opflex_misc_stats.responses, 1u) << "no slot to give back";
    EXPECT_EQ(dpadbl::calls_of(QK_OP_USEG_MACRULE).size(), 1u);
}

// The RULESET-VERIFY answer of an idle EPG: its profile goes and its whole
// rule set is deleted under its name; an answer for an entry that asked
// nothing changes nothing.
TEST_F(QwpaProfiles, TheRulesetVerifyAnswerRemovesTheProfileAndRuleSet)
{
    qk_ppid_entry *e = nullptr;
    uint32_t ppid = qk_get_ppid("uni/epg-attr", &e);
    ASSERT_TRUE(ppid && e);
    e->table_id = 7;
    e->ipmac_epp = 1;
    e->seqnum = 9;
    ASSERT_NE(qk_alloc_add_profile(ppid), nullptr);
    qk_qwpa_process_ruleset_verify_response(ppid, 9);
    EXPECT_TRUE(deletions().empty()) << "no verify asked";
    EXPECT_NE(qk_find_prof_by_ppid(ppid), nullptr);
    e->obj_class = QK_QWPA_REQ_RULESET_VERIFY;
    qk_qwpa_process_ruleset_verify_response(ppid, 9);
    EXPECT_EQ(deletions(), std::vector<uint32_t>{0xffffffff});
    auto del = dpadbl::calls_of(QK_PA_OP_USEG_DEL_RULESET);
    ASSERT_EQ(del.size(), 1u);
    EXPECT_EQ(del[0].in[0], 7);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(del[0].in.data() + 12)), "uni/epg-attr");
    EXPECT_EQ(qk_find_prof_by_ppid(ppid), nullptr);
    EXPECT_EQ(opflex_misc_stats.ruleset_verify_responses, 1u);
}

}  // namespace
