// Attaching ACLs to ports: the install of an existing ACL in the active
// PACL table with its policy instance, its removal, the name nodes and their
// LTL nodes, the ports' state of a forward reference, and the flow masks of
// the ACL feature.
#include <cstring>

#include "acl/qk_acl.h"
#include "acl/qk_acl_table.h"
#include "platform/qk_platform_nop.h"
#include "porttable/qk_port_entry.h"

namespace {

// Both run under the installed instances' lock.
uint32_t qk_acl_apply_to_port_locked(uint32_t acl_id, uint8_t dir, uint32_t ltl)
{
    ACL_LOG(QKDEBUG_DEBUG, "%s:%d entering acl applying fn", __func__, __LINE__);
    // The table id is read once and then used for the duplicate test, the port install and the
    // list entry, so all three act on the same table even if the active id changes meanwhile.
    uint8_t tbl = __atomic_load_n(&g_pacl_table_id, __ATOMIC_ACQUIRE);
    if (tbl >= QK_PACL_TABLES)
        return 1;
    uint32_t key = qk_acl_pack(ltl, acl_id, dir);
    // Applying the same port, ACL and direction again ends here: it returns 0, allocates nothing
    // and leaves the count as it was.
    if (qk_int32_list_find(&qk_installed_pacls[tbl], key) == 1) {
        ACL_LOG(QKDEBUG_DEBUG, "%d:%s acl_pinst already in installed pacls", __LINE__, __func__);
        return 0;
    }
    auto *p = static_cast<qk_acl_pinst_t *>(QK_ACL_ZALLOC(sizeof(qk_acl_pinst_t)));
    if (!p) {
        ACL_LOG(QKDEBUG_ERROR, "%s Add ACL pinst cannot alloc pinst", __func__);
        return 1;
    }
    p->ltl = ltl;
    p->direction = dir;
    p->acl_id = acl_id;
    ACL_LOG(QKDEBUG_DEBUG, "%s Created pinst", __func__);
    auto *pacl = static_cast<qk_pacl_t *>(QK_ACL_ZALLOC(sizeof(qk_pacl_t)));
    if (!pacl) {
        ACL_LOG(QKDEBUG_ERROR, "%s Allocating PACL failed pacl ", __func__);
        qk_acl_free_mem(p);
        return 1;
    }
    uint32_t rc = qk_port_install_pacl(tbl, ltl, p, pacl);
    if (rc != 0) {
        ACL_LOG(QKDEBUG_ERROR, "%s acl apply error", __func__);
        qk_acl_free_mem(p);
        return 1;
    }
    ACL_LOG(QKDEBUG_DEBUG, "%s: adding acl_pinst into qk_installed_pacls key = %d", __func__, key);
    ACL_LOG(QKDEBUG_DEBUG, "%s: acl_pinst ltl = %d, dir = %d, laclid = %d, g_pacl_table_id = %d", __func__, ltl, dir,
            acl_id, tbl);
    // qk_acl_remove_from_port_locked finds an instance through this list. If the entry cannot be
    // added, the port install is undone at once, or the port would keep a binding that a later
    // removal could not find.
    if (qk_int32_list_add_data(&qk_installed_pacls[tbl], key, &p) != 0) {
        ACL_LOG(QKDEBUG_ERROR, "%s: Unable to add pinst to table", __func__);
        qk_port_uninstall_pacl_ab(tbl, ltl, p, 0);
        return 1;
    }
    qk_num_installed_pacls[tbl]++;
    ACL_LOG(QKDEBUG_DEBUG, "%s: No of installed pacl:%d, list count %d", __func__, qk_num_installed_pacls[tbl],
            qk_int32_list_count(&qk_installed_pacls[tbl]));
    return 0;
}

uint32_t qk_acl_remove_from_port_locked(uint32_t acl_id, uint8_t dir, uint32_t ltl)
{
    uint8_t tbl = __atomic_load_n(&g_pacl_table_id, __ATOMIC_ACQUIRE);
    // Table id 0 is answered with success without a search, so 0 does not by itself prove that an
    // instance was removed. An id past the last table and a binding that is not in the list both
    // give 4.
    if (tbl == 0)
        return 0;
    if (tbl >= QK_PACL_TABLES)
        return 4;
    ACL_LOG(QKDEBUG_DEBUG, "%s:%d doing acl del, ltl=%d,laclid=%d, acl_dir = %d, g_pacl_table_id= %d", __func__,
            __LINE__, ltl, acl_id, dir, tbl);
    uint32_t key = qk_acl_pack(ltl, acl_id, dir);
    qk_acl_pinst_t *p = nullptr;
    if (qk_int32_list_get_data(&qk_installed_pacls[tbl], key, &p) != 1 || !p) {
        ACL_LOG(QKDEBUG_DEBUG, "%s Can not find acl_pinst in installed pacls", __func__);
        return 4;
    }
    ACL_LOG(QKDEBUG_DEBUG, "%s pinst->acl_id = %d, acl_pinst->dir = %d ", __func__, acl_id, dir);
    p->acl_id = acl_id;
    p->direction = dir;
    // The port is released first and the list entry goes only after that succeeded: on an error
    // the key stays, so the removal can be tried again. p is not read after this call; the
    // remaining steps need only the key.
    uint32_t rc = qk_port_uninstall_pacl_ab(tbl, ltl, p, 0);
    if (rc != 0) {
        ACL_LOG(QKDEBUG_DEBUG, "%s:%d  del port instance failed", __func__, __LINE__);
        return rc;
    }
    qk_int32_list_remove(&qk_installed_pacls[tbl], key);
    if (qk_num_installed_pacls[tbl]) {
        ACL_LOG(QKDEBUG_DEBUG, "%s: Freeing acl pinst, key 0x%x", __func__, key);
        qk_num_installed_pacls[tbl]--;
    }
    return 0;
}

}  // namespace

