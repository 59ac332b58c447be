// DHCP snooping counters (global DHCP, per-VLAN ARP inspection) read and
// cleared, and the agent's binding changes (operation 328) with the IP
// database and the port-property table kept in step.
#include <cstring>

#include "dhcp/qk_dhcp_bt.h"
#include "dhcp/qk_dhcp_log.h"
#include "dhcp/qk_dhcps.h"
#include "dhcp/qk_ipdb.h"
#include "porttable/qk_port_addr.h"

// Works on two sets of shared state, each with its own lock. The counters live in the VLAN policy
// table under qk_dhcps_config_lock; a read takes the write lock because key 1 clears what was just
// copied, and doing both in one hold loses no count in between. The bindings live in qk_dhcp_bt
// under the binding lock, and the IP database is told of a change after that lock is released.
// Callers pass flat buffers, whose sizes are checked where a length is given.
uint32_t qk_dhcps_get_dhcp_stats(uint32_t key, void *buf)
{
    if (!buf)
        return QK_DHCPS_FAIL;
    qk_write_lock(&qk_dhcps_config_lock);
    qk_dhcp_snoop_dhcp_stats_t &s = qk_dhcps_vlan_policy_table_ptr->dhcp_stats;
    memcpy(buf, &s, sizeof s);
    if (key == 1)
        memset(&s, 0, sizeof s);
    qk_write_unlock(&qk_dhcps_config_lock);
    return 0;
}

uint32_t qk_dhcps_clear_dhcp_stats(uint32_t)
{
    qk_write_lock(&qk_dhcps_config_lock);
    memset(&qk_dhcps_vlan_policy_table_ptr->dhcp_stats, 0, sizeof(qk_dhcp_snoop_dhcp_stats_t));
    qk_write_unlock(&qk_dhcps_config_lock);
    return 0;
}

// The buffer serves both ways: a 4-byte record count, a 4-byte VLAN to start from, then room for
// that many 124-byte records. On return the first word holds the records filled and the second the
// VLAN to continue from, so a caller can walk all VLANs with a small buffer.
uint32_t qk_dhcps_get_dai_stats(uint32_t key, void *buf, uint32_t *len)
{
    const char *fn = __func__;
    if (!buf || !len) {
        DHCPS_CFG_LOG(QKDEBUG_ERROR, "DHCPS_NULL_POINTER %s: Null ptr passed\n", fn);
        return QK_DHCPS_FAIL;
    }
    uint8_t *p = static_cast<uint8_t *>(buf);
    uint32_t count = 0, next = 0;
    if (*len >= 8) {
        memcpy(&count, p, 4);
        memcpy(&next, p + 4, 4);
    }
    // The length must match exactly, 256 bytes for two records. The product is taken in 64 bits,
    // so a huge count cannot wrap round to a small length that passes.
    if (*len < 8 || (uint64_t)*len != 8 + 124ull * count) {
        DHCPS_CFG_LOG(QKDEBUG_ERROR, "DHCPS_SIZE_ERROR %s(%d): Invalid param passed\n", fn, __LINE__);
        return QK_DHCPS_FAIL;
    }
    // A start past the last VLAN is the normal end of a walk, answered with zero records and
    // success.
    if (next >= 4096) {
        DHCPS_CFG_LOG(QKDEBUG_DEBUG, "%s: offset is past valid value\n", fn);
        uint32_t z = 0;
        memcpy(p, &z, 4);
        return 0;
    }
    uint32_t filled = 0, last = 0;
    bool full = false;
    qk_write_lock(&qk_dhcps_config_lock);
    qk_dhcps_policy_table *vt = qk_dhcps_vlan_policy_table_ptr;
    for (uint32_t v = next; v < 4096 && count; v++) {
        if (!vt->dai_vlan[v].enable)
            continue;
        qk_dhcps_dai_stats_per_vlan_t e;
        memcpy(&e.stats, &vt->dai_vlan[v].stats, sizeof e.stats);
        e.vlan = v;
        memcpy(p + 8 + 124 * filled, &e, sizeof e);
        // Only VLANs that were copied out are cleared, so those left for a later call keep their
        // counts.
        if (key == 1)
            memset(&vt->dai_vlan[v].stats, 0, sizeof e.stats);
        last = v;
        if (++filled == count) {
            full = true;
            break;
        }
    }
    qk_write_unlock(&qk_dhcps_config_lock);
    // With room for two records and VLANs 10, 20 and 30 enabled, the first call returns 10 and 20
    // and continues from 21. The second returns 30 without filling the buffer and gives 4097,
    // which the check above treats as the end.
    const uint32_t nv = full ? last + 1 : 4097;
    memcpy(p, &filled, 4);
    memcpy(p + 4, &nv, 4);
    return 0;
}

