/*
 * Prints port-channel tables and the network-state tracking configuration, and changes the latter,
 * by exchanging fixed-size records with the data path. Handlers read through get and write through
 * set, where status 0 means success, and walk channel indexes 0 to 7. Channel shows treat an LTL
 * of 0 as an unused entry. The table dump can also run one entry per call, carrying its position
 * in hsw_rcli_more_output. The tracking setters check their words before they write.
 */
#include "qk_cmd_pc.h"

#include <cstdlib>
#include <cstring>

#include <hsw/qk_dpa_indirect.h>

#include "dpa_call.h"
#include "hsw_rcli.h"
#include "qk_addr.h"
#include "qk_cmd_helpers.h"
#include "qk_cmd_pc_print.h"

namespace {

// Each operation goes with one record type at its call sites. The helpers send the size of that
// type, so an operation and its record have to change together.
enum : uint16_t {
    OP_GET_PORT_PC_ENTRY_INDEX = 122,
    OP_GET_CHANNEL_PORT_INDEX = 124,
    OP_GET_PORT_IS_LACP = 394,
    OP_BEACON_GET_CONFIG = 519,
    OP_BEACON_GET_STATE = 520,
    OP_BEACON_SET_CFG = 521,
    OP_BEACON_SET_CFG_DEFAULTS = 522,
    OP_BEACON_RESET_STATE = 523,
    OP_BEACON_SET_BEACON_VLAN = 524,
    OP_GET_PCE_INFO = 605,
    OP_GET_PC_INFO = 628,
    OP_GET_QWPA_MACPIN_GLOBAL = 1084,
};
// One past the last channel index, with three uses: the preset for an entry index not yet looked
// up, the cookie of the closing dump call, and the index that resets all channels.
constexpr uint32_t ALL_CHANNELS = 8;
constexpr uint32_t VLAN_MAX = 4095;

// Except for the three leading words, the fields are indexed by sub-group. members[sg] tells how
// many of the eight slots in member_ltl[sg] are in use.
struct qk_pc_info {
    uint32_t ltl;
    uint32_t channel;
    uint32_t designated;
    uint32_t members[QK_PC_SUB_GROUPS];
    uint32_t pinned[QK_PC_SUB_GROUPS];
    uint32_t vmotion[QK_PC_SUB_GROUPS];
    uint32_t l2lisp[QK_PC_SUB_GROUPS];
    uint32_t l3vns[QK_PC_SUB_GROUPS];
    uint32_t spe[QK_PC_SUB_GROUPS];
    uint32_t member_ltl[QK_PC_SUB_GROUPS][QK_PC_SG_MEMBERS];
};
// 3 single words, 6 arrays of 32 and 32 * 8 member slots make 451 words, or 1804 bytes.
static_assert(sizeof(qk_pc_info) == 1804);

// Not a prefix of qk_pc_info: designated comes last here, and the three-word head is only two
// words long, so the two records cannot stand in for each other.
struct qk_pce_info {
    uint32_t ltl;
    uint32_t channel;
    uint32_t members[QK_PC_SUB_GROUPS];
    uint32_t pinned[QK_PC_SUB_GROUPS];
    uint32_t member_ltl[QK_PC_SUB_GROUPS][QK_PC_SG_MEMBERS];
    uint32_t designated;
};
static_assert(sizeof(qk_pce_info) == 1292);

template <typename T>
uint32_t get(uint16_t op, uint32_t key, T *rec)
{
    // One record of T's own size is requested. An array passed by address keeps its full size, so
    // the 8-byte pin buffer below is sent as 8 bytes. Callers preset the record because some of
    // them ignore the status.
    uint32_t count = 1;
    return qk_dpa_call_indirect1(op, key, QK_DPA_FLAG_OUT, rec, sizeof *rec, &count);
}

template <typename T>
uint32_t set(uint16_t op, uint32_t key, T *rec)
{
    // The record is input here, so it must be completely filled before the call.
    uint32_t count = 1;
    return qk_dpa_call_indirect1(op, key, QK_DPA_FLAG_IN, rec, sizeof *rec, &count);
}

// A member count a record may hold: never past its slots.
uint32_t sg_members(uint32_t n) { return n < QK_PC_SG_MEMBERS ? n : QK_PC_SG_MEMBERS; }

// One channel entry of show pc: true when it printed.
bool pc_entry(uint32_t index)
{
    // The status is not checked. The zeroed record makes an entry that was not filled in look
    // unused, and the LTL test then drops it.
    qk_pc_info p = {};
    get(OP_GET_PC_INFO, index, &p);
    if (p.ltl == 0)
        return false;
    // The entry starts at 8, outside the valid indexes 0 to 7, so a lookup that stores nothing
    // does not show up as channel 0.
    uint32_t lacp = 0, entry = ALL_CHANNELS;
    if (get(OP_GET_PORT_IS_LACP, p.ltl, &lacp) != 0)
        lacp = 0;
    get(OP_GET_PORT_PC_ENTRY_INDEX, p.ltl, &entry);
    // Channels are stored from 0 and shown from 1, so a stored 0 prints as 1. The index and entry
    // columns stay zero-based.
    hsw_rcli_printf("%7d    %4d   %6d   %9d   %4s   ", (int)index, (int)p.channel + 1, (int)p.ltl, (int)entry,
                    lacp ? "Y" : "N");
    bool any = false;
    for (uint32_t sg = 0; sg < QK_PC_SUB_GROUPS; sg++) {
        if (!p.members[sg])
            continue;
        const bool star = sg == p.designated;
        // The first sub-group continues the channel's row, which is already 46 columns wide. Later
        // ones start a new line and pad the number to 51 columns instead. With or without the
        // star, each variant ends at column 55, so the next columns line up.
        if (!any)
            hsw_rcli_printf(star ? "%4d*    " : "%5d    ", (int)sg);
        else
            hsw_rcli_printf(star ? "%51d*   " : "%51d    ", (int)sg);
        hsw_rcli_printf("%13d    ", (int)p.pinned[sg]);
        for (uint32_t i = 0; i < sg_members(p.members[sg]); i++)
            hsw_rcli_printf("%d,", (int)p.member_ltl[sg][i]);
        hsw_rcli_printf("\n");
        any = true;
    }
    // A channel without populated sub-groups has printed only its left half, so the row still has
    // to be ended.
    if (!any)
        hsw_rcli_printf("\n");
    return true;
}

constexpr const char *BEACON_VLAN_USAGE =
    "Usage: set tracking vlan <vlan-id> ltl <port-num>.\n(ltl has to be dQK-HM port-channel (between %d and %d) and "
    "vlan has to be from its configured allowed vlan list. Use 0 as vlan to clear existing tracking vlan)\n";

void beacon_vlan_usage()
{
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    // The format is a named constant and not a literal at the call, hence the silenced warning.
    // Its two %d take the first and last port-channel LTL, in that order.
    hsw_rcli_printf(BEACON_VLAN_USAGE, (int)QK_PC_LTL_FIRST, (int)QK_PC_LTL_LAST);
#pragma GCC diagnostic pop
}

}  // namespace

