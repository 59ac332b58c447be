// Encapsulation-profile mappings in the data path: a profile change sent to
// every port of the profiles that use it (operation 870, one request per
// port), the removal of deleted mappings with the VLANs and segments nothing
// uses any more, and the mappings re-sent when their VLAN or segment comes
// or goes.
#include <cstring>
#include <ctime>

#include "qk_bd_log.h"
#include "qk_bdagent.h"
#include "agents/cdm/qk_cdm_download.h"
#include "agents/cdm/qk_cdm_table.h"
#include "dpa_call.h"
#include "codec/qk_agent_heap.h"
#include "framework/qk_demux_api.h"

namespace {

// Zeroed memory from the agent heap, or null. The size is in bytes, not elements, so a request and
// its trailing records come in one piece.
template <typename T>
T *zalloc(size_t bytes)
{
    void *p = qk_heap_alloc(qk_agent_heap, (uint32_t)bytes);
    if (p)
        memset(p, 0, bytes);
    return static_cast<T *>(p);
}

// Sends the request to every port of every profile of the profile's
// associations (all ports: shut instances are not consulted here).
void send_to_assoc_ports(qk_encap_profile_cfg *p, qk_encap_map_list *list, uint32_t n)
{
    // 0 starts each walk and also ends it, so 0 can be neither a pp_id nor a port in these lists.
    // An id without a stored profile is passed over.
    for (uint32_t pp = qk_int32_list_find_next(&p->assoc_list, 0); pp; pp = qk_int32_list_find_next(&p->assoc_list, pp)) {
        qk_profile_cfg *prof = qk_cdm_read_ptr<qk_profile_cfg>(qk_profile_cfg_table, pp);
        if (!prof)
            continue;
        for (uint32_t l = qk_int32_list_find_next(&prof->port_list, 0); l; l = qk_int32_list_find_next(&prof->port_list, l)) {
            list->ltl = l;
            qk_encap_send_map_list(list, n);
        }
    }
}

// Whether another mapping of the profile than m maps to the segment x: the
// profile's name stays in the segment's list while one does.
bool maps_elsewhere_to(qk_encap_profile_cfg *p, const qk_encap_profile_mapping *m, const qk_vxlan_cfg *x)
{
    // With VLANs 10 and 20 both on x, the deletion of 10 finds 20 here and the name stays. When 20
    // is deleted next, bit 10 is already clear, nothing else is found and the name can go.
    for (uint32_t v = bmp4096_first_bit(&p->vlan_bmp); v != ~0u; v = bmp4096_next_bit(&p->vlan_bmp, (int)v)) {
        const qk_encap_profile_mapping *o = qk_find_encap_profile_mapping(p, v);
        if (o && o != m && o->vxlan_cfg == x)
            return true;
    }
    return false;
}

}  // namespace

// A failed read gives 0, which differs from QK_CARD_TYPE_VXLAN_GW, so callers then take the path
// of an ordinary card.
uint32_t qk_encap_card_type(void)
{
    uint32_t type = 0, count = 1;
    if (qk_dpa_call_indirect1(QK_OP_CARD_GET_TYPE, 0, QK_DPA_FLAG_OUT, &type, sizeof type, &count) != 0)
        return 0;
    return type;
}

void qk_encap_send_map_list(qk_encap_map_list *list, uint32_t n)
{
    // Up to here the count word may hold the list's capacity; now it becomes the number of
    // records, so the walks that fill the list have to be finished. Three records make 8 + 12 * 3
    // = 44 bytes.
    list->count = n;
    uint32_t bytes = qk_encap_map_list_bytes(n);
    // A counted buffer: the count word carries the request's length.
    qk_dpa_call_indirect1(QK_OP_CREATE_ENCAP_PROF_MAPPINGS, 0, QK_DPA_FLAG_IN | QK_DPA_FLAG_COUNT, list, 0, &bytes);
}

