// The VXLAN gateway's configuration: the map table pairing VLAN and segment
// hardware BDs with each pair's state, the software-BD pairings in both
// directions, the HA role and state with the probe MAC, the transport-VLAN
// check and the loop marking, and their operations. Nothing makes the
// tables: every operation treats an absent table as an empty gateway and
// checks every BD it indexes.
#include <cstring>
#include <iterator>

#include <hsw/qk_ltl.h>

#include "agent/qk_dpa_ops.h"
#include "bridge/qk_bd.h"
#include "card/qk_card.h"
#include "hostport/qk_hostport.h"
#include "overlay/qk_overlay.h"
#include "overlay/qk_hdr_utils.h"
#include "overlay/qk_qzgw.h"
#include "overlay/qk_vtep.h"
#include "pipeline/qk_packet.h"
#include "platform/qk_defer.h"
#include "platform/qk_platform_nop.h"
#include "platform/qk_platform_vmk.h"
#include "qk_addr.h"
#include "qk_binheap.h"
#include "qk_hash.h"
#include "qk_heap.h"
#include "qk_log.h"
#include "qkdebug_flags.h"

#define GW_LOG(level, ...) QK_LOG(qk_debug_print_qkqzgw, (level), __VA_ARGS__)

qk_qzgw_map_entry *qk_vxlangw_table;
qk_int32hash_tbl_t *qkqzgw_swbd_vlan_vxlan_table;
qk_int32hash_tbl_t *qkqzgw_swbd_vxlan_vlan_table;
uint8_t qzgw_ha_role = 3;
uint8_t qzgw_ha_state;
uint8_t probe_macaddr[6];
uint8_t qzgw_uplink_stats[QK_QZGW_STATS_LEN];
uint8_t *qzgw_per_bd_stats;

