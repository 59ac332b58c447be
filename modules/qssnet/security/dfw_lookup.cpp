// The firewall's packet stages (5 "Ingress DFW" for frames a port's machine
// sends, 38 "Egress DFW" for frames delivered to it) and the lookup and
// update of a segment's flow: a lock-free refresh for established data, the
// state machine's two steps, and the entry operations its actions call for.
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "pipeline/qk_hdr.h"
#include "pipeline/qk_hdr_transport.h"
#include "pipeline/qk_port_stage_inline.h"
#include "platform/qk_platform_vmk.h"
#include "security/qk_dfw.h"
#include "switch/qk_sched_slots.h"

namespace {


struct key_text {
    char local[16], remote[16];
};

key_text key_strings(const qk_dfw_flow_key &k)
{
    key_text t;
    snprintf(t.local, sizeof t.local, "%u.%u.%u.%u", k.local_ip >> 24, (k.local_ip >> 16) & 0xff,
             (k.local_ip >> 8) & 0xff, k.local_ip & 0xff);
    snprintf(t.remote, sizeof t.remote, "%u.%u.%u.%u", k.remote_ip >> 24, (k.remote_ip >> 16) & 0xff,
             (k.remote_ip >> 8) & 0xff, k.remote_ip & 0xff);
    return t;
}

bool learn_only(void)
{
    return __atomic_load_n(&dfw_global_flag, __ATOMIC_RELAXED) == QK_DFW_LEARN_ONLY;
}

// Steps 2-5 of the stages: 0 when the frame is not inspected, 1 inspect.
// The fields the decision read join the match mask, written once per exit.
[[gnu::always_inline]] inline bool inspect(qk_packet_context *ctx)
{
    const uint32_t m = ctx->match_mask | QK_HF_ETHERTYPE;
    if (ctx->l3_type != QK_L3_IPV4) {
        ctx->match_mask = m;
        return false;
    }
    if (ctx->ip_frag) {
        ctx->match_mask = m | QK_HF_IPV4;
        return false;
    }
    if ((ctx->ip_frag_word & 0x2000) && QK_LOG_FLAGS(qk_debug_print_qkvleafdfw) & QKDEBUG_DEBUG)
        QK_DFW_LOG(QKDEBUG_DEBUG, "%s: first fragment. Enforce DFW\n", __func__);
    if (ctx->ip_proto != 6) {
        ctx->match_mask = m | QK_HF_IPV4;
        return false;
    }
    constexpr qk_hdr_field_mask tcp = QK_HF_L4_DPORT | QK_HF_L4_SPORT | QK_HF_L4_OTHER | QK_HF_TCP_SYN;
    static_assert(tcp == 0x9c00);
    // qk_packet_require_fields, with the parse's own test left out: a mask
    // not all parsed always has something left to parse.
    ctx->match_mask = m | QK_HF_IPV4 | tcp;
    if ((ctx->parsed_mask & tcp) != tcp)
        qk_packet_parse_transport_rest(ctx, tcp);
    return true;
}

uint32_t refresh(qk_port_entry_t *e, qk_dfw_flow_info *info)
{
    if (qk_vovad_dfw_refresh_entry(e, info) != QK_DFW_OK) {
        QK_DFW_LOG(QKDEBUG_ERROR, "%s: Refresh failed!!!!!!!!!!\n", __func__);
        return 1;
    }
    return 0;
}

// The FTP data entry, then its control entry.
uint32_t ftp_refresh(qk_port_entry_t *e, qk_dfw_flow_info *info)
{
    if (refresh(e, info))
        return 1;
    qk_dfw_flow_key k = info->key;
    info->key = info->ftp_aux_key;
    info->ftp_aux_key = k;
    info->bucket_known = 0;
    info->entry = nullptr;
    if (qk_vovad_dfw_refresh_entry(e, info) != QK_DFW_OK) {
        QK_DFW_LOG(QKDEBUG_ERROR, "%s: Ctrl entry refresh failed!!!!!!!!!!\n", __func__);
        return 1;
    }
    return 0;
}

// A new flow that the add refused for the port's limit: the oldest
// half-open flow of its bucket is taken over, else DENIED_PORT.
uint32_t add_failed(qk_port_entry_t *e, qk_dfw_flow_info *info, uint32_t r, bool count_denied)
{
    if (r == QK_DFW_PORT_LIMIT) {
        QK_DFW_LOG(QK_DFW_TRACE, "%s: per port limit exceeded. Try to replace\n", __func__);
        if (qk_vovad_dfw_replace_entry(e, info) == QK_DFW_OK)
            return 0;
        QK_DFW_LOG(QK_DFW_TRACE, "%s: Failed to replace\n", __func__);
        if (count_denied)
            qk_dfw_count(e, QK_DFW_CTR_DENIED_PORT);
    } else if (count_denied && r == QK_DFW_GLOBAL_LIMIT) {
        qk_dfw_count(e, QK_DFW_CTR_DENIED_GBL);
    } else if (count_denied && r == QK_DFW_NO_ENTRY) {
        qk_dfw_count(e, QK_DFW_CTR_DENIED_NO_MEM);
    }
    return 1;
}

}  // namespace

