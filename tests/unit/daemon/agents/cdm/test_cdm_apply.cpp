// The configuration download and apply on the recording call channel:
// the download records, the apply's requests of at most 25 LTLs, the local
// bring-up and bring-down with the purge timer and parked private-VLAN
// ports, and the refused downloads answered as not taken.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "aipc/dpa_timer.h"
#include "agents/cdm/qk_cdm_agent.h"
#include "agents/pfm/qk_pfm_agent.h"
#include "agents/cdm/qk_cdm_cfg.h"
#include "agents/cdm/qk_cdm_download.h"
#include "agents/cdm/qk_cdm_od.h"
#include "agents/cdm/qk_cdm_table.h"
#include "cdm_env.h"
#include "agents/port/qk_portagent.h"
#include "core/dpa_hswcmd_ops.h"
#include "qk_agent_heap.h"
#include "if_index.h"
#include "platform_uw/qk_platform_uw.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include <hsw/qk_dpa_indirect.h>

using namespace cdmt;

namespace {

constexpr uint32_t SAP_ALIAS = 444, SAP_PPM = 489;

std::vector<qk_cfg_apply_req_t> applies(uint32_t *key_out = nullptr)
{
    std::vector<qk_cfg_apply_req_t> v;
    for (const dpadbl::call &c : dpadbl::calls_of(790)) {
        qk_cfg_apply_req_t r;
        EXPECT_EQ(c.in.size(), sizeof r);
        memcpy(&r, c.in.data(), sizeof r);
        v.push_back(r);
        if (key_out)
            *key_out = c.key;
    }
    return v;
}

std::vector<uint32_t> ltls(const qk_cfg_apply_req_t &r) { return {r.ltl, r.ltl + r.port_cnt}; }

qk_profile_cfg *profile_with_ports(uint32_t pp_id, uint32_t veths, bool channel)
{
    qk_profile_cfg *p = qk_alloc_add_profile(pp_id);
    for (uint32_t i = 0; i < veths; i++)
        qk_int32_list_add(&p->port_list, 50 + i);
    if (channel)
        qk_int32_list_add(&p->port_list, 1040);
    return p;
}

cdm_od_op_t prof_op_of(uint32_t pp_id)
{
    cdm_od_op_t op = {};
    op.cmd = CDM_OID_OP_ADD;
    op.oid.type = CDM_OID_TYPE_PROFILE;
    op.oid.id.num = pp_id;
    return op;
}

dpa_time_t vnow;
void vclock(dpa_time_t *t) { *t = vnow; }
void advance_ms(int64_t ms)
{
    int64_t ns = vnow.nsec + (ms % 1000) * 1000000;
    vnow.sec += (int32_t)(ms / 1000 + ns / 1000000000);
    vnow.nsec = (int32_t)(ns % 1000000000);
    check_dpa_timers();
}

}  // namespace

class CdmApply : public CdmTest {
protected:
    void SetUp() override
    {
        CdmTest::SetUp();
        vnow = {1000, 0};
        dpa_timer_set_clock(vclock);
        qk_card_headless_mode = 1;
        dpadbl::log().clear();
    }
    void TearDown() override
    {
        CdmTest::TearDown();
        while (dpa_timer_t *t = dpa_timer_first())
            dpa_timer_del(t, 1);
        dpa_timer_set_clock(nullptr);
        qk_card_headless_mode = 1;
    }
};

// Profiles go out in batches of 25 LTLs, the port channel in the last; each
// answer reaches the port agent; a profile without ports sends nothing but
// its change flags are cleared all the same.
TEST_F(CdmApply, ProfilesAreAppliedInRequestsOfAtMost25LtlsWithTheChannelLast)
{
    struct {
        uint32_t veths;
        bool channel;
        std::vector<uint32_t> counts;
    } cases[] = {{60, true, {25, 25, 11}}, {25, true, {25, 1}}, {100, false, {25, 25, 25, 25}}, {0, false, {}}};
    uint32_t pp = 10;
    for (auto &c : cases) {
        SCOPED_TRACE(c.veths);
        qk_profile_cfg *p = profile_with_ports(++pp, c.veths, c.channel);
        p->config_change[20] = QK_CFG_OPER_ADD;
        p->config_change[12] = QK_CFG_OPER_DEL;
        qk_int32_list_add(&qk_modified_ppid_list, pp);
        dpadbl::dp().calls.clear();
        dpadbl::log().clear();
        EXPECT_EQ(qk_cdm_apply_config_change(), 0);
        uint32_t key = 0;
        std::vector<qk_cfg_apply_req_t> reqs = applies(&key);
        ASSERT_EQ(reqs.size(), c.counts.size());
        std::vector<uint32_t> all;
        for (size_t i = 0; i < reqs.size(); i++) {
            EXPECT_EQ(reqs[i].port_cnt, c.counts[i]);
            EXPECT_EQ(reqs[i].cfg_type, (uint32_t)QK_PROFILE_CFG);
            EXPECT_EQ(reqs[i].change[20], QK_CFG_OPER_ADD);
            EXPECT_EQ(reqs[i].change[12], QK_CFG_OPER_DEL);
            for (uint32_t l : ltls(reqs[i]))
                all.push_back(l);
        }
        if (!reqs.empty()) {
            EXPECT_EQ(key, pp);
            EXPECT_EQ(all.size(), c.veths + (c.channel ? 1 : 0)) << "every port once";
            EXPECT_EQ(ltls(reqs.back()).back(), c.channel ? 1040u : 50 + c.veths - 1);
        }
        EXPECT_EQ(dpadbl::logged("port_status_update"), reqs.size());
        EXPECT_EQ(p->config_change[20], 0) << "cleared";
        EXPECT_EQ(qk_int32_list_count(&qk_modified_ppid_list), 0u);
    }
}

