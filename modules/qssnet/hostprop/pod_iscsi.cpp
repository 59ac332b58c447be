// iSCSI state in a vmknic's state property: the device name of the uplink
// the vmknic is pinned to, kept by name so that a restart pins it again to
// whichever uplink carries that name.
#include <cstring>

#include "hostprop/qk_pod.h"
#include "platform/qk_platform_tx.h"
#include "porttable/qk_port_features.h"
#include "porttable/qk_porttable.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "hostprop/qk_hostprop_log.h"

namespace {

// Saves the uplink pinning of a vmknic as a record with a single item, the uplink's device name,
// and restores it from there. The get follows the pinning from the vmknic to the uplink's port
// entry and on to its device name; the set checks the framing, the version and the item before it
// stores the name on the port. Both use the same fixed offsets, so a change to the layout has to
// be made in both.
constexpr uint32_t QK_ISCSI_NAME_MAX = 64;
constexpr uint32_t QKPOD_TYPE_ISCSI_POD_VERSION = 0;
constexpr uint32_t QK_ISCSI_TLV_UPLINK = 0;

}  // namespace

int32_t qkpod_iscsi_state_get(uint32_t ltl, uint8_t *w, uint32_t a)
{
    if (!w || a == 0) {
        ISCSI_ERR("ISCSI_INTERNAL_ERR qkiscsi_pod: data is NULL or datalen is zero data %p datalen %u\n", (void *)w,
                  a);
        return -1;
    }
    // A return of 0 adds nothing to the image, while -1 makes the store fail the whole property. A
    // port without a pinning therefore answers 0, and a pinned uplink without a port entry or a
    // device name answers -1.
    if (!qk_is_port_veth_pinning_allowed_and_configured(ltl)) {
        ISCSI_DBG("qkiscsi_pod: pod_get on ltl %d, not iscsi pinned\n", (int)ltl);
        return 0;
    }
    ISCSI_DBG("qkiscsi_pod: Received POD get call ltl %d, len %d\n", (int)ltl, (int)a);
    char name[QK_ISCSI_NAME_MAX] = {};
    uint32_t uplink = 0;
    if (qk_get_port_veth_to_phys_pinning(ltl, &uplink) != 0) {
        ISCSI_DBG("qkiscsi_pod: vmknic %d, unable to get pinned ltl\n", (int)ltl);
        return 0;
    }
    qk_port_entry_t *ue = qk_get_ltl_port_entry_valid(uplink);
    if (!ue) {
        ISCSI_DBG("qkiscsi_pod: vmknic %d , pinned ltl %d port entry NULL\n", (int)ltl, (int)uplink);
        return -1;
    }
    if (qk_platform_get_dev_name(qk_port_ld(ue->platform_device), name, (int32_t)sizeof name) != 0) {
        ISCSI_DBG("qkiscsi_pod: vmknic %d , pinned ltl %d dev name NULL\n", (int)ltl, (int)uplink);
        return -1;
    }
    name[QK_ISCSI_NAME_MAX - 1] = 0;
    uint32_t len = (uint32_t)strlen(name);
    // The field holds the name with its terminator, rounded up to a multiple of 4 as the store
    // requires. For "vmnic0" that is (6 + 1 + 3) / 4 * 4 = 8, so L is 24 and the record takes 32
    // bytes.
    uint32_t n = len == 0 ? 0 : (len + 1 + 3) / 4 * 4;
    if (n > QK_ISCSI_NAME_MAX)
        n = QK_ISCSI_NAME_MAX;
    // Counts what follows the first two words: version, item type, item length, name field and end
    // marker.
    uint32_t L = n + 16;
    ISCSI_DBG("qkiscsi_pod: vmknic %d, pinned ltl %d, device %s, tlv_length %d\n", (int)ltl, (int)uplink, name,
              (int)L);
    if (a < n + 24) {
        ISCSI_ERR("ISCSI_INTERNAL_ERR qkisci_pod: datalen %d podlen %d not enough space\n", (int)a, (int)(n + 24));
        return -1;
    }
    // The copy below leaves out the terminator, so these zeros both end the name and fill the rest
    // of its field.
    memset(w, 0, n + 24);
    qk_put_host32(w, QKPOD_TYPE_FEATURE_ISCSI);
    qk_put_host32(w + 4, L);
    qk_put_host32(w + 8, QKPOD_TYPE_ISCSI_POD_VERSION);
    qk_put_host32(w + 12, QK_ISCSI_TLV_UPLINK);
    qk_put_host32(w + 16, n);
    memcpy(w + 20, name, len < n ? len : n);
    qk_put_host32(w + 20 + n, QKPOD_TYPE_END_MARKER);
    ISCSI_DBG("qkiscsi_pod: Bytes written %d\n", (int)(n + 24));
    return (int32_t)(n + 24);
}

