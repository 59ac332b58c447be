// DHCP snooping state in a port's state property: the port's dynamic
// bindings with their remaining lease, restored into the binding table and
// reported to the agent (notification 9, action 4). A restore by the same
// host (slot) takes only bindings whose interface the running data path
// saved and the agent has not deleted since.
#include <cstring>

#include "dhcp/qk_dhcp_bt.h"
#include "hostprop/qk_pod.h"
#include "card/qk_card.h"
#include "platform/qk_platform_vmk.h"
#include "porttable/qk_port_addr.h"
#include "porttable/qk_porttable.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "hostprop/qk_hostprop_log.h"

namespace {

constexpr uint32_t QK_DHCPS_POD_VERSION = 0;
constexpr uint32_t QK_DHCPS_ENTRY_LEN = 108, QK_DHCPS_MAX_ENTRIES = 10;
enum : uint32_t {
    SUB_IP = 1,
    SUB_VLAN = 2,
    SUB_MAC_HI = 3,
    SUB_MAC_LO = 4,
    SUB_IFINDEX = 5,
    SUB_SLOT = 6,
    SUB_CREATED = 7,
    SUB_LEASE = 8,
};

uint8_t *sub(uint8_t *p, uint32_t type, const void *value)
{
    qk_put_host32(p, type);
    qk_put_host32(p + 4, 4);
    memcpy(p + 8, value, 4);
    return p + 12;
}

bool qk_dhcps_port_in_use(uint32_t ltl)
{
    return ltl < 1048 && qk_get_ltl_port_entry_valid(ltl) != nullptr;
}

// Adds the interface index to the saved-interface table (under the lock).
void qk_dhcps_pod_table_add(uint32_t if_index)
{
    uint32_t *free_slot = nullptr;
    for (uint32_t &slot : qkdhcps_pod_table) {
        if (slot == if_index)
            return;
        if (slot == 0 && !free_slot)
            free_slot = &slot;
    }
    if (free_slot)
        *free_slot = if_index;
}

bool qk_dhcps_get_port_state(uint32_t ltl, uint32_t *admin, uint32_t *link)
{
    uint32_t key = ltl | QK_PORT_KEY_RESOLVED;
    if (qk_get_port_admin_state(key, admin) != 0 || qk_get_port_link_state(key, link) != 0) {
        DP_ERR("%s: failed to get ltl %d port state\n", "qk_dhcps_get_port_state", (int)ltl);
        return false;
    }
    if (*admin != 1)
        DP_DBG("%s: ltl %d admin state %d (not up)\n", "qk_dhcps_get_port_state", (int)ltl, (int)*admin);
    if (*link != 1)
        DP_DBG("%s: ltl %d link state %d (not up)\n", "qk_dhcps_get_port_state", (int)ltl, (int)*link);
    return true;
}

// Restores the entries from the count word up to end.
int32_t qk_dhcps_set_ltl_be(uint32_t ltl, const uint8_t *p, const uint8_t *end)
{
    const char *fn = "qk_dhcps_set_ltl_be";
    uint32_t n = qk_get_host32(p);
    DP_DBG("%s: ltl %d be entries %d\n", fn, (int)ltl, (int)n);
    const uint8_t *e = p + 4;
    for (uint32_t i = 0; i < n; i++) {
        if (end - e < 12 || qk_get_host32(e + 4) > (uint32_t)(end - e - 8)) {
            DP_ERR("%s: entry %d past the record for ltl %d\n", fn, (int)i, (int)ltl);
            return -1;
        }
        uint32_t etype = qk_get_host32(e), elen = qk_get_host32(e + 4);
        const uint8_t *next = e + 8 + elen;
        if (etype != 0) {
            DP_ERR("%s: Ignoring unknown TLV type for ltl %d\n", fn, (int)ltl);
            e = next;
            continue;
        }
        uint32_t card = 0;
        if (qk_get_card_number(0, &card) != 0) {
            DP_ERR("%s: failed to get ltl %d card number\n", fn, (int)ltl);
            DP_ERR("%s: Failed to TLVize BE entry for ltl %d\n", fn, (int)ltl);
            e = next;
            continue;
        }
        qk_dhcps_be_t be = {};
        uint32_t if_index = 0, slot = 0, created = 0;
        uint32_t subs = qk_get_host32(e + 8);
        const uint8_t *s = e + 12;
        for (uint32_t j = 0; j < subs; j++) {
            if (next - s < 8 || qk_get_host32(s + 4) > (uint32_t)(next - s - 8)) {
                DP_ERR("%s: sub-record %d past the entry for ltl %d\n", fn, (int)j, (int)ltl);
                return -1;
            }
            uint32_t st = qk_get_host32(s), sl = qk_get_host32(s + 4);
            const uint8_t *v = s + 8;
            if (sl >= 4) {
                switch (st) {
                case SUB_IP: memcpy(&be.ip, v, 4); break;
                case SUB_VLAN: memcpy(&be.vlan, v, 2); break;
                case SUB_MAC_HI: memcpy(be.mac, v, 4); break;
                case SUB_MAC_LO: memcpy(be.mac + 4, v, 2); break;
                case SUB_IFINDEX: if_index = qk_get_host32(v); break;
                case SUB_SLOT: slot = qk_get_host32(v); break;
                case SUB_CREATED: created = qk_get_host32(v); break;
                case SUB_LEASE: be.lease = qk_get_host32(v); break;
                default: DP_DBG("%s: ltl %d Ignoring unknown TLV type %d\n", "qk_dhcps_entry_to_struct", (int)ltl, (int)st); break;
                }
            }
            s += 8 + sl;
        }
        e = next;
        be.type = QK_DHCPS_BE_DYNAMIC;
        be.state = 1;
        be.ltl = ltl;
        uint32_t admin = 0, link = 0;
        if (!qk_dhcps_get_port_state(ltl, &admin, &link))
            continue;
        static const uint8_t zero_mac[6] = {};
        if (admin == 0 || be.ip == 0 || be.vlan == 0 || memcmp(be.mac, zero_mac, 6) == 0)
            continue;
        DP_DBG("%s: ltl %d, slot %d from slot %d\n", fn, (int)ltl, (int)card, (int)slot);
        if (slot != card) {
            if (be.lease == 0)
                continue;
        } else {
            bool saved = false;
            qk_spin_lock(&dhcps_bt_lock);
            for (uint32_t x : qkdhcps_pod_table)
                saved = saved || (x != 0 && x == if_index);
            qk_spin_unlock(&dhcps_bt_lock);
            if (!saved) {
                DP_ERR("%s: ltl %d removed from CPM - exit\n", fn, (int)ltl);
                continue;
            }
            if (be.lease != QK_DHCPS_LEASE_INFINITE) {
                uint32_t up = qk_platform_uptime();
                uint32_t age = up >= created ? up - created : 0;
                if (be.lease <= age) {
                    DP_DBG("%s: ltl %d entry lease time expired.\n", fn, (int)ltl);
                    continue;
                }
                be.lease = created + be.lease - up;
            }
        }
        be.learn_time = 0;
        qk_spin_lock(&dhcps_bt_lock);
        int r = qk_dhcps_binding_entry_insert(&qk_dhcp_bt, &be, 0, nullptr);
        const qk_dhcps_binding_entry *stored =
            r == 0 ? qk_dhcps_binding_node_lookup(&qk_dhcp_bt, be.mac, be.vlan) : nullptr;
        qk_dhcps_be_t sent = stored ? stored->be : be;
        qk_spin_unlock(&dhcps_bt_lock);
        if (r != 0) {
            DP_ERR("%s: lt %d qk_dhcps_binding_entry_insert failed\n", fn, (int)ltl);
            DP_ERR("%s: Failed to TLVize BE entry for ltl %d\n", fn, (int)ltl);
            continue;
        }
        DP_DBG("%s: ifindex %x\n", fn, if_index);
        sent.ltl = if_index;
        qk_dhcps_notify_dpa(&sent, QK_DHCPS_ACTION_RESTORE);
    }
    return 0;
}

}  // namespace

