// The L3 module's clients, their interface sets and stage 24 "L3 Mod
// Decap-Rcv". A client serialises its own configuration calls; the stage and
// the per-flow choice read the tables on the switching contexts without a
// lock, so every shared field is loaded and stored whole, an interface
// record is published by a release store of its slot, and the records of a
// client that exits are freed by the deferred-free service once no frame
// can still read them.
#include <cstring>

#include "overlay/qk_hdr_utils.h"
#include "overlay/qk_l3.h"
#include "overlay/qk_overlay.h"
#include "pipeline/qk_hdr.h"
#include "pipeline/qk_packet.h"
#include "pipeline/qk_port_stage_inline.h"
#include "pipeline/qk_stage.h"
#include "platform/qk_defer.h"
#include "pipeline/qk_pipeline_log.h"
#include "qk_addr.h"
#include "qk_binheap.h"
#include "qk_heap.h"
#include "qk_keyhash.h"
#include "qk_log.h"
#include "qkdebug_flags.h"

// Keeps clients in two tables indexed by the same id, one with callback and port, the other with
// the interfaces. Registration hands out the id, the interface calls take it, and frames reach the
// callback through the stage, which tests the total interface count, then the destination LTL,
// then protocol and port. In each set the active records fill the slots below num_intf, and
// deleted ones wait behind them for reuse. For outgoing frames qk_l3_get_act_intf picks one active
// record by source MAC.
#define L3_LOG(level, ...) QK_LOG(qk_debug_print_qk_l3_module, (level), __VA_ARGS__)

namespace {

// Readers test in_use before they trust the other fields, so registration stores it last and exit
// clears it first.
struct qk_l3_client {
    uint32_t app_id;
    uint32_t port;
    qk_l3_recv_fn rcv_cb;
    uint8_t in_use;
};

// Slots below num_intf are active. A slot at or above it is either null or holds a record marked
// deleted, which the next add fills again.
struct qk_l3_intfset {
    qk_l3_intf *intf[QK_L3_MAX_INTFS];
    uint32_t app_id;
    uint8_t num_intf;
};

// One entry more than there are clients: ids start at 1 and entry 0 is never handed out.
qk_l3_client qk_l3_table[QK_L3_MAX_APPS + 1];
qk_l3_intfset qk_l3_intfset_table[QK_L3_MAX_APPS + 1];
uint32_t qk_current_users;
uint32_t qk_next_appid;
uint32_t qk_l3_num_intfs;

// The acquire load pairs with the release store in st: a reader that sees a new flag, count or
// pointer also sees what was written before it.
template <typename T> T ld(const T &f)
{
    return __atomic_load_n(&f, __ATOMIC_ACQUIRE);
}
template <typename T, typename V> void st(T &f, V v)
{
    __atomic_store_n(&f, (T)v, __ATOMIC_RELEASE);
}

void free_intf(void *p)
{
    qk_heap_free(qk_datapath_heap, p);
}

// Empties a set: its records go to the deferred-free service.
void intfset_reset(qk_l3_intfset &s, uint32_t app)
{
    // The count drops first, so that a scan starting now finds no active slot. The loop then
    // covers the whole array rather than the old count, because deleted records behind the active
    // ones must be freed too.
    st(s.num_intf, 0);
    for (qk_l3_intf *&slot : s.intf) {
        qk_l3_intf *r = ld(slot);
        st(slot, (qk_l3_intf *)nullptr);
        // Freed only after the slot is null, so no new reader can pick up the pointer while the
        // free is pending.
        if (r)
            qk_dp_defer_free(r, free_intf);
    }
    st(s.app_id, app);
}

void qk_l3_global_init(void)
{
    for (uint32_t i = 0; i <= QK_L3_MAX_APPS; i++) {
        qk_l3_client &c = qk_l3_table[i];
        st(c.in_use, 0);
        st(c.rcv_cb, (qk_l3_recv_fn) nullptr);
        st(c.port, 0);
        st(c.app_id, 0);
        intfset_reset(qk_l3_intfset_table[i], 0);
    }
    st(qk_l3_num_intfs, 0);
}

bool app_ok(uint32_t app)
{
    return app >= 1 && app <= QK_L3_MAX_APPS;
}

// 1 when the LTL is an active interface of some client.
bool is_client_intf(uint32_t ltl)
{
    // Count and slot are loaded separately, and a client may exit in between; hence the null test
    // on a slot that the count calls active.
    for (qk_l3_intfset &s : qk_l3_intfset_table) {
        const uint32_t n = ld(s.num_intf);
        for (uint32_t i = 0; i < n && i < QK_L3_MAX_INTFS; i++) {
            const qk_l3_intf *r = ld(s.intf[i]);
            if (r && ld(r->ltl) == ltl)
                return true;
        }
    }
    return false;
}

}  // namespace

