// The QoS manager's configuration objects (SAP 377): per-port policy-map
// names of profiles and interfaces, and the compressed class maps and
// policy maps, each installed through a download session of its own; policy
// maps waiting for their class maps, class maps waiting for their access
// lists; the delete of a class map.
#include <cstddef>
#include <cstring>

#include <zlib.h>

#include "agents/qos/qos_cfg.h"
#include "agents/acl/qk_acl_agent.h"
#include "agents/qos/qk_qos_agent.h"
#include "agents/qos/qk_qosagent.h"
#include "agents/table/qk_table_agent.h"
#include "codec/cfg_items_msgs.h"
#include "codec/tlv_bytes.h"

// Turns QoS manager downloads into rows of the class and policy tables and nodes in the data path.
// qk_parse_qos_config sorts a record by operation and object type: interface and profile records
// fill names in the caller's holder, while global blocks are inflated, decoded, bounds-checked and
// passed to the class-map or policy-map step. Both steps load the shared globals, open a session,
// change rows, then verify and commit. A policy map that lacks a class is parked on
// def_policy_list until a class-map step finishes. A step returning 0 has taken the object; any
// other result leaves it with the caller.
char g_pol_class_name[QK_QOS_NAME_LEN];
uint8_t g_pol_class_type;
// Starts at 1 and is cleared by an object of user type 5 in qk_parse_qos_config.
uint8_t stat_disable = 1;
// Policy maps that cannot be installed yet, newest first. Each entry owns its decoded object and
// holds one sub-entry per class map still missing.
qk_qos_def_pol_t *def_policy_list;

