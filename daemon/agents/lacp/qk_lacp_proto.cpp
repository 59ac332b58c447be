// The LACP PDU exchange: received PDUs judged into state-machine events,
// the partner recorded, transmissions requested within three a second,
// PDUs built and sent down, and the actor-state settings of the actions.
#include <cstring>

#include "agents/lacp/qk_lacp.h"
#include "dpa_call.h"
#include "agents/lacp/qk_lacp_log.h"

namespace {

constexpr uint8_t SYNC_BITS = QK_LACP_BIT_SYNC | QK_LACP_BIT_COLLECTING | QK_LACP_BIT_DISTRIBUTING;

bool same_id(const qk_lacp_port_info &a, const qk_lacp_port_info &b)
{
    return std::memcmp(&a, &b, QK_LACP_PORT_ID_LEN) == 0;
}

bool agg(uint8_t state) { return state & QK_LACP_BIT_AGGREGATION; }

// Encodes actor and partner behind the slow-protocols header and hands the
// frame to the data path.
int send_frame(const char *fn, uint32_t ltl, const qk_lacp_port_info &actor, const qk_lacp_port_info &partner,
               const char *enc_fail)
{
    uint8_t frame[QK_LACP_FRAME_LEN] = {};
    uint32_t mac_len = 6;
    if (qk_dpa_call_indirect1(QK_LACP_OP_GET_PORT_MAC_ADDR, 16, QK_DPA_FLAG_OUT | QK_DPA_FLAG_COUNT, frame + 6, 0,
                              &mac_len) != 0) {
        LACP_AGENT_LOG(QKDEBUG_ERROR, "LACP_AGENT_INTERNAL_ERR %s: Failed to get source MAC of ARP/LACP LTL \n", fn);
        return -1;
    }
    std::memcpy(frame, lacp_proto_mac, 6);
    frame[12] = 0x88;
    frame[13] = 0x09;
    qk_lacp_pdu_info info{actor, partner};
    if (qk_lacp_encode_pdu(&info, frame + 14, (int)QK_LACP_PDU_LEN) != 0) {
        LACP_AGENT_LOG(QKDEBUG_ERROR, enc_fail, fn, (int)ltl);
        return -1;
    }
    uint32_t count = QK_LACP_FRAME_LEN;
    if (qk_dpa_call_indirect1(QK_LACP_OP_TX_PDU, 0, QK_DPA_FLAG_IN | QK_DPA_FLAG_COUNT, frame, 0,
                              &count) != 0) {
        LACP_AGENT_LOG(QKDEBUG_ERROR, "LACP_AGENT_INTERNAL_ERR %s: LTL(%d):Failed to transmit PDU\n", fn, (int)ltl);
        return -1;
    }
    return 0;
}

}  // namespace

