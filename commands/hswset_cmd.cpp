// The settings table of hswset, its module functions and its port commands:
// port mode and native VLAN, uplink MTU, system VLANs, the designated
// sub-group of a channel, the link-up delay and the port drop counters.
#include "hswset_cmd.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include <hsw/qk_dpa_indirect.h>
#include <hsw/qkdebug_level.h>

#include "dpa_call.h"
#include "hswset_arp.h"
#include "qk_addr.h"
#include "qk_cmd_card_set.h"
#include "qk_cmd_helpers.h"
#include "qk_log.h"
#include "qk_commands_log.h"

uint32_t qk_debug_print_hsw_sets = QKDEBUG_DEFAULT_FLAGS;

// clang-format off
qkcmd_entry_t hswset_cmd_list[] = {
    {QKCMD_HELP, nullptr, nullptr, "hswset help:", nullptr, {}, 0},
    {QKCMD_HELP, nullptr, nullptr, "", nullptr, {}, 0},
    {QKCMD_HELP, nullptr, nullptr, "--- Set commands - be careful! ---", nullptr, {}, 0},
    {QKCMD_HELP, nullptr, nullptr, " Please note, following commands are for debug purpose only.", nullptr, {}, 0},
    {QKCMD_HELP, nullptr, nullptr, " The changes made through these cmds are not persistent on the", nullptr, {}, 0},
    {QKCMD_HELP, nullptr, nullptr, " hsw and are not a substitute for configuration.", nullptr, {}, 0},
    {QKCMD_HELP, nullptr, nullptr, "", nullptr, {}, 0},
    {QKCMD_COMMAND, hswset_card_uuid_vmware, nullptr, "Set the host UUID string", "<string>", {"card", "uuid", "vmware"}, 0},
    {QKCMD_COMMAND, hswset_card_name, nullptr, "Set the host name string", "<string>", {"card", "name"}, 0},
    {QKCMD_COMMAND, hswset_card_ip, nullptr, "Set the management IPv4 address", "ddd.ddd.ddd.ddd", {"card", "ip"}, 0},
    {QKCMD_COMMAND, hswset_card_ipv6, nullptr, "Set the management IPv6 address", "xxxx:xxxx:xxxx:xxxx:xxxx:xxxx:xxxx:xxxx", {"card", "ipv6"}, 0},
    {QKCMD_COMMAND, hswset_sys_vlan, nullptr, "Set a VLAN as system VLAN on a port", "<vlan-id> ltl <ltl-num>", {"system-vlan"}, 0},
    {QKCMD_COMMAND, hswset_clear_sys_vlan, nullptr, "Clear a VLAN as system VLAN on a port", "<vlan-id> ltl <ltl-num>", {"clear", "system-vlan"}, 0},
    {QKCMD_COMMAND, hswset_mtu, nullptr, "Set MTU on an uplink", "<integer> ltl <ltl-num>", {"mtu"}, 0},
    {QKCMD_COMMAND, hswset_add_arp_entry, nullptr, "Add entry to ARP cache", "<vlan> <IP.IP.IP.IP> <MAC.MAC.MAC>", {"arp", "add"}, 0},
    {QKCMD_COMMAND, hswset_del_arp_entry, nullptr, "Delete entry from ARP cache", "<vlan> <IP.IP.IP.IP>", {"arp", "del"}, 0},
    {QKCMD_COMMAND, hswset_del_arp_table, nullptr, "Delete all entries of a VLAN/SEGID from the ARP cache", "[vlan]", {"arp", "del", "table"}, 0},
    {QKCMD_COMMAND, hswset_resolve_sticky_arp_entry, nullptr, "Given IP address, returns ARP mac", "<bd> <IP.IP.IP.IP>", {"arp", "resolve"}, 0},
    {QKCMD_COMMAND, hswset_change_sticky_age, nullptr, "Sets the sticky age", "<num_secs>", {"arp", "age"}, 0},
    {QKCMD_COMMAND, hswset_arp_proxy_add_entry, nullptr, "Add a proxy entry in the ARP cache", "<vlan> <ip> <mac>", {"arp", "proxy", "add"}, 0},
    {QKCMD_COMMAND, hswset_arp_proxy_del_entry, nullptr, "Remove a proxy entry from the ARP cache", "<vlan> <ip>", {"arp", "proxy", "del"}, 0},
    {QKCMD_COMMAND, hswset_arp_filter_port, nullptr, "Filter port on the ARP", "<port_name>", {"arp", "filter"}, 0},
    {QKCMD_COMMAND, hswset_arp_unfilter_port, nullptr, "Delete filter port on ARP", "<port_name>", {"arp", "unfilter"}, 0},
    {QKCMD_COMMAND, hswset_arp_filter_cfg, nullptr, "Enable/Disable arp filter", "<enable|disable>", {"arp", "filter"}, 0},
    {QKCMD_COMMAND, hswset_port_link_up_timer_interval, nullptr, "Set time interval (sec) to delay port link-up processing", "<integer>", {"port", "link-up", "delay"}, 0},
    {QKCMD_COMMAND, hswset_iscsi_nics, nullptr, "Set vmnics that are iSCSI HW capable", "<vmnicN>", {"iscsi", "nic"}, 0},
    {QKCMD_COMMAND, hswset_clear_iscsi_nics, nullptr, "Clear iSCSI HW capability of a vmnic", "<vmnicN>", {"clear", "iscsi", "nic"}, 0},
    {QKCMD_COMMAND, hswset_iscsi_pinning, nullptr, "Manually pin vmknic to vmnic, overrides auto", "<vmk-ltl> <vmnic-ltl>", {"iscsi", "pinning"}, 1},
    {QKCMD_COMMAND, hswset_ltl_pinning, nullptr, "Manually set pinning group id for ltl", "<ltl-num> pinning <group-id>", {"ltl"}, 1},
    {QKCMD_COMMAND, hswset_igmp_state, nullptr, "Set IGMP snooping state on a VLAN", "<vlan> <enable|disable>", {"igmp"}, 1},
    {QKCMD_COMMAND, hswset_port_drops_clear, nullptr, "Clear stats on all ports, all stages", nullptr, {"clear", "port-drops"}, 0},
    {QKCMD_COMMAND, hswset_beacon_cfg, nullptr, "enable/disable network-state tracking", "<enable|disable>", {"tracking"}, 0},
    {QKCMD_COMMAND, hswset_beacon_defaults, nullptr, "Set network-state tracking configuration defaults", nullptr, {"tracking", "default"}, 0},
    {QKCMD_COMMAND, hswset_beacon_clear_state, nullptr, "Reset network-state tracking related state", "[ltl]", {"clear", "tracking", "stats"}, 0},
    {QKCMD_COMMAND, hswset_beacon_set_vlan, nullptr, "Set network-state tracking vlan given port-channel", "<vlan-id> ltl <ltl-num>", {"tracking", "vlan"}, 1},
    {QKCMD_COMMAND, hswset_beacon_default_vlan, nullptr, "Set network-state tracking vlan to default", "[ltl]", {"tracking", "vlan", "default"}, 1},
    {QKCMD_COMMAND, hswset_port_mode_and_native_vlan, nullptr, "Set port mode and native VLAN as system properties", "{trunk|access} [native-vlan <vlan>] ltl <ltl-num>", {"port-mode"}, 1},
    {QKCMD_COMMAND, hswset_hostprof_iscsipinning, nullptr, "Set the iscsi pinning stored in host-profile ", "<vmk1-vmnic1, vmk2-vmnic2>", {"hostprof", "iscsipinning"}, 0},
    {QKCMD_COMMAND, qk_vxlan_thread_throttle_limit, nullptr, "Modify vxlan thread throttle limit", "<limit [1000-5000]>", {"vxlan", "thread-throttle-limit"}, 1},
    {QKCMD_COMMAND, qk_vxlan_threadlb_cmd, nullptr, "Modify vxlan thread load balance", "disable|enable|force", {"vxlan", "thread-lb"}, 1},
    {QKCMD_COMMAND, hswset_pc_desig_sg, nullptr, "Set designated sub-group for port-channel", "<sg-id> ltl <ltl-num>", {"desig", "sub-group"}, 0},
    {QKCMD_COMMAND, hswset_add_pvlan_mac_entry, nullptr, "Add PVLAN MAC entry to L2 Table", "<primary-vlan> <secondary-vlan> <MAC.MAC.MAC>", {"pvlan", "add", "distributed-mac"}, 0},
    {QKCMD_COMMAND, hswset_del_pvlan_mac_entry, nullptr, "Delete PVLAN MAC entry from L2 Table", "<primary-vlan> <MAC.MAC.MAC>", {"pvlan", "del", "distributed-mac"}, 0},
    {QKCMD_COMMAND, hswset_change_stun_rate, nullptr, "Sets the STUN allowed packet rate", "<num_rate>", {"stun", "rate"}, 0},
    {QKCMD_COMMAND, hswset_delete_vxlan_mac, nullptr, "Delete sw installed mac for the BD", "<bd-name> entries <num>", {"delete", "bd-name"}, 0},
    {QKCMD_END, nullptr, nullptr, nullptr, nullptr, {}, 0},
};
// clang-format on
static_assert(sizeof hswset_cmd_list / sizeof hswset_cmd_list[0] == HSWSET_CMD_LIST_ROWS);

