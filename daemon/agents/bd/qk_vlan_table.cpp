// The VLAN table: one entry per VLAN the supervisor configured or something
// names, its allocation and freeing, and the usage test that decides
// whether a VLAN may exist in the data path.
#include <cstring>
#include <initializer_list>

#include "qk_bd_log.h"
#include "qk_bdagent.h"
#include "agents/cdm/qk_cdm_table.h"
#include "framework/qk_agent.h"
#include "codec/qk_agent_heap.h"

namespace {

constexpr uint32_t CP_OPFLEX = 2;

const char *const type_names[] = {"UNKNOWN", "USER_VLAN", "RSPAN_VLAN", "PVLAN_PRIMARY",
                                  "PVLAN_SECONDARY_ISOLATED", "PVLAN_SECONDARY_COMMUNITY", "INTERNAL_RSVD_VLAN",
                                  "UNKNOWN", "INVALID_VLAN_TYPE", "FCOE_VLAN"};

void destroy_lists(qk_vlan_cfg *v)
{
    qk_char_list_remove_entries(&v->encap_prof_list);
    qk_char_list_destroy(&v->encap_prof_list);
    for (qk_int32_list_t *l : {&v->pp_list, &v->if_list, &v->nw_list, &v->sn_list}) {
        qk_int32_list_remove_entries(l);
        qk_int32_list_destroy(l);
    }
}

}  // namespace

const char *qk_vlan_type_name(uint8_t type) { return type < 10 ? type_names[type] : "UNKNOWN"; }

qk_vlan_cfg *qk_find_vlan_cfg(uint32_t vlan) { return qk_cdm_read_ptr<qk_vlan_cfg>(qk_vlan_cfg_table, vlan); }

qk_vlan_cfg *qk_alloc_add_vlan_cfg_entry(uint32_t vlan_id)
{
    const char *fn = __func__;
    BD_LOG(QKDEBUG_DEBUG, "%s: vlan_id %d \n", fn, (int)vlan_id);
    auto *v = static_cast<qk_vlan_cfg *>(qk_heap_alloc(qk_agent_heap, sizeof(qk_vlan_cfg)));
    if (!v) {
        BD_LOG(QKDEBUG_ERROR, "%s: alloc failed\n", fn);
        return nullptr;
    }
    memset(v, 0, sizeof *v);
    qk_int32_list_create_data(&v->pp_list, 0, nullptr);
    qk_char_list_create_data(&v->encap_prof_list, 0, nullptr);
    qk_int32_list_create_data(&v->if_list, 0, nullptr);
    qk_int32_list_create_data(&v->sn_list, 0, nullptr);
    qk_int32_list_create_data(&v->nw_list, 0, nullptr);
    v->vlan_id = vlan_id;
    qk_vlan_igmp_snp_cfg_init(vlan_id, &v->igmp_snp_cfg);
    if (qk_int32hash_tbl_add(qk_vlan_cfg_table, vlan_id, &v) != 0) {
        BD_LOG(QKDEBUG_ERROR, "%s: add vlan %d to table failed\n", fn, (int)vlan_id);
        qk_free_vlan_cfg_entry(v);
        return nullptr;
    }
    BD_LOG(QKDEBUG_DEBUG, "%s: added vlan %d to table \n", fn, (int)vlan_id);
    return v;
}

void qk_free_vlan_cfg_entry(qk_vlan_cfg *v)
{
    if (!v) {
        BD_LOG(QKDEBUG_ERROR, "%s: invalid arg\n", __func__);
        return;
    }
    BD_LOG(QKDEBUG_DEBUG, "%s:\n", __func__);
    qk_free_vlan_igmp_snp_cfg(v->vlan_id);
    destroy_lists(v);
    qk_heap_free(qk_agent_heap, v);
}

void qk_free_all_vlan_entries(void)
{
    qk_int32hash_tbl_t *t = qk_vlan_cfg_table;
    if (!t)
        return;
    for (uint32_t b = 0; b < t->count; b++)
        for (uint32_t k = qk_int32_list_find_next(&t->buckets[b], 0); k; k = qk_int32_list_next(&t->buckets[b], k))
            if (qk_vlan_cfg *v = qk_find_vlan_cfg(k))
                qk_free_vlan_cfg_entry(v);
    qk_int32hash_tbl_remove_entries(t);
}

void qk_get_vlan_config(uint32_t vlan, qk_vlan_cfg **out)
{
    if (out)
        *out = qk_find_vlan_cfg(vlan);
}

int qk_vlan_is_used(qk_vlan_cfg *v)
{
    if (qk_dpa_get_cp_type() == CP_OPFLEX)
        return 1;
    if (qk_are_profiles_with_ports(&v->pp_list))
        return 1;
    if (qk_int32_list_count(&v->if_list))
        return 1;
    if (qk_are_networks_with_ports(&v->nw_list))
        return 1;
    if (qk_are_encap_profiles_with_ports(&v->encap_prof_list))
        return 1;
    return qk_int32_list_count(&v->sn_list) ? 1 : 0;
}

int qkbd_is_vlan_used(uint32_t vlan)
{
    BD_LOG(QKDEBUG_DEBUG, "%s: Entering \n", __func__);
    qk_vlan_cfg *v = qk_find_vlan_cfg(vlan);
    if (!v) {
        BD_LOG(QKDEBUG_ERROR, "%s: vlan cfg is null for vlan id %d\n", __func__, (int)vlan);
        return 0;
    }
    return qk_vlan_is_used(v);
}

int qk_vlan_has_active_ports(uint32_t vlan)
{
    const char *fn = __func__;
    qk_vlan_cfg *v = qk_find_vlan_cfg(vlan);
    if (!v) {
        BD_LOG(QKDEBUG_ERROR, "%s: vlan %d entry not present in table\n", fn, (int)vlan);
        return 0;
    }
    if (v->state == QK_VLAN_STATE_DOWN) {
        BD_LOG(QKDEBUG_DEBUG, "%s: vlan %d oper state down\n", fn, (int)vlan);
        return 0;
    }
    if (!(v->flags & QK_VLAN_ON_DP)) {
        BD_LOG(QKDEBUG_DEBUG, "%s: vlan %d not created on DP\n", fn, (int)vlan);
        return 0;
    }
    if (!qk_vlan_is_used(v)) {
        BD_LOG(QKDEBUG_DEBUG, "%s: no ports referencing vlan %d\n", fn, (int)vlan);
        return 0;
    }
    return 1;
}
