// The service redirect stages: 7 "IngressVNS" (a packet entering from a
// bound port, services in chain order), 28 "EgressVNSTransp" and 34
// "EgressVNSTerm" (a packet leaving toward a bound port, in reverse order),
// the list stage that finishes a packet sent to a node, and the selection
// of the service a packet visits next.
#include <cstring>

#include "pipeline/qk_hdr.h"
#include "pipeline/qk_packet.h"
#include "pipeline/qk_port_stage_inline.h"
#include "pipeline/qk_stage.h"
#include "platform/qk_platform_pkt.h"
#include "platform/qk_platform_pktlist.h"
#include "platform/qk_platform_vmk.h"
#include "porttable/qk_port_entry.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "service/qk_sdp.h"
#include "service/qk_skein.h"
#include "service/qk_vns_flow.h"

// Walks a packet along the service path bound to its port. An evaluating stage attaches counters
// and a state record from its own stack to the context, loads the path, selects the first service
// that applies, gets an action from the flow code and has it carried out, then detaches both
// blocks. Stage 28 hands type 3 nodes to stage 34, which continues from the context it finds. The
// list stages later complete the encapsulation. Meanwhile the context's modified mark is held at 1
// and settled after the evaluation.
#define SDPS_LOG(level, ...) QK_LOG(qk_debug_print_skein, (level), __VA_ARGS__)
#define LTLS(ctx) (int)(ctx)->src_ltl, (int)(ctx)->dest_ltl

