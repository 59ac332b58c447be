// The consistency checker: compares what the daemon's configuration says a
// port should have with what the data path programmed, and reports each
// difference as an error line in the daemon's log and as a syslog event.
// Virtual ports (LTL 50-1039) are checked when marked; the internal ports
// and the uplinks by the global phase. Main thread only.
#pragma once
#include <cstdint>

inline constexpr uint32_t QK_CCHECK_FIRST_LTL = 50;
inline constexpr uint32_t QK_CCHECK_LAST_LTL = 1039;
inline constexpr uint32_t QK_CCHECK_PORTS = 990;
static_assert(QK_CCHECK_LAST_LTL - QK_CCHECK_FIRST_LTL + 1 == QK_CCHECK_PORTS);
// The data path's port information record (operation 44).
inline constexpr uint32_t QK_CCHECK_PORT_INFO_SIZE = 1148;
// The key bit that asks for a port's resolved values.
inline constexpr uint32_t QK_CCHECK_KEY_RESOLVED = 0x2000000;
// A pass checks marked ports for at most this many whole seconds.
inline constexpr long QK_CCHECK_BUDGET_SECONDS = 2;
inline constexpr int QK_CCHECK_SYSLOG_SEVERITY = 2;
inline constexpr const char *QK_CCHECK_SYSLOG_MODULE = "CONSISTENCY_CHECK";

struct qk_ccheck_record {
    uint32_t check_pending;  // 1: due for checking
};

struct qk_heap_t;
extern qk_heap_t *qk_ccheck_heap;
// Slot i: the record of LTL 50 + i, or null; null when not initialised.
extern qk_ccheck_record **qk_ccheck_port_table;
extern uint32_t need_ccheck_global;
extern uint32_t need_ccheck_ports;
extern uint32_t skip_syslog;
extern uint32_t hsw_in_headless_mode;

// Report codes.
enum : int {
    QK_CCHECK_VLAN_NOT_CREATED = 0,
    QK_CCHECK_BLOCKING_IN_FLOOD = 1,
    QK_CCHECK_FWD_NOT_IN_FLOOD = 2,
    QK_CCHECK_NO_DR = 3,
    QK_CCHECK_DR_SANITY = 4,
    QK_CCHECK_DR_NO_HW_VLAN = 5,
    QK_CCHECK_DR_NO_MEMBERS = 6,
    QK_CCHECK_NO_SGID = 7,
    QK_CCHECK_SGID_NO_MEMBER = 8,
    QK_CCHECK_SGID_INACTIVE = 9,
    QK_CCHECK_BIA_MAC = 10,
    QK_CCHECK_SEC_VLAN = 11,
    QK_CCHECK_PVLAN_ASSOC = 12,
    QK_CCHECK_PORT_MODE = 13,
    QK_CCHECK_ISCSI_UPLINK = 14,
    QK_CCHECK_UPLINK_ADMIN_DOWN = 15,
    QK_CCHECK_NATIVE_VLAN = 16,
    QK_CCHECK_CODES = 17,
};

// The arguments of a report: a and b are the numbers a code takes (VLAN,
// LTL, recovery action, primary and secondary VLAN); mac the MAC of code
// 10; uplink the uplink's port information of code 14.
struct qk_ccheck_args_t {
    uint32_t a;
    uint32_t b;
    const uint8_t *mac;
    const uint8_t *uplink;
};

int qk_ccheck_init(void);
void qk_ccheck_exit(void);
// Unwinds from a level (0: everything): 0 for level 0, else 1.
int qk_ccheck_do_exit(int level);

int qk_ccheck_add_veth(uint32_t ltl);
int qk_ccheck_delete_veth(uint32_t ltl);
// LTL 0: every mark and both pending flags; a virtual LTL: its mark.
void qk_ccheck_reset_info(int ltl);
// LTL 0 marks every port and the global checks; then a pass runs.
void qk_ccheck_trigger(uint32_t ltl);
// One pass of whatever is pending: 0.
int qk_ccheck_run(void);
// {enabled, global due, ports due, syslog enabled}.
void qk_ccheck_get_info(uint8_t info[4]);
void qk_ccheck_syslog_control(uint32_t flag);
// True when no check may run now.
bool qk_ccheck_skip(void);
void qk_ccheck_log(int code, const qk_ccheck_args_t *args, const uint8_t *port_info);
// The status of operation 44 for the LTL (key as given) into a record.
uint32_t dpa_qk_get_port_info(uint32_t ltl, uint8_t *info);

// The checks of one pass (the port check carries the daemon's prefix: the
// data path's command file has a qk_ccheck_port of its own).
int dpa_ccheck_port(uint32_t ltl);
void qk_ccheck_common_access_port(const uint8_t *info, uint32_t vlan, uint32_t forwarding);
int qk_ccheck_ltl_vlan(const uint8_t *info, uint32_t vlan, uint32_t expected);
int qk_ccheck_phy_hw_vlan_prog(uint32_t ltl, uint32_t vlan, uint32_t *no_members);
int qk_ccheck_pinning(const uint8_t *info);
int qk_ccheck_pvlan_assoc(const uint8_t *info, uint32_t primary, uint32_t secondary);
int qk_ccheck_iscsi_pinning(const uint8_t *info, uint32_t vlan);
int qk_ccheck_eth_ports(void);
// The consistency checker
int qssdpa_ccheck_trigger(char *args);
