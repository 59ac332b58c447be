// The table agent: table ids per supervisor, the lookup table under key 100,
// the module-insert, reset and supervisor-removal events, and the dump.
// Nothing raises the module-insert events: the ports reach their ACLs and
// QoS policy maps by name, through one name list each in the data path,
// and take their QoS instances at attach, so a supervisor's download into
// a table of its own would lose them at the switch. Every supervisor
// downloads into the same tables (QoS 0, ACL 1), replacing maps in place.
#include <cstring>

#include "agents/acl/qk_acl_agent.h"
#include "agents/netflow/qk_monitor_agents.h"
#include "agents/qos/qk_qos_agent.h"
#include "qk_table_agent.h"
#include "framework/qk_cpminfo_api.h"
#include "qk_list.h"
#include "qk_log.h"
#include "qk_mempool.h"
#include "qkdebug_flags.h"
#include "framework/qk_framework_log.h"

// Holds one mark per table id, set by qk_tableagent_alloc_tbl_id. The list below says who holds a
// table, these marks say whether it may be handed out, so code that changes one has to keep the
// other in step.
uint8_t qk_tblagent_used_tbl_map[QK_TBLAGENT_MAX_TABLES];
qk_int32_list_t qk_tblagent_cpm2tbl_map;
qk_mempool_t *qk_tblagent_mempool = nullptr;

namespace {

constexpr uint32_t TBL_FIRST = 1, TBL_LAST = 3;

// Gives 0 for a key that is not in the list. As id 0 is never allocated, callers read 0 as "no
// table".
uint32_t table_of(uint32_t key)
{
    int32_t id = 0;
    if (!qk_int32_list_get_data(&qk_tblagent_cpm2tbl_map, key, &id))
        return 0;
    return (uint32_t)id;
}

void set_table(uint32_t key, uint32_t tbl)
{
    int32_t id = (int32_t)tbl;
    qk_int32_list_add_data(&qk_tblagent_cpm2tbl_map, key, &id);
}

// Calls fn(key, table) for each key in ascending order until it returns
// true; whether one did.
template <typename F> bool any_key(F fn)
{
    // Key 0 needs its own look: qk_int32_list_find_next returns 0 for the end of the list, so the
    // loop below can neither report key 0 nor tell it from the end.
    if (qk_int32_list_find(&qk_tblagent_cpm2tbl_map, 0) && fn(0u, table_of(0)))
        return true;
    for (uint32_t k = qk_int32_list_find_next(&qk_tblagent_cpm2tbl_map, 0); k != 0;
         k = qk_int32_list_find_next(&qk_tblagent_cpm2tbl_map, k))
        if (fn(k, table_of(k)))
            return true;
    return false;
}

int mod_insert_end(uint32_t cpm_id, uint8_t operation, uint32_t mode, uint32_t old_tbl, uint32_t new_tbl)
{
    // Mode 0 has the agents delete the old table; with any other mode they are told to keep it.
    uint32_t delete_old = mode == 0 ? 1 : 0;
    TBL_LOG(QKDEBUG_DEBUG, "qktableagent: Mod insert end for cpm %d deleteold %d upgrade mode %d\n", (int)cpm_id,
            (int)delete_old, (int)mode);
    if (new_tbl == 0)
        return QK_TBLAGENT_NO_OUTPUT;
    // The supervisor already downloads into the table in use, so there is nothing to switch, and a
    // deletion here would hit the live table.
    if (new_tbl == old_tbl)
        return 0;
    TBL_LOG(QKDEBUG_DEBUG, "qktableagent: Switching lookup table new %d old %d\n", (int)new_tbl, (int)old_tbl);
    int rc = qk_aclagent_switch_lookup_tbl(new_tbl, old_tbl, delete_old);
    if (rc != 0)
        return rc;
    rc = qk_qosagent_switch_lookup_tbl(new_tbl, old_tbl, delete_old);
    if (rc != 0)
        return rc;
    // The flag goes to the NetFlow agent only: 1 for a non-zero mode or when qk_hsw_in_av_mode()
    // holds, else 0.
    uint32_t now = 0;
    if (mode != 0) {
        now = 1;
    } else if (qk_hsw_in_av_mode()) {
        TBL_LOG(QKDEBUG_INFO, "%s CPM in av mode \n", "qk_tableagent_notify");
        now = 1;
    }
    rc = qk_nfagent_switch_lookup_tbl(now, new_tbl, old_tbl, delete_old);
    TBL_LOG(QKDEBUG_DEBUG, "qktableagent: qknf switch operation  %d\n", (int)operation);
    if (rc != 0)
        return rc;
    // Reached only after the ACL, QoS and NetFlow agents all returned 0; on an error from one of
    // them key 100 keeps naming the old table.
    set_table(QK_TBLAGENT_LOOKUP_KEY, new_tbl);
    TBL_LOG(QKDEBUG_DEBUG, "qktableagent: New lookup table %d\n", (int)new_tbl);
    // The old table becomes free only when no supervisor still maps to it. With supervisors 5 and
    // 7 on table 1 and 5 now switched to table 2, supervisor 7 keeps table 1 marked; without 7 the
    // mark is cleared and table 1 can be allocated again.
    bool still_used =
        any_key([old_tbl](uint32_t k, uint32_t t) { return k != QK_TBLAGENT_LOOKUP_KEY && t == old_tbl; });
    if (!still_used && old_tbl <= TBL_LAST)
        qk_tblagent_used_tbl_map[old_tbl] = 0;
    return 0;
}

// Prepares an empty table for a supervisor's download while lookups go on in the old one;
// mod_insert_end makes it the lookup table later.
int mod_insert_start(uint32_t cpm_id, uint32_t old_tbl, uint32_t new_tbl)
{
    TBL_LOG(QKDEBUG_DEBUG, "qktableagent: Mod insert start cpm id %d\n", (int)cpm_id);
    // A supervisor without a table, or one whose table is the lookup table, needs another one,
    // since the clean-up below would empty the table in use. With lookup table 1 and the
    // supervisor also on 1, the allocation gives 2. A table of its own that is not looked up in is
    // reused.
    if (new_tbl == 0 || new_tbl == old_tbl) {
        int rc = qk_tableagent_alloc_tbl_id(cpm_id, &new_tbl);
        if (rc != 0) {
            TBL_LOG(QKDEBUG_LOG, "TABLEAGENT_NO_CPM_ID qktableagent: Unable to allocate table id for cpm %d\n",
                    (int)cpm_id);
            return rc;
        }
    }
    TBL_LOG(QKDEBUG_DEBUG, "qktableagent: Allocating new table id %d\n", (int)new_tbl);
    // Only the NetFlow clean-up decides the result; those of ACL and QoS are called without a
    // check.
    qk_aclagent_cleanup_pinst_table(new_tbl);
    qk_qosagent_cleanup_tbl(new_tbl);
    return qk_nfagent_cleanup_table(new_tbl);
}

int cpm_removed(uint32_t cpm_id, uint32_t tbl)
{
    TBL_LOG(QKDEBUG_DEBUG, "qktableagent: Got unused hash and table %d %d\n", (int)cpm_id, (int)tbl);
    // Keeps the index into the four used marks within 0 to 3.
    if (tbl > TBL_LAST)
        return 0;
    TBL_LOG(QKDEBUG_DEBUG, "qktableagent: Removing a Stale CPM Table id info Tbl_id(%d) Hash(%d) \n", (int)tbl,
            (int)cpm_id);
    // Table 0 means the supervisor had no entry, so there is none to remove; clearing mark 0 then
    // changes nothing, as it is never set.
    if (tbl != 0)
        qk_int32_list_remove(&qk_tblagent_cpm2tbl_map, cpm_id);
    qk_tblagent_used_tbl_map[tbl] = 0;
    return 0;
}

}  // namespace