namespace {

constexpr uint32_t STAGE_ENCAP_VNS_LIST = 17;

// Makes no checks: the table must exist and the index must be in range, so callers test
// node_usable or the bounds first.
qk_vns_sdp_vsn *node_at(uint32_t i)
{
    return &qk_vns_sdp_vsn_table->vsn[i];
}
bool node_usable(uint32_t i)
{
    return i >= 1 && i < QK_VNS_SDP_MAX_VSN && qk_vns_sdp_vsn_table && qk_vns_sdp_vsn_usable(node_at(i));
}
// Returns null when the context has no path. Index 0 stands for unbound, and the valid flag is
// tested again because the entry may have changed since the index was stored.
const qk_vns_sdp_svcpath *path_of(const qk_packet_context *ctx)
{
    const uint32_t p = ctx->vns.path_index;
    if (p == 0 || p >= QK_VNS_SDP_MAX_SVCPATH || !qk_vns_sdp_svcpath_table || !qk_vns_sdp_svcpath_table[p].valid)
        return nullptr;
    return &qk_vns_sdp_svcpath_table[p];
}

void count(qk_packet_context *ctx, uint32_t n)
{
    if (ctx->vns.counters && n < QK_VNS_SVC_COUNTERS)
        ctx->vns.counters[n]++;
}

// Adds the packet's counts to the current node's totals and zeroes the block, so a second merge
// cannot count them twice. Without a valid current node the counts stay in the block for a later
// merge.
void merge(qk_packet_context *ctx)
{
    uint8_t *c = ctx->vns.counters;
    const uint32_t node = ctx->vns.vsn_index;
    if (!c || node < 1 || node >= QK_VNS_SDP_MAX_VSN || !qk_vns_sdp_vsn_table)
        return;
    qk_vns_sdp_vsn *v = node_at(node);
    // Packets handled in parallel can reach the same node, so its totals change only under the
    // lock stripe for that node.
    qk_spin_lock(qk_vns_sdp_stripe(node));
    static_assert(QK_VNS_SDP_NODE_STATS >= QK_VNS_SVC_COUNTERS);
    vns_add_counts(v->stats, c, QK_VNS_SVC_COUNTERS);
    qk_spin_unlock(qk_vns_sdp_stripe(node));
    memset(c, 0, QK_VNS_SVC_COUNTERS);
}

// Detaches the counters block after merging it into the current node.
void detach(qk_packet_context *ctx)
{
    merge(ctx);
    // The block lies in the calling stage's stack frame, so the pointer must not outlive that
    // call.
    ctx->vns.counters = nullptr;
}

// X is an address of node N / X misses node N.
bool is_addr_of(const qk_vns_sdp_vsn *n, const uint8_t *x)
{
    // Addresses that are not known are ignored. For a node with neither address known, both this
    // test and misses return false, so one cannot be used as the negation of the other.
    const uint8_t mf = qk_vns_sdp_mac_flags(n);
    return ((mf & QK_VSN_MAC_RESOLVED) && qk_vns_sdp_mac_equal(n->mac, x)) ||
           ((mf & QK_VSN_MAC2_KNOWN) && qk_vns_sdp_mac_equal(n->mac2, x));
}
bool misses(const qk_vns_sdp_vsn *n, const uint8_t *x)
{
    const uint8_t mf = qk_vns_sdp_mac_flags(n);
    return ((mf & QK_VSN_MAC_RESOLVED) && !qk_vns_sdp_mac_equal(n->mac, x)) ||
           ((mf & QK_VSN_MAC2_KNOWN) && !qk_vns_sdp_mac_equal(n->mac2, x));
}

void set_bypass(qk_packet_context *ctx, uint32_t position)
{
    if (ctx->vns.state)
        ctx->vns.state->bypass = (uint8_t)(1u << (position & 7));
}

// RARP, ARP and AppleTalk ARP: address resolution frames go past the services without evaluation.
bool is_arp_like(uint16_t et)
{
    return et == 0x8035 || et == 0x0806 || et == 0x80F3;
}

// Steps 2 and 3 of the evaluating stages: 1 when the stage has nothing to do.
bool l2_skip(qk_packet_context *ctx, uint8_t mark, uint8_t done_mask)
{
    if (qk_packet_require_fields(ctx, QK_HF_L2) && ctx->l2_valid && is_arp_like(ctx->ethertype)) {
        ctx->vns.marks |= mark;
        return true;
    }
    // Ingress passes 0x3 and so also skips a packet that the egress side has finished. Stage 28
    // passes 0x2 and still evaluates a packet that only ingress has handled.
    if (ctx->vns.marks & done_mask) {
        ctx->vns.marks |= mark;
        return true;
    }
    return false;
}

// Has to run before the action is applied, so that the service flags and opt_len are already in
// the context when a redirect starts.
void flow_and_options(qk_packet_context *ctx, vns_flow_result_t *fr, uint32_t *action)
{
    *action = vns_flow_process_packet(ctx, fr);
    if (fr->flags & 0x8)
        ctx->service_flags |= QK_SVC_F_NEW_CONN;
    if (fr->flags & (0x4 | 0x10))
        vns_calculate_options_len(ctx, fr->flags);
}

// The format must take these nine values in exactly this order, starting with the two ports.
void stage_log(const qk_packet_context *ctx, const char *fmt)
{
    SDPS_LOG(QKDEBUG_DEBUG, fmt, LTLS(ctx), (unsigned)ctx->encap_type, (unsigned)ctx->ethertype, (int)ctx->ip_proto,
             (int)ctx->vlan, (int)ctx->seg, (int)ctx->bd, (int)ctx->len);
}

}  // namespace

