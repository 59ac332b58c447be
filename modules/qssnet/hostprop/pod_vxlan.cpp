// VXLAN mapping in a multi-MAC port's state property: the VTEPs and the
// slot of the host that wrote it. A record from another slot gives the port
// where it came from, for the multi-MAC cleanup; operations 749-751 build
// and apply the record on a scratch area.
#include <cstdio>
#include <cstring>
#include <iterator>

#include <hsw/qk_dpa_indirect.h>

#include "agent/qk_dpa_ops.h"
#include "hostprop/qk_pod.h"
#include "overlay/qk_overlay.h"
#include "card/qk_card.h"
#include "qk_binheap.h"
#include "qk_heap.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "hostprop/qk_hostprop_log.h"

namespace {

// Turns a multi-MAC port's VTEP addresses and the writing host's slot into one TLV record, and
// reads such a record back. On the way out, qkpod_vxlan_state_get checks the port and the room,
// then qk_vxlan_to_tlv lays out the bytes. On the way in, qkvxlan_set_internal checks the framing
// and qk_vxlan_to_struct walks the TLVs, changing the port entry only when the slot is not this
// host's. The three operations share one scratch area and its length, so set and show need an
// earlier get that wrote something.
constexpr uint32_t QKPOD_TYPE_VXLAN_POD_VERSION = 0;
constexpr uint32_t QK_VXLAN_TLV_NUM_VTEPS = 0, QK_VXLAN_TLV_VTEPS = 1, QK_VXLAN_TLV_SLOT = 2;
constexpr uint32_t QK_VXLAN_POD_SCRATCH = 100;

// The largest record, with four VTEPs, takes 52 + 16 = 68 bytes and fits here.
uint8_t qk_vxlan_pod_data[QK_VXLAN_POD_SCRATCH];
// Result of the last get: bytes written, 0 when the port had nothing to store, -1 on failure. Set
// and show use the scratch area only when this is above 0.
int32_t qk_vxlan_pod_last_written_len;

// Takes the address as a number with the first octet on top: 0x0A000102 prints as 10.0.1.2. The
// longest text needs 16 bytes with its terminator.
void dotted(uint32_t a, char *out, size_t n)
{
    snprintf(out, n, "%u.%u.%u.%u", a >> 24, (a >> 16) & 255, (a >> 8) & 255, a & 255);
}

// Reads the TLVs from T (the count word) up to end.
int32_t qk_vxlan_to_struct(uint32_t ltl, const uint8_t *t, const uint8_t *end, uint32_t show, qk_port_entry_t *p)
{
    const char *fn = "qk_vxlan_to_struct";
    if (!p || !t || end - t < 4) {
        VX_ERR("VXLANPOD_INVALID_ARGS %s Invalid params\n", fn);
        return -1;
    }
    // Values are gathered in locals first, so a malformed TLV returns -1 before the port entry is
    // touched. A TLV that is absent leaves its value at 0.
    uint32_t slot = 0, count = 0, nvteps = 0;
    uint32_t vteps[QK_VXLAN_POD_VTEPS_MAX] = {};
    uint32_t k = qk_get_host32(t);
    VX_DBG("num_tlvs %d \n", (int)k);
    const uint8_t *q = t + 4;
    for (uint32_t i = 0; i < k; i++) {
        if (end - q < 8) {
            VX_ERR("VXLANPOD_SIZE_ERR %s TLV %d past the record\n", fn, (int)i);
            return -1;
        }
        uint32_t type = qk_get_host32(q), len = qk_get_host32(q + 4);
        // Compares with the bytes left after the 8-byte TLV header instead of adding len to q, so
        // a huge length cannot wrap round and pass.
        if (len > (uint32_t)(end - q - 8)) {
            VX_ERR("VXLANPOD_SIZE_ERR %s TLV %d past the record\n", fn, (int)i);
            return -1;
        }
        const uint8_t *v = q + 8;
        switch (type) {
        case QK_VXLAN_TLV_VTEPS:
            // Keeps the loop below inside vteps[]. A length that is not a multiple of 4 is rounded
            // down, so trailing bytes are ignored.
            if (len / 4 > QK_VXLAN_POD_VTEPS_MAX) {
                VX_ERR("VXLANPOD_SIZE_ERR %s %d VTEP addresses, at most %d\n", fn, (int)(len / 4),
                       (int)QK_VXLAN_POD_VTEPS_MAX);
                return -1;
            }
            for (uint32_t j = 0; j < len / 4; j++) {
                uint32_t a = qk_get_host32(v + 4 * j);
                char text[20];
                dotted(a, text, sizeof text);
                VX_DBG("qkvxlan: POD VTEP IP %d %s\n", (int)j, text);
                // The record holds host-order numbers, while the port's move data keeps network
                // order, hence the swap.
                vteps[j] = __builtin_bswap32(a);
            }
            nvteps = len / 4;
            break;
        case QK_VXLAN_TLV_NUM_VTEPS:
            if (len >= 4)
                count = qk_get_host32(v);
            // This limit also bounds the later loops, which index vteps[] and info->vtep[] by
            // count.
            if (count > QK_VXLAN_POD_VTEPS_MAX) {
                VX_ERR("VXLANPOD_SIZE_ERR %s %d VTEPs, at most %d\n", fn, (int)count, (int)QK_VXLAN_POD_VTEPS_MAX);
                return -1;
            }
            VX_DBG("qkvxlan: POD Num Vteps %d\n", (int)count);
            break;
        case QK_VXLAN_TLV_SLOT:
            if (len >= 4)
                slot = qk_get_host32(v);
            VX_DBG("qkvxlan: POD Slot number %d\n", (int)slot);
            break;
        // An unknown type is not an error: the step below passes over it by its length and the
        // walk goes on.
        default:
            VX_ERR("VXLANPOD_INTERNAL_ERR %s Ignoring unknown TLV type\n", fn);
            break;
        }
        q += 8 + len;
    }
    (void)nvteps;
    uint32_t card = 0;
    if (qk_get_card_number(0, &card) != 0) {
        VX_ERR("VXLANPOD_INTERNAL_ERR %s Unable to retrieve HSW card number\n", fn);
        return -1;
    }
    // A record written on this same card leaves multi_mac_data as it was; only a foreign slot
    // marks the port as moved.
    if (slot != card) {
        VX_DBG("Slot value in vxlan POD is different from current HSW. Henceltl has vMotioned from slot %d to slot "
               "%d \n",
               (int)slot, (int)card);
        // The port entry holds on to this block, so a later record from another slot overwrites it
        // instead of allocating again. A new block is zeroed before the port points to it.
        qk_vxlan_pod_info *info = p->multi_mac_data;
        if (!info) {
            info = static_cast<qk_vxlan_pod_info *>(qk_heap_alloc(qk_datapath_heap, sizeof(qk_vxlan_pod_info)));
            if (!info) {
                VX_ERR("VXLANPOD_NO_MEMORY %s Unable to allocate memory for POD; not enough memory.\n", fn);
                return -1;
            }
            memset(info, 0, sizeof *info);
            p->multi_mac_data = info;
        }
        info->count = (uint16_t)count;
        info->card = slot;
        for (uint32_t j = 0; j < count; j++)
            info->vtep[j] = vteps[j];
    }
    // show only adds log lines; the move data above is written with or without it.
    if (show) {
        VX_DBG("Num of vteps %d \n", (int)count);
        VX_DBG("Slot Number %d \n", (int)slot);
        for (uint32_t j = 0; j < count; j++) {
            char text[20];
            dotted(__builtin_bswap32(vteps[j]), text, sizeof text);
            VX_DBG("VTEP IP %d %s\n", (int)j, text);
        }
    }
    (void)ltl;
    return 0;
}

// Registration and removal both take this table and its size, so an operation added here is
// covered by both.
const qk_dpa_op_impl qk_vxlan_pod_ops[] = {
    {749, "qk_vxlan_pod_get", qk_vxlan_pod_get, nullptr, nullptr, nullptr, 0, 0},
    {750, "qk_vxlan_pod_set", qk_vxlan_pod_set, nullptr, nullptr, nullptr, 0, 0},
    {751, "qk_vxlan_pod_show", qk_vxlan_pod_show, nullptr, nullptr, nullptr, 0, 0},
};

}  // namespace

