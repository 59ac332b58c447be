// IP database state in a port's state property: the addresses learnt on
// the port with their VLAN and bridge domain; restoring them queues them on
// the port's relearn list. Operations 498-500 run the build, the apply and
// a show on a debug area.
#include <cstring>
#include <iterator>

#include <hsw/qk_dpa_indirect.h>

#include "agent/qk_dpa_ops.h"
#include "bridge/qk_bd.h"
#include "dhcp/qk_ipdb.h"
#include "hostprop/qk_pod.h"
#include "qk_addr.h"
#include "qk_byteorder.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "hostprop/qk_hostprop_log.h"

namespace {

// Packs the addresses learnt on one port into a record of 32-bit words and unpacks such a record
// again. qkpod_ipdb_state_get copies the port's row of qk_ipdb_port_table under the row lock and
// fills in the VLANs after releasing it. qkpod_ipdb_state_set goes through qkipdb_set_internal,
// which checks the framing before qk_ipdb_ip_array_to_struct walks the entries. The debug
// operations run the same two paths on one static area, so a get has to succeed before set or show
// has a record to work on.
constexpr uint32_t QKPOD_TYPE_IP_DB_POD_VERSION = 0;
// An entry takes 48 bytes: type and length (8), the sub-record count (4) and three sub-records of
// type, length and value (12 each). Its length word leaves out the first 8 bytes and so holds 40.
constexpr uint32_t QK_IPDB_ENTRY_TYPE = 2, QK_IPDB_ENTRY_LEN = 48;
constexpr uint32_t QK_IPDB_SUB_IP = 3, QK_IPDB_SUB_VLAN = 4, QK_IPDB_SUB_BD = 5;
constexpr uint32_t QK_IPDB_DEBUG_AREA = 1000;
constexpr uint32_t QK_BD_VLAN_LIMIT = 9300;

uint8_t qk_ipdb_pod_data[QK_IPDB_DEBUG_AREA];
int32_t qk_ipdb_pod_last_written_len;

// Gives 0 for a domain that is out of range, missing, invalid or not of the VLAN type. The parser
// translates only VLANs 1 to 4094, so a stored 0 stands for no VLAN.
uint32_t qk_ipdb_bd_vlan(uint32_t bd)
{
    if (bd >= QK_BD_VLAN_LIMIT)
        return 0;
    const qk_bd *b = qk_bd_ptr(bd);
    if (!b || !qk_bd_is_valid(b) || qk_bd_type(b) != QK_BD_TYPE_VLAN)
        return 0;
    return b->vlan;
}

// Parses the address entries from the count word up to end.
int32_t qk_ipdb_ip_array_to_struct(uint32_t ltl, const uint8_t *p, const uint8_t *end, uint32_t show)
{
    uint32_t n = qk_get_host32(p);
    const uint8_t *e = p + 4;
    for (uint32_t i = 0; i < n; i++) {
        // The count n comes from the record itself, so this check is what ends the walk when n is
        // too high. Twelve bytes must remain for the type, the length and the sub-record count
        // read below.
        if (end - e < 12 || qk_get_host32(e + 4) > (uint32_t)(end - e - 8)) {
            IPDB_ERR("IPDB_INTERNAL_ERR qkipdb: entry %d past the record\n", (int)i);
            return -1;
        }
        uint32_t type = qk_get_host32(e), len = qk_get_host32(e + 4);
        const uint8_t *next = e + 8 + len;
        if (type != QK_IPDB_ENTRY_TYPE) {
            IPDB_ERR("IPDB_INTERNAL_ERR qkipdb: Ignoring unknown TLV type\n");
            e = next;
            continue;
        }
        qk_ipdb_entry entry;
        memset(&entry, 0, sizeof entry);
        entry.ltl = ltl;
        uint32_t subs = qk_get_host32(e + 8);
        const uint8_t *s = e + 12;
        for (uint32_t j = 0; j < subs; j++) {
            // The pointer difference is signed, so an entry length below 4, which puts next before
            // s, fails here too.
            if (next - s < 8 || qk_get_host32(s + 4) > (uint32_t)(next - s - 8)) {
                IPDB_ERR("IPDB_INTERNAL_ERR qkipdb: sub-record %d past the entry\n", (int)j);
                return -1;
            }
            uint32_t st = qk_get_host32(s), sl = qk_get_host32(s + 4);
            uint32_t v = sl >= 4 ? qk_get_host32(s + 8) : 0;
            if (st == QK_IPDB_SUB_IP && sl >= 4) {
                entry.ip = v;
            } else if (st == QK_IPDB_SUB_VLAN && sl >= 4) {
                IPDB_DBG("qkipdb: POD VLAN %d BD %d\n", (int)v, (int)entry.bd);
                // Sub-records apply in their order. In a record built by qkpod_ipdb_state_get the
                // domain follows the VLAN and replaces the value derived here.
                entry.bd = v >= 1 && v <= 4094 ? qk_vlan_to_hwbd(v) : 0;
            } else if (st == QK_IPDB_SUB_BD && sl >= 4) {
                entry.bd = v;
                IPDB_DBG("qkipdb: POD BD %d\n", (int)v);
            } else {
                IPDB_ERR("IPDB_INTERNAL_ERR qkipdb: Ignoring unknown TLV type\n");
            }
            s += 8 + sl;
        }
        char ip[16];
        uint32_t wire;
        qk_put_be32(&wire, entry.ip);
        snprintf_ip_address(ip, sizeof ip, wire);
        IPDB_DBG("qkipdb: POD IPDB Entry IP Address %s\n", ip);
        qk_ipdb_print_table_entry(&entry);
        if (!show)
            qk_ipdb_add_to_port_pod_table(&entry);
        e = next;
    }
    return 0;
}

const qk_dpa_op_impl qk_ipdb_pod_ops[] = {
    {498, "qk_ipdb_pod_get", qk_ipdb_pod_get, nullptr, nullptr, nullptr, 0, 0},
    {499, "qk_ipdb_pod_set", qk_ipdb_pod_set, nullptr, nullptr, nullptr, 0, 0},
    {500, "qk_ipdb_pod_show", qk_ipdb_pod_show, nullptr, nullptr, nullptr, 0, 0},
};

}  // namespace