int qk_lacp_proto_rx_pdu(void *payload)
{
    const char *fn = "qk_lacp_proto_rx_pdu";
    SEL_LOG(QKDEBUG_DEBUG, "Received LACP PDU notif\n");
    if (!payload) {
        LACP_AGENT_LOG(QKDEBUG_ERROR, "LACP_AGENT_INV_ARGS %s: Received NULL Arg for LACP PDU notification\n", fn);
        return -1;
    }
    qk_lacp_pdu_notify_t n;
    std::memcpy(&n, payload, sizeof n);
    qk_lacp_port_entry_t *p = qk_lacp_db_get_port(n.ltl);
    if (!p) {
        LACP_AGENT_LOG(QKDEBUG_ERROR, "LACP_AGENT_INTERNAL_ERR %s: Could not get LACP Port for LTL %d\n", fn,
                       (int)n.ltl);
        return -1;
    }
    p->stats[QK_LACP_STAT_PDUS_RCVD]++;
    p->rx_decision = 0;
    p->pending_pa_state = 0;
    p->rx_pdu = n.pdu;
    const qk_lacp_port_info &ra = n.pdu.actor, &rp = n.pdu.partner;
    if (!agg(p->actor.state) || !agg(ra.state))
        p->rx_decision |= QK_LACP_RX_NOT_AGGREGATABLE;
    if (p->flags & QK_LACP_PF_PA_SEEN) {
        if (!same_id(ra, p->partner) || agg(ra.state) != agg(p->partner.state))
            p->rx_decision |= QK_LACP_RX_PARTNER_CHANGED;
    } else if ((p->flags & QK_LACP_PF_PASSIVE) && (ra.state & QK_LACP_BIT_ACTIVITY)) {
        qk_lacp_timer_start(qk_lacp_port_timer(p, QK_LACP_TIMER_PERIODIC_TX));
    }
    bool names_us = same_id(rp, p->actor) && agg(rp.state) == agg(p->actor.state);
    bool active = (ra.state & QK_LACP_BIT_ACTIVITY) ||
                  ((rp.state & QK_LACP_BIT_ACTIVITY) && (p->actor.state & QK_LACP_BIT_ACTIVITY));
    bool in_sync = (ra.state & QK_LACP_BIT_SYNC) && (!agg(ra.state) || names_us) && active;
    uint8_t pending = (uint8_t)((ra.state & ~QK_LACP_BIT_SYNC) | (in_sync ? QK_LACP_BIT_SYNC : 0));
    p->pending_pa_state = pending;
    uint16_t event;
    if (p->rx_decision & QK_LACP_RX_PARTNER_CHANGED)
        event = QK_LACP_EV_AGGREGATOR_UNSELECTED;
    else if (p->rx_decision & QK_LACP_RX_NOT_AGGREGATABLE)
        event = QK_LACP_EV_PARTNER_PORT_OR_LOCAL_PORT_NOT_AGGREGATABLE;
    else if (!(pending & QK_LACP_BIT_SYNC))
        event = QK_LACP_EV_PARTNER_PDU_OUT_OF_SYNC;
    else {
        bool coll = pending & QK_LACP_BIT_COLLECTING, dist = pending & QK_LACP_BIT_DISTRIBUTING;
        event = coll && dist ? QK_LACP_EV_PARTNER_PDU_SYNC_COLL_ENABLED_DIST_ENABLED
              : coll         ? QK_LACP_EV_PARTNER_PDU_SYNC_COLL_ENABLED_DIST_DISABLED
              : dist         ? QK_LACP_EV_PARTNER_PDU_SYNC_COLL_DISABLED_DIST_ENABLED
                             : QK_LACP_EV_PARTNER_PDU_IN_SYNC;
    }
    p->flags |= QK_LACP_PF_NEW_PDU;
    qk_lacp_raise_event(n.ltl, event, 0);
    return 0;
}

void qk_lacp_proto_proc_pdu(qk_lacp_port_entry_t *p)
{
    uint32_t ltl = p->config.ltl;
    if (!(p->flags & QK_LACP_PF_NEW_PDU)) {
        SEL_LOG(QKDEBUG_DEBUG, "New PDU RCVD Flag not set, not proc PDU for LTL %d\n", (int)ltl);
        return;
    }
    uint8_t old_state = p->partner.state;
    std::memcpy(&p->partner, &p->rx_pdu.actor, QK_LACP_PORT_ID_LEN);
    p->partner.state = (uint8_t)p->pending_pa_state;
    p->actor.state &= (uint8_t)~QK_LACP_BIT_DEFAULTED;
    p->flags |= QK_LACP_PF_PA_SEEN;
    if (((old_state ^ p->partner.state) & QK_LACP_BIT_TIMEOUT) && (p->partner.state & QK_LACP_BIT_TIMEOUT))
        qk_lacp_proto_restart_tx_timer(p);
    SEL_LOG(QKDEBUG_DEBUG, "Update NTT called for LTL %d\n", (int)ltl);
    const qk_lacp_port_info &rp = p->rx_pdu.partner;
    if (!same_id(rp, p->actor) || ((rp.state ^ p->actor.state) & 0x0f))
        qk_lacp_proto_set_ntt(p);
    qk_lacp_proto_restart_rx_timer(p);
    p->flags &= (uint8_t)~QK_LACP_PF_NEW_PDU;
}

