// The flow manager's life: the start that builds every table, pool, lock
// and the flow timer wheel in one pass, the staged teardown, each flow's
// idle timer and its expiry, the marking, removal and freeing of flows, the
// flow time-outs and the two clearing operations.
#include <cstring>
#include <initializer_list>

#include "platform/qk_platform_pkt.h"
#include "platform/qk_platform_vmk.h"
#include "qk_heap.h"
#include "qk_log.h"
#include "qk_mempool.h"
#include "qkdebug_flags.h"
#include "service/qk_sdp.h"
#include "service/qk_skein.h"
#include "service/qk_vns_flow.h"

#define FMAPI_LOG(level, ...) QK_LOG(qk_debug_print_skeinfmapi, (level), __VA_ARGS__)

vns_fm_t vns_fm;
uint32_t vns_flow_timeouts[8];
uint64_t vns_flow_cbinfo[4];
uint32_t vns_emb_flow_count;

namespace {

// Frees the service fragments a flow still holds (their partners never came
// back) with the list elements that hold them.
void free_held_frags(vns_flowentry_t *fe)
{
    for (auto *e = static_cast<vns_fraglist_t *>(fe->frag_list); e;) {
        vns_fraglist_t *next = e->next;
        for (uint32_t i = 0; i < e->count && i < VNS_FRAGS_PERLIST; i++) {
            if (e->ent[i].pkt)
                qk_platform_free_packet(static_cast<qk_platform_pkt_t>(e->ent[i].pkt));
            e->ent[i].pkt = nullptr;
        }
        qk_mempool_free(vns_fm.frag_pool, e);
        e = next;
    }
    fe->frag_list = nullptr;
    fe->frags_held = 0;
}

void *fm_alloc(uint32_t size, void *cookie)
{
    return qk_heap_alloc_internal(static_cast<qk_heap_t *>(cookie), size, "vns_fm_alloc", __LINE__);
}
void fm_release(void *block, void *cookie)
{
    qk_heap_free(static_cast<qk_heap_t *>(cookie), block);
}

// The lock heaps hold their lock arrays and the allocator's record of them.
constexpr uint32_t HTLOCK_HEAP = VNS_HT_LOCKS * sizeof(qk_spinlock_t) + 4096;
constexpr uint32_t CTLOCK_HEAP = VNS_CT_LOCKS * sizeof(qk_spinlock_t) + 4096;

const uint32_t DEFAULT_TIMEOUTS[8] = {4000, 120000, 4000, 0, 0, 4000, 4000, 4000};

int32_t fail(uint32_t code, const char *msg)
{
    FM_LOG(QKDEBUG_ERROR, msg, code);
    vns_flow_graceful_exit(code);
    return -1;
}

template <typename T> T *table_alloc(qk_heap_t *h, uint32_t n)
{
    return static_cast<T *>(qk_heap_alloc_zero(h, n * (uint32_t)sizeof(T)));
}

qk_mempool_t *pool(const char *name, uint32_t size, uint32_t max, uint32_t prealloc)
{
    qk_mempool_t *p = qk_mempool_create(name, size);
    if (!p)
        return nullptr;
    if (qk_mempool_set_max(p, max) != 0 || qk_mempool_prealloc(p, prealloc) != 0) {
        qk_mempool_destroy(p);
        return nullptr;
    }
    return p;
}

void *zeroed(qk_mempool_t *p, uint32_t size)
{
    return qk_mempool_alloc_zero(p, size);
}

void destroy_locks(qk_spinlock_t *&locks, uint32_t n, qk_heap_t *&heap)
{
    if (locks) {
        for (uint32_t i = 0; i < n; i++)
            qk_spin_lock_destroy(&locks[i]);
        qk_heap_free(heap, locks);
        locks = nullptr;
    }
    if (heap) {
        qk_heap_destroy(heap, 1);
        heap = nullptr;
    }
}

template <typename T> void release_objects(T **table, uint32_t n, qk_mempool_t *p)
{
    if (!table || !p)
        return;
    for (uint32_t i = 0; i < n; i++) {
        if (table[i])
            qk_mempool_free(p, table[i]);
        table[i] = nullptr;
    }
}

template <typename T> void free_block(qk_heap_t *h, T *&p)
{
    if (p && h)
        qk_heap_free(h, p);
    p = nullptr;
}

void destroy_pool(qk_mempool_t *&p)
{
    if (p)
        qk_mempool_destroy(p);
    p = nullptr;
}

// The first item of the teardown list (1 the wheel ... 13 the heaps) that a
// stage code releases: the item of the step that failed with that code, so
// that what the step built before it failed goes too; 0 for no stage's code
// (and for 2, where nothing was built).
uint32_t teardown_entry(uint32_t code)
{
    switch (code) {
    case 24: return 1;
    case 15: return 2;
    case 23: return 3;
    case 22: return 4;
    case 17: return 5;
    case 16:
    case 134: return 6;
    case 13:
    case 21: return 7;
    case 12:
    case 11: return 8;
    case 10:
    case 20: return 9;
    case 9: return 10;
    case 8:
    case 19: return 11;
    case 7:
    case 18: return 12;
    case 6:
    case 5:
    case 4:
    case 3: return 13;
    default: return 0;
    }
}

uint32_t slot_index(uint32_t slot)
{
    return slot >> 10;
}

}  // namespace

