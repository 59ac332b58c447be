// LACP and network-state tracking shows: the data path's LACP PDU cache or
// offload state of each uplink, LACP host data, and the tracking state of
// the port channels.
#include "qk_cmd_lacp_show.h"

#include <cstdlib>
#include <cstdio>
#include <cstring>

#include <hsw/qk_dpa_indirect.h>

#include "hsw_cmd.h"
#include "hsw_rcli.h"
#include "qk_cmd_helpers.h"
#include "qk_cmd_pc_print.h"
#include "qk_cmd_port_info.h"
#include "qk_log.h"
#include "qk_commands_log.h"

namespace {

enum : uint16_t {
    OP_GET_CHANNEL_PORT_INDEX = 124,
    OP_GET_PORT_IS_LACP = 394,
    OP_GET_LACP_PORT_INFO = 484,
    OP_BEACON_GET_CONFIG = 519,
    OP_GET_LACP_OFFLOAD_STATE = 531,
    OP_GET_LACP_UPGRADE_NOTIFY = 545,
    OP_GET_PORT_LACP_STATE = 823,
};

// Exclusive bound: the commands accept LTL 0 to 49.
constexpr uint32_t LTL_LIMIT = 50;
constexpr uint32_t UPLINK_FIRST = 18, UPLINK_LAST = 49;
// One below UPLINK_FIRST, because qk_port_next is given the previous LTL, not the first one
// wanted.
constexpr uint32_t WALK_START = 17;
constexpr uint32_t ARGS_SIZE = 240;

// One side of the LACP port record: the side itself, then its state byte.
struct qk_lacp_block {
    // The assert below fixes a block at 28 bytes, which makes the side 24 bytes, followed by the
    // state and three bytes of padding.
    qk_lacp_side side;
    uint8_t state;
    uint8_t pad[3];
};
static_assert(sizeof(qk_lacp_block) == 28);

// The LACP port record (operation 484): supervisor actor and partner, then
// upstream actor and partner.
struct qk_lacp_port_info {
    qk_lacp_block block[4];
};
// Four blocks of 28 bytes; the size is also what get() passes as the record length.
static_assert(sizeof(qk_lacp_port_info) == 112);

// The record's type sets the length of the call. The record is not cleared here, so callers that
// ignore the status zero it first.
template <typename T>
uint32_t get(uint16_t op, uint32_t key, T *rec)
{
    return qk_port_call(op, key, QK_DPA_FLAG_OUT, rec, sizeof *rec);
}

const char *lacp_state_name(uint32_t state)
{
    static const char *const names[] = {"Initialized", "Undefined", "Channeling", "Individual",
                                        "Failed",      "Suspended", "Hot standby"};
    // A state past the table reads as "Undefined" instead of indexing out of bounds: 5 gives
    // "Suspended", 7 gives "Undefined".
    return state < sizeof names / sizeof names[0] ? names[state] : "Undefined";
}

// Needs n of at most 63, since the terminator takes a byte of the 64. The callers pass 51 or the
// length of a title, 21 at most.
void dashes(size_t n)
{
    char line[64];
    memset(line, '-', n);
    line[n] = '\0';
    hsw_rcli_printf("%s\n", line);
}

// The argument words, at most 239 characters of the text.
struct words {
    // The word pointers point into this buffer, so they live only as long as the struct and a
    // copied struct would still point into the original.
    char buf[ARGS_SIZE];
    char *word[3];
    int n;
};

// Needs a non-null args. Words after the third are dropped, and entries of word from n upwards
// stay unset, so callers check n first. The text "cookie 18" gives n = 2 with "18" in word[1].
void split(const char *args, words *w)
{
    snprintf(w->buf, sizeof w->buf, "%s", args);
    w->n = 0;
    char *save = nullptr;
    for (char *t = strtok_r(w->buf, " \n", &save); t && w->n < 3; t = strtok_r(nullptr, " \n", &save))
        w->word[w->n++] = t;
}

void invalid_ltl() { hsw_rcli_printf("Invalid LTL, LTL has to be less than %d\n", (int)LTL_LIMIT); }

// The remote form of show lacp and show lacp hostdata: one uplink a call.
int lacp_remote(char *args, void (*section)(uint32_t), bool offload_state)
{
    uint32_t cookie = 0;
    if (args) {
        words w;
        split(args, &w);
        if (w.n == 0) {
            hsw_rcli_printf("Invalid arg\n");
            return -1;
        }
        if (w.n == 1) {
            uint32_t ltl;
            if (!qk_cmd_number(w.word[0], "LTL", 0, LTL_LIMIT - 1, &ltl)) {
                invalid_ltl();
                return -1;
            }
            if (offload_state)
                qk_show_lacp_offload_state();
            section(ltl);
            hsw_rcli_more_output = 0;
            return 0;
        }
        // The first word is not checked in this form. The offload banner is left out too, as it
        // belongs to the first call of a walk.
        if (!qk_cmd_number(w.word[1], "cookie", 0, UINT32_MAX, &cookie))
            return -1;
    } else {
        if (offload_state)
            qk_show_lacp_offload_state();
        cookie = WALK_START;
    }
    uint32_t next = 0;
    // The cookie is the LTL shown last: a first call starts from 17, and if it shows 18 it leaves
    // 18 as the cookie for the next one. A port outside 18 to 49 ends the walk.
    if (qk_port_next((int32_t)cookie, &next) && next >= UPLINK_FIRST && next <= UPLINK_LAST) {
        section(next);
        hsw_rcli_more_output = next;
    } else {
        hsw_rcli_more_output = 0;
    }
    return 0;
}

// The whole walk runs in one call here, without a cookie. The argument text is passed on unsplit,
// and the offload banner comes out before it is checked, so a bad LTL still gets the banner.
int lacp_local(char *args, void (*section)(uint32_t), bool offload_state)
{
    if (offload_state)
        qk_show_lacp_offload_state();
    if (args && *args) {
        uint32_t ltl;
        // A named LTL may be anything from 0 to 49, while the walk below begins after 17.
        if (!qk_cmd_number(args, "LTL", 0, LTL_LIMIT - 1, &ltl)) {
            invalid_ltl();
            return -1;
        }
        section(ltl);
        return 0;
    }
    int32_t prev = (int32_t)WALK_START;
    uint32_t ltl;
    while (qk_port_next(prev, &ltl) && ltl <= UPLINK_LAST) {
        prev = (int32_t)ltl;
        section(ltl);
    }
    return 0;
}

// Gives the host-data printer the signature that lacp_remote and lacp_local take for a section.
void hostdata_section(uint32_t ltl) { qk_show_lacp_ltl_hostdata(ltl); }

// A channel LTL argument: its tracking state, or the argument error (-1).
int beacon_one(const char *word, const qk_beacon_cfg_t *cfg, bool remote)
{
    uint32_t ltl;
    if (!qk_cmd_number(word, "port-channel LTL", QK_PC_LTL_FIRST, QK_PC_LTL_LAST, &ltl)) {
        hsw_rcli_printf("LTL number must be pc-ltl between %d and %d inclusive.\n", (int)QK_PC_LTL_FIRST,
                        (int)QK_PC_LTL_LAST);
        return -1;
    }
    uint32_t index = 0;
    // The printer needs both numbers: the LTL the user typed and the channel index found from it.
    if (dpa_qk_get_port_pc_entry_index(ltl, &index) != 0) {
        hsw_rcli_printf("Failed to get the port-channel index for ltl %d\n", (int)ltl);
        return -1;
    }
    // Only the remote form says this here; the local caller has already printed its own notice
    // along with the heading.
    if (remote && !cfg->enabled)
        hsw_rcli_printf(" Network-state tracking is in disabled mode. State information is available only in "
                        "enabled mode.\n");
    int printed = 0;
    qk_show_beacon_info_ltl(ltl, index, cfg, &printed);
    if (remote)
        hsw_rcli_more_output = 0;
    return 0;
}

}  // namespace

