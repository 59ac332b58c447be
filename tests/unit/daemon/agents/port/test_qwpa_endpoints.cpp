// The OpFlex policy agent's endpoint side with the real port agent and
// request engine (no library instance, the channel's state the test's): a
// port's wait for its EPP and the download that ends it, an answer on a
// channel other than 0 and 1, the controller's stale-endpoint updates, the
// statistics report's refusals, the statistics timer, the pending queue's
// elements and dump, and the transaction event texts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "agents/cdm/qk_cdm_cfg.h"
#include "agents/port/qk_port_agent.h"
#include "agents/port/qk_port_policy_sm.h"
#include "agents/port/qk_ppid.h"
#include "agents/qwpa/qk_opflex_ep.h"
#include "agents/qwpa/qk_qwpa_agent.h"
#include "agents/qwpa/qk_qwpa_ctrl.h"
#include "agents/qwpa/qk_qwpa_port.h"
#include "agents/qwpa/qk_qwpa_req.h"
#include "agents/qwpa/qk_qwpa_svc.h"
#include "agents/qwpa/qk_qwpa_trans.h"
#include "codec/qk_agent_heap.h"
#include "dpa_timer.h"
#include "hsw_rcli.h"
#include "opflex/sdk/opflex_lib.h"
#include "opflex/sdk/opflex_model.h"
#include "pa_env.h"
#include "qk_heap.h"
#include "qwpa_engine_chan.h"
#include "qwpa_engine_env.h"

namespace {

class QwpaEndpoints : public QwpaEngineTest {
protected:
    void SetUp() override
    {
        QwpaEngineTest::SetUp();
        if (!HasFatalFailure())
            opflex::mosInit();
    }
    void TearDown() override
    {
        qk_qwpa_stop_stats_report_timer();
        opflex::opflex_model_exit();
        QwpaEngineTest::TearDown();
    }
    // A port with nothing outstanding and no slot taken.
    qk_attach_info *idle_veth(uint32_t port)
    {
        qk_attach_info *a = veth(port);
        if (a)
            qk_qwpa_cleanup_opflex_attach_info(a);
        qk_qwpa_set_xmit_slot_count(0);
        return a;
    }
    static std::string rcli(void (*fn)(void))
    {
        hsw_rcli_buffer_ptr = hsw_rcli_buffer;
        fn();
        std::string out(hsw_rcli_buffer, (size_t)(hsw_rcli_buffer_ptr - hsw_rcli_buffer));
        hsw_rcli_buffer_ptr = nullptr;
        return out;
    }
    static uint32_t last_event(uint32_t ltl)
    {
        const qk_port_hist_entry &h = port_hist[ltl];
        return h.events[(h.event_idx + QK_PORT_HIST_RING - 1) % QK_PORT_HIST_RING].event;
    }
};

void *idep(uint32_t if_index, const uint8_t *mac)
{
    void *mo = opflex::factoryMo(opflex::MO_CLASS_OPFLEX_ID_EP);
    uint64_t m = 0;
    memcpy(&m, mac, 6);
    opflex::moSetU64(mo, QK_IDEP_GID_MAC, m);
    opflex::moSetU64(mo, QK_IDEP_GID_HANDLE, if_index);
    return mo;
}

}  // namespace

