// The keep-alive sweep: at the end of each keep-alive period the VSIs that
// wait in WAIT_SYS_CMD are confirmed in as few payloads as possible, one per
// URP along the walk; a designated-receiver port change moves a VLAN's VSIs
// and confirms them at once the same way.
#include <cstring>

#include "aipc/dpa_platform_timer.h"
#include "vdp.h"

namespace {

constexpr uint32_t VM_NAME_SCRATCH = 108;

// A message under construction. The bytes used so far are max - room, which is both the offset for
// the next copy and the length to send; count holds the VSIs in it, without the manager ID TLV.
struct ka_msg {
    uint8_t buf[VDP_MAX_PDU];
    uint32_t room;
    uint32_t count;
    uint32_t urp;
    uint32_t max;
};

void msg_reset(ka_msg *m, uint32_t max)
{
    m->max = max;
    m->room = max;
    m->count = 0;
    m->urp = 0;
}

// A failed transmission is just logged: the VSIs in the message then run into their response-wait
// timers. The message is left as it was, so a caller that goes on filling it must call msg_reset.
void msg_send(vdp_store_t *s, ka_msg *m)
{
    if (vdp_transmit_pdu_to_bridge(s, m->urp, m->buf, m->max - m->room) != 0)
        VDP_STN_LOG(QKDEBUG_DEBUG, "Transmission of the VDP KeepAlive TLV failed\n");
    VDP_STN_LOG(QKDEBUG_DEBUG, "Sent VDP Keep Alive with %d VSIS in the Message\n", (int)m->count);
}

// Adds a VSI's bytes to the message, sending the message first when the VSI
// goes to another URP or does not fit: 0 added, 1 skipped, -1 the walk ends.
int msg_add(vdp_store_t *s, ka_msg *m, vdp_vsi_t *v, const uint8_t *bytes, uint32_t size, const char *fn)
{
    bool again = false;
    for (;;) {
        // An untouched message first gets the manager ID TLV, built from the VSI that opens it.
        // This also happens after each reset in this loop.
        if (m->room == m->max) {
            vdp_prepare_vsi_manager_id_tlv(v, m->buf);
            m->room -= VDP_MGR_ID_TLV_LEN;
        }
        // The count test keeps a message without VSIs from being sent and the loop from repeating
        // forever. With max 500, room 40 and a VSI of 60 bytes, the 460 bytes collected go out and
        // the VSI is tried again on an empty message.
        if (m->count && ((m->urp && m->urp != v->urp_ltl) || m->room < size)) {
            msg_send(s, m);
            VDP_STN_LOG(QKDEBUG_DEBUG, "%s:Will comeback over the loop to Add LTL %d\n", fn, (int)v->vsi_ltl);
            msg_reset(m, m->max);
            again = true;
            continue;
        }
        if (m->room < size) {
            if (again) {
                VDP_STN_LOG(QKDEBUG_ERROR,
                            "TOO BIG MGR ID TLV to be sent in a VDP message Cant Send this TLV for VSI LTL(%d)",
                            (int)v->vsi_ltl);
                // The message was just sent and reset, so it holds no VSI and the callers can
                // return without flushing it.
                return -1;
            }
            VDP_STN_LOG(QKDEBUG_ERROR,
                        "Inclusion of Just ONE VSI in Keep Alive Exceeds MTUHave to skip this VSI %d\n",
                        (int)v->vsi_ltl);
            return 1;
        }
        memcpy(m->buf + (m->max - m->room), bytes, size);
        m->room -= size;
        m->count++;
        m->urp = v->urp_ltl;
        return 0;
    }
}

void sweep(vdp_store_t *s)
{
    const char *fn = "vdp_vsi_rka_timer_exp_hdlr";
    ka_msg m;
    // The configured size is capped at the size of buf, since the room count is the one bound on
    // the copies.
    msg_reset(&m, s->max_pdu_size <= VDP_MAX_PDU ? s->max_pdu_size : VDP_MAX_PDU);
    for (uint32_t b = 0; b < VDP_BUCKETS; b++)
        for (vdp_vsi_t *v = s->vsi_table[b]; v; v = v->next) {
            // Skipping invalid VSIs also protects the walk: the machine enters END, which frees
            // the record, just for an invalid VSI, so v->next can still be read after the machine
            // has run.
            if (v->invalid || v->machine_state != VDP_STATION_WAIT_SYS_CMD)
                continue;
            if (!v->operCmd) {
                VDP_STN_LOG(QKDEBUG_ERROR,
                            "VSI %d state machine error, Operation Command NULL while waiting in system Command "
                            "state",
                            (int)v->vsi_ltl);
                continue;
            }
            // A cleared wait_flag is what WAIT_SYS_CMD takes as the expired keep-alive period, so
            // the machine run below moves the VSI to XMIT_KEEPALIVE.
            v->wait_flag = 0;
            // A segment VSI on an outdated URP goes to XMIT_KEEPALIVE with no bytes sent for it.
            // Unless a response arrives, its response wait expires, it restarts through INIT, and
            // PROCESSING then assigns the store's current URP.
            if (v->vsi_segment > 4095 && v->urp_ltl != s->urp_ltl) {
                VDP_STN_LOG(QKDEBUG_DEBUG,
                            "Not Including VSI %d in the KeepAlive as VSI URP %d is different from VDP Store urp %d\n",
                            (int)v->vsi_ltl, (int)v->urp_ltl, (int)s->urp_ltl);
                vdp_store_vsi_machine(s, v);
                continue;
            }
            int r = msg_add(s, &m, v, vdp_tlv_bytes(v->operCmd), vdp_tlv_size(vdp_tlv_bytes(v->operCmd)), fn);
            if (r < 0)
                return;
            if (r > 0)
                continue;
            vdp_store_vsi_machine(s, v);
        }
    // The last message is still unsent when the walk ends; one holding no VSI is dropped.
    if (m.count)
        msg_send(s, &m);
}

}  // namespace