// A network with more ports than a request holds goes in further requests:
// none written past slot 990, none left out.
TEST_F(CdmApply, ANetworkOfMoreThan990PortsIsSentInFurtherRequests)
{
    qk_network_cfg *nw = qk_alloc_add_network("6f1a2b3c-0000-4000-8000-00000000a1b2", 7);
    ASSERT_NE(nw, nullptr);
    for (uint32_t l = 18; l < 50; l++)
        qk_int32_list_add(&nw->port_list, l);
    for (uint32_t l = 50; l < 1040; l++)
        qk_int32_list_add(&nw->port_list, l);
    nw->config_change[2] = QK_CFG_OPER_ADD;
    qk_int32_list_add(&qk_modified_nw_id_list, nw->nw_id);
    qk_cdm_apply_config_change();
    std::vector<qk_cfg_apply_req_t> reqs = applies();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].port_cnt, 990u);
    EXPECT_EQ(reqs[1].port_cnt, 32u);
    EXPECT_EQ(reqs[1].ltl[31], 1039u);
    for (const qk_cfg_apply_req_t &r : reqs) {
        EXPECT_EQ(r.cfg_type, (uint32_t)QK_NETWORK_CFG);
        EXPECT_STREQ(r.nw_guid, "6f1a2b3c-0000-4000-8000-00000000a1b2");
        EXPECT_EQ(r.change[2], QK_CFG_OPER_ADD);
    }
    for (const dpadbl::call &c : dpadbl::calls_of(790))
        EXPECT_EQ(c.key, 0u);
}

// A network goes to the data path under its GUID's length, with its access
// VLAN, segment and allowed VLANs, and its change bytes (item 1 always 1);
// removals alone still send it, no change sends nothing.
TEST_F(CdmApply, ANetworkDownloadCarriesItsChangesUnderTheGuidsLength)
{
    const char *guid = "6f1a2b3c-0000-4000-8000-00000000a1b2";
    qk_network_cfg *nw = qk_alloc_add_network(guid, 7);
    ASSERT_NE(nw, nullptr);
    qk_int32_list_add(&nw->port_list, 60);
    nw->access_vlan = 100;
    nw->swbd = 5005;
    nw->pp_override = 1;
    nw->allowed_vlans = static_cast<qk_cfg_vlan_bmp_t *>(qk_heap_alloc(qk_agent_heap, sizeof(qk_cfg_vlan_bmp_t)));
    memset(nw->allowed_vlans, 0, sizeof *nw->allowed_vlans);
    nw->allowed_vlans->size = 512;
    nw->allowed_vlans->bits[1] = 0x80;
    const uint8_t change[7] = {0, 0, 1, 1, 2, 1, 0};
    memcpy(nw->config_change, change, 7);
    nw->flags = QK_CFG_FLAG_CHANGED;
    EXPECT_EQ(qk_download_nw_config_to_dp(nw), 0);
    std::vector<dpadbl::call> d = dpadbl::calls_of(826);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].key, 36u) << "the GUID's length";
    ASSERT_EQ(d[0].in.size(), sizeof(qk_nw_cfg_for_dp_t));
    qk_nw_cfg_for_dp_t r;
    memcpy(&r, d[0].in.data(), sizeof r);
    EXPECT_EQ(r.access_vlan, 100);
    EXPECT_EQ(r.vxlan_swbd, 5005u);
    EXPECT_EQ(r.port_mode, 1) << "the allowed VLANs are carried";
    EXPECT_EQ(r.pp_override, 1);
    EXPECT_EQ(r.allowed_vlans[4 + 1], 0x80);
    EXPECT_STREQ(r.nw_guid, guid);
    EXPECT_EQ(bytes(r.config_change, r.config_change + 7), (bytes{0, 1, 1, 1, 2, 1, 0}));
    EXPECT_EQ(nw->flags & QK_CFG_FLAG_CHANGED, 0);

    // Only a removal: sent, with nothing but the flags.
    dpadbl::dp().calls.clear();
    memset(nw->config_change, 0, 7);
    nw->config_change[2] = QK_CFG_OPER_DEL;
    EXPECT_EQ(qk_download_nw_config_to_dp(nw), 0);
    d = dpadbl::calls_of(826);
    ASSERT_EQ(d.size(), 1u);
    memcpy(&r, d[0].in.data(), sizeof r);
    EXPECT_EQ(r.access_vlan, 0);
    EXPECT_EQ(r.pp_override, 0);
    EXPECT_EQ(bytes(r.config_change, r.config_change + 7), (bytes{0, 1, 2, 0, 0, 0, 0}));

    // Nothing changed, or no ports: nothing sent.
    dpadbl::dp().calls.clear();
    memset(nw->config_change, 0, 7);
    EXPECT_EQ(qk_download_nw_config_to_dp(nw), 0);
    nw->config_change[2] = QK_CFG_OPER_ADD;
    qk_int32_list_remove_entries(&nw->port_list);
    EXPECT_EQ(qk_download_nw_config_to_dp(nw), 0);
    EXPECT_TRUE(dpadbl::calls_of(826).empty());
}

