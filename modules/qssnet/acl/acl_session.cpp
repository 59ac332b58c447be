// ACL configuration sessions: open (operation 85), queued adds (86) and
// replacements (88), port policy instances (89, 90), verify (109), commit
// (110) and abort (111), and the deletion of an ACL by name (87).
#include <cstring>

#include "acl/qk_acl_table.h"
#include "agent/qk_dpa_ops.h"
#include "platform/qk_platform_nop.h"
#include "porttable/qk_port_entry.h"

namespace {

// Gives null both for an id out of range and for an empty slot, so callers need a single check for
// an invalid session.
qk_acl_session_t *qk_ses(uint32_t ses_id)
{
    return ses_id < QK_ACL_SESSIONS ? qk_acl_sessions[ses_id] : nullptr;
}

// Treats the session's lists as one array that begins at add_acls_list. The 11 lists must
// therefore stay adjacent in the structure, and the count must change with them: qk_open_acl_ses
// creates and qk_cleanup_ses destroys exactly this range.
qk_int32_list_t *qk_ses_lists(qk_acl_session_t *s, uint32_t *n)
{
    *n = 11;
    return &s->add_acls_list;
}

// The session lists store an 8-byte pointer per key, and this reads it back as a T. A key that is
// not in the list gives null. The list keeps its entry, so a caller that takes ownership must also
// remove the key.
template <typename T>
T *qk_list_ptr(qk_int32_list_t *l, uint32_t key)
{
    T *p = nullptr;
    if (qk_int32_list_get_data(l, key, &p) != 1)
        return nullptr;
    return p;
}

// Builds a zeroed record from the payload: 0, or -22.
uint32_t qk_add_acl_guts(uint32_t ses_id, const qk_acl_payload_t *pl, qk_acl_t **out)
{
    // Only static ACLs can be queued. This refusal and a failed allocation return the same value.
    if (pl->acl_type != ACLIB_STATIC_ACL)
        return QK_ACL_EINVAL;
    auto *acl = static_cast<qk_acl_t *>(QK_ACL_ZALLOC(sizeof(qk_acl_t)));
    if (!acl) {
        ACL_LOG(QKDEBUG_LOG, "ACL_MALLOC_ERROR Add ACL guts ses_id %u failed cannot alloc acl_struct", ses_id);
        return QK_ACL_EINVAL;
    }
    memcpy(acl->name, pl->name, sizeof acl->name);
    acl->acl_type = pl->acl_type;
    acl->protocol = pl->protocol;
    // The lookup function is taken from the library table by type, not from the payload. The
    // record has no trie at this point, which is why early failures in the callers release it with
    // a plain qk_acl_free_mem.
    acl->lookup = qk_acl_lib[ACLIB_STATIC_ACL].lookup;
    acl->num_rules = pl->num_rules;
    acl->root_node_id = pl->root_node_id;
    *out = acl;
    return 0;
}

// A record never installed, with its trie.
void qk_acl_free_queued(qk_acl_t *acl)
{
    // Null is accepted, so a failed list lookup can be passed straight in.
    if (!acl)
        return;
    // The trie is reached through the record and has to go first.
    qk_dp_hcuts_free_acl(acl);
    qk_acl_free_mem(acl);
}

// The g2l id map's entry of a new ACL's root node: {local id, flag 0}.
// A port's forward-reference flag of a protocol (IPv4, IPv6, MAC) as it is
// cleared (0) at a commit and set (1) at a delete.
void qk_acl_log_fr_flag(const char *caller, int line, uint8_t proto, bool set)
{
    // Writes the debug line only; the flag itself is changed by the callers, which come here for
    // the egress direction.
    switch (proto) {
    case QK_ACL_PROTO_IPV4:
        if (set)
            ACL_LOG(QKDEBUG_DEBUG, "%s:%d set FR ipport to 1", caller, line);
        else
            ACL_LOG(QKDEBUG_DEBUG, "%s:%d set FR ipport to 0", caller, line);
        break;
    case QK_ACL_PROTO_IPV6:
        if (set)
            ACL_LOG(QKDEBUG_DEBUG, "%s:%d set FR ipv6 port to 1", caller, line);
        else
            ACL_LOG(QKDEBUG_DEBUG, "%s:%d set FR ipv6 port to 0", caller, line);
        break;
    case QK_ACL_PROTO_MAC:
        if (set)
            ACL_LOG(QKDEBUG_DEBUG, "%s:%d set FR macport to 1", caller, line);
        else
            ACL_LOG(QKDEBUG_DEBUG, "%s:%d set FR macport to 0", caller, line);
        break;
    default: ACL_LOG(QKDEBUG_DEBUG, "%d unknown value", proto); break;
    }
}

// A function of its own so that qk_del_acl_pinst can log inside a condition. The caller's name is
// written out because __func__ would print this helper's.
void qk_acl_log_pacl_id(const qk_pacl_t *pacl)
{
    ACL_LOG(QKDEBUG_DEBUG, "%s: pacl->acl_id %d", "qk_del_acl_pinst", pacl->acl_id);
}

// The entry is keyed by the root node id. Bytes 0 to 3 of the value hold acl_id and bytes 4 to 7
// stay zero. Without a map nothing is stored, and that is not reported as an error.
void qk_g2l_add(const char *caller, uint32_t root_node_id, uint32_t acl_id)
{
    uint8_t d[8] = {};
    memcpy(d, &acl_id, 4);
    ACL_LOG(QKDEBUG_DEBUG, "%s: acl_struct->root_node_id %d &g2l_id_map_ent %p", caller, root_node_id, (void *)d);
    if (g2l_id_map)
        qk_int32hash_tbl_add(g2l_id_map, root_node_id, d);
}

// Moves a forward reference of the committed ACL's name onto the ACL: 0,
// or 1 when a port attachment failed.
uint32_t qk_ses_resolve_fwref(uint32_t acl_id)
{
    // Must run after qk_ses_install has filled the slot, since the record is used without a null
    // check and the ports are attached by id.
    qk_acl_t *acl = qk_acls[acl_id];
    // This search goes by id, with no name; the name found in the node then leads to the forward
    // reference.
    qk_acl_name_node_t *node = qk_get_acl_id_node(nullptr, acl_id, &qk_acl_name_laclid_list);
    if (!node) {
        ACL_LOG(QKDEBUG_ERROR, "%s:%d failed to find node", __func__, __LINE__);
        return 0;
    }
    qk_acl_name_node_t *fr = qk_get_acl_id_node(node->acl_name, 0, &qk_acl_forward_ref_list);
    if (!fr) {
        ACL_LOG(QKDEBUG_DEBUG, "%s No forward reference acl node found", __func__);
        return 0;
    }
    ACL_LOG(QKDEBUG_DEBUG, "%s Forward reference acl node found acl, applying %s", __func__, node->acl_name);
    // The first pass attaches the ports and leaves the list as it is; the entries are moved in a
    // second pass. A failed attachment thus returns with the forward reference still listed.
    for (qklist_element *e = fr->ltl_list.head; e; e = e->next) {
        auto *ln = static_cast<qk_acl_ltl_node_t *>(e->data);
        for (uint8_t dir = QK_ACL_DIR_IN; dir <= QK_ACL_DIR_OUT; dir++) {
            if (!(dir == QK_ACL_DIR_IN ? ln->ingressValid : ln->egressValid))
                continue;
            ACL_LOG(QKDEBUG_DEBUG, "fr %s valid, acl_id %d, ltl %d,protocol %d",
                    dir == QK_ACL_DIR_IN ? "ingress" : "egress", acl_id, ln->ltl, acl->protocol);
            if (qk_acl_apply_to_port(acl_id, dir, ln->ltl) != 0) {
                ACL_LOG(QKDEBUG_ERROR, "%s: ERROR in apply acl to port ", __func__);
                return 1;
            }
            // The flag is dropped only after the ACL is attached, and the bound keeps the index
            // inside the per-LTL array.
            if (ln->ltl < QK_PACL_LTLS)
                __atomic_store_n(&qk_acl_fwref(dir, acl->protocol)[ln->ltl], 0, __ATOMIC_RELEASE);
            if (dir == QK_ACL_DIR_OUT)
                qk_acl_log_fr_flag(__func__, __LINE__, acl->protocol, false);
        }
    }
    // Each round takes the head and unlinks it, so the loop ends when the list is empty. Unlinking
    // comes before the enqueue because the embedded element serves both lists.
    while (qklist_element *e = fr->ltl_list.head) {
        auto *ln = static_cast<qk_acl_ltl_node_t *>(e->data);
        qk_list_remove_default(&fr->ltl_list, &ln->elem, ln);
        // Keeps one entry per LTL on the target: a port already listed there gets the directions
        // added, and the moved entry is freed.
        if (qk_acl_ltl_node_t *have = qk_get_acl_ltl_node(node, ln->ltl)) {
            have->ingressValid |= ln->ingressValid;
            have->egressValid |= ln->egressValid;
            qk_acl_free_mem(ln);
        } else if (!qk_list_enqueue_default(&node->ltl_list, &ln->elem, ln)) {
            ACL_LOG(QKDEBUG_LOG, "%s:%d adding ltlNode into list failed", __func__, __LINE__);
            qk_acl_free_mem(ln);
            return 1;
        }
    }
    // From here the ports count as attached to the ACL, and qk_del_acl will turn them back into
    // forward references.
    node->ltlListValid = 1;
    // A node that could not be unlinked is still reachable from the global list, so it is freed
    // only on success.
    if (!qk_list_remove_default(&qk_acl_forward_ref_list, &fr->elem, fr))
        ACL_LOG(QKDEBUG_ERROR, "%s:%d Failed to remove acl %s from list", __func__, __LINE__, fr->acl_name);
    else
        qk_acl_free_name_node(fr);
    return 0;
}

// Installs a queued new record in its slot. A slot that already holds an
// ACL is replaced under its write lock (the old record is released): an
// add of an installed id must not leak the installed record.
void qk_ses_install(uint32_t acl_id, qk_acl_t *acl)
{
    qk_acl_t *old = qk_acls[acl_id];
    // With an empty slot there is no old record to release, so no lock is taken. The release store
    // makes the record's fields visible before its pointer.
    if (!old) {
        __atomic_store_n(&qk_acls[acl_id], acl, __ATOMIC_RELEASE);
        return;
    }
    // The version wraps at eight bits: 255 is followed by 0.
    acl->version = (uint8_t)(old->version + 1);
    uint32_t st = 0;
    // The count moves under the lock: a procfs install may take a
    // reference meanwhile.
    qk_write_lock_acl(acl_id, &st);
    acl->ref_cnt = old->ref_cnt;
    __atomic_store_n(&qk_acls[acl_id], acl, __ATOMIC_RELEASE);
    qk_write_unlock_acl(acl_id, &st);
    // Read before the release, because the old record must not be touched after it.
    uint32_t root = old->root_node_id;
    qk_acl_release_record(old, acl_id);
    // When both records share a root node id, the map entry is written again after the release, so
    // that it leads to this acl_id whatever the release did to it.
    if (root == acl->root_node_id)
        qk_g2l_add(__func__, root, acl_id);
}

// Called after a replacement: for each installed instance of the ACL in the table, the flows of
// its port and direction are deleted, so that later packets are judged by the new rules.
void qk_acl_delete_flows(uint32_t tbl_id, uint32_t acl_id)
{
    ACL_LOG(QKDEBUG_DEBUG, "%s: called with acl_id %d , tbl_id %d", __func__, acl_id, tbl_id);
    // Checked before the lock is taken, so this early return has nothing to unlock; tbl_id indexes
    // the arrays below.
    if (tbl_id >= QK_PACL_TABLES || acl_id >= QK_ACL_MAX) {
        if (tbl_id >= QK_PACL_TABLES)
            ACL_LOG(QKDEBUG_DEBUG, "%s: Invalid tbl id %d", __func__, tbl_id);
        else
            ACL_LOG(QKDEBUG_DEBUG, " Invalid acl_id %u ", acl_id);
        ACL_LOG(QKDEBUG_DEBUG, "%s: Could not delete the flows associated with  acl_id %d", __func__, acl_id);
        return;
    }
    qk_acl_pinsts_lock();
    qk_int32_list_t *l = &qk_installed_pacls[tbl_id];
    uint32_t n = qk_num_installed_pacls[tbl_id], seen = 0;
    ACL_LOG(QKDEBUG_DEBUG, "%s: num_pinsts = %d in tbl_id %d", __func__, n, tbl_id);
    // A key of 0 marks the end of the walk, and seen stops it after the number of instances read
    // under the lock.
    for (uint32_t key = qk_int32_list_find_next(l, 0); key && seen < n; key = qk_int32_list_find_next(l, key), seen++) {
        auto *p = qk_list_ptr<qk_acl_pinst_t>(l, key);
        if (!p || p->acl_id != acl_id)
            continue;
        ACL_LOG(QKDEBUG_DEBUG, "%s: Deleting flows on ltl %d", __func__, p->ltl);
        if (p->direction >= 1 && p->direction <= 3)
            qk_platform_fastpath_del_ltl(p->ltl, p->direction);
        else {
            ACL_LOG(QKDEBUG_ERROR, "%s Invalid Direction of ACL", __func__);
            ACL_LOG(QKDEBUG_ERROR, "%s Did not delete flows on ltl %d", __func__, p->ltl);
        }
    }
    qk_acl_pinsts_unlock();
}

}  // namespace

