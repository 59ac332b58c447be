// hswset's card, pinning, iSCSI, network-state tracking, IGMP snooping,
// control-tunnel and VXLAN-thread knobs, and the removal of
// software-installed MAC entries of a domain.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include <hsw/qk_dpa_indirect.h>
#include <hsw/qkdebug_level.h>

#include "dpa_call.h"
#include "hswset_cmd.h"
#include "qk_addr.h"
#include "qk_cmd_helpers.h"
#include "qk_cmd_bd.h"
#include "qk_cmd_card_set.h"
#include "qk_cmd_pc_print.h"
#include "qk_log.h"
#include "qk_commands_log.h"

namespace {

enum : uint16_t {
    OP_GET_PORT_INFO = 44,
    OP_GET_PORT_PC_ENTRY_INDEX = 122,
    OP_L2MCAST_CONFIG = 157,
    OP_SET_PORT_PINNED_SUB_GRP_ID = 318,
    OP_GET_PORT_VETH_TO_PHYS_PINNING = 386,
    OP_SET_PORT_HW_ISCSI = 490,
    OP_SET_PORT_ISCSI_PINNING = 491,
    OP_BEACON_GET_CONFIG = 519,
    OP_BEACON_SET_CFG = 521,
    OP_BEACON_SET_CFG_DEFAULTS = 522,
    OP_BEACON_RESET_STATE = 523,
    OP_BEACON_SET_BEACON_VLAN = 524,
    OP_CLEAR_PORT_HW_ISCSI = 567,
    OP_SET_HOSTPROF_ISCSIPINNING = 607,
    OP_VXLAN_THR_SET = 680,
    OP_SET_STUN_RATE = 944,
    OP_VXLAN_THR_SET_THROTTLE_LIMIT = 946,
    OP_BEACON_SET_DEFAULT_VLAN = 957,
    OP_DELETE_VXLAN_MAC = 1048,
};
constexpr uint32_t PORT_INFO_SIZE = 1148;
constexpr uint8_t ISCSI_PIN_MANUAL = 3;
constexpr size_t ISCSI_NAME_FIELD = 64;
constexpr int PC_LTL_FIRST = 1040, PC_LTL_LAST = 1047;
constexpr uint32_t PC_INDEX_ALL = 8;
constexpr uint32_t VLAN_MAX = 4095;
constexpr uint32_t STUN_RATE_MIN = 1000, STUN_RATE_MAX = 10000;
constexpr int THROTTLE_MIN = 1000, THROTTLE_MAX = 5000;
constexpr uint32_t HOSTPROF_PAIRS = 64;
constexpr long HOSTPROF_NUMBER_MAX = 255;
// The fixed numbers of the tracking failure lines.
constexpr int TRACKING_SET_LINE = 1036, TRACKING_RESET_LINE = 1079;

// The static pinning of a vmknic to an uplink (operation 491).
struct __attribute__((packed)) qk_iscsi_pin_req {
    uint32_t uplink;
    uint8_t kind;
    uint8_t reserved[2];
};
static_assert(sizeof(qk_iscsi_pin_req) == 7);

// The host profile's iSCSI pinning pairs (operation 607).
struct qk_hostprof_iscsi_pinning {
    uint32_t count;
    uint8_t vmknic[HOSTPROF_PAIRS];
    uint8_t vmnic[HOSTPROF_PAIRS];
};
static_assert(sizeof(qk_hostprof_iscsi_pinning) == 132);

uint32_t set_u32(uint16_t op, uint32_t key, uint32_t value)
{
    uint32_t count = 1;
    return qk_dpa_call_indirect1(op, key, QK_DPA_FLAG_IN, &value, sizeof value, &count);
}

uint32_t key_only(uint16_t op, uint32_t key)
{
    return qk_dpa_call_indirect1(op, key, QK_DPA_FLAG_KEY_ONLY, nullptr, 0, nullptr);
}

// The word at w, for a message.
std::string word_at(const char *w)
{
    size_t n = 0;
    while (w && w[n] && w[n] != ' ' && w[n] != '\t' && w[n] != ';')
        n++;
    return std::string(w ? w : "", n);
}

// Sends the whole text as the 64-byte name field of an iSCSI NIC call.
int iscsi_nic_command(uint16_t op, char *args, const char *what)
{
    if (!args || strlen(args) >= ISCSI_NAME_FIELD) {
        qk_print("vmnic argument missing or incorrect\n");
        return -1;
    }
    char name[ISCSI_NAME_FIELD] = {};
    memcpy(name, args, strlen(args));
    uint32_t count = ISCSI_NAME_FIELD;
    uint32_t st = qk_dpa_call_indirect1(op, 0, QK_DPA_FLAG_IN | QK_DPA_FLAG_COUNT, name, 0, &count);
    if (st != 0) {
        SET_LOG(QKDEBUG_INFO, "%s iscsi nics %s failed\n", what, args);
        qk_print("%s iscsi nics %s failed - returned error %u\n", what, args, st);
        return 1;
    }
    return 0;
}

// A decimal number of the host profile's list, 0-255: false when no digit
// is read or the value does not fit the byte it is stored in.
bool hostprof_number(const char *text, const char **end, long *value)
{
    char *e = nullptr;
    errno = 0;
    long v = strtol(text, &e, 10);
    *end = e;
    if (e == text || errno == ERANGE || v < 0 || v > HOSTPROF_NUMBER_MAX)
        return false;
    *value = v;
    return true;
}

void tracking_vlan_usage(void)
{
    qk_print("Usage: tracking vlan <vlan-id> ltl <port-num>.\n(ltl has to be dQK-HM port-channel (between %d and %d) "
             "and vlan has to be from its configured allowed vlan list. Use 0 as vlan to clear existing tracking "
             "vlan)\n",
             PC_LTL_FIRST, PC_LTL_LAST);
}


}  // namespace