int qk_lacp_proto_set_ntt(qk_lacp_port_entry_t *p)
{
    const char *fn = "qk_lacp_proto_set_ntt";
    uint32_t ltl = p->config.ltl;
    if (!(p->flags & QK_LACP_PF_ENABLED)) {
        SEL_LOG(QKDEBUG_DEBUG, "LTL(%d): LACP not enabled: ignoring set NTT request\n", (int)ltl);
        return 0;
    }
    SEL_LOG(QKDEBUG_DEBUG, "%s called for LTL %d\n", fn, (int)ltl);
    if (p->flags & QK_LACP_PF_NTT) {
        SEL_LOG(QKDEBUG_DEBUG, "LTL(%d): NTT is already true. Nothing to be done", (int)ltl);
        return 0;
    }
    p->flags |= QK_LACP_PF_NTT;
    uint64_t now = qk_lacp_utils_get_cur_time();
    SEL_LOG(QKDEBUG_DEBUG, "%s: currenttime=%llu,  Next allowed tr-time=%llu \n", fn, (unsigned long long)now,
              (unsigned long long)p->next_tx_allowed);
    if (now < p->next_tx_allowed) {
        uint64_t wait_ms = p->next_tx_allowed - now;
        SEL_LOG(QKDEBUG_DEBUG, "Restarting periodic tx timer in %d msecs", (int)wait_ms);
        return qk_lacp_timer_start_w_chgd_time(qk_lacp_port_timer(p, QK_LACP_TIMER_PERIODIC_TX),
                                               (int32_t)(wait_ms * 1000));
    }
    return qk_lacp_proto_transmit_pdu(p);
}

int qk_lacp_proto_transmit_pdu(qk_lacp_port_entry_t *p)
{
    const char *fn = "qk_lacp_proto_transmit_pdu";
    if (send_frame(fn, p->config.ltl, p->actor, p->partner, "LACP_AGENT_INTERNAL_ERR %s: LTL(%d) Failed to encode PDU \n") !=
        0) {
        // The port keeps its periodic transmission: a refused PDU is sent
        // again when the timer expires.
        if (p->flags & QK_LACP_PF_ENABLED)
            qk_lacp_proto_restart_tx_timer(p);
        return -1;
    }
    p->stats[QK_LACP_STAT_PDUS_SENT]++;
    uint64_t now = qk_lacp_utils_get_cur_time();
    p->tx_history[0] = p->tx_history[1];
    p->tx_history[1] = p->tx_history[2];
    p->tx_history[2] = now;
    p->flags &= (uint8_t)~QK_LACP_PF_NTT;
    p->next_tx_allowed = p->tx_history[0] + 1000;
    qk_lacp_proto_restart_tx_timer(p);
    return 0;
}

int qk_lacp_proto_restart_rx_timer(qk_lacp_port_entry_t *p)
{
    return qk_lacp_timer_start_w_chgd_time(qk_lacp_port_timer(p, QK_LACP_TIMER_PARTNER_RX),
                                           (p->actor.state & QK_LACP_BIT_TIMEOUT) ? 3000000 : 90000000);
}

int qk_lacp_proto_restart_tx_timer(qk_lacp_port_entry_t *p)
{
    return qk_lacp_timer_start_w_chgd_time(qk_lacp_port_timer(p, QK_LACP_TIMER_PERIODIC_TX),
                                           (p->partner.state & QK_LACP_BIT_TIMEOUT) ? 1000000 : 30000000);
}

void qk_lacp_proto_set_detached_params(qk_lacp_port_entry_t *p)
{
    qk_lacp_proto_set_sel_and_get_event(p, LACP_SEL_TYPE_INVALID, nullptr);
    p->actor.state &= (uint8_t)~SYNC_BITS;
    p->flags &= (uint8_t)~(QK_LACP_PF_PA_SEEN | QK_LACP_PF_NEW_PDU);
    std::memset(&p->partner, 0, sizeof p->partner);
    p->partner.state = QK_LACP_BIT_TIMEOUT;
    qk_lacp_proto_set_ntt(p);
}

void qk_lacp_proto_set_attached_params(qk_lacp_port_entry_t *p)
{
    p->actor.state = (uint8_t)((p->actor.state | QK_LACP_BIT_SYNC) & ~(QK_LACP_BIT_COLLECTING | QK_LACP_BIT_DISTRIBUTING));
    qk_lacp_proto_set_ntt(p);
    p->actor.state |= QK_LACP_BIT_TIMEOUT;
}

void qk_lacp_proto_set_collecting_params(qk_lacp_port_entry_t *p)
{
    p->actor.state = (uint8_t)((p->actor.state | QK_LACP_BIT_SYNC | QK_LACP_BIT_COLLECTING) & ~QK_LACP_BIT_DISTRIBUTING);
    qk_lacp_proto_set_ntt(p);
}