namespace {

enum : uint16_t {
    OP_SET_SYS_VLAN = 426,
    OP_CHANGE_PORT_MTU = 430,
    OP_SET_PORT_LINK_UP_TIMER_INTERVAL = 452,
    OP_SET_PC_BCAST_SGID = 696,
    OP_SET_SCHED = 276,
};
constexpr uint32_t MTU_MIN = 576, MTU_MAX = 9216;
constexpr int UPLINK_FIRST = 18, UPLINK_LAST = 49;
constexpr int SYS_VLAN_LTL_MIN = 18, SYS_VLAN_LTL_MAX = 1047;
constexpr int VLAN_MAX = 4095;
constexpr uint32_t SGID_MAX = 31;
constexpr int PC_LTL_FIRST = 1040, PC_LTL_LAST = 1047;
constexpr int LINK_UP_DELAY_MIN = 1, LINK_UP_DELAY_MAX = 10;
constexpr uint32_t SCHED_CLEAR_PORT_DROPS = 11;

// The system-VLAN request of operation 426.
struct qk_sys_vlan_req {
    uint32_t vlan;
    uint32_t ltl;
};
static_assert(sizeof(qk_sys_vlan_req) == 8);

// The word at w, for a message.
std::string word_at(const char *w)
{
    size_t n = 0;
    while (w && w[n] && w[n] != ' ' && w[n] != '\t' && w[n] != ';')
        n++;
    return std::string(w ? w : "", n);
}

uint32_t set_u32(uint16_t op, uint32_t key, uint32_t value)
{
    uint32_t count = 1;
    return qk_dpa_call_indirect1(op, key, QK_DPA_FLAG_IN, &value, sizeof value, &count);
}

const char *const MTU_USAGE = "Usage: hswset mtu <integer> ltl <ltl-num>\n";

int mtu_fail(const char *line)
{
    qk_print("%s", line);
    qk_print("%s", MTU_USAGE);
    return 1;
}

int set_or_clear_sys_vlan(char *args, int set)
{
    const char *which = set ? "" : "clear";
    auto usage = [&] { qk_print("Usage: hswset %s system-vlan <vlan-id> ltl <port-num>\n", which); };
    if (!args) {
        qk_print("No valid parameters specified.\n");
        usage();
        return 1;
    }
    int vlan = 0, ltl = 0, argc = 0;
    for (char *w = args; w && *w; w = qk_find_next_arg(w)) {
        argc++;
        SET_LOG(QKDEBUG_DEBUG, "argc=%d args=(%s)\n", argc, w);
        if (argc == 1) {
            if (!qk_cmd_number(w, "VLAN", 1, VLAN_MAX, &vlan)) {
                qk_print("VLAN %s is out of range 1-%d.\n", word_at(w).c_str(), VLAN_MAX);
                return 1;
            }
            SET_LOG(QKDEBUG_DEBUG, "vlan=%d\n", vlan);
        } else if (argc == 2) {
            if (strncmp(w, "ltl", 3) != 0) {
                usage();
                return 1;
            }
        } else if (argc == 3) {
            if (!qk_cmd_number(w, "LTL", SYS_VLAN_LTL_MIN, SYS_VLAN_LTL_MAX, &ltl)) {
                qk_print("LTL number must be between %d and %d inclusive.\n", SYS_VLAN_LTL_MIN, SYS_VLAN_LTL_MAX);
                return -1;
            }
            SET_LOG(QKDEBUG_DEBUG, "ltl=%d\n", ltl);
        } else {
            qk_print("Too many parameters to the command.\n");
            usage();
            return 1;
        }
    }
    if (vlan == 0 || ltl == 0) {
        qk_print("VLAN or LTL not specified.\n");
        usage();
        return 1;
    }
    qk_sys_vlan_req req = {(uint32_t)vlan, (uint32_t)ltl};
    uint32_t count = 1;
    uint32_t st = qk_dpa_call_indirect1(OP_SET_SYS_VLAN, (uint32_t)set, QK_DPA_FLAG_IN, &req, sizeof req, &count);
    SET_LOG(QKDEBUG_DEBUG, "qk_set_sys_vlan(%d, %d, %d) = %u\n", set, vlan, ltl, st);
    if (st != 0) {
        qk_print("Failed to make VLAN %d a %ssystem VLAN on ltl %d.\n", vlan, set ? "" : "non-", ltl);
        return (int)st;
    }
    return 0;
}

void desig_usage(void)
{
    qk_print("Usage: designated sub-group <sgid> ltl <port-num>.\n[designated sub-group should be between 0 and %d "
             "and ltl (between %d and %d) has to be a dQK-HM port-channel]\n",
             (int)SGID_MAX, PC_LTL_FIRST, PC_LTL_LAST);
}

}  // namespace