// Waiting for its EPP the port holds one slot and number 1: its new attach
// waits in the queue; the timer sends the attach again with a fresh number
// and the same slot; the download ends the wait (slot back, timer stopped)
// and runs the queue; a second download changes nothing.
TEST_F(QwpaEndpoints, APortWaitsForItsEppAndTheDownloadEndsTheWait)
{
    qk_attach_info *a = idle_veth(3);
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(qk_qwpa_set_global_resend_timeout(30, 30), 0);
    qk_qwpa_setup_for_epp(a, 0);
    EXPECT_EQ(a->qwpa_seq_num, 1u);
    EXPECT_EQ(qk_qwpa_get_xmit_slot_count(), 1u);
    ASSERT_NE(a->qwpa_resend_timer, 0u);
    EXPECT_EQ(qk_qwpa_send_request(QK_QWPA_REQ_PORT_ATTACH, a, 0, 0), 5);
    uint32_t opc = 0;
    EXPECT_EQ(qk_qwpa_is_elem_in_pending_q(a->if_index, 0, &opc), 1);
    EXPECT_EQ(opc, QK_ATTACH_OP_ATTACH_VM);

    uint32_t before = qk_qwpa_get_seq_num();
    advance_s(32);
    EXPECT_EQ(a->qwpa_seq_num, before + 1);
    EXPECT_EQ(a->qwpa_resend_cnt, 1u);
    EXPECT_EQ(qk_qwpa_get_xmit_slot_count(), 1u);
    EXPECT_NE(a->qwpa_resend_timer, 0u);

    // The wait again, then its download.
    qk_qwpa_cleanup_pending_q();
    qk_qwpa_cleanup_opflex_attach_info(a);
    qk_qwpa_set_xmit_slot_count(0);
    qk_qwpa_setup_for_epp(a, 0);
    ASSERT_EQ(a->qwpa_seq_num, 1u);
    ASSERT_EQ(qk_qwpa_send_request(QK_QWPA_REQ_PORT_ATTACH, a, 0, 0), 5);
    ASSERT_EQ(qk_qwpa_is_elem_in_pending_q(a->if_index, 0, nullptr), 1);
    qk_qwpa_process_epp_download_per_intf(a);
    EXPECT_EQ(opflex_misc_stats.base_epg_attaches, 1u);
    EXPECT_EQ(qk_qwpa_is_elem_in_pending_q(a->if_index, 0, nullptr), 0);  // the queue ran: the attach went
    EXPECT_GE(a->qwpa_seq_num, 2u);
    EXPECT_EQ(qk_qwpa_get_xmit_slot_count(), 1u);  // the wait's slot back, the attach's taken
    uint32_t seq = a->qwpa_seq_num;
    qk_qwpa_process_epp_download_per_intf(a);
    EXPECT_EQ(opflex_misc_stats.base_epg_attaches, 1u);
    EXPECT_EQ(a->qwpa_seq_num, seq);
    EXPECT_EQ(qk_qwpa_get_xmit_slot_count(), 1u);

    // A VTEP waits without a slot, and its download gives none back.
    qk_qwpa_cleanup_opflex_attach_info(a);
    qk_qwpa_set_xmit_slot_count(1);
    a->vtep_ip = 0x0500000a;
    qk_qwpa_setup_for_epp(a, 0);
    EXPECT_EQ(a->qwpa_seq_num, 1u);
    EXPECT_EQ(qk_qwpa_get_xmit_slot_count(), 1u);
    qk_qwpa_process_epp_download_per_intf(a);
    EXPECT_EQ(a->qwpa_seq_num, 0u);
    EXPECT_EQ(qk_qwpa_get_xmit_slot_count(), 1u);
    a->vtep_ip = 0;

    // resend_now: a fresh number and the attach at once.
    qk_qwpa_cleanup_opflex_attach_info(a);
    qk_qwpa_set_xmit_slot_count(0);
    before = qk_qwpa_get_seq_num();
    qk_qwpa_setup_for_epp(a, 1);
    EXPECT_EQ(a->qwpa_seq_num, before + 1);
    EXPECT_EQ(a->qwpa_tran_opc, QK_ATTACH_OP_ATTACH_VM);
    EXPECT_EQ(qk_qwpa_get_xmit_slot_count(), 1u);
}

