// Port information services over the port tables: uplink speed and duplex,
// the ARP device's LTL, the port-query answer, the IP query and the path of
// the module's srg-slc.sro file.
#include <cstddef>
#include <cstdio>
#include <cstring>

#include <hsw/hsw_version.h>
#include <hsw/qk_dp_notify.h>
#include <hsw/qkdebug_level.h>
#include <hsw/qvs_trq_prop.h>

#include "agent/qk_dpa_ops.h"
#include "hostport/qk_hostport_info.h"
#include "hostport/qk_hostport.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "hostport/qk_hostport_log.h"

namespace {

constexpr uint32_t QK_HOST_FAILURE = 0xbad0001;

// One body for both setters: the flag picks the field to write, and the name passed in makes the
// log show the public function instead of this helper. Just uplinks in use are found; for any
// other id it returns -1 and changes nothing.
int qk_set_uplink_field(uint32_t port_id, uint32_t value, bool speed, const char *fn)
{
    uint32_t slot = qk_get_port_location(port_id, 1);
    if (slot == QK_NO_LOCATION) {
        QK_PT_LOG(QKDEBUG_ERROR, "%s: Cannot find physical port\n", fn);
        return -1;
    }
    if (speed) {
        // The port number logged here is the table slot, not the host's port id.
        QK_PT_LOG(QKDEBUG_DEBUG, "%s: port %u speed %u \n", fn, slot, value);
        qk_phys_port_table[slot].speed = value;
    } else {
        QK_PT_LOG(QKDEBUG_DEBUG, "%s: port %u duplex %u \n", fn, slot, value);
        qk_phys_port_table[slot].duplex = value;
    }
    return 0;
}

}  // namespace

int qvs_set_internal_port_speed(uint32_t port_id, uint32_t speed)
{
    return qk_set_uplink_field(port_id, speed, true, "qvs_set_internal_port_speed");
}

int qvs_set_internal_port_duplex(uint32_t port_id, uint32_t duplex)
{
    return qk_set_uplink_field(port_id, duplex, false, "qvs_set_internal_port_duplex");
}

uint32_t qssnet_get_l2arp_ltl(void)
{
    const qk_dev_rec_hdr_t *h = &qk_veth_ctldev_table[QK_CTLDEV_ARP_INDEX].hdr;
    // The record must be live and also carry the expected LTL. In every other case the answer is
    // 0, which callers must take as "no ARP device".
    uint32_t ltl = h->in_use == 1 && h->ltl == QK_LTL_LACP_INDEX ? (uint32_t)QK_LTL_LACP_INDEX : 0u;
    QK_PT_LOG(QKDEBUG_DEBUG, "%s: l2arp ltl is %d\n", __func__, (int)ltl);
    return ltl;
}

uint32_t qvs_port_query_add_phys_port(uint32_t ltl, qk_port_query_t *answer, uint32_t length)
{
    const char *fn = "qvs_port_query_add_phys_port";
    // Must come before the first log line, which already reads the answer's count.
    if (!answer)
        return QK_HOST_FAILURE;
    QK_PT_LOG(QKDEBUG_DEBUG, "%s: ltl=%d len=%u nUplinks=%d\n", fn, (int)ltl, length, (int)answer->numUplinks);
    // The LTL leads to the entry, and the entry's port id then leads to the slot whose NIC name is
    // copied. Each failed step returns before the answer is touched.
    const qk_phys_port_entry_t *e = qk_phys_port_by_ltl(ltl);
    if (!e || e->port_id == 0) {
        QK_PT_LOG(QKDEBUG_WARNING, "%s: Error getting local phys port for phys LTL %d\n", fn, (int)ltl);
        return QK_HOST_FAILURE;
    }
    uint32_t slot = qk_get_port_location(e->port_id, 1);
    if (slot == QK_NO_LOCATION) {
        QK_PT_LOG(QKDEBUG_WARNING, "%s: Error getting local port ID for phys LTL %d port %d\n", fn, (int)ltl,
                  (int)e->port_id);
        return QK_HOST_FAILURE;
    }
    // Room: the names that fit in the query's length, at most the list's size.
    constexpr uint32_t names_at = offsetof(qk_port_query_t, uplinkNames);
    // The comparison comes first because the unsigned subtraction would wrap for a length shorter
    // than the header. The division drops a partial name: space for two and a half names gives a
    // room of 2.
    uint32_t room = length > names_at ? (length - names_at) / VMK_UPLINK_NAME_MAX : 0;
    if (room > VMK_UPLINK_POLICY_MAX_UPLINKS)
        room = VMK_UPLINK_POLICY_MAX_UPLINKS;
    // The count is also the index of the next free name, so it must stay below the room: with a
    // room of 2, counts 0 and 1 are accepted and 2 is refused.
    if (answer->numUplinks >= room) {
        QK_PT_LOG(QKDEBUG_WARNING, "%s: No room for ltl %d in the uplink list (%u names)\n", fn, (int)ltl, room);
        return QK_HOST_FAILURE;
    }
    char *name = answer->uplinkNames[answer->numUplinks];
    // Cuts a name that is too long and always terminates it.
    snprintf(name, VMK_UPLINK_NAME_MAX, "%s", qk_phys_port_table[slot].nic_name);
    QK_PT_LOG(QKDEBUG_DEBUG, "%s: Added ltl %d/%s to Uplink List\n", fn, (int)ltl, name);
    // Raised after the name is in place, so a failed call leaves the count as it was.
    answer->numUplinks++;
    return 0;
}

int qk_platform_get_ip(uint32_t ltl, const char *name, uint32_t flag)
{
    (void)flag;
    QK_PT_LOG(QKDEBUG_DEBUG, "%s: Notifying DPA to query IP for %s: LTL %d\n", __func__, name ? name : "",
              (int)ltl);
    // Just sends the request: the return value is that of the sending, and no address comes back
    // here. The notice carries the LTL alone; the name serves the log line.
    return qk_dp_send_notify(QK_DP_NOTIFY_IP_QUERY, &ltl, sizeof(ltl));
}

int qk_platform_get_srg_path(char *buffer, uint32_t *length)
{
    if (!buffer || !length) {
        QK_PT_LOG(QKDEBUG_DEBUG, "%s: Invalid input parameters\n", __func__);
        return -1;
    }
    // The buffer must hold at least QK_SRG_PATH_MIN bytes, since that bound is used whatever the
    // caller has. The incoming value of the length is not read; it is purely an output.
    int n = snprintf(buffer, QK_SRG_PATH_MIN, "/opt/orvalis/%s/tarrow/hsw-%s/srg/srg-slc.sro", HSW_RELEASE_LABEL,
                     HSW_RELEASE_LABEL);
    // A formatting error becomes an empty string, reported with length 1 for its terminator.
    if (n < 0)
        n = 0;
    // snprintf returns the length the full text would have had, not what it wrote. For a text of
    // 120 characters n is cut to 99, so the terminator lands on the last byte and the reported
    // length is 100.
    if (n > (int)QK_SRG_PATH_MIN - 1)
        n = QK_SRG_PATH_MIN - 1;
    buffer[n] = 0;
    *length = (uint32_t)n + 1;
    return 0;
}
