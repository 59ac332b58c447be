// Policy-controller mode through its entry points: the attach notification
// (duplicates, pending re-attach, physical detach, the control vmknic's
// replacement), the detach answer and its waiting clone, the control vmknic
// and VTEP bookkeeping, the held MAC-pinned uplinks on the virtual clock, the
// OpFlex attach dump and the agent's stop.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "qk_log.h"
#include "qkdebug_flags.h"

#include "dpa_timer.h"
#include "hsw_rcli.h"
#include "if_index.h"
#include "agents/cdm/qk_cdm_download.h"
#include "agents/pcm/qk_pcm.h"
#include "qwpa_env.h"

using namespace qwt;

namespace {

dpa_time_t vnow;
void vclock(dpa_time_t *t) { *t = vnow; }

std::string dump(uint32_t if_index, int *rc = nullptr)
{
    hsw_rcli_buffer_ptr = hsw_rcli_buffer;
    int r = qk_port_openflex_dump_attach(if_index);
    if (rc)
        *rc = r;
    std::string out(hsw_rcli_buffer, (size_t)(hsw_rcli_buffer_ptr - hsw_rcli_buffer));
    hsw_rcli_buffer_ptr = nullptr;
    return out;
}

// Values the data path was given with op 1130, in order, for an LTL.
std::vector<uint32_t> uplink_states(uint32_t ltl)
{
    std::vector<uint32_t> out;
    for (const dpadbl::call &c : dpadbl::calls_of(QK_PA_OP_VOVAD_UPLINK_SET))
        if (c.key == ltl && c.in.size() == 4)
            out.push_back(c.in[0] | c.in[1] << 8 | c.in[2] << 16 | (uint32_t)c.in[3] << 24);
    return out;
}

dpadbl::bytes le32(uint32_t v) { return {(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)}; }

class QwpaAttach : public QwpaTest {
protected:
    void SetUp() override
    {
        vnow = {5000, 0};
        dpa_timer_set_clock(vclock);
        QwpaTest::SetUp();
    }
    void TearDown() override
    {
        QwpaTest::TearDown();
        dpa_timer_set_clock(nullptr);
    }
    void advance_s(int seconds)
    {
        for (int i = 0; i < seconds; i++) {
            vnow.sec++;
            check_dpa_timers();
        }
    }
    static void send(const qk_attach_notify_t &n)
    {
        qk_attach_notify_t copy = n;
        qk_qwpa_port_process_attach_notify(&copy);
    }
    // An uplink attached on its profile; the data path names its ppid for the LTL.
    void uplink(uint32_t port, uint8_t pc_type)
    {
        qk_attach_notify_t n = notify(UPLINK, port, "uplink-pg");
        n.pc_type = pc_type;
        send(n);
        qk_attach_info *i = qk_port_get_attach(pat::eth((uint8_t)port));
        ASSERT_NE(i, nullptr);
        ASSERT_EQ(i->qwpa_state, QK_PORT_QWPA_STATE_ATTACHED);
        dpadbl::dp().out[{797, port + 18}] = le32(i->pp_id);
    }
    static void link(uint32_t ltl, bool up)
    {
        dpadbl::dp().out[{QK_PA_OP_GET_PORT_STATUS, ltl}] = {(uint8_t)(up ? 1 : 2), 0, 0, 0, 0, 0};
        process_qwpa_pnic_state(ltl);
    }
};

}  // namespace