// Loads the path bound to the source port for ingress or to the destination port for egress. Only
// a port without a valid entry gives -1. A port without a usable path gives 0 and leaves
// path_index at the 0 set by vns_sdp_init_pktctxt, so the packet later passes without any service.
int32_t qk_vns_update_vsnindex(qk_packet_context *ctx, uint8_t ingress)
{
    uint32_t port;
    if (ingress) {
        port = ctx->src_ltl;
        if (port == QK_VNS_SDP_INTERNAL_LTL) {
            ctx->vns.vsn_index = 0;
            ctx->vns.profile_id = 0;
            return 0;
        }
    } else {
        port = ctx->dest_ltl;
    }
    qk_port_entry_t *e = port < 1048 ? qk_get_ltl_port_entry_valid(port) : nullptr;
    if (!e) {
        count(ctx, ingress ? 9 : 23);
        return -1;
    }
    const uint16_t p = qk_port_ld(e->vns_pp_word);
    if (p == 0 || p >= QK_VNS_SDP_MAX_SVCPATH || !qk_vns_sdp_svcpath_table)
        return 0;
    const qk_vns_sdp_svcpath *sp = &qk_vns_sdp_svcpath_table[p];
    if (!__atomic_load_n(&sp->valid, __ATOMIC_RELAXED))
        return 0;
    const uint8_t n = __atomic_load_n(&sp->no_of_svc, __ATOMIC_RELAXED);
    ctx->vns.path_index = p;
    ctx->vns.update_ver = __atomic_load_n(&sp->update_ver, __ATOMIC_RELAXED);
    // Egress walks the chain backwards, so with three services it starts at position 2. The test
    // for an empty chain keeps 0 - 1 from becoming 255.
    ctx->vns.position = ingress ? 0 : (uint8_t)(n ? n - 1 : 0);
    ctx->vns.no_of_svc = n;
    return 0;
}

// Attaches the caller's two blocks to the context, and the caller must clear both pointers before
// its frame ends, also after a -1. The blocks are zeroed before the port lookup because that
// lookup can already count.
int32_t vns_sdp_init_pktctxt(qk_packet_context *ctx, uint8_t *counters, vns_svc_state *state, uint32_t stage)
{
    ctx->vns.profile_id = 0;
    ctx->vns.path_index = 0;
    ctx->vns.no_of_svc = 0;
    ctx->vns.position = 0;
    ctx->vns.update_ver = 0;
    ctx->vns.opt_len = 0;
    ctx->vns.inner_encap = 0;
    ctx->service_flags = 0;
    memset(counters, 0, QK_VNS_SVC_COUNTERS);
    memset(state, 0, sizeof *state);
    ctx->vns.counters = counters;
    ctx->vns.state = state;
    uint8_t ingress = 0;
    if (stage == 7) {
        ctx->service_flags |= QK_SVC_F_INGRESS;
        ingress = 1;
    } else if (stage == 28 || stage == 34) {
        // Stage 27 is accepted too, but gets no direction flag; like egress, it takes the path
        // from the destination port.
        ctx->service_flags |= QK_SVC_F_EGRESS;
    } else if (stage != 27) {
        QK_PLATFORM_ASSERT(0);
    }
    const int32_t r = qk_vns_update_vsnindex(ctx, ingress);
    // Unmatchable until the evaluation settles it: a frame that ends
    // without one (a node's PDU to the service port, a drop) never lends its
    // decision to a later equal frame.
    ctx->vns.unmatchable = 1;
    // The earlier mark is saved for vns_sdp_set_unmatchable to restore. A packet that ends before
    // that call keeps modified at 1.
    ctx->vns.prior_modified = ctx->modified;
    ctx->modified = 1;
    return r < 0 ? -1 : 0;
}

void vns_sdp_next_service(qk_packet_context *ctx, uint32_t forward)
{
    // The counts gathered so far belong to the node being left, so they are merged before another
    // one is selected.
    if (ctx->vns.counters && ctx->vns.vsn_index)
        merge(ctx);
    // Stepping down from position 0 wraps to a large value. That ends the walk, because it is not
    // below the number of services.
    if (forward)
        ctx->vns.position++;
    else
        ctx->vns.position--;
}

