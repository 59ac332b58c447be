// The PACL tables: four tables of per-port entries, each with the ACL
// bindings of a port per direction under a read-write lock; the install and
// uninstall of a binding with the port's stage bits, decode masks and flow
// masks; and the table operations 308, 309, 366, 367, 368 and 370.
#include <cstring>

#include "acl/qk_acl.h"
#include "acl/qk_acl_table.h"
#include "platform/qk_platform_nop.h"
#include "porttable/qk_port_entry.h"

// Binds ACLs to ports and unbinds them. An install takes a reference on the ACL, links a binding
// record into the entry chosen by table and ltl, then raises the parse, flow and stage bits of the
// port. An uninstall unlinks and frees the record, lowers the bits and gives the reference back.
// qk_acl_init_pacl_tbl_entry has to run first, since the table lock calls refuse to work until
// qk_pacl_locks_ready is set. Switching the lookup table recomputes the stage bits from the
// bindings of the new table.
uint8_t g_pacl_table_id = 1;
uint32_t qk_acl_lookup_tbl_id;
// One flag serves all entries; while it is 0 the table lock functions touch no lock.
uint8_t qk_pacl_locks_ready;
// Indexed by table, then by ltl. In each entry, slot 0 of list, lock and held is ingress and slot
// 1 is egress, which is why lists are reached with direction - 1.
qk_pacl_tbl_entry_t qk_acl_pinst_table[QK_PACL_TABLES][QK_PACL_LTLS];

namespace {

// These helpers change port bits in one atomic step, so a thread that changes other bits of the
// same word at the same moment loses nothing. Plain reads and writes would allow that loss.
void port_or64(uint64_t *f, uint64_t v) { __atomic_fetch_or(f, v, __ATOMIC_RELEASE); }
void port_and64(uint64_t *f, uint64_t v) { __atomic_fetch_and(f, v, __ATOMIC_RELEASE); }
void port_or32(uint32_t *f, uint32_t v) { __atomic_fetch_or(f, v, __ATOMIC_RELEASE); }
void port_and32(uint32_t *f, uint32_t v) { __atomic_fetch_and(f, v, __ATOMIC_RELEASE); }

// Releases an entry lock this part holds, reporting a second release.
void qk_pacl_unlock(qk_pacl_tbl_entry_t *e, uint8_t dir, const char *fn, int line)
{
    if (qk_write_unlock_pacl_table(e, dir, 0, qk_pacl_locks_ready) == -1)
        ACL_LOG(QKDEBUG_ERROR, "%s [%d]: An attempt to unlock an already unlocked lock is prevented", fn, line);
}

}  // namespace

qk_pacl_tbl_entry_t *qk_pacl_entry(uint32_t tbl_id, uint32_t ltl)
{
    if (tbl_id >= QK_PACL_TABLES || ltl >= QK_PACL_LTLS)
        return nullptr;
    return &qk_acl_pinst_table[tbl_id][ltl];
}

// Prepares one port in all the tables. An ltl out of range is ignored with result 0; a list that
// cannot be created returns 1 before the ready flag is set.
uint32_t qk_acl_init_pacl_tbl_entry(uint32_t ltl)
{
    if (ltl >= QK_PACL_LTLS)
        return 0;
    for (uint32_t t = 0; t < QK_PACL_TABLES; t++) {
        qk_pacl_tbl_entry_t *e = &qk_acl_pinst_table[t][ltl];
        if (!qk_list_create(&e->list[0], 0, "QK PACL Ingress", 0)) {
            ACL_LOG(QKDEBUG_DEBUG, "%s: Error in creating pacl list for ingress", __func__);
            return 1;
        }
        if (!qk_list_create(&e->list[1], 0, "QK PACL Egress", 0)) {
            ACL_LOG(QKDEBUG_DEBUG, "%s: Error in creating pacl list for egress", __func__);
            return 1;
        }
        qk_rwlock_init(&e->lock[0], 5);
        qk_rwlock_init(&e->lock[1], 5);
        e->held[0] = e->held[1] = 0;
    }
    // The flag is raised last, after the lists and locks of this port exist in every table.
    __atomic_store_n(&qk_pacl_locks_ready, 1, __ATOMIC_RELEASE);
    return 0;
}

