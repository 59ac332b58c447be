// The SPAN session table and the VLAN map, the internal SPAN port (LTL 3),
// the SPAN VLAN, the module's start and stop, and the operations that
// create and delete sessions (99, 100, 105-107, 246, 448).
#include <cstring>

#include "monitor/qk_erspan.h"
#include "monitor/qk_monitor.h"
#include "monitor/qk_span.h"
#include "monitor/qk_span_log.h"
#include "ltl/qk_pixmtable.h"
#include "platform/qk_defer.h"
#include "pipeline/qk_stage.h"
#include "platform/qk_platform_nop.h"
#include "porttable/qk_porttable.h"
#include "porttable/qk_porttable_ops.h"
#include "qk_binheap.h"
#include "qk_hash.h"
#include "qk_heap.h"
#include "qk_mempool.h"

namespace {

// Owns the SPAN sessions from creation to release. A session sits in the span_ssns table and in a
// slot that the frame path reads, while vlan_span_ssns maps a VLAN to the numbers of the sessions
// that watch it. What frames may be reading is first unpublished and freed once they are done with
// it. The ports carry the span_vlan_src mark as long as the VLAN map holds something. qk_span_init
// builds pools, tables, port and rows in that order of need, and qk_span_do_exit takes them down
// in reverse, starting where its code says.
qk_mempool_t *span_ssn_pool;
qk_mempool_t *vlan_span_pool;
uint32_t span_vlan;

enum : uint32_t { PLATFORM_ADD = 0, PLATFORM_DELETE = 1 };

void free_list_ltl(uint32_t ltl)
{
    // 0 means no list: a field not filled yet, or an allocation that met an exhausted pool.
    if (ltl) {
        uint32_t status = 0;
        qk_pixm_list_ltl_free(ltl, &status);
    }
}

// A record that no frame could read, and its lists.
void session_free(void *obj)
{
    // Frees at once, without waiting for readers, so it is for records that were not published. It
    // also takes a half-built one, whose missing lists are still 0.
    qk_span_session *s = static_cast<qk_span_session *>(obj);
    free_list_ltl(s->dest_lltl);
    free_list_ltl(s->src_rx_vlan);
    free_list_ltl(s->src_tx_vlan);
    qk_heap_free(qk_datapath_heap, s);
}

void record_free(void *obj)
{
    qk_heap_free(qk_datapath_heap, obj);
}

// An unpublished record, once no frame can still read it: the frees wait
// for the frame path's readers here, so that its lists go back to the
// allocator on the caller's (the operations') thread, never on a frame's.
void session_retire(qk_span_session *s)
{
    // The list numbers are copied out first, because the record may already be freed when the
    // barrier returns.
    const uint32_t lists[] = {s->dest_lltl, s->src_rx_vlan, s->src_tx_vlan};
    qk_dp_defer_free(s, record_free);
    qk_dp_defer_barrier();
    for (uint32_t ltl : lists)
        free_list_ltl(ltl);
}

void vlan_list_free(void *obj)
{
    // Runs as a deferred free, after the list has left the VLAN table. The contents go before the
    // header that leads to them.
    qk_int32_list_t *l = static_cast<qk_int32_list_t *>(obj);
    qk_int32_list_destroy(l);
    qk_heap_free(qk_datapath_heap, l);
}

// A list of the dynamic pool into *ltl: false when the allocator fails (an
// exhausted pool is no failure: the list is then 0).
bool alloc_list_ltl(uint32_t *ltl, const char *fn, const char *what)
{
    *ltl = 0;
    if (qk_pixm_list_ltl_alloc(0, ltl) == 0)
        return true;
    *ltl = 0;
    QK_SPAN_LOG(QKDEBUG_ERROR, what, fn);
    return false;
}

qk_span_session *new_session(uint32_t ssn_id)
{
    auto *s = static_cast<qk_span_session *>(qk_heap_alloc(qk_datapath_heap, sizeof(qk_span_session)));
    if (!s)
        return nullptr;
    // The rest of the code relies on these zeros: no lists, no destination address, no resolved
    // MAC and no filter.
    memset(s, 0, sizeof *s);
    s->ssn_id = ssn_id;
    return s;
}

int table_store(qk_span_session *s)
{
    // The table comes first, so that a failed add leaves the frame path's slot as it was. What is
    // stored is the pointer itself, hence &s and the value size of 8 given when the table was
    // created.
    if (qk_int32hash_tbl_add(span_ssns, s->ssn_id, &s) != 0)
        return -1;
    qk_span_publish_session(s->ssn_id, s);
    return 0;
}

// Unpublished from the table and the frame path's slot.
void table_remove(uint32_t ssn_id)
{
    // The reverse of table_store: the frame path loses sight of the record first. The caller still
    // owns the record and must retire it.
    qk_span_publish_session(ssn_id, nullptr);
    qk_int32hash_tbl_remove(span_ssns, ssn_id);
}

bool leaf_mode(void)
{
    return qk_porttable_card_mode() == 2;
}

void vlan_mark_all(uint8_t mark)
{
    // The release store lets a reader that acquires the mark also see the map change made before
    // it.
    for (uint32_t ltl = 0; ltl < QK_PORT_TABLE_ENTRIES; ltl++)
        if (qk_port_entry_t *e = qk_get_ltl_port_entry(ltl))
            __atomic_store_n(&e->span_vlan_src, mark, __ATOMIC_RELEASE);
}

// Whether the VLAN map holds any VLAN.
bool vlan_map_empty(void)
{
    if (!vlan_span_ssns)
        return true;
    // A bucket is itself a list with VLANs as keys, so a single non-empty bucket settles the
    // answer.
    for (uint32_t b = 0; b < vlan_span_ssns->count; b++)
        if (qk_int32_list_count(&vlan_span_ssns->buckets[b]))
            return false;
    return true;
}

// Takes a session number out of every VLAN's list (a session deleted).
void vlan_map_drop_session(uint32_t ssn_id)
{
    // With VLAN 10 watched by sessions {1, 2} and VLAN 20 by {1}, dropping session 1 leaves 10
    // with {2} and takes 20 out of the table with its list. The port marks stay, as VLAN 10 still
    // needs them.
    for (uint32_t b = 0; b < vlan_span_ssns->count; b++) {
        qk_int32_list_t *bucket = &vlan_span_ssns->buckets[b];
        // VLAN 0 first: the walk starts above it. Taking a VLAN out does not
        // move the walk, which asks for the next key above.
        bool first = true;
        for (uint32_t v = 0; first || v; v = qk_int32_list_find_next(bucket, v)) {
            bool zero = first;
            first = false;
            if (zero && !qk_int32_list_find(bucket, 0))
                continue;
            qk_int32_list_t *l = nullptr;
            if (!qk_int32_list_get_data(bucket, v, &l) || !l) {
                QK_SPAN_LOG(QKDEBUG_DEBUG, "No list for vlan - %d", (int)v);
                continue;
            }
            if (qk_int32_list_remove(l, ssn_id) == 0)
                QK_SPAN_LOG(QKDEBUG_DEBUG, "Removed ssn %d from vlan %d", (int)ssn_id, (int)v);
            if (qk_int32_list_count(l) == 0) {
                // Out of the table before the deferred free, so that no new reader can find a list
                // that is waiting to be freed.
                qk_int32hash_tbl_remove(vlan_span_ssns, v);
                qk_dp_defer_free(l, vlan_list_free);
                QK_SPAN_LOG(QKDEBUG_DEBUG, "Removed vlan %d entry from hashtable", (int)v);
            }
        }
    }
    if (vlan_map_empty())
        vlan_mark_all(0);
}

// The session of an operation that creates, changes or deletes one.
bool number_ok(uint32_t ssn_id, const char *fn)
{
    // QK_SPAN_MAX_SSN is itself a valid number, which is why the loops over sessions run up to and
    // including it.
    if (ssn_id > QK_SPAN_MAX_SSN) {
        QK_SPAN_LOG(QKDEBUG_LOG, "SPAN_INVALID_PARAM (%s) Invalid ssn_no, %d", fn, (int)ssn_id);
        return false;
    }
    return true;
}

}  // namespace