// A full interface download sends every present item as added, asks the
// data path to resynchronise a new record once, and sends nothing for a
// record without items; an item without a copy function is named by the
// download that met it.
TEST_F(CdmApply, AFullInterfaceDownloadSendsItsPresentItemsAndResyncsANewRecordOnce)
{
    static std::vector<std::string> lines;
    lines.clear();
    qk_log_set_forward([](uint32_t, qk_log_entry_t *e) -> uint32_t {
        if (strstr(e->text, "copy_fn is NULL"))
            lines.push_back(e->text);
        return 0;
    });
    uint32_t saved_file = qk_debug_log_file;
    qk_debug_log_file = 0;
    static qk_interface_cfg i;
    memset(&i, 0, sizeof i);
    qk_set_intf_defaults(&i);
    i.if_index = 0x1c000005;
    i.cfg.mtu = 9000;
    i.present[20] = 1;
    i.present[49] = 1;  // no copy for the data path
    i.flags = QK_CFG_FLAG_CHANGED | QK_CFG_FLAG_CREATED;
    EXPECT_EQ(qk_download_intf_to_dp(60, &i), 0);
    EXPECT_EQ(qk_download_intf_to_dp(60, &i), 0);
    qk_debug_log_file = saved_file;
    qk_log_set_forward(nullptr);
    std::vector<dpadbl::call> d = dpadbl::calls_of(819);
    ASSERT_EQ(d.size(), 2u);
    for (size_t n = 0; n < 2; n++) {
        EXPECT_EQ(d[n].key, 60u);
        qk_cfg_for_dp_t r;
        ASSERT_EQ(d[n].in.size(), sizeof r);
        memcpy(&r, d[n].in.data(), sizeof r);
        EXPECT_EQ(r.cfg_type, (uint32_t)QK_INTF_CFG);
        EXPECT_EQ(r.mtu, 9000u);
        EXPECT_EQ(r.config_change[20], QK_CFG_OPER_ADD);
        EXPECT_EQ(r.config_change[49], 0);
        EXPECT_EQ(r.config_change[21], 0) << "not present";
        EXPECT_EQ(r.resync, n == 0 ? 1 : 0) << n;
    }
    EXPECT_EQ(i.flags, 0u);
    EXPECT_EQ(lines, (std::vector<std::string>(2, "qk_download_intf_to_dp: copy_fn is NULL for 49\n")));

    dpadbl::dp().calls.clear();
    memset(i.present, 0, sizeof i.present);
    i.flags = QK_CFG_FLAG_CHANGED | QK_CFG_FLAG_CREATED;
    EXPECT_EQ(qk_download_intf_to_dp(60, &i), 0);
    EXPECT_TRUE(dpadbl::calls_of(819).empty());
    EXPECT_EQ(i.flags, QK_CFG_FLAG_CHANGED | QK_CFG_FLAG_CREATED) << "left as it was";
}

