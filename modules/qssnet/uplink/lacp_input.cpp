// LACP PDUs on the frame path: PDUs from the upstream switch are cached and
// go to the supervisor or, when offloaded, to the agent (answered by the data
// path itself while the agent is away); PDUs from the supervisor are cached
// and go upstream; PDUs the agent injected at the internal port are sent out
// of the uplink their actor port names.
#include <cstring>

#include "card/qk_card.h"
#include "pipeline/packet_replicate.h"
#include "pipeline/qk_ctl_input.h"
#include "pipeline/qk_packet.h"
#include "pipeline/qk_sched.h"
#include "pipeline/qk_stage.h"
#include "platform/qk_platform_pkt.h"
#include "channel/qk_pc_table.h"
#include "porttable/qk_port_addr.h"
#include "porttable/qk_porttable.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "agent/qk_dpa_ops.h"
#include "uplink/qk_inband.h"
#include "uplink/qk_uplink_lacp.h"
#include "uplink/qk_uplink.h"

#include <hsw/qk_ltl.h>
#include "uplink/qk_uplink_log.h"

namespace {

constexpr uint64_t QK_LACP_EGRESS_ONLY = 1ull << QK_STAGE_EGRESS;
constexpr uint8_t QK_LACP_CHANNELING = 0x3C;   // aggregating, in sync, collecting, distributing

// How a PDU made here is sent: the copy's context fields.
struct lacp_desc {
    uint32_t src_ltl;       // 0: the uplink's
    uint32_t act_src_ltl;
    uint32_t dest_ltl;      // 0: the uplink
    uint64_t stage_mask;
    uint32_t lacp_flags;
    bool native_vlan;       // the uplink's native VLAN, else the frame's
};
const lacp_desc QK_LACP_DESC_HEADLESS = {QK_LTL_INBAND, QK_LTL_INJECT, 0, QK_LACP_EGRESS_ONLY, 0, false};
const lacp_desc QK_LACP_DESC_AGENT = {QK_LTL_INBAND, QK_LTL_INJECT, 0, QK_LACP_EGRESS_ONLY, 0, true};
// Toward the upgrade supervisor through the in-band port, as if the uplink
// had received it; the supervisor-bus encapsulation sends it there only.
const lacp_desc QK_LACP_DESC_UPGRADE = {0, 0, QK_LTL_INBAND, QK_CTX_DEFAULT_STAGE_MASK, QK_LACP_FLAG_UPGRADE, false};

bool uplink_mac(uint32_t ltl, uint8_t mac[6])
{
    uint32_t len = 6;
    return qk_get_port_mac_addr(ltl, mac, &len) == 0;
}

// A full copy of the frame with its source MAC (and, with pdu, its LACPDU)
// replaced, sent as the descriptor says: 0, or -1 with nothing sent.
int lacp_send_copy(qk_packet_context *ctx, uint32_t ltl, const uint8_t *smac, const lacp_desc &d,
                   const qk_lacp_pdu_info *pdu, uint32_t vlan)
{
    const char *fn = "qk_lacp_enqueue_pdu";
    qk_packet_context *copy = qk_replicate_packet(ctx, 1);
    if (!copy) {
        LACP_DBG("%s:Failed to replicate packet.\n", fn);
        return -1;
    }
    uint8_t *frame = qk_platform_packet_mac_header(copy->platform_pkt);
    int rc = 0;
    if (copy->mapped_len < copy->len || copy->len < QK_LACP_FRAME_LEN) {
        LACP_DBG("%s : Mapped len %d, needed %d\n", fn, (int)copy->mapped_len, (int)copy->len);
        rc = -1;
    } else if (!frame) {
        LACP_DBG("%s:Failed to get pointer to MAC Header for packet %p\n", fn, (void *)copy->platform_pkt);
        rc = -1;
    } else if (pdu && qk_lacp_encode_pdu(pdu, frame + 14, (int)QK_LACP_PDU_LEN) != 0) {
        LACP_DBG("%s:Failed to generate LACP PDU buffer\n", fn);
        rc = -1;
    }
    if (rc != 0) {
        qk_platform_free_packet(copy->platform_pkt);
        qk_free_packet(copy);
        return -1;
    }
    std::memcpy(frame + 6, smac, 6);
    std::memcpy(copy->sa, smac, 6);
    copy->src_ltl = d.src_ltl ? d.src_ltl : ltl;
    copy->act_src_ltl = d.act_src_ltl;
    copy->orig_src_ltl = 0;
    copy->dest_ltl = d.dest_ltl ? d.dest_ltl : ltl;
    copy->stage_mask = d.stage_mask;
    copy->list_stage_mask = d.stage_mask;
    copy->lacp_flags = d.lacp_flags;
    if (d.native_vlan)
        copy->vlan = (uint16_t)vlan;
    copy->flood = 0;
    copy->encap_id = 0;
    copy->modified = 1;
    LACP_DBG("NEW LACP PKT : Src(%d), Dst(%d), VLAN(%d), FLAGS(%x), is_inband(%d), act_src_ltl(%d)\n",
             (int)copy->src_ltl, (int)copy->dest_ltl, (int)copy->vlan, copy->lacp_flags, (int)copy->is_inband,
             (int)copy->act_src_ltl);
    qk_enqueue_packet_context_list(copy);
    return 0;
}

// Card upgrade states 0 and 2 both mean none in progress.
bool upgrade_in_progress(void)
{
    uint32_t state = 0;
    qk_get_card_upgrade_state(0, &state);
    return state != 0 && state != 2;
}

uint32_t lacp_send_notification(uint32_t ltl, const qk_lacp_pdu_info &pdu)
{
    qk_lacp_pdu_notify n{};
    n.ltl = ltl;
    n.pdu = pdu;
    if (qk_dp_send_notify(QK_DP_NOTIFY_LACP_PDU, &n, sizeof(n)) != 0)
        LACP_DBG("%s: Sending LACP PDU notfn failed for LTL %d\n", "qk_send_lacp_pdu_notification", (int)ltl);
    return 1;
}

// The agent is away: a channel member whose upstream is channeling is
// answered with the upstream's own view mirrored.
void lacp_headless_mode(qk_packet_context *ctx, uint32_t ltl, qk_lacp_port_t *rec)
{
    if (!rec) {
        LACP_DBG("LTL(%d):No LACP PDU Cache\n", (int)ltl);
        return;
    }
    if (ctx->orig_src_ltl == 0) {
        LACP_LOG(QKDEBUG_INFO, "(LTL %d):Not a PC member ==> skip LACP replay\n", (int)ltl);
        return;
    }
    uint8_t state = rec->upstream_pdu.actor.state;
    if (state != QK_LACP_CHANNELING && state != (QK_LACP_CHANNELING | QK_LACP_ST_ACTIVITY)) {
        LACP_DBG("(LTL %d):Upstream not channeling, State 0x%x ==> skip LACP replay\n", (int)ltl, state);
        return;
    }
    uint8_t mac[6];
    if (!uplink_mac(ltl, mac)) {
        LACP_DBG("%s:Failed to get Source MAC for LTL %d\n", "qk_lacp_headless_mode", (int)ltl);
        return;
    }
    qk_lacp_pdu_info reply{};
    reply.actor = rec->upstream_pdu.partner;
    reply.partner = rec->upstream_pdu.actor;
    LACP_LOG(QKDEBUG_INFO, "(LTL %d): Executing a LACP replay in headless mode\n", (int)ltl);
    lacp_send_copy(ctx, ltl, mac, QK_LACP_DESC_HEADLESS, &reply, 0);
}

uint32_t lacp_from_upstream(qk_packet_context *ctx, uint32_t ltl, const qk_lacp_pdu_info &pdu, const uint8_t *frame)
{
    if (ctx->lacp_flags & 3u) {
        LACP_DBG("(LTL %d) : Self sourced packet rx'ed, flags %x\n", (int)ltl, ctx->lacp_flags);
        return 0;
    }
    qk_lacp_port_t *rec = qk_lacp_get_port(ltl);
    if (rec) {
        rec->upstream_pdu = pdu;
        std::memcpy(rec->upstream_mac, frame + 6, 6);
        if (qk_inb_mux_is_valid(0) && qk_inb_mux_version_get(0) == 1) {
            uint32_t one = 1;
            qk_set_port_is_lacp(ltl, &one);
        }
    }
    if (__atomic_load_n(&lacp_offload_enabled, __ATOMIC_RELAXED))
        return lacp_send_notification(ltl, pdu);
    uint32_t heartbeat = 0;
    if (qk_get_dpa_heartbeat(0, &heartbeat) == 0 && heartbeat == 1) {
        if (qk_lacp_upgrade_notify_needed(ltl))
            qk_lacp_upgrade_notify(ltl, ctx);
        return qk_is_lacp_allowed(ltl, 0);
    }
    lacp_headless_mode(ctx, ltl, rec);
    ctx->dest_ltl = 0;
    return 1;
}

uint32_t lacp_from_supervisor(qk_packet_context *ctx, uint32_t ltl, const qk_lacp_pdu_info &pdu,
                              const uint8_t *peer_mac)
{
    if (__atomic_load_n(&lacp_offload_enabled, __ATOMIC_RELAXED)) {
        LACP_DBG("LACP Offload Enabled: Dropping CPM PDU on LTL %d\n", (int)ltl);
        return 1;
    }
    uint8_t second[6];
    if (qk_inb_mux_mac_get(1, second) == 0 && std::memcmp(second, peer_mac, 6) == 0) {
        if (!upgrade_in_progress()) {
            LACP_DBG("(LTL %d, DIR TX) : Upgrade not in prog, no replay\n", (int)ltl);
        } else if (qk_inb_mux_get_version_from_mac(peer_mac) != 0) {
            LACP_DBG("(LTL %d, DIR TX) : LACP PDU not from upgrade CPM, no replay\n", (int)ltl);
        } else {
            LACP_DBG("(LTL %d, DIR TX) : LACP Upgrade Replay needed\n", (int)ltl);
            qk_lacp_upgrade_replay(ctx, &pdu, ltl);
            return 1;
        }
    }
    if (qk_lacp_port_t *rec = qk_lacp_get_port(ltl))
        rec->sup_pdu = pdu;
    return qk_is_lacp_allowed(ltl, 1);
}

}  // namespace

