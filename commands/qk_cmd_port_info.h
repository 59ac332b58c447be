// What the port listings share: the fields of the data path's port-info
// record they read, the port walk and the rule that hides ports nothing
// ever configured.
#pragma once
#include <cstdint>

#include <hsw/qk_port_info.h>

#include "qk_byteorder.h"

inline constexpr uint32_t QK_PORT_INFO_SIZE = sizeof(qk_port_info_t);
inline constexpr uint32_t QK_PORT_DEV_NAME_SIZE = sizeof(qk_port_info_t::dev_name);
inline constexpr uint32_t QK_PORT_PG_NAME_SIZE = sizeof(qk_port_info_t::pg_name);

// Copy selectors of a port key (LTL in bits 0-23).
inline constexpr uint32_t QK_PORT_COPY_CPM = 0;
inline constexpr uint32_t QK_PORT_COPY_SYSTEM = 1u << 24;
inline constexpr uint32_t QK_PORT_COPY_RESOLVED = 2u << 24;

inline constexpr uint32_t QK_PORT_INTERNAL_LAST = 17;
inline constexpr uint32_t QK_PORT_CHANNEL_FIRST = 1040, QK_PORT_CHANNEL_LAST = 1047;
inline constexpr uint32_t QK_PORT_STATE_UP = 1;
inline constexpr uint8_t QK_PORT_MODE_ACCESS = 0, QK_PORT_MODE_TRUNK = 1, QK_PORT_MODE_PV_PROM = 2, QK_PORT_MODE_PV_HOST = 3;
inline constexpr uint8_t QK_PORT_TYPE_PHYS = 1, QK_PORT_TYPE_VIRT = 2, QK_PORT_TYPE_CHAN = 3;

// The fields of the port-info record (qk_port_info_t) the listings print.
struct qk_cmd_port_info_t {
    uint32_t ltl, if_index, dv_port_id, pc_ltl;
    uint8_t mode, type, link_state, admin_state, leaf_block_reason, cbl_state, org_id, err_disable_event;
    uint16_t native_vlan, pvlan_secondary, pvlan_primary, leaf_wait_code, svc_path;
    uint32_t pvlan_type, vlan_size;
    uint8_t vlan_bits[512];
    uint32_t sub_grp_id, pinned_sub_grp_id, cpm_sgid, pinned_pc_ltl, access_hw_bd, vxlan_if, vmotion_if, l3vnservice_if, epg_encap;
    uint32_t seg_id, epg_vnid;
    uint8_t bd_trunk;
    char dev_name[QK_PORT_DEV_NAME_SIZE + 1];
    char dev_type[QK_PORT_DEV_NAME_SIZE + 1];
    char pg_name[QK_PORT_PG_NAME_SIZE + 1];
};

void qk_port_info_decode(const uint8_t *raw, qk_cmd_port_info_t *p);

// One data-path call with a one-element buffer: its status.
uint32_t qk_port_call(uint16_t op, uint32_t key, uint8_t flags, void *buf, uint32_t len);
// The next valid port after prev (-1: the first): false at the end.
bool qk_port_next(int32_t prev, uint32_t *next);
// Operation 44 for the LTL with a copy selector, decoded: false on failure.
bool qk_port_fetch(uint32_t ltl, uint32_t copy, qk_cmd_port_info_t *info);
bool qk_port_is_channel(uint32_t ltl);
// A virtual port nothing ever configured (never a channel LTL).
bool qk_port_is_idle(const qk_cmd_port_info_t *p);