// Layout of the key: direction in bits 0 and 1, acl_id from bit 2, ltl from bit 16. For ltl 3,
// acl_id 5 and direction 1 it is 196608 + 20 + 1 = 196629. The parts stay apart only while acl_id
// is below 16384 and the direction below 4. A direction of at least 1 also keeps the key from
// being 0, the value that ends a list walk.
uint32_t qk_acl_pack(uint32_t ltl, uint32_t acl_id, uint8_t dir)
{
    uint32_t key = (ltl << 16) | (acl_id << 2) | dir;
    ACL_LOG(QKDEBUG_DEBUG, "%s: ltl %u acl_id %u dir %d key %u", __func__, ltl, acl_id, dir, key);
    return key;
}

// Hands out a statistics id from 1 to QK_ACL_STATS_MAX - 1 and marks it taken: 0 with *id set, or
// 1 when none is free. Id 0 is never given out.
uint32_t qk_acl_get_stat_id(uint32_t *id)
{
    ACL_LOG(QKDEBUG_DEBUG, "%s: num stats ent %d", __func__, num_stats_ent);
    if (num_stats_ent >= QK_ACL_STATS_MAX) {
        ACL_LOG(QKDEBUG_LOG, "ACL_STAT_ID_GET_ERROR %s: stat id map reached max number", __func__);
        return 1;
    }
    uint32_t s = qk_acl_next_stat_id;
    if (s == 0 || s >= QK_ACL_STATS_MAX)
        s = 1;
    // Tries each id once, starting at the cursor and wrapping to 1. With a limit of 8 and the
    // cursor at 5 the order is 5, 6, 7, 1, 2, 3, 4.
    for (uint32_t i = 0; i < QK_ACL_STATS_MAX - 1; i++) {
        // An id can be reserved by a session before its entry reaches stats_table, so both places
        // must be empty.
        if (!qk_acl_stat_taken[s] && !stats_table[s]) {
            qk_acl_stat_taken[s] = 1;
            num_stats_ent++;
            // The cursor moves past the id handed out, so the next search begins behind it.
            qk_acl_next_stat_id = s + 1 < QK_ACL_STATS_MAX ? s + 1 : 1;
            *id = s;
            return 0;
        }
        s = s + 1 < QK_ACL_STATS_MAX ? s + 1 : 1;
    }
    ACL_LOG(QKDEBUG_LOG, "ACL_STAT_ID_GET_ERROR Failed to get a free entry");
    return 1;
}