// Holds the instances' lock over the whole operation, so the duplicate test and the insert form
// one step: two callers applying the same binding cannot both find its key absent.
uint32_t qk_acl_apply_to_port(uint32_t acl_id, uint8_t dir, uint32_t ltl)
{
    qk_acl_pinsts_lock();
    uint32_t rc = qk_acl_apply_to_port_locked(acl_id, dir, ltl);
    qk_acl_pinsts_unlock();
    return rc;
}

// Uses the same lock as the install, since the instance found by the search has to stay in place
// until the port has released it.
uint32_t qk_acl_remove_from_port(uint32_t acl_id, uint8_t dir, uint32_t ltl)
{
    qk_acl_pinsts_lock();
    uint32_t rc = qk_acl_remove_from_port_locked(acl_id, dir, ltl);
    qk_acl_pinsts_unlock();
    return rc;
}

// Searches by name when one is given and then ignores acl_id; a null name selects the search by
// id. The node returned still belongs to the list, and null means that no entry matched.
qk_acl_name_node_t *qk_get_acl_id_node(const char *name, uint32_t acl_id, qklist_header *list)
{
    for (qklist_element *e = list->head; e; e = e->next) {
        auto *n = static_cast<qk_acl_name_node_t *>(e->data);
        if (!n)
            continue;
        ACL_LOG(QKDEBUG_DEBUG, "inside qk_get_acl_id_node loop inode name = %s", n->acl_name);
        if (name && strncmp(n->acl_name, name, QK_ACL_NAME_LEN) == 0) {
            ACL_LOG(QKDEBUG_DEBUG, "return acl node with name %s", name);
            return n;
        }
        if (!name && n->laclid == acl_id) {
            ACL_LOG(QKDEBUG_DEBUG, "return acl node with acl_id %d", acl_id);
            return n;
        }
    }
    return nullptr;
}

// A node carries a valid flag for each direction, so the search goes by LTL alone and the caller
// reads the flags.
qk_acl_ltl_node_t *qk_get_acl_ltl_node(qk_acl_name_node_t *node, uint32_t ltl)
{
    for (qklist_element *e = node->ltl_list.head; e; e = e->next) {
        auto *l = static_cast<qk_acl_ltl_node_t *>(e->data);
        if (l && l->ltl == ltl)
            return l;
    }
    return nullptr;
}