namespace {

constexpr uint32_t QOS_CFG_TYPE = 28;
// Indexed directly by the record's key, 1 to 4, so slot 0 is only a filler: key 3 gives item 31.
constexpr uint32_t KEY_ITEM[5] = {0, 29, 30, 31, 32};

// An object that keeps to its own arrays and data: counts within 64, the
// access-list names and the node data inside the data it carries.
bool info_sound(const qk_qos_info_t *q)
{
    if (q->num_nodes > QK_QOS_MAX_INFO_NODES || q->num_class > QK_QOS_MAX_INFO_NODES)
        return false;
    // copy_class_data relies on this bound when it subtracts the name bytes from data_len, and the
    // class-map step relies on it when it reads name after name from the start of the data.
    if ((uint32_t)q->num_acl * QK_QOS_ACL_NAME_LEN > q->data_len)
        return false;
    // Summed in 64 bits so that up to 64 large sizes cannot wrap round to a small total and pass
    // the test. The policy-map step later walks the data by these sizes without another check.
    uint64_t sum = 0;
    for (uint32_t i = 0; i < q->num_nodes && i < QK_QOS_MAX_INFO_NODES; i++)
        sum += q->node_sz[i];
    return sum <= q->data_len;
}

// Has to run before open_session and the row helpers: it refreshes qos_cpm_id, which selects the
// session, and the name that new class rows are given. A later step overwrites these globals, so
// no caller may count on them after starting another one.
void set_object(const qk_qos_info_t *q)
{
    memset(g_pol_class_name, 0, sizeof g_pol_class_name);
    memcpy(g_pol_class_name, q->name, QK_QOS_NAME_LEN);
    g_pol_class_type = q->map_type;
    qos_cpm_id = qk_qos_get_cpmid();
}

// Writes *s only once the open has succeeded, so a caller may use the pointer on true alone.
bool open_session(const char *fn, qk_qos_agent_ses_t **s)
{
    if (qk_qosagent_open(qos_cpm_id, nullptr) != 0) {
        QOSAGENT_ERR("%s:%d QoS session open failed \n", fn, __LINE__);
        return false;
    }
    *s = qk_qos_get_ses(qos_cpm_id);
    if (!*s) {
        QOSAGENT_ERR("qkqosagent:%d Couldn't retrieve QoS dpa ses\n", __LINE__);
        return false;
    }
    return true;
}

// Works on the session of the current qos_cpm_id. A failed verify returns before the commit, so
// nothing unverified is committed.
bool verify_commit(const char *fn)
{
    QOSAGENT_TRACE("%s:%d verify global qos config\n", fn, __LINE__);
    if (qk_qosagent_verify(qos_cpm_id) != 0) {
        QOSAGENT_ERR("%s:%d qos session verify failed \n", fn, __LINE__);
        return false;
    }
    QOSAGENT_TRACE("%s:%d commit global qos config\n", fn, __LINE__);
    if (qk_qosagent_commit(qos_cpm_id) != 0) {
        QOSAGENT_ERR("%s:%d qos session commit failed \n", fn, __LINE__);
        return false;
    }
    return true;
}

// The class row of the session's table with that queuing kind and name.
int32_t qk_get_lclass_id_from_name(uint32_t tbl_id, uint8_t qkind, const char *name)
{
    for (uint32_t i = 0; i < QK_QOS_MAX_LCLASS; i++) {
        const qk_qos_lclass_entry_t &c = class_id_map[i];
        if (c.gclassid != 0xffffffffu && c.tbl_id == tbl_id && c.queuing == qkind &&
            strncmp(c.class_name, name, QK_QOS_NAME_LEN) == 0)
            return (int32_t)i;
    }
    return -1;
}

// 1 when the row belongs to another table, global id or queuing kind.
bool qk_cmp_class_id_info(const qk_qos_lclass_entry_t &c, uint32_t tbl_id, uint32_t gclassid, uint8_t qkind)
{
    return c.tbl_id != tbl_id || c.gclassid != gclassid || c.queuing != qkind;
}

void qk_updt_lnode_id(uint32_t lnode_id, uint64_t gnode_id) { pnode_id_map[lnode_id].gnode_id = gnode_id; }

// Changes the row's key only. Name, data and policy references stay, so policies using the class
// keep their link to it.
void qk_updt_lclass_id_info(qk_qos_lclass_entry_t &c, uint32_t tbl_id, uint32_t gclassid, uint8_t qkind)
{
    c.tbl_id = tbl_id;
    c.gclassid = gclassid;
    c.queuing = qkind;
}

// A class row's data copy: the class map's node behind its access-list names.
bool copy_class_data(qk_qos_lclass_entry_t &c, const qk_qos_info_t *q)
{
    qk_qos_free(c.data);
    c.data = nullptr;
    uint32_t skip = (uint32_t)q->num_acl * QK_QOS_ACL_NAME_LEN;
    c.data_len = (uint16_t)(q->data_len - skip);
    // A class map without node data is valid: the row then keeps a null pointer and length 0.
    if (!c.data_len)
        return true;
    c.data = static_cast<uint8_t *>(qk_qos_zalloc_bytes(c.data_len));
    if (!c.data) {
        QOSAGENT_TRACE("qosagent: Heap alloc failed\n");
        return false;
    }
    memcpy(c.data, q->data + skip, c.data_len);
    return true;
}

// Restarts acl_entries at the new object's count. The class-map step then lowers it for each
// access list already installed, so 0 comes to mean that the class is ready for use by a policy.
int qk_replace_lclass_id(uint32_t lclassid, const qk_qos_info_t *q)
{
    qk_qos_lclass_entry_t &c = class_id_map[lclassid];
    if (c.gclassid == 0xffffffffu) {
        QOSAGENT_TRACE("Invalid class id %u\n", lclassid);
        QOSAGENT_TRACE("Class Replace failed\n");
        return 1;
    }
    c.acl_entries = q->num_acl;
    if (!copy_class_data(c, q)) {
        QOSAGENT_TRACE("Class Replace failed\n");
        return 1;
    }
    return 0;
}

// The first free class row filled for the object: its id, -1 without room.
int32_t qk_alloc_lclass_id(uint32_t tbl_id, const qk_qos_info_t *q)
{
    // Only rows of this session's table count against the limit. Once it is reached the search
    // below does not run and row stays -1, the same result as finding no free row.
    uint32_t used = 0;
    for (const qk_qos_lclass_entry_t &c : class_id_map)
        if (c.gclassid != 0xffffffffu && c.tbl_id == tbl_id)
            used++;
    int32_t row = -1;
    for (uint32_t i = 0; used < QK_QOS_MAX_LCLASS && i < QK_QOS_MAX_LCLASS; i++)
        if (class_id_map[i].gclassid == 0xffffffffu) {
            row = (int32_t)i;
            break;
        }
    if (row < 0) {
        qk_qos_error_report(nullptr, "QoS Agent: Failed to get a free entry for global to local class id.Hit the "
                                     "max limit on number of classes per HSW.");
        QOSAGENT_TRACE("class_id_map invalid entry %u\n", (unsigned)row);
        return -1;
    }
    qk_qos_lclass_entry_t &c = class_id_map[row];
    // Clears the wait list and the policy references along with the rest, so a new class starts
    // with no waiter and no user. qk_qosagent_del_classmap frees what a row owns before marking it
    // free, so no pointer is dropped here.
    memset(&c, 0, sizeof c);
    c.gclassid = q->global_id;
    c.tbl_id = tbl_id;
    c.acl_entries = q->num_acl;
    // Any non-zero map_type becomes 1. The lookup by name compares this with the kind taken from
    // the object id, so the two have to agree for a later download to find the row.
    c.queuing = q->map_type ? 1 : 0;
    memcpy(c.class_name, g_pol_class_name, QK_QOS_NAME_LEN);
    if (!copy_class_data(c, q)) {
        // Without its data the row is unusable, so it is given back by restoring the free mark.
        c.gclassid = 0xffffffffu;
        QOSAGENT_TRACE("class_id_map invalid entry %u\n", (unsigned)row);
        return -1;
    }
    QOSAGENT_TRACE("qosagent: Allocate lclass: %d for gclassid: %u, tbl-id: %d \n", (int)row, q->global_id,
                   (int)tbl_id);
    return row;
}

// Records that a policy row uses a class row. The class-map step reads the mark to push changed
// data to that policy, and qk_qosagent_del_classmap refuses to free a class while it is set. Both
// ids are range-checked because they index fixed arrays.
void qk_set_lpolicy_lclassid(uint32_t lclassid, uint32_t lpolicyid)
{
    if (lclassid >= QK_QOS_MAX_LCLASS || lpolicyid >= QK_QOS_MAX_LPOLICY ||
        class_id_map[lclassid].gclassid == 0xffffffffu) {
        QOSAGENT_ERR("Invalid classid %u\n", lclassid);
        return;
    }
    class_id_map[lclassid].refpolicer_id[lpolicyid] = 1;
}

}  // namespace

// Strikes an installed class off a waiting policy map and, if that was the last one missing, takes
// the policy off the list and runs the policy-map step on the held object. Called after the
// class-map commit, so that the policy step finds the class row ready.
void qk_add_def_policies(uint32_t gclassid)
{
    if (!def_policy_list) {
        QOSAGENT_TRACE("No deferred policies\n");
        return;
    }
    // Both walks hold the address of the link rather than the entry, so the first entry is
    // unlinked the same way as one in the middle.
    for (qk_qos_def_pol_t **at = &def_policy_list; *at; at = &(*at)->next) {
        qk_qos_def_pol_t *d = *at;
        for (qk_qos_def_class_t **c = &d->classes; *c; c = &(*c)->next) {
            if ((*c)->gclassid != gclassid)
                continue;
            QOSAGENT_TRACE("Policy %u was waiting for this class-map %u\n", d->gpolicyid, gclassid);
            QOSAGENT_TRACE("%s Match found:: out of the loop\n", __func__);
            qk_qos_def_class_t *gone = *c;
            *c = gone->next;
            qk_qos_free(gone);
            if (d->classes) {
                QOSAGENT_TRACE("All required class-maps are still not present\n");
                return;
            }
            QOSAGENT_TRACE("All required classes are added\n");
            *at = d->next;
            // The object and the kind are taken out before d is freed. The rest of the id stays
            // zero, since the policy-map step reads only user_type from it.
            auto *info = static_cast<qk_qos_info_t *>(d->info);
            cdm_oid_t oid = {};
            oid.user_type = d->kind;
            qk_qos_free(d);
            // The policy-map step owns the object now; a refused one is
            // freed here, as nothing else holds it.
            if (qk_parse_global_pmap_qos_cfg(info, 0, &oid) != 0)
                tlvu_free(info);
            return;
        }
    }
    QOSAGENT_TRACE("No policy was waiting\n");
}