uint32_t qk_span_vlan_map_add(uint32_t vlan, uint32_t ssn_id, const char *fn)
{
    // A VLAN already in the map has its list and the ports have their marks, so adding the number
    // is enough.
    if (qk_int32_list_t *l = qk_span_get_vlan_ssns(vlan)) {
        qk_int32_list_add(l, ssn_id);
        return 0;
    }
    auto *l = static_cast<qk_int32_list_t *>(qk_heap_alloc(qk_datapath_heap, sizeof(qk_int32_list_t)));
    if (!l) {
        QK_SPAN_LOG(QKDEBUG_ERROR, "%s: Alloc of new ssn list failed ", fn);
        return 1;
    }
    memset(l, 0, sizeof *l);
    // The list gets its first session before the table gets the list, because a frame may look it
    // up as soon as it is there. If a step fails, the table does not hold the list, and it can be
    // freed below without waiting for readers.
    if (qk_int32_list_create_data(l, 0, nullptr) != 0 || qk_int32_list_add(l, ssn_id) != 0 ||
        qk_int32hash_tbl_add(vlan_span_ssns, vlan, &l) != 0) {
        QK_SPAN_LOG(QKDEBUG_ERROR, "%s: Adding vlan span ssn to hashtable failed", fn);
        qk_int32_list_destroy(l);
        qk_heap_free(qk_datapath_heap, l);
        return 1;
    }
    QK_SPAN_LOG(QKDEBUG_DEBUG, "(%s) vlan (%d) span ssn added, hw_ssn_id = %d ", fn, (int)vlan, (int)ssn_id);
    // Every port asks about the frame's VLAN from now on.
    vlan_mark_all(1);
    return 0;
}