int qk_tableagent_init(void)
{
    memset(qk_tblagent_used_tbl_map, 0, sizeof qk_tblagent_used_tbl_map);
    // A pool element holds the list's own entry plus the 4-byte table id stored with it.
    qk_tblagent_mempool = qk_mempool_create("Tableagent map", QK_INT32_LIST_ENTRY_SIZE + sizeof(int32_t));
    if (!qk_tblagent_mempool ||
        qk_int32_list_create_data(&qk_tblagent_cpm2tbl_map, sizeof(int32_t), qk_tblagent_mempool) != 0) {
        TBL_LOG(QKDEBUG_LOG, "TABLEAGENT_NO_MEMORY qktableagent: Unable to create mempool\n");
        if (qk_tblagent_mempool)
            qk_mempool_destroy(qk_tblagent_mempool);
        qk_tblagent_mempool = nullptr;
        return -1;
    }
    return 0;
}

void qk_tableagent_exit(void)
{
    memset(qk_tblagent_used_tbl_map, 0, sizeof qk_tblagent_used_tbl_map);
    // The pool pointer also tells whether init succeeded, which makes a second exit, or one after
    // a failed init, stop here. The list goes before the pool it was created on.
    if (!qk_tblagent_mempool)
        return;
    qk_int32_list_destroy(&qk_tblagent_cpm2tbl_map);
    qk_mempool_destroy(qk_tblagent_mempool);
    qk_tblagent_mempool = nullptr;
}

// Hands out the lowest free id: with only table 1 marked the result is 2; with 1 to 3 marked it
// stores 0 and returns QK_TBLAGENT_NO_TABLE. A table the supervisor held before stays marked,
// because lookups may still use it until mod_insert_end releases it.
int qk_tableagent_alloc_tbl_id(uint32_t cpm_id, uint32_t *tbl_id)
{
    if (!tbl_id)
        return QK_TBLAGENT_NO_OUTPUT;
    for (uint32_t t = TBL_FIRST; t <= TBL_LAST; t++) {
        if (qk_tblagent_used_tbl_map[t])
            continue;
        set_table(cpm_id, t);
        qk_tblagent_used_tbl_map[t] = 1;
        *tbl_id = t;
        return 0;
    }
    *tbl_id = 0;
    return QK_TBLAGENT_NO_TABLE;
}

