// Capture settings of hswpkt: the argument parser shared with the
// display command, the stage names, interface names to LTLs, and the
// capture, cancel and show-capture-info commands.
#pragma once
#include <cstdint>

#include "hsw_pkt_filter.h"

enum : uint16_t { QK_HSWPKT_MODE_CAPTURE = 1, QK_HSWPKT_MODE_DISPLAY = 2, QK_HSWPKT_MODE_CANCEL = 3 };
inline constexpr uint16_t QK_HSWPKT_ALL_STAGES = 12;

// What the parser read. The caller zeroes it and sets the mode. A filter
// typed on a capture command is compiled into filter (filter_given 1); the
// handler hands it over once the whole command was accepted.
struct qk_hswpkt_args {
    uint16_t mode;
    uint16_t stage;
    uint16_t ltl;
    uint16_t vlan;
    uint32_t vnid;
    uint16_t count;
    uint16_t format;       // 1 brief, 2 detail
    uint16_t entry_index;  // entry number minus 1
    uint16_t all;
    uint16_t entry_given;
    uint16_t entry_zero;
    int32_t cookie;        // -1: none
    uint16_t filter_given;
    qk_filter_stream filter;
};

// The record of operations 265 and 266.
struct qk_pkt_capture_spec {
    uint16_t stage;
    uint16_t ltl;
    uint16_t vlan;
    uint16_t action;  // 1 on, 3 off
    uint32_t vnid;
};
static_assert(sizeof(qk_pkt_capture_spec) == 12);
inline constexpr uint16_t QK_CAPTURE_ACTION_ON = 1, QK_CAPTURE_ACTION_OFF = 3;

// 0 when the words were accepted, -1 otherwise (the parser said why, when
// it has a message).
int qk_hswpkt_parse_cmd(char *args, qk_hswpkt_args *rec);
// The paging cookie from the words after word: 0, or -1 when it is refused.
int qk_hswpkt_set_cookie(const char *word, qk_hswpkt_args *rec);
// The LTL of the named interface, or -1.
int hsw_get_ltl_from_ifname(const char *name);
// The stage's name; "" outside 1-14.
const char *hsw_pkt_stage_str(uint32_t stage);
// 1 for the stages with a filter slot (1, 2, 8, 11).
bool hsw_pkt_stage_has_filter_slot(uint32_t stage);

int hsw_pkt_cmd_capture(char *args);
int hsw_pkt_cmd_cancel_capture(char *args);
int hsw_pkt_cmd_show_capture_info(char *args);