// Builds one request from both sets, sends it to the ports of the wanted kind, then forgets the
// deleted mappings. The VLANs in add must already have their mappings and those in del must still
// have theirs, because the records are read from them.
void qk_process_encap_mapping_bitmaps(qk_encap_profile_cfg *p, const bmp4096 *add, const bmp4096 *del,
                                      uint32_t port_kind)
{
    const char *fn = __func__;
    if (!p || !add || !del)
        return;
    uint32_t ports = port_kind == QK_ENCAP_PORT_ETH ? qk_get_port_profile_eth_port_count(&p->assoc_list)
                                                    : qk_get_port_profile_port_count(&p->assoc_list);
    uint32_t vlans = (uint32_t)bmp4096_bitcount(add) + (uint32_t)bmp4096_bitcount(del);
    bool dels = bmp4096_bitcount(del) != 0;
    // With no port to tell, the deletions still have to leave the profile's own records.
    if (ports == 0 || vlans == 0) {
        BD_LOG(QKDEBUG_DEBUG, "%s: Not sending data to DP as num_if:%d and num_mappings:%d\n", fn, (int)ports,
               (int)vlans);
        if (dels)
            qk_del_encap_profile_mappings(p, del);
        return;
    }
    // Slot 0 carries the port count and the ports follow from slot 1, hence one word more: 3 ports
    // take 4 words.
    auto *if_list = zalloc<uint32_t>(sizeof(uint32_t) * (ports + 1));
    if (!if_list) {
        BD_LOG(QKDEBUG_ERROR, "%s, Memory alloc failed for if_list\n", fn);
        return;
    }
    auto *list = zalloc<qk_encap_map_list>(qk_encap_map_list_bytes(vlans));
    if (!list) {
        BD_LOG(QKDEBUG_ERROR, "%s, Mem alloc failed for mappings_list\n", fn);
        qk_heap_free(qk_agent_heap, if_list);
        return;
    }
    if_list[0] = ports;
    list->count = vlans;  // the capacity the walks keep to
    int n = 0;
    // Deletions are appended behind the additions: 2 additions and 1 deletion fill records 0, 1
    // and 2. n can end below vlans, since a mapping without its VLAN or bridge domain gives no
    // record.
    if (bmp4096_bitcount(add))
        n = qk_populate_encap_mappings_to_dp(p, list, QK_ENCAP_MAP_ADD, add, n);
    if (dels)
        n = qk_populate_encap_mappings_to_dp(p, list, QK_ENCAP_MAP_DEL, del, n);
    if (n > 0) {
        if (port_kind == QK_ENCAP_PORT_ETH)
            qk_populate_dp_eth_encap_port_list_per_ep(p, if_list);
        else
            qk_populate_dp_encap_port_list_per_ep(p, if_list);
        for (uint32_t i = 1; i <= ports; i++) {
            if (!if_list[i])
                continue;
            list->ltl = if_list[i];
            qk_encap_send_map_list(list, (uint32_t)n);
        }
    }
    // Last, because this frees the mappings that the deletion walk above reads.
    if (dels)
        qk_del_encap_profile_mappings(p, del);
    qk_heap_free(qk_agent_heap, list);
    qk_heap_free(qk_agent_heap, if_list);
}

