// The tools' side hswdpa runs: the command tables the remote debug agent
// runs, the start and stop of the tools' commands, and what the daemon's
// reads share with hswcmd (a MAC row's age, an error-disable cause's short
// name, a storm-control status). The tools' folder defines dpa_tools from its own headers
// (commands/hsw_dpa_tools.cpp), as the agent table is defined above the
// daemon's core; the daemon's start checks it whole.
#pragma once
#include <cstdint>

#include "qk_cmdparse.h"

struct dpa_tools_t {
    qkcmd_entry_t *hswlog;      // hsw_cmd_list
    qkcmd_entry_t *hswcmd;      // qssnet_cmd_list
    qkcmd_entry_t *hswpkt;      // hswpkt_cmd_list
    qkcmd_entry_t *hswset;      // hswset_cmd_list
    qkcmd_entry_t *hswportlog;  // hswportlog_cmd_list
    int (*start)(void);         // hsw_cmd_init
    void (*stop)(void);         // hsw_cmd_exit
    // The age column of a MAC row (qk_get_mac_age).
    uint32_t (*mac_age)(uint32_t ltl, uint8_t flags, uint32_t last_seen, uint32_t uptime, uint32_t timeout);
    // The short name of an error-disable cause (qk_get_errdis_event_short_str).
    const char *(*errdis_cause)(uint32_t cause);
    // The text of a storm-control status byte (qk_storm_status_int_to_string).
    const char *(*storm_status)(uint32_t flag);
    // The queue statistics of one port ("<ltl>") or, for "", every queued
    // port cleared (qk_clear_qos_queue_stats).
    int (*qos_queue_stats_clear)(char *args);
};

extern const dpa_tools_t dpa_tools;