void qk_dfw_key_of_packet(const qk_packet_context *ctx, uint32_t stage, qk_dfw_flow_key *key)
{
    *key = {};
    key->proto = 6;
    if (stage == QK_DFW_STAGE_INGRESS) {
        key->local_ip = ctx->ip_sa;
        key->remote_ip = ctx->ip_da;
        key->local_port = ctx->l4_sport;
        key->remote_port = ctx->l4_dport;
    } else {
        key->local_ip = ctx->ip_da;
        key->remote_ip = ctx->ip_sa;
        key->local_port = ctx->l4_dport;
        key->remote_port = ctx->l4_sport;
    }
}

namespace {

// The refresh's name in its log lines.
const char REFRESH_FN[] = "qk_refresh_if_data";

// The refresh of an established flow's data segment, past the arguments'
// check: 0 when the flow was refreshed (the egress stage is then bypassed),
// 1 when the segment needs the full lookup. Inlined into the stages, so
// that the data of established flows is decided without the full step's
// frame.
template <bool Log = true>
[[gnu::always_inline]] inline uint32_t refresh_data(qk_port_entry_t *entry, qk_packet_context *ctx, uint32_t stage)
{
    if (ctx->tcp_offset_flags & (QK_TCP_FIN | QK_TCP_SYN | QK_TCP_RST))
        return 1;
    // The two ports as one word, the source port in the low half (the
    // context holds them side by side).
    static_assert(offsetof(qk_packet_context, l4_dport) == offsetof(qk_packet_context, l4_sport) + 2);
    uint32_t pw;
    memcpy(&pw, &ctx->l4_sport, 4);
    // An FTP port (20 or 21) on either side: that half of the word less 20
    // is below 2 (the high half's difference is below 2 << 16 only then).
    if ((uint16_t)(pw - 20) < 2 || pw - (20u << 16) < (2u << 16))
        return 1;
    // The flow key's words, as qk_dfw_key_of_packet lays them out.
    const bool in = stage == QK_DFW_STAGE_INGRESS;
    const uint32_t local_ip = in ? ctx->ip_sa : ctx->ip_da, remote_ip = in ? ctx->ip_da : ctx->ip_sa;
    const uint16_t sport = (uint16_t)pw, dport = (uint16_t)(pw >> 16);
    const uint32_t ports = in ? qk_dfw_port_word(sport, dport) : qk_dfw_port_word(dport, sport);
    qk_dfw_port_table *t = qk_dfw_table(entry);
    if (!t) {
        if constexpr (Log)
            QK_DFW_LOG(QKDEBUG_DEBUG, "%s: DFW table on LTL %d not initilized yet\n", REFRESH_FN, (int)entry->ltl);
        return 1;
    }
    uint32_t bucket = qk_dfw_flow_hash_words(local_ip, remote_ip, ports, qk_dfw_proto_word(6)) & QK_DFW_BUCKET_MASK;
    for (qk_dfw_flow_entry *e = qk_dfw_first(&t->head[bucket]); e; e = qk_dfw_next(e)) {
        uint32_t cookie = __atomic_load_n(&e->entry_cookie, __ATOMIC_ACQUIRE);
        uint16_t f = qk_dfw_flags(e);
        if (!qk_dfw_key_matches(e, local_ip, remote_ip, ports, 6))
            continue;
        // A deleted entry is passed over, any other not established sends
        // the segment to the full lookup: one test for an established one.
        const uint16_t g = f & (QK_DFW_DELETED | QK_DFW_STATE_MASK);
        if (g != STATE_ESTABLISHED) {
            static_assert(QK_DFW_DELETED > QK_DFW_STATE_MASK);
            if (g > QK_DFW_STATE_MASK)  // the deleted mark, g's one bit above the state
                continue;
            return 1;
        }
        qk_dfw_touch(e);
        __atomic_thread_fence(__ATOMIC_ACQUIRE);
        if (cookie == __atomic_load_n(&e->exit_cookie, __ATOMIC_RELAXED) &&
            cookie == __atomic_load_n(&e->entry_cookie, __ATOMIC_RELAXED)) {
            ctx->bypass_dfw = 1;
            return 0;
        }
        if constexpr (Log)
            QK_DFW_LOG(QKDEBUG_DEBUG, "%s Entry & Exit Cookie Mis-match\n", REFRESH_FN);
        return 1;
    }
    return 1;
}

}  // namespace