void qk_span_vlan_map_remove(uint32_t vlan, uint32_t ssn_id)
{
    qk_int32_list_t *l = qk_span_get_vlan_ssns(vlan);
    if (!l) {
        QK_SPAN_LOG(QKDEBUG_ERROR, "%s: No vlan(%d) span ssn in hashtable", __func__, (int)vlan);
        return;
    }
    qk_int32_list_remove(l, ssn_id);
    // The last session of a VLAN takes the VLAN's entry along. An empty list left behind would
    // keep the map non-empty and the ports marked.
    if (qk_int32_list_count(l) == 0) {
        qk_int32hash_tbl_remove(vlan_span_ssns, vlan);
        qk_dp_defer_free(l, vlan_list_free);
        // Other VLANs may still be watched, so the marks are cleared only when the whole map is
        // empty.
        if (vlan_map_empty())
            vlan_mark_all(0);
    }
}

// ---- Operations ----

uint32_t qk_add_span_data(uint32_t, void *buf)
{
    const char *fn = __func__;
    if (!buf) {
        QK_SPAN_LOG(QKDEBUG_LOG, "SPAN_NULL_PARAM (%s) Cannot add NULL SPAN data", fn);
        return QK_SPAN_INVALID;
    }
    qk_span_ssn_data d;
    // Copied by bytes, since the buffer comes with no promise of alignment; the checks and the
    // uses below then see the same values.
    memcpy(&d, buf, sizeof d);
    QK_SPAN_LOG(QKDEBUG_DEBUG, "(%s) Adding LOCAL SPAN data, ssn_id = %d ", fn, (int)d.ssn_id);
    if (!number_ok(d.ssn_id, fn))
        return QK_SPAN_INVALID;
    if (d.ssn_type != QK_SPAN_TYPE_LOCAL) {
        QK_SPAN_LOG(QKDEBUG_LOG, "SPAN_INVALID_PARAM (%s) Invalid ssn_type, %d", fn, (int)d.ssn_id);
        return QK_SPAN_INVALID;
    }
    QK_SPAN_LOG(QKDEBUG_DEBUG, "%s:Allocating new span session", fn);
    qk_span_session *s = new_session(d.ssn_id);
    if (!s) {
        QK_SPAN_LOG(QKDEBUG_ERROR, "%s: Alloc of new ssn failed ", fn);
        return QK_SPAN_FAIL;
    }
    // The chain stops at the first failure, and session_free copes with the lists not reached, as
    // they are still 0.
    if (!alloc_list_ltl(&s->dest_lltl, fn, "%s: Creating ltl dest list failed") ||
        !alloc_list_ltl(&s->src_rx_vlan, fn, "%s: Creating src rx vlan list failed") ||
        !alloc_list_ltl(&s->src_tx_vlan, fn, "%s: Creating src tx vlan list failed")) {
        session_free(s);
        return QK_SPAN_FAIL;
    }
    // A number in use: the record it replaces leaves with its lists once
    // no frame can still read it.
    qk_span_session *old = qk_span_get_session(d.ssn_id);
    // The new record takes the number over before the old one is retired, so the slot goes
    // straight from one to the other. The old record had to be looked up before this call, which
    // replaces it.
    if (table_store(s) != 0) {
        QK_SPAN_LOG(QKDEBUG_ERROR, "%s: Adding span ssn to hashtable failed", fn);
        session_free(s);
        return QK_SPAN_FAIL;
    }
    if (old)
        session_retire(old);
    QK_SPAN_LOG(QKDEBUG_DEBUG, "(%s) Local SPAN data added, hw_ssn_id = %d ", fn, (int)d.ssn_id);
    // A local session does not send from the ERSPAN interface, so none is passed.
    if (qk_platform_span_session_config(d.ssn_id, s, nullptr, PLATFORM_ADD) != 0) {
        QK_SPAN_LOG(QKDEBUG_ERROR, "%s: Adding Local SPAN session_id %d to platform", fn, (int)d.ssn_id);
        // Frames can see the record by now. It has to be unpublished and retired, where the
        // failures above could use session_free.
        table_remove(d.ssn_id);
        session_retire(s);
        return QK_SPAN_FAIL;
    }
    return QK_SPAN_OK;
}

