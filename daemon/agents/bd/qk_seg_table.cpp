// The segment table: one entry per software bridge domain the supervisor
// configured or something names, its allocation and freeing, the usage test
// that decides whether the bridge domain may exist in the data path, and the
// table's dump.
#include <cstring>
#include <initializer_list>

#include "qk_bd_log.h"
#include "qk_bdagent.h"
#include "core/dpa_cmd_handlers.h"
#include "hsw_rcli.h"
#include "codec/qk_agent_heap.h"
#include "framework/qk_demux_api.h"

// Looks a segment up by name. The key is the name's bytes without the terminating null, the same
// form qk_alloc_add_vxlan_cfg_entry stores. A missing table, a null name and an unknown name give
// nullptr alike.
qk_vxlan_cfg *qk_find_vxlan_cfg(const char *name)
{
    if (!qk_vxlan_cfg_table || !name)
        return nullptr;
    qk_vxlan_cfg *v = nullptr;
    if (qk_hash_tbl_read(qk_vxlan_cfg_table, name, (uint32_t)strlen(name), &v) != 0)
        return nullptr;
    return v;
}

// Builds a zeroed entry and enters it under its name. The table then holds the pointer, so the
// caller must not free the result while the name is still in the table. The name must not be null.
qk_vxlan_cfg *qk_alloc_add_vxlan_cfg_entry(const char *name)
{
    const char *fn = __func__;
    auto *v = static_cast<qk_vxlan_cfg *>(qk_heap_alloc(qk_agent_heap, sizeof(qk_vxlan_cfg)));
    if (!v) {
        BD_LOG(QKDEBUG_ERROR, "%s: alloc failed\n", fn);
        return nullptr;
    }
    memset(v, 0, sizeof *v);
    // The four lists must exist before the insertion below, because its failure path hands the
    // entry to qk_free_vxlan_cfg_entry, which empties and destroys each of them.
    qk_char_list_create_data(&v->encap_prof_list, 0, nullptr);
    qk_int32_list_create_data(&v->pp_list, 0, nullptr);
    qk_int32_list_create_data(&v->sn_list, 0, nullptr);
    qk_int32_list_create_data(&v->nw_list, 0, nullptr);
    strncpy(v->name, name, QK_VXLAN_NAME_MAX);
    // The key is taken from the entry's own copy of the name, so the key and v->name agree.
    if (qk_hash_tbl_add(qk_vxlan_cfg_table, v->name, (uint32_t)strlen(v->name), &v) != 0) {
        BD_LOG(QKDEBUG_ERROR, "%s: add vxlan %s to table failed\n", fn, v->name);
        qk_free_vxlan_cfg_entry(v);
        return nullptr;
    }
    return v;
}

// Releases the lists and the entry but leaves the table alone. The caller must remove the name
// itself, or the table goes on pointing at freed memory.
void qk_free_vxlan_cfg_entry(qk_vxlan_cfg *v)
{
    if (!v) {
        BD_LOG(QKDEBUG_ERROR, "%s: invalid arg\n", __func__);
        return;
    }
    qk_char_list_remove_entries(&v->encap_prof_list);
    qk_char_list_destroy(&v->encap_prof_list);
    for (qk_int32_list_t *l : {&v->pp_list, &v->nw_list, &v->sn_list}) {
        qk_int32_list_remove_entries(l);
        qk_int32_list_destroy(l);
    }
    qk_heap_free(qk_agent_heap, v);
}

// Calls fn for each entry that has data, bucket by bucket. With a non-null now the supervisor
// heartbeat is checked once per bucket, not once per entry. fn may remove its own entry but not
// the following one, whose name is already held in next.
void qk_vxlan_for_each(void (*fn)(qk_vxlan_cfg *, void *), void *arg, uint32_t *now)
{
    qk_hash_tbl_t *t = qk_vxlan_cfg_table;
    if (!t)
        return;
    for (uint32_t b = 0; b < t->count; b++) {
        if (now)
            qk_demux_check_n_send_cpm_heartbeat(now);
        // The next name is taken before fn runs: fn may remove the entry.
        const char *k = qk_char_list_find_next(&t->buckets[b], nullptr);
        while (k) {
            qk_vxlan_cfg *v = nullptr;
            qk_char_list_get_data(&t->buckets[b], k, &v);
            const char *next = qk_char_list_find_next(&t->buckets[b], k);
            if (v)
                fn(v, arg);
            k = next;
        }
    }
}