int hswset_init(void) { return 0; }

void hswset_exit(void) {}

int hsw_set_help(char *buffer, int size)
{
    SET_LOG(QKDEBUG_DEBUG, "hsw_set_help(buffer %p, length %d)\n", (void *)buffer, size);
    return qkcmd_snprintf_help(hswset_cmd_list, buffer, size);
}

int hswset_run(char *buffer, int length, int from_dpa)
{
    SET_LOG(QKDEBUG_DEBUG, "hsw_set_run(buffer %p, length %d)\n", (void *)buffer, length);
    SET_LOG(QKDEBUG_DEBUG, "buff:%s\n", buffer);
    qkcmd_parse_multiple(hswset_cmd_list, buffer, length, from_dpa);
    return length;
}

int hswset_port_mode_and_native_vlan(char *args)
{
    return qk_port_mode_and_native_vlan_set(args, "hswset_port_mode_and_native_vlan",
                                            "Usage: hswset port-mode {trunk|access} [native-vlan <vlan>] ltl <ltl-num>\n",
                                            &qk_debug_print_hsw_sets);
}

int hswset_mtu(char *args)
{
    SET_LOG(QKDEBUG_DEBUG, "%s: Args=(%s)\n", "hswset_mtu", args ? args : "NULL");
    if (!args)
        return mtu_fail("No valid parameters specified.\n");
    uint32_t mtu = 0;
    int ltl = 0, argc = 0;
    for (char *w = args; w && *w; w = qk_find_next_arg(w)) {
        argc++;
        if (argc == 1) {
            if (!qk_cmd_number(w, "MTU", MTU_MIN, MTU_MAX, &mtu)) {
                qk_print("MTU %s is not in the range %d..%d\n", word_at(w).c_str(), (int)MTU_MIN, (int)MTU_MAX);
                qk_print("%s", MTU_USAGE);
                return 1;
            }
        } else if (argc == 2) {
            if (strncmp(w, "ltl", 3) != 0) {
                qk_print("%s", MTU_USAGE);
                return 1;
            }
        } else if (argc == 3) {
            if (!qk_cmd_number(w, "uplink LTL", UPLINK_FIRST, UPLINK_LAST, &ltl)) {
                qk_print("LTL %s is not an uplink.\n", word_at(w).c_str());
                qk_print("%s", MTU_USAGE);
                return 1;
            }
        } else {
            return mtu_fail("Too many parameters to the command.\n");
        }
    }
    if (argc < 3)
        return mtu_fail("Too few parameters to the command.\n");
    // A refused MTU is said: silence is this tool's success.
    uint32_t st = set_u32(OP_CHANGE_PORT_MTU, (uint32_t)ltl, mtu);
    if (st != 0) {
        qk_print("Failed to set MTU %d on ltl %d - returned error %u\n", (int)mtu, ltl, st);
        return 1;
    }
    return 0;
}