// Starts a single tick. The period is counted in ticks by reInitKeepAliveTime, which is reloaded
// just when it has run out, so restarting between ticks does not stretch the period. An rka_exp of
// 23 gives 1 << 3, or 8 ticks.
void vdp_store_start_rka_timer(vdp_store_t *s)
{
    if (s->reInitKeepAliveTime <= 0) {
        s->reInitKeepAliveTime = (int16_t)(1u << ((s->rka_exp - 20) % 32));
        VDP_STN_LOG(QKDEBUG_DEBUG, "Starting VDP RKA for %llu micro seconds\n",
                    (unsigned long long)s->reInitKeepAliveTime * VDP_RKA_TICK_US);
    }
    s->rka_timer = dpa_platform_timer_start(vdp_vsi_rka_timer_exp_hdlr, s, VDP_RKA_TICK_US, "VDP RKA Timer");
}

int vdp_vsi_rka_timer_exp_hdlr(void *arg)
{
    vdp_store_t *s = static_cast<vdp_store_t *>(arg);
    VDP_STN_LOG(QKDEBUG_DEBUG, "Reinit Keep Alive timer Expired - reInitKeepAliveTime=%d\n",
                (int)s->reInitKeepAliveTime);
    // The handle is spent once the timer has fired, so it is cleared before anything could try to
    // cancel it.
    s->rka_timer = 0;
    s->reInitKeepAliveTime = (int16_t)(s->reInitKeepAliveTime - 1);
    // With 4 ticks loaded the count goes 3, 2, 1, 0 and the fourth expiry sweeps; the restart
    // below then loads the next period.
    if (s->reInitKeepAliveTime <= 0)
        sweep(s);
    vdp_store_start_rka_timer(s);
    return 0;
}

void vdp_store_cancel_rka_timer(vdp_store_t *s)
{
    vdp_cancel_timer(&s->rka_timer);
    // A zero count makes the next start load a full period from the current rka_exp.
    s->reInitKeepAliveTime = 0;
}

// Forces a sweep now: the cancel leaves the count at 0, the handler lowers it to -1, sweeps, and
// starts a new full period.
void vdp_store_vsi_urp_lost(vdp_store_t *s)
{
    vdp_store_cancel_rka_timer(s);
    vdp_vsi_rka_timer_exp_hdlr(s);
}

void qk_process_dr_port_change_notif(const qk_dr_port_change_t *n)
{
    const char *fn = "qk_process_dr_port_change_notif";
    if (!n) {
        VDP_STN_LOG(QKDEBUG_ERROR, "%s: notif pointer is NULL\n", fn);
        return;
    }
    vdp_store_t *s = evb_global.store;
    if (!s)
        return;
    VDP_STN_LOG(QKDEBUG_DEBUG, "%s: vlan %d dr_port %d \n", fn, (int)n->vlan, (int)n->dr_port);
    ka_msg m;
    msg_reset(&m, s->max_pdu_size <= VDP_MAX_PDU ? s->max_pdu_size : VDP_MAX_PDU);
    for (uint32_t b = 0; b < VDP_BUCKETS; b++) {
        vdp_vsi_t *v = s->vsi_table[b];
        while (v) {
            VDP_STN_LOG(QKDEBUG_DEBUG, "%s: pVsi->vsi_segment %d pVsi->urp_ltl %d\n", fn, (int)v->vsi_segment,
                        (int)v->urp_ltl);
            vdp_vsi_t *next = v->next;
            if (v->vsi_segment != n->vlan) {
                v = next;
                continue;
            }
            // The new port is recorded even for a VSI that is skipped below, so whatever it sends
            // later can use it.
            v->urp_ltl = n->dr_port;
            if (v->invalid || v->machine_state == VDP_STATION_XMIT_DEASSOC) {
                v = next;
                continue;
            }
            // A VSI waiting for an answer on the old port has its response wait ended early. The
            // expiry handler clears wait_flag and runs the machine, which restarts the VSI through
            // INIT. The state is read again afterwards because that run changes it.
            if (v->machine_state == VDP_STATION_PROCESSING || v->machine_state == VDP_STATION_XMIT_KEEPALIVE) {
                vdp_cancel_timer(&v->rwd_timer);
                vdp_vsi_rwd_timer_exp_hdlr(v);
            }
            if (v->machine_state == VDP_STATION_WAIT_SYS_CMD && v->operCmd) {
                v->wait_flag = 0;
                uint8_t bytes[VDP_MAX_PDU];
                uint32_t size = vdp_tlv_size(vdp_tlv_bytes(v->operCmd));
                memcpy(bytes, vdp_tlv_bytes(v->operCmd), size);
                uint8_t name[VM_NAME_SCRATCH];
                uint32_t nn = vdp_prepare_vm_name_tlv(v, name, sizeof name);
                // The name TLV is placed directly behind the command and both are added as one
                // block, so they cannot be split over two messages.
                memcpy(bytes + size, name, nn);
                int r = msg_add(s, &m, v, bytes, size + nn, fn);
                if (r < 0)
                    return;
                if (r == 0)
                    vdp_store_vsi_machine(s, v);
            }
            v = next;
        }
    }
    if (m.count)
        msg_send(s, &m);
}