// Searches from the current position for the first service that has to see the packet. On 0,
// vsn_index and profile_id describe that service. On -1 there is no path or no service left, or a
// node failed; only a failed node without fail-open sets the drop result to 1. Positions are
// skipped through vns_sdp_next_service, which keeps the direction and the counters right.
int32_t qk_vns_sdp_svcpath_validate_vsn(qk_packet_context *ctx, uint32_t ingress, uint32_t *drop)
{
    *drop = 0;
    const qk_vns_sdp_svcpath *sp = path_of(ctx);
    if (!sp)
        return -1;
    const uint32_t n_svc = ctx->vns.no_of_svc;
    const uint8_t *da = ctx->da, *sa = ctx->sa;
    while (ctx->vns.position < n_svc && ctx->vns.position < QK_VNS_SDP_MAX_SVC) {
        const uint32_t pos = ctx->vns.position;
        const uint32_t ni = __atomic_load_n(&sp->svc[pos].node, __ATOMIC_RELAXED);
        ctx->vns.vsn_index = (uint16_t)ni;
        ctx->vns.profile_id = (uint16_t)__atomic_load_n(&sp->svc[pos].prof_id, __ATOMIC_RELAXED);
        SDPS_LOG(QKDEBUG_DEBUG, "{%05d-->%05d} svcpath %d svcindex %d vsn %d spid %d\n", LTLS(ctx),
                 (int)ctx->vns.path_index, (int)pos, (int)ni, (int)ctx->vns.profile_id);
        // An unusable node is stepped over whatever its fail-open flag says, unlike the failures
        // tested further down.
        if (!node_usable(ni)) {
            count(ctx, ingress ? 10 : 24);
            vns_sdp_next_service(ctx, ingress);
            continue;
        }
        const qk_vns_sdp_vsn *v = node_at(ni);
        const uint32_t flags = __atomic_load_n(&v->flags, __ATOMIC_ACQUIRE);
        const uint8_t type = v->type;
        const uint8_t zfw = sp->zfw;
        // Here zfw is a position in the same path, and 0 means none. A type 1 node with
        // QK_VSN_BYPASS_ZFW is left out when the packet goes to that position's node on ingress or
        // comes from it on egress.
        if (type == 1 && zfw != 0 && zfw < QK_VNS_SDP_MAX_SVC) {
            const uint32_t zi = sp->svc[zfw].node;
            if (node_usable(zi)) {
                const qk_vns_sdp_vsn *z = node_at(zi);
                if ((flags & QK_VSN_BYPASS_ZFW) && is_addr_of(z, ingress ? da : sa)) {
                    SDPS_LOG(QKDEBUG_DEBUG, "{%05d-->%05d} (%c) bypass SGW\n", LTLS(ctx), ingress ? 'I' : 'O');
                    set_bypass(ctx, pos);
                    vns_sdp_next_service(ctx, ingress);
                    continue;
                }
                if (ingress && !(ctx->service_flags & QK_SVC_F_DECAP) && misses(z, da))
                    set_bypass(ctx, zfw);
            }
        }
        const bool l3 = flags & QK_VSN_L3_MODE;
        // An L2 node can be reached once one of its MAC addresses is known, an L3 node only while
        // its up flag is set.
        const bool unreachable = (!l3 && !(v->mac_flags & (QK_VSN_MAC_RESOLVED | QK_VSN_MAC2_KNOWN))) ||
                                 (l3 && !(flags & QK_VSN_UP));
        if (unreachable) {
            count(ctx, ingress ? 11 : 25);
            // A type 3 node that cannot be reached is passed by without regard to fail-open. With
            // any other type the packet survives only if the node is fail-open.
            if (type == 3) {
                SDPS_LOG(QKDEBUG_DEBUG, "{%05d-->%05d} ZFW down; switch the packet\n", LTLS(ctx));
                vns_sdp_next_service(ctx, ingress);
                continue;
            }
            if (flags & QK_VSN_FAIL_OPEN) {
                count(ctx, ingress ? 12 : 26);
                vns_sdp_next_service(ctx, ingress);
                continue;
            }
            *drop = 1;
            return -1;
        }
        if (flags & QK_VSN_NO_COMMON_VER) {
            count(ctx, ingress ? 37 : 38);
            if (flags & QK_VSN_FAIL_OPEN) {
                count(ctx, ingress ? 12 : 26);
                vns_sdp_next_service(ctx, ingress);
                continue;
            }
            *drop = 1;
            return -1;
        }
        // The low three bits hold the version, and a path with is_vsn clear needs at least 2. A
        // version 1 node there is passed by if it is fail-open; otherwise the packet is dropped.
        if (!sp->is_vsn && (v->version & 7) < 2) {
            SDPS_LOG(QKDEBUG_DEBUG, "{%05d-->%05d} version %d is not supported in svcpath\n", LTLS(ctx),
                     (int)(v->version & 7));
            count(ctx, ingress ? 41 : 42);
            if (flags & QK_VSN_FAIL_OPEN) {
                count(ctx, ingress ? 12 : 26);
                vns_sdp_next_service(ctx, ingress);
                continue;
            }
            *drop = 1;
            return -1;
        }
        if (type != 3)
            return 0;
        // From here on the node is of type 3. Ingress judges by the destination address and egress
        // by the source address whether the packet has to visit it.
        if (ingress) {
            if (misses(v, da)) {
                SDPS_LOG(QKDEBUG_DEBUG, "{%05d-->%05d} skip ZFW for inside to inside traffic\n", LTLS(ctx));
                set_bypass(ctx, pos);
                vns_sdp_next_service(ctx, ingress);
                continue;
            }
            return 0;
        }
        if (misses(v, sa)) {
            SDPS_LOG(QKDEBUG_DEBUG, "{%05d-->%05d} skip ZFW for inside to inside traffic\n", LTLS(ctx));
            set_bypass(ctx, pos);
            vns_sdp_next_service(ctx, ingress);
            continue;
        }
        // An unencapsulated frame with the node's own source address comes from the node itself,
        // and redirecting it there again would loop.
        if (!(ctx->service_flags & QK_SVC_F_DECAP) && is_addr_of(v, sa)) {
            SDPS_LOG(QKDEBUG_DEBUG, "{%05d-->%05d} permit unencap ZFW traffic\n", LTLS(ctx));
            vns_sdp_next_service(ctx, ingress);
            continue;
        }
        // The firewall appliance is selected.
        if (zfw != 0) {
            // A source match at this point implies a decapsulated frame, since the same match
            // without QK_SVC_F_DECAP was stepped over above. The service at position 0 is then
            // marked as bypassed if its node allows it.
            const uint32_t n0 = sp->svc[0].node;
            if (node_usable(n0) && (node_at(n0)->flags & QK_VSN_BYPASS_ZFW) && is_addr_of(v, sa))
                set_bypass(ctx, 0);
        }
        return 0;
    }
    // All remaining positions were skipped. The drop result is still 0, so the packet goes on.
    return -1;
}

