// A data path with the VXLAN gateway's tables and a test L3 client, in place
// of the start of micro-segmentation (which these hosts do not use).
//
// The gateway: its map table, software-BD tables and counters are made at
// load (nothing else makes them), and frames of VLANs 200-299 are switched
// by its bridging step in place of the Layer2 stage's lookup once the
// scheduler has registered that stage (each of its drops logged with its
// reason). What makes a pair active, which decapsulated frames ask to cross
// into a VLAN and which report a looping remote VTEP is left open by the
// gateway; these hosts play those roles by files under the host root, read
// by the scan:
// - "/tmp/qzgw-activate": every paired entry of the map table becomes
//   active (state 1); the file is removed once done.
// - The VXLAN Decap stage's list step marks a frame decapsulated into a
//   segment whose pair is active to cross into the pair's VLAN (bit 15 of
//   its LISP flags, the VLAN as its outer VLAN), unless "/tmp/qzgw-no-mark"
//   is there; "/tmp/qzgw-outer-vlan" holds another outer VLAN to ask for.
//   Each change is told back in "/tmp/qzgw-marking" ("on 0", "off 0", ...).
//   Each decapsulated frame's outcome is logged (crossed, in its segment or
//   dropped).
// - "/tmp/qzgw-loop": the next decapsulated frame of a paired segment
//   reports its sender as a looping VTEP (the file is removed).
//
// The L3 client (UDP port 7777) registers after the service data path,
// which stays the lowest client. Its interface is the
// vmknic with MAC 00:50:56:e6:00:03 ("vmk3", 10.230.0.1), added when that
// port appears. It logs what stage 24 gives it; a UDP frame to its port goes
// back to its sender inside the client's 8-byte header "L3TESTHD" by
// qk_l3_encap (each result logged), from the interface's port. When the file
// "/tmp/l3-client-exit" appears under the host root the client exits
// (qk_l3_mod_exit) while the frames run on. Large TCP frames sent to its
// interface are cut by the client (qk_sw_tso) into frames of at most 1,400
// bytes in the egress list step, which then sends them on as any. At load
// it logs the registry's refusals (registry_refusals), at its first datagram
// the MTU look-ups of an LTL without a port, at its first large TCP frame a
// cut with a segment size of 0 (mss0_refused).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "bridge/qk_bd.h"
#include "overlay/qk_l3.h"
#include "overlay/qk_overlay.h"
#include "overlay/qk_qzgw.h"
#include "overlay/qk_vxlan_encap.h"
#include "pipeline/qk_packet.h"
#include "pipeline/qk_stage.h"
#include "pipeline/stage_egress.h"
#include "pipeline/stage_egress_list.h"
#include "pipeline/stage_layer2.h"
#include "platform/qk_platform_pkt.h"
#include "platform/qk_platform_pktlist.h"
#include "platform/qk_platform_timer.h"
#include "porttable/qk_port_entry.h"
#include "qk_addr.h"
#include "security/qk_security.h"
#include "vmk/vmk_log.h"

// The test roles' reports go to the host log directly: the data path's own
// messages reach it through a limit of 26 lines a window, and a report the
// tests wait for must not be one of the lines the limit holds back.
#define T_LOG(...) vmk_LogNoLevel(VMK_LOG_URGENCY_WARNING, __VA_ARGS__)

