// The port-security agent's start and stop and its copy of the secure MACs:
// ports, their BD tables and MAC lists, adding and deleting MACs (with the
// deletions carried to the data path), the counts and the global learning
// switch.
#include <cstdio>
#include <cstring>

#include "agents/portsec/qk_port_sec.h"
#include "agents/portsec/portsec_cfg.h"
#include "qk_demux_api.h"
#include "agents/portsec/qk_port_sec_agent.h"
#include "dpa_call.h"
#include "qk_agent.h"
#include "qk_cpminfo_api.h"
#include "qk_mactext.h"
#include "qk_notify.h"

#include <hsw/qk_fte.h>

// Maps an ltl to its info record. The record's bd_tbl maps a swbd to a MAC list, and the list maps
// a text key to a node. The tables and lists hold bare pointers to heap objects, so whoever
// removes an entry must also free what it pointed to.
qk_int32hash_tbl_t *qk_port_sec_l2_hash_tbl = nullptr;
// Source of the info records, the list heads and the MAC nodes; the hash tables are created on it
// too. It must outlive them.
qk_heap_t *qk_port_sec_heap = nullptr;
// Entries of the port table and of every port's BD table come from this one pool, so they share
// its maximum.
qk_mempool_t *qk_port_sec_pool = nullptr;
// Entries of the MAC lists, kept apart from the hash entries because their size differs.
qk_mempool_t *qk_port_sec_mac_pool = nullptr;

namespace {

// Entries hold a pointer.
constexpr uint32_t PSEC_DATA = sizeof(void *);
constexpr uint32_t FTE_REMOVE_PSEC = 1;

// The fail text is itself used as a printf format with the function name as its argument, so it
// must hold exactly one %s.
struct opcode_row {
    uint32_t opcode;
    qk_agent_handler_t handler;
    const char *fail;
};
const opcode_row psec_opcodes[] = {
    {HZQ_OPC_ETH_PORT_SEC_MGR_CLEAR_MAC_ADDRESS, qk_port_sec_clear_mac_address,
     "%s: Failed to install HZQ_OPC_ETH_PORT_SEC_MGR_CLEAR_MAC_ADDRESS handler\n"},
    {HZQ_OPC_ETH_PORT_SEC_SHOW_INTF, qk_port_sec_show_intf,
     "%s: Failed to install HZQ_OPC_ETH_PORT_SEC_SHOW_INTF handler\n"},
    {HZQ_OPC_ETH_PORT_SEC_SHOW_MAC, qk_port_sec_show_mac_addr,
     "%s: Failed to install HZQ_OPC_ETH_PORT_SEC_SHOW_MAC handler\n"},
};

// length counts only when registering; unregistering passes 0 in its place. Unlike the opcode
// rows, the two texts are printed through "%s" and take no arguments.
struct notify_row {
    uint32_t id;
    qk_dpa_notify_fn fn;
    uint32_t length;
    const char *reg_fail, *unreg_fail;
};
// Registration follows this order, and a failed start takes back the rows before the failing one.
// The stop uses its own order and looks rows up by id.
const notify_row psec_notifies[] = {
    {QK_PSEC_NOTIFY_NEW_LEARN, qk_process_smac_new_learn_notif, 36,
     "L2INFRA_AG_REG_HANDLER_ERR Error registering Secure MAC New Learn notification handler\n",
     "L2INFRA_AG_REG_HANDLER_ERR Error unregistering Secure MAC New Learn notif handler\n"},
    {QK_PSEC_NOTIFY_VLAN_CHANGE, qk_process_vlan_change_notif, 528,
     "L2INFRA_AG_REG_HANDLER_ERR Error registering Vlan change Vlan Change Notification handler\n",
     "L2INFRA_AG_REG_HANDLER_ERR Error unregistering vlan change Vlan Change Notification handler\n"},
    {QK_PSEC_NOTIFY_AGED, qk_process_smac_aged_notfn, 16,
     "L2INFRA_AG_REG_HANDLER_ERR Error registering Secure MAC aged out notification handler\n",
     "L2INFRA_AG_REG_HANDLER_ERR Error unregistering Secure MAC aged notfn handler\n"},
};

// Serves both the port table and the BD tables. The pool and the heap must exist before the first
// call.
qk_int32hash_tbl_t *new_int32_table(void)
{
    return qk_int32hash_tbl_create(qk_port_sec_heap, QK_PSEC_BUCKETS, nullptr, PSEC_DATA, qk_port_sec_pool);
}

// The node of a key in a MAC list (null when absent).
qk_port_sec_mac_node_t *list_node(qk_char_list_t *list, const char *key)
{
    qk_port_sec_mac_node_t *node = nullptr;
    if (!list || !qk_char_list_get_data(list, key, &node))
        return nullptr;
    return node;
}

// Removes a key and frees its node: 0, or -1 when the list refuses.
int drop_key(qk_char_list_t *list, const char *key, qk_port_sec_mac_node_t *node)
{
    // Unlink first, free second: the list never points at freed memory. If the list refuses, the
    // node stays allocated because the list still refers to it.
    if (qk_char_list_remove(list, key) != 0)
        return -1;
    qk_heap_free(qk_port_sec_heap, node);
    return 0;
}

// Whether a reason takes the data path's entry of a node.
bool removes_ft(uint32_t reason, const qk_port_sec_mac_node_t *node)
{
    // A dynamic entry goes for any reason. Others go only for the reasons below: a static one
    // loses its data-path entry on PSEC_DEL_PORT_DOWN but keeps it on PSEC_DEL_CLEAR. Whether the
    // node itself goes is a separate decision, made in del_mac_entry_from_dpa.
    if (node->mac_type == PSEC_MAC_DYNAMIC)
        return true;
    return reason == PSEC_DEL_PORT_DOWN || reason == PSEC_DEL_VLAN_REMOVED || reason == PSEC_DEL_VLAN_MOVED ||
           reason == PSEC_DEL_DISABLED || reason == PSEC_DEL_DETACH;
}

// Frees every port with its BD table, then the table itself. A table that is already null counts
// as success, so a repeated call returns 0.
int destroy_l2_hash_table(void)
{
    const char *fn = "qk_port_sec_destroy_l2_hash_table";
    if (!qk_port_sec_l2_hash_tbl) {
        PSEC_LOG(PSEC_ERR, "%s: l2_hash_table is null\n", fn);
        return 0;
    }
    // The walker is shared with the BD tables, but here the keys are ltls. The callback removes
    // the key it is visiting, so the walk must tolerate that.
    int rc = qk_port_sec_each_swbd(qk_port_sec_l2_hash_tbl, [&](uint32_t ltl) {
        qk_port_sec_mac_hash_info_t *info = nullptr;
        if (qk_int32hash_tbl_read(qk_port_sec_l2_hash_tbl, ltl, &info) != 0 || !info) {
            PSEC_LOG(PSEC_ERR, "%s: For ltl(%d), no hash entry exists\n", fn, (int)ltl);
            PSEC_LOG(PSEC_REG, "L2INFRA: Error in cleaning up\n");
            return -1;
        }
        // This has to come before the remove, because it finds the record through the port table;
        // afterwards the lists would be out of reach. Its result is not checked: it gives -1 for a
        // port that has no BD table, and such a record must be freed all the same.
        qk_port_sec_destroy_bd_tbl(ltl);
        qk_int32hash_tbl_remove(qk_port_sec_l2_hash_tbl, ltl);
        qk_heap_free(qk_port_sec_heap, info);
        return 0;
    });
    if (rc)
        return -1;
    qk_int32hash_tbl_destroy(qk_port_sec_l2_hash_tbl);
    // Functions here test this pointer for null before they use the table, so it must not keep the
    // old address.
    qk_port_sec_l2_hash_tbl = nullptr;
    return 0;
}

// Nothing of the agent outlives its stop: the table, the pools and the heap.
void release_all(void)
{
    // The table goes first because its entries, lists and nodes live in the pools and the heap
    // destroyed below. Each test lets this run on a start that got only part of the way.
    if (qk_port_sec_l2_hash_tbl)
        destroy_l2_hash_table();
    if (qk_port_sec_mac_pool)
        qk_mempool_destroy(qk_port_sec_mac_pool);
    if (qk_port_sec_pool)
        qk_mempool_destroy(qk_port_sec_pool);
    if (qk_port_sec_heap)
        qk_heap_destroy(qk_port_sec_heap, 1);
    qk_port_sec_mac_pool = qk_port_sec_pool = nullptr;
    qk_port_sec_heap = nullptr;
}

}  // namespace