// A direct run prints the whole table. With hsw_rcli_fromdpa set, each call prints one entry,
// stores the next index in hsw_rcli_more_output and expects it back as the cookie. No cookie
// prints the header and entry 0 and stores 1; cookie 7 prints entry 7 and stores 8; cookie 8
// prints just the closing note and stores 0.
int qk_cmd_pc_table_dump(char *args)
{
    uint32_t start = 0;
    bool cookie = false;
    if (hsw_rcli_fromdpa && args && *args) {
        // The upper bound is 8 and not 7, because the closing call passes 8.
        if (!qk_cmd_number(args, "cookie", 0, ALL_CHANNELS, &start)) {
            hsw_rcli_printf("Invalid cookie param \n");
            return -1;
        }
        cookie = true;
    }
    if (qk_cmd_hsw_is_leaf_mode()) {
        // Operation 1084 fills eight bytes, and byte 3 is the pinning mode. Values 0 to 4 index
        // the names, and the bound is tested before the lookup.
        uint8_t pin[8] = {};
        if (get(OP_GET_QWPA_MACPIN_GLOBAL, 0, &pin) == 0) {
            static const char *const mode[] = {"None", "Static", "LACP active", "LACP passive", "MAC Pinning"};
            hsw_rcli_printf("PC Mode: %s\n", pin[3] < 5 ? mode[pin[3]] : "Invalid value");
        }
    }
    // Continuation calls carry a cookie and leave out the header, which the first call has
    // printed.
    if (!hsw_rcli_fromdpa || !cookie) {
        hsw_rcli_printf("pce_ind    chan   pc_ltl   pce_in_pc   LACP   SG_ID   NumVethsPinned   mbrs\n");
        hsw_rcli_printf("-------    ----   ------   ---------   ----   -----   --------------   ----\n");
    }
    bool printed = false;
    for (uint32_t i = start; i < QK_PC_CHANNELS; i++) {
        printed |= pc_entry(i);
        if (hsw_rcli_fromdpa) {
            // Returning after one entry with a nonzero value signals that more follows. Even an
            // unused channel advances the index, so the sequence reaches 8.
            hsw_rcli_more_output = i + 1;
            return 0;
        }
    }
    // printed covers just the current call, so a paged run cannot use it and goes by the final
    // cookie instead.
    if (hsw_rcli_fromdpa ? start == ALL_CHANNELS : printed)
        hsw_rcli_printf("\n* denotes a designated sub-group \n");
    hsw_rcli_more_output = 0;
    return 0;
}