int hswset_card_uuid_vmware(char *args) { return qk_card_uuid_vmware_set(args, &qk_debug_print_hsw_sets); }

int hswset_card_name(char *args) { return qk_card_name_set(args, &qk_debug_print_hsw_sets); }

int hswset_card_ip(char *args) { return qk_card_ip_set(args, &qk_debug_print_hsw_sets); }

int hswset_card_ipv6(char *args) { return qk_card_ipv6_set(args, &qk_debug_print_hsw_sets); }

int hswset_ltl_pinning(char *args)
{
    if (!args) {
        qk_print("LTL and group-id arguments missing\n");
        return -1;
    }
    uint32_t ltl;
    if (!qk_cmd_number(args, "LTL", QK_CMD_LTL_MIN, QK_CMD_LTL_MAX, &ltl)) {
        qk_print("LTL info not found\n");
        return -1;
    }
    char *second = qk_find_next_arg(args);
    char *third = second ? qk_find_next_arg(second) : nullptr;
    if (!third) {
        qk_print("GRP id  argument missing\n");
        return -1;
    }
    uint32_t sg;
    if (!qk_cmd_number(third, "group ID", 0, UINT32_MAX, &sg))
        return -1;
    uint8_t info[PORT_INFO_SIZE] = {};
    uint32_t count = 1;
    if (qk_dpa_call_indirect1(OP_GET_PORT_INFO, ltl, QK_DPA_FLAG_OUT, info, sizeof info, &count) != 0) {
        qk_print("LTL info not found\n");
        return -1;
    }
    if (set_u32(OP_SET_PORT_PINNED_SUB_GRP_ID, ltl, sg) != 0) {
        qk_print("Setting pinned sub grp id failed\n");
        return -1;
    }
    return 0;
}

int hswset_iscsi_pinning(char *args)
{
    if (!args) {
        qk_print("vmknic and vmnic arguments missing\n");
        return -1;
    }
    char *second = qk_find_next_arg(args);
    if (!second) {
        qk_print("vmnic argument missing\n");
        return -1;
    }
    uint32_t vmk, vmnic;
    if (!qk_cmd_number(args, "vmknic LTL", QK_CMD_LTL_MIN, QK_CMD_LTL_MAX, &vmk) ||
        !qk_cmd_number(second, "vmnic LTL", QK_CMD_LTL_MIN, QK_CMD_LTL_MAX, &vmnic))
        return -1;
    uint32_t old = 0, count = 1;
    if (qk_dpa_call_indirect1(OP_GET_PORT_VETH_TO_PHYS_PINNING, vmk, QK_DPA_FLAG_OUT, &old, sizeof old, &count) == 0)
        qk_print("WARNING: Vmknic %d was already pinned to Phys port %d, Make sure to manually remove vmknic to vmhba "
                 "binding for Phys port %d\n",
                 (int)vmk, (int)old, (int)old);
    qk_iscsi_pin_req pin = {vmnic, ISCSI_PIN_MANUAL, {0, 0}};
    if (qk_dpa_call_indirect1(OP_SET_PORT_ISCSI_PINNING, vmk, QK_DPA_FLAG_IN, &pin, sizeof pin, &count) != 0) {
        qk_print("Manual pinning of %d to %d failed\n", (int)vmk, (int)vmnic);
        return -1;
    }
    return 0;
}