// Works from the outside in: the profile's name leaves the VLAN and the segment, each of these
// leaves the data path if its usage test finds no user, and then the mapping itself is freed.
void qk_del_encap_profile_mappings(qk_encap_profile_cfg *p, const bmp4096 *vlans)
{
    const char *fn = __func__;
    if (!p || !vlans || !p->mappings || p->num_mappings == 0)
        return;
    for (uint32_t v = bmp4096_first_bit(vlans); v != ~0u; v = bmp4096_next_bit(vlans, (int)v)) {
        qk_encap_profile_mapping *m = qk_find_encap_profile_mapping(p, v);
        if (!m) {
            bmp4096_clear_bit(&p->vlan_bmp, (int)v);
            continue;
        }
        if (qk_vlan_cfg *vc = qk_find_vlan_cfg(v)) {
            // The name goes before the usage test, so that the test sees the VLAN without this
            // profile.
            qk_char_list_remove(&vc->encap_prof_list, p->name);
            if (!qk_vlan_is_used(vc)) {
                BD_LOG(QKDEBUG_DEBUG, "%s: deleting vlan %d from DP\n", fn, (int)v);
                qk_delete_vlan_on_dp(vc);
            } else {
                BD_LOG(QKDEBUG_DEBUG, "%s: vlan %d in use, not deleting from DP\n", fn, (int)v);
            }
        }
        if (qk_vxlan_cfg *x = m->vxlan_cfg) {
            if (!maps_elsewhere_to(p, m, x))
                qk_char_list_remove(&x->encap_prof_list, p->name);
            if (qk_is_vxlan_with_ports(x)) {
                BD_LOG(QKDEBUG_DEBUG, "%s: vxlan %s in use, not deleting from DP\n", fn, x->name);
            } else {
                qk_delete_vxlan_on_dp(x);
                // A placeholder goes once nothing names it; other mappings
                // hold its pointer through their profiles' names.
                if ((x->flags & QK_VXLAN_NOT_ON_CPM) && !qk_char_list_count(&x->encap_prof_list) &&
                    !qk_int32_list_count(&x->pp_list) && !qk_int32_list_count(&x->nw_list) &&
                    !qk_int32_list_count(&x->sn_list)) {
                    BD_LOG(QKDEBUG_DEBUG, "%s: removing entry for vxlan %s\n", fn, x->name);
                    // The table is keyed by the name stored inside x, so the entry is taken out
                    // while x can still be read.
                    qk_hash_tbl_remove(qk_vxlan_cfg_table, x->name, (uint32_t)strlen(x->name));
                    qk_free_vxlan_cfg_entry(x);
                }
            }
        }
        // Table, count and bitmap change together: other walks reach the table through vlan_bmp
        // and size their request from num_mappings.
        qk_int32hash_tbl_remove(p->mappings, v);
        qk_heap_free(qk_agent_heap, m);
        p->num_mappings--;
        bmp4096_clear_bit(&p->vlan_bmp, (int)v);
    }
}

// A mapping needs both its VLAN and its bridge domain. This handles the VLAN's half: it notes the
// change in the mapping's flags and tells the ports if the other half is there. The result is 0 on
// every path.
int qk_push_encap_prof_mappings_of_vlan(uint32_t vlan, int remove)
{
    const char *fn = __func__;
    qk_vlan_cfg *v = qk_find_vlan_cfg(vlan);
    if (!v) {
        BD_LOG(QKDEBUG_DEBUG, "%s: Invalid args\n", fn);
        return 0;
    }
    auto *list = zalloc<qk_encap_map_list>(qk_encap_map_list_bytes(1));
    if (!list) {
        BD_LOG(QKDEBUG_DEBUG, "%s: Mem Alloc failed\n", fn);
        return 0;
    }
    uint32_t op = remove ? QK_ENCAP_MAP_DEL : QK_ENCAP_MAP_ADD;
    for (const char *n = qk_char_list_find_next(&v->encap_prof_list, nullptr); n;
         n = qk_char_list_find_next(&v->encap_prof_list, n)) {
        qk_encap_profile_cfg *p = qk_find_encap_profile_cfg(n);
        if (!p)
            continue;
        if (p->id == 0 || p->num_mappings == 0) {
            BD_LOG(QKDEBUG_DEBUG, "%s, encap prof %s skipping, as no ports| !exist in CPM\n", fn, n);
            continue;
        }
        qk_encap_profile_mapping *m = qk_find_encap_profile_mapping(p, vlan);
        if (!m)
            continue;
        // Updated before the bridge-domain test, so that qk_push_encap_prof_mappings_of_vxlan
        // finds the VLAN's state right when the segment turns up later.
        if (op == QK_ENCAP_MAP_ADD)
            m->flags &= ~QK_ENCAP_MAP_NO_VLAN;
        else
            m->flags |= QK_ENCAP_MAP_NO_VLAN;
        if (m->flags & QK_ENCAP_MAP_NO_BD) {
            BD_LOG(QKDEBUG_DEBUG, "%s, Skipping vlan mapping [%d] as no vxlan %d\n", fn, (int)vlan, (int)m->swbd);
            continue;
        }
        if (op == QK_ENCAP_MAP_ADD && m->vxlan_cfg)
            qk_create_vxlan_on_dp(m->vxlan_cfg->name);
        // A profile holds one mapping per VLAN, so one record is enough. VLAN 10 on bridge domain
        // 5000 goes out as {10, 5000, 0} when added and {10, 5000, 1} when removed.
        list->rec[0] = {vlan, m->swbd, op};
        send_to_assoc_ports(p, list, 1);
    }
    qk_heap_free(qk_agent_heap, list);
    return 0;
}

