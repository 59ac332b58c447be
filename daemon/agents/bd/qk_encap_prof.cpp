// Encapsulation profiles: the table of profiles by name, their VLAN-to-segment
// mappings, the placeholders made for VLANs and segments they name before
// the supervisor does, and the supervisor's add, update and delete.
#include <cstring>

#include "qk_bd_log.h"
#include "qk_bdagent.h"
#include "codec/qk_agent_heap.h"

namespace {

constexpr uint32_t PTR = sizeof(void *);

qk_vxlan_cfg *find_vxlan(const char *name)
{
    qk_vxlan_cfg *x = nullptr;
    if (!qk_vxlan_cfg_table || !name || !*name ||
        qk_hash_tbl_read(qk_vxlan_cfg_table, name, (uint32_t)strlen(name), &x) != 0)
        return nullptr;
    return x;
}

// Takes a mapping out of its profile (hash entry, bit and count) and frees it.
void unlink_mapping(qk_encap_profile_cfg *p, qk_encap_profile_mapping *m)
{
    qk_int32hash_tbl_remove(p->mappings, m->vlan);
    bmp4096_clear_bit(&p->vlan_bmp, (int)m->vlan);
    p->num_mappings--;
    qk_heap_free(qk_agent_heap, m);
}

}  // namespace

qk_encap_profile_cfg *qk_find_encap_profile_cfg(const char *name)
{
    qk_encap_profile_cfg *p = nullptr;
    // The table's read compares whole names, ignoring case.
    if (!qk_encap_profile_cfg_table || !name || !*name ||
        qk_hash_tbl_read(qk_encap_profile_cfg_table, name, (uint32_t)strlen(name), &p) != 0)
        return nullptr;
    return p;
}

qk_encap_profile_mapping *qk_find_encap_profile_mapping(qk_encap_profile_cfg *p, uint32_t vlan)
{
    qk_encap_profile_mapping *m = nullptr;
    if (!p || !p->mappings || qk_int32hash_tbl_read(p->mappings, vlan, &m) != 0)
        return nullptr;
    return m;
}

qk_encap_profile_cfg *qk_alloc_add_encap_profile_cfg_entry(const char *name)
{
    const char *fn = __func__;
    if (!name || !*name || strlen(name) >= QK_ENCAP_PROF_NAME_SIZE) {
        BD_LOG(QKDEBUG_ERROR, "%s: invalid encap profile name\n", fn);
        return nullptr;
    }
    auto *p = static_cast<qk_encap_profile_cfg *>(qk_heap_alloc(qk_agent_heap, sizeof(qk_encap_profile_cfg)));
    if (!p) {
        BD_LOG(QKDEBUG_ERROR, "%s: alloc failed\n", fn);
        return nullptr;
    }
    memset(p, 0, sizeof *p);
    bmp4096_init(&p->vlan_bmp);
    qk_int32_list_create_data(&p->assoc_list, 0, nullptr);
    p->mappings = qk_int32hash_tbl_create(qk_agent_heap, QK_ENCAP_MAP_BUCKETS, nullptr, PTR, qk_encap_profile_mem_pool);
    if (!p->mappings) {
        BD_LOG(QKDEBUG_ERROR, "%s: mappings table create failed\n", fn);
        qk_free_encap_profile_cfg_entry(p);
        return nullptr;
    }
    memcpy(p->name, name, strlen(name) + 1);
    if (qk_hash_tbl_add(qk_encap_profile_cfg_table, p->name, (uint32_t)strlen(p->name), &p) != 0) {
        BD_LOG(QKDEBUG_ERROR, "%s: add encap_profile %s to table failed\n", fn, name);
        qk_free_encap_profile_cfg_entry(p);
        return nullptr;
    }
    BD_LOG(QKDEBUG_DEBUG, "%s: added encap profile %s\n", fn, name);
    return p;
}