namespace {

// Each early return keeps unmatchable at the 1 set during initialisation; it is cleared only when
// no condition stands against reusing the decision.
void settle_unmatchable(qk_packet_context *ctx, const char *name)
{
    const qk_vns_sdp_svcpath *sp = path_of(ctx);
    if (!sp)
        return;
    const vns_svc_state *st = ctx->vns.state;
    // Every service checked must have reached a final verdict. With permit, permit, redirect the
    // loop returns at the third and the packet stays unmatchable.
    for (uint32_t i = 0; i < ctx->vns.no_of_svc && i < 3; i++) {
        const uint8_t a = st ? st->svc_action[i] : 0;
        if (a != VNS_ACT_DENY && a != VNS_ACT_PERMIT && a != VNS_ACT_PASSTHRU)
            return;
    }
    const bool tcp4 = st && st->layer == 4 && ctx->ip_proto == 6;
    if (tcp4) {
        // A sgw position out of range falls back to position 0. If that node is of type 1 and
        // checks TCP state, every segment has to be seen by the flow code, so no later packet may
        // share this decision.
        const uint32_t g = sp->svc[sp->sgw < QK_VNS_SDP_MAX_SVC ? sp->sgw : 0].node;
        if (node_usable(g)) {
            const qk_vns_sdp_vsn *v = node_at(g);
            const bool enabled = v->type == 1 && v->tcp_state_check != 0;
            SDPS_LOG(QKDEBUG_DEBUG, "{%05d-->%05d} svcpath %d sgw vsnid %d tcpchecks %s\n", LTLS(ctx),
                     (int)ctx->vns.path_index, (int)g, enabled ? "ENABLED" : "DISABLED");
            if (enabled)
                return;
        }
    }
    ctx->vns.unmatchable = 0;
    SDPS_LOG(QKDEBUG_DEBUG, "{%05d-->%05d} %s clearing Unmatchable\n", LTLS(ctx), name);
    // The mask 0x05 covers FIN (0x01) and RST (0x04). Segments that close a connection must not
    // lend their decision to later ones, even without TCP state checks.
    if (tcp4 && (ctx->tcp_offset_flags & 0x05)) {
        ctx->vns.unmatchable = 1;
        SDPS_LOG(QKDEBUG_DEBUG, "{%05d-->%05d} %s setting Unmatchable\n", LTLS(ctx), name);
    }
}

}  // namespace