// Data-path calls in this code go through here. dir tells which way buf travels: QK_DPA_FLAG_OUT
// for the values read back, QK_DPA_FLAG_IN for those sent. A result of 0 is success.
uint32_t qk_psec_dp_call(uint16_t op, uint32_t key, uint8_t dir, void *buf, uint32_t len)
{
    return qk_dpa_call_indirect_simple(op, key, dir, buf, len);
}

// The call's status is dropped and v starts at 0, so a call that writes nothing looks the same as
// an index of 0. In this code the result is used only in log text.
uint32_t qk_psec_veth_if_index(uint32_t ltl)
{
    uint32_t v = 0;
    qk_psec_dp_call(PSEC_OP_GET_VETH_IF_INDEX, ltl, QK_DPA_FLAG_OUT, &v, sizeof v);
    return v;
}

// As with the interface index, 0 may also mean that the call wrote nothing.
uint32_t qk_psec_ppid(uint32_t ltl)
{
    uint32_t v = 0;
    qk_psec_dp_call(PSEC_OP_GET_PPID, ltl, QK_DPA_FLAG_OUT, &v, sizeof v);
    return v;
}

// status is cleared before the call, so a failure that writes nothing leaves zeros rather than
// stale data. The return value tells the two apart.
uint32_t qk_psec_get_port_status(uint32_t ltl, qk_psec_port_status_t *status)
{
    *status = {};
    return qk_psec_dp_call(PSEC_OP_GET_PORT_STATUS, ltl, QK_DPA_FLAG_OUT, status, sizeof *status);
}

// Gives null alike for a null table, an unknown swbd and a failed read. The pointer is borrowed:
// the BD table's entry owns the list until qk_port_sec_destroy_bd_tbl frees it.
qk_char_list_t *qk_port_sec_bd_list(qk_int32hash_tbl_t *bd_tbl, uint32_t swbd)
{
    qk_char_list_t *list = nullptr;
    if (!bd_tbl || qk_int32hash_tbl_read(bd_tbl, swbd, &list) != 0)
        return nullptr;
    return list;
}

// Three results: 0 with *list set, 1 when the port is not virtual and there is nothing to do, -1
// when the BD table or the list is missing. *list may be left unwritten unless the result is 0, so
// test the result first.
int qk_port_sec_bd_macs(const char *fn, uint32_t ltl, uint32_t swbd, qk_char_list_t **list)
{
    if (!qk_psec_is_vltl(ltl)) {
        PSEC_LOG(PSEC_DBG, "Not a virtual ltl\n");
        return 1;
    }
    qk_int32hash_tbl_t *bd = qk_port_sec_get_bd_tbl(ltl);
    if (!bd) {
        PSEC_LOG(PSEC_ERR, "%s: bd_tbl fox ltl(%d)\n", fn, (int)ltl);
        return -1;
    }
    *list = qk_port_sec_bd_list(bd, swbd);
    if (!*list) {
        PSEC_LOG(PSEC_ERR, "%s: For ltl(%d), swbd %d, no hash entry exists\n", fn, (int)ltl, (int)swbd);
        return -1;
    }
    return 0;
}

// Builds the pools, the heap and the port table, and only then registers the notifications and
// opcode handlers. By the time a handler can be called, the storage it works on exists. Keep that
// order when adding a step.
int qk_port_sec_agent_init(void)
{
    const char *fn = "qk_port_sec_agent_init";
    // Room for the list's own entry plus one pointer, 8 bytes on a 64-bit build. It must agree
    // with the PSEC_DATA given to qk_char_list_create_data.
    qk_port_sec_mac_pool = qk_mempool_create("mac_pool", QK_CHAR_LIST_ENTRY_SIZE + PSEC_DATA);
    if (!qk_port_sec_mac_pool)
        return -1;
    qk_port_sec_pool = qk_int32hash_mempool_create("port_sec", PSEC_DATA);
    if (!qk_port_sec_pool) {
        PSEC_LOG(PSEC_ERR, "%s: Failed to allocate qk_port_sec_pool\n", fn);
        return -1;
    }
    // The cap covers ports and BDs together: 10 ports with 3 BDs each take 10 + 30 = 40 entries.
    qk_mempool_set_max(qk_port_sec_pool, QK_PSEC_POOL_MAX);
    qk_port_sec_heap = qk_heap_create("port_sec_heap", QK_PSEC_HEAP_INITIAL, QK_PSEC_HEAP_MAX);
    if (!qk_port_sec_heap) {
        PSEC_LOG(PSEC_ERR, "Failed to create qk_port_sec_heap\n");
        qk_mempool_destroy(qk_port_sec_pool);
        qk_port_sec_pool = nullptr;
        return -1;
    }
    PSEC_LOG(PSEC_DBG, "%s: min(%d), max(%d)\n", fn, (int)QK_PSEC_HEAP_INITIAL, (int)QK_PSEC_HEAP_MAX);
    qk_port_sec_l2_hash_tbl = new_int32_table();
    if (!qk_port_sec_l2_hash_tbl) {
        PSEC_LOG(PSEC_ERR, "Failed to allocate qk_port_sec_l2_hash_tbl\n");
        qk_mempool_destroy(qk_port_sec_pool);
        qk_heap_destroy(qk_port_sec_heap, 1);
        qk_port_sec_pool = nullptr;
        qk_port_sec_heap = nullptr;
        return -1;
    }
    // A start that fails unwinds itself: the daemon stops only the agents
    // started before it.
    for (const notify_row &n : psec_notifies)
        if (qk_dpa_register_notification({n.id, n.fn, n.length}) != 0) {
            PSEC_LOG(PSEC_REG, "%s", n.reg_fail);
            // n refers to a row of the array itself, so its address marks where to stop. If the
            // third row fails, the first two are unregistered and the third is left alone.
            for (const notify_row *u = psec_notifies; u != &n; u++)
                qk_dpa_unregister_notification({u->id, u->fn, 0});
            release_all();
            return -1;
        }
    for (const opcode_row &r : psec_opcodes)
        if (qk_install_agent_handler(r.opcode, r.handler) != 0) {
            PSEC_LOG(PSEC_ERR, r.fail, fn);
            // Same unwinding as for the notifications: if the second opcode fails, only the first
            // handler is uninstalled.
            for (const opcode_row *u = psec_opcodes; u != &r; u++)
                qk_uninstall_agent_handler(u->opcode);
            // Every notification row was registered before the opcodes were tried, so here the
            // whole array is taken back.
            for (const notify_row &u : psec_notifies)
                qk_dpa_unregister_notification({u.id, u.fn, 0});
            release_all();
            return -1;
        }
    return 0;
}