uint32_t qk_add_erspan_data(uint32_t, void *buf)
{
    const char *fn = __func__;
    if (!buf) {
        QK_SPAN_LOG(QKDEBUG_LOG, "SPAN_NULL_PARAM (%s) Cannot add NULL SPAN data", fn);
        return QK_SPAN_INVALID;
    }
    qk_span_ssn_data d;
    memcpy(&d, buf, sizeof d);
    QK_SPAN_LOG(QKDEBUG_DEBUG, "(%s) Adding ERSPAN data hw_ssn_id = %d", fn, (int)d.ssn_id);
    if (!number_ok(d.ssn_id, fn))
        return QK_SPAN_INVALID;
    if (d.ssn_type != QK_SPAN_TYPE_ERSPAN) {
        QK_SPAN_LOG(QKDEBUG_LOG, "SPAN_INVALID_PARAM (%s) Cannot handle LOCAL SPAN data here, hw_ssn_id %d", fn,
                    (int)d.ssn_id);
        return QK_SPAN_INVALID;
    }
    // In contrast to a local session, a number in use is not replaced: the existing record is
    // updated in place and keeps its source lists and filter.
    qk_span_session *s = qk_span_get_session(d.ssn_id);
    bool created = false;
    if (!s) {
        QK_SPAN_LOG(QKDEBUG_DEBUG, "%s:Allocating new erspan session", fn);
        s = new_session(d.ssn_id);
        if (!s) {
            QK_SPAN_LOG(QKDEBUG_ERROR, "%s: Alloc of new ssn failed ", fn);
            return QK_SPAN_FAIL;
        }
        // No destination list is made, since an ERSPAN session sends to an address; dest_lltl
        // stays 0.
        if (!alloc_list_ltl(&s->src_rx_vlan, fn, "%s: Creating src rx vlan list failed") ||
            !alloc_list_ltl(&s->src_tx_vlan, fn, "%s: Creating src tx vlan list failed")) {
            session_free(s);
            return QK_SPAN_FAIL;
        }
        if (table_store(s) != 0) {
            QK_SPAN_LOG(QKDEBUG_ERROR, "%s: Adding span ssn to hashtable failed", fn);
            session_free(s);
            return QK_SPAN_FAIL;
        }
        // Remembered for the failure path, which takes back a session made by this call but leaves
        // one that was there before.
        created = true;
        QK_SPAN_LOG(QKDEBUG_DEBUG, "(%s) ERSPAN data added, hw_ssn_id = %d ", fn, (int)d.ssn_id);
    }
    // Address 0 in the request means "keep the present one", so the other settings can be changed
    // alone.
    if (d.dest_ip) {
        if (s->dest_ip && s->dest_ip != d.dest_ip) {
            // A new address makes the old one's MAC useless. The old ARP entry goes, and the
            // zeroed MAC forces the lookup below; otherwise frames for the new destination would
            // carry the old MAC.
            qk_span_remove_mac_ip_entry(s->dest_ip);
            memset(s->dest_mac, 0, sizeof s->dest_mac);
        }
        __atomic_store_n(&s->dest_ip, d.dest_ip, __ATOMIC_RELAXED);
        QK_SPAN_LOG(QKDEBUG_DEBUG, "(%s) Set ERSPAN Dest IP 0x%x for ssn %d", fn, (unsigned)d.dest_ip, (int)d.ssn_id);
        static const uint8_t zero[6] = {};
        // A MAC that is already known is kept. A missing one is no failure: the session is created
        // all the same, and qk_platform_update_span_ses_config looks again on a later push.
        if (memcmp(s->dest_mac, zero, 6) == 0 && qk_span_get_mac_from_ip(s->dest_ip, s->dest_mac) != 0)
            QK_SPAN_LOG(QKDEBUG_DEBUG,
                        "%s: NO MAC for the dest IP 0x%x session %d, sending create request to platform to not span",
                        fn, (unsigned)s->dest_ip, (int)d.ssn_id);
    }
    __atomic_store_n(&s->ssn_type, d.ssn_type, __ATOMIC_RELAXED);
    s->erspan_id = d.erspan_id;
    s->ttl = (uint8_t)d.ttl;
    s->ipp = (uint8_t)d.ipp;
    s->dscp = (uint8_t)d.dscp;
    s->mtu = d.mtu;
    // A header version of 0 in the request selects 2.
    s->hdrver = d.hdrver ? d.hdrver : 2;
    if (qk_platform_span_session_config(d.ssn_id, s, &span_local_xface, PLATFORM_ADD) != 0) {
        QK_SPAN_LOG(QKDEBUG_ERROR, "%s: Adding ERSPAN session_id %d to platform", fn, (int)d.ssn_id);
        if (created) {
            table_remove(d.ssn_id);
            session_retire(s);
        }
        return QK_SPAN_FAIL;
    }
    QK_SPAN_LOG(QKDEBUG_DEBUG, "(%s) ERSPAN data session %d added", fn, (int)d.ssn_id);
    return QK_SPAN_OK;
}

