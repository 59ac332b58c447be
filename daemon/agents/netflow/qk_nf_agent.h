// The NetFlow agent's records and the functions its files share: the monitor
// store (records, flags, look-ups, clean-up, the download into the data
// path), the flow-record store, the exporter and timer configuration, the
// agent frame (ageing timer, maps, monitor counts). Main thread only.
#pragma once
#include <cstdint>

#include "agents/cdm/qk_cdm_cfg.h"
#include "agents/netflow/netflow_cfg.h"
#include "codec/nf_cfg_msgs.h"
#include "flow_def.h"
#include "flow_exp.h"
#include "flow_transform.h"
#include "nf_flow_def_msgs.h"
#include "qk_glist.h"
#include "qk_list.h"
#include "qk_nf_heap.h"
#include "qk_log.h"
#include "qkdebug_flags.h"

// The configuration handlers' and the monitor store's error messages: the
// error class of their own word (qknf_internal), the reporting operation's
// name first, a newline at the end. Traces go through qk_nf_agent_dbgs.
#define QK_NF_INTERNAL_ERR(format, ...) \
    QK_LOG(qk_debug_print_qknf_internal, QKDEBUG_LOG, format "\n" __VA_OPT__(, ) __VA_ARGS__)

inline constexpr uint32_t QK_NF_CFG_TABLES = 4;
inline constexpr uint32_t QK_NF_MAX_MONITORS = 64;
inline constexpr uint32_t QK_NF_MAX_FLOW_RECS = 64;
inline constexpr uint32_t QK_NF_NAME_LEN = 64;
inline constexpr uint32_t QK_NF_AGED_CACHE_SIZE = 16384;
inline constexpr uint32_t QK_NF_FLOW_MON_SIZE = 475;
inline constexpr uint32_t QK_NF_MON_TO_DP_HDR = 18;
inline constexpr uint32_t QK_NF_MON_TO_DP_SIZE = QK_NF_MON_TO_DP_HDR + QK_NF_FLOW_MON_SIZE;
inline constexpr uint32_t QK_NF_AGE_MS = 50;

static_assert(sizeof(qk_nf_flow_mon_t) == QK_NF_FLOW_MON_SIZE);
static_assert(sizeof(qk_nf_flow_export_t) == 189);

// Monitor flags.
enum : uint32_t {
    MON_SENT_TO_DP = 0x01,
    MON_CREATED_ON_CPM = 0x02,
    MON_CACHE_SHOW_CREATED = 0x04,
    USER_DELETE = 0x08,
    MON_DELETE_PENDING = 0x10,
};

// Data-path operations.
enum : uint16_t {
    QK_NF_OP_CARD_NUM = 54,
    QK_NF_OP_AGE = 195,
    QK_NF_OP_CLEAN_TABLE = 224,
    QK_NF_OP_SWITCH_TABLE = 468,
    QK_NF_OP_TIMERS = 699,
    QK_NF_OP_PORT_DETACH = 813,
    QK_NF_OP_MONITOR = 814,
};

// Data-path notifications.
enum : uint32_t { QK_NF_NOTIFY_AGED = 5, QK_NF_NOTIFY_DELAYED_DELETE = 7 };

struct qk_nf_dpa_mon {
    char name[QK_NF_NAME_LEN];
    char desc[QK_NF_NAME_LEN];
    uint32_t mon_id;
    qk_nf_flow_mon_t *flow_mon;
    flow_def_master_st *master;
    flow_def_st *flow_def;
    flow_def_template_st *templ;
    fnf_build_st *build;
    flow_def_st *show_flow_def;
    flow_def_template_st *show_templ;
    uint8_t *show_data;
    flow_transform_st *show_transform;
    qklist_header fnf_exp_list;  // fnf_mon_exporter_st attachments
    char *exp_name[2];
    qk_int32_list_t pp_id_in_list, intf_in_list, pp_id_out_list, intf_out_list;
    uint32_t template_id;
    uint8_t delayed_export;
    uint32_t flags;
    // What the exporters read of the monitor (kept in step with the above).
    flow_exp_monitor_st client;
    qklist_element link;
};