// Finds a record that is queued but not yet installed, looking at the additions before the
// replacements. The session keeps ownership, so the pointer is good only until the commit or the
// abort.
uint32_t qk_ses_get_acl(uint32_t ses_id, uint32_t acl_id, qk_acl_t **out)
{
    qk_acl_session_t *s = qk_ses(ses_id);
    if (!s)
        return QK_ACL_EINVAL;
    qk_acl_t *acl = qk_list_ptr<qk_acl_t>(&s->add_acls_list, acl_id);
    if (!acl)
        acl = qk_list_ptr<qk_acl_t>(&s->replace_acls_list, acl_id);
    if (!acl)
        return QK_ACL_EINVAL;
    *out = acl;
    return 0;
}

// Uses buf in both directions: tbl_id is read from it and the new session's id is written back.
// Returns 2 for bad input and 1 when there is no slot or no memory.
uint32_t qk_open_acl_ses(uint32_t, void *buf)
{
    qk_acl_session_stats[0]++;
    if (!buf) {
        ACL_LOG(QKDEBUG_ERROR, "Session Open failure. ses_info is NULL ");
        qk_acl_failure_stats[1]++;
        return 2;
    }
    qk_ses_info_t info;
    memcpy(&info, buf, sizeof info);
    uint32_t slot = 0;
    // The index of the first empty slot becomes the session id.
    while (slot < QK_ACL_SESSIONS && qk_acl_sessions[slot])
        slot++;
    if (slot == QK_ACL_SESSIONS) {
        ACL_LOG(QKDEBUG_LOG, "ACL_SES_ERROR Session Open failure. Open ACL session failed reached maximum number");
        qk_acl_failure_stats[1]++;
        return 1;
    }
    auto *s = static_cast<qk_acl_session_t *>(QK_ACL_ZALLOC(sizeof(qk_acl_session_t)));
    if (!s) {
        ACL_LOG(QKDEBUG_LOG, "ACL_MALLOC_ERROR %s Session Open failure. failed allocating ACL ses structure", __func__);
        qk_acl_failure_stats[1]++;
        return 1;
    }
    ACL_LOG(QKDEBUG_DEBUG, "%s: Open ACL session id %u", __func__, slot);
    // Later calls index per-table arrays with the session's tbl_id, so a value above 3 is refused
    // here.
    if (info.tbl_id > 3) {
        ACL_LOG(QKDEBUG_ERROR, "%s: Session Open failure. tbl_id exceeded max tables.", __func__);
        qk_acl_free_mem(s);
        qk_acl_failure_stats[1]++;
        return 2;
    }
    info.ses_id = slot;
    memcpy(buf, &info, sizeof info);
    s->tbl_id = info.tbl_id;
    __atomic_store_n(&g_pacl_table_id, 1, __ATOMIC_RELEASE);
    ACL_LOG(QKDEBUG_DEBUG, "%s: Setting pacl tbl num to %d", __func__, info.tbl_id);
    if (!qk_ptrs) {
        ACL_LOG(QKDEBUG_LOG, "ACL_MALLOC_ERROR %s Session Open failure, qk_ptrs is null", __func__);
        qk_acl_free_mem(s);
        qk_acl_failure_stats[1]++;
        return 1;
    }
    // qk_del_acl_pinst counts removals in pacl_cnt and compares the count with ref_cnt. A count
    // left over from an earlier session would put the last_ref mark on the wrong instance.
    for (qk_acl_t *a : qk_acls)
        if (a)
            a->pacl_cnt = 0;
    ACL_LOG(QKDEBUG_DEBUG, "%s: Initialising pacl cnt to 0 for session id %u", __func__, slot);
    s->pinst_cnt = 0;
    uint32_t n;
    qk_int32_list_t *lists = qk_ses_lists(s, &n);
    // Each list stores 8 bytes per key, the size of the pointers that qk_list_ptr reads back.
    for (uint32_t i = 0; i < n; i++)
        qk_int32_list_create_data(&lists[i], 8, qk_ptrs);
    // The slot is filled last, so that qk_ses cannot return a session whose lists do not exist
    // yet.
    qk_acl_sessions[slot] = s;
    return 0;
}

// Queues a new ACL in the session; the record reaches qk_acls only at the commit. The name, in
// contrast, is registered here, and the commit finds the node again by its id.
uint32_t qk_add_acl(uint32_t ses_id, void *buf, uint32_t *len)
{
    qk_acl_session_stats[1]++;
    qk_acl_session_t *s = qk_ses(ses_id);
    if (!s) {
        ACL_LOG(QKDEBUG_LOG, "ACL_SES_ERROR qkacl: Add ACL invalid ses_id %u", ses_id);
        qk_acl_config_failure_stats[0]++;
        qk_acl_failure_stats[2]++;
        return 2;
    }
    qk_acl_payload_t pl;
    if (!buf || !len || *len < sizeof pl) {
        ACL_LOG(QKDEBUG_LOG, "ACL_POLICY_GET_ERROR qkacl: %s plcy data or size is NULL", __func__);
        qk_acl_config_failure_stats[1]++;
        qk_acl_failure_stats[2]++;
        return 2;
    }
    memcpy(&pl, buf, sizeof pl);
    // The name comes from the caller's buffer and may lack a terminator; it is used as a string
    // from here on.
    pl.name[QK_ACL_NAME_LEN - 1] = '\0';
    // The id later indexes qk_acls without another check in the commit.
    if (pl.acl_id >= QK_ACL_MAX) {
        ACL_LOG(QKDEBUG_LOG, "ACL_POLICY_GET_ERROR qkacl: %s plcy data or size is NULL", __func__);
        qk_acl_config_failure_stats[1]++;
        qk_acl_failure_stats[2]++;
        return 2;
    }
    ACL_LOG(QKDEBUG_DEBUG,
            "%s: Received Add acl with sesid %u plcy id %u acl-type %u stats %u numrules %u acl-size %u", __func__,
            ses_id, pl.acl_id, pl.acl_type, pl.stats, pl.num_rules, *len);
    qk_acl_t *acl = nullptr;
    if (qk_add_acl_guts(ses_id, &pl, &acl) != 0) {
        ACL_LOG(QKDEBUG_LOG, "qkacl: Unable to add ACL policy id %d number of rules %d", pl.acl_id, pl.num_rules);
        qk_datapath_syslog_print(3, "qkacl", "Unable to add ACL policy id %d number of rules %d\n", pl.acl_id,
                                 pl.num_rules);
        qk_acl_config_failure_stats[3]++;
        qk_acl_failure_stats[2]++;
        return QK_ACL_EINVAL;
    }
    // An id is taken even when the payload asks for no statistics: a later replacement takes over
    // the installed stat_id and files its own entry under it.
    uint32_t sid = 0;
    if (qk_acl_get_stat_id(&sid) != 0) {
        ACL_LOG(QKDEBUG_ERROR, "qkacl: Error in getting stat id for acl id %d", pl.acl_id);
        qk_datapath_syslog_print(3, "qkacl", "Error in getting stat id for acl id %d\n", pl.acl_id);
        qk_acl_config_failure_stats[4]++;
        qk_acl_failure_stats[2]++;
        qk_acl_free_mem(acl);
        return QK_ACL_EINVAL;
    }
    ACL_LOG(QKDEBUG_DEBUG, "%s: stats id %d", __func__, sid);
    acl->stat_id = sid;
    if (pl.stats) {
        qk_g2l_add(__func__, pl.root_node_id, pl.acl_id);
        qk_acl_stat_ent_t *ent = nullptr;
        uint32_t rc = qk_acl_add_stat_ent(pl.num_rules, &ent);
        if (rc != 0) {
            ACL_LOG(QKDEBUG_LOG, "qkacl: Unable to add statistics entry stats id %d global stats id %d ACL id %d",
                    sid, pl.root_node_id, pl.acl_id);
            qk_datapath_syslog_print(3, "qkacl",
                                     "qkacl: Unable to add statistics entry stats id %d global stats id %d ACL id %d\n",
                                     sid, pl.root_node_id, pl.acl_id);
            qk_acl_config_failure_stats[6]++;
            qk_acl_failure_stats[2]++;
            qk_acl_free_mem(acl);
            return rc;
        }
        // The entry waits under its id and is moved to stats_table by the commit.
        qk_int32_list_add_data(&s->stats_list, sid, &ent);
    }
    // An id can be added twice in one session. The earlier record is released with its trie before
    // the new pointer goes in under the same key.
    if (qk_acl_t *earlier = qk_list_ptr<qk_acl_t>(&s->add_acls_list, pl.acl_id))
        qk_acl_free_queued(earlier);
    qk_int32_list_add_data(&s->add_acls_list, pl.acl_id, &acl);
    // A registered name keeps its node, and with it the list of ports attached so far.
    if (qk_get_acl_id_node(pl.name, 0, &qk_acl_name_laclid_list))
        return 0;
    qk_acl_name_node_t *node = qk_acl_new_name_node(pl.name, pl.acl_id, pl.protocol);
    if (!node) {
        ACL_LOG(QKDEBUG_ERROR, "%s  unable to allocate memory", __func__);
        return 1;
    }
    if (!qk_add_aclName_laclid_entry(node, &qk_acl_name_laclid_list)) {
        ACL_LOG(QKDEBUG_ERROR, "%s  ERROR in adding aclName and laclid pair", __func__);
        qk_acl_free_name_node(node);
        return 1;
    }
    return 0;
}