// A result of 1 means that the name is in the list, not that this node was linked: a name already
// present also gives 1 and leaves the passed node outside the list, still in the caller's hands. 0
// means that the enqueue failed. The list links the node through its own elem, so a linked node
// must not be freed before it is removed.
uint32_t qk_add_aclName_laclid_entry(qk_acl_name_node_t *node, qklist_header *list)
{
    ACL_LOG(QKDEBUG_DEBUG, "%s:%d add acl name and laclid pair, name %s, laclid %d", __func__, __LINE__,
            node->acl_name, node->laclid);
    if (qk_get_acl_id_node(node->acl_name, 0, list))
        return 1;
    ACL_LOG(QKDEBUG_DEBUG, "%s:%d node doesn't exist for acl name %s, add it", __func__, __LINE__, node->acl_name);
    if (!qk_list_enqueue_default(list, &node->elem, node)) {
        ACL_LOG(QKDEBUG_DEBUG, "%s:%d requeue to glist failed for acl %s", __func__, __LINE__, node->acl_name);
        return 0;
    }
    ACL_LOG(QKDEBUG_DEBUG, "%s:%d requeue to glist SUCCESS for acl %s", __func__, __LINE__, node->acl_name);
    return 1;
}

qk_acl_name_node_t *qk_acl_new_name_node(const char *name, uint32_t acl_id, uint8_t proto)
{
    auto *n = static_cast<qk_acl_name_node_t *>(QK_ACL_ZALLOC(sizeof(qk_acl_name_node_t)));
    if (!n)
        return nullptr;
    // strncpy writes no terminator when the name fills the whole count, so the last byte, which is
    // not copied to, must already be zero from the allocation.
    strncpy(n->acl_name, name, QK_ACL_NAME_LEN - 1);
    n->laclid = acl_id;
    n->protocol = proto;
    // A node is handed out only with its LTL list created, because the functions that walk
    // ltl_list start from its head without a check of their own.
    if (!qk_list_create(&n->ltl_list, 1048, "laclid and ltl list", 0)) {
        ACL_LOG(QKDEBUG_ERROR, "%s:%d Failed to create laclid and ltl list", __func__, __LINE__);
        qk_acl_free_mem(n);
        return nullptr;
    }
    return n;
}

void qk_acl_free_name_node(qk_acl_name_node_t *n)
{
    if (!n)
        return;
    // Takes the head until the list is empty instead of following next, so no link is read from an
    // element already removed. The data pointer is saved before the unlink and freed after it.
    while (qklist_element *e = n->ltl_list.head) {
        void *d = e->data;
        qk_list_remove_default(&n->ltl_list, e, d);
        qk_acl_free_mem(d);
    }
    qk_list_destroy(&n->ltl_list);
    qk_acl_free_mem(n);
}

uint32_t qk_clear_aclName_laclid_node(qklist_header *list)
{
    while (qklist_element *e = list->head) {
        auto *n = static_cast<qk_acl_name_node_t *>(e->data);
        qk_list_remove_default(list, e, n);
        qk_acl_free_name_node(n);
    }
    return 0;
}

void qk_acl_fwref_port_set(uint32_t ltl, uint8_t proto, uint8_t dir)
{
    // An invalid port, an LTL past the flag arrays or an unknown protocol is ignored without a
    // message. The range tests must precede the store below, which uses both values as indexes.
    qk_port_entry_t *port = qk_get_ltl_port_entry_valid(ltl);
    if (!port || ltl >= QK_PACL_LTLS || proto > QK_ACL_PROTO_MAC)
        return;
    // The flag is stored before the stage bit is set, so a stage that sees its bit also finds the
    // flag, on which qk_dp_pacl_lookup drops the frames. The bits are added by atomic OR to leave
    // those of other features alone.
    __atomic_store_n(&qk_acl_fwref(dir, proto)[ltl], 1, __ATOMIC_RELEASE);
    uint32_t bits = proto == QK_ACL_PROTO_MAC ? 1 : 7;
    __atomic_fetch_or(&port->parse_flags, bits, __ATOMIC_RELEASE);
    __atomic_fetch_or(&port->egress_flags, bits, __ATOMIC_RELEASE);
    if (dir == QK_ACL_DIR_IN)
        __atomic_fetch_or(&port->stage_mask, 1ull << QK_STAGE_INGRESS_ACL, __ATOMIC_RELEASE);
    else
        __atomic_fetch_or(&port->flags, 1ull << QK_STAGE_EGRESS_ACL, __ATOMIC_RELEASE);
}