// A raw dump of all eight entries, used or not. Channel numbers appear as stored, without the plus
// one of the other shows.
int qk_pc_table_debug_dump(char *)
{
    for (uint32_t i = 0; i < QK_PC_CHANNELS; i++) {
        qk_pce_info p = {};
        get(OP_GET_PCE_INFO, i, &p);
        hsw_rcli_printf("\nPort_channel Table Entry %u\n", i);
        hsw_rcli_printf("PC LTL: %u\n", p.ltl);
        hsw_rcli_printf("Channel number: %u\n", p.channel);
        hsw_rcli_printf("Designated SG: %u\n", p.designated);
        for (uint32_t sg = 0; sg < QK_PC_SUB_GROUPS; sg++) {
            hsw_rcli_printf("Sub-group %u\n", sg);
            hsw_rcli_printf("Num ports in sub-group %u: %u\n", sg, p.members[sg]);
            hsw_rcli_printf("Num ports pinned to sub-group %u: %u\n", sg, p.pinned[sg]);
            hsw_rcli_printf("Member LTLs for sub-group %u: ", sg);
            // All eight slots are printed whatever the member count says, so leftover values
            // beyond the count are visible too.
            for (uint32_t m = 0; m < QK_PC_SG_MEMBERS; m++)
                hsw_rcli_printf("%u ", p.member_ltl[sg][m]);
            hsw_rcli_printf("\n");
        }
    }
    return 0;
}

// Prints the per-sub-group counters in one call, without the paging of qk_cmd_pc_table_dump.
// Entries that fail to read or have LTL 0 are skipped.
int qk_show_pc_internal(char *)
{
    hsw_rcli_printf("chan  pc_ltl  SG_ID  NumVeths  NumVmotion  NumL2lisp  NumL3VNS  NumSpe  mbrs\n");
    hsw_rcli_printf("----  ------  -----  --------  ----------  ---------  --------  ------  ----\n");
    for (uint32_t i = 0; i < QK_PC_CHANNELS; i++) {
        qk_pc_info p = {};
        if (get(OP_GET_PC_INFO, i, &p) != 0 || p.ltl == 0)
            continue;
        hsw_rcli_printf("%4d  %6d  ", (int)p.channel + 1, (int)p.ltl);
        bool any = false;
        for (uint32_t sg = 0; sg < QK_PC_SUB_GROUPS; sg++) {
            if (!p.members[sg])
                continue;
            const bool star = sg == p.designated;
            // The channel columns take 14 characters. A first sub-group adds 7 and a continuation
            // line pads to 21 on its own, so the counters start in the same column.
            if (!any)
                hsw_rcli_printf(star ? "%4d*  " : "%5d  ", (int)sg);
            else
                hsw_rcli_printf(star ? "%18d*  " : "%19d  ", (int)sg);
            hsw_rcli_printf("%8d  %10d  %9d  %8d  %6d  ", (int)p.pinned[sg], (int)p.vmotion[sg], (int)p.l2lisp[sg],
                            (int)p.l3vns[sg], (int)p.spe[sg]);
            for (uint32_t m = 0; m < sg_members(p.members[sg]); m++)
                hsw_rcli_printf("%4d,", (int)p.member_ltl[sg][m]);
            hsw_rcli_printf("\n");
            any = true;
        }
        if (!any)
            hsw_rcli_printf("\n");
    }
    return 0;
}