// Queues new rules for an ACL that is already installed. The swap itself is done by
// qk_replace_acl_in_db at the commit, and until then the installed record stays in use.
uint32_t qk_replace_acl(uint32_t ses_id, void *buf, uint32_t *len)
{
    qk_acl_session_stats[3]++;
    qk_acl_session_t *s = qk_ses(ses_id);
    if (!s) {
        ACL_LOG(QKDEBUG_LOG, "ACL_SES_ERROR Replace ACL invalid ses_id %u", ses_id);
        qk_acl_config_failure_stats[0]++;
        return QK_ACL_EINVAL;
    }
    qk_acl_payload_t pl;
    if (!buf || !len || *len < sizeof pl) {
        ACL_LOG(QKDEBUG_LOG, "ACL_POLICY_GET_ERROR %s plcy data NULL", __func__);
        qk_acl_config_failure_stats[1]++;
        return QK_ACL_EINVAL;
    }
    memcpy(&pl, buf, sizeof pl);
    qk_acl_t *inst = pl.acl_id < QK_ACL_MAX ? qk_acls[pl.acl_id] : nullptr;
    // The installed name overrides the one in the payload, so a replacement cannot rename the ACL.
    if (inst)
        memcpy(pl.name, inst->name, sizeof inst->name);
    pl.name[QK_ACL_NAME_LEN - 1] = '\0';
    ACL_LOG(QKDEBUG_DEBUG, "%s: Replace ACL acl id %u (%s)", __func__, pl.acl_id, pl.name);
    qk_acl_t *acl = nullptr;
    if (qk_add_acl_guts(ses_id, &pl, &acl) != 0) {
        ACL_LOG(QKDEBUG_ERROR, "%s Add Guts failed", __func__);
        qk_acl_config_failure_stats[3]++;
        return QK_ACL_EINVAL;
    }
    // Without an installed record there is no version to count on from and no statistics id to
    // take over.
    if (!inst) {
        ACL_LOG(QKDEBUG_LOG, "ACL_POLICY_GET_ERROR %s For ACL id = %d qk_acls struct is null", __func__, pl.acl_id);
        qk_acl_config_failure_stats[5]++;
        qk_acl_free_mem(acl);
        return QK_ACL_EINVAL;
    }
    acl->version = (uint8_t)(inst->version + 1);
    ACL_LOG(QKDEBUG_DEBUG, "%s: stats enabled bit %d", __func__, pl.stats);
    // The number of rules can differ from the installed ACL's, so a new counter entry is built. It
    // is filed under the installed stat_id; no new id is reserved.
    if (pl.stats) {
        qk_g2l_add(__func__, pl.root_node_id, pl.acl_id);
        qk_acl_stat_ent_t *ent = nullptr;
        if (qk_acl_add_stat_ent(pl.num_rules, &ent) != 0) {
            ACL_LOG(QKDEBUG_ERROR, "%s Add stats ent failed", __func__);
            qk_acl_config_failure_stats[6]++;
            qk_acl_failure_stats[4]++;
            qk_acl_free_mem(acl);
            return QK_ACL_EINVAL;
        }
        ACL_LOG(QKDEBUG_DEBUG, "%s: stat id %d acl id %d", __func__, inst->stat_id, pl.acl_id);
        // A second replacement in the same session frees the entry queued by the first, as is done
        // for the record itself below.
        if (qk_acl_stat_ent_t *earlier = qk_list_ptr<qk_acl_stat_ent_t>(&s->replace_stats_list, inst->stat_id))
            qk_acl_free_mem(earlier);
        qk_int32_list_add_data(&s->replace_stats_list, inst->stat_id, &ent);
    }
    if (qk_acl_t *earlier = qk_list_ptr<qk_acl_t>(&s->replace_acls_list, pl.acl_id))
        qk_acl_free_queued(earlier);
    ACL_LOG(QKDEBUG_DEBUG, "%s: Replace ACL calling replace_acl id %u", __func__, pl.acl_id);
    qk_int32_list_add_data(&s->replace_acls_list, pl.acl_id, &acl);
    ACL_LOG(QKDEBUG_DEBUG,
            "%s: Received replace acl with sesid %u plcy id %u acl-type %u stats %u numrules %u acl-size %u", __func__,
            ses_id, pl.acl_id, pl.acl_type, pl.stats, pl.num_rules, *len);
    return 0;
}