// A change-driven download carries the changed item's value and the
// change flags verbatim; a removed item's field stays 0.
TEST_F(CdmApply, AChangedMtuAndARemovedAdminStateTravelWithTheirChangeFlags)
{
    qk_profile_cfg *p = profile_with_ports(5, 1, false);
    p->cfg.mtu = 9000;
    p->cfg.admin_state = 1;
    p->present[20] = 1;
    p->config_change[20] = QK_CFG_OPER_ADD;
    p->config_change[12] = QK_CFG_OPER_DEL;
    cdm_od_op_t op = prof_op_of(5);
    EXPECT_EQ(qk_download_config_to_dp(&op, p), 1);
    std::vector<dpadbl::call> d = dpadbl::calls_of(819);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].key, 5u);
    ASSERT_EQ(d[0].in.size(), 10218u);
    const uint8_t *b = d[0].in.data();
    uint32_t mtu, kind;
    memcpy(&mtu, b + 9258, 4);
    memcpy(&kind, b + 9266, 4);
    EXPECT_EQ(mtu, 9000u);
    EXPECT_EQ(kind, 1u);
    EXPECT_EQ(b[4], 0) << "the removed admin state is not copied";
    EXPECT_EQ(b[10038], 1);
    EXPECT_EQ(b[10030], 2);
    EXPECT_EQ(p->flags & QK_CFG_FLAG_CHANGED, 0u);
}

// A profile without ports is not sent and stays pending; its first port's
// bring-up downloads it (every present item flagged) and applies it to that
// port alone; an uplink's request also carries the profile's channel.
TEST_F(CdmApply, AProfileWithoutPortsDownloadsWhenItsFirstPortComesUp)
{
    qk_profile_cfg *p = qk_alloc_add_profile(5);
    p->cfg.mtu = 1600;
    p->present[20] = 1;
    p->config_change[20] = QK_CFG_OPER_ADD;
    p->flags = 0;
    cdm_od_op_t op = prof_op_of(5);
    EXPECT_EQ(qk_download_config_to_dp(&op, p), 0);
    EXPECT_TRUE(dpadbl::calls_of(819).empty());
    EXPECT_EQ(p->flags & QK_CFG_FLAG_CHANGED, QK_CFG_FLAG_CHANGED);

    EXPECT_EQ(qk_bring_up_ltl_locally(60, p, nullptr), 5);
    std::vector<dpadbl::call> d = dpadbl::calls_of(819);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].in[10038], 1) << "full download: present items flagged";
    EXPECT_EQ(p->flags & QK_CFG_FLAG_CHANGED, 0u);
    ASSERT_EQ(dpadbl::calls_of(1120).size(), 1u);
    std::vector<qk_cfg_apply_req_t> reqs = applies();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(ltls(reqs[0]), (std::vector<uint32_t>{60}));
    EXPECT_EQ(reqs[0].change[20], QK_CFG_OPER_ADD);
    EXPECT_EQ(qk_int32_list_find(&p->port_list, 60), 1);

    qk_int32_list_add(&p->port_list, 1040);
    dpadbl::dp().calls.clear();
    qk_bring_up_ltl_locally(18, p, nullptr);
    EXPECT_EQ(ltls(applies()[0]), (std::vector<uint32_t>{18, 1040}));
}

// A port brought up on a profile that sets no admin state stays shut down
// in the data path (the default): the bring-up says so once per port; a
// profile or an override with the admin state says nothing.
TEST_F(CdmApply, APortOnAProfileWithoutAdminStateIsLoggedAsStayingShutDown)
{
    static std::vector<std::string> lines, no_attach;
    lines.clear();
    no_attach.clear();
    qk_log_set_forward([](uint32_t, qk_log_entry_t *e) -> uint32_t {
        if (strstr(e->text, "sets no admin state"))
            lines.push_back(e->text);
        if (strstr(e->text, "attach_fn is NULL"))
            no_attach.push_back(e->text);
        return 0;
    });
    uint32_t saved_file = qk_debug_log_file, saved_flags = qk_debug_print_qkcdmagent;
    qk_debug_log_file = 0;
    qk_debug_print_qkcdmagent |= QKDEBUG_DEBUG;
    qk_profile_cfg *p = qk_alloc_add_profile(5);
    p->present[QK_CFG_ACCESS_VLAN] = 1;
    qk_bring_up_ltl_locally(60, p, nullptr);
    p->present[QK_CFG_ADMIN_STATE] = 1;
    qk_bring_up_ltl_locally(61, p, nullptr);
    qk_debug_log_file = saved_file;
    qk_debug_print_qkcdmagent = saved_flags;
    qk_log_set_forward(nullptr);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "DPA_CDM_WARN qk_bring_up_ltl_locally: pp_id 5 sets no admin state: ltl 60 stays shut down\n"}));
    // The admin state has nothing to attach: the bring-up says so.
    EXPECT_EQ(no_attach, (std::vector<std::string>{"qk_bring_up_ltl_locally: attach_fn is NULL for 12\n"}));
}