// There is no length argument: buf must hold a whole qk_bmp4096_t, as all of it is copied before
// its size field is checked.
uint32_t qk_dhcps_clear_dai_stats(uint32_t, void *buf)
{
    if (!buf) {
        DHCPS_CFG_LOG(QKDEBUG_ERROR, "DHCPS_NULL_POINTER %s: Ptr passed is NULL\n", __func__);
        return QK_DHCPS_FAIL;
    }
    qk_bmp4096_t b;
    memcpy(&b, buf, sizeof b);
    if (b.size != QK_BMP4096_BYTES)
        return QK_DHCPS_FAIL;
    // An empty bitmap returns success before the lock is taken, sparing the packet path a needless
    // wait.
    bool any = false;
    for (uint32_t i = 0; i < sizeof b.bits && !any; i++)
        any = b.bits[i] != 0;
    if (!any) {
        DHCPS_CFG_LOG(QKDEBUG_DEBUG, "%s: Nothing to clear\n", __func__);
        return 0;
    }
    qk_write_lock(&qk_dhcps_config_lock);
    for (uint32_t v = 0; v < 4096; v++)
        if (qk_bmp_test(&b, v))
            memset(&qk_dhcps_vlan_policy_table_ptr->dai_vlan[v].stats, 0, sizeof(qk_dhcp_snoop_dai_stats_t));
    qk_write_unlock(&qk_dhcps_config_lock);
    return 0;
}

uint32_t qk_dhcps_clear_dynamic_be(uint32_t)
{
    qk_dhcps_binding_table_flush(&qk_dhcp_bt);
    return 0;
}

namespace {

// The address is byte-swapped from the binding's order to the one the IP database entry uses, and
// the VLAN becomes its bridge domain. A null MAC leaves the entry's MAC zero, as the unlearn calls
// do.
qk_ipdb_entry ipdb_of(uint32_t ip, uint32_t ltl, uint16_t vlan, const uint8_t *mac)
{
    qk_ipdb_entry e{};
    e.ip = __builtin_bswap32(ip);
    e.ltl = ltl;
    e.bd = qk_dhcps_vlan_bd(vlan);
    e.reason = QK_IPDB_REASON_DHCPS;
    if (mac)
        memcpy(e.mac, mac, 6);
    return e;
}

// Walks the whole binding list, so the binding lock must be held by the caller.
bool port_has_binding(uint32_t ltl)
{
    for (qk_dhcps_binding_entry *n = qk_dhcp_bt.list; n; n = n->lnext)
        if (n->be.ltl == ltl)
            return true;
    return false;
}

}  // namespace