// Queues one attachment as two records under the same key, the instance and its PACL entry. The
// two lists have to stay in step, since a repeated add frees from both.
uint32_t qk_add_acl_pinst(uint32_t ses_id, void *buf)
{
    qk_acl_session_stats[7]++;
    qk_acl_session_t *s = qk_ses(ses_id);
    if (!s) {
        ACL_LOG(QKDEBUG_LOG, "ACL_SES_ERROR Add ACL pinst invalid ses_id %u", ses_id);
        qk_acl_config_failure_stats[0]++;
        qk_acl_failure_stats[8]++;
        return 2;
    }
    if (!buf) {
        ACL_LOG(QKDEBUG_LOG, "ACL_POLICY_GET_ERROR qkacl: ACL pinst is NULL");
        qk_acl_config_failure_stats[18]++;
        qk_acl_failure_stats[8]++;
        return 2;
    }
    // Installed and queued instances are counted together, and the 64-bit cast keeps the sum from
    // wrapping. The table index was checked when the session was opened.
    if ((uint64_t)qk_num_installed_pacls[s->tbl_id] + s->pinst_cnt >= QK_ACL_PINST_MAX) {
        ACL_LOG(QKDEBUG_LOG, "ACL_POLICY_GET_ERROR qkacl: Reached maximum number of pinsts");
        qk_acl_config_failure_stats[19]++;
        qk_acl_failure_stats[8]++;
        return 1;
    }
    auto *p = static_cast<qk_acl_pinst_t *>(QK_ACL_ZALLOC(sizeof(qk_acl_pinst_t)));
    // The payload is copied to a local here only to name the instance in the log.
    if (!p) {
        qk_acl_pinst_t in;
        memcpy(&in, buf, sizeof in);
        ACL_LOG(QKDEBUG_LOG, "ACL_MALLOC_ERROR Add ACL pinst cannot alloc pinst ses_id %u acl_id %u ltl %u", ses_id,
                in.acl_id, in.ltl);
        qk_datapath_syslog_print(3, "qkacl", "Cannot allocate ACL pinst\n");
        qk_acl_config_failure_stats[20]++;
        qk_acl_failure_stats[8]++;
        return 1;
    }
    // The checks below read this copy and not the caller's buffer, so what was checked is also
    // what gets queued.
    memcpy(p, buf, sizeof *p);
    // Only directions 1 and 2 have lists in the PACL tables.
    if (p->direction < QK_ACL_DIR_IN || p->direction > QK_ACL_DIR_OUT) {
        ACL_LOG(QKDEBUG_LOG, "ACL_CONFIG_ERROR qkacl: Invalid direction for pacl");
        qk_acl_config_failure_stats[21]++;
        qk_acl_failure_stats[8]++;
        qk_acl_free_mem(p);
        return 2;
    }
    uint32_t key = qk_acl_pack(p->ltl, p->acl_id, p->direction);
    if (s->tbl_id > 3 || p->ltl > QK_PORT_LTL_MAX) {
        ACL_LOG(QKDEBUG_LOG, "ACL_POLICY_GET_ERROR qkacl: Pacl table entry is NULL");
        qk_acl_config_failure_stats[22]++;
        qk_acl_failure_stats[8]++;
        qk_acl_free_mem(p);
        return 2;
    }
    ACL_LOG(QKDEBUG_DEBUG, "%s: Add ACL pinst ses_id %u acl_id %u ltl %u", __func__, ses_id, p->acl_id, p->ltl);
    auto *pacl = static_cast<qk_pacl_t *>(QK_ACL_ZALLOC(sizeof(qk_pacl_t)));
    if (!pacl) {
        ACL_LOG(QKDEBUG_DEBUG, "%s Allocating PACL failed pacl acl_id %u ltl %u dir %u ", __func__, p->acl_id, p->ltl,
                p->direction);
        qk_datapath_syslog_print(3, "qkacl", "Allocating PACL failed pacl acl_id %u ltl %u dir %u \n", p->acl_id,
                                 p->ltl, p->direction);
        qk_acl_config_failure_stats[20]++;
        qk_acl_failure_stats[8]++;
        qk_acl_free_mem(p);
        return 1;
    }
    // Adding the same port, ACL and direction again replaces both records. The count goes down
    // here and up again below, for example 3, 2, 3, so the instance is counted once.
    if (qk_acl_pinst_t *earlier = qk_list_ptr<qk_acl_pinst_t>(&s->add_pinst_list, key)) {
        qk_acl_free_mem(earlier);
        qk_acl_free_mem(qk_list_ptr<qk_pacl_t>(&s->pacl_entry_list, key));
        s->pinst_cnt--;
    }
    qk_int32_list_add_data(&s->pacl_entry_list, key, &pacl);
    qk_int32_list_add_data(&s->add_pinst_list, key, &p);
    s->pinst_cnt++;
    return 0;
}

// Queues the removal of an installed attachment after checking that the port really carries this
// ACL. Returns 0 when queued and 1, 2 or QK_ACL_EINVAL otherwise.
uint32_t qk_del_acl_pinst(uint32_t ses_id, void *buf)
{
    qk_acl_session_stats[8]++;
    qk_acl_session_t *s = qk_ses(ses_id);
    if (!s) {
        ACL_LOG(QKDEBUG_LOG, "ACL_SES_ERROR Del ACL pinst invalid ses_id %u", ses_id);
        qk_acl_config_failure_stats[0]++;
        qk_acl_failure_stats[9]++;
        return QK_ACL_EINVAL;
    }
    if (!buf) {
        ACL_LOG(QKDEBUG_LOG, "ACL_POLICY_GET_ERROR %s pinst passed is NULL", __func__);
        qk_acl_config_failure_stats[18]++;
        qk_acl_failure_stats[9]++;
        return 2;
    }
    // Taken from the memory pool, unlike the instances queued for adding, so it has to go back
    // through qk_mempool_free here and in qk_cleanup_ses.
    auto *p = static_cast<qk_acl_pinst_t *>(qk_mempool_alloc(qk_acl_mempool));
    qk_acl_pinst_t in;
    // Copied before the allocation is checked, because the failure message needs the ids.
    memcpy(&in, buf, sizeof in);
    if (!p) {
        ACL_LOG(QKDEBUG_LOG, "ACL_MALLOC_ERROR qkacl: Del ACL pinst cannot alloc pinst acl id %d ltl %d dir %d",
                in.acl_id, in.ltl, in.direction);
        qk_datapath_syslog_print(3, "qkacl", "Del ACL pinst cannot alloc pinst acl id %d ltl %d dir %d\n", in.acl_id,
                                 in.ltl, in.direction);
        qk_acl_config_failure_stats[23]++;
        qk_acl_failure_stats[9]++;
        return 1;
    }
    memcpy(p, &in, sizeof in);
    qk_acl_t *acl = in.acl_id < QK_ACL_MAX ? qk_acls[in.acl_id] : nullptr;
    // The checks below only set rc, so that one exit returns p to the pool.
    uint32_t rc = 0;
    if (acl)
        ACL_LOG(QKDEBUG_DEBUG, "%s: getting pacl table entry in tld id %d", __func__, s->tbl_id);
    if (!acl) {
        ACL_LOG(QKDEBUG_ERROR, "ACL id %d corresponding to this pinst is NULL!", in.acl_id);
        qk_datapath_syslog_print(3, "qkacl", "ACL id %d corresponding to this pinst is NULL!\n", in.acl_id);
        qk_acl_config_failure_stats[8]++;
        rc = 1;
    } else if (s->tbl_id > 3 || in.ltl > QK_PORT_LTL_MAX || in.direction < QK_ACL_DIR_IN ||
               in.direction > QK_ACL_DIR_OUT) {
        ACL_LOG(QKDEBUG_LOG, "ACL_POLICY_GET_ERROR qkacl: Pacl table entry is NULL");
        qk_acl_config_failure_stats[22]++;
        rc = 2;
    } else {
        qk_pacl_t *pacl = nullptr;
        // The port's entry is looked up by protocol and direction, not by id, so another ACL may
        // be found there; the ids are compared next.
        qk_get_pacl(qk_pacl_entry(s->tbl_id, in.ltl), acl->protocol, in.direction, &pacl);
        if (!pacl) {
            ACL_LOG(QKDEBUG_LOG, "ACL_POLICY_GET_ERROR qkacl: Unable to get pacl acl id %d ltl %d dir %d", in.acl_id,
                    in.ltl, in.direction);
            qk_datapath_syslog_print(3, "qkacl", "Unable to get pacl acl id %d ltl %d dir %d\n", in.acl_id, in.ltl,
                                     in.direction);
            qk_acl_config_failure_stats[24]++;
            rc = 1;
        } else if (qk_acl_log_pacl_id(pacl), pacl->acl_id != in.acl_id) {
            ACL_LOG(QKDEBUG_LOG, "ACL_POLICY_GET_ERROR qkacl: pacl doesn't exist acl id %d ltl %d dir %d", in.acl_id,
                    in.ltl, in.direction);
            qk_datapath_syslog_print(3, "qkacl", "pacl doesn't exist acl id %d ltl %d dir %d\n", in.acl_id, in.ltl,
                                     in.direction);
            qk_acl_config_failure_stats[25]++;
            rc = 1;
        }
    }
    if (rc != 0) {
        qk_acl_failure_stats[9]++;
        qk_mempool_free(qk_acl_mempool, p);
        return rc;
    }
    // Counts the removals queued for this ACL. With a ref_cnt of 2 the first removal brings the
    // count to 1, and the second brings it to 2 and gets last_ref.
    acl->pacl_cnt++;
    if (acl->pacl_cnt == (uint8_t)acl->ref_cnt)
        p->last_ref = 1;
    uint32_t key = qk_acl_pack(p->ltl, p->acl_id, p->direction);
    if (qk_acl_pinst_t *earlier = qk_list_ptr<qk_acl_pinst_t>(&s->del_pinst_list, key))
        qk_mempool_free(qk_acl_mempool, earlier);
    qk_int32_list_add_data(&s->del_pinst_list, key, &p);
    // The count is unsigned, so it stops at 0 instead of wrapping when a session only removes.
    if (s->pinst_cnt)
        s->pinst_cnt--;
    ACL_LOG(QKDEBUG_DEBUG, "%s: Del ACL pinst ses_id %u acl_id %u ltl %u", __func__, ses_id, p->acl_id, p->ltl);
    return 0;
}