int qk_lacp_enqueue_pdu(qk_packet_context *ctx, uint32_t ltl, const uint8_t *smac, const qk_lacp_pdu_info *pdu)
{
    return lacp_send_copy(ctx, ltl, smac, QK_LACP_DESC_UPGRADE, pdu, 0);
}

uint32_t qk_lacp_upgrade_notify_needed(uint32_t ltl)
{
    qk_lacp_port_t *rec = qk_lacp_get_port(ltl);
    if (!rec || !__atomic_load_n(&rec->upgrade_notify, __ATOMIC_RELAXED) || !qk_inb_mux_is_valid(1))
        return 0;
    __atomic_store_n(&rec->upgrade_notify, 0, __ATOMIC_RELAXED);
    if (!upgrade_in_progress()) {
        LACP_DBG("(LTL %d : Upgrade not in prog, no upgrade notify\n", (int)ltl);
        return 0;
    }
    LACP_LOG(QKDEBUG_INFO, "(LTL %d): Upgrade notify needed\n", (int)ltl);
    return 1;
}

int qk_lacp_upgrade_notify(uint32_t ltl, qk_packet_context *ctx)
{
    if (!ctx) {
        LACP_DBG("Packet Context is NULL\n");
        return -1;
    }
    qk_lacp_port_t *rec = qk_lacp_get_port(ltl);
    if (!rec) {
        LACP_DBG("(LTL %d) : No PDU cache\n", (int)ltl);
        return -1;
    }
    qk_lacp_pdu_info pdu{};
    pdu.actor = rec->upstream_pdu.actor;
    pdu.partner = rec->sup_pdu.actor;
    return qk_lacp_enqueue_pdu(ctx, ltl, rec->upstream_mac, &pdu);
}