// An answer with the right number on channel 2 is a sequence error: the
// transaction stays open and the port's history records it.
TEST_F(QwpaEndpoints, AnAnswerOnAChannelOtherThanZeroAndOneIsDropped)
{
    qk_attach_info *a = veth(3);
    ASSERT_NE(a, nullptr);
    ASSERT_GE(a->qwpa_seq_num, 2u);
    qk_qwpa_port_trans_resp r{};
    r.seq_num = a->qwpa_seq_num;
    r.ifindex = a->if_index;
    memcpy(r.mac, a->att_data->mac, 6);
    r.transitionStatus = 1;
    uint32_t ltl = qk_get_ltl_from_attinfo(a);
    qk_qwpa_process_port_trans_resp(&r, 2);
    EXPECT_EQ(opflex_misc_stats.seq_errors, 1u);
    EXPECT_EQ(opflex_misc_stats.responses, 0u);
    EXPECT_EQ(a->qwpa_seq_num, r.seq_num);
    EXPECT_NE(a->qwpa_resend_timer, 0u);
    const qk_port_hist_entry &h = port_hist[ltl];
    EXPECT_EQ(h.trans[(h.trans_idx + 15) % 16].event, QK_QWPA_TE_ACK_CB_BAD_SEQNUM);
    EXPECT_EQ(qk_qwpa_get_global_inval_seq_num_cnt(), 1u);
}

// A stale-endpoint update: each identity object in order, other objects
// skipped; a match feeds STALE_EP to the port, another MAC or an unknown
// index is counted and remembered.
TEST_F(QwpaEndpoints, StaleEndpointUpdatesReachTheMatchingPortOnly)
{
    qk_attach_info *a = veth(3);
    ASSERT_NE(a, nullptr);
    uint32_t if_index = a->if_index, ltl = qk_get_ltl_from_attinfo(a);
    uint8_t mac[6], other[6] = {0x02, 0, 0, 0, 0x77, 0x78};
    memcpy(mac, a->att_data->mac, 6);

    auto *me = static_cast<opflex::OpflexPolicyMe *>(opflex::factoryOpflexPolicyMe());
    void *known = idep(if_index, mac);
    void *cntr = opflex::factoryOpflexopflexIDEpCntr();
    void *unknown = idep(0x7fff0001, other);
    opflex::configSetAddMo(&me->config, known);
    opflex::configSetAddMo(&me->config, cntr);
    opflex::configSetAddMo(&me->config, unknown);
    quill_moss_stale_ep_update(me);
    EXPECT_EQ(opflex_misc_stats.stale_ep_updates, 1u);
    EXPECT_EQ(last_event(ltl), (uint32_t)QK_PORT_QWPA_EVENT_STALE_EP);
    EXPECT_EQ(opflex_misc_stats.unknown_stale_eps, 1u);
    EXPECT_EQ(opflex_misc_stats.bad_mac_stale_eps, 0u);
    EXPECT_EQ(opflex_misc_stats.last_unknown_ifind, 0x7fff0001);
    EXPECT_EQ(memcmp(opflex_misc_stats.last_bad_mac, other, 6), 0);
    opflex::destroyConfigSet(&me->config);
    for (void *mo : {known, cntr, unknown})
        opflex::destroyMo(mo);
    opflex::destroyOpflexPolicyMe(me);
    quill_moss_stale_ep_update(nullptr);

    // Another port, a MAC that is not its own: the port stays.
    qk_attach_info *b = veth(4);
    ASSERT_NE(b, nullptr);
    uint8_t state = b->qwpa_state, wrong[6];
    memcpy(wrong, b->att_data->mac, 6);
    wrong[5] ^= 0x80;
    EXPECT_EQ(qk_handle_stale_ep(b->if_index, wrong), -1);
    EXPECT_EQ(opflex_misc_stats.bad_mac_stale_eps, 1u);
    EXPECT_EQ(opflex_misc_stats.stale_ep_updates, 1u);
    EXPECT_EQ(opflex_misc_stats.last_unknown_ifind, (int32_t)b->if_index);
    EXPECT_EQ(memcmp(opflex_misc_stats.last_bad_mac, wrong, 6), 0);
    ASSERT_EQ(qk_port_get_attach(b->if_index), b);
    EXPECT_EQ(b->qwpa_state, state);
}