// Checks the queued additions and then the replacements, stopping at the first failure. Nothing is
// changed or released, so the session stays open for a commit or an abort. The commit does not
// repeat this check.
uint32_t qk_ses_verify(uint32_t ses_id)
{
    qk_acl_session_stats[10]++;
    qk_acl_session_t *s = qk_ses(ses_id);
    if (!s) {
        ACL_LOG(QKDEBUG_LOG, "ACL_SES_ERROR Verify Failure. Verify session invalid ses_id %u", ses_id);
        qk_acl_config_failure_stats[0]++;
        qk_acl_failure_stats[11]++;
        return QK_ACL_EINVAL;
    }
    ACL_LOG(QKDEBUG_DEBUG, "%s: Verify Session datapath ", __func__);
    qk_int32_list_t *lists[2] = {&s->add_acls_list, &s->replace_acls_list};
    for (uint32_t i = 0; i < 2; i++) {
        for (uint32_t key = qk_int32_list_find_next(lists[i], 0); key; key = qk_int32_list_find_next(lists[i], key)) {
            if (i)
                ACL_LOG(QKDEBUG_DEBUG, "%s: Verify replace acl_id  %u", __func__, key);
            else
                ACL_LOG(QKDEBUG_DEBUG, "%s: Verify add acl_id %u", __func__, key);
            qk_acl_t *acl = qk_list_ptr<qk_acl_t>(lists[i], key);
            if (!acl) {
                ACL_LOG(QKDEBUG_LOG, "ACL_POLICY_GET_ERROR Verify Failure. Verify session-id %u,%s,acl_struct is "
                        "NULL for acl-id %u", ses_id, i ? "replace_acls_list" : "add_acls_list", key);
                qk_acl_config_failure_stats[10]++;
                qk_acl_failure_stats[11]++;
                return QK_ACL_EINVAL;
            }
            if (qk_acl_lib[ACLIB_STATIC_ACL].verify_acl(acl) != 0) {
                ACL_LOG(i ? QKDEBUG_DEBUG : QKDEBUG_ERROR, "%s: Verify Failure. Returning invalid value in %s acl ",
                        __func__, i ? "replace" : "add");
                // Additions and replacements are counted apart: index 11 for the first, 12 for the
                // second.
                qk_acl_config_failure_stats[i ? 12 : 11]++;
                qk_acl_failure_stats[11]++;
                return QK_ACL_EINVAL;
            }
        }
    }
    ACL_LOG(QKDEBUG_DEBUG, "%s: Returning DPA status OK in qk_ses_verify", __func__);
    return 0;
}

// Swaps an installed ACL for its replacement. On 0 the table owns acl; on any other result acl
// still belongs to the caller, which has to free it.
uint32_t qk_replace_acl_in_db(uint32_t ses_id, uint32_t acl_id, qk_acl_t *acl)
{
    ACL_LOG(QKDEBUG_DEBUG, "%s: Replace ACL in DB ses_id %u acl_id %u", __func__, ses_id, acl_id);
    qk_acl_t *old = acl_id < QK_ACL_MAX ? qk_acls[acl_id] : nullptr;
    if (!old) {
        ACL_LOG(QKDEBUG_LOG, "ACL_GET_POLICY_ERROR replace_acl_in_db session-id %u,qk_acls[acl_id] is NULL for "
                "acl-id %u", ses_id, acl_id);
        return QK_ACL_EINVAL;
    }
    qk_acl_session_t *s = qk_ses(ses_id);
    if (!s) {
        ACL_LOG(QKDEBUG_LOG, "ACL_SES_ERROR acl_ses is NULL");
        return 1;
    }
    // The replacement keeps the installed statistics id, the key under which qk_replace_acl filed
    // the new entry.
    acl->stat_id = old->stat_id;
    ACL_LOG(QKDEBUG_DEBUG, "%s: getting stat ent for stat id %d", __func__, acl->stat_id);
    qk_acl_stat_ent_t *old_ent = acl->stat_id < QK_ACL_STATS_MAX ? stats_table[acl->stat_id] : nullptr;
    qk_acl_stat_ent_t *ent = qk_list_ptr<qk_acl_stat_ent_t>(&s->replace_stats_list, acl->stat_id);
    // Taken off the session's list because it is about to belong to stats_table; qk_cleanup_ses
    // would otherwise free it while in use.
    if (ent)
        qk_int32_list_remove(&s->replace_stats_list, acl->stat_id);
    else
        ACL_LOG(QKDEBUG_DEBUG, "%s: Stats disabled for this ACL", __func__);
    uint32_t st = 0;
    if (!qk_write_lock_acl(acl_id, &st)) {
        if (qk_acl_locks_created())
            qk_write_unlock_acl(acl_id, &st);
        ACL_LOG(QKDEBUG_ERROR, "Unable to access write lock ");
        qk_acl_free_mem(ent);
        return QK_ACL_EINVAL;
    }
    // The attachments outlive the swap, so their count is carried over, and under the lock so that
    // no change is missed.
    acl->ref_cnt = old->ref_cnt;
    __atomic_store_n(&qk_acls[acl_id], acl, __ATOMIC_RELEASE);
    // Swapped under the same lock as the record, so that rules and counters change together. For a
    // replacement without statistics ent is null, and the slot is emptied.
    if (acl->stat_id < QK_ACL_STATS_MAX)
        __atomic_store_n(&stats_table[acl->stat_id], ent, __ATOMIC_RELEASE);
    qk_write_unlock_acl(acl_id, &st);
    // The old record is out of the table by now. Its contents are released first and the record
    // itself further down.
    qk_acl_lib[ACLIB_STATIC_ACL].free_acl(old);
    if (old_ent) {
        ACL_LOG(QKDEBUG_DEBUG, "%s: freeing old stats entry", __func__);
        qk_acl_free_mem(old_ent);
    }
    qk_acl_free_mem(old);
    // New rules can need other fields in the flow key, so the masks of the attached ports are
    // computed again. The swap has already happened, so a failure is only logged.
    if (qk_update_flowmask_acl_ltl(acl_id) != 0)
        ACL_LOG(QKDEBUG_ERROR, "%s: Updating flow mask for all ltls for the acl_id %d", __func__, acl_id);
    ACL_LOG(QKDEBUG_DEBUG, "%s: Calling delete flows on tbl id %d", __func__, s->tbl_id);
    // Comes last, so that flows set up afterwards meet the new record and masks.
    qk_acl_delete_flows(s->tbl_id, acl_id);
    ACL_LOG(QKDEBUG_DEBUG, "%s: exiting", __func__);
    return 0;
}