void qk_free_all_encap_profile_mappings(qk_encap_profile_cfg *p)
{
    const char *fn = __func__;
    if (!p || !p->mappings) {
        BD_LOG(QKDEBUG_ERROR, "%s: invalid arg\n", fn);
        return;
    }
    if (p->num_mappings == 0) {
        BD_LOG(QKDEBUG_DEBUG, "%s: No mappings to free!\n", fn);
        return;
    }
    qk_int32hash_tbl_t *t = p->mappings;
    for (uint32_t b = 0; b < t->count; b++)
        for (uint32_t k = qk_int32_list_find_next(&t->buckets[b], 0); k; k = qk_int32_list_next(&t->buckets[b], k)) {
            qk_encap_profile_mapping *m = nullptr;
            if (!qk_int32_list_get_data(&t->buckets[b], k, &m) || !m)
                continue;
            bmp4096_clear_bit(&p->vlan_bmp, (int)m->vlan);
            p->num_mappings--;
            qk_heap_free(qk_agent_heap, m);
        }
    // VLAN 0 is never a key the walk visits; nothing maps it.
}

void qk_free_encap_profile_cfg_entry(qk_encap_profile_cfg *p)
{
    if (!p) {
        BD_LOG(QKDEBUG_ERROR, "%s: invalid arg\n", __func__);
        return;
    }
    if (p->mappings) {
        qk_free_all_encap_profile_mappings(p);
        qk_int32hash_tbl_remove_entries(p->mappings);
        qk_int32hash_tbl_destroy(p->mappings);
    }
    qk_int32_list_remove_entries(&p->assoc_list);
    qk_int32_list_destroy(&p->assoc_list);
    qk_heap_free(qk_agent_heap, p);
}

void qk_free_all_serv_insts(void)
{
    qk_int32hash_tbl_t *t = qk_profile_cfg_table;
    if (!t)
        return;
    for (uint32_t b = 0; b < t->count; b++)
        for (uint32_t k = qk_int32_list_find_next(&t->buckets[b], 0); k; k = qk_int32_list_find_next(&t->buckets[b], k)) {
            qk_profile_cfg *p = nullptr;
            if (!qk_int32_list_get_data(&t->buckets[b], k, &p) || !p || !p->cfg.serv_inst_present)
                continue;
            qk_free_serv_instance_list(&p->cfg.serv_inst_list);
            p->cfg.serv_inst_present = 0;
        }
}

void qk_free_all_encap_profile_entries(void)
{
    qk_hash_tbl_t *t = qk_encap_profile_cfg_table;
    if (!t)
        return;
    for (uint32_t b = 0; b < t->count; b++) {
        qk_char_list_t *bucket = &t->buckets[b];
        for (const char *k = qk_char_list_find_next(bucket, nullptr); k; k = qk_char_list_find_next(bucket, k)) {
            qk_encap_profile_cfg *p = nullptr;
            if (qk_char_list_get_data(bucket, k, &p) && p)
                qk_free_encap_profile_cfg_entry(p);
        }
    }
    qk_hash_tbl_remove_entries(t);
}

qk_encap_profile_mapping *qk_alloc_add_encap_profile_mapping(qk_encap_profile_cfg *p, uint32_t vlan, uint32_t swbd)
{
    const char *fn = __func__;
    if (!p || !p->mappings || vlan < QK_VLAN_MIN || vlan > QK_VLAN_MAX)
        return nullptr;
    auto *m = static_cast<qk_encap_profile_mapping *>(qk_heap_alloc(qk_agent_heap, sizeof(qk_encap_profile_mapping)));
    if (!m) {
        BD_LOG(QKDEBUG_ERROR, "%s: Allocation of mapping is failed!!\n", fn);
        return nullptr;
    }
    memset(m, 0, sizeof *m);
    m->vlan = vlan;
    m->swbd = swbd;
    if (qk_int32hash_tbl_add(p->mappings, vlan, &m) != 0) {
        BD_LOG(QKDEBUG_ERROR, "%s: added mapping to mappings table failed\n", fn);
        qk_heap_free(qk_agent_heap, m);
        return nullptr;
    }
    bmp4096_set_bit(&p->vlan_bmp, (int)vlan);
    p->num_mappings++;
    return m;
}