int hswset_iscsi_nics(char *args) { return iscsi_nic_command(OP_SET_PORT_HW_ISCSI, args, "Set"); }

int hswset_clear_iscsi_nics(char *args) { return iscsi_nic_command(OP_CLEAR_PORT_HW_ISCSI, args, "Clear"); }

int hswset_hostprof_iscsipinning(char *args)
{
    static const char *fn = "hswset_hostprof_iscsipinning";
    if (!args)
        return 0;
    qk_hostprof_iscsi_pinning rec = {};
    const char *p = args;
    int n = (int)strlen(p);
    uint32_t count = 0;
    while (n > 0) {
        SET_LOG(QKDEBUG_DEBUG, "%s: Parse string %s parselen %d\n", fn, p, n);
        const char *dash = static_cast<const char *>(memchr(p, '-', (size_t)n));
        if (!dash) {
            qk_print("%s: Could not find delim - \n", fn);
            return -1;
        }
        const char *end = nullptr;
        long vmk = 0, vmnic = 0;
        // Each number is stored in one byte: one that does not fit is
        // refused rather than cut to its low byte.
        if (!hostprof_number(p, &end, &vmk) || !hostprof_number(dash + 1, &end, &vmnic)) {
            qk_print("Failed to convert to integer\n");
            return -1;
        }
        SET_LOG(QKDEBUG_INFO, "%s: vmk%ld vmnic%ld\n", fn, vmk, vmnic);
        if (*end != '\0' && *end != ',') {
            qk_print("%s: Could not find delimter \n", fn);
            return -1;
        }
        rec.vmknic[count] = (uint8_t)vmk;
        rec.vmnic[count] = (uint8_t)vmnic;
        count++;
        if (*end == '\0' || count == HOSTPROF_PAIRS)
            break;
        int used = (int)(end + 1 - p);
        p += used;
        n -= used;
    }
    SET_LOG(QKDEBUG_INFO, "%s: Hostprof Iscsi pinning present for %d vmknics\n", fn, (int)count);
    if (count == 0)
        return 0;
    rec.count = count;
    uint32_t c = 1;
    uint32_t st = qk_dpa_call_indirect1(OP_SET_HOSTPROF_ISCSIPINNING, 2, QK_DPA_FLAG_IN, &rec, sizeof rec, &c);
    if (st != 0) {
        qk_print("Failed to set hostprof iscsi pinning - returned error %u\n", st);
        return -1;
    }
    return 0;
}

int hswset_beacon_cfg(char *args)
{
    SET_LOG(QKDEBUG_DEBUG, "%s\n", "hswset_beacon_cfg");
    if (!args) {
        qk_print("enable/disable missing\n");
        return -1;
    }
    uint8_t enabled;
    if (strncmp(args, "enable", 6) == 0) {
        SET_LOG(QKDEBUG_DEBUG, "Enable network-state tracking\n");
        enabled = 1;
    } else if (strncmp(args, "disable", 7) == 0) {
        SET_LOG(QKDEBUG_DEBUG, "Disable network-state tracking\n");
        enabled = 0;
    } else {
        qk_print("Invalid option for: \"tracking <enable|disable>\".\n");
        return -1;
    }
    // Only the enabled byte changes: the interval, the threshold and the
    // action (0 would mean repin) stay as the data path holds them.
    qk_beacon_cfg_t cfg = {};
    uint32_t count = 1;
    if (qk_dpa_call_indirect1(OP_BEACON_GET_CONFIG, 0, QK_DPA_FLAG_OUT, &cfg, sizeof cfg, &count) != 0) {
        qk_print("Error: api failed to get info\n\n");
        return -1;
    }
    cfg.enabled = enabled;
    if (qk_dpa_call_indirect1(OP_BEACON_SET_CFG, 0, QK_DPA_FLAG_IN, &cfg, sizeof cfg, &count) != 0) {
        qk_print("Error: api failed to set(%d)\n\n", TRACKING_SET_LINE);
        return -1;
    }
    return 0;
}

int hswset_beacon_defaults(char *)
{
    if (key_only(OP_BEACON_SET_CFG_DEFAULTS, 0) != 0) {
        qk_print("Error: Failed to set the default network-state tracking configuration\n\n");
        return -1;
    }
    return 0;
}