// A failed configuration read ends the command with -1, while a channel that cannot be read is
// left out of the list.
int qk_show_beacon_cfg(char *)
{
    hsw_rcli_printf("Network-state tracking configuration\n");
    qk_beacon_cfg_t c = {};
    if (get(OP_BEACON_GET_CONFIG, 0, &c) != 0) {
        hsw_rcli_printf("Error: api failed to get info\n\n");
        return -1;
    }
    hsw_rcli_printf("  Enabled                      : %s\n", c.enabled == 1 ? "Yes" : "No");
    hsw_rcli_printf("  Tracking interval            : %d sec\n", c.interval);
    hsw_rcli_printf("  Threshold miss count         : %d pkts\n", c.threshold);
    hsw_rcli_printf("  Split network action mode    : %s\n", c.action == 2 ? "repin" : "log-only");
    hsw_rcli_printf("\n");
    bool header = false;
    for (uint32_t i = 0; i < QK_PC_CHANNELS; i++) {
        qk_beacon_state s = {};
        // The state is read by channel index, and a tracking VLAN is listed only when configured
        // is exactly 1. The index is then translated to the LTL that the table shows.
        if (get(OP_BEACON_GET_STATE, i, &s) != 0 || s.configured != 1)
            continue;
        uint32_t ltl = 0;
        if (get(OP_GET_CHANNEL_PORT_INDEX, i, &ltl) != 0)
            continue;
        // The header waits for the first row, so nothing is printed when no channel has a
        // configured VLAN.
        if (!header) {
            hsw_rcli_printf("Port-channel ltl   Tracking vlan\n");
            hsw_rcli_printf("----------------   -------------\n");
            header = true;
        }
        hsw_rcli_printf("%-16d    %-4d\n", (int)ltl, (int)s.vlan);
    }
    return 0;
}

int qk_set_beacon_cfg(char *args)
{
    // Null gets its own message. An empty string passes this test and ends in the invalid-option
    // branch.
    if (!args) {
        hsw_rcli_printf("enable/disable missing\n");
        return -1;
    }
    uint8_t enabled;
    if (strncmp(args, "enable", 6) == 0)
        enabled = 1;
    else if (strncmp(args, "disable", 7) == 0)
        enabled = 0;
    else {
        hsw_rcli_printf("Invalid option for: \"set tracking <enable|disable>\".\n");
        return -1;
    }
    // Only the enabled byte changes: the interval, the threshold and the
    // action (0 would mean repin) stay as the data path holds them.
    qk_beacon_cfg_t c = {};
    // The read must succeed before the write: sending back the zeroed record would wipe the
    // interval, threshold and action.
    if (get(OP_BEACON_GET_CONFIG, 0, &c) != 0) {
        hsw_rcli_printf("Error: api failed to get info\n\n");
        return -1;
    }
    c.enabled = enabled;
    if (set(OP_BEACON_SET_CFG, 0, &c) != 0) {
        hsw_rcli_printf("Error: api failed to set(%d)\n\n", 13629);
        return -1;
    }
    return 0;
}

int qk_set_beacon_defaults(char *)
{
    // The operation number alone carries the request, so there is no record, size or count to
    // pass.
    if (qk_dpa_call_indirect1(OP_BEACON_SET_CFG_DEFAULTS, 0, QK_DPA_FLAG_KEY_ONLY, nullptr, 0, nullptr) != 0) {
        hsw_rcli_printf("Error: Failed to set the default network-state tracking configuration\n\n");
        return -1;
    }
    return 0;
}