int qk_add_update_encap_profile_cfg(const char *name, const uint32_t *id, const qk_encap_map_cfg *maps,
                                    uint32_t count)
{
    const char *fn = __func__;
    if (!name) {
        BD_LOG(QKDEBUG_ERROR, "%s: encap profile name is NULL, Exiting!!\n", fn);
        return -1;
    }
    qk_encap_profile_cfg *p = qk_find_encap_profile_cfg(name);
    if (!p && !(p = qk_alloc_add_encap_profile_cfg_entry(name))) {
        BD_LOG(QKDEBUG_ERROR, "%s: qk_alloc_add_encap_profile_cfg_profile failed\n", fn);
        return -1;
    }
    if (!id)
        return 0;
    p->id = *id;
    bmp4096 added, removed, seen;
    bmp4096_init(&added);
    bmp4096_init(&removed);
    bmp4096_copy(&removed, &p->vlan_bmp);
    bmp4096_init(&seen);
    for (uint32_t i = 0; maps && i < count; i++) {
        const qk_encap_map_cfg &c = maps[i];
        if (!c.bd_name || !*c.bd_name) {
            BD_LOG(QKDEBUG_DEBUG, "%s: BD Name is NULL skipping the mapping!!\n", fn);
            continue;
        }
        if (c.vlan_id < QK_VLAN_MIN || c.vlan_id > QK_VLAN_MAX) {
            BD_LOG(QKDEBUG_ERROR, "%s: vlan [%d] out of range, skipping the mapping!!\n", fn, (int)c.vlan_id);
            continue;
        }
        // A VLAN named twice keeps the mapping of its first occurrence.
        if (bmp4096_is_bit_set(&seen, (int)c.vlan_id)) {
            BD_LOG(QKDEBUG_DEBUG, "%s: vlan [%d] repeated in the message, Ignoring!\n", fn, (int)c.vlan_id);
            continue;
        }
        bmp4096_set_bit(&seen, (int)c.vlan_id);
        if (bmp4096_is_bit_set(&p->vlan_bmp, (int)c.vlan_id)) {
            BD_LOG(QKDEBUG_DEBUG, "%s: vlan [%d] mapping already exists, Ignoring!\n", fn, (int)c.vlan_id);
            bmp4096_clear_bit(&removed, (int)c.vlan_id);
            continue;
        }
        qk_encap_profile_mapping *m = qk_alloc_add_encap_profile_mapping(p, c.vlan_id, c.swbd);
        if (!m)
            continue;
        qk_vlan_cfg *v = qk_find_vlan_cfg(c.vlan_id);
        if (!v) {
            if (!(v = qk_alloc_add_vlan_cfg_entry(c.vlan_id))) {
                BD_LOG(QKDEBUG_ERROR, "%s: alloc failed for dpa vlan:%d\n", fn, (int)c.vlan_id);
                unlink_mapping(p, m);
                continue;
            }
            v->flags |= QK_VLAN_NOT_ON_CPM;
            m->flags |= QK_ENCAP_MAP_NO_VLAN;
        }
        qk_char_list_add(&v->encap_prof_list, p->name);
        qk_vxlan_cfg *x = find_vxlan(c.bd_name);
        if (!x) {
            if (!(x = qk_alloc_add_vxlan_cfg_entry(c.bd_name))) {
                BD_LOG(QKDEBUG_ERROR, "%s: qk_alloc_add_vxlan_cfg_entry failed\n", fn);
                unlink_mapping(p, m);
                continue;
            }
            x->swbd = c.swbd;
            x->flags |= QK_VXLAN_NOT_ON_CPM;
            m->flags |= QK_ENCAP_MAP_NO_BD;
        }
        m->vxlan_cfg = x;
        qk_char_list_add(&x->encap_prof_list, p->name);
        bmp4096_set_bit(&added, (int)c.vlan_id);
    }
    qk_process_encap_mapping_bitmaps(p, &added, &removed, QK_ENCAP_PORT_VETH);
    return 0;
}

