// Port capabilities the host asks of a port: the VXLAN and receive-side
// scaling offloads of an uplink or of every member of a port channel, and
// whether the port is a VMkernel interface that may carry VXLAN traffic.
#include "porttable/qk_port_caps.h"

#include <hsw/qkdebug_level.h>

#include "platform/qk_platform_tx.h"
#include "porttable/qk_porttable.h"
#include "porttable/qk_porttable_ops.h"
#include "qk_log.h"
#include "qkdebug_flags.h"

namespace {

// Single bits of a port's offload flags: a port with flags 0x3 offers both offloads, one with 0x2
// only receive-side scaling.
constexpr uint32_t QK_OFFLOAD_VXLAN = 0x1;
constexpr uint32_t QK_OFFLOAD_RSS = 0x2;

// Serves both public queries, so the name printed in the log is chosen from the bit to match the
// function that was called.
uint32_t qk_offload_supported(uint32_t ltl, uint32_t bit)
{
    const char *fn = bit == QK_OFFLOAD_RSS ? "qkplatform_rss_offload_supported" : "qkplatform_vxlan_offload_supported";
    if (qk_ltl_is_pc(ltl)) {
        QK_LOG(qk_debug_print_qssnet, QKDEBUG_DEBUG,
               "%s: LTL is a Port Channel. Now scanning all phys-ports on this channel\n", fn);
        qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
        qk_channel_members_t local;
        // The members are read only after the entry is known to exist, since its pc_entry_index
        // selects the channel.
        if (!e || qk_porttable_ops.get_channel_members(e->pc_entry_index, &local) != 0)
            return 1;
        for (uint32_t g = 0; g < 32; g++) {
            // A subgroup's count is capped at 8, so that a larger one, say 12, cannot lead the
            // loop past the eight members read for it.
            uint32_t n = local.count[g] > 8 ? 8 : local.count[g];
            for (uint32_t m = 0; m < n; m++) {
                uint32_t member = local.member[g][m];
                // A single member that is out of range, not valid or without the offload settles
                // the answer as 0. A channel with no members never gets here and answers 1.
                if (member >= QK_LTL_NUM_PORTS || !qk_port_entry_valid(member) ||
                    !(qk_port_entry_offload_flags(member) & bit))
                    return 0;
            }
        }
        return 1;
    }
    // Reached only for LTLs that are not channels. The entry must be valid before its flags count.
    if (qk_ltl_is_physical(ltl)) {
        QK_LOG(qk_debug_print_qssnet, QKDEBUG_DEBUG, "%s: LTL %d is an uplink\n", fn, (int)ltl);
        return qk_port_entry_valid(ltl) && (qk_port_entry_offload_flags(ltl) & bit) ? 1 : 0;
    }
    return 0;
}

}  // namespace

uint32_t qkplatform_rss_offload_supported(uint32_t ltl)
{
    return qk_offload_supported(ltl, QK_OFFLOAD_RSS);
}

uint32_t qkplatform_vxlan_offload_supported(uint32_t ltl)
{
    return qk_offload_supported(ltl, QK_OFFLOAD_VXLAN);
}

uint32_t qk_platform_allow_port_cap_vxlan(uint32_t ltl)
{
    void *device = qk_get_port_platform_device(ltl);
    if (!device) {
        QK_LOG(qk_debug_print_qknetdev, QKDEBUG_ERROR, "%s: Failure in getting port id from ltl %d\n", __func__,
               (int)ltl);
        return 0;
    }
    // Starting from 0 gives the comparison a defined value even if the platform call leaves the
    // type unset.
    uint32_t type = 0;
    qk_platform_get_port_type(device, &type);
    return type == QK_PLATFORM_PORT_VMK ? 1 : 0;
}