// Undoes qk_port_sec_agent_init in reverse: callers are cut off first, so that no notification or
// opcode handler is registered while the tables are taken apart.
void qk_port_sec_agent_exit(void)
{
    // 46, then 14, then 6. A refusal (the call channel may be closed
    // already) is logged; the stop goes on, so that nothing is left.
    static const uint32_t order[] = {QK_PSEC_NOTIFY_VLAN_CHANGE, QK_PSEC_NOTIFY_NEW_LEARN, QK_PSEC_NOTIFY_AGED};
    // The outer loop fixes the order and the inner one finds the row for the id, since the array
    // is ordered differently.
    for (uint32_t id : order)
        for (const notify_row &n : psec_notifies)
            if (n.id == id && qk_dpa_unregister_notification({n.id, n.fn, 0}) != 0)
                PSEC_LOG(PSEC_REG, "%s", n.unreg_fail);
    for (const opcode_row &r : psec_opcodes)
        qk_uninstall_agent_handler(r.opcode);
    // If the port table could not be emptied, the pools and the heap stay, because its remaining
    // entries still live in them.
    if (destroy_l2_hash_table() != 0)
        return;
    // The port table is null by now, so this goes straight to the pools and the heap.
    release_all();
}

// Ports that are not virtual are none of this agent's business and report success. For the others
// the result is that of qk_port_sec_add_interface. The three configuration arguments are not used.
int qk_port_sec_att_hdlr(qk_profile_cfg *, qk_interface_cfg *, qk_network_cfg *, uint32_t ltl)
{
    const char *fn = "qk_port_sec_att_hdlr";
    PSEC_LOG(PSEC_DBG, "%s: Process attach for ltl(%d)\n", fn, (int)ltl);
    if (!qk_psec_is_vltl(ltl))
        return 0;
    uint32_t if_index = qk_psec_veth_if_index(ltl);
    int rc = qk_port_sec_add_interface(ltl);
    if (rc != 0)
        PSEC_LOG(PSEC_ERR, "%s: Could not handle attach event for ifdx(%x)\n", fn, if_index);
    return rc;
}

// Takes down the port's MAC lists first and its record second, since the lists are reached through
// the record. A port without a record passes through both steps and gives 0.
int qk_port_sec_det_hdlr(qk_profile_cfg *, qk_interface_cfg *, qk_network_cfg *, uint32_t ltl)
{
    const char *fn = "qk_port_sec_det_hdlr";
    PSEC_LOG(PSEC_DBG, "%s: Process detach for ltl(%d)\n", fn, (int)ltl);
    if (!qk_psec_is_vltl(ltl)) {
        PSEC_LOG(PSEC_DBG, "Not a virtual ltl(%d)\n", (int)ltl);
        return 0;
    }
    uint32_t if_index = qk_psec_veth_if_index(ltl);
    // On failure the record stays in the port table, so whatever hangs from it can still be found.
    if (qk_port_sec_destroy_bd_tbl(ltl) != 0) {
        PSEC_LOG(PSEC_ERR, "%s: Could not destroy bd table\n", fn);
        return -1;
    }
    qk_port_sec_mac_hash_info_t *info = nullptr;
    if (qk_port_sec_l2_hash_tbl && qk_int32hash_tbl_read(qk_port_sec_l2_hash_tbl, ltl, &info) == 0 && info) {
        qk_int32hash_tbl_remove(qk_port_sec_l2_hash_tbl, ltl);
        qk_heap_free(qk_port_sec_heap, info);
        PSEC_LOG(PSEC_DBG, "%s: Free the hash node for ifdx(%x)\n", fn, if_index);
    }
    return 0;
}

// Creates the port's record and a MAC list for its native VLAN. Calling it again for a known port
// changes nothing and returns 0.
int qk_port_sec_add_interface(uint32_t ltl)
{
    const char *fn = "qk_port_sec_add_interface";
    if (!qk_psec_is_vltl(ltl)) {
        PSEC_LOG(PSEC_ERR, "%s: Invalid ltl(%d), not a virtual ltl\n", fn, (int)ltl);
        return -1;
    }
    if (!qk_port_sec_l2_hash_tbl) {
        PSEC_LOG(PSEC_ERR, "%s: l2_hash_table is null\n", fn);
        return -1;
    }
    qk_port_sec_mac_hash_info_t *info = nullptr;
    // An existing record is kept as it is, with its lists and its violation count; a fresh one
    // here would orphan the nodes under the old one.
    if (qk_int32hash_tbl_read(qk_port_sec_l2_hash_tbl, ltl, &info) == 0 && info) {
        PSEC_LOG(PSEC_DBG, "%s: Hash for 0x%x, ltl(%d) already exists\n", fn, qk_psec_veth_if_index(ltl), (int)ltl);
        return 0;
    }
    // The record must be cleared before use: qk_port_sec_add_bd_tbl creates the BD table only when
    // it finds bd_tbl null.
    info = static_cast<qk_port_sec_mac_hash_info_t *>(qk_heap_alloc(qk_port_sec_heap, sizeof *info));
    if (!info) {
        PSEC_LOG(PSEC_DBG, "%s: Could not allocate memory for hash table\n", fn);
        return -1;
    }
    *info = {};
    // The entry's value is the pointer, hence the address of info and not info itself.
    if (qk_int32hash_tbl_add(qk_port_sec_l2_hash_tbl, ltl, &info) != 0) {
        PSEC_LOG(PSEC_ERR, "%s: Failed to add hash entry for 0x%x, ltl(%d)\n", fn, qk_psec_veth_if_index(ltl),
                 (int)ltl);
        // The record never got into the table, so nothing else could free it.
        qk_heap_free(qk_port_sec_heap, info);
        return -1;
    }
    PSEC_LOG(PSEC_DBG, "%s: Created hash entry for ltl(%d)\n", fn, (int)ltl);
    qk_port_sec_reset_violation_count(ltl);
    uint32_t native = 0;
    // A failure here still leaves the port's record in the table, without a BD table.
    // qk_port_sec_add_mac_add_to_list can create that table later, when the first MAC arrives.
    if (qk_psec_dp_call(PSEC_OP_GET_NATIVE_VLAN, ltl, QK_DPA_FLAG_OUT, &native, sizeof native) != 0) {
        PSEC_LOG(PSEC_DBG, "%s: Can't get native VLAN for ltl %d\n", fn, (int)ltl);
        return -1;
    }
    return qk_port_sec_add_bd_tbl(ltl, native);
}