TEST_F(QwpaAttach, DuplicateAttachesAreCountedActivePendingOrBusy)
{
    qk_attach_notify_t n = notify(VETH, 3);
    send(n);
    qk_attach_info *a = qk_port_get_attach(pat::lveth(3));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(qwpafake::called("add_ep"), 1u);

    // Same data while active: re-driven on the same record.
    send(n);
    EXPECT_EQ(qk_port_dup_active_att_cnt, 1u);
    EXPECT_EQ(qk_port_get_attach(pat::lveth(3)), a);
    // Different data while active: busy.
    send(notify(VETH, 3, "pg-other"));
    EXPECT_EQ(qk_port_dup_inval_att_cnt, 1u);

    // Detached and waiting for the controller's answer: an attach waits behind it.
    send(notify(VETH, 3, "pg-web", QK_ATTACH_OP_DETACH_VM));
    ASSERT_EQ(qk_port_get_attach(pat::lveth(3)), a);
    EXPECT_EQ(a->qwpa_state, QK_PORT_QWPA_STATE_DETACHED);
    send(notify(VETH, 3, "pg-again"));
    ASSERT_NE(a->pending, nullptr);
    EXPECT_TRUE(a->pending->flags & QK_ATT_INFO_FLAG_PENDING_ATTACH);
    send(notify(VETH, 3, "pg-again"));
    EXPECT_EQ(qk_port_dup_pend_att_cnt, 1u);
    send(notify(VETH, 3, "pg-third"));
    EXPECT_EQ(qk_port_dup_inval_att_cnt, 2u);

    std::string out = dump(0);
    EXPECT_NE(out.find("*DETACHED    "), std::string::npos) << out;
    EXPECT_NE(out.find("\n(*) Attach pending on detach completion\n\nAttach Statistics (since hsw start):\n"
                       "  Dropped responses: 0\n  Retried notifications: 0\n"
                       "  Duplicates: 1, 1, 2 (active, pending, invalid)\n"),
              std::string::npos)
        << out;

    // A detach notification meanwhile frees the waiting record.
    send(notify(VETH, 3, "pg-web", QK_ATTACH_OP_DETACH_VM));
    EXPECT_EQ(a->pending, nullptr);
}

TEST_F(QwpaAttach, TheDetachAnswerFreesTheRecordAndStartsTheWaitingClone)
{
    send(notify(VETH, 4));
    qk_attach_info *a = qk_port_get_attach(pat::lveth(4));
    ASSERT_NE(a, nullptr);
    send(notify(VETH, 4, "pg-web", QK_ATTACH_OP_DETACH_VM));
    send(notify(VETH, 4, "pg-new"));
    qk_attach_info *clone = a->pending;
    ASSERT_NE(clone, nullptr);

    // An answer for another MAC frees nothing.
    const uint8_t other[6] = {2, 0, 0, 0, 0, 7};
    qk_qwpa_port_trans_resp_t wrong = qwpafake::detach_resp(a->if_index, other, "pg-web");
    EXPECT_EQ(qk_qwpa_port_process_detach_resp(&wrong), -1);
    EXPECT_EQ(qk_port_get_attach(pat::lveth(4)), a);

    qwpafake::fake().calls.clear();
    qk_qwpa_port_trans_resp_t ok = qwpafake::detach_resp(a->if_index, MAC, "pg-web");
    EXPECT_EQ(qk_qwpa_port_process_detach_resp(&ok), 0);
    qk_attach_info *now = qk_port_get_attach(pat::lveth(4));
    ASSERT_EQ(now, clone);
    EXPECT_EQ(now->pending, nullptr);
    EXPECT_FALSE(now->flags & QK_ATT_INFO_FLAG_PENDING_ATTACH);
    EXPECT_EQ(now->qwpa_state, QK_PORT_QWPA_STATE_WAIT_ATTACH_ACK);
    EXPECT_STREQ(now->att_data->profile_alias, "pg-new");
    EXPECT_EQ(qwpafake::called("add_ep"), 1u);
}