uint32_t qk_refresh_if_data(qk_port_entry_t *entry, qk_packet_context *ctx, uint32_t stage)
{
    if (!entry || !ctx) {
        QK_DFW_LOG(QKDEBUG_DEBUG, "%s Invalid arguments \n", __func__);
        return 1;
    }
    return refresh_data(entry, ctx, stage);
}

namespace {

// The lookup's name in the log lines of its full step's helpers.
const char LOOKUP_FN[] = "qk_dfw_parse_lookup_and_update";

enum ftp_add_result { FTP_ADDED, FTP_FAILED, FTP_CONFLICT };

// A PORT command on an FTP control flow (port lock held, released here):
// the control flow keeps the data flow's key, and the data flow is added
// unless a flow of its key is there already (FTP_CONFLICT).
ftp_add_result ftp_data_add(qk_port_entry_t *entry, qk_dfw_flow_info &info, const qk_dfw_action &act)
{
    QK_DFW_LOG(QKDEBUG_DEBUG, "%s: Storing the ftp aux key in the FTP Ctrl entry\n", LOOKUP_FN);
    info.ftp_aux_key = act.ftp_aux_key;
    const qk_dfw_flow_key &x = info.ftp_aux_key;
    QK_DFW_LOG(QKDEBUG_DEBUG, "%s: ftp_aux_key = {%d,%d,%d,%d,%d,%d,%d)\n", LOOKUP_FN, (int)x.local_ip,
               (int)x.remote_ip, x.local_port, x.remote_port, x.proto, 0, 0);
    info.flags = (uint16_t)((info.flags & ~(QK_DFW_STATE_MASK | QK_DFW_FTP_DATA)) | STATE_ESTABLISHED |
                            QK_DFW_FTP_CTRL);
    uint32_t r = qk_vovad_dfw_update_entry(entry, &info);
    qk_write_unlock(&entry->dfw_lock);
    if (r != QK_DFW_OK) {
        QK_DFW_LOG(QKDEBUG_ERROR, "%s: FTP Ctrl Update failed!!!!!!!!!!\n", LOOKUP_FN);
        return FTP_FAILED;
    }
    qk_dfw_flow_info data = info;
    data.flags = (uint16_t)((info.flags & ~(QK_DFW_STATE_MASK | QK_DFW_FTP_CTRL)) | STATE_FTP_DATA |
                            QK_DFW_FTP_DATA);
    data.key = info.ftp_aux_key;
    data.ftp_aux_key = info.key;
    data.bucket_known = 0;
    data.entry = nullptr;
    QK_DFW_LOG(QKDEBUG_DEBUG, "%s: Adding the new FTP data flow\n", LOOKUP_FN);
    qk_dfw_flow_info probe = {};
    probe.key = data.key;
    if (qk_vovad_dfw_get_entry(entry, &probe) == QK_DFW_OK) {
        QK_DFW_LOG(QKDEBUG_DEBUG, "%s: Found conflicting flow in the table. Returning\n", LOOKUP_FN);
        return FTP_CONFLICT;
    }
    r = qk_vovad_dfw_add_entry(entry, &data);
    if (r == QK_DFW_OK) {
        qk_dfw_count(entry, QK_DFW_CTR_CREATED);
    } else {
        QK_DFW_LOG(QK_DFW_TRACE, "%s: FTP Data Add failed!!!!!!!!!!\n", LOOKUP_FN);
        if (r != QK_DFW_PORT_LIMIT)
            return FTP_FAILED;
        if (qk_vovad_dfw_replace_entry(entry, &data) != QK_DFW_OK) {
            QK_DFW_LOG(QK_DFW_TRACE, "%s: Failed to replace\n", LOOKUP_FN);
            return FTP_FAILED;
        }
        QK_DFW_LOG(QK_DFW_TRACE, "%s: Replace succeeded\n", LOOKUP_FN);
    }
    return FTP_ADDED;
}

// The state the full step decided, with the stages of the FINs (port lock
// held, released here): true when the flow could not be updated.
bool update_flow(qk_port_entry_t *entry, qk_dfw_flow_info &info, const qk_dfw_action &act, uint32_t stage,
                 const key_text &kt)
{
    uint16_t f = (uint16_t)((info.flags & QK_DFW_FTP_DATA) | (act.new_state & QK_DFW_STATE_MASK) |
                            (act.ftp_ctrl ? QK_DFW_FTP_CTRL : 0) | (act.est_free ? QK_DFW_EST_FREE : 0) |
                            (info.flags & (QK_DFW_STAGE_MASK | QK_DFW_STAGE2_MASK)));
    if (act.fin_seq1) {
        QK_DFW_LOG(QKDEBUG_DEBUG, "%s: Setting stage for regular flags %d\n", LOOKUP_FN, (int)f);
        f = (uint16_t)((f & ~QK_DFW_STAGE_MASK) | ((stage << QK_DFW_STAGE_SHIFT) & QK_DFW_STAGE_MASK));
    }
    if (act.fin_seq2) {
        QK_DFW_LOG(QKDEBUG_DEBUG, "%s: Setting stage for 2nd's flags %d\n", LOOKUP_FN, (int)f);
        f = (uint16_t)((f & ~QK_DFW_STAGE2_MASK) | ((stage << QK_DFW_STAGE2_SHIFT) & QK_DFW_STAGE2_MASK));
    }
    if (act.fin1_acked)
        f |= QK_DFW_FIN1_ACKED;
    info.flags = f;
    info.fin_seq2 = act.fin_seq2;
    info.est_age_count = act.est_age_count;
    info.fin_seq1 = act.fin_seq1;
    info.ftp_aux_key = act.ftp_aux_key;
    QK_DFW_LOG(QK_DFW_TRACE, "%s:Update!(new state=%s,stage=%d),key={%s,%s,%d,%d},ltl=%d\n", LOOKUP_FN,
               qk_dfw_state_name(act.new_state), (int)stage, kt.local, kt.remote, info.key.local_port,
               info.key.remote_port, (int)entry->ltl);
    uint32_t r = qk_vovad_dfw_update_entry(entry, &info);
    qk_write_unlock(&entry->dfw_lock);
    if (r != QK_DFW_OK) {
        QK_DFW_LOG(QKDEBUG_ERROR, "%s: update failed!!!!!!!!!\n", LOOKUP_FN);
        return true;
    }
    return false;
}

}  // namespace

