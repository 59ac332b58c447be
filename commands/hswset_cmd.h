// The settings table of hswset, its module functions and the handlers of
// its port, pinning, iSCSI, tracking, IGMP, card and tunnel rows. Every
// message of these handlers is a time-stamped line on standard output;
// nothing goes through the remote output sink.
#pragma once
#include <cstdint>

#include "qk_cmdparse.h"

extern qkcmd_entry_t hswset_cmd_list[];
inline constexpr int HSWSET_CMD_LIST_ROWS = 46;

// The table's debug-flag word (0x87 at start).
extern uint32_t qk_debug_print_hsw_sets;

// Nothing to set up or tear down: 0.
int hswset_init(void);
void hswset_exit(void);
// The table's help into buffer: its length, or size when it was cut.
int hsw_set_help(char *buffer, int size);
// Runs the commands of buffer (';'-separated) with the from-daemon flag;
// returns the length.
int hswset_run(char *buffer, int length, int from_dpa);

// Port commands.
int hswset_port_mode_and_native_vlan(char *args);
int hswset_mtu(char *args);
int hswset_sys_vlan(char *args);
int hswset_clear_sys_vlan(char *args);
int hswset_pc_desig_sg(char *args);
int hswset_port_link_up_timer_interval(char *args);
int hswset_port_drops_clear(char *args);

// Card, pinning, iSCSI, tracking, IGMP, tunnel and VXLAN-thread knobs.
int hswset_card_uuid_vmware(char *args);
int hswset_card_name(char *args);
int hswset_card_ip(char *args);
int hswset_card_ipv6(char *args);
int hswset_ltl_pinning(char *args);
int hswset_iscsi_pinning(char *args);
int hswset_iscsi_nics(char *args);
int hswset_clear_iscsi_nics(char *args);
int hswset_hostprof_iscsipinning(char *args);
int hswset_beacon_cfg(char *args);
int hswset_beacon_defaults(char *args);
int hswset_beacon_clear_state(char *args);
int hswset_beacon_set_vlan(char *args);
int hswset_beacon_default_vlan(char *args);
int hswset_igmp_state(char *args);
int hswset_change_stun_rate(char *args);
int qk_vxlan_thread_throttle_limit(char *args);
int qk_vxlan_threadlb_cmd(char *args);
int hswset_delete_vxlan_mac(char *args);