namespace {

// The port identity of a side: everything but its state and reserved bytes.
bool same_lag(const qk_lacp_port_info &a, const qk_lacp_port_info &b)
{
    return std::memcmp(&a, &b, QK_LACP_PORT_ID_LEN) == 0;
}

}  // namespace

int qk_lacp_upgrade_replay(qk_packet_context *ctx, const qk_lacp_pdu_info *upg, uint32_t ltl)
{
    qk_lacp_port_t *rec = qk_lacp_get_port(ltl);
    if (!rec || !upg) {
        LACP_DBG("(LTL %d) : No PDU cache\n", (int)ltl);
        return -1;
    }
    qk_lacp_pdu_info pdu{};
    pdu.actor = rec->upstream_pdu.actor;
    pdu.partner = upg->actor;
    // The first check that fails names itself; the PDU is not answered.
    int fail = !same_lag(upg->actor, rec->sup_pdu.actor)                     ? 1
             : !same_lag(upg->actor, rec->upstream_pdu.partner)              ? 2
             : !same_lag(rec->sup_pdu.partner, rec->upstream_pdu.actor)      ? 3
             : !(upg->actor.state & QK_LACP_ST_AGGREGATION)                  ? 4
             : !(rec->upstream_pdu.actor.state & QK_LACP_ST_AGGREGATION)     ? 5
             : !(rec->sup_pdu.actor.state & QK_LACP_ST_AGGREGATION)          ? 6
                                                                             : 0;
    switch (fail) {
    case 1: LACP_LOG(QKDEBUG_INFO, "LTL(%d) : Upg CPM LAG not matching Old CPM LAG\n", (int)ltl); break;
    case 2: LACP_LOG(QKDEBUG_INFO, "LTL(%d) : Upg CPM LAG not matching Upstream's PA LAG\n", (int)ltl); break;
    case 3: LACP_LOG(QKDEBUG_INFO, "LTL(%d) : Old CPM's PA LAG not matching Upstream's LAG\n", (int)ltl); break;
    case 4: LACP_LOG(QKDEBUG_INFO, "LTL(%d) : Upgrade CPM not aggregating\n", (int)ltl); break;
    case 5: LACP_LOG(QKDEBUG_INFO, "LTL(%d) : Upstream not aggreg\n", (int)ltl); break;
    case 6: LACP_LOG(QKDEBUG_INFO, "LTL(%d) : Old CPM not aggreg\n", (int)ltl); break;
    default: break;
    }
    if (fail) {
        LACP_DBG("(LTL %d) : No resp to Upgrade CPM's LACP PDU\n", (int)ltl);
        return -1;
    }
    if (!(rec->upstream_pdu.actor.state & QK_LACP_ST_SYNC)) {
        LACP_LOG(QKDEBUG_INFO, "LTL(%d) : Upstream not yet in sync\n", (int)ltl);
    } else if (!(upg->actor.state & QK_LACP_ST_SYNC)) {
        LACP_LOG(QKDEBUG_INFO, "LTL(%d) : Upgrade CPM not yet in sync\n", (int)ltl);
        pdu.actor.state &= (uint8_t)~(QK_LACP_ST_SYNC | QK_LACP_ST_COLLECTING | QK_LACP_ST_DISTRIBUTING);
    } else if (!(upg->actor.state & QK_LACP_ST_COLLECTING)) {
        LACP_LOG(QKDEBUG_INFO, "LTL(%d) : Upgrade CPM not yet collecting\n", (int)ltl);
        pdu.actor.state &= (uint8_t)~QK_LACP_ST_DISTRIBUTING;
    }
    LACP_DBG("(LTL %d) : Sending Phased PDU to Upgrade CPM\n", (int)ltl);
    return qk_lacp_enqueue_pdu(ctx, ltl, rec->upstream_mac, &pdu);
}