// Finds the class row by name or allocates one, stores the class data, notes each access list that
// is not installed, then commits. On 0 the object has been freed here; on 1 the caller still owns
// it.
int qk_parse_global_cmap_qos_cfg(qk_qos_info_t *q, uint32_t, const cdm_oid_t *oid)
{
    const char *fn = "qk_parse_global_cmap_qos_cfg";
    if (!q) {
        QOSAGENT_TRACE("%s Invalid Argument\n", fn);
        return 1;
    }
    set_object(q);
    qk_qos_agent_ses_t *s;
    if (!open_session(fn, &s))
        return 1;
    // User type 2 gives queuing kind 1, and user type 1 gives 0.
    uint8_t qkind = oid && oid->user_type == 2 ? 1 : 0;
    int32_t row = qk_get_lclass_id_from_name(s->tbl_id, qkind, g_pol_class_name);
    bool existing = row >= 0;
    if (existing) {
        qk_qos_lclass_entry_t &c = class_id_map[row];
        if (qk_cmp_class_id_info(c, s->tbl_id, q->global_id, qkind)) {
            QOSAGENT_TRACE("%s: Mismatch, update the local node \n", fn);
            // The node is looked up under the row's old global id, so this has to come before the
            // row is updated. With id 50 in the row and 70 in the object, node 50 is found and
            // renamed to 70, then the row follows. The other order would search for 70 and miss
            // the node.
            int32_t ln = qk_get_lnode_id(c.tbl_id, c.gclassid);
            if (ln < 0) {
                QOSAGENT_TRACE("qosagent:: Invalid policy node\n");
                return 1;
            }
            qk_updt_lnode_id((uint32_t)ln, q->global_id);
            qk_updt_lclass_id_info(c, s->tbl_id, q->global_id, qkind);
        } else {
            QOSAGENT_TRACE("Replacing existing class node\n");
        }
        if (qk_replace_lclass_id((uint32_t)row, q) != 0)
            return 1;
    } else {
        row = qk_alloc_lclass_id(s->tbl_id, q);
        if (row < 0)
            return 1;
    }
    qk_qos_lclass_entry_t &c = class_id_map[row];
    bool all = true;
    // acl_entries starts at num_acl and drops for each list found. With three lists of which one
    // is missing, it falls from 3 to 1 and one wait entry is queued; qk_qosagent_check_aclname
    // takes off the last one when that list arrives.
    for (uint32_t i = 0; i < q->num_acl; i++) {
        char name[QK_QOS_ACL_NAME_LEN] = {};
        // Copies one byte less than the field, so the zeroed array keeps the name terminated even
        // when the field is full.
        memcpy(name, q->data + i * QK_QOS_ACL_NAME_LEN, QK_QOS_ACL_NAME_LEN - 1);
        // 0 when installed.
        if (is_qkaclagent_acl_installed(name) != 0) {
            QOSAGENT_TRACE("%s ACL %s Not Installed yet\n", fn, name);
            auto *w = static_cast<qk_qos_acl_wait_t *>(qk_qos_zalloc_bytes(sizeof(qk_qos_acl_wait_t)));
            if (!w) {
                QOSAGENT_TRACE("%s qk_heap_alloc failed\n", fn);
                return 1;
            }
            memcpy(w->name, name, sizeof name);
            w->next = c.waits;
            c.waits = w;
            all = false;
        } else {
            QOSAGENT_TRACE("%s ACL PRESENT %u\n", fn, i);
            c.acl_entries--;
        }
    }
    // Policies that already use the class get its new data here. A new row has no users yet, so
    // only an existing one is pushed. If lists are missing the push is left out, and happens when
    // the step runs again after the last list is installed.
    if (all && existing) {
        for (uint32_t j = 0; j < QK_QOS_MAX_LPOLICY; j++)
            if (policy_id_map[j].gpolicyid != QK_QOS_FREE_ID && c.refpolicer_id[j]) {
                QOSAGENT_TRACE("Calling qk_qosagent_replace_plcy_node%u\n", j);
                qk_qosagent_replace_plcy_node(qos_cpm_id, (uint32_t)policy_id_map[j].gpolicyid, c.gclassid, c.data,
                                              c.data_len);
            }
    }
    if (!verify_commit(fn))
        return 1;
    uint32_t gid = c.gclassid;
    tlvu_free(q);
    // Comes last because the policy-map step opens a session of its own and reloads the globals,
    // so this class map's session must be committed first. With lists still missing, the waiting
    // policies stay parked.
    if (all)
        qk_add_def_policies(gid);
    return 0;
}