int32_t qkpod_dhcps_state_get(uint32_t ltl, uint8_t *w, uint32_t a)
{
    const char *fn = "qkpod_dhcps_state_get";
    if (!w) {
        DP_ERR("%s: NULL data for ltl %d\n", fn, (int)ltl);
        return -1;
    }
    DP_DBG("%s: Received POD get call ltl %d datatlen %d\n", fn, (int)ltl, (int)a);
    if (a < 21) {
        DP_ERR("%s: datalen %d is short of min needed %d for POD for ltl %d\n", fn, (int)a, 20, (int)ltl);
        return -1;
    }
    if (!qk_dhcps_port_in_use(ltl)) {
        DP_ERR("%s: NULL port entry for ltl %d\n", fn, (int)ltl);
        return -1;
    }
    qk_put_host32(w, QKPOD_TYPE_FEATURE_DHCPS);
    qk_put_host32(w + 4, 0);
    qk_put_host32(w + 8, QK_DHCPS_POD_VERSION);
    uint32_t written = 0;
    uint8_t *e = w + 16;
    uint32_t card = 0;
    bool have_card = qk_get_card_number(0, &card) == 0;
    qk_spin_lock(&dhcps_bt_lock);
    if (a < 128) {
        DP_DBG("%s: exceeding remaining size %d for ltl %d\n", fn, (int)(a - 20), (int)ltl);
    } else {
        uint32_t up = qk_platform_uptime();
        uint32_t index = 0;
        for (const qk_dhcps_binding_entry *n = qk_dhcp_bt.list; n; n = n->lnext, index++) {
            const qk_dhcps_be_t &b = n->be;
            if (b.ltl != ltl || b.ip == 0 || b.vlan == 0 || b.type != QK_DHCPS_BE_DYNAMIC)
                continue;
            if (b.state != QK_DHCPS_BE_VALID) {
                DP_ERR("%s: Invalid binding entry for ltl %d\n", "qk_dhcps_get_ltl_be", (int)ltl);
                continue;
            }
            uint32_t if_index = 0;
            if (qk_get_port_veth_if_index(ltl, &if_index) != 0) {
                DP_ERR("%s: failed to get ltl %d ifindex\n", "qk_dhcps_entry_to_tlv", (int)ltl);
                DP_ERR("%s: Error TLVizing entry %d for ltl %d\n", "qk_dhcps_get_ltl_be", (int)index, (int)ltl);
                continue;
            }
            if (!have_card) {
                DP_ERR("%s: failed to get ltl %d card number\n", "qk_dhcps_entry_to_tlv", (int)ltl);
                DP_ERR("%s: Error TLVizing entry %d for ltl %d\n", "qk_dhcps_get_ltl_be", (int)index, (int)ltl);
                continue;
            }
            uint32_t lease;
            if (b.lease == QK_DHCPS_LEASE_INFINITE) {
                lease = b.lease;
            } else if (b.lease <= up - b.learn_time) {
                DP_DBG("%s: ltl %d entry lease time expired.\n", "qk_dhcps_entry_to_tlv", (int)ltl);
                lease = 0;
            } else {
                lease = b.learn_time + b.lease - up;
            }
            uint8_t vlan_word[4], mac_hi[4], mac_lo[4] = {};
            memcpy(vlan_word, &b.vlan, 2);
            memcpy(vlan_word + 2, b.mac, 2);
            memcpy(mac_hi, b.mac, 4);
            memcpy(mac_lo, b.mac + 4, 2);
            qk_put_host32(e, 0);
            qk_put_host32(e + 4, 100);
            qk_put_host32(e + 8, 8);
            uint8_t *q = sub(e + 12, SUB_IP, &b.ip);
            q = sub(q, SUB_IFINDEX, &if_index);
            qk_dhcps_pod_table_add(if_index);
            q = sub(q, SUB_SLOT, &card);
            q = sub(q, SUB_VLAN, vlan_word);
            q = sub(q, SUB_MAC_HI, mac_hi);
            q = sub(q, SUB_MAC_LO, mac_lo);
            q = sub(q, SUB_CREATED, &up);
            sub(q, SUB_LEASE, &lease);
            e += QK_DHCPS_ENTRY_LEN;
            written++;
            if (written == QK_DHCPS_MAX_ENTRIES) {
                DP_DBG("%s: reached max entries %d for ltl %d\n", "qk_dhcps_get_ltl_be", (int)written, (int)ltl);
                break;
            }
            if (a - 20 - written * QK_DHCPS_ENTRY_LEN < QK_DHCPS_ENTRY_LEN) {
                DP_DBG("%s: exceeding remaining size %d for ltl %d\n", "qk_dhcps_get_ltl_be",
                       (int)(a - 20 - written * QK_DHCPS_ENTRY_LEN), (int)ltl);
                break;
            }
        }
    }
    qk_spin_unlock(&dhcps_bt_lock);
    if (written == 0) {
        DP_DBG("%s: No binding entries found for ltl %d\n", fn, (int)ltl);
        return 0;
    }
    qk_put_host32(w + 12, written);
    qk_put_host32(w + 4, QK_DHCPS_ENTRY_LEN * written + 12);
    qk_put_host32(w + 16 + QK_DHCPS_ENTRY_LEN * written, QKPOD_TYPE_END_MARKER);
    DP_DBG("%s: written len %d, size of value field %d for ltl %d\n", fn, (int)(QK_DHCPS_ENTRY_LEN * written + 20),
           (int)(QK_DHCPS_ENTRY_LEN * written + 12), (int)ltl);
    return (int32_t)(QK_DHCPS_ENTRY_LEN * written + 20);
}