// The record is borrowed from the port table. It is freed on detach or when the agent stops, so do
// not keep it across either.
qk_port_sec_mac_hash_info_t *qk_port_sec_get_mac_hash_node(uint32_t ltl)
{
    const char *fn = "qk_port_sec_get_mac_hash_node";
    if (!qk_port_sec_l2_hash_tbl) {
        PSEC_LOG(PSEC_ERR, "%s: l2_hash_table is null\n", fn);
        return nullptr;
    }
    qk_port_sec_mac_hash_info_t *info = nullptr;
    if (qk_int32hash_tbl_read(qk_port_sec_l2_hash_tbl, ltl, &info) != 0 || !info) {
        PSEC_LOG(PSEC_DBG, "%s: Hash entry for ltl(%d) is null\n", fn, (int)ltl);
        return nullptr;
    }
    return info;
}

// Makes whichever levels are missing: the port's BD table, then the MAC list of this swbd. The
// port's record must exist already. A port that is not virtual gives -1 here, where many of the
// other functions report 0.
int qk_port_sec_add_bd_tbl(uint32_t ltl, uint32_t swbd)
{
    const char *fn = "qk_port_sec_add_bd_tbl";
    if (!qk_psec_is_vltl(ltl)) {
        PSEC_LOG(PSEC_DBG, "Not a virtual ltl\n");
        return -1;
    }
    PSEC_LOG(PSEC_DBG, "%s: Add bd hash for ltl(%d), swbd %d\n", fn, (int)ltl, (int)swbd);
    if (!qk_port_sec_l2_hash_tbl) {
        PSEC_LOG(PSEC_ERR, "%s: l2_hash_table is null\n", fn);
        return -1;
    }
    qk_port_sec_mac_hash_info_t *info = nullptr;
    if (qk_int32hash_tbl_read(qk_port_sec_l2_hash_tbl, ltl, &info) != 0 || !info) {
        PSEC_LOG(PSEC_ERR, "%s: Hash entry for ltl(%d) is NULL\n", fn, (int)ltl);
        return -1;
    }
    // Once made, the table stays even if the list below fails; the next call finds it and goes on
    // from there.
    if (!info->bd_tbl) {
        PSEC_LOG(PSEC_DBG, "%s: Create the bd table\n", fn);
        info->bd_tbl = new_int32_table();
        if (!info->bd_tbl) {
            PSEC_LOG(PSEC_ERR, "Failed to allocate bd_tbl\n");
            return -1;
        }
    }
    // Adding the same swbd twice is success. A second list in its place would lose the nodes of
    // the first.
    if (qk_port_sec_bd_list(info->bd_tbl, swbd)) {
        PSEC_LOG(PSEC_DBG, "%s: For ltl(%d), swbd %d, bd_tbl already exists\n", fn, (int)ltl, (int)swbd);
        return 0;
    }
    auto *list = static_cast<qk_char_list_t *>(qk_heap_alloc(qk_port_sec_heap, sizeof(qk_char_list_t)));
    if (!list) {
        PSEC_LOG(PSEC_ERR, "Unable to allocate in swbd %d, for ltl(%d)\n", (int)swbd, (int)ltl);
        return -1;
    }
    memset(list, 0, sizeof *list);
    // The list is set up before the table learns of it, so a lookup cannot return one that is not
    // ready.
    if (qk_char_list_create_data(list, PSEC_DATA, qk_port_sec_mac_pool) != 0 ||
        qk_int32hash_tbl_add(info->bd_tbl, swbd, &list) != 0) {
        PSEC_LOG(PSEC_ERR, "Failed to add hash entry for bd %d on ltl(%d)\n", (int)swbd, (int)ltl);
        qk_heap_free(qk_port_sec_heap, list);
        return -1;
    }
    PSEC_LOG(PSEC_DBG, "Added hash entry for bd %d on ltl(%d)\n", (int)swbd, (int)ltl);
    return 0;
}

// Returns null for a port that is not virtual, a missing port table, an unknown port, or a port
// that has no BD table yet. Callers choose whether that is an error. The table remains the
// record's property.
qk_int32hash_tbl_t *qk_port_sec_get_bd_tbl(uint32_t ltl)
{
    const char *fn = "qk_port_sec_get_bd_tbl";
    if (!qk_psec_is_vltl(ltl)) {
        PSEC_LOG(PSEC_DBG, "Not a virtual ltl\n");
        return nullptr;
    }
    if (!qk_port_sec_l2_hash_tbl) {
        PSEC_LOG(PSEC_ERR, "%s: l2_hash_table is null\n", fn);
        return nullptr;
    }
    qk_port_sec_mac_hash_info_t *info = nullptr;
    if (qk_int32hash_tbl_read(qk_port_sec_l2_hash_tbl, ltl, &info) != 0 || !info)
        return nullptr;
    if (!info->bd_tbl)
        PSEC_LOG(PSEC_DBG, "%s: bd_tbl for ltl(%d) is NULL\n", fn, (int)ltl);
    return info->bd_tbl;
}