uint32_t qk_acl_destroy_pacl_tbl_entry(uint32_t ltl)
{
    // Lowered before anything is torn down, so new lock attempts are turned away before the locks
    // are destroyed.
    __atomic_store_n(&qk_pacl_locks_ready, 0, __ATOMIC_RELEASE);
    if (ltl >= QK_PACL_LTLS) {
        for (uint32_t t = 0; t < QK_PACL_TABLES; t++)
            ACL_LOG(QKDEBUG_ERROR, "qkacl: Couldn't get pacl table entry");
        return 0;
    }
    for (uint32_t t = 0; t < QK_PACL_TABLES; t++) {
        qk_pacl_tbl_entry_t *e = &qk_acl_pinst_table[t][ltl];
        for (uint32_t d = 0; d < 2; d++) {
            // The head is read afresh on each pass, and the record is unlinked before it is freed
            // because its list link lies inside the record itself.
            while (qklist_element *el = e->list[d].head) {
                auto *p = static_cast<qk_pacl_t *>(el->data);
                qk_list_remove_default(&e->list[d], el, p);
                qk_acl_free_mem(p);
            }
            qk_list_destroy(&e->list[d]);
        }
        qk_rwlock_destroy(&e->lock[0]);
        qk_rwlock_destroy(&e->lock[1]);
    }
    return 0;
}

// A false result means no lock was taken, so the caller must neither touch the list nor unlock.
// Any direction other than QK_ACL_DIR_IN selects the egress lock.
bool qk_write_lock_pacl_table(qk_pacl_tbl_entry_t *e, uint8_t dir, uint32_t, uint8_t ready)
{
    if (!ready)
        return false;
    uint32_t d = dir == QK_ACL_DIR_IN ? 0 : 1;
    qk_write_lock(&e->lock[d]);
    // Set only once the lock is owned, so it tells the unlock function that there is something to
    // release.
    e->held[d] = 1;
    return true;
}

int qk_write_unlock_pacl_table(qk_pacl_tbl_entry_t *e, uint8_t dir, uint32_t, uint8_t ready)
{
    if (!ready)
        return 0;
    uint32_t d = dir == QK_ACL_DIR_IN ? 0 : 1;
    // A second release is refused with -1 and leaves the lock itself alone.
    if (!e->held[d])
        return -1;
    // Cleared while the lock is still owned. After the unlock another writer could already have
    // set it to 1, and clearing it then would make that writer's own release fail.
    e->held[d] = 0;
    qk_write_unlock(&e->lock[d]);
    return 0;
}

// Returns the first binding of a protocol in one direction. A result of 0 does not mean it was
// found: callers must test *out, which is null on a miss. No lock is taken here, so a caller that
// goes on to change the list must already hold the entry lock.
uint32_t qk_get_pacl(qk_pacl_tbl_entry_t *e, uint8_t proto, uint8_t dir, qk_pacl_t **out)
{
    *out = nullptr;
    if (!e)
        return 2;
    if (dir != QK_ACL_DIR_IN && dir != QK_ACL_DIR_OUT)
        return 0;
    if (!e->list[dir - 1].head) {
        ACL_LOG(QKDEBUG_DEBUG, "%s: Error in getting head from pacl list", __func__);
        return 0;
    }
    for (qklist_element *el = e->list[dir - 1].head; el; el = el->next) {
        auto *p = static_cast<qk_pacl_t *>(el->data);
        if (p && p->protocol == proto) {
            *out = p;
            return 0;
        }
    }
    ACL_LOG(QKDEBUG_DEBUG, "%s: Error in getting next element from pacl list", __func__);
    return 0;
}

// Values 1 to 3 pass through unchanged; anything else is logged and becomes 0.
uint8_t qk_get_flow_ltl_direction(uint8_t dir)
{
    if (dir >= 1 && dir <= 3)
        return dir;
    ACL_LOG(QKDEBUG_ERROR, "%s Invalid ACL direction %d", __func__, dir);
    return 0;
}