uint32_t qk_is_lacp_allowed(uint32_t ltl, uint32_t dir)
{
    const char *d = dir == 0 ? "RX" : "TX";
    if (!qk_ltl_is_physical(ltl)) {
        LACP_DBG("[%s] LACP PDU for Non Physical Port %d\n", d, (int)ltl);
        return 1;
    }
    if (!qk_port_entry_valid(ltl)) {
        LACP_DBG("%s:Failed to get Port Entry for LTL %d\n", "qk_is_lacp_allowed", (int)ltl);
        return 1;
    }
    uint32_t inband_ltl = 0;
    qk_inb_phys_find_first_port(&inband_ltl);
    uint32_t inband_pc = qk_inb_phys_get_pc_ltl();
    LACP_DBG("[%s] LACP PDU LTL %d :: inband_phys_ltl(%d), inband_in_pc(%d)\n", d, (int)ltl, (int)inband_ltl,
             (int)inband_pc);
    if (inband_pc == 0 && inband_ltl == ltl) {
        LACP_LOG(QKDEBUG_INFO, "[%s] : Dropping LACP PDU on LTL %d\n", d, (int)ltl);
        return 1;
    }
    return 0;
}

uint32_t qk_lacp_tx_pdu_to_upstream(qk_packet_context *ctx, const qk_lacp_pdu_info *pdu)
{
    const char *fn = "qk_lacp_tx_pdu_to_upstream";
    uint32_t ltl = (uint32_t)(pdu->actor.port_number & 0xFF) + 17;
    LACP_DBG("%s: LTL = %d\n", fn, (int)ltl);
    uint32_t vlan = 0;
    uint8_t mac[6];
    if (!qk_lacp_get_port(ltl)) {
        LACP_DBG("%s:Not valid Physical LTL %d\n", fn, (int)ltl);
    } else if (qk_get_port_native_vlan(ltl, &vlan) != 0) {
        LACP_DBG("Failed to get Native VLAN for LTL %d\n", (int)ltl);
    } else if (!uplink_mac(ltl, mac)) {
        LACP_DBG("%s:Failed to get Source MAC for LTL %d\n", fn, (int)ltl);
    } else if (lacp_send_copy(ctx, ltl, mac, QK_LACP_DESC_AGENT, nullptr, vlan) == 0) {
        LACP_DBG("%s, NEW LACP PKT : Src(%d), Dst(%d), VLAN(%d), FLAGS(%x)\n", fn, QK_LTL_INBAND, (int)ltl,
                 (int)vlan, 0u);
    }
    ctx->dest_ltl = 0;
    ctx->modified = 1;
    return 1;
}