// The mark the scheduler reads is the context's `modified`: a context the
// evaluation leaves unmatchable is never joined by later equal packets
// (which would take its decision without the flow manager and its TCP
// tracking). Other features' marks are kept.
void vns_sdp_set_unmatchable(qk_packet_context *ctx, const char *name)
{
    settle_unmatchable(ctx, name);
    // With no earlier mark and a settled evaluation this is 0 | 0, which undoes the 1 set at
    // initialisation.
    ctx->modified = (uint8_t)(ctx->vns.prior_modified | ctx->vns.unmatchable);
}


// Stores the length in 4-byte words, rounded up. Flag 0x4 alone gives 2 + 4 = 6 bytes or 2 words,
// 0x10 alone gives 12 bytes or 3 words, and both together give 16 bytes or 4 words.
void vns_calculate_options_len(qk_packet_context *ctx, uint32_t flags)
{
    uint32_t bytes = 2;
    if (flags & 0x4)
        bytes += 4;
    if (flags & 0x10)
        bytes += 10;
    ctx->vns.opt_len = (uint8_t)((bytes + 3) / 4);
}

uint32_t vs_encap_overhead(uint8_t version, uint8_t l3, uint8_t pdu_type, uint8_t opt_len)
{
    // Versions above 2 use the entry for 2, which keeps the table index in range.
    const uint32_t v = version <= 2 ? version : 2;
    const int32_t h = vs_skeinencap_ops.overhead[v](pdu_type, opt_len, 0);
    // A negative header length counts as zero, so the result never falls below the outer header
    // size.
    return (uint32_t)(h > 0 ? h : 0) + (l3 ? QK_SKEIN_L3_OUTER : QK_SKEIN_L2_OUTER);
}

uint32_t vs_encap_verprobe_overhead(uint8_t l3)
{
    return l3 ? 50 : 30;
}

// Packets from the internal port or from ltl 16 are not evaluated, but they are still marked as
// done and continue.
uint32_t qk_vns_sdp_ingress_stage(qk_packet_context *ctx)
{
    stage_log(ctx, "{%05d-->%05d} INGRESS enc 0x%x eth 0x%x, proto 0x%d, vlan/seg %d/%d, bd %d, len %d\n");
    vns_flow_result_t fr{};
    if (l2_skip(ctx, 0x1, 0x3))
        return QK_STAGE_CONTINUE;
    vns_svc_counters counters;
    vns_svc_state state;
    if (vns_sdp_init_pktctxt(ctx, counters.count, &state, 7) != 0) {
        // Both pointers refer to locals of this call, so this exit has to clear them as the normal
        // one does.
        ctx->vns.counters = nullptr;
        ctx->vns.state = nullptr;
        ctx->vns.marks |= 0x1;
        return QK_STAGE_DROP;
    }
    uint32_t r = 0;
    if (ctx->src_ltl != QK_VNS_SDP_INTERNAL_LTL && ctx->src_ltl != 16) {
        uint32_t drop = 0;
        // This is also the normal way past the services: with no path or nothing left to visit,
        // drop is 0 and the packet continues.
        if (qk_vns_sdp_svcpath_validate_vsn(ctx, 1, &drop) == -1) {
            r = drop;
        } else if (!node_usable(ctx->vns.vsn_index)) {
            r = 1;
        } else {
            count(ctx, 0);
            uint32_t action = 0;
            flow_and_options(ctx, &fr, &action);
            r = qk_vns_sdp_egress_redirect_packet(ctx, action, 1);
            vns_sdp_set_unmatchable(ctx, "INGRESS");
        }
        if (r == 1)
            count(ctx, 7);
    }
    detach(ctx);
    ctx->vns.state = nullptr;
    ctx->vns.marks |= 0x1;
    return r;
}