uint32_t qk_remove_span_data(uint32_t ssn_id)
{
    const char *fn = __func__;
    if (!number_ok(ssn_id, fn))
        return QK_SPAN_INVALID;
    qk_span_session *s = qk_span_get_session(ssn_id);
    if (!s) {
        QK_SPAN_LOG(QKDEBUG_DEBUG, "No such session exists to be deleted");
        return QK_SPAN_INVALID;
    }
    // Saved now, because the record is freed by session_retire and both values are needed after
    // it.
    uint32_t dest_ip = s->dest_ip, type = s->ssn_type;
    // Unpublished first; its lists leave with it once no frame reads it.
    table_remove(ssn_id);
    session_retire(s);
    if (!vlan_span_ssns) {
        QK_SPAN_LOG(QKDEBUG_ERROR, "vlan_span_sessions hashtable is NULL");
        return QK_SPAN_INVALID;
    }
    // Until this is done a VLAN's list may still name the deleted session. Readers have to accept
    // a number without a record, as qk_is_vlan_has_span_configured does by skipping it.
    vlan_map_drop_session(ssn_id);
    // The platform deletes by number, so neither a session nor an interface is passed.
    if (qk_platform_span_session_config(ssn_id, nullptr, nullptr, PLATFORM_DELETE) != 0) {
        QK_SPAN_LOG(QKDEBUG_ERROR, "%s: Removing SPAN session_id %d from platform", fn, (int)ssn_id);
        return QK_SPAN_FAIL;
    }
    if (type == QK_SPAN_TYPE_ERSPAN) {
        QK_SPAN_LOG(QKDEBUG_DEBUG, "(%s) Removing Dest IP %i from ssn %d", fn, (int)dest_ip, (int)ssn_id);
        // The address and type saved above are used here. A failure is logged, but the session is
        // gone and the result stays OK.
        if (qk_span_remove_mac_ip_entry(dest_ip) != 0)
            QK_SPAN_LOG(QKDEBUG_ERROR, "%s: removing MAC of the dest IP 0x%x session %d", fn, (unsigned)dest_ip,
                        (int)ssn_id);
    } else {
        QK_SPAN_LOG(QKDEBUG_DEBUG, "(%s) Removed SPAN session %d", fn, (int)ssn_id);
    }
    return QK_SPAN_OK;
}