// Decides from the dimension map which flow mask an install asks for. Columns 6 to 15 count for
// IPv4 and 10 to 19 for IPv6: a map of 0, 1, 7 gives true for IPv4 at the third entry but false
// for IPv6. A MAC ACL gives false whatever its map holds. The function reads the global ACL slot
// without locking, so the install calls it under the ACL lock.
bool qk_acl_is_l4_configured(uint32_t acl_id, uint8_t proto)
{
    if (acl_id >= QK_ACL_MAX || !qk_acls[acl_id] || !qk_acls[acl_id]->trie)
        return false;
    const hcuts_trie_t *t = qk_acls[acl_id]->trie;
    if (t->num_dims > 19 || !t->dim_map)
        return false;
    for (uint32_t i = 0; i < t->num_dims; i++) {
        uint16_t c = t->dim_map[i];
        ACL_LOG(QKDEBUG_DEBUG, "%s: protocol %d hcuts_dim_map[%d]=%d", __func__, proto, i, c);
        if ((proto == QK_ACL_PROTO_IPV4 && c >= 6 && c <= 15) || (proto == QK_ACL_PROTO_IPV6 && c >= 10 && c <= 19))
            return true;
    }
    ACL_LOG(QKDEBUG_DEBUG, "%s: Nothing matched, so returning false", __func__);
    return false;
}