void vns_callrec_init(vns_flow_callrec_t *cr, uint16_t vsn)
{
    memset(cr, 0, sizeof *cr);
    cr->vsn = vsn;
    cr->conn_vsn = vsn;
    cr->dp = cr->deltas;
}

void vns_callrec_settle(vns_flow_callrec_t *cr)
{
    if (cr->conn_vsn != cr->vsn)
        vns_flowstats_credit_cid(cr->conn_vsn, cr->deltas, VNS_FM_STATS);
    if (cr->vsn < VNS_FM_NODES) {
        qk_spin_lock(qk_vns_sdp_stripe(cr->vsn));
        vns_flowstats_update_locked(cr->vsn, 0, cr->deltas, VNS_FM_STATS);
        qk_spin_unlock(qk_vns_sdp_stripe(cr->vsn));
    }
}

void vns_flowstats_credit_cid(uint16_t vsn, uint8_t *deltas, uint32_t)
{
    if (vsn >= VNS_FM_NODES || !vns_fm.stats[vsn])
        return;
    qk_spin_lock(qk_vns_sdp_stripe(vsn));
    vns_fm.stats[vsn]->c[17] += deltas[17];
    qk_spin_unlock(qk_vns_sdp_stripe(vsn));
    deltas[17] = 0;
}