// Runs the same sequence as ingress, but from the last service back to the first. Finding a type 3
// node first ends this stage early.
uint32_t qk_vns_sdp_transp_egress_stage(qk_packet_context *ctx)
{
    stage_log(ctx, "{%05d-->%05d} TRANS-EGRESS enc 0x%x, eth 0x%x, proto 0x%d, vlan/seg %d/%d, bd %d, len %d\n");
    vns_flow_result_t fr{};
    if (l2_skip(ctx, 0x2, 0x2))
        return QK_STAGE_CONTINUE;
    vns_svc_counters counters;
    vns_svc_state state;
    if (vns_sdp_init_pktctxt(ctx, counters.count, &state, 28) != 0) {
        ctx->vns.counters = nullptr;
        ctx->vns.state = nullptr;
        ctx->vns.marks |= 0x2;
        return QK_STAGE_DROP;
    }
    uint32_t r = 0;
    if (ctx->src_ltl != QK_VNS_SDP_INTERNAL_LTL && ctx->src_ltl != 16) {
        uint32_t drop = 0;
        if (qk_vns_sdp_svcpath_validate_vsn(ctx, 0, &drop) == -1) {
            r = drop;
        } else if (!node_usable(ctx->vns.vsn_index)) {
            r = 1;
        } else if (node_at(ctx->vns.vsn_index)->type == 3) {
            // The firewall appliance ends the evaluation in stage 34.
            ctx->stage_mask |= 1ull << 34;
            // Mark 0x2 stays unset because the evaluation is not finished. The selected node,
            // position and path remain in the context for stage 34; only the pointers into this
            // stack frame are cleared.
            ctx->vns.counters = nullptr;
            ctx->vns.state = nullptr;
            return 0;
        } else {
            count(ctx, 14);
            uint32_t action = 0;
            flow_and_options(ctx, &fr, &action);
            r = qk_vns_sdp_egress_redirect_packet(ctx, action, 0);
            vns_sdp_set_unmatchable(ctx, "TRANS-EGRESS");
        }
        if (r == 1)
            count(ctx, 21);
    }
    detach(ctx);
    ctx->vns.state = nullptr;
    ctx->vns.marks |= 0x2;
    return r;
}

// Has to follow stage 28 on the same packet: it neither initialises the context nor selects a
// service, but uses the node, position and saved modified mark it finds there. It also sets the
// done mark that stage 28 held back.
uint32_t qk_vns_sdp_term_egress_stage(qk_packet_context *ctx)
{
    stage_log(ctx, "{%05d-->%05d} TERM-EGRESS enc 0x%x, eth 0x%x, proto 0x%d, vlan/seg %d/%d, bd %d, len %d\n");
    vns_flow_result_t fr{};
    vns_svc_counters counters{};
    vns_svc_state state{};
    ctx->vns.counters = counters.count;
    ctx->vns.state = &state;
    uint32_t r;
    if (node_usable(ctx->vns.vsn_index)) {
        count(ctx, 14);
        uint32_t action = 0;
        flow_and_options(ctx, &fr, &action);
        r = qk_vns_sdp_egress_redirect_packet(ctx, action, 0);
        vns_sdp_set_unmatchable(ctx, "TERM-EGRESS");
        if (r == 1)
            count(ctx, 21);
    } else {
        count(ctx, 21);
        r = 1;
    }
    detach(ctx);
    ctx->vns.state = nullptr;
    ctx->vns.marks |= 0x2;
    return r;
}