// Works in two stages: first it collects the class maps that are not ready and parks the policy if
// there are any, then it adds or replaces the policy's nodes and commits. On 0 the object has been
// freed or is held by def_policy_list; on 1 the caller still owns it.
int qk_parse_global_pmap_qos_cfg(qk_qos_info_t *q, uint32_t, const cdm_oid_t *oid)
{
    const char *fn = "qk_parse_global_pmap_qos_cfg";
    if (!q) {
        QOSAGENT_TRACE("%s Invalid Argument\n", fn);
        return 1;
    }
    const uint8_t kind = oid ? oid->user_type : 0;
    set_object(q);
    qk_qos_agent_ses_t *s;
    if (!open_session(fn, &s))
        return 1;
    // The waiting entry is built before it is known to be needed, as the loop below hangs the
    // missing classes on it. It is freed again when none is missing.
    auto *d = static_cast<qk_qos_def_pol_t *>(qk_qos_zalloc_bytes(sizeof(qk_qos_def_pol_t)));
    if (!d) {
        QOSAGENT_ERR("%s def_pol Allocation failed\n", fn);
        return 1;
    }
    d->kind = kind;
    d->info = q;
    d->gpolicyid = q->global_id;
    for (uint32_t i = 0; i < q->num_class; i++) {
        QOSAGENT_TRACE("%s CMAP NODE ID is %u\n", fn, q->class_ids[i]);
        int32_t lc = qk_get_lclass_id(s->tbl_id, q->class_ids[i]);
        // A row alone is not enough: a class whose access lists are still outstanding has
        // acl_entries above 0 and counts as missing.
        if (lc >= 0 && class_id_map[lc].acl_entries == 0) {
            QOSAGENT_TRACE("Class installed\n");
            continue;
        }
        QOSAGENT_TRACE("class %u is not installed\n", q->class_ids[i]);
        auto *c = static_cast<qk_qos_def_class_t *>(qk_qos_zalloc_bytes(sizeof(qk_qos_def_class_t)));
        if (!c) {
            QOSAGENT_ERR("%s def_class Allocation failed\n", fn);
            QOSAGENT_TRACE("Freeing the already added classes\n");
            // Undoes the partly built list. The object itself is not freed, because the 1 returned
            // leaves it with the caller.
            for (qk_qos_def_class_t *x = d->classes; x;) {
                qk_qos_def_class_t *n = x->next;
                qk_qos_free(x);
                x = n;
            }
            qk_qos_free(d);
            return 1;
        }
        c->gclassid = q->class_ids[i];
        c->next = d->classes;
        d->classes = c;
    }
    if (d->classes) {
        QOSAGENT_TRACE("Required class-maps yet to be installed %s\n", g_pol_class_name);
        // The list owns the object from here on, so 0 is returned although nothing has been
        // installed yet.
        d->next = def_policy_list;
        def_policy_list = d;
        // No policy or node has been handed to the session at this point, so it is set back to
        // idle without a verify or commit.
        s->state = QK_QOSSES_IDLE;
        return 0;
    }
    QOSAGENT_TRACE("All the required class-maps are present\n");
    qk_qos_free(d);
    // User type 4 gives policy type 2, otherwise 1. qk_alloc_lpolicy_id derives the stored type
    // from map_type, and the two have to agree for the search below to find the policy again.
    uint8_t ptype = kind == 4 ? 2 : 1;
    int32_t lp = -1;
    // Matched by table, type and name rather than by global id, so a policy map sent again under a
    // new id replaces its old row instead of taking a second one.
    for (uint32_t i = 0; i < QK_QOS_MAX_LPOLICY; i++) {
        qk_qos_lpolicy_entry_t &p = policy_id_map[i];
        if (p.gpolicyid != QK_QOS_FREE_ID && p.tbl_id == s->tbl_id && p.policy_type == ptype &&
            strncmp(p.name, g_pol_class_name, QK_QOS_NAME_LEN) == 0) {
            lp = (int32_t)i;
            break;
        }
    }
    bool replace = lp >= 0;
    uint64_t gid = q->global_id;
    if (replace) {
        QOSAGENT_TRACE("Replacing existing policy id\n");
        // The row takes the new id before any node call, since those calls name the policy by gid.
        policy_id_map[lp].gpolicyid = gid;
        QOSAGENT_TRACE("Policy readded , no need to add policy\n");
    } else {
        QOSAGENT_TRACE("New Node\n");
        // The result is not looked at. The lookup that follows decides instead, and it also
        // succeeds when the policy was already present.
        qk_qosagent_add_plcy(qos_cpm_id, gid, q);
        lp = qk_get_lpolicy_id(s->tbl_id, gid);
        if (lp < 0) {
            QOSAGENT_ERR("qosagent:Local policy id creation failed\n");
            return 1;
        }
        QOSAGENT_TRACE("qosagent:lplcy_id %u\n", (unsigned)lp);
    }
    QOSAGENT_TRACE("%s:%d add policy nodes \n", fn, __LINE__);
    // Node data lies back to back in the order of node_ids. Sizes 24, 40 and 16 give offsets 0, 24
    // and 64; info_sound has checked that the total stays within data_len.
    uint32_t off = 0;
    for (uint32_t j = 0; j < q->num_nodes; j++) {
        const uint8_t *node = q->data + off;
        if (replace) {
            QOSAGENT_TRACE("Calling qk_qosagent_replace_plcy_node%u\n", j);
            qk_qosagent_replace_plcy_node(qos_cpm_id, gid, q->node_ids[j], node, q->node_sz[j]);
        } else {
            QOSAGENT_TRACE("Calling qk_qosagent_add_plcy_node%u\n", j);
            qk_qosagent_add_plcy_node(qos_cpm_id, gid, q->node_ids[j], node, q->node_sz[j]);
        }
        off += q->node_sz[j];
    }
    // Class nodes take their data from the class row, not from the policy object. The first pass
    // found each class, so a miss here ends the step before the commit.
    for (uint32_t i = 0; i < q->num_class; i++) {
        QOSAGENT_TRACE("CMAP NODE ID is %u\n", q->class_ids[i]);
        int32_t lc = qk_get_lclass_id(s->tbl_id, q->class_ids[i]);
        if (lc < 0) {
            QOSAGENT_TRACE("Invalid node for i %u\n", i);
            return 1;
        }
        qk_qos_lclass_entry_t &c = class_id_map[lc];
        // The class is already attached to this policy row from an earlier download, and its own
        // step pushes any data change, so adding the node again is not needed.
        if (c.refpolicer_id[lp]) {
            QOSAGENT_TRACE("No operation required\n");
            continue;
        }
        QOSAGENT_TRACE("Calling qk_qosagent_add_plcy_node%u\n", c.gclassid);
        qk_qosagent_add_plcy_node(qos_cpm_id, gid, c.gclassid, c.data, c.data_len);
        qk_set_lpolicy_lclassid((uint32_t)lc, (uint32_t)lp);
    }
    // A replaced policy may have lost nodes. Each node of this table that refers to the policy row
    // is kept if the new object lists it among its nodes or its classes, and deleted otherwise:
    // with old nodes 5, 6 and 7, new node 5 and new class 7, only 6 goes.
    if (replace) {
        QOSAGENT_TRACE("qosagent: Checking if any node is deleted\n");
        for (uint32_t i = 0; i < QK_QOS_MAX_LNODE; i++) {
            qk_qos_lnode_entry_t &n = pnode_id_map[i];
            if (n.gnode_id == QK_QOS_FREE_ID || n.tbl_id != s->tbl_id || !qk_qos_bmp_test(&n.refs, (uint32_t)lp))
                continue;
            QOSAGENT_TRACE("qosagent: Checking if pnode %u is present in the new config\n", i);
            bool kept = false;
            for (uint32_t j = 0; j < q->num_nodes && !kept; j++)
                kept = n.gnode_id == q->node_ids[j];
            if (kept) {
                QOSAGENT_TRACE("qosagent pnode %u present Policy node\n", i);
                continue;
            }
            QOSAGENT_TRACE("qosagent:Checking in CLASS nodes\n");
            for (uint32_t j = 0; j < q->num_class && !kept; j++)
                kept = n.gnode_id == q->class_ids[j];
            if (kept) {
                QOSAGENT_TRACE("qosagent pnode %u present CLASS node\n", i);
                continue;
            }
            QOSAGENT_TRACE("qosagent:Node %u not present DELETE\n", i);
            qk_qosagent_del_plcy_node(qos_cpm_id, gid, n.gnode_id);
            // If the deleted node was a class, its mark for this policy is cleared too; otherwise
            // qk_qosagent_del_classmap would go on refusing to free that class.
            int32_t lc = qk_get_lclass_id(s->tbl_id, (uint32_t)n.gnode_id);
            if (lc >= 0)
                qk_reset_lpolicy_lclassid((uint32_t)lc, (uint32_t)lp);
            else
                QOSAGENT_TRACE("qosagent :: POLICER\n");
        }
    }
    if (!verify_commit(fn))
        return 1;
    tlvu_free(q);
    return 0;
}

