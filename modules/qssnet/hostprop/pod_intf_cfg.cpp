// Interface configuration in a port's configuration property: the
// interface override object the agent stores per virtual port (operations
// 801-803), written into the property with the port's interface index and
// ppid, and handed back to the agent (notification 33) when the host
// restores the property. The record table has its own lock: the agent's
// operations, the property callbacks and the port destroy reach it from
// different threads; nothing is called while it is held.
#include <cstring>
#include <iterator>

#include <hsw/qk_dpa_indirect.h>

#include "agent/qk_dpa_ops.h"
#include "config/qk_cfg_store.h"
#include "hostprop/qk_hostprop.h"
#include "hostprop/qk_pod.h"
#include "porttable/qk_port_addr.h"
#include "qk_binheap.h"
#include "qk_heap.h"
#include "qk_lock.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "hostprop/qk_hostprop_log.h"

namespace {

constexpr uint32_t QK_INTF_OD_LOCK_RANK = 11;

qk_intf_od interface_od[QKPOD_VETH_SLOTS];
qk_spinlock_t qk_intf_od_lock;
bool qk_intf_od_started;

uint32_t qkpod_intf_cfg_len_word(uint32_t, uint32_t)
{
    return 4;
}
uint32_t qkpod_intf_cfg_len_sign(uint32_t, uint32_t)
{
    return QK_INTF_OD_SIGN;
}
// Under the record lock.
uint32_t qkpod_intf_cfg_len_data(uint32_t ltl, uint32_t)
{
    const qk_intf_od &r = interface_od[ltl - QKPOD_VETH_FIRST];
    return r.data ? r.data_length : 0;
}

struct qkpod_intf_cfg_util {
    uint32_t present;
    uint32_t type;
    uint32_t (*length)(uint32_t ltl, uint32_t row);
};
const qkpod_intf_cfg_util qkpod_intf_cfg_utils_tbl[] = {
    {1, 1, qkpod_intf_cfg_len_word},
    {1, 2, qkpod_intf_cfg_len_word},
    {1, 4, qkpod_intf_cfg_len_sign},
    {1, 5, qkpod_intf_cfg_len_data},
};

enum : uint32_t {
    QK_INTF_ITEM_IFINDEX = 1,
    QK_INTF_ITEM_PPID = 2,
    QK_INTF_ITEM_SIGN = 4,
    QK_INTF_ITEM_DATA = 5,
    QK_INTF_ITEM_PAD = 6,
};

inline bool qk_intf_ltl_ok(uint32_t ltl)
{
    return ltl >= QKPOD_VETH_FIRST && ltl <= QKPOD_VETH_LAST;
}

// The record's value length L for the sum S of the item lengths.
uint32_t qk_intf_record_value_len(uint32_t s)
{
    return s % 4 == 0 ? s + 40 : s + 52 - s % 4;
}

// The image a port's configuration text holds with an n-byte object: outer
// framing, infra chunk, this record, padding to a multiple of 3.
uint32_t qk_intf_image_len(uint32_t n)
{
    uint32_t image = 16 + QKPOD_INFRA_CHUNK + qk_intf_record_value_len(4 + 4 + QK_INTF_OD_SIGN + n) + 8;
    return image + (3 - image % 3) % 3;
}

const qk_dpa_op_impl qk_intf_od_ops[] = {
    {801, "qk_push_interface_od_to_dp", nullptr, nullptr, qk_push_interface_od_to_dp, nullptr, 0, 0},
    {802, "qk_remove_interface_od_from_dp", qk_remove_interface_od_from_dp, nullptr, nullptr, nullptr, 0, 0},
    {803, "qk_get_interface_od_from_dp", nullptr, nullptr, qk_get_interface_od_from_dp, nullptr, 0, 0},
};

}  // namespace

uint32_t qkpod_intf_cfg_init(void)
{
    if (qk_intf_od_started)
        return 0;
    memset(interface_od, 0, sizeof interface_od);
    if (qk_spin_lock_init(&qk_intf_od_lock, QK_INTF_OD_LOCK_RANK) != 0)
        return 1;
    if (qk_dpa_op_register(qk_intf_od_ops, (uint32_t)std::size(qk_intf_od_ops)) != 0) {
        qk_spin_lock_destroy(&qk_intf_od_lock);
        return 1;
    }
    qk_intf_od_started = true;
    return 0;
}

