// Hooks for a platform fast path: three offload actions whose prepare
// functions describe a flow to the fast path and whose statistics functions
// take back what it forwarded, and a fast-path copy of each TCP connection's
// tracking state. The platform services behind them do nothing here.
#include <cstring>

#include "pipeline/qk_packet.h"
#include "platform/qk_platform_nop.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "service/qk_sdp.h"
#include "service/qk_vns_flow.h"

#define FP_LOG(level, ...) QK_LOG(qk_debug_print_skeinfp, (level), __VA_ARGS__)

namespace {

// Direction 1 of the record lies 32 bytes behind direction 0.
constexpr uint32_t FP_DIR1 = 32;

void put32(uint8_t *p, uint32_t v)
{
    memcpy(p, &v, 4);
}
void put16(uint8_t *p, uint16_t v)
{
    memcpy(p, &v, 2);
}
uint32_t get32(const uint8_t *p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}
uint16_t get16(const uint8_t *p)
{
    uint16_t v;
    memcpy(&v, p, 2);
    return v;
}

void block_to_record(const vns_conn_block_t *b, uint8_t *r)
{
    put32(r + 4, b->una);
    put32(r + 8, b->nxt);
    put32(r + 12, b->wl1);
    put32(r + 16, b->wl2);
    put16(r + 20, b->wnd);
    put16(r + 22, b->rwnd);
    put32(r + 24, b->rnxt);
    r[28] = b->scale;
    put16(r + 30, b->flags);
    put16(r + 32, b->checks);
}

void record_to_block(const uint8_t *r, vns_conn_block_t *b)
{
    b->una = get32(r + 4);
    b->nxt = get32(r + 8);
    b->wl1 = get32(r + 12);
    b->wl2 = get32(r + 16);
    b->wnd = get16(r + 20);
    b->rwnd = get16(r + 22);
    b->rnxt = get32(r + 24);
    b->scale = r[28];
    b->flags = get16(r + 30);
}

int32_t prepare_common(void *pair, void *out)
{
    if (!pair || !out) {
        FP_LOG(QKDEBUG_DEBUG, "Invalid argument (%p) (%p)\n", pair, out);
        return -1;
    }
    auto *pr = static_cast<vns_fp_pair_t *>(pair);
    if (!pr->fe || !pr->ctx) {
        FP_LOG(QKDEBUG_ERROR, "Bad parameters (%p) (%p)\n", (void *)pr->fe, (void *)pr->ctx);
        return -1;
    }
    auto *k = static_cast<vns_fp_key_t *>(out);
    k->fid = pr->fe->fid;
    k->vsn = pr->ctx->vns.vsn_index;
    k->spare = 0;
    return 0;
}

// Credits what the fast path forwarded: the flow's traffic by c[traffic],
// the node by c[pkts] (node counter `node_ctr`).
int32_t fp_stats(void *key, void *rec, uint32_t traffic, uint32_t pkts, uint32_t node_ctr, bool conn)
{
    auto *st = static_cast<vns_fp_stats_t *>(rec);
    if (!key || !rec || !st->counts) {
        FP_LOG(QKDEBUG_DEBUG, "Invalid argument (%p) (%p) (%p)\n", key, rec, st ? (const void *)st->counts : nullptr);
        return 2;
    }
    const auto *k = static_cast<const vns_fp_key_t *>(key);
    const uint32_t *c = st->counts;
    if (!vns_fid_valid(k->fid)) {
        FP_LOG(QKDEBUG_DEBUG, "Fid(%d) is invalid\n", (int)k->fid);
        return 1;
    }
    vns_flowentry_t *f = vns_flow_at(k->fid);
    if (!f) {
        FP_LOG(QKDEBUG_DEBUG, "FE(%d) gone\n", (int)k->fid);
        return 1;
    }
    const uint32_t h = f->hash;
    vns_bucket_lock(h);
    f->traffic += c[traffic];
    vns_bucket_unlock(h);
    vns_flowstats_blk_t *blk = k->vsn < VNS_FM_NODES ? vns_fm.stats[k->vsn] : nullptr;
    if (!blk) {
        FP_LOG(QKDEBUG_DEBUG, "Service(%d) was removed\n", (int)k->vsn);
        return 1;
    }
    const uint32_t n = c[pkts];
    if (n == 0)
        return 0;
    if (k->vsn < QK_VNS_SDP_MAX_VSN && qk_vns_sdp_vsn_table) {
        qk_spin_lock(qk_vns_sdp_stripe(k->vsn));
        qk_vns_sdp_vsn_table->vsn[k->vsn].stats[node_ctr] += n;
        blk->c[61] += n;
        blk->c[18] += n;
        if (conn) {
            blk->c[58] += c[0];
            blk->c[59] += c[1];
            blk->c[60] += c[2];
        }
        qk_spin_unlock(qk_vns_sdp_stripe(k->vsn));
    }
    vns_refresh_timer(f);
    return 0;
}

}  // namespace

