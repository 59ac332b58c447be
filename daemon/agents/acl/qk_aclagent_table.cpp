// The ACL agent's table operations: switching the data path's lookup table,
// cleaning a policy-instance table with the ACLs of its id map, cleaning the
// whole data path, and the debug command that clears a table's ACLs.
#include <cstdlib>

#include "agents/acl/qk_acl_agent.h"
#include "agents/acl/qk_aclagent_log.h"
#include "dpa_call.h"

namespace {

// Empties ACL tables and moves the data path between them through indirect calls. Clearing a table
// walks its hash table in the id map, deletes each local id in the data path and then frees the
// id. Cleaning one table calls the data path before that walk, and the full cleanup repeats this
// for every table before it switches tables. Failed deletions are only logged; only the switch
// status reaches callers.
uint32_t switch_call(uint32_t new_tbl, uint32_t old_tbl)
{
    return qk_dpa_call_indirect1(QK_ACLOP_SWITCH_TBL, new_tbl, QK_DPA_FLAG_IN, &old_tbl, sizeof old_tbl, nullptr);
}

}  // namespace

void qk_aclagent_clear_acls(uint32_t tbl_id)
{
    if (tbl_id >= QK_ACL_AGENT_TABLES || !acl_map.tbl[tbl_id])
        return;
    ACLAGENT_TRACE("qkaclagent: Clearing ACLs in table %d\n", (int)tbl_id);
    qk_int32hash_tbl_t *h = acl_map.tbl[tbl_id];
    for (uint32_t b = 0; b < h->count; b++) {
        qk_int32_list_t *bucket = &h->buckets[b];
        // The search restarts from 0 because the body removes the entry it found; a key of 0 ends
        // the bucket.
        for (uint32_t k = qk_int32_list_find_next(bucket, 0); k; k = qk_int32_list_find_next(bucket, 0)) {
            uint32_t lid = 0;
            qk_int32_list_get_data(bucket, k, &lid);
            ACLAGENT_TRACE("qkaclagent: key %d\n", (int)k);
            ACLAGENT_TRACE("qkaclagent: Deleting global id %d local id %d\n", (int)k, (int)lid);
            if (qk_dpa_call_indirect1(QK_ACLOP_CLEAR_ACL, lid, QK_DPA_FLAG_KEY_ONLY, nullptr, 0, nullptr) != 0)
                ACLAGENT_ERR("qkaclagent: Error in deleting ACL %d\n", (int)lid);
            uint32_t gid = k;
            // The bounds check keeps a stray local id from indexing outside the map; without a
            // usable entry the list key serves as the global id.
            if (lid >= 1 && lid < QK_ACL_AGENT_MAP_SIZE && acl_map.ent[lid].gid != 0)
                gid = acl_map.ent[lid].gid;
            // If the map refuses to free the id, the key is unlinked here, since the restarted
            // search would otherwise find it again without end.
            if (qk_map_free_lacl_id(tbl_id, gid) != 0)
                qk_int32_list_remove(bucket, k);
        }
    }
}

int qk_aclagent_cleanup_pinst_table(uint32_t tbl_id)
{
    if (qk_dpa_call_indirect1(QK_ACLOP_CLEANUP_PACL, tbl_id, QK_DPA_FLAG_KEY_ONLY, nullptr, 0, nullptr) != 0)
        ACLAGENT_TRACE("qkaclagent: Error in cleaning up pacl tbl id %d\n", (int)tbl_id);
    qk_aclagent_clear_acls(tbl_id);
    ACLAGENT_TRACE("qkaclagent: Cleaned up table %d\n", (int)tbl_id);
    return 0;
}

int qk_aclagent_cleanup_datapath(void)
{
    for (uint32_t t = 0; t < QK_ACL_AGENT_TABLES; t++)
        qk_aclagent_cleanup_pinst_table(t);
    qk_dpa_call_indirect1(QK_ACLOP_CLEANUP, 0, QK_DPA_FLAG_KEY_ONLY, nullptr, 0, nullptr);
    ACLAGENT_TRACE("qkaclagent: Cleaned up the acl_struct table\n");
    // Both steps name 0 as the old table, and a failure at 255 returns before 1 is tried.
    uint32_t st = switch_call(255, 0);
    if (st != 0) {
        ACLAGENT_TRACE("qkaclagent: Unable to switch DP tables to %d\n", 255);
        return (int)st;
    }
    st = switch_call(1, 0);
    if (st != 0)
        ACLAGENT_TRACE("qkaclagent: Unable to switch DP tables to 1\n");
    else
        ACLAGENT_TRACE("qkaclagent: switch DP tables to 1\n");
    return (int)st;
}

int qk_aclagent_switch_lookup_tbl(uint32_t new_tbl, uint32_t old_tbl, uint32_t delete_old)
{
    uint32_t st = switch_call(new_tbl, old_tbl);
    if (st != 0)
        ACLAGENT_TRACE("qkaclagent: Error in switching tables new tbl id %d old tbl id %d\n", (int)new_tbl,
                       (int)old_tbl);
    if (delete_old)
        qk_aclagent_cleanup_pinst_table(old_tbl);
    return (int)st;
}

int qk_aclagent_clear_table_acls_cmd(char *args)
{
    // Base 0 accepts prefixes, so "0x10" is 16 and "010" is 8. Missing or non-numeric text selects
    // table 0.
    qk_aclagent_clear_acls(args ? (uint32_t)strtoul(args, nullptr, 0) : 0);
    return 0;
}