uint32_t qk_tableagent_get_tbl_id(uint32_t cpm_id) { return table_of(cpm_id); }

uint32_t qk_tableagent_get_lookup_tbl_id(void) { return table_of(QK_TBLAGENT_LOOKUP_KEY); }

void qk_table_agent_replace_cpm_id_tbl_id_mapping(uint32_t old_id, uint32_t new_id)
{
    if (!qk_int32_list_find(&qk_tblagent_cpm2tbl_map, old_id)) {
        TBL_LOG(QKDEBUG_LOG, "TABLEAGENT_NO_CPM_ID qktableagent: Could not find cpm id %d in the list\n", (int)old_id);
        return;
    }
    // The table id must be read before the entry is removed. The used marks stay as they are,
    // since the same table only changes its holder.
    uint32_t tbl = table_of(old_id);
    qk_int32_list_remove(&qk_tblagent_cpm2tbl_map, old_id);
    TBL_LOG(QKDEBUG_DEBUG, "qktableagent: Removed cpm id %d with table id %d\n", (int)old_id, (int)tbl);
    set_table(new_id, tbl);
    TBL_LOG(QKDEBUG_DEBUG, "qktableagent: Added cpm id %d with table id %d\n", (int)new_id, (int)tbl);
}

int qk_tableagent_notify(uint32_t cpm_id, uint8_t operation, uint32_t mode)
{
    // Both ids are read before the operation runs, since the handlers below change the list they
    // come from.
    uint32_t old_tbl = qk_tableagent_get_lookup_tbl_id();
    uint32_t new_tbl = qk_tableagent_get_tbl_id(cpm_id);
    switch (operation) {
    case QK_TBLAGENT_MOD_INSERT_END:
    case QK_TBLAGENT_MOD_INSERT_END2:
        return mod_insert_end(cpm_id, operation, mode, old_tbl, new_tbl);
    case QK_TBLAGENT_MOD_INSERT_START:
        return mod_insert_start(cpm_id, old_tbl, new_tbl);
    case QK_TBLAGENT_HSW_RESET:
        // The agent's own map is emptied first, then the three agents clear their data-path state;
        // the result is 0 whatever they return.
        qk_tableagent_cleanup();
        TBL_LOG(QKDEBUG_DEBUG, "qktableagent: Cleaning up DP tables for acl/qos/nf\n");
        qk_aclagent_cleanup_datapath();
        qk_nfagent_cleanup();
        qk_qosagent_cleanup_datapath();
        return 0;
    case QK_TBLAGENT_CPM_REMOVED:
        return cpm_removed(cpm_id, new_tbl);
    default:
        TBL_LOG(QKDEBUG_LOG, "TABLEAGENT_UNSUPPORTED qktableagent: Ignored operation%d\n", (int)operation);
        return 0;
    }
}

// Key 100 goes with the supervisors' entries, so both getters return 0 afterwards. The list and
// its pool stay, and the next allocation starts again at table 1.
int qk_tableagent_cleanup(void)
{
    TBL_LOG(QKDEBUG_DEBUG, "qktableagent: Cleanup begin \n");
    for (uint32_t t = 0; t < QK_TBLAGENT_MAX_TABLES; t++) {
        TBL_LOG(QKDEBUG_DEBUG, "qktableagent: Cleanup of tbl_id %d \n", (int)t);
        qk_tblagent_used_tbl_map[t] = 0;
    }
    qk_int32_list_remove_entries(&qk_tblagent_cpm2tbl_map);
    TBL_LOG(QKDEBUG_DEBUG, "qktableagent: Cleanup ends \n");
    return 0;
}

int qk_tableagent_dump_tables(void)
{
    qk_print("qktableagent: Dumping Tables\n");
    qk_print("qktableagent: --------------\n");
    qk_print("qktableagent:\tCPM ID      Table ID\n");
    // Returning false keeps any_key going through the whole list; the lookup table shows up as a
    // row with key 100.
    any_key([](uint32_t k, uint32_t t) {
        qk_print("qktableagent: %10d %6d\n", (int)k, (int)t);
        return false;
    });
    qk_print("qktableagent:  Table ID   Used bit\n");
    for (uint32_t t = TBL_FIRST; t <= TBL_LAST; t++)
        qk_print("qktableagent: %5d %11d\n", (int)t, (int)qk_tblagent_used_tbl_map[t]);
    qk_print("qktableagent: Lookup table id %d\n", (int)qk_tableagent_get_lookup_tbl_id());
    return 0;
}
