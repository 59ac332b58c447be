// The bridge-domain agent's segments until they are built: entries are kept
// in the segment table as placeholders for the names others give, but no
// segment is configured, none reaches the data path and none has users.
#include <cstring>
#include <initializer_list>

#include "bdagent/qk_bd_log.h"
#include "bdagent/qk_bdagent.h"
#include "qk_agent_heap.h"

qk_vxlan_cfg *qk_alloc_add_vxlan_cfg_entry(const char *name)
{
    if (!name || !qk_vxlan_cfg_table)
        return nullptr;
    auto *x = static_cast<qk_vxlan_cfg *>(qk_heap_alloc(qk_agent_heap, sizeof(qk_vxlan_cfg)));
    if (!x) {
        BD_LOG(QKDEBUG_ERROR, "%s: alloc failed\n", __func__);
        return nullptr;
    }
    memset(x, 0, sizeof *x);
    qk_char_list_create_data(&x->encap_prof_list, 0, nullptr);
    for (qk_int32_list_t *l : {&x->pp_list, &x->sn_list, &x->nw_list})
        qk_int32_list_create_data(l, 0, nullptr);
    strncpy(x->name, name, QK_VXLAN_NAME_SIZE - 1);
    if (qk_hash_tbl_add(qk_vxlan_cfg_table, x->name, (uint32_t)strlen(x->name), &x) != 0) {
        BD_LOG(QKDEBUG_ERROR, "%s: add vxlan %s to table failed\n", __func__, name);
        qk_free_vxlan_cfg_entry(x);
        return nullptr;
    }
    return x;
}

void qk_free_vxlan_cfg_entry(qk_vxlan_cfg *x)
{
    if (!x) {
        BD_LOG(QKDEBUG_ERROR, "%s: invalid arg\n", __func__);
        return;
    }
    qk_char_list_remove_entries(&x->encap_prof_list);
    qk_char_list_destroy(&x->encap_prof_list);
    for (qk_int32_list_t *l : {&x->pp_list, &x->sn_list, &x->nw_list}) {
        qk_int32_list_remove_entries(l);
        qk_int32_list_destroy(l);
    }
    qk_heap_free(qk_agent_heap, x);
}

void qk_free_all_vxlan_entries(void)
{
    qk_hash_tbl_t *t = qk_vxlan_cfg_table;
    if (!t)
        return;
    for (uint32_t b = 0; b < t->count; b++)
        for (const char *k = qk_char_list_find_next(&t->buckets[b], nullptr); k;
             k = qk_char_list_find_next(&t->buckets[b], k)) {
            qk_vxlan_cfg *x = nullptr;
            if (qk_char_list_get_data(&t->buckets[b], k, &x) && x)
                qk_free_vxlan_cfg_entry(x);
        }
    qk_hash_tbl_remove_entries(t);
}

int qk_create_vxlan_on_dp(const char *) { return 0; }
int qk_delete_vxlan_on_dp(qk_vxlan_cfg *) { return 0; }
int qk_is_vxlan_with_ports(qk_vxlan_cfg *) { return 0; }
void qk_clean_vxlan_gw_bd_per_encap(qk_encap_profile_cfg *, const bmp4096 *) {}
void qk_clean_vxlan_gw_bd_upon_mapping_del(qk_vxlan_cfg **, uint32_t) {}