void qk_lacp_proto_set_coll_and_dist_params(qk_lacp_port_entry_t *p)
{
    p->actor.state |= SYNC_BITS;
    qk_lacp_proto_set_ntt(p);
    p->actor.state &= (uint8_t)~QK_LACP_BIT_TIMEOUT;
    qk_lacp_proto_restart_rx_timer(p);
}

void qk_lacp_proto_set_standby_params(qk_lacp_port_entry_t *p)
{
    p->actor.state &= (uint8_t)~(QK_LACP_BIT_TIMEOUT | QK_LACP_BIT_SYNC);
    qk_lacp_proto_restart_rx_timer(p);
}

void qk_lacp_proto_set_suspend_params(qk_lacp_port_entry_t *p)
{
    p->actor.state &= (uint8_t)~QK_LACP_BIT_TIMEOUT;
    p->flags |= QK_LACP_PF_MISCFG;
    p->sel_info.curr_sel = LACP_SEL_TYPE_SUSPENDED;
    qk_lacp_proto_restart_rx_timer(p);
}

void qk_lacp_proto_record_expiry(qk_lacp_port_entry_t *p)
{
    p->actor.state &= (uint8_t)~(QK_LACP_BIT_TIMEOUT | QK_LACP_BIT_DEFAULTED | QK_LACP_BIT_EXPIRED);
    p->actor.state |= SYNC_BITS | QK_LACP_BIT_DEFAULTED;
    std::memset(&p->partner, 0, sizeof p->partner);
    p->partner.state = QK_LACP_BIT_TIMEOUT;
    qk_lacp_proto_set_sel_and_get_event(p, LACP_SEL_TYPE_INDIVIDUAL, nullptr);
    if (p->config.mode != 2)
        qk_lacp_proto_set_ntt(p);
    p->flags &= (uint8_t)~(QK_LACP_PF_PA_SEEN | QK_LACP_PF_NEW_PDU);
}

void qk_lacp_proto_bring_port_down(qk_lacp_port_entry_t *p)
{
    p->actor.state = (uint8_t)((p->actor.state | QK_LACP_BIT_TIMEOUT) & ~SYNC_BITS);
    qk_lacp_proto_transmit_pdu(p);
    qk_lacp_utils_clear_port(p);
}

int qk_lacp_disaggregate_upstream(void)
{
    const char *fn = "qk_lacp_disaggregate_upstream";
    uint32_t ltl = 0;
    if (qk_lacp_dp_get_u32(QK_LACP_OP_INB_PHYS_GET_FIRST_PORT, 0, &ltl) != 0 || !qk_lacp_is_phy_ltl(ltl)) {
        SEL_LOG(QKDEBUG_DEBUG, "No phy port found in Inband VLAN Flood list\n");
        return 0;
    }
    uint8_t rec[112] = {};
    if (qk_dpa_call_indirect_simple(QK_LACP_OP_GET_LACP_PORT_INFO, ltl, QK_DPA_FLAG_OUT, rec, sizeof rec) != 0) {
        LACP_AGENT_LOG(QKDEBUG_ERROR, "LACP_AGENT_INTERNAL_ERR %s: Failed to get LACP port info for LTL %d\n", fn,
                       (int)ltl);
        return 0;
    }
    uint32_t w[7];
    std::memcpy(w, rec, 4);
    std::memcpy(&w[3], rec + 12, 16);
    qk_lacp_port_info actor{}, partner{};
    actor.sys_priority = (uint16_t)w[0];
    std::memcpy(actor.sys_mac, rec + 4, 6);
    actor.key = (uint16_t)w[3];
    actor.port_priority = (uint16_t)w[4];
    actor.port_number = (uint16_t)w[5];
    actor.state = (uint8_t)((w[6] & QK_LACP_BIT_ACTIVITY) | QK_LACP_BIT_AGGREGATION);
    if (send_frame(fn, ltl, actor, partner, "LACP_AGENT_INTERNAL_ERR %s: LTL %d : Failed to encode PDU \n") != 0)
        return -1;
    SEL_LOG(QKDEBUG_INFO, "Sent Disaggregating LACP PDU on LTL %d\n", (int)ltl);
    return 0;
}