// Empties and frees each MAC list of the port, then the BD table, but leaves the port's record in
// place. An unknown port gives 0, while a known port without a BD table gives -1; callers have to
// allow for that difference.
int qk_port_sec_destroy_bd_tbl(uint32_t ltl)
{
    const char *fn = "qk_port_sec_destroy_bd_tbl";
    if (!qk_psec_is_vltl(ltl))
        return 0;
    if (!qk_port_sec_l2_hash_tbl) {
        PSEC_LOG(PSEC_ERR, "%s: l2_hash_table is null\n", fn);
        return -1;
    }
    qk_port_sec_mac_hash_info_t *info = nullptr;
    if (qk_int32hash_tbl_read(qk_port_sec_l2_hash_tbl, ltl, &info) != 0 || !info) {
        PSEC_LOG(PSEC_ERR, "%s: Hash entry for ltl(%d) is null\n", fn, (int)ltl);
        return 0;
    }
    if (!info->bd_tbl) {
        PSEC_LOG(PSEC_DBG, "%s: bd_tbl for ltl(%d), is NULL\n", fn, (int)ltl);
        return -1;
    }
    PSEC_LOG(PSEC_DBG, "%s: Entering\n", fn);
    // The callback removes the swbd it is visiting, as destroy_l2_hash_table does with its ltls.
    int rc = qk_port_sec_each_swbd(info->bd_tbl, [&](uint32_t swbd) {
        PSEC_LOG(PSEC_DBG, "%s: Process swbd %d\n", fn, (int)swbd);
        qk_char_list_t *list = qk_port_sec_bd_list(info->bd_tbl, swbd);
        if (!list) {
            PSEC_LOG(PSEC_ERR, "%s: For ltl(%d), swbd %d, no hash entry exists\n", fn, (int)ltl, (int)swbd);
            return -1;
        }
        // With PSEC_DEL_DETACH both decisions say yes for every MAC type, so each node is freed
        // and its data-path entry withdrawn while the list can still be walked. With another
        // reason static nodes could remain when the list is destroyed.
        qk_port_sec_del_mac_entries_per_bd(ltl, swbd, PSEC_DEL_DETACH);
        qk_char_list_destroy(list);
        qk_int32hash_tbl_remove(info->bd_tbl, swbd);
        qk_heap_free(qk_port_sec_heap, list);
        return 0;
    });
    if (rc)
        return -1;
    qk_int32hash_tbl_destroy(info->bd_tbl);
    // A null pointer makes qk_port_sec_add_bd_tbl build a new table if the port is used again.
    info->bd_tbl = nullptr;
    return 0;
}

// Makes the text key under which a MAC is stored in its list. key must have room for
// QK_PSEC_KEY_LEN bytes, because that many are cleared first. qk_port_sec_get_mac_addr_from_key
// accepts 12 characters and nothing else, so the format chosen here must keep to that.
int qk_port_sec_gen_mac_addr_key(const uint8_t *mac, char *key)
{
    if (!key || !mac) {
        PSEC_LOG(PSEC_ERR, "%s: Null buffer passed\n", "qk_port_sec_gen_mac_addr_key");
        return -1;
    }
    memset(key, 0, QK_PSEC_KEY_LEN);
    qk_mac_format(key, QK_PSEC_KEY_LEN, mac, QK_MAC_PLAIN);
    PSEC_LOG(PSEC_DBG, "%s: Converted key is (%s)\n", "qk_port_sec_gen_mac_addr_key", key);
    return 0;
}

// Reverse of qk_port_sec_gen_mac_addr_key, used in bulk deletion, where only the keys are at hand.
// mac receives 6 bytes and is not written on failure.
int qk_port_sec_get_mac_addr_from_key(const char *key, uint8_t *mac)
{
    const char *fn = "qk_port_sec_get_mac_addr_from_key";
    if (!key || !mac) {
        PSEC_LOG(PSEC_ERR, "%s: NULL string passed\n", fn);
        return -1;
    }
    if (strlen(key) != 12) {
        PSEC_LOG(PSEC_ERR, "%s: Invalid char array key\n", fn);
        return -1;
    }
    // Takes either letter case. A character that is not a hex digit counts as 0 and raises no
    // error, since only the length of the key is checked.
    auto nibble = [](char c) -> uint8_t {
        if (c >= '0' && c <= '9')
            return (uint8_t)(c - '0');
        if (c >= 'a' && c <= 'f')
            return (uint8_t)(c - 'a' + 10);
        if (c >= 'A' && c <= 'F')
            return (uint8_t)(c - 'A' + 10);
        return 0;
    };
    // Two characters make one byte, the high half first: "a5" gives 10 << 4 | 5 = 165. With i = 2
    // the pair is key[4] and key[5].
    for (int i = 0; i < 6; i++)
        mac[i] = (uint8_t)(nibble(key[2 * i]) << 4 | nibble(key[2 * i + 1]));
    return 0;
}

// Walks from port to BD to list to node. A MAC that is merely absent is logged at debug level, as
// that is the normal case when one is being added. The node is borrowed and ends with the next
// deletion that drops it.
qk_port_sec_mac_node_t *qk_port_sec_get_mac_addr_node(uint32_t ltl, uint32_t swbd, const uint8_t *mac)
{
    const char *fn = "qk_port_sec_get_mac_addr_node";
    qk_int32hash_tbl_t *bd = qk_port_sec_get_bd_tbl(ltl);
    if (!bd) {
        PSEC_LOG(PSEC_ERR, "%s: bd_tbl for ltl(%d) is NULL\n", fn, (int)ltl);
        return nullptr;
    }
    qk_char_list_t *list = qk_port_sec_bd_list(bd, swbd);
    if (!list) {
        PSEC_LOG(PSEC_ERR, "%s: For ltl(%d), bd table entry does not exist for bd(%d)\n", fn, (int)ltl, (int)swbd);
        return nullptr;
    }
    char key[QK_PSEC_KEY_LEN];
    if (qk_port_sec_gen_mac_addr_key(mac, key) != 0)
        return nullptr;
    qk_port_sec_mac_node_t *node = list_node(list, key);
    if (!node)
        PSEC_LOG(PSEC_DBG, "%s: Entry for ltl(%d), swbd %d, mac(%s) is absent in list\n", fn,
                 (int)ltl, (int)swbd, qk_mac_str(mac).s);
    return node;
}