// A stale endpoint in ATTACHED: one pending clone, admin down (op 30 value 2);
// the detach answer counts a stale detach (the port was never brought down)
// and starts the clone.
TEST_F(QwpaAttach, StaleEndpointReattachesThroughOneClone)
{
    profile("pg-web");
    qwpafake::fake().add_ep = 3;
    send(notify(VETH, 5));
    qk_attach_info *a = qk_port_get_attach(pat::lveth(5));
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(a->qwpa_state, QK_PORT_QWPA_STATE_ATTACHED);
    ASSERT_NE(a->pp_id, 0u);
    a->qwpa_seq_num = 12;
    EXPECT_EQ(deliver(a, QK_PORT_QWPA_EVENT_STALE_EP), 0);
    EXPECT_EQ(a->qwpa_seq_num, 0u) << "the open transaction is dropped";
    ASSERT_NE(a->pending, nullptr);
    EXPECT_EQ(a->pending->pending, a);
    EXPECT_EQ(a->pending->list.next, nullptr);
    EXPECT_FALSE(a->pending->flags & (QK_ATT_INFO_FLAG_QUEUED | QK_ATT_INFO_FLAG_RETRY_QUEUED |
                                      QK_ATT_INFO_FLAG_NOTIFY_SENT));
    std::vector<dpadbl::call> admin = dpadbl::calls_of(QK_PA_OP_SET_PORT_ADMIN_STATE);
    ASSERT_EQ(admin.size(), 1u);
    EXPECT_EQ(admin[0].key, 55u);
    EXPECT_EQ(admin[0].in, le32(2));
    EXPECT_EQ(attach_status(55), std::make_pair(2, 147));

    qwpafake::fake().add_ep = 1;
    qk_qwpa_port_trans_resp_t ok = qwpafake::detach_resp(a->if_index, MAC, "pg-web");
    EXPECT_EQ(qk_qwpa_port_process_detach_resp(&ok), 0);
    EXPECT_EQ(opflex_misc_stats.stale_ep_detaches, 1u);
    qk_attach_info *now = qk_port_get_attach(pat::lveth(5));
    ASSERT_NE(now, nullptr);
    EXPECT_NE(now, a);
    EXPECT_EQ(now->qwpa_state, QK_PORT_QWPA_STATE_WAIT_ATTACH_ACK);
}

TEST_F(QwpaAttach, PhysicalDetachFreesAtOnceAndControlVmknicReplacesItsRecord)
{
    uplink(2, 4);
    send(notify(UPLINK, 2, "uplink-pg", QK_ATTACH_OP_DETACH_VM));
    EXPECT_EQ(qk_port_get_attach(pat::eth(2)), nullptr);

    // A control vmknic still detaching while no control LTL is set: its new
    // attach replaces the old record at once.
    qk_attach_notify_t n = notify(CTRL, 7, "vtep-pg");
    qk_attach_info *old = qk_create_attach_info(pat::lveth(7), &n, nullptr);
    qk_port_queue_attach(old);
    old->flags &= ~QK_ATT_INFO_FLAG_DESIRED_ACTIVE;
    qk_port_state_qwpa_transition(old, QK_PORT_QWPA_STATE_DETACHED);
    send(n);
    qk_attach_info *now = qk_port_get_attach(pat::lveth(7));
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(now->pending, nullptr);
    EXPECT_EQ(now->qwpa_state, QK_PORT_QWPA_STATE_ATTACHED);
    EXPECT_EQ(opflex_ltl, 57u);
}