namespace {

// Stores one policy-map name in the profile or interface held by the caller. The one-byte key
// picks the field, and the decoded record supplies the name and whether it is being set or
// removed. The decoded record is freed before returning.
int parse_prof_intf(const void *data, uint32_t len, cdm_oid_t *oid, qk_cfg_holder *holder)
{
    const char *fn = "qk_parse_prof_intf_qos_cfg";
    const void *v = nullptr;
    uint32_t klen = 0;
    if (cfg_record_find(16, data, (int)len, 1, &v, &klen) != 0) {
        QOSAGENT_ERR("%s: cmd key not found \n", fn);
        return 1;
    }
    if (klen != 1) {
        QOSAGENT_ERR("%s: invalid cmd key length %d\n", fn, (int)klen);
        return 1;
    }
    uint8_t key = *static_cast<const uint8_t *>(v);
    if (!holder->cfg) {
        QOSAGENT_ERR(oid->type == CDM_OID_TYPE_PROFILE ? "%s: prof_cfg is NULL\n" : "%s: intf_cfg is NULL\n", fn);
        return 1;
    }
    // holder->cfg is untyped and is cast by the object type alone, so the caller must have stored
    // a structure that matches it.
    qk_prof_intf_cfg *cfg = oid->type == CDM_OID_TYPE_PROFILE ? &static_cast<qk_profile_cfg *>(holder->cfg)->cfg
                                                              : &static_cast<qk_interface_cfg *>(holder->cfg)->cfg;
    qosmgr_xlate_port_qos_t *cmd = nullptr;
    if (qosmgr_xlate_port_qos_to_struct(&cmd, data, (int)len, 0) != 0) {
        QOSAGENT_ERR("%s: qos_to_struct failed\n", fn);
        tlvu_free(cmd);
        return 1;
    }
    if (!cmd) {
        QOSAGENT_ERR("%s: qos_to_struct returned NULL\n", fn);
        return 1;
    }
    if (key >= 1 && key <= 4) {
        holder->cfg_type = KEY_ITEM[key];
        // The order has to follow the record's keys: 1 and 2 are the policy in and out, 3 and 4
        // the queuing policy in and out. Slot 0 is unused.
        char *fields[5] = {nullptr, cfg->qos_in, cfg->qos_out, cfg->queue_in, cfg->queue_out};
        // A profile takes the name whether or not is_set is given. An interface takes it only when
        // is_set, and otherwise has the field zeroed, which removes the policy.
        if (cmd->is_set || oid->type == CDM_OID_TYPE_PROFILE) {
            memcpy(fields[key], cmd->policy_name, QK_QOS_NAME_LEN);
            QOSAGENT_TRACE("%s:%d qos name %.40s\n", fn, __LINE__, fields[key]);
        } else {
            memset(fields[key], 0, QK_QOS_NAME_LEN);
            QOSAGENT_TRACE("%d:delete config in empty intf config\n", __LINE__);
        }
    } else {
        // An unknown key is only logged: the configuration and cfg_type stay as they were, and the
        // call still returns 0.
        QOSAGENT_ERR("%s: invalid cmd_key_val %d\n", fn, key);
    }
    tlvu_free(cmd);
    return 0;
}

// A global object's block: the big-endian inflated length, then the zlib
// stream. Inflated on the agent heap, its data record sized, then decoded
// into an object of the fixed part plus that record: 0 with *out (freed
// with tlvu_free), 1 after logging the failure.
int decode_global(const char *fn, const uint8_t *blk, uint32_t len, qk_qos_info_t **out)
{
    *out = nullptr;
    // A block too short for the length word counts as size 0 and is refused. This also keeps
    // blk_len - 4 in qk_qos_decompress from wrapping.
    uint32_t tlv_len = len >= 4 ? tlv_rd32(blk, 1) : 0;
    if (tlv_len == 0) {
        QOSAGENT_ERR("%s: Decompress msg size is 0", fn);
        return 1;
    }
    // The size comes from the message, so it is held to a maximum before anything is allocated. A
    // larger one takes the same error path as a failed allocation.
    auto *tlv = tlv_len <= CFG_POLICY_INFLATED_MAX ? static_cast<uint8_t *>(qk_qos_zalloc_bytes(tlv_len)) : nullptr;
    if (!tlv) {
        QOSAGENT_ERR("%s: failed to alloc decompress msg, size=%d\n", fn, (int)tlv_len);
        return 1;
    }
    if (qk_qos_decompress(len, blk, tlv_len, tlv) != 0) {
        QOSAGENT_ERR("%s: failed to decompress msg, comp_size=%d, tlv_len=%d\n", fn, (int)len, (int)tlv_len);
        qk_qos_free(tlv);
        return 1;
    }
    // The length of the data record has to be known before the object can be allocated, so it is
    // looked up ahead of the real decode. A missing record gives n = 0 and an object without data,
    // not an error.
    uint32_t n = 0;
    const void *v = nullptr;
    if (qk_qos_tlv32_array_find_tlv(tlv, tlv_len, 16, &n, &v, 1) != 0) {
        QOSAGENT_ERR("TLV Fetch ERROR\n");
        qk_qos_free(tlv);
        return 1;
    }
    const uint32_t size = (uint32_t)offsetof(qk_qos_info_t, data) + n;
    auto *q = static_cast<qk_qos_info_t *>(tlvu_malloc(size));
    if (!q) {
        QOSAGENT_ERR("%s:%d  Parse qos failed.in dpa during malloc of plcy data size %d", fn, __LINE__, (int)size);
        qk_qos_free(tlv);
        return 1;
    }
    memset(q, 0, size);
    // Notes the n bytes allocated behind the fixed part. It must follow the memset, which would
    // clear it, and come before the decode in place.
    q->data_room = n;
    if (qk_qos_info_to_struct(&q, tlv, (int)tlv_len, TLVU_DECODE_IN_PLACE) != 0) {
        QOSAGENT_ERR("%s:%d failed to un-TLV QoS INFO_t\n", fn, __LINE__);
        tlvu_free(q);
        qk_qos_free(tlv);
        return 1;
    }
    qk_qos_free(tlv);
    *out = q;
    return 0;
}

// The first free policy row filled for the object in the session's table,
// its id added to the session's new policies: the row, or -1 when the table
// holds 128 policies or no row is free.
int32_t qk_alloc_lpolicy_id(qk_qos_agent_ses_t *s, uint64_t gpolicyid, const qk_qos_info_t *q)
{
    uint32_t used = 0;
    int32_t row = -1;
    // One pass both counts the rows of this table and remembers the first free one, so the limit
    // per table and the limit on all rows are tested together.
    for (uint32_t i = 0; i < QK_QOS_MAX_LPOLICY; i++) {
        if (policy_id_map[i].gpolicyid == QK_QOS_FREE_ID) {
            if (row < 0)
                row = (int32_t)i;
        } else if (policy_id_map[i].tbl_id == s->tbl_id) {
            used++;
        }
    }
    if (used >= QK_QOS_POLICIES_PER_TBL || row < 0)
        return -1;
    qk_qos_lpolicy_entry_t &p = policy_id_map[row];
    // The active part is released before the memset clears the field, or what it refers to would
    // be lost.
    qk_qos_free_active(&p.active);
    memset(&p, 0, sizeof p);
    p.gpolicyid = gpolicyid;
    p.tbl_id = s->tbl_id;
    p.policy_type = q->map_type ? 2 : 1;
    if (q->map_type)
        QOSAGENT_TRACE("%s: Policy map of type Queuing type\n", __func__);
    memcpy(p.name, q->name, QK_QOS_NAME_LEN);
    if (s->n_add_policy < QK_QOS_MAX_LPOLICY)
        s->add_policy[s->n_add_policy++] = (uint32_t)gpolicyid;
    QOSAGENT_TRACE("qosagent: Allocate lpolicy: %d, for gpolicyid: %llu, tbl-id: %d \n", (int)row,
                   (unsigned long long)gpolicyid, (int)s->tbl_id);
    return row;
}

}  // namespace

