// The supervisor-bus header of a frame the data path builds itself (the
// multicast queries), written in front of the frame in the caller's buffer.
// The frame enters at the injection port as a frame from the supervisor
// would: to the in-band port's MAC from the primary supervisor's, so that
// the in-band port's decapsulation takes it to its destination.
#include <cstring>

#include "porttable/qk_port_entry.h"
#include "porttable/qk_porttable.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "uplink/qk_dbus.h"
#include "uplink/qk_inband.h"
#include "uplink/qk_uplink.h"

#include <hsw/qk_ltl.h>
#include "uplink/qk_uplink_log.h"

namespace {

// The virtual-interface index stored in the port's entry: 0 with it, or
// non-zero when the port has no valid entry.
uint32_t veth_if_index(uint32_t ltl, uint32_t *index)
{
    qk_port_entry_t *e = ltl < QK_LTL_NUM_PORTS ? qk_get_ltl_port_entry_valid(ltl) : nullptr;
    if (!e)
        return 1;
    *index = e->veth_if_index;
    return 0;
}

}  // namespace

int qk_dbus_injected_encap(uint8_t *buf, uint32_t len, uint32_t src_ltl, uint32_t dst_ltl, uint32_t vlan,
                           uint32_t flood)
{
    if (!buf || len < QK_DBUS_ENCAP_LEN) {
        DBUS_DBG("NULL data (%s/%d)\n", __FILE__, __LINE__);
        return -1;
    }
    DBUS_DBG("Inj pkt, src_ltl: %d, dst_ltl: %d, vlan: %d, flood: %s.(%s/%d)\n", (int)src_ltl, (int)dst_ltl,
             (int)vlan, flood ? "TRUE" : "FALSE", __FILE__, __LINE__);
    uint8_t cpm[6], own[6];
    if (qk_inb_mux_mac_get(0, cpm) != 0)
        return -1;
    uint32_t mlen = 6;
    if (qk_get_port_mac_addr(QK_LTL_INBAND, own, &mlen) != 0) {
        DBUS_DBG("qk_get_port_mac_addr() failed (%s/%d)\n", __FILE__, __LINE__);
        return -1;
    }
    qk_dbus_snap_write(buf, own, cpm, len);
    qk_dbus_hdr_t h{};
    if (qk_get_port_if_index(src_ltl, &h.source_ltl) != 0)
        h.source_ltl = 0;
    uint32_t dst = 0;
    if (qk_ltl_is_veth(dst_ltl) || dst_ltl == 6 || dst_ltl == QK_LTL_LACP_INDEX) {
        if (veth_if_index(dst_ltl, &dst) != 0) {
            DBUS_DBG("Can't get ifindex for %d, (%s/%d)\n", (int)dst_ltl, __FILE__, __LINE__);
            return -1;
        }
        if (dst == 0) {
            DBUS_DBG("Veth ifindex not set for LTL %d, (%s/%d)\n", (int)dst_ltl, __FILE__, __LINE__);
            if (qk_get_port_if_index(dst_ltl, &dst) != 0)
                dst = 0;
        }
    } else if (qk_get_port_if_index(dst_ltl, &dst) != 0) {
        dst = 0;
    }
    DBUS_DBG("Set dst_ifidx to 0x%x, (%s/%d)\n", dst, __FILE__, __LINE__);
    h.dst_ltl = dst;
    h.dbus_type = QK_DBUS_TYPE_INBAND;
    h.frame_status = (uint8_t)flood;
    h.version = QK_DBUS_VERSION;
    h.source_vlan = (uint16_t)(vlan & 0x0FFF);
    h.frame_len = (uint16_t)(len - QK_DBUS_HDR_LEN);
    h.dbus_crc = qk_dbus_hdr_crc(&h);
    qk_dbus_print_hdr(&h, "Out");
    qk_dbus_hdr_write(&h, buf + QK_DBUS_SNAP_LEN);
    return 1;
}