uint32_t qk_l3_mod_init(qk_l3_recv_fn callback, uint16_t port)
{
    if (!callback) {
        L3_LOG(QKDEBUG_DEBUG, "sfl3: NULL cb while registration\n");
        return QK_L3_EINVAL;
    }
    if (port == 0) {
        L3_LOG(QKDEBUG_DEBUG, "sfl3: Invalid port id\n");
        return QK_L3_EINVAL;
    }
    // Ids only grow: the new one lies above the last handed out, and exit does not lower
    // qk_next_appid.
    if (qk_next_appid + 1 >= QK_L3_MAX_APPS + 1) {
        L3_LOG(QKDEBUG_LOG, "L3MODULE_INTERNAL_ERR %s: Max number of clients for L3 module reached\n", __func__);
        return QK_L3_EFULL;
    }
    // With no client registered, all tables and the interface total start again from empty.
    if (qk_current_users == 0)
        qk_l3_global_init();
    uint32_t app = qk_next_appid + 1;
    while (app <= QK_L3_MAX_APPS && ld(qk_l3_table[app].in_use) == 1)
        app++;
    if (app > QK_L3_MAX_APPS) {
        qk_next_appid = QK_L3_MAX_APPS;
        return QK_L3_EFULL;
    }
    qk_next_appid = app;
    qk_l3_client &c = qk_l3_table[app];
    st(c.app_id, app);
    st(c.port, port);
    st(c.rcv_cb, callback);
    // Stored after port and callback, so a frame that sees the client in use also finds both.
    st(c.in_use, 1);
    __atomic_add_fetch(&qk_current_users, 1, __ATOMIC_ACQ_REL);
    intfset_reset(qk_l3_intfset_table[app], app);
    return app;
}

void qk_l3_mod_exit(uint32_t app)
{
    if (!app_ok(app) || ld(qk_l3_table[app].in_use) != 1) {
        L3_LOG(QKDEBUG_LOG, "L3MODULE_INV_ARGS %s: app %u not registered\n", __func__, app);
        return;
    }
    qk_l3_client &c = qk_l3_table[app];
    // New frames stop matching here. One that has already passed the test may still load the
    // callback, and finds either the old one or null.
    st(c.in_use, 0);
    st(c.rcv_cb, (qk_l3_recv_fn) nullptr);
    st(c.port, 0);
    st(c.app_id, 0);
    __atomic_sub_fetch(&qk_current_users, 1, __ATOMIC_ACQ_REL);
    qk_l3_intfset &s = qk_l3_intfset_table[app];
    // Read before the reset below, which sets this count to zero.
    const uint32_t active = ld(s.num_intf);
    uint32_t n = ld(qk_l3_num_intfs);
    st(qk_l3_num_intfs, n >= active ? n - active : 0);
    intfset_reset(s, 0);
}

// Asserts nothing despite its name: it returns a code, and the callers here go on only when that
// is 0.
uint32_t qk_l3_appid_assert(uint32_t app)
{
    return app_ok(app) && ld(qk_l3_table[app].in_use) == 1 ? (uint32_t)QK_L3_OK : (uint32_t)QK_L3_EBADAPP;
}