// The statistics report refuses missing records and encapsulation type 0,
// sends nothing unless the channel is Connected or Active, and reports the
// library's refusal (no instance here) as 100 plus its code.
TEST_F(QwpaEndpoints, TheStatisticsReportsRefusals)
{
    qk_attach_info *a = veth(3);
    ASSERT_NE(a, nullptr);
    uint8_t stats[QK_PORT_STATS_SIZE] = {};
    stats[QK_PORT_STATS_CLEAR_IND] = 1;
    qk_epg_encap_t vlan = {1, 100, 0}, none = {0, 100, 0};
    const qk_attach_data_t *d = a->att_data;
    EXPECT_EQ(quill_moss_report_port_stats(a->if_index, nullptr, stats, &vlan), 1);
    EXPECT_EQ(quill_moss_report_port_stats(a->if_index, d, nullptr, &vlan), 1);
    EXPECT_EQ(quill_moss_report_port_stats(a->if_index, d, stats, nullptr), 1);
    EXPECT_EQ(quill_moss_report_port_stats(a->if_index, d, stats, &none), 1);
    qwpa_engine_chan::set_active(false);
    EXPECT_EQ(quill_moss_report_port_stats(a->if_index, d, stats, &vlan), 3);
    EXPECT_EQ(qk_opflex_send_port_stats_report(a->if_index, d, stats, &vlan), -1);
    qwpa_engine_chan::set_active(true);
    EXPECT_EQ(quill_moss_report_port_stats(a->if_index, d, stats, &vlan), 100 + opflex::OPFLEX_ENOHDL);
}

// The report timer: 60 s, a second start keeps the first, a change to 60
// minutes gives 3,600,000,000 us, a cancel stops it.
TEST_F(QwpaEndpoints, TheStatisticsTimerStartsOnceAndTakesNewPeriods)
{
    qk_qwpa_forget_stats_report_timer();
    qk_qwpa_start_stats_report_timer();
    uint64_t h = qk_qwpa_stats_report_timer_handle();
    ASSERT_NE(h, 0u);
    EXPECT_EQ(reinterpret_cast<dpa_timer_t *>(h)->interval_us, 60000000u);
    EXPECT_STREQ(reinterpret_cast<dpa_timer_t *>(h)->name, "Opflex stats report timer");
    qk_qwpa_start_stats_report_timer();
    EXPECT_EQ(qk_qwpa_stats_report_timer_handle(), h);
    ASSERT_EQ(qk_opflex_change_stats_timeout(60), 0);
    h = qk_qwpa_stats_report_timer_handle();
    ASSERT_NE(h, 0u);
    EXPECT_EQ(reinterpret_cast<dpa_timer_t *>(h)->interval_us, 3600000000u);
    EXPECT_EQ(rcli([] { qk_opflex_is_stats_timer_running(); }), "opflex stats timer status: Running \n");
    EXPECT_EQ(rcli([] { qk_opflex_cancel_stats_timer(); }), "\nStopping the opflex stats report timer");
    EXPECT_EQ(qk_qwpa_stats_report_timer_handle(), 0u);
    EXPECT_EQ(rcli([] { qk_opflex_is_stats_timer_running(); }), "opflex stats timer status: Not running \n");
}

// Held requests wait as elements of the agent heap; the dump lists them.
TEST_F(QwpaEndpoints, PendingElementsLiveOnTheAgentHeapAndAreDumped)
{
    qk_attach_info *a = idle_veth(3);
    ASSERT_NE(a, nullptr);
    qwpa_engine_chan::set_active(false);
    uint32_t used = qk_heap_get_bytes_used_internal(qk_agent_heap);
    ASSERT_EQ(qk_qwpa_send_request(QK_QWPA_REQ_PORT_ATTACH, a, 0, 0), 5);
    EXPECT_GE(qk_heap_get_bytes_used_internal(qk_agent_heap), used + sizeof(qk_qwpa_pending_elem));
    // The detach replaces the queued attach.
    ASSERT_EQ(qk_qwpa_send_request(QK_QWPA_REQ_PORT_DETACH, a, 0, 0), 5);
    uint32_t ltl = qk_ifindex_to_lltl(a->if_index);
    char want[128];
    snprintf(want, sizeof want,
             "Pending-item  LTL-operation or ppid-name\n------------  --------------------------\n"
             "LTL   %-4u    detach   \n",
             ltl);
    EXPECT_EQ(rcli(qk_qwpa_dump_pending_q), want);
    qk_qwpa_cleanup_pending_q();
    EXPECT_EQ(qk_heap_get_bytes_used_internal(qk_agent_heap), used);
}