// Adds a MAC, or updates the node if this port and BD already have it. Missing BD tables and lists
// are made on the way, but the port's record must exist. status matters only when a dynamic report
// meets a static node.
int qk_port_sec_add_mac_add_to_list(uint32_t ltl, const qk_smac_new_learn_t *rec, uint8_t mac_type, uint8_t mac_op,
                                    qk_psec_port_status_t status)
{
    const char *fn = "qk_port_sec_add_mac_add_to_list";
    if (!qk_psec_is_vltl(ltl)) {
        PSEC_LOG(PSEC_DBG, "Not a virtual ltl\n");
        return 0;
    }
    if (!rec) {
        PSEC_LOG(PSEC_ERR, "%s: NULL notification info passed\n", fn);
        return -1;
    }
    if (!qk_port_sec_l2_hash_tbl) {
        PSEC_LOG(PSEC_ERR, "%s: l2_hash_table is null\n", fn);
        return -1;
    }
    qk_port_sec_mac_hash_info_t *info = nullptr;
    if (qk_int32hash_tbl_read(qk_port_sec_l2_hash_tbl, ltl, &info) != 0 || !info) {
        PSEC_LOG(PSEC_ERR, "%s: info for ltl(%d) does not exist, return\n", fn, (int)ltl);
        return -1;
    }
    uint32_t swbd = rec->swbd;
    if (!info->bd_tbl) {
        PSEC_LOG(PSEC_DBG, "%s: No bd_tbl for swbd %d, ltl(%d)\n", fn, (int)swbd, (int)ltl);
        if (qk_port_sec_add_bd_tbl(ltl, swbd) != 0) {
            PSEC_LOG(PSEC_ERR, "%s: BD tbl creation for intf ltl(%d), swbd %d failed\n", fn, (int)ltl, (int)swbd);
            return -1;
        }
        // info is the same record that qk_port_sec_add_bd_tbl has just changed, so the new table
        // shows up here without another lookup.
        if (!info->bd_tbl) {
            PSEC_LOG(PSEC_ERR, "%s: Fatal, bd_tbl should not be null here\n", fn);
            return -1;
        }
    }
    // The search covers one BD, so the same MAC in two BDs has two nodes. Null also results when
    // the BD has no list yet; that case is settled further down.
    qk_port_sec_mac_node_t *node = qk_port_sec_get_mac_addr_node(ltl, swbd, rec->mac);
    char key[QK_PSEC_KEY_LEN];
    if (!node) {
        node = static_cast<qk_port_sec_mac_node_t *>(qk_heap_alloc(qk_port_sec_heap, sizeof *node));
        if (!node) {
            PSEC_LOG(PSEC_ERR, "%s: Out of heap, cannot allocate for new node\n", fn);
            return -1;
        }
        // For use only until the list has accepted the node. After that the list refers to it, and
        // freeing it here would leave a dangling entry.
        auto fail = [&]() {
            qk_heap_free(qk_port_sec_heap, node);
            return -1;
        };
        if (qk_port_sec_gen_mac_addr_key(rec->mac, key) != 0) {
            PSEC_LOG(PSEC_ERR, "%s: Could not gen char key for the mac address\n", fn);
            return fail();
        }
        // The port may have a BD table without this BD: one attached with native swbd 1 has no
        // list for swbd 20 until a MAC turns up there.
        qk_char_list_t *list = qk_port_sec_bd_list(info->bd_tbl, swbd);
        if (!list) {
            PSEC_LOG(PSEC_ERR, "%s: Hash value for swbd %d does not exist, add now\n", fn, (int)swbd);
            if (qk_port_sec_add_bd_tbl(ltl, swbd) != 0) {
                PSEC_LOG(PSEC_ERR, "%s: BD add for interface ltl(%d), swbd %d failed\n", fn, (int)ltl, (int)swbd);
                return fail();
            }
            list = qk_port_sec_bd_list(info->bd_tbl, swbd);
            if (!list) {
                PSEC_LOG(PSEC_ERR, "%s: Fatal, bd value should have existed here\n", fn);
                return fail();
            }
        }
        node->mac_type = mac_type;
        node->mac_op = mac_op;
        // Reduces the field to 0 or 1: a value of 1 stays, and anything else, such as 2, becomes
        // 0.
        node->burnt_in = rec->burnt_in == 1 ? 1 : 0;
        if (node->burnt_in)
            PSEC_LOG(PSEC_DBG, "%s: Adding burnt in mac to list\n", fn);
        // The fields are filled in before the node becomes reachable through the list.
        if (qk_char_list_add_data(list, key, &node) != 0) {
            PSEC_LOG(PSEC_ERR, "%s: Failed to add node for ltl(%d), swbd %d\n", fn, (int)ltl, (int)swbd);
            return fail();
        }
    } else {
        PSEC_LOG(PSEC_DBG, "%s: mac_addr already exists in DPA, update fields\n", fn);
        PSEC_LOG(PSEC_DBG, "%s: mac_type(%d), mac_op(%d), existing mac_type in DPA(%d)\n", fn, mac_type, mac_op,
                 node->mac_type);
        // A static MAC is not downgraded by a dynamic report; it keeps its type and is programmed
        // again. A dynamic report on a dynamic or sticky node changes nothing, nor does a static
        // report on any existing node. burnt_in also keeps its first value.
        if (mac_type == PSEC_MAC_DYNAMIC && node->mac_type == PSEC_MAC_STATIC) {
            node->mac_op = PSEC_MAC_OP_ADD;
            PSEC_LOG(PSEC_DBG, "%s Programming the mac as static to the L2 table\n", fn);
            // The call names the port and the BD but not the MAC, so mac_op has to be set
            // beforehand to mark this node.
            qk_port_sec_process_flagged_entries_per_bd(ltl, swbd, status);
        } else if (mac_type != PSEC_MAC_DYNAMIC && mac_type != PSEC_MAC_STATIC) {
            PSEC_LOG(PSEC_DBG, "%s: changing the mac_type in DPA from(%d) to(%d)\n", fn, node->mac_type, mac_type);
            // Reached for types other than dynamic and static: a sticky report turns a dynamic or
            // static node into a sticky one.
            node->mac_type = mac_type;
            node->mac_op = mac_op;
        }
        // The new-node branch has already built the key; here it is needed only for the closing
        // log line.
        qk_port_sec_gen_mac_addr_key(rec->mac, key);
    }
    PSEC_LOG(PSEC_DBG, "%s: Successfully added(%s) to ltl(%d), swbd(%d), mac_type(%d), mac_op(%d)\n", fn, key, (int)ltl,
             (int)swbd, mac_type, mac_op);
    return 0;
}