// Control-profile vmknics: the first is the control vmknic, the next seven
// fill the VTEP table, the rest go to the overflow list; a table VTEP's
// detach promotes the smallest overflow LTL; the control vmknic's detach
// hands over to the VTEP the data path names, or clears and re-initialises.
TEST_F(QwpaAttach, ControlVmknicVtepTableAndOverflow)
{
    for (uint32_t port = 1; port <= 10; port++)
        send(notify(CTRL, port, "vtep-pg"));
    // The system profile was asked once (op 1017), then found.
    EXPECT_EQ(dp_calls(QK_PA_OP_GET_CONFIG_FROM_SYS_PROF), 1u);
    EXPECT_EQ(opflex_ltl, 51u);
    EXPECT_EQ(qwpafake::called("ctrl_port_set_params 0x33"), 1u);
    qk_profile_cfg *ctrl = qk_find_prof_by_alias("vtep-pg");
    ASSERT_NE(ctrl, nullptr);
    EXPECT_TRUE(ctrl->flags & QK_PROF_FLAG_CTRL_VMK) << "the control vmknic's profile is marked";
    EXPECT_EQ(qwpafake::vteps(), (std::vector<uint32_t>{52, 53, 54, 55, 56, 57, 58}));
    EXPECT_EQ(qk_int32_list_count(&qk_vxlan_vtep_info_list), 2u);
    EXPECT_EQ(no_of_qwpa_vteps, 10u);

    // A table VTEP goes: the smallest overflow LTL (59) takes its slot.
    send(notify(CTRL, 3, "vtep-pg", QK_ATTACH_OP_DETACH_VM));
    EXPECT_EQ(qk_port_get_attach(pat::lveth(3)), nullptr);
    EXPECT_EQ(qwpafake::vteps(), (std::vector<uint32_t>{52, 59, 54, 55, 56, 57, 58}));
    EXPECT_FALSE(qk_int32_list_find(&qk_vxlan_vtep_info_list, 59));
    EXPECT_TRUE(qk_int32_list_find(&qk_vxlan_vtep_info_list, 60));
    // An overflow VTEP goes: only the list changes.
    send(notify(CTRL, 10, "vtep-pg", QK_ATTACH_OP_DETACH_VM));
    EXPECT_EQ(qk_int32_list_count(&qk_vxlan_vtep_info_list), 0u);
    EXPECT_EQ(qwpafake::vteps().size(), 7u);
    EXPECT_EQ(no_of_qwpa_vteps, 8u);

    // The control vmknic goes; the data path names LTL 52 now.
    dpadbl::bytes info(20, 0);
    info[4] = 52;
    dpadbl::dp().out_any[QK_PA_OP_OPFLEX_GET_VTEP_INFO] = info;
    dpadbl::dp().out[{QK_PA_OP_GET_PORT_IF_INDEX, 52}] = le32(pat::lveth(2));
    qwpafake::fake().calls.clear();
    send(notify(CTRL, 1, "vtep-pg", QK_ATTACH_OP_DETACH_VM));
    EXPECT_EQ(opflex_ltl, 52u);
    EXPECT_EQ(qwpafake::called("ctrl_port_set_params 0x34"), 1u);
    EXPECT_EQ(qwpafake::called("opflex_initialize 0x1"), 1u);
    EXPECT_EQ(qwpafake::called("remove_ep"), 0u);
    EXPECT_EQ(dp_calls(QK_PA_OP_UPDATE_VOVAD_VTEP), 1u);

    // It goes too, and nothing is named: cleared and re-initialised.
    dpadbl::dp().out_any[QK_PA_OP_OPFLEX_GET_VTEP_INFO] = dpadbl::bytes(20, 0);
    qwpafake::fake().calls.clear();
    send(notify(CTRL, 2, "vtep-pg", QK_ATTACH_OP_DETACH_VM));
    EXPECT_EQ(opflex_ltl, 0u);
    EXPECT_EQ(qwpafake::called("clear_ctrl_port_params"), 1u);
    EXPECT_EQ(qwpafake::called("opflex_initialize 0x1"), 1u);
    EXPECT_EQ(no_of_qwpa_vteps, 6u);
}

TEST_F(QwpaAttach, HeldMacPinnedUplinksOnTheVirtualClock)
{
    uplink(1, 4);
    uplink(2, 4);
    EXPECT_EQ(uplink_states(20), (std::vector<uint32_t>{4}));
    dpadbl::dp().calls.clear();

    link(19, true);
    EXPECT_EQ(uplink_states(19), (std::vector<uint32_t>{2}));
    EXPECT_EQ(ppnic_timer_on, 1u);
    advance_s(10);
    link(20, true);
    // 19 is released on its sixth tick, 20 on its own.
    advance_s(19);
    EXPECT_EQ(uplink_states(19), (std::vector<uint32_t>{2}));
    advance_s(1);
    EXPECT_EQ(uplink_states(19), (std::vector<uint32_t>{2, 3}));
    EXPECT_EQ(uplink_states(20), (std::vector<uint32_t>{2}));
    advance_s(10);
    EXPECT_EQ(uplink_states(20), (std::vector<uint32_t>{2, 3}));
    EXPECT_EQ(ppnic_timer_on, 1u) << "the walk that emptied the list does not stop the timer";
    // A link that reports up again while held starts its 30 seconds anew.
    link(20, true);
    advance_s(20);
    link(20, true);
    advance_s(20);
    EXPECT_EQ(uplink_states(20), (std::vector<uint32_t>{2, 3, 2, 2}));
    advance_s(10);
    EXPECT_EQ(uplink_states(20), (std::vector<uint32_t>{2, 3, 2, 2, 3}));

    // Up then down: 2 then 1, never 3; the timer stops with the last one.
    link(19, true);
    advance_s(10);
    link(19, false);
    EXPECT_EQ(ppnic_timer_on, 0u);
    advance_s(40);
    EXPECT_EQ(uplink_states(19), (std::vector<uint32_t>{2, 3, 2, 1}));

    // An uplink's attach drops every held one without a word for them.
    link(19, true);
    dpadbl::dp().calls.clear();
    send(notify(UPLINK, 3, "uplink-pg"));
    EXPECT_EQ(uplink_states(21), (std::vector<uint32_t>{4}));
    EXPECT_EQ(qk_int32_list_count(&qk_pending_pnic_list), 0u);
    EXPECT_EQ(ppnic_timer_on, 0u);
    advance_s(40);
    EXPECT_TRUE(uplink_states(19).empty());
    // Its detach sends 5.
    send(notify(UPLINK, 3, "uplink-pg", QK_ATTACH_OP_DETACH_VM));
    EXPECT_EQ(uplink_states(21), (std::vector<uint32_t>{4, 5}));
}

