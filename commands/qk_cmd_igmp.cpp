/*
 * Shows the IGMP snooping state and multicast groups of a VLAN, and switches snooping on or off
 * for one VLAN. The dump handler parses its words and passes a VLAN and a detail flag to
 * qk_mcast_dump_vlan, which reads the global state, then the VLAN state, then walks the groups one
 * call at a time. LTL lookups and member lists come from the shared printer, and the querier from
 * a separate command-API call. The walk keeps its position in a local variable, so nothing is held
 * here between commands.
 */
#include "qk_cmd_igmp.h"

#include <cstdlib>
#include <cstring>

#include <hsw/qk_dpa_indirect.h>

#include "dpa_call.h"
#include "hsw_cmd.h"
#include "hsw_rcli.h"
#include "qk_addr.h"
#include "qk_cmd_helpers.h"
#include "qk_cmd_igmp_print.h"
#include "qk_hswcmd_indirect.h"
#include "qk_log.h"
#include "qk_commands_log.h"

namespace {

enum : uint16_t {
    OP_L2MCAST_CONFIG = 157,
    OP_L2MCAST_GET_CONFIG = 487,
    OP_GET_NEXT_VLAN_V4_GROUP = 627,
    OP_L2MCAST_GET_GLOBAL_CONFIG = 825,
};
// Command-API operation of the querier the daemon learned.
constexpr uint16_t API_GET_IGMP_QUERIER = 1;
constexpr uint32_t VLAN_LIMIT = 4095;
constexpr int QUERIER_TIMEOUT = 300;

// The call fills this record as raw bytes, so its layout must stay fixed: 4 + 4 + 4 + 1 + 1 + 2 =
// 16 bytes.
struct __attribute__((packed)) qk_igmp_querier {
    uint32_t group;
    uint32_t address;  // host order
    uint32_t uptime;
    uint8_t version;
    uint8_t unused;
    uint16_t age;
};
static_assert(sizeof(qk_igmp_querier) == 16);

#define Q4(a) (int)((a) >> 24), (int)(((a) >> 16) & 0xFF), (int)(((a) >> 8) & 0xFF), (int)((a) & 0xFF)

// The same word is both request and reply. The group walk depends on this: it sends the last group
// and gets the next one in its place. Callers must therefore set the value before the call.
uint32_t word_inout(uint16_t op, uint32_t key, uint32_t *value)
{
    uint32_t count = 1;
    return qk_dpa_call_indirect1(op, key, QK_DPA_FLAG_OUT | QK_DPA_FLAG_IN, value, sizeof *value, &count);
}

}  // namespace