// The texts of the transaction events: the low 16 bits name the event.
TEST_F(QwpaEndpoints, TransactionEventTexts)
{
    struct {
        uint32_t event;
        const char *text;
    } cases[] = {{0, "NO_EVENT"},
                 {5, "ACK_CB_BAD_SEQNUM"},
                 {24, "EPP_UPDATE_RECV_DUP_TIMESTAMP"},
                 {25, "_UNDEFINED_"},
                 {0x10001, "ATTACH_NOTIF_SENT"},
                 {0x10019, "_UNDEFINED_"}};
    for (auto c : cases)
        EXPECT_STREQ(qk_qwpa_trans_event_to_str(c.event), c.text) << c.event;
    EXPECT_STREQ(qk_qwpa_trans_event_str[25], "EVENT_MAX");
}

// A profile's EPP request: 5 s for the first, 30 s for the first four
// resends (same number, TIMER_EXPIRED recorded with the timeout), the
// resend window from the fifth; expiring once the answer came (COMPLETE) it
// gives its slot back instead.
TEST_F(QwpaEndpoints, ProfileRequestsResendOnTheirTimer)
{
    ASSERT_EQ(qk_qwpa_set_global_resend_timeout(60, 60), 0);
    qk_ppid_entry *e = nullptr;
    qk_get_ppid("epg-db", &e);
    ASSERT_NE(e, nullptr);
    snprintf(e->eppdn, sizeof e->eppdn, "uni/tn-t/ap-a/epg-db");
    e->obj_class = QK_QWPA_REQ_EPP;
    auto last = [&](uint32_t back) { return e->hist[(e->hist_idx + QK_PPID_HIST_SLOTS - back) % QK_PPID_HIST_SLOTS]; };
    uint32_t resends = qk_qwpa_get_global_resend_cnt();
    ASSERT_EQ(qk_qwpa_send_request(QK_QWPA_REQ_EPP, e, 0, 0), 0);
    uint32_t seq = e->seqnum;
    EXPECT_GE(seq, 2u);
    EXPECT_EQ(e->resend_period, 5000000u);
    EXPECT_EQ(e->download_state, QK_PPID_DOWNLOAD_STATE_REQ_SENT);
    EXPECT_EQ(e->req_outstanding, 1);
    EXPECT_EQ(qk_qwpa_get_xmit_slot_count(), 1u);
    EXPECT_EQ(last(1).event, (uint32_t)QK_QWPA_TE_EPP_REQUEST_SENT);
    EXPECT_EQ(opflex_misc_stats.epp_requests, 1u);

    advance_s(6);
    EXPECT_EQ(e->resend_cnt, 1);
    EXPECT_EQ(e->seqnum, seq);
    EXPECT_EQ(e->resend_period, 30000000u);
    EXPECT_EQ(last(2).event, (uint32_t)QK_QWPA_TE_TIMER_EXPIRED);
    EXPECT_EQ(last(2).value, 5000000u);
    EXPECT_EQ(last(1).event, (uint32_t)QK_QWPA_TE_EPP_REQUEST_SENT);
    EXPECT_EQ(qk_qwpa_get_global_resend_cnt(), resends + 1);
    for (int i = 2; i <= 4; i++) {
        advance_s(31);
        EXPECT_EQ(e->resend_cnt, i);
        EXPECT_EQ(e->resend_period, 30000000u) << i;
    }
    advance_s(31);
    EXPECT_EQ(e->resend_cnt, 5);
    EXPECT_GE(e->resend_period, 60000000u);
    EXPECT_LE(e->resend_period, 60999000u);
    EXPECT_EQ(qk_qwpa_get_xmit_slot_count(), 1u);
    EXPECT_EQ(opflex_misc_stats.requests, 1u);

    e->download_state = QK_PPID_DOWNLOAD_STATE_COMPLETE;
    advance_s(62);
    EXPECT_EQ(e->req_outstanding, 0);
    EXPECT_EQ(e->resend_timer, 0u);
    EXPECT_EQ(qk_qwpa_get_xmit_slot_count(), 0u);
    EXPECT_EQ(e->resend_cnt, 5);
}