int32_t vns_flow_init(const uint64_t *callbacks)
{
    memset(vns_flow_cbinfo, 0, sizeof vns_flow_cbinfo);
    if (callbacks)
        memcpy(vns_flow_cbinfo, callbacks, sizeof vns_flow_cbinfo);
    memset(&vns_fm, 0, sizeof vns_fm);
    vns_emb_flow_count = 0;
    const char *heap_msg = "VNS-SDP: FM Heap Creaet failed 0x%x\n";
    const char *table_msg = "VNS-SDP: FM Table Create failed 0x%x\n";
    if (!(vns_fm.ht_heap = qk_heap_create("vns-ht", 2297976, 2297976)))
        return fail(2, heap_msg);
    if (!(vns_fm.ft_heap = qk_heap_create("vns-ft", 1708152, 1708152)))
        return fail(3, heap_msg);
    if (!(vns_fm.ct_heap = qk_heap_create("vns-ct", 856184, 856184)))
        return fail(4, heap_msg);
    if (!(vns_fm.tmr_heap = qk_heap_create("vns-tmr", 4880, 1082128)))
        return fail(5, heap_msg);

    if (!(vns_fm.hashtable = table_alloc<vns_flowhashbucket_t *>(vns_fm.ht_heap, VNS_BUCKETS)))
        return fail(6, table_msg);
    if (!(vns_fm.bucket_pool = pool("vns-hashbucket", sizeof(vns_flowhashbucket_t), VNS_BUCKET_POOL, VNS_BUCKET_POOL)))
        return fail(18, table_msg);
    for (uint32_t i = 0; i < VNS_BUCKETS; i++) {
        vns_fm.hashtable[i] = static_cast<vns_flowhashbucket_t *>(zeroed(vns_fm.bucket_pool, 32));
        if (!vns_fm.hashtable[i]) {
            FM_LOG(QKDEBUG_ERROR, "Flow-hash-bucket mem alloc error %d\n", (int)i);
            return fail(18, table_msg);
        }
    }
    if (!(vns_fm.chaintable = table_alloc<vns_flowhashbucket_t *>(vns_fm.ht_heap, VNS_CHAIN_BLOCKS)))
        return fail(7, table_msg);
    for (uint32_t i = 0; i < VNS_CHAIN_BLOCKS; i++) {
        vns_fm.chaintable[i] = static_cast<vns_flowhashbucket_t *>(zeroed(vns_fm.bucket_pool, 32));
        if (!vns_fm.chaintable[i]) {
            FM_LOG(QKDEBUG_ERROR, "Flow-hash-bucket mem alloc error %d\n", (int)i);
            return fail(19, table_msg);
        }
    }
    if (!(vns_fm.chain_fl = aid_fl_create((int32_t)VNS_CHAIN_BLOCKS, "vns-chaintablefl", 1, fm_alloc, vns_fm.ht_heap,
                                          fm_release, vns_fm.ht_heap)))
        return fail(8, table_msg);

    if (!(vns_fm.flowtable = table_alloc<vns_flowentry_t *>(vns_fm.ft_heap, VNS_FLOWS)))
        return fail(9, table_msg);
    if (!(vns_fm.flow_pool = pool("vns-flowentry", sizeof(vns_flowentry_t), VNS_FLOWS, VNS_FLOWS)))
        return fail(20, table_msg);
    for (uint32_t i = 0; i < VNS_FLOWS; i++) {
        vns_fm.flowtable[i] = static_cast<vns_flowentry_t *>(zeroed(vns_fm.flow_pool, sizeof(vns_flowentry_t)));
        if (!vns_fm.flowtable[i])
            FM_LOG(QKDEBUG_ERROR, "Flow-entry mem alloc error %d\n", (int)i);
    }
    if (!(vns_fm.fid_inc = table_alloc<uint8_t>(vns_fm.ft_heap, VNS_FLOWS)))
        return fail(10, table_msg);
    if (!(vns_fm.fid_fl = aid_fl_create((int32_t)VNS_FLOWS, "vns-flowtablefl", 1, fm_alloc, vns_fm.ft_heap,
                                        fm_release, vns_fm.ft_heap)))
        return fail(11, table_msg);
    aid_fl_alloc(vns_fm.fid_fl);  // index 1 is never used

    if (!(vns_fm.conntable = table_alloc<vns_connentry_t *>(vns_fm.ct_heap, VNS_CONNS)))
        return fail(12, table_msg);
    if (!(vns_fm.conn_pool = pool("vns-connentry", sizeof(vns_connentry_t), VNS_CONNS, VNS_CONNS)))
        return fail(21, table_msg);
    for (uint32_t i = 0; i < VNS_CONNS; i++) {
        vns_fm.conntable[i] = static_cast<vns_connentry_t *>(zeroed(vns_fm.conn_pool, sizeof(vns_connentry_t)));
        if (!vns_fm.conntable[i])
            FM_LOG(QKDEBUG_ERROR, "Conn-entry mem alloc error %d\n", (int)i);
    }
    if (!(vns_fm.cid_fl = aid_fl_create((int32_t)VNS_CONNS, "vns-conntablefl", 1, fm_alloc, vns_fm.ct_heap,
                                        fm_release, vns_fm.ct_heap)))
        return fail(13, table_msg);
    if (!(vns_fm.cid_inc = table_alloc<uint8_t>(vns_fm.ct_heap, VNS_CONNS)))
        return fail(134, table_msg);

    if (!(vns_fm.frag_pool = pool("vns-frag", sizeof(vns_fraglist_t), VNS_FRAG_MAX, VNS_FRAG_PREALLOC)))
        return fail(16, "VNS-SDP: FragmentPool Create failed 0x%x\n");
    if (!(vns_fm.stats_pool = pool("vns-fmstats", sizeof(vns_flowstats_blk_t), VNS_FM_NODES, VNS_FM_NODES)))
        return fail(17, "VNS-SDP: Stats Table Create failed 0x%x\n");
    for (uint32_t i = 0; i < VNS_FM_NODES; i++) {
        vns_fm.stats[i] = static_cast<vns_flowstats_blk_t *>(zeroed(vns_fm.stats_pool, sizeof(vns_flowstats_blk_t)));
        if (!vns_fm.stats[i])
            qk_assert_bad_final("vns_flowstats_table.flowstatsblk[ii] != NULL", __FILE__, __LINE__, __func__);
    }

    const char *lock_msg = "VNS-SDP: Creaton of HT Locks failed 0x%x\n";
    if (!(vns_fm.htlock_heap = qk_heap_create("vns-htlocks", HTLOCK_HEAP, HTLOCK_HEAP)) ||
        !(vns_fm.ht_locks = table_alloc<qk_spinlock_t>(vns_fm.htlock_heap, VNS_HT_LOCKS)))
        return fail(22, lock_msg);
    for (uint32_t i = 0; i < VNS_HT_LOCKS; i++)
        if (qk_spin_lock_init(&vns_fm.ht_locks[i], VNS_HT_LOCK_RANK) != 0)
            return fail(22, lock_msg);
    if (!(vns_fm.ctlock_heap = qk_heap_create("vns-ctlocks", CTLOCK_HEAP, CTLOCK_HEAP)) ||
        !(vns_fm.ct_locks = table_alloc<qk_spinlock_t>(vns_fm.ctlock_heap, VNS_CT_LOCKS)))
        return fail(23, lock_msg);
    for (uint32_t i = 0; i < VNS_CT_LOCKS; i++)
        if (qk_spin_lock_init(&vns_fm.ct_locks[i], VNS_CT_LOCK_RANK) != 0)
            return fail(23, lock_msg);
    if (qk_spin_lock_init(&vns_fm.chain_fl_lock, VNS_FL_LOCK_RANK) != 0 ||
        qk_spin_lock_init(&vns_fm.fid_fl_lock, VNS_FL_LOCK_RANK) != 0 ||
        qk_spin_lock_init(&vns_fm.cid_fl_lock, VNS_FL_LOCK_RANK) != 0) {
        for (qk_spinlock_t *l : {&vns_fm.chain_fl_lock, &vns_fm.fid_fl_lock, &vns_fm.cid_fl_lock})
            qk_spin_lock_destroy(l);
        return fail(23, lock_msg);
    }

    vns_fm.timer = aid_timer_create(0, "vns-flow-timer", VNS_FLOWS, VNS_FLOW_SPOKES, vns_timeout_handler, fm_alloc,
                                    vns_fm.tmr_heap, fm_release, vns_fm.tmr_heap);
    if (!vns_fm.timer) {
        FM_LOG(QKDEBUG_ERROR, "VNS-SDP: Timer creation failed\n");
        vns_flow_graceful_exit(15);
        return -1;
    }
    memcpy(vns_flow_timeouts, DEFAULT_TIMEOUTS, sizeof vns_flow_timeouts);
    vns_fsm_module_init();
    vns_fm.started = 1;
    return 0;
}