int hswset_sys_vlan(char *args) { return set_or_clear_sys_vlan(args, 1); }

int hswset_clear_sys_vlan(char *args) { return set_or_clear_sys_vlan(args, 0); }

int hswset_pc_desig_sg(char *args)
{
    static const char *fn = "hswset_pc_desig_sg";
    SET_LOG(QKDEBUG_DEBUG, "%s: Args=(%s)\n", fn, args ? args : "NULL");
    if (!args) {
        qk_print("No valid parameters specified.\n");
        desig_usage();
        return -1;
    }
    uint32_t sg = 0;
    int ltl = 0, argc = 0;
    for (char *w = args; w && *w; w = qk_find_next_arg(w)) {
        argc++;
        SET_LOG(QKDEBUG_DEBUG, "%s: argc=%d args=(%s)\n", fn, argc, w);
        if (argc == 1) {
            if (!qk_cmd_number(w, "sub-group ID", 0, SGID_MAX, &sg)) {
                qk_print("Sub-group ID should be between 0 and %d.\n", (int)SGID_MAX);
                return -1;
            }
            SET_LOG(QKDEBUG_DEBUG, "%s: sgid=%u\n", fn, sg);
        } else if (argc == 2) {
            if (strncmp(w, "ltl", 3) != 0) {
                qk_print("Invalid string in command.\n");
                desig_usage();
                return -1;
            }
        } else if (argc == 3) {
            if (!qk_cmd_number(w, "port-channel LTL", PC_LTL_FIRST, PC_LTL_LAST, &ltl)) {
                qk_print("LTL number must be pc-ltl between %d and %d.\n", PC_LTL_FIRST, PC_LTL_LAST);
                return -1;
            }
            SET_LOG(QKDEBUG_DEBUG, "%s: ltl=%d\n", fn, ltl);
        } else {
            qk_print("Too many arguments to the command.\n");
            desig_usage();
            return -1;
        }
    }
    if (ltl == 0) {
        qk_print("LTL not specified.\n");
        desig_usage();
        return -1;
    }
    if (set_u32(OP_SET_PC_BCAST_SGID, (uint32_t)ltl, sg) != 0) {
        qk_print("Error: Failed to set %d as designated sub-group on ltl %d.\n", (int)sg, ltl);
        desig_usage();
        return -1;
    }
    return 0;
}