// Creates the policy row only; its nodes are added by separate calls. Returns 0 for a new or
// already present policy, -1 without data or session, and 1 when the session is not open or no row
// is left.
int qk_qosagent_add_plcy(uint32_t cpm_id, uint64_t gpolicyid, const void *object)
{
    auto &ses_st = qk_qosagent_session_stats;
    auto &fail_st = qk_qosagent_failure_stats;
    ses_st.add_plcy++;
    const auto *q = static_cast<const qk_qos_info_t *>(object);
    if (!q) {
        QOSAGENT_TRACE("qosagent: add plcy NULL DATA\n");
        fail_st.add_plcy++;
        return -1;
    }
    qk_qos_agent_ses_t *s = qk_qos_get_ses(cpm_id);
    if (!s) {
        QOSAGENT_TRACE("qosagent: add plcy - Unable to retrieve ses cpm id %d\n", (int)cpm_id);
        qk_qosagent_specific_failure_stats.get_ses++;
        fail_st.add_plcy++;
        return -1;
    }
    QOSAGENT_TRACE("qosagent: Adding a policy len %d\n", (int)offsetof(qk_qos_info_t, data));
    // An add outside the open state is counted apart from real failures and leaves the session's
    // state alone.
    if (s->state != QK_QOSSES_OPEN) {
        QOSAGENT_ERR("qosagent: Ignoring add plcy since we are in state %u\n", s->state);
        qk_qosagent_specific_failure_stats.ignore_add_plcy++;
        fail_st.add_plcy_ignored++;
        return 1;
    }
    int32_t have = qk_get_lpolicy_id(s->tbl_id, gpolicyid);
    // A repeated add counts as success and leaves the existing row unchanged.
    if (have >= 0) {
        QOSAGENT_INTERNAL("DPAQOS_INTERNAL_WARN %s: %llu Policy was already present at %d\n", __func__,
                          (unsigned long long)gpolicyid, (int)have);
        return 0;
    }
    if (qk_alloc_lpolicy_id(s, gpolicyid, q) < 0) {
        qk_qos_error_report(nullptr, "QoS Agent: Failed to get a free entry for global to local policy id.Hit the max "
                                     "limit on number of policies per HSW.");
        QOSAGENT_INTERNAL("DPAQOS_POLICY_ERR qosagent: add plcy - failed to allocate local policyid in tbl-id: %d, "
                          "gpolicyid: %llu\n",
                          (int)s->tbl_id, (unsigned long long)gpolicyid);
        // Marks the whole session as failed, so further adds in it are turned away by the state
        // test above.
        s->state = QK_QOSSES_FAILED;
        qk_qosagent_specific_failure_stats.lplcy_alloc++;
        fail_st.add_plcy++;
        return 1;
    }
    return 0;
}