// Deletes one MAC whatever its type, unlike the bulk deletion, which weighs type against reason.
// An absent port, BD or MAC gives -1, and the data path is then not touched.
int qk_port_sec_del_mac_address(uint32_t ltl, const uint8_t *mac, uint32_t swbd)
{
    const char *fn = "qk_port_sec_del_mac_address";
    qk_int32hash_tbl_t *bd = qk_port_sec_get_bd_tbl(ltl);
    if (!bd) {
        PSEC_LOG(PSEC_ERR, "%s: bd_tbl is absent for ltl(%d), swbd %d, mac(%s)\n", fn,
                 (int)ltl, (int)swbd, qk_mac_str(mac).s);
        return -1;
    }
    qk_char_list_t *list = qk_port_sec_bd_list(bd, swbd);
    if (!list) {
        PSEC_LOG(PSEC_ERR, "%s: bd info for ltl(%d), swbd %d does not exist\n", fn, (int)ltl, (int)swbd);
        return -1;
    }
    char key[QK_PSEC_KEY_LEN];
    if (qk_port_sec_gen_mac_addr_key(mac, key) != 0) {
        PSEC_LOG(PSEC_ERR, "%s: Could not gen key for the mac address\n", fn);
        return -1;
    }
    qk_port_sec_mac_node_t *node = list_node(list, key);
    if (!node) {
        PSEC_LOG(PSEC_ERR, "%s: Entry is absent for ltl(%d), swbd %d, mac(%s)\n", fn,
                 (int)ltl, (int)swbd, qk_mac_str(mac).s);
        return -1;
    }
    if (drop_key(list, key, node) != 0) {
        PSEC_LOG(PSEC_ERR, "%s: Could not del entry for ltl(%d), swbd %d, mac(%s)\n", fn,
                 (int)ltl, (int)swbd, qk_mac_str(mac).s);
        return -1;
    }
    // Comes last, so that a refusal by the list leaves both sides with the entry. mac is the
    // caller's buffer and not part of the freed node. The status is ignored: 0 means that the
    // local copy is gone.
    qk_port_sec_del_ft_entry(mac, swbd, ltl);
    return 0;
}

// Withdraws a MAC from the data path only; the list is the caller's concern. Returns the call's
// status, where 0 is success.
uint32_t qk_port_sec_del_ft_entry(const uint8_t *mac, uint32_t swbd, uint32_t ltl)
{
    const char *fn = "qk_port_sec_del_ft_entry";
    PSEC_LOG(PSEC_DBG, "%s: Del mac(%s) on swbd %d\n", fn, qk_mac_str(mac).s, (int)swbd);
    qk_fte fte{};
    fte.ltl = ltl;
    memcpy(fte.mac, mac, 6);
    fte.reason = FTE_REMOVE_PSEC;
    // The swbd travels twice, as the key of the call and inside the entry.
    fte.reserved = swbd;  // the swbd
    uint32_t st = qk_psec_dp_call(PSEC_OP_DEL_SWBD_FT_ENTRY, swbd, QK_DPA_FLAG_IN, &fte, sizeof fte);
    if (st != 0)
        PSEC_LOG(PSEC_DBG, "%s: Failed to remove the entry, status(%d)\n", fn, (int)st);
    return st;
}

// Decides whether a node leaves the agent's list: 1 for yes, 0 for no or for a null node. It only
// decides; the caller removes and frees.
int del_mac_entry_from_dpa(uint32_t reason, const qk_port_sec_mac_node_t *node)
{
    if (!node) {
        PSEC_LOG(PSEC_ERR, "%s Got the Node value as NULL\n", "del_mac_entry_from_dpa");
        return 0;
    }
    // Sticky nodes follow their VLAN: PSEC_DEL_VLAN_MOVED gives 1, while PSEC_DEL_PORT_DOWN gives
    // 0 unless the MAC is burnt in. A static node that is not burnt in goes only on
    // PSEC_DEL_DETACH.
    bool goes = node->mac_type == PSEC_MAC_DYNAMIC || reason == PSEC_DEL_DETACH ||
                (node->mac_type == PSEC_MAC_STICKY && (reason == PSEC_DEL_VLAN_REMOVED || reason == PSEC_DEL_VLAN_MOVED));
    // A burnt-in MAC also goes for every reason except a clear. A static burnt-in one thus goes on
    // PSEC_DEL_PORT_DOWN and stays on PSEC_DEL_CLEAR; a dynamic one was already settled above and
    // goes either way.
    if (!goes && node->burnt_in && reason != PSEC_DEL_CLEAR) {
        PSEC_LOG(PSEC_DBG, "%s enabling to delete burnt_in mac\n", "del_mac_entry_from_dpa");
        goes = true;
    }
    return goes ? 1 : 0;
}

// Settles two questions for each MAC in the BD: whether the data path loses its entry, and whether
// the node leaves the list. A static MAC on PSEC_DEL_PORT_DOWN can lose the first and keep the
// second. The list itself stays, even when empty.
int qk_port_sec_del_mac_entries_per_bd(uint32_t ltl, uint32_t swbd, uint32_t reason)
{
    const char *fn = "qk_port_sec_del_mac_entries_per_bd";
    qk_char_list_t *list;
    // The helper's 1, for a port that is not virtual, becomes plain success for the callers.
    if (int rc = qk_port_sec_bd_macs(fn, ltl, swbd, &list))
        return rc > 0 ? 0 : -1;
    PSEC_LOG(PSEC_DBG, "%s: Process del for mac addresses on swbd %d\n", fn, (int)swbd);
    // The callback removes keys from the list being walked, so the walk goes over copies of the
    // keys.
    return qk_port_sec_each_key_copy(list, [&](const char *key) {
        PSEC_LOG(PSEC_DBG, "%s: key(%s)\n", fn, key);
        qk_port_sec_mac_node_t *node = list_node(list, key);
        // A key that was copied but is no longer in the list is passed over without an error.
        if (!node)
            return 0;
        PSEC_LOG(PSEC_DBG, "%s: Del mac address (%s)\n", fn, key);
        // The data path comes first because removes_ft reads the node, which drop_key below may
        // free.
        if (removes_ft(reason, node)) {
            PSEC_LOG(PSEC_DBG, "%s: Del mac address (%s) from ft\n", fn, key);
            uint8_t mac[6];
            if (qk_port_sec_get_mac_addr_from_key(key, mac) != 0) {
                PSEC_LOG(PSEC_ERR, "%s: Failed to get mac address key\n", fn);
                return -1;
            }
            // A failure here is only logged. The node is still judged below, so the local copy can
            // go while the data path keeps its entry.
            if (qk_port_sec_del_ft_entry(mac, swbd, ltl) != 0)
                PSEC_LOG(PSEC_DBG, "%s Failed to del the entry, exit\n", fn);
        }
        if (del_mac_entry_from_dpa(reason, node) == 1) {
            PSEC_LOG(PSEC_DBG, "%s: Del mac address (%s) from dpa\n", fn, key);
            if (drop_key(list, key, node) != 0)
                PSEC_LOG(PSEC_ERR, "%s: Could not remove key %s from bd_tbl with swbd %d\n", fn, key, (int)swbd);
        }
        return 0;
    });
}

