/*
 * Prints LACP and tracking details for the shows that share them, and offers two lookups by LTL or
 * channel index. Most printers fetch their own records through get, while qk_show_lacp_internal
 * formats a record its caller already holds. Nothing is kept between calls. The tracking printer
 * reads a channel's members, its asymmetric flag and its state, in that order, and stops at the
 * first failure.
 */
#include "qk_cmd_pc_print.h"

#include <cstring>

#include <hsw/qk_dpa_indirect.h>

#include "dpa_call.h"
#include "hsw_cmd.h"
#include "hsw_rcli.h"
#include "qk_addr.h"
#include "qk_log.h"

namespace {

enum : uint16_t {
    OP_GET_CHANNEL_MEMBERS = 120,
    OP_GET_PORT_PC_ENTRY_INDEX = 122,
    OP_BEACON_GET_STATE = 520,
    OP_GET_CHANNEL_IS_ASYM_PC = 526,
    OP_GET_LACP_OFFLOAD_STATE = 531,
    OP_LACP_GET_HOST_CONFIG = 536,
    OP_INB_PHYS_GET_INFO = 550,
};
// Valid channel indexes run from 0 to 7, so 8 marks a port without a channel.
constexpr uint32_t NO_CHANNEL = 8;

struct qk_lacp_host {
    uint32_t channel;
    uint32_t mode;
    uint32_t port_pri;
};
static_assert(sizeof(qk_lacp_host) == 12);

// Eight uplink slots followed by one port-channel LTL: 9 words, 36 bytes.
struct qk_lacp_carriers {
    uint32_t ltl[8];
    uint32_t pc_ltl;
};
static_assert(sizeof(qk_lacp_carriers) == 36);

template <typename T>
uint32_t get(uint16_t op, uint32_t key, T *rec)
{
    // Asks for a single record whose size comes from the pointer's type, so the caller's type must
    // match the operation.
    uint32_t count = 1;
    return qk_dpa_call_indirect1(op, key, QK_DPA_FLAG_OUT, rec, sizeof *rec, &count);
}

}  // namespace

int qk_show_lacp_ltl_hostdata(uint32_t ltl)
{
    qk_lacp_host h = {};
    // A failed read prints nothing and still returns 0, so the caller cannot tell it from a
    // printed record.
    if (get(OP_LACP_GET_HOST_CONFIG, ltl, &h) != 0)
        return 0;
    if (h.channel == NO_CHANNEL) {
        hsw_rcli_printf("\nNo LACP hostdata for LTL %d\n", (int)ltl);
        return 0;
    }
    hsw_rcli_printf("\n");
    hsw_rcli_printf("LACP Hostdata for LTL %d\n", (int)ltl);
    hsw_rcli_printf("Channel Index   : %d\n", (int)h.channel);
    hsw_rcli_printf("Channel Mode    : %s\n", h.mode == 1 ? "Active" : h.mode == 2 ? "Passive" : "Invalid");
    hsw_rcli_printf("Port Priority   : 0x%x\n", h.port_pri);
    return 0;
}

void qk_show_lacp_offload_state(void)
{
    uint32_t on = 0;
    // Only a successful read of exactly 1 counts as enabled. A failed read is reported as disabled
    // and goes on to the carrier list.
    if (get(OP_GET_LACP_OFFLOAD_STATE, 0, &on) == 0 && on == 1) {
        hsw_rcli_printf("LACP Offload is Enabled\n");
        return;
    }
    hsw_rcli_printf("LACP Offload is Disabled\n");
    qk_lacp_carriers c = {};
    if (get(OP_INB_PHYS_GET_INFO, 0, &c) != 0) {
        hsw_rcli_printf("No LACP Carrier Information\n");
        return;
    }
    hsw_rcli_printf("Phy LTL List : ");
    bool first = true;
    for (uint32_t l : c.ltl) {
        // Keeps the uplink LTLs 18 to 49, which also drops zero slots. Slots 18, 0, 20 print as
        // "18, 20", because first changes only when a value is printed.
        if (l < 18 || l > 49)
            continue;
        hsw_rcli_printf(first ? "%d" : ", %d", (int)l);
        first = false;
    }
    hsw_rcli_printf("\n");
    hsw_rcli_printf("PC LTL in LACP Carrier List : %d\n", (int)c.pc_ltl);
}

// The state byte is passed separately because qk_lacp_side has no field for it.
void qk_show_lacp_internal(const qk_lacp_side *side, uint8_t state)
{
    char mac[20];
    snprintf_mac_address(mac, sizeof mac, side->sys_mac);
    hsw_rcli_printf("%10s : Sys Pri(%d), Sys MAC(%s)\n", "Sys ID", (int)side->sys_pri, mac);
    hsw_rcli_printf("%10s : Key(%d), Port Num(0x%x), Port Pri(%d)\n", "Port ID", (int)side->key, side->port_num,
                    (int)side->port_pri);
    hsw_rcli_printf("%10s : %x\n", "State", state);
}