// Takes three words in fixed order: VLAN, the keyword ltl, port-channel LTL. "100 ltl 1041" sets
// vlan to 100 in the first turn and ltl to 1041 in the third. Nothing is written until all words
// have been accepted.
int qk_beacon_set_vlan(char *args)
{
    if (!args) {
        hsw_rcli_printf("No valid parameters specified.\n");
        beacon_vlan_usage();
        return -1;
    }
    uint32_t vlan = 0, ltl = 0;
    bool have_ltl = false;
    int argc = 0;
    for (char *w = args; w && *w; w = qk_find_next_arg(w)) {
        argc++;
        if (argc == 1) {
            // The first 10 characters are the number.
            char word[11];
            // Ten characters are enough for the largest 32-bit value, 4294967295, and the eleventh
            // byte holds the terminator.
            strncpy_until_space(word, sizeof word, w);
            int64_t v = 0;
            int rc = qk_parse_number(word, 0, 0, UINT32_MAX, &v);
            // The parser accepts the whole 32-bit range, so 5000 parses and is refused here as a
            // number, while text that does not parse is echoed as typed. 0 and 4095 both pass.
            // This refusal returns 1, the others -1.
            if (rc != QK_NUM_OK || v > VLAN_MAX) {
                if (rc == QK_NUM_OK)
                    hsw_rcli_printf("VLAN %d can be set with 0 or 1-%d.\n", (int)v, (int)VLAN_MAX);
                else
                    hsw_rcli_printf("VLAN %s can be set with 0 or 1-%d.\n", word, (int)VLAN_MAX);
                return 1;
            }
            vlan = (uint32_t)v;
        } else if (argc == 2) {
            if (strncmp(w, "ltl", 3) != 0) {
                qk_cmd_refuse_word("keyword", w);
                beacon_vlan_usage();
                return -1;
            }
        } else if (argc == 3) {
            if (!qk_cmd_number(w, "port-channel LTL", QK_PC_LTL_FIRST, QK_PC_LTL_LAST, &ltl)) {
                hsw_rcli_printf("LTL number must be pc-ltl between %d and %d inclusive.\n", (int)QK_PC_LTL_FIRST,
                                (int)QK_PC_LTL_LAST);
                return -1;
            }
            have_ltl = true;
        } else {
            hsw_rcli_printf("Too many parameters to the command.\n");
            beacon_vlan_usage();
            return -1;
        }
    }
    // Catches empty input as well as input that stops after the VLAN or the keyword, since only
    // the third word sets have_ltl.
    if (!have_ltl) {
        hsw_rcli_printf("LTL not specified.\n");
        beacon_vlan_usage();
        return -1;
    }
    // The LTL is the key and the VLAN the record. VLAN 0 is sent like any other value and clears
    // the setting.
    if (set(OP_BEACON_SET_BEACON_VLAN, ltl, &vlan) != 0) {
        hsw_rcli_printf("Error: Failed to set %d as tracking vlan on ltl %d\n\n", (int)vlan, (int)ltl);
        beacon_vlan_usage();
        return -1;
    }
    return 0;
}

int qk_beacon_clear_state(char *args)
{
    // Without an argument the preset 8 stays and the reset covers every channel. With one, the LTL
    // is replaced by its channel index.
    uint32_t index = ALL_CHANNELS;
    if (args && *args) {
        uint32_t ltl;
        if (!qk_cmd_number(args, "port-channel LTL", QK_PC_LTL_FIRST, QK_PC_LTL_LAST, &ltl)) {
            hsw_rcli_printf("LTL number must be pc-ltl between %d and %d inclusive.\n", (int)QK_PC_LTL_FIRST,
                            (int)QK_PC_LTL_LAST);
            return -1;
        }
        // A failed lookup must stop here. Going on could send the preset 8 and reset all channels
        // instead of the one named.
        if (dpa_qk_get_port_pc_entry_index(ltl, &index) != 0) {
            hsw_rcli_printf("Failed to get the port-channel index for ltl %d\n", (int)ltl);
            return -1;
        }
    }
    // The key is always 0, and the channel index travels in the record.
    if (set(OP_BEACON_RESET_STATE, 0, &index) != 0) {
        hsw_rcli_printf("Error: api failed to set(%d)\n\n", 13523);
        return -1;
    }
    return 0;
}
