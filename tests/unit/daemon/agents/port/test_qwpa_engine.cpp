// The OpFlex policy agent's request engine with the real port agent: ports
// attach through the data path's notification, their requests go through
// the engine (the library has no instance: every notification counts as
// sent), the channel's state is the test's. Sequence numbers, the resend
// window, refused kinds, held and queued requests, a detach replacing an
// outstanding attach, a queued detach of a port that wants to be active, a
// profile queued once, a VTEP attach with the channel down, the filtered
// detach and the port audit.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "agents/cdm/qk_cdm_cfg.h"
#include "agents/port/qk_port_policy_sm.h"
#include "agents/port/qk_ppid.h"
#include "agents/qwpa/qk_qwpa_ctrl.h"
#include "agents/qwpa/qk_qwpa_port.h"
#include "agents/qwpa/qk_qwpa_req.h"
#include "agents/qwpa/qk_qwpa_svc.h"
#include "agents/qwpa/qk_qwpa_trans.h"
#include "dpa_timer.h"
#include "pa_env.h"
#include "qwpa_engine_chan.h"
#include "qwpa_engine_env.h"

namespace {

class QwpaEngine : public QwpaEngineTest {
protected:
    static uint32_t queued(uint32_t if_index)
    {
        uint32_t opc = 0;
        return qk_qwpa_is_elem_in_pending_q(if_index, 0, &opc) ? opc : 0;
    }
    static uint32_t pending_ports()
    {
        uint32_t i = 0, p = 0;
        qk_qwpa_get_pending_count(&i, &p);
        return i;
    }
};

}  // namespace

TEST_F(QwpaEngine, SequenceNumbersSkipZeroAndOne)
{
    struct {
        uint32_t counter, next;
    } cases[] = {{1, 2}, {2, 3}, {0xfffffffeu, 0xffffffffu}, {0xffffffffu, 2}, {0, 2}};
    for (auto c : cases) {
        qk_qwpa_set_seq_num(c.counter);
        EXPECT_EQ(qk_qwpa_next_seq_num(), c.next) << c.counter;
    }
}

TEST_F(QwpaEngine, ResendWindowBoundsAndReadBack)
{
    uint32_t lo = 0, hi = 0;
    ASSERT_EQ(qk_qwpa_get_global_resend_timeout(&lo, &hi), 0);
    EXPECT_EQ(lo, 60u);
    EXPECT_EQ(hi, 300u);
    ASSERT_EQ(qk_qwpa_set_global_resend_timeout(30, 1800), 0);
    qk_qwpa_get_global_resend_timeout(&lo, &hi);
    EXPECT_EQ(lo, 30u);
    EXPECT_EQ(hi, 1800u);
    for (auto [mn, mx] : {std::pair{29u, 100u}, {100u, 1801u}, {100u, 50u}}) {
        EXPECT_EQ(qk_qwpa_set_global_resend_timeout(mn, mx), -1) << mn << " " << mx;
        qk_qwpa_get_global_resend_timeout(&lo, &hi);
        EXPECT_EQ(lo, 30u);
        EXPECT_EQ(hi, 1800u);
    }
    EXPECT_EQ(qk_qwpa_get_global_resend_timeout(nullptr, &hi), -1);
    ASSERT_EQ(qk_qwpa_set_global_resend_timeout(60, 60), 0);
    for (int i = 0; i < 2000; i++) {
        uint32_t us = qk_qwpa_get_rand_resend_timeout();
        ASSERT_GE(us, 60000000u);
        ASSERT_LE(us, 60999000u);
    }
    qk_qwpa_set_global_resend_timeout(60, 300);
}

TEST_F(QwpaEngine, RefusedKindsAndNullObjects)
{
    qk_attach_info *a = veth(3);
    ASSERT_NE(a, nullptr);
    for (uint32_t kind : {0u, 8u, 9u})
        EXPECT_EQ(qk_qwpa_send_request(kind, a, 0, 0), 1) << kind;
    EXPECT_EQ(qk_qwpa_send_request(QK_QWPA_REQ_PORT_ATTACH, nullptr, 0, 0), 1);
    EXPECT_EQ(pending_ports(), 0u);
}

