// Ports in micro-segmentation: binding a port to a table, the ingress stage
// that resolves the endpoint group of a port's traffic and caches it in the
// port entry, re-arming and detaching a table's ports, the EPG change of a
// port's MAC entry and the listing of the ports' state.
//
// The stage writes the port's cache keys without a lock; the lookups and
// the publishing of a result take the tables' read lock.
#include <cstring>

#include <hsw/qkdebug_level.h>

#include "bridge/qk_mac_table.h"
#include "dhcp/qk_dhcp.h"
#include "bridge/qk_bd.h"
#include "pipeline/qk_hdr.h"
#include "pipeline/qk_port_stage_inline.h"
#include "porttable/qk_port_entry.h"
#include "porttable/qk_port_features.h"
#include "porttable/qk_porttable.h"
#include "porttable/qk_porttable_ops.h"
#include "qk_byteorder.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "security/qk_security.h"
#include "security/qk_useg.h"

// Sorts a port's traffic into endpoint groups. The ingress stage compares a frame's sender with
// the keys cached in the port entry, and on a miss tries the bound table's MAC rules, then its
// IPv4 rules, then falls back to the port's attach group. The result moves the MAC entry to the
// group's bridge domain, sets the port's flooding and native VLAN, and is remembered in the entry.
// After a rule change qk_useg_invalidate puts the table's ports back on their attach group and
// re-arms them; qk_useg_port_cleanup detaches them before their table is freed.
#define USEG_LOG(level, ...) QK_LOG(qk_debug_print_qkmicrosegment, (level), __VA_ARGS__)

namespace {

inline uint8_t state_of(const qk_port_entry_t *e)
{
    return qk_port_ld(e->useg_state);
}
inline uint8_t flags_of(const qk_port_entry_t *e)
{
    return qk_port_ld(e->useg_flags);
}
inline void set_state(qk_port_entry_t *e, uint8_t state, uint8_t flags)
{
    qk_port_st(e->useg_state, state);
    qk_port_st(e->useg_flags, flags);
}
// Only this stage's bit changes; the bits of the other stages are written back as they were read.
inline void stage_bit(qk_port_entry_t *e, bool on)
{
    uint64_t m = qk_port_ld(e->stage_mask);
    qk_port_st(e->stage_mask, on ? (m | QK_USEG_STAGE_BIT) : (m & ~QK_USEG_STAGE_BIT));
}

// The range test comes first, so an LTL beyond the table never reaches the lookup. Null stands for
// both an LTL out of range and a port that is not valid.
qk_port_entry_t *port_of(uint32_t ltl)
{
    return ltl <= QK_PORT_LTL_MAX ? qk_get_ltl_port_entry_valid(ltl) : nullptr;
}

// The table's bound ports, lowest LTL first, at most 1024 of them; the
// table's loop-error flag when the bound is reached.
template <typename F>
void each_port(qk_useg_tbl_entry *t, const char *fn, F visit)
{
    bitset *ports = qk_useg_ports(t);
    uint32_t visited = 0;
    for (int ltl = bitset_first_bit(ports); ltl >= 0 && visited < QK_USEG_MAX_TABLES;
         ltl = bitset_next_bit(ports, ltl)) {
        // Counted before the port is looked up, so bits of ports that are no longer valid use up
        // the bound as well.
        visited++;
        if ((uint32_t)ltl < QK_PORT_TABLE_ENTRIES)
            if (qk_port_entry_t *e = port_of((uint32_t)ltl))
                visit(e);
    }
    if (visited >= QK_USEG_MAX_TABLES) {
        static char text[4096];
        int done = 0;
        bitset_snprintf(text, sizeof text, ports, 1, &done);
        USEG_LOG(QKDEBUG_WARNING, "[%s]:ERROR CONDITION HIT:Loop count exceeded !  Bitmap is %s\n", fn, text);
        t->loop_error = 1;
    } else if (visited) {
        USEG_LOG(QKDEBUG_WARNING, "Loop counter is %d\n", (int)visited);
    }
}

}  // namespace