// Frees a class row with its data and waiting access lists, unless a policy still uses it. The
// table is that of the current qos_cpm_id.
void qk_qosagent_del_classmap(uint32_t gclassid)
{
    uint32_t tbl = qk_tableagent_get_tbl_id(qos_cpm_id);
    int32_t lc = qk_get_lclass_id(tbl, gclassid);
    if (lc < 0) {
        QOSAGENT_TRACE("Invalid lclassid\n");
        return;
    }
    // A mark counts only while its policy row is in use, so one left over for a free row does not
    // block the delete.
    for (uint32_t j = 0; j < QK_QOS_MAX_LPOLICY; j++)
        if (policy_id_map[j].gpolicyid != QK_QOS_FREE_ID && class_id_map[lc].refpolicer_id[j]) {
            QOSAGENT_TRACE("The CMAP is configured on this PMAP::SHOULD NOT hitthis case\n");
            return;
        }
    qk_qos_lclass_entry_t &c = class_id_map[lc];
    QOSAGENT_TRACE("qosagent: freeing lclassid: %d, gclassid: %u \n", (int)lc, gclassid);
    qk_qos_free(c.data);
    for (qk_qos_acl_wait_t *w = c.waits; w;) {
        qk_qos_acl_wait_t *n = w->next;
        qk_qos_free(w);
        w = n;
    }
    // The memset leaves global id 0, which reads as a row in use, so the free mark has to be
    // written after it.
    memset(&c, 0, sizeof c);
    c.gclassid = 0xffffffffu;
}

// Told the name of an access list, it removes the matching wait entry from the class rows. When a
// row's count reaches 0, it rebuilds an object from the row and runs the class-map step again.
void qk_qosagent_check_aclname(const char *acl_name)
{
    QOSAGENT_TRACE("%s Checking for ACL %s\n", __func__, acl_name ? acl_name : "");
    if (!acl_name)
        return;
    for (uint32_t i = 0; i < QK_QOS_MAX_LCLASS; i++) {
        qk_qos_lclass_entry_t &c = class_id_map[i];
        if (c.gclassid == 0xffffffffu || c.acl_entries == 0)
            continue;
        QOSAGENT_TRACE("%s Node id %u waiting for ACLs to be installed\n", __func__, i);
        for (qk_qos_acl_wait_t **w = &c.waits; *w; w = &(*w)->next) {
            if (strncmp((*w)->name, acl_name, QK_QOS_ACL_NAME_LEN) != 0)
                continue;
            QOSAGENT_TRACE("%s Entry obtained::Remove\n", __func__);
            qk_qos_acl_wait_t *gone = *w;
            *w = gone->next;
            qk_qos_free(gone);
            c.acl_entries--;
            if (c.acl_entries == 0) {
                QOSAGENT_TRACE("All entries obtained\n");
                // The downloaded object was freed after its commit, so the step is fed from the
                // row. num_acl stays 0 because the names are no longer kept; the step therefore
                // finds no list missing and goes on to update the policies.
                uint32_t size = (uint32_t)offsetof(qk_qos_info_t, data) + c.data_len;
                auto *q = static_cast<qk_qos_info_t *>(tlvu_malloc(size));
                if (!q) {
                    QOSAGENT_TRACE("%s Alloc Error %u\n", __func__, i);
                    return;
                }
                memset(q, 0, size);
                q->global_id = c.gclassid;
                memcpy(q->name, c.class_name, QK_QOS_NAME_LEN);
                q->data_size = c.data_len;
                q->data_len = c.data_len;
                q->data_room = c.data_len;
                // The object needs its own copy: copy_class_data frees the row's data before it
                // reads the object's, so sharing the buffer would read freed memory.
                if (c.data_len)
                    memcpy(q->data, c.data, c.data_len);
                if (qk_parse_global_cmap_qos_cfg(q, 0, nullptr) != 0)
                    tlvu_free(q);
            }
            break;
        }
    }
}