// Ten in flight, the eleventh queued; a second attach of a busy port waits
// behind it while other ports go first; one answer moves the queue.
TEST_F(QwpaEngine, TenSlotsThenTheQueueInOrder)
{
    for (uint32_t p = 1; p <= 10; p++) {
        qk_attach_info *a = veth(p);
        ASSERT_NE(a, nullptr);
        EXPECT_GE(a->qwpa_seq_num, 2u) << p;
        EXPECT_NE(a->qwpa_resend_timer, 0u) << p;
    }
    EXPECT_EQ(qk_qwpa_get_xmit_slot_count(), 10u);
    qk_attach_info *eleven = veth(11);
    ASSERT_NE(eleven, nullptr);
    EXPECT_EQ(eleven->qwpa_seq_num, 0u);
    EXPECT_EQ(queued(eleven->if_index), QK_ATTACH_OP_ATTACH_VM);
    EXPECT_EQ(opflex_misc_stats.requests, 10u);

    // Port 1 is busy: its second attach is queued behind 11.
    qk_attach_info *one = qk_port_get_attach(pat::lveth(1));
    EXPECT_EQ(qk_qwpa_send_request(QK_QWPA_REQ_PORT_ATTACH, one, 0, 0), 5);
    EXPECT_EQ(pending_ports(), 2u);

    // Port 2's answer: one slot, the queue's head (11) goes; 1 stays.
    qk_attach_info *two = qk_port_get_attach(pat::lveth(2));
    qk_qwpa_port_trans_resp_t r{};
    r.seq_num = two->qwpa_seq_num;
    r.ifindex = two->if_index;
    memcpy(r.mac, two->att_data->mac, 6);
    r.transitionStatus = 2;
    qk_qwpa_process_port_trans_resp(&r, 0);
    EXPECT_GE(eleven->qwpa_seq_num, 2u);
    EXPECT_EQ(queued(eleven->if_index), 0u);
    EXPECT_EQ(queued(one->if_index), QK_ATTACH_OP_ATTACH_VM);
    EXPECT_EQ(qk_qwpa_get_xmit_slot_count(), 10u);
    EXPECT_EQ(opflex_misc_stats.responses, 1u);

    // A repeated answer: a sequence error, nothing moves.
    qk_qwpa_process_port_trans_resp(&r, 0);
    EXPECT_EQ(opflex_misc_stats.seq_errors, 1u);
    EXPECT_EQ(opflex_misc_stats.responses, 1u);
}

// A detach of a port with an outstanding attach and a queued one: the
// outstanding one goes (slot back), the queued one too, the detach is sent
// with a new number.
TEST_F(QwpaEngine, DetachReplacesOutstandingAndQueuedAttaches)
{
    qk_attach_info *a = veth(3);
    ASSERT_NE(a, nullptr);
    uint32_t first = a->qwpa_seq_num;
    ASSERT_GE(first, 2u);
    ASSERT_EQ(qk_qwpa_send_request(QK_QWPA_REQ_PORT_ATTACH, a, 0, 0), 5);
    ASSERT_EQ(queued(a->if_index), QK_ATTACH_OP_ATTACH_VM);
    EXPECT_EQ(qk_qwpa_get_xmit_slot_count(), 1u);
    EXPECT_EQ(qk_qwpa_send_request(QK_QWPA_REQ_PORT_DETACH, a, 0, 0), 0);
    EXPECT_EQ(queued(a->if_index), 0u);
    EXPECT_GT(a->qwpa_seq_num, first);
    EXPECT_EQ(a->qwpa_tran_opc, QK_ATTACH_OP_DETACH_VM);
    EXPECT_EQ(qk_qwpa_get_xmit_slot_count(), 1u);
}