namespace {

// The lookup and update of a segment that the established refresh did not
// decide: the state machine's two steps and their entry operations.
[[gnu::noinline]] uint32_t lookup_full(qk_port_entry_t *entry, qk_packet_context *ctx, uint32_t stage)
{
    qk_dfw_flow_info info = {};
    qk_dfw_key_of_packet(ctx, stage, &info.key);
    const bool trace = QK_LOG_FLAGS(qk_debug_print_qkvleafdfw) & (QK_DFW_TRACE | QKDEBUG_DEBUG);
    key_text kt = trace ? key_strings(info.key) : key_text{};
    QK_DFW_LOG(QKDEBUG_DEBUG, "%s:key = {%s, %s, %d, %d}\n", LOOKUP_FN, kt.local, kt.remote, info.key.local_port,
               info.key.remote_port);
    info.status = qk_vovad_dfw_get_entry(entry, &info);
    bool failed = false;
    uint32_t first = 0;
    qk_dfw_action act = {};
    if (info.status != QK_DFW_OK) {
        // A lock-free miss may be a writer under way or an entry relinked
        // under the walk: decided again under the port lock before the
        // segment is dropped or a flow added for it.
        qk_write_lock(&entry->dfw_lock);
        qk_dfw_flow_info again = {};
        again.key = info.key;
        uint32_t found = qk_vovad_dfw_get_entry(entry, &again);
        qk_write_unlock(&entry->dfw_lock);
        if (found == QK_DFW_OK)
            info = again;
    }
    first = qk_dfw_add_or_refresh_fsm(ctx, &info, entry, &act, stage);
    switch (act.action) {
    case QK_DFW_ACT_NONE:
        QK_DFW_LOG(QKDEBUG_DEBUG, "%s: No entry action\n", LOOKUP_FN);
        break;
    case QK_DFW_ACT_ADD: {
        info.flags = (uint16_t)((act.new_state & QK_DFW_STATE_MASK) | (act.ftp_ctrl ? QK_DFW_FTP_CTRL : 0) |
                                ((stage << QK_DFW_STAGE_SHIFT) & QK_DFW_STAGE_MASK));
        info.fin_seq1 = act.fin_seq1;
        QK_DFW_LOG(QK_DFW_TRACE, "%s: Add! (stage = %d),key = {%s, %s, %d, %d}, ltl %d\n", LOOKUP_FN, (int)stage,
                   kt.local, kt.remote, info.key.local_port, info.key.remote_port, (int)entry->ltl);
        uint32_t r = qk_vovad_dfw_add_entry(entry, &info);
        if (r == QK_DFW_OK) {
            qk_dfw_count(entry, QK_DFW_CTR_CREATED);
            return first;
        }
        QK_DFW_LOG(QK_DFW_TRACE, "%s: Add failed!!!!!!!!!!\n", LOOKUP_FN);
        if (r == QK_DFW_ERR) {
            // Added meanwhile by another frame of the connection: the full
            // step decides on the flow as it now is.
            break;
        }
        if (add_failed(entry, &info, r, true))
            failed = true;
        break;
    }
    case QK_DFW_ACT_NEEDS_UPDATE:
        QK_DFW_LOG(QKDEBUG_DEBUG, "%s: Needs Update\n", LOOKUP_FN);
        break;
    case QK_DFW_ACT_REFRESH:
        if (refresh(entry, &info))
            failed = true;
        else
            return first;
        break;
    case QK_DFW_ACT_FTP_REFRESH:
        if (ftp_refresh(entry, &info))
            failed = true;
        else
            return first;
        break;
    default:
        QK_DFW_LOG(QKDEBUG_ERROR, "%s: Unknown result %d\n", LOOKUP_FN, (int)act.action);
        break;
    }
    uint32_t full = 0;
    if (!failed && first != QK_DFW_DROP) {
        qk_write_lock(&entry->dfw_lock);
        act = {};
        qk_dfw_flow_info fresh = {};
        fresh.key = info.key;
        fresh.status = qk_vovad_dfw_get_entry(entry, &fresh);
        info = fresh;
        full = qk_dfw_update_fsm(ctx, &info, entry, &act, stage);
        switch (act.action) {
        case QK_DFW_ACT_NONE:
            QK_DFW_LOG(QKDEBUG_DEBUG, "%s: No entry action\n", LOOKUP_FN);
            qk_write_unlock(&entry->dfw_lock);
            break;
        case QK_DFW_ACT_DELETE:
            QK_DFW_LOG(QK_DFW_TRACE, "%s: Delete! (stage = %d),key = {%s, %s, %d, %d}, ltl %d\n", LOOKUP_FN,
                       (int)stage, kt.local, kt.remote, info.key.local_port, info.key.remote_port, (int)entry->ltl);
            qk_write_unlock(&entry->dfw_lock);
            if (qk_vovad_dfw_delete_entry(entry, &info) == QK_DFW_OK) {
                qk_dfw_count(entry, QK_DFW_CTR_DELETED);
            } else {
                QK_DFW_LOG(QKDEBUG_ERROR, "%s: delete failed!!!!!!!!!\n", LOOKUP_FN);
                failed = true;
            }
            break;
        case QK_DFW_ACT_FTP_DATA_ADD: {
            const ftp_add_result r = ftp_data_add(entry, info, act);
            if (r == FTP_CONFLICT)
                return full == QK_DFW_DROP && !learn_only() ? QK_DFW_DROP : 0;
            if (r == FTP_FAILED)
                failed = true;
            break;
        }
        case QK_DFW_ACT_UPDATE:
            if (update_flow(entry, info, act, stage, kt))
                failed = true;
            break;
        case QK_DFW_ACT_REFRESH:
            qk_write_unlock(&entry->dfw_lock);
            failed = refresh(entry, &info) != 0;
            break;
        case QK_DFW_ACT_FTP_REFRESH:
            qk_write_unlock(&entry->dfw_lock);
            failed = ftp_refresh(entry, &info) != 0;
            break;
        default:
            QK_DFW_LOG(QKDEBUG_ERROR, "%s: Unknown result %d\n", LOOKUP_FN, (int)act.action);
            qk_write_unlock(&entry->dfw_lock);
            break;
        }
    }
    if (!failed && first != QK_DFW_DROP && full != QK_DFW_DROP) {
        QK_DFW_LOG(QKDEBUG_DEBUG, "%s:done\n", LOOKUP_FN);
        return 0;
    }
    if (learn_only())
        return 0;
    QK_DFW_LOG(QK_DFW_TRACE, "%s:DROP! key = {%s, %s, %d, %d}, ltl %d, stage = %d\n", LOOKUP_FN, kt.local, kt.remote,
               info.key.local_port, info.key.remote_port, (int)entry->ltl, (int)stage);
    return QK_DFW_DROP;
}

// The lookup and update past the arguments' check, as the stages call it.
[[gnu::always_inline]] inline uint32_t lookup_and_update(qk_port_entry_t *entry, qk_packet_context *ctx,
                                                         uint32_t stage)
{
    if (refresh_data(entry, ctx, stage) == 0)
        return 0;
    return lookup_full(entry, ctx, stage);
}

}  // namespace

