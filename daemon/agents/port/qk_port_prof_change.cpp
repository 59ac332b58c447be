// An OpFlex port leaving the port list of its previous profile, and the data
// path's uplink-channel notification (49).
#include <cstring>

#include "agents/cdm/qk_cdm_cfg.h"
#include "agents/cdm/qk_cdm_qwpa.h"
#include "qk_pa_log.h"
#include "qk_portagent.h"
#include "qk_assert.h"

// Call it once info->pp_id holds the new profile. With old_pp_id 5 and pp_id 7 the port leaves the
// list of profile 5; with 7 and 7 nothing happens.
void qk_port_process_profile_change(qk_attach_info *info, uint32_t old_pp_id)
{
    const char *fn = __func__;
    if (!info || !info->att_data) {
        PA_LOG(QKDEBUG_ERROR, "%s: Invalid arg; att_info: %p, att data: %p\n", fn, (void *)info,
               info ? (void *)info->att_data : nullptr);
        return;
    }
    if (old_pp_id == info->pp_id) {
        PA_LOG(QKDEBUG_DEBUG, "%s: Previous and current profile (ppid %u) are the same; ignoring\n", fn, old_pp_id);
        return;
    }
    qk_profile_cfg *prof = nullptr;
    // A profile that is gone took its port list with it, so this is no error.
    if (!qk_profile_cfg_table || qk_int32hash_tbl_read(qk_profile_cfg_table, old_pp_id, &prof) != 0) {
        PA_LOG(QKDEBUG_DEBUG, "%s: Previous profile (ppid %u) no longer exists; ignoring\n", fn, old_pp_id);
        return;
    }
    if (QK_ASSERT(prof != NULL))
        return;
    uint32_t n = info->att_data->ls_port_num;
    uint32_t ltl = qk_pa_veth_port_ltl(n);
    // The list holds LTLs, not port numbers. A port that was not on it passes without a message.
    if (qk_int32_list_remove(&prof->port_list, ltl) == 0)
        PA_LOG(QKDEBUG_DEBUG, "%s: Removed ltl %u from previous profile (ppid %u)\n", fn, ltl, old_pp_id);
}

int qk_channel_config_notify(void *payload)
{
    // The payload must hold at least 12 bytes; copying them out means it need not be aligned.
    uint32_t w[3];
    memcpy(w, payload, sizeof w);
    int rc = qk_qwpa_handle_uplink_config_change((int)w[0], (uint8_t)w[1], (int)w[2]);
    // Only the low 8 bits of the second word are passed on: 0x102 becomes 2.
    if (rc != 0)
        PA_LOG(QKDEBUG_ERROR, "%s: Failed to apply %s %d dvs_cfg %d on the uplink config\n", __func__,
               w[2] ? "pc_type" : "mtu", w[2] ? (int)(uint8_t)w[1] : (int)w[0], (int)w[2]);
    return rc;
}