void vns_flow_graceful_exit(uint32_t code)
{
    const uint32_t entry = teardown_entry(code);
    if (entry == 0)
        return;
    vns_fm.started = 0;
    // Each item releases what exists of it, in the reverse order of the
    // start-up, from the entry of the code on.
    switch (entry) {
    case 1:
        if (vns_fm.timer) {
            aid_timer_destroy(vns_fm.timer);
            vns_fm.timer = nullptr;
        }
        vns_fsm_module_fini();
        [[fallthrough]];
    case 2:
        qk_spin_lock_destroy(&vns_fm.cid_fl_lock);
        qk_spin_lock_destroy(&vns_fm.fid_fl_lock);
        qk_spin_lock_destroy(&vns_fm.chain_fl_lock);
        [[fallthrough]];
    case 3:
        destroy_locks(vns_fm.ct_locks, VNS_CT_LOCKS, vns_fm.ctlock_heap);
        [[fallthrough]];
    case 4:
        destroy_locks(vns_fm.ht_locks, VNS_HT_LOCKS, vns_fm.htlock_heap);
        [[fallthrough]];
    case 5:
        release_objects(vns_fm.stats, VNS_FM_NODES, vns_fm.stats_pool);
        destroy_pool(vns_fm.stats_pool);
        // Pieces held on flows at the stop go with them, before their pool.
        if (vns_fm.flowtable && vns_fm.frag_pool)
            for (uint32_t i = 0; i < VNS_FLOWS; i++)
                if (vns_flowentry_t *fe = vns_fm.flowtable[i])
                    free_held_frags(fe);
        destroy_pool(vns_fm.frag_pool);
        [[fallthrough]];
    case 6:
        free_block(vns_fm.ct_heap, vns_fm.cid_inc);
        free_block(vns_fm.ct_heap, vns_fm.cid_fl);
        [[fallthrough]];
    case 7:
        release_objects(vns_fm.conntable, VNS_CONNS, vns_fm.conn_pool);
        destroy_pool(vns_fm.conn_pool);
        free_block(vns_fm.ct_heap, vns_fm.conntable);
        [[fallthrough]];
    case 8:
        free_block(vns_fm.ft_heap, vns_fm.fid_fl);
        free_block(vns_fm.ft_heap, vns_fm.fid_inc);
        [[fallthrough]];
    case 9:
        release_objects(vns_fm.flowtable, VNS_FLOWS, vns_fm.flow_pool);
        destroy_pool(vns_fm.flow_pool);
        free_block(vns_fm.ft_heap, vns_fm.flowtable);
        [[fallthrough]];
    case 10:
        free_block(vns_fm.ht_heap, vns_fm.chain_fl);
        [[fallthrough]];
    case 11:
        release_objects(vns_fm.chaintable, VNS_CHAIN_BLOCKS, vns_fm.bucket_pool);
        free_block(vns_fm.ht_heap, vns_fm.chaintable);
        [[fallthrough]];
    case 12:
        release_objects(vns_fm.hashtable, VNS_BUCKETS, vns_fm.bucket_pool);
        destroy_pool(vns_fm.bucket_pool);
        free_block(vns_fm.ht_heap, vns_fm.hashtable);
        [[fallthrough]];
    default:
        for (qk_heap_t **h : {&vns_fm.tmr_heap, &vns_fm.ct_heap, &vns_fm.ft_heap, &vns_fm.ht_heap}) {
            if (*h)
                qk_heap_destroy(*h, 1);
            *h = nullptr;
        }
    }
}

// ---- Flow timers ----

