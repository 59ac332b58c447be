// The MAC-table and port-security printers that the MAC-table, bridge-domain
// and port-security shows share.
#pragma once
#include <cstdint>

#include <hsw/qk_bd_info.h>

inline constexpr uint32_t QK_MAC_ENTRY_SIZE = 44;
inline constexpr uint32_t QK_PORT_SEC_INFO_SIZE = 84;
inline constexpr uint32_t QK_BD_NAME_MAX = 128;
// Flags byte of a MAC entry.
enum : uint8_t {
    QK_FTE_STATIC = 0x01,
    QK_FTE_PVLAN = 0x04,
    QK_FTE_SECURE = 0x08,
    QK_FTE_DROP = 0x10,
    QK_FTE_SW_INSTALL = 0x40,
};

// Prints the MAC table of one bridge domain: id is a VLAN (by_bd 0) or a
// bridge domain (by_bd 1). 0, or the status of the call that failed (4
// after "Can't find BD for VLAN %d").
uint32_t qk_l2_table_dump(uint32_t id, uint32_t by_bd);
// The age column of a MAC row: 0 for a static entry, and for a secure
// entry on a port without ageing; otherwise uptime - last_seen. The ageing
// timeout does not enter the value.
uint32_t qk_get_mac_age(uint32_t ltl, uint8_t flags, uint32_t last_seen, uint32_t uptime, uint32_t timeout);
// "not found" for port -1, else where the MAC was found: the length of the
// last print.
int print_ltl_found(const char *label, int port);
// The port-security settings of the ports of a bridge domain: 0.
int qk_show_portsec_stats_bd(uint32_t bd);
// The table's header, and one port's row (nothing for a port whose
// port-security record, interface index or daemon settings cannot be read):
// per_bd gives a domain's form, else show portsec stats' form (one blank
// less before the ageing type, inactivity ageing from the daemon's settings).
void qk_show_portsec_stats_header(void);
void qk_show_portsec_stats_row(uint32_t ltl, bool per_bd);
