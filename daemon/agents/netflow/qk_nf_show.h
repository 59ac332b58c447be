// The NetFlow agent's shows: the statistics summary of a monitor's cache,
// the listing of a table's monitors, the NetFlow name helpers and the build
// and definition dumps.
#pragma once
#include <cstdint>

struct fnf_build_st;
struct fnf_build_program_st;
struct flow_def_st;

struct qk_nf_dpa_mon;
struct qk_nf_flow_mon_t;
struct qk_flow_mon_attributes_t;
struct flow_def_master_st;
struct flow_def_template_st;

// Appends the cache summary of the monitor from *len on (pieces that do not
// fit are left out): 0, or 1 for a table id above 3.
int qk_nf_cache_show_summary(uint32_t table, qk_nf_dpa_mon *mon, char *buf, uint32_t size, uint32_t *len);
// Traces the monitors of a table.
void qk_nf_show_monitor_all(uint32_t table);

const char *qk_nf_cache_type_to_string(uint32_t type);
const char *qk_nf_fnf_direction_get_name(uint32_t dir);
const char *qk_nf_fnf_traffic_type_get_name(uint32_t type);

// A packet-size distribution: 82 current bucket counters, then 82 baseline
// counters.
inline constexpr uint32_t QK_NF_PKT_SIZE_BUCKETS = 82;
struct qk_nf_pkt_size_distr_st {
    uint64_t current[QK_NF_PKT_SIZE_BUCKETS];
    uint64_t baseline[QK_NF_PKT_SIZE_BUCKETS];
};
static_assert(sizeof(qk_nf_pkt_size_distr_st) == 1312);

// The dumps, on stdout behind the time stamp: 0, or 3 without an argument.
int qk_nf_build_show(const fnf_build_st *build);
int qk_nf_build_compiler_disassemble_program(const fnf_build_program_st *program, const char *label);
int qk_nf_build_pkt_size_distr_show_state(const fnf_build_st *build);
int qk_nf_build_pkt_size_distr_show(const fnf_build_st *build);
int qk_nf_pkt_size_distr_show(const qk_nf_pkt_size_distr_st *distr);
int qk_nf_print_flow_def(const flow_def_st *def);

// Debug traces of decoded supervisor messages: a monitor, its attributes, a
// flow record's master and template, and a definition (which prints
// nothing: the definition dump above shows it whole).
void qk_nf_flow_mon_print(const qk_nf_flow_mon_t *mon);
void qk_nf_flow_mon_attributes_print(const qk_flow_mon_attributes_t *attr);
void qk_nf_flow_def_master_print(const flow_def_master_st *master);
void qk_nf_flow_def_template_print(const flow_def_template_st *templ);
void qk_nf_flow_def_print(const flow_def_st *def);