uint32_t vns_flowtimer_start(vns_flowentry_t *fe, uint32_t ticks)
{
    if (!fe) {
        FM_LOG(QKDEBUG_ERROR, "Timer-start: Bad flow-entry\n");
        return 0xFFFFFFFFu;
    }
    if (!vns_fm.timer)
        return 0xFFFFFFFFu;
    aid_timer_del(vns_fm.timer, &fe->tmr_entry);
    uint32_t t;
    if (fe->tmr_entry.remaining_ticks == 0) {
        fe->last_timer_ticks = (uint16_t)ticks;
        fe->tmr_entry.remaining_ticks = (uint16_t)ticks;
        t = ticks;
    } else {
        t = (uint16_t)(fe->last_timer_ticks - fe->tmr_entry.remaining_ticks);
    }
    const uint32_t rc = aid_timer_add(vns_fm.timer, &fe->tmr_entry, t, fe->fid);
    if (rc != 0) {
        FM_LOG(QKDEBUG_DEBUG, "[%010d.%02d] Timer Add failed - err %d\n", VNS_ID(fe->fid), (int)rc);
        return 0xFFFFFFFFu;
    }
    fe->refreshes = 0;
    fe->flags |= VNS_FF_TIMER;
    return 0;
}

void vns_flowtimer_stop(vns_flowentry_t *fe)
{
    if (fe && fe->valid && vns_fm.timer)
        aid_timer_del(vns_fm.timer, &fe->tmr_entry);
}

uint32_t vns_gen_destroy_flow(vns_flowentry_t *fe, uint32_t cid)
{
    vns_flowtimer_stop(fe);
    fe->flags |= VNS_FF_DELETE;
    FM_LOG(QKDEBUG_DEBUG, "[%010d.%02d] <%010d.%02d> mark-flow-for-delete\n", VNS_ID(fe->fid), VNS_ID(cid));
    return 0;
}

uint32_t vns_any_tout_destroy(vns_flowentry_t *fe)
{
    return vns_gen_destroy_flow(fe, 0);
}

void vns_timeout_handler(aid_timer_entry_t *, uint64_t cookie)
{
    const uint32_t fid = (uint32_t)cookie;
    if (!vns_fid_valid(fid) || !vns_fm.started)
        return;
    vns_flowentry_t *fe = vns_flow_at(fid);
    if (!fe)
        return;
    vns_flow_callrec_t cr;
    vns_callrec_init(&cr, fe->vsn);
    vns_flow_note note[2];
    memset(note, 0, sizeof note);
    const uint32_t hash = fe->hash;
    vns_bucket_lock(hash);
    if (!fe->valid || fe->fid != fid) {
        vns_bucket_unlock(hash);
        return;
    }
    cr.vsn = cr.conn_vsn = fe->vsn;
    fe->flags &= ~VNS_FF_TIMER;
    if (fe->layer == 3) {
        vns_delta(cr.dp, 24);
        vns_process_flow_timeout(fe, &cr, nullptr);
    } else if (fe->layer == 4) {
        vns_delta(cr.dp, fe->proto == 6 ? 21 : fe->proto == 17 ? 22 : 23);
        vns_process_flow_timeout(fe, &cr, note);
    } else if (fe->layer == 2) {
        vns_delta(cr.dp, 25);
        FM_LOG(QKDEBUG_DEBUG, "[%010d.%02d] L%d-FLOW-TIMEOUT (%d)\n", VNS_ID(fid), 2, (int)fe->refreshes);
        if (fe->refreshes) {
            vns_flowtimer_start(fe, fe->last_timer_ticks);
        } else {
            vns_any_tout_destroy(fe);
            vns_flow_hash_delete(fe, 1, &cr);
        }
    }
    vns_bucket_unlock(hash);
    vns_callrec_settle(&cr);
    vns_notify_app(&note[0], &note[1]);
}