namespace {

constexpr uint16_t CLIENT_PORT = 7777;
constexpr uint32_t VMK3_IP = 0x0ae60001;  // 10.230.0.1
constexpr uint8_t VMK3_MAC[6] = {0x00, 0x50, 0x56, 0xe6, 0x00, 0x03};
constexpr uint8_t CLIENT_HDR[8] = {'L', '3', 'T', 'E', 'S', 'T', 'H', 'D'};
constexpr uint32_t CUT_LEN = 1400;

uint32_t app;
bool registered;
uint32_t vmk3_ltl;
qk_platform_timer_t scan_timer = QK_PLATFORM_TIMER_INVALID;

// The gateway's test roles, set by the scan from the host root's files.
constexpr uint32_t LISP_BRIDGE_TO_VLAN = 0x8000;
bool no_mark;
uint32_t outer_vlan_asked;  // 0: the pair's VLAN
bool loop_armed;

// The stages run on the context's frame before it joins the context's list:
// a frame replaced there is attached again.
void attach(qk_packet_context *ctx, qk_platform_pkt_t p)
{
    ctx->l2_valid = 0;
    qk_packet_set_platform_pkt(ctx, p);
}

// The MTU look-ups of an LTL that has no port, with the first datagram's
// context: logged once.
void unknown_ltl_mtu(qk_packet_context *ctx)
{
    static bool done;
    if (__atomic_exchange_n(&done, true, __ATOMIC_RELAXED))
        return;
    uint32_t free_ltl = 50;
    while (free_ltl < 1040 && qk_get_ltl_port_entry_valid(free_ltl))
        free_ltl++;
    uint32_t mtu = 0;
    const uint32_t port = qk_l3_getmtu_ucast_port(ctx, free_ltl, &mtu);
    const uint32_t any = qk_l3_getmtu(ctx, free_ltl, &mtu);
    T_LOG("l3 test client: no port at LTL %u: mtu %u, %u\n", free_ltl, port, any);
}

int32_t client_rcv(qk_packet_context *ctx)
{
    if (ctx->ip_proto == 1) {
        T_LOG("l3 test client: ICMP from 0x%x on LTL %u\n", ctx->ip_sa, ctx->dest_ltl);
        return 0;
    }
    T_LOG("l3 test client: UDP %u from 0x%x on LTL %u\n", (unsigned)ctx->l4_dport, ctx->ip_sa, ctx->dest_ltl);
    unknown_ltl_mtu(ctx);
    qk_platform_pkt_t p = ctx->platform_pkt;
    if (!p)
        return 0;
    const uint32_t r = qk_l3_encap(app, &p, CLIENT_PORT, ctx->ip_sa, ctx, sizeof CLIENT_HDR, 0);
    T_LOG("l3 test client: encap %u dest %u mtu %u\n", r, ctx->dest_ltl, (unsigned)ctx->l3.mtu);
    // The answer leaves from the client's interface.
    if (r == 0) {
        memcpy(qk_platform_packet_contents(p) + QK_L3_OUTER_LEN, CLIENT_HDR, sizeof CLIENT_HDR);
        ctx->src_ltl = ctx->l3.ltl;
    } else {
        ctx->dest_ltl = 0;
    }
    ctx->vlan = ctx->l3.vlan ? ctx->l3.vlan : ctx->vlan;
    attach(ctx, p);
    return 0;
}

qk_stage_result gw_layer2(qk_packet_context *ctx)
{
    if (ctx->vlan < 200 || ctx->vlan > 299)
        return qk_layer2_lookup(ctx);
    const uint16_t vlan = ctx->vlan;
    const uint32_t r = qk_qzgw_bridge(ctx);
    if (r == QK_STAGE_DROP && ctx->lisp.drop_reason != 0) {
        char da[20];
        snprintf_mac_address(da, sizeof da, ctx->da);
        T_LOG("gateway test stage: VLAN %u frame to %s dropped, reason %u\n", (unsigned)vlan, da,
              (unsigned)ctx->lisp.drop_reason);
    }
    return r;
}

uint32_t pair_peer(uint32_t bd)
{
    qk_qzgw_map_entry *t = __atomic_load_n(&qk_vxlangw_table, __ATOMIC_ACQUIRE);
    return t && bd < QK_MAX_HWBDS ? __atomic_load_n(&t[bd].peer_bd, __ATOMIC_RELAXED) : 0;
}

// Stands in for the open activation: every paired entry becomes active.
void activate_pairs()
{
    qk_qzgw_map_entry *t = __atomic_load_n(&qk_vxlangw_table, __ATOMIC_ACQUIRE);
    for (uint32_t bd = 1; t && bd < QK_MAX_HWBDS; bd++) {
        const uint32_t peer = __atomic_load_n(&t[bd].peer_bd, __ATOMIC_RELAXED);
        if (peer == 0)
            continue;
        __atomic_store_n(&t[bd].state, QK_QZGW_MAP_ACTIVE, __ATOMIC_RELEASE);
        T_LOG("gateway test stage: BD %u paired with BD %u active\n", bd, peer);
    }
}

// The VXLAN Decap stage's list step with the frame path's roles the
// gateway leaves open: the request to cross into a VLAN and the report of
// a looping VTEP (the outer header is still the context's here).
uint32_t gw_decap_list(qk_packet_context *ctx, qk_ctx_list *active)
{
    qk_lisp_ctx &L = ctx->lisp;
    if (!(L.flags & LISP_L2_DECAP) || !active)
        return qk_lisp_decap_list_stage(ctx, active);
    const uint32_t seg_bd = L.outer_bd, seg = ctx->seg;
    if (pair_peer(seg_bd) != 0 && __atomic_exchange_n(&loop_armed, false, __ATOMIC_ACQ_REL)) {
        qk_qzgw_mark_mapping_looped(ctx);
        T_LOG("gateway test stage: segment %u reported looping by 0x%x\n", seg, ctx->ip_sa);
    }
    uint32_t to = 0;
    const uint32_t v = qk_get_active_bd_mapping(seg_bd);
    qk_bd *vb = v ? qk_bd_valid_below_max(v) : nullptr;
    if (vb && !__atomic_load_n(&no_mark, __ATOMIC_RELAXED)) {
        const uint32_t asked = __atomic_load_n(&outer_vlan_asked, __ATOMIC_RELAXED);
        to = asked ? asked : qk_bd_vlan(vb);
        L.flags |= LISP_BRIDGE_TO_VLAN;
        L.outer_vlan = (uint16_t)to;
    }
    qk_packet_context **tail = active->tail;
    const uint32_t r = qk_lisp_decap_list_stage(ctx, active);
    const char *how = "dropped";
    uint32_t vlan = 0;
    if (active->tail != tail) {
        how = ctx->seg == 0 ? "crossed to VLAN" : "in its segment";
        vlan = ctx->vlan;
    }
    T_LOG("gateway test stage: segment %u frame %s %u: %s %u\n", seg, to ? "marked for VLAN" : "not marked", to, how,
          vlan);
    return r;
}

// path under the host root; empty when the host names none.
std::string host_path(const char *path)
{
    const char *root = getenv("HSW_HOST_ROOT");
    return root ? std::string(root) + path : std::string();
}

bool host_file(const char *path)
{
    const std::string p = host_path(path);
    return !p.empty() && access(p.c_str(), F_OK) == 0;
}

void host_file_remove(const char *path)
{
    const std::string p = host_path(path);
    if (!p.empty())
        unlink(p.c_str());
}

uint32_t host_file_number(const char *path)
{
    const std::string p = host_path(path);
    FILE *f = p.empty() ? nullptr : fopen(p.c_str(), "r");
    unsigned n = 0;
    if (f) {
        if (fscanf(f, "%u", &n) != 1)
            n = 0;
        fclose(f);
    }
    return n;
}

void gateway_roles()
{
    // Only the middle function is put in place: the stage stays registered.
    if (qk_stage_midfunc(QK_STAGE_VXLAN_DECAP) == qk_lisp_decap_list_stage) {
        const qk_mid_stage_fn mid = gw_decap_list;
        __atomic_store_n(&qk_stages[QK_STAGE_VXLAN_DECAP].midfunc, mid, __ATOMIC_RELEASE);
        T_LOG("gateway test stage: decapsulated frames may cross\n");
    }
    if (host_file("/tmp/qzgw-activate")) {
        activate_pairs();
        host_file_remove("/tmp/qzgw-activate");
    }
    const bool off = host_file("/tmp/qzgw-no-mark");
    const uint32_t asked = host_file_number("/tmp/qzgw-outer-vlan");
    if (off != __atomic_load_n(&no_mark, __ATOMIC_RELAXED) ||
        asked != __atomic_load_n(&outer_vlan_asked, __ATOMIC_RELAXED)) {
        __atomic_store_n(&no_mark, off, __ATOMIC_RELAXED);
        __atomic_store_n(&outer_vlan_asked, asked, __ATOMIC_RELAXED);
        T_LOG("gateway test stage: marking %s, outer VLAN asked %u\n", off ? "off" : "on", asked);
        // Told back in "/tmp/qzgw-marking".
        const std::string marking = host_path("/tmp/qzgw-marking");
        if (FILE *f = marking.empty() ? nullptr : fopen(marking.c_str(), "w")) {
            fprintf(f, "%s %u\n", off ? "off" : "on", asked);
            fclose(f);
        }
    }
    if (host_file("/tmp/qzgw-loop")) {
        __atomic_store_n(&loop_armed, true, __ATOMIC_RELEASE);
        host_file_remove("/tmp/qzgw-loop");
        T_LOG("gateway test stage: a looping VTEP is reported by the next frame\n");
    }
}

// The first large TCP frame is cut once with room for its headers only (a
// segment size of 0): logged, it must be refused and left whole.
void mss0_refused(qk_packet_context *ctx, qk_platform_pkt_t p, qk_platform_pktlist_t segs)
{
    static bool done;
    const uint8_t *f = qk_platform_packet_contents(p);
    if (!f || qk_platform_packet_mapped_length(p) < 54 || __atomic_exchange_n(&done, true, __ATOMIC_RELAXED))
        return;
    const uint32_t ihl = (f[14] & 0xFu) * 4;
    if (qk_platform_packet_mapped_length(p) < 14 + ihl + 13)
        return;
    const uint32_t headers = 14 + ihl + (f[14 + ihl + 12] >> 4) * 4;
    qk_platform_pkt_t q = p;
    const int32_t n = qk_sw_tso(ctx, &q, segs, 14, headers);
    T_LOG("l3 test client: TCP cut at MSS 0: %d, frame %s, %u segments\n", n, q == p ? "kept" : "lost",
          qk_platform_pktlist_size(segs));
}

// The egress list of a context to the client's interface, its large TCP
// frames cut; then the egress list step.
qk_stage_result cut_egress_list(qk_packet_context *ctx)
{
    const uint32_t to = __atomic_load_n(&vmk3_ltl, __ATOMIC_RELAXED);
    if (ctx->pkt_list && to != 0 && ctx->dest_ltl == to) {
        alignas(16) uint8_t out_space[QK_PLATFORM_MAX_PKTLIST_SIZE], seg_space[QK_PLATFORM_MAX_PKTLIST_SIZE];
        qk_platform_pktlist_t out = reinterpret_cast<qk_platform_pktlist_t>(out_space);
        qk_platform_pktlist_t segs = reinterpret_cast<qk_platform_pktlist_t>(seg_space);
        qk_platform_pktlist_clear(out);
        qk_platform_pkt_t p;
        while ((p = qk_platform_pktlist_dequeue(ctx->pkt_list, nullptr)) != nullptr) {
            if (!qk_platform_packet_is_large_tcp(p)) {
                qk_platform_pktlist_enqueue(out, p, nullptr);
                continue;
            }
            qk_platform_pktlist_clear(segs);
            mss0_refused(ctx, p, segs);
            const int32_t n = qk_sw_tso(ctx, &p, segs, 14, CUT_LEN);
            T_LOG("l3 test client: TCP cut %d\n", n);
            if (n > 0)
                qk_platform_pktlist_append(out, segs);
            else if (p)
                qk_platform_pktlist_enqueue(out, p, nullptr);
        }
        qk_platform_pktlist_append(ctx->pkt_list, out);
        ctx->list_count = qk_platform_pktlist_size(ctx->pkt_list);
    }
    return qk_port_egress_list_stage(ctx);
}

void scan(uint64_t)
{
    if (qk_stage_func(QK_STAGE_LAYER2) == qk_layer2_lookup) {
        qk_sched_replace_stage_func(QK_STAGE_LAYER2, gw_layer2);
        T_LOG("gateway test stage: VLANs 200-299 bridged\n");
    }
    if (qk_stage_listfunc(QK_STAGE_EGRESS) == qk_port_egress_list_stage) {
        qk_sched_register_stage(QK_STAGE_EGRESS, "Egress", qk_port_egress_stage, cut_egress_list, nullptr);
        T_LOG("l3 test client: egress list cuts large TCP\n");
    }
    gateway_roles();
    if (!registered)
        return;
    if (host_file("/tmp/l3-client-exit")) {
        registered = false;
        qk_l3_mod_exit(app);
        __atomic_store_n(&vmk3_ltl, 0u, __ATOMIC_RELAXED);
        T_LOG("l3 test client: exited\n");
        return;
    }
    uint32_t found = 0;
    for (uint32_t ltl = 50; ltl < 1040 && !found; ltl++) {
        qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
        if (e && memcmp(e->mac_addr, VMK3_MAC, 6) == 0)
            found = ltl;
    }
    if (found == vmk3_ltl)
        return;
    if (vmk3_ltl) {
        const qk_l3_intf_rec old{vmk3_ltl, VMK3_IP};
        qk_l3_del_intf(app, &old);
    }
    __atomic_store_n(&vmk3_ltl, found, __ATOMIC_RELAXED);
    if (found) {
        const qk_l3_intf_rec rec{found, VMK3_IP};
        T_LOG("l3 test client: interface LTL %u add %u\n", found, qk_l3_add_intf(app, &rec));
    }
}

// The registry's refusals, logged: a null callback, port 0, a client past
// the eighth (the ids given to the clients registered until then), a fifth
// interface of one of them. The extra clients exit again.
void registry_refusals()
{
    const uint32_t null_cb = qk_l3_mod_init(nullptr, CLIENT_PORT + 1);
    const uint32_t port0 = qk_l3_mod_init(client_rcv, 0);
    uint32_t extra[8], n = 0, refused = 0;
    while (n < 8) {
        const uint32_t id = qk_l3_mod_init(client_rcv, (uint16_t)(CLIENT_PORT + 1 + n));
        if (qk_l3_appid_assert(id) != 0) {
            refused = id;
            break;
        }
        extra[n++] = id;
    }
    uint32_t intf[5] = {};
    for (uint32_t i = 0; n > 0 && i < 5; i++) {
        const qk_l3_intf_rec rec{1000 + i, 0x0ae70001 + i};
        intf[i] = qk_l3_add_intf(extra[0], &rec);
    }
    T_LOG("l3 test client: refused null callback %u, port 0 %u; clients up to id %u, then %u; interfaces %u %u %u %u, "
          "fifth %u\n",
          null_cb, port0, n ? extra[n - 1] : app, refused, intf[0], intf[1], intf[2], intf[3], intf[4]);
    while (n > 0)
        qk_l3_mod_exit(extra[--n]);
}

}  // namespace

