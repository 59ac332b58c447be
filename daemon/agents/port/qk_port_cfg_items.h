// The port agent's configuration items: the view of a profile's or an
// interface's block with its present and change bytes, and the shared check
// and copy of the items the VIM component carries.
#pragma once
#include <cstddef>
#include <cstdint>

#include "agents/cdm/qk_cdm_cfg.h"

// dis_loop_detect and the custom rule's fields after it, as one group.
inline constexpr uint32_t QK_DIS_LOOP_CFG_SIZE = 24;
static_assert(offsetof(qk_prof_intf_cfg, ld_dip) - offsetof(qk_prof_intf_cfg, dis_loop_detect) + 4 ==
              QK_DIS_LOOP_CFG_SIZE);
static_assert(offsetof(qk_prof_intf_cfg, bkup_pinning) == offsetof(qk_prof_intf_cfg, pinning_id) + 1);

struct qk_cfg_view {
    qk_prof_intf_cfg *block;
    uint8_t *present;
    uint8_t *change;
};
// The block of a profile (kind 6) or interface (kind 3) record: false for
// another kind or no record.
inline bool qk_cfg_view_of(uint32_t oid_type, void *record, qk_cfg_view *v)
{
    if (!record || !v)
        return false;
    if (oid_type == 6) {
        auto *p = static_cast<qk_profile_cfg *>(record);
        *v = {&p->cfg, p->present, p->config_change};
        return true;
    }
    if (oid_type == 3) {
        auto *i = static_cast<qk_interface_cfg *>(record);
        *v = {&i->cfg, i->present, i->config_change};
        return true;
    }
    return false;
}

int qk_vim_cfg_change(uint32_t oid_type, uint32_t item, void *stored, qk_cfg_holder *holder);
int qk_copy_vim_cfg_change(uint32_t oid_type, uint32_t item, void *stored, void *scratch);
int qk_sys_vlan_pinning_cfg_change(uint32_t oid_type, uint32_t item, void *stored, qk_cfg_holder *holder);
int qk_copy_sys_vlan_pinning_cfg_change(uint32_t oid_type, uint32_t item, void *stored, void *scratch);
int qk_port_set_aipc_or_inband_pinning_sgid(uint32_t ltl);