int hswset_beacon_clear_state(char *args)
{
    uint32_t index = PC_INDEX_ALL;
    if (args) {
        uint32_t ltl;
        if (!qk_cmd_number(args, "port-channel LTL", PC_LTL_FIRST, PC_LTL_LAST, &ltl)) {
            qk_print("LTL number must be pc-ltl between %d and %d inclusive.\n", PC_LTL_FIRST, PC_LTL_LAST);
            return -1;
        }
        if (dpa_qk_get_port_pc_entry_index(ltl, &index) != 0) {
            qk_print("Failed to get the port-channel index for ltl %d\n", (int)ltl);
            return -1;
        }
    }
    if (set_u32(OP_BEACON_RESET_STATE, 0, index) != 0) {
        qk_print("Error: api failed to set(%d)\n\n", TRACKING_RESET_LINE);
        return -1;
    }
    return 0;
}

int hswset_beacon_set_vlan(char *args)
{
    static const char *fn = "hswset_beacon_set_vlan";
    SET_LOG(QKDEBUG_DEBUG, "%s\n", fn);
    if (!args) {
        qk_print("No valid parameters specified.\n");
        tracking_vlan_usage();
        return -1;
    }
    uint32_t vlan = 0, ltl = 0;
    int argc = 0;
    for (char *w = args; w && *w; w = qk_find_next_arg(w)) {
        argc++;
        SET_LOG(QKDEBUG_DEBUG, "%s: argc=%d args=(%s)\n", fn, argc, w);
        if (argc == 1) {
            if (!qk_cmd_number(w, "VLAN", 0, VLAN_MAX, &vlan)) {
                qk_print("VLAN %s can be set with 0 or 1-%d.\n", word_at(w).c_str(), (int)VLAN_MAX);
                return 1;
            }
            SET_LOG(QKDEBUG_DEBUG, "%s: vlan=%u\n", fn, vlan);
        } else if (argc == 2) {
            if (strncmp(w, "ltl", 3) != 0) {
                qk_cmd_refuse_word("keyword", w);
                tracking_vlan_usage();
                return -1;
            }
        } else if (argc == 3) {
            if (!qk_cmd_number(w, "port-channel LTL", PC_LTL_FIRST, PC_LTL_LAST, &ltl)) {
                qk_print("LTL number must be pc-ltl between %d and %d inclusive.\n", PC_LTL_FIRST, PC_LTL_LAST);
                return -1;
            }
            SET_LOG(QKDEBUG_DEBUG, "%s: ltl=%u\n", fn, ltl);
        } else {
            qk_print("Too many parameters to the command.\n");
            tracking_vlan_usage();
            return -1;
        }
    }
    if (ltl == 0) {
        qk_print("LTL not specified.\n");
        tracking_vlan_usage();
        return -1;
    }
    if (set_u32(OP_BEACON_SET_BEACON_VLAN, ltl, vlan) != 0) {
        qk_print("Error: Failed to set %d as tracking vlan on ltl %d\n\n", (int)vlan, (int)ltl);
        tracking_vlan_usage();
        return -1;
    }
    return 0;
}

int hswset_beacon_default_vlan(char *args)
{
    if (args) {
        uint32_t ltl;
        if (!qk_cmd_number(args, "port-channel LTL", PC_LTL_FIRST, PC_LTL_LAST, &ltl)) {
            qk_print("LTL number must be a PC ltl between %d and %d inclusive.\n", PC_LTL_FIRST, PC_LTL_LAST);
            return -1;
        }
        if (set_u32(OP_BEACON_SET_DEFAULT_VLAN, 0, ltl) != 0) {
            qk_print("Failed to set tracking vlan to default for ltl %d\n", (int)ltl);
            return -1;
        }
        return 0;
    }
    if (set_u32(OP_BEACON_SET_DEFAULT_VLAN, 1, 0) != 0) {
        qk_print("Failed to set tracking vlan to default for all PC ltls\n");
        return -1;
    }
    return 0;
}

int hswset_igmp_state(char *args)
{
    if (!args)
        return 0;
    uint32_t vlan;
    if (!qk_cmd_number(args, "VLAN", 1, VLAN_MAX, &vlan)) {
        qk_print("Invalid option for: \"igmp <vlan> <enable|disable>\".\n");
        return -1;
    }
    SET_LOG(QKDEBUG_DEBUG, "vlan %d\n", (int)vlan);
    char *w = qk_find_next_arg(args);
    uint32_t state;
    if (w && strncmp(w, "enable", 6) == 0) {
        SET_LOG(QKDEBUG_INFO, "Enable IGMP Snooping on VLAN  %d\n", (int)vlan);
        state = 1;
    } else if (w && strncmp(w, "disable", 7) == 0) {
        SET_LOG(QKDEBUG_INFO, "Disable IGMP Snooping on VLAN  %d\n", (int)vlan);
        state = 0;
    } else {
        qk_print("Invalid option for: \"igmp <vlan> <enable|disable>\".\n");
        return -1;
    }
    // A refused call (no bridge domain for the VLAN) is said too.
    uint32_t st = set_u32(OP_L2MCAST_CONFIG, vlan, state);
    if (st == 0)
        qk_print("IGMP Snooping is %s on VLAN %d.\n", state ? "enabled" : "disabled", (int)vlan);
    else {
        qk_print("Failed to %s IGMP Snooping on VLAN %d - returned error %u\n", state ? "enable" : "disable",
                 (int)vlan, st);
        return -1;
    }
    return 0;
}