struct qk_nf_dpa_flow_rec {
    char name[QK_NF_NAME_LEN];
    qk_nf_flow_mon_nodes_t *rec_from_cpm;
    qklist_element link;
};

extern qklist_header qk_nf_dpa_mon_list[QK_NF_CFG_TABLES];
extern qklist_header qk_nf_dpa_flow_rec_list;

// Ageing: the map pool, the notifications, the maps with the export buffer.
int qk_nf_map_pool_init(void);
void qk_nf_map_pool_exit(void);
void qk_nf_age_notify_register(void);
void qk_nf_age_notify_unregister(void);
int qk_nf_age_maps_init(void);
void qk_nf_age_maps_exit(void);
void qk_nf_age_buf_exit(void);
int qk_nf_agent_timer_init(void);
void qk_nf_agent_timer_exit(void);
int qk_nf_agent_timer_running(void);
int qk_nf_map_free_lmon_id(uint32_t mon_id, uint32_t table);
int qk_nf_map_add_lmon_id(uint32_t mon_id, uint32_t table);
int qk_nf_dpa_mon_count(uint32_t *count, uint32_t table);
int qk_nf_dpa_mon_lookup_by_id(qk_nf_dpa_mon **out, uint32_t mon_id, uint32_t table);
uint32_t qk_nf_mon_count_on_dp(void);
int is_monitor_valid(const qk_nf_dpa_mon *mon);
int is_flow_record_valid(const qk_nf_dpa_flow_rec *rec);
// The walk of aged records (operation 195's buffer, notification 5's payload)
// within the length bytes that arrived.
void qk_nf_walk_aged_entries(const uint8_t *buf, uint32_t length);

// Serialisation of a flow definition and a build for operation 814.
uint32_t qk_nf_flow_def_field_serialized_len(void);
uint32_t qk_nf_flow_def_field_list_serialized_len(const flow_def_field_list_st *list);
uint32_t qk_nf_flow_def_serialized_len(const flow_def_st *def);
uint32_t qk_nf_fnf_build_program_serialized_len(const fnf_build_program_st *program);
uint32_t qk_nf_fnf_build_serialized_len(const fnf_build_st *build);
uint32_t qk_nf_fnf_build_cmd_serialized_len(void);
int qk_nf_flow_def_field_serialize(const flow_def_field_st *field, uint8_t *buf, uint32_t avail);
int qk_nf_flow_def_field_list_serialize(const flow_def_field_list_st *list, uint8_t *buf, uint32_t avail);
int qk_nf_flow_def_serialize(const flow_def_st *def, uint8_t *buf, uint32_t avail);
int qk_nf_fnf_build_program_serialize(const fnf_build_program_st *program, uint8_t *buf, uint32_t avail);
int qk_nf_fnf_build_serialize(const fnf_build_st *build, uint8_t *buf, uint32_t avail);
// The receiving side's objects, each on the heap it is given: a zeroed
// field (2 no out pointer, 1 no memory) and its delete (2 nothing to delete);
// a field list (8 when its list cannot be made); an add that appends (mode 1)
// or inserts by ascending field type id (mode 2; 2 no list or field, 8
// refused); the list's clear and destroy; a flow status as text.
int qk_nf_flow_def_field_create(flow_def_field_st **field, qk_heap_t *heap);
int qk_nf_flow_def_field_delete(flow_def_field_st **field, qk_heap_t *heap);
int qk_nf_flow_def_field_list_create(flow_def_field_list_st **list, qk_heap_t *heap);
int qk_nf_flow_def_field_list_add(flow_def_field_list_st *list, flow_def_field_st *field, int mode);
int qk_nf_flow_def_field_sort(const void *listed, const void *given);
int qk_nf_flow_def_field_list_clear_destroy(flow_def_field_list_st **list, qk_heap_t *heap);
const char *qk_nf_flow_status_to_string(int status);