uint32_t qk_dfw_parse_lookup_and_update(qk_port_entry_t *entry, qk_packet_context *ctx, uint32_t stage)
{
    if (!entry || !ctx) {
        QK_DFW_LOG(QKDEBUG_DEBUG, "%s Invalid arguments \n", __func__);
        return 1;
    }
    return lookup_and_update(entry, ctx, stage);
}

namespace {

// The ingress stage's whole steps (its log lines carry the stage's name).
const char INGRESS_FN[] = "qk_port_vovad_ingress_dfw_stage";

[[gnu::noinline]] qk_stage_result ingress_full(qk_packet_context *ctx)
{
    uint32_t ltl = ctx->src_ltl;
    QK_DFW_LOG(QKDEBUG_DEBUG, "%s: ltl %d\n", INGRESS_FN, (int)ltl);
    // The context's slot of the source entry: the same entry the port table
    // gives, without its look-up when an earlier stage found it.
    qk_port_entry_t *e = qk_ctx_src_entry(ctx, ltl);
    if (!e) {
        QK_DFW_LOG(QKDEBUG_ERROR, "%s: Port Entry is NULL for %d\n", INGRESS_FN, (int)ltl);
        qk_sched_stats_set_drop_reason(QK_DROP_REASON_NO_SRC_PORT);
        return QK_STAGE_DROP;
    }
    if (!inspect(ctx))
        return QK_STAGE_CONTINUE;
    if (lookup_and_update(e, ctx, QK_DFW_STAGE_INGRESS) != 0) {
        QK_DFW_LOG(QKDEBUG_DEBUG, "%s: parse_lookup_and_update() returned failure\n", INGRESS_FN);
        qk_port_count_rx_drop(ctx, e);
        return QK_STAGE_DROP;
    }
    return QK_STAGE_CONTINUE;
}

// The full lookup of a segment the quick steps read but did not refresh,
// for the source entry they found, which the context's slot keeps (read
// here, so that the quick steps need not keep it past the table's load).
[[gnu::noinline]] qk_stage_result ingress_lookup(qk_packet_context *ctx)
{
    qk_port_entry_t *e = ctx->src_entry;
    if (lookup_full(e, ctx, QK_DFW_STAGE_INGRESS) != 0) {
        QK_DFW_LOG(QKDEBUG_DEBUG, "%s: parse_lookup_and_update() returned failure\n", INGRESS_FN);
        qk_port_count_rx_drop(ctx, e);
        return QK_STAGE_DROP;
    }
    return QK_STAGE_CONTINUE;
}

}  // namespace