// Installs what the session queued in the order additions, replacements, statistics, and then
// frees the session. After that the session id is no longer valid.
uint32_t qk_ses_commit(uint32_t ses_id)
{
    qk_acl_session_stats[11]++;
    qk_acl_session_t *s = qk_ses(ses_id);
    if (!s) {
        ACL_LOG(QKDEBUG_LOG, "ACL_SES_ERROR Commit Failure: session invalid ses_id %u", ses_id);
        qk_acl_config_failure_stats[0]++;
        qk_acl_failure_stats[12]++;
        return 1;
    }
    ACL_LOG(QKDEBUG_DEBUG, "%s: Commit session id %u started ", __func__, ses_id);
    // Starts from 0 in each round because the key just handled has been removed.
    while (uint32_t key = qk_int32_list_find_next(&s->add_acls_list, 0)) {
        qk_acl_t *acl = qk_list_ptr<qk_acl_t>(&s->add_acls_list, key);
        // Removed before the install: ownership moves to qk_acls, and a record left in the list
        // would be freed by qk_cleanup_ses.
        qk_int32_list_remove(&s->add_acls_list, key);
        if (!acl)
            continue;
        ACL_LOG(QKDEBUG_DEBUG, "%s: Install new ACL id %u", __func__, key);
        qk_ses_install(key, acl);
        // Comes after the install, since attaching the waiting ports needs the ACL in its slot. On
        // failure the commit ends here, and the session stays in its slot with whatever is still
        // queued.
        if (qk_ses_resolve_fwref(key) != 0) {
            qk_acl_failure_stats[12]++;
            return 1;
        }
    }
    while (uint32_t key = qk_int32_list_find_next(&s->replace_acls_list, 0)) {
        qk_acl_t *acl = qk_list_ptr<qk_acl_t>(&s->replace_acls_list, key);
        qk_int32_list_remove(&s->replace_acls_list, key);
        // The key is already off the list, so a replacement that was not taken over has to be
        // freed here. It does not change the commit's result.
        if (acl && qk_replace_acl_in_db(ses_id, key, acl) != 0)
            qk_acl_free_queued(acl);
    }
    uint32_t rc = 0;
    for (uint32_t key = qk_int32_list_find_next(&s->stats_list, 0); key; key = qk_int32_list_find_next(&s->stats_list, key)) {
        ACL_LOG(QKDEBUG_DEBUG, "%s: Install new stats ent for stat id %u", __func__, key);
        if (key >= QK_ACL_STATS_MAX) {
            ACL_LOG(QKDEBUG_LOG, "ACL_STAT_ID_GET_ERROR Commit Failure: invalid stats id - aborting ");
            qk_acl_config_failure_stats[16]++;
            rc = 1;
            break;
        }
        __atomic_store_n(&stats_table[key], qk_list_ptr<qk_acl_stat_ent_t>(&s->stats_list, key), __ATOMIC_RELEASE);
    }
    // The entries now belong to stats_table. The list is emptied so that the cleanup below finds
    // nothing to free in it.
    qk_int32_list_remove_entries(&s->stats_list);
    ACL_LOG(QKDEBUG_DEBUG, "%s: Freeing ses id %d", __func__, ses_id);
    // The slot is emptied before the session is freed, so that qk_ses cannot hand out a dangling
    // pointer.
    qk_acl_sessions[ses_id] = nullptr;
    // With 0 the statistics ids stay reserved, since installed ACLs now use them.
    qk_cleanup_ses(s, 0);
    if (rc)
        qk_acl_failure_stats[12]++;
    return rc;
}

// Drops the session and all it has queued; what earlier commits installed is left alone. Passing 1
// to the cleanup also returns the statistics ids that qk_add_acl reserved.
uint32_t qk_ses_abort(uint32_t ses_id)
{
    qk_acl_session_stats[12]++;
    ACL_LOG(QKDEBUG_DEBUG, "%s: entered", __func__);
    qk_acl_session_t *s = qk_ses(ses_id);
    if (!s) {
        ACL_LOG(QKDEBUG_ERROR, "%s:Abort failure. ses ud %u Session object is Null!!", __func__, ses_id);
        qk_acl_failure_stats[13]++;
        qk_acl_config_failure_stats[0]++;
        return QK_ACL_EINVAL;
    }
    qk_acl_sessions[ses_id] = nullptr;
    qk_cleanup_ses(s, 1);
    return 0;
}

// Shared end of commit and abort. It frees what is still in the lists, then the lists, then the
// session itself, so s must not be used afterwards. give_back is nonzero when the reserved
// statistics ids are to be released too.
void qk_cleanup_ses(qk_acl_session_t *s, uint32_t give_back)
{
    ACL_LOG(QKDEBUG_DEBUG, "%s: Cleaning up session ", __func__);
    if (!s) {
        ACL_LOG(QKDEBUG_LOG, "ACL_SES_ERROR %s: ACL ses structure is NULL!!", __func__);
        return;
    }
    // What the session queued and nothing installed is released with it.
    qk_int32_list_t *acl_lists[2] = {&s->add_acls_list, &s->replace_acls_list};
    // Only the records are freed in this walk. The list entries stay until the lists are
    // destroyed, so stepping on from the current key still works.
    for (qk_int32_list_t *l : acl_lists)
        for (uint32_t key = qk_int32_list_find_next(l, 0); key; key = qk_int32_list_find_next(l, key))
            qk_acl_free_queued(qk_list_ptr<qk_acl_t>(l, key));
    uint32_t n_stats = qk_int32_list_count(&s->stats_list);
    for (uint32_t key = qk_int32_list_find_next(&s->stats_list, 0); key;
         key = qk_int32_list_find_next(&s->stats_list, key)) {
        qk_acl_free_mem(qk_list_ptr<qk_acl_stat_ent_t>(&s->stats_list, key));
        if (give_back && key < QK_ACL_STATS_MAX)
            qk_acl_stat_taken[key] = 0;
    }
    // With 10 ids in use and 3 queued the count drops to 7; it is held at 0 rather than wrapping.
    if (give_back && n_stats) {
        num_stats_ent = num_stats_ent > n_stats ? num_stats_ent - n_stats : 0;
        ACL_LOG(QKDEBUG_DEBUG, "%s: num_stats_ent is decremented by %d, it is now %d", __func__, n_stats,
                num_stats_ent);
    }
    // These records come from the plain allocator and hold no trie. The replacement statistics use
    // ids of installed ACLs, so no id is given back for them.
    qk_int32_list_t *ent_lists[2] = {&s->replace_stats_list, &s->pacl_entry_list};
    for (qk_int32_list_t *l : ent_lists)
        for (uint32_t key = qk_int32_list_find_next(l, 0); key; key = qk_int32_list_find_next(l, key))
            qk_acl_free_mem(qk_list_ptr<void>(l, key));
    for (uint32_t key = qk_int32_list_find_next(&s->add_pinst_list, 0); key;
         key = qk_int32_list_find_next(&s->add_pinst_list, key))
        qk_acl_free_mem(qk_list_ptr<void>(&s->add_pinst_list, key));
    // Queued removals were taken from the memory pool and have to return there.
    for (uint32_t key = qk_int32_list_find_next(&s->del_pinst_list, 0); key;
         key = qk_int32_list_find_next(&s->del_pinst_list, key))
        qk_mempool_free(qk_acl_mempool, qk_list_ptr<void>(&s->del_pinst_list, key));
    // Runs while the session's lists still exist; they are destroyed right after.
    qk_vacl_release_staged(s);
    uint32_t n;
    qk_int32_list_t *lists = qk_ses_lists(s, &n);
    for (uint32_t i = 0; i < n; i++)
        qk_int32_list_destroy(&lists[i]);
    qk_acl_free_mem(s);
}