void qk_free_all_vxlan_entries(void)
{
    if (!qk_vxlan_cfg_table)
        return;
    // The walk frees the entries while their names stay in the table, and the table is emptied in
    // one step afterwards. No lookup may come between the two.
    qk_vxlan_for_each([](qk_vxlan_cfg *v, void *) { qk_free_vxlan_cfg_entry(v); }, nullptr, nullptr);
    qk_hash_tbl_remove_entries(qk_vxlan_cfg_table);
}

// Tells whether something still needs the bridge domain. Port profiles, networks and encapsulation
// profiles count through their ports, while a service node in sn_list counts by itself. A null
// entry counts as unused.
int qk_is_vxlan_with_ports(qk_vxlan_cfg *v)
{
    if (!v)
        return 0;
    if (qk_are_profiles_with_ports(&v->pp_list))
        return 1;
    if (qk_are_networks_with_ports(&v->nw_list))
        return 1;
    if (qk_are_encap_profiles_with_ports(&v->encap_prof_list))
        return 1;
    return qk_int32_list_count(&v->sn_list) ? 1 : 0;
}

// The table is keyed by name, so a search by swbd has to walk it. A swbd without an entry gives 0.
int vxlan_is_bd_configured_on_dp(uint32_t swbd)
{
    struct find {
        uint32_t swbd;
        int found, on_dp;
    } f = {swbd, 0, 0};
    qk_vxlan_for_each(
        [](qk_vxlan_cfg *v, void *a) {
            auto *f = static_cast<find *>(a);
            // The walk has no early exit. found makes the first match decide and later ones pass
            // by.
            if (!f->found && v->swbd == f->swbd) {
                f->found = 1;
                f->on_dp = (v->flags & QK_VXLAN_CREATED_ON_DP) ? 1 : 0;
            }
        },
        &f, nullptr);
    return f.on_dp;
}

int qk_dump_vxlan_tbl(void)
{
    qk_hash_tbl_t *t = qk_vxlan_cfg_table;
    if (!t) {
        hsw_rcli_printf("vxlan cfg table is NULL\n");
        return 0;
    }
    for (uint32_t b = 0; b < t->count; b++)
        for (const char *k = qk_char_list_find_next(&t->buckets[b], nullptr); k;
             k = qk_char_list_find_next(&t->buckets[b], k)) {
            qk_vxlan_cfg *v = qk_find_vxlan_cfg(k);
            if (!v) {
                hsw_rcli_printf("data is NULL for VXLAN %s \n", k);
                continue;
            }
            uint32_t g = v->group, f = v->cfg_flags;
            hsw_rcli_printf("VXLAN: %s\n", v->name);
            hsw_rcli_printf("\tsegment id %d\n", (int)v->segment_id);
            // The top byte comes first: 0xEF010203 prints as 239.1.2.3. g is unsigned, so the
            // shift by 24 leaves a single byte and needs no mask.
            hsw_rcli_printf("\tgroup %d.%d.%d.%d\n", (int)(g >> 24), (int)(g >> 16 & 0xff), (int)(g >> 8 & 0xff),
                            (int)(g & 0xff));
            hsw_rcli_printf("\tflags: 0x%x\n", v->flags);
            hsw_rcli_printf("\tcfg_flags: 0x%x (", f);
            hsw_rcli_printf("%s, ", (f & QK_VXLAN_CFG_NO_OVERRIDE) ? "No override" : "");
            hsw_rcli_printf("%s, ", (f & QK_VXLAN_CFG_UNICAST) ? "Ucast" : "Mcast");
            hsw_rcli_printf("%s, ", (f & QK_VXLAN_CFG_MACDISTR) ? "MacD" : "");
            // The last field also closes the parenthesis opened above. With just the unicast flag
            // set the line ends in "(, Ucast, , ) ".
            hsw_rcli_printf("%s \n", (f & QK_VXLAN_CFG_BGP) ? "BGP)" : ")");
            hsw_rcli_printf("\tswbd: %d\n", (int)v->swbd);
            hsw_rcli_printf("\tPP_ID list: cnt %d\n\t", (int)qk_int32_list_count(&v->pp_list));
            // 0 both starts and ends the walk of the ids.
            for (uint32_t id = qk_int32_list_find_next(&v->pp_list, 0); id; id = qk_int32_list_find_next(&v->pp_list, id))
                hsw_rcli_printf("%d ", (int)id);
            hsw_rcli_printf("\n");
        }
    return 0;
}

int qssdpa_cmd_dump_vxlan_tbl(char *) { return qk_dump_vxlan_tbl(); }