// Maps a VLAN to its hardware bridge domain, going through the primary VLAN when it belongs to a
// private VLAN. Returns 0 for a VLAN outside 1 to 4094 (so for 0 and 4095), and for one without a
// valid bridge domain.
uint32_t qk_useg_vlan_bd(uint32_t vlan)
{
    if (vlan < 1 || vlan > 4094)
        return 0;
    uint32_t primary = qk_pvlan_primary(vlan);
    uint32_t hwbd = qk_vlan_to_hwbd(primary ? primary : vlan);
    return hwbd && qk_bd_get_valid_ptr(hwbd) ? hwbd : 0;
}

// Lets the frame continue when the port is flagged to skip, has no table or the headers cannot be
// read. It drops the frame when the port is unknown or when no group can be named for the sender.
qk_stage_result qk_port_ingress_useg(qk_packet_context *ctx)
{
    qk_port_entry_t *e = port_of(ctx->src_ltl);
    if (!e) {
        USEG_LOG(QKDEBUG_DEBUG, "[%s]:  No Port Entry Found for LTL \n ", __func__);
        return QK_STAGE_DROP;
    }
    uint8_t flags = flags_of(e);
    if (flags & QK_USEG_FLAG_SKIP)
        return QK_STAGE_CONTINUE;
    auto *t = static_cast<qk_useg_tbl_entry *>(qk_port_ld(e->useg_tbl));
    if (!t) {
        USEG_LOG(QKDEBUG_DEBUG, "[%s]:Error in triggering this stage return \n ", __func__);
        return QK_STAGE_CONTINUE;
    }
    if (qk_packet_require_fields(ctx, QK_HF_ENCAP_TYPE | QK_HF_ETHERTYPE) < 0)
        return QK_STAGE_CONTINUE;
    // The sender's IPv4 address, from the ARP sender field or the IP header; it stays 0 for other
    // traffic. The ARP field is turned to host order, the order the rules are held in: bytes 0A 00
    // 00 05 become 0x0A000005.
    uint32_t x = 0;
    if (ctx->rx_type == QK_RX_ARP) {
        if (qk_packet_require_fields(ctx, QK_HF_IPV4) >= 0)
            x = qk_get_be32(reinterpret_cast<const uint8_t *>(&ctx->arp_spa));
    } else if (ctx->rx_type == QK_RX_IPV4) {
        x = ctx->ip_sa;
    }
    const uint8_t *sa = ctx->sa;
    if (!(state_of(e) & 0x01) && memcmp(sa, e->useg_last_mac, 6) == 0) {
        if (!(flags & QK_USEG_FLAG_BY_IP))
            return QK_STAGE_CONTINUE;
        if (x == qk_port_ld(e->useg_last_ip)) {
            USEG_LOG(QKDEBUG_DEBUG, "Cache hit: IP: %0x ltl: %d\n", x, (int)ctx->src_ltl);
            return QK_STAGE_CONTINUE;
        }
    }
    memcpy(e->useg_last_mac, sa, 6);
    qk_qwpa_epgnode_t *node = nullptr;
    uint8_t nflags;
    if (qk_useg_maclookup(sa, t, &node) == 0) {
        // A rule matched, but its rule set has no group yet: the rules are downloaded before
        // qk_useg_program_epg names the group. Until then the matching traffic is dropped and does
        // not fall through to the IP rules.
        if (!node) {
            USEG_LOG(QKDEBUG_DEBUG, "=>mac what???\n");
            return QK_STAGE_DROP;
        }
        USEG_LOG(QKDEBUG_LOG, "=>Using macrule vnid: %u <=\n", node->encap_value);
        nflags = QK_USEG_FLAGS_MAC;
    } else {
        // No MAC rule matched and there is no address to look up. The frame passes and the port's
        // state is left alone, so a later frame that carries an address can still resolve it.
        if (x == 0)
            return QK_STAGE_CONTINUE;
        qk_port_st(e->useg_last_ip, x);
        if (qk_useg_iplookup(x, t, &node) == 0) {
            if (!node) {
                USEG_LOG(QKDEBUG_DEBUG, "=>IP what???\n");
                return QK_STAGE_DROP;
            }
            USEG_LOG(QKDEBUG_LOG, "=>Using iprule vnid: %u, IP:%0x ltl: %d <=\n", node->encap_value, x,
                     (int)ctx->src_ltl);
            nflags = QK_USEG_FLAGS_IP;
        } else {
            // Neither kind of rule matched: the port's attach group applies. It is null on a port
            // without one, and the frame is then dropped below.
            node = static_cast<qk_qwpa_epgnode_t *>(qk_port_ld(e->epg_node));
            if (node)
                USEG_LOG(QKDEBUG_LOG, "=>Using default vnid: %u IP:%0x ltl:%d <=\n", node->encap_value, x,
                         (int)ctx->src_ltl);
            nflags = QK_USEG_FLAGS_DEFAULT;
        }
    }
    if (!node)
        return QK_STAGE_DROP;
    // The result is the port's only while it is still bound to the table
    // looked up: a binding changes the table under the write lock and its
    // state after it, so a port unbound or moved meanwhile keeps what the
    // binding wrote.
    qk_read_lock(&qk_qwpa_cfg_tbl_lock);
    if (qk_port_ld(e->useg_tbl) == t) {
        qk_set_port_qwpa_useg_config(e, node, sa);
        qk_port_st(e->useg_epg, (void *)node);
        // The flags record how the group was found; the cache test above reads them to decide
        // whether the address has to match as well.
        set_state(e, QK_USEG_STATE_RESOLVED, nflags);
    }
    qk_read_unlock(&qk_qwpa_cfg_tbl_lock);
    return QK_STAGE_CONTINUE;
}