// With the channel down requests are held; a queued detach of a port that
// wants to be active is dropped by the next run; a VTEP attach still goes,
// with its 30-s timer; a held port attach counts as success, a VTEP's never
// waits.
TEST_F(QwpaEngine, ChannelDownHoldsPortRequestsNotVtepOnes)
{
    qwpa_engine_chan::set_active(false);
    qk_attach_info *a = veth(3);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(queued(a->if_index), QK_ATTACH_OP_ATTACH_VM);
    EXPECT_EQ(qk_opflex_add_ep(a), 1);
    EXPECT_EQ(pending_ports(), 2u);

    ASSERT_EQ(qk_qwpa_send_request(QK_QWPA_REQ_PORT_DETACH, a, 0, 0), 5);
    EXPECT_EQ(pending_ports(), 1u);  // the attaches went, the detach waits
    a->flags |= QK_ATT_INFO_FLAG_DESIRED_ACTIVE;
    qwpa_engine_chan::set_active(true);
    qk_qwpa_dequeue_elem_from_pending_q();
    EXPECT_EQ(pending_ports(), 0u);
    EXPECT_EQ(a->qwpa_seq_num, 0u);

    qwpa_engine_chan::set_active(false);
    qk_attach_info *v = veth(4);
    ASSERT_NE(v, nullptr);
    qk_qwpa_cleanup_pending_q();
    v->vtep_ip = 0x0500000a;
    EXPECT_EQ(qk_opflex_add_tunnel_ep(v), 0);
    EXPECT_GE(v->qwpa_seq_num, 2u);
    ASSERT_NE(v->qwpa_resend_timer, 0u);
    EXPECT_EQ(pending_ports(), 0u);
    EXPECT_EQ(qk_qwpa_get_xmit_slot_count(), 0u);
    uint32_t seq = v->qwpa_seq_num;
    advance_s(29);
    EXPECT_EQ(v->qwpa_seq_num, seq);
    EXPECT_EQ(v->qwpa_resend_cnt, 0u);
    advance_s(2);
    EXPECT_EQ(v->qwpa_resend_cnt, 1u);
    EXPECT_EQ(v->qwpa_seq_num, seq);
}

// A profile already held (state PENDING_Q) is not queued again.
TEST_F(QwpaEngine, AProfileIsQueuedOnce)
{
    qwpa_engine_chan::set_active(false);
    qk_ppid_entry *e = nullptr;
    uint32_t ppid = qk_get_ppid("epg-db", &e);
    ASSERT_NE(e, nullptr);
    snprintf(e->eppdn, sizeof e->eppdn, "uni/tn-t/ap-a/epg-db");
    e->obj_class = QK_QWPA_REQ_EPP;
    EXPECT_EQ(qk_qwpa_send_request(QK_QWPA_REQ_EPP, e, 0, 0), 5);
    EXPECT_EQ(e->download_state, QK_PPID_DOWNLOAD_STATE_IN_PENDING_Q);
    EXPECT_EQ(qk_qwpa_send_request(QK_QWPA_REQ_EPP, e, 0, 0), 5);
    uint32_t i = 0, p = 0;
    qk_qwpa_get_pending_count(&i, &p);
    EXPECT_EQ(p, 1u);
    EXPECT_TRUE(qk_qwpa_is_elem_in_pending_q(0, ppid, nullptr));
    EXPECT_EQ(qk_qwpa_remove_profiles_from_pending_q(), 1u);
}

// A detach of a port whose MAC and alias are attached on another interface
// sends nothing and completes locally through the inject queue.
TEST_F(QwpaEngine, DuplicateDetachCompletesLocally)
{
    qk_attach_info *a = veth(3, "pg-web", 0x33);
    qk_attach_info *b = veth(4, "pg-web", 0x33);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    a->qwpa_state = b->qwpa_state = QK_PORT_QWPA_STATE_ATTACHED;
    qk_qwpa_cleanup_opflex_attach_info(a);
    uint32_t seq = qk_qwpa_get_seq_num();
    EXPECT_EQ(qk_qwpa_send_request(QK_QWPA_REQ_PORT_DETACH, a, 0, 0), 0);
    EXPECT_EQ(opflex_misc_stats.filtered_detaches, 1u);
    EXPECT_EQ(qk_qwpa_get_seq_num(), seq);
    EXPECT_EQ(a->qwpa_resend_timer, 0u);
    EXPECT_EQ(qk_qwpa_inject_drain(), 1u);
}