void vns_process_flow_timeout(vns_flowentry_t *fe, vns_flow_callrec_t *cr, vns_flow_note *notes)
{
    FM_LOG(QKDEBUG_DEBUG, "[%010d.%02d] L%d-FLOW-TIMEOUT (%d)\n", VNS_ID(fe->fid), (int)fe->layer,
           (int)fe->refreshes);
    if (fe->refreshes) {
        vns_flowtimer_start(fe, fe->last_timer_ticks);
        return;
    }
    const uint32_t cid = fe->cid;
    vns_connentry_t *ce = vns_cid_valid(cid) ? vns_conn_at(cid) : nullptr;
    if (ce) {
        vns_conn_lock(cid);
        if (ce->valid) {
            vns_conn_block_t *blk = vns_conn_block(ce, fe->index);
            if (ce->proto == 6) {
                if (fe->layer != 3) {
                    vns_fsm_crank_with_check(&blk->fsm, VNS_TCPEV_TIMEOUT, 0, ce, fe, "vns_process_flow_timeout");
                    fe->flags |= VNS_FF_NOTE;
                } else {
                    vns_any_tout_destroy(fe);
                }
            } else if (ce->proto == 17 || fe->layer == 3) {
                vns_fsm_crank_with_check(&blk->fsm, VNS_GENEV_TIMEOUT, 0, ce, fe, "vns_process_flow_timeout");
            }
        }
        vns_conn_unlock(cid);
    }
    if (fe->flags & VNS_FF_DELETE) {
        if (fe->flags & VNS_FF_FSM_FAILED)
            vns_delta(cr->dp, 32);
        if (fe->flags & VNS_FF_BAD_PROTO)
            vns_delta(cr->dp, 33);
        // The note of the flow's own index: the receiver tells the two
        // directions apart by their place in the record.
        if (notes && fe->layer == 4 && fe->proto == 6 && (fe->flags & VNS_FF_NOTE))
            vns_retrieve_tcp_notedata(fe, notes, fe->index & 1);
        const uint8_t src_first = fe->src_act[0], dst_first = fe->dst_act[0];
        const uint32_t index = fe->index & 1;
        vns_flow_hash_delete(fe, 1, cr);
        if (ce) {
            vns_conn_lock(cid);
            if (ce->valid) {
                ce->in_first[index] = src_first;
                ce->eg_first[index] = dst_first;
                ce->flags = (uint16_t)(ce->flags | (index ? VNS_CF_REL1 : VNS_CF_REL0));
                cr->conn_vsn = (uint16_t)vns_free_connentry(cid, cr->conn_vsn, cr->dp);
            }
            vns_conn_unlock(cid);
        }
    }
    fe->flags &= ~VNS_FF_NOTE;
}

// ---- Removal ----

void vns_free_flowentry(uint32_t index, uint16_t, uint8_t *deltas)
{
    vns_flowentry_t *fe = index < VNS_FLOWS ? vns_fm.flowtable[index] : nullptr;
    if (!fe)
        return;
    if (vns_fm.timer)
        aid_timer_del(vns_fm.timer, &fe->tmr_entry);
    free_held_frags(fe);
    FM_LOG(QKDEBUG_DEBUG, "[%010d.%02d] FLOW-FREE eth %d, seg %x, proto %d, 4tuple 0x%08x:%u::0x%08x:%u\n",
           VNS_ID(fe->fid), (int)fe->ethertype, fe->seg, (int)fe->proto, fe->sip, (unsigned)fe->sport, fe->dip,
           (unsigned)fe->dport);
    fe->valid = 0;
    vns_free_flowid(index, 0, deltas);
}

uint32_t vns_flow_hash_delete(vns_flowentry_t *fe, uint32_t free_it, vns_flow_callrec_t *cr)
{
    const uint32_t index = vns_id_index(fe->fid);
    vns_flowhashbucket_t *head = fe->hash < VNS_BUCKETS ? vns_fm.hashtable[fe->hash] : nullptr;
    if (!head) {
        vns_delta(cr->dp, 40);
        return 0xFFFFFFFFu;
    }
    vns_flowhashbucket_t *b = head, *prev = nullptr;
    uint32_t bid = 0;
    int32_t found = -1;
    for (uint32_t hops = 0; b && hops <= VNS_CHAIN_BLOCKS; hops++) {
        const uint32_t used = vns_bucket_used(b);
        for (uint32_t i = 0; i < used && i < 4; i++)
            if (slot_index(b->slot[i]) == index) {
                found = (int32_t)i;
                break;
            }
        if (found >= 0)
            break;
        prev = b;
        bid = vns_bucket_link(b);
        b = bid && bid < VNS_CHAIN_BLOCKS ? vns_fm.chaintable[bid] : nullptr;
    }
    if (found < 0 || !b) {
        vns_delta(cr->dp, 40);
        return 0xFFFFFFFFu;
    }
    const uint32_t used = vns_bucket_used(b);
    const uint32_t last = used - 1, i = (uint32_t)found;
    const uint32_t moved_layer = (b->slot[last] >> 8) & 3;
    b->slot[i] = (b->slot[last] & ~0xFFu) | (b->slot[i] & 0xFFu);
    b->check[i] = b->check[last];
    const uint32_t emb_last = (b->slot[0] >> (4 + last)) & 1;
    b->slot[0] &= ~(1u << (4 + i));
    b->slot[0] |= emb_last << (4 + i);
    b->slot[0] &= ~(1u << (4 + last));
    b->slot[last] = 0xFFFFFC00u | (b->slot[last] & 0xFFu);
    b->check[last] = 0;
    b->slot[0] = (b->slot[0] & ~0xFu) | (last & 0xF);
    if (vns_bucket_chaincount(head))
        head->slot[3] = (head->slot[3] & ~0xFFu) | ((vns_bucket_chaincount(head) - 1) & 0xFF);
    FM_LOG(QKDEBUG_DEBUG, "[%010d.%02d] L%d-HASH-DELETE new-entries %d\n", VNS_ID(fe->fid), (int)moved_layer + 1,
           (int)last);
    if (b != head && last == 0 && prev) {
        const uint32_t link = vns_bucket_link(b);
        prev->slot[1] = (prev->slot[1] & ~0xFFu) | (link & 0xFF);
        prev->slot[2] = (prev->slot[2] & ~0xFFu) | ((link >> 8) & 0xFF);
        memset(b, 0, sizeof *b);
        vns_free_chainhashbucket(bid);
    }
    if (free_it) {
        vns_update_flowdestroy_stats(fe, 0, cr->dp);
        vns_free_flowentry(index, cr->vsn, cr->dp);
    }
    return 0;
}