void qkpod_intf_cfg_exit(void)
{
    if (!qk_intf_od_started)
        return;
    qk_dpa_op_unregister(qk_intf_od_ops, (uint32_t)std::size(qk_intf_od_ops));
    for (qk_intf_od &r : interface_od)
        if (r.data)
            qk_heap_free(qk_datapath_heap, r.data);
    memset(interface_od, 0, sizeof interface_od);
    qk_spin_lock_destroy(&qk_intf_od_lock);
    qk_intf_od_started = false;
}

uint32_t qk_push_interface_od_to_dp(uint32_t ltl, void *buf, uint32_t *count)
{
    const char *fn = "qk_push_interface_od_to_dp";
    if (!qk_intf_ltl_ok(ltl)) {
        INTF_DBG("%s Not pushing OD for non-veth ltl(%d)\n", fn, (int)ltl);
        return QK_DPA_STATUS_OK;
    }
    // The agent reads no status from a store: it answers 0 in every case and a
    // failure shows as state 3, which the next property write reports.
    if (!buf || !count)
        return QK_DPA_STATUS_OK;
    uint32_t n = *count - QK_INTF_OD_SIGN;
    qk_intf_od &r = interface_od[ltl - QKPOD_VETH_FIRST];
    // An object the port's configuration text cannot hold is refused here:
    // accepted, it would be marked written and never saved.
    if (n > QK_INTF_OD_DATA_MAX || qk_intf_image_len(n) > QK_INTF_OD_IMAGE_MAX) {
        INTF_ERR("%s Data size exceeds available limit (%d) \n", fn, (int)QK_INTF_OD_DATA_MAX);
        qk_spin_lock(&qk_intf_od_lock);
        r.state = QK_INTF_OD_FAILED;
        qk_spin_unlock(&qk_intf_od_lock);
        return QK_DPA_STATUS_OK;
    }
    uint8_t *fresh = nullptr;
    qk_spin_lock(&qk_intf_od_lock);
    bool need = r.data == nullptr;
    qk_spin_unlock(&qk_intf_od_lock);
    if (need && !(fresh = static_cast<uint8_t *>(qk_heap_alloc(qk_datapath_heap, QK_INTF_OD_DATA_MAX)))) {
        qk_spin_lock(&qk_intf_od_lock);
        r.data_length = 0;
        r.state = QK_INTF_OD_FAILED;
        qk_spin_unlock(&qk_intf_od_lock);
        INTF_ERR("%s Unable to allocate memory for interface_od for ltl (%d) \n", fn, (int)ltl);
        return QK_DPA_STATUS_OK;
    }
    const uint8_t *in = static_cast<const uint8_t *>(buf);
    qk_spin_lock(&qk_intf_od_lock);
    if (!r.data) {
        r.data = fresh;
        fresh = nullptr;
    }
    memset(r.data, 0, QK_INTF_OD_DATA_MAX);
    memcpy(r.data, in + QK_INTF_OD_SIGN, n);
    r.data_length = n;
    memcpy(r.signature, in, QK_INTF_OD_SIGN);
    r.state = QK_INTF_OD_STORED;
    qk_spin_unlock(&qk_intf_od_lock);
    if (fresh)
        qk_heap_free(qk_datapath_heap, fresh);
    return QK_DPA_STATUS_OK;
}

uint32_t qk_get_interface_od_from_dp(uint32_t ltl, void *buf, uint32_t *count)
{
    const char *fn = "qk_get_interface_od_from_dp";
    if (!qk_intf_ltl_ok(ltl) || !buf || !count)
        return ~0u;
    qk_spin_lock(&qk_intf_od_lock);
    qk_intf_od &r = interface_od[ltl - QKPOD_VETH_FIRST];
    if (!r.data) {
        qk_spin_unlock(&qk_intf_od_lock);
        INTF_DBG("%s: NULL OD for ltl %d\n", fn, (int)ltl);
        return ~0u;
    }
    // At most what is stored; the rest of the request's buffer stays zero.
    uint32_t c = *count < r.data_length ? *count : r.data_length;
    memset(buf, 0, *count);
    memcpy(buf, r.data, c);
    INTF_DBG("%s Datalen(%d) act_dat_len(%d) ltl(%d) virtual_port_num(%d) \n", fn, (int)*count, (int)r.data_length,
             (int)ltl, (int)(ltl - QKPOD_VETH_FIRST));
    qk_spin_unlock(&qk_intf_od_lock);
    return QK_DPA_STATUS_OK;
}