TEST_F(QwpaAttach, MacPinningIsTheUplinkProfilesChannelItemOnWithMacPinning)
{
    uplink(1, 4);
    qk_profile_cfg *p = qk_get_uplink_profile();
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(qk_is_vovad_macpin());
    // The channel's values without the item itself are no channel.
    p->present[QK_CFG_CHANNEL] = 0;
    EXPECT_FALSE(qk_is_vovad_macpin());
    p->present[QK_CFG_CHANNEL] = 1;
    p->cfg.sg_type = QK_SG_MAC_PINNING_REL;
    EXPECT_FALSE(qk_is_vovad_macpin());
    p->cfg.sg_type = QK_SG_MAC_PINNING;
    p->cfg.chan_mode = QK_CHAN_MODE_ACTIVE;
    EXPECT_FALSE(qk_is_vovad_macpin());
}

TEST_F(QwpaAttach, FreeingARecordThatWaitsForItsResponseReleasesItsSlot)
{
    send(notify(VETH, 3));
    qk_attach_info *a = qk_port_get_attach(pat::lveth(3));
    ASSERT_NE(a, nullptr);
    auto resend = [](void *) { return 0; };
    ASSERT_EQ(qk_qwpa_port_start_resend_timer(a->if_index, resend, 1000000), 0);
    qwpafake::fake().calls.clear();
    qk_free_attach_info(a, 1);
    EXPECT_EQ(qwpafake::called("release_xmit_slot"), 1u);
    EXPECT_EQ(find_timer_by_name("qwpa_resend_timer_portagent"), 0) << "its resend timer cancelled";
    // A VTEP's record holds no slot.
    send(notify(VETH, 4));
    qk_attach_info *b = qk_port_get_attach(pat::lveth(4));
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(qk_qwpa_port_start_resend_timer(b->if_index, resend, 1000000), 0);
    b->vtep_ip = 0x0a000001;
    qwpafake::fake().calls.clear();
    qk_free_attach_info(b, 1);
    EXPECT_EQ(qwpafake::called("release_xmit_slot"), 0u);
}

TEST_F(QwpaAttach, WithoutMacPinningNothingIsSent)
{
    uplink(1, 2);  // LACP active
    link(19, true);
    link(19, false);
    EXPECT_TRUE(uplink_states(19).empty());
    EXPECT_EQ(ppnic_timer_on, 0u);
}

// The stop destroys the held list and its pool: the timer walking them is
// stopped first.
TEST_F(QwpaAttach, StopCancelsThePpnicTimer)
{
    uplink(1, 4);
    link(19, true);
    ASSERT_EQ(find_timer_by_name("PPNIC timer"), 1);
    qk_pixm_agent_exit();
    qk_port_agent_exit();
    started = false;
    EXPECT_EQ(find_timer_by_name("PPNIC timer"), 0);
    EXPECT_EQ(ppnic_timer_on, 0u);
    advance_s(10);
}