int32_t qk_acl_fwref_config_flowmask(uint32_t ltl, uint8_t proto, uint8_t dir, uint8_t set)
{
    ACL_LOG(QKDEBUG_DEBUG, "%s setting flowmask for acl forward ref, acl_dir %d, acl_ltl %d protocol %d", __func__,
            dir, ltl, proto);
    uint8_t fdir = qk_get_flow_ltl_direction(dir);
    uint8_t feat;
    uint32_t mask;
    // The masks 8 and 16 are the ones qk_update_flowmask_acl_ltl picks for an ACL with L4
    // configured. The feature numbers must agree in both functions, as both address the same
    // ports' masks.
    switch (proto) {
    case QK_ACL_PROTO_IPV4: feat = 1; mask = 8; break;
    case QK_ACL_PROTO_IPV6: feat = 2; mask = 16; break;
    case QK_ACL_PROTO_MAC: feat = 0; mask = 1; break;
    default:
        ACL_LOG(QKDEBUG_DEBUG, "%s: unknown protocol value %d", __func__, proto);
        return -1;
    }
    int rc = set ? qk_offload_set_feat_fmask(ltl, feat, fdir, mask) : qk_offload_clear_feat_fmask(ltl, feat, fdir);
    if (rc != 0)
        ACL_LOG(QKDEBUG_ERROR, "%s: %s feat fmask error for ltl %d acl_feat %d ltl_dir %d flow_mask 0x%x", __func__,
                set ? "set" : "clear", ltl, feat, fdir, mask);
    return rc;
}

int32_t qk_update_flowmask_acl_ltl(uint32_t acl_id)
{
    qk_acl_name_node_t *n = qk_get_acl_id_node(nullptr, acl_id, &qk_acl_name_laclid_list);
    if (!n) {
        ACL_LOG(QKDEBUG_ERROR, "%s: failed to find node for acl_id %d", __func__, acl_id);
        return -1;
    }
    if (!n->ltlListValid) {
        ACL_LOG(QKDEBUG_DEBUG, "%s: No valid ltl found to apply the ACL", __func__);
        return 0;
    }
    uint8_t feat;
    uint32_t mask;
    switch (n->protocol) {
    // The mask depends on whether the ACL has L4 configured: an IPv4 ACL gets 8 with it and 2
    // without, an IPv6 ACL 16 or 4. It is the same for each port, so it is worked out once before
    // the loop.
    case QK_ACL_PROTO_IPV6: feat = 2; mask = qk_acl_is_l4_configured(acl_id, 1) ? 16 : 4; break;
    case QK_ACL_PROTO_IPV4: feat = 1; mask = qk_acl_is_l4_configured(acl_id, 0) ? 8 : 2; break;
    case QK_ACL_PROTO_MAC: feat = 0; mask = 1; break;
    default: ACL_LOG(QKDEBUG_ERROR, "%s unsupported protocol", __func__); return -1;
    }
    for (qklist_element *e = n->ltl_list.head; e; e = e->next) {
        auto *l = static_cast<qk_acl_ltl_node_t *>(e->data);
        // Ingress is 1, egress 2 and both together 3, so a port bound both ways takes one call. A
        // node with neither flag gives 0 and is skipped.
        uint8_t dir = l->ingressValid && l->egressValid ? 3 : l->ingressValid ? 1 : l->egressValid ? 2 : 0;
        if (!dir) {
            ACL_LOG(QKDEBUG_ERROR,
                    "%s: skip update flow_mask for ltl %d since acl_id %d ltlListValid %d, ingressValid %d "
                    "egressValid %d",
                    __func__, l->ltl, acl_id, n->ltlListValid, l->ingressValid, l->egressValid);
            continue;
        }
        ACL_LOG(QKDEBUG_DEBUG, "%s: Setting flow_mask 0x%x for ltl %d dir %d featid %d", __func__, mask, l->ltl, dir,
                feat);
        // A port that fails is logged and the loop goes on, so a return of 0 does not say that
        // each port took its mask.
        if (qk_offload_set_feat_fmask(l->ltl, feat, dir, mask) != 0)
            ACL_LOG(QKDEBUG_ERROR, "%s: Setting flow mask 0x%x for ltl %d dir %d featid %d", __func__, mask, l->ltl,
                    dir, feat);
    }
    return 0;
}