// The controller's answer object as the agent's record: number and index
// from the handle, the status by kind (every detach accepted), no alias
// naming the port by its EPP DN, the texts cut to 80 and 511 characters.
TEST_F(QwpaEndpoints, TheAnswerRecordOfAnEndpointObject)
{
    std::string long_alias(100, 'a'), long_dn(600, 'd');
    struct {
        uint32_t ctrl;
        uint8_t status;
        const char *alias;
        const char *dn;
        uint8_t want_status;
        uint32_t want_detach;
        uint8_t want_use_eppdn;
        size_t alias_len, dn_len;
    } cases[] = {
        {QK_IDEP_CTRL_ATTACH, 1, "pg-web", "uni/epp-a", 1, 0, 0, 6, 9},
        {QK_IDEP_CTRL_ATTACH, 2, "pg-web", nullptr, 2, 0, 0, 6, 0},
        {QK_IDEP_CTRL_ATTACH, 3, "pg-web", nullptr, 0, 0, 0, 6, 0},
        {QK_IDEP_CTRL_DETACH, 7, nullptr, "uni/epp-a", 1, 1, 1, 0, 9},
        {QK_IDEP_CTRL_ATTACH, 1, long_alias.c_str(), long_dn.c_str(), 1, 0, 0, 80, 511},
    };
    const uint8_t mac[6] = {0x02, 0, 0, 0x12, 0x70, 0x01};
    for (const auto &c : cases) {
        void *mo = idep(0x1234, mac);
        opflex::setMoControlBits(mo, c.ctrl);
        opflex::moSetU64(mo, QK_IDEP_GID_HANDLE, (uint64_t)77 << 32 | 0x1234);
        opflex::moSetU8(mo, QK_IDEP_GID_STATUS, c.status);
        opflex::moSetU64(mo, QK_IDEP_GID_TIMESTAMP, 0x55);
        opflex::moSetU64(mo, QK_IDEP_GID_SCOPE_ID, 9);
        if (c.alias)
            opflex::moSetText(mo, QK_IDEP_GID_ALIAS, c.alias);
        if (c.dn)
            opflex::moSetText(mo, QK_IDEP_GID_EPPDN, c.dn);
        // The record is packed: its wider fields are read by value.
        qk_qwpa_port_trans_resp r;
        memset(&r, 0xee, sizeof r);
        qk_opflex_build_port_trans_resp(mo, &r);
        SCOPED_TRACE(std::to_string(c.status) + " " + std::to_string(c.ctrl));
        EXPECT_EQ(r.seq_num, 77u);
        EXPECT_EQ(r.ifindex, 0x1234u);
        EXPECT_EQ(memcmp(r.mac, mac, 6), 0);
        EXPECT_EQ(uint64_t{r.timestamp}, 0x55u);
        EXPECT_EQ(r.transitionStatus, c.want_status);
        EXPECT_EQ(uint32_t{r.isDetach}, c.want_detach);
        EXPECT_EQ(r.useEppdn, c.want_use_eppdn);
        EXPECT_EQ(strlen(r.alias), c.alias_len);
        EXPECT_EQ(strlen(r.eppdn), c.dn_len);
        EXPECT_EQ(uint64_t{r.tableId}, 0u);  // micro-segmentation off
        opflex::destroyMo(mo);
    }
}