void qk_show_lacp_ltl(uint32_t ltl)
{
    uint32_t offload = 0;
    // If the offload state cannot be read, the port is treated as not offloaded and the cache view
    // below is tried.
    if (get(OP_GET_LACP_OFFLOAD_STATE, 0, &offload) == 0 && offload == 1) {
        // Both start at 0 and their calls' statuses are ignored, so a failed read that writes
        // nothing shows "No" and "Initialized".
        uint32_t is_lacp = 0, state = 0;
        get(OP_GET_PORT_IS_LACP, ltl, &is_lacp);
        get(OP_GET_PORT_LACP_STATE, ltl, &state);
        hsw_rcli_printf("\n");
        dashes(51);
        hsw_rcli_printf("LACP Offload Config for LTL %d\n", (int)ltl);
        dashes(51);
        hsw_rcli_printf("LACP Bit Set    : %s\n", is_lacp ? "Yes" : "No");
        hsw_rcli_printf("LACP Port state : %s\n", lacp_state_name(state));
        return;
    }
    qk_lacp_port_info info;
    memset(&info, 0, sizeof info);
    uint32_t notify = 0;
    // Both reads come before any output, so a port without a readable record prints nothing, not
    // even its heading.
    if (get(OP_GET_LACP_PORT_INFO, ltl, &info) != 0 || get(OP_GET_LACP_UPGRADE_NOTIFY, ltl, &notify) != 0)
        return;
    uint32_t is_lacp = 0;
    // This read may fail without losing the section; the value is reset in case the call wrote to
    // it.
    if (get(OP_GET_PORT_IS_LACP, ltl, &is_lacp) != 0)
        is_lacp = 0;
    hsw_rcli_printf("\n");
    dashes(51);
    hsw_rcli_printf("LACP PDU Cache for LTL %d\n", (int)ltl);
    dashes(51);
    hsw_rcli_printf("Upgrade Notify is %s\n", notify ? "Enabled" : "Disabled");
    hsw_rcli_printf("LACP Bit Set : %s\n", is_lacp ? "Yes" : "No");
    static const char *const titles[4] = {"CPM Actor Info", "CPM Partner Info", "Upstream Actor Info",
                                          "Upstream Partner Info"};
    // The titles are in the order of info.block, so the two must be changed together.
    for (int i = 0; i < 4; i++) {
        hsw_rcli_printf("%s\n", titles[i]);
        dashes(strlen(titles[i]));
        qk_show_lacp_internal(&info.block[i].side, info.block[i].state);
    }
}