qk_stage_result qk_port_vovad_ingress_dfw_stage(qk_packet_context *ctx)
{
    // With the debug lines off, an unfragmented TCP segment from a valid
    // port whose TCP fields need no call to parse is read and refreshed
    // here without the whole steps' frame; anything else takes the whole
    // steps, which find the context as it came (the match mask's bits
    // aside, which they set again).
    if (QK_LOG_FLAGS(qk_debug_print_qkvleafdfw) & QKDEBUG_DEBUG)
        return ingress_full(ctx);
    qk_port_entry_t *e = qk_ctx_src_entry(ctx, ctx->src_ltl);
    if (!e || ctx->l3_type != QK_L3_IPV4 || ctx->ip_frag || ctx->ip_proto != 6)
        return ingress_full(ctx);
    constexpr qk_hdr_field_mask tcp = QK_HF_L4_DPORT | QK_HF_L4_SPORT | QK_HF_L4_OTHER | QK_HF_TCP_SYN;
    ctx->match_mask |= QK_HF_ETHERTYPE | QK_HF_IPV4 | tcp;
    // No test first that the fields are parsed: the SYN bit has no group of
    // its own, so the mask is never all parsed, and the parse of a mask with
    // nothing left changes nothing.
    if (!qk_packet_parse_transport_inline(ctx, tcp))
        return ingress_full(ctx);
    if (refresh_data<false>(e, ctx, QK_DFW_STAGE_INGRESS) == 0)
        return QK_STAGE_CONTINUE;
    return ingress_lookup(ctx);
}