// A download the data path refuses is no success: the record stays pending
// and the update answers the object as not taken, keeping the old digest.
TEST_F(CdmApply, ARefusedDownloadIsAnsweredAsNotTakenAndStaysPending)
{
    bytes first = op(CDM_OID_OP_ADD, oid(CDM_OID_TYPE_PROFILE, SAP_ALIAS, 5), md5_of(1), profile("web", 5, {blob(SAP_PPM, {})}));
    ASSERT_EQ(update({first})[0].status, 0u);
    qk_profile_cfg *p = qk_find_prof_by_ppid(5);
    qk_int32_list_add(&p->port_list, 60);
    dpadbl::dp().fail[819] = QK_DPA_STATUS_INVALID;
    bytes second = op(CDM_OID_OP_ADD, oid(CDM_OID_TYPE_PROFILE, SAP_ALIAS, 5), md5_of(2), profile("web", 5, {blob(SAP_PPM, {})}));
    std::vector<answer> a = update({second});
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].status, CDM_ERR_NOT_TAKEN);
    EXPECT_EQ(p->flags & QK_CFG_FLAG_CHANGED, QK_CFG_FLAG_CHANGED) << "the next full download tries again";
    uint32_t id = 5;
    qk_od_entry *e = qk_od_lookup(CDM_OID_TYPE_PROFILE, 0, SAP_ALIAS, 4, (const uint8_t *)&id);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(bytes(e->md5, e->md5 + 16), md5_of(1));

    dpadbl::dp().fail.clear();
    dpadbl::dp().calls.clear();
    EXPECT_EQ(qk_download_prof_to_dp(p), 0);
    EXPECT_EQ(p->flags & QK_CFG_FLAG_CHANGED, 0u);
}

// With the purge off, a vEth's override survives a bounce within 5 s; after
// 5 s down its record goes and the data path drops it (791 {2}, then 802).
TEST_F(CdmApply, APortBouncingWithin5sKeepsItsOverrideAndALongerDownDropsIt)
{
    constexpr uint32_t IFX = 0x1c000011;
    qk_profile_cfg *p = qk_alloc_add_profile(5);
    auto *i = static_cast<qk_interface_cfg *>(qk_heap_alloc(qk_agent_heap, sizeof(qk_interface_cfg)));
    memset(i, 0, sizeof *i);
    i->if_index = IFX;
    ASSERT_EQ(qk_int32hash_tbl_add(qk_interface_cfg_table, IFX, &i), 0);
    dpadbl::dp().out[{281, 60}] = fwt::le32(IFX);

    qk_bring_up_ltl_locally(60, p, nullptr);
    EXPECT_EQ(qk_bring_down_port_locally(5, "", IFX, 60), 0);
    ASSERT_NE(qk_auto_config_purge_first(), nullptr);
    advance_ms(3000);
    qk_bring_up_ltl_locally(60, p, nullptr);
    EXPECT_EQ(qk_auto_config_purge_first()->state, QK_PURGE_TAKEN);
    advance_ms(2500);
    EXPECT_EQ(qk_auto_config_purge_first(), nullptr) << "the entry is freed by its timer";
    EXPECT_EQ(qk_cdm_read_ptr<qk_interface_cfg>(qk_interface_cfg_table, IFX), i) << "taken back";
    EXPECT_TRUE(dpadbl::calls_of(802).empty());

    qk_bring_down_port_locally(5, "", IFX, 60);
    advance_ms(4900);
    EXPECT_NE(qk_cdm_read_ptr<qk_interface_cfg>(qk_interface_cfg_table, IFX), nullptr);
    dpadbl::dp().calls.clear();
    advance_ms(200);
    EXPECT_EQ(qk_cdm_read_ptr<qk_interface_cfg>(qk_interface_cfg_table, IFX), nullptr);
    std::vector<dpadbl::call> del = dpadbl::calls_of(791);
    ASSERT_EQ(del.size(), 1u);
    EXPECT_EQ(del[0].key, 60u);
    EXPECT_EQ(del[0].in, fwt::le32(2));
    ASSERT_EQ(dpadbl::calls_of(802).size(), 1u);
    EXPECT_EQ(dpadbl::calls_of(802)[0].key, 60u);
    EXPECT_EQ(auto_config_purge_list.first, nullptr);
    EXPECT_EQ(auto_config_purge_list.last, &auto_config_purge_list.first) << "an empty queue's tail is its head";

    // Entries queue at the tail and leave from anywhere; a timer without
    // its entry is an assertion.
    ASSERT_EQ(qk_auto_config_purge_entry(0x1c000021, 61), 0);
    advance_ms(1000);
    ASSERT_EQ(qk_auto_config_purge_entry(0x1c000022, 62), 0);
    ASSERT_EQ(qk_auto_config_purge_entry(0x1c000023, 63), 0);
    std::vector<uint32_t> order;
    for (qk_auto_config_purge_entry_t *e = auto_config_purge_list.first; e; e = e->next)
        order.push_back(e->ltl);
    EXPECT_EQ(order, (std::vector<uint32_t>{61, 62, 63}));
    advance_ms(4500);
    ASSERT_NE(auto_config_purge_list.first, nullptr);
    EXPECT_EQ(auto_config_purge_list.first->ltl, 62u) << "the oldest left first";
    ASSERT_EQ(qk_auto_config_purge_entry(0x1c000024, 64), 0);
    EXPECT_EQ(*auto_config_purge_list.last, nullptr);
    order.clear();
    for (qk_auto_config_purge_entry_t *e = auto_config_purge_list.first; e; e = e->next)
        order.push_back(e->ltl);
    EXPECT_EQ(order, (std::vector<uint32_t>{62, 63, 64}));
    static uint32_t asserts;
    asserts = 0;
    qk_assert_set_counter([](uint32_t *) { asserts++; });
    EXPECT_EQ(qk_auto_config_purge_entry_timeout_hdl(nullptr), -1);
    qk_assert_set_counter(nullptr);
    EXPECT_EQ(asserts, 1u);
    advance_ms(6000);
    EXPECT_EQ(auto_config_purge_list.first, nullptr);
}