int hswset_port_link_up_timer_interval(char *args)
{
    if (!args)
        return 0;
    int v;
    if (!qk_cmd_number(args, "timer interval", LINK_UP_DELAY_MIN, LINK_UP_DELAY_MAX, &v)) {
        qk_print("Timer interval %s is not in the range [%d..%d]\n", word_at(args).c_str(), LINK_UP_DELAY_MIN,
                 LINK_UP_DELAY_MAX);
        qk_print("Usage: hswset port link-up delay <integer> ([%d..%d] sec)\n", LINK_UP_DELAY_MIN, LINK_UP_DELAY_MAX);
        return 1;
    }
    SET_LOG(QKDEBUG_DEBUG, "timer interval %u\n", (unsigned)v);
    if (set_u32(OP_SET_PORT_LINK_UP_TIMER_INTERVAL, 0, (uint32_t)v) == 0)
        SET_LOG(QKDEBUG_INFO, "Set port link-up timer interval %d\n", v);
    return 0;
}

int hswset_port_drops_clear(char *)
{
    uint64_t value = 0;
    uint32_t count = 1;
    qk_dpa_call_indirect1(OP_SET_SCHED, SCHED_CLEAR_PORT_DROPS, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT, &value, sizeof value,
                          &count);
    return 0;
}