// Clears the scratch state before the operations can be called, so a set or show ahead of the
// first get finds length 0 and only logs an error. Returns 0, or 1 when registration fails.
uint32_t qkpod_vxlan_ops_init(void)
{
    memset(qk_vxlan_pod_data, 0, sizeof qk_vxlan_pod_data);
    qk_vxlan_pod_last_written_len = 0;
    return qk_dpa_op_register(qk_vxlan_pod_ops, (uint32_t)std::size(qk_vxlan_pod_ops)) == 0 ? 0 : 1;
}

void qkpod_vxlan_ops_exit(void)
{
    qk_dpa_op_unregister(qk_vxlan_pod_ops, (uint32_t)std::size(qk_vxlan_pod_ops));
}

// Layout: 16 bytes of header (feature, length, version, TLV count), 12 for the VTEP count, 8 + 4n
// for the addresses, 12 for the slot and 4 for the end marker. With n = 2 that is 60 bytes.
int32_t qk_vxlan_to_tlv(uint8_t *w, uint32_t allowance, const uint32_t *vteps, uint32_t n, uint32_t card)
{
    // n is tested first, which keeps 4 * n small enough not to overflow in the second test.
    if (n > QK_VXLAN_POD_VTEPS_MAX || allowance < 52 + 4 * n)
        return -1;
    qk_put_host32(w, QKPOD_TYPE_FEATURE_VXLAN);
    qk_put_host32(w + 4, 0);
    qk_put_host32(w + 8, QKPOD_TYPE_VXLAN_POD_VERSION);
    // Number of TLVs that follow. It must change with them, because the reader walks exactly this
    // many.
    qk_put_host32(w + 12, 3);
    uint8_t *q = w + 16;
    const uint32_t head[3] = {QK_VXLAN_TLV_NUM_VTEPS, 4, n};
    memcpy(q, head, sizeof head);
    q += 12;
    qk_put_host32(q, QK_VXLAN_TLV_VTEPS);
    qk_put_host32(q + 4, 4 * n);
    for (uint32_t i = 0; i < n; i++)
        qk_put_host32(q + 8 + 4 * i, vteps[i]);
    q += 8 + 4 * n;
    const uint32_t tail[4] = {QK_VXLAN_TLV_SLOT, 4, card, QKPOD_TYPE_END_MARKER};
    memcpy(q, tail, sizeof tail);
    // The length leaves out the feature and length words but counts the end marker: for n = 2 it
    // is 52, which puts the marker at offset 4 + 52 = 56.
    qk_put_host32(w + 4, 44 + 4 * n);
    return (int32_t)(52 + 4 * n);
}