int qk_push_encap_prof_mappings_of_vxlan(qk_vxlan_cfg *x, int remove)
{
    const char *fn = __func__;
    if (!x) {
        BD_LOG(QKDEBUG_DEBUG, "%s: Invalid args\n", fn);
        return 0;
    }
    uint32_t op = remove ? QK_ENCAP_MAP_DEL : QK_ENCAP_MAP_ADD;
    // The card type costs a data-path call, so it is read at most once, and only when some profile
    // has records.
    uint32_t card = 0;
    bool card_read = false;
    for (const char *n = qk_char_list_find_next(&x->encap_prof_list, nullptr); n;
         n = qk_char_list_find_next(&x->encap_prof_list, n)) {
        qk_encap_profile_cfg *p = qk_find_encap_profile_cfg(n);
        if (!p || p->id == 0 || p->num_mappings == 0) {
            BD_LOG(QKDEBUG_DEBUG, "%s, skipping %s , as no mappings(or)!exists in CPM\n", fn, n);
            continue;
        }
        // Every mapping of the profile to this segment, not only the first.
        auto *list = zalloc<qk_encap_map_list>(qk_encap_map_list_bytes(p->num_mappings));
        if (!list) {
            BD_LOG(QKDEBUG_DEBUG, "%s: Mem Alloc failed\n", fn);
            return 0;
        }
        uint32_t found = 0, k = 0;
        bmp4096 create;
        bmp4096_init(&create);
        for (uint32_t v = bmp4096_first_bit(&p->vlan_bmp); v != ~0u; v = bmp4096_next_bit(&p->vlan_bmp, (int)v)) {
            qk_encap_profile_mapping *m = qk_find_encap_profile_mapping(p, v);
            // The match is on the bridge-domain number, so it does not depend on the mapping's
            // vxlan_cfg pointer being set.
            if (!m || m->swbd != x->swbd)
                continue;
            found++;
            if (op == QK_ENCAP_MAP_ADD)
                m->flags &= ~QK_ENCAP_MAP_NO_BD;
            else
                m->flags |= QK_ENCAP_MAP_NO_BD;
            if (m->flags & QK_ENCAP_MAP_NO_VLAN) {
                BD_LOG(QKDEBUG_DEBUG, "%s, Skipping vxlan mapping [%d] as no vlan %d\n", fn, (int)m->swbd,
                       (int)m->vlan);
                continue;
            }
            // Left empty for a removal, so that the create call below is made for additions only.
            if (op == QK_ENCAP_MAP_ADD)
                bmp4096_set_bit(&create, (int)m->vlan);
            if (k < p->num_mappings)
                list->rec[k++] = {m->vlan, m->swbd, op};
        }
        if (!found)
            BD_LOG(QKDEBUG_DEBUG, "%s, No mapping present for this Vxlan\n", fn);
        if (k) {
            // The VLANs of this profile are created in one call before its ports hear of the
            // mappings.
            if (bmp4096_bitcount(&create))
                qk_create_vlan_on_dp(&create);
            if (!card_read) {
                card = qk_encap_card_type();
                card_read = true;
            }
            // On a gateway card with mappings held, the flags and VLANs are still brought up to
            // date but no port is told.
            if (!(card == QK_CARD_TYPE_VXLAN_GW && p->mappings_held))
                send_to_assoc_ports(p, list, k);
        }
        qk_heap_free(qk_agent_heap, list);
    }
    return 0;
}