// Both results are nonzero, so a caller must compare with 1; a plain truth test would take "not
// found" for a match.
uint32_t qk_l3_is_registered_port(uint32_t port)
{
    for (const qk_l3_client &c : qk_l3_table)
        if (ld(c.in_use) == 1 && ld(c.port) == port)
            return 1;
    return 0xFFFFFFFFu;
}

// The new record goes to slot num_intf, in a left-over deleted record if one is there, otherwise
// in a fresh allocation. The set is not searched for the same LTL, so adding an interface twice
// uses two slots and needs two deletes.
uint32_t qk_l3_add_intf(uint32_t app, const qk_l3_intf_rec *rec)
{
    if (!rec) {
        L3_LOG(QKDEBUG_LOG, "L3MODULE_INV_ARGS %s: Null intf info\n", __func__);
        return QK_L3_EINVAL;
    }
    if (qk_l3_appid_assert(app) != 0)
        return QK_L3_EBADAPP;
    qk_l3_intfset &s = qk_l3_intfset_table[app];
    const uint32_t n = ld(s.num_intf);
    if (n >= QK_L3_MAX_INTFS) {
        L3_LOG(QKDEBUG_LOG, "L3MODULE_INTERNAL_ERR %s: Reached max intfs for app\n", __func__);
        return QK_L3_EMAXINTF;
    }
    qk_l3_intf *r = ld(s.intf[n]);
    if (r) {
        // By the order of the slots a record at this position must be deleted; a live one means
        // that the count and the array disagree.
        if (!ld(r->deleted)) {
            QK_ASSERT_TEXT(r->deleted, "nintf->deleted");
            return 1;
        }
        L3_LOG(QKDEBUG_DEBUG, "%s reuse deleted entry\n", __func__);
    } else {
        r = static_cast<qk_l3_intf *>(qk_heap_alloc(qk_datapath_heap, sizeof(qk_l3_intf)));
        if (!r) {
            L3_LOG(QKDEBUG_LOG, "L3MODULE_NO_MEM %s: Failed to alloc intf\n", __func__);
            return QK_L3_ENOMEM;
        }
        memset(r, 0, sizeof *r);
    }
    st(r->ltl, rec->ltl);
    st(r->ip, rec->ip);
    st(r->deleted, 0);
    // The slot is filled before the count grows, so a reader that sees n + 1 finds a complete
    // record behind it.
    st(s.intf[n], r);
    st(s.num_intf, n + 1);
    __atomic_add_fetch(&qk_l3_num_intfs, 1, __ATOMIC_ACQ_REL);
    return QK_L3_OK;
}

// Only the LTL identifies the record; rec->ip is not compared. The last active record moves into
// the gap so that the active slots stay contiguous. With three interfaces, deleting slot 0 puts
// slot 2's record there, parks the deleted one in slot 2 and leaves a count of 2; the next add
// then takes slot 2.
uint32_t qk_l3_del_intf(uint32_t app, const qk_l3_intf_rec *rec)
{
    if (!rec) {
        L3_LOG(QKDEBUG_LOG, "L3MODULE_INV_ARGS %s: Null intf info\n", __func__);
        return QK_L3_EINVAL;
    }
    if (qk_l3_appid_assert(app) != 0)
        return QK_L3_EBADAPP;
    qk_l3_intfset &s = qk_l3_intfset_table[app];
    const uint32_t n = ld(s.num_intf);
    for (uint32_t i = 0; i < n && i < QK_L3_MAX_INTFS; i++) {
        qk_l3_intf *r = ld(s.intf[i]);
        if (!r) {
            L3_LOG(QKDEBUG_LOG, "L3MODULE_INTERNAL_ERR %s: Null entry %d, num_intf %d\n", __func__, (int)i, (int)n);
            continue;
        }
        if (ld(r->ltl) != rec->ltl)
            continue;
        // The record stays allocated in the last active slot for the next add.
        st(s.intf[i], ld(s.intf[n - 1]));
        st(s.intf[n - 1], r);
        st(r->deleted, 1);
        // Until this store a frame can still pick the deleted record from the last slot. That is
        // harmless to memory, since the record is parked and not freed.
        st(s.num_intf, n - 1);
        L3_LOG(QKDEBUG_DEBUG, "Appid: %d num_intf: %d\n", (int)app, (int)(n - 1));
        uint32_t total = ld(qk_l3_num_intfs);
        if (total > 0)
            __atomic_sub_fetch(&qk_l3_num_intfs, 1, __ATOMIC_ACQ_REL);
        return QK_L3_OK;
    }
    L3_LOG(QKDEBUG_LOG, "L3MODULE_INTERNAL_MSG %s: intf doesnt exist for app\n", __func__);
    return QK_L3_ENOTFOUND;
}

