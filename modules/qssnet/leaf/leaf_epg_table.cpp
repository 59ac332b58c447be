// The endpoint-group table's entries: look-up, removal and emptying. A node
// is unhooked from every port that refers to it before it is retired through
// the deferred free (the frame path reads ports' epg_node without a lock).
#include "platform/qk_defer.h"
#include "leaf/qk_leaf_epg.h"
#include "porttable/qk_port_features.h"
#include "qk_hash.h"
#include "qk_heap.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "qk_binheap.h"

qk_mempool_t *epgnode_mempool;
qk_int32hash_tbl_t *qk_port_epg_data_table;

namespace {

void qk_epg_node_free(void *node)
{
    qk_heap_free(qk_datapath_heap, node);
}

// Unhooks a node from every port that refers to it, then retires it once no
// frame can still hold it.
void qk_epg_node_retire(qk_qwpa_epgnode_t *node)
{
    for (uint32_t ltl = 0; ltl < QK_PORT_TABLE_ENTRIES; ltl++) {
        qk_port_entry_t *e = qk_get_ltl_port_entry(ltl);
        if (!e)
            break;
        if (qk_port_ld(e->epg_node) == node)
            qk_port_st(e->epg_node, (void *)nullptr);
        if (qk_port_ld(e->useg_epg) == node)
            qk_port_st(e->useg_epg, (void *)nullptr);
    }
    qk_dp_defer_free(node, qk_epg_node_free);
}

// fn(encapid, node) for every node, buckets in order, ascending keys.
template <typename F> void qk_epg_each_node(F fn)
{
    qk_int32hash_tbl_t *t = qk_port_epg_data_table;
    for (uint32_t b = 0; t && b < t->count; b++)
        for (uint32_t k = qk_int32_list_find_next(&t->buckets[b], 0); k != 0;
             k = qk_int32_list_find_next(&t->buckets[b], k)) {
            qk_qwpa_epgnode_t *n = nullptr;
            if (qk_int32hash_tbl_read(t, k, &n) == 0 && n)
                fn(k, n);
        }
}

void qk_epg_remove_all(void)
{
    qk_int32hash_tbl_t *t = qk_port_epg_data_table;
    for (uint32_t b = 0; t && b < t->count; b++)
        for (uint32_t k; (k = qk_int32_list_find_next(&t->buckets[b], 0)) != 0;) {
            qk_qwpa_epgnode_t *n = nullptr;
            qk_int32hash_tbl_read(t, k, &n);
            if (qk_int32hash_tbl_remove(t, k) != 0)
                break;
            if (n)
                qk_epg_node_retire(n);
        }
}

}  // namespace

void qk_epg_table_each(void (*fn)(uint32_t encapid, qk_qwpa_epgnode_t *node, void *arg), void *arg)
{
    qk_epg_each_node([&](uint32_t k, qk_qwpa_epgnode_t *n) { fn(k, n, arg); });
}

void qk_epg_node_remove_all(void)
{
    qk_epg_remove_all();
}

uint32_t qk_cleanup_epg_table(void)
{
    QK_PTBL_DBG("%s: Entering\n", __func__);
    qk_epg_remove_all();
    return 0;
}

qk_qwpa_epgnode_t *qk_epg_table_lookup(uint32_t encapid)
{
    qk_qwpa_epgnode_t *n = nullptr;
    if (!qk_port_epg_data_table || qk_int32hash_tbl_read(qk_port_epg_data_table, encapid, &n) != 0)
        return nullptr;
    return n;
}

uint32_t qk_epg_table_count(void)
{
    qk_int32hash_tbl_t *t = qk_port_epg_data_table;
    uint32_t n = 0;
    for (uint32_t b = 0; t && b < t->count; b++)
        n += qk_int32_list_count(&t->buckets[b]);
    return n;
}

uint32_t qk_qwpa_epg_node_remove(uint32_t encapid)
{
    QK_PTBL_DBG("%s: Entering \n", __func__);
    if (!qk_port_epg_data_table) {
        QK_PTBL_ERR("%s:Epg Hash table is null! returning.\n", __func__);
        return (uint32_t)-1;
    }
    qk_qwpa_epgnode_t *n = qk_epg_table_lookup(encapid);
    if (!n) {
        QK_PTBL_ERR("%s: epp not found for encapid 0x%x\n", __func__, encapid);
        return (uint32_t)-2;
    }
    if (qk_int32hash_tbl_remove(qk_port_epg_data_table, encapid) != 0) {
        QK_PTBL_ERR("%s: epg table remove failed for encapid %d\n", __func__, (int)encapid);
        return (uint32_t)-1;
    }
    qk_epg_node_retire(n);
    return 0;
}