uint32_t qk_remove_interface_od_from_dp(uint32_t ltl)
{
    const char *fn = "qk_remove_interface_od_from_dp";
    if (!qk_intf_ltl_ok(ltl) || !qk_intf_od_started)
        return 0;
    qk_spin_lock(&qk_intf_od_lock);
    qk_intf_od &r = interface_od[ltl - QKPOD_VETH_FIRST];
    uint8_t *old = r.data;
    r.data = nullptr;
    r.data_length = 0;
    r.state = QK_INTF_OD_NONE;
    qk_spin_unlock(&qk_intf_od_lock);
    if (old) {
        qk_heap_free(qk_datapath_heap, old);
        INTF_DBG("%s ltl(%d) virtual_port_num(%d) cleaned \n", fn, (int)ltl, (int)(ltl - QKPOD_VETH_FIRST));
    }
    return 0;
}

uint32_t is_config_present(uint32_t ltl)
{
    if (!qk_intf_ltl_ok(ltl))
        return 0;
    qk_spin_lock(&qk_intf_od_lock);
    uint8_t state = interface_od[ltl - QKPOD_VETH_FIRST].state;
    qk_spin_unlock(&qk_intf_od_lock);
    return state != QK_INTF_OD_WRITTEN;
}

void qkpod_intf_config_text_replaced(uint32_t ltl)
{
    if (!qk_intf_ltl_ok(ltl) || !qk_intf_od_started)
        return;
    qk_spin_lock(&qk_intf_od_lock);
    qk_intf_od &r = interface_od[ltl - QKPOD_VETH_FIRST];
    if (r.state == QK_INTF_OD_WRITTEN && r.data)
        r.state = QK_INTF_OD_STORED;
    qk_spin_unlock(&qk_intf_od_lock);
}

int qk_intf_od_peek(uint32_t ltl, qk_intf_od *out)
{
    if (!qk_intf_ltl_ok(ltl) || !out)
        return -1;
    qk_spin_lock(&qk_intf_od_lock);
    *out = interface_od[ltl - QKPOD_VETH_FIRST];
    qk_spin_unlock(&qk_intf_od_lock);
    return 0;
}

uint32_t qkpod_intf_config_poll(uint32_t ltl, uint32_t, uint32_t)
{
    if (is_config_present(ltl)) {
        INTF_DBG("%s Reading new interface OD data \n", "qkpod_intf_config_poll");
        return 0;
    }
    return 1;
}