void qk_delete_encap_profile_cfg(const char *name)
{
    qk_encap_profile_cfg *p = qk_find_encap_profile_cfg(name);
    if (!p)
        return;
    BD_LOG(QKDEBUG_DEBUG, "Deleting Encap Profile Id(%d) \n", (int)p->id);
    bmp4096 none, all;
    bmp4096_init(&none);
    bmp4096_init(&all);
    bmp4096_copy(&all, &p->vlan_bmp);
    qk_process_encap_mapping_bitmaps(p, &none, &all, QK_ENCAP_PORT_VETH);
    if (qk_int32_list_count(&p->assoc_list))
        return;
    BD_LOG(QKDEBUG_DEBUG, "Deleting Encap Profile Id(%d) as no assoc's\n", (int)p->id);
    qk_hash_tbl_remove(qk_encap_profile_cfg_table, p->name, (uint32_t)strlen(p->name));
    qk_free_encap_profile_cfg_entry(p);
}

uint32_t qk_get_encap_prof_mapping_count(const qk_prof_intf_cfg *cfg)
{
    if (!cfg) {
        BD_LOG(QKDEBUG_ERROR, "%s, Invalid args\n", __func__);
        return 0;
    }
    auto *list = const_cast<qk_int32_list_t *>(&cfg->serv_inst_list);
    if (!cfg->serv_inst_present)
        return 0;
    uint32_t n = 0;
    for (uint32_t k = qk_int32_list_find_next(list, 0); k; k = qk_int32_list_find_next(list, k)) {
        qk_serv_inst *s = nullptr;
        if (!qk_int32_list_get_data(list, k, &s) || !s)
            continue;
        for (const char *name = qk_char_list_find_next(&s->encap_names, nullptr); name;
             name = qk_char_list_find_next(&s->encap_names, name))
            if (qk_encap_profile_cfg *p = qk_find_encap_profile_cfg(name))
                n += p->num_mappings;
    }
    return n;
}

void qk_mark_all_serv_inst_dirty(qk_int32_list_t *list)
{
    for (uint32_t k = qk_int32_list_find_next(list, 0); k; k = qk_int32_list_find_next(list, k)) {
        qk_serv_inst *s = nullptr;
        if (qk_int32_list_get_data(list, k, &s) && s)
            s->flags |= QK_SERV_INST_DIRTY;
    }
}

int qk_are_encap_profiles_with_ports(qk_char_list_t *names)
{
    const char *fn = __func__;
    if (!names) {
        BD_LOG(QKDEBUG_ERROR, "%s: list is NULL \n", fn);
        return 0;
    }
    for (const char *n = qk_char_list_find_next(names, nullptr); n; n = qk_char_list_find_next(names, n)) {
        qk_encap_profile_cfg *p = qk_find_encap_profile_cfg(n);
        if (!p) {
            BD_LOG(QKDEBUG_DEBUG, "%s: profile is NULL for encap_prof_name %s \n", fn, n);
            continue;
        }
        if (p->id == 0) {
            BD_LOG(QKDEBUG_DEBUG, "%s: Encap profile:%s not exists in CPM! Skipping it! \n", fn, n);
            continue;
        }
        if (qk_int32_list_count(&p->assoc_list) && qk_are_profiles_with_ports(&p->assoc_list)) {
            BD_LOG(QKDEBUG_DEBUG, "%s: encap_prof_name  %s has ports under port-profile\n", fn, n);
            return 1;
        }
        BD_LOG(QKDEBUG_DEBUG, "%s: encap_prof_name  %s has NO ports under port-profile\n", fn, n);
    }
    return 0;
}

void qk_free_serv_inst(qk_serv_inst *s)
{
    if (!s)
        return;
    if (s->encap_names.pool) {
        for (const char *n = qk_char_list_find_next(&s->encap_names, nullptr); n;
             n = qk_char_list_find_next(&s->encap_names, n)) {
            uint32_t *flags = nullptr;
            if (qk_char_list_get_data(&s->encap_names, n, &flags) && flags)
                qk_heap_free(qk_agent_heap, flags);
        }
        qk_char_list_remove_entries(&s->encap_names);
        qk_char_list_destroy(&s->encap_names);
    }
    qk_heap_free(qk_agent_heap, s);
}