// The ACL reference comes first, then the list entry, then the port bits, so a failure before the
// bits are touched has only the record and the reference to undo. pinst is only read and stays
// with the caller.
uint32_t qk_port_install_pacl(uint8_t tbl_id, uint32_t ltl, qk_acl_pinst_t *pinst, qk_pacl_t *pacl)
{
    // The record is the install's from here: freed on every failure.
    if (!pinst || !pacl || pinst->acl_id >= QK_ACL_MAX) {
        qk_acl_free_mem(pacl);
        return 4;
    }
    // An early test that avoids the write lock for an empty slot. Its pointer is not relied on
    // later: the slot is read again under the lock.
    qk_acl_t *acl = __atomic_load_n(&qk_acls[pinst->acl_id], __ATOMIC_ACQUIRE);
    if (!acl) {
        ACL_LOG(QKDEBUG_ERROR, "Install PACL tbl_id %u failed (acl-struct is NULL) for acl_id %u ltl %u", tbl_id,
                pinst->acl_id, ltl);
        qk_acl_free_mem(pacl);
        return 4;
    }
    // The record is read under its lock: a commit may replace it (the
    // procfs install runs beside the agent's sessions).
    uint32_t st = 0;
    acl = qk_write_lock_acl(pinst->acl_id, &st);
    if (!acl) {
        // The slot can have become empty since the first test; the lock is released on this path
        // too, provided the locks exist.
        if (qk_acl_locks_created())
            qk_write_unlock_acl(pinst->acl_id, &st);
        ACL_LOG(QKDEBUG_ERROR, "Unable to access write lock ");
        qk_acl_free_mem(pacl);
        return QK_ACL_EINVAL;
    }
    // The protocol, the statistics id and the l4 answer are all taken while the lock is held,
    // because the ACL may be replaced as soon as it is released.
    uint8_t proto = acl->protocol;
    pacl->stat_id = (uint16_t)acl->stat_id;
    ACL_LOG(QKDEBUG_DEBUG, "%s: assigning stats id %d, num_stats_ent %d", __func__, pacl->stat_id, num_stats_ent);
    bool l4 = qk_acl_is_l4_configured(pinst->acl_id, proto);
    // Counted before the binding becomes visible in a list, so a linked record has its reference
    // from the start. The copy in refs lets the log line run after the unlock without reading acl
    // again.
    acl->ref_cnt++;
    uint32_t refs = acl->ref_cnt;
    qk_write_unlock_acl(pinst->acl_id, &st);
    ACL_LOG(QKDEBUG_DEBUG, "%s: Reference count %d for acl id %d", __func__, refs, pinst->acl_id);
    pacl->acl_id = pinst->acl_id;
    pacl->direction = pinst->direction;
    pacl->protocol = proto;
    // Every failure from here on gives the reference back.
    uint32_t rc = 0;
    qk_pacl_tbl_entry_t *e = qk_pacl_entry(tbl_id, ltl);
    // In this chain an arm is tried only if the tests before it passed. A bad entry or direction
    // is caught first, since the direction becomes an array index further down.
    if (!e || (pinst->direction != QK_ACL_DIR_IN && pinst->direction != QK_ACL_DIR_OUT)) {
        ACL_LOG(QKDEBUG_ERROR, "Retrieving PACL Table Entry failed  for ltl %u:", ltl);
        rc = 1;
    } else if (!qk_write_lock_pacl_table(e, pinst->direction, 0, qk_pacl_locks_ready)) {
        ACL_LOG(QKDEBUG_DEBUG, "%s:%d Trying to access uninitialized pacl table locks", __func__, __LINE__);
        rc = 1;
    } else if (!qk_get_ltl_port_entry_valid(ltl)) {
        // From this arm on the entry lock is held, so each remaining arm, including the successful
        // one, has to release it.
        qk_pacl_unlock(e, pinst->direction, __func__, __LINE__);
        ACL_LOG(QKDEBUG_ERROR, "Install PACL tbl_id %u acl_id %u failed invalid ltl %u", tbl_id, pinst->acl_id, ltl);
        rc = 4;
    } else if (!qk_list_enqueue_default(&e->list[pinst->direction - 1], &pacl->link, pacl)) {
        ACL_LOG(QKDEBUG_ERROR, "qkacl: Error in enqueing pacl to pacl list");
        qk_pacl_unlock(e, pinst->direction, __func__, __LINE__);
        rc = 1;
    } else {
        qk_pacl_unlock(e, pinst->direction, __func__, __LINE__);
    }
    // No failing arm leaves the record in a list, so it can be freed without unlinking. An invalid
    // ltl, for example, ends here with rc 4 and the reference count back at its earlier value.
    if (rc != 0) {
        qk_acl_free_mem(pacl);
        qk_free_acl_ab(0, pinst->acl_id);
        return rc;
    }
    qk_port_entry_t *port = qk_get_ltl_port_entry_valid(ltl);
    uint8_t fdir = qk_get_flow_ltl_direction(pinst->direction);
    // IPv4 and IPv6 raise the three low parse bits (7), MAC only the lowest. The flow mask depends
    // on l4: an IPv4 ACL whose map contains column 7 asks for 8, one without such a column for 2.
    switch (proto) {
    case QK_ACL_PROTO_IPV4:
        port_or32(&port->parse_flags, 7);
        port_or32(&port->egress_flags, 7);
        qk_offload_set_feat_fmask(ltl, 1, fdir, l4 ? 8 : 2);
        break;
    case QK_ACL_PROTO_IPV6:
        port_or32(&port->parse_flags, 7);
        port_or32(&port->egress_flags, 7);
        qk_offload_set_feat_fmask(ltl, 2, fdir, l4 ? 16 : 4);
        break;
    case QK_ACL_PROTO_MAC:
        port_or32(&port->parse_flags, 1);
        port_or32(&port->egress_flags, 1);
        qk_offload_set_feat_fmask(ltl, 0, fdir, 1);
        break;
    default: ACL_LOG(QKDEBUG_ERROR, "%s unsupported protocol", __func__); break;
    }
    // The ingress stage bit lives in stage_mask but the egress bit lives in flags; the uninstall
    // and the table switch have to use the same pairing.
    if (pinst->direction == QK_ACL_DIR_IN)
        port_or64(&port->stage_mask, 1ull << QK_STAGE_INGRESS_ACL);
    else
        port_or64(&port->flags, 1ull << QK_STAGE_EGRESS_ACL);
    qk_platform_fastpath_del_ltl(ltl, pinst->direction);
    ACL_LOG(QKDEBUG_DEBUG, "%s: Install PACL tbl_id %u acl_id %u ltl %u succeeded ", __func__, tbl_id, pinst->acl_id,
            ltl);
    return 0;
}