uint32_t vns_destroy_marked_flow(vns_flowentry_t *fe, vns_flow_callrec_t *cr)
{
    if (!(fe->flags & VNS_FF_DELETE))
        return 0;
    if (fe->flags & VNS_FF_FSM_FAILED)
        vns_delta(cr->dp, 32);
    if (fe->flags & VNS_FF_BAD_PROTO)
        vns_delta(cr->dp, 33);
    const uint32_t cid = fe->cid, index = fe->index & 1;
    vns_flow_hash_delete(fe, 1, cr);
    vns_connentry_t *ce = vns_cid_valid(cid) ? vns_conn_at(cid) : nullptr;
    if (ce) {
        vns_conn_lock(cid);
        if (ce->valid) {
            ce->flags = (uint16_t)(ce->flags | (index ? VNS_CF_REL1 : VNS_CF_REL0));
            cr->conn_vsn = (uint16_t)vns_free_connentry(cid, cr->conn_vsn, cr->dp);
        }
        vns_conn_unlock(cid);
    }
    return 1;
}

void vns_release_conn(uint32_t cid, vns_flow_callrec_t *cr)
{
    vns_connentry_t *ce = vns_cid_valid(cid) ? vns_conn_at(cid) : nullptr;
    if (!ce)
        return;
    vns_conn_lock(cid);
    if (ce->valid) {
        ce->flags = (uint16_t)(ce->flags | VNS_CF_REL1);
        cr->conn_vsn = (uint16_t)vns_free_connentry(cid, cr->conn_vsn, cr->dp);
    }
    vns_conn_unlock(cid);
}

// ---- Time-outs and clearing ----

void vns_set_flow_timeout(const uint16_t *s)
{
    __atomic_store_n(&vns_flow_timeouts[1], s[0] * 1000u, __ATOMIC_RELAXED);
    __atomic_store_n(&vns_flow_timeouts[2], s[1] * 1000u, __ATOMIC_RELAXED);
    __atomic_store_n(&vns_flow_timeouts[0], s[2] * 1000u, __ATOMIC_RELAXED);
    __atomic_store_n(&vns_flow_timeouts[6], s[3] * 1000u, __ATOMIC_RELAXED);
    __atomic_store_n(&vns_flow_timeouts[7], s[4] * 1000u, __ATOMIC_RELAXED);
    FMAPI_LOG(QKDEBUG_DEBUG, "New timeout values in secs - icmp:%d, tcp:%d , udp:%d, L3:%d, L2:%d \n", (int)s[2],
              (int)s[0], (int)s[1], (int)s[3], (int)s[4]);
}

