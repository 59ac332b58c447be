// The load's check of how the data path's subsystems are joined: every
// member of the ops tables the frame path and the port table call, and the
// transmit functions port creation hands to the ports, must be set once
// the start steps ran; the subsystems that stand as seams are logged.
#pragma once
#include <cstdint>

// One member of an ops table: its table, its name and its value.
struct qk_datapath_join {
    const char *table;
    const char *member;
    const void *value;
};

// 0 when every join is set; otherwise logs
// "DPA_INTERNAL_ERR qk_datapath_check_joins: <table>.<member> is not set"
// for each one that is not and answers 1.
uint32_t qk_datapath_check_join_list(const qk_datapath_join *joins, uint32_t count);
struct qk_porttable_ops_t;
// The port table's members in ops (qk_datapath_check_join_list on them,
// named as members of qk_porttable_ops).
uint32_t qk_datapath_check_porttable(const qk_porttable_ops_t *ops);
// The data path's joins (qk_datapath_check_join_list on all of them), then
// the log of the absent subsystems (from the seams) and of the control-tunnel
// ports that have no transmit yet.
uint32_t qk_datapath_check_joins(void);