int32_t qkpod_dhcps_state_set(uint32_t ltl, const uint8_t *r, uint32_t n)
{
    const char *fn = "qkpod_dhcps_state_set";
    if (!r) {
        DP_ERR("%s: NULL data for ltl %d\n", fn, (int)ltl);
        return -1;
    }
    if (n == 0) {
        DP_ERR("%s: 0 data length for ltl %d\n", fn, (int)ltl);
        return -1;
    }
    if (!qk_dhcps_port_in_use(ltl)) {
        DP_ERR("%s: NULL port entry for ltl %d\n", fn, (int)ltl);
        return -1;
    }
    if (qk_get_host32(r) != QKPOD_TYPE_FEATURE_DHCPS) {
        DP_ERR("%s: QKPOD_TYPE_FEATURE_DHCPS marker missing for ltl %d\n", fn, (int)ltl);
        return -1;
    }
    uint32_t v = qk_get_host32(r + 4);
    DP_DBG("%s: ltl %d datalen=%d, saved len=%d\n", fn, (int)ltl, (int)n, (int)v);
    if (n < v || v < 8) {
        DP_ERR("%s: datalen %d is less than written length %d for ltl %d\n", fn, (int)n, (int)v, (int)ltl);
        return -1;
    }
    if (qk_get_host32(r + 8) != QK_DHCPS_POD_VERSION) {
        DP_ERR("%s: wrong POD version %d, expected %d for ltl %d\n", fn, (int)qk_get_host32(r + 8), 0, (int)ltl);
        return -1;
    }
    if (qk_get_host32(r + 4 + v) != QKPOD_TYPE_END_MARKER) {
        DP_ERR("%s: QKPOD_TYPE_END_MARKER marker missing for ltl %d\n", fn, (int)ltl);
        return -1;
    }
    if (v < 12)
        return 0;
    int32_t rc = qk_dhcps_set_ltl_be(ltl, r + 12, r + 4 + v);
    if (rc != 0)
        DP_ERR("%s: failed to parse POD for ltl %d\n", fn, (int)ltl);
    return rc;
}