int32_t qkpod_intf_config_get(uint32_t ltl, uint8_t *w, uint32_t a)
{
    const char *fn = "qkpod_get_intf_cfg";
    if (!qk_intf_ltl_ok(ltl))
        return -1;
    qk_intf_od &r = interface_od[ltl - QKPOD_VETH_FIRST];
    qk_spin_lock(&qk_intf_od_lock);
    if (r.state == QK_INTF_OD_NONE) {
        r.state = QK_INTF_OD_WRITTEN;
        qk_spin_unlock(&qk_intf_od_lock);
        return 0;
    }
    qk_spin_unlock(&qk_intf_od_lock);
    if (a == 0 || !w) {
        INTF_ERR("qkpod_intf_get: data is NULL or datalen is zero data %p datalen %u\n", (void *)w, a);
        return -1;
    }
    if (!qk_get_intf_list(ltl))
        return 0;
    // What the items need from elsewhere, before the record lock.
    uint32_t if_index = 0;
    bool have_ifindex = qk_get_port_veth_if_index(ltl, &if_index) == 0;
    uint32_t ppid = 0;
    if (qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl))
        ppid = e->pp_id;
    else
        INTF_ERR("%s: port_entry NULL ltl %d \n", fn, (int)ltl);

    qk_spin_lock(&qk_intf_od_lock);
    uint32_t s = 0;
    uint32_t lens[std::size(qkpod_intf_cfg_utils_tbl)];
    for (uint32_t i = 0; i < std::size(qkpod_intf_cfg_utils_tbl); i++)
        s += lens[i] = qkpod_intf_cfg_utils_tbl[i].length(ltl, i);
    uint32_t L = qk_intf_record_value_len(s);
    INTF_DBG("qkpod_intf_get: ltl %d, tlv_length %d pod_length %d datalen %d\n", (int)ltl, (int)L, (int)(L + 8),
             (int)a);
    if (a < L + 8) {
        qk_spin_unlock(&qk_intf_od_lock);
        INTF_ERR("qkpod_intf_get: datalen %d, podlen %d, not enough space\n", (int)a, (int)(L + 8));
        return -1;
    }
    memset(w, 0, L + 8);
    qk_put_host32(w, QKPOD_TYPE_FEATURE_INTF_CFG);
    qk_put_host32(w + 4, L);
    qk_put_host32(w + 8, 0);
    if (r.state == QK_INTF_OD_FAILED) {
        r.state = QK_INTF_OD_NONE;
        qk_spin_unlock(&qk_intf_od_lock);
        INTF_ERR("%s: Failed to Store Interface OD to POD for ltl (%d) \n", fn, (int)ltl);
        INTF_ERR("%s: Failed to store POD Data for ltl(%d) \n", fn, (int)ltl);
        return 0;
    }
    if (!have_ifindex) {
        qk_spin_unlock(&qk_intf_od_lock);
        INTF_ERR("%s Failed to get ifindex for ltl %d \n", fn, (int)ltl);
        INTF_ERR("%s: Failed to store POD Data for ltl(%d) \n", fn, (int)ltl);
        return 0;
    }
    uint8_t *p = w + 12;
    for (uint32_t i = 0; i < std::size(qkpod_intf_cfg_utils_tbl); i++) {
        uint32_t type = qkpod_intf_cfg_utils_tbl[i].type;
        qk_put_host32(p, type);
        qk_put_host32(p + 4, lens[i]);
        p += 8;
        switch (type) {
        case QK_INTF_ITEM_IFINDEX:
            qk_put_host32(p, if_index);
            break;
        case QK_INTF_ITEM_PPID:
            qk_put_host32(p, ppid);
            break;
        case QK_INTF_ITEM_SIGN:
            memcpy(p, r.signature, QK_INTF_OD_SIGN);
            break;
        case QK_INTF_ITEM_DATA:
            if (r.data) {
                r.state = QK_INTF_OD_WRITTEN;
                memcpy(p, r.data, lens[i]);
            }
            break;
        }
        p += lens[i];
    }
    qk_spin_unlock(&qk_intf_od_lock);
    if (s % 4 != 0) {
        uint32_t pad = 4 - s % 4;
        qk_put_host32(p, QK_INTF_ITEM_PAD);
        qk_put_host32(p + 4, pad);
        p[8] = 1;
        p += 8 + pad;
    }
    qk_put_host32(p, QKPOD_TYPE_END_MARKER);
    INTF_DBG("qkpod_intf_get: Bytes written %d\n", (int)(L + 8));
    return (int32_t)(L + 8);
}

int32_t qkpod_intf_config_set(uint32_t ltl, const uint8_t *record, uint32_t length)
{
    return qkpod_intf_set(ltl, record, length);
}