// The buffer is a 4-byte count followed by that many records. Each record takes the binding lock
// by itself, and one that cannot be applied is logged and passed over, so a return of 0 means the
// buffer was well formed, not that every change was made.
uint32_t qk_dhcps_update_bind_entry(uint32_t, void *buf, uint32_t *size)
{
    const char *fn = __func__;
    if (!size) {
        DHCPS_CFG_LOG(QKDEBUG_ERROR, "%s: DHCPS_NULL_POINTER for size\n", fn);
        return QK_DHCPS_FAIL;
    }
    if (!buf || *size == 0)
        return 0;
    const uint8_t *in = static_cast<const uint8_t *>(buf);
    uint32_t count = 0;
    if (*size >= 4)
        memcpy(&count, in, 4);
    if (*size < 4 || (uint64_t)*size != 4 + (uint64_t)sizeof(qk_dhcps_be_t) * count) {
        DHCPS_CFG_LOG(QKDEBUG_ERROR, "%s: DHCPS_SIZE_ERROR\n", fn);
        return QK_DHCPS_FAIL;
    }
    for (uint32_t i = 0; i < count; i++) {
        qk_dhcps_be_t rec;
        // Copied out because the records start 4 bytes into the buffer and need not be aligned for
        // their type.
        memcpy(&rec, in + 4 + i * sizeof rec, sizeof rec);
        // In a record from the agent the state field carries the action to perform.
        const uint32_t action = rec.state;
        uint32_t held = 0;
        qk_dhcps_bt_lock(&held);
        if (action == QK_DHCPS_ACTION_ADD) {
            qk_dhcps_binding_entry *n = qk_dhcps_binding_node_lookup(&qk_dhcp_bt, rec.mac, rec.vlan);
            // An entry in the invalid state does not block the add; the insert below is then tried
            // for the same MAC and VLAN.
            if (n && n->be.state != QK_DHCPS_BE_INVALID) {
                DHCPS_CFG_LOG(QKDEBUG_INFO, "%s: Entry already exists, QK_DHCP_SNOOP_ENTRY_ADD not possible\n", fn);
                qk_dhcps_bt_unlock(&held);
                continue;
            }
            uint32_t old_ip = 0;
            if (qk_dhcps_binding_entry_insert(&qk_dhcp_bt, &rec, 0, &old_ip) != 0) {
                DHCPS_CFG_LOG(QKDEBUG_INFO, "%s: qk_dhcps_binding_entry_insert failed\n", fn);
                qk_dhcps_bt_unlock(&held);
                continue;
            }
            qk_dhcps_bt_unlock(&held);
            // A non-zero old_ip is an address the insert displaced. It is unlearned before the new
            // one is learned, so the IP database does not keep both.
            if (old_ip) {
                qk_ipdb_entry e = ipdb_of(old_ip, rec.ltl, rec.vlan, nullptr);
                qk_ipdb_unlearn_ip(&e);
            }
            qk_ipdb_entry e = ipdb_of(rec.ip, rec.ltl, rec.vlan, rec.mac);
            qk_ipdb_learn_ip(&e);
        } else if (action == QK_DHCPS_ACTION_DELETE) {
            if (qk_dhcps_binding_entry_remove(&qk_dhcp_bt, rec.mac, rec.vlan, rec.type, 0) != 0)
                DHCPS_CFG_LOG(QKDEBUG_INFO, "%s: Entry to be deleted does not exist\n", fn);
            // The property table holds interface indexes: the port's goes
            // once the port holds no binding.
            uint32_t ifx = 0;
            // Checked after the removal, so the entry just deleted no longer counts, and under the
            // same lock, so no binding can appear between the check and the removal of the
            // property.
            if (!port_has_binding(rec.ltl) && qk_get_port_veth_if_index(rec.ltl, &ifx) == 0)
                qkpod_dhcps_entry_remove(ifx);
            qk_dhcps_bt_unlock(&held);
            qk_ipdb_entry e = ipdb_of(rec.ip, rec.ltl, rec.vlan, nullptr);
            qk_ipdb_unlearn_ip(&e);
        } else if (action == QK_DHCPS_ACTION_UPDATE) {
            if (qk_dhcps_binding_table_update(&qk_dhcp_bt, &rec, 0) != 0)
                DHCPS_CFG_LOG(QKDEBUG_INFO, "%s: Entry to be updated does not exist\n", fn);
            qk_dhcps_bt_unlock(&held);
        } else {
            DHCPS_CFG_LOG(QKDEBUG_DEBUG, "%s Should never get here\n", fn);
            qk_dhcps_bt_unlock(&held);
        }
    }
    return 0;
}