int qk_show_lacp(char *args)
{
    return hsw_rcli_fromdpa ? lacp_remote(args, qk_show_lacp_ltl, true) : lacp_local(args, qk_show_lacp_ltl, true);
}

int qk_show_lacp_hostdata(char *args)
{
    return hsw_rcli_fromdpa ? lacp_remote(args, hostdata_section, false) : lacp_local(args, hostdata_section, false);
}

int qk_show_beacon_info(char *args)
{
    CMD_DEBUG("%s\n", __func__);
    qk_beacon_cfg_t cfg = {};
    if (get(OP_BEACON_GET_CONFIG, 0, &cfg) != 0) {
        hsw_rcli_printf("Error: api failed to get info\n");
        return -1;
    }
    // A remote call with arguments is a single channel or a later page, so the heading is left
    // out.
    if (!(hsw_rcli_fromdpa && args)) {
        hsw_rcli_printf("Network-state tracking information:\n");
        if (!cfg.enabled)
            hsw_rcli_printf("Network-state tracking is disabled. State information is available only in enabled "
                            "mode.\n\n");
    }
    if (hsw_rcli_fromdpa)
        return qk_show_beacon_info_remote(args, &cfg);
    if (args && *args)
        return beacon_one(args, &cfg, false);
    int any = 0;
    for (uint32_t i = 0; i < QK_PC_CHANNELS; i++) {
        uint32_t ltl = 0;
        // One unreadable channel ends the local listing with -1, while the remote form skips it
        // and goes on.
        if (get(OP_GET_CHANNEL_PORT_INDEX, i, &ltl) != 0) {
            hsw_rcli_printf("Error: api failed to get info(%d)\n\n", 13472);
            return -1;
        }
        int printed = 0;
        qk_show_beacon_info_ltl(ltl, i, &cfg, &printed);
        any |= printed;
    }
    // An empty result counts as an error only while tracking is enabled; when it is disabled the
    // notice above has explained it and 0 is returned.
    if (cfg.enabled && !any) {
        hsw_rcli_printf(" Failed to get any network-state tracking information. Please check if there are any "
                        "dQK-HM port-channels are operational with more than one sub-group.\n");
        return -1;
    }
    return 0;
}

int qk_show_beacon_info_remote(char *args, const qk_beacon_cfg_t *cfg)
{
    CMD_DEBUG("%s\n", __func__);
    uint32_t cookie = 0;
    if (args) {
        words w;
        split(args, &w);
        if (w.n == 0) {
            hsw_rcli_printf("pc_ltl not provided ");
            return -1;
        }
        if (w.n == 1)
            return beacon_one(w.word[0], cfg, true);
        if (!qk_cmd_number(w.word[1], "cookie", 0, UINT32_MAX, &cookie))
            return -1;
        // A cookie here is a channel index, not an LTL. The page that shows the last channel
        // leaves QK_PC_CHANNELS as cookie, and this test turns the following call into a clean
        // end.
        if (cookie >= QK_PC_CHANNELS) {
            hsw_rcli_more_output = 0;
            return 0;
        }
    } else {
        hsw_rcli_printf("Network-state tracking state information:\n");
        if (!cfg->enabled)
            hsw_rcli_printf("  Network-state tracking is in disabled mode. State information is available only in "
                            "enabled mode.\n\n");
    }
    for (uint32_t i = cookie; i < QK_PC_CHANNELS; i++) {
        uint32_t ltl = 0;
        if (get(OP_GET_CHANNEL_PORT_INDEX, i, &ltl) != 0)
            continue;
        int printed = 0;
        qk_show_beacon_info_ltl(ltl, i, cfg, &printed);
        if (printed) {
            // Channels that print nothing are passed over within the same call. After index 3 is
            // shown the cookie is 4, where the next call starts; the + 1 also keeps the cookie of
            // index 0 from reading as the 0 that means the end.
            hsw_rcli_more_output = i + 1;
            return 0;
        }
    }
    hsw_rcli_more_output = 0;
    return 0;
}