uint32_t dpa_qk_get_port_pc_entry_index(uint32_t ltl, uint32_t *index)
{
    // Returns the status untouched and prints nothing, so the caller must test it before relying
    // on *index.
    return get(OP_GET_PORT_PC_ENTRY_INDEX, ltl, index);
}

uint32_t dpa_qk_get_channel_members(uint32_t index, qk_pc_members *members)
{
    return get(OP_GET_CHANNEL_MEMBERS, index, members);
}

// Needs both names of the channel: pc_ltl is the key for the asymmetric test, index for members
// and state. It returns 0 even on errors. *printed is set but never cleared, so the caller must
// initialise it.
int qk_show_beacon_info_ltl(uint32_t pc_ltl, uint32_t index, const qk_beacon_cfg_t *cfg, int *printed)
{
    qk_pc_members m;
    memset(&m, 0, sizeof m);
    if (dpa_qk_get_channel_members(index, &m) != 0) {
        hsw_rcli_printf("Error: api failed to get info(%d)\n\n", 13228);
        return 0;
    }
    uint32_t asym = 0;
    if (get(OP_GET_CHANNEL_IS_ASYM_PC, pc_ltl, &asym) != 0) {
        hsw_rcli_printf("Error: api failed to get info(%d)\n\n", 13234);
        return 0;
    }
    // An LTL of 0 or a channel that is not asymmetric is skipped with a debug log line and no
    // printed output.
    if (pc_ltl == 0 || !asym) {
        QK_LOG(qk_debug_print_hsw_cmds, QKDEBUG_DEBUG,
               "%s:  Skipping port-channel with index %d (pc ltl: %d) which is not asym pc.", __func__, (int)index,
               (int)pc_ltl);
        return 0;
    }
    qk_beacon_state s;
    memset(&s, 0, sizeof s);
    if (get(OP_BEACON_GET_STATE, index, &s) != 0) {
        hsw_rcli_printf("Error: api failed to get info(%d)\n\n", 13245);
        return 0;
    }
    hsw_rcli_printf("Port-channel index %d (port ltl %d):\n", (int)index, (int)pc_ltl);
    hsw_rcli_printf("Split-network mode: %d\n", (int)s.split_mode);
    hsw_rcli_printf(s.configured ? "Tracking vlan: %d (configured)\n" : "Tracking vlan: %d\n", (int)s.vlan);
    hsw_rcli_printf("\n");
    hsw_rcli_printf("From  using  To              Present \n");
    hsw_rcli_printf("SG    ltl    SG  Miss Count  state  \n");
    hsw_rcli_printf("----  -----  --  ----------  ------- \n");
    // Prints a row for each ordered pair of populated sub-groups. With 0, 1 and 3 populated the
    // pairs are 0-1, 0-3, 1-0, 1-3, 3-0 and 3-1. A single populated sub-group gives no row and
    // leaves *printed alone.
    for (uint32_t f = 0; f < QK_PC_SUB_GROUPS; f++) {
        if (!m.count[f])
            continue;
        bool first = true;
        for (uint32_t t = 0; t < QK_PC_SUB_GROUPS; t++) {
            if (!m.count[t] || t == f)
                continue;
            // The source sub-group, its first member LTL and its state appear once per source.
            // Later rows replace the first two columns with 13 blanks.
            if (first)
                hsw_rcli_printf("%-4d  %-5d  %-2d  %-10d  %s\n", (int)f, (int)m.ltl[f][0], (int)t, (int)s.miss[f][t],
                                s.sg_state[f] == 1 ? "Deactivated" : "Normal");
            else
                hsw_rcli_printf("             %-2d  %-10d\n", (int)t, (int)s.miss[f][t]);
            first = false;
            *printed = 1;
        }
    }
    // Ingress counts are printed only in a direct run, not when hsw_rcli_fromdpa is set.
    if (!hsw_rcli_fromdpa) {
        bool header = false;
        for (uint32_t sg = 0; sg < QK_PC_SUB_GROUPS; sg++) {
            if (!m.count[sg])
                continue;
            if (!header) {
                hsw_rcli_printf("\n");
                hsw_rcli_printf("       Time      Total ingress\n");
                hsw_rcli_printf("SG_ID  Interval  Packets\n");
                hsw_rcli_printf("-----  --------  --------\n");
                header = true;
            }
            // The state holds seven intervals per sub-group, which caps the count. A threshold of
            // 3 shows intervals 0 to 2, a threshold of 10 shows seven, and a null cfg also shows
            // seven.
            uint32_t n = cfg && cfg->threshold < 7 ? cfg->threshold : 7;
            for (uint32_t i = 0; i < n; i++)
                hsw_rcli_printf("%-5d  %-8d  %llu\n", (int)sg, (int)i, (unsigned long long)s.ingress[sg][i]);
        }
    }
    hsw_rcli_printf("\n");
    return 0;
}