void qk_acl_abort_all_sessions(void)
{
    // Empty slots are skipped, because qk_ses_abort would count them as failures.
    for (uint32_t i = 0; i < QK_ACL_SESSIONS; i++)
        if (qk_acl_sessions[i])
            qk_ses_abort(i);
}

// Deletes an ACL by name, outside any session. Ports still attached are turned into forward
// references first, so that a later ACL of the same name is attached to them again at its commit.
// An unknown name returns 0.
uint32_t qk_del_acl(uint32_t, void *buf, uint32_t *len)
{
    if (!buf || !len || *len == 0)
        return 1;
    char name[QK_ACL_NAME_LEN] = {};
    // Copies at most the buffer's size. A name of 3 bytes sent without a terminator is still ended
    // by the zeroed buffer, and a longer one is cut by the line below.
    memcpy(name, buf, *len < QK_ACL_NAME_LEN ? *len : QK_ACL_NAME_LEN);
    name[QK_ACL_NAME_LEN - 1] = '\0';
    ACL_LOG(QKDEBUG_DEBUG, "%s:%d entering acl del fn: aclname %s", __func__, __LINE__, name);
    qk_acl_name_node_t *node = qk_get_acl_id_node(name, 0, &qk_acl_name_laclid_list);
    if (!node) {
        ACL_LOG(QKDEBUG_DEBUG, "%s:%d Delete non existed acl policy", __func__, __LINE__);
        return 0;
    }
    if (node->ltlListValid) {
        ACL_LOG(QKDEBUG_DEBUG, "%s:%d there are still ports attaching to this ACL %s", __func__, __LINE__, name);
        ACL_LOG(QKDEBUG_DEBUG, "%s ACL deleted, forward reference case ", __func__);
        qk_acl_name_node_t *fr = qk_get_acl_id_node(name, 0, &qk_acl_forward_ref_list);
        if (!fr) {
            ACL_LOG(QKDEBUG_DEBUG, "new fr node,acl_name %s", name);
            // Carries over the protocol, which selects the forward-reference flags, but not the
            // id, since that ACL is going away.
            fr = qk_acl_new_name_node(name, 0, node->protocol);
            if (!fr) {
                ACL_LOG(QKDEBUG_ERROR, "%s: unable to allocate memory", __func__);
                return 1;
            }
            // A list without a name was not created and could not take the ports.
            if (!fr->ltl_list.name) {
                ACL_LOG(QKDEBUG_ERROR, "%s:%d Failed create laclid and ltl list", __func__, __LINE__);
                qk_acl_free_name_node(fr);
                return 1;
            }
            if (!qk_add_aclName_laclid_entry(fr, &qk_acl_forward_ref_list)) {
                ACL_LOG(QKDEBUG_ERROR, "%s: ERROR in adding aclName and laclid pair", __func__);
                qk_acl_free_name_node(fr);
                return 1;
            }
            ACL_LOG(QKDEBUG_DEBUG, "%s:%d create fr end", __func__, __LINE__);
        }
        while (qklist_element *e = node->ltl_list.head) {
            auto *ln = static_cast<qk_acl_ltl_node_t *>(e->data);
            // The embedded element can be in one list at a time, so the entry leaves the ACL's
            // list before it joins the forward reference's.
            qk_list_remove_default(&node->ltl_list, &ln->elem, ln);
            ACL_LOG(QKDEBUG_DEBUG, "start to fr ltl %d", ln->ltl);
            if (!qk_get_ltl_port_entry_valid(ln->ltl)) {
                ACL_LOG(QKDEBUG_ERROR, "can not find port entry ltl %d", ln->ltl);
                // The entry is in neither list at this point, so it has to be freed before
                // returning.
                qk_acl_free_mem(ln);
                return 1;
            }
            for (uint8_t dir = QK_ACL_DIR_IN; dir <= QK_ACL_DIR_OUT; dir++) {
                if (!(dir == QK_ACL_DIR_IN ? ln->ingressValid : ln->egressValid))
                    continue;
                // The port is detached from the ACL before it is marked as waiting, the reverse of
                // what qk_ses_resolve_fwref does at a commit.
                qk_acl_remove_from_port(node->laclid, dir, ln->ltl);
                qk_acl_fwref_port_set(ln->ltl, node->protocol, dir);
                if (dir == QK_ACL_DIR_IN) {
                    if (node->protocol > QK_ACL_PROTO_MAC)
                        ACL_LOG(QKDEBUG_DEBUG, "line %d unknown value", __LINE__);
                    else
                        ACL_LOG(QKDEBUG_DEBUG, "set stage bit got fr ingress");
                } else {
                    qk_acl_log_fr_flag(__func__, __LINE__, node->protocol, true);
                    ACL_LOG(QKDEBUG_DEBUG, "set stage bit got egress");
                }
            }
            // The forward reference may already list this LTL; the directions are then merged,
            // which keeps one entry per LTL.
            qk_acl_ltl_node_t *have = qk_get_acl_ltl_node(fr, ln->ltl);
            if (have) {
                have->ingressValid |= ln->ingressValid;
                have->egressValid |= ln->egressValid;
                qk_acl_free_mem(ln);
            } else if (!qk_list_enqueue_default(&fr->ltl_list, &ln->elem, ln)) {
                ACL_LOG(QKDEBUG_ERROR, "%s:%d adding ltlNode into list failed", __func__, __LINE__);
                qk_acl_free_mem(ln);
                return 1;
            }
        }
        ACL_LOG(QKDEBUG_DEBUG, "%s:%d Done from forward reference case ", __func__, __LINE__);
    }
    ACL_LOG(QKDEBUG_DEBUG, "%s:%d Delete existed acl policy laclid = %d", __func__, __LINE__, node->laclid);
    // Runs after the ports have been detached. An empty slot means the name was registered by
    // qk_add_acl but no record is installed, and then only the name is removed.
    if (qk_acls[node->laclid] && qk_free_acl_cdm(node->laclid) != 0) {
        ACL_LOG(QKDEBUG_DEBUG, "%s:%d Delete acl %d failed", __func__, __LINE__, node->laclid);
        return 1;
    }
    // The name node goes last because its laclid is needed up to here. If it cannot be unlinked it
    // is still in the list and is not freed.
    if (!qk_list_remove_default(&qk_acl_name_laclid_list, &node->elem, node)) {
        ACL_LOG(QKDEBUG_ERROR, "%s:%d Failed to remove acl %s from list", __func__, __LINE__, name);
        return 0;
    }
    qk_acl_free_name_node(node);
    return 0;
}