// Monitor store.
int qk_nf_dpa_mon_init(void);
void qk_nf_dpa_mon_exit(void);
int qk_nf_dpa_mon_lookup(qk_nf_dpa_mon **out, const char *name, uint32_t table);
int qk_nf_dpa_mon_create(qk_nf_dpa_mon **out, const char *name, uint32_t table);
int qk_nf_dpa_mon_delete(qk_nf_dpa_mon **mon, uint32_t table);
int qk_nf_mon_cleanup(qk_nf_dpa_mon *mon, uint32_t table);
int qk_nf_mon_flow_cleanup(qk_nf_dpa_mon *mon);
int qk_nf_mon_exp_cleanup(qk_nf_dpa_mon *mon);
int qk_nf_flow_exp_delete(fnf_mon_exporter_st *attachment);
void qk_nf_build_free(fnf_build_st *build);
int qk_nf_flow_def_master_fdef_list_init(flow_def_master_st *master);
void qk_nf_flow_def_master_fdef_list_destroy(flow_def_master_st *master);
int qk_nf_mon_create_cache_show(qk_nf_dpa_mon *mon);
int qk_nf_update_monitor_on_dp(qk_nf_dpa_mon *mon, int del);
int qk_nf_cleanup_port_policy_tbl_on_dp(uint32_t ltl, uint8_t direction);
uint32_t qk_nf_get_cpmid(void);
// Whether a profile with ports or an interface references the monitor.
int qk_nf_mon_has_refs(qk_nf_dpa_mon *mon);
// Detaches the attachment of the exporter of that name, if any: 1 found.
int qk_nf_mon_detach_exp_named(qk_nf_dpa_mon *mon, const char *name);
// The exporters' view of the monitor, refreshed from its records.
void qk_nf_mon_sync_client(qk_nf_dpa_mon *mon);

// References of profiles (oid type 6) and interfaces (3): op 1 add, 2
// delete; dir 0 input, 1 output. 0 or -1.
int qk_update_pp_if_id_nf(uint32_t oid_type, qk_nf_dpa_mon *mon, uint32_t op, uint32_t id, uint32_t dir);

// Flow records.
int qk_nf_dpa_flow_rec_init(void);
void qk_nf_dpa_flow_rec_exit(void);
int qk_parse_nf_flow_rec_cfg(const void *tlv, uint32_t length);
int qk_nf_flow_rec_lookup(qk_nf_dpa_flow_rec **out, const char *name);
int qk_nf_update_flow_rec_on_mon(qk_nf_dpa_flow_rec *rec, qk_nf_dpa_mon *mon);
int qk_nf_add_flow_rec_on_mon(qk_nf_dpa_flow_rec *rec);
int qk_nf_del_flow_rec_from_mon(qk_nf_dpa_flow_rec *rec);
void qk_nf_flow_rec_cleanup(qk_nf_dpa_flow_rec *rec);
// The steps after decoding a record into a monitor: its master's list, the
// definition's master and use, the show objects (skipped for a record
// without a master or a flow definition): 0, 1 when the master's list
// cannot be made (a record arriving says it differently from a monitor
// configuration taking a known record), -1 without show objects.
int qk_nf_mon_finish_flow_rec(qk_nf_dpa_mon *mon, bool record_arrived);
void qk_nf_flow_rec_free_all(void);

// Exporters and timers.
int qk_parse_nf_exp_cfg(const void *tlv, uint32_t length);
int qk_nf_flow_exp_config(flow_exp *exp, const qk_nf_flow_export_t *entry);
int qk_nf_mon_activate_exp(qk_nf_dpa_mon *mon, const char *name, uint32_t table);
void qk_nf_handle_exp_stats_req(const char *name, void *out, uint32_t request, uint32_t table);
int qk_parse_nf_timer_cfg(const void *tlv, uint32_t length);

// Monitors.
int qk_parse_nf_mon_cfg(const void *tlv, uint32_t length);
void qk_nf_dpa_cleanup_config(uint32_t table);