// The inject queue: calls run in order with their own copy of the record,
// 64 at most wait (the 65th is dropped with its message; an element goes
// back to the pool once its call has run), and a call queued by a running
// call waits for the next drain.
std::vector<uint32_t> inject_ran;
void inject_note(void *arg)
{
    uint32_t v;
    memcpy(&v, arg, sizeof v);
    inject_ran.push_back(v);
    if (v == 1) {
        uint8_t again[QK_QWPA_INJECT_ARG] = {100};
        qk_qwpa_inject_req(inject_note, again);
    }
}

TEST_F(QwpaEngine, InjectedCallsRunInOrderAtMostSixtyFourWaiting)
{
    inject_ran.clear();
    uint8_t rec[QK_QWPA_INJECT_ARG];
    for (uint32_t i = 1; i <= 65; i++) {
        memset(rec, 0, sizeof rec);
        memcpy(rec, &i, sizeof i);
        qk_qwpa_inject_req(inject_note, rec);
    }
    // The record was copied: changing it now changes no queued call.
    memset(rec, 0xff, sizeof rec);
    EXPECT_EQ(pat::lines_with("qk_qwpa_inject_req malloc failed"), 1u);
    EXPECT_EQ(qk_qwpa_inject_drain(), 64u);
    ASSERT_EQ(inject_ran.size(), 64u);
    for (uint32_t i = 0; i < 64; i++)
        EXPECT_EQ(inject_ran[i], i + 1);
    // The first call found all 64 taken: its own call was dropped too.
    EXPECT_EQ(pat::lines_with("qk_qwpa_inject_req malloc failed"), 2u);
    EXPECT_EQ(qk_qwpa_inject_drain(), 0u);
    // With room, the call queued by a running call runs in the next drain.
    uint32_t one = 1;
    memcpy(rec, &one, sizeof one);
    qk_qwpa_inject_req(inject_note, rec);
    EXPECT_EQ(qk_qwpa_inject_drain(), 1u);
    EXPECT_EQ(inject_ran.back(), 1u);
    EXPECT_EQ(qk_qwpa_inject_drain(), 1u);
    EXPECT_EQ(inject_ran.back(), 100u);
    EXPECT_EQ(qk_qwpa_inject_drain(), 0u);
}

// A port left in WAIT_ATTACH_ACK with neither timer nor queued request is
// sent again by the audit; one with a queued detach while an attach is
// expected is only counted.
TEST_F(QwpaEngine, TheAuditRepairsALostAttach)
{
    qk_attach_info *a = veth(3);
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(a->qwpa_state, QK_PORT_QWPA_STATE_WAIT_ATTACH_ACK);
    qk_qwpa_cleanup_opflex_attach_info(a);
    qk_qwpa_release_xmit_slot();
    qk_qwpa_audit_ports();
    EXPECT_EQ(opflex_misc_stats.repaired_port_notifications, 1u);
    EXPECT_GE(a->qwpa_seq_num, 2u);
    EXPECT_NE(a->qwpa_resend_timer, 0u);
    qk_qwpa_audit_ports();
    EXPECT_EQ(opflex_misc_stats.repaired_port_notifications, 1u);

    qk_qwpa_cleanup_opflex_attach_info(a);
    qk_qwpa_enqueue_elem_to_pending_q(QK_QWPA_REQ_PORT_DETACH, a->if_index, QK_ATTACH_OP_DETACH_VM, 0);
    qk_qwpa_audit_ports();
    EXPECT_EQ(opflex_misc_stats.invalid_pending_q_orderings, 1u);
    EXPECT_EQ(opflex_misc_stats.repaired_port_notifications, 1u);
}