// Applies the per-BD deletion to every BD of the port. Lists and BD table remain, and what is left
// in them depends on type and reason. A virtual port without a BD table gives -1.
int qk_port_sec_del_mac_entries_per_interface(uint32_t ltl, uint32_t reason)
{
    const char *fn = "qk_port_sec_del_mac_entries_per_interface";
    if (!qk_psec_is_vltl(ltl))
        return 0;
    uint32_t if_index = qk_psec_veth_if_index(ltl);
    qk_int32hash_tbl_t *bd = qk_port_sec_get_bd_tbl(ltl);
    if (!bd) {
        PSEC_LOG(PSEC_DBG, "%s: bd_tbl for 0x%x, ltl(%d), NULL\n", fn, if_index, (int)ltl);
        return -1;
    }
    PSEC_LOG(PSEC_DBG, "%s: Del all mac entries on ifdx(%x), ltl(%d)\n", fn, if_index, (int)ltl);
    return qk_port_sec_each_swbd(bd, [&](uint32_t swbd) {
        PSEC_LOG(PSEC_DBG, "%s: Process swbd %d\n", fn, (int)swbd);
        if (qk_port_sec_del_mac_entries_per_bd(ltl, swbd, reason) != 0) {
            PSEC_LOG(PSEC_ERR, "%s: Error in deleting entries for the bd. Exit\n", fn);
            return -1;
        }
        return 0;
    });
}

// Takes the swbd before the ltl, the other way round from its neighbours; both are uint32_t, so a
// swap would compile unnoticed. A swbd the port does not have leads to no deletion and still gives
// 0.
int qk_port_sec_del_mac_per_ltl_per_bd(uint32_t swbd, uint32_t ltl, uint32_t reason)
{
    const char *fn = "qk_port_sec_del_mac_per_ltl_per_bd";
    qk_int32hash_tbl_t *bd = qk_port_sec_get_bd_tbl(ltl);
    if (!bd) {
        PSEC_LOG(PSEC_ERR, "%s: bd_tbl for ltl(%d)\n", fn, (int)ltl);
        return -1;
    }
    uint32_t hb = qk_cpm_now();
    return qk_port_sec_each_swbd(bd, [&](uint32_t s) {
        // Runs for skipped BDs too, so a long table does not hold up the heartbeat. hb lives
        // outside the callback so that one timestamp serves the whole walk.
        qk_demux_check_n_send_cpm_heartbeat(&hb);
        if (s != swbd) {
            PSEC_LOG(PSEC_DBG, "%s: got the swbd in bdtable as %d\n", fn, (int)s);
            return 0;
        }
        PSEC_LOG(PSEC_DBG, "%s: processing swbd %d\n", fn, (int)s);
        qk_char_list_t *list = qk_port_sec_bd_list(bd, s);
        if (!list) {
            PSEC_LOG(PSEC_ERR, "%s: For ltl(%d), swbd %d, no hash entry exists\n", fn, (int)ltl, (int)s);
            return -1;
        }
        if (qk_char_list_count(list) > 0) {
            // Flagging comes before deleting so that nodes which outlive the deletion are covered.
            // A static one on PSEC_DEL_VLAN_REMOVED, if not burnt in, loses its data-path entry
            // but stays in the list.
            qk_port_sec_flag_mac_entries_per_bd(ltl, s, PSEC_MAC_OP_ADD);
            // A failure is logged and not passed on to the caller.
            if (qk_port_sec_del_mac_entries_per_bd(ltl, s, reason) != 0)
                PSEC_LOG(PSEC_ERR, "%s: Failed to delete mac for vlan %d, ltl %d\n", fn, (int)s, (int)ltl);
        }
        return 0;
    });
}

// Counts MACs of every type in one BD. 0 stands for an empty list as well as for a missing port,
// BD table or list, so it cannot be used to test whether a BD exists.
uint32_t qk_port_sec_mac_count_per_bd(uint32_t ltl, uint32_t swbd)
{
    const char *fn = "qk_port_sec_mac_count_per_bd";
    if (!qk_psec_is_vltl(ltl))
        return 0;
    qk_int32hash_tbl_t *bd = qk_port_sec_get_bd_tbl(ltl);
    if (!bd) {
        PSEC_LOG(PSEC_ERR, "%s: NULL bd_tbl for ltl(%d)\n", fn, (int)ltl);
        return 0;
    }
    qk_char_list_t *list = qk_port_sec_bd_list(bd, swbd);
    if (!list) {
        PSEC_LOG(PSEC_ERR, "%s: bd info for ltl(%d), swbd %d does not exist\n", fn, (int)ltl, (int)swbd);
        return 0;
    }
    uint32_t n = qk_char_list_count(list);
    PSEC_LOG(PSEC_DBG, "%s: ltl(%d), bd %d, mac_count = %d\n", fn, (int)ltl, (int)swbd, (int)n);
    return n;
}

// Adds up the counts of the port's BDs: lists of 3, 0 and 2 MACs give 5.
uint32_t qk_port_sec_mac_count_per_interface(uint32_t ltl)
{
    const char *fn = "qk_port_sec_mac_count_per_interface";
    if (!qk_psec_is_vltl(ltl)) {
        PSEC_LOG(PSEC_DBG, "%s: Not a virtual ltl(%d)\n", fn, (int)ltl);
        return 0;
    }
    qk_int32hash_tbl_t *bd = qk_port_sec_get_bd_tbl(ltl);
    if (!bd) {
        PSEC_LOG(PSEC_ERR, "%s: bd_tbl for ltl(%d), NULL\n", fn, (int)ltl);
        return 0;
    }
    uint32_t total = 0;
    int rc = qk_port_sec_each_swbd(bd, [&](uint32_t swbd) {
        PSEC_LOG(PSEC_DBG, "%s: Process swbd %d\n", fn, (int)swbd);
        if (!qk_port_sec_bd_list(bd, swbd)) {
            PSEC_LOG(PSEC_ERR, "%s: For ltl(%d), swbd %d, no hash entry\n", fn, (int)ltl, (int)swbd);
            return -1;
        }
        total += qk_port_sec_mac_count_per_bd(ltl, swbd);
        return 0;
    });
    // A failed walk yields 0 and not the part counted so far, so a caller cannot mistake a partial
    // sum for the total.
    return rc ? 0 : total;
}

// The argument has the opposite sense of the value sent: any nonzero stop sends 0, and a stop of 0
// sends 1.
int qk_port_sec_set_clear_dsm_bit_all_ports(uint32_t stop)
{
    const char *fn = "qk_port_sec_set_clear_dsm_bit_all_ports";
    uint32_t value = stop ? 0 : 1;
    PSEC_LOG(PSEC_DBG, stop ? "%s: Stop learning globally\n" : "%s: Start learning globally\n", fn);
    // The table is not read here; a null one shows that the agent is not running, and then nothing
    // is sent.
    if (!qk_port_sec_l2_hash_tbl) {
        PSEC_LOG(PSEC_ERR, "%s: l2_hash_table is null\n", fn);
        return -1;
    }
    // One call covers all ports, so the key is 0. Its status is not looked at: a return of 0 means
    // that the request was made, not that it took effect.
    qk_psec_dp_call(PSEC_OP_SET_DSM_ALL, 0, QK_DPA_FLAG_IN, &value, sizeof value);
    return 0;
}