// The bring-down destroys the port with operation 95: a virtual port's
// names its adapter (bytes 2-5 of its MAC) so that the data path leaves a
// port another adapter has taken since; an uplink's, or one without a MAC,
// names none.
TEST_F(CdmApply, TheBringDownNamesTheAdapterWhosePortItDestroys)
{
    qk_alloc_add_profile(5);
    const uint8_t mac[6] = {0x00, 0x50, 0x56, 0x01, 0x02, 0x0a};
    qk_bring_down_port_locally(5, "", 0, 60, mac);
    qk_bring_down_port_locally(5, "", 0, 61);
    qk_bring_down_port_locally(5, "", 0, 19, mac);
    std::vector<dpadbl::call> d = dpadbl::calls_of(95);
    ASSERT_EQ(d.size(), 3u);
    EXPECT_EQ(d[0].key, 60u);
    EXPECT_EQ(d[0].in, std::vector<uint8_t>({0x56, 0x01, 0x02, 0x0a}));
    EXPECT_EQ(d[1].key, 61u);
    EXPECT_EQ(d[1].in, fwt::le32(0));
    EXPECT_EQ(d[2].key, 19u);
    EXPECT_EQ(d[2].in, fwt::le32(0));
}

// The last port of a profile going down drops the profile from the data
// path and marks it for download.
TEST_F(CdmApply, TheLastPortGoingDownDropsTheProfileFromTheDataPath)
{
    qk_profile_cfg *p = profile_with_ports(5, 2, false);
    p->flags = 0;
    qk_bring_down_port_locally(5, "", 0, 50);
    EXPECT_TRUE(dpadbl::calls_of(791).empty());
    qk_bring_down_port_locally(5, "", 0, 51);
    std::vector<dpadbl::call> del = dpadbl::calls_of(791);
    ASSERT_EQ(del.size(), 1u);
    EXPECT_EQ(del[0].key, 5u);
    EXPECT_EQ(del[0].in, fwt::le32(1));
    EXPECT_EQ(p->flags & QK_CFG_FLAG_CHANGED, QK_CFG_FLAG_CHANGED);
    EXPECT_EQ(dpadbl::calls_of(95).size(), 2u) << "each port destroyed";
}

// A private-VLAN host port attached while the card is headless is parked:
// nothing is downloaded or applied until the node-id answer brings it up;
// a bring-down of a parked port only unparks it.
TEST_F(CdmApply, APrivateVlanHostPortIsParkedWhileHeadlessAndAppliedAfterTheNodeIdAnswer)
{
    qk_profile_cfg *p = qk_alloc_add_profile(5);
    p->present[1] = 1;
    p->cfg.mode = QK_PORT_MODE_PVLAN_HOST;
    p->present[2] = 1;
    qk_card_headless_mode = 0;
    EXPECT_EQ(qk_bring_up_ltl_locally(60, p, nullptr), 5);
    EXPECT_EQ(qk_bring_up_ltl_locally(61, p, nullptr), 5);
    EXPECT_TRUE(dpadbl::calls_of(790).empty());
    EXPECT_TRUE(dpadbl::calls_of(819).empty());
    EXPECT_EQ(qk_int32_list_count(&qk_pvlan_headless_port_list), 2u);
    qk_bring_down_port_locally(5, "", 0, 61);
    EXPECT_EQ(qk_int32_list_count(&qk_pvlan_headless_port_list), 1u);
    EXPECT_TRUE(dpadbl::calls_of(95).empty()) << "a parked port was never up";

    qk_card_headless_mode = 1;
    qk_bring_up_pvlan_ports_locally();
    std::vector<qk_cfg_apply_req_t> reqs = applies();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(ltls(reqs[0]), (std::vector<uint32_t>{60}));
    EXPECT_EQ(reqs[0].cfg_type, (uint32_t)QK_PROFILE_CFG);
    EXPECT_EQ(reqs[0].change[1], 1);
    EXPECT_EQ(reqs[0].change[2], 1);
    EXPECT_EQ(reqs[0].change[20], 0);
    EXPECT_EQ(qk_int32_list_count(&qk_pvlan_headless_port_list), 0u);
    EXPECT_EQ(qk_int32_list_find(&p->port_list, 60), 1);
}