// Handles a list of exactly one packet. With any other size, or with a node that is no longer
// usable, the list is freed and the result is a drop.
uint32_t qk_vns_sdp_list_stage(qk_packet_context *ctx, const char *name)
{
    const uint32_t n = ctx->pkt_list ? qk_platform_pktlist_size(ctx->pkt_list) : 0;
    SDPS_LOG(QKDEBUG_DEBUG, "{%05d-->%05d} %s-LIST numpkts %d en/et 0x%x/0x%x, proto 0x%d, vlan/seg %d/%d, bd %d, len %d\n",
             LTLS(ctx), name, (int)n, (unsigned)ctx->encap_type, (unsigned)ctx->ethertype, (int)ctx->ip_proto,
             (int)ctx->vlan, (int)ctx->seg, (int)ctx->bd, (int)ctx->len);
    uint32_t r = QK_STAGE_DROP;
    if (n != 1) {
        QK_PLATFORM_ASSERT(n == 1);
    } else if (node_usable(ctx->vns.vsn_index)) {
        // The evaluating stages back the state and counters with their own stack frames, so the
        // encapsulation calls must find no pointers to them.
        ctx->vns.state = nullptr;
        ctx->vns.flow_deltas = nullptr;
        ctx->vns.counters = nullptr;
        qk_platform_pkt_t pkt = qk_platform_pktlist_dequeue(ctx->pkt_list, nullptr);
        SDPS_LOG(QKDEBUG_DEBUG, "{%05d-->%05d} %s LIST pkt %p statges %#lx list_stages %#lx\n", LTLS(ctx), name,
                 (void *)pkt, (unsigned long)ctx->stage_mask, (unsigned long)ctx->list_stage_mask);
        // A type 3 node got only preprocessing at redirect time, so its encapsulation has to
        // happen here before the completion. For other nodes the first test fails at once and only
        // the completion runs.
        if (node_at(ctx->vns.vsn_index)->type == 3 && vns_tun_encap_list(ctx, &pkt, 1) != 0) {
            SDPS_LOG(QKDEBUG_DEBUG, "{%05d-->%05d} ENCAP (L) FAILED\n", LTLS(ctx));
        } else if (vns_tun_encap_complete(ctx, pkt) == 0) {
            return QK_STAGE_CONTINUE;
        } else {
            r = QK_STAGE_CONTINUE;
        }
    }
    const uint32_t left = ctx->pkt_list ? qk_platform_pktlist_size(ctx->pkt_list) : 0;
    SDPS_LOG(QKDEBUG_DEBUG, "{%05d-->%05d} %s LIST freeing %d packets\n", LTLS(ctx), name, (int)left);
    if (ctx->pkt_list)
        qk_platform_pktlist_free(ctx->pkt_list);
    return r;
}

// The four list entry points share one implementation and differ only in the name written to the
// log.
uint32_t qk_vns_sdp_list_ingress(qk_packet_context *ctx)
{
    return qk_vns_sdp_list_stage(ctx, "INGRESS");
}
uint32_t qk_vns_sdp_list_trans_egress(qk_packet_context *ctx)
{
    return qk_vns_sdp_list_stage(ctx, "TRANS-EGRESS");
}
uint32_t qk_vns_sdp_list_term_egress(qk_packet_context *ctx)
{
    return qk_vns_sdp_list_stage(ctx, "TERM-EGRESS");
}
uint32_t qk_vns_sdp_list_encap(qk_packet_context *ctx)
{
    return qk_vns_sdp_list_stage(ctx, "ENCAP");
}