int32_t qkpod_intf_set(uint32_t ltl, const uint8_t *r, uint32_t v)
{
    const char *fn = "qkpod_intf_cfg_set";
    if (!r || v == 0) {
        INTF_ERR("qkpod_intf_set: data is NULL or datalen is zero data %p datalen %u\n", (const void *)r, v);
        return -1;
    }
    if (!qk_intf_ltl_ok(ltl))
        return -1;
    if (qk_get_host32(r) != QKPOD_TYPE_FEATURE_INTF_CFG) {
        INTF_ERR("qkpod_intf_set: POD validation failed. Incorrect QKPOD_TYPE_FEATURE_INTF_CFG %d\n",
                 (int)qk_get_host32(r));
        return -1;
    }
    uint32_t L = qk_get_host32(r + 4);
    if (v < L || L < 8) {
        INTF_ERR("%s : POD length %d less than written length %d\n", "qkpod_intf_set", (int)v, (int)L);
        return -1;
    }
    if (qk_get_host32(r + L + 4) != QKPOD_TYPE_END_MARKER) {
        INTF_ERR("%s: POD validation failed. Incorrect QKPOD_TYPE_END_MARKER %d %d \n", "qkpod_intf_set",
                 (int)qk_get_host32(r + L + 4), (int)L);
        return -1;
    }
    if (qk_get_host32(r + 8) != 0) {
        INTF_ERR("qkintf_globl_pod: POD validation failed. Incorrect QKPOD_TYPE_INFT_POD_VERSION %d\n",
                 (int)qk_get_host32(r + 8));
        return -1;
    }
    if (L == 8)
        return 0;
    // Items lie between the version word and the record's last word, each
    // within its destination; one that does not fails the record before
    // anything is changed.
    const uint8_t *end = r + 4 + L;
    struct item {
        uint32_t type, len;
        const uint8_t *value;
    } items[4];
    const uint8_t *p = r + 12;
    for (item &it : items) {
        if (end - p < 8) {
            INTF_ERR("%s: item past the record for ltl (%d) \n", fn, (int)ltl);
            return -1;
        }
        it = {qk_get_host32(p), qk_get_host32(p + 4), p + 8};
        uint32_t room = (uint32_t)(end - p - 8);
        uint32_t dest = it.type == QK_INTF_ITEM_IFINDEX || it.type == QK_INTF_ITEM_PPID ? 4
                        : it.type == QK_INTF_ITEM_SIGN                                 ? QK_INTF_OD_SIGN
                        : it.type == QK_INTF_ITEM_DATA                                 ? QK_INTF_OD_DATA_MAX
                                                                                       : room;
        if (it.len > room || it.len > dest) {
            INTF_ERR("%s: item type (%d) length (%d) too long for ltl (%d) \n", fn, (int)it.type, (int)it.len,
                     (int)ltl);
            return -1;
        }
        p += 8 + it.len;
    }
    qk_intf_override_push_t push = {};
    qk_intf_od &rec = interface_od[ltl - QKPOD_VETH_FIRST];
    uint8_t *fresh = nullptr;
    qk_spin_lock(&qk_intf_od_lock);
    bool need = rec.data == nullptr;
    qk_spin_unlock(&qk_intf_od_lock);
    bool has_data = false;
    for (const item &it : items)
        has_data = has_data || it.type == QK_INTF_ITEM_DATA;
    if (need && has_data && !(fresh = static_cast<uint8_t *>(qk_heap_alloc(qk_datapath_heap, QK_INTF_OD_DATA_MAX)))) {
        INTF_ERR("%s: Unable to allocate memory to retrieve POD Data for ltl (%d) \n", fn, (int)ltl);
        qk_spin_lock(&qk_intf_od_lock);
        rec.data_length = 0;
        rec.state = QK_INTF_OD_FAILED;
        qk_spin_unlock(&qk_intf_od_lock);
        INTF_ERR("%s: Failed to retrieve POD Data for ltl (%d) \n", fn, (int)ltl);
        return 0;
    }
    qk_spin_lock(&qk_intf_od_lock);
    for (const item &it : items) {
        switch (it.type) {
        case QK_INTF_ITEM_IFINDEX:
            memcpy(&push.if_index, it.value, it.len);
            break;
        case QK_INTF_ITEM_PPID:
            memcpy(&push.ppid, it.value, it.len);
            break;
        case QK_INTF_ITEM_SIGN:
            memcpy(push.signature, it.value, it.len);
            memcpy(rec.signature, it.value, it.len);
            break;
        case QK_INTF_ITEM_DATA:
            if (!rec.data) {
                rec.data = fresh;
                fresh = nullptr;
            }
            memset(rec.data, 0, QK_INTF_OD_DATA_MAX);
            memcpy(rec.data, it.value, it.len);
            rec.data_length = it.len;
            rec.state = QK_INTF_OD_WRITTEN;
            push.data_length = it.len;
            break;
        default:
            INTF_ERR("%s: Invalid tlv type (%d) for ltl (%d) \n", fn, (int)it.type, (int)ltl);
            break;
        }
    }
    qk_spin_unlock(&qk_intf_od_lock);
    if (fresh)
        qk_heap_free(qk_datapath_heap, fresh);
    push.ltl = ltl;
    if (qk_dp_send_notify(QK_DP_NOTIFY_INTF_OVERRIDE_PUSH, &push, sizeof push) != 0)
        INTF_ERR("%s: Sending notification to DPA failed \n", fn);
    return 0;
}