// The profile query of the command API fills its record in place.
TEST_F(CdmApply, TheProfileQueryAnswersOneProfilesSettings)
{
    qk_profile_cfg *p = profile_with_ports(5, 3, false);
    strcpy(p->name, "web");
    p->cfg.mtu = 9000;
    p->cfg.access_vlan = 100;
    p->present[2] = 1;
    qk_port_prof_info_t r;
    memset(&r, 0, sizeof r);
    r.pp_id = 5;
    EXPECT_EQ(qk_get_port_prof_info(0, &r), 0);
    EXPECT_STREQ(r.name, "web");
    EXPECT_EQ(r.port_cnt, 3u);
    EXPECT_EQ(r.mtu, 9000u);
    EXPECT_EQ(r.access_vlan, 100);
    EXPECT_EQ(r.present[2], 1);
    r.pp_id = 6;
    EXPECT_EQ(qk_get_port_prof_info(0, &r), 1);
    EXPECT_EQ(qk_get_port_prof_info(0, nullptr), 2);
}

// A port's attach data: its kind and local port number give the LTL (not
// the adapter's number within its VM), its alias the profile; without a
// profile the port is set down.
TEST_F(CdmApply, APortComesUpOnTheProfileItsAttachDataNames)
{
    qk_profile_cfg *p = qk_alloc_add_profile(5);
    strcpy(p->name, "web");
    qk_attach_data_t att = {};
    char alias[] = "web", none[] = "";
    att.alias_type = 3;
    att.profile_alias = alias;
    att.port_type = QK_ATT_PORT_VETH;
    att.ls_port_num = 7;
    att.port_num = 255;
    EXPECT_EQ(qk_bring_up_port_locally(&att), 5);
    ASSERT_EQ(applies().size(), 1u);
    EXPECT_EQ(ltls(applies()[0]), (std::vector<uint32_t>{57}));

    dpadbl::dp().calls.clear();
    att.profile_alias = none;
    att.port_type = QK_ATT_PORT_VMNIC;
    att.ls_port_num = 2;
    att.port_num = 0;
    EXPECT_EQ(qk_bring_up_port_locally(&att), 0);
    std::vector<dpadbl::call> st = dpadbl::calls_of(795);
    ASSERT_EQ(st.size(), 1u);
    EXPECT_EQ(st[0].key, 20u);
    EXPECT_EQ(st[0].in, (bytes{2, 0, 229, 0, 0, 0}));
    EXPECT_TRUE(dpadbl::calls_of(790).empty());
    att.ls_port_num = 40;
    dpadbl::dp().calls.clear();
    qk_bring_up_port_locally(&att);
    EXPECT_EQ(dpadbl::calls_of(795)[0].key, 0u) << "no uplink LTL for index 40";
    att.port_type = QK_ATT_PORT_VETH;
    att.ls_port_num = 990;
    dpadbl::dp().calls.clear();
    qk_bring_up_port_locally(&att);
    EXPECT_EQ(dpadbl::calls_of(795)[0].key, 0u) << "no vEth LTL for index 990";
}

// An interface object of 100 bytes reaches the data path as 116 bytes, the
// digest first, and nothing beyond them is read.
TEST_F(CdmApply, AnInterfaceObjectIsPushedWithItsDigestFirst)
{
    bytes data(100);
    for (size_t i = 0; i < data.size(); i++)
        data[i] = (uint8_t)i;
    cdm_od_op_t op = {};
    memcpy(op.md5, md5_of(0x40).data(), 16);
    op.data = data.data();
    EXPECT_EQ(qk_cdm_push_interface_od_to_dp(60, &op, 100), 0);
    std::vector<dpadbl::call> push = dpadbl::calls_of(801);
    ASSERT_EQ(push.size(), 1u);
    EXPECT_EQ(push[0].key, 60u);
    ASSERT_EQ(push[0].in.size(), 116u);
    EXPECT_EQ(bytes(push[0].in.begin(), push[0].in.begin() + 16), md5_of(0x40));
    EXPECT_EQ(bytes(push[0].in.begin() + 16, push[0].in.end()), data);
}

