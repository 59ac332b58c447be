// The port-index-map agent: its start and stop, the vEth map of the daemon
// and the data path's global-to-local LTL bindings of vEths and Ethernet
// ports.
#include <cstring>

#include "dpa_call.h"
#include "if_index.h"
#include "qk_pa_log.h"
#include "qk_portagent.h"
#include "codec/qk_agent_heap.h"


// Maps global interface indexes to local LTLs in the data path and keeps a daemon-side table from
// vEth index to local vEth index. qk_pixm_agent_init creates the pool and table and clears the
// data path's bindings; the attach functions then work out a port's LTL and bind it, and the
// detach functions bind 0 instead. qk_pixm_hsw_reset empties both sides but keeps the table
// usable, while qk_pixm_agent_exit destroys it.
qk_int32hash_tbl_t *qk_pixm_veth_table;
qk_mempool_t *qk_pixm_veth_pool;

namespace {

// Picks the bucket by remainder, so count must not be 0. With 16 buckets, key 35 lands in bucket
// 3.
uint32_t pixm_key_hash(const qk_int32hash_tbl_t *t, uint32_t key) { return key % t->count; }

// Sends one global-to-local binding to the data path and returns its status; the detach functions
// use LTL 0 to undo a binding.
uint32_t bind(uint32_t if_index, uint32_t lltl)
{
    return qk_dpa_call_indirect1(QK_PA_OP_SET_GLTL_LLTL, if_index, QK_DPA_FLAG_IN, &lltl, sizeof lltl, nullptr);
}



}  // namespace

int qk_pixm_agent_init(void)
{
    const char *fn = "qk_pixm_agent_init";
    PIXM_LOG(QKDEBUG_DEBUG, "%s\n", fn);
    // The pool comes first because the table is created on top of it. Its element size of 4
    // matches the stored value, one 32-bit local vEth index.
    qk_pixm_veth_pool = qk_int32hash_mempool_create("qk_pixm_agent", 4);
    if (!qk_pixm_veth_pool)
        return -1;
    qk_pixm_veth_table = qk_int32hash_tbl_create(qk_agent_heap, QK_PIXM_VETH_BUCKETS, pixm_key_hash, 4,
                                                 qk_pixm_veth_pool);
    if (!qk_pixm_veth_table) {
        // Undoes the first step, so a failed start leaves both globals null.
        qk_mempool_destroy(qk_pixm_veth_pool);
        qk_pixm_veth_pool = nullptr;
        return -1;
    }
    // A refusal here is only logged; the agent still starts and returns 0.
    if (qk_dpa_call_indirect1(QK_PA_OP_CLEAR_GLTL_TABLES, 0, QK_DPA_FLAG_IN, nullptr, 0, nullptr) !=
        QK_DPA_STATUS_OK)
        PIXM_LOG(QKDEBUG_LOG, "DPA_INTERNAL_ERR %s failed \n", fn);
    return 0;
}

void qk_pixm_agent_exit(void)
{
    PIXM_LOG(QKDEBUG_DEBUG, "%s\n", "qk_pixm_agent_exit");
    // The table goes before the pool that backs it. Nulling both pointers makes a second call
    // harmless.
    if (qk_pixm_veth_table)
        qk_int32hash_tbl_destroy(qk_pixm_veth_table);
    qk_pixm_veth_table = nullptr;
    if (qk_pixm_veth_pool)
        qk_mempool_destroy(qk_pixm_veth_pool);
    qk_pixm_veth_pool = nullptr;
}

uint32_t qk_pixm_hsw_reset(void)
{
    if (qk_pixm_veth_table)
        qk_int32hash_tbl_remove_entries(qk_pixm_veth_table);
    return qk_dpa_call_indirect1(QK_PA_OP_CLEAR_GLTL_TABLES, 0, QK_DPA_FLAG_IN, nullptr, 0, nullptr);
}

int qk_attach_veth(uint32_t lveth_if_index, uint32_t veth_if_index)
{
    uint16_t port = 0;
    if (if_index_lveth_get_port(lveth_if_index, &port) != IF_INDEX_OK) {
        PIXM_LOG(QKDEBUG_WARNING, "couldn't extract port from if index 0x%08x\n", lveth_if_index);
        return -1;
    }
    uint32_t lltl = qk_pa_veth_port_ltl(port);
    // A missing table counts as a failed add, so nothing is bound in the data path before the
    // agent has started.
    int rc = qk_pixm_veth_table ? qk_int32hash_tbl_add(qk_pixm_veth_table, veth_if_index, &lveth_if_index) : -1;
    if (rc != 0) {
        PIXM_LOG(QKDEBUG_WARNING, "couldn't add veth to hash table %d\n", rc);
        return rc;
    }
    uint32_t st = bind(veth_if_index, lltl);
    if (st != QK_DPA_STATUS_OK) {
        PIXM_LOG(QKDEBUG_WARNING, "couldn't add veth to datapath %d\n", (int)st);
        return (int)st;
    }
    PIXM_LOG(QKDEBUG_DEBUG, "installed veth 0x%08x to lltl %d\n", veth_if_index, (int)lltl);
    return 0;
}

int qk_detach_veth(uint32_t veth_if_index)
{
    if (qk_pixm_veth_table)
        qk_int32hash_tbl_remove(qk_pixm_veth_table, veth_if_index);
    return (int)bind(veth_if_index, 0);
}

int qk_attach_eth(uint32_t if_index)
{
    uint8_t port = 0;
    // The port number comes out of the index itself, and the LTL is computed from it. Ethernet
    // ports get no entry in the vEth table.
    if (if_index_hsw_eth_get_port(if_index, &port) != IF_INDEX_OK) {
        PIXM_LOG(QKDEBUG_WARNING, "couldn't extract port from if index 0x%08x\n", if_index);
        return -1;
    }
    uint32_t lltl = qk_pa_phys_port_ltl(port);
    uint32_t st = bind(if_index, lltl);
    if (st != QK_DPA_STATUS_OK) {
        PIXM_LOG(QKDEBUG_WARNING, "couldn't add eth to datapath %d\n", (int)st);
        return (int)st;
    }
    PIXM_LOG(QKDEBUG_DEBUG, "installed eth 0x%08x to lltl %d\n", if_index, (int)lltl);
    return 0;
}

int qk_detach_eth(uint32_t if_index) { return (int)bind(if_index, 0); }