int32_t qk_acl_offload_config(const void *record, void *, void *config, void *opaque)
{
    ACL_LOG(QKDEBUG_DEBUG, "in %s", __func__);
    if (!record) {
        ACL_LOG(QKDEBUG_ERROR, "%s: Acl od & config data is NULL", __func__);
        return -1;
    }
    const uint8_t *r = static_cast<const uint8_t *>(record);
    qk_acl_pkt_result_t res;
    memcpy(&res, r + 132, sizeof res);
    uint16_t matchid, flags;
    memcpy(&matchid, r, 2);
    memcpy(&flags, r + 212, 2);
    ACL_LOG(QKDEBUG_DEBUG, "dump_config_opaque_data");
    ACL_LOG(QKDEBUG_DEBUG, "index %d  decision           : %d", 0, r[148]);
    ACL_LOG(QKDEBUG_DEBUG, "flags_interested   : %d", flags);
    ACL_LOG(QKDEBUG_DEBUG, "stats_enabled      : %d", r[214]);
    ACL_LOG(QKDEBUG_DEBUG, "acl_stats          : %d", res.acl_stats);
    ACL_LOG(QKDEBUG_DEBUG, "acl_seq_num        : %d", res.acl_seq_num);
    ACL_LOG(QKDEBUG_DEBUG, "dir                : %d", res.dir);
    ACL_LOG(QKDEBUG_DEBUG, "rsvd               : %d", res.rsvd);
    ACL_LOG(QKDEBUG_DEBUG, "match_id           : %d", res.match_id);
    ACL_LOG(QKDEBUG_DEBUG, "acl_id             : %d", res.acl_id);
    ACL_LOG(QKDEBUG_DEBUG, "index %d  matchid: %d", 0, matchid);
    ACL_LOG(QKDEBUG_DEBUG, "stats_enabled      : %d", r[128]);
    // The record is split at byte 148: the 68 bytes from there on go to config and the 148 before
    // it to opaque. The flags logged from byte 212 thus land at offset 64 of config, and the
    // result read at byte 132 keeps that offset in opaque. Either target may be null and is then
    // left out.
    if (config)
        memcpy(config, r + 148, 68);
    if (opaque)
        memcpy(opaque, record, 148);
    return 0;
}

uint32_t qk_detach_acl_port(uint32_t, void *buf)
{
    // The buffer is copied by this layout, so it must stay packed: 65 bytes of name, 1 of
    // direction, 4 of LTL and 1 of protocol make 71, with the LTL at 65 + 1 = 66. The asserts stop
    // the build if a field moves.
    struct __attribute__((packed)) detach_req {
        char name[65];
        uint8_t dir;
        uint32_t ltl;
        uint8_t proto;
    };
    static_assert(sizeof(detach_req) == 71);
    static_assert(offsetof(detach_req, ltl) == 66);
    if (!buf)
        return 1;
    detach_req r;
    memcpy(&r, buf, sizeof r);
    // The name may fill its field without a terminator, and it is printed and passed on as a
    // string below.
    r.name[QK_ACL_NAME_LEN - 1] = '\0';
    qk_port_entry_t *port = qk_get_ltl_port_entry_valid(r.ltl);
    if (!port) {
        ACL_LOG(QKDEBUG_ERROR, "%s: port entry is NULL on ltl %d", __func__, r.ltl);
        return 1;
    }
    // The port's names lie in pairs by protocol, ingress first: protocol value 1 with direction 2
    // gives slot 2 * 1 + 1 = 3. Values outside the known ones are kept away from this index.
    if (r.proto > QK_ACL_PROTO_MAC)
        ACL_LOG(QKDEBUG_ERROR, "%s: Unexpected protocol %d", __func__, r.proto);
    else if (r.dir == QK_ACL_DIR_IN || r.dir == QK_ACL_DIR_OUT)
        memset(port->acl_names[2 * r.proto + (r.dir - 1)], 0, QK_ACL_NAME_LEN);
    ACL_LOG(QKDEBUG_DEBUG, "%s:%d acl port detach acl_name %s,ltl %d, dir %d", __func__, __LINE__, r.name, r.ltl,
            r.dir);
    if (qk_dp_delete_acl(r.name, r.dir, r.ltl, r.proto) != 0) {
        ACL_LOG(QKDEBUG_ERROR, "%s detach acl port failed acl_name %s,ltl %d, dir %d", __func__, r.name, r.ltl, r.dir);
        return 1;
    }
    return 0;
}