// A profile resolve trigger needs a name and a hint of 1 to 3.
TEST_F(QwpaEndpoints, AResolveTriggerRefusesABadHintOrNoName)
{
    EXPECT_EQ(qk_opflex_trigger_eppdn_epg_req(nullptr, 1, 0x200000001ull, 1), 1);
    EXPECT_EQ(qk_opflex_trigger_eppdn_epg_req("uni/epp-a", 1, 0x200000001ull, 4), 1);
    EXPECT_EQ(qk_opflex_trigger_eppdn_epg_req("uni/epp-a", 1, 0x200000001ull, 0), 1);
    // A good one goes to the library (no instance here: its refusal).
    EXPECT_EQ(qk_opflex_trigger_eppdn_epg_req("uni/epp-a", 1, 0x200000001ull, 3), 100 + opflex::OPFLEX_ENOHDL);
}

// A VTEP withdraws its tunnel endpoint with VTEP-DETACH whatever the
// control-plane version; the reported endpoint is the framework's only.
TEST_F(QwpaEndpoints, AVtepWithdrawsItsTunnelEndpointOnBothPaths)
{
    for (uint32_t ver : {2u, 3u}) {
        qk_attach_info *v = idle_veth(4);
        ASSERT_NE(v, nullptr);
        v->vtep_ip = 0x0500000a;
        qk_dpa_set_cp_ver(ver);
        uint32_t before = qk_qwpa_get_seq_num();
        EXPECT_EQ(qk_opflex_remove_ep(v), 0) << ver;
        EXPECT_EQ(v->qwpa_seq_num, before + 1) << ver;
        EXPECT_EQ(v->qwpa_tran_opc, QK_ATTACH_OP_DETACH_VM) << ver;
        EXPECT_EQ(qk_qwpa_get_xmit_slot_count(), 0u) << ver;
        qk_dpa_set_cp_ver(2);
        EXPECT_EQ(qk_opflex_add_reported_ep(v), 0);
        v->vtep_ip = 0;
        qk_qwpa_cleanup_opflex_attach_info(v);
    }
    EXPECT_EQ(qk_opflex_remove_ep(nullptr), -1);
    EXPECT_EQ(qk_opflex_add_ep(nullptr), -1);
    EXPECT_EQ(qk_opflex_add_tunnel_ep(nullptr), -1);
}

// A VTEP attach both channels must answer: the first answer continues the
// transaction (number and timer kept), the second closes it; a VTEP holds
// no transmit slot, so none is given back.
TEST_F(QwpaEndpoints, AVtepAttachClosesOnTheSecondChannelsAnswer)
{
    qk_attach_info *v = idle_veth(4);
    ASSERT_NE(v, nullptr);
    v->vtep_ip = 0x0500000a;
    ASSERT_EQ(qk_opflex_add_tunnel_ep(v), 0);
    ASSERT_GE(v->qwpa_seq_num, 2u);
    v->qwpa_chan_pending[0] = v->qwpa_chan_pending[1] = 1;
    qk_qwpa_set_xmit_slot_count(1);  // another port's
    qk_qwpa_port_trans_resp r{};
    r.seq_num = v->qwpa_seq_num;
    r.ifindex = v->if_index;
    memcpy(r.mac, v->att_data->mac, 6);
    r.transitionStatus = 2;  // refused: the port agent only notes it
    qk_qwpa_process_port_trans_resp(&r, 0);
    ASSERT_EQ(qk_port_get_attach(r.ifindex), v);
    EXPECT_EQ(opflex_misc_stats.responses, 1u);
    EXPECT_EQ(v->qwpa_seq_num, r.seq_num);
    EXPECT_NE(v->qwpa_resend_timer, 0u);
    qk_qwpa_process_port_trans_resp(&r, 1);
    ASSERT_EQ(qk_port_get_attach(r.ifindex), v);
    EXPECT_EQ(opflex_misc_stats.responses, 2u);
    EXPECT_EQ(v->qwpa_seq_num, 0u);
    EXPECT_EQ(v->qwpa_resend_timer, 0u);
    EXPECT_EQ(qk_qwpa_get_xmit_slot_count(), 1u);
    // A third answer comes after the close: a sequence error.
    qk_qwpa_process_port_trans_resp(&r, 1);
    EXPECT_EQ(opflex_misc_stats.seq_errors, 1u);
    EXPECT_EQ(opflex_misc_stats.responses, 2u);
}