TEST_F(QwpaAttach, DumpOfOneIndexAndRefusedKinds)
{
    send(notify(VETH, 6));
    std::string out = dump(pat::lveth(6));
    EXPECT_EQ(out.rfind("LTL    Name               EPG-Alias               State        Tries  EPCP\n" +
                            std::string(77, '-') + "\n56     vm1                pg-web                  "
                                                   "WAIT_ATT_ACK      0   N   \n",
                        0),
              0u)
        << out;
    std::string all = dump(0);
    EXPECT_EQ(all.rfind("LTL    Name               EPG-Alias               State         Tries  EPCP\n" +
                            std::string(76, '-') + "\n56 ",
                        0),
              0u)
        << all;
    int rc = 0;
    uint32_t pc = 0;
    if_index_port_channel_init(&pc, 5);
    EXPECT_EQ(dump(pc, &rc), "dump attach: invalid ifindex " + [](uint32_t v) {
        char t[16];
        snprintf(t, sizeof t, "%08x", v);
        return std::string(t);
    }(pc) + "\n");
    EXPECT_EQ(rc, -1);
}

TEST_F(QwpaAttach, ReconnectSkipsPhysicalPorts)
{
    uplink(1, 2);
    send(notify(VETH, 8));
    qk_attach_info *v = qk_port_get_attach(pat::lveth(8));
    ASSERT_NE(v, nullptr);
    // A port channel's record, up: a reconnect would resend its attach.
    uint32_t pc = 0;
    if_index_eth_port_channel_init(&pc, 3);
    qk_attach_notify_t pn = notify(VETH, 20, "pg-pc");
    qk_attach_info *p = qk_create_attach_info(pc, &pn, nullptr);
    ASSERT_NE(p, nullptr);
    qk_port_queue_attach(p);
    qk_port_state_qwpa_transition(p, QK_PORT_QWPA_STATE_ATTACHED);
    qwpafake::fake().calls.clear();
    qk_portagent_reconnect_port_attach();
    EXPECT_EQ(qwpafake::called("add_ep"), 0u) << "the port channel is skipped";
    EXPECT_EQ(p->qwpa_state, QK_PORT_QWPA_STATE_ATTACHED);
    // The vEth waiting for its ack is ready; the uplink got nothing.
    EXPECT_EQ((uint32_t)port_hist[19].events[1].event, 0u);
    EXPECT_EQ(v->qwpa_state, QK_PORT_QWPA_STATE_WAIT_ATTACH_ACK);
    bool seen = false;
    for (const qk_port_hist_event_t &e : port_hist[58].events)
        seen |= e.event == QK_PORT_QWPA_EVENT_QWPA_RECONNECT;
    EXPECT_TRUE(seen);
}

// A clone for a re-attach is a copy with its own attach data, its policy
// identity reset to the alias, no reservation, no encapsulation and no timer,
// in ATTACH_START; the original keeps its own. A duplicate port is another
// interface with the same alias and MAC.
TEST_F(QwpaAttach, CloneForReattachAndDuplicatePorts)
{
    send(notify(VETH, 11, "pg-dup"));
    send(notify(VETH, 12, "pg-dup"));
    qk_attach_info *a = qk_port_get_attach(pat::lveth(11)), *b = qk_port_get_attach(pat::lveth(12));
    ASSERT_TRUE(a && b);
    a->att_data->use_eppdn = 1;
    strcpy(a->att_data->eppdn, "uni/tn-a/epg-x");
    a->qwpa_prof_reserved = 1;
    a->encap_type = 1;
    a->encap_value = 300;
    a->encap_override = 1;
    qk_attach_info *c = qk_qwpa_clone_reattach(a);
    ASSERT_NE(c, nullptr);
    EXPECT_NE(c->att_data, a->att_data);
    EXPECT_STREQ(c->att_data->profile_alias, "pg-dup");
    EXPECT_EQ(c->att_data->use_eppdn, 0);
    EXPECT_EQ(c->att_data->eppdn[0], 0);
    EXPECT_EQ(c->qwpa_prof_reserved, 0u);
    EXPECT_EQ(c->encap_type + c->encap_value + c->encap_override, 0u);
    EXPECT_EQ(c->qwpa_resend_timer, 0u);
    EXPECT_EQ(c->qwpa_state, QK_PORT_QWPA_STATE_ATTACH_START);
    EXPECT_STREQ(a->att_data->eppdn, "uni/tn-a/epg-x");
    a->pending = c;
    c->pending = a;
    c->flags |= QK_ATT_INFO_FLAG_PENDING_ATTACH;
    qk_free_attach_info(c, 1);

    // Both vNICs carry the same MAC in these notifications.
    EXPECT_EQ(qk_find_duplicate_port(a->if_index, "pg-dup", MAC), b);
    EXPECT_EQ(qk_find_duplicate_port(b->if_index, "pg-dup", MAC), a);
    const uint8_t other[6] = {0x02, 0, 0, 0, 0, 7};
    EXPECT_EQ(qk_find_duplicate_port(a->if_index, "pg-dup", other), nullptr);
    EXPECT_EQ(qk_find_duplicate_port(a->if_index, "pg-other", MAC), nullptr);
}

