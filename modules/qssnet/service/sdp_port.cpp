// A port's service-chaining settings: its organisation flag (operation 552)
// and its use as an L3 service interface (operation 681).
#include <cstring>

#include "hostport/qk_hostport_info.h"
#include "platform/qk_platform_tx.h"
#include "porttable/qk_port_entry.h"
#include "porttable/qk_porttable.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "service/qk_sdp.h"

// Applies two port settings, each starting from a lookup of the port's entry by its ltl. The
// organisation flag is stored in the entry, and turning it on also triggers a renotify. Switching
// the L3 role keeps two records in step: the table of service interfaces, changed under its write
// lock, and the port's own l3vnservice setting, written after that lock is released. Both
// functions return 0 on success or when there is nothing to do, and nonzero when they refuse.
uint32_t qk_vns_sdp_orgcfg(uint32_t op, void *buf)
{
    SDP_LOG(QKDEBUG_DEBUG, "%s: operation %d\n", __func__, (int)op);
    if (!buf)
        return 2;
    // A different operation is not an error: it returns 0 and the buffer stays unread.
    if (op != QK_VNS_SDP_ORGCFG)
        return 0;
    uint32_t ltl;
    uint8_t flag;
    // The request is five packed bytes, a 4-byte ltl followed by a 1-byte flag. Copying them out
    // avoids an unaligned read.
    memcpy(&ltl, buf, 4);
    memcpy(&flag, static_cast<const uint8_t *>(buf) + 4, 1);
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    if (!e) {
        SDP_LOG(QKDEBUG_ERROR, "VNSSDP: no port entry to config org, ltl %u\n", ltl);
        return 1;
    }
    qk_port_st(e->org_enabled, flag);
    if (flag)
        qk_vns_sdp_ops.ipdb_renotify(1, ltl);
    SDP_LOG(QKDEBUG_INFO, "%s: Org cfg, ltl %d|%x org_enabled %d\n", __func__, (int)e->ltl, e->veth_if_index,
            (int)flag);
    return 0;
}

// A value of 1 adds the port and any other value removes it; the pointed-to value is only read.
uint32_t qk_vns_sdp_set_l3_interface(uint32_t ltl, uint32_t *value)
{
    if (!value)
        return 2;
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    if (!e || !qk_vns_sdp_l3_xface_table) {
        SDP_L3_LOG(QKDEBUG_ERROR, "%s: Could not get port entry for ltl %d\n", __func__, (int)ltl);
        return 2;
    }
    char name[64] = {};
    // Adding needs a registered application id from 1 to 8. Removal skips this test, so an
    // interface can still be taken out without a registration.
    if (*value == 1 && (qk_vns_sdp_l3_appid < 1 || qk_vns_sdp_l3_appid > 8)) {
        SDP_L3_LOG(QKDEBUG_ERROR, "%s: no L3 registration for ltl %d\n", __func__, (int)ltl);
        return 1;
    }
    if (*value == 1) {
        if (qk_platform_get_dev_name(qk_port_ld(e->platform_device), name, sizeof name) != 0) {
            SDP_L3_LOG(QKDEBUG_ERROR, "%s: Could not get interface name for ltl %d\n", __func__, (int)ltl);
            return 2;
        }
        SDP_L3_LOG(QKDEBUG_DEBUG, "%s: Interface name for ltl %d is %s\n", __func__, (int)ltl, name);
    }
    // The port's state is read, and the agent asked for the address, outside
    // the table's lock (both take locks of lower rank).
    uint32_t state = 0;
    if (*value == 1)
        qk_get_port_admin_state_internal(ltl, &state);
    qk_write_lock(&qk_vns_sdp_l3_xface_lock);
    qk_vns_sdp_l3_xface *x = nullptr;
    if (*value != 1) {
        SDP_L3_LOG(QKDEBUG_INFO, "%s: Deleting ltl %d as an L3VNSERVICE Interface\n", __func__, (int)ltl);
        // Removing a port that is not in the table succeeds and leaves the port's own setting
        // untouched.
        if (!qk_vns_sdp_lookup_l3_xface_locked(ltl, &x)) {
            SDP_L3_LOG(QKDEBUG_DEBUG, "%s: ltl %d not found in L3VNSERVICE Interface List.\n", __func__, (int)ltl);
            qk_write_unlock(&qk_vns_sdp_l3_xface_lock);
            return 0;
        }
        qk_vns_sdp_free_l3_xface_locked(x);
        SDP_L3_LOG(QKDEBUG_INFO, "%s: Deleted ltl %d from the L3VNSERVICE Interface List.\n", __func__, (int)ltl);
        qk_write_unlock(&qk_vns_sdp_l3_xface_lock);
        qk_set_port_l3vnservice(e, 0);
        return 0;
    }
    SDP_L3_LOG(QKDEBUG_INFO, "%s: Adding ltl %d as an L3VNSERVICE Interface\n", __func__, (int)ltl);
    // A repeated add keeps the existing entry, with its old state and name, and makes no new
    // address request.
    if (qk_vns_sdp_lookup_l3_xface_locked(ltl, &x)) {
        qk_write_unlock(&qk_vns_sdp_l3_xface_lock);
        SDP_L3_LOG(QKDEBUG_DEBUG, "%s: LTL %d already exists in list\n", __func__, (int)ltl);
        return 0;
    }
    if (!qk_vns_sdp_alloc_l3_xface_locked(ltl, &x)) {
        qk_write_unlock(&qk_vns_sdp_l3_xface_lock);
        SDP_L3_LOG(QKDEBUG_ERROR, "%s: No more L3 interface allowed\n", __func__);
        return 1;
    }
    memset(x, 0, sizeof *x);
    x->ltl = ltl;
    x->state = state;
    memcpy(x->name, name, sizeof x->name);
    x->name[sizeof x->name - 1] = 0;
    qk_write_unlock(&qk_vns_sdp_l3_xface_lock);
    qk_platform_get_ip(ltl, name, 1);
    qk_set_port_l3vnservice(e, 1);
    return 0;
}