// Returns the bytes written, 0 when the port has nothing to store, or -1 on failure.
int32_t qkpod_vxlan_state_get(uint32_t ltl, uint8_t *w, uint32_t r)
{
    const char *fn = "qkpod_vxlan_state_get";
    VX_DBG("qkvxlan: Received POD get call ltl %d datatlen %d \n", (int)ltl, (int)r);
    if (!w || r == 0) {
        VX_ERR("VXLANPOD_INVALID_ARGS %s data is NULL or datalen is zero data %p datalen %u\n", fn, (void *)w, r);
        return -1;
    }
    qk_port_entry_t *e = qk_get_ltl_port_entry(ltl);
    if (!e) {
        VX_ERR("VXLANPOD_INTERNAL_ERR %s Unable to retrieve port entry for ltl %d\n", fn, (int)ltl);
        return -1;
    }
    if (!e->multi_mac_capable) {
        VX_DBG("No multi mac capability configured. Not storing in POD\n");
        return 0;
    }
    if (qk_port_ld(e->vxlan_map_count) == 0) {
        VX_DBG("No VXLAN - VLAN Mapping configured \n");
        return 0;
    }
    // Must come before the r - 16 below, which is unsigned and would wrap to a huge value for a
    // smaller r.
    if (r <= 16) {
        VX_ERR("VXLANPOD_SIZE_ERR %s Not enough size to write details to POD %d\n", fn, (int)r);
        return -1;
    }
    uint32_t vteps[QK_VXLAN_POD_VTEPS_MAX] = {}, n = 0;
    if (qk_get_l2lisp_vteps(vteps, &n) != 0 || n > QK_VXLAN_POD_VTEPS_MAX) {
        VX_ERR("VXLANPOD_INTERNAL_ERR %s Unable to retrieve vteps\n", fn);
        return -1;
    }
    VX_DBG("qkvxlanagent: %s  sz %d\n", "qk_vxlan_get_pod_array_sz", (int)(36 + 4 * n));
    // 36 + 4n is the record without its 16-byte header. Four VTEPs need 52 here, so r must be at
    // least 68, the same limit qk_vxlan_to_tlv applies.
    if (r - 16 < 36 + 4 * n) {
        VX_ERR("VXLANPOD_SIZE_ERR %s size more than allowed: %u buffer len %u overhead %u data len\n", fn, r, 16u,
               36 + 4 * n);
        return -1;
    }
    // This card number becomes the slot TLV, which the reading host compares with its own.
    uint32_t card = 0;
    if (qk_get_card_number(0, &card) != 0) {
        VX_ERR("VXLANPOD_INTERNAL_ERR %s Unable to retrieve HSW card number\n", "qk_vxlan_to_tlv");
        VX_ERR("VXLANPOD_INTERNAL_ERR %s Error in copying POD!!\n", fn);
        return -1;
    }
    int32_t written = qk_vxlan_to_tlv(w, r, vteps, n, card);
    VX_DBG("qkvxlan: Written len %d\n", (int)written);
    VX_DBG("qkvxlan: Size of value field %d\n", (int)(44 + 4 * n));
    return written;
}