// Undoes one install. A nonzero result leaves pinst with the caller, while the completed path at
// the end frees it, so the caller must not use it after that.
uint32_t qk_port_uninstall_pacl_ab(uint8_t tbl_id, uint32_t ltl, qk_acl_pinst_t *pinst, uint8_t port_lock_held)
{
    if (!pinst || pinst->acl_id >= QK_ACL_MAX)
        return 4;
    uint32_t st = 0;
    qk_acl_t *acl = qk_read_lock_acl(pinst->acl_id, &st);
    // Copied under the read lock because the protocol later selects both the record and the masks.
    // After the unlock, acl is only compared with null.
    uint8_t proto = acl ? acl->protocol : 0;
    qk_read_unlock_acl(pinst->acl_id, &st);
    if (!acl) {
        ACL_LOG(QKDEBUG_ERROR, "qkacl: Uninstall PACL tbl_id %u failed (qk_acls[acl_id] is NULL) for acl_id %u ltl %u",
                tbl_id, pinst->acl_id, ltl);
        return 4;
    }
    uint8_t dir = pinst->direction;
    qk_pacl_tbl_entry_t *e = qk_pacl_entry(tbl_id, ltl);
    if (!e || (dir != QK_ACL_DIR_IN && dir != QK_ACL_DIR_OUT)) {
        ACL_LOG(QKDEBUG_ERROR, "Retrieving PACL Table Entry failed  for ltl %u:", ltl);
        return 4;
    }
    if (!qk_write_lock_pacl_table(e, dir, 0, qk_pacl_locks_ready)) {
        ACL_LOG(QKDEBUG_DEBUG, "%s:%d Trying to access uninitialized pacl table locks", __func__, __LINE__);
        return 0;
    }
    qk_pacl_t *pacl = nullptr;
    // The search goes by protocol and direction and does not compare the ACL id, so it relies on a
    // port having one binding for each such pair in a table.
    qk_get_pacl(e, proto, dir, &pacl);
    if (!pacl) {
        ACL_LOG(QKDEBUG_ERROR, "Retrieving PACL Table Entry failed  for ltl %u:", ltl);
        qk_pacl_unlock(e, dir, __func__, __LINE__);
        return 1;
    }
    ACL_LOG(QKDEBUG_DEBUG, "remove pacl here");
    if (!qk_list_remove_default(&e->list[dir - 1], &pacl->link, pacl)) {
        ACL_LOG(QKDEBUG_ERROR, "Removing PACL Table Entry failed  for ltl %u:", ltl);
        qk_pacl_unlock(e, dir, __func__, __LINE__);
        return 1;
    }
    // The stage bit is shared by all protocols of a direction, so it may go only when the list is
    // empty of them. With IPv4 and MAC bound on ingress, removing IPv4 leaves the MAC record and
    // the bit stays.
    bool clear_stage = true;
    for (qklist_element *el = e->list[dir - 1].head; el; el = el->next)
        if (el->data && static_cast<qk_pacl_t *>(el->data)->direction == dir)
            clear_stage = false;
    // Released before the port lock is taken, so the two locks are never held together in this
    // function.
    qk_pacl_unlock(e, dir, __func__, __LINE__);
    // A lookup that began before the removal may still read the record
    // until the entry lock was released above.
    ACL_LOG(QKDEBUG_DEBUG, "qkacl:%d Freeing pacl", __LINE__);
    qk_acl_free_mem(pacl);
    qk_port_entry_t *port = qk_get_ltl_port_entry_valid(ltl);
    // The record is already freed here, but the ACL reference and pinst are not. The nonzero
    // result leaves them to the caller, as qk_cleanup_pacl_table handles them.
    if (!port) {
        ACL_LOG(QKDEBUG_ERROR, "qkacl: Uninstall PACL tbl_id %u acl_id %u failed invalid ltl %u", tbl_id,
                pinst->acl_id, ltl);
        return 4;
    }
    if (clear_stage)
        ACL_LOG(QKDEBUG_DEBUG, "%s: is_clear_stage = %d", __func__, 1);
    else
        ACL_LOG(QKDEBUG_DEBUG, "Not clearing stage bit");
    // Without the port's lock (never made, or held by the module's stop
    // that called here) the port's masks stay as they are.
    if (!port->entry_lock_created || (port_lock_held && port->entry_lock_held)) {
        ACL_LOG(QKDEBUG_ERROR, "%s [%d]: write locked, ", __func__, __LINE__);
    } else {
        qk_write_lock(&port->entry_lock);
        // Marks the port lock as taken; the test above reads this mark when the caller says it
        // holds the lock itself.
        port->entry_lock_held = 1;
        if (clear_stage) {
            if (dir == QK_ACL_DIR_IN) {
                port_and64(&port->stage_mask, ~(1ull << QK_STAGE_INGRESS_ACL));
                ACL_LOG(QKDEBUG_DEBUG, "%s:%d In ACLCOMP_INGRESS- after clear", __func__, __LINE__);
            } else {
                port_and64(&port->flags, ~(1ull << QK_STAGE_EGRESS_ACL));
                ACL_LOG(QKDEBUG_DEBUG, "%s: In ACLCOMP_EGRESS- after clear", __func__);
            }
            qk_platform_fastpath_del_ltl(ltl, dir);
        }
        uint8_t fdir = qk_get_flow_ltl_direction(dir);
        switch (proto) {
        case QK_ACL_PROTO_IPV4:
            ACL_LOG(QKDEBUG_DEBUG, "%s: In IPV4 protocol", __func__);
            // Only the bit of value 4 is dropped: 7 becomes 3, so the lowest bit, which a MAC
            // install also sets, survives.
            port_and32(&port->parse_flags, ~4u);
            ACL_LOG(QKDEBUG_DEBUG, "%s:%d In IPV4 protocol after clear ingress parse", __func__, __LINE__);
            port_and32(&port->egress_flags, ~4u);
            // The feature number has to equal the one used by the install: 0 for MAC, 1 for IPv4,
            // 2 for IPv6.
            qk_offload_clear_feat_fmask(ltl, 1, fdir);
            ACL_LOG(QKDEBUG_DEBUG, "%s: In IPV4 protocol after clear egress parse", __func__);
            break;
        case QK_ACL_PROTO_IPV6:
            port_and32(&port->parse_flags, ~4u);
            port_and32(&port->egress_flags, ~4u);
            qk_offload_clear_feat_fmask(ltl, 2, fdir);
            break;
        case QK_ACL_PROTO_MAC:
            ACL_LOG(QKDEBUG_DEBUG, "%s: In L2 protocol", __func__);
            port_and32(&port->parse_flags, ~7u);
            port_and32(&port->egress_flags, ~7u);
            qk_offload_clear_feat_fmask(ltl, 0, fdir);
            break;
        default: ACL_LOG(QKDEBUG_ERROR, "%s unsupported protocol", __func__); break;
        }
        ACL_LOG(QKDEBUG_ERROR, "%s [%d]: write unlocked, ", __func__, __LINE__);
        if (port->entry_lock_held) {
            // The mark is cleared before the unlock, so it cannot wipe out the mark of the next
            // owner.
            port->entry_lock_held = 0;
            qk_write_unlock(&port->entry_lock);
        } else {
            ACL_LOG(QKDEBUG_ERROR, "%s [%d]: An attempt to unlock an already unlocked lock is prevented", __func__,
                    __LINE__);
        }
    }
    // Also reached when the port masks were left alone, because the binding is gone either way.
    // The ACL id is read from pinst, so this has to come before pinst is freed.
    qk_free_acl_ab(0, pinst->acl_id);
    ACL_LOG(QKDEBUG_DEBUG, "qkacl:%d Freeing pinst", __LINE__);
    qk_acl_free_mem(pinst);
    ACL_LOG(QKDEBUG_DEBUG, "%s: Uninstall PACL succeeded", __func__);
    return 0;
}