// The client's registration is not tested: after exit the set is empty, and the answer is
// QK_L3_ENOINTF.
uint32_t qk_l3_get_first_intf(uint32_t app, qk_l3_intf_rec *rec)
{
    if (!rec || !app_ok(app))
        return QK_L3_ENOINTF;
    qk_l3_intfset &s = qk_l3_intfset_table[app];
    const uint32_t n = ld(s.num_intf);
    for (uint32_t i = 0; i < n && i < QK_L3_MAX_INTFS; i++) {
        const qk_l3_intf *r = ld(s.intf[i]);
        if (r) {
            rec->ltl = ld(r->ltl);
            rec->ip = ld(r->ip);
            return QK_L3_OK;
        }
    }
    L3_LOG(QKDEBUG_DEBUG, "sfl3: no active interface\n");
    return QK_L3_ENOINTF;
}

uint32_t qk_l3_get_num_intf(uint32_t app)
{
    return app <= QK_L3_MAX_APPS ? ld(qk_l3_intfset_table[app].num_intf) : 0;
}

uint32_t qk_l3_num_active_intfs(void)
{
    return ld(qk_l3_num_intfs);
}

// Hashes the source MAC to an active slot, so the frames of one sender keep to one interface while
// the set stays the same. Adding or deleting an interface can move a sender: hash 10 picks slot 2
// of four, but slot 1 of three.
uint32_t qk_l3_get_act_intf(uint32_t app, const uint8_t *smac, qk_l3_intf_rec *out)
{
    const uint32_t n = app <= QK_L3_MAX_APPS ? ld(qk_l3_intfset_table[app].num_intf) : 0;
    // Must come before h % n, which would divide by zero.
    if (n == 0) {
        L3_LOG(QKDEBUG_DEBUG, "%s: No active intf interfaces\n", __func__);
        if (out)
            *out = {};
        return QK_L3_ENOINTF;
    }
    // The hash takes an 8-byte key: two zero bytes, then the six of the MAC.
    uint8_t k[8] = {0, 0};
    memcpy(k + 2, smac, 6);
    uint64_t key;
    memcpy(&key, k, 8);
    const uint32_t h = qk_compute_hash_value(&key);
    const qk_l3_intf *r = ld(qk_l3_intfset_table[app].intf[h % n]);
    // The slot can be null although n was not, when the client exits between the two loads.
    if (!r || !out) {
        L3_LOG(QKDEBUG_DEBUG, "%s: Null check failure.\n", __func__);
        return QK_L3_ENOINTF;
    }
    out->ltl = ld(r->ltl);
    out->ip = ld(r->ip);
    char text[20];
    snprintf_mac_address(text, sizeof text, smac);
    L3_LOG(QKDEBUG_DEBUG, "%s: For SMAC %s: Calculated hash %d LTL %d IP 0x%x\n", __func__, text, (int)h,
           (int)out->ltl, out->ip);
    return QK_L3_OK;
}

void qk_l3_enable_stage(qk_packet_context *ctx)
{
    // Any registered client sets the bit, with or without interfaces; the stage itself tests for
    // those.
    if (ctx && ld(qk_current_users) != 0)
        ctx->stage_mask |= 1ull << QK_L3_STAGE;
}

