// Which segment worker thread gets a diverted frame: the weighted hash of
// its L4 source port and IPv4 source address, the rotation of the weights
// (rehash), the switches of operation 680 and the leaf mode's pick from the
// outer UDP source port before decapsulation.
#include <hsw/qk_ltl.h>

#include "bridge/qk_bd.h"
#include "pipeline/qk_fwd_settings.h"
#include "pipeline/qk_hdr.h"
#include "pipeline/qk_packet.h"
#include "pipeline/qk_stage.h"
#include "qk_log.h"
#include "qk_platform.h"
#include "qkdebug_flags.h"
#include "workers/qk_seg_worker.h"

qk_vxlan_thr_state_t qk_vxlan_thr_state;

namespace {

uint32_t nonzero(uint32_t v)
{
    return v == 0 ? 1 : v;
}

}  // namespace

void qk_vxlan_thr_seed(uint32_t n, uint32_t s, uint32_t u)
{
    qk_vxlan_thr_state_t *t = &qk_vxlan_thr_state;
    t->threads = n;
    uint32_t m = n - 1;
    t->p[0] = nonzero(m > 12 ? 13 : m >= 11 ? 11 : m >= 7 ? 7 : m >= 5 ? 5 : m >= 3 ? 3 : m);
    t->p[1] = nonzero(u % n);
    t->p[2] = nonzero(m);
    t->p[3] = nonzero(n / 2);
    uint32_t h = n / 2;
    t->a[0] = nonzero(h > 6 ? 7 : h >= 5 ? 5 : h >= 3 ? 3 : h);
    t->a[1] = nonzero(s % n);
    t->a[2] = nonzero((s + u) % n);
    t->a[3] = nonzero(n / 4);
}

uint32_t qk_vxlan_get_thread(qk_packet_context *ctx)
{
    if (ctx->thread_hint) {
        QK_LOG(qk_debug_print_qk_vxlan_threads, 0x10, "%s will use thread %d\n", "qk_vxlan_get_thread",
               (int)ctx->thread_hint - 1);
        return ctx->thread_hint - 1u;
    }
    qk_vxlan_thr_state_t *t = &qk_vxlan_thr_state;
    uint32_t port = ctx->l4_sport, addr = ctx->ip_sa;
    uint32_t sum = 0;
    for (int i = 0; i < 4; i++)
        sum += __atomic_load_n(&t->p[i], __ATOMIC_RELAXED) * ((port >> (4 * i)) & 0xf);
    for (int i = 0; i < 4; i++)
        sum += __atomic_load_n(&t->a[i], __ATOMIC_RELAXED) * ((addr >> (8 * i)) & 0xff);
    uint32_t n = __atomic_load_n(&t->threads, __ATOMIC_RELAXED);
    if (n == 0)
        return 0;
    QK_LOG(qk_debug_print_qk_vxlan_threads, 0x10, "Hash value is %d\n", (int)(sum % n));
    return sum % n;
}

void vxlan_thread_rehash(void)
{
    qk_vxlan_thr_state_t *t = &qk_vxlan_thr_state;
    uint32_t count = ++t->rehashes;
    uint32_t w[8] = {t->p[0], t->p[1], t->p[2], t->p[3], t->a[0], t->a[1], t->a[2], t->a[3]};
    for (int i = 0; i < 8; i++) {
        uint32_t v = w[(i + 1) % 8];
        __atomic_store_n(i < 4 ? &t->p[i] : &t->a[i - 4], v, __ATOMIC_RELAXED);
    }
    if (count % 8 == 0) {
        uint32_t p1 = t->p[1];
        __atomic_store_n(&t->p[1], t->p[2], __ATOMIC_RELAXED);
        __atomic_store_n(&t->p[2], p1, __ATOMIC_RELAXED);
    }
    if (count % 64 == 0 && t->threads != 0) {
        uint32_t s = 0, u = 0;
        qk_platform_current_time(&s, &u);
        __atomic_store_n(&t->p[0], nonzero(u % t->threads), __ATOMIC_RELAXED);
        __atomic_store_n(&t->a[0], nonzero(s % t->threads), __ATOMIC_RELAXED);
    }
}

namespace {

// Adds the fields to the context's match mask and parses them unless they
// are: false when the parse fails.
bool need(qk_packet_context *ctx, uint32_t fields)
{
    ctx->match_mask |= fields;
    if (ctx->parsed_mask & fields)
        return true;
    return qk_packet_parse_header(ctx, (qk_hdr_field_mask)fields) != 0;
}

// Hands the frame to LTL 7: only the Egress list stage is left.
void divert(qk_packet_context *ctx)
{
    ctx->dest_ltl = QK_LTL_VNRESCHED;
    ctx->vxlan_pass = QK_VXLAN_PASS_QUEUED;
    ctx->list_stage_mask = 1ull << QK_STAGE_EGRESS;
    ctx->stage_mask = 0;
}

}  // namespace