int hswset_change_stun_rate(char *args)
{
    if (!args)
        return 0;
    uint32_t rate;
    SET_LOG(QKDEBUG_DEBUG, "rate: %d\n", (int)strtol(args, nullptr, 0));
    if (!qk_cmd_number(args, "rate", STUN_RATE_MIN, STUN_RATE_MAX, &rate)) {
        qk_print("Allowed rate range %u - %u\n", STUN_RATE_MIN, STUN_RATE_MAX);
        return 1;
    }
    if (key_only(OP_SET_STUN_RATE, rate) != 0) {
        qk_print("Error setting rate[%d]\n", (int)rate);
        return 1;
    }
    SET_LOG(QKDEBUG_DEBUG, "%s: Stun rate changed succesfully\n", "hswset_change_stun_rate");
    return 0;
}

int qk_vxlan_thread_throttle_limit(char *args)
{
    int limit = 0;
    if (!args || !qk_cmd_number(args, "limit", THROTTLE_MIN, THROTTLE_MAX, &limit)) {
        qk_print("Invalid limit! limit valid range is [1000-5000]\r\n");
        return -1;
    }
    SET_LOG(QKDEBUG_DEBUG, "Setting limit to %d\n", limit);
    if (key_only(OP_VXLAN_THR_SET_THROTTLE_LIMIT, (uint32_t)limit) != 0) {
        qk_print("Error executing command\n");
        return -1;
    }
    qk_print("Done!\n");
    return 0;
}

int qk_vxlan_threadlb_cmd(char *args)
{
    if (!args)
        return -1;
    char word[50];
    strncpy_until_space(word, sizeof word, args);
    uint32_t key;
    if (strncmp(word, "disable", 7) == 0)
        key = 0;
    else if (strncmp(word, "enable", 6) == 0)
        key = 1;
    else if (strncmp(word, "force", 5) == 0)
        key = 2;
    else {
        qk_cmd_refuse_word("argument", args);
        qk_print("Unrecognized argument\n");
        return -1;
    }
    if (key_only(OP_VXLAN_THR_SET, key) != 0) {
        qk_print("Error executing command\n");
        return -1;
    }
    qk_print("Done!\n");
    return 0;
}

int hswset_delete_vxlan_mac(char *args)
{
    SET_LOG(QKDEBUG_DEBUG, "%s: Args=(%s)\n", "hswset_delete_vxlan_mac", args ? args : "NULL");
    if (!args) {
        qk_print("Insufficient arguments provided to the command\n");
        return -1;
    }
    char name[128] = {};
    uint32_t entries = 0;
    int argc = 0;
    for (char *w = args; w && *w; w = qk_find_next_arg(w)) {
        argc++;
        SET_LOG(QKDEBUG_DEBUG, "argc=%d args=(%s)\n", argc, w);
        if (argc == 1) {
            strncpy_until_space(name, sizeof name, w);
            SET_LOG(QKDEBUG_DEBUG, " BD %s\n", name);
        } else if (argc == 3) {
            if (!qk_cmd_number(w, "entries", 0, UINT32_MAX, &entries))
                return 1;
            SET_LOG(QKDEBUG_DEBUG, "Entry = %d\n", (int)entries);
        } else if (argc > 3) {
            qk_print("Too many parameters to the command.\n");
            return 1;
        }
    }
    qk_cmd_bd_info rec;
    const uint32_t hwbd = qk_bd_lookup_name(name, &rec);
    if (hwbd == 0) {
        qkcmd_refusal("no bridge domain named %s", name);
        return -1;
    }
    uint32_t count = 1;
    if (qk_dpa_call_indirect1(OP_DELETE_VXLAN_MAC, hwbd, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT, &entries, sizeof entries,
                              &count) != 0) {
        qk_print("Error deleting MAC entries for BD %s\n", name);
        return -1;
    }
    qk_print("Delete SW-installed MAC for BD %s\n", name);
    return 0;
}