// A changed interface of a port channel goes to all the profile's other
// ports and then the channel; more than a request's 990 slots continue in a
// further request, none written past slot 990, none left out.
TEST_F(CdmApply, AChangedChannelInterfaceReachesEveryPortOfItsProfile)
{
    constexpr uint32_t CHAN_IF = 0x16000000 | 7;
    qk_profile_cfg *p = qk_alloc_add_profile(5);
    for (uint32_t l = 18; l < 50; l++)
        qk_int32_list_add(&p->port_list, l);
    for (uint32_t l = 50; l < 1020; l++)
        qk_int32_list_add(&p->port_list, l);
    qk_int32_list_add(&p->port_list, 1040);
    auto *i = static_cast<qk_interface_cfg *>(qk_heap_alloc(qk_agent_heap, sizeof(qk_interface_cfg)));
    memset(i, 0, sizeof *i);
    i->if_index = CHAN_IF;
    i->config_change[20] = QK_CFG_OPER_ADD;
    ASSERT_EQ(qk_int32hash_tbl_add(qk_interface_cfg_table, CHAN_IF, &i), 0);
    qk_int32_list_add(&qk_modified_intf_list, CHAN_IF);
    dpadbl::dp().out[{145, CHAN_IF}] = fwt::le32(1040);  // the channel's local LTL
    dpadbl::dp().out[{797, 1040}] = fwt::le32(5);
    qk_cdm_apply_config_change();
    std::vector<qk_cfg_apply_req_t> reqs = applies();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].port_cnt, 990u);
    EXPECT_EQ(reqs[1].port_cnt, 1002u - 990u + 1u);
    EXPECT_EQ(ltls(reqs[1]).back(), 1040u) << "the channel last";
    for (const qk_cfg_apply_req_t &r : reqs) {
        EXPECT_EQ(r.cfg_type, (uint32_t)QK_INTF_CFG);
        EXPECT_EQ(r.change[20], QK_CFG_OPER_ADD);
    }
    for (const dpadbl::call &c : dpadbl::calls_of(790))
        EXPECT_EQ(c.key, 1040u);
    EXPECT_EQ(i->config_change[20], 0) << "cleared";
}

// A changed uplink interface is applied to the uplink and its profile's
// port channel in one request; a network without ports sends nothing and
// still loses its change flags.
TEST_F(CdmApply, AChangedUplinkInterfaceReachesTheUplinkAndItsChannel)
{
    dpadbl::dp().out_any[54] = fwt::le32(1);  // the card: slot 1
    if_index_t up = 0;
    ASSERT_EQ(if_index_hsw_eth_init(&up, 1, 2, 0), IF_INDEX_OK);  // uplink LTL 20
    qk_profile_cfg *p = qk_alloc_add_profile(5);
    for (uint32_t l : {19u, 20u, 60u, 1040u})
        qk_int32_list_add(&p->port_list, l);
    auto *i = static_cast<qk_interface_cfg *>(qk_heap_alloc(qk_agent_heap, sizeof(qk_interface_cfg)));
    memset(i, 0, sizeof *i);
    i->if_index = up;
    i->config_change[20] = QK_CFG_OPER_ADD;
    ASSERT_EQ(qk_int32hash_tbl_add(qk_interface_cfg_table, up, &i), 0);
    qk_int32_list_add(&qk_modified_intf_list, up);
    dpadbl::dp().out[{797, 20}] = fwt::le32(5);

    qk_network_cfg *nw = qk_alloc_add_network("6f1a2b3c-0000-4000-8000-00000000a1b2", 7);
    nw->config_change[2] = QK_CFG_OPER_ADD;
    qk_int32_list_add(&qk_modified_nw_id_list, nw->nw_id);

    uint32_t key = 0;
    qk_cdm_apply_config_change();
    std::vector<qk_cfg_apply_req_t> reqs = applies(&key);
    ASSERT_EQ(reqs.size(), 1u) << "the uplink's; none for the network";
    EXPECT_EQ(key, 20u);
    EXPECT_EQ(reqs[0].cfg_type, (uint32_t)QK_INTF_CFG);
    EXPECT_EQ(ltls(reqs[0]), (std::vector<uint32_t>{20, 1040}));
    EXPECT_EQ(reqs[0].change[20], QK_CFG_OPER_ADD);
    EXPECT_EQ(i->config_change[20], 0);
    EXPECT_EQ(nw->config_change[2], 0) << "cleared without ports";
    EXPECT_EQ(qk_int32_list_count(&qk_modified_nw_id_list), 0u);
}