// Moves the MAC to the group's encapsulation id and the port to its segment VLAN. With native VLAN
// 10 and seg_vlan 20, the id is cleared in the bridge domain of VLAN 10 and the MAC is entered in
// that of VLAN 20; with equal VLANs the entry is just updated in place. A null node changes
// nothing and returns 0xFFFFFFFF.
uint32_t qk_set_port_qwpa_useg_config(qk_port_entry_t *e, qk_qwpa_epgnode_t *node, const uint8_t *mac)
{
    if (!e) {
        USEG_LOG(QKDEBUG_ERROR, "Port entry is NULL\n");
        return 0;
    }
    if (!node) {
        USEG_LOG(QKDEBUG_ERROR, "EPG data is NULL\n");
        return 0xFFFFFFFF;
    }
    uint32_t id = qk_epg_encapid(node->encap_type, node->encap_value);
    uint16_t vlan = qk_port_ld(e->native_vlan);
    uint32_t old_bd = qk_useg_vlan_bd(vlan);
    uint32_t new_bd = qk_useg_vlan_bd(node->seg_vlan);
    uint32_t old_id;
    if (vlan == node->seg_vlan) {
        old_id = bridge_insert_update(old_bd, mac, id, e->ltl);
    } else {
        old_id = bridge_fetch_and_clear_encapid(old_bd, mac);
        bridge_insert_update(new_bd, mac, id, e->ltl);
    }
    qk_porttable_ops.update_flooding(e->ltl, node);
    USEG_LOG(QKDEBUG_LOG, "## ltl: %d vnid change %u --> %u\n", (int)e->ltl, old_id & 0xFFFFFF, id & 0xFFFFFF);
    // Stored last; the old bridge domain above was worked out from the previous value.
    qk_port_st(e->native_vlan, node->seg_vlan);
    return 0;
}

// The port table's remove_vnid_config operation. It treats the MAC entry as
// qk_set_port_qwpa_useg_config does, but leaves flooding and native VLAN alone and does nothing,
// with result 0, when either VLAN has no bridge domain.
uint32_t qk_qwpa_remove_vnid_config(qk_port_entry_t *e, qk_qwpa_epgnode_t *node, const uint8_t *mac)
{
    if (!e) {
        USEG_LOG(QKDEBUG_ERROR, "Port entry is NULL\n");
        return 0;
    }
    if (!node) {
        USEG_LOG(QKDEBUG_ERROR, "EPG data is NULL\n");
        return 0xFFFFFFFF;
    }
    uint16_t vlan = qk_port_ld(e->native_vlan);
    uint32_t old_bd = qk_useg_vlan_bd(vlan);
    if (!old_bd) {
        USEG_LOG(QKDEBUG_DEBUG, "[%s]:BD is not present for this port/vlan,nothing to remove  %d \n", __func__,
                 (int)vlan);
        return 0;
    }
    uint32_t new_bd = qk_useg_vlan_bd(node->seg_vlan);
    if (!new_bd) {
        USEG_LOG(QKDEBUG_ERROR, "[%s]:BD is not present for vlan %d \n", __func__, (int)node->seg_vlan);
        return 0;
    }
    uint32_t id = qk_epg_encapid(node->encap_type, node->encap_value);
    uint32_t old_id;
    if (vlan == node->seg_vlan) {
        old_id = bridge_insert_update(old_bd, mac, id, e->ltl);
        USEG_LOG(QKDEBUG_DEBUG, "[%s]:no BD change,old encap/BD:%d/%d new encap/BD:%d/%d\n", __func__, (int)old_id,
                 (int)old_bd, (int)id, (int)new_bd);
    } else {
        old_id = bridge_fetch_and_clear_encapid(old_bd, mac);
        bridge_insert_update(new_bd, mac, id, e->ltl);
        USEG_LOG(QKDEBUG_DEBUG, "[%s]:BD changed, clearing encap: old encap/BD:%d/%dnew encap/BD:%d/%d\n", __func__,
                 (int)old_id, (int)old_bd, (int)id, (int)new_bd);
    }
    if (old_id != id)
        USEG_LOG(QKDEBUG_DEBUG, "## ltl: %d vnid change %u --> %u\n", (int)e->ltl, old_id & 0xFFFFFF, id & 0xFFFFFF);
    return 0;
}