uint32_t qk_span_cleanup(void)
{
    QK_SPAN_LOG(QKDEBUG_DEBUG, "Cleaning up sessions...");
    // Without the session table there is nothing to clean, as before the start or after the stop.
    if (!span_ssns)
        return QK_SPAN_OK;
    // Numbers without a session return QK_SPAN_INVALID, which is of no interest here.
    for (uint32_t n = 0; n <= QK_SPAN_MAX_SSN; n++)
        qk_remove_span_data(n);
    // Every list already left with its last session.
    if (vlan_span_ssns && !vlan_map_empty()) {
        // Sweeps up VLANs that still have a list after the sessions are gone. The walk takes VLAN
        // 0 by hand, as 0 also marks its end, and removing a VLAN does not disturb it, since it
        // asks for the next one above.
        for (uint32_t b = 0; b < vlan_span_ssns->count; b++) {
            qk_int32_list_t *bucket = &vlan_span_ssns->buckets[b];
            bool first = true;
            for (uint32_t v = 0; first || v; v = qk_int32_list_find_next(bucket, v)) {
                bool zero = first;
                first = false;
                if (zero && !qk_int32_list_find(bucket, 0))
                    continue;
                qk_int32_list_t *l = nullptr;
                if (qk_int32_list_get_data(bucket, v, &l) && l) {
                    qk_int32hash_tbl_remove(vlan_span_ssns, v);
                    qk_dp_defer_free(l, vlan_list_free);
                }
            }
        }
        vlan_mark_all(0);
    }
    bool leaf = leaf_mode();
    uint32_t ltl = 0;
    // 0xFFFFFFFF as prev asks for the first valid port.
    for (uint32_t prev = 0xFFFFFFFFu; qk_get_next_valid_port(prev, &ltl) == 0; prev = ltl) {
        qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
        if (ltl >= QK_PORT_TABLE_ENTRIES || !e)
            continue;
        QK_SPAN_LOG(QKDEBUG_DEBUG, "Cleaning up the port entry for ltl %d ", (int)ltl);
        __atomic_store_n(&e->is_spanning_ingress, (uint8_t)0, __ATOMIC_RELAXED);
        __atomic_store_n(&e->is_spanning_egress, (uint8_t)0, __ATOMIC_RELAXED);
        __atomic_store_n(&e->is_span_dest, (uint8_t)0, __ATOMIC_RELAXED);
        // Done in card mode 2 alone. The atomic AND clears the one stage bit and keeps changes
        // made to the others at the same time.
        if (leaf)
            __atomic_fetch_and(&e->stage_mask, ~(1ull << QK_STAGE_INGRESS_SPAN), __ATOMIC_RELAXED);
        // The direction alone is enough to empty a slot: a session number left in it matches
        // nothing without a valid direction, as in port_sources.
        for (uint32_t &d : e->span_session_dir)
            __atomic_store_n(&d, QK_SPAN_DIR_INVALID, __ATOMIC_RELAXED);
    }
    return QK_SPAN_OK;
}