TEST_F(QwpaAttach, SequenceNumberAndChannelMarks)
{
    send(notify(VETH, 9));
    qk_attach_info *v = qk_port_get_attach(pat::lveth(9));
    ASSERT_NE(v, nullptr);
    qwpafake::fake().chan[0] = 12;
    qwpafake::fake().chan[1] = 12;
    // A VTEP's transaction closes when every Active channel answered.
    v->vtep_ip = 0x0a000001;
    qk_qwpa_port_set_seq_num(v, 40);
    EXPECT_EQ(qk_qwpa_port_check_reset_seq_num(v, 40, 1), 1);
    EXPECT_EQ(v->qwpa_seq_num, 40u);
    EXPECT_EQ(qk_qwpa_port_check_reset_seq_num(v, 40, 0), 0);
    EXPECT_EQ(v->qwpa_seq_num, 0u);
    // A wrong number, or channel 2, is invalid even with nothing open.
    EXPECT_EQ(qk_qwpa_port_check_reset_seq_num(v, 41, 0), 2);
    EXPECT_EQ(qk_qwpa_port_check_reset_seq_num(v, 0, 2), 2);
    // An ordinary port closes on the first matching answer.
    v->vtep_ip = 0;
    qk_qwpa_port_set_seq_num(v, 42);
    EXPECT_EQ(qk_qwpa_port_check_reset_seq_num(v, 42, 1), 0);
    // Profile release below 0 stays at 0.
    uint32_t pp = profile("pg-web");
    qk_profile_cfg *p = qk_find_prof_by_ppid(pp);
    ASSERT_NE(p, nullptr);
    EXPECT_NE(qk_qwpa_port_reserve_profile(v), 0);
    EXPECT_EQ(p->opflex_pending_acks, 1);
    p->opflex_pending_acks = 0;
    uint32_t file = qk_debug_log_file, misc = qk_debug_print_misc;
    qk_debug_log_file = 1;
    qk_debug_print_misc |= QKDEBUG_ERROR;
    testing::internal::CaptureStdout();
    qk_qwpa_port_release_profile(v);
    std::string out = testing::internal::GetCapturedStdout();
    qk_debug_log_file = file;
    qk_debug_print_misc = misc;
    EXPECT_EQ(p->opflex_pending_acks, 0);
    EXPECT_NE(out.find("ASSERT  qk_qwpa_port_release_profile:  prof->opflex_pending_acks > 0\n"), std::string::npos)
        << out;
    EXPECT_EQ(qk_qwpa_port_check_timestamp(v->if_index, 5), 1);
    EXPECT_EQ(qk_qwpa_port_check_timestamp(v->if_index, 5), 0);
    // One resend timer per port: a new start replaces the running one.
    auto idle = [](void *) { return 0; };
    EXPECT_EQ(qk_qwpa_port_start_resend_timer(pat::lveth(99), idle, 60000000), -1);
    EXPECT_EQ(qk_qwpa_port_start_resend_timer(v->if_index, idle, 60000000), 0);
    EXPECT_EQ(qk_qwpa_port_start_resend_timer(v->if_index, idle, 90000000), 0);
    EXPECT_NE(v->qwpa_resend_timer, 0u);
    EXPECT_EQ(qk_qwpa_port_stop_resend_timer(v), 0);
    EXPECT_EQ(v->qwpa_resend_timer, 0u);
    EXPECT_EQ(find_timer_by_name("qwpa_resend_timer_portagent"), 0);
}