uint32_t vns_clear_flowtable(void)
{
    if (!vns_fm.started)
        return 0;
    auto *work = static_cast<uint32_t *>(qk_heap_alloc(qk_vns_sdp_heap, VNS_FM_NODES * 9 * 4));
    if (!work)
        return 0;
    memset(work, 0, VNS_FM_NODES * 9 * 4);
    vns_flow_callrec_t cr;
    vns_callrec_init(&cr, 0);
    uint32_t removed_total = 0;
    for (uint32_t h = 0; h < VNS_BUCKETS; h++) {
        vns_flowhashbucket_t *head = vns_fm.hashtable[h];
        if (!head || vns_bucket_chaincount(head) == 0)
            continue;
        // The fast-path words of the bucket's flows, four a flow.
        const uint32_t total = vns_bucket_chaincount(head);
        auto *ids = static_cast<uint32_t *>(qk_heap_alloc(qk_vns_sdp_heap, total * 16));
        if (!ids)
            FMAPI_LOG(QKDEBUG_ERROR, "%s: Allocation of space failed\n", "vns_clear_flowtable");
        uint32_t nids = 0;
        vns_bucket_lock(h);
        uint32_t removed = 0;
        vns_flowhashbucket_t *b = head;
        uint32_t bid = 0;
        for (uint32_t hops = 0; b && hops <= VNS_CHAIN_BLOCKS; hops++) {
            while (vns_bucket_used(b)) {
                const uint32_t n = vns_bucket_used(b) - 1;
                const uint32_t idx = slot_index(b->slot[n]);
                b->slot[0] = (b->slot[0] & ~0xFu) | n;
                b->slot[0] &= ~(1u << (4 + n));
                b->slot[n] = 0xFFFFFC00u | (b->slot[n] & 0xFFu);
                b->check[n] = 0;
                vns_flowentry_t *fe = idx < VNS_FLOWS ? vns_fm.flowtable[idx] : nullptr;
                if (!fe || !fe->valid)
                    continue;
                memset(cr.deltas, 0, sizeof cr.deltas);
                const uint16_t vsn = fe->vsn < VNS_FM_NODES ? fe->vsn : 0;
                cr.vsn = cr.conn_vsn = vsn;
                const uint32_t index = fe->index & 1, cid = fe->cid;
                const uint8_t src_first = fe->src_act[0], dst_first = fe->dst_act[0];
                vns_update_flowdestroy_stats(fe, 0, cr.dp);
                if (ids && nids < total) {
                    memcpy(ids + 4 * nids, fe->fp_words, 16);
                    nids++;
                }
                vns_free_flowentry(idx, vsn, cr.dp);
                vns_connentry_t *ce = vns_cid_valid(cid) ? vns_conn_at(cid) : nullptr;
                if (ce) {
                    vns_conn_lock(cid);
                    if (ce->valid) {
                        ce->in_first[index] = src_first;
                        ce->eg_first[index] = dst_first;
                        ce->flags = (uint16_t)(ce->flags | (index ? VNS_CF_REL1 : VNS_CF_REL0));
                        cr.conn_vsn = (uint16_t)vns_free_connentry(cid, cr.conn_vsn, cr.dp);
                    }
                    vns_conn_unlock(cid);
                }
                uint32_t *row = work + vsn * 9;
                for (uint32_t c = 0; c < 7; c++)
                    row[c] += cr.deltas[7 + c];
                row[7] += cr.deltas[15];
                work[(cr.conn_vsn < VNS_FM_NODES ? cr.conn_vsn : vsn) * 9 + 8] += cr.deltas[17];
                removed++;
            }
            const uint32_t next = vns_bucket_link(b);
            if (b != head) {
                memset(b, 0, sizeof *b);
                vns_free_chainhashbucket(bid);
            } else {
                b->slot[1] &= ~0xFFu;
                b->slot[2] &= ~0xFFu;
            }
            bid = next;
            b = next && next < VNS_CHAIN_BLOCKS ? vns_fm.chaintable[next] : nullptr;
        }
        const uint32_t left = vns_bucket_chaincount(head) > removed ? vns_bucket_chaincount(head) - removed : 0;
        head->slot[3] = (head->slot[3] & ~0xFFu) | (left & 0xFF);
        if (left)
            FM_LOG(QKDEBUG_ERROR, "%s: bucket %p is not cleared %d\n", "vns_clear_flowtable", (void *)head,
                   (int)left);
        vns_bucket_unlock(h);
        if (ids) {
            if (nids)
                vns_del_fastpath_flows(ids, &nids);
            qk_heap_free(qk_vns_sdp_heap, ids);
        }
        removed_total += removed;
    }
    for (uint32_t n = 1; n < VNS_FM_NODES; n++) {
        if (!vns_fm.stats[n])
            continue;
        const uint32_t *row = work + n * 9;
        qk_spin_lock(qk_vns_sdp_stripe(n));
        for (uint32_t c = 0; c < 7; c++)
            vns_fm.stats[n]->c[7 + c] += row[c];
        vns_fm.stats[n]->c[15] += row[7];
        vns_fm.stats[n]->c[17] += row[8];
        qk_spin_unlock(qk_vns_sdp_stripe(n));
    }
    qk_heap_free(qk_vns_sdp_heap, work);
    FMAPI_LOG(QKDEBUG_DEBUG, "%s: %d flows removed\n", "vns_clear_flowtable", (int)removed_total);
    return removed_total;
}

int32_t vns_clear_flowstats(uint32_t vsn)
{
    if (vsn >= VNS_FM_NODES)
        return -1;
    vns_flowstats_blk_t *b = vns_fm.stats[vsn];
    if (!b)
        return 0;
    qk_spin_lock(qk_vns_sdp_stripe(vsn));
    const uint64_t g[7] = {b->c[0] - b->c[7], b->c[1] - b->c[8], b->c[2] - b->c[9], b->c[3] - b->c[10],
                           b->c[4] - b->c[11], b->c[14] - b->c[15], b->c[16] - b->c[17]};
    memset(b->c, 0, sizeof b->c);
    b->c[0] = g[0];
    b->c[1] = g[1];
    b->c[2] = g[2];
    b->c[3] = g[3];
    b->c[4] = g[4];
    b->c[14] = g[5];
    b->c[16] = g[6];
    qk_spin_unlock(qk_vns_sdp_stripe(vsn));
    return 0;
}