// Clears the stored length with the area, so that set and show only log an error until a get has
// succeeded.
uint32_t qkpod_ipdb_ops_init(void)
{
    memset(qk_ipdb_pod_data, 0, sizeof qk_ipdb_pod_data);
    qk_ipdb_pod_last_written_len = 0;
    return qk_dpa_op_register(qk_ipdb_pod_ops, (uint32_t)std::size(qk_ipdb_pod_ops)) == 0 ? 0 : 1;
}

void qkpod_ipdb_ops_exit(void)
{
    qk_dpa_op_unregister(qk_ipdb_pod_ops, (uint32_t)std::size(qk_ipdb_pod_ops));
}

// Returns the bytes written, or -1. With two entries the type is at 0, the length 108 at 4, the
// version at 8, the count at 12, the entries at 16 and 64 and the end marker at 112, 116 bytes in
// all.
int32_t qkpod_ipdb_state_get(uint32_t ltl, uint8_t *w, uint32_t a)
{
    IPDB_DBG("qkipdb: Received POD get call ltl %d\n", (int)ltl);
    if (!w || a == 0 || a < 16) {
        IPDB_ERR("IPDB_INVALID_ARGS qkipdb: data is NULL or datalen is zero data %p datalen %u\n", (void *)w, a);
        return -1;
    }
    qk_put_host32(w, QKPOD_TYPE_FEATURE_IP_DB);
    qk_put_host32(w + 4, 0);
    qk_put_host32(w + 8, QKPOD_TYPE_IP_DB_POD_VERSION);
    if (ltl >= QK_IPDB_PORT_SLOTS) {
        IPDB_ERR("IPDB_INTERNAL_ERR qkipdb: unable to calculate size\n");
        return -1;
    }
    qk_ipdb_port_slot &slot = qk_ipdb_port_table[ltl];
    qk_write_lock(&slot.lock);
    uint32_t c = slot.count;
    IPDB_DBG("qkipdb: Num entries in ipdb port table %d len %d\n", (int)c, (int)a);
    if (a < QK_IPDB_ENTRY_LEN * c + 20) {
        qk_write_unlock(&slot.lock);
        IPDB_ERR("IPDB_PKT_SIZE_ERR qkipdb: size more than allowed: %u infra %u ip array %u\n", a, 16u,
                 QK_IPDB_ENTRY_LEN * c + 4);
        return -1;
    }
    uint8_t *e = w + 16;
    uint32_t i = 0;
    // Room was checked for c entries only, so the walk stops there even if the list is longer; if
    // it is shorter, the number copied becomes the count.
    for (const qk_ipdb_port_entry *p = slot.head; p && i < c; p = p->next, i++, e += QK_IPDB_ENTRY_LEN) {
        const uint32_t words[12] = {QK_IPDB_ENTRY_TYPE, 40, 3, QK_IPDB_SUB_IP, 4, p->ip_addr,
                                    QK_IPDB_SUB_VLAN, 4, 0, QK_IPDB_SUB_BD, 4, p->bd};
        memcpy(e, words, sizeof words);
    }
    c = i;
    qk_write_unlock(&slot.lock);
    // The domains' VLANs, read outside the row lock.
    for (uint32_t i = 0; i < c; i++) {
        // Within an entry the address value is at 20, the VLAN at 32 and the domain at 44. The
        // VLAN was copied as 0 and gets its value here.
        uint8_t *row = w + 16 + i * QK_IPDB_ENTRY_LEN;
        uint32_t vlan = qk_ipdb_bd_vlan(qk_get_host32(row + 44));
        qk_put_host32(row + 32, vlan);
        char ip[16];
        uint32_t wire;
        qk_put_be32(&wire, qk_get_host32(row + 20));
        snprintf_ip_address(ip, sizeof ip, wire);
        IPDB_DBG("qkipdb: IP %s vlan %d\n", ip, (int)vlan);
    }
    qk_put_host32(w + 12, c);
    qk_put_host32(w + 4, QK_IPDB_ENTRY_LEN * c + 12);
    qk_put_host32(w + 16 + QK_IPDB_ENTRY_LEN * c, QKPOD_TYPE_END_MARKER);
    IPDB_DBG("qkipdb: Written len %d\n", (int)(QK_IPDB_ENTRY_LEN * c + 20));
    return (int32_t)(QK_IPDB_ENTRY_LEN * c + 20);
}