int32_t qkpod_iscsi_state_set(uint32_t ltl, const uint8_t *r, uint32_t v)
{
    if (!r || v == 0) {
        ISCSI_ERR("ISCSI_INTERNAL_ERR qkiscsi_pod: data is NULL or datalen is zero data %p datalen %u\n",
                  (const void *)r, v);
        return -1;
    }
    ISCSI_DBG("qkiscsi_pod: Received POD set call ltl %d, datalen %d\n", (int)ltl, (int)v);
    if (qk_get_host32(r) != QKPOD_TYPE_FEATURE_ISCSI) {
        ISCSI_ERR("ISCSI_INTERNAL_ERR qkiscsi_pod: POD validation failed. Incorrect QKPOD_TYPE_FEATURE_ISCSI %d\n",
                  (int)qk_get_host32(r));
        return -1;
    }
    uint32_t L = qk_get_host32(r + 4);
    if (v < L || L < 12) {
        ISCSI_ERR("ISCSI_INTERNAL_ERR qkiscsi_pod: POD length %d less than written length %d\n", (int)v, (int)L);
        return -1;
    }
    // The end marker is the last word of the record: with L at 24 it lies at offset 28, right
    // after an 8-byte name field that starts at 20.
    if (qk_get_host32(r + L + 4) != QKPOD_TYPE_END_MARKER) {
        ISCSI_ERR("ISCSI_INTERNAL_ERR qkiscsi_pod: POD validation failed. Incorrect QKPOD_TYPE_END_MARKER %d\n",
                  (int)qk_get_host32(r + L + 4));
        return -1;
    }
    if (qk_get_host32(r + 8) != QKPOD_TYPE_ISCSI_POD_VERSION) {
        ISCSI_ERR("ISCSI_INTERNAL_ERR qkiscsi_pod: POD validation failed. Incorrect QKPOD_TYPE_ISCSI_POD_VERSION %d\n",
                  (int)qk_get_host32(r + 8));
        return -1;
    }
    // A length of 12 gets through the earlier check, but its end marker then sits at 16, where the
    // item length belongs.
    if (L < 16 || qk_get_host32(r + 12) != QK_ISCSI_TLV_UPLINK) {
        ISCSI_ERR("ISCSI_INTERNAL_ERR qkiscsi_pod: POD validation failed. Incorrect QK_ISCSI_TLV_UPLINK %d\n",
                  L < 16 ? -1 : (int)qk_get_host32(r + 12));
        return -1;
    }
    // Only confirms that the port has a valid entry; the pinning below is set by port number.
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    if (!e) {
        ISCSI_ERR("ISCSI_INTERNAL_ERR qkiscsi_pod: Unable to get veth entry\n");
        return -1;
    }
    uint32_t n = qk_get_host32(r + 16);
    // The name field lies between the item header and the record's last word.
    if (n < 1 || n > QK_ISCSI_NAME_MAX || n > L - 16) {
        ISCSI_ERR("ISCSI_INTERNAL_ERR qkiscsi_pod: Invalid length for phy port platform device name %d\n", (int)n);
        return -1;
    }
    char name[QK_ISCSI_NAME_MAX] = {};
    memcpy(name, r + 20, n);
    // Ends the name even if the record's field is not terminated. It relies on n being at least 1,
    // as checked above.
    name[n - 1] = 0;
    qk_port_entry_set_iscsi_pinning(ltl, name, 1);
    ISCSI_DBG("qkiscsi_pod: Storing phy device %s for vmk port %d\n", name, (int)ltl);
    return 0;
}
