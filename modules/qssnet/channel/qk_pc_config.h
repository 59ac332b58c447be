// The port-channel attribute of the configuration apply: its copy and apply
// functions (row 14 of the attribute table) and the compatibility check of
// a candidate member.
#pragma once
#include <cstdint>

struct qk_cfg_for_dp_t;
struct qk_intf_cfg_t;
struct qk_intf_cfg_vals_t;
struct qk_port_entry_t;
struct qk_portchannel_entry_t;

// The channel mode and sub-group type of a request (none on a delete): 0,
// -1 without arguments.
int32_t qk_dp_copy_channel_cfg(qk_intf_cfg_vals_t *vals, const qk_cfg_for_dp_t *cfg);
// An uplink joins the profile's channel or leaves its own (port and profile
// only): 0, or the refusal (1, 6, 14, 15, 33, 34, 199, 227).
int32_t qk_dp_apply_channel_cfg(qk_port_entry_t *port, qk_intf_cfg_t *prof, qk_intf_cfg_t *intf);
// Speed, mode and duplex of a candidate against the channel's first member:
// 2 compatible or no member, 34 speed, 33 mode, 14 duplex, 1 bad argument.
uint32_t qk_dp_oper_compat_check(qk_portchannel_entry_t *pce, qk_port_entry_t *port, uint32_t a, uint32_t b);