uint32_t qk_useg_init(void)
{
    if (qk_qzgw_tables_create() != 0)
        T_LOG("l3 test client: no gateway tables\n");
    app = qk_l3_mod_init(client_rcv, CLIENT_PORT);
    registered = qk_l3_appid_assert(app) == 0;
    T_LOG("l3 test client: app %u\n", app);
    if (registered)
        registry_refusals();
    scan_timer = qk_platform_timer_start_periodic(scan, 0, 200000, "l3 test client");
    return 0;
}

void qk_useg_exit(void)
{
    if (scan_timer != QK_PLATFORM_TIMER_INVALID)
        qk_platform_timer_cancel(scan_timer);
    scan_timer = QK_PLATFORM_TIMER_INVALID;
    if (qk_stage_func(QK_STAGE_LAYER2) == gw_layer2)
        qk_sched_replace_stage_func(QK_STAGE_LAYER2, qk_layer2_lookup);
    if (qk_stage_midfunc(QK_STAGE_VXLAN_DECAP) == gw_decap_list) {
        const qk_mid_stage_fn mid = qk_lisp_decap_list_stage;
        __atomic_store_n(&qk_stages[QK_STAGE_VXLAN_DECAP].midfunc, mid, __ATOMIC_RELEASE);
    }
    if (qk_stage_listfunc(QK_STAGE_EGRESS) == cut_egress_list)
        qk_sched_register_stage(QK_STAGE_EGRESS, "Egress", qk_port_egress_stage, qk_port_egress_list_stage, nullptr);
    if (registered)
        qk_l3_mod_exit(app);
    registered = false;
    qk_qzgw_tables_free();
}