uint32_t qk_get_span_vlan(uint32_t, void *buf)
{
    if (!buf) {
        QK_SPAN_LOG(QKDEBUG_LOG, "VLAN pointer is NULL (%s/%d)", __FILE__, __LINE__);
        return QK_SPAN_INVALID;
    }
    memcpy(buf, &span_vlan, 4);
    return QK_SPAN_OK;
}

uint32_t qk_set_span_vlan(uint32_t, void *buf)
{
    if (!buf) {
        QK_SPAN_LOG(QKDEBUG_LOG, "VLAN pointer is NULL (%s/%d)", __FILE__, __LINE__);
        return QK_SPAN_INVALID;
    }
    memcpy(&span_vlan, buf, 4);
    return QK_SPAN_OK;
}

uint32_t qk_get_span_mac(uint32_t, void *buf)
{
    if (!buf) {
        QK_SPAN_LOG(QKDEBUG_LOG, "mac pointer is NULL (%s/%d)", __FILE__, __LINE__);
        return QK_SPAN_INVALID;
    }
    // The MAC is that of the internal SPAN port, so there is none until qk_span_init has created
    // the port.
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(QK_SPAN_LTL);
    if (!e) {
        QK_SPAN_LOG(QKDEBUG_LOG, "SPAN_NULL_PARAM (%s) port_entry is NULL or invalid", __func__);
        return QK_SPAN_INVALID;
    }
    memcpy(buf, e->mac_addr, 6);
    return QK_SPAN_OK;
}

// ---- Start and stop ----

uint32_t qk_span_do_exit(uint32_t code)
{
    const char *fn = __func__;
    // The code tells how far the start got, and the cases fall through to undo the rest. Code 7,
    // the VLAN table not created, runs 7, 8 and 5: VLAN pool, session table, session pool. Code 2,
    // the port not created, begins one step earlier at the VLAN table; code 0 is the full stop.
    switch (code) {
    case 0:
        // Needs the port entries, the tables and the pools, so it comes before the rest.
        qk_span_cleanup();
        qk_span_rows_exit();
        [[fallthrough]];
    case 1:
    case 4: {
        uint32_t out = 0;
        if (qk_destroy_port(QK_SPAN_LTL, &out) != 0)
            QK_SPAN_LOG(QKDEBUG_ERROR, "(%s) Cannot destroy SPAN port", fn);
    }
        [[fallthrough]];
    case 2:
        qk_int32hash_tbl_destroy(vlan_span_ssns);
        __atomic_store_n(&vlan_span_ssns, nullptr, __ATOMIC_RELEASE);
        [[fallthrough]];
    case 7:
        // The pool must outlive the table that was created on it, and so goes after it; the
        // session pool below follows the same rule.
        qk_mempool_destroy(vlan_span_pool);
        vlan_span_pool = nullptr;
        [[fallthrough]];
    case 8:
        // The frame path reads the slots and not just the table, so they are emptied before the
        // table goes.
        for (uint32_t n = 0; n <= QK_SPAN_MAX_SSN; n++)
            qk_span_publish_session(n, nullptr);
        qk_int32hash_tbl_destroy(span_ssns);
        __atomic_store_n(&span_ssns, nullptr, __ATOMIC_RELEASE);
        [[fallthrough]];
    case 5:
        qk_mempool_destroy(span_ssn_pool);
        span_ssn_pool = nullptr;
        break;
    case 3:
    case 6:
        break;
    default:
        QK_SPAN_LOG(QKDEBUG_ERROR, "SPAN_EXIST_CODE_ERROR Invalid failure code %d given to %s", (int)code, fn);
        break;
    }
    // 0 comes from a full stop alone, so qk_span_init can return this result as its own failure.
    return code == 0 ? 0 : 1;
}

