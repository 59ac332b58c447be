// The OpFlex report of every attached endpoint's counters and endpoint-group
// encapsulation to the policy controller (called by the policy agent's
// report timer).
#include <cstring>

#include "agents/qwpa/qk_qwpa_agent.h"
#include "dpa_call.h"
#include "qk_pa_log.h"
#include "qk_port_stats.h"
#include "qk_portagent.h"

namespace {

constexpr uint8_t QWPA_STATE_ATTACHED = 5;
constexpr uint32_t KEY_RESOLVED = 0x2000000;
// The data path's statistics-cleared indicator in its counter record.
constexpr uint32_t DP_STATS_CLEARED = 256;
static_assert(DP_STATS_CLEARED + 4 <= QK_ATTACH_PORT_STATS_SIZE);

bool reportable(const qk_attach_info *a)
{
    const qk_attach_data_t *d = a->att_data;
    return d && d->port_type != QK_ATT_PORT_NAMED_PHY && d->port_type != QK_ATT_PORT_VMNIC &&
           !(a->flags & (QK_ATT_INFO_FLAG_SYSTEM_PORT | QK_ATT_INFO_FLAG_VTEP_VM)) &&
           a->qwpa_state == QWPA_STATE_ATTACHED;
}

// Reads and reports one endpoint: -1 when it could not be read.
int qk_qwpa_get_stats(qk_attach_info *a)
{
    const char *fn = "qk_qwpa_get_stats";
    uint8_t stats[QK_ATTACH_PORT_STATS_SIZE];
    qk_epg_encap_t encap;
    memset(stats, 0, sizeof stats);
    memset(&encap, 0, sizeof encap);
    qk_port_tbl_entry_t e{};
    qk_get_tbl_entry_from_ifindex(a->if_index, &e);
    if (e.ltl == 0) {
        PA_LOG(QKDEBUG_LOG, "DPA_PORT_ERR %s: port_entry not found for if_index 0x%x", fn, a->if_index);
        return -1;
    }
    if (qk_dpa_call_indirect_simple(QK_PA_OP_GET_EPG_ENCAP_INFO, e.ltl | KEY_RESOLVED, QK_DPA_FLAG_OUT, &encap,
                                    sizeof encap) == QK_DPA_STATUS_OK)
        PA_LOG(QKDEBUG_DEBUG, "%s Encap Type: %d, encap_val:%d, override: %d", fn, (int)encap.type,
               (int)encap.value, (int)encap.override_flag);
    if (encap.value == 0) {
        PA_LOG(QKDEBUG_DEBUG, "%s: VNID is 0 for 0x%x", fn, a->if_index);
        return -1;
    }
    if (dpa_qk_get_port_stats(e.ltl, stats) != QK_DPA_STATUS_OK) {
        PA_LOG(QKDEBUG_DEBUG, "%s: Could not get port stats for 0x%x", fn, a->if_index);
        return -1;
    }
    if (qk_opflex_send_port_stats_report(a->if_index, a->att_data, stats, &encap) != 0)
        return 0;
    // The indicator is reset only once a report carrying it was taken, so a
    // refused report leaves it for the next one.
    uint32_t cleared = 0;
    memcpy(&cleared, stats + DP_STATS_CLEARED, 4);
    if (cleared)
        qk_dpa_call_indirect1(QK_PA_OP_RESET_STATS_CLEAR_IND, e.ltl, QK_DPA_FLAG_KEY_ONLY, nullptr, 0, nullptr);
    a->encap_type = encap.type;
    a->encap_value = encap.value;
    a->encap_override = encap.override_flag;
    return 0;
}

}  // namespace

void qk_qwpa_port_stats_report(void)
{
    const char *fn = "qk_qwpa_port_stats_report";
    PA_LOG(QKDEBUG_DEBUG, "%s: Entering", fn);
    if (!attach_info_table)
        return;
    // Bucket by bucket, each in ascending interface index.
    for (uint32_t b = 0; b < attach_info_table->count; b++) {
        qk_int32_list_t *bucket = &attach_info_table->buckets[b];
        for (uint32_t key = qk_int32_list_find_next(bucket, 0); key; key = qk_int32_list_next(bucket, key)) {
            qk_attach_info *a = nullptr;
            if (!qk_int32_list_get_data(bucket, key, &a) || !a || !reportable(a))
                continue;
            PA_LOG(QKDEBUG_DEBUG, "%s: ifindex 0x%x", fn, a->if_index);
            if (qk_qwpa_get_stats(a) != 0)
                PA_LOG(QKDEBUG_ERROR, "%s: stats retrieval failed for ifindex 0x%x", fn, a->if_index);
        }
    }
}