// Uses the port entry's own mac_addr, not the sender cached by the ingress stage. On a port
// without an attach group the node is null, and the call below returns with nothing changed.
void qk_useg_port_to_attach(qk_port_entry_t *e)
{
    USEG_LOG(QKDEBUG_LOG, "ltl %d goes back to attach epg now==== \n", (int)e->ltl);
    qk_set_port_qwpa_useg_config(e, static_cast<qk_qwpa_epgnode_t *>(qk_port_ld(e->epg_node)), e->mac_addr);
}

// To be called after a change to a table's rules or groups; the callers that change them do so
// once the write lock is released. An unknown table id is logged and ignored.
void qk_useg_invalidate(uint64_t table_id)
{
    USEG_LOG(QKDEBUG_DEBUG, "Entering [%s]\n", __func__);
    qk_useg_tbl_entry *t = qk_useg_find_tbl(table_id);
    if (!t) {
        USEG_LOG(QKDEBUG_ERROR, "%s no entry for 0x%lx\n", __func__, (unsigned long)table_id);
        return;
    }
    // Ports of a table that has lost its last rule set go to the off state instead of being armed,
    // since nothing is left to look up.
    bool rules = t->ruleset_count > 0;
    each_port(t, __func__, [&](qk_port_entry_t *e) {
        qk_useg_port_to_attach(e);
        if (rules)
            set_state(e, QK_USEG_STATE_ARMED, QK_USEG_FLAGS_ARMED);
        else
            set_state(e, QK_USEG_STATE_OFF, QK_USEG_FLAGS_OFF);
        qk_port_ip_query_add(e->ltl);
    });
    USEG_LOG(QKDEBUG_DEBUG, "Exiting [%s]\n", __func__);
}

// Detaches the table's ports ahead of its release: the entries point at the table and would
// otherwise keep a pointer into freed memory. qk_cleanup_useg_table calls it with the write lock
// held.
void qk_useg_port_cleanup(qk_useg_tbl_entry *t)
{
    USEG_LOG(QKDEBUG_DEBUG, "Entering [%s]\n", __func__);
    if (!t) {
        USEG_LOG(QKDEBUG_ERROR, "%s Table entry not found\n", __func__);
        return;
    }
    each_port(t, __func__, [&](qk_port_entry_t *e) {
        // A bit alone does not prove the binding: a port whose entry names another table, or none,
        // is left as it is.
        if (qk_port_ld(e->useg_tbl) != t)
            return;
        stage_bit(e, false);
        qk_useg_port_to_attach(e);
        set_state(e, QK_USEG_STATE_OFF, QK_USEG_FLAGS_OFF);
        qk_port_st(e->useg_epg, (void *)nullptr);
        // With this pointer gone, an ingress lookup still under way finds that the table differs
        // from the one it searched and does not publish its result.
        qk_port_st(e->useg_tbl, (void *)nullptr);
    });
    USEG_LOG(QKDEBUG_DEBUG, "Exiting [%s]\n", __func__);
}

// The port table's get_useg_epg operation. Null means the port is on its attach group or has not
// been resolved yet.
qk_qwpa_epgnode_t *qk_useg_get_port_epg(qk_port_entry_t *e)
{
    if (flags_of(e) & QK_USEG_FLAG_ATTACH)
        return nullptr;
    return static_cast<qk_qwpa_epgnode_t *>(qk_port_ld(e->useg_epg));
}