// ---- Operations ----

uint32_t qk_get_num_acl_pinsts(uint32_t tbl, void *buf)
{
    if (!buf || tbl > 3)
        return 2;
    // The count is a snapshot: installs may change it once the lock is released, which is why
    // qk_acl_get_pinst_info checks the size again.
    qk_acl_pinsts_lock();
    uint32_t n = qk_int32_list_count(&qk_installed_pacls[tbl]);
    qk_acl_pinsts_unlock();
    memcpy(buf, &n, 4);
    return 0;
}

uint32_t qk_acl_get_pinst_info(uint32_t tbl, void *buf, uint32_t *len)
{
    if (!buf || !len || tbl > 3)
        return 2;
    qk_int32_list_t *l = &qk_installed_pacls[tbl];
    qk_acl_pinsts_lock();
    uint32_t n = qk_int32_list_count(l);
    // The buffer must fit the current count exactly. If the caller counted 3 and a fourth binding
    // was added since, the call returns 1 and the caller has to ask for the count again.
    if (*len != n * sizeof(qk_acl_pinst_t)) {
        qk_acl_pinsts_unlock();
        return 1;
    }
    uint32_t i = 0;
    // Keys are followed from 0 until the search returns 0; the test of i keeps the copies within
    // the size checked above.
    for (uint32_t key = qk_int32_list_find_next(l, 0); key && i < n; key = qk_int32_list_find_next(l, key)) {
        qk_acl_pinst_t *p = nullptr;
        // A key without data is skipped without leaving a gap, so i counts copied records and the
        // returned length can be smaller than the one passed in: 3 keys with one empty yield two
        // records.
        if (qk_int32_list_get_data(l, key, &p) == 1 && p)
            memcpy(static_cast<uint8_t *>(buf) + i++ * sizeof *p, p, sizeof *p);
    }
    qk_acl_pinsts_unlock();
    *len = i * (uint32_t)sizeof(qk_acl_pinst_t);
    return 0;
}