int32_t qk_vns_sdp_fp_init(void)
{
    qk_register_offload_action(12, vns_fp_prepare_conn, 8, vns_fp_stats_conn, 8);
    qk_register_offload_action(13, vns_fp_prepare, 0, vns_fp_stats_13, 8);
    qk_register_offload_action(14, vns_fp_prepare, 0, vns_fp_stats_14, 8);
    return 0;
}

void qk_vns_sdp_fp_exit(void) {}

int32_t vns_fp_prepare(void *pair, void *, void *, void *out)
{
    return prepare_common(pair, out);
}

int32_t vns_fp_prepare_conn(void *pair, void *, void *conn_out, void *out)
{
    if (!pair || !out || !conn_out) {
        FP_LOG(QKDEBUG_DEBUG, "Invalid argument (%p) (%p) (%p)\n", pair, conn_out, out);
        return -1;
    }
    if (prepare_common(pair, out) != 0)
        return -1;
    const vns_flowentry_t *fe = static_cast<vns_fp_pair_t *>(pair)->fe;
    auto *ck = static_cast<vns_fp_conn_key_t *>(conn_out);
    *ck = vns_fp_conn_key_t{};
    ck->cid = fe->cid;
    ck->index = fe->index;
    qk_skein_conn_add_fp(fe->cid);
    return 0;
}

int32_t vns_fp_stats_13(void *key, void *rec)
{
    return fp_stats(key, rec, 1, 0, 43, false);
}
int32_t vns_fp_stats_14(void *key, void *rec)
{
    return fp_stats(key, rec, 1, 0, 44, false);
}
int32_t vns_fp_stats_conn(void *key, void *rec)
{
    return fp_stats(key, rec, 4, 3, 43, true);
}

void vns_fp_conn_record(const vns_connentry_t *ce, uint8_t *rec)
{
    memset(rec, 0, VNS_FP_CONN_REC);
    put32(rec, ce->cid);
    block_to_record(&ce->blk[0], rec);
    block_to_record(&ce->blk[1], rec + FP_DIR1);
}

void qk_skein_conn_add_fp(uint32_t cid)
{
    vns_connentry_t *ce = vns_conn_at(cid);
    if (!ce)
        return;
    vns_conn_lock(cid);
    if (!(ce->flags & VNS_CONN_F_FASTPATH)) {
        uint8_t rec[VNS_FP_CONN_REC];
        vns_fp_conn_record(ce, rec);
        if (qk_platform_skein_add_fp_conn(rec) == 0)
            ce->flags |= VNS_CONN_F_FASTPATH;
    }
    vns_conn_unlock(cid);
}

int32_t qk_skein_conn_delete_notify(void *, void *cidp)
{
    if (!cidp)
        return 0;
    const uint32_t cid = *static_cast<const uint32_t *>(cidp);
    vns_connentry_t *ce = vns_conn_at(cid);
    if (ce && (ce->flags & VNS_CONN_F_FASTPATH) && qk_platform_skein_del_fp_conn(cid) == 0)
        ce->flags &= (uint16_t)~VNS_CONN_F_FASTPATH;
    return 0;
}

int32_t qk_skein_conn_tcpflow_notify(void *, void *req)
{
    if (!req)
        return 0;
    const auto *q = static_cast<const vns_fp_tcpnotify_t *>(req);
    vns_connentry_t *ce = vns_conn_at(q->cid);
    if (!ce || !(ce->flags & VNS_CONN_F_FASTPATH))
        return 0;
    uint8_t rec[VNS_FP_CONN_REC] = {};
    if (q->op == 0) {
        put32(rec, q->cid);
        const int32_t r = qk_platform_skein_get_fp_conn(rec);
        if (r != 0)
            return r;
        if (get32(rec) != q->cid) {
            FP_LOG(QKDEBUG_ERROR, "%s: wrong incarnation: 0x%08x 0x%08x\n", __func__, q->cid, get32(rec));
            return r;
        }
        record_to_block(rec, &ce->blk[0]);
        record_to_block(rec + FP_DIR1, &ce->blk[1]);
        return r;
    }
    if (q->op == 1) {
        vns_fp_conn_record(ce, rec);
        return qk_platform_skein_set_fp_conn(rec);
    }
    return 0;
}

int32_t vns_del_fastpath_flows(void *, void *)
{
    return 0;
}