// The key is the port's LTL and the buffer holds the 8-byte table id. Id 0 takes the port out of
// its table.
uint32_t qk_useg_set_port_tbl(uint32_t ltl, void *buf)
{
    if (!buf)
        return 2;
    uint64_t table_id;
    memcpy(&table_id, buf, sizeof table_id);
    USEG_LOG(QKDEBUG_DEBUG, "[%s]: LTL is %d , Table id is %lu\n", __func__, (int)ltl, (unsigned long)table_id);
    return qk_useg_set_tbl_id_status(1, table_id, ltl);
}

// Reports the next virtual Ethernet port found from the key, so a caller can walk the ports by
// passing back the LTL it received. Returns 3 when there is no further port in the range and 1
// without a buffer.
uint32_t qk_get_ltl_useg(uint32_t key, void *buf)
{
    if (!buf)
        return 1;
    uint32_t ltl = key;
    do {
        if (qk_get_next_valid_port(ltl, &ltl) != 0)
            return 3;
    } while (ltl < QK_LTL_FIRST_VETH);
    if (ltl > QK_LTL_LAST_VETH)
        return 3;
    qk_port_entry_t *e = port_of(ltl);
    if (!e)
        return 3;
    qk_useg_ltl_info info;
    // The structure is copied out whole, so it is cleared first; a port without a table reports
    // its LTL and zeros.
    memset(&info, 0, sizeof info);
    info.ltl = ltl;
    if (auto *t = static_cast<qk_useg_tbl_entry *>(qk_port_ld(e->useg_tbl))) {
        info.table_id = t->table_id;
        info.last_ip = qk_port_ld(e->useg_last_ip);
        info.state = state_of(e);
        info.flags = flags_of(e);
        memcpy(info.last_mac, e->useg_last_mac, 6);
    }
    memcpy(buf, &info, sizeof info);
    return 0;
}

// Moves the port to another access VLAN: out of the old bridge domain, native VLAN set, into the
// new one. The VLAN is resolved before anything is touched, so an unknown VLAN leaves the port
// where it was.
uint32_t qk_useg_add_port(qk_port_entry_t *e, uint16_t vlan)
{
    uint32_t ltl = e->ltl;
    uint32_t hwbd = vlan >= 1 && vlan <= 4094 ? qk_vlan_to_hwbd(vlan) : 0;
    if (!hwbd) {
        USEG_LOG(QKDEBUG_ERROR, "%s:VLAN %d lookup failed ltl %d\n", __func__, (int)vlan, (int)ltl);
        USEG_LOG(QKDEBUG_DEBUG, "%s: VLAN %d lookup failed ltl %d\n", __func__, (int)vlan, (int)ltl);
        return 0xFFFFFFFF;
    }
    uint32_t old_bd = qk_port_ld(e->access_hw_bd);
    USEG_LOG(QKDEBUG_DEBUG, "%s: removing ltl %d from vlan %d hw_bd %d\n", __func__, (int)ltl,
             (int)qk_port_ld(e->native_vlan), (int)old_bd);
    qk_remove_bd_port(old_bd, &ltl);
    uint32_t v = vlan;
    if (qk_set_port_native_vlan(ltl, &v) != 0) {
        qk_portlog_print_ltl(1, QKDEBUG_ERROR, ltl, "%s:Set access_vlan %d failed for ltl %d\n", __func__, (int)vlan,
                             (int)ltl);
        USEG_LOG(QKDEBUG_ERROR, "%s: set access_vlan %d failed for ltl %d\n", __func__, (int)vlan, (int)ltl);
        return 0xFFFFFFFF;
    }
    USEG_LOG(QKDEBUG_DEBUG, "%s: Adding ltl %d to  hw_bd %d\n", __func__, (int)ltl, (int)hwbd);
    qk_add_bd_port(hwbd, &ltl);
    return 0;
}

// Ties qk_port_ingress_useg to its stage number. Whether a given port runs it is decided by the
// QK_USEG_STAGE_BIT of that port's stage mask, which binding sets and clears.
void qk_useg_stage_register(void)
{
    qk_sched_register_stage(QK_USEG_STAGE, "Ingress Microsegment stage", qk_port_ingress_useg, nullptr, nullptr);
}