uint32_t qk_acl_get_lookup_table(uint32_t, void *buf)
{
    if (!buf)
        return 2;
    memcpy(buf, &qk_acl_lookup_tbl_id, 4);
    return 0;
}

uint32_t qk_cleanup_pacl_table(uint32_t tbl)
{
    // Sessions are aborted before the table id is checked and before the list lock is taken, so a
    // call with an invalid id ends them too.
    qk_acl_abort_all_sessions();
    if (tbl > 3) {
        ACL_LOG(QKDEBUG_ERROR, "qkacl: Invalid tbl id %d", tbl);
        return 2;
    }
    ACL_LOG(QKDEBUG_DEBUG, "%s: Deleting installed pacls", __func__);
    qk_int32_list_t *l = &qk_installed_pacls[tbl];
    uint32_t rc = 0;
    qk_acl_pinsts_lock();
    // The walk continues from the key, not from the record, so it goes on after the record has
    // been freed; the list itself is emptied only after the loop.
    for (uint32_t key = qk_int32_list_find_next(l, 0); key; key = qk_int32_list_find_next(l, key)) {
        qk_acl_pinst_t *p = nullptr;
        if (qk_int32_list_get_data(l, key, &p) != 1 || !p)
            continue;
        // Saved beforehand because a completed uninstall frees p.
        uint32_t acl_id = p->acl_id;
        rc = qk_port_uninstall_pacl_ab((uint8_t)tbl, p->ltl, p, 0);
        // A failed uninstall left the ACL reference and the record behind, so both are released
        // here before the list forgets them.
        if (rc != 0) {
            qk_free_acl(acl_id);
            qk_acl_free_mem(p);
        }
    }
    // Destroying and recreating the list leaves it empty and ready for new installs; the counter
    // is reset under the same lock so that the two agree.
    qk_int32_list_destroy(l);
    qk_num_installed_pacls[tbl] = 0;
    qk_int32_list_create_data(l, 8, qk_ptrs);
    qk_acl_pinsts_unlock();
    return rc;
}