// Entry point for one configuration record. Returns 0 when it was taken, CDM_ERR_INVALID_ARG
// without op or holder, and 1 for other failures. A decoded object is either handed over to a step
// or freed before returning.
int qk_parse_qos_config(const void *data, uint32_t len, cdm_od_op_t *op, qk_cfg_holder *holder)
{
    const char *fn = "qk_parse_qos_config";
    if (!op || !holder) {
        QOSAGENT_ERR("%s: invalid args\n", fn);
        return (int)CDM_ERR_INVALID_ARG;
    }
    // Tested before data, because a delete may come without any. Only the holder's type is set; no
    // table is touched here.
    if (op->cmd == CDM_OID_OP_DEL) {
        QOSAGENT_TRACE("%s:%d CDM_OID_OP_DEL\n", fn, __LINE__);
        holder->cfg_type = QOS_CFG_TYPE;
        return 0;
    }
    if (!data) {
        QOSAGENT_ERR("%s: invalid arg\n", fn);
        return 1;
    }
    if (op->oid.type == CDM_OID_TYPE_INTF || op->oid.type == CDM_OID_TYPE_PROFILE)
        return parse_prof_intf(data, len, &op->oid, holder);
    QOSAGENT_TRACE("%s:%d decode global QoS config\n", fn, __LINE__);
    qk_qos_info_t *q = nullptr;
    if (decode_global(fn, static_cast<const uint8_t *>(data), len, &q) != 0)
        return 1;
    // Has to come before the steps, which index the object's arrays by these counts without
    // checking them again.
    if (!info_sound(q)) {
        QOSAGENT_ERR("%s:%d QoS object past its own bounds: %u nodes, %u classes, %u ACLs, %u data bytes\n", fn,
                     __LINE__, q->num_nodes, q->num_class, q->num_acl, q->data_len);
        tlvu_free(q);
        return 1;
    }
    // User types 1 and 2 are class maps, 3 and 4 policy maps, and 5 switches stat_disable off. In
    // each pair the higher number is the queuing kind.
    uint8_t kind = op->oid.user_type;
    int rc;
    if (kind == 1 || kind == 2) {
        QOSAGENT_TRACE("class-map operation\n");
        rc = qk_parse_global_cmap_qos_cfg(q, len, &op->oid);
    } else if (kind == 3 || kind == 4) {
        QOSAGENT_TRACE("policy-map operation\n");
        rc = qk_parse_global_pmap_qos_cfg(q, len, &op->oid);
    } else if (kind == 5) {
        QOSAGENT_TRACE("Global stat operation\n");
        stat_disable = 0;
        tlvu_free(q);
        return 0;
    } else {
        QOSAGENT_TRACE("Should not be hitting this case for now\n");
        tlvu_free(q);
        return 1;
    }
    // Only a refused object is freed here. After 0 it has been freed or parked on def_policy_list,
    // so it must not be touched again.
    if (rc != 0) {
        tlvu_free(q);
        return 1;
    }
    return 0;
}

// Inflates the stream behind the four-byte length word and returns 0 only if its end is reached
// within out_len. blk_len must be at least 4, which decode_global ensures.
int qk_qos_decompress(uint32_t blk_len, const uint8_t *blk, uint32_t out_len, uint8_t *out)
{
    const char *fn = "qk_qos_decompress";
    z_stream zs = {};
    zs.zalloc = qk_qos_zalloc;
    zs.zfree = qk_qos_zfree;
    zs.opaque = nullptr;
    // zlib compares the first character of this version string and the structure size with its
    // own, and fails the call on a mismatch. The allocators have to be set before it, since it
    // already allocates its state through them.
    if (inflateInit_(&zs, "1.2.3", (int)sizeof zs) != Z_OK)
        return 1;
    zs.next_in = const_cast<Bytef *>(blk + 4);
    zs.avail_in = blk_len - 4;
    zs.next_out = out;
    zs.avail_out = out_len;
    // The whole input and output are supplied at once, so one call must finish the stream. One
    // that needs more than out_len ends in the last error branch, while one that ends early, say
    // 90 bytes for a declared 100, is accepted.
    int zrc = inflate(&zs, Z_FINISH);
    int rc = 1;
    if (zrc == Z_STREAM_END)
        rc = 0;
    else if (zrc == Z_DATA_ERROR)
        QOSAGENT_ERR("%s: Corrupt compressed data, %s\n", fn, zs.msg ? zs.msg : "");
    else if (zrc == Z_MEM_ERROR)
        QOSAGENT_ERR("%s: Out of memory while decompressing\n", fn);
    else
        QOSAGENT_ERR("%s: decompression error, %d\n", fn, zrc);
    // Runs on success and failure alike, to release the state allocated at the start.
    inflateEnd(&zs);
    return rc;
}

int qk_qos_tlv32_array_find_tlv(const void *array, uint32_t array_len, uint32_t type, uint32_t *len,
                                const void **value, int net)
{
    *len = 0;
    *value = nullptr;
    if (net != 1)
        return TLVU_ERR_BAD_ARG;
    int rc = cfg_record_find(32, array, (int)array_len, type, value, len);
    // A missing record is reported as success with length 0 and a null value, so callers must test
    // the length and not just the result. Other errors are passed on.
    if (rc == TLVU_ERR_NOT_FOUND) {
        *len = 0;
        *value = nullptr;
        return 0;
    }
    return rc;
}