namespace {

constexpr uint32_t SWBD_BUCKETS = 1024;
constexpr uint32_t PROBE_MAC_INDEX = 10;
qk_mempool_t *swbd_pool;

qk_qzgw_map_entry *table(void)
{
    return __atomic_load_n(&qk_vxlangw_table, __ATOMIC_ACQUIRE);
}
// The entry of a BD below 9,300 in a present table; null otherwise.
qk_qzgw_map_entry *entry(uint32_t bd)
{
    qk_qzgw_map_entry *t = table();
    return t && bd < QK_MAX_HWBDS ? &t[bd] : nullptr;
}
template <typename T> T ld(const T &f)
{
    return __atomic_load_n(&f, __ATOMIC_RELAXED);
}
template <typename T, typename V> void st(T &f, V v)
{
    __atomic_store_n(&f, (T)v, __ATOMIC_RELAXED);
}

qk_bd *valid_bd(uint32_t bd)
{
    return bd < QK_MAX_HWBDS ? qk_bd_valid_below_max(bd) : nullptr;
}
bool is_vlan_bd(uint32_t bd)
{
    qk_bd *b = valid_bd(bd);
    return b && qk_bd_type(b) != QK_BD_TYPE_SEGMENT;
}
qk_bd *seg_bd(uint32_t bd)
{
    qk_bd *b = valid_bd(bd);
    return b && qk_bd_type(b) == QK_BD_TYPE_SEGMENT ? b : nullptr;
}

void reset_state(qk_qzgw_map_entry *e, uint32_t state)
{
    st(e->state, state);
    st(e->reserved_word, 0);
    st(e->reserved_byte, 0);
}

uint32_t le32(const uint8_t *p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// The entries of a mapping request applied to the software-BD tables.
void apply_entries(uint8_t action, const uint8_t *entries, uint32_t n)
{
    qk_int32hash_tbl_t *vl = __atomic_load_n(&qkqzgw_swbd_vlan_vxlan_table, __ATOMIC_ACQUIRE);
    qk_int32hash_tbl_t *vx = __atomic_load_n(&qkqzgw_swbd_vxlan_vlan_table, __ATOMIC_ACQUIRE);
    if (!vl || !vx) {
        GW_LOG(QKDEBUG_DEBUG, "SWBD mapping tables are empty \n");
        return;
    }
    for (uint32_t i = 0; i < n; i++) {
        const uint32_t x = le32(entries + 8 * i), l = le32(entries + 8 * i + 4);
        if (action) {
            qk_port_qzgw_vxlan_vlan_mapping_entry_insert(vl, l, x);
            qk_port_qzgw_vxlan_vlan_mapping_entry_insert(vx, x, l);
            GW_LOG(QKDEBUG_DEBUG, "%s: Added mapping VXSWBD %d VLANSWBD %d\n", __func__, (int)x, (int)l);
        } else {
            qk_port_qzgw_vxlan_vlan_mapping_entry_remove(vl, l);
            qk_port_qzgw_vxlan_vlan_mapping_entry_remove(vx, x);
            GW_LOG(QKDEBUG_DEBUG, "%s: Removed mapping VXSWBD %d VLANSWBD %d\n", __func__, (int)x, (int)l);
        }
    }
}

// Maps segment BD s with VLAN BD v when both software BDs translate.
void map_swbds(uint32_t vxlan_swbd, uint32_t vlan_swbd)
{
    const uint32_t s = qk_swbd_to_hwbd(vxlan_swbd), v = qk_swbd_to_hwbd(vlan_swbd);
    if (s == 0 || v == 0)
        return;
    uint32_t rec = v;
    qk_set_bd_map(s, &rec);
}

void free_block(void *p)
{
    qk_heap_free(qk_datapath_heap, p);
}

}  // namespace

uint32_t qk_qzgw_tables_create(void)
{
    if (table())
        return 0;
    auto *t = static_cast<qk_qzgw_map_entry *>(qk_heap_alloc(qk_datapath_heap, QK_MAX_HWBDS * sizeof(qk_qzgw_map_entry)));
    auto *stats = static_cast<uint8_t *>(qk_heap_alloc(qk_datapath_heap, QK_MAX_HWBDS * QK_QZGW_STATS_LEN));
    swbd_pool = qk_int32hash_mempool_create("qzgw_swbd", 4);
    qk_int32hash_tbl_t *vl = swbd_pool ? qk_int32hash_tbl_create(qk_datapath_heap, SWBD_BUCKETS, nullptr, 4, swbd_pool)
                                       : nullptr;
    qk_int32hash_tbl_t *vx = swbd_pool ? qk_int32hash_tbl_create(qk_datapath_heap, SWBD_BUCKETS, nullptr, 4, swbd_pool)
                                       : nullptr;
    if (!t || !stats || !vl || !vx) {
        if (t)
            qk_heap_free(qk_datapath_heap, t);
        if (stats)
            qk_heap_free(qk_datapath_heap, stats);
        if (vl)
            qk_int32hash_tbl_destroy(vl);
        if (vx)
            qk_int32hash_tbl_destroy(vx);
        if (swbd_pool)
            qk_mempool_destroy(swbd_pool);
        swbd_pool = nullptr;
        return 1;
    }
    memset(t, 0, QK_MAX_HWBDS * sizeof(qk_qzgw_map_entry));
    memset(stats, 0, QK_MAX_HWBDS * QK_QZGW_STATS_LEN);
    __atomic_store_n(&qzgw_per_bd_stats, stats, __ATOMIC_RELEASE);
    __atomic_store_n(&qkqzgw_swbd_vlan_vxlan_table, vl, __ATOMIC_RELEASE);
    __atomic_store_n(&qkqzgw_swbd_vxlan_vlan_table, vx, __ATOMIC_RELEASE);
    __atomic_store_n(&qk_vxlangw_table, t, __ATOMIC_RELEASE);
    return 0;
}

void qk_qzgw_tables_free(void)
{
    qk_qzgw_map_entry *t = __atomic_exchange_n(&qk_vxlangw_table, nullptr, __ATOMIC_ACQ_REL);
    uint8_t *stats = __atomic_exchange_n(&qzgw_per_bd_stats, nullptr, __ATOMIC_ACQ_REL);
    qk_int32hash_tbl_t *vl = __atomic_exchange_n(&qkqzgw_swbd_vlan_vxlan_table, nullptr, __ATOMIC_ACQ_REL);
    qk_int32hash_tbl_t *vx = __atomic_exchange_n(&qkqzgw_swbd_vxlan_vlan_table, nullptr, __ATOMIC_ACQ_REL);
    // Frames may still read the map table; the call path alone reads the rest.
    if (t)
        qk_dp_defer_free(t, free_block);
    if (stats)
        qk_dp_defer_free(stats, free_block);
    if (vl)
        qk_int32hash_tbl_destroy(vl);
    if (vx)
        qk_int32hash_tbl_destroy(vx);
    if (swbd_pool)
        qk_mempool_destroy(swbd_pool);
    swbd_pool = nullptr;
}

bool mac_addr_is_qzgw_probe(const uint8_t *mac)
{
    uint8_t card[6];
    qk_get_card_mac_address(PROBE_MAC_INDEX, card);
    return memcmp(mac, card, 3) == 0 && (mac[3] & 0xa0) != 0;
}

void qk_qzgw_clear_stats(void)
{
    memset(qzgw_uplink_stats, 0, sizeof qzgw_uplink_stats);
    uint8_t *s = __atomic_load_n(&qzgw_per_bd_stats, __ATOMIC_ACQUIRE);
    if (s)
        memset(s, 0, QK_MAX_HWBDS * QK_QZGW_STATS_LEN);
}

uint32_t qk_get_active_bd_mapping(uint32_t bd)
{
    qk_qzgw_map_entry *e = entry(bd);
    return e && ld(e->state) == QK_QZGW_MAP_ACTIVE ? ld(e->peer_bd) : 0;
}

uint8_t qk_qzgw_check_map_ready(uint32_t seg_bd, uint32_t vlan_bd, uint32_t check_vtep)
{
    GW_LOG(QKDEBUG_DEBUG, "%s: Check SEGBD %d VLANBD %d checkvtep %d\n", __func__, (int)seg_bd, (int)vlan_bd,
           (int)check_vtep);
    if (seg_bd && vlan_bd)
        GW_LOG(QKDEBUG_WARNING, "%s: Could not get uplink LTL for Gateway\n", __func__);
    return 0;
}

uint32_t qk_set_bd_map(uint32_t s, void *rec)
{
    GW_LOG(QKDEBUG_DEBUG, "%s: Invoked: bd1 %d bd2 0x%lx\n", __func__, (int)s, (unsigned long)rec);
    if (!rec)
        return 1;
    const uint32_t v = *static_cast<const uint32_t *>(rec) & 0xFFFF;
    qk_qzgw_map_entry *es = entry(s), *ev = entry(v);
    if (!is_vlan_bd(v) || !es || !ev) {
        GW_LOG(QKDEBUG_ERROR, "%s: Invalid BD %d\n", __func__, (int)(es ? v : s));
        return 1;
    }
    const uint8_t ready = qk_qzgw_check_map_ready(s, v, 1);
    const uint32_t state = ready ? QK_QZGW_MAP_CONFIGURED : QK_QZGW_MAP_NOT_READY;
    if (ld(es->peer_bd) != v)
        reset_state(es, state);
    st(es->peer_bd, v);
    if (ld(ev->peer_bd) != s)
        reset_state(ev, state);
    st(ev->peer_bd, s);
    GW_LOG(QKDEBUG_DEBUG, "%s: Set BD %d to BD %d mapping\n", __func__, (int)s, (int)v);
    qk_bd *b = seg_bd(s);
    if (!b) {
        GW_LOG(QKDEBUG_ERROR, "%s: Force mcast join on invalid BD\n", __func__);
        return 0;
    }
    if (ld(b->vxlan_mode) == 0) {
        const uint32_t group = ld(b->group);
        qk_segbd_join_mcast_group(group);
        GW_LOG(QKDEBUG_DEBUG, "%s: Joined Mcast Group %s on BD %d\n", __func__, ip_print_addr(group), (int)s);
    }
    return 0;
}

uint32_t qk_clear_bd_map(uint32_t b, void *rec)
{
    if (!rec)
        return 1;
    const uint32_t p = *static_cast<const uint32_t *>(rec) & 0xFFFF;
    qk_qzgw_map_entry *eb = entry(b), *ep = entry(p);
    if (!eb || !ep) {
        GW_LOG(QKDEBUG_ERROR, "%s: Invalid BD %d\n", __func__, (int)(eb ? p : b));
        return 1;
    }
    st(eb->peer_bd, 0);
    st(ep->peer_bd, 0);
    GW_LOG(QKDEBUG_DEBUG, "%s: Cleared BD %d to BD %d mapping\n", __func__, (int)b, (int)p);
    if (qk_bd *sb = seg_bd(b))
        qk_segbd_leave_mcast_group(b, ld(sb->group), 1);
    qk_platform_fastpath_del_bd(b);
    return 0;
}

uint32_t qk_clear_vlan_bd_map(uint32_t, void *rec)
{
    if (!rec)
        return 1;
    const uint32_t v = *static_cast<const uint32_t *>(rec) & 0xFFFF;
    qk_qzgw_map_entry *ev = entry(v);
    if (!ev) {
        GW_LOG(QKDEBUG_ERROR, "%s: Invalid BD %d\n", __func__, (int)v);
        return 1;
    }
    const uint32_t p = ld(ev->peer_bd);
    if (p == 0)
        return 0;
    qk_qzgw_map_entry *ep = entry(p);
    st(ev->peer_bd, 0);
    if (ep)
        st(ep->peer_bd, 0);
    GW_LOG(QKDEBUG_DEBUG, "%s: Cleared VLANBD %d to SegBD %d mapping\n", __func__, (int)v, (int)p);
    if (qk_bd *sb = seg_bd(p))
        qk_segbd_leave_mcast_group(p, ld(sb->group), 1);
    qk_platform_fastpath_del_bd(p);
    return 0;
}

uint32_t qk_lookup_bd_map(uint32_t bd, void *out)
{
    if (!out)
        return 1;
    if (!table()) {
        GW_LOG(QKDEBUG_ERROR, "%s: VXLAN GW table doesn't exist\n", __func__);
        return 1;
    }
    if (!is_vlan_bd(bd)) {
        GW_LOG(QKDEBUG_ERROR, "%s: Invalid BD %d\n", __func__, (int)bd);
        return 1;
    }
    const qk_qzgw_map_entry *e = entry(bd);
    qk_qzgw_map_entry copy{ld(e->peer_bd), ld(e->reserved_word), ld(e->reserved_byte), {}, ld(e->state)};
    memcpy(out, &copy, sizeof copy);
    return 0;
}

uint32_t qk_port_qzgw_vlan_vxlan_mapping_node_lookup(qk_int32hash_tbl_t *t, uint32_t vlan_swbd)
{
    if (!t) {
        GW_LOG(QKDEBUG_ERROR, "%s:Hash table is null! returning.\n", __func__);
        return 0;
    }
    uint32_t v = 0;
    if (qk_int32hash_tbl_read(t, vlan_swbd, &v) != 0) {
        GW_LOG(QKDEBUG_DEBUG, "%s:Did not find a match for swbd %d\n", __func__, (int)vlan_swbd);
        return 0;
    }
    return v;
}

uint32_t qk_port_qzgw_vxlan_vlan_mapping_node_lookup(qk_int32hash_tbl_t *t, uint32_t vxlan_swbd)
{
    if (!t) {
        GW_LOG(QKDEBUG_ERROR, "%s:Hash table is null! returning.\n", __func__);
        return 0;
    }
    uint32_t v = 0;
    if (qk_int32hash_tbl_read(t, vxlan_swbd, &v) != 0) {
        GW_LOG(QKDEBUG_DEBUG, "%s:Did not find a match for swbd %d\n", __func__, (int)vxlan_swbd);
        return 0;
    }
    return v;
}

int32_t qk_port_qzgw_vxlan_vlan_mapping_entry_insert(qk_int32hash_tbl_t *t, uint32_t key, uint32_t data)
{
    GW_LOG(QKDEBUG_DEBUG, "%s: Add entry (sw_bd = %d <--> vlan = %d) into Mapping table.\n", __func__, (int)key,
           (int)data);
    if (!t)
        return -1;
    qk_int32hash_tbl_remove(t, key);
    return qk_int32hash_tbl_add(t, key, &data) == 0 ? 0 : -1;
}

int32_t qk_port_qzgw_vxlan_vlan_mapping_entry_remove(qk_int32hash_tbl_t *t, uint32_t key)
{
    if (!t)
        return -1;
    return qk_int32hash_tbl_remove(t, key) == 0 ? 0 : -1;
}

uint32_t qk_set_qzgw_map_vlan(uint32_t vlan_swbd)
{
    const uint32_t x =
        qk_port_qzgw_vlan_vxlan_mapping_node_lookup(__atomic_load_n(&qkqzgw_swbd_vlan_vxlan_table, __ATOMIC_ACQUIRE),
                                                    vlan_swbd);
    if (x == 0)
        return 0;
    GW_LOG(QKDEBUG_DEBUG, "%s: Got VXSWBD %d for VLANSWBD %d\n", __func__, (int)x, (int)vlan_swbd);
    map_swbds(x, vlan_swbd);
    return 0;
}

uint32_t qk_set_qzgw_map_vxlan(uint32_t vxlan_swbd)
{
    const uint32_t l =
        qk_port_qzgw_vxlan_vlan_mapping_node_lookup(__atomic_load_n(&qkqzgw_swbd_vxlan_vlan_table, __ATOMIC_ACQUIRE),
                                                    vxlan_swbd);
    if (l == 0)
        return 0;
    GW_LOG(QKDEBUG_DEBUG, "%s: Got VLANSWBD %d for VXSWBD %d\n", __func__, (int)l, (int)vxlan_swbd);
    map_swbds(vxlan_swbd, l);
    return 0;
}

uint32_t qk_qzgw_hr_map(uint32_t, void *buf, uint32_t *len)
{
    if (!buf || !len || *len != QK_QZGW_HR_MAP_LEN)
        return 2;
    qk_int32hash_tbl_t *vl = __atomic_load_n(&qkqzgw_swbd_vlan_vxlan_table, __ATOMIC_ACQUIRE);
    qk_int32hash_tbl_t *vx = __atomic_load_n(&qkqzgw_swbd_vxlan_vlan_table, __ATOMIC_ACQUIRE);
    if (!vl || !vx) {
        GW_LOG(QKDEBUG_DEBUG, "SWBD mapping tables are empty \n");
        return 1;
    }
    const uint8_t *p = static_cast<const uint8_t *>(buf);
    for (uint32_t i = 0; i <= QK_BD_MAX_VLAN; i++) {
        uint32_t v;
        memcpy(&v, p + 4 * i, 4);
        if (v) {
            GW_LOG(QKDEBUG_DEBUG, "%s: Map VLANBD %d VXBD %d\n", __func__, (int)i, (int)v);
            qk_port_qzgw_vxlan_vlan_mapping_entry_insert(vl, i, v);
            qk_port_qzgw_vxlan_vlan_mapping_entry_insert(vx, v, i);
            continue;
        }
        const uint32_t x = qk_port_qzgw_vlan_vxlan_mapping_node_lookup(vl, i);
        if (x) {
            qk_port_qzgw_vxlan_vlan_mapping_entry_remove(vl, i);
            qk_port_qzgw_vxlan_vlan_mapping_entry_remove(vx, x);
            GW_LOG(QKDEBUG_DEBUG, "%s: Clear VLANBD %d VXBD %d\n", __func__, (int)i, (int)x);
        }
    }
    return 0;
}

uint32_t qk_qzgw_deactivate_mappings(uint32_t)
{
    GW_LOG(QKDEBUG_DEBUG, "%s:Deactivating all mappings\n", __func__);
    qk_qzgw_map_entry *t = table();
    if (!t)
        return 0;
    for (uint32_t bd = 0; bd < QK_MAX_HWBDS; bd++) {
        const uint32_t p = ld(t[bd].peer_bd), s = ld(t[bd].state);
        if (p == 0 || s == QK_QZGW_MAP_CONFIGURED || s == QK_QZGW_MAP_NOT_READY)
            continue;
        reset_state(&t[bd], QK_QZGW_MAP_CONFIGURED);
        if (p < QK_MAX_HWBDS)
            reset_state(&t[p], QK_QZGW_MAP_CONFIGURED);
    }
    return 0;
}

uint32_t qk_set_qzgw_ha_state(uint32_t, void *buf)
{
    const uint8_t old = qzgw_ha_state;
    if (qk_get_card_mac_address(PROBE_MAC_INDEX, probe_macaddr) != 0) {
        GW_LOG(QKDEBUG_WARNING, "%s: Could not get MAC address for probing\n", __func__);
    } else {
        char text[20];
        snprintf_mac_address(text, sizeof text, probe_macaddr);
        GW_LOG(QKDEBUG_INFO, "%s: Got probe MAC Address %s\n", __func__, text);
    }
    if (!buf)
        return 2;
    const uint8_t now = *static_cast<const uint8_t *>(buf);
    if (now != old) {
        __atomic_store_n(&qzgw_ha_state, now, __ATOMIC_RELEASE);
        GW_LOG(QKDEBUG_WARNING, "%s: Set VXLAN GW HA State to %d - delete all flows\n", __func__, (int)now);
        qk_platform_fastpath_del_all_flows();
        if (old == QK_QZGW_HA_STANDBY && now == QK_QZGW_HA_ACTIVE)
            qk_send_vtep_garp();
        if (now == QK_QZGW_HA_NONE || now == QK_QZGW_HA_STANDBY)
            qk_qzgw_deactivate_mappings(0);
    } else if (old == QK_QZGW_HA_ACTIVE) {
        qk_send_vtep_garp();
    }
    return 0;
}

uint32_t qk_get_qzgw_ha_state(uint32_t, void *buf)
{
    if (!buf)
        return 2;
    *static_cast<uint8_t *>(buf) = __atomic_load_n(&qzgw_ha_state, __ATOMIC_ACQUIRE);
    GW_LOG(QKDEBUG_DEBUG, "%s: Got VXLAN GW HA State %d\n", __func__, (int)qzgw_ha_state);
    return 0;
}

uint32_t qk_set_qzgw_ha_role(uint32_t, void *buf)
{
    if (!buf)
        return 2;
    qzgw_ha_role = *static_cast<const uint8_t *>(buf);
    return 0;
}

uint32_t qk_get_qzgw_ha_role(uint32_t, void *buf)
{
    if (!buf)
        return 2;
    *static_cast<uint8_t *>(buf) = qzgw_ha_role;
    return 0;
}

uint32_t qk_set_port_qzgw_vlan_vxlan_mapping(uint32_t, void *buf, uint32_t *len)
{
    if (!buf || !len) {
        GW_LOG(QKDEBUG_ERROR, "%s: Null pointer(s) passed\n", __func__);
        return 2;
    }
    const uint8_t *p = static_cast<const uint8_t *>(buf);
    if (*len < QK_QZGW_MAP_REQ_HDR) {
        GW_LOG(QKDEBUG_ERROR, "%s: Insufficient size of struct ptr passed\n", __func__);
        return 1;
    }
    const uint8_t action = p[0];
    const uint32_t n = le32(p + 8), m = le32(p + 12);
    if ((uint64_t)n * 8 + QK_QZGW_MAP_REQ_HDR != *len || m > QK_QZGW_MAP_REQ_UPLINKS) {
        GW_LOG(QKDEBUG_ERROR, "%s: Insufficient size of struct ptr passed\n", __func__);
        return 1;
    }
    GW_LOG(QKDEBUG_DEBUG, "%s: Received: Action <%d> num_entries <%d> num_idx <%d>\n", __func__, (int)action, (int)n,
           (int)m);
    for (uint32_t i = 0; i < m; i++) {
        const uint32_t ltl = le32(p + 16 + 4 * i);
        GW_LOG(QKDEBUG_DEBUG, "%s: Received: ifindex <%d>\n", __func__, (int)ltl);
        if (ltl < QK_LTL_FIRST_PHYSICAL || ltl > QK_LTL_LAST_PHYSICAL) {
            GW_LOG(QKDEBUG_INFO, "%s: This is not a physical port.. skip the config(%d) \n", __func__, (int)ltl);
            continue;
        }
        if (qk_get_uplink_link_state(ltl) != 1) {
            GW_LOG(QKDEBUG_INFO, "%s: Physical port (%d) is not up.. skip the config\n", __func__, (int)ltl);
            continue;
        }
        GW_LOG(QKDEBUG_DEBUG, action ? "Mapping create config received\n" : "Mapping delete config received\n");
        apply_entries(action, p + QK_QZGW_MAP_REQ_HDR, n);
    }
    return 0;
}

uint32_t qk_qzgw_vlan_vxlan_mapping_config(uint32_t, void *buf, uint32_t *len)
{
    if (!buf || !len || *len < QK_QZGW_MAP_REQ_HDR)
        return 1;
    const uint8_t *p = static_cast<const uint8_t *>(buf);
    const uint8_t action = p[0];
    const uint32_t n = le32(p + 8);
    // Only the entries the request holds.
    if ((uint64_t)n * 8 + QK_QZGW_MAP_REQ_HDR > *len) {
        GW_LOG(QKDEBUG_ERROR, "%s: Insufficient size of struct ptr passed\n", __func__);
        return 1;
    }
    for (uint32_t i = 0; i < n; i++) {
        const uint8_t *e = p + QK_QZGW_MAP_REQ_HDR + 8 * i;
        const uint32_t s = qk_swbd_to_hwbd(le32(e)), v = qk_swbd_to_hwbd(le32(e + 4));
        if (s == 0 || v == 0)
            continue;
        uint32_t rec = v, rc;
        if (action) {
            GW_LOG(QKDEBUG_DEBUG, "%s: Map VXBD %d to VLANBD %d\n", __func__, (int)s, (int)v);
            rc = qk_set_bd_map(s, &rec);
        } else {
            GW_LOG(QKDEBUG_DEBUG, "%s: Clear VXBD %d to VLANBD %d\n", __func__, (int)s, (int)v);
            rc = qk_clear_bd_map(s, &rec);
        }
        if (rc != 0)
            GW_LOG(QKDEBUG_ERROR, "Could not map VLAN to VXLAN\n");
    }
    return 0;
}

void qk_qzgw_adjust_map(uint32_t s, uint32_t v, uint32_t reset)
{
    qk_bd *vb = is_vlan_bd(v) ? valid_bd(v) : nullptr;
    if (!vb) {
        GW_LOG(QKDEBUG_DEBUG, "%s: VLANBD for VLANBD %d not ok\n", __func__, (int)v);
        return;
    }
    qk_bd *sb = seg_bd(s);
    if (!sb) {
        GW_LOG(QKDEBUG_DEBUG, "%s: SEGBD %d not ok\n", __func__, (int)s);
        return;
    }
    const uint32_t t = qk_l2lisp_get_first_vtep_vlan();
    if (t == 0) {
        GW_LOG(QKDEBUG_WARNING, "%s: Could not get First VTEP VLAN\n", __func__);
        return;
    }
    qk_qzgw_map_entry *es = entry(s), *ev = entry(v);
    if (!es || !ev)
        return;
    const uint32_t vlan = qk_bd_vlan(vb);
    if (vlan != t) {
        if (reset == 0) {
            st(es->state, QK_QZGW_MAP_NOT_READY);
            st(ev->state, QK_QZGW_MAP_NOT_READY);
            qk_platform_fastpath_del_bd(s);
            const uint32_t rec[3] = {vlan, ld(sb->seg_id), 0};
            qk_platform_download_bd_map(rec, 1);
        } else {
            reset_state(es, QK_QZGW_MAP_CONFIGURED);
            reset_state(ev, QK_QZGW_MAP_CONFIGURED);
        }
        return;
    }
    GW_LOG(QKDEBUG_WARNING, "Mapping with transport vlan found, %d < -> %d\n", (int)t, (int)ld(sb->seg_id));
    if (ld(es->peer_bd) == v) {
        uint32_t rec = v;
        qk_clear_bd_map(s, &rec);
    } else {
        st(ev->peer_bd, 0);
    }
}

void qk_adjust_all_maps(uint32_t, uint32_t reset)
{
    qk_qzgw_map_entry *t = table();
    if (!t)
        return;
    for (uint32_t bd = 1; bd < QK_MAX_HWBDS; bd++) {
        const uint32_t p = ld(t[bd].peer_bd);
        if (p == 0 || !is_vlan_bd(bd))
            continue;
        if (reset == 0)
            qk_qzgw_adjust_map(p, bd, 0);
        else if (qk_qzgw_check_map_ready(p, bd, 0))
            qk_qzgw_adjust_map(p, bd, reset);
        else
            GW_LOG(QKDEBUG_DEBUG, "%s: Mapping not ready\n", __func__);
    }
}

void qk_qzgw_mark_mapping_looped(qk_packet_context *ctx)
{
    const uint32_t s = qk_segid_to_hwbd(ctx->seg);
    if (s == 0) {
        GW_LOG(QKDEBUG_WARNING, "%s: No BD for segment ID %d\n", __func__, (int)ctx->seg);
        return;
    }
    qk_qzgw_map_entry *es = entry(s);
    const uint32_t v = es ? ld(es->peer_bd) : 0;
    qk_qzgw_map_entry *ev = entry(v);
    if (v == 0 || !ev) {
        GW_LOG(QKDEBUG_WARNING, "%s: No mapped BD for segment ID %d\n", __func__, (int)ctx->seg);
        return;
    }
    st(es->state, QK_QZGW_MAP_LOOPED);
    st(ev->state, QK_QZGW_MAP_LOOPED);
    const char *vtep = ip_print_addr(ctx->ip_sa);
    GW_LOG(QKDEBUG_WARNING, "%s: SegBD %d and VLANBD %d looped by remote VTEP %s!\n", __func__, (int)s, (int)v, vtep);
    qk_bd *sb = valid_bd(s), *vb = valid_bd(v);
    if (sb && vb)
        qk_datapath_syslog_print(3, "VXLAN Gateway", "Duplicate mapping for VLAN%d : BD %s on remote VTEP %s\n",
                                 (int)qk_bd_vlan(vb), sb->name, vtep);
}

namespace {

#define GW_KEY(op, name, fn) {op, name, fn, nullptr, nullptr, nullptr, 0, 0}
#define GW_BUF(op, name, fn, size) {op, name, nullptr, fn, nullptr, nullptr, size, 0}
#define GW_CNT(op, name, fn) {op, name, nullptr, nullptr, fn, nullptr, 0, 0}

uint32_t hr_map_row(uint32_t key, void *buf, uint32_t *len)
{
    return qk_qzgw_hr_map(key, buf, len);
}

const qk_dpa_op_impl qk_qzgw_rows[] = {
    GW_BUF(785, "qk_set_bd_map", qk_set_bd_map, 4),
    GW_BUF(786, "qk_clear_bd_map", qk_clear_bd_map, 4),
    GW_BUF(787, "qk_lookup_bd_map", qk_lookup_bd_map, sizeof(qk_qzgw_map_entry)),
    GW_KEY(838, "qk_set_qzgw_map_vlan", qk_set_qzgw_map_vlan),
    GW_KEY(839, "qk_set_qzgw_map_vxlan", qk_set_qzgw_map_vxlan),
    GW_CNT(840, "qk_qzgw_hr_map", hr_map_row),
    GW_BUF(841, "qk_clear_vlan_bd_map", qk_clear_vlan_bd_map, 4),
    GW_BUF(842, "qk_set_qzgw_ha_state", qk_set_qzgw_ha_state, 1),
    GW_BUF(843, "qk_get_qzgw_ha_state", qk_get_qzgw_ha_state, 1),
    GW_CNT(847, "qk_set_port_qzgw_vlan_vxlan_mapping", qk_set_port_qzgw_vlan_vxlan_mapping),
    GW_KEY(864, "qk_qzgw_deactivate_mappings", qk_qzgw_deactivate_mappings),
    GW_CNT(869, "qk_qzgw_vlan_vxlan_mapping_config", qk_qzgw_vlan_vxlan_mapping_config),
    GW_BUF(1009, "qk_set_qzgw_ha_role", qk_set_qzgw_ha_role, 1),
    GW_BUF(1010, "qk_get_qzgw_ha_role", qk_get_qzgw_ha_role, 1),
};

}  // namespace

uint32_t qk_qzgw_rows_init(void)
{
    return qk_dpa_op_register(qk_qzgw_rows, std::size(qk_qzgw_rows)) == 0 ? 0 : 1;
}

void qk_qzgw_rows_exit(void)
{
    qk_dpa_op_unregister(qk_qzgw_rows, std::size(qk_qzgw_rows));
}