uint32_t qk_proc_lacp_pdu(qk_packet_context *ctx, uint32_t dir, const uint8_t *peer_mac)
{
    if (!ctx) {
        LACP_DBG("%s: PACKET Pointer NULL !!\n", "qk_proc_lacp_pdu");
        return 1;
    }
    uint32_t ltl = dir == 0 ? (ctx->orig_src_ltl ? ctx->orig_src_ltl : ctx->src_ltl)
                 : dir == 1 ? ctx->dest_ltl
                 : dir == 2 ? (uint32_t)QK_LTL_LACP_INDEX
                            : 0;
    ctx->modified = 1;
    const uint8_t *frame = ctx->platform_pkt ? qk_platform_packet_mac_header(ctx->platform_pkt) : nullptr;
    qk_lacp_pdu_info pdu{};
    bool parsed = false;
    if (!frame)
        LACP_DBG("%s: NULL Packet\n", "qk_lacp_parse_pdu");
    else if (ctx->mapped_len < ctx->len || qk_lacp_decode_pdu(ltl, (uint8_t)dir, frame, (int)ctx->len, &pdu) != 0)
        LACP_DBG("(LTL %d):Failed to parse LACP PDU\n", (int)ltl);
    else
        parsed = true;
    if (!parsed) {
        LACP_DBG("(LTL %d) : Failed to parse LACP PDU for DIR %d, PKT LACP FLAGS %x\n", (int)ltl, (int)dir,
                 ctx->lacp_flags);
        return 1;
    }
    switch (dir) {
    case 0:
        return lacp_from_upstream(ctx, ltl, pdu, frame);
    case 1:
        return peer_mac ? lacp_from_supervisor(ctx, ltl, pdu, peer_mac) : 0;
    case 2:
        return qk_lacp_tx_pdu_to_upstream(ctx, &pdu);
    default:
        return 0;
    }
}

uint32_t qk_lacp_input(qk_packet_context *ctx)
{
    if (!ctx)
        return 1;
    if (qk_lacp_input_picks(ctx))
        return qk_proc_lacp_pdu(ctx, 2, nullptr);
    return 0;
}