uint32_t qk_acl_print_pacl_info(uint32_t ltl)
{
    ACL_LOG(QKDEBUG_DEBUG, "%s: Pacl info for LTL %d", __func__, ltl);
    // Table 0 is not printed; the loop begins at 1. An ltl out of range already fails at the first
    // table and returns 4.
    for (uint32_t t = 1; t < QK_PACL_TABLES; t++) {
        ACL_LOG(QKDEBUG_DEBUG, "%s: Table %d", __func__, t);
        ACL_LOG(QKDEBUG_DEBUG, "%s: -----------------------", __func__);
        ACL_LOG(QKDEBUG_DEBUG, "%s: LTL   Acl-id\tDir", __func__);
        qk_pacl_tbl_entry_t *e = qk_pacl_entry(t, ltl);
        if (!e) {
            ACL_LOG(QKDEBUG_ERROR, "Retrieving PACL Table Entry failed  for ltl %u:", ltl);
            return 4;
        }
        for (uint32_t d = 0; d < 2; d++)
            for (qklist_element *el = e->list[d].head; el; el = el->next) {
                auto *p = static_cast<qk_pacl_t *>(el->data);
                if (p)
                    ACL_LOG(QKDEBUG_DEBUG, "%s: %3d %7d %8d", __func__, ltl, p->acl_id, p->direction);
                else
                    ACL_LOG(QKDEBUG_DEBUG, "%s: tmp pacl is NULL", __func__);
            }
    }
    return 0;
}

// Works as a compare and switch: buf carries the table id the caller believes is active, and the
// change happens only if that is still true. A mismatch also returns 0, so the caller must read
// the lookup id to know the outcome.
uint32_t qk_acl_switch_pinst_table(uint32_t new_tbl, void *buf)
{
    if (!buf)
        return 2;
    uint32_t old;
    memcpy(&old, buf, 4);
    // The value 255 is a reset to table 0, not a table id. It is honoured only when the id in buf
    // is 0 and otherwise leaves everything as it is.
    if (new_tbl == 255) {
        if (old != 0) {
            ACL_LOG(QKDEBUG_DEBUG, "%s: old_tbl_id is not 0, don't reset", __func__);
            return 0;
        }
        ACL_LOG(QKDEBUG_DEBUG, "%s: Setting table id to 0", __func__);
        qk_acl_lookup_tbl_id = 0;
        return 0;
    }
    if (new_tbl > 3 || old > 3)
        return 2;
    if (old != qk_acl_lookup_tbl_id) {
        ACL_LOG(QKDEBUG_ERROR, "qkacl: Old tbl id mismatch old %u lookup %u", old, qk_acl_lookup_tbl_id);
        return 0;
    }
    ACL_LOG(QKDEBUG_DEBUG, "%s: Setting new table id to %d", __func__, new_tbl);
    qk_acl_lookup_tbl_id = new_tbl;
    // Without a port table the new id still stands, but there are no port bits to bring into line.
    if (!qk_port_table())
        return 0;
    for (uint32_t ltl = 0; ltl < QK_PACL_LTLS; ltl++) {
        qk_port_entry_t *port = qk_get_ltl_port_entry_valid(ltl);
        if (!port)
            continue;
        // Both stage bits are rebuilt from the new table alone. A port with an ingress binding in
        // table 1 and none in table 2 loses its ingress bit on a switch from 1 to 2, and regains
        // it on the way back.
        qk_pacl_tbl_entry_t *e = &qk_acl_pinst_table[new_tbl][ltl];
        // One record at the head is enough, whatever its protocol, since the bit only says that
        // the direction has some binding.
        if (e->list[0].head && e->list[0].head->data)
            port_or64(&port->stage_mask, 1ull << QK_STAGE_INGRESS_ACL);
        else
            port_and64(&port->stage_mask, ~(1ull << QK_STAGE_INGRESS_ACL));
        if (e->list[1].head && e->list[1].head->data)
            port_or64(&port->flags, 1ull << QK_STAGE_EGRESS_ACL);
        else
            port_and64(&port->flags, ~(1ull << QK_STAGE_EGRESS_ACL));
    }
    return 0;
}