int32_t qkpod_ipdb_state_set(uint32_t ltl, const uint8_t *record, uint32_t length)
{
    IPDB_DBG("qkipdb: Received POD set call ltl %d\n", (int)ltl);
    return qkipdb_set_internal(ltl, record, length, 0);
}

int32_t qkipdb_set_internal(uint32_t ltl, const uint8_t *r, uint32_t length, uint32_t show)
{
    if (!r || length == 0) {
        IPDB_ERR("IPDB_INVALID_ARGS qkipdb: data is NULL or datalen is zero data %p datalen %u\n", (const void *)r,
                 length);
        return -1;
    }
    if (qk_get_host32(r) != QKPOD_TYPE_FEATURE_IP_DB) {
        IPDB_ERR("IPDB_INVALID_ARGS qkipdb: POD validation failed. QKPOD_TYPE_FEATURE_IP_DB marker misssing\n");
        return -1;
    }
    uint32_t v = qk_get_host32(r + 4);
    // The length word leaves out the type and itself. The store passes that same number as length,
    // while the debug operations pass the full size, which is 8 more. At least 8 is needed for the
    // version and the end marker.
    if (length < v || v < 8) {
        IPDB_ERR("IPDB_PKT_SIZE_ERR qkipdb: Length passed by infra is less than written length\n");
        return -1;
    }
    if (qk_get_host32(r + 8) != QKPOD_TYPE_IP_DB_POD_VERSION) {
        IPDB_ERR("IPDB_INVALID_VERSION qkipdb: POD validation failed. QKPOD_TYPE_IP_DB_POD_VERSION marker missing\n");
        return -1;
    }
    if (qk_get_host32(r + 4 + v) != QKPOD_TYPE_END_MARKER) {
        IPDB_ERR("IPDB_INVALID_MARKER qkipdb: POD validation failed. QKPOD_TYPE_END_MARKER marker missing\n");
        return -1;
    }
    // Without a count word there are no entries to read, which counts as success.
    if (v < 12)
        return 0;
    if (ltl >= QK_IPDB_PORT_SLOTS || qk_ipdb_ip_array_to_struct(ltl, r + 12, r + 4 + v, show) != 0) {
        IPDB_ERR("IPDB_INTERNAL_ERR qkipdb: Error in reading POD\n");
        return -1;
    }
    return 0;
}

// The debug area holds at most 20 entries (980 bytes); 21 would need 1028, so the build fails and
// the stored length becomes 0. The status is OK either way.
uint32_t qk_ipdb_pod_get(uint32_t ltl)
{
    memset(qk_ipdb_pod_data, 0, sizeof qk_ipdb_pod_data);
    const int32_t len = qkpod_ipdb_state_get(ltl, qk_ipdb_pod_data, QK_IPDB_DEBUG_AREA);
    qk_ipdb_pod_last_written_len = len > 0 ? len : 0;
    return QK_DPA_STATUS_OK;
}

// The record carries no port number, so what was read from one port can be applied to another.
uint32_t qk_ipdb_pod_set(uint32_t ltl)
{
    if (qk_ipdb_pod_last_written_len <= 0 || qkpod_ipdb_state_set(ltl, qk_ipdb_pod_data, (uint32_t)qk_ipdb_pod_last_written_len) != 0)
        IPDB_ERR("IPDB_INTERNAL_ERR qkipdb: %s returned error\n", __func__);
    return QK_DPA_STATUS_OK;
}

uint32_t qk_ipdb_pod_show(uint32_t ltl)
{
    if (qk_ipdb_pod_last_written_len <= 0 || qkipdb_set_internal(ltl, qk_ipdb_pod_data, (uint32_t)qk_ipdb_pod_last_written_len, 1) != 0)
        IPDB_ERR("IPDB_INTERNAL_ERR qkipdb: %s returned error\n", __func__);
    return QK_DPA_STATUS_OK;
}