uint32_t qk_vxlan_first_pass(qk_packet_context *ctx)
{
    if (!__atomic_load_n(&qk_vxlan_thr_state.enabled, __ATOMIC_RELAXED) ||
        __atomic_load_n(&qk_vxlan_thr_state.vteps, __ATOMIC_RELAXED) == 0)
        return 0;
    if (ctx->src_ltl >= QK_LTL_FIRST_VETH && ctx->src_ltl <= QK_LTL_LAST_VETH)
        return 0;
    if (!need(ctx, QK_HF_IP_PROTO) || ctx->l3_type != QK_L3_IPV4 || ctx->ip_proto != 17)
        return 0;
    if (!need(ctx, QK_HF_L4_DPORT) || ctx->l4_dport != __atomic_load_n(&qk_global_vxlan_udp_port, __ATOMIC_RELAXED))
        return 0;
    QK_LOG(qk_debug_print_qk_vxlan_threads, 0x10, "%s set up for queue\n", "qk_vxlan_first_pass");
    need(ctx, QK_HF_L4_SPORT);
    divert(ctx);
    return 1;
}

uint32_t vovad_sw_rss(qk_packet_context *ctx, uint16_t udp_sport, uint32_t)
{
    QK_LOG(qk_debug_print_qk_vxlan_threads, 0x10, "Enter %s\n", "vovad_sw_rss");
    if (ctx->vxlan_pass) {
        QK_LOG(qk_debug_print_qk_vxlan_threads, 0x10, "L1 %s\n", "vovad_sw_rss");
        return 0;
    }
    if (!__atomic_load_n(&qk_vxlan_thr_state.enabled, __ATOMIC_RELAXED)) {
        QK_LOG(qk_debug_print_qk_vxlan_threads, 0x10, "L3 %s\n", "vovad_sw_rss");
        return 0;
    }
    uint32_t n = __atomic_load_n(&qk_vxlan_thr_state.threads, __ATOMIC_RELAXED);
    // The port's high-order byte is the first on the wire.
    uint32_t b0 = udp_sport >> 8, b1 = udp_sport & 0xff;
    uint32_t t = n ? ((((b0 ^ 0x20u) << 4) ^ b1) % n) : 0;
    divert(ctx);
    ctx->thread_hint = (uint8_t)(t + 1);
    QK_LOG(qk_debug_print_qk_vxlan_threads, 0x10, "%s thread: %d\n", "vovad_sw_rss", (int)(t + 1));
    return 1;
}

void qk_vxlan_thr_vteps(uint32_t count)
{
    __atomic_store_n(&qk_vxlan_thr_state.vteps, count, __ATOMIC_RELAXED);
    __atomic_store_n(&qk_fwd.vxlan_vteps, count, __ATOMIC_RELAXED);
}

uint32_t qk_vxlan_thr_set(uint32_t mode)
{
    qk_vxlan_thr_state_t *t = &qk_vxlan_thr_state;
    switch (mode) {
    case 0:
        qk_platform_dp_thread_config(0);
        break;
    case 1:
        if (__atomic_load_n(&t->enabled, __ATOMIC_RELAXED))
            qk_platform_dp_thread_config(1);
        break;
    case 2:
        QK_LOG(qk_debug_print_qk_vxlan_threads, 0x08, "Forcing lb rehash\n");
        vxlan_thread_rehash();
        QK_LOG(qk_debug_print_qk_vxlan_threads, 0x08, "p0: %d, p1: %d, p2: %d, p3: %d mod: %d\n", (int)t->p[0],
               (int)t->p[1], (int)t->p[2], (int)t->p[3], (int)t->threads);
        QK_LOG(qk_debug_print_qk_vxlan_threads, 0x08, "a0: %d, a1: %d, a2: %d, a3: %d\n", (int)t->a[0], (int)t->a[1],
               (int)t->a[2], (int)t->a[3]);
        break;
    case 3:
        QK_LOG(qk_debug_print_qk_vxlan_threads, 0x08, "Disabling threads \n");
        __atomic_store_n(&t->enabled, 0u, __ATOMIC_RELAXED);
        break;
    case 4:
        if (__atomic_load_n(&t->initialised, __ATOMIC_RELAXED))
            __atomic_store_n(&t->enabled, 1u, __ATOMIC_RELAXED);
        else
            QK_LOG(qk_debug_print_qk_vxlan_threads, 0x80,
                   "VXLAN_INTERNAL_MSG %s: Threads not initialized - request ignored\n", "qk_vxlan_thr_set");
        break;
    default:
        break;
    }
    return 0;
}