// Only a failed read of the global or VLAN state gives -1. A failure in the group walk or the
// querier call just shortens the output, and the result is still 0.
int qk_mcast_dump_vlan(uint32_t vlan, int detail)
{
    uint32_t global = 0;
    if (word_inout(OP_L2MCAST_GET_GLOBAL_CONFIG, 0, &global) != 0) {
        hsw_rcli_printf("Cannot read global IGMP Snooping state.\n");
        return -1;
    }
    hsw_rcli_printf("\nGlobal IGMP Snooping is %s.\n", global ? "ENABLED" : "DISABLED");
    uint32_t state = 0;
    if (word_inout(OP_L2MCAST_GET_CONFIG, vlan, &state) != 0) {
        hsw_rcli_printf("Cannot read VLAN data.\n");
        return -1;
    }
    hsw_rcli_printf("\nIGMP is %s on VLAN %d (Disabled Global state takes precedence.)\n\n",
                    state ? "ENABLED" : "DISABLED", (int)vlan);
    bool table = false;
    // Zero starts the walk, and a zero coming back ends it, as does a failed call.
    uint32_t group = 0;
    for (;;) {
        if (word_inout(OP_GET_NEXT_VLAN_V4_GROUP, vlan, &group) != 0 || group == 0)
            break;
        uint32_t mltl = 0;
        if (qk_mcast_group_ltl(vlan, group, &mltl) != 0) {
            CMD_DEBUG("Group %d.%d.%d.%d LTL Unknown\n", Q4(group));
            // group already holds the current position, so the next round moves on past a group
            // whose LTL is unknown.
            continue;
        }
        if (!table)
            hsw_rcli_printf("Multicast Group Table:\n\n");
        table = true;
        hsw_rcli_printf(" Group %d.%d.%d.%d, Multicast LTL: %d\n", Q4(group), (int)mltl);
        if (detail)
            qk_mcast_print_ltl_members(mltl);
    }
    uint32_t all = 0;
    if (qk_mcast_group_ltl(vlan, 0, &all) == 0) {
        qk_igmp_querier q = {};
        uint32_t count = 1;
        // A failed querier read drops only the querier lines; the row and its members are still
        // printed.
        bool querier = qk_hswcmd_call_indirect1(API_GET_IGMP_QUERIER, vlan, QK_DPA_FLAG_OUT | QK_DPA_FLAG_IN, &q,
                                                sizeof q, &count) == 0;
        if (!querier)
            CMD_DEBUG("Cannot read IGMP querier info.\n");
        if (!table)
            hsw_rcli_printf("Multicast Group Table:\n\n");
        table = true;
        hsw_rcli_printf(" Group */*, Multicast LTL: %d\n", (int)all);
        if (detail) {
            qk_mcast_print_ltl_members(all);
            if (querier) {
                char ip[16];
                qk_format_ipv4(q.address, ip);
                hsw_rcli_printf("  Querier Info -\n");
                hsw_rcli_printf("   IP Address: %s\n", ip);
                hsw_rcli_printf("   Uptime: %d seconds\n", (int)q.uptime);
                hsw_rcli_printf("   Version: %d\n", q.version);
                // The age counts against the 300 seconds: an age of 40 shows 260.
                hsw_rcli_printf("   Timeout: %d seconds\n", QUERIER_TIMEOUT - (int)q.age);
            }
        }
    } else if (!table) {
        return 0;
    }
    hsw_rcli_printf("\n");
    return 0;
}

int qk_mcast_dump(char *args)
{
    if (!args) {
        hsw_rcli_printf("Please specify a VLAN ID.\n");
        return -1;
    }
    // strtok_r changes the text it splits, so the work is done on a copy cut to 239 characters.
    char text[QK_CMD_ARGS_MAX + 1];
    strncpy(text, args, QK_CMD_ARGS_MAX);
    text[QK_CMD_ARGS_MAX] = '\0';
    char *save = nullptr;
    char *w = strtok_r(text, " \n", &save);
    uint32_t vlan;
    if (!qk_cmd_number(w, "VLAN", 0, VLAN_LIMIT - 1, &vlan)) {
        hsw_rcli_printf("Invalid VLAN ID. VLAN ID has to be less than %d\n", (int)VLAN_LIMIT);
        return -1;
    }
    // Any second word turns detail on, whatever it says: "100 x" lists the members for VLAN 100.
    int detail = strtok_r(nullptr, " \n", &save) != nullptr;
    return qk_mcast_dump_vlan(vlan, detail);
}

int qk_set_igmp_state(char *args)
{
    if (!args)
        return 0;
    uint32_t vlan;
    if (!qk_cmd_number(args, "VLAN", 1, VLAN_LIMIT, &vlan)) {
        hsw_rcli_printf("Invalid option for: \"set igmp <vlan> <enable|disable>\".\n");
        return -1;
    }
    char *word = qk_find_next_arg(args);
    uint32_t on;
    // Only the first characters are compared, so "enabled" is taken as "enable".
    if (word && strncmp(word, "enable", 6) == 0)
        on = 1;
    else if (word && strncmp(word, "disable", 7) == 0)
        on = 0;
    else {
        hsw_rcli_printf("Invalid option for: \"set igmp <vlan> <enable|disable>\".\n");
        return -1;
    }
    // The confirmation follows only what the data path took.
    uint32_t count = 1;
    if (qk_dpa_call_indirect1(OP_L2MCAST_CONFIG, vlan, QK_DPA_FLAG_IN, &on, sizeof on, &count) != 0) {
        hsw_rcli_printf("Failed to %s IGMP Snooping on VLAN %d.\n", on ? "enable" : "disable", (int)vlan);
        return -1;
    }
    hsw_rcli_printf(on ? "IGMP Snooping is enabled on VLAN %d.\n" : "IGMP Snooping is disabled on VLAN %d.\n",
                    (int)vlan);
    return 0;
}