uint32_t qk_span_init(void)
{
    const char *fn = __func__;
    span_vlan = 0;
    // The pool is made for values of 8 bytes, the size of the pointers the table stores; the VLAN
    // pool matches its table in the same way.
    span_ssn_pool = qk_int32hash_mempool_create("SPAN_SESSION", 8);
    if (!span_ssn_pool) {
        QK_SPAN_LOG(QKDEBUG_ERROR, "%s: Allocating mempool for SPAN sessions failed", fn);
        return qk_span_do_exit(6);
    }
    qk_int32hash_tbl_t *t = qk_int32hash_tbl_create(qk_datapath_heap, QK_SPAN_SSN_BUCKETS, nullptr, 8, span_ssn_pool);
    if (!t) {
        QK_SPAN_LOG(QKDEBUG_ERROR, "%s: SPAN hash table create failed", fn);
        return qk_span_do_exit(5);
    }
    __atomic_store_n(&span_ssns, t, __ATOMIC_RELEASE);
    vlan_span_pool = qk_int32hash_mempool_create("VLAN_SPAN_MAP", 8);
    if (!vlan_span_pool) {
        QK_SPAN_LOG(QKDEBUG_ERROR, "%s: Allocating mempool for VLAN SPAN sessions failed", fn);
        return qk_span_do_exit(8);
    }
    t = qk_int32hash_tbl_create(qk_datapath_heap, QK_SPAN_VLAN_BUCKETS, nullptr, 8, vlan_span_pool);
    if (!t) {
        QK_SPAN_LOG(QKDEBUG_ERROR, "%s: VLAN SPAN hash table create failed", fn);
        return qk_span_do_exit(7);
    }
    __atomic_store_n(&vlan_span_ssns, t, __ATOMIC_RELEASE);
    QK_SPAN_LOG(QKDEBUG_DEBUG, "(%s) About to create SPAN ltl", fn);
    uint32_t type = QK_PORT_TYPE_VIRT;
    if (qk_create_port(QK_SPAN_LTL, &type) != 0) {
        QK_SPAN_LOG(QKDEBUG_ERROR, "(%s) qk_create_port() failed for SPAN LTL", fn);
        return qk_span_do_exit(2);
    }
    uint32_t up = 1;
    if (qk_set_port_admin_state(QK_SPAN_LTL, &up) != 0) {
        QK_SPAN_LOG(QKDEBUG_ERROR, "(%s) qk_set_port_admin_state() failed for SPAN LTL", fn);
        // From here on the port exists, so the code is 1, which destroys it; a failed creation
        // above gave 2.
        return qk_span_do_exit(1);
    }
    // Not fatal: the failure is logged and the start goes on.
    if (qk_span_register_arp_entry() != 0)
        QK_SPAN_LOG(QKDEBUG_ERROR, "%s: Registering SPAN with ARP failed", fn);
    qk_span_stage_register();
    qk_span_xface_reset();
    // Last, so that no operation can arrive before the tables, the port and the interface record
    // are ready. On failure the stage and the ARP entry are undone right here, because
    // qk_span_do_exit does not touch them, and code 1 skips withdrawing rows that were not
    // registered.
    if (qk_span_rows_init() != 0) {
        qk_span_stage_deregister();
        qk_span_unregister_arp_entry();
        return qk_span_do_exit(1);
    }
    return 0;
}

void qk_span_exit(void)
{
    // The frame path's stage and the ARP entry go first, before the sessions and tables behind
    // them are taken down.
    qk_span_stage_deregister();
    qk_span_unregister_arp_entry();
    qk_span_do_exit(0);
}