namespace {

// The egress stage's whole steps (its log lines carry the stage's name).
const char EGRESS_FN[] = "qk_port_vovad_egress_dfw_stage";

[[gnu::noinline]] qk_stage_result egress_full(qk_packet_context *ctx)
{
    uint32_t ltl = ctx->dest_ltl;
    QK_DFW_LOG(QKDEBUG_DEBUG, "%s: ltl %d\n", EGRESS_FN, (int)ltl);
    if (ltl == 0) {
        QK_DFW_LOG(QKDEBUG_DEBUG, "%s: Drop LTL. Dropping\n", EGRESS_FN);
        return QK_STAGE_DROP;
    }
    qk_port_entry_t *e = qk_ctx_dest_entry(ctx, ltl);
    if (!e) {
        QK_DFW_LOG(QKDEBUG_ERROR, "%s: Port Entry is NULL for %d\n", EGRESS_FN, (int)ltl);
        return QK_STAGE_DROP;
    }
    if (ctx->bypass_dfw) {
        QK_DFW_LOG(QKDEBUG_DEBUG, "%s: Bypassing DFW\n", EGRESS_FN);
        return QK_STAGE_CONTINUE;
    }
    if (!inspect(ctx))
        return QK_STAGE_CONTINUE;
    if (lookup_and_update(e, ctx, QK_DFW_STAGE_EGRESS) != 0) {
        QK_DFW_LOG(QKDEBUG_DEBUG, "%s: parse_lookup_and_update() returned failure\n", EGRESS_FN);
        return QK_STAGE_DROP;
    }
    return QK_STAGE_CONTINUE;
}

}  // namespace

qk_stage_result qk_port_vovad_egress_dfw_stage(qk_packet_context *ctx)
{
    // A segment of a flow the ingress stage refreshed, with the debug lines
    // off: decided here without the whole steps' frame (the same answer).
    const uint32_t ltl = ctx->dest_ltl;
    if (!(QK_LOG_FLAGS(qk_debug_print_qkvleafdfw) & QKDEBUG_DEBUG) && ltl != 0 && ctx->bypass_dfw &&
        qk_ctx_dest_entry(ctx, ltl))
        return QK_STAGE_CONTINUE;
    return egress_full(ctx);
}
