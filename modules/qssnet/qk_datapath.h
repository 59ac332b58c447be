// The data path's start and stop: one table of start steps in a fixed order
// (the scheduler, the data-path heap, the tables, the bridge domains, then
// every feature) and one exit chain that unwinds exactly the steps started
// before a failure, which the orderly stop runs too. Also the
// data path's assertion counter.
#pragma once
#include <cstddef>
#include <cstdint>

// One start step: its init (0 or non-zero) and the failure code with which
// a failure enters the exit chain (0: its result is not checked).
struct qk_datapath_step {
    const char *name;
    uint32_t (*init)(void);
    uint32_t code;
};

// One entry of the exit chain: a failure code c enters the chain at the
// entry of code c and runs every entry from there to the end.
struct qk_datapath_exit_entry {
    uint32_t code;
    const char *name;
    void (*exit)(void);
};

inline constexpr uint32_t QK_DATAPATH_MAX_CODE = 44;

extern const qk_datapath_step qk_datapath_steps[];
extern const size_t qk_datapath_num_steps;
extern const qk_datapath_exit_entry qk_datapath_exit_chain[];
extern const size_t qk_datapath_exit_chain_len;

// Module state.
extern uint32_t qk_is_datapath_exiting;  // 1 while the exit runs
// qk_list_is_vib_unload (qk_glist.h) is set when the exit starts.

// 0, or 1 after a failed step was unwound or, the steps done, a join the
// load checks was found unset (the whole exit chain then ran).
uint32_t qk_datapath_init(void);
// Clears the data-path-enabled flag and runs the orderly exit: 0.
uint32_t qk_datapath_exit(void);
// Code 0: orderly stop, 0. Codes 2-44 unwind a failed start, 1. Above 44:
// only the scheduler is stopped, 1.
uint32_t qk_datapath_do_exit(uint32_t code);

// The same on given tables (the start and exit above run the module's).
uint32_t qk_datapath_run_init(const qk_datapath_step *steps, size_t num_steps,
                              const qk_datapath_exit_entry *chain, size_t chain_len);
uint32_t qk_datapath_run_exit(const qk_datapath_exit_entry *chain, size_t chain_len, uint32_t code);
// qk_datapath_init on given tables: the steps, then the check of the joins.
uint32_t qk_datapath_start(const qk_datapath_step *steps, size_t num_steps, const qk_datapath_exit_entry *chain,
                           size_t chain_len);

// The start table's first step and the exit chain's last entry: the
// scheduler with the pipeline's own stages, then the features' stages (put
// in by their owners: PreIngress, ARP, Flood, the firewall's) and the
// capture operations' rows: 0 or 1. The stop empties the registry.
uint32_t qk_datapath_scheduler_start(void);
// Fills the forwarding stages' table of the features' functions
// (qk_fwd_features, pipeline/qk_fwd_features.h); the scheduler step's first work.
void qk_datapath_join_features(void);
// Fills the forwarding stages' table of the features' calls for the frames
// the stages pick (qk_fwd_calls, pipeline/qk_fwd_features.h); right after it.
void qk_datapath_join_stage_calls(void);
void qk_datapath_scheduler_stop(void);

// The port table's start step: qk_porttable_init, then
// qk_datapath_join_porttable and qk_datapath_join_port_config, which have
// each neighbour of the port table put its members in the port table's ops
// tables (qk_porttable_ops, qk_port_cfg_ops).
uint32_t qk_datapath_porttable_start(void);
void qk_datapath_join_porttable(void);
void qk_datapath_join_port_config(void);
// Has the features above the channel code put their members in its table
// of their calls (qk_pc_features, channel/qk_pc_features.h); in the port
// table's start step, with the two above.
void qk_datapath_join_channel(void);

// The bridge-domain and MAC tables' joins, the lowest of the tables: their
// reads of the port table, the channel table and the card (qk_br_port_ops,
// qk_datapath_bridge_reads.cpp), filled at the bridge-domain step before the
// tables start; the pipeline's reads of them (qk_pipeline_ops), filled at the
// same step once they have started; the port table's members that call them,
// filled at the port table's step (qk_datapath_bridge.cpp).
void qk_datapath_join_bridge(void);
struct qk_porttable_ops_t;
void qk_datapath_join_bridge_porttable(qk_porttable_ops_t *o);
void qk_datapath_join_bridge_pipeline(void);

// The heap "datapath" (qk_datapath_heap): 0 or -1; its destroy's result.
int qk_datapath_heap_init(void);
int qk_datapath_heap_exit(void);

// The data-path-enabled flag is switch/'s (switch/qk_datapath_enabled.h).