int32_t qkpod_vxlan_state_set(uint32_t ltl, const uint8_t *record, uint32_t length)
{
    VX_DBG("qkvxlan: Received POD set call ltl %d\n", (int)ltl);
    return qkvxlan_set_internal(ltl, record, length, 0);
}

// n is the value length when the property store calls, but the whole record length, 8 more, when
// the operations do. Both pass the n < v test for a well-formed record.
int32_t qkvxlan_set_internal(uint32_t ltl, const uint8_t *d, uint32_t n, uint32_t show)
{
    const char *fn = "qkvxlan_set_internal";
    if (!d || n == 0) {
        VX_ERR("VXLANPOD_INVALID_ARGS %s data is NULL or datalen is zero data %p datalen %u\n", fn, (const void *)d, n);
        return -1;
    }
    qk_port_entry_t *e = qk_get_ltl_port_entry(ltl);
    if (!e) {
        VX_ERR("VXLANPOD_INTERNAL_ERR %s Failed to get port entry for LTL %d\n", fn, (int)ltl);
        return -1;
    }
    VX_DBG("qkvxlan: datalen %d\n", (int)n);
    if (qk_get_host32(d) != QKPOD_TYPE_FEATURE_VXLAN) {
        VX_ERR("VXLANPOD_INVALID_ARGS %s POD validation failed. QKPOD_TYPE_FEATURE_VXLAN marker misssing\n", fn);
        return -1;
    }
    uint32_t v = qk_get_host32(d + 4);
    VX_DBG("qkvxlan: Written len %d\n", (int)v);
    // 12 is the smallest value: version, TLV count and end marker. It leaves qk_vxlan_to_struct at
    // least the 4 bytes of the count.
    if (n < v || v < 12) {
        VX_ERR("VXLANPOD_SIZE_ERR %s Length passed by infra is less than written length\n", fn);
        return -1;
    }
    if (qk_get_host32(d + 8) != QKPOD_TYPE_VXLAN_POD_VERSION) {
        VX_ERR("VXLANPOD_INVALID_VERSION %s POD validation failed. QKPOD_TYPE_VXLAN_POD_VERSION marker missing\n",
               fn);
        return -1;
    }
    // The value starts at offset 8 and is v bytes long, so its last word, the marker, sits at 4 +
    // v.
    if (qk_get_host32(d + 4 + v) != QKPOD_TYPE_END_MARKER) {
        VX_ERR("VXLANPOD_INVALID_MARKER %s POD validation failed. QKPOD_TYPE_END_MARKER marker missing\n", fn);
        return -1;
    }
    if (qk_vxlan_to_struct(ltl, d + 12, d + 4 + v, show, e) != 0) {
        VX_ERR("VXLANPOD_INTERNAL_ERR %s Error in reading POD\n", fn);
        return -1;
    }
    return 0;
}

// Returns OK even when nothing was written; the outcome shows only in the stored length.
uint32_t qk_vxlan_pod_get(uint32_t ltl)
{
    memset(qk_vxlan_pod_data, 0, sizeof qk_vxlan_pod_data);
    qk_vxlan_pod_last_written_len = qkpod_vxlan_state_get(ltl, qk_vxlan_pod_data, QK_VXLAN_POD_SCRATCH);
    return QK_DPA_STATUS_OK;
}

uint32_t qk_vxlan_pod_set(uint32_t ltl)
{
    // The length is tested before the cast, since -1 would turn into a huge unsigned size. A
    // failure is logged and the operation still returns OK.
    if (qk_vxlan_pod_last_written_len <= 0 ||
        qkvxlan_set_internal(ltl, qk_vxlan_pod_data, (uint32_t)qk_vxlan_pod_last_written_len, 0) != 0)
        VX_ERR("VXLANPOD_INTERNAL_ERR %s qkvxlan_config_set returned error\n", "qk_vxlan_pod_set");
    return QK_DPA_STATUS_OK;
}

// Runs the same path as the set operation, with show at 1 for the extra log lines.
uint32_t qk_vxlan_pod_show(uint32_t ltl)
{
    if (qk_vxlan_pod_last_written_len <= 0 ||
        qkvxlan_set_internal(ltl, qk_vxlan_pod_data, (uint32_t)qk_vxlan_pod_last_written_len, 1) != 0)
        VX_ERR("VXLANPOD_INTERNAL_ERR %s qk_vxlan_pod_show returned error\n", "qk_vxlan_pod_show");
    return QK_DPA_STATUS_OK;
}