namespace {

// A frame while a client interface exists: to its client when it is one the
// client takes.
[[gnu::noinline]] uint32_t l3_decap_receive(qk_packet_context *ctx)
{
    if (!is_client_intf(ctx->dest_ltl))
        return QK_STAGE_CONTINUE;
    if (ctx->rx_type != QK_RX_IPV4)
        return QK_STAGE_CONTINUE;
    // ip_proto may be read only once this succeeds; l4_dport below needs its own request.
    if (!qk_packet_require_fields(ctx, QK_HF_IP_PROTO)) {
        L3_LOG(QKDEBUG_PACKET, "%s: Couldn't parse IP protocol for ltl %d\n", __func__, (int)ctx->dest_ltl);
        return QK_STAGE_CONTINUE;
    }
    const uint8_t proto = ctx->ip_proto;
    if (proto == 17) {
        if (!qk_packet_require_fields(ctx, QK_HF_L4_DPORT)) {
            L3_LOG(QKDEBUG_PACKET, "%s: Couldn't parse L4 DPort for ltl %d proto %d\n", __func__,
                   (int)ctx->dest_ltl, (int)proto);
            return QK_STAGE_CONTINUE;
        }
        if (qk_l3_is_registered_port(ctx->l4_dport) != 1) {
            L3_LOG(QKDEBUG_PACKET, "%s:LIL: UDP port %d not registered\n", __func__, (int)ctx->l4_dport);
            return QK_STAGE_CONTINUE;
        }
    } else if (proto != 1) {
        return QK_STAGE_CONTINUE;
    }
    L3_LOG(QKDEBUG_DEBUG, "%s: Checking packet from LTL %d for decap, proto[%d]\n", __func__, (int)ctx->src_ltl,
           (int)proto);
    // Set before the callback runs, and also when the client turns out to have left in the
    // meantime.
    ctx->modified = 1;
    for (qk_l3_client &c : qk_l3_table) {
        if (ld(c.in_use) != 1)
            continue;
        if (proto == 17 && ld(c.port) != ctx->l4_dport)
            continue;
        // Loaded once into a local, so that the pointer tested is the pointer called even if exit
        // clears the field meanwhile.
        qk_l3_recv_fn cb = ld(c.rcv_cb);
        if (cb)
            cb(ctx);
        // One client at most gets the frame, even if its callback was null.
        break;
    }
    return QK_STAGE_CONTINUE;
}

}  // namespace

// Without client interfaces (mostly) the stage saves no registers.
uint32_t qk_l3_decap_receive_stage(qk_packet_context *ctx)
{
    if (!ctx)
        return QK_STAGE_DROP;
    if (ld(qk_l3_num_intfs) == 0)
        return QK_STAGE_CONTINUE;
    return l3_decap_receive(ctx);
}

void qk_l3_print_pkt_hdr(qk_packet_context *ctx)
{
    if (!ctx)
        return;
    char sa[20], da[20];
    snprintf_mac_address(sa, sizeof sa, ctx->sa);
    snprintf_mac_address(da, sizeof da, ctx->da);
    L3_LOG(QKDEBUG_PACKET, "sfl3: SrcLTL 0x%x DstLTL 0x%x : SrcMAC %s DstMAC %s\n", ctx->src_ltl, ctx->dest_ltl, sa,
           da);
    L3_LOG(QKDEBUG_PACKET, "sfl3: SrcIP:%s DstIP:%s\n", ip_print_addr(ctx->ip_sa), ip_print_addr(ctx->ip_da));
}

uint32_t qk_l3_init(void)
{
    qk_sched_register_stage(QK_L3_STAGE, "L3 Mod Decap-Rcv", qk_l3_decap_receive_stage, nullptr, nullptr);
    return 0;
}

// Takes only the stage off. Clients and their records remain until each calls qk_l3_mod_exit.
void qk_l3_exit(void)
{
    qk_sched_deregister_stage(QK_L3_STAGE, qk_l3_decap_receive_stage, nullptr, nullptr);
}
